// The options of the command line, directory operands, and batches that
// need no change: what each does to the report, the status and every file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runcheck.h"

namespace {

std::string art(const std::string &group, const std::string &head = "") {
  std::string body = "Path: a!b\nNewsgroups: " + group + "\n" + head +
                     "Subject: s\n\nbody of " + group + "\n";
  return "#! rnews " + std::to_string(body.size()) + "\n" + body;
}

std::string report(const std::string &name, size_t oldlen, size_t newlen,
                   int killed, int kept) {
  char counts[80];
  snprintf(counts, sizeof counts, "Total msgs: %5d  Killed: %5d  Kept: %5d\n",
           killed + kept, killed, kept);
  return name + " Old file " + std::to_string(oldlen) +
         " bytes, cleaned file " + std::to_string(newlen) + " bytes saved " +
         std::to_string(oldlen - newlen) + " bytes\n" + counts;
}

// Identity and times of every file, beyond what files() compares.
struct Stamp {
  ino_t ino;
  long long mtime, ctime;
  bool operator==(const Stamp &) const = default;
};
std::map<std::string, Stamp> stamps(const TempDir &dir) {
  std::map<std::string, Stamp> all;
  for (const auto &[name, f] : dir.files()) {
    struct stat st;
    lstat(dir.path(name).c_str(), &st);
    all[name] = {st.st_ino,
                 st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                 st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
  }
  return all;
}

// Whether every "#! rnews N" of text counts the bytes up to the next one.
bool truecounts(const std::string &text) {
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, 9, "#! rnews ") != 0) return false;
    size_t lf = text.find('\n', at);
    long long n = std::stoll(text.substr(at + 9, lf - at - 9));
    at = lf + 1 + n;
    if (at > text.size()) return false;
  }
  return at == text.size();
}

const std::string Usage =
    "Usage: TRELLAN filename\n"
    "filename = file name that contains list of newsgroups to kill\n";

TEST(Options, HelpVersionAndTheEndOfOptions) {
  struct {
    std::vector<std::string> args;
    std::string outstart;
    int status;
  } cases[] = {
      {{"--help"}, Usage + "  trellan [OPTIONS]", 0},
      {{"-h", "kill"}, Usage + "  trellan [OPTIONS]", 0},
      {{"--version"}, "trellan 1.", 0},
      {{"-V"}, "trellan 1.", 0},
      {{"-q", "--bogus", "kill"}, Usage + "  trellan [OPTIONS]", 1},
      {{"--log"}, Usage + "  trellan [OPTIONS]", 1},
      // Once taken for the kill list.
      {{"-n"}, Usage + "  trellan [OPTIONS]", 1},
      // A kill list named "-n" after "--", which kills nothing.
      {{"--", "-n"}, report("a.bag", art("alt.x").size(), 0, 1, 0), 0},
      {{"-q", "--", "-n"}, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    dir.put("kill", "comp.\n");
    dir.put("-n", "alt.\n");
    dir.put("a.bag", art("alt.x"));
    Files before = dir.files();
    Result r = trellan(dir, c.args);
    EXPECT_EQ(r.out.substr(0, c.outstart.size()), c.outstart) << r.out;
    if (c.outstart.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.status, c.status);
    // What was wrong comes ahead of the usage.
    EXPECT_EQ(r.err.starts_with("trellan: "), c.status != 0) << r.err;
    if (c.args.back() != "-n" || c.status != 0) {
      EXPECT_EQ(dir.files(), before);
    }
  }
  TempDir dir;
  Result r = trellan(dir, {"-V"});
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
}

// Options alone and together: output, status and every file afterwards.
TEST(Options, AloneAndTogether) {
  const std::string batch = art("alt.x", "Message-ID: <1@x>\n") + art("comp.a");
  const std::string rep =
      report("a.bag", batch.size(), art("comp.a").size(), 1, 1);
  const std::string logline = "a.bag\t<1@x>\talt.x\n";
  const File kill = file("alt.\n"), old = file(batch),
             clean = file(art("comp.a"));
  // Made private: they hold what the batches held.
  const File log = file(logline, 0600),
             kept = file(art("alt.x", "Message-ID: <1@x>\n"), 0600);
  struct {
    std::vector<std::string> args;
    std::string out;
    Files after;
  } cases[] = {
      {{"kill"}, rep, {{"kill", kill}, {"a.bag", clean}}},
      {{"-q", "kill"}, "", {{"kill", kill}, {"a.bag", clean}}},
      {{"-n", "kill"}, rep, {{"kill", kill}, {"a.bag", old}}},
      {{"-n", "-l", "log", "kill"},
       rep,
       {{"kill", kill}, {"a.bag", old}, {"log", log}}},
      // A preview keeps and feeds nothing.
      {{"-n", "-k", "kept", "-x", "cat >fed", "kill"},
       rep,
       {{"kill", kill}, {"a.bag", old}}},
      {{"-q", "-l", "log", "-k", "kept", "kill"},
       "",
       {{"kill", kill}, {"a.bag", clean}, {"log", log}, {"kept", kept}}},
      {{"--quiet", "--feed=cat >fed", "--keep-killed=kept", "kill"},
       "",
       {{"kill", kill}, {"kept", kept}, {"fed", clean}}},
      {{"-x", "cat >fed", "kill", "."},
       report("./a.bag", batch.size(), art("comp.a").size(), 1, 1),
       {{"kill", kill}, {"fed", clean}}},
      {{"-l", "log", "-q", "-n", "--", "kill"},
       "",
       {{"kill", kill}, {"a.bag", old}, {"log", log}}},
      {{"-a", "-l", "log", "kill"},
       rep,
       {{"kill", kill}, {"a.bag", clean}, {"log", log}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", batch);
    Result r = trellan(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(untimedfiles(dir), c.after);
  }
}

// A preview changes no file, not even a time, and says exactly what the
// real run then says.
TEST(Options, DryRunChangesNothingAndPrintsTheRealReport) {
  Fixture fx;
  TempDir dir;
  lay(dir, fx.before);
  dir.put("ro.bag", art("alt.x") + art("comp.x"), 0444);
  dir.put("same.bag", art("comp.x"));
  // Read-only, nothing to kill, one count wrong by one: made true, the copy
  // is as long as the batch but not the batch, so it cannot take its place.
  std::string counted = art("comp.y");
  counted[counted.find('\n') - 1] ^= 1; // its last digit, one off
  dir.put("count.bag", counted + art("comp.z"), 0444);
  Files before = dir.files();
  auto times = stamps(dir);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-n", "kill"}, {"--dry-run", "kill"}}) {
    Result dry = trellan(dir, args);
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(stamps(dir), times);
    // It knows the read-only batches cannot be replaced.
    EXPECT_NE(dry.out.find("Error replacing ro.bag\n"), std::string::npos);
    EXPECT_NE(dry.out.find("Error replacing count.bag\n"), std::string::npos);
    EXPECT_EQ(dry.status, 1) << dry.out;
  }
  Result dry = trellan(dir, {"-n", "kill"});
  Result real = trellan(dir, {"kill"});
  EXPECT_EQ(dry.out, real.out);
  EXPECT_EQ(dry.status, real.status);
  EXPECT_NE(dir.files(), before);
}

TEST(Options, LogNamesEveryKilledArticle) {
  std::string batch = art("alt.a", "Message-ID: <1@x>\n") + art("comp.k") +
                      art("alt.b") + // no Message-ID
                      art("alt.c", "message-id:   <3@x>  \n") +
                      "#! rnews 1\nMessage-ID: <4@x>\nNewsgroups: alt.d\n\n" +
                      // A Message-ID in the body is none.
                      "#! rnews 1\nNewsgroups: alt.e\n\nMessage-ID: <5@x>\n" +
                      // Fields hold no tab: escaped as in the report.
                      art("alt.f\tx", "Message-ID: <6\x1b@x>\n");
  std::string log = "a.bag\t<1@x>\talt.a\n"
                    "a.bag\t-\talt.b\n"
                    "a.bag\t<3@x>\talt.c\n"
                    "a.bag\t<4@x>\talt.d\n"
                    "a.bag\t-\talt.e\n"
                    "a.bag\t<6\\033@x>\talt.f\\011x\n";
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "-n" : "real");
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", batch);
    dir.put("log", "old line\n");
    std::vector<std::string> args = {"-l", "log", "kill"};
    if (dry) args.insert(args.begin(), "-n");
    Result r = trellan(dir, args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string got = dir.files()["log"].bytes;
    EXPECT_EQ(got.substr(0, 9), "old line\n");
    EXPECT_EQ(untimed(got.substr(9)), log);
    EXPECT_EQ(dir.files()["a.bag"], file(dry ? batch : art("comp.k")));
  }
}

// The kept file is a batch of its own, every count true; fed back to the
// cleaning it gives exactly the articles the run took out.
TEST(Options, KeepKilledIsTheBatchToUndoWith) {
  Fixture fx;
  plainonly(fx);
  TempDir dir;
  lay(dir, fx.before);
  std::string keep = dir.path() + ".keep";
  unlink(keep.c_str());
  Result r = trellan(dir, {"-k", keep, "kill"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.files(), fx.clean);
  std::string kept = TempDir::slurp(keep);
  EXPECT_TRUE(truecounts(kept));
  // Batches are cleaned in listing order; compare as sets of articles.
  std::multiset<std::string> killed, got;
  for (const auto &[name, f] : fx.before) {
    if (name == "kill") continue;
    std::multiset<std::string> left;
    for (const std::string &a : bodies(fx.clean.at(name).bytes))
      left.insert(a);
    for (const std::string &a : bodies(f.bytes)) {
      auto it = left.find(a);
      if (it != left.end())
        left.erase(it);
      else
        killed.insert(a);
    }
  }
  for (const std::string &a : bodies(kept))
    got.insert(a);
  EXPECT_EQ(got, killed);
  EXPECT_GT(killed.size(), 10u);

  // Undone: the kept batch, cleaned by the same list, loses everything;
  // by an empty one, nothing (it needs no change).
  TempDir undo;
  undo.put("k.bag", kept);
  undo.put("kill", Kill);
  undo.put("none", "");
  Result same = trellan(undo, {"none"});
  EXPECT_EQ(same.out,
            report("k.bag", kept.size(), kept.size(), 0, int(killed.size())));
  Result again = trellan(undo, {"kill"});
  EXPECT_EQ(again.out, report("k.bag", kept.size(), 0, int(killed.size()), 0));
  // A second run appends.
  lay(dir, fx.before);
  trellan(dir, {"--keep-killed=" + keep, "kill"});
  EXPECT_EQ(TempDir::slurp(keep), kept + kept);
  unlink(keep.c_str());
}

// A "#! rnews" line inside a counted article is body text in the kept file
// too: fed back, it must not stand as an article of its own.
TEST(Options, KeepKilledKeepsInnerSeparatorLinesAsBody) {
  std::string carrier = "Path: x\n#! rnews 5\nNewsgroups: alt.x\n\ntext\n"
                        "#! rnews 30\nNewsgroups: comp.forged\n\nforged\n";
  std::string counted = "#! rnews " + std::to_string(carrier.size()) + "\n";
  TempDir dir;
  dir.put("kill", "alt.\n");
  dir.put("a.bag", counted + carrier + art("comp.y"));
  Result r = trellan(dir, {"-k", "kept", "kill"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.files()["kept"], file(counted + carrier, 0600));
  EXPECT_EQ(dir.files()["a.bag"], file(art("comp.y")));
}

TEST(Options, KeepKilledThatCannotBeWritten) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  std::string batch = art("alt.x") + art("comp.y");
  dir.put("a.bag", batch);
  struct {
    std::string keep, err;
  } cases[] = {
      // A device is no file to keep articles in.
      {"/dev/full", "trellan: /dev/full: is not a regular file\n"},
      {"no/such/dir", "trellan: no/such/dir: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    Result r = trellan(dir, {"-k", c.keep, "kill"});
    EXPECT_EQ(r.out, "Error opening " + c.keep + "\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files()["a.bag"], file(batch));
  }
  // A full disk: the batch stays, and nothing of it stays in the file.
  std::string big = art("alt.x", "X-Pad: " + std::string(3000, 'p') + "\n");
  dir.put("a.bag", big + art("comp.y"));
  dir.put("kept", "");
  Result full = trellan(dir, {"-k", "kept", "kill"}, {.fsize = 1000});
  EXPECT_EQ(full.out, report("a.bag", big.size() + art("comp.y").size(),
                             art("comp.y").size(), 1, 1) +
                          "Error writing kept\n");
  EXPECT_EQ(full.err, "trellan: kept: File too large\n");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(dir.files()["a.bag"], file(big + art("comp.y")));
  EXPECT_EQ(dir.files()["kept"], file(""));
}

TEST(Options, FeedHandsOverEachCleanedBatchOnce) {
  struct {
    const char *name;
    std::string command;
    bool taken; // the command took the batches
  } cases[] = {
      {"succeeds", "cat >>\"$OUT\"", true},
      {"fails", "cat >>\"$OUT\"; exit 3", false},
      {"is killed", "cat >>\"$OUT\"; kill -9 $$", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", art("alt.x") + art("comp.a"));
    dir.put("same.bag", art("comp.b"));
    dir.put("ro.bag", art("alt.x") + art("comp.c"), 0444); // not replaced
    std::string out = dir.path() + ".fed";
    unlink(out.c_str());
    Result r = trellan(dir, {"-q", "-x", c.command, "kill"},
                       {.nobody = true, .env = {"OUT=" + out}});
    std::string fed = TempDir::slurp(out);
    unlink(out.c_str());
    Files after = dir.files();
    // Fed in listing order; the read-only batch never.
    EXPECT_EQ(fed.size(), art("comp.a").size() + art("comp.b").size());
    EXPECT_NE(fed.find(art("comp.a")), std::string::npos);
    EXPECT_NE(fed.find(art("comp.b")), std::string::npos);
    EXPECT_EQ(after["ro.bag"], file(art("alt.x") + art("comp.c"), 0444));
    EXPECT_NE(r.out.find("Error replacing ro.bag\n"), std::string::npos);
    EXPECT_EQ(r.status, 1);
    if (c.taken) {
      EXPECT_EQ(after.count("a.bag") + after.count("same.bag"), 0u) << r.out;
      EXPECT_EQ(r.out, "Error replacing ro.bag\n");
    } else {
      EXPECT_EQ(after["a.bag"], file(art("comp.a")));
      EXPECT_EQ(after["same.bag"], file(art("comp.b")));
      EXPECT_NE(r.out.find("Error feeding a.bag\n"), std::string::npos);
      EXPECT_NE(r.out.find("Error feeding same.bag\n"), std::string::npos);
    }
  }
}

TEST(Options, FeedByTwoRunsAtOnceFeedsEachBatchOnce) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  std::string all;
  for (int i = 0; i < 20; i++) {
    dir.put(batchname(i), art("alt.x") + art("comp." + std::to_string(i)));
    all += art("comp." + std::to_string(i));
  }
  std::string out = dir.path() + ".fed";
  unlink(out.c_str());
  auto runs =
      together(dir, 2, {"-q", "-x", "cat >>\"$OUT\"; sleep 0.05", "kill"},
               {.env = {"OUT=" + out}});
  std::string fed = TempDir::slurp(out);
  unlink(out.c_str());
  EXPECT_EQ(fed.size(), all.size());
  for (int i = 0; i < 20; i++)
    EXPECT_NE(fed.find(art("comp." + std::to_string(i))), std::string::npos);
  EXPECT_EQ(dir.files().size(), 1u);
  for (const Result &r : runs)
    EXPECT_TRUE(r.out == "" || r.out == "Error creating OUTPUT.NWS\n") << r.out;
}

TEST(Options, QuietPrintsErrorsOnly) {
  Fixture fx;
  TempDir dir;
  lay(dir, fx.before);
  Result r = trellan(dir, {"-q", "kill"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.files(), fx.clean);
  dir.put("ro.bag", art("alt.x"), 0444);
  r = trellan(dir, {"--quiet", "kill", "."});
  EXPECT_EQ(r.out, "Error replacing ./ro.bag\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Options, DirectoriesEachCleanedInTurn) {
  TempDir top;
  top.put("kill", "alt.\n");
  for (const char *d : {"d1", "d2", "locked"})
    mkdir(top.path(d).c_str(), 0777);
  for (const char *d : {"d1", "d2"})
    chmod(top.path(d).c_str(), 0777);
  std::string a = art("alt.x") + art("comp.a");
  for (const char *f : {"d1/a.bag", "d2/a.bag", "locked/a.bag", "a.bag"})
    top.put(f, a);
  chmod(top.path("locked").c_str(), 0311); // no listing
  Result r =
      trellan(top, {"kill", "d1", "nosuch", "locked", "d2/"}, {.nobody = true});
  chmod(top.path("locked").c_str(), 0777);
  EXPECT_EQ(r.out,
            report("d1/a.bag", a.size(), art("comp.a").size(), 1, 1) +
                "Error reading nosuch\n"
                "Error reading locked\n" +
                report("d2/a.bag", a.size(), art("comp.a").size(), 1, 1));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(TempDir::slurp(top.path("d1/a.bag")), art("comp.a"));
  EXPECT_EQ(TempDir::slurp(top.path("d2/a.bag")), art("comp.a"));
  EXPECT_EQ(TempDir::slurp(top.path("locked/a.bag")), a);
  EXPECT_EQ(TempDir::slurp(top.path("a.bag")), a) << "not the starting one";
}

// A batch that needs no change is left as it is: no write, sync or rename
// reaches it (each would fail here), same inode and times.
TEST(Unchanged, NothingWrittenForABatchThatNeedsNoChange) {
  std::string same = art("comp.a") + art("rec.b");
  for (const char *call : {"write", "writev", "fsync", "rename"}) {
    SCOPED_TRACE(call);
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", same);
    dir.put("ro.bag", same, 0444);
    std::string big;
    while (big.size() < 300000) // past every block
      big += same;
    dir.put("big.bag", big);
    dir.put("empty.bag", "");
    Files before = dir.files();
    auto times = stamps(dir);
    Result r = trellan(dir, {"kill"},
                       {.env = preload({std::string("FAULT_AT=") + call})});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(report("a.bag", same.size(), same.size(), 0, 2)),
              std::string::npos);
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(stamps(dir), times);
  }
}

// Any byte that differs, however late, and the batch is written whole.
TEST(Unchanged, OneByteOfChangeIsWritten) {
  std::string a = art("comp.a") + art("rec.b");
  std::string big; // many blocks of articles with true counts
  for (int i = 0; big.size() < 200000; i++)
    big += art(std::string("comp.n").append(std::to_string(i % 50)));
  struct {
    const char *name;
    std::string batch, clean;
  } cases[] = {
      {"end mark as the last byte", a + "\x1a", a},
      {"one cr", a.substr(0, 20) + "\r" + a.substr(20), a},
      {"cr as the last byte", a + "\r", a},
      {"last article killed", a + art("alt.x"), a},
      {"first article killed", art("alt.x") + a, a},
      {"large, with a kill at the end", big + art("alt.x"), big},
      {"large, with one count wrong at the end",
       big + "#! rnews 9\n" +
           art("comp.z").substr(art("comp.z").find('\n') + 1),
       big + art("comp.z")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.x\n");
    dir.put("a.bag", c.batch);
    struct stat was;
    stat(dir.path("a.bag").c_str(), &was);
    Result r = trellan(dir, {"kill"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.files()["a.bag"], file(c.clean));
    struct stat now;
    stat(dir.path("a.bag").c_str(), &now);
    EXPECT_NE(now.st_ino, was.st_ino);
  }
}

} // namespace
