// The interface instance: roots, placement, painting, hit testing, dispatch and hover.
#include <algorithm>
#include <cmath>

#include "ui/gfx.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace ui {

UI ui;
Hooks hooks;

static double zoomNow() { return hooks.zoom ? hooks.zoom() : 1.0; }
static double dprNow() { return hooks.dpr ? hooks.dpr() : 1.0; }

void UI::init() {
  // A new tree: nothing of an old one (a scroll still gliding, a pressed or hovered element) may
  // reach into the elements it replaces.
  anims.clear();
  overs.clear();
  capture = hover = focus = press = clickEl = nullptr;
  window = newEl("window");
  body = newEl("body");
  top = newEl("top");
  window->Add(body, top);
}

void UI::layoutDone() {
  double W = 0, H = 0;
  if (hooks.winSize) hooks.winSize(W, H);
  double z = zoomNow();
  if (!(z > 0)) z = 1;
  window->R = {0, 0, W / z, H / z};
  window->ax = window->ay = 0;
  window->ak = z;
  window->vis = {0, 0, W, H};
  body->R = {0, 0, W / z, H / z};
  top->R = window->R;
  Rect clip{0, 0, W, H};
  place(*body, 0, 0, z, clip);
  place(*top, 0, 0, z, clip);
  // Hit tests read this placement: only now does the pointer lie over what a wheel scrolled there.
  // A gliding scroll is waited for, so the hover does not pass over every row on its way.
  if (hoverDue && anims.empty()) {
    hoverDue = false;
    if (!capture) setHover(target(px, py));
  }
}

void UI::place(El& e, double x, double y, double k, Rect clip) {
  e.ax = x;
  e.ay = y;
  e.ak = e.Scale * k;
  e.vis = clip;
  Rect kc = clip;
  if (e.Clip) kc = clip.cut({e.ax, e.ay, e.R.W * e.ak, e.R.H * e.ak});
  for (auto& c : e.Kids) {
    if (c->Hidden) continue;
    place(*c, e.ax + e.ak * (c->R.X - e.SX), e.ay + e.ak * (c->R.Y - e.SY), e.ak, kc);
  }
}

namespace {

// The device pixels `enter` clips to for a rectangle.
devBox deviceBox(const Rect& r) {
  const double d = dprNow();
  double x0 = std::floor(d * r.X + 0.001), x1 = std::ceil(d * (r.X + r.W) - 0.001);
  double y0 = std::floor(d * r.Y + 0.001), y1 = std::ceil(d * (r.Y + r.H) - 0.001);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  return {int64_t(x0), int64_t(y0), int64_t(x1), int64_t(y1)};
}

}  // namespace

void UI::enter(Ctx& c, El& e) {
  const devBox b = deviceBox(e.vis);
  c.setClip(b.x0, b.y0, b.x1, b.y1);
  const double d = dprNow();
  c.setTransform(e.ak * d, e.ax * d, e.ay * d);
}

void UI::paint(Ctx& c, El& e) {
  if (e.Hidden || e.Invis) return;
  if (!apart.empty() && std::find(apart.begin(), apart.end(), &e) != apart.end()) {
    // What is painted after it must stay out of its pixels, or it would be covered once the
    // subtree is painted over the rest: the context watches for it from here.
    const devBox box = deviceBox(e.vis.cut(e.Bounds()));
    if (c.watch.empty()) {
      c.watch = box;
      c.watchFrom = c.vs.size();
    } else {
      c.watch = {std::min(c.watch.x0, box.x0), std::min(c.watch.y0, box.y0), std::max(c.watch.x1, box.x1),
                 std::max(c.watch.y1, box.y1)};
    }
    return;
  }
  // A told subtree signs on its own: what was drawn before it is folded first, and its own
  // signature goes into the tree's after it, so equal drawing still signs equal.
  const bool telling = c.sigOn && tell && !told.empty() && std::find(told.begin(), told.end(), &e) != told.end();
  uint64_t before = 0;
  bool liveBefore = false;
  if (telling) {
    c.foldBatch();
    before = c.sig;
    liveBefore = c.live;
    c.sig = 0;
    c.live = false;
  }
  if (e.Paint) {
    enter(c, e);
    e.Paint(c, e);
  }
  if (e.Over) overs.push_back(&e);
  for (size_t i = 0; i < e.Kids.size(); i++) paint(c, *e.Kids[i]);
  if (telling) {
    c.foldBatch();
    const uint64_t own = c.sig;
    const bool live = c.live;
    tell(e, own, live);
    c.sig = sigMix(before, own);
    c.live = liveBefore || live;
  }
}

bool UI::paintsApart(const El& e) const {
  if (e.Paint || !e.Clip || e.Hidden || e.Invis) return false;
  if (deviceBox(e.vis.cut(e.Bounds())).empty()) return false;
  for (const El* p = e.Parent; p; p = p->Parent) {
    if (p->Hidden || p->Invis) return false;
    if (p == body.get()) return true;
  }
  return false;
}

void UI::paintOvers(Ctx& c) {
  // Painters may queue more overs while they run; they wait for the next frame.
  std::vector<El*> list;
  std::swap(list, overs);
  for (El* e : list) {
    enter(c, *e);
    if (e->Over) e->Over(c, *e);
  }
}

ElP UI::hit(El& e, double x, double y) {
  if (e.Hidden || e.None || e.Invis) return nullptr;
  if (!e.vis.has(x, y)) return nullptr;
  bool in = e.Bounds().has(x, y);
  if (e.Clip && !in) return nullptr;
  for (size_t i = e.Kids.size(); i-- > 0;)
    if (auto h = hit(*e.Kids[i], x, y)) return h;
  return in ? e.self() : nullptr;
}

ElP UI::target(double x, double y) {
  if (auto h = hit(*top, x, y); h && h != top) return h;
  if (auto h = hit(*body, x, y)) return h;
  return body;
}

std::vector<ElP> UI::path(const ElP& e) {
  std::vector<ElP> p;
  for (El* a = e.get(); a; a = a->Parent) p.push_back(a->self());
  return p;
}

// Runs one element's listeners for the event, each in its own guard.
static void runList(Ev& ev, El& el, const Listeners& ls) {
  const std::vector<Listener>* found = ls.find(ev.Name);
  if (!found || found->empty()) return;
  std::vector<Listener> list = *found;  // listeners added now run next time
  for (auto& fn : list) {
    if (ev.stoppedNow) return;
    ev.Cur = el.self();
    safely([&] { fn(ev); });
  }
}

void UI::dispatch(Ev& ev, const ElP& t, bool bubbles) {
  if (!t) return;
  if (!ev.Target) ev.Target = t;
  std::vector<ElP> p = path(t);
  for (size_t i = p.size(); i-- > 0 && !ev.stopped;) runList(ev, *p[i], p[i]->Cap);
  for (size_t i = 0; i < p.size() && !ev.stopped; i++) {
    runList(ev, *p[i], p[i]->On);
    if (!bubbles) break;
  }
}

void UI::setHover(const ElP& n) {
  if (n == hover) return;
  std::vector<ElP> oldChain = hover ? path(hover) : std::vector<ElP>{};
  std::vector<ElP> newChain = n ? path(n) : std::vector<ElP>{};
  auto in = [](const std::vector<ElP>& c, const ElP& e) {
    return std::find(c.begin(), c.end(), e) != c.end();
  };
  for (auto& e : oldChain) {
    if (in(newChain, e)) continue;
    e->Hot = false;
    Ev l = ev("pointerleave");
    dispatch(l, e, false);
  }
  for (size_t i = newChain.size(); i-- > 0;) {
    auto& e = newChain[i];
    if (in(oldChain, e)) continue;
    e->Hot = true;
    Ev en = ev("pointerenter");
    dispatch(en, e, false);
  }
  hover = n;
  if (n) {
    Ev o = ev("pointerover");
    dispatch(o, n, true);
  }
  tipAt = now();
}

Ev UI::ev(const std::string& name) {
  Ev e = tmpl;
  e.stopped = e.stoppedNow = e.prevented = false;
  e.Target.reset();
  e.Cur.reset();
  e.Name = name;
  e.X = px;
  e.Y = py;
  e.Buttons = buttons;
  return e;
}

}  // namespace ui
