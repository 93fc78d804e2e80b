#include "clean.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "counts.h"
#include "globals.h"
#include "header.h"
#include "hold.h"
#include "passtext.h"
#include "record.h"
#include "truecount.h"

long long killed, kept;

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

// Moves the lines that are surely no separator lines in bulk to out, or
// drops them when out is null: an article's lines up to the end of its
// count, when the count is valid, without a look at them (scanning them
// for lines that begin with a '#' took a twentieth of a run), then what
// passlines finds. The line it stops before is read and tested as usual.
static void passbulk(Writer *out) {
  skiptext(infile, countleft(infile), out);
  passlines(infile, out, SEPARATOR);
}

void findrnews(Writer *out) {
  for (;;) {
    passbulk(out);
    readline();
    if (ended || sepline) return;
    if (out) putline(inline_, inlen, out);
  }
}

// Drops the article judged, through the record of killed articles: all of
// it, and its head a line at a time for its Message-ID. When the current
// line begins the next article (next), the held lines are all of it.
static void recordkill(bool next) {
  killstart();
  recordheld();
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

// Holds the lines of an article's header up to its Newsgroups field and the
// field whole, its continuation lines too. Stops at the line after them, at
// the first empty line (the header's end), at the next article or at the
// end of the batch, that line not held. Returns whether the field was met.
static bool holdhead() {
  bool first = true, inhead = true, infield = false;
  for (; !ended; first = false) {
    if (sepline && !first) {
      if (sepisheld()) break;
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
    if (!holdline(sepline)) break;
    // After a whole separator line, the lines ahead of the field are passed
    // where they lie when the block holds them.
    if (first && sepline && inline_[inlen - 1] == '\n') holdinblock();
    readline();
  }
  return infield;
}

// Drops the article judged, whose lines are all held when the current line
// begins the next article (next).
static void drop(bool next) {
  killed++;
  if (recording())
    recordkill(next);
  else if (!next)
    findrnews();
}

// Writes the article judged, which began at text position from: its held
// lines, then the rest up to the next article. When the current line
// begins the next article (next), the held lines are all of it.
static void keep(long long from, bool next) {
  kept++;
  lastkept = from;
  bool lent = putheld(from, lineat, next ? 0 : inlen, ended);
  while (!sepline && !ended &&
         (lent || putline(inline_, inlen, writeto(outfile)))) {
    lent = false;
    passbulk(writeto(outfile));
    readline();
  }
}

// Treats one article: holds the lines of its header up to its Newsgroups
// field and the field whole, judges the article by the field's value (the
// empty value when the header has none), and writes it whole or drops it
// whole.
static void article() {
  long long from = lineat;
  lastart = from;
  holdstart();
  if (holdhead())
    valuejudge();
  else
    novalue();
  bool next = ended || (sepline && lineat != from);
  if (found_it == 'y')
    drop(next);
  else
    keep(from, next);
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
  if (!holdstop()) outfile->err = true;
  stopcounts();
}
