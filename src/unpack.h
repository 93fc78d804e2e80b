// Compressed batches: the data unpacked once, level by level, into a
// nameless file beside the batch, which is then read as a plain batch; and
// the same levels packed again around the cleaned text.
#pragma once

#include "codec.h"
#include "reader.h"
#include "writer.h"

// The most compressed batches inside one another that are cleaned.
constexpr int MAXLAYERS = 4;

// One level of packing: its first line, its method, and the zero bytes
// that followed its data.
struct Layer {
  Method method;
  size_t headlen;
  char head[64];
  long long pad;
};

// How a batch is packed, from the outside in; n is 0 for a plain batch.
struct Layers {
  int n;
  Layer layer[MAXLAYERS];
};

// What unpacking a batch came to.
enum class Unpack {
  done,       // the text is there to read
  unreadable, // the data is no batch to clean: why says so
  nofile,     // no nameless file could be made (errno)
  nowrite,    // writing one failed (errno)
};

// Unpacks the batch, which pk says is compressed, level by level, each level
// into a new nameless file in the current directory, until its text is no
// compressed batch, and fills ly. On done *text is a reader over the
// innermost level. Corrupt data, data cut short, other bytes than zeros
// after it and levels past MAXLAYERS make the batch unreadable.
Unpack unpackbatch(const Reader *batch, const Packing &pk, Layers *ly,
                   Reader **text, const char **why);

// Puts the first lines of ly to out, each followed by the rest packed by its
// method, with its padding after it: all that is put to out from now on is
// packed at every level. False once that fails.
bool packlayers(Writer *out, const Layers &ly);

// The bytes of the first lines of ly.
long long headbytes(const Layers &ly);
