// Any text as the modal mallets' saved settings, as an object and as its "state" text: the record
// keeps its counts in their ranges and its floats finite (held to 0..1 for what is made of them),
// what the device saves reads back to the same text, and a note of the record (at any pitch the
// input names) rings finite through the processor.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/keyboards/keyboards.h"
#include "wa/wa.h"

namespace {

keyboards::xiDev& device(devices::InstP& keep) {
  static wa::ContextP ac = wa::NewOffline(2, 128, 48000);
  static devices::InstP in = [] {
    devices::Host h;
    h.ac = ac;
    h.out = ac->Destination();
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    return keyboards::xi6Create(h);
  }();
  keep = in;
  return *keyboards::xiOf(*in);
}

void check(const keyboards::xiS& s) {
  if (s.Inst < 0 || s.Inst > 11 || s.Trees < 1 || s.Trees > 5 || s.Chicks < 0 || s.Chicks > 6) std::abort();
  for (double x : {s.Mal, s.Ring, s.Sun, s.Wind, s.Spread})
    if (!std::isfinite(x)) std::abort();
  const keyboards::xiS h = keyboards::xiHeld(s);
  for (double x : {h.Mal, h.Ring, h.Sun, h.Wind, h.Spread})
    if (!(x >= 0 && x <= 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string t(reinterpret_cast<const char*>(data), size);
  devices::InstP in;
  keyboards::xiDev& d = device(in);
  auto o = base::newObj();
  o->Set("state", t);
  d.setParams(*o);
  check(d.st);
  auto [v, ok] = base::parseJSON(t);
  if (ok && v.obj()) d.setParams(*v.obj());
  check(d.st);
  const std::string saved = keyboards::xiStateText(d.st);
  keyboards::xiS back;
  if (!keyboards::xiStateRead(saved, back) || keyboards::xiStateText(back) != saved) std::abort();
  // a note at a pitch taken from the input, through a processor of its own
  double note = 24 + double(size % 85);
  keyboards::xiProc p(48000, size);
  keyboards::xiMsg m;
  m.t = keyboards::xiT::p;
  m.cut = keyboards::xiCut(d.st);
  m.tr = {keyboards::xiTremRate(d.st), keyboards::xiTremDepth(d.st)};
  p.send(0, m);
  m.t = keyboards::xiT::on;
  m.v = keyboards::xiBuild(d.st, note, 1, 48000).release();
  p.send(0, m);
  float L[128] = {}, R[128] = {};
  for (int q = 0; q < 4; q++) {
    p.render(L, R, 128, q * 128 / 48000.0);
    for (float x : L)
      if (!std::isfinite(x)) std::abort();
  }
  return 0;
}
