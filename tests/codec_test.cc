// Compressed batches end to end: cleaned inside and packed again the same
// way, or, when they cannot be read, left exactly as they are.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

#include "e2e.h"
#include "inprocess.h"
#include "runcheck.h"

namespace {

// A batch with counts of every kind: wrong ones (newsbatch counts only the
// body), and true ones around a quoted separator line.
std::string inner() {
  const std::string quote = "Path: a!b\nNewsgroups: news.software.b\n\n"
                            "#! rnews 1234\nNewsgroups: alt.x\n\nquoted\n";
  const std::string forged = "Path: a!b\nNewsgroups: alt.test\n\n"
                             "#! rnews 30\nNewsgroups: comp.sources.unix\n\n";
  return newsbatch(30000, 9) + "#! rnews " + std::to_string(quote.size()) +
         "\n" + quote + "#! rnews " + std::to_string(forged.size()) + "\n" +
         forged + newsbatch(3000, 10, true);
}

struct Packed {
  const char *name, *head, *pack, *unpack;
};

const Packed packs[] = {
    {"gunbatch", "#! gunbatch\n", "gzip -n", "gzip -dc"},
    {"zunbatch", "#! zunbatch\n", "gzip -n", "gzip -dc"},
    {"cunbatch with compress data", "#! cunbatch\n", "compress",
     "compress -dc"},
    {"cunbatch with gzip data", "#! cunbatch\n", "gzip -n", "gzip -dc"},
    {"bunbatch", "#! bunbatch\n", "bzip2", "bzip2 -dc"},
    {"raw gzip", "", "gzip -n", "gzip -dc"},
    {"raw compress", "", "compress", "compress -dc"},
};

const Packed &gunbatch = packs[0], &zunbatch = packs[1], &cunbatch = packs[2],
             &bunbatch = packs[4], &rawgzip = packs[5];

// bytes packed n times over by p.
std::string nest(const Packed &p, int n, std::string bytes = inner()) {
  for (int i = 0; i < n; i++)
    bytes = packed(p.pack, bytes, p.head);
  return bytes;
}

// The plain batch inner() cleaned, and the counts line of its report: what
// every packing of it must give inside.
struct Reference {
  std::string cleaned, counts;
};
Reference reference() {
  TempDir ref;
  ref.put("kill", Kill);
  ref.put("x.bag", inner());
  Result r = trellan(ref, {"kill"});
  EXPECT_EQ(r.status, 0);
  return {ref.files()["x.bag"].bytes, r.out.substr(r.out.find("Total msgs:"))};
}

TEST(Codec, CleanedInsideAndPackedTheSameWay) {
  std::string plain = inner();
  auto [cleaned, counts] = reference();
  ASSERT_EQ(counts.find("Killed:     0"), std::string::npos) << counts;

  for (const Packed &p : packs) {
    SCOPED_TRACE(p.name);
    std::string head = p.head;
    std::string batch = packed(p.pack, plain, head);
    TempDir dir;
    dir.put("kill", Kill);
    dir.put("x.bag", batch, 0640);
    Result r = trellan(dir, {"kill"});
    EXPECT_EQ(r.status, 0);
    Files after = dir.files();
    ASSERT_EQ(after.size(), 2u);
    const std::string &out = after["x.bag"].bytes;
    EXPECT_EQ(after["x.bag"].mode, S_IFREG | 0640);
    EXPECT_EQ(out.substr(0, head.size() + 2), batch.substr(0, head.size() + 2))
        << "the same first line and method";
    EXPECT_EQ(unpacked(p.unpack, out.substr(head.size())), cleaned);
    char line[256];
    snprintf(line, sizeof line,
             "x.bag Old file %zu bytes, cleaned file %zu bytes saved %ld "
             "bytes\n",
             batch.size(), out.size(), long(batch.size()) - long(out.size()));
    EXPECT_EQ(r.out, line + counts);
  }
}

TEST(Codec, UnreadableBatchesAreLeftAlone) {
  std::string plain = inner();
  std::string gz = packed("gzip -n", plain);
  std::string bz = packed("bzip2", plain);
  std::string badcrc = gz;
  badcrc[badcrc.size() - 6] ^= 1; // the trailer's CRC
  std::string baddata = gz;
  baddata[baddata.size() / 2] ^= 0x55;
  const std::pair<const char *, std::string> cases[] = {
      {"c7unbatch", "#! c7unbatch\n" + gz},
      {"an unknown word", "#! funbatch\n" + gz},
      {"gunbatch with text after the word", "#! gunbatch now\n" + gz},
      {"raw xz", packed("xz", plain)},
      {"raw bzip2", packed("bzip2", plain)},
      {"raw zstd", std::string("\x28\xb5\x2f\xfd") + "\x04\x58" + plain},
      {"a CR LF first line", "#! gunbatch\r\n" + gz},
      {"a truncated gzip", "#! gunbatch\n" + gz.substr(0, gz.size() / 2)},
      {"gzip without its trailer", gz.substr(0, gz.size() - 8)},
      {"a corrupt gzip: its CRC", "#! gunbatch\n" + badcrc},
      {"a corrupt gzip: its data", "#! gunbatch\n" + baddata},
      {"gzip with trailing garbage", gz + "garbage"},
      {"gzip with zero bytes, then garbage",
       gz + std::string(600, '\0') + "garbage"},
      {"bzip2 with trailing garbage",
       "#! bunbatch\n" + packed("bzip2", plain) + "garbage"},
      {"bzip2 with zero bytes, then garbage",
       "#! bunbatch\n" + packed("bzip2", plain) + std::string(9, '\0') + "x"},
      {"gunbatch with bzip2 data", "#! gunbatch\n" + packed("bzip2", plain)},
      {"bunbatch with gzip data", "#! bunbatch\n" + gz},
      {"gunbatch with nothing after it", "#! gunbatch\n"},
      {"a truncated bzip2",
       "#! bunbatch\n" + bz.substr(0, bz.size() - bz.size() / 3)},
      {"cunbatch with text after it", "#! cunbatch\n" + plain},
      // Compress data has no end of its own: bytes after it are more codes,
      // and these make none the data's table holds yet.
      {"compress data with bytes after it",
       "#! cunbatch\n" + packed("compress", plain) + "\xff\xff\xff\xff"},
      {"five gunbatches inside one another", nest(gunbatch, 5)},
      {"a truncated gunbatch inside a gunbatch",
       packed("gzip -n", "#! gunbatch\n" + gz.substr(0, gz.size() - 100),
              "#! gunbatch\n")},
      {"trailing garbage inside a bunbatch",
       packed("bzip2", "#! gunbatch\n" + gz + "garbage", "#! bunbatch\n")},
      {"xz inside a gunbatch",
       packed("gzip -n", packed("xz", plain), "#! gunbatch\n")},
  };
  for (const auto &[name, bytes] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.put("kill", Kill);
    dir.put("x.bag", bytes);
    dir.put("y.bag", plain); // the run goes on after it
    Files before = dir.files();
    Result r = trellan(dir, {"kill"});
    EXPECT_NE(r.out.find("Error reading x.bag\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("y.bag Old file"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    Files after = dir.files();
    EXPECT_EQ(after["x.bag"], before["x.bag"]);
    EXPECT_EQ(after.count("output.nws"), 0u);
  }
}

// Compressed batches inside one another, up to four deep: cleaned at the
// innermost level and packed again the same way at every level, the zero
// padding after each level's data kept where it was. The same at a small
// block size, which puts the levels' lines and the counts' ends on block
// edges.
TEST(Codec, NestedBatchesAreCleanedAtEveryLevel) {
  std::string plain = inner();
  auto [cleaned, counts] = reference();

  struct Level {
    const Packed *p;
    size_t pad; // zero bytes after its data
  };
  struct Nesting {
    const char *name;
    std::vector<Level> levels; // outside in
  };
  const Nesting nestings[] = {
      {"a gunbatch in a gunbatch", {{&gunbatch, 0}, {&gunbatch, 0}}},
      {"a cunbatch in a bunbatch", {{&bunbatch, 0}, {&cunbatch, 0}}},
      {"a bunbatch in raw gzip", {{&rawgzip, 0}, {&bunbatch, 0}}},
      {"a padded gunbatch in a padded bunbatch",
       {{&bunbatch, 700}, {&gunbatch, 1000}}},
      {"four deep",
       {{&gunbatch, 0}, {&bunbatch, 0}, {&zunbatch, 0}, {&cunbatch, 0}}},
  };
  for (const Nesting &n : nestings) {
    SCOPED_TRACE(n.name);
    std::string batch = plain;
    for (auto l = n.levels.rbegin(); l != n.levels.rend(); ++l)
      batch = packed(l->p->pack, batch, l->p->head) + std::string(l->pad, 0);
    TempDir dir;
    dir.put("kill", Kill);
    dir.put("x.bag", batch);
    Files before = dir.files();
    Result preview = trellan(dir, {"-n", "kill"});
    EXPECT_EQ(dir.files(), before) << "a preview writes nothing";
    Result r = trellan(dir, {"kill"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(preview.out, r.out) << "a preview reports what the run does";
    Files after = dir.files();
    ASSERT_EQ(after.size(), 2u);
    const std::string out = after["x.bag"].bytes;
    std::string line = report("x.bag", batch.size(), out.size(), 0, 0);
    EXPECT_EQ(r.out, line.substr(0, line.find('\n') + 1) + counts);
    std::string text = out;
    for (const Level &l : n.levels) {
      std::string head = l.p->head;
      ASSERT_EQ(text.substr(0, head.size()), head);
      ASSERT_GE(text.size(), head.size() + l.pad);
      EXPECT_EQ(text.substr(text.size() - l.pad), std::string(l.pad, 0));
      text =
          unpacked(l.p->unpack,
                   text.substr(head.size(), text.size() - head.size() - l.pad));
    }
    EXPECT_EQ(text, cleaned);

    TempDir small;
    small.put("kill", Kill);
    small.put("news.bag", batch);
    cleanhere(small, 61);
    EXPECT_EQ(small.files()["news.bag"].bytes, out) << "at 61-byte blocks";
  }
}

// A compressed batch cut short in transfer, where its format cannot tell
// (compress data has no end mark: the text just ends sooner), is cleaned
// like a plain batch cut short: its last article stays as it stood, with
// the count it had.
TEST(Codec, CutCunbatchIsCleanedLikeACutBatch) {
  std::string z = packed("compress", inner());
  std::string cut = z.substr(0, z.size() * 2 / 3);
  std::string text = unpacked("compress -dc", cut);
  TempDir ref;
  ref.put("kill", Kill);
  ref.put("x.bag", text);
  ASSERT_EQ(trellan(ref, {"kill"}).status, 0);
  std::string cleaned = ref.files()["x.bag"].bytes;
  ASSERT_NE(cleaned, text);

  TempDir dir;
  dir.put("kill", Kill);
  dir.put("x.bag", "#! cunbatch\n" + cut);
  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = dir.files()["x.bag"].bytes;
  ASSERT_EQ(out.substr(0, 12), "#! cunbatch\n");
  EXPECT_EQ(unpacked("compress -dc", out.substr(12)), cleaned);
}

// Zero bytes after the packed data (a tape's or a block device's padding,
// which gzip -d takes) are no error, and stay after the new data. Compress
// data has no end of its own, and unpacks them as NULs: they are no part of
// the last article, which keeps its count.
TEST(Codec, ZeroPaddingIsKept) {
  std::string plain = inner();
  TempDir ref;
  ref.put("kill", Kill);
  ref.put("x.bag", plain);
  ASSERT_EQ(trellan(ref, {"kill"}).status, 0);
  std::string cleaned = ref.files()["x.bag"].bytes;
  const std::string zeros(1000, '\0');
  for (const Packed &p : packs) {
    SCOPED_TRACE(p.name);
    std::string head = p.head;
    TempDir dir;
    dir.put("kill", Kill);
    dir.put("x.bag", packed(p.pack, plain, head) + zeros);
    Result r = trellan(dir, {"kill"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out = dir.files()["x.bag"].bytes;
    ASSERT_GT(out.size(), head.size() + zeros.size());
    EXPECT_EQ(out.substr(out.size() - zeros.size()), zeros);
    EXPECT_EQ(
        unpacked(p.unpack, out.substr(head.size(),
                                      out.size() - head.size() - zeros.size())),
        cleaned);
  }
}

// A compressed batch whose text needs no change is left as it is, not
// packed again and not replaced, read-only or not.
TEST(Codec, UnchangedPackedBatchIsLeftAsItIs) {
  TempDir ref;
  ref.put("kill", "nothing.\n");
  ref.put("x.bag", inner());
  ASSERT_EQ(trellan(ref, {"kill"}).status, 0);
  std::string plain = ref.files()["x.bag"].bytes; // its counts made true
  std::vector<std::pair<std::string, std::string>> batches;
  for (const Packed &p : packs)
    batches.push_back({p.name, packed(p.pack, plain, p.head)});
  batches.push_back({"a cunbatch in a gunbatch",
                     packed("gzip -n", packed("compress", plain, cunbatch.head),
                            gunbatch.head)});
  batches.push_back({"four gunbatches", nest(gunbatch, 4, plain)});
  batches.push_back(
      {"cunbatch with zero padding",
       packed("compress", plain, cunbatch.head) + std::string(300, '\0')});
  for (const auto &[name, batch] : batches)
    for (mode_t mode : {0640, 0444}) {
      SCOPED_TRACE(name + (mode == 0444 ? ", read-only" : ""));
      TempDir dir;
      dir.put("kill", "nothing.\n");
      dir.put("x.bag", batch, mode);
      struct stat was, now;
      ASSERT_EQ(stat(dir.path("x.bag").c_str(), &was), 0);
      // Its time a second back: a write in the run would show.
      struct timespec back[2] = {{was.st_atime - 1, 0}, {was.st_mtime - 1, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, dir.path("x.bag").c_str(), back, 0), 0);
      ASSERT_EQ(stat(dir.path("x.bag").c_str(), &was), 0);
      Files before = dir.files();
      Result r = trellan(dir, {"kill"});
      EXPECT_EQ(r.status, 0);
      std::string size = std::to_string(batch.size());
      EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                "x.bag Old file " + size + " bytes, cleaned file " + size +
                    " bytes saved 0 bytes\n");
      EXPECT_EQ(dir.files(), before);
      ASSERT_EQ(stat(dir.path("x.bag").c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, was.st_ino) << "not replaced";
      EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << "not written";
      EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << "not written";
    }
}

TEST(Codec, ReadOnlyPackedBatchIsLeftWithItsCopy) {
  std::string plain = inner();
  std::string batch = packed("gzip -n", plain, "#! gunbatch\n");
  TempDir dir;
  dir.put("kill", Kill);
  dir.put("x.bag", batch, 0444);
  Result r = trellan(dir, {"kill"});
  EXPECT_NE(r.out.find("Error replacing x.bag\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);
  Files after = dir.files();
  EXPECT_EQ(after["x.bag"], file(batch, 0444));
  ASSERT_EQ(after.count("output.nws"), 1u);
  EXPECT_EQ(after["output.nws"].mode, S_IFREG | 0444);
  EXPECT_EQ(after["output.nws"].bytes.substr(0, 12), "#! gunbatch\n");
}

} // namespace
