// Every state a power cut may leave: a run is recorded call by call (the
// preloaded tests/fault/crashlog.c logs each call that changes the file
// system, with the bytes written), and for every k the states a crash after
// the first k calls may leave are rebuilt from the tree before the run and
// checked, then cleaned by a second run.
//
// The model. A file's changes (writes, truncations, its mode) last once an
// fsync of that file follows them; a directory's changes (the names made by
// a create, a rename, an unlink or a link) once an fsync of that directory
// follows them. Anything else may or may not have reached the disk, and in
// any order. For a crash after call k:
//   (a) every call up to k lasts: a killed process, or a file system that
//       keeps the order of the calls;
//   (b) only what was synced lasts: each file as at its last fsync, each
//       directory as at its last fsync (what POSIX promises, and no more);
//   (c) every write lasts, but names made since their directory's last
//       fsync are undone (a rename lost with its data there);
//   (d) every name lasts, but each file holds only what its last fsync
//       made lasting: the rename that reaches the disk before the data it
//       names, as ext4 with noauto_da_alloc, XFS and btrfs allow;
//   and torn: one file holds its unsynced changes in order up to some point,
//       a write among them cut at a 4 KiB boundary of the file (page-sized
//       write-back), the others as in (a) and as in (d), names as in (a).
//
// In every state: each batch holds its old content or its complete cleaned
// copy, byte for byte, with the batch's mode (or, fed by -x, is gone, and
// only after its feed began); one fed can no longer come back old; for a
// batch whose cleaned copy lasts (or that is gone), the -k file holds every
// article it dropped, whole, and -l a line for each (found by its
// Message-ID); no other file differs but output.nws, a nameless temporary
// file and the record files; after the last call (the run has ended) the
// tree is the clean run's. Then trellan runs again on the state, and must
// leave what a clean run leaves (the record files holding at least all of
// theirs: what a crash left there stays).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <unordered_map>

#include "crashstate.h"
#include "e2e.h"
#include "runcheck.h"

namespace {

// LF line ends, CR LF (written on MS-DOS), compressed, nothing to kill, the
// last article alone killed (the copy up to it made by the kernel).
enum Kind { lf, msdos, gunbatch, same, late };

// A batch of kind k, and the Message-IDs of the articles Kill drops from
// it. Each article's count is true on disk: with CR LF line ends (as MS-DOS
// writes them) the CRs are counted, and the batch is cleaned twice.
std::string makebatch(Kind k, int seed, std::vector<std::string> &killed) {
  std::mt19937 rng(seed);
  const char *groups[] = {"alt.test", "comp.lang.c", "rec.music.misc",
                          "misc.test,comp.misc", "sci.space"};
  std::string nl = k == msdos ? "\r\n" : "\n", out;
  bool last = false;
  for (int i = 0; !last; i++) {
    last = out.size() >= 20000;
    int g = rng() % 5;
    if (k == same || k == late) g = last && k == late ? 0 : 1 + g % 2 * 3;
    // Appended: g++ 12 warns falsely of "literal" + string (its bug 105329).
    std::string id = std::string("<")
                         .append(std::to_string(seed))
                         .append(".")
                         .append(std::to_string(i))
                         .append("@example.com>");
    std::string body;
    for (int n = rng() % 20; n >= 0; n--)
      body.append("line ")
          .append(std::to_string(rng()))
          .append(" of the body" + nl);
    std::string art = "Path: a!b" + nl + "From: x@example.com" + nl +
                      "Newsgroups: " + groups[g] + nl + "Message-ID: " + id +
                      nl + "Subject: s" + nl + nl + body;
    out += "#! rnews " + std::to_string(art.size()) + nl + art;
    if (g == 0 || g == 3) killed.push_back(id);
  }
  return k == gunbatch ? packed("gzip -n", out, "#! gunbatch\n") : out;
}

struct Case {
  const char *name;
  std::vector<Kind> batches; // a.bag, b.bag, c.bag
  bool records;              // -k rec/kept -l rec/log
  bool feed;                 // -x
};

const Case cases[] = {
    {"lf", {lf}, false, false},
    {"lf_records", {lf}, true, false},
    {"msdos_records", {msdos}, true, false},
    {"gunbatch_records", {gunbatch}, true, false},
    {"same_records", {same}, true, false},
    {"late_records", {late}, true, false},
    {"three", {lf, msdos, same}, false, false},
    {"three_records", {lf, msdos, gunbatch}, true, false},
    {"three_feed", {lf, msdos, same}, true, true},
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// What a state is checked against.
struct Expect {
  Tree before, copies, final; // before, cleaned without -x, cleaned
  std::map<std::string, std::vector<std::string>> killed; // batch: IDs
  std::map<std::string, std::string> unit; // ID: its article in the -k file
  std::map<std::string, size_t> fedat;     // batch: the call its feed began at
  bool records;
  size_t calls;
};

bool isbatch(const Expect &e, const std::string &path) {
  return path.starts_with("spool/") && e.before.count(path);
}

bool isrecord(const std::string &path) {
  return path == "rec/kept" || path == "rec/log";
}

// Whether a whole line of the log names the article id in a field of its
// own.
bool logged(const std::string &log, const std::string &id) {
  for (size_t at = 0; (at = log.find(id, at)) != std::string::npos; at++) {
    size_t end = at + id.size();
    if ((at == 0 || log[at - 1] == '\t' || log[at - 1] == '\n') &&
        end < log.size() && (log[end] == '\t' || log[end] == '\n') &&
        log.find('\n', end) != std::string::npos)
      return true;
  }
  return false;
}

std::string bytesof(const Tree &t, const std::string &path) {
  auto it = t.find(path);
  return it == t.end() ? "" : it->second.bytes;
}

// The records hold every article the batch dropped.
void recorded(const Expect &e, const Tree &t, const std::string &batch,
              std::vector<std::string> &bad) {
  std::string kept = bytesof(t, "rec/kept"), log = bytesof(t, "rec/log");
  for (const std::string &id : e.killed.at(batch)) {
    if (kept.find(e.unit.at(id)) == std::string::npos)
      bad.push_back("kept: " + id + " of " + batch + " missing or cut");
    if (!logged(log, id))
      bad.push_back("log: no line for " + id + " of " + batch);
  }
}

// What is wrong with a state a crash after call k left, each problem
// beginning with the name of the check that found it.
std::vector<std::string> checkstate(const Expect &e, const Tree &t, size_t k) {
  std::vector<std::string> bad;
  for (const auto &[path, old] : e.before) {
    if (!isbatch(e, path)) {
      if (!t.count(path)) bad.push_back("others: " + path + " gone");
      continue;
    }
    auto fed = e.fedat.find(path);
    bool wasfed = fed != e.fedat.end() && fed->second <= k;
    auto it = t.find(path);
    if (it == t.end()) {
      if (!wasfed) bad.push_back("batch: " + path + " gone unfed");
    } else if (it->second != old && it->second != e.copies.at(path)) {
      bad.push_back("batch: " + path + " neither old nor its cleaned copy");
      continue;
    } else if (wasfed && it->second != e.copies.at(path)) {
      bad.push_back("feed: " + path + " fed, yet back as it was");
    }
    bool lasts = it == t.end() || it->second != old;
    if (lasts && e.records) recorded(e, t, path, bad);
  }
  for (const auto &[path, f] : t) {
    if (isbatch(e, path) || path == "spool/output.nws" ||
        (e.records && isrecord(path)) ||
        path.find("/.trellan.") != std::string::npos)
      continue;
    if (!e.before.count(path) || e.before.at(path) != f)
      bad.push_back("others: " + path + " stray or changed");
  }
  // The run has ended: what it did must last, whatever the disk kept.
  if (k == e.calls) {
    for (const auto &[path, f] : e.final)
      if (!t.count(path) || t.at(path) != f)
        bad.push_back("ended: " + path + " is not the clean run's");
    for (const auto &[path, f] : t)
      if (!e.final.count(path) && path != "spool/output.nws")
        bad.push_back("ended: " + path + " left behind");
  }
  return bad;
}

void mkdirs(const TempDir &dir) {
  mkdir(dir.path("spool").c_str(), 0755);
  mkdir(dir.path("rec").c_str(), 0755);
}

const std::vector<std::string> Dirs = {".", "spool", "rec"};

// Runs trellan on the state, and checks it leaves what a clean run leaves.
std::vector<std::string> rerun(const Expect &e, const Tree &t,
                               const std::vector<std::string> &args) {
  TempDir dir;
  mkdirs(dir);
  lay(dir, t);
  Result r = trellan(dir, args);
  std::vector<std::string> bad;
  if (r.status != 0 || !r.err.empty())
    bad.push_back("rerun: status " + std::to_string(r.status) + "\n" + r.out +
                  r.err);
  Tree after = snapshot(dir, Dirs).tree;
  for (const auto &[path, f] : e.final)
    if (!isrecord(path) && (!after.count(path) || after.at(path) != f))
      bad.push_back("rerun: " + path + " is not the clean run's");
  for (const auto &[path, f] : after)
    if (!e.final.count(path) && !isrecord(path))
      bad.push_back("rerun: " + path + " left behind");
  if (e.records)
    for (const auto &[batch, ids] : e.killed)
      recorded(e, after, batch, bad);
  return bad;
}

// The articles of the -k file by Message-ID, each as its count frames it.
std::map<std::string, std::string> units(const std::string &kept) {
  std::map<std::string, std::string> by;
  for (size_t at = 0; at < kept.size();) {
    size_t nl = kept.find('\n', at);
    size_t end = nl + 1 + std::stoul(kept.substr(at + 9, nl - at - 9));
    std::string u = kept.substr(at, end - at);
    size_t id = u.find("Message-ID: ");
    by[u.substr(id + 12, u.find('\n', id) - id - 12)] = u;
    at = end;
  }
  return by;
}

std::string key(const Tree &t) {
  std::string k;
  for (const auto &[path, f] : t)
    k += path + '\0' + std::to_string(f.mode) + '\0' +
         std::to_string(f.bytes.size()) + '\0' + f.bytes;
  return k;
}

// The tree with the time that begins each line of the log taken out: two
// runs of one case differ there alone.
Tree untimed(Tree t) {
  auto it = t.find("rec/log");
  if (it != t.end()) {
    static const std::regex time(
        "(^|\n)\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\t");
    it->second.bytes = std::regex_replace(it->second.bytes, time, "$1");
  }
  return t;
}

class Crash : public testing::TestWithParam<Case> {};

TEST_P(Crash, EveryStateHoldsAndIsFinished) {
  if (!std::string(EMULATOR).empty())
    GTEST_SKIP() << "the emulator's shell would feed unrecorded";
  const Case &c = GetParam();
  Expect e;
  e.records = c.records;
  std::vector<std::string> args;
  if (c.records) args = {"-k", "rec/kept", "-l", "rec/log"};
  args.insert(args.end(), {"kill", "spool"});
  for (size_t i = 0; i < c.batches.size(); i++) {
    std::string path = std::string("spool/") + char('a' + i) + ".bag";
    std::vector<std::string> ids;
    std::string bytes = makebatch(c.batches[i], int(i + 1), ids);
    e.before[path] = file(bytes, i == 1 ? 0640 : 0644);
    e.killed[path] = ids;
  }
  e.before["kill"] = file(Kill);
  auto run = [&](const std::vector<std::string> &a, const Limits &l = {}) {
    TempDir dir;
    mkdirs(dir);
    lay(dir, e.before);
    Snapshot s = snapshot(dir, Dirs);
    Result r = trellan(dir, a, l);
    EXPECT_EQ(r.status, 0) << r.out;
    return std::pair{s, untimed(snapshot(dir, Dirs).tree)};
  };
  e.copies = run(args).second;
  if (c.feed) args.insert(args.begin(), {"-x", "cat >/dev/null"});
  e.final = c.feed ? run(args).second : e.copies;
  e.unit = units(bytesof(e.copies, "rec/kept"));

  // The run recorded.
  TempDir logdir;
  std::string logname = logdir.path("calls");
  auto [before, after] =
      run(args, {.env = {"LD_PRELOAD=" CRASHLIB, "CRASH_LOG=" + logname,
                         "ASAN_OPTIONS=verify_asan_link_order=0"}});
  ASSERT_EQ(after, e.final);
  std::string log = TempDir::slurp(logname);
  std::vector<Call> calls = readcalls(before, log);
  e.calls = calls.size();
  // A command started: the batch it feeds is the next one removed.
  for (size_t j = 0; j < calls.size(); j++)
    if (calls[j].kind == 'P')
      for (size_t u = j + 1; u < calls.size(); u++)
        if (calls[u].kind == 'U' && calls[u].dir == "spool") {
          e.fedat.emplace("spool/" + calls[u].name, j + 1);
          break;
        }

  // Each state once, checked as it stands after the last call it follows
  // (the strictest: a later k has more fed and ends the run), with the
  // models that give it there.
  struct Seen {
    Tree tree;
    size_t k;
    std::set<std::string> models;
  };
  std::unordered_map<std::string, Seen> seen;
  size_t visits = 0;
  crashstates(before, log, [&](const Tree &state, size_t k, const char *model) {
    Tree t = untimed(state);
    visits++;
    auto [it, fresh] = seen.try_emplace(key(t), Seen{t, k, {}});
    if (it->second.k < k) it->second = {t, k, {}};
    if (it->second.k == k) it->second.models.insert(model);
  });
  std::vector<const Seen *> order;
  for (const auto &[key, s] : seen)
    order.push_back(&s);
  std::sort(order.begin(), order.end(),
            [](const Seen *a, const Seen *b) { return a->k < b->k; });
  // What each check found: in how many states, under which models, and the
  // first.
  struct Found {
    int n = 0;
    std::set<std::string> models;
    std::string first;
  };
  std::map<std::string, Found> found;
  for (const Seen *s : order) {
    std::vector<std::string> bad = checkstate(e, s->tree, s->k);
    if (bad.empty()) bad = rerun(e, s->tree, args);
    std::set<std::string> checks;
    for (const std::string &b : bad) {
      std::string check = b.substr(0, b.find(':'));
      if (!checks.insert(check).second) continue;
      Found &f = found[check];
      f.models.insert(s->models.begin(), s->models.end());
      if (f.n++ > 0) continue;
      std::string call = "start";
      if (s->k > 0) {
        const Call &at = calls[s->k - 1];
        call = std::string(1, at.kind) + " " + at.dir + " " + at.name;
      }
      f.first = "after call " + std::to_string(s->k) + " (" + call + "): " + b;
    }
  }
  for (const auto &[check, f] : found) {
    std::string models;
    for (const std::string &m : f.models)
      models += " " + m;
    ADD_FAILURE() << "check " << check << " failed in " << f.n << " of "
                  << seen.size() << " states, under" << models << "; first "
                  << f.first;
  }
  RecordProperty("calls", int(calls.size()));
  RecordProperty("states", int(visits));
  RecordProperty("distinct_states", int(seen.size()));
  std::cout << c.name << ": " << calls.size() << " calls, " << visits
            << " states, " << seen.size() << " distinct\n";
}

INSTANTIATE_TEST_SUITE_P(States, Crash, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &p) {
                           return p.param.name;
                         });

} // namespace
