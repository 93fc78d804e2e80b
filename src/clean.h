// Batch cleaning: one batch read article by article, its killed articles
// dropped, and the batch replaced by the cleaned copy.
#pragma once

#include <sys/stat.h>

#include "killlist.h"
#include "stream.h"

// The work file every batch is cleaned into.
constexpr const char *WORKFILE = "output.nws";

// Articles killed and kept in the batch at hand.
extern long long killed, kept;

// Cleans the batch name against the kill list, prints its report and puts
// the cleaned copy in its place, unless it would be the batch byte for byte,
// or the run is a preview (opts.dryrun). Every failure is reported in one line;
// returns false after one. Ends the run with status 1 when the work file
// cannot be created.
bool cleanbatch(const char *name);

// Reads lines until a separator line (one that begins with "#! rnews" and
// is not inside a counted article) or the end of the batch; reads at least
// one. The lines before that one go to out, when given.
void findrnews(Stream *out = nullptr);
