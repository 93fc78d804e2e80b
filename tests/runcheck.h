// What a run may leave behind, whatever happened to it, and the batches to
// try it on.
#pragma once

#include <string>
#include <vector>

#include "e2e.h"

// A kill list that drops about two articles in five of newsbatch.
extern const std::string Kill;

// A batch of about size bytes of articles, two in five killed by Kill.
std::string newsbatch(size_t size, unsigned seed, bool crlf = false);

// plain compressed by the program prog ("gzip -n", "compress", "bzip2")
// under the first line head, as a news batcher sends it.
std::string packed(const std::string &prog, const std::string &plain,
                   const std::string &head = "");

// What a program that decompresses ("gzip -dc", ...) makes of bytes.
std::string unpacked(const std::string &prog, const std::string &bytes);

// A few batches of every kind (CR LF, mode 0600, empty, names with a blank
// and a leading dash) and the kill list "kill".
Files fixture();

// Writes the files into dir.
void lay(const TempDir &dir, const Files &files);

// Checks what a run that may have failed left behind, against the files
// before and after a run that did not fail: each batch is as it was or
// exactly its cleaned copy, and a changed one was reported; no file but a
// whole copy in output.nws appears; the status is 1 exactly when an error
// was printed; each error has its reason on stderr (checkreasons).
void checkrun(const Files &before, const Files &clean, const Files &after,
              const Result &r);

// Checks that each error line of r.out ("Error opening NAME") has its
// reason on r.err, one line "trellan: NAME: reason" each, in order, and that
// r.err holds nothing else.
void checkreasons(const Result &r);

// The environment that preloads the fault injector, with more settings.
std::vector<std::string> preload(std::vector<std::string> more);

// The files of fixture() before and after a run that did not fail.
struct Fixture {
  Files before = fixture(), clean;
  Fixture();
};

// Leaves out the compressed batches, for checks that look for articles in
// the bytes of a batch.
void plainonly(Fixture &fx);

// The articles of a batch's text, each without its separator line (whose
// count a cleaned copy may make true).
std::vector<std::string> bodies(std::string text);

// The log of -l with the time at the head of each line checked (ISO 8601,
// UTC, within the last ten minutes) and left out.
std::string untimed(const std::string &log);

// The files of dir, the log's times left out.
Files untimedfiles(const TempDir &dir, const std::string &log = "log");
