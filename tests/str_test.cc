// substr and rtrim: what they copy and cut, and that they stay inside the
// string.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dropcr.h"
#include "rtrim.h"
#include "substr.h"

namespace {

struct SubstrCase {
  std::string source;
  int start, len;
  std::string want;
};

TEST(Substr, Table) {
  const std::string fifty(50, 'x');
  const SubstrCase cases[] = {
      {"Newsgroups: alt.test\n", 12, 40, "alt.test\n"},
      {fifty, 0, 40, fifty.substr(0, 40)},
      {"abc\n", 12, 40, ""},
      {"abcd", 4, 40, ""}, // start at the terminator
      {"abcd", 3, 40, "d"},
      {"abcd", 0, 0, ""},
      {"abcd", 0, -5, ""},
      {std::string("ab\0cd", 5), 0, 40, "ab"},
  };
  for (const SubstrCase &c : cases) {
    // Guard bytes around the result show a write past len + 1.
    char out[64];
    memset(out, '#', sizeof out);
    substr(out + 1, c.source.c_str(), c.start, c.len);
    EXPECT_EQ(out + 1, c.want) << c.source << " " << c.start;
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(out[1 + (c.len > 0 ? c.len : 0) + 1], '#');
  }
}

TEST(Substr, ReadsNothingPastTheSourceTerminator) {
  // The source sits at the very end of a heap block, so reading past its
  // terminator is an out-of-bounds access the sanitizers report.
  char *src = new char[4];
  memcpy(src, "abc", 4);
  char out[41];
  substr(out, src, 12, 40);
  EXPECT_STREQ(out, "");
  delete[] src;
}

TEST(Rtrim, Table) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {"alt.test \t \r\n", "alt.test \t"},
      {"   ", ""},
      {"\n", ""},
      {"", ""},
      {"  a", "  a"},
      {"a\r\n \r", "a"},
      {"a\x0b", "a\x0b"},
  };
  for (const auto &c : cases) {
    char buf[64] = "#";
    strcpy(buf + 1, c.in);
    rtrim(buf + 1);
    EXPECT_STREQ(buf + 1, c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(buf[0], '#') << "wrote before the string";
  }
}

TEST(Dropcr, RemovesEveryCrAndNothingElse) {
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; round++) {
    // From a CR in every few bytes to one a line, and every count of CRs
    // in 16 bytes.
    std::string in;
    const char *mix = round % 2 ? "\r\r\nab\0\xff"
                                : "\rab\0\xff"
                                  "cdefghijklmnopqrstuvwxyz";
    size_t kinds = round % 2 ? 7 : 29;
    for (int n = rng() % 300; n > 0; n--)
      in += mix[rng() % kinds];
    std::string want;
    for (char c : in)
      if (c != '\r') want += c;
    for (Simd how : {Simd::none, Simd::ssse3, Simd::avx512}) {
      if (!hassimd(how)) continue;
      std::string b(in.size(), '.');
      b.resize(dropcr(in.data(), in.size(), b.data(), how));
      ASSERT_EQ(b, want) << testing::PrintToString(in) << int(how);
    }
    ASSERT_EQ(countcr(in.data(), in.size()), in.size() - want.size())
        << testing::PrintToString(in);
  }
}

TEST(Dropcr, CountsCrsPastWhatAByteCounterHolds) {
  // 255 steps of 16 bytes fill a byte's counter: every byte a CR, across
  // that edge and in the bytes after the last step.
  for (size_t n : {4079, 4080, 4081, 4096, 8161, 70000}) {
    std::string in(n, '\r');
    EXPECT_EQ(countcr(in.data(), n), n);
    in[n - 1] = '\n';
    EXPECT_EQ(countcr(in.data(), n), n - 1);
  }
}

} // namespace
