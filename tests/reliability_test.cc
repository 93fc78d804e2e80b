// Whatever happens to a run (a full disk, a failing call, an interrupt, a
// hostile name), every batch is afterwards either as it was or exactly its
// cleaned copy, nothing else is touched, and every failure is reported.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "e2e.h"
#include "runcheck.h"

namespace {

TEST(Reliability, FullDiskAtEverySize) {
  Fixture fx;
  size_t largest = 0;
  for (const auto &[name, f] : fx.clean)
    largest = std::max(largest, f.bytes.size());
  std::vector<long> sizes = {1,    2,    511,   512,   513,  4095,
                             4096, 4097, 65535, 65536, 65537};
  for (long s = 0; s < long(largest) + 2000; s += 997)
    sizes.push_back(s + 1);
  RecordProperty("sizes", int(sizes.size()));
  for (long size : sizes) {
    TempDir dir;
    lay(dir, fx.before);
    Result r = trellan(dir, {"kill"}, {.fsize = size, .env = {}});
    SCOPED_TRACE("file size limit " + std::to_string(size));
    checkrun(fx.before, fx.clean, dir.files(), r);
    if (size < long(largest)) {
      EXPECT_NE(r.out.find("Error writing OUTPUT.NWS\n"), std::string::npos);
    }
  }
}

// The calls the fault injector counts in an undisturbed run on files.
int countcalls(const Files &files) {
  TempDir dir;
  lay(dir, files);
  std::string count = dir.path() + ".count";
  trellan(dir, {"kill"}, {.env = preload({"FAULT_COUNT=" + count})});
  int calls = std::stoi(TempDir::slurp(count));
  unlink(count.c_str());
  return calls;
}

TEST(Reliability, FailureOfEveryCall) {
  Fixture fx;
  int calls = countcalls(fx.before);
  ASSERT_GT(calls, 20);
  int failures = 0;
  for (int k = 1; k <= calls; k++) {
    for (const char *err : {"", "FAULT_ERRNO=5"}) { // ENOSPC or EIO on writes
      TempDir d;
      lay(d, fx.before);
      Result r =
          trellan(d, {"kill"},
                  {.env = preload({"FAULT_AT=" + std::to_string(k), err})});
      SCOPED_TRACE("call " + std::to_string(k) + " fails " + err);
      checkrun(fx.before, fx.clean, d.files(), r);
      failures += r.status == 1;
    }
  }
  RecordProperty("fault_points", calls);
  RecordProperty("failed_runs", failures);
}

// An interrupt key, or a kill, at every call of a run in turn.
TEST(Reliability, InterruptedAtEveryCall) {
  Fixture fx;
  int calls = countcalls(fx.before);
  for (int k = 1; k <= calls; k++) {
    for (int sig : {SIGINT, SIGKILL}) {
      TempDir d;
      lay(d, fx.before);
      Result r =
          trellan(d, {"kill"},
                  {.env = preload({"FAULT_AT=" + std::to_string(k),
                                   "FAULT_SIGNAL=" + std::to_string(sig)})});
      SCOPED_TRACE("signal " + std::to_string(sig) + " at call " +
                   std::to_string(k));
      EXPECT_EQ(r.status, 128 + sig);
      checkrun(fx.before, fx.clean, d.files(), r);
    }
  }
  RecordProperty("interrupt_points", calls);
}

// With the killed articles kept (-k) and the cleaned batches fed (-x): no
// article of before is lost, whatever call fails or is interrupted. Each is
// in its batch (old or cleaned), in what was fed, or in the kept file; no
// batch is fed unless cleaned; every failure is reported.
TEST(Reliability, NoArticleLostWhenKeepingAndFeeding) {
  Fixture fx;
  plainonly(fx);
  std::string keep = "/tmp/trellan-keep." + std::to_string(getpid());
  std::string fed = "/tmp/trellan-fed." + std::to_string(getpid());
  std::vector<std::string> args = {"-k", keep, "-x", "cat >>" + fed, "kill"};
  auto calls = [&] {
    TempDir dir;
    lay(dir, fx.before);
    std::string count = dir.path() + ".count";
    trellan(dir, args, {.env = preload({"FAULT_COUNT=" + count})});
    int n = std::stoi(TempDir::slurp(count));
    unlink(count.c_str());
    return n;
  }();
  unlink(keep.c_str());
  unlink(fed.c_str());
  std::string cleaned; // what feeding may hand over
  for (const auto &[name, f] : fx.clean)
    if (name != "kill") cleaned += f.bytes;
  for (int k = 1; k <= calls; k++) {
    for (std::string how :
         {"", "FAULT_ERRNO=5", "FAULT_SIGNAL=2", "FAULT_SIGNAL=9"}) {
      TempDir d;
      lay(d, fx.before);
      Result r = trellan(
          d, args, {.env = preload({"FAULT_AT=" + std::to_string(k), how})});
      SCOPED_TRACE("call " + std::to_string(k) + " " + how);
      std::string kept = TempDir::slurp(keep), out = TempDir::slurp(fed);
      unlink(keep.c_str());
      unlink(fed.c_str());
      Files after = d.files();
      for (const auto &[name, f] : fx.before) {
        if (name == "kill") continue;
        std::string now = after.count(name) ? after[name].bytes : "";
        std::erase(now, '\r');
        if (!after.count(name)) {
          EXPECT_NE(out.find(fx.clean.at(name).bytes), std::string::npos)
              << name << " gone unfed\n"
              << r.out;
        }
        for (const std::string &a : bodies(f.bytes))
          ASSERT_TRUE(now.find(a) != std::string::npos ||
                      out.find(a) != std::string::npos ||
                      kept.find(a) != std::string::npos)
              << name << " lost an article\n"
              << r.out;
      }
      // Fed batches are cleaned ones, whole.
      for (const std::string &a : bodies(out))
        EXPECT_NE(cleaned.find(a), std::string::npos) << "fed uncleaned";
      if (r.status < 128) {
        bool failed = r.out.find("Error") != std::string::npos;
        EXPECT_EQ(r.status, failed ? 1 : 0) << r.out;
        // Under an emulator the feeding shell is the host's, whose loader
        // complains of the target's preloaded library.
        if (std::string(EMULATOR).empty()) checkreasons(r);
      }
    }
  }
  RecordProperty("fault_points", calls);
}

TEST(Reliability, HostileNames) {
  // Each name, and how the report shows it: nothing in a name may work the
  // terminal or forge a line.
  const std::map<std::string, std::string> names = {
      {"with space.bag", "with space.bag"},
      {"-n.bag", "-n.bag"},
      {"--help.bag", "--help.bag"},
      {"new\nline.bag", "new\\012line.bag"},
      {"\xe9t\xe9.bag", "\\351t\\351.bag"},
      {"\xc3\xa9t\xc3\xa9.bag", "\xc3\xa9t\xc3\xa9.bag"},
      {"\x1b[2J\a.bag", "\\033[2J\\007.bag"},
      {"back\\slash.bag", "back\\\\slash.bag"},
      {std::string(251, 'x') + ".bag", std::string(251, 'x') + ".bag"},
  };
  TempDir dir;
  Files before;
  for (const auto &[n, shown] : names)
    before[n] = file("#! rnews 1\nNewsgroups: alt.x\n" + newsbatch(2000, 1));
  std::string killname = "-kill list\n\xff";
  before[killname] = file(Kill);
  lay(dir, before);
  Result r = trellan(dir, {"--", killname}); // it begins with "-"
  EXPECT_EQ(r.status, 0) << r.out;
  Files after = dir.files();
  for (const auto &[n, shown] : names) {
    EXPECT_NE(("\n" + r.out).find("\n" + shown + " Old file "),
              std::string::npos)
        << shown;
    EXPECT_NE(after[n], before[n]) << shown << " was not cleaned";
  }
  // Every line of the report is a batch's line or its counts.
  size_t lines = 0;
  for (char c : r.out)
    lines += c == '\n';
  EXPECT_EQ(lines, 2 * names.size()) << r.out;
  for (unsigned char c : r.out)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << r.out;
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after[killname], before[killname]);
}

TEST(Reliability, KillListNameIsShownEscaped) {
  TempDir dir;
  Result r = trellan(dir, {"no\x1b[2Jsuch"});
  EXPECT_EQ(r.out, "Error opening no\\033[2Jsuch\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Reliability, BatchThatVanishesBeforeItIsOpened) {
  Fixture fx;
  TempDir dir;
  lay(dir, fx.before);
  Result r = trellan(dir, {"kill"}, {.env = preload({"FAULT_OPEN=b b.bag"})});
  EXPECT_NE(r.out.find("Error opening b b.bag\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("b b.bag Old file"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  checkrun(fx.before, fx.clean, dir.files(), r);
}

TEST(Reliability, BatchLargerThan2GiBReportsTrueLengths) {
  // A sparse file: its one article is killed, so nothing is written.
  TempDir dir;
  dir.put("kill", "alt.\n");
  std::string head = "#! rnews 1\nNewsgroups: alt.test\n";
  dir.put("big.bag", head);
  long long size = (5LL << 29) + head.size(); // 2.5 GiB
  if (truncate(dir.path("big.bag").c_str(), size) < 0)
    GTEST_SKIP() << "no sparse file of 2.5 GiB here";
  Result r = trellan(dir, {"kill"});
  std::string n = std::to_string(size);
  EXPECT_EQ(r.out,
            "big.bag Old file " + n + " bytes, cleaned file 0 bytes saved " +
                n + " bytes\nTotal msgs:     1  Killed:     1  Kept:     0\n");
  EXPECT_EQ(dir.files()["big.bag"], file(""));
}

} // namespace
