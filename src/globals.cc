#include "globals.h"

char inline_[LINEBUF];
int inlen;
Stream *infile;
Stream *outfile;
Settings opts;
int startdir = -1;
