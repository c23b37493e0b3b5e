// The main-thread job queue.
#include "shell/jobs.h"

#include <mutex>
#include <vector>

#include "plat/plat.h"
#include "shell/shell.h"
#include "ui/timers.h"

namespace shell {

// Queues callables from posting threads under a lock and runs them in posting order on the
// draining thread.
bool changeMark = false;

namespace {
std::mutex mainJobsLock;
std::vector<std::function<void()>> mainJobs;
}  // namespace

void mainWake() { plat::wake(); }

void postMain(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(mainJobsLock);
    mainJobs.push_back(std::move(job));
  }
  mainWake();
}

void drainMain() {
  std::vector<std::function<void()>> list;
  {
    std::lock_guard<std::mutex> g(mainJobsLock);
    // The swap empties the queue under the lock, so jobs run unlocked and may call postMain; what
    // they post waits for the next drain.
    list.swap(mainJobs);
  }
  if (list.empty()) return;
  changeMark = true;
  lastActivity = ui::now();
  for (auto& job : list) ui::safely(job);
}

}  // namespace shell
