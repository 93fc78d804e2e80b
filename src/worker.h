// A second thread that runs one job at a time while the first goes on: an
// encoder compresses a piece of text there while the next piece fills.
// The job only computes and allocates: every read and write of a file, and
// every signal, stays with the first thread, in the order a single thread
// would make them.
#pragma once

struct Worker;

// A thread that runs job(arg) each time it is given work. Null when no
// thread can be made: the caller runs its jobs itself.
Worker *startworker(void (*job)(void *), void *arg);

// Waits until the job given last is done; then the caller may read what
// it made.
void waitwork(Worker *w);

// True while the job given last is under way.
bool workbusy(Worker *w);

// Runs the job once more; the job given before must be done (waitwork).
void givework(Worker *w);

// Waits for the job under way, then ends the thread.
void stopworker(Worker *w);
