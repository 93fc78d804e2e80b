#include "stream.h"

#include "dropcr.h"
#include "linescan.h"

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

// Sets the error indicator of s, keeping the reason of the first failure.
static void fail(Stream *s) {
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

// Back to the state of a stream just opened.
static void restart(Stream *s) {
  s->eof = s->err = s->textend = false;
  s->errnum = 0;
  s->data = nullptr;
  s->pos = s->end = s->held = 0;
  s->zlead = s->zrun = s->tpos = s->rawpos = 0;
  s->rawat = -1;
  s->lastc = 0;
}

bool rewindtext(Stream *s) {
  if (!s->second && lseek(s->fd, 0, SEEK_SET) < 0) return false;
  restart(s);
  return true;
}

Stream *secondreader(const Stream *s) {
  char *block = static_cast<char *>(malloc(s->size));
  char *other = static_cast<char *>(malloc(s->size));
  if (!block || !other) {
    free(block);
    free(other);
    return nullptr;
  }
  Stream *r = new Stream(*s);
  r->block = block;
  r->other = other;
  r->second = true;
  r->codec = nullptr;
  r->borrower = nullptr; // the first reader's, with its block
  memcpy(block, s->block, s->size);
  if (s->data == s->block) r->data = block;
  r->rawat = -1; // its raw bytes stay the first reader's
  return r;
}

Stream *createtemp() {
  // Articles are held in the block and reach the file only past its size:
  // writing each one out and reading it back cost four times the CPU of
  // cleaning a batch of true counts.
  size_t was = blocksize;
  blocksize = TEMPBLOCK;
  Stream *s = opentemp(".");
  blocksize = was;
  if (s) s->keep = true;
  return s;
}

// Whether every byte put to the temp stream s is still in its block.
static bool inblock(const Stream *s) {
  return s->tpos == (long long)s->end;
}

bool emptybin(Stream *s) {
  // An encoder may have written its header already.
  bool spilled = s->codec || !inblock(s);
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

// Reads into the block of the temp stream s the bytes it holds from at on:
// those still in the block, or those of its file. The count; -1 on failure.
static ssize_t readtemp(Stream *s, long long at) {
  if (!flush(s)) return -1;
  for (;;) {
    ssize_t n = pread(s->fd, s->block, s->size, at);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long findintemp(Stream *s, char c) {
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

bool copytemp(Stream *from, Stream *out, long long off, long long len) {
  if (len < 0) len = from->tpos - off;
  if (inblock(from)) return putline(from->block + off, len, out);
  if (readback(from, off, len, out)) return true;
  from->err = out->err = true;
  return false;
}

ssize_t readtempat(Stream *s, long long at, char *buf, size_t n) {
  if (at >= s->tpos) return 0;
  if (n > size_t(s->tpos - at)) n = s->tpos - at;
  if (inblock(s)) {
    memcpy(buf, s->block + at, n);
    return n;
  }
  if (!flush(s)) return -1;
  for (;;) {
    ssize_t got = pread(s->fd, buf, n, at);
    if (got >= 0 || errno != EINTR) return got;
  }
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

// The next bytes of the file into the block. A second reader reads the
// file at its own offset.
static ssize_t rawread(Stream *s) {
  ssize_t n = s->second ? pread(s->fd, s->block, s->size, s->rawpos)
                        : read(s->fd, s->block, s->size);
  if (n > 0) s->rawpos += n;
  return n;
}

// Delivers the next text, the text-mode rules already applied, so that the
// line read sees only bytes it delivers and block edges cannot matter. The
// Ctrl-Zs that end a read are held back as a count until a later read shows
// whether any byte follows them; no more look-ahead than that. False at the
// end of the text or on a failed read (err set).

static bool fill(Stream *s) {
  for (;;) {
    if (s->zlead > 0) {
      size_t k =
          s->zlead < (long long)sizeof ctrlzs.b ? s->zlead : sizeof ctrlzs.b;
      s->data = ctrlzs.b;
      s->pos = 0;
      s->end = k;
      s->zlead -= k;
      return true;
    }
    if (s->held > 0) {
      s->data = s->block;
      s->pos = 0;
      s->end = s->held;
      s->held = 0;
      return true;
    }
    if (s->textend) return false;
    if (s->borrower) flush(s->borrower);
    ssize_t n = rawread(s);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(s);
      return false;
    }
    if (n == 0) {
      s->rawat = -1;
      s->textend = true;
      s->zrun = 0; // they ended the file: an end mark, or padding
      return false;
    }
    size_t text = n;
    while (text > 0 && s->block[text - 1] == 0x1a)
      text--;
    if (text == 0) {
      s->zrun += n;
      continue;
    }
    // A byte follows the Ctrl-Zs held back: they were text after all.
    s->zlead = s->zrun;
    s->zrun = n - text;
    s->held = text;
    s->raw = s->block;
    if (memchr(s->block, '\r', text)) {
      s->held = dropcr(s->block, text, s->other);
      std::swap(s->block, s->other);
      s->raw = s->other;
    }
    s->rawat = s->rawpos - n;
    s->rawlen = text;
  }
}

int nextline(char *line, Stream *s) {
  if (s->eof || s->err) return 0;
  int n = 0;
  for (;;) {
    if (s->pos == s->end && !fill(s)) {
      if (!s->err) s->eof = true;
      if (n > 0) line[n] = '\0';
      if (s->err) return 0;
      s->tpos += n;
      if (n > 0) s->lastc = line[n - 1];
      return n;
    }
    const char *from = s->data + s->pos;
    size_t want = s->end - s->pos;
    if (want > size_t(MAXLINE - n)) want = MAXLINE - n;
    auto *lf = static_cast<const char *>(memchr(from, '\n', want));
    size_t take = lf ? lf - from + 1 : want;
    memcpy(line + n, from, take);
    s->pos += take;
    n += take;
    // At the limit, stop without looking further: a last line of exactly
    // MAXLINE characters leaves the end-of-file indicator clear.
    if (lf || n == MAXLINE) {
      line[n] = '\0';
      s->tpos += n;
      s->lastc = line[n - 1];
      return n;
    }
  }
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
      fail(s);
  while (v < end && !s->err && s->fd >= 0) { // a null sink only counts
    ssize_t w = writev(s->fd, v, end - v);
    if (w < 0) {
      if (errno != EINTR) fail(s);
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

void likefile(Stream *work, const Stream *batch) {
  work->like = batch;
}

bool repeated(const Stream *work, long long size) {
  return work->like && work->tpos == size;
}

// Ends the holding back: the part put so far, which repeats the file like,
// is copied from it in the kernel, with no trip through our memory.
static bool settle(Stream *s) {
  const Stream *from = s->like;
  s->like = nullptr;
  s->end = 0; // the window of the file, not bytes to write
  // A null sink has counted them: there is nothing to copy to.
  if (s->fd < 0) return true;
  loff_t off = 0;
  while (off < s->tpos) {
    ssize_t n =
        copy_file_range(from->fd, &off, s->fd, nullptr, s->tpos - off, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
        errno != EOPNOTSUPP) {
      fail(s);
      return false;
    }
    // Where the kernel cannot (an old one, an emulator), by hand.
    long long put = s->tpos;
    s->tpos = 0;
    if (!readback(const_cast<Stream *>(from), off, put - off, s) || !flush(s)) {
      fail(s);
      return false;
    }
    s->tpos = put;
    break;
  }
  return true;
}

// Whether str, len bytes, lies in the block of the text stream in, in a
// stretch that is the file's own bytes at place at.
static bool isfilebytes(const Stream *in, const char *str, size_t len,
                        long long at) {
  auto p = uintptr_t(str), b = uintptr_t(in->block);
  return in->rawat >= 0 && in->raw == in->block && p >= b &&
         p + len <= b + in->size && in->rawat + (long long)(p - b) == at;
}

// The file's bytes at place at, as many as the batch's last read or s's
// window holds from there (the window read anew when neither does), in n;
// null on a failed read, or n 0 at the end of the file.
static const char *filebytes(Stream *s, long long at, size_t &n) {
  const Stream *in = s->like;
  if (in->rawat >= 0 && at >= in->rawat && at < in->rawat + in->rawlen) {
    n = in->rawat + in->rawlen - at;
    return in->raw + (at - in->rawat);
  }
  if (at < s->winat || at >= s->winat + (long long)s->end) {
    ssize_t got;
    while ((got = pread(in->fd, s->block, s->size, at)) < 0 && errno == EINTR)
      ;
    if (got < 0) {
      s->end = 0;
      return nullptr;
    }
    s->winat = at;
    s->end = got;
  }
  n = s->winat + s->end - at;
  return s->block + (at - s->winat);
}

// Bytes put while s is held back: those that repeat its file at the same
// place are only counted; from the first that differs on, s writes. Runs
// that passlines hands over straight from the batch's block are the file's
// bytes by where they lie; held lines are compared with the block they were
// read from while it still holds them, else with a window of the file read
// into s's block.
static bool repeat(Stream *s, const char *str, size_t len) {
  if (isfilebytes(s->like, str, len, s->tpos)) {
    s->tpos += len;
    return true;
  }
  size_t same = 0;
  while (same < len) {
    size_t n;
    const char *w = filebytes(s, s->tpos + same, n);
    if (!w) {
      fail(s);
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

// The characters of the line under way at q, col of them before p.
static size_t colat(const char *p, const char *q, size_t col) {
  auto *lf = q[-1] == '\n' ? q - 1
                           : static_cast<const char *>(memrchr(p, '\n', q - p));
  return (lf ? q - lf - 1 : col + (q - p)) % MAXLINE;
}

// Moves p past the bytes up to the next one where a line that begins with c
// may begin, and col along: the characters of the line under way before p.
// A line is cut into pieces of MAXLINE characters, each one a line of its
// own.
static const char *skiplines(const char *p, const char *end, char c,
                             size_t &col) {
  // No line that begins in (p, q) begins with c, for none begins with its
  // first byte.
  auto *q = static_cast<const char *>(memchr(p + 1, c, end - p - 1));
  if (!q) return col = colat(p, end, col), end;
  col = colat(p, q, col);
  // A c inside a line, as uuencoded posts carry every few lines: the scan
  // passes over those a step at a time where memchr stops at each. It
  // needs a short line under way: the lines that end in its steps are then
  // too short to be cut, so only a line feed begins one.
  if (col != 0 && col < MAXLINE - SCANSTEP) {
    size_t k = linescan(q, end - q, c);
    if (k > 0) {
      col = colat(q, q + k, col);
      q += k;
    }
  }
  return q;
}

// Whether the line at p, whose bytes the block holds up to end, begins with
// stop, of stoplen bytes, or may: the block ends before it can tell. Its
// first byte is stop's. Most such lines differ at the second byte (C source
// posts: "#include"); a call of memcmp for each took 1.2 % of a run.
static bool maybegins(const char *p, const char *end, const char *stop,
                      size_t stoplen) {
  size_t n = std::min(size_t(end - p), stoplen);
  for (size_t k = 1; k < n; k++)
    if (p[k] != stop[k]) return false;
  return true;
}

void passlines(Stream *in, Stream *out, const char *stop) {
  size_t stoplen = strlen(stop);
  size_t col = 0; // characters of the line under way already passed
  while (!in->eof && !in->err && !(out && out->err)) {
    if (in->pos == in->end && !fill(in)) return;
    const char *run = in->data + in->pos, *end = in->data + in->end;
    const char *p = run;
    bool stopped = false;
    while (p < end) {
      // At a line start: stop at a line that begins with stop, or that may
      // and the block ends too soon to tell; nextline reads it.
      if (col == 0 && *p == *stop && maybegins(p, end, stop, stoplen)) {
        stopped = true;
        break;
      }
      p = skiplines(p, end, *stop, col);
    }
    in->pos = p - in->data;
    in->tpos += p - run;
    if (p > run) in->lastc = p[-1];
    if (out && p > run) lendtext(run, p - run, in, out);
    if (stopped) return;
  }
}

const char *readtext(const Stream *s, long long at) {
  long long back = s->tpos - at; // delivered since at
  if (s->data != s->block || back < 0 || back > (long long)s->pos)
    return nullptr;
  return s->data + s->pos - back;
}

int peektext(const Stream *s, long long at, char *buf, int n) {
  long long from = at - s->tpos; // where at stands in the block
  if (s->eof || s->err || from < 0 || from >= (long long)(s->end - s->pos))
    return 0;
  long long left = s->end - s->pos - from;
  int k = left < n ? int(left) : n;
  memcpy(buf, s->data + s->pos + from, k);
  return k;
}

size_t blocktext(const Stream *s, const char **text) {
  if (s->eof || s->err || s->pos == s->end) return 0;
  *text = s->data + s->pos;
  return s->end - s->pos;
}

long long skiptext(Stream *s, long long n, Stream *out) {
  long long left = n;
  while (left > 0 && !s->eof && !s->err && !(out && out->err)) {
    if (s->pos == s->end && !fill(s)) break;
    const char *run = s->data + s->pos;
    size_t k = s->end - s->pos;
    if ((long long)k > left) k = left;
    s->pos += k;
    s->tpos += k;
    s->lastc = run[k - 1];
    left -= k;
    if (out) lendtext(run, k, s, out);
  }
  return n - left;
}

bool ateof(const Stream *s) {
  return s->eof;
}

bool putline(const char *str, Stream *s) {
  return putline(str, strlen(str), s);
}

bool endfile(Stream *s) {
  if (s->like && !settle(s)) return false;
  if (!flush(s)) return false;
  if (s->codec && !finishencoder(s->codec)) fail(s);
  return !s->err;
}

bool syncfile(Stream *s) {
  if (s->like && !settle(s)) return false;
  if (!flush(s)) return false;
  if (s->fd >= 0 && fsync(s->fd) < 0) fail(s);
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

bool readback(Stream *from, long long off, long long len, Stream *to) {
  if (!from->text && !flush(from)) return false;
  while (len > 0) {
    char buf[65536];
    size_t want = len < (long long)sizeof buf ? len : sizeof buf;
    ssize_t n = pread(from->fd, buf, want, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !putline(buf, n, to)) return false;
    off += n;
    len -= n;
  }
  return true;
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
