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
#include "stream.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char templ[] = "/tmp/linread_fuzz.XXXXXX";
  dir = mkdtemp(templ);
  return 0;
}

static void put(const std::string &name, const uint8_t *data, size_t size) {
  FILE *f = fopen(name.c_str(), "wb");
  fwrite(data, 1, size, f);
  fclose(f);
}

struct Line {
  std::string text;
  bool eof;
};

// The lines the rules give: the text ends at the first Ctrl-Z, every CR is
// dropped, and a line ends after its LF or its MAXLINEth character.
static std::vector<Line> model(const uint8_t *data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && data[i] != 0x1a; i++)
    if (data[i] != '\r') text += char(data[i]);
  std::vector<Line> lines;
  for (size_t at = 0; at < text.size();) {
    size_t n = 0;
    while (at + n < text.size() && n < size_t(MAXLINE) && text[at + n] != '\n')
      n++;
    if (at + n < text.size() && n < size_t(MAXLINE)) n++; // the LF
    // Only a read that ran into the end sets the indicator.
    bool eof = at + n == text.size() && n < size_t(MAXLINE) &&
               text[at + n - 1] != '\n';
    lines.push_back({text.substr(at, n), eof});
    at += n;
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
  put(in, data, size);
  std::vector<Line> want = model(data, size);

  blocksize = block;
  Stream *s = opentext(in.c_str());
  Stream *o = createbin(out.c_str());
  blocksize = BLOCKSIZE;
  char line[LINEBUF];
  std::string passed; // the lines passlines passed, as the model has them
  size_t k = 0;       // lines of want dealt with
  long long put = 0;  // bytes put to o so far
  for (;;) {
    if (bulk) passlines(s, o, "#! rnews");
    // passlines passed whole lines, none a separator line.
    long long now = filelen(o) + o->end;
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
