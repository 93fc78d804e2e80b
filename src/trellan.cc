// trellan: drops the articles of listed newsgroups from the news batches
// ("*.bag") of the current directory, or of the directories named.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "clean.h"
#include "feed.h"
#include "globals.h"
#include "killlist.h"
#include "record.h"
#include "showname.h"
#include "sys.h"

// The two lines of old come first: scripts may look for them.
static const char usage[] =
    "Usage: TRELLAN filename\n"
    "filename = file name that contains list of newsgroups to kill\n"
    "  trellan [OPTIONS] KILLFILE [DIRECTORY...]: cleans each DIRECTORY (.)\n"
    "  -a, --any-group           kill a cross-post if any group is listed\n"
    "  -n, --dry-run             judge and report every batch, change nothing\n"
    "  -l, --log=FILE            append a line per killed article to FILE\n"
    "  -k, --keep-killed=FILE    append the killed articles to FILE, a batch\n"
    "  -x, --feed=COMMAND        feed each cleaned batch to COMMAND\n"
    "  -q, --quiet               print errors only\n"
    "  -h, --help                print this help\n"
    "  -V, --version             print the version\n";

static const struct option longopts[] = {
    {"any-group", no_argument, nullptr, 'a'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"log", required_argument, nullptr, 'l'},
    {"keep-killed", required_argument, nullptr, 'k'},
    {"feed", required_argument, nullptr, 'x'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0}};

// The kill list as opened.
static struct stat killst;

// Cleans (and feeds) the batches of the current directory, named dir in
// messages. Returns the exit status it asks for.
static int cleandir(const char *dir) {
  std::string shown = showname(dir);
  if (!opencwd()) {
    printf("Error reading %s\n", shown.c_str());
    return 1;
  }
  int rval = 0;
  std::string fnames; // the names, each followed by a NUL
  // One run at a time: two would write the one work file.
  struct stat work;
  if (!lockcwd()) {
    printf("Error creating OUTPUT.NWS\n");
    rval = 1;
  } else if (isfile(WORKFILE, killst) ||
             (lstat(WORKFILE, &work) == 0 && isrecord(work))) {
    // The first batch would remove a kill list, log or kept file that is
    // the work file.
    printf("Error creating OUTPUT.NWS\n");
    rval = 1;
  } else if (!findbatches(fnames)) {
    // Every name is collected before the first batch is touched. A listing
    // that failed part-way is no guide: a later run will see it whole.
    printf("Error reading %s\n", shown.c_str());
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
    else if (opts.feed && !opts.dryrun && !feedbatch(name, cleaned))
      rval = 1;
  }
  closecwd();
  return rval;
}

int main(int argc, char *argv[]) {
  // A line at a time, so the report keeps pace with the files it speaks of,
  // also when the run is interrupted. An interrupt key ends the run during
  // file work too through SIGINT's default action: no handler is installed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const char *logname = nullptr, *keepname = nullptr;
  opterr = 0; // every message goes to standard output
  // "+": options come before the operands, as POSIX has it; a batch
  // directory named "-x" stays a directory.
  for (int c; (c = getopt_long(argc, argv, "+anl:k:x:qhV", longopts,
                               nullptr)) != -1;) {
    switch (c) {
    case 'a':
      opts.anygroup = true;
      break;
    case 'n':
      opts.dryrun = true;
      break;
    case 'l':
      logname = optarg;
      break;
    case 'k':
      keepname = optarg;
      break;
    case 'x':
      opts.feed = optarg;
      break;
    case 'q':
      opts.quiet = true;
      break;
    case 'h':
      printf("%s", usage);
      return fflush(stdout) != 0;
    case 'V':
      printf("trellan %s\n", TRELLAN_VERSION);
      return fflush(stdout) != 0;
    default:
      printf("%s", usage);
      return 1;
    }
  }
  if (optind >= argc) {
    printf("%s", usage);
    return 1;
  }
  const char *killfile = argv[optind++];
  infile = opentext(killfile);
  if (!infile) {
    printf("Error opening %s\n", showname(killfile).c_str());
    return 1;
  }
  killst = infile->st;
  if (!loadkill()) {
    printf("Error reading %s\n", showname(killfile).c_str());
    return 1;
  }
  // The record files are named from where trellan starts, like the kill
  // list; a preview writes the log alone.
  const char *bad = nullptr;
  if (logname && !openlog(logname))
    bad = logname;
  else if (keepname && !opts.dryrun && !openkeep(keepname))
    bad = keepname;
  if (bad) {
    printf("Error opening %s\n", showname(bad).c_str());
    return 1;
  }

  int rval = 0;
  if (optind == argc) {
    rval = cleandir(".");
  } else {
    // Each directory as if trellan had been started there.
    int startfd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (; optind < argc; optind++) {
      const char *dir = argv[optind];
      if (startfd < 0 || fchdir(startfd) < 0 || chdir(dir) < 0) {
        printf("Error reading %s\n", showname(dir).c_str());
        rval = 1;
        continue;
      }
      opts.where = dir;
      if (!opts.where.ends_with('/')) opts.where += '/';
      if (cleandir(dir) != 0) rval = 1;
    }
  }
  if (!closerecords()) rval = 1;
  if (fflush(stdout) != 0 || ferror(stdout)) rval = 1;
  return rval;
}
