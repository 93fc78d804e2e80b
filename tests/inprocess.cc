/*
 * Runs the cleaner within the test process by setting its globals and working directory, then
 * restoring them, and formats the report expected from it.
 */
#include "inprocess.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "batch.h"
#include "clean.h"
#include "globals.h"
#include "killlist.h"
#include "reader.h"
#include "sys.h"
#include "writer.h"

std::string report(const std::string &name, size_t oldlen, size_t newlen,
                   int killed, int kept) {
  char buf[256];
  // The saving is signed, as a batch may grow: 100 bytes cleaned to 120 give -20.
  snprintf(buf, sizeof buf,
           "%s Old file %zu bytes, cleaned file %zu bytes saved %ld bytes\n"
           "Total msgs: %5d  Killed: %5d  Kept: %5d\n",
           name.c_str(), oldlen, newlen, long(oldlen) - long(newlen),
           killed + kept, killed, kept);
  return buf;
}

std::string cleanhere(const TempDir &dir, size_t block, bool any) {
  char back[PATH_MAX];
  if (!getcwd(back, sizeof back) || chdir(dir.path().c_str()) != 0 ||
      !opencwd())
    abort();
  blocksize = block;
  opts.anygroup = any;
  infile = opentext("kill");
  EXPECT_TRUE(infile && loadkill());
  testing::internal::CaptureStdout();
  cleanbatch("news.bag");
  // Buffered text must reach the captured descriptor before the capture ends.
  fflush(stdout);
  closecwd();
  std::string out = testing::internal::GetCapturedStdout();
  // These globals outlive the call, so later tests would inherit them.
  blocksize = BLOCKSIZE;
  opts.anygroup = false;
  if (chdir(back) != 0) abort();
  return out;
}
