// Any text as the saved settings of the tuner, the retune and the vocoder: parsed, loaded through
// setParams, and the settings written back hold every tile inside 0..1 and load again to the same
// text; the same text as each "state" is read or refused, and a read record is in its ranges.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/pitch/pitch.h"
#include "devices/devices.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    pitch::registerPitch();
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto [v, ok] = base::parseJSON(text);
  if (ok && v.objP())
    for (const char* code : {"xt-53", "xk-7", "xv-40"}) {
      auto ac = wa::NewOffline(2, 4096, 48000);
      devices::Host h;
      h.ac = ac;
      h.scale = [] { return 1.0; };
      h.preset = v.objP();
      auto in = devices::findDef(code)->create(h);
      in->setParams(*v.objP());
      auto out = in->getParams();
      for (auto& e : out->kv)
        if (auto [n, isNum] = out->Num(e.K); isNum && e.K != "scid" && !(n >= 0 && n <= 1)) std::abort();
      const std::string saved = base::toJSON(base::Value(out));
      in->setParams(*out);
      if (base::toJSON(base::Value(in->getParams())) != saved) std::abort();
      // Notes of any pitch and time reach the vocoder's queue.
      if (in->listen)
        for (double p : {double(NAN), 1e300, -5.0, 60.0}) in->listen(p, 1, p, true);
      in->output->Connect(ac->Destination());
      ac->StartRendering();
    }
  pitch::xt53P t;
  if (pitch::xt53ReadState(text, t) && (t.View < 0 || t.View > 1)) std::abort();
  pitch::xk7P k;
  if (pitch::xk7ReadState(text, k)) {
    if (k.Edo < 0 || k.Edo > 4 || k.Scale < 0 || k.Scale > 6 || k.St.size() > 53) std::abort();
    for (int8_t s : k.St)
      if (s < 0 || s > 2) std::abort();
  }
  pitch::xv40P p;
  if (pitch::xv40ReadState(text, p)) {
    if (!(p.Lo >= 40 && p.Lo <= 1000 && p.Hi >= std::max(1500.0, 2 * p.Lo) && p.Hi <= 16000)) std::abort();
    if (!(p.Atk >= 0.5 && p.Atk <= 50 && p.Rel >= 5 && p.Rel <= 500 && p.Wave >= 0 && p.Wave <= 3)) std::abort();
  }
  return 0;
}
