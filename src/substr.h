#pragma once

// Copies at most len characters of pass_string, from place start on, into
// new_string (room for len + 1 bytes) and terminates it. Empty when start is
// at or past the end of pass_string; never reads past its terminator.
void substr(char *new_string, const char *pass_string, int start, int len);
