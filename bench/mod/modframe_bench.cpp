// modFrame over 16 channels, each with 6 parameter devices, 8 macros and 2 LFOs of 8 targets each,
// against the budget of a twentieth of a 60 Hz frame on one core.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "mod/mod.h"
#include "song/song.h"

namespace {

// Times mod::modFrame on a song built in memory and exits with 1 when the mean pass is over the
// budget. main registers three small device kinds, fills the channels through song::mkDev, then
// points the modulation sources of each channel at parameters of that channel's own devices. The
// sources compute their values from the time handed to tick, and main moves this clock one frame
// ahead before each pass, so the modulation follows simulated time and only the measurement reads
// the real clock.
double now = 0;

// A device of eight float values.
devices::InstP paramDev(devices::Host&) {
  auto i = std::make_shared<devices::Inst>();
  // The closures below share this vector, so what setParams writes is what getParams and vals
  // report next; it lives as long as they do.
  auto v = std::make_shared<std::vector<double>>(8, 0.5);
  auto obj = [v] {
    auto o = base::newObj();
    for (size_t k = 0; k < v->size(); k++) o->kv.push_back({"k" + std::to_string(k), base::Value((*v)[k])});
    return o;
  };
  i->getParams = obj;
  i->vals = obj;
  // The digit of the key is the index, so "k3" sets the fourth value; parameters that o does not
  // name keep theirs.
  i->setParams = [v](const base::Obj& o) {
    for (auto& e : o.kv)
      if (e.K.size() == 2 && e.K[0] == 'k' && e.V.num()) (*v)[size_t(e.K[1] - '0')] = *e.V.num();
  };
  return i;
}

devices::InstP sourceDev(const std::string& kind, int n, double rate) {
  auto i = std::make_shared<devices::Inst>();
  i->getParams = [] { return base::newObj(); };
  i->setParams = [](const base::Obj&) {};
  for (int s = 0; s < n; s++) {
    auto src = std::make_shared<mod::modSrc>();
    src->kind = kind;
    src->span = kind == "lfo" ? std::array<double, 2>{-1, 1} : std::array<double, 2>{0, 1};
    src->max = kind == "lfo" ? 8 : 0;
    // A raw pointer because src owns tick: capturing the shared pointer would make a cycle that
    // never frees the source.
    mod::modSrc* sp = src.get();
    // Spreads the rates so that the sources drift apart: eight macros at 0.3 run from 0.3 to 0.51
    // Hz.
    double r = rate * (1 + s * 0.1);
    src->tick = [sp, r, kind](double t, double) {
      double x = std::sin(6.283185307179586 * r * t);
      sp->val = kind == "lfo" ? x : 0.5 + 0.5 * x;
    };
    mod::modRegister(i.get(), src);
  }
  return i;
}

}  // namespace

int main() {
  devices::registerKind({"bp-1", "effect", "params", 900, 300, false, paramDev});
  devices::registerKind({"bl-1", "effect", "lfo", 900, 300, false, [](devices::Host&) { return sourceDev("lfo", 1, 2); }});
  devices::registerKind({"bm-1", "effect", "strip", 900, 300, false, [](devices::Host&) { return sourceDev("macro", 8, 0.3); }});
  mod::hooks.now = [] { return now; };
  for (int c = 0; c < 16; c++) {
    auto t = std::make_shared<song::Track>();
    t->name = "ch" + std::to_string(c);
    song::tracks.push_back(t);
    for (int d = 0; d < 6; d++) t->fx.push_back(song::mkDev(*t, "bp-1", base::newObj(), nullptr));
    for (int d = 0; d < 2; d++) t->fx.push_back(song::mkDev(*t, "bl-1", base::newObj(), nullptr));
    t->masterDev = song::mkDev(*t, "bm-1", base::newObj(), nullptr);
    int n = 0;
    for (auto* s : mod::modSources(*t))
      for (int k = 0; k < 8; k++, n++) {
        mod::modTgt g;
        // The parameter devices were pushed before the LFOs, so n % 6 picks only them. At n = 13,
        // k = 5 the target is device 1, parameter (2 + 5) % 8 = "k7".
        auto& d = t->fx[size_t(n % 6)];
        g.d = d.get();
        g.life = d->life;
        g.k = "k" + std::to_string((n / 6 + k) % 8);
        g.amt = 0.2;
        g.lo = 0.1;
        g.hi = 0.9;
        s->tg.push_back(g);
      }
  }
  const int passes = 3000;
  // One simulated second of passes runs untimed, keeping first-pass costs out of the mean.
  for (int i = 0; i < 60; i++) {
    now += 1.0 / 60;
    mod::modFrame();
  }
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; i++) {
    now += 1.0 / 60;
    mod::modFrame();
  }
  double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
  double budget = 1.0 / 60 / 20;
  std::printf("modFrame, 16 channels x (6 devices, 8 macros, 2 lfos, 80 targets): %.1f us a pass, "
              "%.2f of the budget of %.0f us%s\n",
              per * 1e6, per / budget, budget * 1e6, per <= budget ? "" : "  OVER BUDGET");
  song::tracks.clear();
  return per <= budget ? 0 : 1;
}
