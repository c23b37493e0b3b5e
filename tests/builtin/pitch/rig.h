// A device of this family on its own offline context, made through the registry like a channel
// makes it.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "builtin/pitch/pitch.h"
#include "builtin/effect_rig.h"

namespace qvtest {

struct PitchRig : EffectRig {
  explicit PitchRig(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000, double rate = 48000)
      : EffectRig(pitch::registerPitch, code, std::move(preset), frames, rate) {}
};

// Interleaved stereo of a sine.
inline std::vector<float> sine(double f, double secs, double sr, double amp = 0.5) {
  std::vector<float> x(2 * size_t(secs * sr));
  for (size_t i = 0; i < x.size() / 2; i++) x[2 * i] = x[2 * i + 1] = float(amp * std::sin(2 * M_PI * f * double(i) / sr));
  return x;
}

}  // namespace qvtest
