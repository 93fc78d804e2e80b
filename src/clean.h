// The article loop: a batch read article by article from infile, each
// judged by its Newsgroups field, the kept ones written to outfile and the
// killed ones dropped.
#pragma once

#include "killlist.h"
#include "writer.h"

// Articles killed and kept in the batch at hand.
extern long long killed, kept;

// Cleans the batch name, open as infile, from its first line into
// outfile, every count of it checked, or made true when hold is set.
void cleanall(const char *name, bool hold);

// Reads lines until a separator line (one that begins with "#! rnews" and
// is not inside a counted article) or the end of the batch; reads at least
// one. The lines before that one go to out, when given.
void findrnews(Writer *out = nullptr);
