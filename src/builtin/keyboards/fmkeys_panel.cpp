// The lo-fi FM keys' panel: the bar with the voice button and the four tape labels, the stage
// scene built from the seed and patch (its figures are the tape controls and note triggers), the
// note feedback, the stage's pointer handling and the key row.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "devices/frames.h"
#include "fmkeys.h"
#include "builtin/keyboards/kept.h"
#include "ui/kit.h"
#include "base/random.h"
#include "ui/timers.h"

namespace keyboards {

namespace {
// The order is shared with the palette, vals and the key list in settle. The def values are
// repeated in dblclick, so change both together.
struct labelT {
  const char* key;
  double width, def;
  const char* tip;
};
const labelT labels[4] = {
    {"slow", 72, 0.5, "slow: tape slowdown, pitches everything down"},
    {"wow", 64, 0.45, "wow: tape wobble and flutter"},
    {"haze", 72, 0.5, "haze: dull top and cassette hiss"},
    {"wash", 72, 0.55, "wash: long hazy reverb"},
};
}  // namespace

// The closures reach the device through a weak copy of self, so self must be set first, and they
// do nothing once the device is gone.
void xjDev::buildPanel(const devices::Host& h) {
  std::weak_ptr<xjDev> W = self;
  dev = ui::newDev("xj-8", false);
  ui::Dev& d = *dev;
  d.items.push_back(ui::span(d.bar, "xj-8", devices::codeFont));
  label = ui::span(d.bar, h.name, devices::labelFont, [] { return ui::cLine(); });
  d.items.push_back(label);
  d.items.push_back(ui::spacer(d.bar));
  auto rb = devices::kitButton(d, "randomize", ui::gShuffle, "randomize: a new vaporwave sound and pattern", [W] {
    if (auto s = W.lock()) s->randomizeState();
  });
  rb->Hidden = true;
  d.rnd = rb;
  voiceB = devices::kitButton(d, xjVoiceText(st), {}, "voice: click for the next starting voice", [W] {
    if (auto s = W.lock()) s->nextVoice();
  });
  auto sc = scale ? scale : [] { return 1.0; };
  for (size_t i = 0; i < 4; i++) {
    const labelT& L = labels[i];
    vals[i] = ui::dragVal(d.bar, [i] { return ui::pal[i]; }, L.tip, L.width);
    vals[i]->F = devices::valueFont;
    d.items.push_back(vals[i]);
    const std::string k = L.key;
    // The setter only stores the value and marks it dirty; settle does the sending. Both closures
    // dereference what xjFieldOf returns, so each key in labels must be one it knows.
    ui::bindDrag(
        *vals[i], sc,
        [W, k] {
          auto s = W.lock();
          return s ? *xjFieldOf(s->st, k) : 0.0;
        },
        [W, k](double x) {
          auto s = W.lock();
          if (!s || !std::isfinite(x)) return;
          *xjFieldOf(s->st, k) = std::clamp(x, 0.0, 1.0);
          s->dirty = true;
        },
        L.def, 0.02);
  }
  d.items.push_back(ui::spacer(d.bar));
  stage = ui::mkBox(d.body, "stage");
  cv = ui::mkCanvas(stage);
  cv->None = true;
  surf.el = cv;
  cv->Paint = [W](ui::Ctx& c0, ui::El&) {
    if (auto s = W.lock()) s->paintStage(s->surf.begin(c0));
  };
  // stage points: the event over the stage box's absolute origin and scale
  auto at = [](ui::El& el, const ui::Ev& e) -> std::pair<double, double> {
    // A scale of zero would mean a division by zero. Otherwise e.X = 250 with ax = 50 and ak = 2
    // gives x = 100.
    if (el.ak == 0) return {0, 0};
    return {(e.X - el.ax) / el.ak, (e.Y - el.ay) / el.ak};
  };
  ui::El* st = stage.get();
  stage->Listen("pointerdown", [W, st, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s || e.Button != 0) return;
    st->SetCapture();
    auto [x, y] = at(*st, e);
    s->press(e.Button, x, y);
  });
  stage->Listen("pointermove", [W, st, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s) return;
    auto [x, y] = at(*st, e);
    s->move(x, y);
    if (!s->drag.on) st->Cursor = s->hover >= 0 ? s->regs[size_t(s->hover)].cursor : "crosshair";
  });
  auto up = [W](ui::Ev&) {
    if (auto s = W.lock()) s->drag.on = false;
  };
  stage->Listen("pointerup", up);
  stage->Listen("pointercancel", up);
  stage->Listen("pointerleave", [W](ui::Ev&) {
    if (auto s = W.lock()) s->hover = -1;
  });
  stage->Listen("wheel", [W, st, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s) return;
    auto [x, y] = at(*st, e);
    // Tested here as well as in wheel, so that over empty stage or a note figure the event is not
    // prevented and goes its usual way.
    const int r = s->hitTest(x, y);
    if (r < 0 || s->regs[size_t(r)].key.empty()) return;
    e.Prevent();
    s->wheel(x, y, e.Step);
  });
  stage->Listen("dblclick", [W, st, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s) return;
    auto [x, y] = at(*st, e);
    s->dblclick(x, y);
  });
  keys = ui::mkKeys(d.body);
  for (size_t j = 0; j < keys->keys.size(); j++) {
    // One cell per key, shared by its press and release closures; -1 means no note is held, so a
    // cancel after the release sends nothing.
    auto held = std::make_shared<double>(-1);
    ui::El* ke = keys->keys[j].get();
    ke->Listen("pointerdown", [W, ke, held, j](ui::Ev& e) {
      auto s = W.lock();
      if (!s || e.Button != 0) return;
      e.Stop();
      ke->SetCapture();
      *held = 60 + double(j);
      s->holdNote(*held, 0.6);
    });
    auto up = [W, held](ui::Ev&) {
      auto s = W.lock();
      if (s && *held >= 0) s->releaseNote(*held);
      *held = -1;
    };
    ke->Listen("pointerup", up);
    ke->Listen("pointercancel", up);
  }
}

void xjDev::layout() {
  if (!dev) return;
  const double H = dev->body->R.H;
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  // From the top: a margin of 16, the stage, a gap of 16, the key row of 64 and 16 below it, so
  // the stage gets H - 112. The canvas sits 1 inside it on each side.
  stage->R = {16, 16, 866, std::max(0.0, H - 112)};
  cv->R = {1, 1, 864, std::max(0.0, H - 114)};
  keys->layout(16, H - 80, 866, 64);
}

namespace {

// The placed boxes of one build and the seeded draws they take.
struct placer {
  std::mt19937_64 g;
  double W, H;
  std::vector<std::array<double, 4>> boxes;
  // The top 53 bits scaled by 2^-53 give a double in [0, 1). Unlike the standard distributions,
  // this yields the same number with every library, so a seed keeps its scene.
  double u() { return double(g() >> 11) * 0x1.0p-53; }
  int64_t below(int64_t k) { return std::min<int64_t>(k - 1, int64_t(u() * double(k))); }
  // Tries up to 60 random spots and takes the first that is more than 10 clear of all earlier
  // boxes. Each try uses two draws, so a collision shifts every later draw as well, not just this
  // box.
  std::array<double, 2> place(double w, double h) {
    double x = 0, y = 0;
    bool free = false;
    for (int t = 0; t < 60 && !free; t++) {
      x = 24 + u() * std::max(1.0, W - 48 - w);
      y = 44 + u() * std::max(1.0, H - 64 - h);
      free = true;
      for (auto& P : boxes)
        if (!(x + w < P[0] - 10 || P[0] + P[2] + 10 < x || y + h < P[1] - 10 || P[1] + P[3] + 10 < y)) {
          free = false;
          break;
        }
    }
    // A crowded stage must still give every figure a place: after 60 misses one more spot is
    // taken, overlap or not.
    if (!free) {
      x = 24 + u() * std::max(1.0, W - 48 - w);
      y = 44 + u() * std::max(1.0, H - 64 - h);
    }
    boxes.push_back({x, y, w, h});
    return {x, y};
  }
};

void strokeLine(ui::Ctx& c, const std::vector<std::array<double, 2>>& pts, const std::string& col, double width,
                bool closed = false) {
  if (pts.size() < 2) return;
  c.BeginPath();
  c.MoveTo(pts[0][0], pts[0][1]);
  for (size_t i = 1; i < pts.size(); i++) c.LineTo(pts[i][0], pts[i][1]);
  if (closed) c.ClosePath();
  c.StrokeStyle = col;
  c.LineWidth = width;
  c.LineCap = "round";
  c.LineJoin = "round";
  c.Stroke();
}

// 25 points, both ends included. y grows downwards, so 0 to pi is the lower half of a circle and
// pi to 2 pi the upper.
std::vector<std::array<double, 2>> arcLine(double x, double y, double r, double a0, double a1) {
  std::vector<std::array<double, 2>> p;
  for (int i = 0; i <= 24; i++) {
    const double a = a0 + (a1 - a0) * double(i) / 24;
    p.push_back({x + r * std::cos(a), y + r * std::sin(a)});
  }
  return p;
}

void glyph(ui::Ctx& c, int kind, const std::string& col, double cx, double cy, double ang, double k) {
  auto rot = [&](double p, double q) -> std::array<double, 2> {
    return {cx + p * std::cos(ang) - q * std::sin(ang), cy + p * std::sin(ang) + q * std::cos(ang)};
  };
  switch (kind) {
    case 0: strokeLine(c, {rot(-k, 0), rot(k, 0)}, col, 1.5); break;
    case 1: c.circleStroke(col, cx, cy, 0.6 * k, 1.5); break;
    case 2: strokeLine(c, {rot(0, -k), rot(k, 0.8 * k), rot(-k, 0.8 * k)}, col, 1.5, true); break;
    default: strokeLine(c, {rot(-k, -0.3 * k), rot(-0.3 * k, 0.3 * k), rot(0.3 * k, -0.3 * k), rot(k, 0.3 * k)}, col, 1.5);
  }
}

// The text has two decimals, so stripping zeros stops at the point at the latest: 10.00 becomes
// 10. and then 10, while 1.50 becomes 1.5.
std::string ratioText(double r) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", r);
  std::string s = b;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return "x" + s;
}

}  // namespace

// The same seed, patch and size give the same scene. All draws come from one stream, so adding,
// dropping or reordering one shifts everything after it. The figures that depend on the patch come
// after rings, zigzags, waves and dots, so a new patch leaves those four where they are.
xjLayout xjBuildScene(uint64_t seed, const xjPatch& p, double W, double H) {
  placer P{std::mt19937_64(seed), W, H, {}};
  xjLayout L;
  for (int i = 0; i < 2; i++) {
    auto [x, y] = P.place(170, 40);
    const double u1 = P.u(), u2 = P.u();
    // Centre x and y, a radius from 18 to 28, then 1 for the upper half of the rings or 0 for the
    // lower.
    L.rings.push_back({x + 85, y + 40, 18 + 10 * u2, u1 < 0.5 ? 1.0 : 0.0});
  }
  for (int i = 0; i < 3; i++) {
    const double w = 140 + 60 * P.u();
    auto [x, y] = P.place(w, 26);
    L.zig.push_back({x, y + 13, w, 0});
  }
  for (int i = 0; i < 3; i++) {
    const double w = 150 + 70 * P.u();
    auto [x, y] = P.place(w, 34);
    // The last number is a phase of up to 6 radians, so the three waves do not swing in step.
    L.squ.push_back({x, y + 17, w, 6 * P.u()});
  }
  for (int i = 0; i < 3; i++) {
    const double cols = double(5 + P.below(5)), rows = double(3 + P.below(3));
    auto [x, y] = P.place(11 * cols, 11 * rows);
    L.dots.push_back({x, y, cols, rows});
  }
  for (size_t i = 0; i < p.Ops.size(); i++) {
    // The operator's Index sets the size: 2 gives 18 + 14 = 32, in a box of 76.8. Its position i
    // is stored last, since it sets the note and the starting angle.
    const double s = 18 + 7 * p.Ops[i].Index;
    auto [x, y] = P.place(2.4 * s, 2.4 * s);
    L.tri.push_back({x + 1.2 * s, y + 1.2 * s, s, p.Ops[i].Mr > 0 ? p.Ops[i].Mr : 1, double(i)});
  }
  if (p.Pad)
    for (int i = 0; i < 2; i++) {
      const double s = 36 + 18 * P.u();
      auto [x, y] = P.place(s, s);
      L.sq.push_back({x, y, s, p.Pad->Det});
    }
  if (p.Tine)
    for (int i = 0; i < 5; i++) {
      auto [x, y] = P.place(16, 16);
      L.cross.push_back({x + 8, y + 8});
    }
  for (int i = 0; i < 46; i++) {
    const double x = 12 + P.u() * (W - 24), y = 34 + P.u() * (H - 46);
    const double k = double(P.below(4)), a = 2 * std::numbers::pi * P.u();
    L.bits.push_back({x, y, k, a});
  }
  return L;
}

int xjDev::hitTest(double x, double y) const {
  // From the last region back, so where two overlap the one painted later wins. The result is an
  // index into regs, which the next paint fills anew.
  for (size_t i = regs.size(); i-- > 0;) {
    const xjReg& r = regs[i];
    if (r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h) return int(i);
  }
  return -1;
}

void xjDev::press(int button, double x, double y) {
  if (button != 0) return;
  const int r = hitTest(x, y);
  if (r >= 0 && !regs[size_t(r)].key.empty()) {
    const xjReg& g = regs[size_t(r)];
    // The key is copied since regs is rebuilt in every frame. v0 and the start point stay fixed
    // for the whole drag.
    drag.on = true, drag.key = g.key, drag.axis = g.axis, drag.v0 = *xjFieldOf(st, g.key), drag.x0 = x, drag.y0 = y;
    return;
  }
  const double Wc = cv ? cv->R.W : 0;
  // The width spans three octaves from 48 to 84: x = 432 on a canvas of 864 gives 66. A figure
  // with a note of its own overrides this.
  double n = std::round(36 * x / std::max(1.0, Wc) + 48);
  if (r >= 0 && regs[size_t(r)].play > 0) n = regs[size_t(r)].play;
  playNote(n, 0.6, now(), 1.4);
}

void xjDev::move(double x, double y) {
  px = x, py = y;
  if (drag.on) {
    // Measured from the press, not from the last move. 220 px across or 160 px up covers the full
    // range: 44 px right from 0.5 gives 0.7.
    const double v = drag.axis == 'x' ? drag.v0 + (x - drag.x0) / 220 : drag.v0 - (y - drag.y0) / 160;
    *xjFieldOf(st, drag.key) = std::clamp(v, 0.0, 1.0);
    dirty = true;
    return;
  }
  hover = hitTest(x, y);
}

// One step is 0.02, and a positive step lowers the value: 3 from 0.5 gives 0.44. Returns false
// where no control took the step.
bool xjDev::wheel(double x, double y, double step) {
  const int r = hitTest(x, y);
  if (r < 0 || regs[size_t(r)].key.empty() || step == 0 || !std::isfinite(step)) return false;
  double* f = xjFieldOf(st, regs[size_t(r)].key);
  *f = std::clamp(*f - 0.02 * step, 0.0, 1.0);
  dirty = true;
  return true;
}

void xjDev::dblclick(double x, double y) {
  const int r = hitTest(x, y);
  if (r < 0 || regs[size_t(r)].key.empty()) return;
  const std::string& k = regs[size_t(r)].key;
  *xjFieldOf(st, k) = k == "slow" ? 0.5 : k == "wow" ? 0.45 : k == "haze" ? 0.5 : 0.55;
  dirty = true;
}

void xjDev::showNote(double n, double vel) {
  (void)vel;
  if (gone) return;
  const double T = ui::now();
  const double Wc = cv ? cv->R.W : 0, Hc = cv ? cv->R.H : 0;
  // Notes 36 to 96 spread over the width less 40 at each side: 66 on a canvas of 864 lands at 432.
  // Notes far outside stop 30 from the edge.
  const double x = std::clamp((n - 36) / 60 * (Wc - 80) + 40, 30.0, std::max(30.0, Wc - 30));
  lastHit = T;
  for (int i = 0; i < 6; i++) {
    xjPop p;
    p.x = x;
    p.y = 100 + base::rnd() * std::max(10.0, Hc - 180);
    p.vx = 120 * (base::rnd() - 0.5);
    p.vy = -40 - 80 * base::rnd();
    p.a = 2 * std::numbers::pi * base::rnd();
    p.t0 = T;
    p.k = int(base::rndInt(4));
    p.col = ui::pal[size_t(base::rndInt(4))];
    pops.push_back(std::move(p));
  }
  if (pops.size() > xjPopMax) pops.erase(pops.begin(), pops.begin() + ptrdiff_t(pops.size() - xjPopMax));
  hits.push_back(T);
  if (hits.size() > 12) hits.erase(hits.begin());
  // The key row covers 60 to 72; other notes leave it alone.
  const double j = std::round(n - 60);
  if (keys && j >= 0 && j <= 12) {
    const size_t k = size_t(j);
    keys->dn[k] = true;
    std::weak_ptr<xjDev> W = self;
    ui::setTimeout([W, k] {
      if (auto d = W.lock())
        if (d->keys) d->keys->dn[k] = false;
    }, 140);
  }
}

void xjDev::paintStage(ui::Ctx& c) {
  const double W = cv->R.W, H = cv->R.H;
  if (W <= 0 || H <= 0) return;
  const auto& pal = ui::pal;
  const double T = ui::now(), t = T / 1000;
  // The flash after a note: 1 at the hit, 0.5 after 110 ms, 0 from 220 ms on.
  const double D = std::max(0.0, 1 - (T - lastHit) / 220);
  // The patch is not compared here, so code that replaces it sets sceneSeed to -1.
  if (sceneSeed != st.Seed || W != sceneW || H != sceneH) {
    scene = xjBuildScene(uint64_t(st.Seed), st.Patch, W, H);
    sceneSeed = st.Seed, sceneW = W, sceneH = H;
    // Goes into look below, so a rebuilt scene also renews the kept parts.
    sceneMade++;
  }
  regs.clear();
  // The scene runs on the interface clock whether the keys sound or not: the glyphs turn, the
  // grain flickers, the zigzags crawl, the waves wobble and the operators turn on every frame.
  // Mended: all of it stood still over silence. The stretches between them that stand (ring sets,
  // dot grids, squares and crosses at rest, the title row) are kept and sent again while their
  // inputs hold, in painting order, so a frame over silence paints only what moves.
  const uint64_t look = lookKey(ui::keyNum(ui::keyNum(ui::sigMix(0x786a2d3873636eull, sceneMade), W), H));
  for (auto& b : scene.bits) glyph(c, int(b[2]), pal[8], b[0], b[1], b[3] + 0.05 * t, 4);
  const int grains = int(std::lround(160 * st.Haze));
  for (int i = 0; i < grains; i++) {
    c.FillStyle = i % 3 == 0 ? pal[9] : pal[4];
    const double x = std::floor(keysRand01(grainRng) * W);
    c.FillRect(x, std::floor(keysRand01(grainRng) * H), 1, 1);
  }
  const int count = int(std::lround(6 * st.Wash)) + 1;
  const double life = 1.2 + 4 * st.Wash;
  // While an echo is alive the clock T goes into the key and the rings are painted every frame;
  // with none the key holds -1 and the kept drawing can serve. Whatever the closure reads has to
  // be covered by its key, or a change would not show.
  bool echoes = false;
  for (double h : hits) echoes = echoes || ((T - h) / 1000 >= 0 && (T - h) / 1000 <= life);
  keepListed(c, kept[0].part, ui::keyNum(ui::keyNum(look, st.Wash), echoes ? T : -1), regs, kept[0].regs, [&] {
    for (auto& r : scene.rings) {
      const double a0 = r[3] == 1 ? std::numbers::pi : 0, a1 = a0 + std::numbers::pi;
      for (int i = 0; i < count; i++) strokeLine(c, arcLine(r[0], r[1], r[2] + 9 * i, a0, a1), pal[3], 1.5);
      for (double h : hits) {
        const double g = (T - h) / 1000;
        if (g > life || g < 0) continue;
        strokeLine(c, arcLine(r[0], r[1], r[2] + (g / life) * (30 + 9 * count), a0, a1), g < 0.4 * life ? pal[6] : pal[9], 1);
      }
      // Encloses only the visible half: above the centre for the upper rings, below it for the
      // lower.
      const double R = r[2] + 9 * count;
      regs.push_back({r[0] - R, r[3] == 1 ? r[1] - R : r[1], 2 * R, R, "wash", 'y', 0, "ns-resize"});
    }
  });
  {
    const double L = 8 + 26 * st.Slow, speed = 34 * (1 - 0.75 * st.Slow);
    // Two segments make one period, so wrapping at 2L shows no jump. At Slow 0.5, L is 21 and the
    // crawl 21.25 px a second.
    const double phi = std::fmod(t * speed, 2 * L);
    for (auto& z : scene.zig) {
      std::vector<std::array<double, 2>> pts;
      // The points start phi left of the figure and are clamped to its edge. Parity counts from
      // that start, so each corner keeps its side while it crawls.
      for (double s = -phi; s <= z[2]; s += L)
        pts.push_back({z[0] + std::clamp(s, 0.0, z[2]), int64_t(std::round((s + phi) / L)) % 2 ? z[1] + 9 : z[1] - 9});
      strokeLine(c, pts, pal[0], 2);
      regs.push_back({z[0] - 6, z[1] - 16, z[2] + 12, 32, "slow", 'x', 0, "ew-resize"});
    }
  }
  {
    const double A = 3 + 12 * st.Wow, F = 2 * st.Wow * std::sin(6.3 * 2 * std::numbers::pi * t);
    for (auto& q : scene.squ) {
      // settle sends xjWowRate to the processor too, so the waves and the sound take their rate
      // from one place.
      const double psi = 2 * std::numbers::pi * t * xjWowRate(st.Wow) + q[3];
      std::vector<std::array<double, 2>> pts;
      for (double m = 0; m <= q[2]; m += 3)
        pts.push_back({q[0] + m, q[1] + A * std::sin(m / 18 + psi) + F * std::sin(0.25 * m)});
      strokeLine(c, pts, pal[1], 2);
      regs.push_back({q[0] - 6, q[1] - 22, q[2] + 12, 44, "wow", 'y', 0, "ns-resize"});
    }
  }
  keepListed(c, kept[1].part, ui::keyNum(ui::keyNum(look, st.Haze), D), regs, kept[1].regs, [&] {
    const double rho = 2.6 * (1 - 0.6 * st.Haze);
    for (auto& d : scene.dots) {
      for (int j = 0; j < int(d[3]); j++)
        for (int i = 0; i < int(d[2]); i++) {
          // A fixed pseudo-random fraction per dot, taken from its place in the grid and d[0].
          // Dots below 0.55 times haze are left out, so at 0.5 those under 0.275, and the same
          // ones stay away from frame to frame.
          const double v = 43758.5 * std::sin(12.9 * i + 78.2 * j + d[0]);
          if (v - std::floor(v) < 0.55 * st.Haze) continue;
          c.circleFill(pal[6], d[0] + 5 + 11 * i, d[1] + 5 + 11 * j, rho);
        }
      regs.push_back({d[0] - 4, d[1] - 4, 8 + 11 * d[2], 8 + 11 * d[3], "haze", 'y', 0, "ns-resize"});
    }
    for (auto& q : scene.sq) {
      const double S = q[2] * (1 + 0.08 * D);
      c.StrokeStyle = pal[5];
      c.LineWidth = 1;
      c.StrokeRect(q[0], q[1], S, S);
      c.Save();
      // The hatch lines start up to S left of the square and run past it, so they are cut to its
      // outline.
      c.ClipRect(q[0], q[1], S, S);
      for (double d = -S; d < S; d += 4 + 0.5 * q[3]) strokeLine(c, {{q[0] + d, q[1]}, {q[0] + d + S, q[1] + S}}, pal[9], 1);
      c.Restore();
      regs.push_back({q[0], q[1], S, S, "", 0, 55, "pointer"});
    }
    for (auto& x : scene.cross) {
      const double a = 6 + 4 * D;
      const std::string& col = D > 0.2 ? pal[6] : pal[5];
      strokeLine(c, {{x[0] - a, x[1]}, {x[0] + a, x[1]}}, col, 1.5);
      strokeLine(c, {{x[0], x[1] - a}, {x[0], x[1] + a}}, col, 1.5);
      regs.push_back({x[0] - 10, x[1] - 10, 20, 20, "", 0, 79, "pointer"});
    }
  });
  for (auto& tr : scene.tri) {
    // Starts at tr[4] radians so the triangles do not line up, and turns at 0.3 times the ratio:
    // x2 makes 0.6 radians a second.
    const double M = (1 + 0.15 * D) * tr[2], th = tr[4] + 0.3 * tr[3] * t;
    std::vector<std::array<double, 2>> outer, inner;
    std::vector<ui::pt> poly;
    for (int k = 0; k < 3; k++) {
      const double a = 2 * std::numbers::pi * k / 3 + th;
      outer.push_back({tr[0] + M * std::cos(a), tr[1] + M * std::sin(a)});
      inner.push_back({tr[0] + 0.45 * M * std::cos(a), tr[1] + 0.45 * M * std::sin(a)});
      poly.push_back({float(outer.back()[0]), float(outer.back()[1])});
    }
    const ui::rgba fc = ui::parseColor(pal[7]);
    c.fillPoly(poly, fc.r, fc.g, fc.b, fc.a);
    c.LineJoin = "round";
    strokeLine(c, outer, D > 0.3 ? pal[6] : pal[5], 2, true);
    strokeLine(c, inner, pal[9], 1, true);
    ui::kitText(c, ratioText(tr[3]), pal[9], tr[0], tr[1] + M + 16, "center");
    regs.push_back({tr[0] - M, tr[1] - M, 2 * M, 2 * M, "", 0, 64 + 3 * tr[4], "pointer"});
  }
  std::erase_if(pops, [T](const xjPop& p) { return (T - p.t0) / 1000 > 1.1; });
  for (auto& p : pops) {
    const double g = (T - p.t0) / 1000;
    // Thrown up and pulled back: with vy = -80, after 1 s it is 80 - 60 = 20 px above its start.
    glyph(c, p.k, g < 0.5 ? p.col : g < 0.8 ? pal[5] : pal[9], p.x + p.vx * g, p.y + p.vy * g + 60 * g * g, p.a + 4 * g, 5);
  }
  const uint64_t names = ui::sigMix(ui::sigMix(ui::keyStr(look, st.Name), uint64_t(st.Prog)), uint64_t(st.Key));
  keepListed(c, kept[2].part, names, regs, kept[2].regs, [&] {
    ui::kitText(c, st.Name, pal[6], 16, 22);
    // A Prog outside the list shows the first entry rather than reading past the end.
    const auto& P = xjProgs()[st.Prog >= 0 && st.Prog < int64_t(xjProgs().size()) ? size_t(st.Prog) : 0];
    std::string prog = P.name;
    if (st.Key > 0) prog += "  +" + std::to_string(st.Key);
    if (st.Key < 0) prog += "  " + std::to_string(st.Key);
    ui::kitText(c, prog, pal[9], W - 16, 22, "right");
  });
  // hover dates from an earlier pointer move, so it is checked against the new regs. Painted last,
  // to lie over the figures.
  if (hover >= 0 && size_t(hover) < regs.size() && !regs[size_t(hover)].key.empty() && !drag.on) {
    const std::string text = xjText(regs[size_t(hover)].key, st);
    const double w = ui::textW(text, ui::defaultFont) + 12;
    // Right of and above the pointer, kept 4 px inside. The inner max keeps the bounds in order,
    // as clamp requires, when the stage is narrower than the text.
    const double bx = std::clamp(px + 14, 4.0, std::max(4.0, W - w - 4)), by = std::clamp(py - 22, 4.0, std::max(4.0, H - 22));
    c.box(pal[7], pal[5], bx, by, w, 18, 2);
    ui::kitText(c, text, pal[6], bx + 6, by + 13);
  }
}

}  // namespace keyboards
