// Pointer, wheel, keyboard and focus handling: input calls of the frame loop become events.
#include <cmath>

#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace ui {

namespace {
// Wheel-step state for fractional wheels and touchpads.
double wheelAcc = 0, wheelAt = 0, stepAt = 0;

double sgn(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

bool hiddenUp(const El* e) { return !e->Shown(); }
}  // namespace

// Returns a step of -1, 0 or 1 in x and the unrounded fine amount in y. A dy of 100 gives 1 and
// 0.01; three turns of 40 add up to 1.2 and give one step on the third, if 80 ms have passed since
// the last such step.
pt wheelNotes(double dy) {
  double n = dy / 100, fine = n / 100;
  double t = now();
  // A pause over 300 ms or a change of direction drops the partial sum, so old movement does not
  // count toward a new turn.
  if (t - wheelAt > 300)
    wheelAcc = 0;
  else if (wheelAcc != 0 && sgn(n) != sgn(wheelAcc))
    wheelAcc = 0;
  wheelAt = t;
  // Whole notches step at once, without the 80 ms limit, and even 300 counts as one step.
  if (n != 0 && n == std::floor(n)) {
    wheelAcc = 0;
    return {sgn(n), fine};
  }
  wheelAcc += n;
  if (std::fabs(wheelAcc) >= 1 && t - stepAt >= 80) {
    double s = sgn(wheelAcc);
    wheelAcc = 0;
    stepAt = t;
    return {s, fine};
  }
  return {0, fine};
}

// While an element holds the capture it gets the moves and the hover stays frozen; pointerUp and
// cancelPointer bring the hover up to date afterwards.
void UI::pointerMove(double x, double y) {
  px = x;
  py = y;
  ElP cap = capture;
  ElP t = target(x, y);
  if (!cap) {
    setHover(t);
    if (buttons == 0 && hooks.armHolds && !hooks.armHolds(x, y) && hooks.armDrop) hooks.armDrop();
  }
  Ev e = ev("pointermove");
  dispatch(e, cap ? cap : t, true);
  tipAt = now();
}

void UI::pointerDown(int b) {
  ElP e = capture ? capture : target(px, py);
  lastButton = b;
  Ev d = ev("pointerdown");
  d.Button = b;
  if (b == 0) {
    ringOn = false;
    press = e;
    if (hooks.armDown) hooks.armDown(e.get(), px, py);
    // The nearest ancestor with Tab takes the focus; when there is none, f stays null and the
    // focus is cleared.
    ElP f;
    for (El* a = e.get(); a; a = a->Parent)
      if (a->Tab) {
        f = a->self();
        break;
      }
    setFocus(f);
  }
  dispatch(d, e, true);
  if (b == 2) {
    Ev c = ev("contextmenu");
    c.Button = 2;
    dispatch(c, e, true);
  }
  // An infinite start time keeps tip() empty until tipAt is set again, as the next move does.
  tipAt = std::numeric_limits<double>::infinity();
}

void UI::pointerUp(int b) {
  if (capture && b != capButton) return;
  auto armUp = [&] {
    if (hooks.armUp) hooks.armUp(px, py);
  };
  // The gesture was ended by cancelPointer, so this release sends neither pointerup nor click;
  // only the arm hook still hears of it.
  if (cancelled && b == capButton) {
    cancelled = false;
    press.reset();
    armUp();
    return;
  }
  ElP e = target(px, py);
  ElP u = capture ? capture : e;
  Ev up = ev("pointerup");
  up.Button = b;
  dispatch(up, u, true);
  if (capture) {
    ElP c = capture;
    // Cleared before the dispatch, so listeners of the loss already see no capture.
    capture.reset();
    Ev l = ev("lostpointercapture");
    dispatch(l, c, false);
    setHover(e);
  }
  if (b != 0) return;
  armUp();
  ElP p = press;
  press.reset();
  if (!p) return;
  ElP ct;
  // The click goes to the pressed element if the release is on or inside it, or if it held the
  // capture. Otherwise it goes to the element released on, if that encloses the pressed one;
  // between siblings there is no click.
  if (u == p || p->Contains(e.get()))
    ct = p;
  else if (e->Contains(p.get()))
    ct = e;
  if (!ct || hiddenUp(ct.get())) return;
  Ev c = ev("click");
  dispatch(c, ct, true);
  double t = now();
  double dx = px - clickX, dy = py - clickY;
  if (ct == clickEl && t - clickAt < 500 && std::sqrt(dx * dx + dy * dy) < 6)
    clicks++;
  else
    clicks = 1;
  clickEl = ct;
  clickAt = t;
  clickX = px;
  clickY = py;
  if (clicks == 2) {
    // Starting again from 0 makes a quick third click the first of a new pair.
    clicks = 0;
    Ev dc = ev("dblclick");
    dispatch(dc, ct, true);
  }
}

void UI::cancelPointer() {
  if (!capture) return;
  ElP c = capture;
  Ev pc = ev("pointercancel");
  dispatch(pc, c, true);
  // A pointercancel listener may have released the capture itself, so it is tested again.
  if (capture) {
    ElP k = capture;
    capture.reset();
    Ev l = ev("lostpointercapture");
    dispatch(l, k, false);
  }
  // With a button still down, its release is yet to come and pointerUp must swallow it.
  cancelled = buttons != 0;
  press.reset();
  setHover(target(px, py));
  if (onCancel) onCancel();
}

void UI::wheel(double dx, double dy) {
  pt s = wheelNotes(dy);
  wheelStep = s.x;
  wheelFine = s.y;
  // Fault mended: a scroll left the hover (its highlight and tooltip) on what had moved away
  // from under the pointer, so a theme card's tooltip named the card scrolled off. Listeners may
  // scroll for themselves, so every turn asks for the hover to be found again.
  hoverDue = true;
  ElP t = target(px, py);
  if (hooks.rackWheel && hooks.rackWheel(t.get(), dx, dy)) return;
  Ev w = ev("wheel");
  w.Step = wheelStep;
  w.Fine = wheelFine;
  w.DX = dx;
  w.DY = dy;
  dispatch(w, t, true);
  if (w.prevented) return;
  for (El* a = t.get(); a; a = a->Parent) {
    if (!a->Scroll) continue;
    // The nearest scroller with any range on a turned axis takes the whole movement, and the walk
    // stops there even if it is already at its end.
    if ((dy != 0 && a->MaxSY() > 0) || (dx != 0 && a->MaxSX() > 0)) {
      // A running animation would overwrite the new position at the next tick.
      a->anim.reset();
      a->SetScroll(a->SX + dx, a->SY + dy);
      return;
    }
  }
}

Ev UI::key(const std::string& name, const std::string& k, bool repeat) {
  Ev e = ev(name);
  e.Key = k;
  e.Repeat = repeat;
  if (name == "keydown" && k == "Escape" && capture) {
    cancelPointer();
    e.Prevent();
    return e;
  }
  // The focused element may have been hidden or removed since; keys then go to body.
  if (focus && (hiddenUp(focus.get()) || !window->Contains(focus.get()))) focus.reset();
  dispatch(e, focus ? focus : body, true);
  // Listeners come first: Tab and Enter act only on a first press that nobody prevented.
  if (name != "keydown" || repeat || e.prevented) return e;
  El* modal = hooks.modalRoot ? hooks.modalRoot() : nullptr;
  if (k == "Tab") {
    tabMove(e.Shift, modal);
  } else if (k == "Enter") {
    // Enter clicks only while the ring shows, which tabMove turns on and a left press turns off.
    if (focus && focus->Button && focus->Shown() && ringOn &&
        (!modal || modal->Contains(focus.get()))) {
      Ev c = ev("click");
      dispatch(c, focus, true);
    }
  }
  return e;
}

void UI::setFocus(const ElP& e) {
  if (e == focus) return;
  ElP old = focus;
  // Stored before blur is sent, so a blur listener already finds the new focus.
  focus = e;
  if (old) {
    Ev b;
    b.Name = "blur";
    dispatch(b, old, false);
  }
  if (e) {
    Ev f;
    f.Name = "focus";
    dispatch(f, e, false);
  }
}

// Collects in tree order. A hidden element drops its whole subtree, while one of zero width is
// left out but its children are still visited.
std::vector<El*>& UI::focusables(El& e, std::vector<El*>& list) {
  if (e.Hidden || e.Invis) return list;
  if (e.Tab && e.R.W > 0) list.push_back(&e);
  for (auto& k : e.Kids) focusables(*k, list);
  return list;
}

void UI::tabMove(bool backwards, El* root) {
  std::vector<El*> list;
  focusables(root ? *root : *body, list);
  if (list.empty()) return;
  // With the focus outside the list, i stays -1: forwards then picks the first entry, backwards
  // the last.
  int n = int(list.size()), i = -1;
  for (int j = 0; j < n; j++)
    if (list[size_t(j)] == focus.get()) i = j;
  if (!backwards)
    i = (i + 1) % n;
  else
    i = i - 1 < 0 ? n - 1 : i - 1;
  setFocus(list[size_t(i)]->self());
  ringOn = true;
}

void UI::paintRing(Ctx& c) {
  if (!ringOn || !focus || hiddenUp(focus.get()) || focus->Class == "input") return;
  enter(c, *focus);
  // The ring lies outside the element, so its own clipping must not cut it.
  c.setClip(0, 0, c.sw, c.sh);
  c.StrokeStyle = pal[6];
  c.LineWidth = 1;
  c.StrokeRect(-2.5, -2.5, focus->R.W + 5, focus->R.H + 5);
}

void UI::tick() {
  double t = now();
  std::vector<ElP> done;
  // Works on a copy, so the loop stays valid if scrolling changes anims.
  std::vector<ElP> list(anims.begin(), anims.end());
  for (auto& e : list) {
    if (!e->anim) {
      // The wheel resets anim without touching the set; such leftovers are dropped here.
      done.push_back(e);
      continue;
    }
    scrollAnim a = *e->anim;
    double p = std::min(1.0, (t - a.t0) / a.dur);
    // Eases out: at half the time k is 0.875, so a scroll from 0 to 200 stands at 175.
    double k = 1 - std::pow(1 - p, 3);
    e->SetScroll(a.fx + k * (a.tx - a.fx), a.fy + k * (a.ty - a.fy));
    if (p >= 1) {
      e->anim.reset();
      done.push_back(e);
    }
  }
  for (auto& e : done) anims.erase(e);
}

void UI::hideTip() { tipAt = std::numeric_limits<double>::infinity(); }

std::string UI::tip() {
  if (capture) return "";
  if (now() - tipAt < 700) return "";
  // The nearest element with a text wins; an empty TitleFn result falls back to Title, then to the
  // parent.
  for (El* e = hover.get(); e; e = e->Parent) {
    if (e->TitleFn) {
      std::string s = e->TitleFn();
      if (!s.empty()) return s;
    }
    if (!e->Title.empty()) return e->Title;
  }
  return "";
}

}  // namespace ui
