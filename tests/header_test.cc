// How an article is judged: by the Newsgroups field of its header as the
// news server reads it, in any spelling, folded or not, however far down;
// with -a by every group of a cross-post. Each case cleaned at the usual
// block size and at tiny ones, so that lines and pieces of lines cross
// block edges.
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include "clean.h"
#include "e2e.h"
#include "globals.h"
#include "inprocess.h"
#include "killlist.h"
#include "reader.h"
#include "sys.h"
#include "writer.h"

namespace {

// An article: its separator line with the true count, the header lines
// given, a blank line and a body.
std::string art(const std::string &head, const std::string &body = "Hi.\n") {
  std::string text = "Path: news.example.com!not-for-mail\n"
                     "From: someone@example.com\n" +
                     head + "Subject: a test\n\n" + body;
  return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

// n header lines that are not the field.
std::string received(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += "Received: from relay" + std::to_string(i) + " by news\n";
  return s;
}

// A header line and its LF that the line read cuts in two, the second piece
// beginning with tail: a reading that took pieces for lines met tail there.
std::string longline(const std::string &tail) {
  return "X-Long: " + std::string(MAXLINE - 8, 'x') + tail + "\n";
}

const std::string Killed = art("Newsgroups: alt.flame\n");
const std::string Kept = art("Newsgroups: comp.lang.c\n");

struct Case {
  const char *name;
  bool any; // -a
  std::string batch, cleaned;
  int killed, kept;
};

const Case cases[] = {
    {"the field as it always was", false, Killed + Kept, Kept, 1, 1},
    {"two spaces after the colon", false,
     art("Newsgroups:  alt.flame\n") + Kept, Kept, 1, 1},
    {"a tab after the colon", false, art("Newsgroups:\talt.flame\n") + Kept,
     Kept, 1, 1},
    {"nothing after the colon", false, art("Newsgroups:alt.flame\n") + Kept,
     Kept, 1, 1},
    {"small letters", false, art("newsgroups: alt.flame\n") + Kept, Kept, 1, 1},
    {"capitals", false, art("NEWSGROUPS: alt.flame\n") + Kept, Kept, 1, 1},
    {"white space after the value", false,
     art("Newsgroups: alt.flame \t\n") + Kept, Kept, 1, 1},
    {"a longer name is another field", false,
     art("Newsgroups-Old: alt.flame\nX-Newsgroups: alt.flame\n"
         "Newsgroups: comp.lang.c\n"),
     art("Newsgroups-Old: alt.flame\nX-Newsgroups: alt.flame\n"
         "Newsgroups: comp.lang.c\n"),
     0, 1},
    {"folded: the first group on the continuation line", false,
     art("Newsgroups:\n alt.flame,comp.lang.c\n") + Kept, Kept, 1, 1},
    {"folded twice, a tab before the group", false,
     art("Newsgroups:\n \n\talt.flame\n") + Kept, Kept, 1, 1},
    {"a continuation of another field is no field", false,
     art("Subject: hi\n Newsgroups: alt.flame\nNewsgroups: comp.lang.c\n"),
     art("Subject: hi\n Newsgroups: alt.flame\nNewsgroups: comp.lang.c\n"), 0,
     1},
    {"150 header lines before the field", false,
     art(received(150) + "Newsgroups: alt.flame\n") + Kept, Kept, 1, 1},
    {"150 header lines before the field, kept", false,
     art(received(150) + "Newsgroups: comp.lang.c\n") + Killed,
     art(received(150) + "Newsgroups: comp.lang.c\n"), 1, 1},
    {"only the first field counts", false,
     art("Newsgroups: comp.lang.c\nNewsgroups: alt.flame\n"),
     art("Newsgroups: comp.lang.c\nNewsgroups: alt.flame\n"), 0, 1},
    {"a field in the body only is no field", false,
     art("", "Newsgroups: alt.flame\n") + Killed,
     art("", "Newsgroups: alt.flame\n"), 1, 1},
    {"a piece of a long line is no field", false,
     art(longline("Newsgroups: comp.lang.c") + "Newsgroups: alt.flame\n") +
         Kept,
     Kept, 1, 1},
    {"a piece of a long line is no empty line", false,
     art(longline("") + "Newsgroups: alt.flame\n") + Kept, Kept, 1, 1},
    {"the field's own line longer than one read", false,
     art("Newsgroups: alt.flame," + std::string(2500, 'c') + "\n") + Kept, Kept,
     1, 1},
    {"a header-less article between killed ones is kept alone", false,
     Killed + "#! rnews 10\nno header\n" + Killed, "#! rnews 10\nno header\n",
     2, 1},
    {"a header-less article at the end is kept alone", false,
     Killed + "#! rnews\nX-Trailer: alt.flame\n",
     "#! rnews 21\nX-Trailer: alt.flame\n", 1, 1},
    {"a header that ends the batch", false,
     Kept + "#! rnews\nPath: x\nNewsgroups: alt.flame", Kept, 1, 1},
    {"a cross-post judged by its first group", false,
     art("Newsgroups: comp.lang.c,alt.flame\n") +
         art("Newsgroups: alt.flame,comp.lang.c\n"),
     art("Newsgroups: comp.lang.c,alt.flame\n"), 1, 1},
    {"-a: a cross-post judged by every group", true,
     art("Newsgroups: comp.lang.c,alt.flame\n") +
         art("Newsgroups: alt.flame,comp.lang.c\n") + Kept,
     Kept, 2, 1},
    {"-a: white space around the groups", true,
     art("Newsgroups: comp.lang.c , alt.flame.d \n") + Kept, Kept, 1, 1},
    {"-a: a group on a continuation line", true,
     art("Newsgroups: comp.lang.c,\n\talt.flame\n") + Kept, Kept, 1, 1},
    {"-a: a group that only contains an entry", true,
     art("Newsgroups: comp.alt.flame,rec.alt.flame\n"),
     art("Newsgroups: comp.alt.flame,rec.alt.flame\n"), 0, 1},
    {"-a: the last of 400 groups, past any buffer", true,
     [] {
       std::string g;
       for (int i = 0; i < 400; i++)
         g += "comp.lang.c" + std::to_string(i) + ",";
       return art("Newsgroups: " + g + "alt.flame\n");
     }() +
         Kept,
     Kept, 1, 1},
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class Header : public testing::TestWithParam<Case> {};

TEST_P(Header, Batch) {
  const Case &c = GetParam();
  for (size_t block : {BLOCKSIZE, size_t(3), size_t(64), size_t(700)}) {
    SCOPED_TRACE("block " + std::to_string(block));
    TempDir dir;
    dir.put("kill", "alt.flame\n");
    dir.put("news.bag", c.batch);
    EXPECT_EQ(
        cleanhere(dir, block, c.any),
        report("news.bag", c.batch.size(), c.cleaned.size(), c.killed, c.kept));
    EXPECT_EQ(TempDir::slurp(dir.path("news.bag")), c.cleaned);
    EXPECT_EQ(dir.files().size(), 2u) << "no file left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Header, testing::ValuesIn(cases), CaseName());

// A header larger than the memory it is held in: held in the temporary
// file past it, written back whole when kept, and recorded whole when
// killed.
TEST(Header, LargerThanItsMemory) {
  std::string big = received(60000); // about 2 MiB
  std::string kept = art(big + "Newsgroups: comp.lang.c\n");
  std::string killed = art(big + "Newsgroups: alt.flame\n");
  std::string batch = kept + killed + Kept;
  TempDir dir;
  dir.put("kill", "alt.flame\n");
  dir.put("news.bag", batch);
  Result r = trellan(dir, {"-k", "killed", "kill"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            report("news.bag", batch.size(), (kept + Kept).size(), 1, 2));
  EXPECT_EQ(dir.files(), (Files{{"kill", file("alt.flame\n")},
                                {"news.bag", file(kept + Kept)},
                                {"killed", file(killed, 0600)}}));
}

// -a from the command line, in both spellings, and without it: a
// cross-post each way round, and one whose listed group is on a
// continuation line.
TEST(Header, AnyGroupOption) {
  std::string first = art("Newsgroups: alt.flame,comp.lang.c\n");
  std::string second = art("Newsgroups: comp.lang.c, alt.flame\n");
  std::string folded = art("Newsgroups: comp.lang.c,\n alt.flame.d\n");
  std::string batch = first + second + folded + Kept;
  for (const auto &[args, cleaned, killed] :
       {std::tuple{std::vector<std::string>{"kill"}, second + folded + Kept, 1},
        {{"-a", "kill"}, Kept, 3},
        {{"--any-group", "kill"}, Kept, 3}}) {
    TempDir dir;
    dir.put("kill", "alt.flame\n");
    dir.put("news.bag", batch);
    Result r = trellan(dir, args);
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report("news.bag", batch.size(), cleaned.size(), killed,
                            4 - killed));
    EXPECT_EQ(dir.files(), (Files{{"kill", file("alt.flame\n")},
                                  {"news.bag", file(cleaned)}}));
  }
}

} // namespace
