#include "hold.h"

#include <algorithm>
#include <cstring>

#include "globals.h"
#include "header.h"
#include "lend.h"
#include "passtext.h"
#include "record.h"
#include "truecount.h"

// The separator line stands after the first sepoff bytes held (lines
// ahead of a batch's first separator line go with its article); -1 when
// none is held. The other lines go to a nameless writer that keeps them in
// its block up to its size and in its file past it.
static char sepheld[LINEBUF];
static int seplen;
static long long sepoff;
static Writer *held;

// The lines after the held separator line up to the field's line, when the
// block holds them all whole and none may be a separator line: held where
// they lie instead of read and copied one by one (a 256 MiB batch took 260
// million instructions so, 240 million then). They come before the lines
// in held.
static Span inblock;

void holdstart() {
  seplen = 0;
  sepoff = -1;
  inblock = {};
  if (held && held->tpos > 0) emptybin(held);
}

bool sepisheld() {
  return sepoff >= 0;
}

bool holdline(bool sep) {
  if (sep && sepoff < 0) {
    memcpy(sepheld, inline_, inlen);
    seplen = inlen;
    sepoff = held ? held->tpos : 0;
    return true;
  }
  // Made when first needed: most articles hold their separator line alone.
  if (!held && !(held = createtemp())) {
    infile->err = true;
    return false;
  }
  // The block is read into again after this: what it held goes first.
  if (inblock.len > 0) putline(inblock.at, inblock.len, held);
  inblock = {};
  return putline(inline_, inlen, held);
}

void holdinblock() {
  Span text = blocktext(infile);
  size_t at = 0;
  while (at < text.len) {
    const char *line = text.at + at;
    size_t want = std::min(text.len - at, size_t(MAXLINE));
    auto *lf = static_cast<const char *>(memchr(line, '\n', want));
    if (!lf) return;
    size_t len = lf - line + 1;
    if (isfield(line, len)) {
      inblock = {text.at, at};
      skiptext(infile, at);
      return;
    }
    if (*line == '#' || *line == '\n') return;
    at += len;
  }
}

// Writes the held lines as held: the separator line with its count made
// true.
static void putasheld() {
  long long all = held ? held->tpos : 0;
  long long split = sepoff < 0 ? all : sepoff;
  if (split > 0) copytemp(held, writeto(outfile), 0, split);
  if (sepoff >= 0) putsep(sepheld, seplen, outfile);
  if (inblock.len > 0) putline(inblock.at, inblock.len, writeto(outfile));
  if (all > split) copytemp(held, writeto(outfile), split);
}

bool putheld(long long from, long long at, int curlen, bool atend) {
  // A head still in the block goes out from there, as the body does: the
  // article, and the kept ones next to it, one piece of a write instead of
  // a copied head and a piece each (0.94 to 0.97 of the time of a run).
  Span head = sepoff <= 0 && !atend ? readtext(infile, from) : Span{};
  if (!head.at) {
    putasheld();
    return false;
  }
  long long n = at + curlen - from;
  if (sepoff == 0) {
    putsep(head.at, seplen, outfile, infile);
    head.at += seplen;
    n -= seplen;
  }
  if (n > 0) lendtext({head.at, size_t(n)}, infile, writeto(outfile));
  return curlen > 0;
}

// Hands the held bytes [from, to) to the record of killed articles, a line
// at a time; a line longer than the buffer goes in pieces.
static void killheld(long long from, long long to) {
  static char buf[65536];
  while (from < to) {
    ssize_t n = readtempat(held, from, buf, std::min(to - from, 65536LL));
    if (n <= 0) {
      infile->err = true;
      return;
    }
    for (const char *line = buf, *end = buf + n; line < end;) {
      auto *lf = static_cast<const char *>(memchr(line, '\n', end - line));
      const char *stop = lf ? lf + 1 : end;
      killline(line, stop - line, false);
      line = stop;
    }
    from += n;
  }
}

void recordheld() {
  long long all = held ? held->tpos : 0;
  long long split = sepoff < 0 ? all : sepoff;
  killheld(0, split);
  if (sepoff >= 0) killline(sepheld, seplen, true);
  // The lines held in the block each end in an LF.
  for (const char *line = inblock.at, *end = line + inblock.len; line < end;) {
    auto *lf = static_cast<const char *>(memchr(line, '\n', end - line));
    killline(line, lf + 1 - line, false);
    line = lf + 1;
  }
  killheld(split, all);
}

bool holdstop() {
  bool ok = true;
  if (held) {
    bool bad = held->err;
    ok = closefile(held) && !bad;
    held = nullptr;
  }
  return ok;
}
