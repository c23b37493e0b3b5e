// Controller feedback and the control surfaces in the booted program with 128 channels, on the
// fake port layer: `fbTick` over 1,000 links, unchanged and with every mute flipping, then each
// surface kind's tick, unchanged and with a level moving. Prints the median and slowest tick in
// ms against the budget of 5 % of the period (50 ms for feedback, 40 ms for surfaces), and exits
// non-zero when a median is over it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "devices/keys.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "midi/surface.h"
#include "shell/boot.h"
#include "song/channels.h"
#include "song/song.h"

namespace {

using clk = std::chrono::steady_clock;

// Both in milliseconds.
struct Took {
  double median, worst;
};

// Only tick is inside the clock; before sets up a change and after clears away the output, both
// untimed. n must be at least 1. For an even n the median is the upper of the two middle values:
// with 400 ticks, ms[200].
Took timeTicks(int n, const std::function<void()>& before, const std::function<void()>& tick,
               const std::function<void()>& after) {
  std::vector<double> ms;
  for (int i = 0; i < n; i++) {
    before();
    auto t0 = clk::now();
    tick();
    ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    after();
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// Only the median decides the result. The slowest tick is printed but not judged, since a single
// interruption by the system can stretch it.
bool report(const char* what, Took t, double budget) {
  const bool ok = t.median <= budget;
  std::printf("%-34s median %7.3f ms  slowest %7.3f ms  budget %.1f ms  %s\n", what, t.median, t.worst, budget,
              ok ? "ok" : "OVER");
  return ok;
}

}  // namespace

int main() {
  midi::midiReset();
  // Nanoseconds, one hour ahead of the monotonic clock, and then never advanced: the output layer
  // and the fake ports both see time standing still.
  int64_t clock = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec + 3600) * 1'000'000'000 + ts.tv_nsec;
  }();
  midi::out.clock = [&] { return clock; };
  auto p = std::make_unique<midi::FakePorts>();
  // Ownership moves into usePorts below, so this pointer is how the benchmark still reaches the
  // ports to feed and empty them.
  midi::FakePorts* fp = p.get();
  fp->ins = {"Pad MIDI In", "X-Touch", "HUI port", "LPX MIDI"};
  fp->outs = {"synth", "Pad MIDI Out", "X-Touch", "HUI port", "LPX MIDI"};
  fp->clock = [&] { return clock; };
  midi::usePorts(std::move(p));
  // Exit status 2 means the setup failed, apart from 1 for a median over budget.
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  for (int i = int(song::tracks.size()); i < 128; i++) song::addChannel(i, false);
  pageFrames(g, in, 2);
  // Runs after each timed tick, outside the clock, so that one tick's messages don't pile up into
  // the next. The time passed is a second beyond the frozen clock.
  auto drain = [&] {
    midi::moPass(clock + 1'000'000'000);
    fp->take();
  };

  // 1,000 links: every channel's mute, solo and stop, its strip's first values, and song values.
  midi::maps.midi.clear();
  int cc = 0;
  // Gives each link its own pair of number and channel. The counter has already moved on when the
  // channel is worked out: link 126 gets 126 on channel 0, link 127 gets 127 on channel 1 and link
  // 128 gets 0 on channel 1. The pairs stay distinct over all 1,000.
  auto add = [&](midi::midiBind b) {
    b.cc = cc++ % 128;
    b.ch = (cc / 128) % 16;
    midi::maps.midi.push_back(midi::newBind(b));
  };
  for (int i = 0; i < 128; i++)
    for (const char* k : {"mute:", "solo:", "stoptrack:"}) {
      midi::midiBind b;
      b.g = k + std::to_string(i);
      b.note = true;
      add(b);
    }
  // 384 links exist by now and at most 4 x 128 = 512 are added, so this ends at 896 or fewer;
  // channels without a masterDev add none.
  for (int i = 0; i < 128 && midi::maps.midi.size() < 900; i++) {
    auto& t = song::tracks[size_t(i)];
    if (!t->masterDev) continue;
    const auto keys = devices::autoKeys(*t->masterDev);
    for (size_t k = 0; k < keys.size() && k < 4; k++) {
      midi::midiBind b;
      midi::setDev(b, t->masterDev.get());
      b.t = t;
      b.k = keys[k];
      add(b);
    }
  }
  // Fills up to exactly 1,000 whatever the devices gave, repeating the three song values in turn.
  for (int i = 0; midi::maps.midi.size() < 1000; i++) add(midi::songTarget(i % 3 == 0 ? "tempo" : i % 3 == 1 ? "swing" : "level"));
  // A control change arriving at the pad's input, handled by drainMain, must lead to the pad's
  // output being the feedback port, or there is nothing to measure.
  fp->feed("Pad MIDI In", {0xB0, 0, 64});
  base::drainMain();
  if (midi::fbPort() != "Pad MIDI Out") {
    std::printf("no feedback port\n");
    return 2;
  }
  // One tick before the timing, so that the work of the first pass over the links stays out of the
  // unchanged figure.
  midi::fbTick();
  drain();
  bool ok = true;
  std::printf("%zu links, %zu channels\n", midi::maps.midi.size(), song::tracks.size());
  auto none = [] {};
  // With &= the report on the right runs even after an earlier one failed, so every line is
  // printed.
  ok &= report("feedback, unchanged", timeTicks(400, none, midi::fbTick, drain), 2.5);
  int flip = 0;
  ok &= report("feedback, every mute flipping", timeTicks(400, [&] {
                                                   // Alternates 1 and 0, so each tick finds all the
                                                   // mutes changed since the one before.
                                                   flip ^= 1;
                                                   for (auto& t : song::tracks) t->mute = flip;
                                                 },
                                                 midi::fbTick, drain),
               2.5);
  for (auto& t : song::tracks) t->mute = false;

  // id is the value of the "surface" setting, port must be one of the fake port names above, and
  // hello is the message fed in on that port once the surface is on.
  struct Kind {
    const char* id;
    const char* port;
    std::vector<uint8_t> hello;
  } kinds[] = {
      {"mackie", "X-Touch", {0x90, 0x68, 0x00}},
      {"hui", "HUI port", {0x90, 0x00, 0x7F}},
      {"launchpad", "LPX MIDI", {0xB0, 0x5B, 0x00}},
  };
  for (auto& k : kinds) {
    base::settings->Set("surface", base::Value(k.id));
    base::applySettings();
    midi::surf.portsAt = 0;
    midi::surfTick();
    if (!midi::surf.on) {
      std::printf("%s did not start\n", k.id);
      return 2;
    }
    fp->feed(k.port, k.hello);
    base::drainMain();
    // Three untimed ticks, 40 ms apart on the interface clock, let the surface's start-up pass
    // before measuring.
    for (int i = 0; i < 3; i++) {
      ui::fixedNow += 40;
      midi::surfTick();
    }
    drain();
    // The interface clock is moved by hand, one surface period per tick, however fast the loop
    // really runs.
    auto step = [] { ui::fixedNow += 40; };
    const std::string a = std::string(k.id) + ", unchanged";
    ok &= report(a.c_str(), timeTicks(400, step, midi::surfTick, drain), 2.0);
    int n = 0;
    const std::string b = std::string(k.id) + ", a level moving";
    ok &= report(b.c_str(), timeTicks(400, [&] {
                                        step();
                                        // Steps through 0.00 to 0.99 and back to 0, so the level
                                        // differs from the last one at each tick.
                                        audio::mixSet("ch", 0, "volume", (n++ % 100) / 100.0);
                                      },
                                      midi::surfTick, drain),
                 2.0);
  }
  base::settings->Set("surface", base::Value("none"));
  midi::surfSync();
  midi::midiReset();
  // The function refers to a local variable of main, so it is dropped before that goes out of
  // scope.
  midi::out.clock = nullptr;
  return ok ? 0 : 1;
}
