// Cleaning batches end to end: what stays, what goes, what is reported, and
// what is left on the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "clean.h"
#include "e2e.h"
#include "globals.h"
#include "inprocess.h"
#include "sys.h"

namespace {

// A separator line without a count: the article it starts ends at the next
// separator line, and the line is written with the count rnews needs.
const std::string Bare = "#! rnews\n";

// text after a separator line with its true count, as a count-less one is
// written.
std::string given(const std::string &text) {
  return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

// An article with realistic headers and its body as given, after a
// separator line with its true count, or sep.
std::string art(const std::string &group, const std::string &body = "Hi.\n",
                const std::string &sep = "") {
  std::string text = "Path: news.example.com!uunet!not-for-mail\n"
                     "From: someone@example.com\n"
                     "Newsgroups: " +
                     group +
                     "\n"
                     "Subject: a test\n"
                     "Message-ID: <1@example.com>\n"
                     "\n" +
                     body;
  if (!sep.empty()) return sep + text;
  return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// n lines that are neither header nor separator lines, nor match "alt.".
std::string filler(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += "X-Filler: 0000000000 keep\n";
  return s;
}

struct Case {
  const char *name;
  std::string kill, batch, cleaned;
  int killed, kept;
};

const std::string Long(1500, 'x');
const std::string Nul("a\0b\n", 4);

const Case cases[] = {
    {"all kept is a byte-identical copy", "alt.\n",
     art("comp.a") + art("rec.b"), art("comp.a") + art("rec.b"), 0, 2},
    {"kill the middle article", "alt.\n",
     art("comp.a") + art("alt.x") + art("rec.b"), art("comp.a") + art("rec.b"),
     1, 2},
    // Separator lines keep their count although the CRs are gone.
    {"crlf batch loses its crs", "alt.\n", crlf(art("comp.a") + art("alt.x")),
     art("comp.a"), 1, 1},
    {"crlf batch all kept: the saving is the cr count", "alt.\n",
     crlf(art("comp.a") + art("comp.b")), art("comp.a") + art("comp.b"), 0, 2},
    {"ctrl-z inside a batch is text", "alt.\n",
     art("comp.a", "a\x1a\n\x1a"
                   "b\n") +
         art("alt.b") + art("comp.c"),
     art("comp.a", "a\x1a\n\x1a"
                   "b\n") +
         art("comp.c"),
     1, 2},
    {"crlf batch with an end mark", "alt.\n",
     crlf(art("comp.a") + art("alt.x")) + "\x1a", art("comp.a"), 1, 1},
    {"empty batch", "alt.\n", "", "", 0, 0},
    {"last line without lf is kept", "alt.\n",
     art("comp.a") + art("comp.b", "last"),
     art("comp.a") + art("comp.b", "last"), 0, 2},
    {"last line without lf is killed", "alt.\n",
     art("comp.a") + art("alt.b", "last"), art("comp.a"), 1, 1},
    {"first line a header line", "alt.\n",
     "Newsgroups: alt.x\nbody\n" + art("comp.a"), art("comp.a"), 1, 1},
    {"lines ahead of the first separator go with it", "alt.\n",
     "junk\nmore junk\n" + art("alt.x") + Bare + "Newsgroups: comp.a\n",
     given("Newsgroups: comp.a\n"), 1, 1},
    // The server refuses such an article on its own; joined to the next, it
    // would take a kept one with it or be filed with it.
    {"article without header is kept alone before a killed one", "alt.\n",
     Bare + "no header\n" + art("alt.x") + art("comp.a"),
     given("no header\n") + art("comp.a"), 1, 2},
    {"article without header is kept alone before a kept one", "alt.\n",
     Bare + "no header\n" + art("comp.a"), given("no header\n") + art("comp.a"),
     0, 2},
    {"header as the 99th line", "alt.\n",
     Bare + filler(97) + "Newsgroups: alt.x\n" + art("comp.a"), art("comp.a"),
     1, 1},
    {"header as the 100th line", "alt.\n",
     Bare + filler(98) + "Newsgroups: alt.x\n" + art("comp.a"), art("comp.a"),
     1, 1},
    {"header as the 101st line", "alt.\n",
     Bare + filler(99) + "Newsgroups: alt.x\nbody\n" + art("comp.a"),
     art("comp.a"), 1, 1},
    {"header after a line of 2500 characters", "alt.\n",
     Bare + filler(97) + std::string(2500, 'x') + "\nNewsgroups: alt.x\n" +
         art("comp.a"),
     art("comp.a"), 1, 1},
    {"no other line stands in for the header", "00000000 keep\n",
     Bare + filler(99) + "Newsgroups: alt.x\nbody\n" + art("comp.a"),
     given(filler(99) + "Newsgroups: alt.x\nbody\n") + art("comp.a"), 0, 2},
    {"100th line a separator starts the next article", "alt.\n",
     Bare + filler(98) + art("alt.x") + art("comp.a"),
     given(filler(98)) + art("comp.a"), 1, 2},
    {"last article without header is kept", "alt.\n",
     art("comp.a") + Bare + "X-Trailers: alt.x\n",
     art("comp.a") + given("X-Trailers: alt.x\n"), 0, 2},
    {"rnews inside a body starts an article", "alt.\n",
     art("comp.a", "text\n#! rnews in the body\nNewsgroups: alt.x\nmore\n",
         Bare),
     art("comp.a", "text\n"), 1, 1},
    {"the first field decides, whatever its spelling", "alt.\n",
     Bare + "Newsgroups:alt.x\nNewsgroups: comp.a\n\nb\n" + Bare +
         "NEWSGROUPS: comp.a\nnewsgroups: alt.x\n\nb\n",
     given("NEWSGROUPS: comp.a\nnewsgroups: alt.x\n\nb\n"), 1, 1},
    {"two spaces after the colon", "alt.\n", art(" alt.x"), "", 1, 0},
    {"only the first header counts", "alt.\n",
     art("comp.a", "Newsgroups: alt.x\n"), art("comp.a", "Newsgroups: alt.x\n"),
     0, 1},
    // Once both were cut to 40 characters, and the article was killed.
    {"value not cut at 40 characters", std::string(40, 'g') + "A\n",
     art(std::string(40, 'g') + "B") + art(std::string(40, 'g') + "Ax"),
     art(std::string(40, 'g') + "B"), 1, 1},
    {"cross-post judged by its first group", "alt.\n",
     art("comp.a,alt.x") + art("alt.x,comp.a"), art("comp.a,alt.x"), 1, 1},
    {"held line of 1500 characters (kept)", "alt.\n",
     Bare + "X-Long: " + Long + "\nNewsgroups: comp.a\n\nb\n",
     given("X-Long: " + Long + "\nNewsgroups: comp.a\n\nb\n"), 0, 1},
    {"held line of 1500 characters (killed)", "alt.\n",
     Bare + "X-Long: " + Long + "\nNewsgroups: alt.x\n\nb\n" + art("c.a"),
     art("c.a"), 1, 1},
    {"line of 4000 characters in a body", "alt.\n",
     art("comp.a", std::string(4000, 'y') + "\n"),
     art("comp.a", std::string(4000, 'y') + "\n"), 0, 1},
    {"nul inside a kept article", "alt.\n",
     Bare + "X-Nul: " + Nul + "Newsgroups: comp.a\n\n" + Nul,
     given("X-Nul: " + Nul + "Newsgroups: comp.a\n\n" + Nul), 0, 1},
    {"nul inside a killed article", "alt.\n",
     Bare + "X-Nul: " + Nul + "Newsgroups: alt.x\n\n" + Nul + art("c.a"),
     art("c.a"), 1, 1},
    {"blank line in the kill list kills nothing", "\nalt.\n  \n",
     art("comp.a") + art("alt.x"), art("comp.a"), 1, 1},
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// Block sizes that put every CR, Ctrl-Z, line feed and '#' on a block edge
// somewhere, and the sizes in use.
const size_t blocks[] = {1, 2, 3, 7, 512, 65536, BLOCKSIZE};

class Clean : public testing::TestWithParam<Case> {};

TEST_P(Clean, OneBatch) {
  const Case &c = GetParam();
  TempDir dir;
  dir.put("kill", c.kill);
  dir.put("news.bag", c.batch, 0640);

  Result r = trellan(dir, {"kill"});

  EXPECT_EQ(r.out, report("news.bag", c.batch.size(), c.cleaned.size(),
                          c.killed, c.kept));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.files(), (Files{{"kill", file(c.kill)},
                                {"news.bag", file(c.cleaned, 0640)}}));

  for (size_t block : blocks) {
    TempDir here;
    here.put("kill", c.kill);
    here.put("news.bag", c.batch, 0640);
    EXPECT_EQ(cleanhere(here, block), r.out) << "block size " << block;
    EXPECT_EQ(here.files(), dir.files()) << "block size " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Clean, testing::ValuesIn(cases), CaseName());

// Separator lines, other lines that begin with '#', and CRs on each side of
// every vector width and step from where cleaning looks for the next
// separator, in LF and CR LF batches.
TEST(Clean, SeparatorsAtEveryEdge) {
  std::string batch, cleaned;
  int n = 0;
  for (size_t k : {0,  1,   2,   15,  16,  17,  31,  32,  33,  63, 64,
                   65, 127, 128, 129, 255, 256, 257, 511, 512, 513}) {
    std::string a(k, 'a');
    for (const std::string &body :
         {a + "\n", "#" + a + "\n#\n", a + "\n#! rnew\nx" + a + "#! rnews\n"}) {
      std::string one = art(n % 3 == 0 ? "alt.x" : "comp.a", body);
      batch += one;
      if (n++ % 3 != 0) cleaned += one;
    }
  }
  for (bool crlfs : {false, true}) {
    std::string bytes = crlfs ? crlf(batch) : batch;
    for (size_t block : blocks) {
      TempDir dir;
      dir.put("kill", "alt.\n");
      dir.put("news.bag", bytes);
      EXPECT_EQ(cleanhere(dir, block), report("news.bag", bytes.size(),
                                              cleaned.size(), n / 3, n - n / 3))
          << "block size " << block << (crlfs ? " CR LF" : "");
      EXPECT_EQ(dir.files()["news.bag"].bytes, cleaned)
          << "block size " << block << (crlfs ? " CR LF" : "");
    }
  }
}

// Kept articles go out from the read block, head and body, when it still
// holds them: each separator line here begins at another place in a block,
// the first byte of one and the last byte of the one before among them.
TEST(Clean, ArticlesAtEveryPlaceInABlock) {
  std::string batch, cleaned;
  int killed = 0, kept = 0;
  for (size_t k = 0; k < 520; k++) {
    bool kill = k % 3 == 0;
    std::string one =
        art(kill ? "alt.x" : "comp.a", std::string(k, 'b') + "\n");
    batch += one;
    if (kill)
      killed++;
    else
      cleaned += one, kept++;
  }
  for (bool crlfs : {false, true}) {
    std::string bytes = crlfs ? crlf(batch) : batch;
    for (size_t block : {256, 509, 512}) {
      TempDir dir;
      dir.put("kill", "alt.\n");
      dir.put("news.bag", bytes);
      EXPECT_EQ(cleanhere(dir, block),
                report("news.bag", bytes.size(), cleaned.size(), killed, kept))
          << "block size " << block << (crlfs ? " CR LF" : "");
      EXPECT_EQ(dir.files()["news.bag"].bytes, cleaned)
          << "block size " << block << (crlfs ? " CR LF" : "");
    }
  }
}

TEST(Clean, SeveralBatchesEachReportedAndReplaced) {
  TempDir dir;
  dir.put("kill", "alt.\r\nmisc.test\r\n");
  dir.put("a.bag", art("alt.x") + art("comp.a"), 0600);
  dir.put("b.bag", art("misc.test") + art("misc.tested"));
  dir.put("c.bag", art("rec.a"));
  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.status, 0);
  for (const auto &[name, oldlen, newlen, killed, kept] :
       {std::tuple{"a.bag", (art("alt.x") + art("comp.a")).size(),
                   art("comp.a").size(), 1, 1},
        {"b.bag", 2 * art("misc.test").size() + 2, size_t(0), 2, 0},
        {"c.bag", art("rec.a").size(), art("rec.a").size(), 0, 1}})
    EXPECT_NE(r.out.find(report(name, oldlen, newlen, killed, kept)),
              std::string::npos)
        << r.out;
  EXPECT_EQ(dir.files(), (Files{{"kill", file("alt.\r\nmisc.test\r\n")},
                                {"a.bag", file(art("comp.a"), 0600)},
                                {"b.bag", file("")},
                                {"c.bag", file(art("rec.a"))}}));
}

// A yEnc body of size bytes: each byte plus 42, with NUL, LF, CR and '='
// escaped as '=' and the byte plus 64, in lines of 128. Every other byte
// occurs, Ctrl-Z among them; a line may end in one before its line end.
std::string yenc(size_t size) {
  std::string body = "=ybegin line=128 size=" + std::to_string(size) +
                     " name=picture.jpg\n",
              line;
  unsigned x = 7;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245 + 12345;
    unsigned char c = (x >> 16) + 42;
    if (c == 0 || c == '\n' || c == '\r' || c == '=')
      line += {'=', char(c + 64)};
    else
      line += char(c);
    if (line.size() >= 128 || i + 1 == size) {
      body += line + "\n";
      line.clear();
    }
  }
  body += "\x1a\n"; // a line of a Ctrl-Z alone, as a line may hold
  return body + "=yend size=" + std::to_string(size) + "\n";
}

TEST(Clean, BinaryPostKeepsEveryArticleAfterIt) {
  for (bool crlfs : {false, true}) {
    std::string bin = art("alt.binaries.pictures", yenc(20000));
    std::string arts[] = {art("comp.lang.c"), bin, art("comp.lang.c"),
                          art("rec.music.misc")};
    ASSERT_NE(bin.find('\x1a'), bin.rfind('\x1a')) << "Ctrl-Zs inside";
    std::string batch = arts[0] + arts[1] + arts[2] + arts[3];
    if (crlfs) batch = crlf(batch) + "\x1a";
    struct {
      std::string kill, cleaned;
      int killed;
    } lists[] = {{"alt.binaries.\n", arts[0] + arts[2] + arts[3], 1},
                 {"talk.\n", arts[0] + arts[1] + arts[2] + arts[3], 0},
                 {"comp.\nrec.\n", arts[1], 3}};
    for (const auto &l : lists) {
      TempDir dir;
      dir.put("kill", l.kill);
      dir.put("news.bag", batch);
      Result r = trellan(dir, {"kill"});
      SCOPED_TRACE(l.kill + (crlfs ? " crlf" : ""));
      EXPECT_EQ(r.out, report("news.bag", batch.size(), l.cleaned.size(),
                              l.killed, 4 - l.killed));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(dir.files()["news.bag"], file(l.cleaned));
    }
  }
}

TEST(Clean, CountsAbove32767PrintTrue) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  std::string batch, cleaned;
  for (int i = 0; i < 20000; i++) {
    batch += "#! rnews 18\nNewsgroups: alt.x\n#! rnews 16\nNewsgroups: c.y\n";
    cleaned += "#! rnews 16\nNewsgroups: c.y\n";
  }
  dir.put("big.bag", batch);
  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.out,
            report("big.bag", batch.size(), cleaned.size(), 20000, 20000));
  EXPECT_EQ(dir.files()["big.bag"], file(cleaned));
}

TEST(Clean, ReadOnlyBatchIsReportedButNotReplaced) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  std::string batch = art("alt.x") + art("comp.a");
  dir.put("ro.bag", batch, 0444);
  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.out, report("ro.bag", batch.size(), art("comp.a").size(), 1, 1) +
                       "Error replacing ro.bag\n");
  EXPECT_EQ(r.status, 1);
  // The cleaned copy stays in the work file, with the batch's mode.
  EXPECT_EQ(dir.files(), (Files{{"kill", file("alt.\n")},
                                {"ro.bag", file(batch, 0444)},
                                {"output.nws", file(art("comp.a"), 0444)}}));
}

TEST(Clean, FailedRenameIsReported) {
  // In a sticky directory nobody may not rename over root's batch, though it
  // may read and write it.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a batch nobody cannot replace";
  TempDir dir;
  chmod(dir.path().c_str(), 01777);
  dir.put("kill", "alt.\n");
  std::string batch = art("alt.x") + art("comp.a");
  dir.put("a.bag", batch, 0666);
  Result r = trellan(dir, {"kill"}, {.nobody = true, .env = {}});
  EXPECT_EQ(r.out, report("a.bag", batch.size(), art("comp.a").size(), 1, 1) +
                       "Error replacing a.bag\n");
  EXPECT_EQ(r.status, 1);
  Files after = dir.files();
  EXPECT_EQ(after["a.bag"], file(batch, 0666));
  EXPECT_EQ(after["output.nws"], file(art("comp.a"), 0666));
}

TEST(Clean, WorkFileThatIsALinkOrSpecialStopsTheRun) {
  for (const char *kind : {"symlink", "directory", "fifo"}) {
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("victim", "not to be emptied\n");
    dir.put("a.bag", art("alt.x"));
    std::string work = dir.path("output.nws");
    if (kind == std::string("symlink"))
      EXPECT_EQ(symlink("victim", work.c_str()), 0);
    else if (kind == std::string("directory"))
      mkdir(work.c_str(), 0755);
    else
      mkfifo(work.c_str(), 0644);
    Files before = dir.files();
    Result r = trellan(dir, {"kill"});
    EXPECT_EQ(r.out, "Error creating OUTPUT.NWS\n") << kind;
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_EQ(dir.files(), before) << kind;
  }
}

// An old work file goes, and the copy is made afresh: a second name of the
// old one, or a handle someone opened on it, never reaches the copy.
TEST(Clean, OldWorkFileIsReplacedNotReused) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  dir.put("victim", "not to be emptied\n", 0666);
  std::string batch = art("alt.x") + art("comp.a");
  dir.put("a.bag", batch, 0600);
  ASSERT_EQ(link(dir.path("victim").c_str(), dir.path("output.nws").c_str()),
            0);
  int handle = open(dir.path("output.nws").c_str(), O_RDWR);
  ASSERT_GE(handle, 0);

  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.out, report("a.bag", batch.size(), art("comp.a").size(), 1, 1));
  EXPECT_EQ(r.status, 0);

  char buf[64];
  EXPECT_EQ(pread(handle, buf, sizeof buf, 0), 18) << "the old file, whole";
  EXPECT_EQ(pwrite(handle, "evil", 4, 0), 4);
  close(handle);
  EXPECT_EQ(dir.files(), (Files{{"kill", file("alt.\n")},
                                {"victim", file("evilto be emptied\n", 0666)},
                                {"a.bag", file(art("comp.a"), 0600)}}));
}

TEST(Clean, BatchThatCannotBeOpenedIsSkipped) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  dir.put("a.bag", art("alt.x") + art("c.a"), 0666);
  dir.put("b.bag", art("alt.x"), 0000);
  dir.put("c.bag", art("alt.x") + art("c.a"), 0666);
  Result r = trellan(dir, {"kill"}, {.nobody = true, .env = {}});
  EXPECT_NE(r.out.find("Error opening b.bag\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(report("a.bag", 2 * art("c.a").size() + 2,
                              art("c.a").size(), 1, 1)),
            std::string::npos);
  EXPECT_NE(r.out.find(report("c.bag", 2 * art("c.a").size() + 2,
                              art("c.a").size(), 1, 1)),
            std::string::npos);
  EXPECT_EQ(r.status, 1);
  struct stat st;
  ASSERT_EQ(stat(dir.path("b.bag").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  chmod(dir.path("b.bag").c_str(), 0400); // for us to read it back
  Files after = dir.files();
  EXPECT_EQ(after["a.bag"].bytes, art("c.a"));
  EXPECT_EQ(after["b.bag"], file(art("alt.x"), 0400));
  EXPECT_EQ(after["c.bag"].bytes, art("c.a"));
  EXPECT_EQ(after.count("output.nws"), 0u);
}

TEST(Clean, FullDiskLeavesTheBatchAsItWas) {
  TempDir dir;
  dir.put("kill", "alt.\n");
  std::string big = art("alt.x") + art("comp.a", std::string(300, 'z') + "\n");
  dir.put("a.bag", big);
  dir.put("b.bag", art("comp.b"));
  Result r = trellan(dir, {"kill"}, {.fsize = 200, .env = {}});
  EXPECT_NE(r.out.find("Error writing OUTPUT.NWS\n"), std::string::npos);
  EXPECT_EQ(r.out.find("a.bag Old file"), std::string::npos)
      << "no report for a batch that failed";
  EXPECT_NE(r.out.find(report("b.bag", art("comp.b").size(),
                              art("comp.b").size(), 0, 1)),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.files(), (Files{{"kill", file("alt.\n")},
                                {"a.bag", file(big)},
                                {"b.bag", file(art("comp.b"))}}));
}

} // namespace
