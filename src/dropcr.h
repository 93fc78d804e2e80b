#pragma once

#include <cstddef>

// Removes every CR from b[0, n), in place, and returns the bytes left.
size_t dropcr(char *b, size_t n);
