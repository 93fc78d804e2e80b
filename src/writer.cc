// Writers opened, written and closed: the files, their blocks and the
// gathered writes of a copy. The check that a copy repeats its batch is in
// repeat.cc, lending in lend.cc, the nameless files that hold articles in
// tempfile.cc.
#include "writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lend.h"
#include "repeat.h"

static bool flush(Writer *s);

void seterr(Writer *s) {
  if (!s->err) s->errnum = errno;
  s->err = true;
}

static Writer *newwriter(int fd, const struct stat &st) {
  char *block = getblock(blocksize);
  if (!block) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  Writer *w = new Writer{}; // every indicator clear, every count 0
  w->fd = fd;
  w->block = block;
  w->size = blocksize;
  w->st = st;
  return w;
}

Writer *nullsink() {
  return newwriter(-1, {});
}

Writer *openappend(const char *name) {
  // Never through a link, nor held by a FIFO without a reader. A file made
  // here is private whatever the umask: it holds what the batches held.
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(name, flags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0 && fchmod(fd, 0600) < 0) {
    int e = errno;
    close(fd);
    unlink(name);
    errno = e;
    return nullptr;
  }
  if (fd < 0 && errno == EEXIST) fd = open(name, flags);
  struct stat st;
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) < 0 || fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) < 0) {
    int e = errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  return newwriter(fd, st);
}

Writer *opentemp(const char *dir) {
  int fd = open(dir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without nameless files: a name, at once removed.
    std::string templ = std::string(dir) + "/.trellan.XXXXXX";
    fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd >= 0 && unlink(templ.c_str()) < 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return nullptr;
  return newwriter(fd, {});
}

Writer *createbin(const char *name) {
  // Afresh and private: no handle opened on an older file of this name can
  // reach the copy, and no one else can open it while it is written. An old
  // plain file goes (its other names stay); a link or anything special
  // stops us, so a planted link cannot turn our writes elsewhere.
  struct stat st;
  if (lstat(name, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = EEXIST;
      return nullptr;
    }
    if (unlink(name) < 0) return nullptr;
  }
  int fd =
      open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  Writer *s = nullptr;
  if (fstat(fd, &st) == 0)
    s = newwriter(fd, st);
  else
    close(fd);
  if (!s) unlink(name);
  return s;
}

bool packbin(Writer *s, Method m) {
  // What is held was put before: it stays uncompressed, or goes through
  // the encoders already there.
  if (!flush(s)) return false;
  if (!s->codec) s->plainlen = s->tpos;
  Encoder *c = openencoder(s->fd, m, s->codec);
  if (c) s->codec = c;
  return c != nullptr;
}

bool emptybin(Writer *s) {
  // An encoder may have written its header already.
  bool spilled = s->codec || s->tpos != (long long)s->end;
  closeencoder(s->codec);
  s->codec = nullptr;
  // What is held is dropped with the rest, lent pieces too; begun again,
  // the copy is no longer held back as the batch's own bytes.
  unlike(s);
  dropheld(s);
  if (spilled && s->fd >= 0)
    s->err = ftruncate(s->fd, 0) < 0 || lseek(s->fd, 0, SEEK_SET) < 0;
  return !s->err;
}

// Writes every held piece, in as few calls as it can.
static bool flush(Writer *s) {
  returned(s);
  struct iovec *v = s->piece, *end = s->piece + s->npieces;
  s->npieces = 0;
  s->end = 0;
  // A compressed copy: the pieces go through its encoder, in order.
  for (; s->codec && v < end && !s->err; v++)
    if (!encode(s->codec, static_cast<char *>(v->iov_base), v->iov_len))
      seterr(s);
  while (v < end && !s->err && s->fd >= 0) { // a null sink only counts
    ssize_t w = writev(s->fd, v, end - v);
    if (w < 0) {
      if (errno != EINTR) seterr(s);
      continue;
    }
    for (; v < end && size_t(w) >= v->iov_len; v++)
      w -= v->iov_len;
    if (v < end) {
      v->iov_base = static_cast<char *>(v->iov_base) + w;
      v->iov_len -= w;
    }
  }
  return !s->err;
}

bool putline(const char *str, size_t len, Writer *s) {
  if (s->err) return false;
  if (s == repeating) return repeat(s, str, len);
  s->tpos += len;
  // A long string goes out from where it lies, with what is held: a copy
  // saved on every byte. A writer that keeps copies all that fits.
  bool copy = len < s->size / 8 || (s->keep && s->end + len <= s->size);
  if ((s->npieces == NPIECES || (copy && s->end + len > s->size)) && !flush(s))
    return false;
  if (!copy) {
    queue(str, len, s);
    return flush(s);
  }
  memcpy(s->block + s->end, str, len);
  queue(s->block + s->end, len, s);
  s->end += len;
  return true;
}

bool putline(const char *str, Writer *s) {
  return putline(str, strlen(str), s);
}

bool endfile(Writer *s) {
  if (s == repeating && !settle(s)) return false;
  if (!flush(s)) return false;
  if (s->codec && !finishencoder(s->codec)) seterr(s);
  return !s->err;
}

bool syncfile(Writer *s) {
  if (s == repeating && !settle(s)) return false;
  if (!flush(s)) return false;
  if (s->fd >= 0 && fsync(s->fd) < 0) seterr(s);
  return !s->err;
}

bool flushfile(Writer *s) {
  return flush(s);
}

void dropheld(Writer *s) {
  returned(s);
  s->npieces = 0;
  s->end = 0;
  s->tpos = 0;
  s->err = false;
  s->errnum = 0;
}

long long filelen(const Writer *s) {
  if (s->fd < 0) return s->codec ? s->plainlen + encoded(s->codec) : s->tpos;
  struct stat st;
  if (fstat(s->fd, &st) < 0) return -1;
  return st.st_size;
}

bool closefile(Writer *s) {
  // One still held back has nothing to write: its block is a window.
  bool ok = s == repeating || flush(s);
  unlike(s);
  returned(s);
  closeencoder(s->codec);
  if (s->fd >= 0 && close(s->fd) < 0) ok = false;
  putblock(s->block, s->size);
  delete s;
  return ok;
}
