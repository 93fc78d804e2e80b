// Counts made true when writing: a separator line's count checked against
// the bytes of its article as written, and the batch written again,
// holding each article until its length is known, when one was wrong.
#pragma once

#include <string>

#include "reader.h"
#include "writer.h"

// The separator line line[0, len) to write before n bytes: as it is when
// its count says n, else "#! rnews N" and what came after its count.
std::string truesep(const char *line, int len, long long n);

// Whether articles are held until their length is known (after a
// wrong count was found), or written at once and checked afterwards.
void startwriting(bool hold);

// Puts the separator line line[0, len) to out with its count made true: the
// bytes put after its line feed up to the next separator line or the end.
// When not holding, the line is written as it is and its count checked
// later; from there, when given, where it lies in from's block (readtext).
// False once a write failed.
bool putsep(const char *line, int len, Writer *out, Reader *from = nullptr);

// Where the article's lines after its separator line go: out, or the hold.
Writer *writeto(Writer *out);

// Has the last separator line put keep its count as it stood (a cut
// article stays cut); called before endwriting.
void keepcount();

// Finishes the batch written to out: its last count put or checked, the
// hold freed. False once a write failed.
bool endwriting(Writer *out);

// Whether a count written as it was read turned out wrong, so the batch
// has to be written again holding its articles.
bool wrongcount();
