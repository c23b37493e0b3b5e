// The drum synth: the processor alone on one thread with 40 hits sounding (every model, both kits,
// re-struck as they end), as hits per core in real time at several rates (target: at least 256,
// the 40-hit cap in under a sixth of a core); then `settle` rendering the eight 2 s previews at
// 16 kHz (target: within one 60 Hz frame).
#include <chrono>
#include <cstdio>
#include <vector>

#include "builtin/drums/drums.h"

using namespace drums;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A kit of long voices covering every model: kit A, kit B, and the sample model.
xd8Kit longKit(const xd8Kit& base, bool sample) {
  xd8Kit k = base;
  for (auto& v : k) v.Len = 2;
  if (sample) k[6].Model = 4, k[6].Smp = "s1_1";
  return k;
}

double hitsPerCore(double sr) {
  xd8Proc p(sr);
  xd8Smp s;
  s.sr = sr;
  for (int i = 0; i < int(2 * sr); i++) s.x.push_back(float(0.5 * ((i * 7919) % 1000) / 1000.0));
  std::unordered_map<std::string, const xd8Smp*> one;
  one.emplace("s1_1", &s);
  auto node = one.extract(one.begin());
  p.takeSmp(node);
  xd8Kit a = longKit(xd8KitA(), true), b = longKit(xd8KitB(), false);
  std::vector<std::vector<float>> buf(10, std::vector<float>(128));
  std::vector<wa::Port> outs(9);
  outs[0].n = 2, outs[0].ch[0] = buf[0].data(), outs[0].ch[1] = buf[1].data();
  for (int k = 1; k < 9; k++) outs[size_t(k)].n = 1, outs[size_t(k)].ch[0] = buf[size_t(k) + 1].data();
  const double audio = 20;
  const int quanta = int(audio * sr / 128);
  double t = 0, busy = 0;
  int struck = 0;
  for (int q = 0; q < quanta; q++) {
    // keep 40 hits sounding, alternating kits; the voice choice avoids the hat/open choke
    if (q % 2000 == 0) {
      xd8Kit k = (q / 2000) % 2 ? b : a;
      p.takeKit(k);
    }
    const int order[6] = {0, 1, 2, 5, 6, 7};
    while (p.hs.size() < size_t(kMaxHits)) p.hit(hitMsg{0, order[struck++ % 6], 1, 0});
    auto t0 = Clock::now();
    p.Process({}, outs, t);
    busy += secs(t0);
    t += 128 / sr;
  }
  return kMaxHits * audio / busy;
}

}  // namespace

int main() {
  std::printf("processor alone, 40 hits sounding:\n");
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    double h = hitsPerCore(sr);
    std::printf("  %6.0f Hz  %7.0f hits per core in real time  (40 hits: %.3f of a core; target 256 = 1/6.4)\n", sr, h,
                kMaxHits / h);
  }
  xd8Kit k = xd8KitA();
  for (auto& v : k) v.Len = 2;
  auto t0 = Clock::now();
  const int rounds = 20;
  for (int r = 0; r < rounds; r++)
    for (auto& v : k) xd8Render(nullptr, 16000, v);
  std::printf("eight 2 s previews at 16 kHz: %.2f ms (one 60 Hz frame: 16.7 ms)\n", 1000 * secs(t0) / rounds);
  return 0;
}
