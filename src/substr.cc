#include "substr.h"

void substr(char *new_string, const char *pass_string, int start, int len) {
  // Walk to start one character at a time so as never to read past the
  // terminator of a shorter source.
  for (int k = 0; k < start; k++) {
    if (pass_string[k] == '\0') {
      new_string[0] = '\0';
      return;
    }
  }
  int i = 0;
  for (int j = start; i < len && pass_string[j] != '\0'; i++, j++)
    new_string[i] = pass_string[j];
  new_string[i] = '\0';
}
