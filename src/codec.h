// Compressed batches: what a batch's first bytes say it holds, and the
// decoders that unpack it and the encoders a writer packs through. The
// libraries (zlib and libdeflate for gzip, libarchive for compress and
// bzip2) are met only behind this header.
#pragma once

#include <sys/types.h>

#include <cstddef>

enum class Method { none, gzip, compress, bzip2 };

// What a batch is, judged on its raw first bytes.
struct Packing {
  const char *refused; // why it is not cleaned (a packing we do not clean:
                       // leave it alone), or null
  Method method;       // none: a plain batch, read as text
  size_t headlen;      // bytes of the first line ("#! gunbatch\n") kept raw,
  char head[64];       // which are these
};

// Reads the first bytes of the file fd and says how it is packed. False
// when they cannot be read.
bool packing(int fd, Packing *p);

// Says how data whose first n bytes are b is packed.
void packingof(const unsigned char *b, size_t n, Packing *p);

// A decoder, owned by whoever opened it.
struct Decoder;

// A decoder of method m over the file fd from byte from on, up to byte end
// (-1: the file's end), read at its own offset. Null when memory is short.
Decoder *opendecoder(int fd, off_t from, Method m, off_t end = -1);

// Delivers up to n decompressed bytes into buf: the count, 0 at the end of
// the data (zero bytes may follow it, as padding), -1 when the data is
// corrupt or truncated, other bytes follow it, or a read failed.
ssize_t decode(Decoder *d, char *buf, size_t n);

// Why the last decode failed, when the data was at fault ("gzip data
// corrupt", "data cut short"); null when a read failed (errno says why).
const char *decodewhy(const Decoder *d);

// The zero bytes a decoder found after the data, padding kept as it was.
long long padding(const Decoder *d);

void closedecoder(Decoder *d);

// An encoder, owned by whoever opened it. It packs the text in pieces of a
// fixed size, each on a second thread while the next fills: the bytes it
// writes depend on the text alone, never on timing.
struct Encoder;

// An encoder of method m that writes to the file fd where its offset
// stands, or, given into, through that encoder (a batch packed inside
// another), which it then owns. Null when memory is short.
Encoder *openencoder(int fd, Method m, Encoder *into = nullptr);

// Compresses n bytes of buf. False once a write failed.
bool encode(Encoder *e, const char *buf, size_t n);

// Writes what the encoder still holds and the data's trailer, then ends the
// encoder it writes through, if any.
bool finishencoder(Encoder *e);

// Has the encoder write n zero bytes after the data's trailer.
void padafter(Encoder *e, long long n);

// The packed bytes the encoder (the outermost one) has written so far.
long long encoded(const Encoder *e);

// Frees the encoder, and the encoder it writes through.
void closeencoder(Encoder *e);
