// What a batch is, judged on its raw first bytes.
#include "codec.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

bool packing(int fd, Packing *p) {
  unsigned char b[64];
  ssize_t n;
  do
    n = pread(fd, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  packingof(b, n, p);
  return true;
}

void packingof(const unsigned char *b, size_t n, Packing *p) {
  *p = {};
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return size_t(n) >= at + magic.size() &&
           memcmp(b + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x1f\x8b")) {
    p->method = Method::gzip;
  } else if (starts("\x1f\x9d")) {
    p->method = Method::compress;
  } else if (starts("BZh")) {
    // No unbatcher takes these.
    p->refused = "raw bzip2 data without \"#! bunbatch\", which is not cleaned";
  } else if (starts("\xfd"
                    "7zXZ")) {
    p->refused = "compressed with xz, which is not cleaned";
  } else if (starts("\x28\xb5\x2f\xfd")) {
    p->refused = "compressed with zstd, which is not cleaned";
  } else if (starts("#! ")) {
    auto *lf = static_cast<const unsigned char *>(memchr(b, '\n', n));
    std::string_view line(reinterpret_cast<const char *>(b), lf ? lf - b : n);
    // A CR LF line end is judged by its word, and refused below.
    std::string_view word = line.substr(3, line.find_first_of(" \r", 3) - 3);
    if (word.size() < 7 || word.substr(word.size() - 7) != "unbatch")
      return; // "#! rnews" and the like: a plain batch
    size_t next = line.size() + 1;
    if (lf && (line == "#! gunbatch" || line == "#! zunbatch"))
      p->method = Method::gzip;
    else if (lf && line == "#! bunbatch")
      p->method = Method::bzip2;
    else if (lf && line == "#! cunbatch") // INN takes gzip data here too
      p->method = starts("\x1f\x8b", next) ? Method::gzip : Method::compress;
    else if (lf && line.ends_with('\r'))
      p->refused = "compressed batch with a CR LF line end, broken in transfer";
    else
      p->refused = "an unbatcher line that is not cleaned"; // c7unbatch
    p->headlen = next;
    memcpy(p->head, b, next < sizeof p->head ? next : sizeof p->head);
  }
}
