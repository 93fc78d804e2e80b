// One batch cleaned and put back: opened, cleaned article by article into
// the work file, reported, and replaced by the cleaned copy.
#pragma once

// The work file every batch is cleaned into.
constexpr const char *WORKFILE = "output.nws";

// Cleans the batch name against the kill list, prints its report and puts
// the cleaned copy in its place, unless it would be the batch byte for byte,
// or the run is a preview (opts.dryrun). Every failure is reported in one line;
// returns false after one. Ends the run with status 1 when the work file
// cannot be created.
bool cleanbatch(const char *name);
