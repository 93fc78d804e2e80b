/*
 * Steps back from the end, then cuts once.
 */
#include "rtrim.h"

#include <cstring>

void rtrim(char *string) {
  size_t n = strlen(string);
  // In an all-blank string n stops at 0.
  while (n > 0 && (string[n - 1] == ' ' || string[n - 1] == '\n' ||
                   string[n - 1] == '\r'))
    n--;
  string[n] = '\0';
}
