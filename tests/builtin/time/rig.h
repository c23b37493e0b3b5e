// A device of this family on its own offline context, made through the registry like a channel
// makes it: the host answers with a tempo the test sets.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "builtin/time/time.h"
#include "devices/frames.h"
#include "wa/wa.h"

namespace qvtest {

struct TimeRig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  double bpmV = 120;
  int edits = 0;

  TimeRig(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000, double bpm = 120)
      : bpmV(bpm) {
    static bool once = [] {
      timefx::registerTime();
      return true;
    }();
    (void)once;
    ac = wa::NewOffline(2, frames, 48000);
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpmV; };
    h.edited = [this] { edits++; };
    h.preset = std::move(preset);
    if (auto def = devices::findDef(code)) in = def->create(h);
  }
  // Plays the mono sound into the device (both sides) from `at` seconds; the device's output
  // goes to the destination.
  wa::BufferSourceP feed(const std::vector<float>& mono, double at = 0) {
    auto b = wa::CreateBuffer(2, int(mono.size()), 48000);
    b->Ch[0] = mono;
    b->Ch[1] = mono;
    auto src = ac->CreateBufferSource();
    src->SetBuffer(b);
    src->Connect(in->input);
    in->output->Connect(ac->Destination());
    src->Start(at);
    return src;
  }
  TimeRig(const TimeRig&) = delete;
  TimeRig& operator=(const TimeRig&) = delete;
};

}  // namespace qvtest
