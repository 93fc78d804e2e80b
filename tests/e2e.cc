#include "e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  const char *tmp = getenv("TMPDIR");
  std::string templ =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/trellan.XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  dir_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::path(const std::string &name) const {
  return name.empty() ? dir_ : dir_ + "/" + name;
}

void TempDir::put(const std::string &name, const std::string &bytes,
                  mode_t mode) const {
  std::ofstream(path(name), std::ios::binary) << bytes;
  chmod(path(name).c_str(), mode);
}

static std::string slurp(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Files TempDir::files() const {
  Files all;
  DIR *d = opendir(dir_.c_str());
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    lstat(path(name).c_str(), &st);
    File f{"", st.st_mode};
    if (S_ISREG(st.st_mode))
      f.bytes = slurp(path(name));
    else if (S_ISLNK(st.st_mode))
      f.bytes = std::filesystem::read_symlink(path(name)).string();
    all[name] = f;
  }
  closedir(d);
  return all;
}

File file(const std::string &bytes, mode_t perm) {
  return File{bytes, mode_t(S_IFREG | perm)};
}

static std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    s.append(buf, n);
  close(fd);
  return s;
}

Result trellan(const TempDir &dir, const std::vector<std::string> &args,
               Limits limits) {
  std::string outpath = dir.path() + ".out", errpath = dir.path() + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.path().c_str()) < 0) _exit(126);
    umask(022);
    if (limits.fsize > 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {rlim_t(limits.fsize), rlim_t(limits.fsize)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (limits.nobody && geteuid() == 0) {
      struct stat st;
      stat(dir.path().c_str(), &st);
      chmod(dir.path().c_str(), (st.st_mode & 07777) | 0777);
      if (setgid(65534) < 0 || setuid(65534) < 0) _exit(126);
    }
    std::vector<char *> argv{const_cast<char *>(TRELLAN_BIN)};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(TRELLAN_BIN, argv.data());
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
           drain(open(outpath.c_str(), O_RDONLY)),
           drain(open(errpath.c_str(), O_RDONLY))};
  unlink(outpath.c_str());
  unlink(errpath.c_str());
  return r;
}
