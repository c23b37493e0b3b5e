// A device of this family on its own offline context, made through the registry like a channel
// makes it.
#pragma once
#include <string>

#include "builtin/motion/motion.h"
#include "builtin/effect_rig.h"

namespace qvtest {

struct MotionRig : EffectRig {
  explicit MotionRig(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000, double rate = 48000)
      : EffectRig(motion::registerMotion, code, std::move(preset), frames, rate) {}
};

}  // namespace qvtest
