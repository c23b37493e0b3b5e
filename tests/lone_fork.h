// fork() for a child that goes on to do real work (save, load, allocate): it waits until the test
// process has no thread but the calling one. A thread an earlier test started and let go (a
// writer finishing its flushes on a busy machine) can hold a lock at the moment of the fork
// (the allocator's, the job queue's, the autosave's); the child gets that lock held by a thread
// it does not have and hangs on its first use. A thread that outlives the wait is no passing
// one: the fork then goes ahead as it would have.
// The child ends with the test process: a run that is stopped (ctest's timeout, ^C) or that dies
// leaves no child behind that goes on working and forking under init.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qvtest {

inline int threadCount() {
  std::error_code e;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", e);
       !e && it != std::filesystem::directory_iterator(); it.increment(e))
    n++;
  return n;
}

inline pid_t forkAlone(std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (threadCount() > 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const pid_t parent = getpid();
  pid_t pid = fork();
  // The signal comes when the forking thread ends: the only thread, or the test's main one.
  // A parent gone before the signal was asked for is seen by the parent id having changed.
  if (pid == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(1);
  return pid;
}

}  // namespace qvtest
