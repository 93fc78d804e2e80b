// Cleaning a batch against a kill list, both from the fuzzer's bytes. The
// cleaned copy must be the batch's text less the articles whose Newsgroups
// field the model kills, each other one whole with its count made true: no
// other line changed, added or moved.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "clean.h"
#include "globals.h"
#include "killlist.h"
#include "reader.h"
#include "sys.h"
#include "textmodel.h"
#include "writer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char templ[] = "/tmp/clean_fuzz.XXXXXX";
  if (chdir(mkdtemp(templ)) < 0 || !opencwd() ||
      !freopen("/dev/null", "w", stdout))
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size_t(data[0]) + 1 > size) return 0;
  size_t killsize = data[0];
  putfile("kill", data + 1, killsize);
  putfile("x.bag", data + 1 + killsize, size - 1 - killsize);
  // Compressed batches have targets of their own to come.
  if (packed("x.bag")) return 0;
  infile = opentext("kill");
  // Every group of a cross-post judged, or its start alone.
  opts.anygroup = size % 2;
  if (!loadkill() || !cleanbatch("x.bag")) abort();
  std::string out = getfile("x.bag");
  if (!cleanedfrom(data + 1 + killsize, size - 1 - killsize, out, killed, kept))
    abort();
  return 0;
}
