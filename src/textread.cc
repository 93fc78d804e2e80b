// Reading a stream as text: the text-mode rules (CRs dropped, the end
// mark left out) applied as each block is read, lines delivered, and the
// fast paths of the article loop (lines passed in bulk, the block's text
// lent to a writer, text skipped unread).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dropcr.h"
#include "linescan.h"
#include "stream.h"

// Back to the state of a stream just opened.
static void restart(Stream *s) {
  s->eof = s->err = s->textend = false;
  s->errnum = 0;
  s->data = nullptr;
  s->pos = s->end = s->held = 0;
  s->zlead = s->zrun = s->tpos = s->rawpos = 0;
  s->rawat = -1;
  s->lastc = 0;
}

bool rewindtext(Stream *s) {
  if (!s->second && lseek(s->fd, 0, SEEK_SET) < 0) return false;
  restart(s);
  return true;
}

Stream *secondreader(const Stream *s) {
  char *block = static_cast<char *>(malloc(s->size));
  char *other = static_cast<char *>(malloc(s->size));
  if (!block || !other) {
    free(block);
    free(other);
    return nullptr;
  }
  Stream *r = new Stream(*s);
  r->block = block;
  r->other = other;
  r->second = true;
  r->codec = nullptr;
  r->borrower = nullptr; // the first reader's, with its block
  memcpy(block, s->block, s->size);
  if (s->data == s->block) r->data = block;
  r->rawat = -1; // its raw bytes stay the first reader's
  return r;
}

// A run of Ctrl-Zs to deliver from, where the block is busy.
namespace {
struct Ctrlzs {
  char b[4096];
  constexpr Ctrlzs() : b() {
    for (char &c : b)
      c = 0x1a;
  }
};
constexpr Ctrlzs ctrlzs;
} // namespace

// The next bytes of the file into the block. A second reader reads the
// file at its own offset.
static ssize_t rawread(Stream *s) {
  ssize_t n = s->second ? pread(s->fd, s->block, s->size, s->rawpos)
                        : read(s->fd, s->block, s->size);
  if (n > 0) s->rawpos += n;
  return n;
}

// Delivers the next text, the text-mode rules already applied, so that the
// line read sees only bytes it delivers and block edges cannot matter. The
// Ctrl-Zs that end a read are held back as a count until a later read shows
// whether any byte follows them; no more look-ahead than that. False at the
// end of the text or on a failed read (err set).

static bool fill(Stream *s) {
  for (;;) {
    if (s->zlead > 0) {
      size_t k =
          s->zlead < (long long)sizeof ctrlzs.b ? s->zlead : sizeof ctrlzs.b;
      s->data = ctrlzs.b;
      s->pos = 0;
      s->end = k;
      s->zlead -= k;
      return true;
    }
    if (s->held > 0) {
      s->data = s->block;
      s->pos = 0;
      s->end = s->held;
      s->held = 0;
      return true;
    }
    if (s->textend) return false;
    if (s->borrower) flushfile(s->borrower);
    ssize_t n = rawread(s);
    if (n < 0) {
      if (errno == EINTR) continue;
      seterr(s);
      return false;
    }
    if (n == 0) {
      s->rawat = -1;
      s->textend = true;
      s->zrun = 0; // they ended the file: an end mark, or padding
      return false;
    }
    size_t text = n;
    while (text > 0 && s->block[text - 1] == 0x1a)
      text--;
    if (text == 0) {
      s->zrun += n;
      continue;
    }
    // A byte follows the Ctrl-Zs held back: they were text after all.
    s->zlead = s->zrun;
    s->zrun = n - text;
    s->held = text;
    s->raw = s->block;
    if (memchr(s->block, '\r', text)) {
      s->held = dropcr(s->block, text, s->other);
      std::swap(s->block, s->other);
      s->raw = s->other;
    }
    s->rawat = s->rawpos - n;
    s->rawlen = text;
  }
}

int nextline(char *line, Stream *s) {
  if (s->eof || s->err) return 0;
  int n = 0;
  for (;;) {
    if (s->pos == s->end && !fill(s)) {
      if (!s->err) s->eof = true;
      if (n > 0) line[n] = '\0';
      if (s->err) return 0;
      s->tpos += n;
      if (n > 0) s->lastc = line[n - 1];
      return n;
    }
    const char *from = s->data + s->pos;
    size_t want = s->end - s->pos;
    if (want > size_t(MAXLINE - n)) want = MAXLINE - n;
    auto *lf = static_cast<const char *>(memchr(from, '\n', want));
    size_t take = lf ? lf - from + 1 : want;
    memcpy(line + n, from, take);
    s->pos += take;
    n += take;
    // At the limit, stop without looking further: a last line of exactly
    // MAXLINE characters leaves the end-of-file indicator clear.
    if (lf || n == MAXLINE) {
      line[n] = '\0';
      s->tpos += n;
      s->lastc = line[n - 1];
      return n;
    }
  }
}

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

void passlines(Stream *in, Stream *out, const char *stop) {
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
    if (out && p > run) lendtext(run, p - run, in, out);
    if (stopped) return;
  }
}

const char *readtext(const Stream *s, long long at) {
  long long back = s->tpos - at; // delivered since at
  if (s->data != s->block || back < 0 || back > (long long)s->pos)
    return nullptr;
  return s->data + s->pos - back;
}

int peektext(const Stream *s, long long at, char *buf, int n) {
  long long from = at - s->tpos; // where at stands in the block
  if (s->eof || s->err || from < 0 || from >= (long long)(s->end - s->pos))
    return 0;
  long long left = s->end - s->pos - from;
  int k = left < n ? int(left) : n;
  memcpy(buf, s->data + s->pos + from, k);
  return k;
}

size_t blocktext(const Stream *s, const char **text) {
  if (s->eof || s->err || s->pos == s->end) return 0;
  *text = s->data + s->pos;
  return s->end - s->pos;
}

long long skiptext(Stream *s, long long n, Stream *out) {
  long long left = n;
  while (left > 0 && !s->eof && !s->err && !(out && out->err)) {
    if (s->pos == s->end && !fill(s)) break;
    const char *run = s->data + s->pos;
    size_t k = s->end - s->pos;
    if ((long long)k > left) k = left;
    s->pos += k;
    s->tpos += k;
    s->lastc = run[k - 1];
    left -= k;
    if (out) lendtext(run, k, s, out);
  }
  return n - left;
}

bool ateof(const Stream *s) {
  return s->eof;
}
