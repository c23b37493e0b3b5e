// The wave-terrain synth "xl-3": the processor alone on one thread with eight held voices of the
// default sound (target at least 64 voices a core at 44.1, 48 and 96 kHz), with four moons and
// with the tuned read-out (printed);
// building one land (target under 1/8 of a 60 Hz frame); and what a hidden instance's settle and
// a one-key settings change cost when no land changed (target under 1% of a frame, no land sent).
// The fastest of three runs counts, so a busy moment of the machine does not count against it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/json.h"
#include "builtin/terrain/terrain.h"
#include "wa/wa.h"

using namespace terrain;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double Frame = 1.0 / 60;

double secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Voices a core: eight held voices over 20 s of audio at the rate.
double voicesPerCore(double sr, int moons, bool tuned) {
  double best = 0;
  for (int run = 0; run < 3; run++) {
    xlProc p(sr);
    xlMsg m;
    m.t = xlKind::land;
    m.lv = std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsA, nullptr)));
    p.send(0, m);
    m.which = 1;
    m.lv = std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsB, nullptr)));
    p.send(0, m);
    xlUI u;
    u.moons = moons;
    u.tuned = tuned;
    xlMsg pm;
    pm.t = xlKind::p;
    pm.p = xlParams(u, 12, 120, 1);
    p.send(0, pm);
    for (int i = 0; i < 8; i++) {
      xlMsg on;
      on.t = xlKind::on;
      on.n = 48 + 3 * i;
      on.v = 0.9;
      on.id = i + 1;
      p.send(0, on);
    }
    std::vector<float> L(128), R(128);
    const double audio = 20;
    const int quanta = int(audio * sr / 128);
    auto t0 = Clock::now();
    for (int k = 0; k < quanta; k++) p.render(L.data(), R.data(), 128, k * 128 / sr);
    best = std::max(best, 8 * audio / secs(t0));
  }
  return best;
}

}  // namespace

int main() {
  bool ok = true;
  struct {
    const char* name;
    int moons;
    bool tuned;
    double target;
  } sounds[] = {{"the default sound", 0, false, 64}, {"four moons", 4, false, 0}, {"the tuned read-out", 0, true, 0}};
  for (auto& s : sounds)
    for (double sr : {44100.0, 48000.0, 96000.0}) {
      double v = voicesPerCore(sr, s.moons, s.tuned);
      bool short_ = s.target > 0 && v < s.target;
      ok = ok && !short_;
      if (s.target > 0)
        std::printf("%-20s %6.0f Hz  %7.0f voices a core (target %g)%s\n", s.name, sr, v, s.target, short_ ? "  BELOW TARGET" : "");
      else
        std::printf("%-20s %6.0f Hz  %7.0f voices a core\n", s.name, sr, v);
    }

  auto ac = wa::NewOffline(2, 128, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.preset = base::newObj();
  h.scale = [] { return 1.0; };
  h.bpm = [] { return 120.0; };
  h.edo = [] { return 12; };
  ac->Begin(&h);
  auto in = xl3Create(h);
  ac->End();
  auto d = xl3Of(*in);

  // One land built from its hills: raster, five levels, sent.
  double build = 1e9;
  for (int run = 0; run < 3; run++) {
    const int n = 200;
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) d->buildLand(i % 2, true);
    build = std::min(build, secs(t0) / n);
  }
  bool buildOk = build < Frame / 8;
  ok = ok && buildOk;
  std::printf("building a land: %.3f ms (target under %.3f ms)%s\n", 1000 * build, 1000 * Frame / 8,
              buildOk ? "" : "  BELOW TARGET");

  // A hidden instance settles every painted frame; automation sends one key at a time.
  auto key = base::parseJSON(R"({"shape":0.3})").first.objP();
  struct {
    const char* name;
    std::function<void()> run;
  } calls[] = {{"a hidden settle", [&] { d->settle(); }}, {"a one-key setParams", [&] { in->setParams(*key); }}};
  for (auto& c : calls) {
    c.run();
    int64_t lands = d->landsSent;
    double cost = 1e9;
    for (int run = 0; run < 3; run++) {
      const int n = 500;
      auto t0 = Clock::now();
      for (int i = 0; i < n; i++) c.run();
      cost = std::min(cost, secs(t0) / n);
    }
    int64_t sent = d->landsSent - lands;
    bool good = cost < Frame / 100 && sent == 0;
    ok = ok && good;
    std::printf("%-20s %.4f ms (target under %.4f ms), %lld lands sent (target 0)%s\n", c.name, 1000 * cost,
                1000 * Frame / 100, static_cast<long long>(sent), good ? "" : "  BELOW TARGET");
  }
  if (in->dispose) in->dispose();
  return ok ? 0 : 1;
}
