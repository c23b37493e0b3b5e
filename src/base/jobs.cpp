// The main-thread job queue.
#include "base/jobs.h"

#include <mutex>
#include <vector>

#include "base/hooks.h"
#include "plat/plat.h"
#include "ui/timers.h"

namespace base {

bool changeMark = false;
Hooks hooks;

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
    list.swap(mainJobs);
  }
  if (list.empty()) return;
  changeMark = true;
  if (hooks.active) hooks.active();
  for (auto& job : list) ui::safely(job);
}

}  // namespace base
