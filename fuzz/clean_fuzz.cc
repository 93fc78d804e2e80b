// Cleaning a batch against a kill list, both from the fuzzer's bytes. The
// cleaned copy must be the batch's text with whole articles left out: no
// line changed, added or moved; all of it when nothing was killed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "clean.h"
#include "globals.h"
#include "killlist.h"
#include "stream.h"
#include "sys.h"
#include "textmodel.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char templ[] = "/tmp/clean_fuzz.XXXXXX";
  if (chdir(mkdtemp(templ)) < 0 || !opencwd() ||
      !freopen("/dev/null", "w", stdout))
    abort();
  return 0;
}

static std::string get(const char *name) {
  std::string s;
  FILE *f = fopen(name, "rb");
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    s.append(buf, n);
  fclose(f);
  return s;
}

// The batch's text cut into articles: a new one at every line (of at most
// MAXLINE characters) that begins with "#! rnews".
static std::vector<std::string> articles(const uint8_t *data, size_t size) {
  std::vector<std::string> parts;
  for (const std::string &line : textlines(data, size)) {
    if (parts.empty() || line.compare(0, 8, "#! rnews") == 0)
      parts.emplace_back();
    parts.back() += line;
  }
  return parts;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size_t(data[0]) + 1 > size) return 0;
  size_t killsize = data[0];
  putfile("kill", data + 1, killsize);
  putfile("x.bag", data + 1 + killsize, size - 1 - killsize);
  infile = opentext("kill");
  if (!loadkill() || !cleanbatch("x.bag")) abort();
  std::string out = get("x.bag");
  std::vector<std::string> parts =
      articles(data + 1 + killsize, size - 1 - killsize);
  std::string all;
  for (const std::string &p : parts)
    all += p;
  if (killed == 0 && out != all) abort();
  if (kept == 0 && !out.empty()) abort();
  if (size_t(killed + kept) > parts.size()) abort();
  // out must be some of the articles, in order: the ends it can reach.
  std::set<size_t> ends = {0};
  for (const std::string &p : parts) {
    std::set<size_t> next = ends;
    for (size_t e : ends)
      if (out.compare(e, p.size(), p) == 0) next.insert(e + p.size());
    ends = next;
  }
  if (!ends.count(out.size())) abort();
  return 0;
}
