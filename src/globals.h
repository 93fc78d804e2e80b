// The run's shared state. Each global says what it holds and who writes it.
#pragma once

#include <string>

#include "reader.h"
#include "writer.h"

// Bytes in the shared line buffer: a line of MAXLINE characters, its
// terminator, and one byte the line read never writes.
constexpr int LINEBUF = 2000;

// The line buffer every reader shares. Its name would be "inline", but that
// is a C++ keyword, hence the underscore. Written by nextline via loadkill
// and the batch cleaning.
extern char inline_[LINEBUF];

// Characters of the line in inline_, a NUL among them counted; written by
// the batch cleaning after each read.
extern int inlen;

// The reader at work: first the kill list (opened by main, closed by
// loadkill), then each batch in turn (batch cleaning).
extern Reader *infile;

// The work file of the batch at hand; batch cleaning opens and closes it.
extern Writer *outfile;

// What the command line asked for; main sets it once, before any batch.
struct Settings {
  bool dryrun = false;        // -n: judge and report, write nothing
  bool quiet = false;         // -q: errors only, no report lines
  bool anygroup = false;      // -a: any group of a cross-post decides
  const char *feed = nullptr; // -x: the command each cleaned batch is fed to
  const char *log = nullptr;  // -l: the file of a line per killed article
  const char *keep = nullptr; // -k: the file of the killed articles
  std::string where;          // "DIRECTORY/" ahead of names in messages
};
extern Settings opts;

// The directory trellan started in, open; main sets it. Names on the command
// line are named from there, and -x's command runs there.
extern int startdir;
