// Counted batches, built from the fuzzer's bytes so that counts are mostly
// near the truth: true, off by one, with the CRs counted, missing, with
// a plus sign, blanks or leading zeros (past 19 digits) or text after them, and
// bodies that quote separator lines (some of them counted, some forged
// articles); the Newsgroups field in several spellings, folded or not, after
// other header lines or not. Cleaned by the article loop at a block size the
// bytes choose, held against the model.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch.h"
#include "clean.h"
#include "globals.h"
#include "killlist.h"
#include "reader.h"
#include "sys.h"
#include "textmodel.h"
#include "writer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char templ[] = "/tmp/counts_fuzz.XXXXXX";
  if (chdir(mkdtemp(templ)) < 0 || !opencwd() ||
      !freopen("/dev/null", "w", stdout))
    abort();
  putfile("kill", reinterpret_cast<const uint8_t *>("alt.\n"), 5);
  infile = opentext("kill");
  if (!loadkill()) abort();
  return 0;
}

static std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// One article from the bytes at p: a control byte, then body bytes up to a
// 0xff. Bits of the control byte: the group (kept, killed or none), the
// count's kind, a quoted separator line in the body, CR LF line ends.
static std::string article(const uint8_t *&p, const uint8_t *end) {
  unsigned c = *p++;
  std::string body;
  while (p < end && *p != 0xff)
    body += char(*p++);
  if (p < end) p++;
  static const char *groups[] = {"comp.a", "alt.x", nullptr, "rec.b"};
  // The field spelled as servers take it, and not always first: the body's
  // first byte picks how.
  static const char *names[] = {"Newsgroups: ", "newsgroups:", "NEWSGROUPS:\t",
                                "Newsgroups:\n "};
  unsigned h = body.empty() ? 0 : (unsigned char)body[0];
  std::string text;
  if (const char *g = groups[c & 3])
    text = std::string(h & 4 ? "Received: a\n b\n" : "") + names[h & 3] + g +
           "\n\n";
  if (c & 0x20) {
    // A quoted separator line, with a count that may frame a forged article.
    std::string forged = "Newsgroups: comp.sources.unix\n\nforged\n";
    text += "#! rnews " + std::to_string(forged.size()) + "\n" + forged;
  }
  text += body;
  bool dos = c & 0x40;
  if (dos) text = crlf(text);
  std::string nl = dos ? "\r\n" : "\n";
  long long n = text.size();
  if (dos && !(c & 0x80)) n -= std::count(text.begin(), text.end(), '\r');
  switch ((c >> 2) & 7) {
  case 0:
    return "#! rnews " + std::to_string(n) + nl + text;
  case 1: // as atol reads it too
    return std::string(n % 2 ? "#! rnews +" : "#! rnews \t ") +
           std::to_string(n) + nl + text;
  case 2:
    return "#! rnews " + std::to_string(n + 1) + nl + text;
  case 3:
    return "#! rnews " + std::to_string(n > 0 ? n - 1 : 0) + nl + text;
  case 4:
    return "#! rnews" + nl + text;
  case 5:
    return "#! rnews 00000000000000000" + std::to_string(n) + nl + text;
  case 6:
    return "#! rnews " + std::to_string(n) + " from uunet" + nl + text;
  default:
    return "#! rnews " + std::to_string(n / 2) + nl + text;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  blocksize = 1 + data[0] % 97;
  std::string batch;
  for (const uint8_t *p = data + 1, *end = data + size; p < end;)
    batch += article(p, end);
  if (size % 3 == 0) batch += "\x1a\x1a";
  auto *bytes = reinterpret_cast<const uint8_t *>(batch.data());
  putfile("x.bag", bytes, batch.size());
  bool ok = cleanbatch("x.bag");
  blocksize = BLOCKSIZE;
  if (!ok || !cleanedfrom(bytes, batch.size(), getfile("x.bag"), killed, kept))
    abort();
  return 0;
}
