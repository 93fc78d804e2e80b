// Running the real binary in a fresh temporary directory, and reading back
// every file it left there.
#pragma once

#include <sys/types.h>

#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

struct File {
  std::string bytes; // content; for a link its target, for others empty
  mode_t mode;       // st_mode: type and permission bits
  bool operator==(const File &) const = default;
};

inline void PrintTo(const File &f, std::ostream *os) {
  *os << "mode " << std::oct << f.mode << std::dec << ", " << f.bytes.size()
      << " bytes";
}

// Every entry of a directory by name.
using Files = std::map<std::string, File>;

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // Writes a regular file of the given bytes and permission bits.
  void put(const std::string &name, const std::string &bytes,
           mode_t mode = 0644) const;
  std::string path(const std::string &name = "") const;
  static std::string slurp(const std::string &path);
  Files files() const;

private:
  std::string dir_;
};

struct Result {
  int status; // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// How to run it: limits, user, environment, where its output goes.
struct Limits {
  long fsize = 0;      // if set, writes past this size fail with EFBIG
  bool nobody = false; // run as an unprivileged user when we are root, so
                       // that permission bits are obeyed; the directory is
                       // opened to all, with these bits:
  mode_t dirmode = 0777;
  std::vector<std::string> env = {}; // NAME=value added to the environment
  std::string out = {}; // if set, standard output goes to this file of the
                        // directory, as with "> out"
  std::vector<std::string> wrap = {}; // a command that runs trellan, such as
                                      // setpriv with another user's ids
  mode_t umask = 022;
};

// Runs trellan with args in dir, with limits.umask; through the emulator of a
// cross build, if there is one.
Result trellan(const TempDir &dir, const std::vector<std::string> &args,
               const Limits &limits = {});

// Runs n trellans in dir at once, all started before any is waited for.
std::vector<Result> together(const TempDir &dir, int n,
                             const std::vector<std::string> &args,
                             const Limits &limits = {});

// "b<i>.bag", the name of one of many batches. Appended, not "b" +
// std::to_string(i): g++ 12 warns falsely of that at -O3 (-Wrestrict, its
// bug 105329).
std::string batchname(int i);

// A regular file of these bytes and permission bits, as files() sees it.
File file(const std::string &bytes, mode_t perm = 0644);

// A table case's name as GoogleTest takes it, for INSTANTIATE_TEST_SUITE_P:
// letters and digits, '_' for every other character.
struct CaseName {
  template <class Info> std::string operator()(const Info &info) const {
    std::string n = info.param.name;
    for (char &c : n)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
  }
};
