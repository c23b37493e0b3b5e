// The offline renderer on a test chain: an instrument of decaying tones, an effect of 300 frames'
// latency and a low-pass biquad, rendering a 16-quarter clip twice in 8 ms slices as the freeze
// queue runs them. Prints the multiple of real time and the worst slice overrun; exits 1 below 40x.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "devices/contract.h"
#include "record/freeze.h"
#include "song/bars.h"
#include "song/song.h"
#include "wa/biquad.h"
#include "wa/nodes.h"

namespace {

using clk = std::chrono::steady_clock;

void registerChain() {
  // Each note plays a two-second decaying tone from its start; nothing depends on when it began.
  devices::registerKind(devices::DevDef{"bs-1", "instrument", "tones", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    i->notes = std::make_shared<devices::NoteRange>();
    wa::ContextP ac = h.ac;
    wa::NodeP out = h.out;
    auto tone = std::make_shared<std::map<int, wa::BufferP>>();
    i->trigger = [ac, out, tone](double n, double v, double t, double) {
      wa::BufferP& b = (*tone)[int(n)];
      if (!b) {
        const int len = int(ac->SampleRate * 2);
        b = wa::CreateBuffer(1, len, ac->SampleRate);
        const double f = 440 * std::pow(2, (n - 69) / 12);
        for (int k = 0; k < len; k++)
          b->Ch[0][size_t(k)] = float(std::sin(2 * M_PI * f * k / ac->SampleRate) * std::exp(-3.0 * k / len));
      }
      auto s = ac->CreateBufferSource();
      auto g = ac->CreateGain();
      g->Gain.SetValue(float(v));
      s->SetBuffer(b);
      s->Connect(g);
      g->Connect(out);
      s->Start(t);
    };
    return i;
  }});
  devices::registerKind(devices::DevDef{"bl-1", "effect", "late", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto d = h.ac->CreateDelay(0.1);
    d->DelayTime.SetValue(float(300 / h.ac->SampleRate));
    i->input = d;
    i->output = d;
    i->latency = [] { return 300; };
    return i;
  }});
  devices::registerKind(devices::DevDef{"bb-1", "effect", "low", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto f = h.ac->CreateBiquadFilter();
    f->Frequency.SetValue(2000);
    i->input = f;
    i->output = f;
    return i;
  }});
}

}  // namespace

int main() {
  song::startAudio(wa::NewOffline(2, 128, 48000));
  registerChain();
  song::bpm = song::baseBpm = 120;
  auto t = std::make_shared<song::Track>();
  t->name = "lead";
  t->dev = "bs-1";
  t->fxSpecs = {{"bl-1", nullptr, nullptr, ""}, {"bb-1", nullptr, nullptr, ""}};
  song::tracks.push_back(t);
  song::places.emplace_back();
  song::buildTrack(*t);
  auto c = std::make_shared<song::Clip>();
  c->q = 16;
  for (int k = 0; k < 32; k++) c->notes.push_back({0.5 * k, 0.5, double(48 + (k * 7) % 24), 0.8});
  t->slots = {c};

  auto r = record::newRenderer(*t, c, 2);
  double worst = 0, wall = 0;
  int slices = 0;
  for (;;) {
    auto t0 = clk::now();
    const bool done = record::run(*r, 8);
    const double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    wall += ms;
    worst = std::max(worst, ms - 8);
    slices++;
    if (done) break;
  }
  const double secs = double(r->total) / r->sr, x = secs / (wall / 1000);
  float peak = 0;
  if (r->out)
    for (float v : r->out->Ch[0]) peak = std::max(peak, std::fabs(v));
  if (peak < 0.01f) {
    std::printf("the render came out silent\n");
    return 1;
  }
  std::printf("render of a 2-pass test chain (%.1f s of audio) in %d slices of 8 ms: %.0fx real time, worst overrun %.2f ms\n",
              secs, slices, x, std::max(0.0, worst));
  return x >= 40 ? 0 : 1;
}
