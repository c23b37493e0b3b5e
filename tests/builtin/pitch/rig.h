// A device of this family on its own offline context, made through the registry like a channel
// makes it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "builtin/pitch/pitch.h"
#include "devices/devices.h"
#include "wa/wa.h"

namespace qvtest {

struct PitchRig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;

  PitchRig(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000, double rate = 48000) {
    static bool once = [] {
      pitch::registerPitch();
      return true;
    }();
    (void)once;
    ac = wa::NewOffline(2, frames, rate);
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.preset = std::move(preset);
    ac->Begin(&h);
    if (auto def = devices::findDef(code)) in = def->create(h);
    ac->End();
  }
  // Plays interleaved stereo into the device from the start; the output goes to the destination.
  void feed(const std::vector<float>& x) {
    auto b = wa::CreateBuffer(2, int(x.size() / 2), ac->SampleRate);
    for (size_t i = 0; i < x.size() / 2; i++) b->Ch[0][i] = x[2 * i], b->Ch[1][i] = x[2 * i + 1];
    auto src = ac->CreateBufferSource();
    src->SetBuffer(b);
    src->Connect(in->input);
    in->output->Connect(ac->Destination());
    src->Start(0);
  }
  PitchRig(const PitchRig&) = delete;
  PitchRig& operator=(const PitchRig&) = delete;
};

inline base::ObjP parse(const std::string& json) {
  auto [v, ok] = base::parseJSON(json);
  return ok ? v.objP() : nullptr;
}
inline std::string text(const base::ObjP& o) { return o ? base::toJSON(base::Value(o)) : ""; }

// Interleaved stereo of a sine.
inline std::vector<float> sine(double f, double secs, double sr, double amp = 0.5) {
  std::vector<float> x(2 * size_t(secs * sr));
  for (size_t i = 0; i < x.size() / 2; i++) x[2 * i] = x[2 * i + 1] = float(amp * std::sin(2 * M_PI * f * double(i) / sr));
  return x;
}

}  // namespace qvtest
