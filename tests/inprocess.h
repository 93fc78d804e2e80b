// Cleaning a batch inside the test process, for the table tests that try
// every read block size.
#pragma once

#include <string>

#include "e2e.h"

// The two report lines of a batch, as trellan prints them.
std::string report(const std::string &name, size_t oldlen, size_t newlen,
                   int killed, int kept);

// Cleans news.bag in dir against its kill list "kill", reading blocks of
// the given size, by any group of a cross-post when any is set; returns what
// it printed.
std::string cleanhere(const TempDir &dir, size_t block, bool any = false);
