/*
 * A preloaded library for the crash-state explorer: appends to the file
 * named by CRASH_LOG every call of the process (and of the commands it
 * starts) that changes a file system, in the order made, for the test to
 * replay the states a power cut may leave. One record a call, written with
 * one write(2) so that processes do not mix their records:
 *
 *   C dir name ino mode   a file created (open with O_CREAT that made it;
 *                         dir 0 and name "-" for one of no name, O_TMPFILE)
 *   W ino off len\n BYTES a write, pwrite, writev or copy_file_range
 *   T ino len             ftruncate, or an open with O_TRUNC
 *   M ino mode            fchmod, fchown or an extended attribute set or
 *                         removed: the mode the file has afterwards
 *   S ino                 fsync or fdatasync of a file
 *   D dir                 fsync or fdatasync of a directory
 *   R dir name dir name   rename
 *   U dir name            unlink
 *   L dir name dir name   link
 *   P                     a command started by the run (its first call)
 *
 * Files and directories are named by inode number, names by the last part
 * of the path (the test's names hold no blank). Only regular files and
 * directories are recorded; calls that fail are not.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Appends one record: the head, then len bytes of data. */
static void put(const char *head, const void *data, size_t len) {
  const char *path = getenv("CRASH_LOG");
  if (!path) return;
  int saved = errno;
  int fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    size_t n = strlen(head);
    char *rec = malloc(n + len);
    if (rec) {
      memcpy(rec, head, n);
      if (len) memcpy(rec + n, data, len);
      ssize_t w = REAL(write)(fd, rec, n + len);
      (void)w;
      free(rec);
    }
    REAL(close)(fd);
  }
  errno = saved;
}

static void setup(void) __attribute__((constructor));
static void setup(void) {
  if (getenv("CRASH_CHILD"))
    put("P\n", NULL, 0);
  else
    setenv("CRASH_CHILD", "1", 1);
}

/* The inode of the regular file or directory fd; 0 for anything else. */
static unsigned long long inode(int fd, int *dir, mode_t *mode) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) < 0) return 0;
  if (dir) *dir = S_ISDIR(st.st_mode);
  if (mode) *mode = st.st_mode & 07777;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? st.st_ino : 0;
}

/* The directory of path as an inode, and its last part in *name. */
static unsigned long long parent(const char *path, const char **name) {
  const char *slash = strrchr(path, '/');
  char dir[4096];
  *name = path;
  if (!slash) {
    strcpy(dir, ".");
  } else {
    size_t n = slash == path ? 1 : (size_t)(slash - path);
    if (n >= sizeof dir) return 0;
    memcpy(dir, path, n);
    dir[n] = '\0';
    *name = slash + 1;
  }
  struct stat st;
  return stat(dir, &st) == 0 ? st.st_ino : 0;
}

static void putwrite(int fd, const void *buf, ssize_t n, off_t off) {
  int dir = 0;
  unsigned long long ino = inode(fd, &dir, NULL);
  if (n <= 0 || !ino || dir) return;
  char head[96];
  snprintf(head, sizeof head, "W %llu %lld %zd\n", ino, (long long)off, n);
  put(head, buf, n);
}

/* A write at the file's offset, which has moved past it. */
static void putwritten(int fd, const void *buf, ssize_t n) {
  if (n > 0) putwrite(fd, buf, n, lseek(fd, 0, SEEK_CUR) - n);
}

static void putmode(int fd) {
  mode_t mode = 0;
  unsigned long long ino = inode(fd, NULL, &mode);
  char head[64];
  snprintf(head, sizeof head, "M %llu %o\n", ino, (unsigned)mode);
  if (ino) put(head, NULL, 0);
}

static int openv(const char *file, int flags, mode_t mode,
                 int (*real)(const char *, int, ...)) {
  struct stat st;
  int existed = lstat(file, &st) == 0;
  int fd = real(file, flags, mode);
  if (fd < 0) return fd;
  char head[4200];
  int dir = 0;
  mode_t now = 0;
  unsigned long long ino = inode(fd, &dir, &now);
  if (!ino || dir) return fd;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    /* No name; but a new file, whose number an earlier one may have had. */
    snprintf(head, sizeof head, "C 0 - %llu %o\n", ino, (unsigned)now);
    put(head, NULL, 0);
  } else if ((flags & O_CREAT) && !existed) {
    const char *name;
    unsigned long long d = parent(file, &name);
    snprintf(head, sizeof head, "C %llu %s %llu %o\n", d, name, ino,
             (unsigned)now);
    put(head, NULL, 0);
  } else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
    snprintf(head, sizeof head, "T %llu 0\n", ino);
    put(head, NULL, 0);
  }
  return fd;
}

#define OPEN(name)                                                             \
  int name(const char *file, int flags, ...) {                                 \
    va_list ap;                                                                \
    va_start(ap, flags);                                                       \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;    \
    va_end(ap);                                                                \
    return openv(file, flags, mode, REAL(name));                               \
  }
OPEN(open)
OPEN(open64)

int __open_2(const char *file, int flags) {
  return openv(file, flags, 0, REAL(open));
}
int __open64_2(const char *file, int flags) {
  return openv(file, flags, 0, REAL(open64));
}

ssize_t write(int fd, const void *buf, size_t n) {
  ssize_t w = REAL(write)(fd, buf, n);
  if (fd > 2) putwritten(fd, buf, w);
  return w;
}

ssize_t writev(int fd, const struct iovec *iov, int n) {
  ssize_t w = REAL(writev)(fd, iov, n);
  if (fd <= 2 || w <= 0) return w;
  char *all = malloc(w);
  if (!all) return w;
  size_t at = 0;
  for (int i = 0; i < n && at < (size_t)w; i++) {
    size_t k = iov[i].iov_len < w - at ? iov[i].iov_len : w - at;
    memcpy(all + at, iov[i].iov_base, k);
    at += k;
  }
  putwritten(fd, all, w);
  free(all);
  return w;
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
  ssize_t w = REAL(pwrite)(fd, buf, n, off);
  putwrite(fd, buf, w, off);
  return w;
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t off) {
  ssize_t w = REAL(pwrite64)(fd, buf, n, off);
  putwrite(fd, buf, w, off);
  return w;
}

ssize_t copy_file_range(int in, off64_t *inoff, int out, off64_t *outoff,
                        size_t len, unsigned flags) {
  off64_t from = inoff ? *inoff : lseek(in, 0, SEEK_CUR);
  off64_t to = outoff ? *outoff : -1;
  ssize_t n = REAL(copy_file_range)(in, inoff, out, outoff, len, flags);
  if (n <= 0) return n;
  char *buf = malloc(n);
  if (buf && pread(in, buf, n, from) == n)
    putwrite(out, buf, n, to >= 0 ? to : lseek(out, 0, SEEK_CUR) - n);
  free(buf);
  return n;
}

static int truncated(int fd, off_t len, int r) {
  int dir;
  unsigned long long ino = inode(fd, &dir, NULL);
  char head[64];
  snprintf(head, sizeof head, "T %llu %lld\n", ino, (long long)len);
  if (r == 0 && ino && !dir) put(head, NULL, 0);
  return r;
}

int ftruncate(int fd, off_t len) {
  return truncated(fd, len, REAL(ftruncate)(fd, len));
}

int ftruncate64(int fd, off64_t len) {
  return truncated(fd, len, REAL(ftruncate64)(fd, len));
}

static int synced(int fd, int r) {
  int dir = 0;
  unsigned long long ino = inode(fd, &dir, NULL);
  char head[64];
  snprintf(head, sizeof head, "%c %llu\n", dir ? 'D' : 'S', ino);
  if (r == 0 && ino) put(head, NULL, 0);
  return r;
}

int fsync(int fd) {
  return synced(fd, REAL(fsync)(fd));
}

int fdatasync(int fd) {
  return synced(fd, REAL(fdatasync)(fd));
}

int fchmod(int fd, mode_t mode) {
  int r = REAL(fchmod)(fd, mode);
  if (r == 0) putmode(fd);
  return r;
}

int fchown(int fd, uid_t uid, gid_t gid) {
  int r = REAL(fchown)(fd, uid, gid);
  if (r == 0) putmode(fd);
  return r;
}

int fsetxattr(int fd, const char *name, const void *value, size_t size,
              int flags) {
  int r = REAL(fsetxattr)(fd, name, value, size, flags);
  if (r == 0) putmode(fd);
  return r;
}

int fremovexattr(int fd, const char *name) {
  int r = REAL(fremovexattr)(fd, name);
  if (r == 0) putmode(fd);
  return r;
}

/* A record of kind c for two names, the second left out when to is null. */
static void putnames(char c, const char *from, const char *to) {
  const char *a, *b = NULL;
  unsigned long long da = parent(from, &a), db = to ? parent(to, &b) : 0;
  char head[8400];
  if (to)
    snprintf(head, sizeof head, "%c %llu %s %llu %s\n", c, da, a, db, b);
  else
    snprintf(head, sizeof head, "%c %llu %s\n", c, da, a);
  put(head, NULL, 0);
}

int rename(const char *from, const char *to) {
  int r = REAL(rename)(from, to);
  if (r == 0) putnames('R', from, to);
  return r;
}

int unlink(const char *name) {
  int r = REAL(unlink)(name);
  if (r == 0) putnames('U', name, NULL);
  return r;
}

int link(const char *from, const char *to) {
  int r = REAL(link)(from, to);
  if (r == 0) putnames('L', from, to);
  return r;
}
