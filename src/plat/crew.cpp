// A few worker threads for the pixel loops of large stretches and pictures. They run plain functions on memory
// handed to them and never call SDL, so the renderer stays on the main thread while they work.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/internal.h"

namespace plat::detail {

namespace {

struct Job {
  void (*fn)(void*);
  void* ctx;
  Batch* batch;
};

struct Crew {
  std::mutex mu;
  std::condition_variable work, done;
  std::vector<Job> queue;
  size_t head = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  // Takes the next job and runs it outside the lock.
  void runOne(std::unique_lock<std::mutex>& lk) {
    Job j = queue[head++];
    if (head == queue.size()) {
      queue.clear();
      head = 0;
    }
    lk.unlock();
    j.fn(j.ctx);
    lk.lock();
    if (--j.batch->left == 0) done.notify_all();
  }

  void loop() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      work.wait(lk, [&] { return stopping || head < queue.size(); });
      if (stopping) return;
      runOne(lk);
    }
  }

  ~Crew() {
    {
      std::lock_guard<std::mutex> lk(mu);
      stopping = true;
    }
    work.notify_all();
    for (auto& t : threads) t.join();
  }
};

// Made on first use; the threads end with the process.
Crew& crew() {
  static Crew c;
  static bool started = [] {
    // The caller works too while it waits, so with seven workers a frame's rows spread over eight
    // processors; one processor is left to the machine's other threads (audio above all).
    unsigned n = std::thread::hardware_concurrency();
    int k = n > 1 ? int(std::min(7u, n - 1)) : 0;
    for (int i = 0; i < k; i++) c.threads.emplace_back([] { c.loop(); });
    return true;
  }();
  (void)started;
  return c;
}

}  // namespace

int crewSize() { return int(crew().threads.size()); }

void crewPost(Batch& b, void (*fn)(void*), void* ctx) {
  Crew& c = crew();
  if (c.threads.empty()) {
    fn(ctx);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(c.mu);
    b.left++;
    c.queue.push_back({fn, ctx, &b});
  }
  c.work.notify_one();
}

void crewWait(Batch& b) {
  Crew& c = crew();
  std::unique_lock<std::mutex> lk(c.mu);
  while (b.left > 0) {
    if (c.head < c.queue.size())
      c.runOne(lk);
    else
      c.done.wait(lk);
  }
}

}  // namespace plat::detail
