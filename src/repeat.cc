// A copy that repeats its batch: held back unwritten while it does, and
// copied by the kernel from the batch when it ends or first differs, so a
// batch that needs no change is never written.
#include "repeat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

Writer *repeating;
// The batch it repeats, and the place of the window of it that repeating's
// block holds, winlen bytes; the block writes nothing while held back.
static const Reader *like;
static long long winat;
static size_t winlen;

void likefile(Writer *work, const Reader *batch) {
  repeating = work;
  like = batch;
  winat = 0;
  winlen = 0;
}

bool repeated(const Writer *work, long long size) {
  return repeating == work && work->tpos == size;
}

void unlike(const Writer *w) {
  if (repeating == w) repeating = nullptr;
}

// Ends the holding back: the part put so far, which repeats the file like,
// is copied from it in the kernel, with no trip through our memory.
bool settle(Writer *s) {
  repeating = nullptr;
  // A null sink has counted them: there is nothing to copy to.
  if (s->fd < 0) return true;
  loff_t off = 0;
  while (off < s->tpos) {
    ssize_t n =
        copy_file_range(like->fd, &off, s->fd, nullptr, s->tpos - off, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
        errno != EOPNOTSUPP) {
      seterr(s);
      return false;
    }
    // Where the kernel cannot (an old one, an emulator), by hand.
    long long put = s->tpos;
    s->tpos = 0;
    if (!readback(like->fd, off, put - off, s) || !flushfile(s)) {
      seterr(s);
      return false;
    }
    s->tpos = put;
    break;
  }
  return true;
}

// Whether str, len bytes, lies in the block of the reader in, in a
// stretch that is the file's own bytes at place at.
static bool isfilebytes(const Reader *in, const char *str, size_t len,
                        long long at) {
  auto p = uintptr_t(str), b = uintptr_t(in->block);
  return in->rawat >= 0 && in->raw == in->block && p >= b &&
         p + len <= b + in->size && in->rawat + (long long)(p - b) == at;
}

// The file's bytes at place at, as many as the batch's last read or s's
// window holds from there (the window read anew when neither does), in n;
// null on a failed read, or n 0 at the end of the file.
static const char *filebytes(Writer *s, long long at, size_t &n) {
  const Reader *in = like;
  if (in->rawat >= 0 && at >= in->rawat && at < in->rawat + in->rawlen) {
    n = in->rawat + in->rawlen - at;
    return in->raw + (at - in->rawat);
  }
  if (at < winat || at >= winat + (long long)winlen) {
    ssize_t got;
    while ((got = pread(in->fd, s->block, s->size, at)) < 0 && errno == EINTR)
      ;
    if (got < 0) {
      winlen = 0;
      return nullptr;
    }
    winat = at;
    winlen = got;
  }
  n = winat + winlen - at;
  return s->block + (at - winat);
}

// Bytes put while s is held back: those that repeat its file at the same
// place are only counted; from the first that differs on, s writes. Runs
// that passlines hands over straight from the batch's block are the file's
// bytes by where they lie; held lines are compared with the block they were
// read from while it still holds them, else with a window of the file read
// into s's block.
bool repeat(Writer *s, const char *str, size_t len) {
  if (isfilebytes(like, str, len, s->tpos)) {
    s->tpos += len;
    return true;
  }
  size_t same = 0;
  while (same < len) {
    size_t n;
    const char *w = filebytes(s, s->tpos + same, n);
    if (!w) {
      seterr(s);
      return false;
    }
    if (n == 0) break; // the file ends before the copy
    n = std::min(n, len - same);
    size_t k = 0;
    if (memcmp(w, str + same, n) == 0)
      k = n;
    else
      while (w[k] == str[same + k])
        k++;
    same += k;
    if (k < n) break;
  }
  s->tpos += same;
  if (same == len) return true;
  return settle(s) && putline(str + same, len - same, s);
}
