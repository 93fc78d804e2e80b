// Long compressed batches, packed in pieces on two threads: the same bytes
// whatever the timing, read back by the programs a news server runs, and
// as safe as any batch when a call fails or a signal comes while the
// second thread packs.
#include <signal.h>

#include <gtest/gtest.h>

#include <vector>

#include "e2e.h"
#include "inprocess.h"
#include "runcheck.h"

namespace {

// Three pieces of text and a part: the second thread packs while the first
// cleans, and the first packs a piece of its own while the second is busy.
const std::string &longtext() {
  static const std::string text = newsbatch(3500000, 11);
  return text;
}

struct Level {
  const char *head, *pack, *unpack;
};
const Level gunbatch = {"#! gunbatch\n", "gzip -n", "gzip -dc"};
const Level bunbatch = {"#! bunbatch\n", "bzip2", "bzip2 -dc"};
const Level cunbatch = {"#! cunbatch\n", "compress", "compress -dc"};
const Level rawgzip = {"", "gzip -n", "gzip -dc"};

struct Nesting {
  const char *name;
  std::vector<Level> levels; // outside in
};
const Nesting nestings[] = {
    {"gunbatch", {gunbatch}},
    {"bunbatch", {bunbatch}},
    {"cunbatch", {cunbatch}},
    {"raw gzip", {rawgzip}},
    {"a gunbatch in a bunbatch", {bunbatch, gunbatch}},
};

std::string pack(const Nesting &n, std::string text) {
  for (auto l = n.levels.rbegin(); l != n.levels.rend(); ++l)
    text = packed(l->pack, text, l->head);
  return text;
}

// The text inside a packed batch, every level unpacked.
std::string inside(const Nesting &n, std::string bytes) {
  for (const Level &l : n.levels) {
    std::string head = l.head;
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    bytes = unpacked(l.unpack, bytes.substr(head.size()));
  }
  return bytes;
}

std::string cleanedtext() {
  TempDir ref;
  ref.put("kill", Kill);
  ref.put("x.bag", longtext());
  EXPECT_EQ(trellan(ref, {"kill"}).status, 0);
  return ref.files()["x.bag"].bytes;
}

TEST(Pieces, LongBatchIsPackedTheSameWhateverTheTiming) {
  std::string cleaned = cleanedtext();
  for (const Nesting &n : nestings) {
    SCOPED_TRACE(n.name);
    std::string batch = pack(n, longtext());
    TempDir dir;
    dir.put("kill", Kill);
    dir.put("x.bag", batch);
    Result preview = trellan(dir, {"-n", "kill"});
    Result r = trellan(dir, {"kill"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(preview.out, r.out) << "a preview reports what the run does";
    std::string out = dir.files()["x.bag"].bytes;
    EXPECT_EQ(inside(n, out), cleaned);

    // Read 61 bytes at a time, the first thread is slow and the second
    // never busy: it packs every piece, and the bytes are the same.
    TempDir slow;
    slow.put("kill", Kill);
    slow.put("news.bag", batch);
    cleanhere(slow, 61);
    EXPECT_EQ(slow.files()["news.bag"].bytes, out) << "at 61-byte blocks";
  }
}

// One article of n bytes with its separator line, of the group g.
std::string article(size_t n, const std::string &g) {
  std::string head = "Newsgroups: " + g + "\n\n";
  std::string sep = "#! rnews " + std::to_string(n) + "\n";
  std::string body(n - head.size(), 'x');
  for (size_t i = 79; i < body.size(); i += 80)
    body[i] = '\n';
  if (!body.empty()) body.back() = '\n';
  return sep + head + body;
}

// A cleaned text that ends on a piece's end, or is empty: every text is
// packed whole, as one stream the unpacker reads.
TEST(Pieces, TextOfWholePiecesOrNone) {
  const size_t piece = 1 << 20;
  for (size_t len : {size_t(0), piece, 2 * piece, 2 * piece + 1}) {
    // One kept article of len bytes, its separator line included.
    std::string kept;
    if (len > 0) {
      size_t n = len - std::string("#! rnews \n").size() - 7;
      kept = article(n, "comp.x");
      ASSERT_EQ(kept.size(), len);
    }
    std::string text = article(500, "alt.x") + kept;
    for (const Level &l : {gunbatch, bunbatch}) {
      SCOPED_TRACE(std::to_string(len) + " bytes kept, " + l.head);
      TempDir dir;
      dir.put("kill", Kill);
      dir.put("x.bag", packed(l.pack, text, l.head));
      Result r = trellan(dir, {"kill"});
      EXPECT_EQ(r.status, 0) << r.err;
      std::string out = dir.files()["x.bag"].bytes;
      EXPECT_EQ(unpacked(l.unpack, out.substr(12)), kept);
    }
  }
}

// gzip at its fastest, in pieces: still within a tenth of gzip -6.
TEST(Pieces, GzipCopyIsWithinATenthOfGzip6) {
  std::string cleaned = cleanedtext();
  TempDir dir;
  dir.put("kill", Kill);
  dir.put("x.bag", packed("gzip -n", longtext(), gunbatch.head));
  ASSERT_EQ(trellan(dir, {"kill"}).status, 0);
  size_t ours = dir.files()["x.bag"].bytes.size() - 12;
  size_t gzip6 = packed("gzip -6n", cleaned).size();
  EXPECT_LE(ours, gzip6 + gzip6 / 10) << "gzip -6 packs it to " << gzip6;
}

// A write that fails, or a signal, at each of the packing's writes and
// reads in turn: the batch is as it was or exactly its cleaned copy, and
// the second thread is stopped with the run.
TEST(Pieces, FailedOrInterruptedWhilePacking) {
  for (const Nesting &n : {nestings[0], nestings[1]}) {
    SCOPED_TRACE(n.name);
    Files before = {{"kill", file(Kill)}, {"x.bag", file(pack(n, longtext()))}};
    TempDir ref;
    lay(ref, before);
    ASSERT_EQ(trellan(ref, {"kill"}).status, 0);
    Files clean = ref.files();
    struct Fault {
      const char *call;
      std::vector<std::string> env;
      int status;
    };
    const Fault faults[] = {
        {"write", {"FAULT_ERRNO=5"}, 1},
        {"write", {"FAULT_SIGNAL=" + std::to_string(SIGINT)}, 128 + SIGINT},
        {"write", {"FAULT_SIGNAL=" + std::to_string(SIGKILL)}, 128 + SIGKILL},
        {"pread", {"FAULT_SIGNAL=" + std::to_string(SIGINT)}, 128 + SIGINT},
    };
    for (const Fault &f : faults) {
      // bzip2 packs on the same path as gzip, slower: its writes will do.
      if (f.call == std::string("pread") && n.name != std::string("gunbatch"))
        continue;
      // Call after call, until the run no longer meets the fault.
      for (int k = 1;; k++) {
        std::vector<std::string> env = f.env;
        env.push_back(std::string("FAULT_AT=") + f.call + ":" +
                      std::to_string(k));
        TempDir d;
        lay(d, before);
        Result r = trellan(d, {"kill"}, {.env = preload(env)});
        SCOPED_TRACE(env.back() + " " + env.front());
        checkrun(before, clean, d.files(), r);
        if (r.status == 0) break;
        EXPECT_EQ(r.status, f.status);
        ASSERT_LT(k, 200) << "the fault never stops being met";
      }
    }
  }
}

} // namespace
