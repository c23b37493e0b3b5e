// A keyboard instrument made through its create function on an offline context of its own (sends
// apply at once), with the host's tempo and transport under the test's control and the interface
// clock pinned.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/panel_window.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace qvtest {

struct KeysRig {
  double sr;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  wa::BufferP buf;
  int64_t pos = 0;
  double tempo = 0;
  bool play = false;
  char owner = 0;

  bool pin = true;  // pins the interface clock at 1000 ms while the rig lives
  KeysRig(devices::InstP (*create)(devices::Host&), double secs, double rate = 48000, base::ObjP preset = nullptr,
          bool pinClock = true)
      : sr(rate), pin(pinClock) {
    if (pin) ui::fixedNow = 1000;
    const int64_t frames = std::max<int64_t>(128, int64_t(secs * sr));
    ac = wa::NewOffline(2, frames, sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return tempo; };
    h.playing = [this] { return play; };
    h.name = "keys";
    h.preset = preset ? preset : base::newObj();
    ac->Begin(&owner);
    in = create(h);
    ac->End();
    buf = wa::CreateBuffer(2, int(frames), sr);
  }
  ~KeysRig() {
    if (in && in->dispose) in->dispose();
    for (int64_t id : h.timers) ui::clearInterval(id);
    if (pin) ui::fixedNow = -1;
  }
  KeysRig(const KeysRig&) = delete;
  KeysRig& operator=(const KeysRig&) = delete;

  // Renders up to the quantum boundary at or after `secs` more seconds.
  void render(double secs) {
    int64_t frame = (pos + int64_t(secs * sr + .5) + 127) / 128 * 128;
    frame = std::min<int64_t>(frame, buf->Length());
    ac->RenderRange(*buf, pos, frame);
    pos = frame;
  }
  // Moves the interface clock on and runs the timers that fell due.
  void wait(double ms) {
    ui::fixedNow += ms;
    ui::runTimers();
  }
};

}  // namespace qvtest
