// The record files of -l and -k: what may be one, how it is made, and that
// it holds exactly the records of what happened, also with runs at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>

#include "e2e.h"
#include "runcheck.h"

namespace {

std::string art(const std::string &group, const std::string &id,
                size_t pad = 0) {
  std::string body = "Path: a!b\nNewsgroups: " + group + "\nMessage-ID: <" +
                     id + ">\n\n" + std::string(pad, 'p') + "body of " + id +
                     "\n";
  return "#! rnews " + std::to_string(body.size()) + "\n" + body;
}

const std::string Batch = art("alt.x", "1@x") + art("comp.a", "2@x");

// A record file that could be aimed at what the run reads or writes, or
// at a file of someone else, is refused before any batch is touched.
TEST(Records, RefusedBeforeAnyBatchIsTouched) {
  struct {
    const char *name;
    std::function<void(TempDir &)> lay;
    std::vector<std::string> args;
    std::string bad, why;
  } cases[] = {
      {"a symbolic link",
       [](TempDir &d) {
         EXPECT_EQ(symlink("target", d.path("kept").c_str()), 0);
       },
       {"-k", "kept"},
       "kept",
       "is a symbolic link"},
      {"a dangling link to a file to be made",
       [](TempDir &d) { EXPECT_EQ(symlink("made", d.path("log").c_str()), 0); },
       {"-l", "log"},
       "log",
       "is a symbolic link"},
      {"a hard link",
       [](TempDir &d) {
         EXPECT_EQ(link(d.path("target").c_str(), d.path("kept").c_str()), 0);
       },
       {"-k", "kept"},
       "kept",
       "has other links"},
      {"another user's file",
       [](TempDir &d) {
         d.put("log", "");
         if (chown(d.path("log").c_str(), 65534, 65534) < 0) {
         }
       },
       {"-l", "log"},
       "log",
       "belongs to another user"},
      {"a FIFO",
       [](TempDir &d) { mkfifo(d.path("kept").c_str(), 0600); },
       {"-k", "kept"},
       "kept",
       "No such device or address"},
      {"the kill list",
       [](TempDir &) {},
       {"-k", "kill"},
       "kill",
       "is the kill list"},
      {"a batch to be cleaned",
       [](TempDir &) {},
       {"-l", "spool/a.bag"},
       "spool/a.bag",
       "is a batch of a directory to clean"},
      {"a batch to be made",
       [](TempDir &) {},
       {"-k", "spool/new.BAG"},
       "spool/new.BAG",
       "is a batch of a directory to clean"},
      {"the work file",
       [](TempDir &) {},
       {"-k", "spool/output.nws"},
       "spool/output.nws",
       "is the work file of a directory to clean"},
      {"the other record file",
       [](TempDir &) {},
       {"-l", "rec", "-k", "./rec"},
       "rec",
       "is also the file of -k"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's file" && geteuid() != 0)
      continue; // only root can give a file away
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("target", "not a record\n");
    mkdir(dir.path("spool").c_str(), 0755);
    dir.put("spool/a.bag", Batch);
    c.lay(dir);
    Files before = dir.files();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"kill", "spool"});
    Result r = trellan(dir, args);
    EXPECT_EQ(r.out, "Error opening " + c.bad + "\n");
    EXPECT_EQ(r.err, "trellan: " + c.bad + ": " + c.why + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(TempDir::slurp(dir.path("spool/a.bag")), Batch);
    EXPECT_EQ(access(dir.path("spool/output.nws").c_str(), F_OK), -1);
  }
}

// Made private whatever the umask: they hold what the batches held.
TEST(Records, MadeWithMode0600) {
  for (mode_t mask : {0000, 0277}) {
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", Batch);
    Result r = trellan(dir, {"-q", "-k", "kept", "-l", "log", "kill"},
                       {.umask = mask});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Files after = dir.files();
    EXPECT_EQ(after["kept"], file(art("alt.x", "1@x"), 0600));
    EXPECT_EQ(after["log"].mode, S_IFREG | 0600);
  }
}

// A batch that is not replaced leaves nothing in either record file: one
// that is read-only, and one that another program writes to while it is
// cleaned. A preview's log is what would go, read-only or not.
TEST(Records, NothingOfABatchThatStays) {
  struct {
    const char *name;
    mode_t mode;
    std::string fault;
    std::vector<std::string> opts;
    bool logged;
  } cases[] = {
      {"read-only", 0444, "", {"-k", "kept", "-l", "log"}, false},
      {"written to during the run",
       0644,
       // At the sync of the copy, before the records are synced (the two
       // syncs before it make the new record files' names lasting).
       "FAULT_DO=echo more >>a.bag",
       {"-k", "kept", "-l", "log"},
       false},
      {"read-only, previewed", 0444, "", {"-n", "-l", "log"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.\n");
    for (const char *d : {"d1", "d2"})
      mkdir(dir.path(d).c_str(), 0755);
    dir.put("d1/a.bag", Batch, c.mode);
    dir.put("d2/b.bag", art("alt.y", "3@x") + art("comp.b", "4@x"));
    std::vector<std::string> args = c.opts;
    args.insert(args.end(), {"-q", "kill", "d1", "d2"});
    Limits l;
    if (!c.fault.empty()) l.env = preload({"FAULT_AT=fsync:3", c.fault});
    Result r = trellan(dir, args, l);
    EXPECT_EQ(r.out, "Error replacing d1/a.bag\n");
    EXPECT_EQ(r.status, 1);
    checkreasons(r);
    std::string log = TempDir::slurp(dir.path("log"));
    // The other batch was replaced (or previewed): its kill is on record.
    EXPECT_NE(log.find("\td2/b.bag\t<3@x>\talt.y\n"), std::string::npos);
    EXPECT_EQ(log.find("a.bag") != std::string::npos, c.logged) << log;
    if (!c.logged) {
      EXPECT_EQ(TempDir::slurp(dir.path("kept")), art("alt.y", "3@x"));
    }
    // Each line begins with the time in UTC.
    EXPECT_EQ(log.size() > 21 && log[4] == '-' && log[10] == 'T' &&
                  log[19] == 'Z' && log[20] == '\t',
              true)
        << log;
  }
}

// Killed article ids of a kept file, in order; each must be whole (its
// body the filler and its own id) and every count true.
std::vector<std::string> keptids(const std::string &kept) {
  std::vector<std::string> ids;
  size_t at = 0;
  while (at < kept.size()) {
    EXPECT_EQ(kept.compare(at, 9, "#! rnews "), 0)
        << "framing broken at " << at;
    if (kept.compare(at, 9, "#! rnews ") != 0) break;
    size_t lf = kept.find('\n', at);
    size_t n = std::stoul(kept.substr(at + 9, lf - at - 9));
    std::string a =
        "#! rnews " + std::to_string(n) + "\n" + kept.substr(lf + 1, n);
    size_t id = a.find("Message-ID: <") + 13;
    std::string name = a.substr(id, a.find('>', id) - id);
    EXPECT_EQ(a, art("alt.x", name, 100000)) << "article " << name << " torn";
    ids.push_back(name);
    at = lf + 1 + n;
  }
  return ids;
}

// Two runs at once on one kept file, with large articles: each article
// lies whole, exactly once.
TEST(Records, TwoRunsShareOneKeptFile) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  std::set<std::string> want;
  for (const char *d : {"A", "B"}) {
    mkdir(dir.path(d).c_str(), 0755);
    for (int b = 0; b < 5; b++) {
      std::string batch;
      for (int i = 0; i < 10; i++) {
        std::string id =
            std::string(d) + std::to_string(b) + "." + std::to_string(i) + "@x";
        batch += art("alt.x", id, 100000) + art("comp.y", "k" + id);
        want.insert(id);
      }
      dir.put(std::string(d) + "/" + batchname(b), batch);
    }
  }
  auto a = std::async(std::launch::async, [&] {
    return trellan(dir, {"-q", "-k", "kept", "-l", "log", "kill", "A"});
  });
  Result b = trellan(dir, {"-q", "-k", "kept", "-l", "log", "kill", "B"});
  Result ra = a.get();
  EXPECT_EQ(ra.status + b.status, 0) << ra.out << ra.err << b.out << b.err;
  std::vector<std::string> ids = keptids(TempDir::slurp(dir.path("kept")));
  EXPECT_EQ(ids.size(), want.size());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), want);
  std::string log = TempDir::slurp(dir.path("log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 100);
}

// A run that takes back its records while another waits to record: the
// other's records stay, whole, and none of the first's.
TEST(Records, TakeBackLeavesAnotherRunsRecords) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  for (const char *d : {"A", "B"})
    mkdir(dir.path(d).c_str(), 0755);
  dir.put("A/a.bag", art("alt.x", "A1@x", 100000) +
                         art("alt.x", "A2@x", 100000) + art("comp.y", "k@x"));
  std::string b = art("alt.x", "B1@x", 100000) + art("comp.y", "k2@x");
  dir.put("B/b.bag", b);
  // B, at the sync of its copy (its records under way, the file locked; the
  // first sync made the new kept file's name lasting), starts A and then
  // finds its batch written to: it is not replaced, and its records go.
  std::string a =
      "cd .. && " + std::string(EMULATOR) + " " + TRELLAN_BIN +
      " -q -k kept kill A >A.out 2>&1 & sleep 0.5; echo more >>b.bag";
  Result rb = trellan(dir, {"-q", "-k", "kept", "kill", "B"},
                      {.env = preload({"FAULT_AT=fsync:2", "FAULT_DO=" + a})});
  EXPECT_EQ(rb.out, "Error replacing B/b.bag\n");
  EXPECT_EQ(rb.err, "trellan: B/b.bag: written to during the run\n");
  for (int i = 0;
       i < 100 && TempDir::slurp(dir.path("A/a.bag")) != art("comp.y", "k@x");
       i++)
    usleep(50000);
  usleep(100000);
  EXPECT_EQ(TempDir::slurp(dir.path("A.out")), "");
  EXPECT_EQ(TempDir::slurp(dir.path("B/b.bag")), b + "more\n");
  std::vector<std::string> ids = keptids(TempDir::slurp(dir.path("kept")));
  EXPECT_EQ(ids, (std::vector<std::string>{"A1@x", "A2@x"}));
}

} // namespace
