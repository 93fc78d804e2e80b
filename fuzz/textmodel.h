// What the text-mode rules make of some bytes, written as plainly as can be,
// for the fuzz targets to hold trellan's fast code against.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "globals.h"
#include "killlist.h"
#include "linescan.h"
#include "reader.h"
#include "writer.h"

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

// The count of a separator line as rnews reads it, atol after "#! rnews":
// blanks, a '+', digits; -1 unless 1 to 2^63 - 1. at: where what follows
// the count begins (after "#! rnews" when it has no digits).
inline long long modelcount(const std::string &line, size_t *at = nullptr) {
  if (at) *at = 8;
  if (line.compare(0, 8, "#! rnews") != 0) return -1;
  size_t i = 8;
  while (i < line.size() && strchr(" \t\v\f", line[i]) && line[i] != '\0')
    i++;
  if (i < line.size() && line[i] == '+') i++;
  size_t from = i;
  while (i < line.size() && isdigit((unsigned char)line[i]))
    i++;
  if (i == from) return -1;
  if (at) *at = i;
  std::string digits = line.substr(from, i - from);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty() || digits.size() > 19 ||
      (digits.size() == 19 && digits > "9223372036854775807"))
    return -1;
  return std::stoll(digits);
}

// Where each character of the text stands among the bytes: the text is the
// bytes less their CRs and the Ctrl-Zs that end them.
inline std::vector<size_t> placesof(const uint8_t *data, size_t size) {
  while (size > 0 && data[size - 1] == 0x1a)
    size--;
  std::vector<size_t> places;
  for (size_t i = 0; i < size; i++)
    if (data[i] != '\r') places.push_back(i);
  return places;
}

// The text cut into articles: a new one at every line that begins with
// "#! rnews", unless it lies inside a counted article: before the end of the
// count of the separator line before it, where that count is valid (its line
// ends in an LF). Valid first as rnews reads the count, in the bytes, CRs
// and all, from right after the line's LF: they end at the end of the bytes
// (the Ctrl-Zs that end them not counted) or past it, or after an LF right
// before a line that begins with "#! rnews"; the count then ends in the text
// where those bytes end. Else in the text: the count ends at or past the end
// of the text, or after an LF right before a line that begins with
// "#! rnews".
inline std::vector<std::string> articlesof(const uint8_t *data, size_t size) {
  std::vector<std::string> lines = textlines(data, size);
  std::vector<size_t> places = placesof(data, size);
  size_t bytes = size;
  while (bytes > 0 && data[bytes - 1] == 0x1a)
    bytes--;
  std::string text;
  for (const std::string &l : lines)
    text += l;
  // A count past the end frames the rest: a transfer cut short.
  auto valid = [&](size_t end) {
    return end >= text.size() ||
           (end < text.size() && end > 0 && text[end - 1] == '\n' &&
            text.compare(end, 8, "#! rnews") == 0);
  };
  std::vector<std::string> parts;
  long long cend = -1;
  size_t at = 0;
  for (const std::string &line : lines) {
    bool inside = cend >= 0 && (long long)at < cend;
    if (parts.empty() || (rnewsline(line) && !inside)) parts.emplace_back();
    if (rnewsline(line) && !inside) {
      long long n = modelcount(line);
      cend = -1;
      if (n >= 0 && line.back() == '\n') {
        size_t from = places[at + line.size() - 1] + 1; // after the LF
        if ((unsigned long long)n >= bytes - from) {
          cend = text.size(); // the rest of the batch
        } else if (data[from + n - 1] == '\n' && size - from - n >= 8 &&
                   memcmp(data + from + n, "#! rnews", 8) == 0) {
          cend = std::lower_bound(places.begin(), places.end(), from + n) -
                 places.begin();
        } else if (valid(at + line.size() + n)) {
          cend = at + line.size() + n;
        }
      }
    }
    parts.back() += line;
    at += line.size();
  }
  return parts;
}

// An article as written: its separator line as it is when its count
// (read within the line's first MAXLINE characters) says the bytes after its
// first LF, else "#! rnews N" with the true N and what followed the count;
// nothing at all when no byte follows.
inline std::string truecounted(std::string part) {
  if (!rnewsline(part)) return part;
  size_t lf = part.find('\n');
  long long n = lf == std::string::npos ? 0 : part.size() - lf - 1;
  if (n == 0) return "";
  size_t at;
  std::string first = part.substr(0, std::min(lf + 1, size_t(MAXLINE)));
  if (modelcount(first, &at) == n) return part;
  return "#! rnews " + std::to_string(n) + part.substr(at);
}

// An article's Newsgroups value as the news server reads it: the first
// field of its header (its lines up to the first empty one) named
// Newsgroups in any case and followed by a colon, its continuation lines
// joined on without their line feeds, cut at a NUL, white space around it
// removed. Only a line that follows a line feed (or starts the text) can
// begin a field, be empty or continue one. start: whether the article's
// first line is such a line. Empty when there is no field.
inline std::string modelvalue(const std::vector<std::string> &lines,
                              bool start) {
  std::string value;
  bool field = false;
  for (const std::string &line : lines) {
    std::string text =
        line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    if (start && field && (line[0] == ' ' || line[0] == '\t')) {
      value += text;
    } else if (start && field) {
      break;
    } else if (start && line == "\n") {
      break;
    } else if (start && line.size() >= 11 && line[10] == ':' &&
               strncasecmp(line.c_str(), "newsgroups", 10) == 0) {
      field = true;
      value = text.substr(11);
    } else if (!start && field) {
      value += text;
    }
    start = line.back() == '\n';
  }
  value = value.substr(0, value.find('\0'));
  size_t from = value.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return "";
  return value.substr(from, value.find_last_not_of(" \t\r\n") + 1 - from);
}

// Whether the kill list loaded kills an article of that value: by its start
// (the first LINEBUF - 1 characters), or with opts.anygroup by any group
// (split at commas, white space removed, each cut the same way).
inline bool modelkills(const std::string &value) {
  if (listed(value.substr(0, LINEBUF - 1).c_str())) return true;
  if (!opts.anygroup) return false;
  std::string group;
  for (size_t i = 0; i <= value.size(); i++) {
    if (i == value.size() || value[i] == ',') {
      if (listed(group.substr(0, LINEBUF - 1).c_str())) return true;
      group.clear();
    } else if (value[i] != ' ' && value[i] != '\t') {
      group += value[i];
    }
  }
  return false;
}

// Whether out is the batch cleaned against the kill list loaded: every
// article the model kills left out, every other one kept whole, in order,
// as written, and the counts reported true. Lines ahead of the first
// separator line go with its article, unless they hold a field or an empty
// line: then they are an article of their own.
inline bool cleanedfrom(const uint8_t *data, size_t size,
                        const std::string &out, long long killed,
                        long long kept) {
  std::vector<std::string> parts = articlesof(data, size);
  // Each part's lines as the text's lines fall in it.
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> all = textlines(data, size);
  size_t k = 0;
  for (const std::string &p : parts) {
    lines.emplace_back();
    for (size_t got = 0; got < p.size(); got += all[k++].size())
      lines.back().push_back(all[k]);
  }
  std::vector<bool> starts;
  bool start = true;
  for (const auto &ls : lines) {
    starts.push_back(start);
    for (const std::string &l : ls)
      start = l.back() == '\n';
  }
  std::string junk; // lines ahead of the first separator line, with it
  if (parts.size() > 1 && !rnewsline(lines[0][0])) {
    bool alone = false;
    bool st = true;
    for (const std::string &l : lines[0]) {
      if (st && (l == "\n" || (l.size() >= 11 && l[10] == ':' &&
                               strncasecmp(l.c_str(), "newsgroups", 10) == 0)))
        alone = true;
      st = l.back() == '\n';
    }
    if (!alone) {
      junk = parts[0];
      lines[1].insert(lines[1].begin(), lines[0].begin(), lines[0].end());
      starts[1] = true;
      parts.erase(parts.begin());
      lines.erase(lines.begin());
      starts.erase(starts.begin());
    }
  }
  // The last article, kept, whose count runs past the end of the bytes (a
  // transfer cut short) keeps its count as it stood.
  std::vector<size_t> places = placesof(data, size);
  std::string want;
  long long nkilled = 0;
  size_t at = 0; // where the part begins in the text
  for (size_t i = 0; i < parts.size(); i++) {
    std::string lead = i == 0 ? junk : "";
    bool killed = modelkills(modelvalue(lines[i], starts[i]));
    if (killed) nkilled++;
    std::string part = truecounted(parts[i]);
    size_t lf = parts[i].find('\n');
    if (i + 1 == parts.size() && rnewsline(parts[i]) &&
        lf != std::string::npos && lf < size_t(MAXLINE) &&
        parts[i].size() > lf + 1) {
      long long n = modelcount(parts[i].substr(0, lf + 1));
      long long after = size - (places[at + lead.size() + lf] + 1);
      if (n > after) part = parts[i];
    }
    if (!killed) want += lead + part;
    at += parts[i].size() + lead.size();
  }
  return out == want && killed == nkilled &&
         kept == (long long)parts.size() - nkilled;
}

// Whether the file is a compressed batch, or one refused as such.
inline bool packed(const char *name) {
  Reader *s = opentext(name);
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
