// Streams opened, written and closed: the files, their blocks and the
// gathered writes of a copy. Reading as text is in textread.cc, the check
// that a copy repeats its batch in repeat.cc, the nameless files that hold
// articles in tempfile.cc.
#include "stream.h"

#include "repeat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

size_t blocksize = BLOCKSIZE;

// Blocks of closed streams, kept for the next ones: freed, blocks this size
// go back to the system, and each batch paid three brk(2) calls and 512 KiB
// of fresh pages for new ones. A batch and its copy hold three.
static struct {
  char *block;
  size_t size;
} spare[3];

static char *getblock(size_t size) {
  for (auto &k : spare)
    if (k.block && k.size == size) {
      char *b = k.block;
      k.block = nullptr;
      return b;
    }
  return static_cast<char *>(malloc(size));
}

static void putblock(char *block, size_t size) {
  auto *k = &spare[0];
  while (k->block && k < &spare[2])
    k++;
  free(k->block);
  *k = {block, size};
}

static bool flush(Stream *s);

void seterr(Stream *s) {
  if (!s->err) s->errnum = errno;
  s->err = true;
}

static Stream *newstream(int fd, bool text, const struct stat &st) {
  char *block = getblock(blocksize);
  char *other = text ? getblock(blocksize) : nullptr;
  if (!block || (text && !other)) {
    free(block);
    free(other);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  Stream *s = new Stream{}; // every indicator clear, every count 0
  s->fd = fd;
  s->text = text;
  s->block = block;
  s->other = other;
  s->size = blocksize;
  s->st = st;
  s->rawat = -1;
  return s;
}

Stream *nullsink() {
  return newstream(-1, false, {});
}

Stream *openappend(const char *name) {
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
  return newstream(fd, false, st);
}

// A text stream over fd; null, fd closed and errno set, when fd is a
// directory or cannot be looked at.
static Stream *textover(int fd) {
  if (fd < 0) return nullptr;
  struct stat st;
  int e = fstat(fd, &st) < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (e) {
    close(fd);
    errno = e;
    return nullptr;
  }
  return newstream(fd, true, st);
}

Stream *openinput() {
  return textover(fcntl(0, F_DUPFD_CLOEXEC, 0));
}

Stream *opentemp(const char *dir) {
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
  return newstream(fd, false, {});
}

Stream *opentext(const char *name, int flags) {
  return textover(open(name, O_RDONLY | O_CLOEXEC | flags));
}

Stream *createbin(const char *name) {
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
  Stream *s = nullptr;
  if (fstat(fd, &st) == 0)
    s = newstream(fd, false, st);
  else
    close(fd);
  if (!s) unlink(name);
  return s;
}

Stream *rereadtext(Stream *temp) {
  int fd = temp->fd;
  bool ok = flush(temp);
  int e = temp->errnum;
  temp->fd = -1; // kept open for the text stream
  closefile(temp);
  if (ok && lseek(fd, 0, SEEK_SET) < 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    close(fd);
    errno = e ? e : EIO;
    return nullptr;
  }
  return textover(fd);
}

bool packbin(Stream *s, Method m) {
  // What is held was put before: it stays uncompressed, or goes through
  // the encoders already there.
  if (!flush(s)) return false;
  if (!s->codec) s->rawpos = s->tpos;
  Codec *c = openencoder(s->fd, m, s->codec);
  if (c) s->codec = c;
  return c != nullptr;
}

bool emptybin(Stream *s) {
  // An encoder may have written its header already.
  bool spilled = s->codec || s->tpos != (long long)s->end;
  closecodec(s->codec);
  s->codec = nullptr;
  // What is held is dropped with the rest, lent pieces too; begun again,
  // the copy is no longer held back as the batch's own bytes.
  s->like = nullptr;
  s->winat = 0;
  dropheld(s);
  if (spilled && s->fd >= 0)
    s->err = ftruncate(s->fd, 0) < 0 || lseek(s->fd, 0, SEEK_SET) < 0;
  return !s->err;
}

// Writes every held piece, in as few calls as it can.
static bool flush(Stream *s) {
  if (s->lender) s->lender->borrower = nullptr;
  s->lender = nullptr;
  struct iovec *v = s->piece, *end = s->piece + s->npieces;
  s->npieces = 0;
  s->end = 0;
  s->queued = 0;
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

// Whether str begins where the last piece s holds ends.
static bool follows(const Stream *s, const char *str) {
  if (s->npieces == 0) return false;
  const struct iovec &last = s->piece[s->npieces - 1];
  return static_cast<char *>(last.iov_base) + last.iov_len == str;
}

// Holds len bytes at str as the next piece, or as more of the last one
// where they follow it.
static void queue(const char *str, size_t len, Stream *s) {
  if (follows(s, str))
    s->piece[s->npieces - 1].iov_len += len;
  else
    s->piece[s->npieces++] = {const_cast<char *>(str), len};
  s->queued += len;
}

bool putline(const char *str, size_t len, Stream *s) {
  if (s->err) return false;
  if (s->like) return repeat(s, str, len);
  s->tpos += len;
  // A long string goes out from where it lies, with what is held: a copy
  // saved on every byte. A stream that keeps copies all that fits.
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

bool lendtext(const char *str, size_t len, Stream *from, Stream *s) {
  // A short run is cheaper copied than written as a piece of its own,
  // unless it goes on from the last piece: then it costs nothing, and an
  // article kept whole goes out with the ones around it in one piece. A
  // stream that keeps what is put would write a borrowed run to its file as
  // soon as the block is read into again: an article held for its count
  // cost a write, a read back and an emptying of the file.
  if ((len < 256 && !(s->lender == from && follows(s, str))) || s->like ||
      s->keep)
    return putline(str, len, s);
  if (s->err) return false;
  if ((s->npieces == NPIECES || (s->lender && s->lender != from)) && !flush(s))
    return false;
  // The block has one borrower: another one's pieces go out first.
  if (from->borrower && from->borrower != s && !flush(from->borrower))
    return putline(str, len, s);
  s->tpos += len;
  queue(str, len, s);
  s->lender = from;
  from->borrower = s;
  return true;
}

bool putline(const char *str, Stream *s) {
  return putline(str, strlen(str), s);
}

bool endfile(Stream *s) {
  if (s->like && !settle(s)) return false;
  if (!flush(s)) return false;
  if (s->codec && !finishencoder(s->codec)) seterr(s);
  return !s->err;
}

bool syncfile(Stream *s) {
  if (s->like && !settle(s)) return false;
  if (!flush(s)) return false;
  if (s->fd >= 0 && fsync(s->fd) < 0) seterr(s);
  return !s->err;
}

bool flushfile(Stream *s) {
  return flush(s);
}

void dropheld(Stream *s) {
  if (s->lender) s->lender->borrower = nullptr;
  s->lender = nullptr;
  s->npieces = 0;
  s->end = 0;
  s->queued = 0;
  s->tpos = 0;
  s->err = false;
  s->errnum = 0;
}

long long filelen(const Stream *s) {
  if (s->fd < 0) return s->codec ? s->rawpos + encoded(s->codec) : s->tpos;
  struct stat st;
  if (fstat(s->fd, &st) < 0) return -1;
  return st.st_size;
}

bool closefile(Stream *s) {
  if (s->borrower) flush(s->borrower); // before the block goes
  // A stream still held back has nothing to write: its block is a window.
  bool ok = s->text || s->like || flush(s);
  if (s->lender) s->lender->borrower = nullptr;
  closecodec(s->codec);
  if (!s->second && s->fd >= 0 && close(s->fd) < 0) ok = false;
  putblock(s->block, s->size);
  if (s->other) putblock(s->other, s->size);
  delete s;
  return ok;
}
