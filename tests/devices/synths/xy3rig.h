// The modular synth made through xy3Create on its own offline context at 48 kHz, with what its
// tests share: patches that settle at once, notes, and renders read quantum by quantum.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/synths/xy3dev.h"
#include "devices/synths/sweep.h"
#include "devices/time/model.h"
#include "wa/wa.h"

namespace qvtest {

struct XyRig {
  static constexpr double sr = 48000;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  std::shared_ptr<synths::xy3Dev> d;
  wa::BufferP buf;
  int64_t pos = 0;
  double bpmV = 120;
  bool play = false;
  std::vector<synths::xyMsg> sent;

  // procOut: the processor's output goes straight to the destination, past the effects.
  explicit XyRig(double secs, bool procOut = true, base::ObjP preset = nullptr) {
    int64_t frames = int64_t(secs * sr);
    ac = wa::NewOffline(2, frames, sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpmV; };
    h.playing = [this] { return play; };
    h.preset = std::move(preset);
    ac->Begin(&h);
    in = synths::xy3Create(h);
    ac->End();
    d = synths::xyDevOf(*in);
    d->tap = [this](const synths::xyMsg& m) { sent.push_back(m); };
    if (procOut) {
      d->node->Disconnect();
      d->node->Connect(ac->Destination());
    }
    buf = wa::CreateBuffer(2, int(frames), sr);
  }
  XyRig(const XyRig&) = delete;
  XyRig& operator=(const XyRig&) = delete;

  // Replaces the patch by a blank one changed by fn, settled at once.
  void patch(const std::function<void(synths::xyS&)>& fn) {
    d->cur = synths::xyBlank();
    fn(d->cur);
    d->mark();
    d->settle();
  }
  double now() const { return double(pos) / sr; }
  void render(double secs) { renderTo(pos + int64_t(secs * sr + .5)); }
  void renderTo(int64_t frame) {
    frame = (frame + 127) / 128 * 128;
    ac->RenderRange(*buf, pos, frame);
    pos = std::min<int64_t>(frame, buf->Length());
  }
  const std::vector<float>& L() const { return buf->Ch[0]; }
  const std::vector<float>& R() const { return buf->Ch[1]; }
  const std::vector<synths::xyVoice*>& voices() const { return d->proc->voices(); }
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

inline double xyNoteOf(double hz) { return 69 + 12 * std::log2(hz / 440); }

}  // namespace qvtest
