// Project costs: a history tick, the autosave's main-thread part, and a save after a save.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/jobs.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"

using namespace song;

namespace {

// Returns the fastest of the runs, which leaves out interruptions by the system. What fn changes
// carries over from one run to the next, so a function that fills a cache is measured cold only
// with reps at 1.
double ms(const std::function<void()>& fn, int reps = 5) {
  double best = 1e18;
  for (int i = 0; i < reps; i++) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// 64 channels of 16 slots holding 50,000 notes in all.
void bigSong() {
  tracks.clear();
  places.clear();
  int notes = 0;
  for (int c = 0; c < 64; c++) {
    auto t = std::make_shared<Track>();
    t->name = "channel " + std::to_string(c + 1);
    t->slots.resize(16);
    for (int s = 0; s < 16; s++) {
      auto k = std::make_shared<Clip>();
      k->q = 16;
      // 50000 / 1024 is 48 with 848 left over, so the first 848 slots get 49 notes and the other
      // 176 get 48, exactly 50,000 together.
      int n = 50000 / (64 * 16) + (c * 16 + s < 50000 % (64 * 16) ? 1 : 0);
      for (int i = 0; i < n; i++) k->notes.push_back({i * 0.25, 0.25, 48.0 + i % 24, 0.8, 0, 0, 0});
      notes += n;
      t->slots[size_t(s)] = k;
    }
    tracks.push_back(t);
    places.emplace_back();
    for (int b = 0; b < 100; b += 4) {
      auto p = std::make_shared<Placement>();
      p->bar = b;
      p->slot = b % 16;
      places.back().push_back(p);
    }
  }
  nilSrc();
  std::printf("song: %zu channels, %d notes\n", tracks.size(), notes);
}

}  // namespace

int main() {
  // Set before any song code runs, so that a lookup of the data directory finds this scratch path
  // and not the user's own.
  setenv("XDG_DATA_HOME", "/tmp/qv-bench-data", 1);
  startAudio(wa::NewOffline(2, 48000, 48000));
  bigSong();
  ui::fixedNow = 1e6;
  // This tick runs untimed, which keeps any first-time work out of the figure.
  histTick(false);
  int edit = 0;
  double tick = ms([&] {
    // The counter gives each run a new value, 0.501, 0.502 and so on, so every timed tick has a
    // real edit to find. The note is written directly, hence the change mark set by hand, and the
    // clock is stepped on by one 250 ms interval.
    tracks[0]->slots[0]->notes[0].v = 0.5 + 0.001 * (++edit % 100);
    base::changeMark = true;
    ui::fixedNow += 250;
    histTick(false);
  });
  std::printf("history tick: %.2f ms = %.2f %% of its 250 ms (target under 5 %%)\n", tick, tick / 2.5);

  double pack = ms([] {
    auto [kv, p] = projectPack(true);
    kv.push_back({"recoverOf", base::Value("")});
    auto o = base::newObj();
    o->kv = std::move(kv);
    std::string text = recordText(o, 0);
  });
  std::printf("autosave main-thread part: %.2f ms (target under a 16.7 ms frame)\n", pack);

  // Five minutes of decoded stereo audio.
  auto t = std::make_shared<Track>();
  t->name = "audio";
  t->dev = "audio";
  t->audio = true;
  const int frames = 5 * 60 * 48000;
  auto buf = wa::CreateBuffer(2, frames, 48000);
  // Unsigned wrap-around makes the sequence the same on every run. The top 24 bits scale to 0..1,
  // so the noise stays within 0.025 either side of the sine and the sum within about 0.325.
  uint32_t x = 1;
  for (int i = 0; i < frames; i++) {
    x = x * 1664525u + 1013904223u;
    float s = float(0.3 * std::sin(i * 0.0123) + 0.05 * ((x >> 8) / 16777216.0 - 0.5));
    buf->Ch[0][size_t(i)] = s;
    buf->Ch[1][size_t(i)] = -s;
  }
  auto c = std::make_shared<Clip>();
  c->name = "long take";
  c->q = 600;
  c->isAudio = true;
  c->audio = buf;
  t->slots = {c};
  tracks.push_back(t);
  places.emplace_back();
  // The first save has to start with an empty cache and runs once, since a repeat would find it
  // filled and win as the fastest. The second figure relies on following it.
  wavCache.clear();
  double first = ms([] { projectBytes(); }, 1);
  double second = ms([] { projectBytes(); }, 3);
  std::printf("save with 5 min of audio: first %.0f ms, second %.0f ms: %.1fx (target at least 3x)\n", first, second,
              first / second);
  return 0;
}
