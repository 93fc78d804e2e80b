// Encoders: gzip through libdeflate, compress and bzip2 through libarchive,
// its raw format and one filter.
//
// The text is cut into pieces of PIECE bytes. A piece is compressed on a
// second thread while the first thread cleans the text of the next, and the
// first thread writes what each made, in order. gzip's pieces are members of
// their own, which gzip, zlib and rnews read as one stream: libdeflate packs
// whole buffers only, and what it makes of them is the same on every
// processor (ISA-L's, faster still, is not: HACKING.md has the figures).
#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codec.h"
#include "worker.h"

// Text bytes per piece: a member of gzip. Two pieces and what two pack to
// are the memory an encoder holds.
constexpr size_t PIECE = 1 << 20;

// libdeflate's fastest level: it packs news within a tenth of gzip -6 (1.08
// times on the benchmark's cleaned gunbatch) at a quarter of its own level
// 6's time and an eighth of zlib's; level 2 packs 1.06 times for 1.4 times
// the CPU.
constexpr int GZIPLEVEL = 1;

// What one thread packs with: its compressor (gzip), and the packed bytes
// it made, for the first thread to write.
struct Packer {
  libdeflate_compressor *deflater;
  unsigned char *out;
  size_t outlen, outcap;
  bool failed; // memory ran short
};

struct Encoder {
  int fd;        // packed bytes go here (-1: only counted),
  Encoder *into; // or through this encoder (a batch packed inside another)
  Method method;
  bool err;            // a write failed, or memory ran short
  long long wrote;     // packed bytes written
  long long pad;       // zero bytes to write after the data
  long long given;     // text bytes given to be compressed
  unsigned char *fill; // the piece filling, filled bytes of it
  size_t filled;
  unsigned char *job; // the piece given to the second thread, joblen bytes,
  size_t joblen;
  bool joblast;      // the text's last
  Packer second;     // the second thread's packer (libarchive's for all)
  Packer first;      // the first thread's, for a gzip member of its own
  Worker *worker;    // the second thread, started by the second piece
  struct archive *a; // compress, bzip2
};

// Makes room for n more bytes of p's out.
static bool room(Packer *p, size_t n) {
  if (p->outcap - p->outlen >= n) return true;
  size_t cap = p->outlen + n > 2 * p->outcap ? p->outlen + n : 2 * p->outcap;
  void *b = realloc(p->out, cap);
  if (!b) return false;
  p->out = static_cast<unsigned char *>(b);
  p->outcap = cap;
  return true;
}

// libarchive's packed bytes are kept, not written: a job touches no file.
static la_ssize_t archivewrite(struct archive *, void *client, const void *buf,
                               size_t n) {
  auto *p = &static_cast<Encoder *>(client)->second;
  if (!room(p, n)) return -1;
  memcpy(p->out + p->outlen, buf, n);
  p->outlen += n;
  return n;
}

// Packs n bytes of text into a gzip member of their own.
static void member(Packer *p, const unsigned char *text, size_t n) {
  size_t bound = libdeflate_gzip_compress_bound(p->deflater, n);
  if (!room(p, bound)) {
    p->failed = true;
    return;
  }
  p->outlen +=
      libdeflate_gzip_compress(p->deflater, text, n, p->out + p->outlen, bound);
}

// The second thread's job, run on the first for a text of one piece:
// packs the piece given.
static void squeeze(void *arg) {
  auto *e = static_cast<Encoder *>(arg);
  if (e->method == Method::gzip) {
    member(&e->second, e->job, e->joblen);
    return;
  }
  for (size_t done = 0; done < e->joblen;) {
    la_ssize_t w = archive_write_data(e->a, e->job + done, e->joblen - done);
    if (w <= 0) {
      e->second.failed = true;
      return;
    }
    done += w;
  }
  if (e->joblast && archive_write_close(e->a) != ARCHIVE_OK)
    e->second.failed = true;
}

// Writes n bytes of packed data; where there is no file (a preview), only
// counts them.
static bool writeraw(Encoder *e, const unsigned char *b, size_t n) {
  e->wrote += n;
  if (e->into) return encode(e->into, reinterpret_cast<const char *>(b), n);
  while (n > 0 && e->fd >= 0) {
    ssize_t w = write(e->fd, b, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    b += w;
    n -= w;
  }
  return true;
}

// Writes what p packed.
static bool putpacked(Encoder *e, Packer *p) {
  if (p->failed && !e->err) {
    e->err = true;
    errno = ENOMEM;
  }
  if (!e->err && !writeraw(e, p->out, p->outlen)) e->err = true;
  p->outlen = 0;
  return !e->err;
}

// Waits for the second thread's job and writes what it made.
static bool drain(Encoder *e) {
  if (e->worker) waitwork(e->worker);
  return putpacked(e, &e->second);
}

// Gives the piece filled to the second thread, once what it packed before
// is written, and starts filling the other. A text of one piece starts no
// thread. A gzip piece filled while the second thread is still busy is
// packed by the first, as a member of its own: both threads pack then,
// and each member's bytes are the same whichever packs it.
static bool givepiece(Encoder *e, bool last) {
  // A text that ended on a piece's end has no gzip member left to pack; an
  // empty text is one empty member still, a valid gzip file.
  if (e->method == Method::gzip && last && e->filled == 0 && e->given > 0)
    return drain(e);
  if (e->method == Method::gzip && !last && e->worker && workbusy(e->worker)) {
    member(&e->first, e->fill, e->filled);
    e->given += e->filled;
    e->filled = 0;
    return drain(e) && putpacked(e, &e->first);
  }
  if (!drain(e)) return false;
  std::swap(e->fill, e->job);
  e->joblen = e->filled;
  e->joblast = last;
  e->given += e->filled;
  e->filled = 0;
  if (!e->worker && !last) e->worker = startworker(squeeze, e);
  if (e->worker)
    givework(e->worker);
  else
    squeeze(e);
  return true;
}

Encoder *openencoder(int fd, Method m, Encoder *into) {
  auto *e = static_cast<Encoder *>(calloc(1, sizeof(Encoder)));
  if (!e) return nullptr;
  e->fd = fd;
  e->method = m;
  e->fill = static_cast<unsigned char *>(malloc(PIECE));
  e->job = static_cast<unsigned char *>(malloc(PIECE));
  if (m == Method::gzip) {
    e->first.deflater = libdeflate_alloc_compressor(GZIPLEVEL);
    e->second.deflater = libdeflate_alloc_compressor(GZIPLEVEL);
  } else {
    e->a = archive_write_new();
  }
  if (!e->fill || !e->job ||
      !((e->first.deflater && e->second.deflater) || e->a)) {
    closeencoder(e);
    return nullptr;
  }
  if (m != Method::gzip) {
    struct archive_entry *entry = archive_entry_new();
    if (!entry) {
      closeencoder(e);
      return nullptr;
    }
    if (m == Method::compress)
      archive_write_add_filter_compress(e->a);
    else
      archive_write_add_filter_bzip2(e->a);
    archive_write_set_format_raw(e->a);
    // No padding after the data: a compressed file ends where its data does.
    archive_write_set_bytes_in_last_block(e->a, 1);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_pathname(entry, "batch");
    // The data's header, if written now, waits for the first piece.
    if (archive_write_open(e->a, e, nullptr, archivewrite, nullptr) !=
            ARCHIVE_OK ||
        archive_write_header(e->a, entry) != ARCHIVE_OK)
      e->err = true;
    archive_entry_free(entry);
  }
  e->into = into;
  return e;
}

bool encode(Encoder *e, const char *buf, size_t n) {
  while (n > 0 && !e->err) {
    size_t k = PIECE - e->filled < n ? PIECE - e->filled : n;
    memcpy(e->fill + e->filled, buf, k);
    e->filled += k;
    buf += k;
    n -= k;
    if (e->filled == PIECE) givepiece(e, false);
  }
  return !e->err;
}

bool finishencoder(Encoder *e) {
  if (e->err || !givepiece(e, true) || !drain(e)) return false;
  static const unsigned char zeros[4096] = {};
  for (long long left = e->pad; left > 0 && !e->err; left -= sizeof zeros)
    if (!writeraw(e, zeros,
                  left < (long long)sizeof zeros ? left : sizeof zeros))
      e->err = true;
  if (e->into && !finishencoder(e->into)) e->err = true;
  return !e->err;
}

void padafter(Encoder *e, long long n) {
  e->pad = n;
}

long long encoded(const Encoder *e) {
  return e->into ? encoded(e->into) : e->wrote;
}

void closeencoder(Encoder *e) {
  if (!e) return;
  stopworker(e->worker);
  // An encoder not finished is dropped: what libarchive still writes goes
  // to out, and no further.
  if (e->a) archive_write_free(e->a);
  for (Packer *p : {&e->first, &e->second}) {
    libdeflate_free_compressor(p->deflater);
    free(p->out);
  }
  closeencoder(e->into);
  free(e->job);
  free(e->fill);
  free(e);
}
