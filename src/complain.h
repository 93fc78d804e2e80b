// Error messages: the line of old on standard output, and under it the
// reason on standard error, for whoever reads the run's mail.
#pragma once

#include <string>

#include "reader.h"
#include "writer.h"

// Prints "WHAT NAME" on standard output and "trellan: NAME: why" on standard
// error, the name shown as messages show names.
void complain(const char *what, const std::string &name, const char *why);

// Prints the line what (such as "Error creating OUTPUT.NWS") on standard
// output and "trellan: DIRECTORY/output.nws: why" on standard error.
void complainwork(const char *what, const char *why);

// Prints "trellan: text" on standard error alone: a warning, or what was
// wrong with the command line.
void warn(const std::string &text);

// Why s failed: the system's reason (an I/O error when none was kept).
const char *whyfailed(const Reader *r);
const char *whyfailed(const Writer *w);

// The system's reason for errno e, or for an I/O error when e is 0.
const char *syswhy(int e);
