// The text reader: a file read as text through a block of its own. Text
// mode drops every CR and leaves out the Ctrl-Z bytes that end the file (an
// MS-DOS end mark, or a run of them as padding), whatever the platform does
// with text files. A Ctrl-Z with any byte after it is text: binary posts
// (yEnc) carry them. The reader keeps both places: characters of text
// delivered, and the file's bytes behind them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "blocks.h"

struct Writer;

// The most characters one line read delivers.
constexpr int MAXLINE = 1998;

struct Reader {
  int fd;
  struct stat st;   // the file as found at opening
  bool eof;         // end-of-file indicator
  bool err;         // error indicator
  int errnum;       // the system's reason for the first failure, or 0
  bool textend;     // a read found the end of the file
  char *block;      // the block, of
  size_t size;      // this many bytes
  char *other;      // a second block: a read with CRs is packed into it
                    // without them, and the two change places
  const char *data; // the text not yet delivered is data[pos, end), in the
  size_t pos;       // block or a run of Ctrl-Zs
  size_t end;
  size_t held;      // bytes of the block waiting behind zlead
  long long zlead;  // Ctrl-Zs known to be text, to deliver before them
  long long zrun;   // Ctrl-Zs that ended the last read: text only if more
                    // bytes follow
  long long tpos;   // characters delivered so far
  char lastc;       // the last character delivered
  long long rawpos; // the file's place of the next read
  long long rawat;  // the file's place where the last read began, -1 for
                    // none; the read's bytes as the
  const char *raw;  // file holds them are here (block, or other when it
                    // had CRs dropped),
  long long rawlen; // this many of them up to its trailing Ctrl-Zs
};

// A run of text that lies in a reader's block: valid until that reader's
// next fill, the read that puts new bytes in its block. A writer may hold it
// there unwritten (lendtext) and write it with its other pieces.
struct Span {
  const char *at;
  size_t len;
};

// Opens an existing file for reading in text mode; extra open(2) flags, such
// as O_NOFOLLOW, may be given. Returns null, errno set, when it cannot be
// opened or is a directory. Waits for a FIFO's writer unless O_NONBLOCK is
// given.
Reader *opentext(const char *name, int flags = 0);

// Standard input, to read in text mode like a file opentext opened. Null,
// errno set, when it is closed or a directory.
Reader *openinput();

// A reader over the file that temp (from opentemp) was written to, from its
// first byte; temp is closed. Null, errno set, when a write or the look at
// the file failed.
Reader *rereadtext(Writer *temp);

// Starts r over from the first character, as if opened afresh.
bool rewindtext(Reader *r);

// A second reader of the text of r, at the same place; it moves on its own.
// Null when memory or a descriptor is short.
Reader *secondreader(const Reader *r);

// Sets the error indicator of r, keeping the reason of the first failure
// (errno).
void seterr(Reader *r);

// Reads the next line into line (at least MAXLINE + 1 bytes): characters up
// to and including the next LF, at most MAXLINE of them, then a terminator.
// Returns the number stored, a NUL counted; 0 when nothing was delivered, and
// line is then untouched (unless a failed read cut a line short: it keeps
// the part read, terminated). The end-of-file indicator is set by the read
// that finds no character left, also when it delivers a last line.
int nextline(char *line, Reader *r);

// The end-of-file indicator of r.
bool ateof(const Reader *r);

// The bytes the file holds on disk now; -1 on failure.
long long filelen(const Reader *r);

// Closes the file and frees r; a writer holding runs of its block writes
// them first. False when that or the close failed.
bool closefile(Reader *r);

// Internal to the reader and its fast paths: delivers the next text into
// data[pos, end), the text-mode rules applied. False at the end of the text
// or on a failed read (err set).
bool fill(Reader *r);
