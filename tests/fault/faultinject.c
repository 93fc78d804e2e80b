/*
 * A preloaded library for the tests: counts the calls trellan makes to open,
 * read, write, fsync, close, rename, unlink, flock, readdir, the stat
 * family, fcntl (the lease), fchown, fchmod and the extended attribute calls
 * (flistxattr, fgetxattr, fsetxattr, fremovexattr), and makes one of them
 * fail, or runs a command at it.
 *
 *   FAULT_AT=k       call number k (from 1, all kinds together) fails
 *   FAULT_AT=name:n  the n-th call to name (n 1 if left out) fails
 *   FAULT_ERRNO=n    with this errno (default EIO; writes: ENOSPC if unset)
 *   FAULT_DO=cmd     instead of failing, that call first runs cmd with
 *                    /bin/sh and waits for it: another program acting at a
 *                    known moment of the run
 *   FAULT_SIGNAL=n   instead of failing, that call is met by signal n
 *   FAULT_COUNT=path writes the number of calls made to path at exit
 *   FAULT_OPEN=name  opening name fails with ENOENT, as if it had vanished
 *
 * Calls on the standard streams are neither counted nor failed: the report
 * must reach the test.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

static long calls, at = -1;
static char atname[32]; /* FAULT_AT as a call's name, */
static long atnth = 1;  /* and which of its calls */
static long named;      /* calls to atname so far */

static void setup(void) __attribute__((constructor));
static void setup(void) {
  const char *s = getenv("FAULT_AT");
  if (!s) return;
  if (isdigit((unsigned char)s[0])) {
    at = atol(s);
    return;
  }
  size_t n = strcspn(s, ":");
  if (n >= sizeof atname) n = sizeof atname - 1;
  memcpy(atname, s, n);
  if (s[n] == ':') atnth = atol(s + n + 1);
}

static void report(void) __attribute__((destructor));
static void report(void) {
  const char *path = getenv("FAULT_COUNT");
  if (!path) return;
  FILE *f = fopen(path, "w");
  if (f) {
    fprintf(f, "%ld\n", calls);
    fclose(f);
  }
}

/* Runs cmd in the current directory, with nothing of ours preloaded. */
static void run(const char *cmd) {
  int saved = errno;
  pid_t pid = fork();
  if (pid == 0) {
    char *envp[] = {"PATH=/usr/bin:/bin", NULL};
    execle("/bin/sh", "sh", "-c", cmd, (char *)NULL, envp);
    _exit(127);
  }
  if (pid > 0) waitpid(pid, NULL, 0);
  errno = saved;
}

/* True when this call is the one to fail; errno is then set. */
static int fault(const char *call, int fd, int deferr) {
  if (fd >= 0 && fd <= 2) return 0;
  ++calls;
  int hit =
      atname[0] ? strcmp(call, atname) == 0 && ++named == atnth : calls == at;
  if (!hit) return 0;
  const char *cmd = getenv("FAULT_DO");
  if (cmd) {
    run(cmd);
    return 0;
  }
  const char *sig = getenv("FAULT_SIGNAL");
  if (sig) {
    raise(atoi(sig));
    return 0;
  }
  const char *e = getenv("FAULT_ERRNO");
  errno = e ? atoi(e) : deferr;
  return 1;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int openv(const char *name, int flags, mode_t mode,
                 int (*real)(const char *, int, ...)) {
  const char *gone = getenv("FAULT_OPEN");
  if (gone && strcmp(name, gone) == 0) {
    errno = ENOENT;
    return -1;
  }
  if (fault("open", -1, EIO)) return -1;
  return real(name, flags, mode);
}

#define OPEN(name)                                                             \
  int name(const char *file, int flags, ...) {                                 \
    va_list ap;                                                                \
    va_start(ap, flags);                                                       \
    mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;                  \
    va_end(ap);                                                                \
    return openv(file, flags, mode, REAL(name));                               \
  }
OPEN(open)
OPEN(open64)

/* What a fortified build calls for an open without a mode. */
int __open_2(const char *file, int flags) {
  return openv(file, flags, 0, REAL(open));
}
int __open64_2(const char *file, int flags) {
  return openv(file, flags, 0, REAL(open64));
}

ssize_t read(int fd, void *buf, size_t n) {
  return fault("read", fd, EIO) ? -1 : REAL(read)(fd, buf, n);
}

ssize_t __read_chk(int fd, void *buf, size_t n, size_t room) {
  (void)room;
  return read(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n) {
  return fault("write", fd, ENOSPC) ? -1 : REAL(write)(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec *iov, int n) {
  return fault("writev", fd, ENOSPC) ? -1 : REAL(writev)(fd, iov, n);
}

int fsync(int fd) {
  return fault("fsync", fd, EIO) ? -1 : REAL(fsync)(fd);
}

int close(int fd) {
  return fault("close", fd, EIO) ? -1 : REAL(close)(fd);
}

int rename(const char *from, const char *to) {
  return fault("rename", -1, EIO) ? -1 : REAL(rename)(from, to);
}

int unlink(const char *name) {
  return fault("unlink", -1, EIO) ? -1 : REAL(unlink)(name);
}

int flock(int fd, int op) {
  return fault("flock", fd, ENOLCK) ? -1 : REAL(flock)(fd, op);
}

#define LSTAT(name, type)                                                      \
  int name(const char *file, type *st) {                                       \
    return fault("stat", -1, EIO) ? -1 : REAL(name)(file, st);                 \
  }
#define FSTAT(name, type)                                                      \
  int name(int fd, type *st) {                                                 \
    return fault("stat", fd, EIO) ? -1 : REAL(name)(fd, st);                   \
  }
#define FSTATAT(name, type)                                                    \
  int name(int dir, const char *file, type *st, int flags) {                   \
    return fault("stat", -1, EIO) ? -1 : REAL(name)(dir, file, st, flags);     \
  }
LSTAT(lstat, struct stat)
LSTAT(lstat64, struct stat64)
FSTAT(fstat, struct stat)
FSTAT(fstat64, struct stat64)
FSTATAT(fstatat, struct stat)
FSTATAT(fstatat64, struct stat64)

#define READDIR(name, type)                                                    \
  type *name(DIR *dir) {                                                       \
    return fault("readdir", -1, EIO) ? NULL : REAL(name)(dir);                 \
  }
READDIR(readdir, struct dirent)
READDIR(readdir64, struct dirent64)

/* The third argument is an int or a pointer; passed on as the C library's
 * own fcntl takes it. */
#define FCNTL(name)                                                            \
  int name(int fd, int cmd, ...) {                                             \
    va_list ap;                                                                \
    va_start(ap, cmd);                                                         \
    void *arg = va_arg(ap, void *);                                            \
    va_end(ap);                                                                \
    return fault("fcntl", fd, EIO) ? -1 : REAL(name)(fd, cmd, arg);            \
  }
FCNTL(fcntl)
FCNTL(fcntl64)

int fchown(int fd, uid_t uid, gid_t gid) {
  return fault("fchown", fd, EPERM) ? -1 : REAL(fchown)(fd, uid, gid);
}

int fchmod(int fd, mode_t mode) {
  return fault("fchmod", fd, EIO) ? -1 : REAL(fchmod)(fd, mode);
}

ssize_t flistxattr(int fd, char *list, size_t size) {
  return fault("flistxattr", fd, EIO) ? -1 : REAL(flistxattr)(fd, list, size);
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) {
  return fault("fgetxattr", fd, EIO) ? -1
                                     : REAL(fgetxattr)(fd, name, value, size);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size,
              int flags) {
  return fault("fsetxattr", fd, EOPNOTSUPP)
             ? -1
             : REAL(fsetxattr)(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char *name) {
  return fault("fremovexattr", fd, EIO) ? -1 : REAL(fremovexattr)(fd, name);
}
