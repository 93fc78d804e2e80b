// What the text-mode rules make of some bytes, written as plainly as can be,
// for the fuzz targets to hold trellan's fast code against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

inline void putfile(const char *name, const uint8_t *data, size_t size) {
  FILE *f = fopen(name, "wb");
  fwrite(data, 1, size, f);
  fclose(f);
}
