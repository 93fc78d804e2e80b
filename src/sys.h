// The few services of the operating system that trellan needs beyond
// streams: the current directory (its lock, its listing, its sync) and the
// replacement of a batch by its copy. A port replaces this file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "stream.h"

// Opens the current directory for the run. False when it cannot be opened
// for reading, and so cannot be listed.
bool opencwd();

// Closes what opencwd opened, and so gives up the lock.
void closecwd();

// Locks the current directory for this run alone, without waiting, until the
// run ends. False when another run holds the lock; true also where the file
// system has no such locks.
bool lockcwd();

// Appends to names the batches of the current directory, each followed by a
// NUL, in the order the directory lists them. A batch is a regular file (not
// a link) whose name ends in ".bag" in any letter case and does not begin
// with "." (hidden). False when reading the listing failed: what it found
// then is not the whole directory.
bool findbatches(std::string &names);

// Gives the file of work the permission bits and owner of the file of from,
// so that replacing from neither widens nor narrows who may read it.
bool keepmode(Stream *work, const Stream *from);

// Puts the file named work, which is the file wrote, in the place of name,
// which must still be the file batch has open, unchanged since it was
// opened; then has the directory reach the disk. At every moment name holds
// its old or its new content. When anything changed, work is removed and
// name stays as it is. False on any failure.
bool replacefile(const char *work, const struct stat &wrote, const char *name,
                 const Stream *batch);

// Removes the file work if it is still the file wrote: a copy that failed.
void removework(const char *work, const struct stat &wrote);
