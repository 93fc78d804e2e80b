// Loading a kill list and looking newsgroup values up in it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "e2e.h"
#include "globals.h"
#include "killlist.h"

namespace {

// Loads the kill list of the given bytes.
void load(const std::string &bytes) {
  TempDir dir;
  dir.put("kill", bytes);
  infile = opentext(dir.path("kill").c_str());
  ASSERT_NE(infile, nullptr);
  EXPECT_TRUE(loadkill());
  EXPECT_EQ(infile, nullptr);
}

char lookup(const std::string &value) {
  strcpy(newsgroup, value.c_str());
  findnews();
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
    // Entries are whole: once cut to 40 characters, the first would also
    // have killed its namesake.
    {"no 40-character cut",
     "microsoft.public.win32.programmer.directx.audio\n" + A40 + "bbbb\n",
     2,
     {{"microsoft.public.win32.programmer.directx.audio", 'y'},
      {"microsoft.public.win32.programmer.directx.audio.x", 'y'},
      {"microsoft.public.win32.programmer.directx.video", 'n'},
      {"microsoft.public.win32.programmer.directx.", 'n'},
      {A40 + "bbbb", 'y'},
      {A40, 'n'},
      {A40 + "bbb", 'n'}}},
    {"60-character entry against its 40-character namesake",
     A40 + std::string(20, 'b') + "\n",
     1,
     {{A40 + std::string(20, 'b'), 'y'},
      {A40 + std::string(20, 'c'), 'n'},
      {A40, 'n'}}},
    {"40 characters or fewer match as before",
     A40 + "\nalt.\n",
     2,
     {{A40, 'y'}, {A40 + "xyz", 'y'}, {A40.substr(1), 'n'}}},
    {"blanks inside a long line stay",
     std::string(38, 'a') + "   zz  \n",
     1,
     {{std::string(38, 'a') + "   zz", 'y'}, {std::string(38, 'a'), 'n'}}},
    // The way an INN administrator writes a hierarchy; once it killed
    // nothing, as no group name holds a "*".
    {"a final star is a prefix",
     "talk.*\nrec.arts*  \nsci.*.x\n",
     3,
     {{"talk.politics", 'y'},
      {"talk.", 'y'},
      {"talk", 'n'},
      {"talk.*", 'y'},
      {"rec.arts.sf", 'y'},
      {"rec.artsy", 'y'},
      {"sci.space.x", 'n'},
      {"sci.*.x", 'y'}}},
    {"a star alone matches every value",
     "*\n",
     1,
     {{"alt.test", 'y'}, {"", 'y'}, {"*", 'y'}}},
    // Notepad starts a UTF-8 file with a byte-order mark; it would have
    // been part of the first entry, which then matched nothing.
    {"byte-order mark",
     "\xef\xbb\xbf"
     "alt.\r\ncomp.\r\n",
     2,
     {{"alt.test", 'y'},
      {"comp.x", 'y'},
      {"\xef\xbb\xbf"
       "alt.test",
       'n'}}},
    {"byte-order mark only at the start",
     "alt.\n\xef\xbb\xbf"
     "comp.\n",
     2,
     {{"\xef\xbb\xbf"
       "comp.x",
       'y'},
      {"comp.x", 'n'}}},
    {"byte-order mark alone", "\xef\xbb\xbf", 0, {{"", 'n'}}},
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
    // A line longer than one read is still one entry.
    {"1998-character line",
     A40 + std::string(1958, 'c') + "\n",
     1,
     {{A40 + std::string(1958, 'c'), 'y'}, {A40, 'n'}, {"alt", 'n'}}},
    {"1999-character line",
     A40 + std::string(1958, 'c') + "z\nalt.\n",
     2,
     {{A40 + std::string(1958, 'c') + "z", 'y'},
      {A40, 'n'},
      {"zoo", 'n'},
      {"alt.x", 'y'}}},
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

INSTANTIATE_TEST_SUITE_P(Cases, KillList, testing::ValuesIn(cases), CaseName());

std::string numbered(int from, int to) {
  std::string list;
  for (int i = from; i < to; i++)
    list.append("g").append(std::to_string(i)).append(".x\n");
  return list;
}

// Once the 2999th entry and all after it were ignored.
TEST(KillList, HoldsEveryEntryHoweverMany) {
  load("\n  \n" + numbered(0, 2500) + "\n" + numbered(2500, 5000));
  EXPECT_EQ(numkill, 5000);
  for (int i : {0, 2997, 2998, 2999, 4999})
    EXPECT_EQ(lookup(std::string("g").append(std::to_string(i)).append(".x")),
              'y')
        << i; // appended: g++ 12 warns falsely of "g" + (its bug 105329)
  EXPECT_EQ(lookup("g5000.x"), 'n');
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
    return w;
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
