// Overlay scroll bars: geometry, fading thumbs and thumb dragging.
#include <algorithm>

#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/scroll.h"
#include "ui/timers.h"

namespace ui {

// Keeps two thin bars in step with one scrolling element. `upd` turns the element's box and
// content size into ranges, track lengths and thumb lengths; the painters, `offH`, `offV` and the
// drag handlers read those numbers, so it has to run after a layout before they mean anything.
// Thumb offsets are not stored but worked out from the current `SX` and `SY`, so a scroll moves
// the thumb without a new `upd`.
bool fadeOn = true, snapOn = true;

// Times are in milliseconds. With fading on and the bar idle, a scroll 2300 ms ago gives 1 - 300 /
// 600 = 0.5; `live` 0 gives an invisible bar.
double barAlpha(bool active, double live) {
  if (!fadeOn || active) return 1;
  if (live == 0) return 0;
  double t = now() - live;
  if (t < 2000) return 1;
  return std::max(0.0, 1 - (t - 2000) / 600);
}

void cbars::upd() {
  const Rect& r = sc->R;
  double L = leftOf ? leftOf() : 0;
  double fw = std::max(sc->CW, r.W), fh = std::max(sc->CH, r.H);
  mx = fw - r.W;
  my = fh - r.H;
  tw = std::max(0.0, r.W - L - 8);  // a pane squeezed to nothing gets no negative bar
  // The thumb takes the share of the track that the visible part has of the content. With `r.W`
  // 208, `L` 0 and content 416 wide, the track is 200, the thumb 100 and `mx` 208; `SX` 104 then
  // puts the thumb at 50.
  th = std::max(24.0, (r.W - L - 8) * (r.W - L) / (fw - L));
  // A hidden pane's bars go with it.
  h->Hidden = sc->Hidden || !(mx > 1);
  h->R = {r.X + L, r.Y + r.H - 7, tw, 6};
  vh = std::max(0.0, r.H - 8);
  tv = std::max(24.0, (r.H - 8) * r.H / fh);
  v->Hidden = sc->Hidden || !(my > 1);
  v->R = {r.X + r.W - 7, r.Y, 6, vh};
}

double cbars::offH() const { return mx > 0 ? (tw - th) * sc->SX / mx : 0; }
double cbars::offV() const { return my > 0 ? (vh - tv) * sc->SY / my : 0; }

cbarsP customBars(const ElP& el, std::function<double()> leftOf) {
  auto b = std::make_shared<cbars>();
  b->sc = el;
  b->leftOf = std::move(leftOf);
  b->h = newEl("cbar");
  b->v = newEl("cbar");
  if (el->Parent) el->Parent->Add(b->h, b->v);
  std::weak_ptr<cbars> wb = b;
  el->Listen("scroll", [wb](Ev&) {
    if (auto s = wb.lock()) s->live = now();
  });
  for (bool horiz : {true, false}) {
    El* bar = horiz ? b->h.get() : b->v.get();
    bar->Over = [wb, horiz](Ctx& c, El& e) {
      auto s = wb.lock();
      if (!s) return;
      double a = barAlpha(e.Hot || (horiz ? s->dragH : s->dragV), s->live);
      if (a <= 0) return;
      rgba col = parseColor(pal[12]);
      c.BeginPath();
      if (horiz)
        c.RoundRect(s->offH(), 1, s->th, 4, 2);
      else
        c.RoundRect(1, s->offV(), 4, s->tv, 2);
      for (size_t i = 0; i < c.pathLen; i++)
        c.fillPoly(c.path[i].p, col.r, col.g, col.b, float(a) * col.a);
    };
    bar->Listen("pointerdown", [wb, horiz, bar](Ev& e) {
      auto s = wb.lock();
      if (!s || e.Button != 0) return;
      e.Stop();
      pt at = bar->Local(e);
      double p = horiz ? at.x : at.y, off = horiz ? s->offH() : s->offV();
      double len = horiz ? s->th : s->tv;
      // A press on the track beside the thumb does not page.
      if (p < off || p > off + len) return;
      (horiz ? s->dragH : s->dragV) = true;
      s->p0 = horiz ? e.X : e.Y;
      s->s0 = horiz ? s->sc->SX : s->sc->SY;
      bar->SetCapture();
    });
    bar->Listen("pointermove", [wb, horiz, bar](Ev& e) {
      auto s = wb.lock();
      if (!s || !bar->HasCapture()) return;
      // Pointer positions are window pixels, so they are divided by the zoom. Each move starts
      // again from the values at the grab, so rounding or clamping on the way cannot add up.
      double z = uiKit.zoom > 0 ? uiKit.zoom : 1;
      El& sc = *s->sc;
      if (horiz)
        sc.SetScroll(s->s0 + s->mx * ((e.X - s->p0) / z) / std::max(1.0, s->tw - s->th), sc.SY);
      else
        sc.SetScroll(sc.SX, s->s0 + s->my * ((e.Y - s->p0) / z) / std::max(1.0, s->vh - s->tv));
    });
    bar->Listen("lostpointercapture", [wb](Ev&) {
      if (auto s = wb.lock()) s->dragH = s->dragV = false;
    });
  }
  return b;
}

}  // namespace ui
