// trellan: drops the articles of listed newsgroups from the news batches
// ("*.bag") of the current directory.
#include <cstdio>

#include "clean.h"
#include "globals.h"
#include "killlist.h"
#include "sys.h"

// Batches cleaned in one run, at most.
constexpr int MAXFILES = 1999;

int main(int argc, char *argv[]) {
  // Static storage is zero-filled and cannot fail, unlike an allocation.
  static killrow killtab1[KILLROWS], killtab2[KILLROWS], killtab3[KILLROWS];
  static fname fnames[MAXFILES + 1];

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
    printf("Error opening %s\n", argv[1]);
    return 1;
  }
  if (!loadkill(killtab1, killtab2, killtab3)) {
    printf("Error reading %s\n", argv[1]);
    return 1;
  }

  // Every name is collected before the first batch is touched.
  int numfiles = findbatches(fnames, MAXFILES);
  int rval = 0;
  for (int fsub = 0; fsub < numfiles; fsub++) {
    if (!cleanbatch(fnames[fsub], killtab1, killtab2, killtab3)) rval = 1;
  }
  if (fflush(stdout) != 0 || ferror(stdout)) rval = 1;
  return rval;
}
