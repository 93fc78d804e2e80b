/*
 * Builds a scratch directory, runs the binary in it as a child process and hands back exit status,
 * both output streams and the directory's contents for a test to compare. A run assembles its
 * argument and environment lists in the parent, then the child applies the limits in a fixed order
 * before exec. The parent drains both pipes to their end and only then reaps the child. Concurrent
 * runs are the same single run started on several threads over one directory.
 */
#include "e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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
  // A run may have left the directory without owner permissions, which would stop the removal.
  // Errors go to ec, since a destructor must not throw.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::path(const std::string &name) const {
  return name.empty() ? dir_ : dir_ + "/" + name;
}

void TempDir::put(const std::string &name, const std::string &bytes,
                  mode_t mode) const {
  // The unnamed stream is destroyed at the end of this statement, so the bytes are written out
  // before chmod; the explicit chmod makes the mode independent of the umask.
  std::ofstream(path(name), std::ios::binary) << bytes;
  chmod(path(name).c_str(), mode);
}

std::string TempDir::slurp(const std::string &p) {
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
    // lstat, so that a link is reported as itself, even when its target is gone.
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

std::string batchname(int i) {
  return std::string("b").append(std::to_string(i)).append(".bag");
}

File file(const std::string &bytes, mode_t perm) {
  return File{bytes, mode_t(S_IFREG | perm)};
}

Result trellan(const TempDir &dir, const std::vector<std::string> &args,
               const Limits &limits) {
  // Pipes, not files: a file-size limit must not cut the report short.
  int out[2], err[2];
  // Close-on-exec keeps a child of a concurrent run from holding these write ends, which would
  // delay end of file here.
  if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
    throw std::runtime_error("pipe");
  // An emulator runs the binary, and must not preload our library itself:
  // it hands the variable on to the binary instead.
  std::vector<std::string> argv, envs;
  std::istringstream emulator(EMULATOR);
  for (std::string word; emulator >> word;)
    argv.push_back(word);
  bool emulated = !argv.empty();
  argv.insert(argv.begin(), limits.wrap.begin(), limits.wrap.end());
  argv.push_back(TRELLAN_BIN);
  for (char **e = environ; *e; e++)
    envs.push_back(*e);
  for (const std::string &e : limits.env) {
    if (e.empty()) continue; // an empty entry ends the environment for some
    // The binary is still the last element, so end() - 1 puts the option before it: "emu trellan"
    // becomes "emu -E LD_PRELOAD=... trellan". The program's own arguments must therefore be
    // appended after this loop.
    if (emulated && e.starts_with("LD_PRELOAD="))
      argv.insert(argv.end() - 1, {"-E", e});
    else
      envs.push_back(e);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir.path().c_str()) < 0) _exit(126);
    if (!limits.out.empty()) {
      int fd = open(limits.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    }
    umask(limits.umask);
    if (limits.fsize > 0) {
      // The default action of SIGXFSZ kills the process; ignored, a disposition that survives
      // exec, it lets the write fail with EFBIG.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {rlim_t(limits.fsize), rlim_t(limits.fsize)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (limits.nobody && geteuid() == 0) {
      struct stat st;
      stat(dir.path().c_str(), &st);
      // Keeps the set-id and sticky bits and replaces the rest: 02700 with dirmode 0555 gives
      // 02555. This needs root, so it precedes the change of user.
      chmod(dir.path().c_str(), (st.st_mode & 07000) | limits.dirmode);
      // The group goes first, because after setuid the process may no longer change it.
      if (setgid(65534) < 0 || setuid(65534) < 0) _exit(126);
    }
    std::vector<char *> argp, envp;
    for (std::string &a : argv)
      argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string &e : envs)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  std::string text[2];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Both pipes are read as data arrives; draining one first could deadlock with a child blocked on
  // the other. poll skips negative descriptors, so a finished pipe is marked -1.
  for (int open = 2; open > 0;) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        text[i].append(buf, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  // Exit 3 gives 3, death by signal 9 gives 137.
  return Result{WIFEXITED(status) ? WEXITSTATUS(status)
                                  : 128 + WTERMSIG(status),
                text[0], text[1]};
}

std::vector<Result> together(const TempDir &dir, int n,
                             const std::vector<std::string> &args,
                             const Limits &limits) {
  std::vector<std::future<Result>> runs;
  for (int i = 0; i < n; i++)
    runs.push_back(std::async(std::launch::async,
                              [&] { return trellan(dir, args, limits); }));
  std::vector<Result> results;
  for (auto &r : runs)
    results.push_back(r.get());
  return results;
}
