// The few services of the operating system that trellan needs beyond
// streams: the batch search and the replacement of a batch by its copy.
// A port replaces this file.
#pragma once

#include <climits>

#include "stream.h"

// A batch name and its terminator.
typedef char fname[NAME_MAX + 1];

// Fills names with the batches of the current directory, at most max of
// them, in the order the directory lists them, and returns their number. A
// batch is a regular file (not a link) whose name ends in ".bag" in any
// letter case and does not begin with "." (hidden). 0 when the directory
// cannot be read.
int findbatches(fname *names, int max);

// Gives the file of work the permission bits and owner of the file of from,
// so that replacing from neither widens nor narrows who may read it.
bool keepmode(Stream *work, const Stream *from);

// Puts the file named work in the place of name in one step: at every moment
// name holds either its old or its new content.
bool replacefile(const char *work, const char *name);

// Removes the file name; its result does not matter to the caller.
void removefile(const char *name);
