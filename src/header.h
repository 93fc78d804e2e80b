// An article's Newsgroups field as a news server reads it (RFC 5536): the
// first header field of that name in any letter case, followed by a colon;
// its continuation lines unfolded and the white space around it removed.
#pragma once

#include <cstdint>
#include <cstring>

// Whether a line that begins at a real line start (not a piece of a line
// longer than one read) opens the Newsgroups field. The colon first: it
// rules out most other lines at once. Then the letters, in either case:
// setting bit 5 makes a capital small, and no other byte a small letter
// (strncasecmp took 2.5 % of a run, a loop of bytes 2 %).
inline bool isfield(const char *line, int len) {
  if (len < 11 || line[10] != ':') return false;
  uint64_t head;
  uint16_t tail;
  memcpy(&head, line, 8);
  memcpy(&tail, line + 8, 2);
  uint64_t want;
  uint16_t wanttail;
  memcpy(&want, "newsgrou", 8);
  memcpy(&wanttail, "ps", 2);
  return (head | 0x2020202020202020) == want && (tail | 0x2020) == wanttail;
}

// Starts the value with the text after the field line's colon.
void valuestart(const char *line, int len);

// Adds more of the field: a continuation line, or the next piece of a line
// longer than one read. Line feeds are dropped: that is the unfolding.
void valuemore(const char *text, int len);

// Ends the value, or gives the empty one when the header has no field: it
// stands in newsgroup (its first characters, as many as fit) and found_it
// holds the judgement, of its start, or of any of its groups with
// opts.anygroup.
void valuejudge();

// The empty value, for a header without the field.
void novalue();
