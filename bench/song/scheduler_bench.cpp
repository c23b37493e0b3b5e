// The step scheduler's cost per step over channel counts, and the time-ordered queue's cost per
// push over queue lengths. Prints each as a multiple of real time (for the scheduler) or ns a push.
#include <chrono>
#include <cstdio>
#include <vector>

#include "devices/devices.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"

using clk = std::chrono::steady_clock;

namespace {

// Counted over all channel counts and printed at the end, which shows that the scheduler really
// reached the instruments.
long long triggers = 0;

void setUp(int channels) {
  using namespace song;
  tracks.clear();
  places.clear();
  startAudio(wa::NewOffline(2, 48000, 48000));
  // The instrument only counts its triggers, so the timing holds the scheduler's work and no sound
  // generation. It is registered before buildTrack runs on tracks that name it.
  devices::registerKind(devices::DevDef{"bn-1", "instrument", "instrument", 900, 600, false, [](devices::Host&) {
                                          auto i = std::make_shared<devices::Inst>();
                                          i->trigger = [](double, double, double, double) { triggers++; };
                                          return i;
                                        }});
  for (int c = 0; c < channels; c++) {
    auto t = std::make_shared<Track>();
    t->dev = "bn-1";
    tracks.push_back(t);
    places.emplace_back();
    buildTrack(*t);
    auto clip = std::make_shared<Clip>();
    clip->q = 16;
    // Four notes a step: a dense pattern with chance and repeats on some of them.
    for (int i = 0; i < 64 * 4; i++) {
      Note n;
      // The last note starts at 255 * 0.0625 = 15.9375, just inside the clip's 16 quarters. Each
      // lasts 0.2, so it overlaps the next three.
      n.t = i * 0.0625;
      n.d = 0.2;
      n.n = 48 + i % 24;
      n.p = i % 7 == 0 ? 0.5 : 0;
      n.r = i % 11 == 0 ? 3 : 0;
      clip->notes.push_back(n);
    }
    t->slots[0] = clip;
    t->launched = Launched{0, 0};
  }
  // Playback is switched on only when every track has its clip; main switches it off again before
  // the next set-up replaces the tracks.
  isPlaying = true;
  songMode = false;
}

}  // namespace

int main() {
  std::printf("scheduler: steps of a launched clip of 256 notes on every channel\n");
  for (int channels : {1, 8, 32, 128}) {
    setUp(channels);
    const int steps = 4000;
    auto t0 = clk::now();
    // The time is worked out from the index and not summed, so rounding errors don't build up.
    // 4000 steps make about 429 s of song.
    for (int s = 0; s < steps; s++) song::scheduleStep(s * 15 / 140.0);
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    double songSecs = steps * 15 / 140.0;
    std::printf("  %4d channels: %8.2f us a step, %10.1f x real time\n", channels, secs / steps * 1e6,
                songSecs / secs);
    song::isPlaying = false;
  }
  std::printf("qPush: one message into a queue of n (times in arrival order, some equal)\n");
  struct Msg {
    double at;
    int v;
  };
  for (size_t n : {16, 256, 4096}) {
    std::vector<Msg> q;
    // Room for the longest queue is reserved up front, and clear keeps the capacity, so growing
    // the vector stays out of the timing.
    q.reserve(n + 1);
    const int reps = 200000;
    auto at = [](const Msg& m) { return m.at; };
    auto t0 = clk::now();
    for (int r = 0; r < reps; r++) {
      // The queue fills from empty to n and starts over, so the figure averages pushes over all
      // lengths below n, not at n alone.
      if (q.size() >= n) q.clear();
      // The integer division gives times 0, 0, 1, 1, 2, 2 and so on: neighbours in pairs are equal
      // and none is earlier than the one before, so each message belongs at the end.
      song::qPushRT(q, Msg{double(q.size() / 2), r}, at);
    }
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    std::printf("  n %5zu: %6.1f ns a push\n", n, secs / reps * 1e9);
  }
  std::printf("(%lld triggers)\n", triggers);
  return 0;
}
