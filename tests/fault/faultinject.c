/*
 * A preloaded library for the tests: counts the calls trellan makes to open,
 * read, write, fsync, close and rename, and makes one of them fail.
 *
 *   FAULT_AT=k       call number k (from 1, all kinds together) fails
 *   FAULT_ERRNO=n    with this errno (default EIO; writes: ENOSPC if unset)
 *   FAULT_COUNT=path writes the number of calls made to path at exit
 *   FAULT_OPEN=name  opening name fails with ENOENT, as if it had vanished
 *
 * Calls on the standard streams are neither counted nor failed: the report
 * must reach the test.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static long calls, at = -1;

static void setup(void) __attribute__((constructor));
static void setup(void) {
  const char *s = getenv("FAULT_AT");
  if (s) at = atol(s);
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

/* True when this call is the one to fail; errno is then set. */
static int fault(int fd, int deferr) {
  if (fd >= 0 && fd <= 2) return 0;
  if (++calls != at) return 0;
  const char *e = getenv("FAULT_ERRNO");
  errno = e ? atoi(e) : deferr;
  return 1;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int openv(const char *name, int flags, va_list ap,
                 int (*real)(const char *, int, ...)) {
  mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;
  const char *gone = getenv("FAULT_OPEN");
  if (gone && strcmp(name, gone) == 0) {
    errno = ENOENT;
    return -1;
  }
  if (fault(-1, EIO)) return -1;
  return real(name, flags, mode);
}

int open(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int r = openv(name, flags, ap, REAL(open));
  va_end(ap);
  return r;
}

int open64(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int r = openv(name, flags, ap, REAL(open64));
  va_end(ap);
  return r;
}

ssize_t read(int fd, void *buf, size_t n) {
  return fault(fd, EIO) ? -1 : REAL(read)(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n) {
  return fault(fd, ENOSPC) ? -1 : REAL(write)(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec *iov, int n) {
  return fault(fd, ENOSPC) ? -1 : REAL(writev)(fd, iov, n);
}

int fsync(int fd) {
  return fault(fd, EIO) ? -1 : REAL(fsync)(fd);
}

int close(int fd) {
  return fault(fd, EIO) ? -1 : REAL(close)(fd);
}

int rename(const char *from, const char *to) {
  return fault(-1, EIO) ? -1 : REAL(rename)(from, to);
}
