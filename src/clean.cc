#include "clean.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "globals.h"
#include "rtrim.h"
#include "showname.h"
#include "substr.h"
#include "sys.h"

long long killed, kept;

// Lines held ahead of the article's header line, each as read: up to a whole
// line, not just 499 characters, with its length so a NUL in it is kept.
static char pre_lines[MAXHELD + 1][LINEBUF];
static int pre_len[MAXHELD + 1];
static int pre_count;

// Set once a read of the batch delivered nothing: its end, or a failed read.
// A last line without a line feed is delivered with the end-of-file indicator
// already set, and is still treated like any other line.
static bool ended;

static void readline() {
  int n = nextline(inline_, infile);
  if (n > 0)
    inlen = n;
  else
    ended = true;
}

static bool isheader() {
  return strncmp(inline_, "Newsgroups: ", 12) == 0;
}

static const char SEPARATOR[] = "#! rnews";

static bool isseparator() {
  return strncmp(inline_, SEPARATOR, 8) == 0;
}

// passlines moves the lines that are surely no separator lines in bulk; the
// line it stops before is read and tested as usual.
void findrnews() {
  do {
    passlines(infile, nullptr, SEPARATOR);
    readline();
  } while (!ended && !isseparator());
}

// Treats one article: holds the lines ahead of its header line, judges it by
// the value there, and writes it whole or drops it whole. An article without
// a header line is held with the lines after it and judged with them.
static void article(killrow *killtab1, killrow *killtab2, killrow *killtab3) {
  pre_count = 0;
  while (!isheader() && pre_count < MAXHELD && !ended) {
    memcpy(pre_lines[pre_count], inline_, inlen + 1);
    pre_len[pre_count] = inlen;
    readline();
    pre_count++;
  }
  // Taken from the current line however the holding stopped: a header line,
  // the 100th line, or the batch's last line.
  substr(newsgroup, inline_, 12, 40);
  rtrim(newsgroup);
  findnews(killtab1, killtab2, killtab3);
  if (found_it == 'y') {
    killed++;
    findrnews();
    return;
  }
  kept++;
  for (int i = 0; i < pre_count; i++)
    putline(pre_lines[i], pre_len[i], outfile);
  while (!isseparator() && !ended && putline(inline_, inlen, outfile)) {
    passlines(infile, outfile, SEPARATOR);
    readline();
  }
}

bool cleanbatch(const char *name, killrow *killtab1, killrow *killtab2,
                killrow *killtab3) {
  killed = kept = 0;
  const std::string shown = showname(name);
  // Not through a link: only the regular file that was found is cleaned. A
  // name that became a FIFO since must not hold the run in open(2). A batch
  // that someone still writes is not whole yet.
  infile = opentext(name, O_NOFOLLOW | O_NONBLOCK);
  if (infile && (!S_ISREG(infile->st.st_mode) || !leasebatch(infile))) {
    closefile(infile);
    infile = nullptr;
  }
  if (!infile) {
    printf("Error opening %s\n", shown.c_str());
    return false;
  }
  outfile = createbin(WORKFILE);
  if (!outfile) {
    printf("Error creating OUTPUT.NWS\n");
    exit(1);
  }

  ended = false;
  readline();
  while (!ended && !outfile->err)
    article(killtab1, killtab2, killtab3);

  bool readerr = infile->err;
  long long oldlen = filelen(infile);
  // The copy must be whole and on the disk before it is reported or put in
  // the batch's place.
  bool written = syncfile(outfile);
  // The copy takes the batch's mode before it can be seen in the batch's
  // place, and also when it stays behind for a read-only batch. After the
  // last write, which would clear the set-ID bits; the directory's sync
  // makes the change lasting.
  bool moded = keepmode(outfile, infile);
  long long newlen = filelen(outfile);
  struct stat wrote = outfile->st;
  written = closefile(outfile) && written && newlen >= 0;
  outfile = nullptr;
  bool ok = false;
  if (readerr) {
    printf("Error reading %s\n", shown.c_str());
    removework(WORKFILE, wrote);
  } else if (!written) {
    printf("Error writing OUTPUT.NWS\n");
    removework(WORKFILE, wrote);
  } else {
    printf("%s Old file %lld bytes, cleaned file %lld bytes saved %lld "
           "bytes\n",
           shown.c_str(), oldlen, newlen, oldlen - newlen);
    printf("Total msgs: %5lld  Killed: %5lld  Kept: %5lld\n", killed + kept,
           killed, kept);
    // A read-only batch stays as it is, its copy in the work file. The batch
    // is still open: replacefile checks by it that nothing changed.
    ok = (infile->st.st_mode & S_IWUSR) && moded &&
         replacefile(WORKFILE, wrote, name, infile);
    // A copy that lacks some of what the batch has does not stay behind.
    if (!moded) removework(WORKFILE, wrote);
    if (!ok) printf("Error replacing %s\n", shown.c_str());
  }
  closefile(infile);
  infile = nullptr;
  return ok;
}
