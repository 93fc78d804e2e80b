// Whatever happens to a run (a full disk, a failing call, an interrupt, a
// hostile name), every batch is afterwards either as it was or exactly its
// cleaned copy, nothing else is touched, and every failure is reported.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>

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

TEST(Reliability, FailureOfEveryCall) {
  Fixture fx;
  TempDir dir;
  lay(dir, fx.before);
  std::string count = dir.path() + ".count";
  trellan(dir, {"kill"}, {.env = preload({"FAULT_COUNT=" + count})});
  int calls = std::stoi(TempDir::slurp(count));
  unlink(count.c_str());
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

TEST(Reliability, InterruptedAtRandomMoments) {
  Files before;
  for (int i = 0; i < 20; i++)
    before["b" + std::to_string(i) + ".bag"] = file(newsbatch(256 << 10, i));
  before["kill"] = file(Kill);
  Files clean;
  auto start = std::chrono::steady_clock::now();
  {
    TempDir dir;
    lay(dir, before);
    ASSERT_EQ(trellan(dir, {"kill"}).status, 0);
    clean = dir.files();
  }
  int took = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
  std::mt19937 rng(5);
  int interrupted = 0;
  for (int i = 0; i < 200; i++) {
    TempDir dir;
    lay(dir, before);
    int sig = i % 2 ? SIGKILL : SIGINT;
    Result r =
        trellan(dir, {"kill"},
                {.env = {}, .signal = sig, .after = int(rng() % (took + 1))});
    SCOPED_TRACE("run " + std::to_string(i));
    interrupted += r.status == 128 + sig;
    checkrun(before, clean, dir.files(), r);
  }
  RecordProperty("interrupted", interrupted);
  EXPECT_GT(interrupted, 50);
}

TEST(Reliability, HostileNames) {
  std::string names[] = {"with space.bag", "-n.bag",
                         "--help.bag",     "new\nline.bag",
                         "\xe9t\xe9.bag",  std::string(251, 'x') + ".bag"};
  TempDir dir;
  Files before;
  for (const std::string &n : names)
    before[n] = file("#! rnews 1\nNewsgroups: alt.x\n" + newsbatch(2000, 1));
  std::string killname = "-kill list\n\xff";
  before[killname] = file(Kill);
  lay(dir, before);
  Result r = trellan(dir, {killname});
  EXPECT_EQ(r.status, 0) << r.out;
  Files after = dir.files();
  for (const std::string &n : names) {
    EXPECT_NE(r.out.find(n + " Old file "), std::string::npos) << n;
    EXPECT_NE(after[n], before[n]) << n << " was not cleaned";
  }
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after[killname], before[killname]);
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
