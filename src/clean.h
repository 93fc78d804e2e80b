// Batch cleaning: one batch read article by article, its killed articles
// dropped, and the batch replaced by the cleaned copy.
#pragma once

#include "killlist.h"

// The work file every batch is cleaned into.
constexpr const char *WORKFILE = "output.nws";

// Lines held ahead of an article's "Newsgroups: " line, at most.
constexpr int MAXHELD = 99;

// Articles killed and kept in the batch at hand.
extern long long killed, kept;

// Cleans the batch name against the kill table, prints its report and puts
// the cleaned copy in its place. Every failure is reported in one line;
// returns false after one. Ends the run with status 1 when the work file
// cannot be created.
bool cleanbatch(const char *name, killrow *killtab1, killrow *killtab2,
                killrow *killtab3);

// Reads lines until a separator line (one that begins with "#! rnews" and
// is not inside a counted article) or the end of the batch; reads at least
// one.
void findrnews();
