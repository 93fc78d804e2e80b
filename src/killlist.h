// The kill list: newsgroup prefixes whose articles are dropped.
#pragma once

// Entries loaded; written by loadkill.
extern int numkill;

// Answer of the last findnews: 'y' kill, 'n' keep.
extern char found_it;

// The newsgroup value findnews looks up, whole; set by the batch cleaning.
extern char newsgroup[];

// Loads the kill list from infile (open in text mode, nothing read yet), sets
// numkill and closes infile. Each line gives one entry: the whole line less
// trailing blanks, CRs and LFs, and less a final "*" (as in "talk.*"); a
// line left empty gives none, a line of "*" alone one that matches every
// value. A byte-order mark at the start is no text. False when a read of the
// list failed.
bool loadkill();

// Whether some entry is a prefix of value.
bool listed(const char *value);

// Sets found_it to 'y' when some entry is a prefix of newsgroup, else 'n'.
void findnews();
