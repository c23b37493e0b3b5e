// Any text as the saved settings of the tonewheel organ: what parses as a record is taken as far
// as it is valid; the drawbars stay whole positions 0..8 and the controls inside 0..1, the
// settings write back to a text that loads to the same text, and notes (bad ones too) with a
// bend render finite samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/keyboards/keyboards.h"
#include "wa/wa.h"

namespace {

void inRange(const keyboards::xt9P& p) {
  for (int d : p.Db)
    if (d < 0 || d > 8) std::abort();
  for (double x : {p.Scan, p.Leslie, p.Drive, p.Perc})
    if (!(x >= 0 && x <= 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.obj()) return 0;
  const base::Obj& s = *v.obj();
  auto ac = wa::NewOffline(2, 4096, 44100);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.playing = [] { return true; };
  ac->Begin(&h);
  auto in = keyboards::xt9Create(h);
  ac->End();
  auto d = keyboards::xt9Of(*in);
  if (!d) std::abort();
  in->setParams(s);
  inRange(d->P);
  if (d->style.size() > 64) std::abort();
  std::string text = base::toJSON(base::Value(in->getParams()));
  auto [again, ok2] = base::parseJSON(text);
  if (!ok2 || !again.obj()) std::abort();
  in->setParams(*again.obj());
  if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
  // The state text alone, read as a registration.
  if (const base::Value* st = s.find("state"); st && st->str()) {
    keyboards::xt9P p = keyboards::xt9Initial();
    if (keyboards::xt9Read(*st->str(), p)) inRange(p);
  }
  if (const base::Value* b = s.find("bend"); b && b->num()) in->bend(*b->num());
  if (const base::Value* n = s.find("note"); n && n->num()) {
    in->noteOn(*n->num(), 1);
    in->trigger(*n->num(), 1, 0, 0.03);
  }
  in->trigger(40, 1, 0, 0.02);
  in->trigger(70.5, 1, 0.01, 0.02);
  auto b = ac->StartRendering();
  for (auto& c : b->Ch)
    for (float x : c)
      if (!std::isfinite(x)) std::abort();
  in->dispose();
  return 0;
}
