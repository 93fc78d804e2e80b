#include "crashstate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <stdexcept>

Snapshot snapshot(const TempDir &dir, const std::vector<std::string> &subdirs) {
  Snapshot s;
  for (const std::string &sub : subdirs) {
    std::string at = sub == "." ? dir.path() : dir.path(sub);
    struct stat st;
    if (stat(at.c_str(), &st) < 0) throw std::runtime_error("stat " + at);
    s.dirs.push_back({sub, st.st_ino});
    DIR *d = opendir(at.c_str());
    while (dirent *e = readdir(d)) {
      std::string path = (sub == "." ? "" : sub + "/") + e->d_name;
      if (lstat(dir.path(path).c_str(), &st) < 0 || !S_ISREG(st.st_mode))
        continue;
      s.tree[path] = File{TempDir::slurp(dir.path(path)), st.st_mode};
      s.inodes.push_back({path, st.st_ino});
    }
    closedir(d);
  }
  return s;
}

namespace {

// A recorded call in full.
struct Op {
  char kind;
  unsigned long long ino = 0, dir = 0, dir2 = 0; // the file, the directories
  std::string name, name2;
  long long off = 0; // W: where; T: the new length
  std::string bytes; // W: what
  mode_t mode = 0;   // C, M
};

std::vector<Op> parse(const std::string &log) {
  std::vector<Op> ops;
  for (size_t at = 0; at < log.size();) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos) throw std::runtime_error("cut record");
    std::istringstream in(log.substr(at, nl - at));
    at = nl + 1;
    Op op;
    in >> op.kind;
    size_t len = 0;
    switch (op.kind) {
    case 'C':
      in >> op.dir >> op.name >> op.ino >> std::oct >> op.mode;
      break;
    case 'W':
      in >> op.ino >> op.off >> len;
      op.bytes = log.substr(at, len);
      at += len;
      break;
    case 'T':
      in >> op.ino >> op.off;
      break;
    case 'M':
      in >> op.ino >> std::oct >> op.mode;
      break;
    case 'S':
    case 'D':
      in >> op.ino;
      break;
    case 'R':
    case 'L':
      in >> op.dir >> op.name >> op.dir2 >> op.name2;
      break;
    case 'U':
      in >> op.dir >> op.name;
      break;
    }
    ops.push_back(op);
  }
  return ops;
}

// A change of a file's bytes or mode not yet made lasting by its fsync.
void apply(const Op &op, std::string &bytes, mode_t &mode) {
  if (op.kind == 'W') {
    size_t end = op.off + op.bytes.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(op.off, op.bytes.size(), op.bytes);
  } else if (op.kind == 'T') {
    bytes.resize(op.off, '\0');
  } else if (op.kind == 'M') {
    mode = op.mode;
  }
}

struct Inode {
  std::string bytes, sbytes; // now, and as at the last fsync
  mode_t mode = 0, smode = 0;
  std::vector<const Op *> since; // the changes after that fsync
};

struct Dir {
  std::string path;
  std::map<std::string, int> now, synced; // name: inode (index)
};

// The file system as the calls replayed so far have left it.
struct Replay {
  std::vector<Inode> inodes;
  std::map<unsigned long long, int> byino; // recorded number: inode
  std::map<unsigned long long, Dir> dirs;

  int inode(unsigned long long ino) {
    auto it = byino.find(ino);
    if (it != byino.end()) return it->second;
    inodes.push_back({}); // a file of no name, such as O_TMPFILE's
    return byino[ino] = inodes.size() - 1;
  }

  Dir *dir(unsigned long long ino) {
    auto it = dirs.find(ino);
    return it == dirs.end() ? nullptr : &it->second;
  }

  void step(const Op &op) {
    Dir *d = dir(op.dir), *d2 = dir(op.dir2);
    switch (op.kind) {
    case 'C': {
      // A number freed by a file now gone may come back: a new inode.
      inodes.push_back({"", "", op.mode, op.mode, {}});
      byino[op.ino] = inodes.size() - 1;
      if (d) d->now[op.name] = inodes.size() - 1;
      break;
    }
    case 'W':
    case 'T':
    case 'M': {
      Inode &in = inodes[inode(op.ino)];
      apply(op, in.bytes, in.mode);
      in.since.push_back(&op);
      break;
    }
    case 'S': {
      Inode &in = inodes[inode(op.ino)];
      in.sbytes = in.bytes;
      in.smode = in.mode;
      in.since.clear();
      break;
    }
    case 'D':
      if (Dir *s = dir(op.ino)) s->synced = s->now;
      break;
    case 'R':
    case 'L': {
      int moved = d && d->now.count(op.name) ? d->now[op.name] : -1;
      if (op.kind == 'R' && d) d->now.erase(op.name);
      if (d2 && moved >= 0) d2->now[op.name2] = moved;
      break;
    }
    case 'U':
      if (d) d->now.erase(op.name);
      break;
    }
  }

  // The tree with names as now or as last synced, and each file as now or
  // as last synced, but file torn, which holds bytes and mode.
  Tree tree(bool namesnow, bool filesnow, int torn = -1,
            const std::string *bytes = nullptr, mode_t mode = 0) const {
    Tree t;
    for (const auto &[ino, d] : dirs) {
      for (const auto &[name, i] : namesnow ? d.now : d.synced) {
        const Inode &in = inodes[i];
        File f = i == torn  ? File{*bytes, mode}
                 : filesnow ? File{in.bytes, in.mode}
                            : File{in.sbytes, in.smode};
        f.mode |= S_IFREG;
        t[d.path == "." ? name : d.path + "/" + name] = f;
      }
    }
    return t;
  }
};

using Visit = std::function<void(const Tree &, size_t k, const char *model)>;

// The states in which one file holds some of its unsynced changes, in order,
// the last one perhaps cut at a 4 KiB boundary of the file, as page-sized
// write-back leaves it; every other file as now, and as last synced.
void torn(const Replay &r, size_t k, const Visit &visit) {
  for (const auto &[dino, d] : r.dirs) {
    for (const auto &[name, i] : d.now) {
      const Inode &in = r.inodes[i];
      std::string bytes = in.sbytes;
      mode_t mode = in.smode;
      for (size_t p = 0; p < in.since.size(); p++) {
        const Op &op = *in.since[p];
        if (op.kind == 'W') {
          long long end = op.off + op.bytes.size();
          for (long long cut = (op.off / 4096 + 1) * 4096; cut < end;
               cut += 4096) {
            std::string part = bytes;
            Op head = op;
            head.bytes = op.bytes.substr(0, cut - op.off);
            apply(head, part, mode);
            visit(r.tree(true, true, i, &part, mode), k, "torn (a)");
            visit(r.tree(true, false, i, &part, mode), k, "torn (d)");
          }
        }
        apply(op, bytes, mode);
        if (p + 1 < in.since.size()) {
          visit(r.tree(true, true, i, &bytes, mode), k, "torn (a)");
          visit(r.tree(true, false, i, &bytes, mode), k, "torn (d)");
        }
      }
    }
  }
}

} // namespace

std::vector<Call> readcalls(const Snapshot &before, const std::string &log) {
  std::map<unsigned long long, std::string> paths;
  for (const auto &[path, ino] : before.dirs)
    paths[ino] = path;
  std::vector<Call> calls;
  for (const Op &op : parse(log)) {
    bool second = op.kind == 'R' || op.kind == 'L';
    unsigned long long d = second ? op.dir2 : op.kind == 'D' ? op.ino : op.dir;
    calls.push_back(
        {op.kind, paths.count(d) ? paths[d] : "", second ? op.name2 : op.name});
  }
  return calls;
}

void crashstates(const Snapshot &before, const std::string &log,
                 const Visit &visit) {
  std::vector<Op> ops = parse(log);
  Replay r;
  for (const auto &[path, ino] : before.dirs)
    r.dirs[ino].path = path;
  for (const auto &[path, ino] : before.inodes) {
    const File &f = before.tree.at(path);
    mode_t mode = f.mode & 07777;
    r.inodes.push_back({f.bytes, f.bytes, mode, mode, {}});
    r.byino[ino] = r.inodes.size() - 1;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    for (auto &[dino, d] : r.dirs)
      if (d.path == dir)
        d.now[path.substr(slash + 1)] = d.synced[path.substr(slash + 1)] =
            r.inodes.size() - 1;
  }
  for (size_t k = 0; k <= ops.size(); k++) {
    if (k > 0) r.step(ops[k - 1]);
    visit(r.tree(true, true), k, "(a)");
    visit(r.tree(false, false), k, "(b)");
    visit(r.tree(false, true), k, "(c)");
    visit(r.tree(true, false), k, "(d)");
    torn(r, k, visit);
  }
}
