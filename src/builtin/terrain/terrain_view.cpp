// The land view of "xl-3": the blended terrain seen obliquely and turning, painted far to near
// with the orbits, dots, moons and hill handles filed into depth bins; the status line, the
// land names and morph, the wave box and the action texts; and editing by pointer: dragging
// hills sideways, in depth and in height, the wheel on a width, turning the land, the hit zones.
// Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "builtin/terrain/terrain.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace terrain {

namespace {
constexpr double pi = std::numbers::pi;
// How far a point of the land moves on the canvas per radian of turn, at most: a corner, sqrt(2)
// from the axis, crossing the projection's widest half extent (heights only lift it).
const double turnReach = 235 * std::numbers::sqrt2;
const std::string& P(int i) { return ui::pal[size_t(i)]; }

// A painter item's key: its kind and the numbers it draws with.
uint64_t itemKey(uint64_t kind, std::initializer_list<double> vs) {
  uint64_t h = kind;
  for (double v : vs) h = ui::keyNum(h, v);
  return h;
}

// A cell of the terrain filled as two triangles, without the fringe that smooths a fill's edge:
// the cell is outlined on that very edge at once, and the fringes were a third of the terrain's
// triangles, which a software renderer rasterises every time the land turns.
void fillCell(ui::Ctx& c, const std::vector<ui::pt>& q, const ui::rgba& f) {
  c.room();
  const uint32_t b = uint32_t(c.vs.size());
  for (const ui::pt& p : q) c.vert(c.k * p.x + c.tx, c.k * p.y + c.ty, f.r, f.g, f.b, f.a, 1);
  for (uint32_t t : {0u, 1u, 2u, 0u, 2u, 3u}) c.is.push_back(b + t);
}

std::string fixed2(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}
}  // namespace

ui::pt xl3Dev::project(double x, double y, double z) const {
  return {view.W / 2 + 235 * (x * view.c - y * view.s), view.H / 2 + 16 - 92 * (x * view.s + y * view.c) - 60 * z};
}

double xl3Dev::shownMorph() const {
  if (visual && (visual->n > 0 || visual->m != 0)) return visual->m;
  return ui.morph;
}

double xl3Dev::heightAt(double x, double y) const {
  if (!rasters[0]) return 0;
  double a = xlLook(*rasters[0], x, y);
  if (!rasters[1]) return a;
  double b = xlLook(*rasters[1], x, y);
  return a + shownMorph() * (b - a);
}

void xl3Dev::binItem(xlItem it, double x, double y, double bias) {
  int row = std::clamp(int(std::floor(18 * (y + 1) - bias * view.c)), 0, 35);
  int col = std::clamp(int(std::floor(18 * (x + 1) - bias * view.s)), 0, 35);
  view.bins[size_t(row * 36 + col)].push_back(std::move(it));
}

void xl3Dev::drawOrbit(const std::string& col, double r, double cx, double cy, double lw) {
  std::array<double, 2> prev{};
  ui::pt q0{};
  for (int i = 0; i <= 192; i++) {
    auto p = xlPathPoint(ui, i / 192.0, r, cx, cy);
    ui::pt q = project(p[0], p[1], heightAt(p[0], p[1]) + 0.03);
    if (i > 0) {
      xlItem it;
      it.ax = q0.x, it.ay = q0.y, it.bx = q.x, it.by = q.y, it.lw = lw, it.color = col;
      binItem(std::move(it), (prev[0] + p[0]) / 2, (prev[1] + p[1]) / 2, 0.5);
    }
    prev = p;
    q0 = q;
  }
}

void xl3Dev::frameStep(double now) {
  double dt = std::min(0.05, (now - view.last) / 1000);
  if (!(dt >= 0)) dt = 0;
  view.last = now;
  view.clock += dt;
  spin *= std::exp(-2.5 * dt);
  if (!dg) view.yaw += dt * (spin + 0.05);
  double k = std::min(1.0, 7 * dt);
  for (int i = 0; i < 2; i++) {
    xlLand& L = land[size_t(i)];
    bool moved = false;
    for (size_t j = 0; j < L.H.size() && j < L.D.size(); j++) {
      double* h[6] = {&L.H[j].x, &L.H[j].y, &L.H[j].h, &L.H[j].w, &L.H[j].c, &L.H[j].a};
      double* d[6] = {&L.D[j].x, &L.D[j].y, &L.D[j].h, &L.D[j].w, &L.D[j].c, &L.D[j].a};
      for (int f = 0; f < 6; f++) {
        double diff = *h[f] - *d[f];
        if (diff == 0) continue;
        moved = true;
        if (std::fabs(diff) > 0.001) *d[f] += k * diff;
        else *d[f] = *h[f];
      }
    }
    if (moved) buildLand(i);
  }
}

std::string xl3Dev::statusText() const {
  int A = dg && dg->k >= 0 ? dg->k : hover;
  const xlLand& E = land[size_t(editLand)];
  if (A >= 0 && !E.img && size_t(A) < E.H.size()) {
    const xlHill& h = E.H[size_t(A)];
    return "hill " + std::to_string(A + 1) + "   height " + (h.h >= 0 ? "+" : "") + fixed2(h.h) + "   width " +
           fixed2(h.w);
  }
  int held = 0;
  if (visual)
    for (int i = 0; i < visual->n; i++) held += visual->v[size_t(i)].gate;
  static const char* paths[3] = {"ellipse", "lissajous", "drawn"};
  std::string s = std::to_string(held) + " held   " + paths[std::clamp(ui.path, 0, 2)];
  int edo = readEdo();
  if (edo != 12 || ui.tuned) s += "   " + std::to_string(edo) + " edo" + (ui.tuned ? " tuned" : "");
  if (ui.weather > 0.01 && ui.wMode > 0) s += std::string("   weather with the ") + (ui.wMode == 1 ? "bar" : "chord");
  return s;
}

// The cells far to near, each filled and outlined before the items filed in it, then the late list.
void xl3Dev::paintTerrain(ui::Ctx& c) {
  std::vector<ui::pt> quad(4);
  const ui::rgba fill = ui::parseColor(P(7));
  for (int i = 0; i < 36; i++) {
    int r = view.c > 0 ? 35 - i : i;
    for (int j = 0; j < 36; j++) {
      int q = view.s > 0 ? 35 - j : j;
      const size_t a = size_t(q + 37 * r);
      const size_t ix[4] = {a, a + 1, a + 38, a + 37};
      double m = 0;
      for (int k = 0; k < 4; k++) {
        quad[size_t(k)] = {view.grid[ix[k]][0], view.grid[ix[k]][1]};
        m += view.grid[ix[k]][2] / 4;
      }
      fillCell(c, quad, fill);
      c.LineWidth = 1;
      c.strokePoly(quad, true, m > 0.45 ? P(6) : m > 0.12 ? P(5) : m > -0.2 ? P(9) : P(8));
      for (auto& it : view.bins[size_t(q + 36 * r)]) {
        if (it.fn) {
          it.fn(c);
        } else {
          c.LineWidth = it.lw;
          c.LineCap = "butt";
          c.strokePoly({{it.ax, it.ay}, {it.bx, it.by}}, false, it.color);
        }
      }
    }
  }
  for (auto& it : view.late) it.fn(c);
}

void xl3Dev::paintStage(ui::Ctx& c) {
  const double W = view.W, H = view.H;
  view.hits.clear();
  if (shiftOn) {
    if (shift) shift->draw(c, W, H);
    return;
  }
  // At rest the land turns so slowly that a corner moves less than a pixel from one frame to the
  // next, yet painting it at each new turn redrew the whole terrain every frame (two thirds of a
  // core on a software renderer). It is painted at a new turn once some point of it would move by
  // a device pixel, and at once while the pointer turns it or a hill is dragged: the turn keeps
  // its rate and the picture never lags it by more than a pixel.
  if (dg || !(std::fabs(view.yaw - view.shown) * turnReach * c.k < 1)) view.shown = view.yaw;
  view.c = std::cos(view.shown);
  view.s = std::sin(view.shown);
  for (int i = 0; i <= 36; i++)
    for (int j = 0; j <= 36; j++) {
      double x = 2.0 * j / 36 - 1, y = 2.0 * i / 36 - 1, z = heightAt(x, y);
      ui::pt p = project(x, y, z);
      view.grid[size_t(j + 37 * i)] = {p.x, p.y, z};
    }
  for (auto& b : view.bins) b.clear();
  view.late.clear();
  const int nv = visual ? visual->n : 0;
  if (nv == 0) drawOrbit(P(9), 0.85 * (0.15 + 0.6 * ui.size), 0, 0, 1);
  for (int i = 0; i < nv; i++) {
    const xlVis& v = visual->v[size_t(i)];
    drawOrbit(v.gate ? P(0) : P(5), v.rad, v.cx, v.cy, 1.5);
  }
  {
    double a = 0.5 + 2 * ui.shape, r = 0.15 + 0.6 * ui.size;
    ui::pt p0 = project(-r * std::cos(a), -r * std::sin(a), 0), p1 = project(r * std::cos(a), r * std::sin(a), 0);
    xlItem it;
    it.key = itemKey(1, {p0.x, p0.y, p1.x, p1.y});
    it.fn = [p0, p1](ui::Ctx& c) {
      c.LineWidth = 1;
      c.LineCap = "square";
      c.LineJoin = "miter";
      c.strokePoly({p0, p1}, false, P(1));
    };
    view.late.push_back(std::move(it));
  }
  const int moons = std::clamp(ui.moons, 0, 4);
  for (int i = 0; i < nv; i++) {
    const xlVis& v = visual->v[size_t(i)];
    auto p = xlPathPoint(ui, v.ph, v.rad, v.cx, v.cy);
    ui::pt dot = project(p[0], p[1], heightAt(p[0], p[1]) + 0.03), foot = project(p[0], p[1], -1.2);
    double amp = v.amp;
    xlItem it;
    it.key = itemKey(2, {dot.x, dot.y, foot.x, foot.y, amp});
    it.fn = [dot, foot, amp](ui::Ctx& c) {
      c.FillStyle = P(3);
      c.FillRect(std::floor(dot.x + 0.5), dot.y, 1, 0.25 * std::max(0.0, foot.y - dot.y));
      c.circleFill(P(3), dot.x, dot.y, 3 + 3 * amp);
    };
    binItem(std::move(it), p[0], p[1], 1.5);
    for (int m = 0; m < moons; m++) {
      auto pm = xlPathPoint(ui, v.mph[size_t(m)], v.rad, v.cx, v.cy);
      double a = 2 * pi * v.ang[size_t(m)], sp = 0.06 + 0.25 * ui.mSpread;
      double qx = std::clamp(pm[0] + sp * std::cos(a), -1.0, 1.0), qy = std::clamp(pm[1] + sp * std::sin(a), -1.0, 1.0);
      ui::pt q = project(qx, qy, heightAt(qx, qy) + 0.03);
      xlItem mi;
      mi.key = itemKey(3, {q.x, q.y});
      mi.fn = [q](ui::Ctx& c) {
        c.circleFill(P(7), q.x, q.y, 2);
        c.circleStroke(P(3), q.x, q.y, 2, 1);
      };
      binItem(std::move(mi), qx, qy, 1.5);
    }
  }
  view.handles.clear();
  const xlLand& E = land[size_t(editLand)];
  if (!E.img)
    for (size_t j = 0; j < E.D.size(); j++) {
      const xlHill& h = E.D[j];
      double z = heightAt(h.x, h.y);
      ui::pt top = project(h.x, h.y, z), base = project(h.x, h.y, 0);
      bool marked = int(j) == hover || (dg && dg->k == int(j));
      xlItem it;
      it.key = itemKey(4, {top.x, top.y, base.x, base.y, double(marked)});
      it.fn = [top, base, marked](ui::Ctx& c) {
        c.FillStyle = P(8);
        c.FillRect(std::floor(top.x + 0.5), std::min(top.y, base.y), 1, std::fabs(top.y - base.y));
        double r = marked ? 6 : 4.5;
        c.circleFill(P(7), top.x, top.y, r);
        c.circleStroke(marked ? P(6) : P(5), top.x, top.y, r, 1);
      };
      if (marked) view.late.push_back(std::move(it));
      else binItem(std::move(it), h.x, h.y, 1.5);
      view.handles.push_back(top);
    }
  c.LineJoin = "round";
  // Between two turns of a resting land nothing on the terrain changes: the part kept from the
  // last paint is sent while the grid and every item drawn among its cells stay the same.
  uint64_t key = ui::keyBytes(0x786c2d336c616e64ull, view.grid.data(), view.grid.size() * sizeof view.grid[0]);
  key = ui::keyNum(ui::keyNum(key, view.c), view.s);
  for (int i : {0, 1, 3, 5, 6, 7, 8, 9}) key = ui::keyStr(key, P(i));
  auto keyItem = [&key](const xlItem& it) {
    if (it.fn) {
      key = ui::sigMix(key, it.key);
      return;
    }
    const double v[5] = {it.ax, it.ay, it.bx, it.by, it.lw};
    key = ui::keyStr(ui::keyBytes(key, v, sizeof v), it.color);
  };
  for (auto& b : view.bins) {
    key = ui::sigMix(key, b.size());
    for (auto& it : b) keyItem(it);
  }
  for (auto& it : view.late) keyItem(it);
  ui::keepPart(c, view.kept, key, [&] { paintTerrain(c); });
  int A = dg && dg->k >= 0 ? dg->k : hover;
  bool hillLine = A >= 0 && !E.img && size_t(A) < E.H.size();
  ui::kitText(c, statusText(), hillLine ? P(6) : P(5), 16, 24, "left");
  const double Ex = W - 16, F = Ex - 200;
  auto nameOf = [](const xlLand& L) { return L.img ? L.name : std::string("hills"); };
  ui::kitText(c, "a " + nameOf(land[0]), editLand == 0 ? P(6) : P(9), F, 24, "left");
  ui::kitText(c, "b " + nameOf(land[1]), editLand == 1 ? P(6) : P(9), Ex, 24, "right");
  c.FillStyle = P(8);
  c.FillRect(F, 34, 200, 1);
  c.circleFill(P(7), F + 200 * shownMorph(), 34.5, 3);
  c.circleStroke(P(6), F + 200 * shownMorph(), 34.5, 3, 1);
  view.hits.push_back({{F, 10, 90, 20}, [this] { editLand = 0; }});
  view.hits.push_back({{Ex - 90, 10, 90, 20}, [this] { editLand = 1; }});
  const double J = H - 64;
  c.FillStyle = P(7);
  c.FillRect(8, J - 16, 184, 76);
  ui::kitText(c, "wave", P(5), 16, J - 2, "left");
  c.FillStyle = P(8);
  c.FillRect(16, J + 28, 168, 1);
  std::array<double, 64> w{};
  if (nv > 0) {
    for (int k = 0; k < 64; k++) w[size_t(k)] = visual->v[size_t(nv - 1)].wave[size_t(k)];
  } else {
    for (int k = 0; k < 64; k++) {
      auto p = xlPathPoint(ui, k / 64.0, 0.85 * (0.15 + 0.6 * ui.size), 0, 0);
      w[size_t(k)] = heightAt(p[0], p[1]);
    }
  }
  double mean = 0;
  for (double v : w) mean += v / 64;
  std::vector<ui::pt> wp;
  for (int k = 0; k <= 64; k++)
    wp.push_back({16 + 168.0 * k / 64, J + 28 - 20 * std::clamp(1.4 * (w[size_t(k % 64)] - mean), -1.0, 1.0)});
  c.LineWidth = 1.5;
  c.LineCap = "butt";
  c.strokePoly(wp, false, P(6));
  ui::kitText(c, freezeText(), P(5), Ex, H - 24, "right");
  ui::kitText(c, "load photo or sound", P(5), Ex - 140, H - 24, "right");
  view.hits.push_back({{Ex - 120, H - 38, 120, 20}, [this] { freezeTable(); }});
  view.hits.push_back({{Ex - 280, H - 38, 140, 20}, [this] { pickLandFile(); }});
}

int xl3Dev::handleAt(double x, double y) const {
  int best = -1;
  double bd = 14;
  for (size_t i = 0; i < view.handles.size(); i++) {
    double d = std::hypot(view.handles[i].x - x, view.handles[i].y - y);
    if (d < bd) {
      bd = d;
      best = int(i);
    }
  }
  return best;
}

void xl3Dev::pointerDown(const ui::Ev& e, double x, double y) {
  if (e.Button != 0) return;
  if (sh) sh->stage->SetCapture();
  if (shiftOn) {
    if (shift) shift->down(x, y);
    return;
  }
  for (auto& h : view.hits)
    if (x >= h.r.X && x <= h.r.X + h.r.W && y >= h.r.Y && y <= h.r.Y + h.r.H) {
      auto fn = h.fn;
      fn();
      return;
    }
  int j = handleAt(x, y);
  xlLand& E = land[size_t(editLand)];
  if (j >= 0 && !E.img && size_t(j) < E.H.size()) {
    dg = xlDrag{j, e.X, e.Y, view.yaw, E.H[size_t(j)]};
    if (held.empty()) {
      pressNote = lastNote;
      startNote(lastNote, 0.8);
    }
    return;
  }
  dg = xlDrag{-1, e.X, e.Y, view.yaw, {}};
}

void xl3Dev::pointerMove(const ui::Ev& e, double x, double y) {
  if (shiftOn) {
    if (shift) {
      if (sh && sh->stage->HasCapture()) shift->move(x, y);
      else if (sh) sh->stage->Cursor = shift->cursor(x, y);
    }
    return;
  }
  if (dg) {
    double s = scaleF ? scaleF() : 1;
    if (!(s > 0)) s = 1;
    double dx = (e.X - dg->x) / s, dy = (e.Y - dg->y) / s;
    if (dg->k < 0) {
      view.yaw = dg->yaw0 + 0.008 * dx;
      return;
    }
    xlLand& E = land[size_t(editLand)];
    if (size_t(dg->k) >= E.H.size() || E.img) return;
    xlHill& h = E.H[size_t(dg->k)];
    if (e.Shift) {
      double g = -dy / 92;
      h.x = std::clamp(dg->h0.x + g * view.s, -0.9, 0.9);
      h.y = std::clamp(dg->h0.y + g * view.c, -0.9, 0.9);
    } else {
      double q = dx / 235;
      h.x = std::clamp(dg->h0.x + q * view.c, -0.9, 0.9);
      h.y = std::clamp(dg->h0.y - q * view.s, -0.9, 0.9);
      h.h = std::clamp(dg->h0.h - dy / 90, -1.0, 1.0);
    }
    if (size_t(dg->k) < E.D.size()) E.D[size_t(dg->k)] = h;
    buildLand(editLand);
    return;
  }
  hover = handleAt(x, y);
  if (sh) sh->stage->Cursor = hover >= 0 ? "move" : "pointer";
}

void xl3Dev::pointerUp() {
  if (shiftOn) {
    if (shift) shift->up();
    return;
  }
  if (dg && dg->k >= 0) commitEdit();
  dg.reset();
  if (pressNote >= 0) {
    stopNote(pressNote);
    pressNote = -1;
  }
}

bool xl3Dev::wheelAt(const ui::Ev& e, double x, double y) {
  if (shiftOn) return shift && shift->wheel(e, x, y);
  double step = std::isfinite(e.Step) ? e.Step : 0;
  int j = handleAt(x, y);
  xlLand& E = land[size_t(editLand)];
  if (j < 0 || E.img || size_t(j) >= E.H.size()) return false;
  if (step == 0) return true;
  xlHill& h = E.H[size_t(j)];
  h.w = std::clamp(h.w - 0.02 * step, 0.06, 0.6);
  if (size_t(j) < E.D.size()) E.D[size_t(j)] = h;
  buildLand(editLand);
  return true;
}

void xl3Dev::bindStage() {
  ui::El* st = sh->stage.get();
  auto local = [st](const ui::Ev& e) {
    double k = st->ak;
    return k != 0 ? ui::pt{(e.X - st->ax) / k, (e.Y - st->ay) / k} : ui::pt{0, 0};
  };
  std::weak_ptr<xl3Dev> w = self;
  sh->hero.el = sh->cv;
  sh->cv->Paint = [w](ui::Ctx& c, ui::El&) {
    ui::safely([&] {
      auto d = w.lock();
      if (!d) return;
      d->sh->hero.begin(c);
      d->view.W = d->sh->hero.w;
      d->view.H = d->sh->hero.h;
      if (d->view.W <= 0) return;
      d->frameStep(ui::now());
      d->paintStage(c);
    });
  };
  st->Listen("pointerdown", [w, local](ui::Ev& e) {
    ui::safely([&] {
      if (auto d = w.lock()) {
        ui::pt p = local(e);
        d->pointerDown(e, p.x, p.y);
      }
    });
  });
  st->Listen("pointermove", [w, local](ui::Ev& e) {
    ui::safely([&] {
      if (auto d = w.lock()) {
        ui::pt p = local(e);
        d->pointerMove(e, p.x, p.y);
      }
    });
  });
  for (const char* ev : {"pointerup", "pointercancel"})
    st->Listen(ev, [w](ui::Ev&) {
      ui::safely([&] {
        if (auto d = w.lock()) d->pointerUp();
      });
    });
  st->Listen("dblclick", [w, local](ui::Ev& e) {
    ui::safely([&] {
      auto d = w.lock();
      if (d && d->shiftOn && d->shift) {
        ui::pt p = local(e);
        d->shift->reset(p.x, p.y);
      }
    });
  });
  st->Listen("pointerleave", [w](ui::Ev&) {
    if (auto d = w.lock(); d && !d->dg) d->hover = -1;
  });
  st->Listen("wheel", [w, local](ui::Ev& e) {
    ui::safely([&] {
      if (auto d = w.lock()) {
        ui::pt p = local(e);
        if (d->wheelAt(e, p.x, p.y)) e.Prevent();
      }
    });
  });
  st->Listen("drop", [w](ui::Ev& e) {
    ui::safely([&] {
      auto d = w.lock();
      if (!d || e.Drops.empty()) return;
      e.Stop();
      // Of several files only the first becomes a land.
      const ui::Drop& f = e.Drops[0];
      d->loadLandFile(f.Name, std::string(f.Data.begin(), f.Data.end()));
    });
  });
}

}  // namespace terrain
