// The slicing sampler's pad strip (twelve pads that play on a press and bend and slide while
// dragged), and the two whole-kit actions on pad settings: randomize and evolve. Main thread only.
#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "builtin/samplers/slicer.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace samplers {

namespace {

const std::string& P(int i) { return ui::pal[size_t(i)]; }
inline double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// A whole number lo..hi from one uniform draw.
int wholeDraw(int lo, int hi) { return std::min(hi, lo + int(std::floor(base::rnd() * (hi - lo + 1)))); }

}  // namespace

void xsDev::paintPad(ui::Ctx& c, int i, double w, double h) {
  const xsPad& p = pads[size_t(i)];
  bool lit = ui::now() - flash[size_t(i)] < 150;
  if (lit) c.cap(P(6), 0, 0, w, h, 4);
  else if (i == sel) c.up(P(6), 0, 0, w, h, 4);
  else c.pad("", 0, 0, w, h, 4);
  std::string label = std::to_string(i + 1);
  if (p.role != '-') label += " " + xsRoleName(p.role);
  ui::kitText(c, label, lit ? P(7) : i == sel ? P(6) : P(9), 8, h - 8);
}

void xsDev::buildPads() {
  std::weak_ptr<xsDev> w = self;
  padsEl = std::make_shared<ui::El>();
  padsEl->Class = "pads";
  frame->body->Add(padsEl);
  for (int i = 0; i < 12; i++) {
    auto pe = std::make_shared<ui::El>();
    pe->Class = "pad";
    pe->Cursor = "pointer";
    padsEl->Add(pe);
    pe->Paint = [w, i](ui::Ctx& c, ui::El& el) {
      if (auto d = w.lock()) d->paintPad(c, i, el.R.W, el.R.H);
    };
    ui::El* el = pe.get();
    // A press plays the pad as note i until the release; a drag while it is held bends it
    // (about a semitone across one pad) and slides it (60 units up for the top).
    pe->Listen("pointerdown", [w, i, el](ui::Ev& e) {
      auto d = w.lock();
      if (!d || e.Button != 0) return;
      el->SetCapture();
      d->padPress[size_t(i)] = {e.X, e.Y};
      d->noteOn(double(i), 0.9);
    });
    pe->Listen("pointermove", [w, i, el](ui::Ev& e) {
      auto d = w.lock();
      if (!d || !el->HasCapture()) return;
      auto it = d->held.find(double(i));
      if (it == d->held.end()) return;
      double s = d->scaleF ? d->scaleF() : 1;
      if (!(s > 0) || !std::isfinite(s)) s = 1;
      const auto& at = d->padPress[size_t(i)];
      xsMsg b;
      b.t = xsKind::expr, b.id = it->second, b.kind = 0, b.v = (e.X - at[0]) / (el->R.W * s + 8);
      xsMsg sl;
      sl.t = xsKind::expr, sl.id = it->second, sl.kind = 2;
      sl.v = std::clamp(0.5 + (at[1] - e.Y) / (120 * s), 0.0, 1.0);
      if (!std::isfinite(b.v) || !std::isfinite(sl.v)) return;
      d->post(b);
      d->post(sl);
    });
    auto up = [w, i, el](ui::Ev&) {
      if (el->HasCapture()) el->ReleaseCapture();
      if (auto d = w.lock()) d->noteOff(double(i));
    };
    pe->Listen("pointerup", up);
    pe->Listen("pointercancel", up);
    padEls.push_back(pe);
  }
}

void xsDev::randomize() {
  double e = edo();
  for (xsPad& p : pads) {
    if (base::rnd() < 0.5) p.semi = 0;
    else p.semi = roundAway(e * roundAway(24 * base::rnd() - 12) / 12) * 12 / e;
    p.stretch = base::rnd() < 0.3;
    p.ftype = wholeDraw(0, 2);
    p.cut = 0.5 + 0.5 * base::rnd();
    p.res = 0.6 * base::rnd();
    p.fAmt = 0.5 * base::rnd();
    p.R = 0.01 + 0.39 * base::rnd();
    p.play = 0;
    if (base::rnd() >= 0.7) p.play = wholeDraw(1, 4);
    p.ratchet = wholeDraw(2, 4);
    p.pan = base::rnd() - 0.5;
  }
  commit();
}

void xsDev::evolve() {
  auto step = [] { return (base::rnd() + base::rnd() + base::rnd() - 1.5) / 1.5; };
  for (xsPad& p : pads) {
    p.cut = std::clamp(p.cut + 0.06 * step(), 0.0, 1.0);
    p.res = std::clamp(p.res + 0.05 * step(), 0.0, 1.0);
    p.pan = std::clamp(p.pan + 0.1 * step(), -1.0, 1.0);
    double s = p.start + 0.08 * (p.end - p.start) * step();
    p.start = std::max(0.0, std::min(s, p.end - 0.002));
  }
  commit();
}

}  // namespace samplers
