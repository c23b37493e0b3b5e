// A real-time context pulled as a sound card would pull it, for the tests that play a song
// through plug-ins in host children.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "wa/wa.h"

namespace qvtest {

// Pulls a real-time context on a thread of its own at the pace of a 128-frame output, as a sound
// card would, and keeps what it rendered.
struct puller {
  wa::ContextP c;
  std::vector<float> L, R;
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> worstNs{0};
  std::atomic<bool> stop{false};
  std::thread th;
  explicit puller(wa::ContextP ctx, int seconds) : c(std::move(ctx)) {
    L.assign(size_t(48000 * seconds), 0);
    R.assign(size_t(48000 * seconds), 0);
  }
  void start() {
    c->SetPulled(true);
    c->Resume();
    th = std::thread([this] {
      std::vector<float> b(256);
      auto next = std::chrono::steady_clock::now();
      while (!stop.load() && size_t(frames.load()) + 128 <= L.size()) {
        next += std::chrono::nanoseconds(2666667);
        std::this_thread::sleep_until(next);
        int64_t t0 = audio::wallNs();
        c->Render(b.data(), b.size());
        int64_t dt = audio::wallNs() - t0;
        if (dt > worstNs.load()) worstNs.store(dt);
        int64_t f = frames.load();
        for (int i = 0; i < 128; i++) {
          L[size_t(f + i)] = b[size_t(2 * i)];
          R[size_t(f + i)] = b[size_t(2 * i + 1)];
        }
        frames.store(f + 128);
      }
    });
  }
  void end() {
    stop.store(true);
    if (th.joinable()) th.join();
    c->SetPulled(false);
  }
  ~puller() { end(); }
};

}  // namespace qvtest
