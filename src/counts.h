// The byte counts of separator lines ("#! rnews 1234"): where a counted
// article ends when reading (truecount.h makes them true when writing). A news
// server's unbatcher reads each article as exactly the bytes its count
// announces, so the counts, not the lines, decide what it sees.
#pragma once

#include "reader.h"

// The text that begins a separator line.
constexpr const char SEPARATOR[] = "#! rnews";

// A separator line's count as rnews reads it (atol after "#! rnews"):
// blanks, an optional '+', then digits, leading zeros and all. end: where
// what follows the count begins (right after "#! rnews" when there are no
// digits); value: -1 when there is no count, or it is 0 or past 2^63 - 1.
struct Count {
  int end;
  long long value;
};
Count countof(const char *line, int len);

// The value of a separator line's count; -1 for none.
long long rnewscount(const char *line, int len);

// Starts reading a batch (or reading it again) from in.
void startcounts();

// Whether the line just read from in (len characters that began at text
// position at) is a separator line: it
// begins with "#! rnews" and does not lie inside a counted article, that is
// before the end of a separator line's count that proves valid. Looks ahead
// to a count's end through a second reader only when such a line stands
// before it. A separator line's own count starts here.
bool isseparator(const char *line, int len, long long at, Reader *in);

// The characters of in from its place up to the end of the count of the
// counted article under way, when that count proves valid: no line among
// them is a separator line. 0 when there is no such count, reading has
// reached its end, or in's block cannot show yet whether it is valid.
long long countleft(Reader *in);

// Notes the end of the text of in: whether the last count runs past it.
void endcounts(const Reader *in);

// Whether the batch's last article, which begins at text position from,
// has a count that runs past the end of the batch's bytes:
// a transfer cut short, which rnews drops (and takes whole when sent
// again).
bool cutshort(long long from);

// Ends reading the batch: frees the second reader.
void stopcounts();
