#include "runcheck.h"

#include <ctime>
#include <sstream>

#include <gtest/gtest.h>

#include <random>

const std::string Kill = "alt.\nmisc.test\n";

std::string newsbatch(size_t size, unsigned seed, bool crlf) {
  std::mt19937 rng(seed);
  const char *groups[] = {"alt.test", "comp.lang.c", "rec.music.misc",
                          "misc.test,comp.misc", "sci.space"};
  std::string nl = crlf ? "\r\n" : "\n", out;
  while (out.size() < size) {
    std::string body;
    for (int n = rng() % 30; n >= 0; n--)
      body += "line " + std::to_string(rng()) + " of the body" + nl;
    out += "#! rnews " + std::to_string(body.size()) + nl + "Path: a!b" + nl +
           "From: x@example.com" + nl + "Newsgroups: " + groups[rng() % 5] +
           nl + "Subject: s" + nl + nl + body;
  }
  return out;
}

std::string packed(const std::string &prog, const std::string &plain,
                   const std::string &head) {
  TempDir dir;
  dir.put("plain", plain);
  std::string cmd =
      prog + " -c <'" + dir.path("plain") + "' >'" + dir.path("packed") + "'";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  return head + TempDir::slurp(dir.path("packed"));
}

std::string unpacked(const std::string &prog, const std::string &bytes) {
  TempDir dir;
  dir.put("in", bytes);
  std::string cmd =
      prog + " <'" + dir.path("in") + "' >'" + dir.path("out") + "'";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  return TempDir::slurp(dir.path("out"));
}

Files fixture() {
  return {
      {"a.bag", file(newsbatch(3000, 1))},
      {"e.bag", file(packed("gzip -n", newsbatch(20000, 4), "#! gunbatch\n"))},
      {"f.bag",
       file(packed("compress", newsbatch(8000, 5, true), "#! cunbatch\n"))},
      {"b b.bag", file(newsbatch(70000, 2), 0600)},
      {"-c.bag", file(newsbatch(5000, 3, true))},
      {"d.BAG", file("")},
      {"kill", file(Kill)}};
}

void lay(const TempDir &dir, const Files &files) {
  for (const auto &[name, f] : files)
    dir.put(name, f.bytes, f.mode & 07777);
}

// Checks what a run that may have failed left behind, against the files
// before and after a run that did not fail.
void checkrun(const Files &before, const Files &clean, const Files &after,
              const Result &r) {
  std::string out = r.out;
  for (const auto &[name, f] : before) {
    if (name == "kill") {
      EXPECT_EQ(after.at("kill"), f);
      continue;
    }
    ASSERT_TRUE(after.count(name)) << name << " is gone\n" << out;
    const File &now = after.at(name);
    bool reported = out.find(name + " Old file ") != std::string::npos;
    bool unreplaced =
        out.find("Error replacing " + name + "\n") != std::string::npos;
    // A run killed between a report and its rename leaves the batch old. A
    // batch "Error replacing" is old, or clean when only the directory's
    // sync failed after the rename.
    if (now != f || (reported && !unreplaced && r.status < 128)) {
      EXPECT_EQ(now, clean.at(name)) << name << " is neither old nor clean\n"
                                     << out;
      EXPECT_TRUE(reported) << name << " changed unreported\n" << out;
    }
  }
  for (const auto &[name, f] : after) {
    if (before.count(name)) continue;
    EXPECT_EQ(name, "output.nws") << "stray file";
    if (r.status >= 128) continue; // killed while it wrote the work file
    // A work file left behind is a whole cleaned copy of a batch that could
    // not be put in its place.
    bool whole = false;
    for (const auto &[b, c] : clean)
      whole |= c.bytes == f.bytes &&
               out.find("Error replacing " + b + "\n") != std::string::npos;
    EXPECT_TRUE(whole) << "partial work file\n" << out;
  }
  bool failed = out.find("Error") != std::string::npos;
  if (r.status < 128) {
    EXPECT_EQ(r.status, failed ? 1 : 0) << out;
  }
  if (r.status == 0) {
    EXPECT_EQ(after, clean);
  }
  // A sanitized build killed while it checks for leaks says so on stderr.
  if (r.status < 128) checkreasons(r);
}

void checkreasons(const Result &r) {
  std::istringstream out(r.out), err(r.err);
  std::vector<std::string> errors, reasons;
  for (std::string line; std::getline(out, line);)
    if (line.starts_with("Error ")) errors.push_back(line);
  for (std::string line; std::getline(err, line);)
    reasons.push_back(line);
  ASSERT_EQ(reasons.size(), errors.size()) << r.out << r.err;
  for (size_t i = 0; i < errors.size(); i++) {
    const std::string &e = errors[i];
    // "Error creating OUTPUT.NWS" names the directory's work file.
    std::string name =
        e.ends_with("OUTPUT.NWS") ? "" : e.substr(e.find(' ', 6) + 1);
    std::string want = "trellan: " + name;
    EXPECT_EQ(reasons[i].substr(0, want.size()), want) << e;
    if (name.empty()) {
      EXPECT_NE(reasons[i].find("output.nws: "), std::string::npos) << e;
    } else {
      EXPECT_GT(reasons[i].size(), want.size() + 2) << e;
      EXPECT_EQ(reasons[i].substr(want.size(), 2), ": ") << e;
    }
  }
}

// The environment that preloads the fault injector, with more settings. A
// sanitized build must be told that its runtime need not come first.
std::vector<std::string> preload(std::vector<std::string> more) {
  more.push_back("LD_PRELOAD=" FAULTLIB);
  more.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return more;
}

Fixture::Fixture() {
  TempDir dir;
  lay(dir, before);
  Result r = trellan(dir, {"kill"});
  EXPECT_EQ(r.status, 0) << r.out;
  clean = dir.files();
}

void plainonly(Fixture &fx) {
  for (auto it = fx.before.begin(); it != fx.before.end();) {
    const std::string &b = it->second.bytes;
    if (b.starts_with("#! ") && b.find("unbatch\n") == b.find('\n') - 7) {
      fx.clean.erase(it->first);
      it = fx.before.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> bodies(std::string text) {
  std::erase(text, '\r');
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    size_t next = text.find("\n#! rnews", at);
    next = next == std::string::npos ? text.size() : next + 1;
    std::string a = text.substr(at, next - at);
    parts.push_back(a.substr(a.find('\n') + 1));
    at = next;
  }
  return parts;
}

// The log with the time at the head of each line checked (ISO 8601, UTC,
// now or a moment ago) and left out.
std::string untimed(const std::string &log) {
  std::string out;
  time_t now = time(nullptr);
  for (size_t at = 0; at < log.size();) {
    size_t lf = log.find('\n', at);
    std::string line = log.substr(at, lf - at + 1);
    at = lf == std::string::npos ? log.size() : lf + 1;
    struct tm tm = {};
    const char *rest = strptime(line.c_str(), "%Y-%m-%dT%H:%M:%SZ\t", &tm);
    EXPECT_TRUE(rest != nullptr) << line;
    if (!rest) return log;
    time_t when = timegm(&tm);
    EXPECT_LE(when, now);
    EXPECT_GT(when, now - 600);
    out += rest;
  }
  return out;
}

// The files of dir, the log's times left out.
Files untimedfiles(const TempDir &dir, const std::string &log) {
  Files all = dir.files();
  if (all.count(log)) all[log].bytes = untimed(all[log].bytes);
  return all;
}
