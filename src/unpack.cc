// Unpacked once into a file: the second reader then looks ahead with pread
// on it, the raw bytes and the text's length are known, and a level inside
// is one more unpacking of that file. A decoder cannot go back: read through
// one, every look behind its place meant decoding again from the start.
#include "unpack.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Unpacks the data of method m at byte from on of fd into the stream to.
static Unpack unpackone(int fd, off_t from, Method m, Stream *to,
                        long long *pad, const char **why) {
  Codec *d = opendecoder(fd, from, m);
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
  closecodec(d);
  return r;
}

Unpack unpackbatch(const Stream *batch, const Packing &pk, Layers *ly,
                   Stream **text, const char **why) {
  *ly = {};
  *text = nullptr;
  Packing p = pk;
  int fd = batch->fd;
  Stream *level = nullptr; // the file of the level read from, when not fd's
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
    Stream *to = opentemp(".");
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
  *text = textof(level);
  return *text ? Unpack::done : Unpack::nowrite;
}

bool packlayers(Stream *out, const Layers &ly) {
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
