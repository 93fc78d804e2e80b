/*
 * Hands one job at a time to a second thread through a flag, busy, guarded by a mutex. givework
 * sets it, the loop in run clears it after the job, and waitwork sleeps until then. One condition
 * carries the news both ways, so each wait tests its flags again on waking.
 */
#include "worker.h"

#include <pthread.h>
#include <signal.h>

struct Worker {
  pthread_t thread;
  pthread_mutex_t lock;
  pthread_cond_t change;
  void (*job)(void *);
  void *arg;
  bool busy; // a job is given and not yet done
  bool stop;
};

static void *run(void *p) {
  auto *w = static_cast<Worker *>(p);
  pthread_mutex_lock(&w->lock);
  for (;;) {
    while (!w->busy && !w->stop)
      pthread_cond_wait(&w->change, &w->lock);
    // Stop counts only once busy is clear: a job given just before stopworker still runs.
    if (!w->busy) break;
    // The job runs unlocked, so workbusy can answer meanwhile.
    pthread_mutex_unlock(&w->lock);
    w->job(w->arg);
    pthread_mutex_lock(&w->lock);
    w->busy = false;
    pthread_cond_broadcast(&w->change);
  }
  pthread_mutex_unlock(&w->lock);
  return nullptr;
}

Worker *startworker(void (*job)(void *), void *arg) {
  auto *w = new Worker{};
  w->job = job;
  w->arg = arg;
  pthread_mutex_init(&w->lock, nullptr);
  pthread_cond_init(&w->change, nullptr);
  // Signals are the first thread's: the new one starts with all blocked.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int err = pthread_create(&w->thread, nullptr, run, w);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err == 0) return w;
  pthread_cond_destroy(&w->change);
  pthread_mutex_destroy(&w->lock);
  delete w;
  return nullptr;
}

void waitwork(Worker *w) {
  pthread_mutex_lock(&w->lock);
  while (w->busy)
    pthread_cond_wait(&w->change, &w->lock);
  pthread_mutex_unlock(&w->lock);
}

bool workbusy(Worker *w) {
  pthread_mutex_lock(&w->lock);
  bool busy = w->busy;
  pthread_mutex_unlock(&w->lock);
  return busy;
}

void givework(Worker *w) {
  pthread_mutex_lock(&w->lock);
  // What the caller wrote for the job before this lock is visible to the thread once it sees busy.
  w->busy = true;
  pthread_cond_broadcast(&w->change);
  pthread_mutex_unlock(&w->lock);
}

void stopworker(Worker *w) {
  if (!w) return;
  pthread_mutex_lock(&w->lock);
  w->stop = true;
  pthread_cond_broadcast(&w->change);
  pthread_mutex_unlock(&w->lock);
  // The thread uses the lock until it returns, so it is joined before anything is destroyed.
  pthread_join(w->thread, nullptr);
  pthread_cond_destroy(&w->change);
  pthread_mutex_destroy(&w->lock);
  delete w;
}
