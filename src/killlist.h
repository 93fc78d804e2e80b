// The kill list: newsgroup prefixes whose articles are dropped.
#pragma once

// One entry of the kill table: at most 40 characters and a terminator.
typedef char killrow[41];

// Rows in each of the three blocks of the kill table.
constexpr int KILLROWS = 1200;

// Entries the kill table holds at most.
constexpr int MAXKILL = 2998;

// Entries loaded, 0 to MAXKILL; written by loadkill.
extern int numkill;

// Answer of the last findnews: 'y' kill, 'n' keep.
extern char found_it;

// The newsgroup value findnews looks up; set by the batch cleaning.
extern char newsgroup[41];

// Loads the kill list from infile (open in text mode, nothing read yet) into
// the three blocks, sets numkill and closes infile. Each line gives one
// entry: its first 40 characters less trailing blanks, CRs and LFs; a line
// left empty gives none. False when a read of the list failed.
bool loadkill(killrow *killtab1, killrow *killtab2, killrow *killtab3);

// Sets found_it to 'y' when some entry is a prefix of newsgroup, else 'n'.
void findnews(killrow *killtab1, killrow *killtab2, killrow *killtab3);
