// The check that a copy repeats its batch (likefile), for the writer.
#pragma once

#include <cstddef>

#include "stream.h"

// Ends the holding back of s, set by likefile: the part put so far, which
// repeats its file, is copied from it. False once that fails.
bool settle(Stream *s);

// Puts len bytes at str to s, set by likefile: held back while they repeat
// its file, the rest written after settle. False once a write failed.
bool repeat(Stream *s, const char *str, size_t len);
