// Any bytes, read at any block size, give exactly the lines the text-mode
// rules give, with the end-of-file indicator where they set it; and passlines
// leaves exactly the lines the line read would.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "globals.h"
#include "passtext.h"
#include "reader.h"
#include "textmodel.h"
#include "writer.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char templ[] = "/tmp/linread_fuzz.XXXXXX";
  dir = mkdtemp(templ);
  return 0;
}

struct Line {
  std::string text;
  bool eof;
};

// The model's lines, each with the end-of-file indicator after its read:
// only the read that ran into the end sets it.
static std::vector<Line> model(const uint8_t *data, size_t size) {
  std::vector<Line> lines;
  for (const std::string &t : textlines(data, size))
    lines.push_back({t, false});
  if (!lines.empty()) {
    const std::string &last = lines.back().text;
    lines.back().eof = last.back() != '\n' && last.size() < size_t(MAXLINE);
  }
  return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const size_t blocks[] = {1, 2, 3, 7, 8, 16, 64, 512, 4096, 65536};
  size_t block = blocks[data[0] % 10];
  bool bulk = data[1] & 1;
  data += 2;
  size -= 2;
  std::string in = dir + "/in", out = dir + "/out";
  putfile(in.c_str(), data, size);
  std::vector<Line> want = model(data, size);

  blocksize = block;
  Reader *s = opentext(in.c_str());
  Writer *o = createbin(out.c_str());
  blocksize = BLOCKSIZE;
  char line[LINEBUF];
  std::string passed; // the lines passlines passed, as the model has them
  size_t k = 0;       // lines of want dealt with
  long long put = 0;  // bytes put to o so far
  for (;;) {
    if (bulk) passlines(s, o, "#! rnews");
    // passlines passed whole lines, none a separator line.
    long long now = o->tpos;
    for (; put < now; k++) {
      if (k >= want.size() || want[k].text.compare(0, 8, "#! rnews") == 0)
        abort();
      passed += want[k].text;
      put += want[k].text.size();
    }
    if (put != now) abort();
    int n = nextline(line, s);
    if (n == 0) break;
    if (k >= want.size() || std::string(line, n) != want[k].text ||
        line[n] != '\0' || ateof(s) != want[k].eof)
      abort();
    k++;
  }
  if (k != want.size()) abort();
  if (!ateof(s) || s->err) abort();
  closefile(s);
  closefile(o);
  FILE *f = fopen(out.c_str(), "rb");
  std::string got;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    got.append(buf, n);
  fclose(f);
  if (got != passed) abort();
  return 0;
}
