// Any text as the FM keys' saved settings, as an object and as its "state" text: the record keeps
// at most eight operators and every number in its range, what the device saves reads back to the
// same text, and a held note of the patch plays finite through the processor's tape.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/keyboards/keyboards.h"
#include "wa/wa.h"

namespace {

keyboards::xjDev& device(devices::InstP& keep) {
  static wa::ContextP ac = wa::NewOffline(2, 128, 48000);
  static devices::InstP in = [] {
    devices::Host h;
    h.ac = ac;
    h.out = ac->Destination();
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    return keyboards::xj8Create(h);
  }();
  keep = in;
  return *keyboards::xjOf(*in);
}

bool in(double x, double lo, double hi) { return x >= lo && x <= hi; }

void check(const keyboards::xjS& s) {
  const auto& p = s.Patch;
  if (p.Ops.size() > keyboards::xjOpMax || s.Prog < 0 || s.Prog > 4 || !in(double(s.Key), -24, 24)) std::abort();
  for (double x : {s.Slow, s.Wow, s.Haze, s.Wash, p.Sub})
    if (!in(x, 0, 1)) std::abort();
  for (auto& o : p.Ops)
    if (!in(o.Cr, 0, 32) || !in(o.Mr, 0, 32) || !in(o.Index, 0, 64) || !in(o.Level, 0, 1) || !in(o.A, 0, 20) ||
        !in(o.D, 0, 20) || !in(o.R, 0, 20) || !in(o.S, 0, 1) || !in(o.IdxS, 0, 1) || !in(o.IdxDec, 0, 20) ||
        !in(o.Det, -1200, 1200))
      std::abort();
  if (p.Tine && (!in(p.Tine->Ratio, 0, 32) || !in(p.Tine->Level, 0, 1))) std::abort();
  if (p.Pad && (!in(p.Pad->Level, 0, 1) || !in(p.Pad->Det, 0, 100) || !in(p.Pad->A, 0, 20) || !in(p.Pad->Bright, 0, 64)))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string t(reinterpret_cast<const char*>(data), size);
  devices::InstP keep;
  keyboards::xjDev& d = device(keep);
  auto o = base::newObj();
  o->Set("state", t);
  d.setParams(*o);
  check(d.st);
  auto [v, ok] = base::parseJSON(t);
  if (ok && v.obj()) d.setParams(*v.obj());
  check(d.st);
  const std::string saved = keyboards::xjStateText(d.st);
  keyboards::xjS back = keyboards::xjReading();
  if (!keyboards::xjStateRead(saved, back) || keyboards::xjStateText(back) != saved) std::abort();
  keyboards::xjProc p(48000, size);
  keyboards::xjMsg m;
  m.t = keyboards::xjT::p;
  m.cut = keyboards::xjHazeCut(d.st.Haze), m.wd = keyboards::xjWowDepth(d.st.Wow);
  m.wr = keyboards::xjWowRate(d.st.Wow), m.fd = keyboards::xjFlutter(d.st.Wow), m.hiss = keyboards::xjHiss(d.st.Haze);
  p.send(0, m);
  m.t = keyboards::xjT::on;
  m.v = keyboards::xjBuild(d.st.Patch, d.st.Slow, 24 + double(size % 85), 1, 0, 48000).release();
  p.send(0, m);
  float b[4][128] = {};
  for (int q = 0; q < 4; q++) {
    p.render(b[0], b[1], b[2], b[3], 128, q * 128 / 48000.0);
    for (auto& ch : b)
      for (float x : ch)
        if (!std::isfinite(x)) std::abort();
  }
  return 0;
}
