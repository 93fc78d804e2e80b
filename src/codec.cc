// gzip through zlib, which checks every member's CRC and length (libarchive
// 3.6 does not: a corrupt gzip batch decoded to garbage without a word);
// compress and bzip2 through libarchive, its raw format and one filter.
#include "codec.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Compressed bytes moved per read or write.
constexpr size_t CODECBLOCK = 65536;

struct Codec {
  int fd;
  long long wrote; // encoding: packed bytes written
  bool writing;
  Method method;
  off_t start;        // decoding: where the data starts in fd, and
  off_t at;           // where the next read of fd starts, and
  off_t end;          // where reading stops (-1: the file's end)
  bool zinit;         // z holds a zlib stream
  bool zend;          // the gzip member under way has ended
  bool err;           // a read or write failed, or the data is corrupt
  const char *why;    // decoding: what is wrong with the data, if that is it
  bool ended;         // decoding: the data's end was met and checked
  long long pad;      // zero bytes after the data: met, or to write
  z_stream z;         // gzip
  struct archive *a;  // compress, bzip2
  unsigned char *buf; // compressed bytes, CODECBLOCK of them
  Codec *into;        // encoding: the encoder this one writes through
};

bool packing(int fd, Packing *p) {
  unsigned char b[64];
  ssize_t n;
  do
    n = pread(fd, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  packingof(b, n, p);
  return true;
}

void packingof(const unsigned char *b, size_t n, Packing *p) {
  *p = {};
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return size_t(n) >= at + magic.size() &&
           memcmp(b + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x1f\x8b")) {
    p->method = Method::gzip;
  } else if (starts("\x1f\x9d")) {
    p->method = Method::compress;
  } else if (starts("BZh")) {
    // No unbatcher takes these.
    p->refused = "raw bzip2 data without \"#! bunbatch\", which is not cleaned";
  } else if (starts("\xfd"
                    "7zXZ")) {
    p->refused = "compressed with xz, which is not cleaned";
  } else if (starts("\x28\xb5\x2f\xfd")) {
    p->refused = "compressed with zstd, which is not cleaned";
  } else if (starts("#! ")) {
    auto *lf = static_cast<const unsigned char *>(memchr(b, '\n', n));
    std::string_view line(reinterpret_cast<const char *>(b), lf ? lf - b : n);
    // A CR LF line end is judged by its word, and refused below.
    std::string_view word = line.substr(3, line.find_first_of(" \r", 3) - 3);
    if (word.size() < 7 || word.substr(word.size() - 7) != "unbatch")
      return; // "#! rnews" and the like: a plain batch
    size_t next = line.size() + 1;
    if (lf && (line == "#! gunbatch" || line == "#! zunbatch"))
      p->method = Method::gzip;
    else if (lf && line == "#! bunbatch")
      p->method = Method::bzip2;
    else if (lf && line == "#! cunbatch") // INN takes gzip data here too
      p->method = starts("\x1f\x8b", next) ? Method::gzip : Method::compress;
    else if (lf && line.ends_with('\r'))
      p->refused = "compressed batch with a CR LF line end, broken in transfer";
    else
      p->refused = "an unbatcher line that is not cleaned"; // c7unbatch
    p->headlen = next;
    memcpy(p->head, b, next < sizeof p->head ? next : sizeof p->head);
  }
}

static Codec *newcodec(int fd, bool writing, Method m, off_t at) {
  auto *c = static_cast<Codec *>(calloc(1, sizeof(Codec)));
  if (!c) return nullptr;
  c->buf = static_cast<unsigned char *>(malloc(CODECBLOCK));
  if (!c->buf) {
    free(c);
    return nullptr;
  }
  c->fd = fd;
  c->writing = writing;
  c->method = m;
  c->start = c->at = at;
  c->end = -1;
  return c;
}

// Reads the next compressed bytes at the decoder's own offset.
static ssize_t readraw(Codec *c) {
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

// Writes n bytes of packed data; where there is no file (a preview), only
// counts them.
static bool writeraw(Codec *c, const unsigned char *b, size_t n) {
  c->wrote += n;
  if (c->into) return encode(c->into, reinterpret_cast<const char *>(b), n);
  while (n > 0 && c->fd >= 0) {
    ssize_t w = write(c->fd, b, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    b += w;
    n -= w;
  }
  return true;
}

static la_ssize_t archiveread(struct archive *, void *client,
                              const void **buf) {
  auto *c = static_cast<Codec *>(client);
  *buf = c->buf;
  return readraw(c);
}

static la_ssize_t archivewrite(struct archive *, void *client, const void *buf,
                               size_t n) {
  auto *c = static_cast<Codec *>(client);
  return writeraw(c, static_cast<const unsigned char *>(buf), n) ? la_ssize_t(n)
                                                                 : -1;
}

Codec *opendecoder(int fd, off_t from, Method m, off_t end) {
  Codec *c = newcodec(fd, false, m, from);
  if (!c) return nullptr;
  c->end = end;
  if (m == Method::gzip) {
    // 16: a gzip header and trailer around the deflate data.
    c->zinit = inflateInit2(&c->z, 16 + MAX_WBITS) == Z_OK;
    if (!c->zinit) c->err = true;
    return c;
  }
  c->a = archive_read_new();
  if (!c->a) {
    closecodec(c);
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
static ssize_t padding(Codec *c, const unsigned char *p, size_t n) {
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

static ssize_t inflatesome(Codec *c, char *out, size_t n) {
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
      return padding(c, c->z.next_in, left) < 0 ? -1 : 0;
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

ssize_t decode(Codec *c, char *buf, size_t n) {
  if (c->err) return -1;
  ssize_t got = c->method == Method::gzip ? inflatesome(c, buf, n)
                                          : archive_read_data(c->a, buf, n);
  // After bzip2 data libarchive leaves other bytes unread, unchecked: only
  // padding may follow. Compress data has no end of its own to tell.
  if (got == 0 && c->method == Method::bzip2 && !c->ended) {
    c->ended = true;
    c->at = c->start + archive_filter_bytes(c->a, -1);
    got = padding(c, c->buf, 0);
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

const char *decodewhy(const Codec *c) {
  return c->why;
}

Codec *openencoder(int fd, Method m, Codec *into) {
  Codec *c = newcodec(fd, true, m, 0);
  if (!c) return nullptr;
  if (m == Method::gzip) {
    // gzip's own default level; 16: with a gzip header and trailer.
    c->zinit = deflateInit2(&c->z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8,
                            Z_DEFAULT_STRATEGY) == Z_OK;
    if (!c->zinit) c->err = true;
    c->into = into;
    return c;
  }
  c->a = archive_write_new();
  struct archive_entry *e = archive_entry_new();
  if (!c->a || !e) {
    if (e) archive_entry_free(e);
    closecodec(c);
    return nullptr;
  }
  if (m == Method::compress)
    archive_write_add_filter_compress(c->a);
  else
    archive_write_add_filter_bzip2(c->a);
  archive_write_set_format_raw(c->a);
  // No padding after the data: a compressed file ends where its data does.
  archive_write_set_bytes_in_last_block(c->a, 1);
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_pathname(e, "batch");
  // Set before the open, which may write the data's header already.
  c->into = into;
  if (archive_write_open(c->a, c, nullptr, archivewrite, nullptr) !=
          ARCHIVE_OK ||
      archive_write_header(c->a, e) != ARCHIVE_OK)
    c->err = true;
  archive_entry_free(e);
  return c;
}

// Runs deflate over what z holds, writing every full block of output.
static bool deflatesome(Codec *c, int flush) {
  for (;;) {
    c->z.next_out = c->buf;
    c->z.avail_out = CODECBLOCK;
    int r = deflate(&c->z, flush);
    if (r == Z_STREAM_ERROR ||
        !writeraw(c, c->buf, CODECBLOCK - c->z.avail_out))
      return false;
    if (flush == Z_FINISH ? r == Z_STREAM_END
                          : c->z.avail_in == 0 && c->z.avail_out != 0)
      return true;
  }
}

bool encode(Codec *c, const char *buf, size_t n) {
  if (c->err) return false;
  if (c->method != Method::gzip) {
    // archive_write_data takes what it is given in one call, in pieces
    // that fit its size type.
    while (n > 0 && !c->err) {
      size_t k = n < (1u << 30) ? n : 1u << 30;
      la_ssize_t w = archive_write_data(c->a, buf, k);
      if (w <= 0)
        c->err = true;
      else {
        buf += w;
        n -= w;
      }
    }
    return !c->err;
  }
  c->z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(buf));
  // zlib counts in unsigned ints: hand a long string over in pieces.
  while (n > 0 && !c->err) {
    uInt k = n < (1u << 30) ? n : 1u << 30;
    c->z.avail_in = k;
    if (!deflatesome(c, Z_NO_FLUSH)) c->err = true;
    n -= k;
  }
  return !c->err;
}

bool finishencoder(Codec *c) {
  if (c->err) return false;
  if (c->method == Method::gzip) {
    c->z.avail_in = 0;
    if (!deflatesome(c, Z_FINISH)) c->err = true;
  } else if (archive_write_close(c->a) != ARCHIVE_OK) {
    c->err = true;
  }
  static const unsigned char zeros[4096] = {};
  for (long long left = c->pad; left > 0 && !c->err; left -= sizeof zeros)
    if (!writeraw(c, zeros,
                  left < (long long)sizeof zeros ? left : sizeof zeros))
      c->err = true;
  if (c->into && !finishencoder(c->into)) c->err = true;
  return !c->err;
}

long long padding(const Codec *c) {
  return c->pad;
}

void padafter(Codec *c, long long n) {
  c->pad = n;
}

void closecodec(Codec *c) {
  if (!c) return;
  if (c->zinit) {
    if (c->writing)
      deflateEnd(&c->z);
    else
      inflateEnd(&c->z);
  }
  if (c->a) {
    if (c->writing)
      archive_write_free(c->a);
    else
      archive_read_free(c->a);
  }
  closecodec(c->into);
  free(c->buf);
  free(c);
}

long long encoded(const Codec *c) {
  return c->into ? encoded(c->into) : c->wrote;
}
