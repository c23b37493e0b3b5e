// Splash animations: a contour map of drifting noise, a flock with trails, flipping Truchet tiles.
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "base/random.h"
#include "screens/splash.h"

namespace screens {

splashT spContour() {
  struct peak {
    double x, y, t;
  };
  struct S {
    double cw = spW / 90, ch = spH / 60, presence = 0;
    std::vector<double> f = std::vector<double>(91 * 61, 0.0);
    std::deque<peak> peaks;
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double x, double y) {
    s->peaks.push_back({x, y, spNow});
    if (s->peaks.size() == 7) s->peaks.pop_front();
  };
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    s->presence += (1 - std::exp(-2.5 * dt)) * ((m.in ? 1 : 0) - s->presence);
    double cw = s->cw, ch = s->ch;
    for (int i = 0; i <= 60; i++)
      for (int j = 0; j <= 90; j++) {
        double X = cw * j, Y = ch * i;
        double v = spNoise(0.0055 * X, 0.0062 * Y, 0.22 * t) + 0.45 * spNoise(0.013 * X + 3.1, 0.011 * Y - 1.7, 0.37 * t);
        if (s->presence > 0.01)
          v += 1.3 * s->presence * std::exp(-((X - m.x) * (X - m.x) + (Y - m.y) * (Y - m.y)) / 12000);
        for (auto& p : s->peaks) {
          double age = t - p.t;
          v -= 1.6 * std::min(1.0, 1.5 * age) * std::max(0.0, 1 - age / 14) *
               std::exp(-((X - p.x) * (X - p.x) + (Y - p.y) * (Y - p.y)) / 6000);
        }
        s->f[size_t(j + 91 * i)] = v;
      }
    for (int i = 0; i < 60; i++)
      for (int j = 0; j < 90; j++) {
        double TL = s->f[size_t(j + 91 * i)], TR = s->f[size_t(j + 1 + 91 * i)];
        double BR = s->f[size_t(j + 1 + 91 * (i + 1))], BL = s->f[size_t(j + 91 * (i + 1))];
        double lo = std::min({TL, TR, BR, BL}), hi = std::max({TL, TR, BR, BL});
        for (int64_t n = int64_t(std::ceil((lo + 2.8) / 0.14));; n++) {
          double L = -2.8 + 0.14 * double(n);
          if (!(L < hi)) break;
          double px[4], py[4];
          int k = 0;
          if ((L < TL) != (L < TR)) {
            px[k] = cw * j + cw * (L - TL) / (TR - TL);
            py[k++] = ch * i;
          }
          if ((L < TR) != (L < BR)) {
            px[k] = cw * (j + 1);
            py[k++] = ch * i + ch * (L - TR) / (BR - TR);
          }
          if ((L < BR) != (L < BL)) {
            px[k] = cw * j + cw * (L - BL) / (BR - BL);
            py[k++] = ch * (i + 1);
          }
          if ((L < TL) != (L < BL)) {
            px[k] = cw * j;
            py[k++] = ch * i + ch * (L - TL) / (BL - TL);
          }
          const char* col = L > 1.55 ? "#FF5A00" : L > 1 ? "#2D6FD6" : L < -1.4 ? "#2FA86B" : n % 5 == 0 ? "#555555" : "#333333";
          if (k == 2) {
            spSeg(col, px[0], py[0], px[1], py[1]);
          } else if (k == 4) {
            double mid = (TL + TR + BR + BL) / 4;
            if ((L < TL) != (L < mid)) {
              spSeg(col, px[0], py[0], px[3], py[3]);
              spSeg(col, px[1], py[1], px[2], py[2]);
            } else {
              spSeg(col, px[0], py[0], px[1], py[1]);
              spSeg(col, px[2], py[2], px[3], py[3]);
            }
          }
        }
      }
    spFlush(c, 1);
    for (auto& p : s->peaks) {
      double age = t - p.t;
      if (age >= 14) continue;
      c.FillStyle = age < 1 ? "#F2F2F0" : "#2FA86B";
      spDot(c, p.x, p.y, 4);
    }
  };
  return a;
}

namespace {

struct boid {
  double x, y, vx, vy;
  const char* c;
  const char* tc;  // the trail's colour
  std::vector<double> tr;
};

struct flockS {
  std::vector<boid> b;
  bool shock = false;
  double sx = 0, sy = 0, st = 0;
  // Neighbour search. Each step sorts the boids by cell of more than the neighbour radius
  // (counting sort, so a cell lists its boids in index order), and a boid looks at the nine cells
  // around it only. The neighbours it accepts are marked in a bit set, with their offsets kept by
  // index, and summed by walking the set upwards: the same additions in the same order as a scan
  // of the whole flock, so the result agrees with it to the last bit. All buffers keep their size
  // from step to step.
  int gx = 1, gy = 1;
  std::vector<uint32_t> start, fill, id, cell;  // start: gx * gy + 1 offsets into id
  std::vector<double> px, py;                   // positions in id's order
  std::vector<uint64_t> hit;
  std::vector<double> ox, oy, od;  // by boid index: offset and squared distance to the boid
};

// The cell of a coordinate along an axis of g cells over [0, size); anything outside (or not a
// number) goes to an edge cell.
int cellAt(double v, double size, int g) {
  double q = v / size * g;
  return q >= 0 ? (q < g ? int(q) : g - 1) : 0;
}

// Up to three cells around c on a wrapping axis of g cells, each once.
int around(int c, int g, int out[3]) {
  int n = 0;
  for (int d = -1; d <= 1; d++) {
    int v = ((c + d) % g + g) % g;
    if (std::find(out, out + n, v) == out + n) out[n++] = v;
  }
  return n;
}

void flockGrid(flockS& f) {
  // Cells a little wider than the radius of 46: a neighbour is never two cells away.
  f.gx = spW > 47 ? int(std::min(spW / 47, 64.0)) : 1;
  f.gy = spH > 47 ? int(std::min(spH / 47, 64.0)) : 1;
  const size_t n = f.b.size(), nc = size_t(f.gx) * size_t(f.gy);
  f.start.assign(nc + 1, 0);
  f.cell.resize(n);
  f.id.resize(n);
  f.px.resize(n);
  f.py.resize(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t c = uint32_t(cellAt(f.b[i].y, spH, f.gy) * f.gx + cellAt(f.b[i].x, spW, f.gx));
    f.cell[i] = c;
    f.start[c + 1]++;
  }
  for (size_t c = 0; c < nc; c++) f.start[c + 1] += f.start[c];
  f.fill.assign(f.start.begin(), f.start.end() - 1);
  for (size_t i = 0; i < n; i++) {
    uint32_t k = f.fill[f.cell[i]]++;
    f.id[k] = uint32_t(i);
    f.px[k] = f.b[i].x;
    f.py[k] = f.b[i].y;
  }
  f.hit.assign((n + 63) / 64, 0);
  f.ox.resize(n);
  f.oy.resize(n);
  f.od.resize(n);
}

// Marks the boids within the neighbour radius of (x, y) among the candidates k0..k1 of the
// sorted list, keeping each one's nearest offset on the wrapping surface.
void flockMark(flockS& f, uint32_t k0, uint32_t k1, double x, double y) {
  const double W = spW, H = spH, hw = spW / 2, hh = spH / 2;
  for (uint32_t k = k0; k < k1; k++) {
    // Subtracting 0 leaves a value as it is, so these match the plain if-then corrections.
    double dx = f.px[k] - x, dy = f.py[k] - y;
    dx -= dx > hw ? W : 0.0;
    dx += dx < -hw ? W : 0.0;
    dy -= dy > hh ? H : 0.0;
    dy += dy < -hh ? H : 0.0;
    double d2 = dx * dx + dy * dy;
    // Without a branch: the offsets of a boid outside the radius are stored too, but read only
    // for the boids marked.
    uint32_t o = f.id[k];
    f.hit[o >> 6] |= uint64_t(d2 <= 2116) << (o & 63);
    f.ox[o] = dx;
    f.oy[o] = dy;
    f.od[o] = d2;
  }
}

// One step of the flock; `trail` off skips the trail points (the pre-roll keeps only its last).
void flockStep(flockS& f, double tau, double dt, bool trail = true) {
  auto& m = spMouse;
  flockGrid(f);
  for (size_t bi = 0; bi < f.b.size(); bi++) {
    boid& b = f.b[bi];
    const uint32_t c = f.cell[bi];
    int rows[3], cols[3];
    int nr = around(int(c) / f.gx, f.gy, rows), ncol = around(int(c) % f.gx, f.gx, cols);
    const int cx = int(c) % f.gx;
    for (int r = 0; r < nr; r++) {
      const uint32_t row = uint32_t(rows[r] * f.gx);
      if (ncol == 3 && cx > 0 && cx < f.gx - 1) {
        // The three cells lie side by side in the sorted list.
        flockMark(f, f.start[row + uint32_t(cx) - 1], f.start[row + uint32_t(cx) + 2], b.x, b.y);
      } else {
        for (int q = 0; q < ncol; q++)
          flockMark(f, f.start[row + uint32_t(cols[q])], f.start[row + uint32_t(cols[q]) + 1], b.x, b.y);
      }
    }
    f.hit[bi >> 6] &= ~(uint64_t(1) << (bi & 63));
    double sdx = 0, sdy = 0, svx = 0, svy = 0, sx = 0, sy = 0;
    int n = 0;
    for (size_t w = 0; w < f.hit.size(); w++) {
      for (uint64_t bits = f.hit[w]; bits; bits &= bits - 1) {
        const size_t oi = w * 64 + size_t(__builtin_ctzll(bits));
        const boid& o = f.b[oi];
        double dx = f.ox[oi], dy = f.oy[oi], d2 = f.od[oi];
        sdx += dx;
        sdy += dy;
        svx += o.vx;
        svy += o.vy;
        n++;
        if (d2 < 256) {
          sx -= 16 * dx / (1 + d2);
          sy -= 16 * dy / (1 + d2);
        }
      }
      f.hit[w] = 0;
    }
    double nx = spNoise(0.01 * b.x, 0.01 * b.y, 0.5 * tau), ny = spNoise(0.01 * b.y + 4, 0.01 * b.x, 0.5 * tau);
    double ax = 25 * nx, ay = 25 * ny;
    if (n > 0) {
      ax += 60 * sx + 1.6 * (sdx / n) + 2.2 * (svx / n - b.vx);
      ay += 60 * sy + 1.6 * (sdy / n) + 2.2 * (svy / n - b.vy);
    }
    if (m.in) {
      double l = std::hypot(b.x - m.x, b.y - m.y) + 0.01;
      double ux = (b.x - m.x) / l, uy = (b.y - m.y) / l;
      if (m.down) {
        ax -= 260 * ux;
        ay -= 260 * uy;
      } else if (l < 130) {
        ax += 900 * (1 - l / 130) * ux;
        ay += 900 * (1 - l / 130) * uy;
      }
    }
    double cap = 150;
    if (f.shock) {
      double r = std::hypot(b.x - f.sx, b.y - f.sy) + 0.01;
      if (tau - f.st < 0.5 && r < 260) {
        ax += 2600 * (1 - r / 260) * (b.x - f.sx) / r;
        ay += 2600 * (1 - r / 260) * (b.y - f.sy) / r;
      }
      if (tau - f.st < 1.5) cap = 420;
    }
    b.vx += dt * ax;
    b.vy += dt * ay;
    double sp = std::hypot(b.vx, b.vy);
    double want = spClamp(sp, 55, cap);
    if (sp > 1e-12) {
      b.vx *= want / sp;
      b.vy *= want / sp;
    } else {
      b.vx = want;
    }
  }
  for (auto& b : f.b) {
    b.x = std::fmod(b.x + dt * b.vx + spW, spW);
    b.y = std::fmod(b.y + dt * b.vy + spH, spH);
    if (b.x < 0) b.x += spW;
    if (b.y < 0) b.y += spH;
    if (!trail) continue;
    b.tr.push_back(b.x);
    b.tr.push_back(b.y);
    if (b.tr.size() > 24) b.tr.erase(b.tr.begin(), b.tr.begin() + 2);
  }
}

const char* trailOf(const std::string& c) {
  if (c == "#BDBDBA") return "#333333";
  if (c == "#555555") return "#1B1B1B";
  if (c == "#2D6FD6") return "#15335F";
  return "#15462E";
}

}  // namespace

splashT spFlock() {
  auto f = std::make_shared<flockS>();
  for (int i = 0; i < 280; i++) {
    double h = 2 * M_PI * spHash(i);
    const char* c = i % 41 == 0 ? "#2D6FD6" : i % 67 == 0 ? "#2FA86B" : i % 3 == 0 ? "#BDBDBA" : "#555555";
    f->b.push_back({spW * spHash(i + 1), spH * spHash(i + 2), 80 * std::cos(h), 80 * std::sin(h), c, trailOf(c), {}});
    f->b.back().tr.reserve(26);
  }
  // The flock has formed by the first frame: 7.8 s of motion run here, with no pointer.
  spMouseT keep = spMouse;
  spMouse = {};
  for (int k = 0; k < 260; k++) flockStep(*f, 0.03 * k, 0.03, k >= 260 - 12);
  spMouse = keep;
  splashT a;
  a.down = [f](double x, double y) {
    f->shock = true;
    f->sx = x;
    f->sy = y;
    f->st = spNow + 7.8;
  };
  a.draw = [f](ui::Ctx& c, double t, double dt) {
    flockStep(*f, t + 7.8, dt);
    for (auto& b : f->b) {
      const char* tc = b.tc;
      // Every pair but the one that ends at the newest point.
      for (size_t k = 2; k + 2 < b.tr.size(); k += 2) {
        double dx = b.tr[k] - b.tr[k - 2], dy = b.tr[k + 1] - b.tr[k - 1];
        if (std::fabs(dx) + std::fabs(dy) < 60) spSeg(tc, b.tr[k - 2], b.tr[k - 1], b.tr[k], b.tr[k + 1]);
      }
    }
    spFlush(c, 1);
    for (auto& b : f->b) spSeg(b.c, b.x - 0.06 * b.vx, b.y - 0.06 * b.vy, b.x, b.y);
    spFlush(c, 1.6);
    if (f->shock) {
      double age = t + 7.8 - f->st;
      if (age > 1.2)
        f->shock = false;
      else
        spRing(c, "#FF5A00", f->sx, f->sy, 320 * age);
    }
  };
  return a;
}

splashT spTruchet() {
  struct tile {
    int o;
    double f = -1, due = -1;
    int by = 0;
  };
  struct S {
    std::vector<tile> t;
    int last = -1;
    std::vector<std::string> order;
    std::vector<std::vector<double>> lists;
  };
  auto s = std::make_shared<S>();
  for (int i = 0; i < 600; i++) s->t.push_back({spHash(i) >= 0.5 ? 1 : 0});
  auto trigger = [s](size_t i, int cause) {
    tile& tl = s->t[i];
    if (tl.f >= 0) return;
    tl.f = 0;
    tl.by = cause;
  };
  splashT a;
  a.down = [s](double x, double y) {
    for (size_t i = 0; i < s->t.size(); i++) {
      double cx = (double(i % 30) + 0.5) * 30, cy = (double(i / 30) + 0.5) * 30;
      s->t[i].due = std::hypot(x - cx, y - cy) / 380 + spNow;
    }
  };
  a.draw = [s, trigger](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    if (base::rnd() < 7 * dt) trigger(size_t(base::rndInt(600)), 0);
    if (m.in) {
      int64_t idx = int64_t(std::trunc(m.y / 30)) * 30 + int64_t(std::trunc(m.x / 30));
      if (idx != s->last && idx >= 0 && idx < 600) trigger(size_t(idx), 2);
      s->last = int(std::clamp<int64_t>(idx, -1, 600));
    } else {
      s->last = -1;
    }
    for (auto& l : s->lists) l.clear();
    for (size_t i = 0; i < s->t.size(); i++) {
      tile& tl = s->t[i];
      if (tl.due > 0 && t >= tl.due) {
        tl.due = -1;
        trigger(i, 1);
      }
      double e = 0;
      if (tl.f >= 0) {
        tl.f += dt / 0.35;
        if (tl.f >= 1) {
          tl.f = -1;
          tl.o ^= 1;
        } else {
          e = tl.f * tl.f * (3 - 2 * tl.f);
        }
      }
      int col = int(i % 30), row = int(i / 30);
      std::string colour;
      if (tl.f >= 0) {
        colour = tl.by == 2 ? "#FF5A00" : tl.by == 1 ? "#2D6FD6" : "#BDBDBA";
      } else {
        double n = spNoise(0.22 * col, 0.22 * row, 0.3 * t);
        colour = n > 0.5 ? "#BDBDBA" : n > 0.15 ? "#555555" : "#333333";
      }
      size_t k = 0;
      while (k < s->order.size() && s->order[k] != colour) k++;
      if (k == s->order.size()) {
        s->order.push_back(colour);
        s->lists.emplace_back();
      }
      auto& L = s->lists[k];
      L.push_back((col + 0.5) * 30);
      L.push_back((row + 0.5) * 30);
      L.push_back(M_PI / 2 * (e + tl.o));
    }
    c.LineWidth = 1.5;
    c.LineCap = "butt";
    for (size_t k = 0; k < s->order.size(); k++) {
      auto& L = s->lists[k];
      if (L.empty()) continue;
      c.StrokeStyle = s->order[k];
      c.BeginPath();
      for (size_t q = 0; q + 2 < L.size(); q += 3) {
        double cx = L[q], cy = L[q + 1], th = L[q + 2], co = std::cos(th), si = std::sin(th);
        double ax = cx - 15 * co + 15 * si, ay = cy - 15 * si - 15 * co;
        c.MoveTo(ax + 15 * co, ay + 15 * si);
        c.Arc(ax, ay, 15, th, th + M_PI / 2);
        double bx = cx + 15 * co - 15 * si, by = cy + 15 * si + 15 * co;
        c.MoveTo(bx - 15 * co, by - 15 * si);
        c.Arc(bx, by, 15, th + M_PI, th + 3 * M_PI / 2);
      }
      c.Stroke();
    }
  };
  return a;
}

}  // namespace screens
