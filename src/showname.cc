// A batch name is chosen by whoever dropped the batch: printed raw, its
// escape sequences would work the reader's terminal, and a newline in it
// could forge report lines of other batches.
#include "showname.h"

// Bytes in the valid UTF-8 character at s (1 to 4), or 0 when none starts
// there: no overlong form, no surrogate, nothing above U+10FFFF.
static int utf8len(const unsigned char *s) {
  auto cont = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(s[1]) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    return s[1] >= lo && s[1] <= hi && cont(s[2]) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return s[1] >= lo && s[1] <= hi && cont(s[2]) && cont(s[3]) ? 4 : 0;
  }
  return 0;
}

static void octal(std::string &out, unsigned char c) {
  out += '\\';
  out += char('0' + (c >> 6));
  out += char('0' + (c >> 3 & 7));
  out += char('0' + (c & 7));
}

std::string showname(const char *name) {
  std::string out;
  auto *s = reinterpret_cast<const unsigned char *>(name);
  while (*s) {
    int n = utf8len(s);
    // U+0080 to U+009F are C1 controls: 0xc2 0x80 to 0xc2 0x9f.
    bool control = n == 0 || *s < 0x20 || *s == 0x7f ||
                   (n == 2 && s[0] == 0xc2 && s[1] < 0xa0);
    if (control) {
      // Byte by byte: an invalid sequence may hide a valid start after it.
      for (int k = 0; k < (n ? n : 1); k++)
        octal(out, s[k]);
      s += n ? n : 1;
    } else if (*s == '\\') {
      out += "\\\\";
      s++;
    } else {
      out.append(reinterpret_cast<const char *>(s), n);
      s += n;
    }
  }
  return out;
}
