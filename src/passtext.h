// The reader's fast paths for the article loop: lines passed in runs to a
// writer, the block's text looked at or lent without a read, text skipped
// unread.
#pragma once

#include "reader.h"
#include "writer.h"

// Passes the lines nextline would deliver from in, which stands at the start
// of a line, to out, or drops them when out is null, and stops before the
// first line that begins with stop. Also stops at the start of a line whose
// first bytes the block cannot show yet, at the end of the text, on a failed
// read and once a write of out failed: the caller reads the next line with
// nextline. Where cleaning spends its time: it skips the lines that cannot
// begin with stop a step at a time, and has out write whole runs of lines
// from in's block, with one write a block.
void passlines(Reader *in, Writer *out, const char *stop);

// The characters of r's text from text position at up to the last one
// delivered, when the block still holds them all; else a span of none.
Span readtext(const Reader *r, long long at);

// Copies up to n characters of r's text from text position at on into
// buf, if the block already holds them, without reading: the count copied,
// 0 when at lies outside the block.
int peektext(const Reader *r, long long at, char *buf, int n);

// The characters of r's text that its block holds past the last one
// delivered, unread. None at the end of the text or after a failed read.
Span blocktext(const Reader *r);

// Passes the next n characters of r's text unread, lines or not, to out
// when given: the count passed, less at the end of the text, on a failed
// read or once a write of out failed.
long long skiptext(Reader *r, long long n, Writer *out = nullptr);
