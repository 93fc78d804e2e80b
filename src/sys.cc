#include "sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

int findbatches(fname *names, int max) {
  DIR *dir = opendir(".");
  if (!dir) return 0;
  int numfiles = 0;
  const dirent *d;
  while (numfiles < max && (d = readdir(dir)) != nullptr) {
    if (isbatchname(d->d_name) && isregular(dir, d))
      strcpy(names[numfiles++], d->d_name);
  }
  closedir(dir);
  return numfiles;
}

bool keepmode(Stream *work, const Stream *from) {
  // The owner matters when root cleans a user's batch; anyone else cannot
  // give files away, and keeps the copy as their own, so this may fail.
  if (work->st.st_uid != from->st.st_uid || work->st.st_gid != from->st.st_gid)
    (void)!fchown(work->fd, from->st.st_uid, from->st.st_gid);
  return fchmod(work->fd, from->st.st_mode & 07777) == 0;
}

bool replacefile(const char *work, const char *name) {
  return rename(work, name) == 0;
}

void removefile(const char *name) {
  unlink(name);
}
