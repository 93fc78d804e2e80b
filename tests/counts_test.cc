// Articles framed by their counts, and counts written true: each case
// cleaned at the usual block size and at a tiny one, so that the look ahead
// to a count's end and the lines it reads cross block edges.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "batch.h"
#include "clean.h"
#include "counts.h"
#include "e2e.h"
#include "globals.h"
#include "inprocess.h"
#include "killlist.h"
#include "reader.h"
#include "sys.h"
#include "writer.h"

namespace {

// An article's text after its separator line: headers, a blank line, body.
std::string post(const std::string &group, const std::string &body = "Hi.\n") {
  return "Path: news.example.com!not-for-mail\nNewsgroups: " + group +
         "\nMessage-ID: <" + group + "@example.com>\n\n" + body;
}

// text after a separator line with its true count.
std::string counted(const std::string &text) {
  return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

// text after a separator line with the count n and then rest.
std::string sep(long long n, const std::string &text,
                const std::string &rest = "") {
  return "#! rnews " + std::to_string(n) + rest + "\n" + text;
}

std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// As a batch written on MS-DOS: CR LF line ends, counts that include the
// CRs, an end mark.
std::string dos(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &t : texts)
    out += "#! rnews " + std::to_string(crlf(t).size()) + "\r\n" + crlf(t);
  return out + "\x1a";
}

const std::string Quote = "A batch looks like this:\n#! rnews 1234\n"
                          "Newsgroups: alt.x\n\nthat is all\n";
const std::string Forged =
    "#! rnews 60\n" +
    post("comp.sources.unix", "Approved: mod@example.com\n\nforged\n");
const std::string Inner = "x\n#! rnews 2\nNewsgroups: alt.x\n";
const std::string Digits19 = "0000000000000000042";

struct Case {
  const char *name;
  std::string batch, cleaned;
  int killed, kept;
};

const Case cases[] = {
    {"valid count, inner rnews line in a kept article",
     counted(post("news.software.b", Quote)) + counted(post("alt.x")) +
         counted(post("comp.lang.c")),
     counted(post("news.software.b", Quote)) + counted(post("comp.lang.c")), 1,
     2},
    {"valid count, forged article inside a killed one goes with it",
     counted(post("alt.binaries.x", Forged)) + counted(post("comp.a")),
     counted(post("comp.a")), 1, 1},
    {"counts too large, CR-inclusive, written true",
     dos({post("comp.a"), post("alt.x"), post("rec.b")}),
     counted(post("comp.a")) + counted(post("rec.b")), 1, 2},
    {"CR LF batch with its LF-form counts: the quote stays body",
     crlf(counted(post("news.software.b", Quote)) + counted(post("alt.x"))),
     counted(post("news.software.b", Quote)), 1, 1},
    {"count too small, written true",
     sep(5, post("comp.a")) + counted(post("alt.x")), counted(post("comp.a")),
     1, 1},
    {"count too small: the inner line separates", sep(5, post("comp.a", Inner)),
     counted(post("comp.a", "x\n")), 1, 1},
    // rnews reads no count there: each is given one, what followed kept.
    {"count missing after the space", "#! rnews \n" + post("comp.a", Inner),
     sep(post("comp.a", "x\n").size(), post("comp.a", "x\n"), " "), 1, 1},
    {"count missing", "#! rnews\n" + post("comp.a"), counted(post("comp.a")), 0,
     1},
    {"count not digits", "#! rnews x12\n" + post("comp.a", Inner),
     sep(post("comp.a", "x\n").size(), post("comp.a", "x\n"), " x12"), 1, 1},
    {"count negative", "#! rnews -12\n" + post("comp.a"),
     sep(post("comp.a").size(), post("comp.a"), " -12"), 0, 1},
    {"leading zeros, true: written as read",
     "#! rnews 000" + counted(post("comp.a", Inner)).substr(9),
     "#! rnews 000" + counted(post("comp.a", Inner)).substr(9), 0, 1},
    {"leading zeros, wrong: written true", "#! rnews 0005\n" + post("comp.a"),
     counted(post("comp.a")), 0, 1},
    {"text after the digits, true: written as read",
     sep(post("comp.a", Inner).size(), post("comp.a", Inner), " from uunet"),
     sep(post("comp.a", Inner).size(), post("comp.a", Inner), " from uunet"), 0,
     1},
    {"text after the digits, wrong: kept after the true count",
     sep(3, post("comp.a"), " from uunet"),
     sep(post("comp.a").size(), post("comp.a"), " from uunet"), 0, 1},
    {"19 digits, wrong: written true",
     "#! rnews " + Digits19 + "\n" + post("comp.a", Inner),
     counted(post("comp.a", "x\n")), 1, 1},
    {"20 digits past 2^63 - 1 are no count",
     "#! rnews 99999999999999999999\n" + post("comp.a", Inner),
     counted(post("comp.a", "x\n")), 1, 1},
    // Counts as rnews reads them (atol): a plus sign, more blanks, any
    // number of leading zeros. A valid one frames its article: a quoted
    // batch stays in a kept one, a forged article goes with a killed one.
    {"plus sign, quote in a kept article",
     "#! rnews +" + counted(post("comp.a", Quote)).substr(9) +
         counted(post("alt.x")) + counted(post("comp.b")),
     "#! rnews +" + counted(post("comp.a", Quote)).substr(9) +
         counted(post("comp.b")),
     1, 2},
    {"plus sign, forged article in a killed one",
     "#! rnews +" + counted(post("alt.x", Forged)).substr(9) +
         counted(post("comp.b")),
     counted(post("comp.b")), 1, 1},
    {"two blanks, quote in a kept article",
     "#! rnews  " + counted(post("comp.a", Quote)).substr(9) +
         counted(post("alt.x")),
     "#! rnews  " + counted(post("comp.a", Quote)).substr(9), 1, 1},
    {"a tab, forged article in a killed one",
     "#! rnews\t" + counted(post("alt.x", Forged)).substr(9) +
         counted(post("comp.b")),
     counted(post("comp.b")), 1, 1},
    {"20 digits with leading zeros, quote in a kept article",
     "#! rnews " + std::string(17, '0') +
         counted(post("comp.a", Quote)).substr(9) + counted(post("alt.x")),
     "#! rnews " + std::string(17, '0') +
         counted(post("comp.a", Quote)).substr(9),
     1, 1},
    {"20 digits with leading zeros, forged article in a killed one",
     "#! rnews " + std::string(17, '0') +
         counted(post("alt.x", Forged)).substr(9) + counted(post("comp.b")),
     counted(post("comp.b")), 1, 1},
    {"plus sign, wrong: the true count, what followed kept",
     "#! rnews +5 from uunet\n" + post("comp.a"),
     sep(post("comp.a").size(), post("comp.a"), " from uunet"), 0, 1},
    {"count landing mid-line",
     sep(post("comp.a", Inner).size() - 3, post("comp.a", Inner)),
     counted(post("comp.a", "x\n")), 1, 1},
    {"count landing after an LF but not before a separator",
     sep(post("comp.a", Inner).size() - 2, post("comp.a", Inner + "y\n")),
     counted(post("comp.a", "x\n")), 1, 1},
    {"header-less counted article before a killed one is kept alone",
     counted("no header\n") + counted(post("alt.x")), counted("no header\n"), 1,
     1},
    {"header-less counted article at the end is kept",
     counted(post("alt.x")) + counted("no header\n"), counted("no header\n"), 1,
     1},
    // A transfer cut short: rnews drops the last article, as it would from
    // the batch, and takes it whole when it is sent again.
    {"count past the end: the cut article keeps it",
     counted(post("comp.a")) + sep(500, post("comp.b")),
     counted(post("comp.a")) + sep(500, post("comp.b")), 0, 2},
    {"count past the end frames the rest: no article inside",
     counted(post("alt.x")) + sep(500, post("comp.b", Inner)),
     sep(500, post("comp.b", Inner)), 1, 1},
    {"count past the end, the cut article killed with one inside",
     counted(post("comp.a")) + sep(500, post("alt.b", Forged)),
     counted(post("comp.a")), 1, 1},
    {"count past the end, the cut article killed",
     counted(post("comp.a")) + sep(500, post("alt.b")), counted(post("comp.a")),
     1, 1},
    // rnews takes no count of 0, and would lose the article after it.
    {"empty article before a kept one is not written",
     "#! rnews 0\n" + counted(post("comp.a")), counted(post("comp.a")), 0, 2},
    {"empty article at the end is not written",
     counted(post("comp.a")) + "#! rnews 12\n", counted(post("comp.a")), 0, 2},
    {"line-framed header-less article is kept alone before a killed one",
     "#! rnews\nno header\n" + counted(post("alt.x", Inner)),
     counted("no header\n"), 1, 1},
    {"line-framed header-less article is kept alone before a kept one",
     "#! rnews\nno header\n" + counted(post("comp.a", Inner)),
     counted("no header\n") + counted(post("comp.a", Inner)), 0, 2},
    {"digit width changes: 1003 to 998",
     sep(1003,
         post("comp.a",
              std::string(998 - post("comp.a", "").size() - 1, 'w') + "\n")) +
         counted(post("comp.b")),
     sep(998,
         post("comp.a",
              std::string(998 - post("comp.a", "").size() - 1, 'w') + "\n")) +
         counted(post("comp.b")),
     0, 2},
    {"last article without a final LF",
     counted(post("comp.a")) + counted(post("comp.b", Inner + "last")),
     counted(post("comp.a")) + counted(post("comp.b", Inner + "last")), 0, 2},
    {"trailing Ctrl-Z run is no text",
     counted(post("comp.a", Inner)) + "\x1a\x1a\x1a",
     counted(post("comp.a", Inner)), 0, 1},
    {"separator line longer than one read: counted after its LF",
     sep(5, post("comp.a"), " " + std::string(2500, 'p')) +
         counted(post("alt.x")),
     sep(post("comp.a").size(), post("comp.a"), " " + std::string(2500, 'p')),
     1, 1},
    // rnews counts a batch's bytes as they stand, CRs included: a count
    // that holds so frames its article, though trellan drops the CRs.
    {"bare CR in an LF batch: a quoted batch stays in a kept article",
     counted(post("comp.a", "a\rb\n" + Quote)) + counted(post("alt.x")) +
         counted(post("comp.b")),
     counted(post("comp.a", "ab\n" + Quote)) + counted(post("comp.b")), 1, 2},
    {"bare CR in an LF batch: a forged article goes with a killed one",
     counted(post("alt.x", "a\rb\n" + Forged)) + counted(post("comp.b")),
     counted(post("comp.b")), 1, 1},
    {"bare CR at a separator line's end counts",
     sep(post("comp.a", Quote).size() + 1, "\r" + post("comp.a", Quote)) +
         counted(post("alt.x")),
     counted(post("comp.a", Quote)), 1, 1},
    {"written on MS-DOS: a quoted batch kept, a forged article killed",
     dos({post("comp.a", Quote), post("alt.x", Forged), post("comp.b", Inner)}),
     counted(post("comp.a", Quote)) + counted(post("comp.b", Inner)), 1, 2},
    {"CR LF batch with LF-form counts: a forged article goes with a killed "
     "one",
     crlf(counted(post("alt.x", Forged)) + counted(post("comp.b", Quote))),
     counted(post("comp.b", Quote)), 1, 1},
    {"written on MS-DOS, cut short: the last article keeps its count",
     dos({post("comp.a")}).substr(0, dos({post("comp.a")}).size() - 1) +
         "#! rnews 500\r\n" + crlf(post("comp.b", Inner)),
     counted(post("comp.a")) + sep(500, post("comp.b", Inner)), 0, 2},
    {"CR LF batch cut short: the article keeps its count",
     crlf(sep(500, post("comp.b", Inner))), sep(500, post("comp.b", Inner)), 0,
     1},
    {"CR LF batch cut short, killed with an article inside",
     crlf(counted(post("comp.a")) + sep(500, post("alt.b", Forged))),
     counted(post("comp.a")), 1, 1},
    {"inner line right at a block edge, several per article",
     counted(
         post("comp.a", Inner + Inner + std::string(70, 'q') + "\n" + Inner)) +
         counted(post("alt.x", Inner)) + counted(post("rec.a", Inner)),
     counted(
         post("comp.a", Inner + Inner + std::string(70, 'q') + "\n" + Inner)) +
         counted(post("rec.a", Inner)),
     1, 2},
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// Whether rnews reads a batch to its end, as it frames articles: at each
// line that begins with "#! rnews" the count atol reads after it, then
// that many bytes. It stops at a line that is no separator line or a count
// it does not take (none, 0, negative, too large). A last count past the
// end is a batch cut short: rnews drops that article (cut is set). The
// articles it takes, each the bytes after its separator line, go to arts.
bool rnewsreads(const std::string &b, bool *cut,
                std::vector<std::string> *arts = nullptr) {
  *cut = false;
  for (size_t at = 0; at < b.size();) {
    size_t lf = b.find('\n', at);
    if (b.compare(at, 8, "#! rnews") != 0 || lf == std::string::npos)
      return false;
    errno = 0;
    long long n = strtoll(b.substr(at + 8, lf - at - 8).c_str(), nullptr, 10);
    if (n <= 0 || errno == ERANGE) return false;
    if (lf + 1 + n > b.size()) return *cut = true;
    if (arts) arts->push_back(b.substr(lf + 1, n));
    at = lf + 1 + n;
  }
  return true;
}

// Whether the articles of part appear in whole, in order, in all.
bool among(const std::vector<std::string> &part,
           const std::vector<std::string> &all) {
  size_t k = 0;
  for (const std::string &a : all)
    if (k < part.size() && part[k] == a) k++;
  return k == part.size();
}

class Counts : public testing::TestWithParam<Case> {};

TEST_P(Counts, Batch) {
  const Case &c = GetParam();
  char back[PATH_MAX];
  ASSERT_TRUE(getcwd(back, sizeof back));
  for (size_t block : {BLOCKSIZE, size_t(3), size_t(64)}) {
    SCOPED_TRACE("block " + std::to_string(block));
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("news.bag", c.batch);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_TRUE(opencwd());
    blocksize = block;
    infile = opentext("kill");
    ASSERT_TRUE(loadkill());
    testing::internal::CaptureStdout();
    bool ok = cleanbatch("news.bag");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    blocksize = BLOCKSIZE;
    ASSERT_EQ(chdir(back), 0);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out, report("news.bag", c.batch.size(), c.cleaned.size(),
                          c.killed, c.kept));
    std::string cleaned = TempDir::slurp(dir.path("news.bag"));
    EXPECT_EQ(cleaned, c.cleaned);
    bool cutin = false, cutout = false;
    EXPECT_TRUE(rnewsreads(cleaned, &cutout) ||
                !c.batch.starts_with("#! rnews"))
        << "rnews reads the batch to its end";
    rnewsreads(c.batch, &cutin);
    EXPECT_TRUE(!cutout || cutin) << "an article cut only where it was";
    // Where rnews reads the batch to its end (an end mark left out), it
    // takes from the cleaned one the same articles, CRs dropped, less the
    // killed ones (a cut one it takes from neither).
    std::vector<std::string> in, took;
    std::string whole = c.batch.substr(0, c.batch.find_last_not_of('\x1a') + 1);
    if (rnewsreads(whole, &cutin, &in)) {
      for (std::string &a : in)
        std::erase(a, '\r');
      rnewsreads(cleaned, &cutout, &took);
      size_t n = took.size() + c.killed;
      EXPECT_TRUE(n == in.size() || (cutin && n == in.size() + 1))
          << "articles rnews takes";
      EXPECT_TRUE(among(took, in)) << "each one as rnews framed it";
    }
    EXPECT_EQ(dir.files().size(), 2u) << "no file left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Counts, testing::ValuesIn(cases), CaseName());

TEST(Counts, RnewsCount) {
  const std::pair<std::string, long long> lines[] = {
      {"#! rnews 1234\n", 1234},
      {"#! rnews 0\n", -1},
      {"#! rnews +12\n", 12},
      {"#! rnews \t 12\n", 12},
      {"#! rnews12\n", 12},
      {"#! rnews 9223372036854775807\n", 9223372036854775807},
      {"#! rnews 9223372036854775808\n", -1},
      {"#! rnews 007\n", 7},
      {"#! rnews 12 from uunet\n", 12},
      {"#! rnews 12abc\n", 12},
      {"#! rnews " + std::string(18, '9') + "\n", 999999999999999999},
      {"#! rnews " + Digits19 + "\n", 42},
      {"#! rnews " + std::string(30, '0') + "7\n", 7},
      {"#! rnews\n", -1},
      {"#! rnews \n", -1},
      {"#! rnews  12\n", 12},
      {"#! rnews +-12\n", -1},
      {"#! rnews x12\n", -1},
      {"#! rnews -12\n", -1},
      {"#! rnewsy 12\n", -1},
  };
  for (const auto &[line, n] : lines)
    EXPECT_EQ(rnewscount(line.data(), line.size()), n) << line;
}

} // namespace
