// Speed of the distortion and lo-fi effects as a multiple of real time, counting the CPU time of
// every thread of the process (the vapor tape's wash room convolves on workers), the vapor tape's
// creation (its 8 s tape and 5.5 s response), and the speed of their tails in silence; the drive
// at its defaults and on its other paths, the crush, the fattener.
//
//   distortion_bench           every measurement, with its target
//   distortion_bench xg-1 ...  only the rows of those devices
#include <cstdio>
#include <random>
#include <string>

#include "builtin/distortion/distortion.h"
#include "devices/devices.h"
#include "wa/wa.h"
#include "../effect_run.h"

namespace {

// Seconds of CPU to render `secs` (noise for `noise` seconds, then silence); the silence's share
// in tailCpu when given.
double render(const std::string& code, double secs, double noise, double* tailCpu = nullptr, const char* preset = nullptr) {
  const int64_t frames = int64_t(secs * SR);
  Run r(code, frames, preset ? base::parseJSON(preset).first.objP() : nullptr);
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
  const int64_t split = int64_t(noise * SR);
  const double t0 = cpuSeconds();
  r.ac->RenderRange(out, 0, split);
  const double t1 = cpuSeconds();
  r.ac->RenderRange(out, split, frames);
  const double t2 = cpuSeconds();
  if (tailCpu) *tailCpu = t2 - t1;
  return tailCpu ? t1 - t0 : t2 - t0;
}

bool report(const char* what, double x, double target) {
  const bool ok = target <= 0 || x >= target;
  if (target > 0) std::printf("%-44s %8.1fx real time  (target %.0fx)%s\n", what, x, target, ok ? "" : "  SLOW");
  else std::printf("%-44s %8.1fx real time\n", what, x);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  distortion::registerDistortion();
  const auto wanted = [&](const char* code) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; i++)
      if (std::string(argv[i]) == code) return true;
    return false;
  };
  bool ok = true;
  const double minute = 60;
  struct Dev {
    const char* what;
    const char* code;
    double target;
  } devs[] = {{"xg-1 fattener", "xg-1", 200}, {"xc-60 tape", "xc-60", 200}, {"xn-1 dust", "xn-1", 200},
              {"xj-2 vapor tape (defaults)", "xj-2", 50}};
  for (const auto& d : devs)
    if (wanted(d.code)) ok &= report(d.what, minute / render(d.code, minute, minute), d.target);
  struct Set {
    const char* what;
    const char* code;
    const char* preset;
    double target;
  } sets[] = {{"xd-1 drive (defaults)", "xd-1", nullptr, 40},
              {"xd-1 drive (split, tilts, ms 1)", "xd-1", R"({"split":0.4,"tiltin":0.8,"tiltout":0.3,"ms":1})", 40},
              {"xd-1 drive (fold, crush, dynamic)", "xd-1", R"({"fold":0.6,"crush":0.5,"dyn":0.5})", 0},
              {"xb-12 crush (defaults)", "xb-12", nullptr, 200},
              {"xb-12 crush (jitter, dither)", "xb-12", R"({"jitter":0.4,"dither":1})", 200}};
  for (const auto& d : sets)
    if (wanted(d.code)) ok &= report(d.what, minute / render(d.code, minute, minute, nullptr, d.preset), d.target);

  if (wanted("xj-2")) {
    const double t0 = cpuSeconds();
    Run r("xj-2", 128);
    std::printf("%-44s %8.1f ms\n", "xj-2 created (8 s tape, 5.5 s response)", 1000 * (cpuSeconds() - t0));
  }

  // Tails: 4 s of silence after 1 s of noise, against the noise's own speed.
  for (const char* code : {"xc-60", "xn-1", "xj-2", "xd-1", "xb-12", "xg-1"}) {
    if (!wanted(code)) continue;
    double tail = 0;
    const double noise = render(code, 5, 1, &tail);
    const double rel = (noise / 1) / (tail / 4);
    std::printf("%-44s %8.2f of the noise speed%s\n", (std::string(code) + " silent tail").c_str(), rel,
                rel >= 0.9 ? "" : "  SLOW");
    ok &= rel >= 0.9;
  }
  return ok ? 0 : 1;
}
