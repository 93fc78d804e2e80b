// What a cleaned copy keeps of its batch, and never more: owner and group,
// permission bits with set-ID bits only beside their owner, the ACL and the
// extended attributes; a batch that changes or is written during the run is
// left as the other program left it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "e2e.h"
#include "runcheck.h"

namespace {

// Runs cmd with /bin/sh; its standard output.
std::string sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  pclose(p);
  return out;
}

bool ok(const std::string &cmd) {
  return system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()) == 0;
}

// The ACL and every extended attribute of name in dir, as getfacl and
// getfattr show them, without the name itself.
std::string attrs(const TempDir &dir, const std::string &name) {
  return sh("cd '" + dir.path() + "' && getfacl -nc -- '" + name +
            "' 2>&1; getfattr -d -m - -e hex -- '" + name +
            "' 2>&1 | tail -n +2");
}

bool haveacltools() {
  return ok("command -v getfacl && command -v setfacl && command -v getfattr "
            "&& command -v setfattr");
}

// Its first article is killed: a replaced batch shows.
const std::string Batch = "#! rnews 26\nNewsgroups: alt.x\n\nkilled\n"
                          "#! rnews 25\nNewsgroups: comp.y\n\nkept\n";
const std::string Cleaned = "#! rnews 25\nNewsgroups: comp.y\n\nkept\n";

struct Meta {
  uid_t uid;
  gid_t gid;
  mode_t perm; // 0: no such file
  bool operator==(const Meta &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Meta &m) {
  return os << m.uid << ":" << m.gid << " " << std::oct << m.perm << std::dec;
}

Meta meta(const TempDir &dir, const std::string &name) {
  struct stat st;
  if (lstat(dir.path(name).c_str(), &st) < 0) return {0, 0, 0};
  return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

// Who runs trellan: root, uid 1001 (also in group 2000 when member), or root
// of a user namespace made by 1001 or by root, where the batch's owner is
// not mapped.
enum Runner { Root, Other, Member, Userns, RootUserns };

std::vector<std::string> wrap(Runner r) {
  std::vector<std::string> w = {"setpriv", "--reuid=1001", "--regid=1001",
                                r == Member ? "--groups=2000"
                                            : "--clear-groups"};
  if (r == Root) return {};
  if (r == RootUserns) return {"unshare", "--user", "--map-root-user"};
  if (r == Userns) w.insert(w.end(), {"unshare", "--user", "--map-root-user"});
  return w;
}

// Why runner cannot run trellan here, or "".
std::string cannotrun(Runner r) {
  if (geteuid() != 0) return "needs root, to run as other users";
  if (r == Root) return "";
  TempDir probe;
  chmod(probe.path().c_str(), 0777);
  Result res = trellan(probe, {}, {.wrap = wrap(r)});
  if (res.out.starts_with("Usage")) return "";
  if (r == RootUserns) return "no user namespace can be made here";
  return r == Userns ? "uid 1001 may not make a user namespace here"
                     : "uid 1001 cannot run the build here";
}

struct SetId {
  const char *name;
  mode_t perm; // the batch, owned by 1002 and
  gid_t gid;   // this group
  mode_t dirmode;
  Runner runner;
  bool replaced;
  Meta after; // the batch if replaced, else output.nws; the batch stays
};

// clang-format off
const SetId setids[] = {
    // name                                   perm  group dir    runner  replaced  after
    {"04755 by another user",                 04755, 1002, 0777,  Other,  true,  {1001, 1001, 0755}},
    {"02755 by another user",                 02755, 1002, 0777,  Other,  true,  {1001, 1001, 0755}},
    {"06755 by another user",                 06755, 1002, 0777,  Other,  true,  {1001, 1001, 0755}},
    {"04755 in a sticky directory",           04755, 1002, 01777, Other,  false, {1001, 1001, 0755}},
    {"06755 in a sticky directory",           06755, 1002, 01777, Other,  false, {1001, 1001, 0755}},
    {"04555 read-only",                       04555, 1002, 0777,  Other,  false, {1001, 1001, 0555}},
    {"02555 read-only, by a group member",    02555, 2000, 0777,  Member, false, {1001, 2000, 02555}},
    {"06755 by a member of its group",        06755, 2000, 0777,  Member, true,  {1001, 2000, 02755}},
    {"0640 by a member of its group",         0640,  2000, 0777,  Member, true,  {1001, 2000, 0640}},
    {"06755 by a group member, sticky",       06755, 2000, 01777, Member, false, {1001, 2000, 02755}},
    {"06755 by root",                         06755, 2000, 0777,  Root,   true,  {1002, 2000, 06755}},
    {"04755 by root of 1001's namespace",     04755, 1002, 0777,  Userns, true,  {1001, 1001, 0755}},
    {"06755 by root of 1001's namespace",     06755, 1002, 0777,  Userns, true,  {1001, 1001, 0755}},
    {"04755 by root of root's namespace",     04755, 1002, 0777,  RootUserns, true, {0, 0, 0755}},
    {"06755 by root of root's namespace",     06755, 1002, 0777,  RootUserns, true, {0, 0, 0755}},
};
// clang-format on

TEST(Keep, SetIdBitsOnlyWithTheirOwner) {
  int ran = 0;
  for (const SetId &c : setids) {
    SCOPED_TRACE(c.name);
    if (std::string why = cannotrun(c.runner); !why.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << why << "\n";
      continue;
    }
    TempDir dir;
    chmod(dir.path().c_str(), c.dirmode);
    dir.put("kill", "alt.\n");
    dir.put("x.bag", Batch, c.perm);
    ASSERT_EQ(chown(dir.path("x.bag").c_str(), 1002, c.gid), 0);
    chmod(dir.path("x.bag").c_str(), c.perm); // chown cleared the set-ID bits
    Result r = trellan(dir, {"kill"}, {.wrap = wrap(c.runner)});
    ran++;
    checkreasons(r);
    EXPECT_EQ(r.status, c.replaced ? 0 : 1) << r.out;
    EXPECT_EQ(r.out.ends_with("Error replacing x.bag\n"), !c.replaced);
    Files after = dir.files();
    if (c.replaced) {
      EXPECT_EQ(meta(dir, "x.bag"), c.after);
      EXPECT_EQ(after["x.bag"].bytes, Cleaned);
      EXPECT_EQ(meta(dir, "output.nws").perm, 0u) << "stray work file";
    } else {
      EXPECT_EQ(meta(dir, "x.bag"), (Meta{1002, c.gid, c.perm}));
      EXPECT_EQ(after["x.bag"].bytes, Batch);
      EXPECT_EQ(meta(dir, "output.nws"), c.after);
      EXPECT_EQ(after["output.nws"].bytes, Cleaned);
    }
  }
  if (ran == 0) GTEST_SKIP() << "no case could run here: see above";
}

// Commands that give x.bag an ACL or attributes, run in its directory.
struct Extra {
  const char *name;
  mode_t perm;
  std::string setup;
  bool replaced = true;
};

const Extra extras[] = {
    {"named user and mask, owning group may not read", 0600,
     "setfacl -m u:1003:r x.bag"},
    {"named group, mask narrower than its entry", 0660,
     "setfacl -m g:2000:rw,u:1003:rw,m::r x.bag"},
    {"user attributes, one binary", 0644,
     "setfattr -n user.a -v 1 x.bag && setfattr -n user.b -v 0x00ff0a x.bag"},
    // Read-only last: only root may set attributes on a read-only file.
    {"ACL and attributes on a read-only batch", 0600,
     "setfacl -m u:1003:r x.bag && setfattr -n user.a -v 1 x.bag && "
     "chmod u-w x.bag",
     false},
    {"no ACL, in a directory whose default ACL grants one", 0600,
     "setfacl -d -m u:1003:rw ."},
};

TEST(Keep, AclAndAttributes) {
  if (!haveacltools())
    GTEST_SKIP() << "getfacl, setfacl, getfattr, setfattr "
                    "needed (Debian acl, attr)";
  for (const Extra &c : extras) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("x.bag", Batch, c.perm);
    ASSERT_TRUE(ok("cd '" + dir.path() + "' && " + c.setup));
    std::string before = attrs(dir, "x.bag");
    mode_t mode = dir.files()["x.bag"].mode; // an ACL's mask in its group bits
    Result r = trellan(dir, {"kill"});
    EXPECT_EQ(r.status, c.replaced ? 0 : 1) << r.out;
    Files after = dir.files();
    EXPECT_EQ(after["x.bag"], (File{c.replaced ? Cleaned : Batch, mode}));
    EXPECT_EQ(attrs(dir, "x.bag"), before);
    if (!c.replaced) {
      EXPECT_EQ(after["output.nws"], (File{Cleaned, mode}));
      EXPECT_EQ(attrs(dir, "output.nws"), before);
    }
  }
}

// The file system refuses what the batch has: the batch stays as it is, and
// no copy lacking it stays behind.
TEST(Keep, RefusedAclLeavesTheBatch) {
  if (!haveacltools()) GTEST_SKIP() << "acl and attr tools needed";
  // An ACL cannot be set where the file system has none (EOPNOTSUPP); the
  // other calls fail as a disk does. (A listing that says EOPNOTSUPP means
  // the batch has no attributes at all.)
  struct Refusal {
    const char *name, *setup, *fault;
    int err;
  } refusals[] = {
      {"the ACL", "setfacl -m u:1003:r x.bag", "fsetxattr:1", EOPNOTSUPP},
      {"an attribute", "setfattr -n user.a -v 1 x.bag", "fsetxattr:1",
       EOPNOTSUPP},
      {"reading an attribute", "setfattr -n user.a -v 1 x.bag", "fgetxattr:1",
       EIO},
      {"the listing", "setfacl -m u:1003:r x.bag", "flistxattr:1", EIO},
      {"removing an inherited ACL", "setfacl -d -m u:1003:rw .",
       "fremovexattr:1", EIO},
  };
  for (const Refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.put("kill", "alt.\n");
    dir.put("x.bag", Batch, 0600);
    ASSERT_TRUE(ok("cd '" + dir.path() + "' && " + c.setup));
    std::string before = attrs(dir, "x.bag");
    Files was = dir.files();
    Result r =
        trellan(dir, {"kill"},
                {.env = preload({std::string("FAULT_AT=") + c.fault,
                                 "FAULT_ERRNO=" + std::to_string(c.err)})});
    EXPECT_TRUE(r.out.ends_with("Error replacing x.bag\n")) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), was);
    EXPECT_EQ(attrs(dir, "x.bag"), before);
  }
}

// Whether this file system gives read leases to us.
bool leases(const TempDir &dir) {
  dir.put("probe", "");
  int fd = open(dir.path("probe").c_str(), O_RDONLY);
  bool ok = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  close(fd);
  unlink(dir.path("probe").c_str());
  return ok;
}

// Another program acts on the batch while it is cleaned: it is left as that
// program left it, which the same command shows on a batch nobody cleaned.
TEST(Keep, MetadataChangeDuringTheRun) {
  if (!haveacltools()) GTEST_SKIP() << "acl and attr tools needed";
  struct Change {
    const char *cmd;
    bool root, lease;
  } changes[] = {
      {"chmod 600 a.bag", false, false},
      {"chown 1002 a.bag", true, false},
      {"setfacl -m u:1003:r a.bag", false, false},
      {"setfattr -n user.x -v 1 a.bag", false, false},
      {"ln a.bag b.link", false, false},
      // Opened for writing, nothing written yet: only the lease tells.
      {"exec 3>>a.bag", false, true},
      {"printf 'more\\n' >> a.bag", false, false},
  };
  std::string old = newsbatch(100000, 9);
  TempDir ref;
  ref.put("kill", Kill);
  ref.put("a.bag", old, 0644);
  Result undisturbed = trellan(ref, {"kill"});
  ASSERT_EQ(undisturbed.status, 0);
  for (const Change &c : changes) {
    SCOPED_TRACE(c.cmd);
    TempDir dir, want;
    if (c.root && geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.cmd << ": needs root\n";
      continue;
    }
    if (c.lease && !leases(dir)) {
      std::cout << "[  SKIPPED ] " << c.cmd << ": no leases here\n";
      continue;
    }
    for (const TempDir *d : {&dir, &want}) {
      d->put("kill", Kill);
      d->put("a.bag", old, 0644);
    }
    ASSERT_TRUE(ok("cd '" + want.path() + "' && " + c.cmd));
    auto start = std::chrono::steady_clock::now();
    Result r = trellan(dir, {"kill"},
                       {.env = preload({"FAULT_AT=fsync:1",
                                        std::string("FAULT_DO=") + c.cmd})});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10)) << "a writer waited for us";
    EXPECT_EQ(r.out, undisturbed.out + "Error replacing a.bag\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), want.files());
    EXPECT_EQ(meta(dir, "a.bag"), meta(want, "a.bag"));
    EXPECT_EQ(attrs(dir, "a.bag"), attrs(want, "a.bag"));
  }
}

// A transfer that writes a batch in place, in two parts with a pause.
TEST(Keep, BatchBeingWritten) {
  TempDir dir;
  if (!leases(dir)) GTEST_SKIP() << "no read leases on this file system";
  std::string whole = newsbatch(80000, 10), clean;
  {
    TempDir ref;
    ref.put("kill", Kill);
    ref.put("a.bag", whole);
    ASSERT_EQ(trellan(ref, {"kill"}).status, 0);
    clean = ref.files()["a.bag"].bytes;
  }
  dir.put("kill", Kill);
  dir.put("a.bag", "");
  int fd = open(dir.path("a.bag").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  size_t half = whole.size() / 2;
  ASSERT_EQ(write(fd, whole.data(), half), ssize_t(half));

  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.out, "Error opening a.bag\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.files()["a.bag"], file(whole.substr(0, half)));

  // The rest, then the writer is done: the next run cleans the whole batch.
  ASSERT_EQ(write(fd, whole.data() + half, whole.size() - half),
            ssize_t(whole.size() - half));
  ASSERT_EQ(close(fd), 0);
  EXPECT_EQ(dir.files()["a.bag"], file(whole));
  r = trellan(dir, {"kill"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.files(), (Files{{"kill", file(Kill)}, {"a.bag", file(clean)}}));
}

// Every call of a run on batches with ACLs and attributes fails in turn:
// each batch keeps its own, cleaned or not, and a copy left behind has them.
TEST(Keep, FailureOfEveryCallKeepsAttributes) {
  if (!haveacltools()) GTEST_SKIP() << "acl and attr tools needed";
  const Files plain = {{"a.bag", file(newsbatch(3000, 11), 0600)},
                       {"b.bag", file(newsbatch(3000, 12), 0644)},
                       {"kill", file(Kill)}};
  const std::string setup =
      "setfacl -m u:1003:r a.bag && setfattr -n user.a -v 1 a.bag";
  auto lay2 = [&](const TempDir &d) {
    lay(d, plain);
    ASSERT_TRUE(ok("cd '" + d.path() + "' && " + setup));
  };
  TempDir ref;
  lay2(ref);
  Files before = ref.files(); // the ACL's mask is in the group bits now
  std::map<std::string, std::string> was;
  for (const char *b : {"a.bag", "b.bag"})
    was[b] = attrs(ref, b);
  std::string count = ref.path() + ".count";
  Result r = trellan(ref, {"kill"}, {.env = preload({"FAULT_COUNT=" + count})});
  ASSERT_EQ(r.status, 0) << r.out;
  int calls = std::stoi(TempDir::slurp(count));
  unlink(count.c_str());
  Files clean = ref.files();
  for (int k = 1; k <= calls; k++) {
    SCOPED_TRACE("call " + std::to_string(k) + " fails");
    TempDir d;
    lay2(d);
    Result r = trellan(d, {"kill"},
                       {.env = preload({"FAULT_AT=" + std::to_string(k)})});
    Files after = d.files();
    checkrun(before, clean, after, r);
    for (const auto &[b, a] : was)
      EXPECT_EQ(attrs(d, b), a) << b;
    if (after.count("output.nws")) {
      std::string left = attrs(d, "output.nws");
      EXPECT_TRUE(left == was["a.bag"] || left == was["b.bag"]) << left;
    }
  }
  RecordProperty("fault_points", calls);
}

// A kill list that is the work file would be removed by the first batch.
TEST(Keep, KillListThatIsTheWorkFile) {
  struct Case {
    const char *name, *arg, *setup;
  } cases[] = {
      {"by its name", "output.nws", "cp kill output.nws"},
      {"by a path", "./output.nws", "cp kill output.nws"},
      {"a hard link", "kill", "ln kill output.nws"},
      {"a symbolic link to it", "list",
       "cp kill output.nws && ln -s "
       "output.nws list"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay(dir, fixture());
    ASSERT_TRUE(ok("cd '" + dir.path() + "' && " + c.setup));
    Files was = dir.files();
    Result r = trellan(dir, {c.arg});
    EXPECT_EQ(r.out, "Error creating OUTPUT.NWS\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), was);
  }
}

} // namespace
