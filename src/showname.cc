#include "showname.h"

// Stand-in until the escaping lands from main.
std::string showname(const char *name) {
  return name;
}
