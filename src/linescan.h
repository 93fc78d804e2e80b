#pragma once

#include <cstddef>

// Bytes linescan looks at in one step.
constexpr size_t SCANSTEP = 256;

// Looks through b[0, n) in steps of SCANSTEP bytes, b[0, SCANSTEP) first,
// each while the byte after it is there too, for a line feed followed by the
// byte c. Returns the offset of the first such c, unless a step before it
// holds no line feed at all: then the offset of that step; the offset of the
// first step not looked at if neither is found. Every step in front of the
// offset returned holds a line feed.
size_t linescan(const char *b, size_t n, char c);

// The ways of doing it, for tests to try every one this processor has.
enum class Scan { bytes, sse2, avx2, avx512, neon };
bool hasscan(Scan how);
size_t linescan(const char *b, size_t n, char c, Scan how);
