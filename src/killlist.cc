#include "killlist.h"

#include <endian.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "complain.h"
#include "globals.h"
#include "rtrim.h"
#include "showname.h"

int numkill;
char found_it;
char newsgroup[LINEBUF];

// The entries, each followed by a NUL, in the order of the file, and where
// each begins. As many as the list has: a full hierarchy of today runs to
// tens of thousands of names.
static std::string killtext;
static std::vector<uint32_t> killat;

// Entry numbers in byte order of their text, less every entry that has
// another entry as a prefix: such an entry can never decide an answer. What
// is left is prefix-free, so one binary search answers a lookup (findnews),
// and a list of 2998 entries costs 12 comparisons an article instead of 2998.
static std::vector<uint32_t> killidx;

// The first 16 bytes of a string, NUL-padded, as two numbers that order as
// strcmp orders the strings. Names in a long list share long starts; with
// keys the search compares numbers, and strings only past 16 equal bytes:
// half the instructions of strcmp at each step, measured on 2998 entries.
struct Key {
  uint64_t hi, lo;
};
static std::vector<Key> killkey; // the key of entry killidx[k]

static Key keyof(const char *s) {
  unsigned char b[16] = {};
  memcpy(b, s, strnlen(s, 16));
  uint64_t hi, lo;
  memcpy(&hi, b, 8);
  memcpy(&lo, b + 8, 8);
  return {be64toh(hi), be64toh(lo)};
}

static const char *entry(uint32_t i) {
  return killtext.data() + killat[i];
}

// Whether a, of key ka, orders before entry k of the index, as strcmp
// would have it: 1 or 0, computed without a branch but where both strings
// go on past equal keys.
static int before(const char *a, const Key &ka, int k) {
  const Key &ke = killkey[k];
  int hilt = ka.hi < ke.hi, hieq = ka.hi == ke.hi;
  int lolt = ka.lo < ke.lo, loeq = ka.lo == ke.lo;
  if (hieq & loeq & ((ka.lo & 0xff) != 0))
    return strcmp(a + 16, entry(killidx[k]) + 16) < 0;
  return hilt | (hieq & lolt);
}

static bool startswith(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

static void buildindex() {
  killidx.resize(numkill);
  for (int i = 0; i < numkill; i++)
    killidx[i] = i;
  std::sort(killidx.begin(), killidx.end(), [](uint32_t a, uint32_t b) {
    return strcmp(entry(a), entry(b)) < 0;
  });
  // In byte order, every entry that starts with a kept one follows it.
  size_t kept = 0;
  for (uint32_t i : killidx)
    if (kept == 0 || !startswith(entry(i), entry(killidx[kept - 1])))
      killidx[kept++] = i;
  killidx.resize(kept);
  killkey.clear();
  for (uint32_t i : killidx)
    killkey.push_back(keyof(entry(i)));
}

// Why no newsgroup name can begin with the entry e: names hold no white
// space and no "*", and INN's "!" of negation means nothing here.
static bool nevermatches(const char *e) {
  return e[0] == '!' || strpbrk(e, " \t\v\f*") != nullptr;
}

// Adds the line that ends in killtext as an entry, or takes it back when it
// comes to nothing. The list's name and the line's number, for a warning.
static void addentry(size_t start, const char *name, long lineno) {
  char *e = killtext.data() + start;
  rtrim(e);
  size_t n = strlen(e); // a NUL ends the entry where it stands
  size_t blank = strspn(e, " \t");
  if (e[blank] == '#') {
    killtext.resize(start);
    return;
  }
  // The line as written in the warning, before its "*" goes.
  std::string line = e;
  // "talk.*" is how an INN administrator writes the prefix "talk.": no
  // group name holds a "*". A "*" alone is the empty prefix: every group.
  bool star = n > 0 && e[n - 1] == '*';
  if (star) e[--n] = '\0';
  if (n == 0 && !star) {
    // A blank line would match every value and drop every article.
    killtext.resize(start);
    return;
  }
  killtext.resize(start + n + 1);
  killat.push_back(start);
  numkill++;
  if (name && nevermatches(e))
    warn(showname(name) + ":" + std::to_string(lineno) + ": \"" +
         showname(line.c_str()) + "\" can never match a newsgroup");
}

bool loadkill(const char *name) {
  numkill = 0;
  long lineno = 1;
  killtext.clear();
  killat.clear();
  // A line is whole however many reads it takes; a last line counts
  // without its line feed too.
  bool atstart = true, first = true;
  size_t start = 0;
  for (int got; (got = nextline(inline_, infile)) > 0;) {
    const char *text = inline_;
    int n = got;
    // Notepad's UTF-8 byte-order mark is no part of the first entry.
    if (first && strncmp(text, "\xef\xbb\xbf", 3) == 0) {
      text += 3;
      n -= 3;
    }
    first = false;
    if (atstart) start = killtext.size();
    killtext.append(text, n);
    atstart = inline_[got - 1] == '\n';
    if (atstart) {
      killtext.push_back('\0');
      addentry(start, name, lineno++);
    }
  }
  if (!atstart) {
    killtext.push_back('\0');
    addentry(start, name, lineno);
  }
  bool ok = !infile->err;
  int why = infile->errnum;
  closefile(infile);
  infile = nullptr;
  buildindex();
  if (!ok) errno = why ? why : EIO;
  return ok;
}

bool listed(const char *value) {
  // In a prefix-free sorted set, the only entry that can be a prefix of the
  // value is the greatest one not above it. Each halving picks its half by
  // arithmetic, not a branch: one that went either way at random was
  // mispredicted every other step (1.3 % of the time of a run with 100
  // entries).
  Key key = keyof(value);
  int lo = 0, n = killidx.size(); // the first entry above is in [lo, lo + n]
  while (n > 0) {
    int half = n / 2;
    int up = before(value, key, lo + half) - 1; // 0 or all ones
    lo += (half + 1) & up;
    n = half + ((n - 2 * half - 1) & up);
  }
  return lo > 0 && startswith(value, entry(killidx[lo - 1]));
}

void findnews() {
  found_it = listed(newsgroup) ? 'y' : 'n';
}
