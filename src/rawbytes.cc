#include "rawbytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dropcr.h"

// A place in the last read, which began at the file's place at: r of its
// bytes hold t characters of text.
namespace {
struct Mark {
  long long at;
  size_t t, r;
};
} // namespace
static Mark sepmark, farmark; // the last found by rawof; the furthest found

void startraw() {
  sepmark = farmark = {-1, 0, 0};
}

size_t rawof(const Reader *in, size_t k) {
  if (in->raw == in->block) return k;
  Mark m = farmark.at == in->rawat && farmark.t < k    ? farmark
           : sepmark.at == in->rawat && sepmark.t <= k ? sepmark
                                                       : Mark{in->rawat, 0, 0};
  // The bytes that hold k - t characters after r: as many, and one more for
  // each CR among them. The first place that does lies after a character.
  size_t r = m.r + (k - m.t), from = m.r;
  while (size_t more = countcr(in->raw + from, r - from)) {
    from = r;
    r += more;
  }
  sepmark = {m.at, k, r};
  if (farmark.at != m.at || farmark.r < r) farmark = sepmark;
  return r;
}

size_t textof(const Reader *in, size_t r) {
  if (in->raw == in->block) return r;
  Mark m = farmark.at == in->rawat && farmark.r <= r   ? farmark
           : sepmark.at == in->rawat && sepmark.r <= r ? sepmark
                                                       : Mark{in->rawat, 0, 0};
  farmark = {m.at, m.t + (r - m.r) - countcr(in->raw + m.r, r - m.r), r};
  return farmark.t;
}

long long readraw(const Reader *in, long long at, char *buf, size_t n) {
  if (in->rawat >= 0 && at >= in->rawat &&
      at + (long long)n <= in->rawat + in->rawlen) {
    memcpy(buf, in->raw + (at - in->rawat), n);
    return n;
  }
  size_t got = 0;
  while (got < n) {
    ssize_t k = pread(in->fd, buf + got, n - got, at + got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    got += k;
  }
  return got;
}

long long crsamong(const Reader *in, long long from, long long to) {
  static char buf[65536];
  long long crs = 0;
  while (from < to) {
    long long got = readraw(in, from, buf, std::min(to - from, 65536LL));
    if (got <= 0) return -1;
    crs += countcr(buf, got);
    from += got;
  }
  return crs;
}
