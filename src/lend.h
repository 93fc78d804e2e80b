// Lending: a writer holds spans of the batch reader's block unwritten, and
// writes them with its other pieces in one gathered write, instead of
// copying them. A kept article goes out from where it was read.
#pragma once

#include "reader.h"
#include "writer.h"

// Appends the span s of from's block to w: held where it lies until from
// reads into its block again or w is written. False once a write failed.
bool lendtext(Span s, Reader *from, Writer *w);

// Before r reads into its block again or is closed: the writer that holds
// spans of it writes them.
void giveback(const Reader *r);

// After w wrote or dropped what it held: it holds no span any more.
void returned(const Writer *w);
