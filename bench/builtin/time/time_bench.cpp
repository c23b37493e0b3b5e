// Speed of the time-based effects as a multiple of real time, counting the CPU time of every
// thread of the process (the convolver computes its long blocks on workers).
//
//   time_bench            every measurement, with its target
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "builtin/time/time.h"
#include "media/codec.h"
#include "wa/wa.h"
#include "../effect_run.h"

using namespace timefx;

namespace {

base::ObjP obj(std::initializer_list<std::pair<const char*, base::Value>> kv) {
  auto o = base::newObj();
  for (const auto& [k, v] : kv) o->Set(k, v);
  return o;
}

// Seconds of CPU to render `secs` of input (noise for `noise` seconds, then silence).
double render(const std::string& code, base::ObjP preset, base::ObjP after, double secs, double noise,
              double* tailCpu = nullptr) {
  int64_t frames = int64_t(secs * SR);
  Run r(code, frames, preset);
  if (after) r.in->setParams(*after);
  auto b = wa::CreateBuffer(2, int(noise * SR), SR);
  std::mt19937 g(1);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (auto& c : b->Ch)
    for (auto& x : c) x = u(g);
  auto src = r.ac->CreateBufferSource();
  src->SetBuffer(b);
  src->Connect(r.in->input);
  r.in->output->Connect(r.ac->Destination());
  src->Start(0);
  wa::AudioBuffer out;
  out.SampleRate = SR;
  out.Ch.assign(2, std::vector<float>(size_t(frames)));
  int64_t split = int64_t(noise * SR);
  double t0 = cpuSeconds();
  r.ac->RenderRange(out, 0, split);
  double t1 = cpuSeconds();
  r.ac->RenderRange(out, split, frames);
  double t2 = cpuSeconds();
  if (tailCpu) *tailCpu = t2 - t1;
  return tailCpu ? t1 - t0 : t2 - t0;
}

bool report(const char* what, double x, double target) {
  bool ok = target <= 0 || x >= target;
  if (target > 0) std::printf("%-44s %8.1fx real time  (target %.0fx)%s\n", what, x, target, ok ? "" : "  SLOW");
  else std::printf("%-44s %8.1fx real time\n", what, x);
  return ok;
}

}  // namespace

int main() {
  registerTime();
  bool ok = true;
  const double minute = 60;
  struct Dev {
    const char* what;
    const char* code;
    base::ObjP preset, after;
    double target;
  } devs[] = {
      {"xe-1 echo", "xe-1", nullptr, obj({{"feedback", 0.8}}), 200},
      {"xt-4 delay", "xt-4", nullptr, obj({{"fb", 0.8}}), 200},
      {"xv-1 reverb (defaults)", "xv-1", nullptr, nullptr, 50},
      {"xv-1 reverb (frozen 10 s room)", "xv-1", nullptr, obj({{"freeze", true}}), 0},
      {"xs-1 shimmer", "xs-1", nullptr, nullptr, 50},
      {"xp-24 stairs (good)", "xp-24", nullptr, obj({{"feedback", 0.6}}), 50},
      {"xp-24 stairs (fast)", "xp-24", obj({{"quality", 0.0}}), obj({{"feedback", 0.6}}), 0},
      {"xp-24 stairs (best)", "xp-24", obj({{"quality", 2.0}}), obj({{"feedback", 0.6}}), 0},
  };
  for (const auto& d : devs) ok &= report(d.what, minute / render(d.code, d.preset, d.after, minute, minute), d.target);

  // Impulse renders run on the main thread.
  {
    std::mt19937_64 g(2);
    std::uniform_real_distribution<double> u(0, 1);
    auto t0 = cpuSeconds();
    auto room = xv1Room(SR, 0.4, 0.98, 0.55, false, [&] { return u(g); });  // RT 8.9 s: a 9.9 s impulse
    double dt = cpuSeconds() - t0;
    ok &= report("9 s built-in room, rendered", double(room[0].size()) / SR / dt, 50);
    xv1IR ir;
    ir.sr = SR;
    ir.ch = {std::vector<float>(room[0].begin(), room[0].end())};
    ir.rt = xv1RT60(ir.ch, SR);
    t0 = cpuSeconds();
    auto fz = xv1Render(ir, true, SR, 1, 1, 8000);
    dt = cpuSeconds() - t0;
    ok &= report("frozen 10 s impulse file, rendered", double(fz[0].size()) / SR / dt, 50);
  }

  // Decaying tails: 4 s of silence after 1 s of noise, against the noise's own speed.
  for (const char* code : {"xe-1", "xt-4", "xv-1", "xs-1", "xp-24"}) {
    double tail = 0;
    double noise = render(code, nullptr, obj({{"feedback", 0.9}, {"fb", 0.9}, {"decay", 1.0}}), 5, 1, &tail);
    double rel = (noise / 1) / (tail / 4);
    std::printf("%-44s %8.2f of the noise speed%s\n", (std::string(code) + " silent tail").c_str(), rel,
                rel >= 0.9 ? "" : "  SLOW");
    ok &= rel >= 0.9;
  }
  return ok ? 0 : 1;
}
