// The context's clock, state, owner marks and post queue.
#include "wa/context.h"

namespace wa {

Context::Context(double sampleRate) : SampleRate(sampleRate) {}

double Context::CurrentTime() const {
  return double(frame.load(std::memory_order_relaxed)) / SampleRate;
}

std::string Context::State() const {
  return running.load(std::memory_order_relaxed) ? "running" : "suspended";
}

void Context::Resume() { running.store(true, std::memory_order_relaxed); }
void Context::Suspend() { running.store(false, std::memory_order_relaxed); }

void Context::Sleep(const void* owner, bool asleep) {
  std::lock_guard<std::mutex> g(mu);
  if (asleep)
    sleep.insert(owner);
  else
    sleep.erase(owner);
}

bool Context::Asleep(const void* owner) {
  std::lock_guard<std::mutex> g(mu);
  return sleep.count(owner) != 0;
}

bool Context::Post(std::function<void()> fn, bool quiet) {
  std::unique_lock<std::mutex> g(postMu, std::try_to_lock);
  if (!g.owns_lock()) return false;
  posts.push_back({std::move(fn), quiet});
  return true;
}

int Context::Drain() {
  {
    std::lock_guard<std::mutex> g(postMu);
    if (posts.empty()) return 0;
    std::swap(posts, postSpare);
  }
  int loud = 0;
  for (auto& p : postSpare)
    if (!p.quiet) loud++;
  std::vector<PostT> batch;
  std::swap(batch, postSpare);
  for (auto& p : batch) p.fn();
  batch.clear();
  std::lock_guard<std::mutex> g(postMu);
  if (postSpare.capacity() < batch.capacity()) std::swap(batch, postSpare);
  return loud;
}

ContextP NewContext(double sampleRate) { return std::make_shared<Context>(sampleRate); }

}  // namespace wa
