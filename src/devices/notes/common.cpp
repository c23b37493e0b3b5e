// The helpers every note device shares and the registry rows of the note devices.
#include <cmath>

#include "devices/notes/notes.h"
#include "wa/wa.h"

namespace notes {

Hooks hooks;
Panels panels;

double clockNow(const devices::Host& h) {
  if (hooks.now) return hooks.now();
  return h.ac ? h.ac->CurrentTime() : 0;
}

double tempoOf(const devices::Host& h) {
  double b = h.bpm ? h.bpm() : 0;
  // A tempo not above 0 exists before a song does; a negative one would run step loops backwards.
  return b > 0 && std::isfinite(b) ? b : 120;
}

int64_t truncTo(double v, int64_t lo, int64_t hi) {
  if (!(v >= double(lo))) return lo;
  if (v >= double(hi)) return hi;
  return int64_t(std::trunc(v));
}

void registerNotes() {
  auto row = [](const char* code, const char* label, std::function<devices::InstP(devices::Host&)> fn) {
    devices::DevDef d;
    d.code = code;
    d.kind = "note";
    d.label = label;
    d.w = 900;
    d.h = 300;
    d.create = std::move(fn);
    devices::registerKind(std::move(d));
  };
  row("xa-1", "arpeggiator", xa1Create);
  row("xk-1", "scale", xk1Create);
  row("xh-1", "humanize", xh1Create);
  row("xc-4", "chord", xc4Create);
}

}  // namespace notes
