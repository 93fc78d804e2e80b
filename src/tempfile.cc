// The nameless files an article is held in until its length is known:
// kept in the block up to its size, and read back from there or the file.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "writer.h"

// Whether every byte put to the temp writer s is still in its block.
static bool inblock(const Writer *s) {
  return s->tpos == (long long)s->end;
}

Writer *createtemp() {
  // Articles are held in the block and reach the file only past its size:
  // writing each one out and reading it back cost four times the CPU of
  // cleaning a batch of true counts.
  size_t was = blocksize;
  blocksize = TEMPBLOCK;
  Writer *s = opentemp(".");
  blocksize = was;
  if (s) s->keep = true;
  return s;
}

// Reads into the block of the temp writer s the bytes it holds from at on:
// those still in the block, or those of its file. The count; -1 on failure.
static ssize_t readtemp(Writer *s, long long at) {
  if (!flushfile(s)) return -1;
  for (;;) {
    ssize_t n = pread(s->fd, s->block, s->size, at);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long findintemp(Writer *s, char c) {
  if (inblock(s)) {
    auto *p = static_cast<const char *>(memchr(s->block, c, s->end));
    return p ? p - s->block : -1;
  }
  for (long long at = 0; at < s->tpos;) {
    ssize_t n = readtemp(s, at);
    if (n <= 0) return -1;
    if (auto *p = static_cast<const char *>(memchr(s->block, c, n)))
      return at + (p - s->block);
    at += n;
  }
  return -1;
}

bool copytemp(Writer *from, Writer *out, long long off, long long len) {
  if (len < 0) len = from->tpos - off;
  if (inblock(from)) return putline(from->block + off, len, out);
  if (flushfile(from) && readback(from->fd, off, len, out)) return true;
  from->err = out->err = true;
  return false;
}

ssize_t readtempat(Writer *s, long long at, char *buf, size_t n) {
  if (at >= s->tpos) return 0;
  if (n > size_t(s->tpos - at)) n = s->tpos - at;
  if (inblock(s)) {
    memcpy(buf, s->block + at, n);
    return n;
  }
  if (!flushfile(s)) return -1;
  for (;;) {
    ssize_t got = pread(s->fd, buf, n, at);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool readback(int fd, long long off, long long len, Writer *to) {
  while (len > 0) {
    char buf[65536];
    size_t want = len < (long long)sizeof buf ? len : sizeof buf;
    ssize_t n = pread(fd, buf, want, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !putline(buf, n, to)) return false;
    off += n;
    len -= n;
  }
  return true;
}
