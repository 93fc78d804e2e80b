// What the text-mode rules make of some bytes, written as plainly as can be,
// for the fuzz targets to hold trellan's fast code against.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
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

// Whether a line begins with "#! rnews".
inline bool rnewsline(const std::string &line) {
  return line.compare(0, 8, "#! rnews") == 0;
}

// The count of a separator line: "#! rnews " and 1 to 18 digits; -1 if none.
inline long long modelcount(const std::string &line) {
  if (line.compare(0, 9, "#! rnews ") != 0) return -1;
  size_t n = 0;
  while (9 + n < line.size() && isdigit((unsigned char)line[9 + n]))
    n++;
  if (n == 0 || n > 18) return -1;
  return std::stoll(line.substr(9, n));
}

// The text cut into articles: a new one at every line that begins with
// "#! rnews", unless it lies inside a counted article: before the end of the
// count of the separator line before it, where that count is valid (its line
// ends in an LF, and the count ends at the end of the text, or after an LF
// right before a line that begins with "#! rnews").
inline std::vector<std::string> articlesof(const uint8_t *data, size_t size) {
  std::vector<std::string> lines = textlines(data, size);
  std::string text;
  for (const std::string &l : lines)
    text += l;
  auto valid = [&](size_t end) {
    return end == text.size() ||
           (end < text.size() && end > 0 && text[end - 1] == '\n' &&
            text.compare(end, 8, "#! rnews") == 0);
  };
  std::vector<std::string> parts;
  long long cend = -1;
  size_t at = 0;
  for (const std::string &line : lines) {
    bool inside = cend >= 0 && (long long)at < cend && valid(cend);
    if (parts.empty() || (rnewsline(line) && !inside)) parts.emplace_back();
    if (rnewsline(line) && !inside) {
      long long n = modelcount(line);
      cend = n >= 0 && line.back() == '\n' ? at + line.size() + n : -1;
    }
    parts.back() += line;
    at += line.size();
  }
  return parts;
}

// An article as written: the digits after its "#! rnews " replaced by the
// bytes after its first LF, unless they say that number already.
inline std::string truecounted(std::string part) {
  if (part.compare(0, 9, "#! rnews ") != 0) return part;
  size_t n = 0;
  while (9 + n < part.size() && n + 9 < size_t(MAXLINE) &&
         isdigit((unsigned char)part[9 + n]))
    n++;
  if (n == 0) return part;
  size_t lf = part.find('\n');
  std::string count =
      std::to_string(lf == std::string::npos ? 0 : part.size() - lf - 1);
  std::string digits = part.substr(9, n);
  size_t z = digits.find_first_not_of('0');
  if ((z == std::string::npos ? "0" : digits.substr(z)) != count)
    part.replace(9, n, count);
  return part;
}

// Whether out can be the batch cleaned: some of its articles, whole, in
// order, each as written; all of them when none was killed.
inline bool cleanedfrom(const uint8_t *data, size_t size,
                        const std::string &out, long long killed,
                        long long kept) {
  std::vector<std::string> parts;
  for (const std::string &p : articlesof(data, size))
    parts.push_back(truecounted(p));
  std::string all;
  for (const std::string &p : parts)
    all += p;
  if (killed == 0 && out != all) return false;
  if (kept == 0 && !out.empty()) return false;
  if (size_t(killed + kept) > parts.size()) return false;
  std::set<size_t> ends = {0};
  for (const std::string &p : parts) {
    std::set<size_t> next = ends;
    for (size_t e : ends)
      if (out.compare(e, p.size(), p) == 0) next.insert(e + p.size());
    ends = next;
  }
  return ends.count(out.size()) > 0;
}

// Whether the file is a compressed batch, or one refused as such.
inline bool packed(const char *name) {
  Stream *s = opentext(name);
  Packing p;
  bool plain =
      s && packing(s->fd, &p) && !p.refused && p.method == Method::none;
  if (s) closefile(s);
  return !plain;
}

inline void putfile(const char *name, const uint8_t *data, size_t size) {
  FILE *f = fopen(name, "wb");
  fwrite(data, 1, size, f);
  fclose(f);
}

inline std::string getfile(const char *name) {
  std::string s;
  FILE *f = fopen(name, "rb");
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    s.append(buf, n);
  fclose(f);
  return s;
}
