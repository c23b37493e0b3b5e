// The audio graph as a whole: sample rate, clock, running state and the queues to the main thread.
//
// Design note. A Context owns the graph of nodes that one output (or one offline render) pulls in
// quanta of 128 frames. The main thread reads the clock and the state without locks; closures the
// audio thread posts come back to the main thread through Drain.
//
// This first version carries only the clock, the state, owner sleep marks and the post queue that
// start-up needs; the node graph and rendering build on it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wa {

constexpr int Quantum = 128;

class Context {
 public:
  explicit Context(double sampleRate);

  double SampleRate;

  // Frames rendered so far over the rate, in seconds; safe from any thread.
  double CurrentTime() const;
  // "running" or "suspended"; safe from any thread.
  std::string State() const;
  // Sets the running flag; safe from any thread, no other effect.
  void Resume();
  void Suspend();

  // Marks an owner asleep or awake. Main thread.
  void Sleep(const void* owner, bool asleep);
  bool Asleep(const void* owner);

  // Queues a closure for the main thread. Audio thread: only tries the post lock.
  bool Post(std::function<void()> fn, bool quiet = false);
  // Runs the posted closures in order on the calling (main) thread; returns how many were not
  // quiet. A failing closure propagates and the rest of that batch is lost.
  int Drain();

 protected:
  // frame: written by the rendering thread, read anywhere; relaxed is enough for a clock reading.
  std::atomic<int64_t> frame{0};
  // running: a lone flag with no data published through it, so relaxed ordering suffices.
  std::atomic<bool> running{false};

 private:
  std::mutex mu;
  std::set<const void*> sleep;
  struct PostT {
    std::function<void()> fn;
    bool quiet;
  };
  std::mutex postMu;
  std::vector<PostT> posts, postSpare;
};

using ContextP = std::shared_ptr<Context>;

// A real-time context, suspended, at frame 0.
ContextP NewContext(double sampleRate);

}  // namespace wa
