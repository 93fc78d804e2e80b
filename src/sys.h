// The few services of the operating system that trellan needs beyond
// reading and writing files: the current directory (its lock, its listing, its
// sync) and the replacement of a batch by its copy. A port replaces this file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "reader.h"
#include "writer.h"

// Opens the current directory for the run. False when it cannot be opened
// for reading, and so cannot be listed.
bool opencwd();

// Closes what opencwd opened, and so gives up the lock.
void closecwd();

// Locks the current directory for this run alone, without waiting, until the
// run ends. False when another run holds the lock; true also where the file
// system has no such locks.
bool lockcwd();

// Whether name is a batch's: it ends in ".bag", in any letter case, and does
// not begin with "." (hidden).
bool isbatchname(const char *name);

// Appends to names the batches of the current directory, each followed by a
// NUL, in the order the directory lists them. A batch is a regular file (not
// a link) whose name ends in ".bag" in any letter case and does not begin
// with "." (hidden). False when reading the listing failed: what it found
// then is not the whole directory.
bool findbatches(std::string &names);

// Takes a read lease on the batch just opened, so that a writer who opens
// it later is seen before the batch is replaced. False when someone has it
// open for writing now: it is not whole yet. True also where no lease can
// be had (not the batch's owner and no CAP_LEASE, or a file system without
// leases): the batch is cleaned without one.
bool leasebatch(const Reader *batch);

// Gives the copy work what the batch from has, and never more: its owner and
// group as far as the runner may give them (a member of the batch's group
// keeps the group), its permission bits, set-user-ID only with the batch's
// owner and set-group-ID only with its group, its access ACL and its
// extended attributes (trusted.* and security.* where the runner may set
// them). A copy in a directory with a default ACL loses the ACL it got
// there when the batch has none. False when any of it cannot be given.
bool keepmode(Writer *work, const Reader *from);

// Has the directory dir reach the disk, so that the names made in it last.
// False when it cannot be opened or synced.
bool syncdir(const char *dir);

// Whether the file name is the file st describes (same device and inode).
bool isfile(const char *name, const struct stat &st);

// Null when name is still the file batch has open, as it was at opening:
// not removed, renamed over, appended to, truncated or changed in its
// metadata meanwhile, nor opened for writing since (the lease). Else what
// happened to it.
const char *changedhow(const char *name, const Reader *batch);

// Puts the file named work, which is the file wrote, in the place of name,
// which must still be the file batch has open, unchanged since it was
// opened (size, modification and change times) and not opened for writing
// since (the lease); then has the directory reach the disk. At every moment
// name holds its old or its new content. When anything changed, work is
// removed and name stays as it is. Null when done, else why not.
const char *replacefile(const char *work, const struct stat &wrote,
                        const char *name, const Reader *batch);

// Takes a read lease on fd, open for reading, in place of any other this
// run holds: a writer who opens the file later lets it go (leaseheld then
// says so). False when someone has the file open for writing now. True
// also where no lease can be had (not the file's owner and no CAP_LEASE, or
// a file system without leases), with none taken.
bool leasefile(int fd);

// Whether the lease that leasefile took on fd is still held; true when
// none could be taken.
bool leaseheld(int fd);

// Removes the file work if it is still the file wrote: a copy that failed.
void removework(const char *work, const struct stat &wrote);
