// The check that a copy repeats its batch: the work file holds back what
// it is put while that repeats the batch byte for byte, so a batch that
// needs no change is never written.
#pragma once

#include <cstddef>

#include "reader.h"
#include "writer.h"

// The writer held back (likefile), or null.
extern Writer *repeating;

// Has work, a writer with nothing put yet, write nothing while what is put
// repeats the file of batch byte for byte; at the first byte that differs
// (or at syncfile) the kernel copies the repeated part. A null sink only
// counts, and still tells whether the file was repeated.
void likefile(Writer *work, const Reader *batch);

// Whether all that was put to work repeated its file, and is size bytes.
bool repeated(const Writer *work, long long size);

// Ends the holding back of w, the writer held back: the part put so far,
// which repeats its file, is copied from it. False once that fails.
bool settle(Writer *w);

// Puts len bytes at str to w, the writer held back: held back while they
// repeat its file, the rest written after settle. False once a write
// failed.
bool repeat(Writer *w, const char *str, size_t len);

// w, emptied or closed, is no longer held back.
void unlike(const Writer *w);
