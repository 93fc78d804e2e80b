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
static ssize_t readraw(Decoder *d) {
  size_t want = CODECBLOCK;
  if (d->end >= 0 && d->end - d->at < (off_t)want) want = d->end - d->at;
  if (want == 0) return 0;
  ssize_t n;
  do
    n = pread(d->fd, d->buf, want, d->at);
  while (n < 0 && errno == EINTR);
  if (n > 0) d->at += n;
  return n;
}

static la_ssize_t archiveread(struct archive *, void *client,
                              const void **buf) {
  auto *d = static_cast<Decoder *>(client);
  *buf = d->buf;
  return readraw(d);
}

Decoder *opendecoder(int fd, off_t from, Method m, off_t end) {
  auto *d = static_cast<Decoder *>(calloc(1, sizeof(Decoder)));
  if (!d) return nullptr;
  d->buf = static_cast<unsigned char *>(malloc(CODECBLOCK));
  if (!d->buf) {
    free(d);
    return nullptr;
  }
  d->fd = fd;
  d->method = m;
  d->start = d->at = from;
  d->end = end;
  if (m == Method::gzip) {
    // 16: a gzip header and trailer around the deflate data.
    d->zinit = inflateInit2(&d->z, 16 + MAX_WBITS) == Z_OK;
    if (!d->zinit) d->err = true;
    return d;
  }
  d->a = archive_read_new();
  if (!d->a) {
    closedecoder(d);
    return nullptr;
  }
  if (m == Method::compress)
    archive_read_support_filter_compress(d->a);
  else
    archive_read_support_filter_bzip2(d->a);
  archive_read_support_format_raw(d->a);
  struct archive_entry *e;
  // The raw format reads anything: only the filter asked for will do.
  int want =
      m == Method::compress ? ARCHIVE_FILTER_COMPRESS : ARCHIVE_FILTER_BZIP2;
  if (archive_read_open(d->a, d, nullptr, archiveread, nullptr) != ARCHIVE_OK ||
      archive_read_next_header(d->a, &e) != ARCHIVE_OK ||
      archive_filter_code(d->a, 0) != want) {
    d->err = true;
    d->why =
        m == Method::bzip2 ? "bzip2 data corrupt" : "compress data corrupt";
  }
  return d;
}

// Checks that the bytes after the data, p[0, n) and the rest of the file,
// are zero bytes, padding a tape or a block device leaves (gzip -d takes
// them), and counts them: 0 at the end, -1 for any other byte.
static ssize_t checkpadding(Decoder *d, const unsigned char *p, size_t n) {
  for (;;) {
    for (size_t i = 0; i < n; i++)
      if (p[i] != 0) {
        d->why = "other bytes after the compressed data";
        return -1;
      }
    d->pad += n;
    ssize_t got = readraw(d);
    if (got <= 0) return got;
    p = d->buf;
    n = got;
  }
}

static ssize_t inflatesome(Decoder *d, char *out, size_t n) {
  d->z.next_out = reinterpret_cast<Bytef *>(out);
  d->z.avail_out = n;
  while (d->z.avail_out == n) {
    if (d->z.avail_in == 0) {
      ssize_t got = readraw(d);
      if (got < 0) return -1;
      // The end of the file: right after a member, or a truncated one.
      if (got == 0 && !d->zend) d->why = "data cut short";
      if (got == 0) return d->zend ? 0 : -1;
      d->z.next_in = d->buf;
      d->z.avail_in = got;
    }
    // More bytes after a member's end: padding, or the next member (gzip's
    // own rule).
    if (d->zend && *d->z.next_in == 0) {
      size_t left = d->z.avail_in;
      d->z.avail_in = 0;
      return checkpadding(d, d->z.next_in, left) < 0 ? -1 : 0;
    }
    d->why = "gzip data corrupt";
    if (d->zend) {
      if (inflateReset(&d->z) != Z_OK) return -1;
      d->zend = false;
    }
    int r = inflate(&d->z, Z_NO_FLUSH);
    if (r == Z_STREAM_END)
      d->zend = true;
    else if (r != Z_OK && r != Z_BUF_ERROR)
      return -1;
    d->why = nullptr;
  }
  return n - d->z.avail_out;
}

ssize_t decode(Decoder *d, char *buf, size_t n) {
  if (d->err) return -1;
  ssize_t got = d->method == Method::gzip ? inflatesome(d, buf, n)
                                          : archive_read_data(d->a, buf, n);
  // After bzip2 data libarchive leaves other bytes unread, unchecked: only
  // padding may follow. Compress data has no end of its own to tell.
  if (got == 0 && d->method == Method::bzip2 && !d->ended) {
    d->ended = true;
    d->at = d->start + archive_filter_bytes(d->a, -1);
    got = checkpadding(d, d->buf, 0);
  }
  if (got < 0) {
    // libarchive tells a failed read from bad data only in its words.
    if (d->method != Method::gzip && !d->why)
      d->why = d->method == Method::bzip2
                   ? "bzip2 data corrupt or cut short"
                   : "compress data corrupt or cut short";
    d->err = true;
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
