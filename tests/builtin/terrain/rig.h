// "xl-3" made through its create function on its own offline context, every message its device
// sends recorded.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "builtin/terrain/terrain.h"
#include "wa/wa.h"

namespace qvtest {

// Makes one device between Begin and End of an offline context, then renders it piece by piece
// into one stereo buffer. The host callbacks and the device's tap capture this: a test that
// changes bpmV or edoV changes what the next call returns, and a copied rig would leave them
// pointing at the first one, so copying is deleted.
struct TerrainRig {
  double sr;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  std::shared_ptr<terrain::xl3Dev> d;
  wa::BufferP buf;
  int64_t pos = 0;
  double bpmV = 120;
  int edoV = 12;
  std::vector<terrain::xlMsg> sent;

  explicit TerrainRig(double secs, double rate = 48000, base::ObjP preset = nullptr) : sr(rate) {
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
    in = terrain::xl3Create(h);
    ac->End();
    d = terrain::xl3Of(*in);
    d->tap = [this](const terrain::xlMsg& m) { sent.push_back(m); };
    buf = wa::CreateBuffer(2, int(frames), sr);
  }
  TerrainRig(const TerrainRig&) = delete;
  TerrainRig& operator=(const TerrainRig&) = delete;

  // Rounds the end up to a whole 128-frame block and stops at the buffer's end: at 48000, 0.01 s
  // from position 0 asks for 480 frames and renders 512.
  void render(double secs) {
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

}  // namespace qvtest
