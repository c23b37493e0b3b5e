// The modular synth made through xy3Create (the rig of rig.h), with patches that settle at once and
// the one-generator patch its sound tests start from.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builtin/synths/rig.h"
#include "builtin/synths/modular_device.h"

namespace qvtest {

struct XyRig : SynthRig<synths::xy3Dev, synths::xyMsg> {
  explicit XyRig(double secs, bool procOut = true, base::ObjP preset = nullptr)
      : SynthRig(secs, procOut, std::move(preset), synths::xy3Create, synths::xyDevOf) {}

  // Replaces the patch by a blank one changed by fn, settled at once.
  void patch(const std::function<void(synths::xyS&)>& fn) {
    d->cur = synths::xyBlank();
    fn(d->cur);
    d->mark();
    d->settle();
  }
};

// A patch of one generator in lane 0 with a flat amplitude envelope (1 ms attack, full sustain,
// 1 ms release), no effects; the generator is returned for further changes.
inline synths::xyGen& oneGen(synths::xyS& s, const std::string& type, double lvl = 1, double shape = 0,
                             double det = 0, int uni = 1) {
  s.Gens.push_back(s.gen(type, 0, uni, "basic", lvl, shape, .5, det));
  s.Amp = {0, 0, 1, 0};
  s.Reverb = 0;
  return s.Gens.back();
}

}  // namespace qvtest
