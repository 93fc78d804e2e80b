// The blocks that readers and writers move bytes through.
#pragma once

#include <cstddef>

// Bytes moved per read(2) or write(2). 512-byte blocks copied at 113 MB/s
// here against 1.9 GB/s for 64 KiB; 256 KiB blocks, written out whole from
// where they were read, make a quarter of the calls of 64 KiB (1,032 reads
// and 1,021 writes for a 256 MiB batch, against 4,104 and 3,543). No result
// depends on the size.
constexpr size_t BLOCKSIZE = 262144;

// Block size of readers and writers opened from now on. Tests make it small
// to put CR, Ctrl-Z and line ends on block edges.
extern size_t blocksize;

// A block of size bytes: one a closed reader or writer gave back, or a new
// one. Null when memory is short.
char *getblock(size_t size);

// Gives back a block from getblock (null is nothing).
void putblock(char *block, size_t size);
