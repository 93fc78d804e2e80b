#include "record.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "counts.h"
#include "globals.h"
#include "showname.h"

static Stream *logfile, *keepfile;
static const char *logname, *keepname;

// The killed article under way, whole, in a file of no name: a binary post
// may be large. Its separator lines are found
// again by where they begin and their length.
static Stream *unit;
struct Separator {
  long long at, len;
};
static std::vector<Separator> seps;
static bool head;                   // no empty line met yet
static std::string msgid;           // the article's Message-ID, if it has one
static bool killedhere;             // the batch at hand killed some article
static long long logsize, keepsize; // the files' sizes before the batch

bool openlog(const char *name) {
  logname = name;
  logfile = openappend(name);
  return logfile;
}

bool openkeep(const char *name) {
  keepname = name;
  keepfile = openappend(name);
  if (!keepfile) return false;
  std::string dir = name;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "."
        : slash == 0               ? "/"
                                   : dir.substr(0, slash);
  unit = opentemp(dir.c_str());
  return unit;
}

bool isrecord(const struct stat &st) {
  for (const Stream *s : {logfile, keepfile})
    if (s && s->st.st_dev == st.st_dev && s->st.st_ino == st.st_ino)
      return true;
  return false;
}

bool recording() {
  return logfile || keepfile;
}

void killstart() {
  if (!killedhere) {
    logsize = logfile ? filelen(logfile) : 0;
    keepsize = keepfile ? filelen(keepfile) : 0;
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

Stream *killrest() {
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
    if (!readback(unit, from, end - from, keepfile)) keepfile->err = true;
    if (i == seps.size()) break;
    long long next = i + 1 < seps.size() ? seps[i + 1].at : size;
    long long body = next - seps[i].at - seps[i].len;
    putseparator(seps[i], body + (i + 1 == seps.size() && !lf));
    from = seps[i].at + seps[i].len;
  }
  if (!lf) putline("\n", 1, keepfile);
  if (unit->err) keepfile->err = true;
}

void killdone(const char *name, const char *value) {
  if (logfile) {
    std::string line = showname(name) + "\t" +
                       (msgid.empty() ? "-" : showname(msgid.c_str())) + "\t" +
                       showname(value) + "\n";
    putline(line.data(), line.size(), logfile);
  }
  if (keepfile) keepunit();
}

bool recordbatch() {
  if (!killedhere) return true;
  killedhere = false;
  bool logok = !logfile || syncfile(logfile);
  bool keepok = !keepfile || syncfile(keepfile);
  if (logok && keepok) return true;
  printf("Error writing %s\n", showname(logok ? keepname : logname).c_str());
  killedhere = true;
  unrecordbatch();
  return false;
}

// Takes a file back to size, the part that is still held dropped.
static void takeback(Stream *s, long long size) {
  dropheld(s);
  // Already reported; a device such as /dev/full cannot be cut.
  (void)!ftruncate(s->fd, size);
}

void unrecordbatch() {
  if (!killedhere) return;
  killedhere = false;
  if (logfile) takeback(logfile, logsize);
  if (keepfile) takeback(keepfile, keepsize);
}

bool closerecords() {
  bool ok = true;
  for (auto [s, name] : {std::pair{logfile, logname}, {keepfile, keepname}}) {
    if (s && !closefile(s)) {
      printf("Error writing %s\n", showname(name).c_str());
      ok = false;
    }
  }
  if (unit) closefile(unit);
  logfile = keepfile = unit = nullptr;
  return ok;
}
