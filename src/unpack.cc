// Unpacked once into a file: the second reader then looks ahead with pread
// on it, the raw bytes and the text's length are known, and a level inside
// is one more unpacking of that file. A decoder cannot go back: read through
// one, every look behind its place meant decoding again from the start.
#include "unpack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The bytes of c at the end of the file fd's stretch [from, size) (at most
// all of it); -1 when reading failed.
static long long runatend(int fd, off_t from, off_t size, char c) {
  static char buf[65536];
  long long run = 0;
  for (off_t end = size; end > from;) {
    size_t n = end - from < (off_t)sizeof buf ? end - from : sizeof buf;
    ssize_t got;
    while ((got = pread(fd, buf, n, end - n)) < 0 && errno == EINTR)
      ;
    if (got != (ssize_t)n) return -1;
    size_t k = n;
    while (k > 0 && buf[k - 1] == c)
      k--;
    run += n - k;
    if (k > 0) break;
    end -= n;
  }
  return run;
}

// Bytes the data of method m in fd's stretch [from, end) unpacks to,
// counted up to enough; -1 when that data is corrupt or reading failed.
static long long unpackedsize(int fd, off_t from, off_t end, Method m,
                              long long enough) {
  Decoder *d = opendecoder(fd, from, m, end);
  if (!d) return -1;
  static char buf[65536];
  long long total = 0;
  ssize_t n = 1;
  while (total < enough && (n = decode(d, buf, sizeof buf)) > 0)
    total += n;
  closedecoder(d);
  return n < 0 ? -1 : total;
}

// Compress data has no end of its own: zero bytes after it, padding, unpack
// as more codes, NULs after the text. Where the data in fd from byte from
// on ends in zero bytes, the shortest stretch of it that unpacks to the
// text, to (which holds what all of it unpacked to), without its last NULs
// is the data, and the zeros after it are the padding, *pad of them; the
// NULs are cut from to. A text that ends in NULs of its own is no batch:
// rnews takes none. False when reading or cutting failed.
static bool compresspad(int fd, off_t from, Writer *to, long long *pad) {
  struct stat st;
  if (fstat(fd, &st) < 0) return false;
  long long zeros = runatend(fd, from, st.st_size, 0);
  if (zeros <= 0) return zeros == 0;
  // Zero bytes that unpacked to nothing are too few for a code: the last
  // code's own, or too little padding to tell. Data often ends in one: no
  // second unpacking for it.
  long long nuls = runatend(to->fd, 0, to->tpos, 0);
  if (nuls <= 0) return nuls == 0;
  long long text = to->tpos - nuls;
  for (long long j = 0; j < zeros; j++)
    if (unpackedsize(fd, from, st.st_size - zeros + j, Method::compress,
                     text) >= text) {
      *pad = zeros - j;
      return ftruncate(to->fd, text) == 0;
    }
  return true;
}

// Unpacks the data of method m at byte from on of fd into the writer to.
static Unpack unpackone(int fd, off_t from, Method m, Writer *to,
                        long long *pad, const char **why) {
  Decoder *d = opendecoder(fd, from, m);
  if (!d) {
    errno = ENOMEM;
    return Unpack::nowrite;
  }
  static char buf[65536];
  ssize_t n;
  while ((n = decode(d, buf, sizeof buf)) > 0)
    if (!putline(buf, n, to)) break;
  Unpack r = Unpack::done;
  if (n < 0) {
    *why = decodewhy(d);
    if (!*why) *why = strerror(errno);
    r = Unpack::unreadable;
  } else if (n > 0 || !flushfile(to)) {
    errno = to->errnum;
    r = Unpack::nowrite;
  }
  *pad = padding(d);
  closedecoder(d);
  if (r == Unpack::done && m == Method::compress &&
      !compresspad(fd, from, to, pad)) {
    errno = to->errnum ? to->errnum : errno;
    r = Unpack::nowrite;
  }
  return r;
}

Unpack unpackbatch(const Reader *batch, const Packing &pk, Layers *ly,
                   Reader **text, const char **why) {
  *ly = {};
  *text = nullptr;
  Packing p = pk;
  int fd = batch->fd;
  Writer *level = nullptr; // the file of the level read from, when not fd's
  Unpack r = Unpack::done;
  for (;;) {
    if (ly->n == MAXLAYERS) {
      *why = "compressed batches inside one another more than four deep, "
             "which are not cleaned";
      r = Unpack::unreadable;
      break;
    }
    Layer &l = ly->layer[ly->n++];
    l.method = p.method;
    l.headlen = p.headlen;
    memcpy(l.head, p.head, p.headlen);
    Writer *to = opentemp(".");
    if (!to) {
      r = Unpack::nofile;
      break;
    }
    r = unpackone(fd, p.headlen, p.method, to, &l.pad, why);
    if (level) closefile(level);
    level = to;
    fd = to->fd;
    if (r != Unpack::done) break;
    // The text unpacked: a batch of its own, maybe compressed again. Its
    // data is unpacked as data, never read as text.
    if (!packing(fd, &p)) {
      r = Unpack::nowrite;
      break;
    }
    if (p.refused) {
      *why = p.refused;
      r = Unpack::unreadable;
      break;
    }
    if (p.method == Method::none) break;
  }
  if (r != Unpack::done) {
    int e = errno;
    if (level) closefile(level);
    errno = e;
    return r;
  }
  *text = rereadtext(level);
  return *text ? Unpack::done : Unpack::nowrite;
}

bool packlayers(Writer *out, const Layers &ly) {
  for (int i = 0; i < ly.n; i++) {
    const Layer &l = ly.layer[i];
    if (!putline(l.head, l.headlen, out) || !packbin(out, l.method))
      return false;
    padafter(out->codec, l.pad);
  }
  return true;
}

long long headbytes(const Layers &ly) {
  long long n = 0;
  for (int i = 0; i < ly.n; i++)
    n += ly.layer[i].headlen;
  return n;
}
