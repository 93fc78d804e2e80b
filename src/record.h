// The record of the articles a run kills: a line each in a log (-l), and
// the articles themselves, as a batch, in a file to undo the run with (-k).
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "stream.h"

// Opens the log, to append to. False when it cannot be opened.
bool openlog(const char *name);

// Opens the file of killed articles, to append to. False when it cannot be
// opened, or no temporary file can be made beside it.
bool openkeep(const char *name);

// Whether st is the log or the file of killed articles: no batch, though
// it may be named like one.
bool isrecord(const struct stat &st);

// Whether killed articles are recorded at all.
bool recording();

// A killed article begins; its lines follow, in order, through killline
// and the stream killrest.
void killstart();

// A line of the killed article, as read; sep when the run took it for a
// separator line (one inside a counted article is body text).
void killline(const char *line, size_t len, bool sep);

// Whether the lines so far are all of the article's head: no empty line yet.
bool killhead();

// Where the rest of the killed article goes in bulk; null when it is not
// kept.
Stream *killrest();

// The killed article is whole: a log line for it (the batch's name as shown
// and the value judged), and the article to the kept batch, with true
// counts.
void killdone(const char *name, const char *value);

// The records of the batch at hand reach their files, the kept articles the
// disk, before the batch is replaced. False, with "Error writing FILE"
// printed, when they cannot: the records of the batch are then taken back.
bool recordbatch();

// Takes back the records of the batch at hand: it stays as it was.
void unrecordbatch();

// Closes the files. False, with "Error writing FILE", when closing failed.
bool closerecords();
