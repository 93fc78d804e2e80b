// Decoders: gzip through zlib, which checks every member's CRC and length
// (libarchive 3.6 does not: a corrupt gzip batch decoded to garbage without
// a word), and reads one member after another, as an encoder writes them;
// compress and bzip2 through libarchive, its raw format and one filter.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>

#include "codec.h"

// Compressed bytes read at a time.
constexpr size_t CODECBLOCK = 65536;

struct Decoder {
  int fd;
  Method method;
  off_t start;        // where the data starts in fd, and
  off_t at;           // where the next read of fd starts, and
  off_t end;          // where reading stops (-1: the file's end)
  bool zinit;         // z holds a zlib stream
  bool zend;          // the gzip member under way has ended
  bool err;           // a read failed, or the data is corrupt
  const char *why;    // what is wrong with the data, if that is it
  bool ended;         // the data's end was met and checked
  long long pad;      // zero bytes met after the data
  z_stream z;         // gzip
  struct archive *a;  // compress, bzip2
  unsigned char *buf; // compressed bytes, CODECBLOCK of them
};

// Reads the next compressed bytes at the decoder's own offset.
static ssize_t readraw(Decoder *c) {
  size_t want = CODECBLOCK;
  if (c->end >= 0 && c->end - c->at < (off_t)want) want = c->end - c->at;
  if (want == 0) return 0;
  ssize_t n;
  do
    n = pread(c->fd, c->buf, want, c->at);
  while (n < 0 && errno == EINTR);
  if (n > 0) c->at += n;
  return n;
}

static la_ssize_t archiveread(struct archive *, void *client,
                              const void **buf) {
  auto *c = static_cast<Decoder *>(client);
  *buf = c->buf;
  return readraw(c);
}

Decoder *opendecoder(int fd, off_t from, Method m, off_t end) {
  auto *c = static_cast<Decoder *>(calloc(1, sizeof(Decoder)));
  if (!c) return nullptr;
  c->buf = static_cast<unsigned char *>(malloc(CODECBLOCK));
  if (!c->buf) {
    free(c);
    return nullptr;
  }
  c->fd = fd;
  c->method = m;
  c->start = c->at = from;
  c->end = end;
  if (m == Method::gzip) {
    // 16: a gzip header and trailer around the deflate data.
    c->zinit = inflateInit2(&c->z, 16 + MAX_WBITS) == Z_OK;
    if (!c->zinit) c->err = true;
    return c;
  }
  c->a = archive_read_new();
  if (!c->a) {
    closedecoder(c);
    return nullptr;
  }
  if (m == Method::compress)
    archive_read_support_filter_compress(c->a);
  else
    archive_read_support_filter_bzip2(c->a);
  archive_read_support_format_raw(c->a);
  struct archive_entry *e;
  // The raw format reads anything: only the filter asked for will do.
  int want =
      m == Method::compress ? ARCHIVE_FILTER_COMPRESS : ARCHIVE_FILTER_BZIP2;
  if (archive_read_open(c->a, c, nullptr, archiveread, nullptr) != ARCHIVE_OK ||
      archive_read_next_header(c->a, &e) != ARCHIVE_OK ||
      archive_filter_code(c->a, 0) != want) {
    c->err = true;
    c->why =
        m == Method::bzip2 ? "bzip2 data corrupt" : "compress data corrupt";
  }
  return c;
}

// Checks that the bytes after the data, p[0, n) and the rest of the file,
// are zero bytes, padding a tape or a block device leaves (gzip -d takes
// them), and counts them: 0 at the end, -1 for any other byte.
static ssize_t checkpadding(Decoder *c, const unsigned char *p, size_t n) {
  for (;;) {
    for (size_t i = 0; i < n; i++)
      if (p[i] != 0) {
        c->why = "other bytes after the compressed data";
        return -1;
      }
    c->pad += n;
    ssize_t got = readraw(c);
    if (got <= 0) return got;
    p = c->buf;
    n = got;
  }
}

static ssize_t inflatesome(Decoder *c, char *out, size_t n) {
  c->z.next_out = reinterpret_cast<Bytef *>(out);
  c->z.avail_out = n;
  while (c->z.avail_out == n) {
    if (c->z.avail_in == 0) {
      ssize_t got = readraw(c);
      if (got < 0) return -1;
      // The end of the file: right after a member, or a truncated one.
      if (got == 0 && !c->zend) c->why = "data cut short";
      if (got == 0) return c->zend ? 0 : -1;
      c->z.next_in = c->buf;
      c->z.avail_in = got;
    }
    // More bytes after a member's end: padding, or the next member (gzip's
    // own rule).
    if (c->zend && *c->z.next_in == 0) {
      size_t left = c->z.avail_in;
      c->z.avail_in = 0;
      return checkpadding(c, c->z.next_in, left) < 0 ? -1 : 0;
    }
    c->why = "gzip data corrupt";
    if (c->zend) {
      if (inflateReset(&c->z) != Z_OK) return -1;
      c->zend = false;
    }
    int r = inflate(&c->z, Z_NO_FLUSH);
    if (r == Z_STREAM_END)
      c->zend = true;
    else if (r != Z_OK && r != Z_BUF_ERROR)
      return -1;
    c->why = nullptr;
  }
  return n - c->z.avail_out;
}

ssize_t decode(Decoder *c, char *buf, size_t n) {
  if (c->err) return -1;
  ssize_t got = c->method == Method::gzip ? inflatesome(c, buf, n)
                                          : archive_read_data(c->a, buf, n);
  // After bzip2 data libarchive leaves other bytes unread, unchecked: only
  // padding may follow. Compress data has no end of its own to tell.
  if (got == 0 && c->method == Method::bzip2 && !c->ended) {
    c->ended = true;
    c->at = c->start + archive_filter_bytes(c->a, -1);
    got = checkpadding(c, c->buf, 0);
  }
  if (got < 0) {
    // libarchive tells a failed read from bad data only in its words.
    if (c->method != Method::gzip && !c->why)
      c->why = c->method == Method::bzip2
                   ? "bzip2 data corrupt or cut short"
                   : "compress data corrupt or cut short";
    c->err = true;
    return -1;
  }
  return got;
}

const char *decodewhy(const Decoder *d) {
  return d->why;
}

long long padding(const Decoder *d) {
  return d->pad;
}

void closedecoder(Decoder *d) {
  if (!d) return;
  if (d->zinit) inflateEnd(&d->z);
  if (d->a) archive_read_free(d->a);
  free(d->buf);
  free(d);
}
