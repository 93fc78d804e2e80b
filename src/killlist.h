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
// value, and a line whose first non-blank character is "#" is a comment. A
// byte-order mark at the start is no text. An entry that can never match a
// newsgroup name is kept, with a warning on standard error naming the list
// as name, when a name is given. False, errno set, when a read of the list
// failed.
bool loadkill(const char *name = nullptr);

// Whether some entry is a prefix of value.
bool listed(const char *value);

// Sets found_it to 'y' when some entry is a prefix of newsgroup, else 'n'.
void findnews();
