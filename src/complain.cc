/*
 * Pairs a message line on standard output with its reason on standard error, flushing the first
 * before the second; stored error numbers become words through syswhy.
 */
#include "complain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch.h"
#include "globals.h"
#include "showname.h"

void complain(const char *what, const std::string &name, const char *why) {
  std::string shown = showname(name.c_str());
  printf("%s %s\n", what, shown.c_str());
  // Standard output is line-buffered, standard error not: each reason
  // follows its message when both go to one file.
  fflush(stdout);
  fprintf(stderr, "trellan: %s: %s\n", shown.c_str(), why);
}

void complainwork(const char *what, const char *why) {
  printf("%s\n", what);
  fflush(stdout);
  // The temporary strings last until fprintf returns, so their c_str() pointers hold.
  fprintf(stderr, "trellan: %s: %s\n",
          showname((opts.where + WORKFILE).c_str()).c_str(), why);
}

void warn(const std::string &text) {
  fflush(stdout);
  fprintf(stderr, "trellan: %s\n", text.c_str());
}

const char *whyfailed(const Reader *r) {
  return syswhy(r->errnum);
}

const char *whyfailed(const Writer *w) {
  return syswhy(w->errnum);
}

const char *syswhy(int e) {
  // For 0 strerror would report success under a failure message.
  return strerror(e ? e : EIO);
}
