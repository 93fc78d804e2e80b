/*
 * Gives the globals declared in globals.h their single definition.
 */
#include "globals.h"

char inline_[LINEBUF];
int inlen;
Reader *infile;
Writer *outfile;
Settings opts;
// Not 0, which is a valid descriptor.
int startdir = -1;
