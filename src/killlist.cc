#include "killlist.h"

#include <algorithm>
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
  short *after = std::upper_bound(
      killidx, killidx + numidx, newsgroup, [&](const char *v, short i) {
        return strcmp(v, entry(i, killtab1, killtab2, killtab3)) < 0;
      });
  found_it = 'n';
  if (after != killidx &&
      startswith(newsgroup, entry(after[-1], killtab1, killtab2, killtab3)))
    found_it = 'y';
}
