#include "substr.h"

#include <cstring>

void substr(char *new_string, const char *pass_string, int start, int len) {
  // strnlen stops at the terminator of a shorter source, so nothing past it
  // is read. It and memcpy took a tenth of the instructions a byte loop
  // took, once an article.
  size_t before = start > 0 ? start : 0;
  if (strnlen(pass_string, before) < before) {
    new_string[0] = '\0';
    return;
  }
  size_t n = len > 0 ? strnlen(pass_string + before, len) : 0;
  memcpy(new_string, pass_string + before, n);
  new_string[n] = '\0';
}
