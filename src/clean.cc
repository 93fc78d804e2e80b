#include "clean.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "complain.h"
#include "counts.h"
#include "feed.h"
#include "globals.h"
#include "header.h"
#include "record.h"
#include "showname.h"
#include "sys.h"
#include "unpack.h"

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
// The batch at hand, as found in its directory.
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

// Cleans the batch from its first line into the work file, every count of
// it checked, or made true when hold is set.
static void cleanall(bool hold) {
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

// Starts the work file's content: a compressed batch's first lines, and
// everything after each packed the same way.
static void startwork(const Layers &ly) {
  if (!packlayers(outfile, ly)) outfile->err = true;
}

// The batch's name as messages name it.
static std::string shown(const char *name) {
  return opts.where + name;
}

// Opens the batch: not through a link, only the regular file that was
// found. A name that became a FIFO since must not hold the run in open(2). A
// batch that someone still writes is not whole yet. Null, with "Error
// opening NAME" printed, when it cannot be had.
static Stream *openbatch(const char *name) {
  Stream *s = opentext(name, O_NOFOLLOW | O_NONBLOCK);
  const char *why = !s                        ? nullptr
                    : !S_ISREG(s->st.st_mode) ? "not a regular file"
                    : !leasebatch(s)
                        ? "held open for writing by another program"
                        : nullptr;
  if (!s) why = errno == ELOOP ? "a symbolic link" : syswhy(errno);
  if (s && why) {
    closefile(s);
    s = nullptr;
  }
  if (!s) complain("Error opening", shown(name), why);
  return s;
}

// Points infile at the batch's text: the batch itself, or its compressed
// data unpacked into a file of its own, ly saying how it was packed. False,
// with why printed and the batch left as it is, when it cannot be read.
static bool opentextof(Stream *batch, const char *name, Layers *ly) {
  *ly = {};
  infile = batch;
  Packing pk;
  const char *why = nullptr;
  if (!packing(batch->fd, &pk))
    why = syswhy(errno);
  else if (pk.refused)
    why = pk.refused;
  if (why || pk.method == Method::none) {
    if (why) complain("Error reading", shown(name), why);
    return !why;
  }
  // The nameless files go where the work file goes: failing there is
  // failing to make the work file.
  switch (unpackbatch(batch, pk, ly, &infile, &why)) {
  case Unpack::done:
    return true;
  case Unpack::unreadable:
    complain("Error reading", shown(name), why);
    return false;
  case Unpack::nofile:
    complainwork("Error creating OUTPUT.NWS", syswhy(errno));
    exit(1);
  case Unpack::nowrite:
    complainwork("Error writing OUTPUT.NWS", syswhy(errno));
    return false;
  }
  return false;
}

bool cleanbatch(const char *name) {
  killed = kept = 0;
  batchname = name;
  // The batch's own stream: its descriptor and what it was at opening are
  // what the checks before replacing it go by. The text is read from infile.
  Stream *batch = openbatch(name);
  if (!batch) return false;
  Layers ly;
  if (!opentextof(batch, name, &ly)) {
    closefile(batch);
    infile = nullptr;
    return false;
  }
  // A preview writes nothing, but counts what it would write; it fails
  // where the real run could not make the work file.
  if (opts.dryrun && faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) < 0) {
    complainwork("Error creating OUTPUT.NWS", syswhy(errno));
    exit(1);
  }
  outfile = opts.dryrun ? nullsink() : createbin(WORKFILE);
  if (!outfile) {
    complainwork("Error creating OUTPUT.NWS", errno == ELOOP || errno == EEXIST
                                                  ? "not a regular file"
                                                  : syswhy(errno));
    exit(1);
  }
  int feedfd = openfeed(outfile->st);
  // A batch that needs no change is not written at all. Compressed again,
  // the bytes are no longer the batch's: such a batch is written, and left
  // as it is afterwards when its text did not change.
  if (ly.n == 0) likefile(outfile, infile);
  startwork(ly);

  // Counts that are true cost nothing; the first wrong one has the batch
  // cleaned again, each article held until its length is known.
  cleanall(false);
  bool again = wrongcount();
  if (again && !infile->err && !outfile->err) {
    // What the first pass recorded of this batch is recorded again.
    unrecordbatch();
    // The work file is emptied, not made again: it is ours already.
    if (!rewindtext(infile)) {
      infile->err = true;
    } else if (emptybin(outfile)) {
      startwork(ly);
      cleanall(true);
    }
  }

  bool readerr = infile->err;
  long long oldlen = filelen(batch);
  // A compressed batch whose text comes out as it went in is left as it is,
  // not packed again: its text was written as read, and as long as all that
  // was unpacked, so no article, CR or end mark was left out.
  bool same = ly.n == 0 ? repeated(outfile, oldlen)
                        : !again && killed == 0 &&
                              outfile->tpos - headbytes(ly) == filelen(infile);
  bool moded = true, written = true;
  int modeerr = 0;
  if (!same) {
    // The copy must be whole and on the disk before it is reported or put in
    // the batch's place. A preview's ends its packing, to count it.
    written = endfile(outfile);
    // The copy takes the batch's mode before it can be seen in the batch's
    // place, and also when it stays behind for a read-only batch. After the
    // last write, which would clear the set-ID bits, and before the sync:
    // only a sync of the file makes its mode lasting, and a crash after the
    // rename could else leave the batch with the work file's.
    if (!opts.dryrun) moded = keepmode(outfile, batch);
    if (!moded) modeerr = errno;
    written = syncfile(outfile) && written;
  }
  long long newlen = same ? oldlen : filelen(outfile);
  struct stat wrote = outfile->st;
  const char *writewhy = outfile->err ? whyfailed(outfile) : nullptr;
  written = closefile(outfile) && written && newlen >= 0;
  if (!written && !writewhy) writewhy = syswhy(errno);
  outfile = nullptr;
  bool ok = false, judged = false;
  const char *why = nullptr; // why the batch is not replaced
  if (readerr) {
    complain("Error reading", shown(name), whyfailed(infile));
  } else if (!written) {
    complainwork("Error writing OUTPUT.NWS", writewhy);
  } else {
    judged = true;
    if (!opts.quiet) {
      printf("%s Old file %lld bytes, cleaned file %lld bytes saved %lld "
             "bytes\n",
             showname(shown(name).c_str()).c_str(), oldlen, newlen,
             oldlen - newlen);
      printf("Total msgs: %5lld  Killed: %5lld  Kept: %5lld\n", killed + kept,
             killed, kept);
    }
    bool writable = batch->st.st_mode & S_IWUSR;
    // The records of what goes reach their files before it is gone.
    ok = recordbatch();
    if (!ok) {
      // Not replaced: what went would be on record nowhere.
    } else if (opts.dryrun) {
      // What the real run would find: a batch that needs no change stays,
      // read-only or not; a changed one must be replaced.
      if (!same && !writable) why = "read-only: a real run cannot replace it";
    } else if (same) {
      // Left as it is, read-only or not; one that another program changed
      // meanwhile is no batch this run cleaned.
      why = changedhow(name, batch);
      if (!why && feedfd >= 0) {
        close(feedfd);
        feedfd = fcntl(batch->fd, F_DUPFD_CLOEXEC, 0);
      }
    } else {
      // A read-only batch stays as it is, its copy in the work file. The
      // batch is still open: replacefile checks by it that nothing changed.
      why = !writable ? "read-only: its cleaned copy stays in output.nws"
            : !moded
                ? modeerr ? strerror(modeerr) : "its mode could not be kept"
                : replacefile(WORKFILE, wrote, name, batch);
      // A copy that lacks some of what the batch has does not stay behind.
      if (!moded) removework(WORKFILE, wrote);
    }
    if (why) {
      complain("Error replacing", shown(name), why);
      ok = false;
    }
  }
  // Records only of what happened; a preview's log is what would happen. A
  // batch renamed over whose directory failed to sync is replaced all the
  // same.
  struct stat now;
  bool replaced =
      ok || (!opts.dryrun && !same && lstat(name, &now) == 0 &&
             now.st_dev == wrote.st_dev && now.st_ino == wrote.st_ino);
  if (replaced || (opts.dryrun && judged))
    keeprecords();
  else
    unrecordbatch();
  if (!opts.dryrun && (same || readerr || !written))
    removework(WORKFILE, wrote);
  tofeed(ok ? feedfd : -1);
  if (!ok && feedfd >= 0) close(feedfd);
  if (infile != batch) closefile(infile);
  closefile(batch);
  infile = nullptr;
  return ok;
}
