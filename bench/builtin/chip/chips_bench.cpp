// Each chip alone on one core at 48 kHz with every channel of its widest kind sounding: voices
// a core (channels × the real-time multiple, the fastest of three runs), and the cost of a chip
// change's pre-roll.
#include <chrono>
#include <cstdio>
#include <memory>

#include "builtin/chip/chip.h"

using namespace chip;
using clk = std::chrono::steady_clock;

int main() {
  initTables();
  const double sr = 48000;
  std::printf("%-6s %-10s %5s %10s %12s %12s\n", "chip", "kind", "chans", "x realtime", "voices/core", "pre-roll ms");
  for (auto& m : chipTable()) {
    size_t widest = 0;
    for (size_t k = 0; k < m.kinds.size(); k++)
      if (m.kinds[k].ch.size() > m.kinds[widest].ch.size()) widest = k;
    xnPatch p = xnDefault();
    p.Chip = xnKey(m.key);
    p.Kind = int64_t(widest);
    p.Voices = int64_t(m.kinds[widest].ch.size());
    p.Tone = m.toneDef;
    auto t0 = clk::now();
    auto proc = std::make_unique<xn2Proc>(sr);
    proc->setPatch(p, true);
    double preMs = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    // The FM chip's widest kind leaves the PSG idle: its 24 operators are what costs.
    int chans = int(m.kinds[widest].ch.size());
    for (int i = 0; i < chans; i++) proc->on(48 + 5 * i, 1);
    std::vector<float> l(128), r(128);
    wa::Port port;
    port.ch[0] = l.data();
    port.ch[1] = r.data();
    port.n = 2;
    const int blocks = int(10 * sr / 128);
    // The fastest of three runs of ten seconds: on a shared machine the others only add waits.
    double secs = 1e30;
    for (int run = 0; run < 3; run++) {
      auto t1 = clk::now();
      for (int b = 0; b < blocks; b++) {
        if (b % 375 == 0)  // a held note stays held: re-strike now and then as a player would
          for (int i = 0; i < chans; i++) proc->on(48 + 5 * i, 1);
        proc->Process({}, std::span<const wa::Port>(&port, 1), (run * blocks + b) * 128 / sr);
      }
      secs = std::min(secs, std::chrono::duration<double>(clk::now() - t1).count());
    }
    double rt = (blocks * 128 / sr) / secs;
    std::printf("%-6s %-10s %5d %10.1f %12.0f %12.1f%s\n", m.key, m.kinds[widest].id, chans, rt, rt * chans, preMs,
                rt * chans >= 256 ? "" : "   below 256");
  }
  return 0;
}
