#include "header.h"

#include <algorithm>
#include <cstring>

#include "globals.h"
#include "killlist.h"

// Characters of the value in newsgroup, at most LINEBUF - 1: its start is
// judged by as much of it (memory stays bounded however long the field),
// which only a kill entry longer still could tell from the whole.
static int vlen;
// A NUL met: it ends the value, as it ends a string.
static bool vnul;
// The group under way, for opts.anygroup: its characters less white space.
static char group[LINEBUF];
static int glen;
static bool anyfound; // some group already matched

static bool iswhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The group under way is whole: is it listed?
static void endgroup() {
  group[glen] = '\0';
  if (!anyfound && listed(group)) anyfound = true;
  glen = 0;
}

// Splits text into groups at commas, each judged when whole: every group,
// however long the value, each by its first LINEBUF - 1 characters.
static void groups(const char *text, int len) {
  for (int i = 0; i < len; i++) {
    char c = text[i];
    if (c == ',')
      endgroup();
    else if (!iswhite(c) && glen < LINEBUF - 1)
      group[glen++] = c;
  }
}

void valuestart(const char *line, int len) {
  vlen = glen = 0;
  vnul = anyfound = false;
  valuemore(line + 11, len - 11);
}

void valuemore(const char *text, int len) {
  if (vnul) return;
  // A NUL ends the value; an LF can end a line only.
  if (auto *nul = static_cast<const char *>(memchr(text, '\0', len))) {
    vnul = true;
    len = nul - text;
  }
  if (len > 0 && text[len - 1] == '\n') len--;
  if (opts.anygroup) groups(text, len);
  // Leading white space is no part of the value; trailing goes at the end.
  if (vlen == 0)
    while (len > 0 && iswhite(*text))
      text++, len--;
  int n = std::min(len, LINEBUF - 1 - vlen);
  memcpy(newsgroup + vlen, text, n);
  vlen += n;
}

void valuejudge() {
  while (vlen > 0 && iswhite(newsgroup[vlen - 1]))
    vlen--;
  newsgroup[vlen] = '\0';
  findnews();
  if (opts.anygroup) {
    endgroup();
    if (anyfound) found_it = 'y';
  }
}

void novalue() {
  vlen = glen = 0;
  vnul = anyfound = false;
  newsgroup[0] = '\0';
  findnews();
}
