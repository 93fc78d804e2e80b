#include "truecount.h"

#include <string>

#include "counts.h"
#include "lend.h"

std::string truesep(const char *line, int len, long long n) {
  Count c = countof(line, len);
  if (c.value == n) return std::string(line, len);
  return "#! rnews " + std::to_string(n) +
         std::string(line + c.end, len - c.end);
}

static bool holding;        // articles held until their length is known
static Writer *hold;        // the held bytes after the held separator line
static std::string heldsep; // the separator line held; empty for none
static bool wrong;          // a count written as read was wrong
static bool keeplast;       // the last separator line stays as it stood
// Not holding: the count of the last separator line written, if one was,
// and the bytes put before the article after it.
static bool lastsep;
static long long lastcount;
static long long lastend;

void startwriting(bool hold_) {
  holding = hold_;
  wrong = false;
  heldsep.clear();
  lastsep = false;
  lastend = 0;
  keeplast = false;
}

void keepcount() {
  keeplast = true;
}

bool wrongcount() {
  return wrong;
}

Writer *writeto(Writer *out) {
  return heldsep.empty() ? out : hold;
}

// Writes the held separator line with its true count, then its article.
static bool release(Writer *out) {
  if (heldsep.empty()) return !out->err;
  long long n = hold->tpos;
  if (heldsep.back() != '\n') {
    // A line longer than one read: its rest came with the article.
    long long lf = findintemp(hold, '\n');
    n = lf < 0 ? 0 : n - (lf + 1);
  }
  // An article of no bytes is not written: rnews takes no count of 0, and
  // would lose the article after it.
  std::string line =
      keeplast ? heldsep : truesep(heldsep.data(), heldsep.size(), n);
  bool ok = (n == 0 ||
             (putline(line.data(), line.size(), out) && copytemp(hold, out))) &&
            emptybin(hold);
  if (hold->err) out->err = true;
  heldsep.clear();
  return ok && !out->err;
}

// Not holding: whether the last separator line's count was true. One
// without a count, or with 0, is not: rnews would take no article there.
static void check(Writer *out) {
  long long n = out->tpos - lastend;
  if (lastsep && (n == 0 || (!keeplast && lastcount != n))) wrong = true;
  lastsep = false;
}

bool putsep(const char *line, int len, Writer *out, Reader *from) {
  if (!holding) {
    check(out);
    lastsep = true;
    lastcount = rnewscount(line, len);
    lastend = out->tpos + len;
    // Where its LF lands is not known here: only holding can tell.
    if (line[len - 1] != '\n') wrong = true;
    return from ? lendtext({line, size_t(len)}, from, out)
                : putline(line, len, out);
  }
  if (!release(out)) return false;
  if (!hold && !(hold = createtemp())) {
    out->err = true;
    return false;
  }
  heldsep.assign(line, len);
  return true;
}

bool endwriting(Writer *out) {
  bool ok = true;
  if (holding)
    ok = release(out);
  else
    check(out);
  if (hold && !closefile(hold)) ok = false;
  hold = nullptr;
  heldsep.clear();
  if (!ok) out->err = true;
  return ok && !out->err;
}
