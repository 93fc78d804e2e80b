// One batch cleaned: opened (unpacked when compressed), its articles
// cleaned into the work file, the report printed, and the copy put in the
// batch's place, or left aside, with the records and the feed.
#include "batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clean.h"
#include "codec.h"
#include "complain.h"
#include "counts.h"
#include "feed.h"
#include "globals.h"
#include "record.h"
#include "repeat.h"
#include "showname.h"
#include "sys.h"
#include "truecount.h"
#include "unpack.h"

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
static Reader *openbatch(const char *name) {
  Reader *s = opentext(name, O_NOFOLLOW | O_NONBLOCK);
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
static bool opentextof(Reader *batch, const char *name, Layers *ly) {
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

// Makes the work file, outfile, or a null sink for a preview; the run
// ends when it cannot be had.
static void openwork() {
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
}

// Cleans infile into outfile. Counts that are true cost nothing; the first
// wrong one has the batch cleaned again, each article held until its length
// is known. Returns whether it was.
static bool cleantext(const char *name, const Layers &ly) {
  startwork(ly);
  cleanall(name, false);
  if (!wrongcount() || infile->err || outfile->err) return wrongcount();
  // What the first pass recorded of this batch is recorded again.
  unrecordbatch();
  // The work file is emptied, not made again: it is ours already.
  if (!rewindtext(infile)) {
    infile->err = true;
  } else if (emptybin(outfile)) {
    startwork(ly);
    cleanall(name, true);
  }
  return true;
}

// The work file as it was closed.
namespace {
struct Copy {
  long long len;       // its bytes; the batch's when it repeats the batch
  struct stat st;      // the file, as made
  const char *why;     // why writing it failed, or null
  const char *modewhy; // why it could not take the batch's mode, or null
};
} // namespace

// Ends and closes the work file, outfile: unless it repeats the batch
// (same), whole, with the batch's mode and on the disk.
static Copy closework(const Reader *batch, bool same, long long oldlen) {
  Copy c = {same ? oldlen : 0, outfile->st, nullptr, nullptr};
  bool written = true;
  if (!same) {
    // The copy must be whole and on the disk before it is reported or put in
    // the batch's place. A preview's ends its packing, to count it.
    written = endfile(outfile);
    // The copy takes the batch's mode before it can be seen in the batch's
    // place, and also when it stays behind for a read-only batch. After the
    // last write, which would clear the set-ID bits, and before the sync:
    // only a sync of the file makes its mode lasting, and a crash after the
    // rename could else leave the batch with the work file's.
    if (!opts.dryrun && !keepmode(outfile, batch))
      c.modewhy = errno ? strerror(errno) : "its mode could not be kept";
    written = syncfile(outfile) && written;
    c.len = filelen(outfile);
  }
  c.why = outfile->err ? whyfailed(outfile) : nullptr;
  written = closefile(outfile) && written && c.len >= 0;
  if (!written && !c.why) c.why = syswhy(errno);
  outfile = nullptr;
  return c;
}

// Puts the copy in the batch's place, or leaves the batch as it is when
// the copy repeats it (same): why that cannot be done, or null. A preview
// tells what the real run would find. feedfd becomes the batch's own when
// it stays.
static const char *replacebatch(const char *name, const Reader *batch,
                                bool same, const Copy &c, int *feedfd) {
  bool writable = batch->st.st_mode & S_IWUSR;
  if (opts.dryrun) {
    // A batch that needs no change stays, read-only or not; a changed one
    // must be replaced.
    return !same && !writable ? "read-only: a real run cannot replace it"
                              : nullptr;
  }
  if (same) {
    // Left as it is, read-only or not; one that another program changed
    // meanwhile is no batch this run cleaned.
    const char *why = changedhow(name, batch);
    if (!why && *feedfd >= 0) {
      close(*feedfd);
      *feedfd = fcntl(batch->fd, F_DUPFD_CLOEXEC, 0);
    }
    return why;
  }
  // A copy that lacks some of what the batch has does not stay behind.
  if (c.modewhy) removework(WORKFILE, c.st);
  // A read-only batch stays as it is, its copy in the work file. The batch
  // is still open: replacefile checks by it that nothing changed.
  if (!writable) return "read-only: its cleaned copy stays in output.nws";
  return c.modewhy ? c.modewhy : replacefile(WORKFILE, c.st, name, batch);
}

bool cleanbatch(const char *name) {
  killed = kept = 0;
  // The batch's own reader: its descriptor and what it was at opening are
  // what the checks before replacing it go by. The text is read from infile.
  Reader *batch = openbatch(name);
  if (!batch) return false;
  Layers ly;
  if (!opentextof(batch, name, &ly)) {
    closefile(batch);
    infile = nullptr;
    return false;
  }
  openwork();
  int feedfd = openfeed(outfile->st);
  // A batch that needs no change is not written at all. Compressed again,
  // the bytes are no longer the batch's: such a batch is written, and left
  // as it is afterwards when its text did not change.
  if (ly.n == 0) likefile(outfile, infile);
  bool again = cleantext(name, ly);

  bool readerr = infile->err;
  long long oldlen = filelen(batch);
  // A compressed batch whose text comes out as it went in is left as it is,
  // not packed again: its text was written as read, and as long as all that
  // was unpacked, so no article, CR or end mark was left out.
  bool same = ly.n == 0 ? repeated(outfile, oldlen)
                        : !again && killed == 0 &&
                              outfile->tpos - headbytes(ly) == filelen(infile);
  Copy copy = closework(batch, same, oldlen);
  bool ok = false, judged = false;
  if (readerr) {
    complain("Error reading", shown(name), whyfailed(infile));
  } else if (copy.why) {
    complainwork("Error writing OUTPUT.NWS", copy.why);
  } else {
    judged = true;
    if (!opts.quiet) {
      printf("%s Old file %lld bytes, cleaned file %lld bytes saved %lld "
             "bytes\n",
             showname(shown(name).c_str()).c_str(), oldlen, copy.len,
             oldlen - copy.len);
      printf("Total msgs: %5lld  Killed: %5lld  Kept: %5lld\n", killed + kept,
             killed, kept);
    }
    // The records of what goes reach their files before it is gone; if
    // they cannot, the batch is not replaced: what went would be on record
    // nowhere.
    ok = recordbatch();
    if (ok) {
      const char *why = replacebatch(name, batch, same, copy, &feedfd);
      if (why) {
        complain("Error replacing", shown(name), why);
        ok = false;
      }
    }
  }
  // Records only of what happened; a preview's log is what would happen. A
  // batch renamed over whose directory failed to sync is replaced all the
  // same.
  struct stat now;
  bool replaced =
      ok || (!opts.dryrun && !same && lstat(name, &now) == 0 &&
             now.st_dev == copy.st.st_dev && now.st_ino == copy.st.st_ino);
  if (replaced || (opts.dryrun && judged))
    keeprecords();
  else
    unrecordbatch();
  if (!opts.dryrun && (same || readerr || copy.why))
    removework(WORKFILE, copy.st);
  tofeed(ok ? feedfd : -1);
  if (!ok && feedfd >= 0) close(feedfd);
  if (infile != batch) closefile(infile);
  closefile(batch);
  infile = nullptr;
  return ok;
}
