// The reader's fast paths for the article loop: lines passed in runs,
// the block's text looked at or lent without a read, text skipped unread.
#include "passtext.h"

#include <algorithm>
#include <cstring>

#include "lend.h"
#include "linescan.h"

// The characters of the line under way at q, col of them before p.
static size_t colat(const char *p, const char *q, size_t col) {
  auto *lf = q[-1] == '\n' ? q - 1
                           : static_cast<const char *>(memrchr(p, '\n', q - p));
  return (lf ? q - lf - 1 : col + (q - p)) % MAXLINE;
}

// Moves p past the bytes up to the next one where a line that begins with c
// may begin, and col along: the characters of the line under way before p.
// A line is cut into pieces of MAXLINE characters, each one a line of its
// own.
static const char *skiplines(const char *p, const char *end, char c,
                             size_t &col) {
  // No line that begins in (p, q) begins with c, for none begins with its
  // first byte.
  auto *q = static_cast<const char *>(memchr(p + 1, c, end - p - 1));
  if (!q) return col = colat(p, end, col), end;
  col = colat(p, q, col);
  // A c inside a line, as uuencoded posts carry every few lines: the scan
  // passes over those a step at a time where memchr stops at each. It
  // needs a short line under way: the lines that end in its steps are then
  // too short to be cut, so only a line feed begins one.
  if (col != 0 && col < MAXLINE - SCANSTEP) {
    size_t k = linescan(q, end - q, c);
    if (k > 0) {
      col = colat(q, q + k, col);
      q += k;
    }
  }
  return q;
}

// Whether the line at p, whose bytes the block holds up to end, begins with
// stop, of stoplen bytes, or may: the block ends before it can tell. Its
// first byte is stop's. Most such lines differ at the second byte (C source
// posts: "#include"); a call of memcmp for each took 1.2 % of a run.
static bool maybegins(const char *p, const char *end, const char *stop,
                      size_t stoplen) {
  size_t n = std::min(size_t(end - p), stoplen);
  for (size_t k = 1; k < n; k++)
    if (p[k] != stop[k]) return false;
  return true;
}

void passlines(Reader *in, Writer *out, const char *stop) {
  size_t stoplen = strlen(stop);
  size_t col = 0; // characters of the line under way already passed
  while (!in->eof && !in->err && !(out && out->err)) {
    if (in->pos == in->end && !fill(in)) return;
    const char *run = in->data + in->pos, *end = in->data + in->end;
    const char *p = run;
    bool stopped = false;
    while (p < end) {
      // At a line start: stop at a line that begins with stop, or that may
      // and the block ends too soon to tell; nextline reads it.
      if (col == 0 && *p == *stop && maybegins(p, end, stop, stoplen)) {
        stopped = true;
        break;
      }
      p = skiplines(p, end, *stop, col);
    }
    in->pos = p - in->data;
    in->tpos += p - run;
    if (p > run) in->lastc = p[-1];
    if (out && p > run) lendtext({run, size_t(p - run)}, in, out);
    if (stopped) return;
  }
}

Span readtext(const Reader *r, long long at) {
  long long back = r->tpos - at; // delivered since at
  if (r->data != r->block || back < 0 || back > (long long)r->pos)
    return {nullptr, 0};
  return {r->data + r->pos - back, size_t(back)};
}

int peektext(const Reader *r, long long at, char *buf, int n) {
  long long from = at - r->tpos; // where at stands in the block
  if (r->eof || r->err || from < 0 || from >= (long long)(r->end - r->pos))
    return 0;
  long long left = r->end - r->pos - from;
  int k = left < n ? int(left) : n;
  memcpy(buf, r->data + r->pos + from, k);
  return k;
}

Span blocktext(const Reader *r) {
  if (r->eof || r->err || r->pos == r->end) return {nullptr, 0};
  return {r->data + r->pos, r->end - r->pos};
}

long long skiptext(Reader *r, long long n, Writer *out) {
  long long left = n;
  while (left > 0 && !r->eof && !r->err && !(out && out->err)) {
    if (r->pos == r->end && !fill(r)) break;
    const char *run = r->data + r->pos;
    size_t k = r->end - r->pos;
    if ((long long)k > left) k = left;
    r->pos += k;
    r->tpos += k;
    r->lastc = run[k - 1];
    left -= k;
    if (out) lendtext({run, k}, r, out);
  }
  return n - left;
}
