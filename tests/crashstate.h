// The states a power cut may leave a directory tree in, replayed from the
// record of a run's calls that the preloaded tests/fault/crashlog.c makes.
// The model is written at the head of tests/crash_test.cc.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

// A tree: every regular file under a directory by its path there
// ("spool/a.bag"); directories are not listed.
using Tree = Files;

// The files of the tree at dir, in the directories named (relative, "."
// for dir itself), with the inode numbers the record names them by.
struct Snapshot {
  Tree tree;
  std::vector<std::pair<std::string, unsigned long long>> dirs;   // path, inode
  std::vector<std::pair<std::string, unsigned long long>> inodes; // file, inode
};
Snapshot snapshot(const TempDir &dir, const std::vector<std::string> &subdirs);

// One recorded call, as crashlog.c writes it: its kind ('W', 'R', 'P'...)
// and, for a call on a name, the name's directory and the name (for a
// rename or a link, the new one).
struct Call {
  char kind;
  std::string dir, name;
};

// The calls of the record, in order, directories named by their paths in
// before's tree ("" for one outside it).
std::vector<Call> readcalls(const Snapshot &before, const std::string &log);

// Calls each state a crash may leave: after the first k calls of the
// record, for every k from 0 to the number of calls, under each model. Each
// state is passed with k and the model's name.
void crashstates(const Snapshot &before, const std::string &log,
                 const std::function<void(const Tree &, size_t k,
                                          const char *model)> &visit);
