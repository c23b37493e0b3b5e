// One automation frame of a big song: 64 channels of 6 devices, 32 lanes of 2000 points and 16
// playing clips with their own automation, the selected channel getting the full pass and the
// others the light one, then the modulation pass. Prints the median and worst frame; exits 1 when
// the median exceeds 1/20 of a 60 Hz frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "mod/mod.h"
#include "record/auto.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using clk = std::chrono::steady_clock;

long writes = 0;

// A device of eight knobs, each kept as it was last set.
devices::DeviceP knobs(const std::string& code) {
  auto d = std::make_shared<devices::Device>();
  d->code = code;
  d->inst = std::make_shared<devices::Inst>();
  auto vals = std::make_shared<std::vector<double>>(8, 0.5);
  static const char* names[] = {"cut", "res", "drive", "mix", "tone", "width", "rate", "depth"};
  d->inst->getParams = [vals] {
    auto o = base::newObj();
    for (size_t i = 0; i < 8; i++) o->Set(names[i], (*vals)[i]);
    return o;
  };
  d->inst->setParams = [vals](const base::Obj& o) {
    writes++;
    for (size_t i = 0; i < 8; i++)
      if (auto [x, ok] = o.Num(names[i]); ok) (*vals)[i] = x;
  };
  return d;
}

// A ramp of n points over the song's first 64 bars.
std::vector<song::AutoPt> ramp(size_t n, double span) {
  std::vector<song::AutoPt> v;
  for (size_t i = 0; i < n; i++) v.push_back({span * double(i) / double(n), double(i % 100) / 100, i % 7 == 0});
  return v;
}

}  // namespace

int main() {
  song::startAudio(wa::NewOffline(2, 128, 48000));
  song::songTrack = std::make_shared<song::Track>();
  song::isPlaying = true;
  for (int i = 0; i < 64; i++) {
    auto t = std::make_shared<song::Track>();
    t->name = "ch " + std::to_string(i);
    t->instDev = knobs("in");
    for (int k = 0; k < 4; k++) t->fx.push_back(knobs("fx"));
    t->masterDev = knobs("strip");
    t->slots.resize(1);
    song::tracks.push_back(t);
    song::places.emplace_back();
  }
  // 32 lanes: one on each of the first 32 channels' second device.
  for (int i = 0; i < 32; i++) song::tracks[size_t(i)]->lanes.push_back({2, "cut", ramp(2000, 64)});
  // 16 channels play a clip of 16 quarters automating their third device.
  song::heardSrc.resize(64);
  for (int i = 32; i < 48; i++) {
    auto c = std::make_shared<song::Clip>();
    c->q = 16;
    c->autos.push_back({3, "drive", ramp(200, 16), -1});
    song::tracks[size_t(i)]->slots[0] = c;
    song::srcInfo s;
    s.slot = 0;
    s.cpos = 0;
    song::heardSrc[size_t(i)] = s;
  }
  song::selTrack = 0;
  std::vector<double> runs;
  double c = 0, now = 1000;
  for (int f = 0; f < 600; f++) {
    c += 1.0 / 60 / 2;  // half a bar a second
    now += 1000.0 / 60;
    for (int i = 32; i < 48; i++) song::heardSrc[size_t(i)]->cpos = std::fmod(c * 4, 16);
    auto t0 = clk::now();
    record::autoAll(true, c, now);
    mod::modFrame();
    runs.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  std::sort(runs.begin(), runs.end());
  const double med = runs[runs.size() / 2], worst = runs.back(), limit = 1000.0 / 60 / 20;
  std::printf("automation frame, 64 channels of 6 devices, 32 lanes of 2000 points, 16 automated clips: "
              "median %.3f ms, worst %.3f ms (limit %.3f ms), %.1f writes a frame\n",
              med, worst, limit, double(writes) / 600);
  // Every lane and clip moves its device on most frames; none would mean nothing was measured.
  return med <= limit && writes > 600 * 24 ? 0 : 1;
}
