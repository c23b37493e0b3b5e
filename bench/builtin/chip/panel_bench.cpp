// The chip synth's panel: a whole paint with a SID note sounding against a tenth of a 60 Hz
// frame, and a chip change's settle (prepared processor, 0.3 s pre-roll) against one frame.
#include <chrono>
#include <cstdio>

#include "builtin/chip/device.h"
#include "wa/context.h"

using namespace chip;
using clk = std::chrono::steady_clock;

int main() {
  initTables();
  auto ac = wa::NewOffline(2, 48000, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.playing = [] { return true; };
  ac->Begin(&h);
  auto in = xn2Create(h);
  ac->End();
  auto d = xnDevOf(*in);
  d->setChip("6581");
  d->settle();
  in->noteOn(60, 1);
  ui::Ctx c;
  c.beginSize(900, 560);
  const int n = 200;
  auto t0 = clk::now();
  for (int i = 0; i < n; i++) {
    c.reset();
    d->paint(c, 868, 500);
  }
  double paintMs = std::chrono::duration<double, std::milli>(clk::now() - t0).count() / n;
  const char* keys[] = {"nes", "gb", "6581", "gen", "snes", "pce", "tia", "ay", "sms", "8580"};
  double worst = 0;
  for (const char* k : keys) {
    d->setChip(k);
    auto t1 = clk::now();
    d->settle();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(clk::now() - t1).count());
  }
  std::printf("paint with a sid note: %.3f ms (budget %.3f ms)\n", paintMs, 1000.0 / 60 / 10);
  std::printf("chip change settle, worst of ten chips: %.3f ms (budget %.3f ms)\n", worst, 1000.0 / 60);
  return 0;
}
