// Feeding a cleaned batch to the news server (-x).
#pragma once

#include <sys/stat.h>

// Runs opts.feed with /bin/sh, the batch name (which must still be the file
// cleaned, as it was) on its standard input; when the command exits 0, the
// batch is removed and the directory synced. False, with "Error feeding
// NAME" printed, when the command fails or the batch cannot be fed or
// removed: the batch then stays.
bool feedbatch(const char *name, const struct stat &cleaned);
