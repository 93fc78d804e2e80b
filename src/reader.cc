// The text reader: files opened, read a block at a time with the text-mode
// rules applied as each block is read, and delivered a line at a time.
#include "reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dropcr.h"
#include "lend.h"
#include "writer.h"

void seterr(Reader *r) {
  if (!r->err) r->errnum = errno;
  r->err = true;
}

// A reader over fd; null, fd closed and errno set, when fd is a directory
// or cannot be looked at, or memory is short.
static Reader *textover(int fd) {
  if (fd < 0) return nullptr;
  struct stat st;
  int e = fstat(fd, &st) < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  char *block = e ? nullptr : getblock(blocksize);
  char *other = block ? getblock(blocksize) : nullptr;
  if (!e && !other) e = ENOMEM;
  if (e) {
    putblock(block, blocksize);
    close(fd);
    errno = e;
    return nullptr;
  }
  Reader *r = new Reader{}; // every indicator clear, every count 0
  r->fd = fd;
  r->st = st;
  r->block = block;
  r->other = other;
  r->size = blocksize;
  r->rawat = -1;
  return r;
}

Reader *opentext(const char *name, int flags) {
  return textover(open(name, O_RDONLY | O_CLOEXEC | flags));
}

Reader *openinput() {
  Reader *r = textover(fcntl(0, F_DUPFD_CLOEXEC, 0));
  // Read from where standard input stands, as a plain read would.
  off_t at = r ? lseek(r->fd, 0, SEEK_CUR) : -1;
  if (at > 0) r->rawpos = at;
  return r;
}

Reader *rereadtext(Writer *temp) {
  bool ok = flushfile(temp);
  int e = temp->errnum;
  int fd = ok ? fcntl(temp->fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (ok && fd < 0) e = errno;
  closefile(temp);
  if (fd < 0) {
    errno = e ? e : EIO;
    return nullptr;
  }
  return textover(fd);
}

// Back to the state of a reader just opened.
static void restart(Reader *r) {
  r->eof = r->err = r->textend = false;
  r->errnum = 0;
  r->data = nullptr;
  r->pos = r->end = r->held = 0;
  r->zlead = r->zrun = r->tpos = r->rawpos = 0;
  r->rawat = -1;
  r->lastc = 0;
}

bool rewindtext(Reader *r) {
  // A pipe cannot be read again.
  if (lseek(r->fd, 0, SEEK_SET) < 0) return false;
  giveback(r);
  restart(r);
  return true;
}

Reader *secondreader(const Reader *r) {
  char *block = static_cast<char *>(malloc(r->size));
  char *other = static_cast<char *>(malloc(r->size));
  // Its own descriptor: it reads at its own place, and is closed alone.
  int fd = block && other ? fcntl(r->fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) {
    free(block);
    free(other);
    return nullptr;
  }
  Reader *s = new Reader(*r);
  s->fd = fd;
  s->block = block;
  s->other = other;
  memcpy(block, r->block, r->size);
  if (r->data == r->block) s->data = block;
  s->rawat = -1; // its raw bytes stay the first reader's
  return s;
}

// A run of Ctrl-Zs to deliver from, where the block is busy.
namespace {
struct Ctrlzs {
  char b[4096];
  constexpr Ctrlzs() : b() {
    for (char &c : b)
      c = 0x1a;
  }
};
constexpr Ctrlzs ctrlzs;
} // namespace

// The next bytes of the file into the block, read at the reader's own
// place: a second reader shares the file. A pipe (a kill list on standard
// input) is read as it comes.
static ssize_t rawread(Reader *r) {
  ssize_t n = pread(r->fd, r->block, r->size, r->rawpos);
  if (n < 0 && errno == ESPIPE) n = read(r->fd, r->block, r->size);
  if (n > 0) r->rawpos += n;
  return n;
}

// The text is delivered with the text-mode rules already applied, so that
// the line read sees only bytes it delivers and block edges cannot matter.
// The Ctrl-Zs that end a read are held back as a count until a later read
// shows whether any byte follows them; no more look-ahead than that.
bool fill(Reader *r) {
  for (;;) {
    if (r->zlead > 0) {
      size_t k =
          r->zlead < (long long)sizeof ctrlzs.b ? r->zlead : sizeof ctrlzs.b;
      r->data = ctrlzs.b;
      r->pos = 0;
      r->end = k;
      r->zlead -= k;
      return true;
    }
    if (r->held > 0) {
      r->data = r->block;
      r->pos = 0;
      r->end = r->held;
      r->held = 0;
      return true;
    }
    if (r->textend) return false;
    giveback(r);
    ssize_t n = rawread(r);
    if (n < 0) {
      if (errno == EINTR) continue;
      seterr(r);
      return false;
    }
    if (n == 0) {
      r->rawat = -1;
      r->textend = true;
      r->zrun = 0; // they ended the file: an end mark, or padding
      return false;
    }
    size_t text = n;
    while (text > 0 && r->block[text - 1] == 0x1a)
      text--;
    if (text == 0) {
      r->zrun += n;
      continue;
    }
    // A byte follows the Ctrl-Zs held back: they were text after all.
    r->zlead = r->zrun;
    r->zrun = n - text;
    r->held = text;
    r->raw = r->block;
    if (memchr(r->block, '\r', text)) {
      r->held = dropcr(r->block, text, r->other);
      std::swap(r->block, r->other);
      r->raw = r->other;
    }
    r->rawat = r->rawpos - n;
    r->rawlen = text;
  }
}

int nextline(char *line, Reader *r) {
  if (r->eof || r->err) return 0;
  int n = 0;
  for (;;) {
    if (r->pos == r->end && !fill(r)) {
      if (!r->err) r->eof = true;
      if (n > 0) line[n] = '\0';
      if (r->err) return 0;
      r->tpos += n;
      if (n > 0) r->lastc = line[n - 1];
      return n;
    }
    const char *from = r->data + r->pos;
    size_t want = r->end - r->pos;
    if (want > size_t(MAXLINE - n)) want = MAXLINE - n;
    auto *lf = static_cast<const char *>(memchr(from, '\n', want));
    size_t take = lf ? lf - from + 1 : want;
    memcpy(line + n, from, take);
    r->pos += take;
    n += take;
    // At the limit, stop without looking further: a last line of exactly
    // MAXLINE characters leaves the end-of-file indicator clear.
    if (lf || n == MAXLINE) {
      line[n] = '\0';
      r->tpos += n;
      r->lastc = line[n - 1];
      return n;
    }
  }
}

bool ateof(const Reader *r) {
  return r->eof;
}

long long filelen(const Reader *r) {
  struct stat st;
  if (fstat(r->fd, &st) < 0) return -1;
  return st.st_size;
}

bool closefile(Reader *r) {
  giveback(r); // before the block goes
  bool ok = close(r->fd) == 0;
  putblock(r->block, r->size);
  putblock(r->other, r->size);
  delete r;
  return ok;
}
