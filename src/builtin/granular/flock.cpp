// The flock of the granular synth: 24 birds that circle a roaming (or held) target on orbits
// of their own, keep apart and match their neighbours; their places go to the processor as the
// "b" message. Main thread only.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/granular/granular.h"

namespace granular {

namespace {
constexpr double pi = std::numbers::pi;
}

std::pair<double, double> xbDev::flockTarget() const {
  double Yb = Y();
  if (pointer) return {std::clamp(px, 24.0, std::max(24.0, W - 24)), std::clamp(py, 44.0, std::max(44.0, Yb))};
  return {W / 2 + std::sin(roam.a * T + roam.p) * (W - 48) * roam.ax,
          (44 + Yb) / 2 + std::sin(roam.b * T + roam.q) * (Yb - 44) * roam.ay};
}

void xbDev::flockStep(double dt) {
  const double s = p[1], d = p[0], Yb = Y();
  auto [tx, ty] = flockTarget();
  T += dt * (0.3 + 1.4 * s);
  const double vmax = 40 + 320 * s, vmin = 0.25 * vmax, R = 18 + 20 * d;
  std::array<std::array<double, 2>, 24> acc{};
  for (size_t i = 0; i < 24; i++) {
    xbBird& b = birds[i];
    b.th += b.om * dt * (0.4 + s);
    double gx = std::clamp(tx + 0.46 * (W - 48) * std::cos(b.th) * b.rho * d, 24.0, std::max(24.0, W - 24));
    double gy = std::clamp(ty + 0.46 * (Yb - 44) * std::sin(b.th) * b.rho * d, 44.0, std::max(44.0, Yb));
    double dx = gx - b.x, dy = gy - b.y, dist = std::hypot(dx, dy);
    if (dist == 0) dist = 1;
    double u = std::min(vmax, 0.25 * vmax + 2.5 * dist);
    double ax = 2 * (u * dx / dist - b.vx), ay = 2 * (u * dy / dist - b.vy);
    double nx = 0, ny = 0;
    int nn = 0;
    for (size_t j = 0; j < 24; j++) {
      if (j == i) continue;
      const xbBird& o = birds[j];
      double rx = b.x - o.x, ry = b.y - o.y, r = std::hypot(rx, ry);
      if (r == 0) r = 0.01;
      if (r < R) {
        ax += 3 * vmax * rx * (R - r) / (R * r);
        ay += 3 * vmax * ry * (R - r) / (R * r);
      }
      if (r < 60) {
        nx += o.vx;
        ny += o.vy;
        nn++;
      }
    }
    if (nn > 0) {
      ax += 0.8 * (nx / nn - b.vx);
      ay += 0.8 * (ny / nn - b.vy);
    }
    acc[i] = {ax, ay};
  }
  for (size_t i = 0; i < 24; i++) {
    xbBird& b = birds[i];
    b.vx += dt * acc[i][0];
    b.vy += dt * acc[i][1];
    if (b.x < 24) b.vx += dt * 20 * (24 - b.x);
    if (b.x > W - 24) b.vx -= dt * 20 * (b.x - (W - 24));
    if (b.y < 44) b.vy += dt * 20 * (44 - b.y);
    if (b.y > Yb) b.vy -= dt * 20 * (b.y - Yb);
    double v = std::hypot(b.vx, b.vy);
    if (v == 0) v = 1;
    if (v > vmax) {
      b.vx *= vmax / v;
      b.vy *= vmax / v;
    } else if (v < vmin) {
      b.vx *= vmin / v;
      b.vy *= vmin / v;
    }
    b.x += dt * b.vx;
    b.y += dt * b.vy;
    b.trail.push_back(b.x);
    b.trail.push_back(b.y);
    if (b.trail.size() > 28) b.trail.erase(b.trail.begin(), b.trail.begin() + 2);
  }
}

void xbDev::scatterFlock(const std::function<double()>& draw) {
  auto r = [&draw] { return draw ? draw() : base::rnd(); };
  double Yb = Y();
  for (auto& b : birds) {
    b.x = 24 + r() * (W - 48);
    b.y = 44 + r() * (Yb - 44);
    double a = 2 * pi * r();
    b.vx = 120 * std::cos(a);
    b.vy = 120 * std::sin(a);
    b.th = 2 * pi * r();
    b.rho = std::sqrt(r());
    double sgn = r() < 0.5 ? -1 : 1;
    b.om = sgn * (0.15 + 0.5 * r());
    b.trail.clear();
  }
  int shape = std::min(2, int(std::floor(3 * r())));
  double m = 0.35 + 0.5 * r();
  roamT t;
  if (shape == 0) {
    t.a = m;
    t.b = 2 * m;
    t.p = 2 * pi * r();
    t.q = 0;
    t.ax = 0.3 + 0.16 * r();
    t.ay = 0.2 + 0.22 * r();
  } else if (shape == 1) {
    t.a = m;
    t.b = m;
    t.p = 0;
    t.q = pi / 2;
    t.ax = 0.2 + 0.26 * r();
    t.ay = 0.2 + 0.24 * r();
  } else {
    t.a = m;
    t.b = (1.3 + 0.9 * r()) * m;
    t.p = 2 * pi * r();
    t.q = 2 * pi * r();
    t.ax = 0.25 + 0.2 * r();
    t.ay = 0.15 + 0.28 * r();
  }
  roam = t;
  scattered = true;
}

double xbDev::birdPos(const xbBird& b) const { return W > 48 ? std::clamp((b.x - 24) / (W - 48), 0.0, 1.0) : 0; }

double xbDev::birdSide(const xbBird& b) const {
  double Yb = Y();
  return Yb > 44 ? 2 * std::clamp((b.y - 44) / (Yb - 44), 0.0, 1.0) - 1 : -1;
}

void xbDev::sendBirds() {
  xbMsg m;
  m.t = xbKind::b;
  for (size_t k = 0; k < 24; k++) {
    double ps = birdPos(birds[k]), sd = birdSide(birds[k]);
    m.b[2 * k] = float(std::isfinite(ps) ? ps : 0);
    m.b[2 * k + 1] = float(std::isfinite(sd) ? sd : 0);
  }
  m.grain = grainSecs();
  m.drive = p[3];
  postMsg(std::move(m));
}

void xbDev::frameStep(double nowMs) {
  double dt = std::min(0.05, (nowMs - prev) / 1000);
  if (!(dt >= 0)) dt = 0;
  prev = nowMs;
  clock += dt;
  flockStep(dt);
  acc += dt;
  // A hair under 33 ms, so two frames of 16.7 ms (accumulated in binary) always reach it.
  if (acc >= 0.033 - 1e-9) {
    acc = 0;
    sendBirds();
  }
  lastDt = dt;
}

void xbDev::drawHook(double nowMs) {
  if (sh && sh->cv) {
    double w = sh->cv->R.W, h = sh->cv->R.H;
    if (w > 0 && h > 0) {
      W = w;
      H = h;
    }
    if (!(w > 0)) return;
  }
  if (!scattered) scatterFlock();
  frameStep(nowMs);
}

}  // namespace granular
