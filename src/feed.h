// Feeding a cleaned batch to the news server (-x).
#pragma once

#include <sys/stat.h>

// The file a batch's name holds after cleanbatch cleaned and replaced it, or
// found it needed no change, to feed: open for reading (-1 when there is
// nothing to feed), and as it was then. The feed closes it.
struct Cleaned {
  int fd;
  struct stat st;
};
extern Cleaned cleaned;

// A descriptor of the work file just made, wrote, to feed the batch from
// once the copy has taken its place, when -x is given (no one else can
// have opened the copy yet). -1 otherwise, or when it cannot be had: the
// feed then fails.
int openfeed(const struct stat &wrote);

// Has the batch, now in its place, fed from fd, as it is now.
void tofeed(int fd);

// Runs opts.feed with /bin/sh in the directory trellan started in, the
// cleaned batch name (cleaned.fd, held under a read lease) on its standard
// input and TRELLAN_BATCH naming it as the report does; when the command
// exits 0 and no one wrote to the batch meanwhile, the batch is removed and
// the directory synced. False, with "Error feeding NAME" printed, when the
// command fails or the batch cannot be fed or removed: the batch then stays.
bool feedbatch(const char *name);
