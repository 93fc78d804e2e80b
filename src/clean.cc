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
#include "record.h"
#include "rtrim.h"
#include "showname.h"
#include "substr.h"
#include "sys.h"

long long killed, kept;

// Lines held ahead of the article's header line, each as read: up to a whole
// line, not just 499 characters, with its length so a NUL in it is kept.
static char pre_lines[MAXHELD + 1][LINEBUF];
static int pre_len[MAXHELD + 1];
static bool pre_sep[MAXHELD + 1]; // the line is a separator line
static int pre_count;

// The lines after the first held one up to the header line, when the block
// holds them all whole and none may be a separator line: held where they
// lie, inblocklen bytes at inblock, instead of read and copied one by one
// (a 256 MiB batch took 260 million instructions so, 240 million now).
static const char *inblock;
static size_t inblocklen;

// Set once a read of the batch delivered nothing: its end, or a failed read.
// A last line without a line feed is delivered with the end-of-file indicator
// already set, and is still treated like any other line.
static bool ended;

// The current line is a separator line: it begins with "#! rnews" and is
// not inside a counted article. Where it begins in the text.
static bool sepline;
static long long lineat;
// The batch at hand, as found in its directory.
static const char *batchname;

static void readline() {
  long long at = infile->tpos;
  char before = infile->lastc;
  int n = nextline(inline_, infile);
  if (n > 0) {
    inlen = n;
    sepline = isseparator(inline_, n, at, before, infile);
  } else {
    ended = true;
    endcounts(at);
  }
  lineat = at;
}

static bool isheader() {
  return strncmp(inline_, "Newsgroups: ", 12) == 0;
}

// Passes the lines ahead of the header line, held in the block, when the
// block holds them and the header line whole: each as nextline would read
// it, none beginning with a '#', and as many as the held lines can take.
static void holdinblock() {
  const char *text;
  size_t left = blocktext(infile, &text), at = 0;
  for (int n = 0; n < MAXHELD && at < left; n++) {
    const char *line = text + at;
    size_t want = std::min(left - at, size_t(MAXLINE));
    auto *lf = static_cast<const char *>(memchr(line, '\n', want));
    if (!lf) return;
    size_t len = lf - line + 1;
    if (len >= 12 && memcmp(line, "Newsgroups: ", 12) == 0) {
      inblock = text;
      inblocklen = at;
      skiptext(infile, at);
      return;
    }
    if (*line == '#') return;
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

// Writes a held or current line: a separator line with its count made true,
// any other where the article's lines go.
static bool putlines(const char *line, int len, bool sep) {
  return sep ? putsep(line, len, outfile)
             : putline(line, len, writeto(outfile));
}

// Drops the article judged, through the record of killed articles: all of
// it, and its head a line at a time for its Message-ID. An article its count
// closed is its held lines alone: the current line begins the next one.
static void recordkill(bool closed) {
  killstart();
  for (int i = 0; i < pre_count; i++)
    killline(pre_lines[i], pre_len[i], pre_sep[i]);
  // The lines held in the block each end in an LF.
  for (const char *line = inblock, *end = inblock + inblocklen; line < end;) {
    auto *lf = static_cast<const char *>(memchr(line, '\n', end - line));
    killline(line, lf + 1 - line, false);
    line = lf + 1;
  }
  if (!closed) {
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

// Treats one article: holds the lines ahead of its header line, judges it by
// the value there, and writes it whole or drops it whole. An article without
// a header line is held with the lines after it and judged with them, unless
// its count closes it first: then it is judged by an empty value.
static void article() {
  long long from = lineat;
  pre_count = 0;
  inblocklen = 0;
  while (!isheader() && pre_count < MAXHELD && !ended && !closescount(from)) {
    memcpy(pre_lines[pre_count], inline_, inlen + 1);
    pre_len[pre_count] = inlen;
    pre_sep[pre_count] = sepline;
    if (pre_count == 0) holdinblock();
    readline();
    pre_count++;
  }
  bool closed = closescount(from);
  // Taken from the current line however the holding stopped: a header line,
  // the 100th line, or the batch's last line.
  substr(newsgroup, closed ? "" : inline_, 12, MAXLINE);
  rtrim(newsgroup);
  findnews();
  if (found_it == 'y') {
    killed++;
    if (recording())
      recordkill(closed);
    else if (!closed)
      findrnews();
    return;
  }
  kept++;
  // A head still in the block goes out from there, as the body does: the
  // article, and the kept ones next to it, one piece of a write instead of
  // a copied head and a piece each (0.94 to 0.97 of the time of a run).
  const char *head = pre_count == 1 && pre_sep[0] && !closed && !ended
                         ? readtext(infile, from)
                         : nullptr;
  bool lent = head != nullptr; // the current line went with the head
  if (head) {
    putsep(head, pre_len[0], outfile, infile);
    lendtext(head + pre_len[0], lineat + inlen - from - pre_len[0], infile,
             writeto(outfile));
  } else {
    for (int i = 0; i < pre_count; i++)
      putlines(pre_lines[i], pre_len[i], pre_sep[i]);
    if (inblocklen > 0) putline(inblock, inblocklen, writeto(outfile));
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
  startcounts();
  startwriting(hold);
  ended = false;
  readline();
  // A wrong count ends the first pass at once: the batch is cleaned again.
  while (!ended && !outfile->err && !writeto(outfile)->err && !wrongcount())
    article();
  endwriting(outfile);
  stopcounts();
}

// Starts the work file's content: a compressed batch's first line, and
// everything after it compressed the same way.
static void startwork(const Packing &pk) {
  if (pk.method != Method::none &&
      (!putline(pk.head, pk.headlen, outfile) || !packbin(outfile, pk.method)))
    outfile->err = true;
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

bool cleanbatch(const char *name) {
  killed = kept = 0;
  batchname = name;
  infile = openbatch(name);
  if (!infile) return false;
  // A compressed batch is read and written through its codec; one we do
  // not clean is left as it is.
  Packing pk;
  if (!packing(infile->fd, &pk) || pk.refused ||
      (pk.method != Method::none &&
       !unpacktext(infile, pk.method, pk.headlen))) {
    complain("Error reading", shown(name),
             pk.refused ? pk.refused : syswhy(errno));
    closefile(infile);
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
  // the bytes are no longer the batch's: such a batch is always written.
  if (pk.method == Method::none) likefile(outfile, infile);
  startwork(pk);

  // Counts that are true cost nothing; the first wrong one has the batch
  // cleaned again, each article held until its length is known.
  cleanall(false);
  if (wrongcount() && !infile->err && !outfile->err) {
    // What the first pass recorded of this batch is recorded again.
    unrecordbatch();
    // The work file is emptied, not made again: it is ours already.
    if (!rewindtext(infile)) {
      infile->err = true;
    } else if (emptybin(outfile)) {
      startwork(pk);
      cleanall(true);
    }
  }

  bool readerr = infile->err;
  long long oldlen = filelen(infile);
  bool same = repeated(outfile, oldlen);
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
    if (!opts.dryrun) moded = keepmode(outfile, infile);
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
    bool writable = infile->st.st_mode & S_IWUSR;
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
      why = changedhow(name, infile);
      if (!why && feedfd >= 0) {
        close(feedfd);
        feedfd = fcntl(infile->fd, F_DUPFD_CLOEXEC, 0);
      }
    } else {
      // A read-only batch stays as it is, its copy in the work file. The
      // batch is still open: replacefile checks by it that nothing changed.
      why = !writable ? "read-only: its cleaned copy stays in output.nws"
            : !moded
                ? modeerr ? strerror(modeerr) : "its mode could not be kept"
                : replacefile(WORKFILE, wrote, name, infile);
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
  closefile(infile);
  infile = nullptr;
  return ok;
}
