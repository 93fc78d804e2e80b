// Names as they may be shown on a terminal.
#pragma once

#include <string>

// name as printed in messages and reports: a backslash becomes two, and
// each byte of a control character (below 0x20, 0x7f, or U+0080 to U+009F
// in UTF-8) or of anything that is not valid UTF-8 becomes a backslash and
// three octal digits, as "ls -b" shows it. Any other name is unchanged.
std::string showname(const char *name);
