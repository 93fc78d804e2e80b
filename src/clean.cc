#include "clean.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "counts.h"
#include "globals.h"
#include "header.h"
#include "record.h"

long long killed, kept;

// The lines of the article under way held until it is judged: its
// separator line, where it has one, and the others in a temporary stream,
// in memory up to its block and in its file past it, so a header of any
// length is held in bounded memory. The separator line stands after the
// first sepoff bytes of them (lines ahead of a batch's first separator line
// go with its article); -1 when none is held.
static char sepheld[LINEBUF];
static int seplen;
static long long sepoff;
static Stream *held;

// The lines after the held separator line up to the field's line, when the
// block holds them all whole and none may be a separator line: held where
// they lie, inblocklen bytes at inblock, instead of read and copied one by
// one (a 256 MiB batch took 260 million instructions so, 240 million then).
// They come before the lines in held.
static const char *inblock;
static size_t inblocklen;

// Set once a read of the batch delivered nothing: its end, or a failed read.
// A last line without a line feed is delivered with the end-of-file indicator
// already set, and is still treated like any other line.
static bool ended;

// The current line is a separator line: it begins with "#! rnews" and is
// not inside a counted article. Where it begins in the text, and whether
// that is a real line start: a piece of a line longer than one read is not.
static bool sepline;
static long long lineat;
static bool linestart;
// Where the last article, and the last one kept, begin in the text; -1
// for none.
static long long lastart, lastkept;
// The batch at hand, as found in its directory, for the log.
static const char *batchname;

static void readline() {
  long long at = infile->tpos;
  char before = infile->lastc;
  int n = nextline(inline_, infile);
  if (n > 0) {
    inlen = n;
    sepline = isseparator(inline_, n, at, infile);
  } else {
    ended = true;
    endcounts(infile);
  }
  lineat = at;
  linestart = at == 0 || before == '\n';
}

// Passes the header lines ahead of the field's line, held in the block,
// when the block holds them and the field's line whole: each as nextline
// would read it, none beginning with a '#' and none empty. Called with the
// current line whole.
static void holdinblock() {
  const char *text;
  size_t left = blocktext(infile, &text), at = 0;
  while (at < left) {
    const char *line = text + at;
    size_t want = std::min(left - at, size_t(MAXLINE));
    auto *lf = static_cast<const char *>(memchr(line, '\n', want));
    if (!lf) return;
    size_t len = lf - line + 1;
    if (isfield(line, len)) {
      inblock = text;
      inblocklen = at;
      skiptext(infile, at);
      return;
    }
    if (*line == '#' || *line == '\n') return;
    at += len;
  }
}

// Moves the lines that are surely no separator lines in bulk to out, or
// drops them when out is null: an article's lines up to the end of its
// count, when the count is valid, without a look at them (scanning them
// for lines that begin with a '#' took a twentieth of a run), then what
// passlines finds. The line it stops before is read and tested as usual.
static void passbulk(Stream *out) {
  skiptext(infile, countleft(infile), out);
  passlines(infile, out, SEPARATOR);
}

void findrnews(Stream *out) {
  for (;;) {
    passbulk(out);
    readline();
    if (ended || sepline) return;
    if (out) putline(inline_, inlen, out);
  }
}

// Holds the current line until the article is judged. False when no
// temporary stream can be had.
static bool holdline() {
  if (sepline && sepoff < 0) {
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
  if (inblocklen > 0) putline(inblock, inblocklen, held);
  inblocklen = 0;
  return putline(inline_, inlen, held);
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

// Drops the article judged, through the record of killed articles: all of
// it, and its head a line at a time for its Message-ID. When the current
// line begins the next article (next), the held lines are all of it.
static void recordkill(bool next) {
  killstart();
  long long all = held ? held->tpos : 0;
  long long split = sepoff < 0 ? all : sepoff;
  killheld(0, split);
  if (sepoff >= 0) killline(sepheld, seplen, true);
  // The lines held in the block each end in an LF.
  for (const char *line = inblock, *end = inblock + inblocklen; line < end;) {
    auto *lf = static_cast<const char *>(memchr(line, '\n', end - line));
    killline(line, lf + 1 - line, false);
    line = lf + 1;
  }
  killheld(split, all);
  if (!next) {
    killline(inline_, inlen, sepline);
    bool more = !ended;
    while (more && killhead()) {
      readline();
      more = !ended && !sepline;
      if (more) killline(inline_, inlen, false);
    }
    if (more) findrnews(killrest());
  }
  killdone((opts.where + batchname).c_str(), newsgroup);
}

// Writes the held lines where the article goes: the separator line with its
// count made true.
static void putheld() {
  long long all = held ? held->tpos : 0;
  long long split = sepoff < 0 ? all : sepoff;
  if (split > 0) copytemp(held, writeto(outfile), 0, split);
  if (sepoff >= 0) putsep(sepheld, seplen, outfile);
  if (inblocklen > 0) putline(inblock, inblocklen, writeto(outfile));
  if (all > split) copytemp(held, writeto(outfile), split);
}

// Holds the lines of an article's header up to its Newsgroups field and the
// field whole, its continuation lines too. Stops at the line after them, at
// the first empty line (the header's end), at the next article or at the
// end of the batch, that line not held. Returns whether the field was met.
static bool holdhead() {
  bool first = true, inhead = true, infield = false;
  for (; !ended; first = false) {
    if (sepline && !first) {
      if (sepoff >= 0) break;
      // The batch's first separator line: the lines ahead of it go with its
      // article, and its header begins here.
      inhead = true;
    }
    if (linestart) {
      bool folded = inline_[0] == ' ' || inline_[0] == '\t';
      if (infield && !folded) break;
      if (infield) {
        valuemore(inline_, inlen);
      } else if (inhead && inline_[0] == '\n') {
        break;
      } else if (inhead && isfield(inline_, inlen)) {
        infield = true;
        valuestart(inline_, inlen);
      }
    } else if (infield) {
      valuemore(inline_, inlen); // a piece of the field's line
    }
    // A field line whole, the next line in the block and no continuation:
    // judged without reading on, the field's line the current one.
    char next;
    if (infield && inline_[inlen - 1] == '\n' &&
        peektext(infile, infile->tpos, &next, 1) == 1 && next != ' ' &&
        next != '\t')
      break;
    if (!holdline()) break;
    // After a whole separator line, the lines ahead of the field are passed
    // where they lie when the block holds them.
    if (first && sepline && inline_[inlen - 1] == '\n') holdinblock();
    readline();
  }
  return infield;
}

// Treats one article: holds the lines of its header up to its Newsgroups
// field and the field whole, judges the article by the field's value (the
// empty value when the header has none), and writes it whole or drops it
// whole.
static void article() {
  long long from = lineat;
  lastart = from;
  seplen = 0;
  sepoff = -1;
  inblocklen = 0;
  if (held && held->tpos > 0) emptybin(held);
  if (holdhead())
    valuejudge();
  else
    novalue();
  // The current line begins the next article: the held lines are all of it.
  bool next = ended || (sepline && lineat != from);
  if (found_it == 'y') {
    killed++;
    if (recording())
      recordkill(next);
    else if (!next)
      findrnews();
    return;
  }
  kept++;
  lastkept = from;
  // A head still in the block goes out from there, as the body does: the
  // article, and the kept ones next to it, one piece of a write instead of
  // a copied head and a piece each (0.94 to 0.97 of the time of a run).
  // With the current line when it is the article's.
  // Not at the end: the read that found it may have filled the block with
  // bytes that are no text (Ctrl-Zs), and left no mark of it.
  const char *head = sepoff <= 0 && !ended ? readtext(infile, from) : nullptr;
  bool lent = head && !next;
  if (head) {
    long long n = (lent ? lineat + inlen : lineat) - from;
    if (sepoff == 0) {
      putsep(head, seplen, outfile, infile);
      head += seplen;
      n -= seplen;
    }
    if (n > 0) lendtext(head, n, infile, writeto(outfile));
  } else {
    putheld();
  }
  while (!sepline && !ended &&
         (lent || putline(inline_, inlen, writeto(outfile)))) {
    lent = false;
    passbulk(writeto(outfile));
    readline();
  }
}

void cleanall(const char *name, bool hold) {
  batchname = name;
  killed = kept = 0;
  lastart = lastkept = -1;
  startcounts();
  startwriting(hold);
  ended = false;
  readline();
  // A wrong count ends the first pass at once: the batch is cleaned again.
  while (!ended && !outfile->err && !writeto(outfile)->err && !wrongcount())
    article();
  // A last article cut short in transfer keeps its count: rnews drops it,
  // as it would from the batch, and takes it whole when it is sent again.
  if (ended && lastkept >= 0 && lastkept == lastart && cutshort(lastkept))
    keepcount();
  endwriting(outfile);
  // The held lines are the copy's too: a failed write of them is one of it.
  if (held) {
    bool bad = held->err;
    if (!closefile(held) || bad) outfile->err = true;
    held = nullptr;
  }
  stopcounts();
}
