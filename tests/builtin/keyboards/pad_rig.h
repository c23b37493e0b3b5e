// "ro-6" made through its create function on a context of its own: offline for renders, or a
// real-time one (suspended, so edits apply at once) whose drains free the nodes let go of.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "builtin/keyboards/keyboards.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace qvtest {

struct PadRig {
  double sr;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  keyboards::xp6DevP d;
  wa::BufferP buf;
  int64_t pos = 0;
  char owner = 0;

  // secs 0: a real-time context.
  explicit PadRig(double secs, double rate = 48000, base::ObjP preset = nullptr) : sr(rate) {
    int64_t frames = int64_t(secs * sr);
    ac = secs > 0 ? wa::NewOffline(2, frames, sr) : wa::NewContext(sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.name = "pad";
    h.preset = preset ? preset : base::newObj();
    ac->Begin(&owner);
    in = keyboards::xp6Create(h);
    ac->End();
    d = keyboards::xp6Of(*in);
    if (frames > 0) buf = wa::CreateBuffer(2, int(frames), sr);
  }
  PadRig(const PadRig&) = delete;
  PadRig& operator=(const PadRig&) = delete;

  // Renders up to the quantum boundary at or after `secs` more seconds.
  void render(double secs) {
    int64_t frame = (pos + int64_t(secs * sr + .5) + 127) / 128 * 128;
    frame = std::min<int64_t>(frame, buf->Length());
    ac->RenderRange(*buf, pos, frame);
    pos = frame;
  }
  void renderTo(double t) { render(t - double(pos) / sr); }
};

}  // namespace qvtest
