// What the effect families' speed benchmarks share: the process's CPU time (every thread, since
// convolvers compute their long blocks on workers) and one effect made on an offline context.
#pragma once
#include <sys/resource.h>

#include <string>
#include <utility>

#include "base/json.h"
#include "devices/devices.h"
#include "wa/wa.h"

inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

constexpr double SR = 48000;

// The effect of that code on a stereo offline context of `frames` at 48 kHz, stopped at 120 bpm,
// made from the preset when one is given.
struct Run {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  Run(const std::string& code, int64_t frames, base::ObjP preset = nullptr) {
    ac = wa::NewOffline(2, frames, SR);
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.playing = [] { return false; };
    if (preset) h.preset = std::move(preset);
    in = devices::findDef(code)->create(h);
  }
};
