#include "killlist.h"

#include <endian.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "globals.h"
#include "rtrim.h"
#include "substr.h"

int numkill;
char found_it;
char newsgroup[41];

// Entry numbers in byte order of their text, less every entry that has
// another entry as a prefix: such an entry can never decide an answer. What
// is left is prefix-free, so one binary search answers a lookup (findnews),
// and a list of 2998 entries costs 12 comparisons an article instead of 2998.
static short killidx[MAXKILL];
static int numidx;

// The first 16 bytes of a string, NUL-padded, as two numbers that order as
// strcmp orders the strings. Names in a long list share long starts; with
// keys the search compares numbers, and strings only past 16 equal bytes:
// half the instructions of strcmp at each step, measured on 2998 entries.
struct Key {
  uint64_t hi, lo;
};
static Key killkey[MAXKILL]; // the key of entry killidx[k]

static Key keyof(const char *s) {
  unsigned char b[16] = {};
  memcpy(b, s, strnlen(s, 16));
  uint64_t hi, lo;
  memcpy(&hi, b, 8);
  memcpy(&lo, b + 8, 8);
  return {be64toh(hi), be64toh(lo)};
}

// Orders a, of key ka, against entry k of the index, as strcmp would.
static int compare(const char *a, const Key &ka, const char *e, int k) {
  const Key &ke = killkey[k];
  if (ka.hi != ke.hi) return ka.hi < ke.hi ? -1 : 1;
  if (ka.lo != ke.lo) return ka.lo < ke.lo ? -1 : 1;
  // Equal keys: either both strings end within them, or both go on.
  return (ka.lo & 0xff) == 0 ? 0 : strcmp(a + 16, e + 16);
}

static char *entry(int i, killrow *t1, killrow *t2, killrow *t3) {
  if (i < 1000) return t1[i];
  if (i < 2000) return t2[i - 1000];
  return t3[i - 2000];
}

static bool startswith(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

static void buildindex(killrow *t1, killrow *t2, killrow *t3) {
  for (int i = 0; i < numkill; i++)
    killidx[i] = i;
  std::sort(killidx, killidx + numkill, [&](short a, short b) {
    return strcmp(entry(a, t1, t2, t3), entry(b, t1, t2, t3)) < 0;
  });
  // In byte order, every entry that starts with a kept one follows it.
  numidx = 0;
  for (int k = 0; k < numkill; k++) {
    char *e = entry(killidx[k], t1, t2, t3);
    if (numidx == 0 || !startswith(e, entry(killidx[numidx - 1], t1, t2, t3)))
      killidx[numidx++] = killidx[k];
  }
  for (int k = 0; k < numidx; k++)
    killkey[k] = keyof(entry(killidx[k], t1, t2, t3));
}

bool loadkill(killrow *killtab1, killrow *killtab2, killrow *killtab3) {
  numkill = 0;
  // Loads on while lines are delivered, so a last line without a line feed
  // counts too.
  while (numkill < MAXKILL && nextline(inline_, infile) > 0) {
    char *row = entry(numkill, killtab1, killtab2, killtab3);
    substr(row, inline_, 0, 40);
    rtrim(row);
    // An empty entry would match every value and drop every article.
    if (row[0] == '\0')
      memset(row, 0, sizeof(killrow));
    else
      numkill++;
  }
  bool ok = !infile->err;
  closefile(infile);
  infile = nullptr;
  buildindex(killtab1, killtab2, killtab3);
  return ok;
}

void findnews(killrow *killtab1, killrow *killtab2, killrow *killtab3) {
  // In a prefix-free sorted set, the only entry that can be a prefix of the
  // value is the greatest one not above it.
  Key key = keyof(newsgroup);
  int lo = 0, hi = numidx; // the first entry above the value is in [lo, hi]
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    char *e = entry(killidx[mid], killtab1, killtab2, killtab3);
    if (compare(newsgroup, key, e, mid) < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  found_it = 'n';
  if (lo > 0 && startswith(newsgroup, entry(killidx[lo - 1], killtab1, killtab2,
                                            killtab3)))
    found_it = 'y';
}
