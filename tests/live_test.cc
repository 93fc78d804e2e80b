// A live, shared directory: other programs (and other runs) work beside
// trellan, and nothing they write is lost, nothing they remove comes back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "e2e.h"
#include "runcheck.h"

namespace {

// Many batches of a few MiB: runs started together overlap.
Files bigfixture() {
  Files files;
  for (int i = 0; i < 8; i++)
    files[batchname(i)] = file(newsbatch(2 << 20, i));
  files["kill"] = file(Kill);
  return files;
}

TEST(Live, OneRunAtATime) {
  Files before = bigfixture(), clean;
  {
    TempDir dir;
    lay(dir, before);
    ASSERT_EQ(trellan(dir, {"kill"}).status, 0);
    clean = dir.files();
  }
  // The run that wins the lock dwells at its first sync, so that the others
  // surely start while it works, however slowly they are scheduled.
  auto env = preload({"FAULT_AT=fsync:1", "FAULT_DO=sleep 0.3"});
  for (int round = 0; round < 20; round++) {
    TempDir dir;
    lay(dir, before);
    std::vector<Result> runs = together(dir, 3, {"kill"}, {.env = env});
    SCOPED_TRACE("round " + std::to_string(round));
    int cleaned = 0;
    for (const Result &r : runs) {
      if (r.status == 0) {
        cleaned++;
        EXPECT_NE(r.out.find("Total msgs:"), std::string::npos);
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.out, "Error creating OUTPUT.NWS\n");
        EXPECT_EQ(
            r.err,
            "trellan: output.nws: another run is cleaning this directory\n");
        EXPECT_EQ(r.status, 1);
      }
    }
    EXPECT_EQ(cleaned, 1);
    EXPECT_EQ(dir.files(), clean);
  }
}

TEST(Live, LockHeldElsewhereTouchesNothing) {
  TempDir dir;
  lay(dir, fixture());
  Files before = dir.files();
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Result r = trellan(dir, {"kill"});
  close(fd);
  EXPECT_EQ(r.out, "Error creating OUTPUT.NWS\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.files(), before);
}

TEST(Live, FileSystemWithoutLocksRunsUnlocked) {
  Fixture fx;
  TempDir dir;
  lay(dir, fx.before);
  Result r = trellan(
      dir, {"kill"},
      {.env = preload(
           {"FAULT_AT=flock",
            std::string("FAULT_ERRNO=").append(std::to_string(ENOLCK))})});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.files(), fx.clean);
}

// Another program acts when trellan has read the whole batch and syncs its
// copy, just before the batch would be replaced.
struct Arrival {
  const char *name;
  std::string cmd;   // run at that moment in the directory
  std::string fault; // or instead a call that fails
  // The batch and the work file afterwards, absent if empty.
  std::function<Files(const File &old, const File &cleaned)> after;
};

const std::string More = "#! rnews 4\nNewsgroups: comp.new\n\nnew\n";

const Arrival arrivals[] = {
    {"a writer appends to the batch", "printf '" + More + "' >> a.bag", "",
     [](const File &old, const File &) {
       return Files{{"a.bag", file(old.bytes + More, 0640)}};
     }},
    {"a transfer renames a new batch over it",
     "printf 'new\\n' > x.tmp && mv x.tmp a.bag", "",
     [](const File &, const File &) {
       return Files{{"a.bag", file("new\n")}};
     }},
    {"a consumer removes the batch", "rm a.bag", "",
     [](const File &, const File &) { return Files{}; }},
    {"a consumer truncates the batch", ": > a.bag", "",
     [](const File &, const File &) {
       return Files{{"a.bag", file("", 0640)}};
     }},
    {"another program replaces output.nws",
     "printf 'theirs\\n' > x.tmp && mv x.tmp output.nws", "",
     [](const File &old, const File &) {
       return Files{{"a.bag", old}, {"output.nws", file("theirs\n")}};
     }},
    // The batch was replaced, but a crash could still bring the old one back.
    {"the directory's sync fails", "", "fsync:2",
     [](const File &, const File &cleaned) {
       return Files{{"a.bag", cleaned}};
     }},
};

TEST(Live, ChangesDuringTheRunAreNeverLost) {
  // A plain batch, and one compressed under its first line.
  for (std::string head : {"", "#! gunbatch\n"}) {
    SCOPED_TRACE(head.empty() ? "plain" : "gunbatch");
    File old =
        file(head.empty() ? newsbatch(200000, 7)
                          : packed("gzip -n", newsbatch(200000, 7), head),
             0640);
    TempDir ref;
    ref.put("kill", Kill);
    ref.put("a.bag", old.bytes, 0640);
    Result undisturbed = trellan(ref, {"kill"});
    ASSERT_EQ(undisturbed.status, 0);
    File cleaned = ref.files()["a.bag"];

    for (const Arrival &a : arrivals) {
      SCOPED_TRACE(a.name);
      TempDir dir;
      dir.put("kill", Kill);
      dir.put("a.bag", old.bytes, 0640);
      std::vector<std::string> env = {"FAULT_AT=fsync:1", "FAULT_DO=" + a.cmd};
      if (a.cmd.empty()) env = {"FAULT_AT=" + a.fault};
      Result r = trellan(dir, {"kill"}, {.env = preload(env)});
      EXPECT_EQ(r.out, undisturbed.out + "Error replacing a.bag\n");
      EXPECT_EQ(r.status, 1);
      Files want = a.after(old, cleaned);
      want["kill"] = file(Kill);
      EXPECT_EQ(dir.files(), want);
    }
  }
}

// Someone else's output.nws, with a handle kept open on it, in a shared
// sticky directory: the handle never reaches the batch, and no one but the
// batch's owner can read the copy while it is written.
TEST(Live, PlantedWorkFileNeverSeesTheBatch) {
  TempDir dir;
  chmod(dir.path().c_str(), 01777);
  dir.put("kill", Kill);
  std::string batch = newsbatch(300000, 8);
  dir.put("a.bag", batch, 0600);
  dir.put("output.nws", "planted\n", 0666);
  if (geteuid() == 0) { // planted by another user, where we can show that
    ASSERT_EQ(chown(dir.path("output.nws").c_str(), 65534, 65534), 0);
  }
  int handle = open(dir.path("output.nws").c_str(), O_RDWR);
  ASSERT_GE(handle, 0);
  std::string mode = dir.path() + ".mode";

  // The first write of the copy happens long before its end.
  Result r = trellan(
      dir, {"kill"},
      {.env = preload({"FAULT_AT=writev:1",
                       "FAULT_DO=stat -c %a output.nws > '" + mode + "'"})});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(TempDir::slurp(mode), "600\n") << "the copy while it is written";
  unlink(mode.c_str());

  char buf[64];
  EXPECT_EQ(pread(handle, buf, sizeof buf, 0), 8) << "the planted file alone";
  File cleaned = dir.files()["a.bag"];
  EXPECT_EQ(cleaned.mode, S_IFREG | 0600);
  EXPECT_EQ(pwrite(handle, "evil", 4, 0), 4);
  close(handle);
  EXPECT_EQ(dir.files(), (Files{{"kill", file(Kill)}, {"a.bag", cleaned}}));
}

// "trellan kill > output.nws": the report goes to a file that is then
// replaced; no batch is overwritten by it.
TEST(Live, ReportRedirectedToTheWorkFile) {
  Fixture fx;
  TempDir dir;
  lay(dir, fx.before);
  Result r = trellan(dir, {"kill"}, {.out = "output.nws"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.files(), fx.clean);
}

} // namespace
