#include "sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The current directory, open for the whole run: listed, locked, synced.
static int cwdfd = -1;

bool opencwd() {
  cwdfd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return cwdfd >= 0;
}

void closecwd() {
  if (cwdfd >= 0) close(cwdfd);
  cwdfd = -1;
}

bool lockcwd() {
  // On the directory itself, so that no file of ours appears; a file system
  // without flock (some network ones) runs unlocked, as before.
  return flock(cwdfd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

static bool isbatchname(const char *name) {
  size_t n = strlen(name);
  return name[0] != '.' && n > 4 && strcasecmp(name + n - 4, ".bag") == 0;
}

static bool isregular(DIR *dir, const dirent *d) {
  if (d->d_type != DT_UNKNOWN) return d->d_type == DT_REG;
  struct stat st;
  return fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool findbatches(std::string &names) {
  int fd = dup(cwdfd);
  DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (fd >= 0) close(fd);
    return false;
  }
  // readdir tells the end from a failure only by errno.
  for (;;) {
    errno = 0;
    const dirent *d = readdir(dir);
    if (!d) break;
    if (isbatchname(d->d_name) && isregular(dir, d))
      names.append(d->d_name, strlen(d->d_name) + 1);
  }
  bool ok = errno == 0;
  closedir(dir);
  return ok;
}

bool keepmode(Stream *work, const Stream *from) {
  // The owner matters when root cleans a user's batch; anyone else cannot
  // give files away, and keeps the copy as their own, so this may fail.
  if (work->st.st_uid != from->st.st_uid || work->st.st_gid != from->st.st_gid)
    (void)!fchown(work->fd, from->st.st_uid, from->st.st_gid);
  return fchmod(work->fd, from->st.st_mode & 07777) == 0;
}

static bool samefile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name is still the file batch has open, as it was at opening: not
// removed, renamed over, appended to or truncated meanwhile.
static bool unchanged(const char *name, const Stream *batch) {
  struct stat now, there;
  return fstat(batch->fd, &now) == 0 && now.st_size == batch->st.st_size &&
         now.st_mtim.tv_sec == batch->st.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == batch->st.st_mtim.tv_nsec &&
         lstat(name, &there) == 0 && samefile(there, batch->st);
}

bool replacefile(const char *work, const struct stat &wrote, const char *name,
                 const Stream *batch) {
  struct stat w;
  if (lstat(work, &w) < 0 || !samefile(w, wrote)) return false;
  // What changed after the check, in the moment before the rename, is lost;
  // nothing earlier is.
  if (!unchanged(name, batch)) {
    unlink(work);
    return false;
  }
  if (rename(work, name) < 0) return false;
  // Else a crash could bring the old batch back after it was reported clean.
  return fsync(cwdfd) == 0;
}

void removework(const char *work, const struct stat &wrote) {
  struct stat w;
  if (lstat(work, &w) == 0 && samefile(w, wrote)) unlink(work);
}
