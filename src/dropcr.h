#pragma once

#include <cstddef>

// Copies b[0, n) to out, which it must not overlap, leaving out every CR;
// returns the bytes written.
size_t dropcr(const char *b, size_t n, char *out);

// The CRs among b[0, n).
size_t countcr(const char *b, size_t n);

// The ways of doing it, each faster than the one before, for tests to try
// every one this processor has.
enum class Simd { none, ssse3, avx512 };
bool hassimd(Simd how);
size_t dropcr(const char *b, size_t n, char *out, Simd how);
