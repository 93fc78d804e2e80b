// The run as a user sees it: command line, kill list, which files are
// batches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e.h"
#include "runcheck.h"

namespace {

// Compared whole with standard output for each wrong command line below, so a changed option or
// wording in the help must be changed here to the letter.
const std::string Usage =
    "Usage: TRELLAN filename\n"
    "filename = file name that contains list of newsgroups to kill\n"
    "  trellan [OPTIONS] KILLFILE [DIRECTORY...]: cleans each DIRECTORY (.)\n"
    "  -a, --any-group           kill a cross-post if any group is listed\n"
    "  -n, --dry-run             judge and report every batch, change nothing\n"
    "  -l, --log=FILE            append a line per killed article to FILE\n"
    "  -k, --keep-killed=FILE    append the killed articles to FILE, a batch\n"
    "  -x, --feed=COMMAND        feed each cleaned batch to COMMAND\n"
    "  -q, --quiet               print errors only\n"
    "  -h, --help                print this help\n"
    "  -V, --version             print the version\n";

// An article of a group that the kill list entry "alt." matches. A batch of it alone is cleaned to
// 0 bytes, so a test sees at once whether a batch was cleaned or left as it was.
const std::string Article = "#! rnews 40\n"
                            "Newsgroups: alt.test\n"
                            "Subject: hi\n"
                            "\n"
                            "body\n";

// Each case runs beside a batch that "alt." would empty, so unchanged files show that the run
// stopped before cleaning. The usage goes to standard output and the reason, on one line, to
// standard error.
TEST(Run, WrongCommandLinePrintsUsageAndTouchesNothing) {
  // Options are also looked for after the kill list and inside a cluster: in "kill -qz" the q is
  // accepted and only z is named. After "-n --" nothing is left to be the kill list.
  struct {
    std::vector<std::string> args;
    std::string err; // what was wrong, ahead of the usage
  } cases[] = {
      {{}, "no kill list named"},
      {{"-z", "kill"}, "unknown option -z"},
      {{"kill", "-qz"}, "unknown option -z"},
      {{"--nosuch", "kill"}, "unknown option --nosuch"},
      {{"-l"}, "option -l needs a file"},
      {{"kill", "-x"}, "option -x needs a command"},
      {{"kill", "--feed"}, "option --feed needs a command"},
      {{"-n", "--"}, "no kill list named"},
      {{"--dry-run=yes", "kill"}, "option --dry-run takes no argument"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", Article);
    Files before = dir.files();
    Result r = trellan(dir, c.args);
    EXPECT_EQ(r.out, Usage);
    EXPECT_EQ(r.err, "trellan: " + c.err + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), before);
  }
}

TEST(Run, KillListThatCannotBeOpened) {
  TempDir dir;
  dir.put("a.bag", Article);
  mkdir(dir.path("sub").c_str(), 0755);
  Files before = dir.files();
  // A directory can be opened for reading on POSIX systems and fails only when it is read, yet it
  // must be reported like a missing file. The name is shown as it was typed, with its "./" or
  // trailing slash.
  for (std::string name : {"missing", "./no such file", "sub", "sub/"}) {
    Result r = trellan(dir, {name});
    EXPECT_EQ(r.out, "Error opening " + name + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), before) << "no batch is touched";
  }
}

// Both other files hold an article that would be killed, and "a.bag.old" has the suffix, but not
// at its end. Finding no batch is a success, with status 0.
TEST(Run, NoBatchesPrintsNothing) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  dir.put("notes.txt", Article);
  dir.put("a.bag.old", Article);
  Files before = dir.files();
  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.files(), before);
}

TEST(Run, OnlyPlainVisibleFilesNamedLikeBatchesAreCleaned) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  dir.put("target", Article);
  dir.put(".hidden.bag", Article);
  dir.put("UPPER.BAG", Article);
  dir.put("mixed.Bag", Article);
  mkdir(dir.path("dir.bag").c_str(), 0755);
  // The link leads to a file whose article would be killed, so an unchanged "target" below shows
  // that the link was not followed.
  ASSERT_EQ(symlink("target", dir.path("link.bag").c_str()), 0);
  mkfifo(dir.path("fifo.bag").c_str(), 0644);
  Files before = dir.files();

  Result r = trellan(dir, {"kill"});

  Files after = dir.files();
  for (std::string same :
       {"target", ".hidden.bag", "dir.bag", "link.bag", "fifo.bag", "kill"})
    EXPECT_EQ(after[same], before[same]) << same;
  // The suffix counts in either case. A batch that loses its only article stays as an empty file,
  // and the bytes saved are its whole old length.
  for (std::string cleaned : {"UPPER.BAG", "mixed.Bag"}) {
    EXPECT_EQ(after[cleaned], file("")) << cleaned;
    std::string n = std::to_string(Article.size());
    EXPECT_NE(r.out.find(cleaned + " Old file " + n +
                         " bytes, cleaned file 0 bytes saved " + n +
                         " bytes\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(after.size(), before.size()) << "no file is left behind";
  EXPECT_EQ(r.status, 0);
}

// The list is read before it is cleaned as a batch: its own line "alt." kills the one article it
// holds, which has no separator line. The 26 bytes are 21 of the header line and 5 of "alt.".
TEST(Run, KillListNamedLikeABatchIsCleanedToo) {
  TempDir dir;
  dir.put("kill.bag", "Newsgroups: alt.test\nalt.\n");
  Result r = trellan(dir, {"kill.bag"});
  EXPECT_EQ(r.out, "kill.bag Old file 26 bytes, cleaned file 0 bytes saved 26 "
                   "bytes\n"
                   "Total msgs:     1  Killed:     1  Kept:     0\n");
  EXPECT_EQ(dir.files()["kill.bag"], file(""));
}

TEST(Run, CleansEveryBatchHoweverMany) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  for (int i = 0; i < 2001; i++)
    dir.put(batchname(i), Article);
  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.status, 0);
  int reports = 0;
  // The step moves past the start of the match just found; without it the search would return the
  // same place forever.
  for (size_t at = 0; (at = r.out.find("Total msgs:", at)) != std::string::npos;
       at++)
    reports++;
  EXPECT_EQ(reports, 2001);
  for (const auto &[name, f] : dir.files())
    EXPECT_EQ(f.bytes, name == "kill" ? "alt.\n" : "") << name;
}

// A listing that cannot be had, or fails part-way, cleans nothing: the
// batches it missed would be left out in silence.
TEST(Run, DirectoryThatCannotBeListed) {
  struct {
    const char *name;
    Limits limits;
  } cases[] = {
      {"no read permission", {.nobody = true, .dirmode = 0311}},
      {"first read fails", {.env = preload({"FAULT_AT=readdir"})}},
      {"read fails part-way", {.env = preload({"FAULT_AT=readdir:300"})}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.\n");
    // With 600 batches and the kill list in the directory, a failure at the 300th read comes when
    // many names are already known, and still none of them may be cleaned.
    for (int i = 0; i < 600; i++)
      dir.put(batchname(i), Article);
    Files before = dir.files();
    // Mode 0311 lets files be reached by name but not listed. Root is not held back by it, so as
    // root the case relies on the limits instead.
    if (c.limits.nobody && geteuid() != 0) // we are the one kept out
      chmod(dir.path().c_str(), 0311);
    Result r = trellan(dir, {"kill"}, c.limits);
    // Makes the directory readable again, or the files could not be listed for the comparison
    // below.
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(r.out, "Error reading .\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), before);
  }
}

// The kill list may be a pipe, as for any filter: trellan waits for its
// writer and reads it to the end.
TEST(Run, KillListFromAPipe) {
  TempDir dir;
  dir.put("a.bag", Article);
  mkfifo(dir.path("kf").c_str(), 0600);
  // The writer needs a thread of its own, as opening a FIFO for writing waits until a reader has
  // it open. The pause between the writes lets the list arrive in two parts: a reader that stopped
  // after "comp." would keep the article.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fd = open(dir.path("kf").c_str(), O_WRONLY);
    EXPECT_EQ(write(fd, "comp.\n", 6), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(fd, "alt.\n", 5), 5);
    close(fd);
  });
  Result r = trellan(dir, {"kf"});
  late.join();
  std::string n = std::to_string(Article.size());
  EXPECT_EQ(r.out,
            "a.bag Old file " + n + " bytes, cleaned file 0 bytes saved " + n +
                " bytes\nTotal msgs:     1  Killed:     1  Kept:     0\n");
  EXPECT_EQ(r.status, 0);
}

// What the shell's <(printf 'alt.\n') gives: a pipe named /dev/fd/N.
TEST(Run, KillListFromProcessSubstitution) {
  TempDir dir;
  dir.put("a.bag", Article);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "alt.\n", 5), 5);
  // The 5 bytes stay in the pipe's buffer. The write end must be closed before the run, or the
  // reader would wait for more and never meet the end of the list.
  close(p[1]);
  Result r = trellan(dir, {"/dev/fd/" + std::to_string(p[0])});
  close(p[0]);
  EXPECT_NE(r.out.find("Killed:     1"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.files()["a.bag"], file(""));
}

} // namespace
