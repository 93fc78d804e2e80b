#include "blocks.h"

#include <cstdlib>

size_t blocksize = BLOCKSIZE;

// Blocks given back, kept for the next ones: freed, blocks this size go
// back to the system, and each batch paid three brk(2) calls and 512 KiB of
// fresh pages for new ones. A batch and its copy hold three.
static struct {
  char *block;
  size_t size;
} spare[3];

char *getblock(size_t size) {
  for (auto &k : spare)
    if (k.block && k.size == size) {
      char *b = k.block;
      k.block = nullptr;
      return b;
    }
  return static_cast<char *>(malloc(size));
}

void putblock(char *block, size_t size) {
  if (!block) return;
  auto *k = &spare[0];
  while (k->block && k < &spare[2])
    k++;
  free(k->block);
  *k = {block, size};
}
