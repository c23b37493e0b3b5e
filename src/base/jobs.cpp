// The main-thread job queue.
#include "base/jobs.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/hooks.h"
#include "plat/plat.h"
#include "ui/timers.h"

namespace base {

// Jobs from any thread gather in one locked list, which drainMain empties and runs in order.
bool changeMark = false;
Hooks hooks;

namespace {
struct Job {
  std::function<void()> fn;
  bool quiet = false;
};
std::mutex mainJobsLock;
std::vector<Job> mainJobs;

void post(std::function<void()> job, bool quiet) {
  {
    std::lock_guard<std::mutex> g(mainJobsLock);
    mainJobs.push_back({std::move(job), quiet});
  }
  // Woken after the lock is released, so the main loop need not wait for it.
  mainWake();
}
}  // namespace

void mainWake() { plat::wake(); }

void postMain(std::function<void()> job) { post(std::move(job), false); }

void postMainQuiet(std::function<void()> job) { post(std::move(job), true); }

void drainMain() {
  std::vector<Job> list;
  {
    std::lock_guard<std::mutex> g(mainJobsLock);
    // Taking the whole list lets jobs run unlocked; a job may post another, which waits for the
    // next drain.
    list.swap(mainJobs);
  }
  if (list.empty()) return;
  if (std::any_of(list.begin(), list.end(), [](const Job& j) { return !j.quiet; })) {
    changeMark = true;
    if (hooks.active) hooks.active();
  }
  for (auto& job : list) ui::safely(job.fn);
}

}  // namespace base
