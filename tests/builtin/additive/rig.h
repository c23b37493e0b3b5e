// The additive instruments made through their create functions on their own offline contexts,
// every message their devices send recorded, and processors run alone.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "builtin/additive/additive_bass.h"
#include "builtin/additive/curtain_synth.h"
#include "wa/wa.h"

namespace qvtest {

// D is the device's type and M its message type; create makes an instance and of finds the device
// behind it. A test sets bpmV or edoV, calls render, then reads sent or rms.
template <class D, class M>
struct AddRig {
  double sr;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  std::shared_ptr<D> d;
  wa::BufferP buf;
  // Frames rendered so far, which is also where the next render starts in buf.
  int64_t pos = 0;
  double bpmV = 120;
  int edoV = 12;
  std::vector<M> sent;

  AddRig(double secs, double rate, base::ObjP preset, devices::InstP (*create)(devices::Host&),
         std::shared_ptr<D> (*of)(const devices::Inst&))
      : sr(rate) {
    int64_t frames = int64_t(secs * sr);
    ac = wa::NewOffline(2, frames, sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpmV; };
    h.edo = [this] { return edoV; };
    h.playing = [] { return false; };
    h.preset = std::move(preset);
    ac->Begin(&h);
    in = create(h);
    ac->End();
    d = of(*in);
    // Hooked up after create has returned, so sent starts empty whatever the device sent while it
    // was being made.
    d->tap = [this](const M& m) { sent.push_back(m); };
    buf = wa::CreateBuffer(2, int(frames), sr);
  }
  // The host callbacks and the tap capture this, so a copy would go on reading and filling the
  // first rig.
  AddRig(const AddRig&) = delete;
  AddRig& operator=(const AddRig&) = delete;

  double now() const { return double(pos) / sr; }
  void render(double secs) {
    // Rounds the end up to a whole block of 128 frames: 0.01 s from 0 at 48000 is 480 frames and
    // renders 512. The length of buf cuts the range short, and once it is reached later calls get
    // an empty range.
    int64_t frame = (pos + int64_t(secs * sr + .5) + 127) / 128 * 128;
    frame = std::min<int64_t>(frame, buf->Length());
    ac->RenderRange(*buf, pos, frame);
    pos = frame;
  }
  double rms(int ch, int64_t from, int64_t to) const {
    const auto& c = buf->Ch[size_t(ch)];
    double s = 0;
    to = std::min<int64_t>(to, int64_t(c.size()));
    for (int64_t i = from; i < to; i++) s += double(c[size_t(i)]) * c[size_t(i)];
    return to > from ? std::sqrt(s / double(to - from)) : 0;
  }
};

struct BassRig : AddRig<additive::xr2Dev, additive::xrMsg> {
  explicit BassRig(double secs, double rate = 48000, base::ObjP preset = nullptr)
      : AddRig(secs, rate, std::move(preset), additive::xr2Create, additive::xr2Of) {}
};
struct CurtainRig : AddRig<additive::xo3Dev, additive::xoMsg> {
  explicit CurtainRig(double secs, double rate = 48000, base::ObjP preset = nullptr)
      : AddRig(secs, rate, std::move(preset), additive::xo3Create, additive::xo3Of) {}
};

}  // namespace qvtest
