// The audio clip editor's frame at 1440 x 900 over 16 bars of 48 kHz stereo with 64 warp markers,
// two fades and two takes: the median of 60 frames against a 60 Hz frame, and the allocations of
// every frame after the first. Then the wave colours' analysis and the onsets with auto warp of a
// minute of 48 kHz stereo drums and tones, as multiples of real time. One core. Exits 1 below
// twice the 60 Hz rate, with any allocation after the first frame, below 300x real time for the
// colours or below 50x for auto warp.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "aclip/aclip.h"
#include "alloc_count.h"
#include "edit/edit.h"
#include "record/recording.h"
#include "song/bars.h"
#include "stretch/stretch.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace {

using clk = std::chrono::steady_clock;
double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Stereo drums at 120 bpm over tones and a little noise: a kick each beat, a hat between.
wa::BufferP music(double secs, double R) {
  const size_t n = size_t(secs * R);
  auto b = wa::CreateBuffer(2, int(n), R);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  const double beat = 0.5;
  for (size_t i = 0; i < n; i++) {
    const double t = double(i) / R;
    const double inBeat = std::fmod(t, beat), inHalf = std::fmod(t + beat / 2, beat);
    double kick = std::exp(-inBeat * 30) * std::sin(2 * M_PI * (50 + 100 * std::exp(-inBeat * 40)) * inBeat);
    double hat = std::exp(-inHalf * 120) * u(rng);
    double tone = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1760 * t);
    b->Ch[0][i] = float(0.6 * kick + 0.3 * hat + tone + 0.01 * u(rng));
    b->Ch[1][i] = float(0.6 * kick + 0.2 * hat + 0.8 * tone + 0.01 * u(rng));
  }
  return b;
}

}  // namespace

int main() {
  if (!ui::loadFonts().empty()) return 2;
  ui::uiKit.theme("dark", 1);
  const double R = 48000;
  bool ok = true;

  // ---- the editor's frame ----
  song::bpm = song::baseBpm = 120;
  auto c = std::make_shared<song::Clip>();
  c->isAudio = true;
  c->q = 64;
  c->audio = music(32, R);
  c->peaks.resize(4096);
  for (size_t k = 0; k < c->peaks.size(); k++) c->peaks[k] = float(0.2 + 0.7 * std::fabs(std::sin(double(k) * 0.05)));
  c->a = std::make_shared<song::AudioEdit>();
  c->a->fi = 0.5, c->a->fo = 2, c->a->fic = 1, c->a->foc = 2;
  for (int k = 0; k < 64; k++) c->a->warp.push_back({k * 0.5, double(k)});
  c->tk = std::make_shared<song::takeSet>();
  for (int k = 0; k < 2; k++) {
    auto tk = std::make_shared<song::takeT>();
    tk->b = c->audio;
    tk->peaks = c->peaks;
    tk->a1 = 32;
    c->tk->list.push_back(tk);
  }
  aclip::waveColorsPut(c->audio, aclip::computeWaveColors(*c->audio, "#808080", 0, {0.9, 0.2, 0.1}, {0.2, 0.9, 0.2},
                                                          {0.2, 0.3, 0.9}));
  auto t = std::make_shared<song::Track>();
  t->audio = true;
  t->slots = {c};
  song::tracks = {t};
  song::heardSrc.assign(1, std::nullopt);
  song::selTrack = song::selSlot = 0;

  auto pane = ui::newEl("scroll");
  pane->R = {0, 0, 1440, 860};
  auto cv = ui::newEl("canvas");
  edit::hooks.scroller = [&] { return pane.get(); };
  edit::hooks.canvas = [&] { return cv.get(); };
  ui::ui.place(*cv, 0, 0, 1, {0, 0, 1440, 860});
  auto ctx = ui::newCtx();
  auto frame = [&] {
    ctx->beginSize(1440, 900);
    aclip::drawAudEdit(*ctx, c.get());
    ctx->flush();
  };
  frame();  // warm: glyphs, point lists and the colour cache's entry
  std::vector<double> ms;
  long allocs = 0;
  for (int i = 0; i < 60; i++) {
    pane->SX = double(i % 4) * 300;  // scrolled along the clip
    auto t0 = clk::now();
    qvtest::allocCountStart();
    frame();
    allocs += qvtest::allocCountStop();
    ms.push_back(msSince(t0));
  }
  const double f = median(ms), rate = 1000 / f / 60;
  std::printf("%-60s frame %6.2f ms, %5.1fx a 60 Hz frame, %ld allocations\n",
              "editor, 16 bars stereo, 64 markers, 2 takes, 1440 x 900", f, rate, allocs);
  ok &= rate >= 2 && allocs == 0;

  // ---- colours and auto warp over a minute ----
  auto m = music(60, R);
  auto best = [](const std::function<void()>& run) {
    double b = 1e300;
    for (int i = 0; i < 3; i++) {
      auto t0 = clk::now();
      run();
      b = std::min(b, msSince(t0));
    }
    return b;
  };
  const double colMs = best([&] {
    auto v = aclip::computeWaveColors(*m, "#808080", 0, {0.9, 0.2, 0.1}, {0.2, 0.9, 0.2}, {0.2, 0.3, 0.9});
    if (v.size() != 512) std::abort();
  });
  const double colX = 60000 / colMs;
  std::printf("%-60s %8.1f ms, %6.0fx real time\n", "wave colours, 60 s of 48 kHz stereo", colMs, colX);
  ok &= colX >= 300;

  auto w = std::make_shared<song::Clip>();
  w->isAudio = true;
  w->audio = m;
  w->q = 120;
  size_t marks = 0;
  const double warpMs = best([&] {
    w->a.reset();
    if (!aclip::autoWarp(*w)) std::abort();
    marks = w->a->warp.size();
  });
  const double warpX = 60000 / warpMs;
  std::printf("%-60s %8.1f ms, %6.0fx real time, %zu markers\n", "onsets + auto warp, 60 s of 48 kHz stereo", warpMs,
              warpX, marks);
  ok &= warpX >= 50;
  return ok ? 0 : 1;
}
