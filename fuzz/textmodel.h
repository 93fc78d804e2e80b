// What the text-mode rules make of some bytes, written as plainly as can be,
// for the fuzz targets to hold trellan's fast code against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "linescan.h"
#include "stream.h"

// The lines the rules give: the Ctrl-Zs that end the file are no text, every
// CR is dropped, and a line ends after its LF or its MAXLINEth character.
inline std::vector<std::string> textlines(const uint8_t *data, size_t size) {
  while (size > 0 && data[size - 1] == 0x1a)
    size--;
  std::string text;
  for (size_t i = 0; i < size; i++)
    if (data[i] != '\r') text += char(data[i]);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t n = 0;
    while (at + n < text.size() && n < size_t(MAXLINE) && text[at + n] != '\n')
      n++;
    if (at + n < text.size() && n < size_t(MAXLINE)) n++; // the LF
    lines.push_back(text.substr(at, n));
    at += n;
  }
  return lines;
}

// What linescan returns, put another way: the first of the c after the first
// line feed followed by c, the first step without a line feed, and the end of
// the steps it looks at.
inline size_t scanmodel(const char *b, size_t n, char c) {
  std::string s(b, n);
  if (n <= SCANSTEP) return 0;
  size_t looked = (n - 1) / SCANSTEP * SCANSTEP;
  size_t found = std::min(s.find(std::string("\n") + c), looked - 1) + 1;
  for (size_t at = 0; at < found; at += SCANSTEP)
    if (s.find('\n', at) >= at + SCANSTEP) return at;
  return found;
}

inline void putfile(const char *name, const uint8_t *data, size_t size) {
  FILE *f = fopen(name, "wb");
  fwrite(data, 1, size, f);
  fclose(f);
}
