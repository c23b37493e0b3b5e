// Output callbacks stored as the output stores them (its latest stamp and the smooth clock's
// entry), on no context of their own: what the MIDI clock and scheduler read audio time from.
#pragma once
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <thread>

#include "audio/audio.h"

namespace qvtest {

// One callback at `wall` whose frames begin at context time t.
inline void callbackAt(int64_t wall, double t) {
  audio::outStampSet(wall, t);
  audio::outStampKeep(wall, t, nullptr, true);
}

// Ends the run of callbacks stored before: a stamp of another context is the newest, so the
// instants asked after it are placed by the engine's context until a new run starts.
inline void endCallbacks(int64_t wall) {
  static const char other = 0;
  audio::outStampKeep(wall, 0, reinterpret_cast<const wa::Context*>(&other), true);
  audio::outStampNs.store(0);
  audio::outStampT.store(0);
}

// A steady run of callbacks every `every` ns from `from` to `to` (wall instants), the first at
// context time t: callback k is due at from + k * every with the frames of t + k * every, and
// comes `late(k)` ns off its instant (a late one holds the ones after it back until it has passed).
inline void callbacks(int64_t from, int64_t to, double t, int64_t every = 10'000'000,
                      const std::function<int64_t(int)>& late = {}) {
  int64_t prev = INT64_MIN;
  for (int k = 0; from + int64_t(k) * every <= to; k++) {
    const int64_t due = from + int64_t(k) * every;
    int64_t w = due + (late ? late(k) : 0);
    if (w <= prev) w = prev + 200'000;  // the ones queued behind a late callback, back to back
    prev = w;
    callbackAt(w, t + double(due - from) / 1e9);
  }
}

// A fresh output calling back every 5 ms on the monotonic clock from its start, its frames at t
// then on: a thread of its own until destroyed.
struct LiveCallbacks {
  std::atomic<bool> stop{false};
  std::thread th;
  LiveCallbacks(int64_t start, double t, std::function<int64_t()> now) {
    endCallbacks(start);
    callbackAt(start, t);
    th = std::thread([this, start, t, now] {
      while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t w = now();
        callbackAt(w, t + double(w - start) / 1e9);
      }
    });
  }
  ~LiveCallbacks() {
    stop.store(true);
    th.join();
  }
};

}  // namespace qvtest
