// trellan: drops the articles of listed newsgroups from the news batches
// ("*.bag") of the current directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "clean.h"
#include "globals.h"
#include "killlist.h"
#include "showname.h"
#include "sys.h"

int main(int argc, char *argv[]) {
  // Static storage is zero-filled and cannot fail, unlike an allocation.
  static killrow killtab1[KILLROWS], killtab2[KILLROWS], killtab3[KILLROWS];

  // A line at a time, so the report keeps pace with the files it speaks of,
  // also when the run is interrupted. An interrupt key ends the run during
  // file work too through SIGINT's default action: no handler is installed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  if (argc != 2) {
    printf("Usage: TRELLAN filename\n");
    printf("filename = file name that contains list of newsgroups to kill\n");
    return 1;
  }
  infile = opentext(argv[1]);
  if (!infile) {
    printf("Error opening %s\n", showname(argv[1]).c_str());
    return 1;
  }
  struct stat killst = infile->st;
  if (!loadkill(killtab1, killtab2, killtab3)) {
    printf("Error reading %s\n", showname(argv[1]).c_str());
    return 1;
  }

  if (!opencwd()) {
    printf("Error reading .\n");
    return 1;
  }
  // One run at a time: two would write the one work file.
  if (!lockcwd()) {
    printf("Error creating OUTPUT.NWS\n");
    return 1;
  }
  // The first batch would remove a kill list that is the work file.
  if (isfile(WORKFILE, killst)) {
    printf("Error creating OUTPUT.NWS\n");
    return 1;
  }
  // Every name is collected before the first batch is touched. A listing
  // that failed part-way is no guide: a later run will see it whole.
  std::string fnames; // the names, each followed by a NUL
  if (!findbatches(fnames)) {
    printf("Error reading .\n");
    return 1;
  }
  int rval = 0;
  for (size_t fsub = 0; fsub < fnames.size();
       fsub += strlen(&fnames[fsub]) + 1) {
    if (!cleanbatch(&fnames[fsub], killtab1, killtab2, killtab3)) rval = 1;
  }
  if (fflush(stdout) != 0 || ferror(stdout)) rval = 1;
  return rval;
}
