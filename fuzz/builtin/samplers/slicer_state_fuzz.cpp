// Any text as the slicing sampler's saved settings: a record that parses is read by `setParams`
// and repaired (pad fields in their edit ranges, steps 16..256, warp key -1..11, pattern notes of
// pads in range or silent), written back to a record that reads again to the same text, and its
// pads, struck on every pad and played a few quanta by the processor, give finite audio.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "builtin/samplers/slicer.h"

namespace {

using namespace samplers;

struct Rig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xsDevP d;
  std::shared_ptr<xsProc> p;
  std::vector<std::vector<float>> bufs = std::vector<std::vector<float>>(26, std::vector<float>(128));
  std::vector<float> inb = std::vector<float>(128);
  std::vector<wa::Port> outs = std::vector<wa::Port>(13);
  wa::Port inp;
  Rig() {
    ac = wa::NewOffline(2, 48000, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.edo = [] { return 12; };
    h.name = "vox";
    ac->Begin(&h);
    in = xs12Create(h);
    ac->End();
    d = xsDevOf(*in);
    d->runBg = [](std::function<void()>) {};
    for (int i = 0; i < 13; i++) outs[size_t(i)] = {{bufs[size_t(2 * i)].data(), bufs[size_t(2 * i + 1)].data()}, 2};
    inp = {{inb.data(), nullptr}, 1};
  }
};

Rig& rig() {
  static Rig* r = new Rig();
  return *r;
}

bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

void checkPad(const xsPad& p) {
  bool ok = within(p.start, 0, 1) && within(p.end, 0, 1) && p.start <= p.end && within(p.A, 0, 1) &&
            within(p.H, 0, 4) && within(p.R, 0, 2) && within(p.semi, -24, 24) && within(p.cents, -50, 50) &&
            within(p.cut, 0, 1) && within(p.res, 0, 1) && within(p.fAmt, 0, 1) && within(p.fDec, 0, 2) &&
            within(p.xfade, 0, 1) && within(p.gain, 0, 1.2) && within(p.pan, -1, 1) && within(p.vLvl, 0, 1) &&
            within(p.vCut, 0, 1) && within(p.vStart, 0, 1) && within(p.crush, 0, 1) && p.ftype >= 0 &&
            p.ftype <= 2 && p.loop >= 0 && p.loop <= 2 && p.play >= 0 && p.play <= 4 && p.ratchet >= 2 &&
            p.ratchet <= 8 && p.choke >= 0 && p.choke <= 4;
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  const base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return 0;
  Rig& r = rig();
  xsDev& d = *r.d;
  d.setParams(*o);
  for (const xsPad& p : d.pads) checkPad(p);
  if (d.pat.steps < 16 || d.pat.steps > 256 || d.warpKey < -1 || d.warpKey > 11 || d.pat.notes.size() > 4096)
    std::abort();
  // Written and read again: the same text.
  std::string once = base::toJSON(base::Value(d.getParams()));
  auto [v2, ok2] = base::parseJSON(once);
  if (!ok2 || !v2.obj()) std::abort();
  d.setParams(*v2.obj());
  if (base::toJSON(base::Value(d.getParams())) != once) std::abort();
  // The pattern plays without touching a pad out of range.
  d.playStart();
  for (int i = 0; i < 4; i++) d.playStep(i, d.now());
  d.playing = false;
  // The pads on the processor: every pad struck, a few quanta, finite audio.
  auto p = std::make_shared<xsProc>(48000);
  xsMsg b;
  b.t = xsKind::buf;
  b.buf = std::make_shared<const std::vector<float>>(d.snd.begin(), d.snd.begin() + std::min<size_t>(d.snd.size(), 48000));
  p->send(0, b);
  xsMsg pm;
  pm.t = xsKind::pads;
  pm.pads = d.pads;
  pm.warp = d.warpRec();
  p->send(0, pm);
  for (int k = 0; k < 12; k++) {
    xsMsg m;
    m.t = xsKind::on, m.id = k + 1, m.pad = k, m.v = 0.9;
    p->send(0, m);
  }
  for (int q = 0; q < 8; q++) {
    p->Process(std::span<const wa::Port>(&r.inp, 1), r.outs, q * 128 / 48000.0);
    for (auto& ch : r.bufs)
      for (float x : ch)
        if (!std::isfinite(x)) std::abort();
  }
  return 0;
}
