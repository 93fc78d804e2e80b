// The record of the articles a run kills: a line each in a log (-l), and
// the articles themselves, as a batch, in a file to undo the run with (-k).
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "writer.h"

// Opens the log, to append to: null, or why it cannot be had. A record file
// is refused unless it is a regular file of one link, the runner's or
// root's, named without a final symbolic link; one made here has mode 0600.
const char *openlog(const char *name);

// Opens the file of killed articles the same way: null, or why it cannot be
// had (also when no temporary file can be made beside it).
const char *openkeep(const char *name);

// Whether st is the log or the file of killed articles: no batch, though
// it may be named like one.
bool isrecord(const struct stat &st);

// Whether killed articles are recorded at all.
bool recording();

// A killed article begins; its lines follow, in order, through killline
// and the writer killrest. The batch's first locks the record files (flock)
// until its records are kept or taken back, so that they lie together and
// no other run's lie among them.
void killstart();

// A line of the killed article, as read; sep when the run took it for a
// separator line (one inside a counted article is body text).
void killline(const char *line, size_t len, bool sep);

// Whether the lines so far are all of the article's head: no empty line yet.
bool killhead();

// Where the rest of the killed article goes in bulk; null when it is not
// kept.
Writer *killrest();

// The killed article is whole: a log line for it (the time in UTC, the
// batch's name as shown, its Message-ID and the value judged), and the
// article to the kept batch, with true counts.
void killdone(const char *name, const char *value);

// The records of the batch at hand reach their files, the kept articles the
// disk, before the batch is replaced; the files stay locked. False, with
// "Error writing FILE" printed, when they cannot: the records of the batch
// are then taken back.
bool recordbatch();

// The batch at hand was replaced: its records stay, and the files are
// unlocked.
void keeprecords();

// Takes back the records of the batch at hand, exactly the bytes this run
// appended for it, and unlocks the files: the batch stays as it was.
void unrecordbatch();

// Closes the files. False, with "Error writing FILE", when closing failed.
bool closerecords();
