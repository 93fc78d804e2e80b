#include "record.h"

#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "complain.h"
#include "counts.h"
#include "globals.h"
#include "showname.h"
#include "sys.h"
#include "truecount.h"

static Writer *logfile, *keepfile;
static const char *logname, *keepname;

// The killed article under way, whole, in a file of no name: a binary post
// may be large. Its separator lines are found
// again by where they begin and their length.
static Writer *unit;
struct Separator {
  long long at, len;
};
static std::vector<Separator> seps;
static bool head;         // no empty line met yet
static std::string msgid; // the article's Message-ID, if it has one
static bool killedhere;   // the batch at hand killed some article: the files
                          // are locked, and were this long before it
static long long logsize, keepsize;

// The directory that holds the file name.
static std::string dirof(const char *name) {
  std::string dir = name;
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "."
         : slash == 0               ? "/"
                                    : dir.substr(0, slash);
}

// Opens name to append records to, into s: null, or why not. Another's
// file, or one with other names, could be read by someone the batches'
// articles were not meant for, or be a file the runner must not write. A
// file just made (empty) has its name made lasting at once: the syncs before
// each batch is replaced reach its bytes alone, and a crash could else leave
// the batches replaced and the record gone.
static const char *openrecord(const char *name, Writer **s) {
  *s = openappend(name);
  if (!*s) return errno == ELOOP ? "is a symbolic link" : syswhy(errno);
  const struct stat &st = (*s)->st;
  const char *why =
      !S_ISREG(st.st_mode)                       ? "is not a regular file"
      : st.st_nlink != 1                         ? "has other links"
      : st.st_uid != geteuid() && st.st_uid != 0 ? "belongs to another user"
      : st.st_size == 0 && !syncdir(dirof(name).c_str()) ? syswhy(errno)
                                                         : nullptr;
  if (why) {
    closefile(*s);
    *s = nullptr;
  }
  return why;
}

const char *openlog(const char *name) {
  logname = name;
  return openrecord(name, &logfile);
}

const char *openkeep(const char *name) {
  keepname = name;
  if (const char *why = openrecord(name, &keepfile)) return why;
  unit = opentemp(dirof(name).c_str());
  return unit ? nullptr : syswhy(errno);
}

// Locks s for the batch at hand, waiting for another run's batch to end.
// A file that cannot be locked takes no record: its error is set, so that
// the batch is not replaced.
static void lockrecord(Writer *s) {
  while (!s->err && flock(s->fd, LOCK_EX) < 0) {
    if (errno == EINTR) continue;
    s->errnum = errno;
    s->err = true;
  }
}

// Locks the record files, in the order of their inodes: two runs that name
// them the other way round must not wait for each other.
static void lockrecords() {
  Writer *first = logfile, *second = keepfile;
  if (first && second &&
      std::pair(first->st.st_dev, first->st.st_ino) >
          std::pair(second->st.st_dev, second->st.st_ino))
    std::swap(first, second);
  for (Writer *s : {first, second})
    if (s) lockrecord(s);
}

static void unlockrecords() {
  for (Writer *s : {logfile, keepfile})
    if (s) flock(s->fd, LOCK_UN);
}

bool isrecord(const struct stat &st) {
  for (const Writer *s : {logfile, keepfile})
    if (s && s->st.st_dev == st.st_dev && s->st.st_ino == st.st_ino)
      return true;
  return false;
}

bool recording() {
  return logfile || keepfile;
}

void killstart() {
  if (!killedhere) {
    lockrecords();
    // Appended from here on; no other run appends while we hold the lock.
    // A file that could not be locked gets no byte, and none is cut.
    logsize = logfile && !logfile->err ? filelen(logfile) : -1;
    keepsize = keepfile && !keepfile->err ? filelen(keepfile) : -1;
    killedhere = true;
  }
  seps.clear();
  head = true;
  msgid.clear();
  if (unit && unit->tpos > 0) emptybin(unit);
}

void killline(const char *line, size_t len, bool sep) {
  if (head && msgid.empty() && strncasecmp(line, "Message-ID:", 11) == 0) {
    size_t from = 11, to = strnlen(line, len);
    while (from < to && (line[from] == ' ' || line[from] == '\t'))
      from++;
    while (to > from && strchr(" \t\r\n", line[to - 1]))
      to--;
    msgid.assign(line + from, to - from);
  }
  if (len == 1 && line[0] == '\n') head = false;
  if (!unit) return;
  if (sep) seps.push_back({unit->tpos, (long long)len});
  putline(line, len, unit);
}

bool killhead() {
  return head;
}

Writer *killrest() {
  return unit;
}

// Puts the separator line sep of the unit with the true count of the n
// bytes that follow it; none before no bytes, which rnews would not take.
static void putseparator(const Separator &sep, long long n) {
  char line[LINEBUF];
  size_t len = sep.len;
  if (pread(unit->fd, line, len, sep.at) != ssize_t(len)) unit->err = true;
  std::string put = truesep(line, len, n);
  if (n > 0) putline(put.data(), put.size(), keepfile);
}

// The kept file did not take the article: the reason is the unit's, when
// it failed first to hold it.
static void keepfailed() {
  if (keepfile->err) return;
  keepfile->errnum = unit->err ? unit->errnum : errno;
  keepfile->err = true;
}

// The unit to the kept batch, every count true: each separator line counts
// the bytes up to the next one or the unit's end. An article that lacks a
// last line feed gets one, so the next separator begins a line.
static void keepunit() {
  // The whole article in the file, where it can be read back.
  if (!flushfile(unit)) unit->err = true;
  long long size = unit->tpos;
  bool lf = true;
  if (size > 0) {
    char last = '\n';
    if (pread(unit->fd, &last, 1, size - 1) != 1) unit->err = true;
    lf = last == '\n';
  }
  long long from = 0;
  // Lines ahead of the first separator would be no article to rnews.
  if (seps.empty() || seps[0].at > 0) {
    long long n = (seps.empty() ? size : seps[0].at) + !lf * seps.empty();
    std::string line = "#! rnews " + std::to_string(n) + "\n";
    putline(line.data(), line.size(), keepfile);
  }
  for (size_t i = 0; i <= seps.size(); i++) {
    long long end = i < seps.size() ? seps[i].at : size;
    if (!flushfile(unit) || !readback(unit->fd, from, end - from, keepfile))
      keepfailed();
    if (i == seps.size()) break;
    long long next = i + 1 < seps.size() ? seps[i + 1].at : size;
    long long body = next - seps[i].at - seps[i].len;
    putseparator(seps[i], body + (i + 1 == seps.size() && !lf));
    from = seps[i].at + seps[i].len;
  }
  if (!lf) putline("\n", 1, keepfile);
  if (unit->err) keepfailed();
}

void killdone(const char *name, const char *value) {
  if (logfile) {
    // A log read by date: ISO 8601, in UTC wherever the runner is.
    char when[32] = "";
    time_t now = time(nullptr);
    struct tm tm;
    if (gmtime_r(&now, &tm)) strftime(when, sizeof when, "%FT%TZ", &tm);
    std::string line = std::string(when) + "\t" + showname(name) + "\t" +
                       (msgid.empty() ? "-" : showname(msgid.c_str())) + "\t" +
                       showname(value) + "\n";
    putline(line.data(), line.size(), logfile);
  }
  if (keepfile) keepunit();
}

bool recordbatch() {
  if (!killedhere) return true;
  bool logok = !logfile || syncfile(logfile);
  bool keepok = !keepfile || syncfile(keepfile);
  if (logok && keepok) return true;
  Writer *bad = logok ? keepfile : logfile;
  complain("Error writing", logok ? keepname : logname, whyfailed(bad));
  unrecordbatch();
  return false;
}

void keeprecords() {
  if (!killedhere) return;
  killedhere = false;
  unlockrecords();
}

// Takes a file back to size, the part that is still held dropped. Under
// the lock taken at the batch's first record, every byte past size is this
// run's, of this batch.
static void takeback(Writer *s, long long size) {
  dropheld(s);
  // Already reported; a failed cut leaves the records of a batch that
  // stays, which the next run records again.
  if (size >= 0) (void)!ftruncate(s->fd, size);
}

void unrecordbatch() {
  if (!killedhere) return;
  killedhere = false;
  for (auto [s, size] : {std::pair{logfile, logsize}, {keepfile, keepsize}})
    if (s) takeback(s, size);
  unlockrecords();
}

bool closerecords() {
  bool ok = true;
  for (auto [s, name] : {std::pair{logfile, logname}, {keepfile, keepname}}) {
    if (s && !closefile(s)) {
      complain("Error writing", name, syswhy(errno));
      ok = false;
    }
  }
  if (unit) closefile(unit);
  logfile = keepfile = unit = nullptr;
  return ok;
}
