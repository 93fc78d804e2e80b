// Writers: files written as bytes through a block of their own. What is put
// is held as pieces, runs of the block and runs of a reader's block (lent
// spans), and written with one gathered write.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

#include "blocks.h"
#include "codec.h"

// Pieces a writer holds before it writes them: a read block of short
// articles lends two a kept article.
constexpr int NPIECES = 1024;

// Block of a createtemp writer: an article of up to this size is held in
// memory.
constexpr size_t TEMPBLOCK = 1 << 20;

struct Writer {
  int fd;         // -1 for a null sink
  struct stat st; // the file as made or found at opening
  bool err;       // error indicator
  int errnum;     // the system's reason for the first failure, or 0
  char *block;    // the block, of
  size_t size;    // this many bytes;
  size_t end;     // block[0, end) is taken
  struct iovec piece[NPIECES]; // the bytes held, to write in this order
  int npieces;
  bool keep;          // copies into its block all that fits, borrowing
                      // nothing, for it to be read back from there
  long long tpos;     // bytes put so far
  long long plainlen; // of them, those put before it packed (packbin)
  Encoder *codec;     // the encoder under the block, or null
};

// Creates the file name afresh with mode 0600: a regular file of that name
// is removed first. Returns null when that fails, or (errno EEXIST) when the
// name is a symlink or anything but a regular file.
Writer *createbin(const char *name);

// A writer that writes nothing and counts what is put.
Writer *nullsink();

// Opens name for appending, not through a symbolic link, created with mode
// 0600 when it does not exist. Null, errno set, when that fails.
Writer *openappend(const char *name);

// A writer on a new file of no name in dir, for bytes to be read back. Null
// when none can be made.
Writer *opentemp(const char *dir);

// An unnamed writer in the current directory, gone when closed, that keeps
// what is put in its block as long as it fits (tempfile.cc).
Writer *createtemp();

// Has everything put to w from now on compressed by method m, inside the
// methods it already packs with, if any.
bool packbin(Writer *w, Method m);

// Empties a writer, its block and its file, for it to be written again
// from the start, uncompressed. False when that fails.
bool emptybin(Writer *w);

// Sets the error indicator of w, keeping the reason of the first failure
// (errno).
void seterr(Writer *w);

// Appends len bytes of str to w, NULs included. False once a write failed.
bool putline(const char *str, size_t len, Writer *w);

// Appends str up to its terminator.
bool putline(const char *str, Writer *w);

// Whether str begins where the last piece w holds ends. Inline, with
// queue: called apart for every lent run, they cost 7.8 million of a 256
// MiB batch's 240 million instructions.
inline bool follows(const Writer *w, const char *str) {
  if (w->npieces == 0) return false;
  const struct iovec &last = w->piece[w->npieces - 1];
  return static_cast<char *>(last.iov_base) + last.iov_len == str;
}

// Holds len bytes at str, which stay where they lie until w writes them,
// as its next piece, or as more of the last one where they follow it.
inline void queue(const char *str, size_t len, Writer *w) {
  if (follows(w, str))
    w->piece[w->npieces - 1].iov_len += len;
  else
    w->piece[w->npieces++] = {const_cast<char *>(str), len};
}

// Writes every byte w holds. False once a write failed.
bool flushfile(Writer *w);

// Forgets every byte w holds, unwritten, and its error indicator.
void dropheld(Writer *w);

// Writes every held byte and, for a compressed writer, the data's trailer:
// nothing more may be put to w. One set by likefile first writes the part
// it held back.
bool endfile(Writer *w);

// Writes every held byte and has the file reach the disk (fsync). One set
// by likefile first writes the part it held back; a compressed one must be
// ended first (endfile).
bool syncfile(Writer *w);

// The bytes written so far, as the file holds them; -1 on failure.
long long filelen(const Writer *w);

// Writes what w still holds, closes the file and frees w. False when a
// write or the close failed.
bool closefile(Writer *w);

// Puts len bytes of the file fd from place off on to to. False when a read
// or write failed.
bool readback(int fd, long long off, long long len, Writer *to);

// The createtemp writer w, read back (tempfile.cc): where the first byte c
// stands among those put, -1 when none is there or reading failed.
long long findintemp(Writer *w, char c);

// Appends the bytes put to the createtemp writer from, len of them from
// place off on (all of them from there when len is negative), to out.
bool copytemp(Writer *from, Writer *out, long long off = 0, long long len = -1);

// Copies up to n bytes put to the createtemp writer w, from place at on,
// into buf: the count, 0 past the end, -1 when reading failed.
ssize_t readtempat(Writer *w, long long at, char *buf, size_t n);
