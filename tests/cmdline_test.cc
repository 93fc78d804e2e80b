// The command line as a user types it: options anywhere before "--", what
// a wrong one says, the kill list as administrators write it, and the
// reason under each message.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>

#include "e2e.h"
#include "runcheck.h"

namespace {

std::string art(const std::string &group) {
  std::string body = "Path: a!b\nNewsgroups: " + group + "\nMessage-ID: <" +
                     group + "@x>\n\nbody\n";
  return "#! rnews " + std::to_string(body.size()) + "\n" + body;
}

const std::string Batch = art("alt.x") + art("comp.a");

std::string report(const std::string &name) {
  return name + " Old file " + std::to_string(Batch.size()) +
         " bytes, cleaned file " + std::to_string(art("comp.a").size()) +
         " bytes saved " + std::to_string(Batch.size() - art("comp.a").size()) +
         " bytes\nTotal msgs:     2  Killed:     1  Kept:     1\n";
}

const char *Usage = "Usage: TRELLAN filename\n";

// Each option before, between and after the operands; "--"; and what is
// not an option. A usage error touches nothing.
TEST(CommandLine, OptionsAnywhereBeforeTheEnd) {
  enum Then { cleaned, previewed, untouched };
  struct {
    std::vector<std::string> args;
    std::string out, err;
    int status;
    Then spool;
    std::vector<std::string> env = {};
  } cases[] = {
      {{"-n", "kill", "spool"}, report("spool/a.bag"), "", 0, previewed},
      {{"kill", "-n", "spool"}, report("spool/a.bag"), "", 0, previewed},
      {{"kill", "spool", "-n"}, report("spool/a.bag"), "", 0, previewed},
      {{"kill", "spool", "--dry-run"}, report("spool/a.bag"), "", 0, previewed},
      {{"kill", "-q", "spool"}, "", "", 0, cleaned},
      {{"kill", "spool", "-qn"}, "", "", 0, previewed},
      {{"kill", "-kkept", "spool"}, report("spool/a.bag"), "", 0, cleaned},
      {{"kill", "spool", "--log", "log", "-q"}, "", "", 0, cleaned},
      // A directory named "-n" after "--".
      {{"kill", "--", "-n"}, report("-n/a.bag"), "", 0, untouched},
      {{"-q", "kill", "spool", "--", "-n"}, "", "", 0, cleaned},
      // Unknown options and missing arguments, anywhere.
      {{"kill", "spool", "-z"},
       Usage,
       "trellan: unknown option -z\n",
       1,
       untouched},
      {{"kill", "--bogus", "spool"},
       Usage,
       "trellan: unknown option --bogus\n",
       1,
       untouched},
      {{"kill", "spool", "-k"},
       Usage,
       "trellan: option -k needs a file\n",
       1,
       untouched},
      // The order of POSIX: the options end at the kill list, and what
      // looks like one after it is refused, not taken for a directory.
      {{"kill", "-n", "spool"},
       Usage,
       "trellan: option -n after an operand (a \"--\" ahead of a name that "
       "begins with \"-\" makes it one)\n",
       1,
       untouched,
       {"POSIXLY_CORRECT=1"}},
      {{"-q", "kill", "--", "-n", "spool"},
       "",
       "",
       0,
       cleaned,
       {"POSIXLY_CORRECT=1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    dir.put("kill", "alt.\n");
    for (const char *d : {"spool", "-n"})
      mkdir(dir.path(d).c_str(), 0755);
    dir.put("spool/a.bag", Batch);
    dir.put("-n/a.bag", Batch);
    Result r = trellan(dir, c.args, {.env = c.env});
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    if (c.out != Usage) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    std::string spool = TempDir::slurp(dir.path("spool/a.bag"));
    EXPECT_EQ(spool, c.spool == cleaned ? art("comp.a") : Batch);
    if (c.spool != cleaned) {
      EXPECT_EQ(dir.files().size(), 3u) << "no record file made";
    }
  }
}

// A kill list written as administrators write it: comments, and entries
// that can never match said so, each once, and kept.
TEST(CommandLine, KillListCommentsWarningsAndStandardInput) {
  TempDir dir;
  dir.put("kill.lst", "# the list\n"
                      "   # indented\n"
                      "alt.flame   # flamers\n"
                      "!comp.*\n"
                      "*.binaries.*\n"
                      "rec.\tx\n"
                      "talk.*\n"
                      "comp.a\n");
  dir.put("a.bag", Batch + art("talk.x") + art("#x"));
  Result r = trellan(dir, {"-n", "kill.lst"});
  EXPECT_EQ(r.err,
            "trellan: kill.lst:3: \"alt.flame   # flamers\" can never match "
            "a newsgroup\n"
            "trellan: kill.lst:4: \"!comp.*\" can never match a newsgroup\n"
            "trellan: kill.lst:5: \"*.binaries.*\" can never match a "
            "newsgroup\n"
            "trellan: kill.lst:6: \"rec.\\011x\" can never match a "
            "newsgroup\n");
  // talk.x and comp.a go; the comment lines kill nothing (not "#x").
  EXPECT_NE(r.out.find("Total msgs:     4  Killed:     2  Kept:     2\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);

  // "-" is standard input, read from where it stands: a shell that read a
  // line of the file first leaves the rest to trellan.
  struct {
    const char *name, *shell;
  } inputs[] = {
      {"a file", "exec \"$0\" \"$@\" <kill"},
      {"a pipe", "cat kill | \"$0\" \"$@\""},
      {"a file past its first line",
       "{ read -r skip; exec \"$0\" \"$@\"; } <skipfirst"},
  };
  for (const auto &in : inputs) {
    SCOPED_TRACE(in.name);
    TempDir d2;
    d2.put("kill", "alt.\n");
    d2.put("skipfirst", "comp.\nalt.\n");
    d2.put("a.bag", Batch);
    Result piped = trellan(d2, {"-q", "-"}, {.wrap = {"sh", "-c", in.shell}});
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(TempDir::slurp(d2.path("a.bag")), art("comp.a"));
  }
}

// A directory another run is cleaning: an error, with its reason, but no
// error under -q (the next run cleans it).
TEST(CommandLine, BusyDirectoryIsNoErrorUnderQuiet) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  dir.put("a.bag", Batch);
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Result loud = trellan(dir, {"kill"});
  EXPECT_EQ(loud.out, "Error creating OUTPUT.NWS\n");
  EXPECT_EQ(loud.err,
            "trellan: output.nws: another run is cleaning this directory\n");
  EXPECT_EQ(loud.status, 1);
  Result quiet = trellan(dir, {"-q", "kill"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.status, 0);
  close(fd);
  EXPECT_EQ(TempDir::slurp(dir.path("a.bag")), Batch);
}

// A preview as a user who cannot write the directory fails as the real run
// does; so does a compressed batch, whose text is unpacked where the work
// file goes.
TEST(CommandLine, PreviewWhereTheWorkFileCannotBeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as nobody";
  for (const std::string &batch :
       {Batch, packed("gzip -n", Batch, "#! gunbatch\n")}) {
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", batch);
    for (const char *flag : {"-n", "-q"}) {
      SCOPED_TRACE(flag);
      Result r =
          trellan(dir, {flag, "kill"}, {.nobody = true, .dirmode = 0755});
      EXPECT_EQ(r.out, "Error creating OUTPUT.NWS\n");
      EXPECT_EQ(r.err, "trellan: output.nws: Permission denied\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(TempDir::slurp(dir.path("a.bag")), batch);
    }
  }
}

} // namespace

namespace {

// The README's table of messages, each with the reason under it.
TEST(CommandLine, EveryMessageWithItsReason) {
  std::string gz = packed("gzip -n", Batch, "#! gunbatch\n");
  struct {
    const char *name;
    std::function<void(TempDir &)> lay;
    std::vector<std::string> args;
    std::string out, err;
    Limits limits = {};
  } cases[] = {
      {"kill list missing",
       [](TempDir &) {},
       {"nosuch"},
       "Error opening nosuch\n",
       "trellan: nosuch: No such file or directory\n"},
      {"record file a link",
       [](TempDir &d) {
         EXPECT_EQ(symlink("kill", d.path("kept").c_str()), 0);
       },
       {"-k", "kept", "kill"},
       "Error opening kept\n",
       "trellan: kept: is a symbolic link\n"},
      {"batch compressed with xz",
       [](TempDir &d) { d.put("a.bag", packed("xz", Batch)); },
       {"kill"},
       "Error reading a.bag\n",
       "trellan: a.bag: compressed with xz, which is not cleaned\n"},
      {"gzip data corrupt",
       [&](TempDir &d) {
         std::string bad = gz;
         bad[bad.size() - 6] ^= 0x55; // its length, in the trailer
         d.put("a.bag", bad);
       },
       {"kill"},
       "Error reading a.bag\n",
       "trellan: a.bag: gzip data corrupt\n"},
      {"gzip data cut short",
       [&](TempDir &d) { d.put("a.bag", gz.substr(0, gz.size() - 4)); },
       {"kill"},
       "Error reading a.bag\n",
       "trellan: a.bag: data cut short\n"},
      {"compressed batches five deep",
       [&](TempDir &d) {
         std::string five = Batch;
         for (int i = 0; i < 5; i++)
           five = packed("gzip -n", five, "#! gunbatch\n");
         d.put("a.bag", five);
       },
       {"kill"},
       "Error reading a.bag\n",
       "trellan: a.bag: compressed batches inside one another more than four "
       "deep, which are not cleaned\n"},
      {"directory missing",
       [](TempDir &) {},
       {"kill", "nosuch"},
       "Error reading nosuch\n",
       "trellan: nosuch: No such file or directory\n"},
      {"work file a directory",
       [](TempDir &d) { mkdir(d.path("output.nws").c_str(), 0755); },
       {"kill"},
       "Error creating OUTPUT.NWS\n",
       "trellan: output.nws: not a regular file\n"},
      {"kill list is the work file",
       [](TempDir &d) { d.put("output.nws", "alt.\n"); },
       {"output.nws"},
       "Error creating OUTPUT.NWS\n",
       "trellan: output.nws: the kill list is the work file\n"},
      {"disk full for the copy",
       [](TempDir &) {},
       {"kill"},
       "Error writing OUTPUT.NWS\n",
       "trellan: output.nws: File too large\n",
       {.fsize = 20}},
      {"disk full for the unpacked text",
       [&](TempDir &d) { d.put("a.bag", gz); },
       {"kill"},
       "Error writing OUTPUT.NWS\n",
       "trellan: output.nws: File too large\n",
       {.fsize = 20}},
      {"read-only batch",
       [](TempDir &d) { chmod(d.path("a.bag").c_str(), 0444); },
       {"kill"},
       report("a.bag") + "Error replacing a.bag\n",
       "trellan: a.bag: read-only: its cleaned copy stays in output.nws\n"},
      {"feed fails",
       [](TempDir &) {},
       {"-q", "-x", "exit 3", "kill"},
       "Error feeding a.bag\n",
       "trellan: a.bag: the command exited with status 3\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("a.bag", Batch);
    c.lay(dir);
    Result r = trellan(dir, c.args, c.limits);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    checkreasons(r);
  }
}

// A batch another program holds open for writing is not touched, and says
// why.
TEST(CommandLine, BatchHeldOpenForWriting) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  dir.put("a.bag", Batch);
  int fd = open(dir.path("a.bag").c_str(), O_WRONLY | O_APPEND);
  Result r = trellan(dir, {"kill"});
  close(fd);
  EXPECT_EQ(r.out, "Error opening a.bag\n");
  EXPECT_EQ(r.err,
            "trellan: a.bag: held open for writing by another program\n");
  EXPECT_EQ(TempDir::slurp(dir.path("a.bag")), Batch);
}

} // namespace
