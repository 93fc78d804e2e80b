// The text-mode line read and the binary writer, at every block size.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "e2e.h"
#include "globals.h"
#include "passtext.h"
#include "reader.h"
#include "repeat.h"
#include "writer.h"

namespace {

// What one read gave: the characters delivered ("" for nothing) and the
// end-of-file indicator after it.
struct Read {
  std::string line;
  bool eof;
  bool operator==(const Read &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Read &r) {
  return os << "{" << testing::PrintToString(r.line) << ", eof " << r.eof
            << "}";
}

// Reads the whole file of the given bytes at one block size, one read past
// the first that delivered nothing.
std::vector<Read> readall(const std::string &bytes, size_t block) {
  TempDir dir;
  dir.put("f", bytes);
  blocksize = block;
  Reader *s = opentext(dir.path("f").c_str());
  blocksize = BLOCKSIZE;
  std::vector<Read> reads;
  char line[LINEBUF];
  for (;;) {
    strcpy(line, "untouched");
    int n = nextline(line, s);
    if (n == 0) {
      EXPECT_STREQ(line, "untouched") << "a read of nothing wrote the buffer";
      reads.push_back({"", ateof(s)});
      break;
    }
    EXPECT_EQ(line[n], '\0');
    reads.push_back({std::string(line, n), ateof(s)});
  }
  EXPECT_EQ(nextline(line, s), 0) << "the end stays the end";
  EXPECT_TRUE(ateof(s));
  EXPECT_FALSE(s->err);
  closefile(s);
  return reads;
}

const std::string A1998(1998, 'a');
const std::string None = "";

struct Case {
  const char *name;
  std::string bytes;
  std::vector<Read> reads;
};

const Case cases[] = {
    {"crlf", "a\r\nb\r\n", {{"a\n", false}, {"b\n", false}, {None, true}}},
    {"lone cr joins", "a\rb\n", {{"ab\n", false}, {None, true}}},
    {"crs in a row", "a\r\r\n\r", {{"a\n", false}, {None, true}}},
    {"ends in cr", "x\r", {{"x", true}, {None, true}}},
    {"cr only line ends", "a\rb\rc\r", {{"abc", true}, {None, true}}},
    // Only the Ctrl-Zs that end the file are no text: binary posts carry
    // Ctrl-Z bytes anywhere.
    {"ctrl-z inside a line",
     "abc\x1a"
     "def\n",
     {{"abc\x1a"
       "def\n",
       false},
      {None, true}}},
    {"first byte ctrl-z",
     "\x1a"
     "abc\n",
     {{"\x1a"
       "abc\n",
       false},
      {None, true}}},
    {"ctrl-z end mark", "abc\n\x1a", {{"abc\n", false}, {None, true}}},
    {"ctrl-z padding", "abc\n\x1a\x1a\x1a", {{"abc\n", false}, {None, true}}},
    {"ctrl-zs before a cr are text",
     "ab\x1a\x1a\rc\x1a",
     {{"ab\x1a\x1a"
       "c",
       true},
      {None, true}}},
    {"lone ctrl-z", "\x1a", {{None, true}}},
    // Longer than any block tried, and than the run fill delivers at once.
    {"long ctrl-z run then text",
     "a" + std::string(5000, '\x1a') + "b\n",
     {{"a" + std::string(1997, '\x1a'), false},
      {std::string(1998, '\x1a'), false},
      {std::string(1005, '\x1a') + "b\n", false},
      {None, true}}},
    {"long ctrl-z run at the end",
     "a\n" + std::string(5000, '\x1a'),
     {{"a\n", false}, {None, true}}},
    {"ctrl-z run at the end after a line without lf",
     "a" + std::string(70000, '\x1a'),
     {{"a", true}, {None, true}}},
    {"empty", "", {{None, true}}},
    {"last line without lf",
     "a\nhello",
     {{"a\n", false}, {"hello", true}, {None, true}}},
    {"2500 characters",
     std::string(2500, 'b') + "\n",
     {{std::string(1998, 'b'), false},
      {std::string(502, 'b') + "\n", false},
      {None, true}}},
    {"1998 and lf",
     A1998 + "\n",
     {{A1998, false}, {"\n", false}, {None, true}}},
    {"1999 and lf",
     A1998 + "z\n",
     {{A1998, false}, {"z\n", false}, {None, true}}},
    {"1998 without lf", A1998, {{A1998, false}, {None, true}}},
    {"crs inside a long line",
     std::string(1000, 'c') + "\r\r" + std::string(998, 'c') + "\rd\r\n",
     {{std::string(1998, 'c'), false}, {"d\n", false}, {None, true}}},
    {"nul inside a line",
     std::string("ab\0cd\nx\n", 8),
     {{std::string("ab\0cd\n", 6), false}, {"x\n", false}, {None, true}}},
    {"high bytes", "\x80\xff\n", {{"\x80\xff\n", false}, {None, true}}},
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class LineRead : public testing::TestWithParam<Case> {};

// Small blocks put every CR, Ctrl-Z and LF on a block edge somewhere.
TEST_P(LineRead, DeliversTheTextModeLines) {
  for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(512),
                       size_t(65536), BLOCKSIZE})
    EXPECT_EQ(readall(GetParam().bytes, block), GetParam().reads)
        << "block size " << block;
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRead, testing::ValuesIn(cases), CaseName());

TEST(LineRead, FailedReadSetsTheErrorIndicatorNotEof) {
  TempDir dir;
  dir.put("f", "abc");
  Reader *s = opentext(dir.path("f").c_str());
  int d = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  dup2(d, s->fd); // read(2) of a directory fails with EISDIR
  close(d);
  char line[LINEBUF] = "old";
  EXPECT_EQ(nextline(line, s), 0);
  EXPECT_STREQ(line, "old");
  EXPECT_TRUE(s->err);
  EXPECT_FALSE(ateof(s));
  closefile(s);
}

TEST(Open, RefusesMissingFilesAndDirectories) {
  TempDir dir;
  EXPECT_EQ(opentext(dir.path("missing").c_str()), nullptr);
  EXPECT_EQ(opentext(dir.path().c_str()), nullptr);
}

TEST(Open, CreateRefusesLinksAndSpecialFiles) {
  TempDir dir;
  dir.put("victim", "keep me");
  ASSERT_EQ(symlink("victim", dir.path("link").c_str()), 0);
  mkfifo(dir.path("fifo").c_str(), 0644);
  mkdir(dir.path("dir").c_str(), 0755);
  for (const char *name : {"link", "fifo", "dir"})
    EXPECT_EQ(createbin(dir.path(name).c_str()), nullptr) << name;
  EXPECT_EQ(dir.files()["victim"].bytes, "keep me");
}

TEST(Open, CreateMakesAFreshPrivateFile) {
  TempDir dir;
  dir.put("victim", "keep me", 0644);
  ASSERT_EQ(link(dir.path("victim").c_str(), dir.path("hard").c_str()), 0);
  Writer *s = createbin(dir.path("hard").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(putline("new", s));
  EXPECT_TRUE(closefile(s));
  Files after = dir.files();
  EXPECT_EQ(after["victim"], file("keep me", 0644));
  EXPECT_EQ(after["hard"], file("new", 0600)) << "whatever the umask";
}

TEST(Write, PutsBytesExactlyAndCountsOnlyWhatReachedTheFile) {
  TempDir dir;
  dir.put("out", "old content to be emptied");
  Writer *s = createbin(dir.path("out").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(filelen(s), 0);
  EXPECT_TRUE(putline("abc\n", s));
  EXPECT_TRUE(putline("", s));
  EXPECT_TRUE(putline(std::string("x\0y\n", 4).data(), 4, s));
  EXPECT_EQ(filelen(s), 0) << "held bytes are not on the disk yet";
  EXPECT_TRUE(syncfile(s));
  EXPECT_EQ(filelen(s), 8);
  EXPECT_TRUE(closefile(s));
  EXPECT_EQ(dir.files()["out"].bytes, std::string("abc\nx\0y\n", 8));
}

TEST(Write, LongStringsAndSmallBlocksKeepTheOrder) {
  TempDir dir;
  blocksize = 4;
  Writer *s = createbin(dir.path("out").c_str());
  blocksize = BLOCKSIZE;
  std::string want;
  for (std::string piece : {"ab", "cd", "e", "fghijklmn", "o", "pqrs"}) {
    putline(piece.c_str(), s);
    want += piece;
  }
  EXPECT_TRUE(closefile(s));
  EXPECT_EQ(dir.files()["out"].bytes, want);
}

// An article held until its length is known stays in the block of its
// temporary stream while it fits, also when its lines come in runs from the
// batch's block: none may reach the file when that block is read again.
TEST(Write, HeldArticleStaysInTheBlockWhileItFits) {
  TempDir dir;
  std::string text;
  while (text.size() < 200000)
    text += std::string(300, 'b') + "\n";
  dir.put("in", text);
  char back[PATH_MAX];
  ASSERT_TRUE(getcwd(back, sizeof back));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  blocksize = 65536; // the batch comes in several blocks
  Reader *in = opentext("in");
  blocksize = BLOCKSIZE;
  Writer *hold = createtemp();
  ASSERT_NE(hold, nullptr);
  passlines(in, hold, "#! rnews");
  EXPECT_EQ(hold->tpos, (long long)text.size());
  EXPECT_EQ(filelen(hold), 0) << "the held article went to the file";
  Writer *out = createbin("out");
  EXPECT_TRUE(copytemp(hold, out));
  EXPECT_TRUE(closefile(out));
  closefile(hold);
  closefile(in);
  ASSERT_EQ(chdir(back), 0);
  EXPECT_EQ(dir.files()["out"].bytes, text);
}

TEST(Length, TextStreamCountsEveryRawByte) {
  TempDir dir;
  dir.put("f", "a\r\ntail\x1a");
  Reader *s = opentext(dir.path("f").c_str());
  char line[LINEBUF];
  EXPECT_EQ(nextline(line, s), 2);
  EXPECT_EQ(filelen(s), 8);
  closefile(s);
}

// Copies or drops (keep false) every line of bytes but those that begin with
// "#! rnews", which are marked in the output; with bulk, through passlines as
// batch cleaning does, else a line at a time.
// The input is the file "in" of dir.
std::string separate(const TempDir &dir, size_t block, bool bulk, bool keep) {
  blocksize = block;
  Reader *in = opentext(dir.path("in").c_str());
  Writer *out = createbin(dir.path("out").c_str());
  blocksize = BLOCKSIZE;
  char line[LINEBUF];
  for (;;) {
    if (bulk) passlines(in, keep ? out : nullptr, "#! rnews");
    int n = nextline(line, in);
    if (n == 0) break;
    if (strncmp(line, "#! rnews", 8) == 0) putline("<SEPARATOR>", out);
    if (keep || strncmp(line, "#! rnews", 8) == 0) putline(line, n, out);
  }
  EXPECT_TRUE(ateof(in));
  closefile(in);
  closefile(out);
  return dir.files()["out"].bytes;
}

TEST(PassLines, LeavesExactlyTheLinesTheLineReadWould) {
  const std::string pieces[] = {"#! rnews 12\n",
                                "#! rn",
                                "#!",
                                "ews",
                                "\n",
                                "\n",
                                "\r",
                                "x",
                                "Newsgroups: a\n",
                                std::string("\0", 1),
                                std::string(700, 'L'),
                                std::string(1990, 'M'),
                                std::string(1998, 'N')};
  std::vector<std::string> inputs = {
      "", "#! rnews", "#! rnew", "a\n#! rnews",
      // A piece of a long line that begins with the separator.
      std::string("\n").append(1998, 'L').append("#! rnews 1\nbody\n"),
      "x\n#! r\rnews\n",
      "x\n#! rnews\x1a"
      "after\n"};
  // Line starts, '#' bytes and CRs on each side of every vector width and
  // step from where a pass begins, and lines near the length of a piece.
  for (size_t k :
       {0,   1,   2,   15,  16,  17,  31,   32,   33,   63,   64,  65,
        255, 256, 257, 511, 512, 513, 1741, 1742, 1743, 1997, 1998}) {
    std::string a(k, 'a');
    inputs.push_back(a + "\n#! rnews 1\n" + a + "\r\n#x\n" + a +
                     "\n\r#! rnews\n" + a + "#\r\n#! rnews 2\n" +
                     std::string(1998 + k, 'd') + "\n#! rnews 3\n" +
                     std::string(3996 - k, 'e') + "#! rnews 4\nz\n");
    std::string hashes(k, '#');
    inputs.push_back(hashes + "\n" + hashes + "\n#! rnews 5\n" + hashes);
  }
  std::mt19937 rng(1);
  for (int round = 0; round < 100; round++) {
    std::string bytes;
    for (int n = rng() % 20; n > 0; n--)
      bytes += pieces[rng() % std::size(pieces)];
    if (rng() % 8 == 0)
      bytes.insert(bytes.begin() + rng() % (bytes.size() + 1), '\x1a');
    inputs.push_back(bytes);
  }
  TempDir dir;
  for (const std::string &bytes : inputs) {
    dir.put("in", bytes);
    for (size_t block :
         {size_t(1), size_t(2), size_t(3), size_t(5), size_t(8), size_t(9),
          size_t(64), size_t(512), size_t(4096), size_t(65536), BLOCKSIZE})
      for (bool keep : {true, false}) {
        if (block < 3 && bytes.size() > 3000)
          continue; // a read a byte is slow; short inputs show the same
        ASSERT_EQ(separate(dir, block, true, keep),
                  separate(dir, block, false, keep))
            << "block " << block << " keep " << keep << " input "
            << testing::PrintToString(bytes);
      }
  }
}

// Copies the text of in to out as the cleaning does (runs by passlines,
// lines by nextline), leaving out the line numbered skip.
void copytext(Reader *in, Writer *out, int skip) {
  char line[LINEBUF];
  for (int k = 0;; k++) {
    passlines(in, out, "#! rnews");
    int n = nextline(line, in);
    if (n == 0) break;
    if (k != skip) putline(line, n, out);
  }
}

// A copy held back against its batch writes nothing while it repeats the
// batch, and else ends up exactly the copy written straight away.
TEST(HeldBack, WritesNothingUnlessTheCopyDiffers) {
  std::mt19937 rng(2);
  const std::string pieces[] = {"#! rnews 12\n",
                                "Newsgroups: a\n",
                                "x\n",
                                "\r\n",
                                std::string(700, 'L') + "\n",
                                std::string(2100, 'M') + "\n",
                                "\x1a"};
  std::vector<std::string> inputs = {"",
                                     "a",
                                     "a\n",
                                     "a\r\n",
                                     "\x1a",
                                     "a\n\x1a\x1a",
                                     "a\x1a"
                                     "b\n"};
  for (int round = 0; round < 60; round++) {
    std::string bytes;
    for (int n = rng() % 30; n > 0; n--)
      bytes += pieces[rng() % std::size(pieces)];
    inputs.push_back(bytes);
  }
  TempDir dir;
  for (const std::string &bytes : inputs) {
    dir.put("in", bytes);
    for (size_t block : {1, 3, 8, 64, 4096, 65536}) {
      if (block < 8 && bytes.size() > 3000)
        continue; // a read a byte is slow; short inputs show the same
      for (int skip : {-1, 0, 3}) {
        blocksize = block;
        Reader *in = opentext(dir.path("in").c_str());
        Writer *want = createbin(dir.path("want").c_str());
        copytext(in, want, skip);
        closefile(in);
        closefile(want);
        in = opentext(dir.path("in").c_str());
        Writer *out = createbin(dir.path("out").c_str());
        likefile(out, in);
        copytext(in, out, skip);
        blocksize = BLOCKSIZE;
        std::string expect = TempDir::slurp(dir.path("want"));
        SCOPED_TRACE("block " + std::to_string(block) + " skip " +
                     std::to_string(skip) + " input " +
                     testing::PrintToString(bytes));
        bool same = expect == bytes;
        EXPECT_EQ(repeated(out, filelen(in)), same);
        if (same) {
          EXPECT_EQ(TempDir::slurp(dir.path("out")), "") << "written";
        } else {
          EXPECT_TRUE(syncfile(out));
          EXPECT_EQ(TempDir::slurp(dir.path("out")), expect);
        }
        EXPECT_TRUE(closefile(out));
        closefile(in);
      }
    }
  }
}

} // namespace
