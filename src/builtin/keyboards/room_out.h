// The output stage the organ and the string machine share: the dry sound and a small room (a
// convolver over a decaying noise response) summed, a gentle compressor and the output gain.
// Main thread.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "base/random.h"
#include "devices/frames.h"
#include "wa/compressor.h"
#include "wa/convolver.h"
#include "wa/nodes.h"
#include "wa/wa.h"

namespace keyboards {

// A synthetic, decorrelated stereo room response of `secs` seconds whose noise decays with
// `power`, drawn from `seed`.
inline wa::BufferP roomIR(double rate, double secs, double power, uint64_t seed) {
  std::mt19937_64 g(seed);
  auto b = std::make_shared<wa::AudioBuffer>();
  b->SampleRate = rate;
  double nn = rate * secs;
  int64_t n = std::isfinite(nn) && nn > 0 ? int64_t(nn) : 0;
  b->Ch.assign(2, std::vector<float>(size_t(n)));
  for (auto& ch : b->Ch) {
    double y = 0;
    for (int64_t j = 0; j < n; j++) {
      double r = double(g() >> 11) * 0x1.0p-53;
      double t = double(j) / double(n);
      y += (2 * r - 1 - y) * (0.9 - 0.8 * t);
      ch[size_t(j)] = float(std::pow(1 - t, power) * y);
    }
  }
  return b;
}

struct roomOut {
  wa::NodeP sum, wet, comp, outG;
  wa::ConvolverP conv;
  double rate = 48000, secs = 0, power = 0;
  std::optional<uint64_t> seed;  // what the response was drawn from
  // Draws the response from `s`, unless it already was (building one is not cheap). Main thread;
  // a fresh start passes its seed, so an export hears the same room in every run of the program.
  void reseed(uint64_t s) {
    if (!conv || seed == s) return;
    conv->SetBuffer(roomIR(rate, secs, power, s));
    seed = s;
  }
};

// From `src` to `to` (when given): a room of `secs` seconds whose noise decays with `power`,
// heard at `wetGain` beside the dry sound; its response drawn from a seed of the process's
// random source.
inline roomOut makeRoomOut(wa::Context& ac, const wa::NodeP& src, const wa::NodeP& to, double secs, double power,
                           double wetGain) {
  auto sum = ac.CreateGain();
  auto conv = ac.CreateConvolver();
  roomOut out;
  out.conv = conv;
  out.rate = ac.SampleRate, out.secs = secs, out.power = power;
  out.reseed(uint64_t(base::rndInt(int64_t(1) << 62)));
  auto wet = ac.CreateGain();
  wet->Gain.SetValue(wetGain);
  auto comp = ac.CreateDynamicsCompressor();
  comp->Threshold.SetValue(-10);
  comp->Ratio.SetValue(4);
  comp->Knee.SetValue(8);
  auto outG = ac.CreateGain();
  outG->Gain.SetValue(0.9);
  src->Connect(sum);
  src->Connect(conv);
  conv->Connect(wet);
  wet->Connect(sum);
  sum->Connect(comp);
  comp->Connect(outG);
  if (to) outG->Connect(to);
  out.sum = sum, out.wet = wet, out.comp = comp, out.outG = outG;
  return out;
}

}  // namespace keyboards
