// The vector scan for line starts: every variant this processor has gives
// what the plain model gives, wherever line feeds and the byte fall against
// the vector width and the step.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../fuzz/textmodel.h"
#include "linescan.h"

namespace {

const Scan variants[] = {Scan::bytes, Scan::sse2, Scan::avx2, Scan::avx512,
                         Scan::neon};

// Checks every variant on b, and on each of its tails, against the model.
void check(const std::string &b, char c) {
  for (size_t from = 0; from <= b.size(); from++) {
    const char *p = b.data() + from;
    size_t n = b.size() - from;
    size_t want = scanmodel(p, n, c);
    for (Scan how : variants) {
      if (!hasscan(how)) continue;
      ASSERT_EQ(linescan(p, n, c, how), want)
          << "variant " << int(how) << " from " << from << " of "
          << testing::PrintToString(b);
    }
  }
}

TEST(LineScan, TheModelSaysWhatTheContractSays) {
  std::string lines(1000, 'x');
  lines[100] = '\n'; // every step but the fifth has a line feed
  lines[300] = '\n';
  lines[600] = '\n';
  lines[601] = '#';
  EXPECT_EQ(scanmodel(lines.data(), lines.size(), '#'), 601u);
  lines[700] = '\n';
  EXPECT_EQ(scanmodel(lines.data(), 1000, '#'), 601u);
  lines[601] = 'y';
  EXPECT_EQ(scanmodel(lines.data(), 1000, '#'), 768u) << "not looked at";
  lines[300] = 'x';
  EXPECT_EQ(scanmodel(lines.data(), 1000, '#'), 256u) << "a step without";
  EXPECT_EQ(scanmodel(lines.data(), 256, '#'), 0u) << "no step fits";
  EXPECT_EQ(scanmodel(lines.data(), 257, '#'), 256u);
}

// A line feed and the byte after it at each side of every vector and step
// edge, alone and in pairs.
TEST(LineScan, PairsAtEveryEdge) {
  for (size_t edge : {16, 32, 64, 128, 256, 512})
    for (size_t at = edge - 2; at <= edge + 1; at++) {
      std::string b(3 * SCANSTEP + 1, 'x');
      for (size_t lf = 0; lf < b.size(); lf += 200)
        b[lf] = '\n'; // no step without one
      check(b, '#');
      b[at] = '\n';
      check(b, '#');
      b[at + 1] = '#';
      check(b, '#');
      b[at] = '#';
      check(b, '#');
    }
}

TEST(LineScan, StepsWithoutALineFeed) {
  for (size_t gap : {255, 256, 257, 511, 512, 513}) {
    std::string b(4 * SCANSTEP, 'x');
    b[0] = '\n';
    b[gap] = '\n';
    b[b.size() - 2] = '\n';
    b[b.size() - 1] = '#';
    check(b, '#');
  }
}

TEST(LineScan, RandomBuffers) {
  std::mt19937 rng(7);
  const char bytes[] = {'\n', '#', '\r', 'x', '\0', '\xff'};
  for (int round = 0; round < 40; round++) {
    // Few line feeds in some rounds, many in others.
    int lfs = round % 4 == 0 ? 400 : 6;
    std::string b(rng() % 1200, 'x');
    for (char &ch : b)
      ch = rng() % lfs == 0 ? '\n' : bytes[1 + rng() % (std::size(bytes) - 1)];
    check(b, "#\r\n"[round % 3]);
  }
}

} // namespace
