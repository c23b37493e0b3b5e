// The synthesisers made through their create functions on their own offline contexts at 48 kHz, with
// what their tests share: sound edits that settle at once, notes, and renders read quantum by quantum.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/random.h"
#include "devices/synths/xz2dev.h"
#include "devices/synths/sweep.h"
#include "devices/time/model.h"
#include "wa/wa.h"

namespace qvtest {

// A synthesiser made through its create function on its own offline context at 48 kHz, with
// every message its device sends recorded in `sent`.
template <class D, class M>
struct SynthRig {
  static constexpr double sr = 48000;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  std::shared_ptr<D> d;
  wa::BufferP buf;
  int64_t pos = 0;
  double bpmV = 120;
  bool play = false;
  std::vector<M> sent;

  // procOut: the processor's output goes straight to the destination, past the effects.
  SynthRig(double secs, bool procOut, base::ObjP preset, devices::InstP (*create)(devices::Host&),
           std::shared_ptr<D> (*of)(const devices::Inst&)) {
    int64_t frames = int64_t(secs * sr);
    ac = wa::NewOffline(2, frames, sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpmV; };
    h.playing = [this] { return play; };
    h.preset = std::move(preset);
    ac->Begin(&h);
    in = create(h);
    ac->End();
    d = of(*in);
    d->tap = [this](const M& m) { sent.push_back(m); };
    if (procOut) {
      d->node->Disconnect();
      d->node->Connect(ac->Destination());
    }
    buf = wa::CreateBuffer(2, int(frames), sr);
  }
  SynthRig(const SynthRig&) = delete;
  SynthRig& operator=(const SynthRig&) = delete;

  double now() const { return double(pos) / sr; }
  void render(double secs) { renderTo(pos + int64_t(secs * sr + .5)); }
  void renderTo(int64_t frame) {
    frame = (frame + 127) / 128 * 128;
    ac->RenderRange(*buf, pos, frame);
    pos = std::min<int64_t>(frame, buf->Length());
  }
  const std::vector<float>& L() const { return buf->Ch[0]; }
  const std::vector<float>& R() const { return buf->Ch[1]; }
  std::vector<float> part(int ch, int64_t from, int64_t to) const {
    const auto& c = buf->Ch[size_t(ch)];
    return {c.begin() + from, c.begin() + std::min<int64_t>(to, int64_t(c.size()))};
  }
};

struct XzRig : SynthRig<synths::xz2Dev, synths::xzMsg> {
  explicit XzRig(double secs, bool procOut = true, base::ObjP preset = nullptr)
      : SynthRig(secs, procOut, std::move(preset), synths::xz2Create, synths::xzDevOf) {}

  // Replaces the sound by the default one changed by fn, settled at once.
  void sound(const std::function<void(synths::xzS&)>& fn) {
    d->cur = synths::xzInit();
    fn(d->cur);
    d->mark();
    d->settle();
  }
};

// A sine note: the first frame of "basic" on oscillator A at a low level, B off, the filter open.
inline void sineSound(synths::xzS& s, double lvl = .01) {
  s.A.Tab = "basic", s.A.Pos = 0, s.A.Lvl = lvl;
  s.B.Lvl = 0;
  s.F.Mode = 0, s.F.Cut = 1, s.F.Res = 0, s.F.Key = 0, s.F.Drv = 0;
  s.E1 = {0, 0, 1, 0};
}

inline double noteOf(double hz) { return 69 + 12 * std::log2(hz / 440); }

}  // namespace qvtest
