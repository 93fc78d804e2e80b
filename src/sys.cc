#include "sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

// The current directory, open for the whole run: listed, locked, synced.
static int cwdfd = -1;

// Whether the batch at hand is leased: a writer's open then shows.
static bool leased;
static volatile sig_atomic_t leasefd = -1; // its descriptor, for onbreak

// The access ACL, as the kernel stores it among the extended attributes.
static const char ACLNAME[] = "system.posix_acl_access";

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

bool isbatchname(const char *name) {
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

// A writer's open breaks the lease: it signals us, then waits until we let
// go or the system's lease-break-time (45 s) runs out. We let go at once, so
// that the writer goes on; the check before the rename sees the lease gone.
static void onbreak(int) {
  int saved = errno;
  if (leasefd >= 0) fcntl(leasefd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

bool leasebatch(const Reader *batch) {
  return leasefile(batch->fd);
}

bool leasefile(int fd) {
  static bool handled = false;
  if (!handled) {
    struct sigaction sa = {};
    sa.sa_handler = onbreak;
    sa.sa_flags = SA_RESTART; // reads and writes go on as if nothing came
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, nullptr);
    handled = true;
  }
  leasefd = -1;
  leased = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  leasefd = leased ? fd : -1;
  // EACCES: not our file and no CAP_LEASE; EINVAL: no leases here. Else the
  // batch is open for writing somewhere.
  return leased || errno != EAGAIN;
}

// The extended attribute name of from given to to; value is room to use.
static bool copyattr(int to, int from, const char *name,
                     std::vector<char> &value) {
  if (value.empty()) value.resize(256);
  ssize_t len;
  while ((len = fgetxattr(from, name, value.data(), value.size())) < 0 &&
         errno == ERANGE)
    value.resize(value.size() * 4);
  if (len < 0) return errno == ENODATA; // removed since the listing
  if (fsetxattr(to, name, value.data(), len, 0) == 0) return true;
  // Others' namespaces: only root may set trusted.*, and security.* belongs
  // to the security modules.
  bool others =
      strncmp(name, "trusted.", 8) == 0 || strncmp(name, "security.", 9) == 0;
  return others && (errno == EPERM || errno == EACCES);
}

// The extended attributes of from given to to. The ACL comes along because
// it is one (system.posix_acl_access): without it the group bits of the mode
// would grant the owning group what the mask granted named users.
static bool copyattrs(int to, int from) {
  char small[1024];
  std::vector<char> big;
  char *names = small;
  ssize_t n = flistxattr(from, small, sizeof small);
  // Grown between two calls: ask again.
  while (n < 0 && errno == ERANGE) {
    n = flistxattr(from, nullptr, 0);
    if (n < 0) return false;
    big.resize(n + 1);
    names = big.data();
    n = flistxattr(from, names, big.size());
  }
  if (n < 0) return errno == ENOTSUP;
  bool acl = false;
  std::vector<char> value;
  for (const char *name = names; name < names + n; name += strlen(name) + 1) {
    // The ACL last: it may take the owner's write bit, which setting user.*
    // needs.
    if (strcmp(name, ACLNAME) == 0)
      acl = true;
    else if (!copyattr(to, from, name, value))
      return false;
  }
  if (acl) return copyattr(to, from, ACLNAME, value);
  // An ACL the copy inherited from the directory's default ACL.
  return fremovexattr(to, ACLNAME) == 0 || errno == ENODATA || errno == ENOTSUP;
}

bool keepmode(Writer *work, const Reader *from) {
  const struct stat &b = from->st;
  uid_t uid = work->st.st_uid;
  gid_t gid = work->st.st_gid;
  // Root gives the copy to the batch's owner; a member of the batch's group
  // can give it the group alone. What cannot be given stays the runner's.
  if (uid != b.st_uid || gid != b.st_gid) {
    if (fchown(work->fd, b.st_uid, b.st_gid) == 0) {
      uid = b.st_uid;
      gid = b.st_gid;
    } else if (gid != b.st_gid && fchown(work->fd, -1, b.st_gid) == 0) {
      gid = b.st_gid;
    }
  }
  // Before the mode: a read-only mode would forbid setting user.*.
  if (!copyattrs(work->fd, from->fd)) return false;
  // A set-ID bit runs the program as its owner or group: never as the
  // runner's instead of the batch's, as cp -p and install have it.
  mode_t mode = b.st_mode & 07777;
  if (uid != b.st_uid) mode &= ~S_ISUID;
  if (gid != b.st_gid) mode &= ~S_ISGID;
  return fchmod(work->fd, mode) == 0;
}

bool syncdir(const char *dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool isfile(const char *name, const struct stat &st) {
  struct stat there;
  return stat(name, &there) == 0 && there.st_dev == st.st_dev &&
         there.st_ino == st.st_ino;
}

static bool samefile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool leaseheld(int fd) {
  return !leased || leasefd != fd || fcntl(fd, F_GETLEASE) == F_RDLCK;
}

// Removed, renamed over, appended to or truncated, its mode, owner, ACL,
// attributes or links changed (the change time), or opened for writing.
const char *changedhow(const char *name, const Reader *batch) {
  struct stat now, there;
  const struct stat &then = batch->st;
  if (fstat(batch->fd, &now) < 0) return strerror(errno);
  if (now.st_size != then.st_size ||
      now.st_mtim.tv_sec != then.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != then.st_mtim.tv_nsec)
    return "written to during the run";
  if (now.st_ctim.tv_sec != then.st_ctim.tv_sec ||
      now.st_ctim.tv_nsec != then.st_ctim.tv_nsec)
    return "its mode, owner, attributes or links changed during the run";
  if (!leaseheld(batch->fd)) return "opened for writing during the run";
  if (lstat(name, &there) < 0 || !samefile(there, then))
    return "removed or replaced during the run";
  return nullptr;
}

const char *replacefile(const char *work, const struct stat &wrote,
                        const char *name, const Reader *batch) {
  struct stat w;
  if (lstat(work, &w) < 0 || !samefile(w, wrote))
    return "its copy in output.nws was removed or replaced";
  // What changed after the check, in the moment before the rename, is lost;
  // nothing earlier is.
  if (const char *why = changedhow(name, batch)) {
    unlink(work);
    return why;
  }
  if (rename(work, name) < 0) return strerror(errno);
  // Else a crash could bring the old batch back after it was reported clean.
  if (fsync(cwdfd) < 0) return strerror(errno);
  return nullptr;
}

void removework(const char *work, const struct stat &wrote) {
  struct stat w;
  if (lstat(work, &w) == 0 && samefile(w, wrote)) unlink(work);
}
