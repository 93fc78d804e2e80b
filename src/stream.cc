#include "stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

size_t blocksize = BLOCKSIZE;

static Stream *newstream(int fd, bool text, const struct stat &st) {
  char *block = static_cast<char *>(malloc(blocksize));
  if (!block) {
    close(fd);
    return nullptr;
  }
  return new Stream{fd, text, false, false, false, block, blocksize, 0, 0, st};
}

Stream *opentext(const char *name, int flags) {
  // O_NONBLOCK: a FIFO must not hold the run in open(2).
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  // A pipe given as the kill list is read like a file: wait for its data.
  if (!S_ISREG(st.st_mode))
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return newstream(fd, true, st);
}

Stream *createbin(const char *name) {
  // Not O_TRUNC: a file is emptied only once it is known to be a plain file
  // with no other name, so a planted link cannot make us empty another file.
  int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
      ftruncate(fd, 0) < 0) {
    close(fd);
    return nullptr;
  }
  return newstream(fd, false, st);
}

// Removes every CR from b[0, n) and returns the bytes left.
static size_t dropcr(char *b, size_t n) {
  char *out = static_cast<char *>(memchr(b, '\r', n));
  if (!out) return n;
  char *end = b + n;
  for (char *p = out + 1; p < end;) {
    char *cr = static_cast<char *>(memchr(p, '\r', end - p));
    char *stop = cr ? cr : end;
    memmove(out, p, stop - p);
    out += stop - p;
    p = stop + 1;
  }
  return out - b;
}

// Refills the block with the next text, the text-mode rules already applied,
// so that the line read sees only bytes it delivers and block edges cannot
// matter. False at the end of the text or on a failed read (err set).
static bool fill(Stream *s) {
  while (!s->textend) {
    ssize_t n = read(s->fd, s->block, s->size);
    if (n < 0) {
      if (errno == EINTR) continue;
      s->err = true;
      return false;
    }
    if (n == 0) {
      s->textend = true;
      break;
    }
    char *z = static_cast<char *>(memchr(s->block, 0x1a, n));
    if (z) {
      n = z - s->block;
      s->textend = true;
    }
    s->pos = 0;
    s->end = dropcr(s->block, n);
    if (s->end > 0) return true;
  }
  return false;
}

int nextline(char *line, Stream *s) {
  if (s->eof || s->err) return 0;
  int n = 0;
  for (;;) {
    if (s->pos == s->end && !fill(s)) {
      if (!s->err) s->eof = true;
      if (n > 0) line[n] = '\0';
      return s->err ? 0 : n;
    }
    char *from = s->block + s->pos;
    size_t want = s->end - s->pos;
    if (want > size_t(MAXLINE - n)) want = MAXLINE - n;
    char *lf = static_cast<char *>(memchr(from, '\n', want));
    size_t take = lf ? lf - from + 1 : want;
    memcpy(line + n, from, take);
    s->pos += take;
    n += take;
    // At the limit, stop without looking further: a last line of exactly
    // MAXLINE characters leaves the end-of-file indicator clear.
    if (lf || n == MAXLINE) {
      line[n] = '\0';
      return n;
    }
  }
}

bool ateof(const Stream *s) {
  return s->eof;
}

static bool writeall(Stream *s, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(s->fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      s->err = true;
      return false;
    }
    p += w;
    n -= w;
  }
  return true;
}

static bool flush(Stream *s) {
  if (s->err) return false;
  bool ok = writeall(s, s->block, s->end);
  s->end = 0;
  return ok;
}

bool putline(const char *str, size_t len, Stream *s) {
  if (s->err) return false;
  if (s->end + len > s->size) {
    if (!flush(s)) return false;
    if (len >= s->size) return writeall(s, str, len);
  }
  memcpy(s->block + s->end, str, len);
  s->end += len;
  return true;
}

bool putline(const char *str, Stream *s) {
  return putline(str, strlen(str), s);
}

bool syncfile(Stream *s) {
  if (!flush(s)) return false;
  if (fsync(s->fd) < 0) s->err = true;
  return !s->err;
}

long long filelen(const Stream *s) {
  struct stat st;
  if (fstat(s->fd, &st) < 0) return -1;
  return st.st_size;
}

bool closefile(Stream *s) {
  bool ok = s->text || flush(s);
  if (close(s->fd) < 0) ok = false;
  free(s->block);
  delete s;
  return ok;
}
