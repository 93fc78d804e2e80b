#pragma once

#include <cstddef>

// Removes every CR from b[0, n), in place, and returns the bytes left.
size_t dropcr(char *b, size_t n);

// The ways of doing it, each faster than the one before, for tests to try
// every one this processor has.
enum class Simd { none, ssse3, avx512 };
bool hassimd(Simd how);
size_t dropcr(char *b, size_t n, Simd how);
