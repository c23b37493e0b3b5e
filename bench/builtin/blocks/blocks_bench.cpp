// The block synth's engine on one thread: each built-in sound with eight held voices as voices
// per core in real time (target for "string and saw" at 48 kHz: at least 128), a 32-block rack
// with eight delays, and the cost of a new graph: its compile on the main thread (target: within
// a 60 Hz frame) and its hand-over on the audio thread (target: under 5 % of a quantum).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "builtin/blocks/blocks.h"

using namespace blocks;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// The calling thread's CPU time in seconds: what other work on a busy machine takes is not counted.
double cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct run {
  xwEng eng;
  std::vector<xwShape> shape;
  xwRack rack;
  double sr;
  explicit run(double rate) : eng(rate), sr(rate) {
    rack.rate = rate;
    rack.sample = std::make_shared<const std::vector<float>>(xwTine(rate));
    rack.out = [this](xwMsg&& m) {
      if (xwPrepare(m, shape, sr)) eng.send(m, 0);
    };
  }
};

// Ten seconds of sound in five runs of two; the fastest run counts, so what a busy machine's other
// work costs this thread (shared caches, a sibling thread on the core) counts least.
double voicesPerCore(run& r, int voices) {
  for (int i = 0; i < voices; i++) r.eng.noteOn(48 + 3 * i, 0.9);
  std::vector<float> L(128), R(128);
  const double audio = 2;
  const int quanta = int(audio * r.sr / 128);
  double best = 1e300;
  int64_t k = 0;
  for (int run = 0; run < 5; run++) {
    double t0 = cpu();
    for (int j = 0; j < quanta; j++, k++) r.eng.render(L.data(), R.data(), double(k) * 128 / r.sr);
    best = std::min(best, cpu() - t0);
  }
  return voices * audio / best;
}

xwState bigRack(xwRack& r) {
  xwState s = r.freshRack();
  s.Keys->put("voices", 1);
  const char* chain[] = {"wave", "filter", "delay", "drive", "delay", "comb", "delay", "fold", "delay", "amp", "ring", "delay", "filter", "delay"};
  for (const char* t : chain) s.Voice.push_back(r.mkBlock(t));
  while (xwBlocksIn(s.Voice).size() < 24) s.Voice.push_back(r.mkBlock("filter"));
  const char* shared[] = {"delay", "chorus", "delay", "verb", "width", "filter", "drive", "comb"};
  for (const char* t : shared) s.Shared.push_back(r.mkBlock(t));
  for (const char* t : {"env", "lfo", "random", "steps"}) s.Mods.push_back(r.mkBlock(t));
  s.Plugs = {xwRack::mkPlug(s.Mods[0], s.Voice[9], "amt", 1), xwRack::mkPlug(s.Mods[1], s.Voice[1], "cut", 0.3),
             xwRack::mkPlug(s.Mods[2], s.Voice[0], "pitch", 0.01), xwRack::mkPlug(s.Mods[3], s.Voice[12], "cut", 0.2)};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // "blocks_bench first": the first sound at 48 kHz alone, for a profiler.
  bool first = argc > 1 && std::string_view(argv[1]) == "first";
  for (double sr : {44100.0, 48000.0, 96000.0})
    for (size_t i = 0; i < xwSounds.size(); i++) {
      if (first && (i > 0 || sr != 48000)) continue;
      run r(sr);
      r.rack.st = xwSounds[i].make(r.rack);
      r.rack.st.Keys->put("voices", 1);
      r.rack.sendGraph();
      std::printf("%-15s %6.0f Hz  %7.0f voices per core%s\n", xwSounds[i].name, sr, voicesPerCore(r, 8),
                  i == 0 && sr == 48000 ? " (target 128)" : "");
    }
  if (first) return 0;
  {
    run r(48000);
    r.rack.st = bigRack(r.rack);
    r.rack.sendGraph();
    std::printf("32 blocks, 8 delays  48000 Hz  %7.0f voices per core\n", voicesPerCore(r, 8));
    // A new graph with one value changed: the compile, then the hand-over.
    const int n = 200;
    double comp = 0, swap = 0, worst = 0;
    for (int k = 0; k < n; k++) {
      r.rack.st.Voice[1]->put("cut", 0.3 + 0.001 * k);
      auto g = std::make_shared<xwGraph>(r.rack.buildGraph());
      xwMsg m;
      m.t = "graph";
      m.g = g;
      auto t0 = Clock::now();
      xwPrepare(m, r.shape, 48000);
      comp += secs(t0);
      auto t1 = Clock::now();
      r.eng.send(m, 0);
      double s = secs(t1);
      swap += s;
      worst = std::max(worst, s);
    }
    double quantum = 128 / 48000.0;
    std::printf("graph compile %8.3f ms (target under 16.7 ms)\n", 1000 * comp / n);
    std::printf("graph hand-over %8.1f us, worst %.1f us: %.2f %% of a quantum (target under 5 %%)\n", 1e6 * swap / n,
                1e6 * worst, 100 * swap / n / quantum);
  }
  return 0;
}
