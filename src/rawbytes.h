// The bytes behind a reader's last read as the file holds them, CRs
// included, and where its characters of text lie among them: a count is
// read as rnews reads it, in those bytes.
#pragma once

#include <cstddef>

#include "reader.h"

// Forgets every place found: the batch is read from its start.
void startraw();

// Where the last read of in holds its kth character of text, right after
// the one before it (no CR that follows that one): its place among the
// read's bytes. Found going forward from the place found last this way, or
// from the furthest one found.
size_t rawof(const Reader *in, size_t k);

// The characters of text that the first r bytes of the last read of in
// hold.
size_t textof(const Reader *in, size_t r);

// Copies up to n of the file's bytes from place at on into buf: from the
// last read of in when it holds them, else read there. The count, less at
// the end of the file; -1 when reading failed.
long long readraw(const Reader *in, long long at, char *buf, size_t n);

// The CRs among the file's bytes [from, to); -1 when reading failed.
long long crsamong(const Reader *in, long long from, long long to);
