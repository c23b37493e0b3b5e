// The background tasks of the renders, the audio-to-MIDI conversions and the stem split: each is
// a thread of its own that the program waits for at exit. Quitting cancels the split, waits a
// bounded time for every task and joins those that ended; a task still running past that (a long
// analysis) reaches nothing but its own data, since its main-thread steps are dropped from then on.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "aclip/aclip.h"
#include "base/jobs.h"

namespace aclip {

namespace {

struct task {
  std::thread th;
  std::shared_ptr<bool> done;  // under mu; shared with the thread, which may outlive the entry
};

struct taskState {
  std::mutex mu;
  std::condition_variable cv;
  std::list<task> all;  // under mu
  int live = 0;         // under mu
  bool quitting = false;
};

// Never destroyed: a task left running at exit may still end while the statics go.
taskState& state() {
  static taskState* s = new taskState;
  return *s;
}

// Joins the tasks that have ended. Under mu; their threads are past their last lock.
void reap(taskState& s) {
  for (auto it = s.all.begin(); it != s.all.end();)
    if (*it->done) {
      it->th.join();
      it = s.all.erase(it);
    } else {
      ++it;
    }
}

}  // namespace

void taskRun(std::function<void()> work) {
  taskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  reap(s);
  if (s.quitting) return;
  auto done = std::make_shared<bool>(false);
  // The thread cannot mark itself done before it is counted and listed: marking takes mu.
  std::thread th([w = std::move(work), done]() mutable {
    try {
      w();
    } catch (...) {
    }
    w = nullptr;
    taskState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    *done = true;
    s.live--;
    s.cv.notify_all();
  });
  s.live++;
  s.all.push_back({std::move(th), std::move(done)});
}

void taskPost(std::function<void()> job) {
  taskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.quitting) base::postMain(std::move(job));
}

int taskCount() {
  taskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.live;
}

bool quitTasks(double secs) {
  stemQuit();
  taskState& s = state();
  std::unique_lock<std::mutex> l(s.mu);
  s.quitting = true;
  const auto wait = std::chrono::duration<double>(std::isfinite(secs) ? std::clamp(secs, 0.0, 60.0) : 0.0);
  s.cv.wait_for(l, wait, [&] { return s.live == 0; });
  reap(s);
  // Past the bound the rest is left to end on its own with the process.
  for (auto& t : s.all) t.th.detach();
  s.all.clear();
  return s.live == 0;
}

}  // namespace aclip
