// The main-thread job queue: the one way back to the main thread from any other thread.
#pragma once
#include <functional>

namespace base {

// Any thread: queues the job for the next main tick and wakes the main loop; never blocks beyond a
// short lock.
void postMain(std::function<void()> job);
// The same for bookkeeping the person did not ask for and does not see (a background copy's
// result): it runs in order with the others, but a drain of such jobs alone marks no change and
// no activity, so it keeps the painter from busy frames and the undo watcher from a snapshot.
void postMainQuiet(std::function<void()> job);
// Main thread: runs the queued jobs in posting order, each guarded.
void drainMain();
// Any thread: puts a wake token for the main loop without a job (at most one is held).
void mainWake();

// Set when the song may have changed: the undo watcher takes a snapshot at its next tick.
extern bool changeMark;

}  // namespace base
