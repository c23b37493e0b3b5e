// The checks the "state" readers of the dynamics effects must pass on any text: whatever a reader
// takes lies inside its ranges, and what it writes reads back to the same text. Aborts on a
// failure (so the fuzzer reports it); the unit tests run it over a seeded corpus too.
#pragma once
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "builtin/dynamics/dynamics.h"

namespace dynfuzz {


inline void need(bool ok) {
  if (!ok) std::abort();
}
inline bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }


inline void checkState(std::string_view text) {
  using namespace dyn;

  xb3P b = xb3Factory();
  if (xb3StateFrom(text, b)) {
    need(in(b.X1, 30, 1500) && in(b.X2, 2 * b.X1, 16000) && in(b.In, -24, 24) && in(b.Out, -24, 24));
    for (auto& x : b.B)
      need(in(x.Td, -60, 0) && in(x.Tu, -72, x.Td - 1) && in(x.Rd, 1, 20) && in(x.Ru, 1, 10) && in(x.A, 0.1, 100) &&
           in(x.R, 10, 2000) && in(x.G, -12, 12));
    xb3P again;
    need(xb3StateFrom(xb3StateJSON(b), again) && xb3StateJSON(again) == xb3StateJSON(b));
  }

  xg2P g;
  if (xg2StateFrom(text, g)) {
    need(in(g.Hyst, 0, 30) && in(g.Look, 0, 10) && in(g.Schi, 30, 20000) && in(g.Sclo, 20, g.Schi / 1.5 + 1e-9));
    need(g.Trig == 0 || g.Trig == 1);
    for (double s : g.Steps) need(in(s, 0, 1));
    need(xg2Look(g, 768000) < 2048);
    xg2P again;
    need(xg2StateFrom(xg2StateJSON(g), again) && xg2StateJSON(again) == xg2StateJSON(g));
  }

  xv4P v;
  if (xv4StateFrom(text, v)) {
    need(v.Mode >= 0 && v.Mode <= 5);
    for (double s : v.Steps) need(in(s, -1, 1));
    xv4P again;
    need(xv4StateFrom(xv4StateJSON(v), again) && xv4StateJSON(again) == xv4StateJSON(v));
  }

  xs6P s;
  if (xs6StateFrom(text, s)) {
    need(in(s.Width, 0.3, 3) && (s.Mode == 0 || s.Mode == 1));
    xs6P again;
    need(xs6StateFrom(xs6StateJSON(s), again) && xs6StateJSON(again) == xs6StateJSON(s));
  }

  auto [val, ok] = base::parseJSON(text);
  if (ok && val.list()) {
    auto ns = xqNodesFrom(*val.list());
    need(ns.size() <= xqMaxNodes);
    for (auto& n : ns) {
      need(in(n->f, 20, 20000) && in(n->g, -24, 24) && xqShapeOf(n->shape));
      xqSpec sp[4];
      int c = xqSpecs(*n, sp);
      need(c >= 1 && c <= 4);
      for (int i = 0; i < c; i++) need(std::isfinite(sp[i].q) && std::isfinite(sp[i].g));
    }
  }
}

}  // namespace dynfuzz
