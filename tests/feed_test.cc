// -x: where its command runs, what it is told, and a batch written to while
// it is fed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runcheck.h"

namespace {

std::string art(const std::string &group) {
  std::string body = "Path: a!b\nNewsgroups: " + group + "\n\nbody\n";
  return "#! rnews " + std::to_string(body.size()) + "\n" + body;
}

const std::string Batch = art("alt.x") + art("comp.a");

struct Case {
  const char *name;
  std::string command;
  std::string out, err;
  std::string fed;   // what the command wrote to fed
  bool stays;        // the batch stays (as what)
  std::string batch; // when it stays
};

// The command runs where trellan started: a relative name is resolved
// there, never in the batch directory (where an uploader may plant one).
TEST(Feed, RunsWhereTrellanStarted) {
  Case cases[] = {
      {"a relative command", "bin/feed", "", "", "real\n" + art("comp.a"),
       false, ""},
      {"the batch named in the environment",
       "echo \"$TRELLAN_BATCH\" >fed; cat >/dev/null", "", "", "spool/a.bag\n",
       false, ""},
      {"a writer during the feed", "cat >fed; echo more >>\"$TRELLAN_BATCH\"",
       "Error feeding spool/a.bag\n",
       "trellan: spool/a.bag: written to during the feed\n", art("comp.a"),
       true, art("comp.a") + "more\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.\n");
    for (const char *d : {"bin", "spool", "spool/bin"})
      mkdir(dir.path(d).c_str(), 0755);
    dir.put("bin/feed", "#!/bin/sh\n{ echo real; cat; } >fed\n", 0755);
    dir.put("spool/bin/feed", "#!/bin/sh\necho planted >fed\n", 0755);
    dir.put("spool/a.bag", Batch);
    Result r = trellan(dir, {"-q", "-x", c.command, "kill", "spool"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.out.empty() ? 0 : 1);
    EXPECT_EQ(TempDir::slurp(dir.path("fed")), c.fed);
    EXPECT_EQ(access(dir.path("spool/fed").c_str(), F_OK), -1);
    if (c.stays)
      EXPECT_EQ(TempDir::slurp(dir.path("spool/a.bag")), c.batch);
    else
      EXPECT_EQ(access(dir.path("spool/a.bag").c_str(), F_OK), -1);
  }
}

} // namespace
