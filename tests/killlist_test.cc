// Loading a kill list and looking newsgroup values up in it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "e2e.h"
#include "globals.h"
#include "killlist.h"

namespace {

killrow t1[KILLROWS], t2[KILLROWS], t3[KILLROWS];

// Loads the kill list of the given bytes into fresh zero blocks.
void load(const std::string &bytes) {
  memset(t1, 0, sizeof t1);
  memset(t2, 0, sizeof t2);
  memset(t3, 0, sizeof t3);
  TempDir dir;
  dir.put("kill", bytes);
  infile = opentext(dir.path("kill").c_str());
  ASSERT_NE(infile, nullptr);
  EXPECT_TRUE(loadkill(t1, t2, t3));
  EXPECT_EQ(infile, nullptr);
}

char lookup(const std::string &value) {
  strcpy(newsgroup, value.c_str());
  findnews(t1, t2, t3);
  return found_it;
}

struct Case {
  const char *name;
  std::string list;
  int numkill;
  std::vector<std::pair<std::string, char>> answers;
};

const std::string A40(40, 'a');

const Case cases[] = {
    {"empty list", "", 0, {{"alt.test", 'n'}, {"", 'n'}}},
    {"prefixes",
     "alt.\nrec.music\n",
     2,
     {{"alt.test", 'y'},
      {"alt.", 'y'},
      {"alt", 'n'},
      {"rec.music", 'y'},
      {"rec.music.misc", 'y'},
      {"rec.musicals", 'y'},
      {"rec.mus", 'n'},
      {"comp.lang.c", 'n'},
      {"", 'n'}}},
    {"only the start of a cross-post counts",
     "comp\nalt.test\n",
     2,
     {{"comp.misc,alt.test", 'y'}, {"misc.test,alt.test", 'n'}}},
    {"case counts", "Alt.Test\n", 1, {{"alt.test", 'n'}, {"Alt.Test", 'y'}}},
    {"leading spaces count",
     " alt.test\n",
     1,
     {{"alt.test", 'n'}, {" alt.test", 'y'}}},
    {"trailing tab stays",
     "alt.test\t\n",
     1,
     {{"alt.test", 'n'}, {"alt.test\tx", 'y'}}},
    {"trailing blanks and crs go", "alt.test  \r\r\n", 1, {{"alt.test", 'y'}}},
    {"crlf lines",
     "alt.a\r\nalt.b\r\n",
     2,
     {{"alt.a", 'y'}, {"alt.b", 'y'}, {"alt.c", 'n'}}},
    {"cr inside a line disappears", "alt.te\rst\n", 1, {{"alt.test", 'y'}}},
    {"entry longer than the value",
     "alt.test.groups\n",
     1,
     {{"alt.test", 'n'}}},
    {"40-character cut",
     A40 + "bbbb\n",
     1,
     {{A40, 'y'}, {A40.substr(0, 39), 'n'}}},
    {"cut ending in blanks",
     std::string(38, 'a') + "   zz\n",
     1,
     {{std::string(38, 'a'), 'y'}}},
    // An empty entry would match every value and drop every article.
    {"blank lines load nothing",
     "\n   \nalt.x\n\r\n \t\n",
     2,
     {{"alt.x", 'y'}, {"comp.x", 'n'}, {" \tz", 'y'}, {"", 'n'}}},
    // A last line is loaded even without its line feed.
    {"last line without lf", "alt.a\nalt.b", 2, {{"alt.b", 'y'}}},
    {"ctrl-z end mark after the last line",
     "alt.a\nalt.b\r\n\x1a",
     2,
     {{"alt.b", 'y'}, {"alt.c", 'n'}}},
    // A Ctrl-Z with more after it is an ordinary character.
    {"ctrl-z inside the list",
     "alt.\n\x1a"
     "comp.\n",
     2,
     {{"alt.x", 'y'},
      {"\x1a"
       "comp.lang",
       'y'},
      {"comp.lang", 'n'}}},
    {"nul ends the entry", std::string("alt.x\0yz\n", 9), 1, {{"alt.xq", 'y'}}},
    // The lone line feed after a 1998-character line is an empty entry.
    {"1998-character line",
     A40 + std::string(1958, 'c') + "\n",
     1,
     {{A40, 'y'}, {"alt", 'n'}}},
    {"1999-character line",
     A40 + std::string(1958, 'c') + "z\n",
     2,
     {{A40, 'y'}, {"zoo", 'y'}, {"alt", 'n'}}},
    {"duplicates",
     "alt.x\nalt.x\nalt.\n",
     3,
     {{"alt.x", 'y'}, {"alt.y", 'y'}, {"al", 'n'}}},
    {"high bytes sort above ascii",
     "\xe9t\xe9\nzz\n",
     2,
     {{"\xe9t\xe9.x", 'y'}, {"zz", 'y'}, {"\xe9", 'n'}, {"z", 'n'}}},
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class KillList : public testing::TestWithParam<Case> {};

TEST_P(KillList, LoadsAndAnswers) {
  load(GetParam().list);
  EXPECT_EQ(numkill, GetParam().numkill);
  for (const auto &[value, want] : GetParam().answers)
    EXPECT_EQ(lookup(value), want) << testing::PrintToString(value);
}

INSTANTIATE_TEST_SUITE_P(Cases, KillList, testing::ValuesIn(cases),
                         [](const auto &info) {
                           std::string n = info.param.name;
                           for (char &c : n)
                             if (!isalnum(c)) c = '_';
                           return n;
                         });

std::string numbered(int from, int to) {
  std::string list;
  for (int i = from; i < to; i++)
    list.append("g").append(std::to_string(i)).append(".x\n");
  return list;
}

TEST(KillList, EntriesFillTheThreeBlocksInOrder) {
  load(numbered(0, 2998));
  EXPECT_EQ(numkill, 2998);
  EXPECT_STREQ(t1[0], "g0.x");
  EXPECT_STREQ(t1[999], "g999.x");
  EXPECT_STREQ(t2[0], "g1000.x");
  EXPECT_STREQ(t3[0], "g2000.x");
  EXPECT_STREQ(t3[997], "g2997.x");
  EXPECT_EQ(t3[998][0], 0);
  EXPECT_EQ(t1[1000][0], 0);
  EXPECT_EQ(lookup("g2997.x"), 'y');
  EXPECT_EQ(lookup("g2998.x"), 'n');
}

TEST(KillList, StopsAt2998EntriesAndBlankLinesTakeNoPlace) {
  load("\n  \n" + numbered(0, 1500) + "\n" + numbered(1500, 3000));
  EXPECT_EQ(numkill, 2998);
  EXPECT_EQ(lookup("g2997.x"), 'y');
  EXPECT_EQ(lookup("g2998.x"), 'n');
  EXPECT_EQ(lookup("g2999.x"), 'n');
}

TEST(KillList, MatchesTheLinearScanOnRandomLists) {
  // The index must answer exactly as comparing every entry in turn would.
  std::mt19937 rng(7);
  // Words often share long starts, past the first 16 bytes too.
  const std::string stems[] = {"comp.lang.c.moderated.d", "comp.lang.c++.x",
                               "alt.binaries.pictures.misc"};
  auto word = [&](int maxlen) {
    std::string w;
    if (rng() % 2) {
      const std::string &s = stems[rng() % 3];
      w = s.substr(0, rng() % (s.size() + 1));
    }
    for (int n = rng() % (maxlen + 1); n > 0; n--)
      w += "ab.\xe0"[rng() % 4];
    return w.substr(0, 40);
  };
  for (int round = 0; round < 200; round++) {
    std::vector<std::string> entries;
    std::string list;
    for (int n = rng() % 30; n > 0; n--) {
      entries.push_back(word(6));
      list += entries.back() + "\n";
    }
    load(list);
    for (int q = 0; q < 50; q++) {
      std::string value = word(8);
      char want = 'n';
      for (const std::string &e : entries)
        if (!e.empty() && value.compare(0, e.size(), e) == 0) want = 'y';
      ASSERT_EQ(lookup(value), want) << list << "value " << value;
    }
  }
}

} // namespace
