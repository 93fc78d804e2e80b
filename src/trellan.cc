// trellan: drops the articles of listed newsgroups from the news batches
// ("*.bag") of the current directory, or of the directories named.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "clean.h"
#include "complain.h"
#include "feed.h"
#include "globals.h"
#include "killlist.h"
#include "record.h"
#include "sys.h"

// The options, one line each: what it sets (a flag, or the argument's
// place), its argument's name, and its help. -h and -V set nothing: main
// answers them at once.
struct Option {
  char c;
  const char *name;
  bool *flag;
  const char **value;
  const char *arg;
  const char *help;
};
static const Option options[] = {
    {'a', "any-group", &opts.anygroup, nullptr, nullptr,
     "kill a cross-post if any group is listed"},
    {'n', "dry-run", &opts.dryrun, nullptr, nullptr,
     "judge and report every batch, change nothing"},
    {'l', "log", nullptr, &opts.log, "FILE",
     "append a line per killed article to FILE"},
    {'k', "keep-killed", nullptr, &opts.keep, "FILE",
     "append the killed articles to FILE, a batch"},
    {'x', "feed", nullptr, &opts.feed, "COMMAND",
     "feed each cleaned batch to COMMAND"},
    {'q', "quiet", &opts.quiet, nullptr, nullptr, "print errors only"},
    {'h', "help", nullptr, nullptr, nullptr, "print this help"},
    {'V', "version", nullptr, nullptr, nullptr, "print the version"},
};

// The two lines of old come first: scripts may look for them.
static void usage() {
  printf("Usage: TRELLAN filename\n"
         "filename = file name that contains list of newsgroups to kill\n"
         "  trellan [OPTIONS] KILLFILE [DIRECTORY...]: cleans each DIRECTORY "
         "(.)\n");
  for (const Option &o : options) {
    std::string name = std::string("--") + o.name;
    if (o.arg) name += std::string("=") + o.arg;
    printf("  -%c, %-22s%s\n", o.c, name.c_str(), o.help);
  }
}

static const Option *findoption(int c) {
  for (const Option &o : options)
    if (o.c == c) return &o;
  return nullptr;
}

// Reads the options, wherever they stand before "--" (in order alone under
// POSIXLY_CORRECT), and leaves optind at the first operand. The exit status
// to end with, or minus the end of the operands, which it moves together.
static int readoptions(int argc, char *argv[]) {
  std::string shorts = ":"; // a missing argument told apart
  std::vector<struct option> longs;
  for (const Option &o : options) {
    shorts += o.c;
    if (o.arg) shorts += ':';
    longs.push_back(
        {o.name, o.arg ? required_argument : no_argument, nullptr, o.c});
  }
  longs.push_back({});
  opterr = 0; // our own words
  for (int c; (c = getopt_long(argc, argv, shorts.c_str(), longs.data(),
                               nullptr)) != -1;) {
    const Option *o = findoption(c);
    std::string given = argv[optind - 1];
    if (c == ':' || c == '?') {
      // A short option is named by its letter: "-qz" holds two.
      if (!given.starts_with("--") && optopt)
        given = std::string("-") + char(optopt);
      given = given.substr(0, given.find('='));
    }
    if (c == ':') {
      std::string arg = findoption(optopt)->arg;
      for (char &ch : arg)
        ch = tolower(ch);
      warn("option " + given + " needs a " + arg);
    } else if (c == '?' && optopt && given.starts_with("--")) {
      warn("option " + given + " takes no argument");
    } else if (c == '?') {
      warn("unknown option " + given);
    } else if (c == 'h') {
      usage();
      return fflush(stdout) != 0;
    } else if (c == 'V') {
      printf("trellan %s\n", TRELLAN_VERSION);
      return fflush(stdout) != 0;
    } else if (o->flag) {
      *o->flag = true;
      continue;
    } else {
      *o->value = optarg;
      continue;
    }
    usage();
    return 1;
  }
  // Under POSIXLY_CORRECT the options end at the first operand, and an
  // option after it would be taken for a directory: refused, unless a "--"
  // came first (a "--" among the operands is dropped).
  bool ended = strcmp(argv[optind - 1], "--") == 0;
  int to = optind;
  for (int i = optind; i < argc; i++) {
    if (!ended && strcmp(argv[i], "--") == 0) {
      ended = true;
      continue;
    }
    if (!ended && argv[i][0] == '-' && argv[i][1] != '\0') {
      warn("option " + std::string(argv[i]) +
           " after an operand (a \"--\" ahead of a name that begins with "
           "\"-\" makes it one)");
      usage();
      return 1;
    }
    argv[to++] = argv[i];
  }
  if (optind >= to) {
    warn("no kill list named");
    usage();
    return 1;
  }
  return -to;
}

// The kill list as opened.
static struct stat killst;

// Cleans (and feeds) the batches of the current directory, named dir in
// messages. Returns the exit status it asks for.
static int cleandir(const char *dir) {
  if (!opencwd()) {
    complain("Error reading", dir, syswhy(errno));
    return 1;
  }
  int rval = 0;
  std::string fnames; // the names, each followed by a NUL
  // One run at a time: two would write the one work file.
  struct stat work;
  if (!lockcwd()) {
    // The run that holds it cleans what is there, and the next run what
    // comes after: under -q, nothing for cron to mail.
    if (!opts.quiet) {
      complainwork("Error creating OUTPUT.NWS",
                   "another run is cleaning this directory");
      rval = 1;
    }
  } else if (isfile(WORKFILE, killst)) {
    // The first batch would remove a kill list that is the work file.
    complainwork("Error creating OUTPUT.NWS", "the kill list is the work file");
    rval = 1;
  } else if (lstat(WORKFILE, &work) == 0 && isrecord(work)) {
    complainwork("Error creating OUTPUT.NWS",
                 "a file of -l or -k is the work file");
    rval = 1;
  } else if (!findbatches(fnames)) {
    // Every name is collected before the first batch is touched. A listing
    // that failed part-way is no guide: a later run will see it whole.
    complain("Error reading", dir, syswhy(errno));
    fnames.clear();
    rval = 1;
  }
  for (size_t fsub = 0; fsub < fnames.size();
       fsub += strlen(&fnames[fsub]) + 1) {
    const char *name = &fnames[fsub];
    // The record of this run, named like a batch, would be fed to itself.
    struct stat st;
    if (recording() && fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        isrecord(st))
      continue;
    if (!cleanbatch(name))
      rval = 1;
    else if (opts.feed && !opts.dryrun && !feedbatch(name))
      rval = 1;
  }
  closecwd();
  return rval;
}

// Why the record file name may not be one: a batch or the work file of a
// directory to be cleaned, or the same name as other, the other record
// file. Null when it may. A record file has one link, so its directory and
// last name are the file, whether it exists yet or not.
static const char *misplaced(const char *name, const char *other,
                             const std::vector<struct stat> &dirs) {
  auto place = [](const char *path, struct stat *dir) {
    std::string p = path;
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : p.substr(0, slash);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (stat(parent.c_str(), dir) < 0) return std::string();
    return last;
  };
  struct stat at, otherat;
  std::string last = place(name, &at);
  if (last.empty()) return nullptr; // the open says why
  if (other && place(other, &otherat) == last && otherat.st_dev == at.st_dev &&
      otherat.st_ino == at.st_ino)
    return other == opts.log ? "is also the file of -l"
                             : "is also the file of -k";
  for (const struct stat &d : dirs) {
    if (d.st_dev != at.st_dev || d.st_ino != at.st_ino) continue;
    if (last == WORKFILE) return "is the work file of a directory to clean";
    if (isbatchname(last.c_str())) return "is a batch of a directory to clean";
  }
  return nullptr;
}

// Opens the record files of -l and -k (a preview keeps nothing), each
// refused where it could be aimed at what the run reads or writes. False,
// with "Error opening FILE" printed, when one cannot be had: nothing is
// done then.
static bool openrecords(const std::vector<struct stat> &dirs) {
  const char *keep = opts.dryrun ? nullptr : opts.keep;
  for (const char *name : {opts.log, keep}) {
    if (!name) continue;
    const char *why = misplaced(name, name == opts.log ? keep : opts.log, dirs);
    if (!why) why = name == opts.log ? openlog(name) : openkeep(name);
    if (!why && isrecord(killst)) why = "is the kill list";
    if (why) {
      complain("Error opening", name, why);
      return false;
    }
  }
  return true;
}

int main(int argc, char *argv[]) {
  // A line at a time, so the report keeps pace with the files it speaks of,
  // also when the run is interrupted. An interrupt key ends the run during
  // file work too through SIGINT's default action: no handler is installed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  int status = readoptions(argc, argv);
  if (status >= 0) return status;
  argc = -status; // the operands' end
  const char *killfile = argv[optind++];
  // "-" is standard input, as for any filter.
  infile = strcmp(killfile, "-") == 0 ? openinput() : opentext(killfile);
  if (!infile) {
    complain("Error opening", killfile, syswhy(errno));
    return 1;
  }
  killst = infile->st;
  if (!loadkill(killfile)) {
    complain("Error reading", killfile, syswhy(errno));
    return 1;
  }
  // Names on the command line are named from here, each directory cleaned
  // as if trellan had been started there.
  startdir = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::vector<const char *> dirs(argv + optind, argv + argc);
  if (dirs.empty()) dirs.push_back(".");
  std::vector<struct stat> dirst;
  for (const char *dir : dirs) {
    struct stat st;
    if (stat(dir, &st) == 0) dirst.push_back(st);
  }
  if (!openrecords(dirst)) return 1;

  int rval = 0;
  for (const char *dir : dirs) {
    if (optind == argc) {
      rval = cleandir(dir);
      break;
    }
    if (startdir < 0 || fchdir(startdir) < 0 || chdir(dir) < 0) {
      complain("Error reading", dir, syswhy(startdir < 0 ? EBADF : errno));
      rval = 1;
      continue;
    }
    opts.where = dir;
    if (!opts.where.ends_with('/')) opts.where += '/';
    if (cleandir(dir) != 0) rval = 1;
  }
  if (!closerecords()) rval = 1;
  if (fflush(stdout) != 0 || ferror(stdout)) rval = 1;
  return rval;
}
