// Wheel scrolling locked to one axis per gesture, and the glide to the nearest cell boundary.
#include <cmath>

#include "ui/scroll.h"
#include "ui/timers.h"

namespace ui {

void snapS::snap() {
  if (axis.empty() || !snapOn || !cell) return;
  auto [cw, ch] = cell();
  bool x = axis == "x";
  double size = x ? cw : ch;
  if (size == 0) return;
  double pos = x ? el->SX : el->SY;
  double limit = x ? std::max(0.0, el->CW - el->R.W) : std::max(0.0, el->CH - el->R.H);
  double k = std::floor(pos / size);
  double frac = (pos - k * size) / size;
  double target = k * size;
  // Past 15 % of a cell in the gesture's direction it goes on, else back to the boundary it left.
  if ((dir > 0 && frac > 0.15) || (dir <= 0 && frac >= 0.85)) target = (k + 1) * size;
  target = std::min(limit, target);
  anim = true;
  animAx = axis;
  from = pos;
  to = target;
  t0 = now();
}

void snapS::tick() {
  if (!anim) return;
  double t = std::min(1.0, (now() - t0) / 140);
  double off = from + (1 - std::pow(1 - t, 3)) * (to - from);
  if (animAx == "x")
    el->SetScroll(off, el->SY);
  else
    el->SetScroll(el->SX, off);
  if (t >= 1) anim = false;
}

snapSP snapScroll(const ElP& el, std::function<std::pair<double, double>()> cell) {
  auto s = std::make_shared<snapS>();
  s->el = el;
  s->cell = std::move(cell);
  std::weak_ptr<snapS> ws = s;
  el->Listen("wheel", [ws](Ev& e) {
    auto s = ws.lock();
    if (!s || e.Ctrl || e.prevented) return;  // left to zooming and other handlers
    e.Prevent();
    double dx = e.DX, dy = e.DY;
    if (e.Shift && dx == 0) {
      dx = dy;
      dy = 0;
    }
    clearTimeout(s->idle);
    s->idle = setTimeout(
        [ws] {
          auto s = ws.lock();
          if (!s) return;
          if (!s->lock) s->snap();
          s->axis.clear();
          s->peak = 0;
          s->lock = false;
        },
        90);
    if (s->axis.empty()) {
      s->axis.assign(1, std::fabs(dy) < std::fabs(dx) ? 'x' : 'y');
      s->anim = false;
    }
    double a = s->axis == "x" ? dx : dy, b = std::fabs(a);
    if (s->lock) {
      if (b > 1.5 * s->last + 2) {  // a fresh push
        s->lock = false;
        s->peak = 0;
      } else {
        s->last = b;
        return;
      }
    }
    if (a != 0) s->dir = a > 0 ? 1 : -1;
    El& sc = *s->el;
    sc.anim.reset();
    if (s->axis == "x")
      sc.SetScroll(sc.SX + dx, sc.SY);
    else
      sc.SetScroll(sc.SX, sc.SY + dy);
    s->peak = std::max(s->peak, b);
    s->last = b;
    // Deltas that decay like trackpad momentum: snap now rather than after the tail.
    if (s->peak > 8 && b < 0.25 * s->peak) {
      s->snap();
      s->lock = true;
    }
  });
  return s;
}

}  // namespace ui
