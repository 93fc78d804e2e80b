// Streams: files read as text or written as bytes, through a block of their
// own. Text mode drops every CR and leaves out the Ctrl-Z bytes that end the
// file (an MS-DOS end mark, or a run of them as padding), whatever the
// platform does with text files. A Ctrl-Z with any byte after it is text:
// binary posts (yEnc) carry them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

#include "codec.h"

// Bytes moved per read(2) or write(2). 512-byte blocks copied at 113 MB/s
// here against 1.9 GB/s for 64 KiB; 256 KiB blocks, written out whole from
// where they were read, make a quarter of the calls of 64 KiB (1,032 reads
// and 1,021 writes for a 256 MiB batch, against 4,104 and 3,543). No result
// depends on the size.
constexpr size_t BLOCKSIZE = 262144;

// Pieces a binary stream holds before it writes them: a read block of short
// articles lends two a kept article.
constexpr int NPIECES = 1024;

// Block of a createtemp stream: an article of up to this size is held in
// memory.
constexpr size_t TEMPBLOCK = 1 << 20;

// Block size of streams opened from now on. Tests make it small to put CR,
// Ctrl-Z and line ends on block edges.
extern size_t blocksize;

// The most characters one line read delivers.
constexpr int MAXLINE = 1998;

struct Stream {
  int fd;
  bool text;        // text mode (reading) or binary mode (writing)
  bool eof;         // end-of-file indicator
  bool err;         // error indicator
  int errnum;       // the system's reason for the first failure, or 0
  bool textend;     // a read found the end of the file
  char *block;      // the stream's block, of
  size_t size;      // this many bytes
  char *other;      // text mode: a second block; a read with CRs is packed
                    // into it without them, and the two change places
  const char *data; // text mode: the bytes not yet delivered are
  size_t pos;       // data[pos, end), in the block or a run of Ctrl-Zs;
  size_t end;       // binary mode: block[0, end) is taken
  size_t held;      // text mode: bytes of the block waiting behind zlead
  long long zlead;  // Ctrl-Zs known to be text, to deliver before them
  long long zrun;   // Ctrl-Zs that ended the last read: text only if more
                    // bytes follow
  struct stat st;   // the file as found at opening
  // Binary mode: the bytes held, to write in this order: runs of block and
  // runs of lender's block.
  struct iovec piece[NPIECES];
  int npieces;
  size_t queued;      // bytes in them
  Stream *lender;     // binary mode: the text stream lending its block
  bool keep;          // binary mode: copies into its block all that fits,
                      // borrowing nothing, for it to be read back from there
  Stream *borrower;   // text mode: holds runs of block, to be written before
                      // the block is read into again
  long long tpos;     // characters delivered (text) or put (binary) so far
  char lastc;         // text mode: the last character delivered
  long long rawpos;   // text mode: bytes read from the file so far; binary
                      // mode: bytes written before its encoders
  bool second;        // a second reader: reads at rawpos with pread, and
                      // leaves the file open when closed
  Codec *codec;       // binary mode: the encoder under the block, or null
  long long rawat;    // text mode: the file's place where the last read
                      // began; the read's bytes as the
  const char *raw;    // file holds them are here (block, or other when it
                      // had CRs dropped),
  long long rawlen;   // this many of them up to its trailing Ctrl-Zs
  const Stream *like; // binary mode: while set, bytes that repeat this file
                      // at the same place are held back unwritten, and the
  long long winat;    // block holds the file's bytes from winat on
};

// Opens an existing file for reading in text mode; extra open(2) flags, such
// as O_NOFOLLOW, may be given. Returns null, errno set, when it cannot be
// opened or is a directory. Waits for a FIFO's writer unless O_NONBLOCK is
// given.
Stream *opentext(const char *name, int flags = 0);

// Creates the file name afresh for writing in binary mode, with mode 0600:
// a regular file of that name is removed first. Returns null when that
// fails, or (errno EEXIST) when the name is a symlink or anything but a
// regular file.
Stream *createbin(const char *name);

// A text stream over the file that temp (from opentemp) was written to,
// from its first byte; temp is freed. Null, errno set, when a write or the
// look at the file failed.
Stream *rereadtext(Stream *temp);

// Has everything put to s from now on compressed by method m, inside the
// methods it already packs with, if any.
bool packbin(Stream *s, Method m);

// Starts s over from the first character, as if opened afresh.
bool rewindtext(Stream *s);

// A second reader of the text of s, at the same place; it moves on its own.
// Null when memory is short.
Stream *secondreader(const Stream *s);

// An unnamed binary stream in the current directory, gone when closed.
Stream *createtemp();

// Empties a binary stream, its block and its file, for it to be written
// again from the start, uncompressed. False when that fails.
bool emptybin(Stream *s);

// Where the first byte c stands among those put to the createtemp stream s;
// -1 when none is there or reading failed.
long long findintemp(Stream *s, char c);

// Appends the bytes put to the createtemp stream from, len of them from
// place off on (all of them from there when len is negative), to out.
bool copytemp(Stream *from, Stream *out, long long off = 0, long long len = -1);

// Copies up to n bytes put to the createtemp stream s, from place at on,
// into buf: the count, 0 past the end, -1 when reading failed.
ssize_t readtempat(Stream *s, long long at, char *buf, size_t n);

// A stream in binary mode that writes nothing and counts what is put.
Stream *nullsink();

// Opens name for appending in binary mode, not through a symbolic link,
// created with mode 0600 when it does not exist. Null, errno set, when that
// fails.
Stream *openappend(const char *name);

// Standard input, to read in text mode like a file opentext opened. Null,
// errno set, when it is closed or a directory.
Stream *openinput();

// A stream in binary mode on a new file of no name in dir, for bytes to be
// read back with readback. Null when none can be made.
Stream *opentemp(const char *dir);

// Sets the error indicator of s, keeping the reason of the first failure
// (errno).
void seterr(Stream *s);

// Writes every byte s holds. False once a write failed.
bool flushfile(Stream *s);

// Forgets every byte s holds, unwritten, and its error indicator.
void dropheld(Stream *s);

// Puts len bytes of from, which was written to, from place off on, to to.
bool readback(Stream *from, long long off, long long len, Stream *to);

// Has work, a stream in binary mode with nothing put yet, write nothing
// while what is put repeats the file of batch byte for byte; at the first
// byte that differs (or at syncfile) the kernel copies the repeated part.
// A null sink only counts, and still tells whether the file was repeated.
void likefile(Stream *work, const Stream *batch);

// Whether all that was put to work repeated its file, and is size bytes.
bool repeated(const Stream *work, long long size);

// Reads the next line into line (at least MAXLINE + 1 bytes): characters up
// to and including the next LF, at most MAXLINE of them, then a terminator.
// Returns the number stored, a NUL counted; 0 when nothing was delivered, and
// line is then untouched (unless a failed read cut a line short: it keeps
// the part read, terminated). The end-of-file indicator is set by the read
// that finds no character left, also when it delivers a last line.
int nextline(char *line, Stream *s);

// Passes the lines nextline would deliver from in, which stands at the start
// of a line, to out, or drops them when out is null, and stops before the
// first line that begins with stop. Also stops at the start of a line whose
// first bytes the block cannot show yet, at the end of the text, on a failed
// read and once a write of out failed: the caller reads the next line with
// nextline. Where cleaning spends its time: it skips the lines that cannot
// begin with stop a step at a time, and has out write whole runs of lines
// from in's block, with one write a block.
void passlines(Stream *in, Stream *out, const char *stop);

// Where the characters of s's text from text position at up to the last one
// delivered lie in its block, when it still holds them all; else null. They
// stay there until the next read that needs a new block.
const char *readtext(const Stream *s, long long at);

// Appends len bytes at str, which lie in the block of the text stream from
// (found by readtext or blocktext), to s: held where they lie until from
// reads into its block again or s is written. False once a write failed.
bool lendtext(const char *str, size_t len, Stream *from, Stream *s);

// Copies up to n characters of s's text from text position at on into
// buf, if the block already holds them, without reading: the count copied,
// 0 when at lies outside the block.
int peektext(const Stream *s, long long at, char *buf, int n);

// The characters of s's text that its block holds past the last one
// delivered, unread: their count, and where they begin in text. None at the
// end of the text or after a failed read. They stay there until the next
// read that needs a new block.
size_t blocktext(const Stream *s, const char **text);

// Passes the next n characters of s's text unread, lines or not, to out
// when given: the count passed, less at the end of the text, on a failed
// read or once a write of out failed.
long long skiptext(Stream *s, long long n, Stream *out = nullptr);

// The end-of-file indicator of s.
bool ateof(const Stream *s);

// Appends len bytes of str to s, NULs included. False once a write failed.
bool putline(const char *str, size_t len, Stream *s);

// Appends str up to its terminator.
bool putline(const char *str, Stream *s);

// Writes every held byte and, for a compressed stream, the data's trailer:
// nothing more may be put to s. A stream set by likefile first writes the
// part it held back.
bool endfile(Stream *s);

// Writes every held byte and has the file reach the disk (fsync). A stream
// set by likefile first writes the part it held back; a compressed one must
// be ended first (endfile).
bool syncfile(Stream *s);

// The bytes the file holds on disk now: every raw byte for a text stream,
// only those written so far for a binary one. -1 on failure.
long long filelen(const Stream *s);

// Writes what a binary stream still holds, closes the file and frees s.
// False when a write or the close failed.
bool closefile(Stream *s);
