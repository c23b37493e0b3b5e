// Sixteen wavetable channels with four effects each (compressor, eq, filter, gate) playing a
// 16-quarter clip of chords: their chains rendering live against their frozen renders playing
// as buffers into the channels' gains. Prints both as multiples of real time; exits 1 when the
// frozen playback is less than 5x cheaper.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "builtin/dynamics/dynamics.h"
#include "builtin/synths/synths.h"
#include "record/freeze.h"
#include "song/bars.h"
#include "song/song.h"
#include "ui/ui.h"

namespace {

using clk = std::chrono::steady_clock;

double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

}  // namespace

int main() {
  ui::ui.init();
  song::startAudio(wa::NewOffline(2, 128, 48000));
  synths::registerSynths();
  dyn::registerDynamics();
  song::bpm = song::baseBpm = 120;
  auto c = std::make_shared<song::Clip>();
  c->q = 16;
  for (int k = 0; k < 16; k++)
    for (int n : {0, 4, 7})
      c->notes.push_back({double(k), 0.9, double(48 + n + (k % 4) * 2), 0.7});
  std::vector<record::rendererP> rs;
  for (int i = 0; i < 16; i++) {
    auto t = std::make_shared<song::Track>();
    t->name = "pad " + std::to_string(i);
    t->dev = "xz-2";
    for (const char* fx : {"xc-1", "xq-1", "xv-4", "xg-2"}) t->fxSpecs.push_back({fx, nullptr, nullptr, ""});
    song::tracks.push_back(t);
    song::places.emplace_back();
    song::buildTrack(*t);
    t->slots = {c};
    rs.push_back(record::newRenderer(*t, c, 1));
  }
  // Live: the chains render the clip; the first slice of each, which builds the copies, is left out.
  double liveMs = 0, liveSecs = 0;
  for (auto& r : rs) {
    record::run(*r, 0);
    const int64_t from = r->pos;
    auto t0 = clk::now();
    while (!record::run(*r, 1e9)) {
    }
    liveMs += msSince(t0);
    liveSecs += double(r->total - from) / r->sr;
  }
  float peak = 0;
  for (auto& r : rs)
    if (r->out)
      for (float v : r->out->Ch[0]) peak = std::max(peak, std::fabs(v));
  if (peak < 1e-3f) {
    std::printf("the live chains rendered silence\n");
    return 1;
  }
  // Frozen: the same audio played from the renders into each channel's gain.
  const int64_t n = rs[0]->total;
  auto off = wa::NewOffline(2, n, 48000);
  for (auto& r : rs) {
    auto s = off->CreateBufferSource();
    auto g = off->CreateGain();
    s->SetBuffer(r->out);
    s->Connect(g);
    g->Connect(off->Destination());
    s->Start(0);
  }
  auto out = wa::CreateBuffer(2, int(n), 48000);
  auto t1 = clk::now();
  off->RenderRange(*out, 0, n);
  const double frozenMs = msSince(t1);
  // Both as the whole mix of sixteen channels.
  liveSecs /= 16;
  const double frozenSecs = double(n) / 48000;
  const double liveX = liveSecs / (liveMs / 1000), frozenX = frozenSecs / (frozenMs / 1000);
  std::printf("16 wavetable channels with 4 effects: live %.0fx real time, frozen %.0fx real time, %.1fx cheaper frozen\n",
              liveX, frozenX, frozenX / liveX);
  return frozenX >= 5 * liveX ? 0 : 1;
}
