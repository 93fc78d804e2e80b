#include "counts.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "globals.h"
#include "passtext.h"
#include "rawbytes.h"

Count countof(const char *line, int len) {
  Count c = {8, -1};
  if (len < 8 || memcmp(line, SEPARATOR, 8) != 0) return c;
  int i = 8;
  while (i < len && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' ||
                     line[i] == '\f'))
    i++;
  if (i < len && line[i] == '+') i++;
  int digits = i;
  long long n = 0;
  bool over = false;
  // No division per digit: checking each step by one took a count 115
  // instructions, 7 % of a run's own.
  for (; i < len && line[i] >= '0' && line[i] <= '9'; i++)
    over = over || __builtin_mul_overflow(n, 10, &n) ||
           __builtin_add_overflow(n, line[i] - '0', &n);
  if (i == digits) return c; // no digits: the rest follows "#! rnews"
  c.end = i;
  if (!over && n > 0) c.value = n;
  return c;
}

long long rnewscount(const char *line, int len) {
  return countof(line, len).value;
}

// Reading: the counted article under way.
static long long cend;   // text position where its count ends; -1 for none
static int cvalid;       // whether the count is valid: -1 not known yet
static long long cfrom;  // text position of its separator line
static long long craw;   // the file's place after the line's LF; -1
                         // where the file's bytes are not known
static long long ctext;  // the text position there
static long long cbytes; // its count; -1 for none
static int rawok;        // whether the count read in the file's bytes
                         // ends as rnews takes it: -1 not known yet
static bool cut;         // at the end: that count runs past the file's
                         // end, a transfer cut short
static Reader *peek;     // the second reader that looks ahead, or null

void startcounts() {
  stopcounts();
  cend = -1;
  cvalid = -1;
  craw = cbytes = -1;
  rawok = 0;
  cut = false;
  startraw();
}

void stopcounts() {
  if (peek) closefile(peek);
  peek = nullptr;
}

// Whether the file's bytes have a valid count's end at place r, as rnews
// reads them: the start of a line that begins with "#! rnews" right after
// an LF, or the end of the batch, nothing but Ctrl-Zs (an end mark, or
// padding) from there on. -1 when reading failed.
static int endsat(const Reader *in, long long r) {
  char b[9];
  long long got = readraw(in, r - 1, b, 9);
  if (got < 0) return -1;
  if (got == 9 && b[0] == '\n' && memcmp(b + 1, SEPARATOR, 8) == 0) return 1;
  for (long long at = r - 1;; at += got, got = readraw(in, at, b, 9)) {
    if (got < 0) return -1;
    for (int i = at < r; i < got; i++)
      if (b[i] != 0x1a) return 0;
    if (got < 9) return 1;
  }
}

// Sets in's error indicator for a failed read of it: 0.
static int failed(Reader *in) {
  seterr(in);
  return 0;
}

// Whether no CR stands from the separator line's LF to the end of in's last
// read, whose text begins at text position text: every other byte there is
// a character of text. The count then ends in the bytes where it ends in
// the text, and holds in both or in neither.
static bool nocr(const Reader *in, long long text) {
  return in->rawat + in->rawlen - craw == text + (long long)in->end - ctext;
}

// Whether the count under way holds when read in the file's bytes, CRs
// and all, as rnews reads it: 1, with cend set to where it ends in the
// text, or 0. When only what the first reader's last read holds may
// decide (blockonly), -1 where it does not hold the count's end. A failed
// read is one of the batch.
static int rawrule(Reader *in, bool blockonly) {
  // Past the file's end it frames the rest of the batch, as it does in the
  // text.
  if (cbytes > in->st.st_size - craw) return 0;
  long long r = craw + cbytes;
  // The read's text begins tpos - pos characters in.
  long long text = in->tpos - (long long)in->pos;
  bool here = in->data == in->block && in->rawat >= 0 && r >= in->rawat &&
              r <= in->rawat + in->rawlen;
  if (here && nocr(in, text)) return 0;
  if (!here && blockonly) return -1;
  // The bytes first: where the count does not hold (a CR LF batch whose
  // counts leave the CRs out) its CRs need no counting.
  int ends = endsat(in, r);
  if (ends <= 0) return ends < 0 ? failed(in) : 0;
  if (here) {
    cend = text + textof(in, r - in->rawat);
  } else {
    long long crs = crsamong(in, craw, r);
    if (crs < 0) return failed(in);
    cend = ctext + cbytes - crs;
  }
  return 1;
}

// Whether the block at hand shows a valid count's end (see countends) at
// text position at: 1 or 0, or -1 when it cannot tell. It decides when a
// character stands there (the end of the text is a valid end) and the block
// holds the line start, or a byte of it that differs.
static int endinblock(const Reader *in, long long at) {
  char b[9];
  int k = at > 0 ? peektext(in, at - 1, b, 9) : 0;
  if (k < 2) return -1;
  if (b[0] != '\n') return 0;
  for (int i = 1; i < k; i++)
    if (b[i] != SEPARATOR[i - 1]) return 0;
  return k == 9 ? 1 : -1;
}

// Whether the text of in has a valid count's end at position at: the end of
// the text or past it, or the start of a line that begins with "#! rnews" right
// after an LF. Reads ahead with the second reader; a failed read there is one
// of the batch.
static bool countends(Reader *in, long long at) {
  // Mostly the place is in the block at hand: a count that counts CRs
  // overshoots by a line's worth.
  int shown = endinblock(in, at);
  if (shown >= 0) return shown;
  // Past the file's size is past the text's end: no need to read there. (A
  // compressed batch is read unpacked, from a file of its own.)
  if (at > in->st.st_size) return true;
  // Else the second reader: it goes only forward. It is made again at the
  // first reader's place when it lags behind (a copy of the block costs less
  // than reading the text between) or has passed the place.
  if (peek && (peek->tpos > at || peek->tpos < in->tpos)) stopcounts();
  if (!peek) peek = secondreader(in);
  if (!peek) {
    in->err = true;
    return false;
  }
  // Only the place matters, not the lines on the way: a line is read only
  // where one starts right after an LF.
  static char line[LINEBUF];
  skiptext(peek, at - peek->tpos);
  // Short of the place, the text ended: a transfer cut short. rnews takes
  // the rest as the article, and drops it; a separator line inside is no
  // article either. (Past it, the place was inside the line just read.)
  bool ok = peek->tpos < at && !peek->err;
  if (peek->tpos == at) {
    char before = peek->lastc;
    int n = nextline(line, peek);
    ok = n == 0 ? !peek->err
                : before == '\n' && strncmp(line, SEPARATOR, 8) == 0;
  }
  if (peek->err) in->err = true;
  return ok;
}

// Whether the count under way is valid: read in the file's bytes as rnews
// reads it, CRs and all, and failing that in the text, CRs dropped (a CR
// LF batch whose counts leave its CRs out). When only the block at hand may
// decide (blockonly), -1 where it cannot.
static int valid(Reader *in, bool blockonly) {
  if (rawok < 0) {
    rawok = rawrule(in, blockonly);
    if (rawok) return rawok;
  }
  return blockonly ? endinblock(in, cend) : countends(in, cend);
}

bool isseparator(const char *line, int len, long long at, Reader *in) {
  if (len < 8 || memcmp(line, SEPARATOR, 8) != 0) return false;
  // Until the count is known to hold in the file's bytes, cend is where it
  // ends in the text, past where it may end in the bytes.
  if (cend >= 0 && at < cend) {
    if (cvalid < 0) cvalid = valid(in, false);
    if (cvalid && at < cend) return false; // body text of the counted article
  }
  long long n = rnewscount(line, len);
  // The count starts after the line's LF: a line cut at the read limit has
  // no count.
  cend = n >= 0 && line[len - 1] == '\n' ? at + len + n : -1;
  cvalid = -1;
  cfrom = at;
  cbytes = cend >= 0 ? n : -1;
  // Its LF was just read from the block: where it lies in the file. A read
  // without a CR (an LF batch) holds the file's bytes as they are.
  craw = -1;
  if (cend >= 0 && in->rawat >= 0)
    craw = in->rawat + (in->raw == in->block ? in->pos : rawof(in, in->pos));
  ctext = at + len;
  // An LF batch is left to the text at once where the read holds the
  // count's end.
  bool known = craw >= 0 && n <= in->rawat + in->rawlen - craw &&
               nocr(in, in->tpos - (long long)in->pos);
  rawok = craw < 0 || known ? 0 : -1;
  return true;
}

long long countleft(Reader *in) {
  if (cend < 0 || in->tpos >= cend) return 0;
  if (cvalid < 0) {
    // Only what the block shows decides here; else the lines are read and
    // tested one by one.
    int shown = rawok ? valid(in, true) : endinblock(in, cend);
    if (shown < 0) return 0;
    cvalid = shown;
  }
  return cvalid && in->tpos < cend ? cend - in->tpos : 0;
}

void endcounts(const Reader *in) {
  // A count past the end of the file's bytes, not only of the text: one
  // that counts CRs runs past the end of the text.
  long long size = craw >= 0 ? filelen(in) : -1;
  cut = size >= 0 && cbytes > size - craw;
}

bool cutshort(long long from) {
  return cut && cfrom >= from;
}
