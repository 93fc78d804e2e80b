// Feeding a cleaned batch to the news server (-x).
#pragma once

// Runs opts.feed with /bin/sh in the directory trellan started in, the
// cleaned batch name (cleaned.fd, held under a read lease) on its standard
// input and TRELLAN_BATCH naming it as the report does; when the command
// exits 0 and no one wrote to the batch meanwhile, the batch is removed and
// the directory synced. False, with "Error feeding NAME" printed, when the
// command fails or the batch cannot be fed or removed: the batch then stays.
bool feedbatch(const char *name);
