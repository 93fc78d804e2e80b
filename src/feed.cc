#include "feed.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch.h"
#include "complain.h"
#include "globals.h"
#include "sys.h"

Cleaned cleaned = {-1, {}};

int openfeed(const struct stat &wrote) {
  if (!opts.feed || opts.dryrun) return -1;
  int fd = open(WORKFILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) < 0 || st.st_dev != wrote.st_dev ||
                  st.st_ino != wrote.st_ino)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

void tofeed(int fd) {
  if (fd >= 0 && fstat(fd, &cleaned.st) < 0) {
    close(fd);
    fd = -1;
  }
  cleaned.fd = fd;
}

// Whether the file is as cleanbatch left it: not written to since.
static bool asleft(const struct stat &st) {
  const struct stat &was = cleaned.st;
  return st.st_dev == was.st_dev && st.st_ino == was.st_ino &&
         st.st_size == was.st_size && st.st_mtim.tv_sec == was.st_mtim.tv_sec &&
         st.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

// Runs the command with fd as its standard input, where trellan started and
// with TRELLAN_BATCH set to batch. Null when it exits 0, else why not.
static const char *run(int fd, const std::string &batch) {
  fflush(stdout); // its output follows ours, not the other way round
  pid_t pid = fork();
  if (pid == 0) {
    // Not the batch directory, where an uploader could plant a command of
    // the same name.
    if (dup2(fd, 0) < 0 || fchdir(startdir) < 0 || lseek(0, 0, SEEK_SET) < 0 ||
        setenv("TRELLAN_BATCH", batch.c_str(), 1) < 0)
      _exit(126);
    execl("/bin/sh", "sh", "-c", opts.feed, (char *)nullptr);
    _exit(127);
  }
  if (pid < 0) return syswhy(errno);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return syswhy(errno);
  static std::string why;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return nullptr;
  why = WIFEXITED(status) ? "the command exited with status " +
                                std::to_string(WEXITSTATUS(status))
                          : "the command was ended by signal " +
                                std::to_string(WTERMSIG(status));
  return why.c_str();
}

// Why the batch cannot be fed, or null once it is fed and removed.
static const char *feed(const char *name, int fd) {
  struct stat st;
  if (fd < 0) return "the cleaned batch could not be opened";
  // A writer now, or one since the batch was cleaned (its owner may open
  // it), and the bytes are no longer those this run cleaned.
  if (!leasefile(fd)) return "held open for writing by another program";
  if (fstat(fd, &st) < 0) return syswhy(errno);
  if (!asleft(st)) return "written to after it was cleaned";
  if (const char *why = run(fd, opts.where + name)) return why;
  if (!leaseheld(fd) || fstat(fd, &st) < 0 || !asleft(st))
    return "written to during the feed";
  if (lstat(name, &st) < 0 || !asleft(st))
    return "removed or replaced during the feed";
  if (unlink(name) < 0) return syswhy(errno);
  // Else a crash could bring back a batch the server has taken, and it
  // would be fed again.
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) < 0) {
    const char *why = syswhy(errno);
    if (dir >= 0) close(dir);
    return why;
  }
  close(dir);
  return nullptr;
}

bool feedbatch(const char *name) {
  const char *why = feed(name, cleaned.fd);
  if (cleaned.fd >= 0) close(cleaned.fd);
  cleaned.fd = -1;
  if (why) complain("Error feeding", opts.where + name, why);
  return !why;
}
