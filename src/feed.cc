#include "feed.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "globals.h"
#include "showname.h"

static bool samefile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size;
}

// Runs the command with fd as its standard input; true when it exits 0.
static bool run(int fd) {
  fflush(stdout); // its output follows ours, not the other way round
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(fd, 0) < 0) _exit(126);
    execl("/bin/sh", "sh", "-c", opts.feed, (char *)nullptr);
    _exit(127);
  }
  if (pid < 0) return false;
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool feedbatch(const char *name, const struct stat &cleaned) {
  // Only the file this run cleaned: not one a transfer put in its place.
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st, now;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && samefile(st, cleaned) &&
            run(fd) && lstat(name, &now) == 0 && samefile(now, st) &&
            unlink(name) == 0;
  if (fd >= 0) close(fd);
  // Else a crash could bring back a batch the server has taken, and it
  // would be fed again.
  int dir = ok ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (ok && (dir < 0 || fsync(dir) < 0)) ok = false;
  if (dir >= 0) close(dir);
  if (!ok)
    printf("Error feeding %s\n", showname((opts.where + name).c_str()).c_str());
  return ok;
}
