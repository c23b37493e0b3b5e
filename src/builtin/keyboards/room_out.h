// The output stage the organ and the string machine share: the dry sound and a small room (a
// convolver over a decaying noise response) summed, a gentle compressor and the output gain.
// Main thread.
#pragma once
#include <memory>

#include "devices/frames.h"
#include "wa/compressor.h"
#include "wa/convolver.h"
#include "wa/nodes.h"
#include "wa/wa.h"

namespace keyboards {

struct roomOut {
  wa::NodeP sum, wet, comp, outG;
};

// From `src` to `to` (when given): a room of `secs` seconds whose noise decays with `power`,
// heard at `wetGain` beside the dry sound.
inline roomOut makeRoomOut(wa::Context& ac, const wa::NodeP& src, const wa::NodeP& to, double secs, double power,
                           double wetGain) {
  auto sum = ac.CreateGain();
  auto conv = ac.CreateConvolver();
  conv->SetBuffer(std::make_shared<wa::AudioBuffer>(devices::makeRoomIR(ac.SampleRate, secs, power)));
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
  return {sum, wet, comp, outG};
}

}  // namespace keyboards
