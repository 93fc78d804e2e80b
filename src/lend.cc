#include "lend.h"

#include "repeat.h"

// The one writer that holds spans of a reader's block, and that reader:
// only the batch lends, to one writer at a time.
static const Reader *lender;
static Writer *borrower;

bool lendtext(Span s, Reader *from, Writer *w) {
  bool borrows = lender == from && borrower == w;
  // A short run is cheaper copied than written as a piece of its own,
  // unless it goes on from the last piece: then it costs nothing, and an
  // article kept whole goes out with the ones around it in one piece. A
  // writer that keeps what is put would write a borrowed run to its file as
  // soon as the block is read into again: an article held for its count
  // cost a write, a read back and an emptying of the file.
  if ((s.len < 256 && !(borrows && follows(w, s.at))) || w == repeating ||
      w->keep)
    return putline(s.at, s.len, w);
  if (w->err) return false;
  if ((w->npieces == NPIECES || (borrower == w && !borrows)) && !flushfile(w))
    return false;
  // The block has one borrower: another one's pieces go out first.
  if (borrower && borrower != w && !flushfile(borrower))
    return putline(s.at, s.len, w);
  w->tpos += s.len;
  queue(s.at, s.len, w);
  lender = from;
  borrower = w;
  return true;
}

void giveback(const Reader *r) {
  if (lender == r && borrower) flushfile(borrower);
}

void returned(const Writer *w) {
  if (borrower == w) {
    lender = nullptr;
    borrower = nullptr;
  }
}
