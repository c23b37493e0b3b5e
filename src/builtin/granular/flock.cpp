// The flock of the granular synth: 24 birds that circle a roaming (or held) target on orbits
// of their own, keep apart and match their neighbours. The processor flies it (xbFlock::step on
// the audio thread, allocating nothing); the device scatters it, sends it and its controls as the
// "fly" message and keeps what the processor mails back for the view. Main thread, but step.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/granular/granular.h"

namespace granular {

namespace {
constexpr double pi = std::numbers::pi;

// A bird's new place joins its trail, which keeps its last 14.
void trailTo(xbBird& b) {
  b.trail.push_back(b.x);
  b.trail.push_back(b.y);
  if (b.trail.size() > 28) b.trail.erase(b.trail.begin(), b.trail.begin() + 2);
}
}  // namespace

std::pair<double, double> xbFlock::target() const {
  double Yb = Y();
  if (pointer) return {std::clamp(px, 24.0, std::max(24.0, W - 24)), std::clamp(py, 44.0, std::max(44.0, Yb))};
  return {W / 2 + std::sin(roam.a * T + roam.p) * (W - 48) * roam.ax,
          (44 + Yb) / 2 + std::sin(roam.b * T + roam.q) * (Yb - 44) * roam.ay};
}

void xbFlock::step(double dt) {
  const double s = speed, d = spread, Yb = Y();
  auto [tx, ty] = target();
  T += dt * (0.3 + 1.4 * s);
  const double vmax = 40 + 320 * s, vmin = 0.25 * vmax, R = 18 + 20 * d;
  std::array<std::array<double, 2>, 24> acc{};
  for (size_t i = 0; i < 24; i++) {
    xbFlyer& f = b[i];
    f.th += f.om * dt * (0.4 + s);
    double gx = std::clamp(tx + 0.46 * (W - 48) * std::cos(f.th) * f.rho * d, 24.0, std::max(24.0, W - 24));
    double gy = std::clamp(ty + 0.46 * (Yb - 44) * std::sin(f.th) * f.rho * d, 44.0, std::max(44.0, Yb));
    double dx = gx - f.x, dy = gy - f.y, dist = std::hypot(dx, dy);
    if (dist == 0) dist = 1;
    double u = std::min(vmax, 0.25 * vmax + 2.5 * dist);
    double ax = 2 * (u * dx / dist - f.vx), ay = 2 * (u * dy / dist - f.vy);
    double nx = 0, ny = 0;
    int nn = 0;
    for (size_t j = 0; j < 24; j++) {
      if (j == i) continue;
      const xbFlyer& o = b[j];
      double rx = f.x - o.x, ry = f.y - o.y, r = std::hypot(rx, ry);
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
      ax += 0.8 * (nx / nn - f.vx);
      ay += 0.8 * (ny / nn - f.vy);
    }
    acc[i] = {ax, ay};
  }
  for (size_t i = 0; i < 24; i++) {
    xbFlyer& f = b[i];
    f.vx += dt * acc[i][0];
    f.vy += dt * acc[i][1];
    if (f.x < 24) f.vx += dt * 20 * (24 - f.x);
    if (f.x > W - 24) f.vx -= dt * 20 * (f.x - (W - 24));
    if (f.y < 44) f.vy += dt * 20 * (44 - f.y);
    if (f.y > Yb) f.vy -= dt * 20 * (f.y - Yb);
    double v = std::hypot(f.vx, f.vy);
    if (v == 0) v = 1;
    if (v > vmax) {
      f.vx *= vmax / v;
      f.vy *= vmax / v;
    } else if (v < vmin) {
      f.vx *= vmin / v;
      f.vy *= vmin / v;
    }
    f.x += dt * f.vx;
    f.y += dt * f.vy;
  }
}

double xbFlock::pos(size_t k) const { return std::clamp((b[k].x - 24) / (W - 48), 0.0, 1.0); }

double xbFlock::side(size_t k) const { return 2 * std::clamp((b[k].y - 44) / (Y() - 44), 0.0, 1.0) - 1; }

std::pair<double, double> xbDev::flockTarget() const {
  xbFlock f;
  f.roam = fl.roam;
  f.T = T;
  f.pointer = fl.pointer, f.px = fl.px, f.py = fl.py;
  return f.target();
}

void xbDev::scatterFlock(const std::function<double()>& draw) {
  auto r = [&draw] { return draw ? draw() : base::rnd(); };
  double Yb = Y();
  for (auto& b : fl.b) {
    b.x = 24 + r() * (W - 48);
    b.y = 44 + r() * (Yb - 44);
    double a = 2 * pi * r();
    b.vx = 120 * std::cos(a);
    b.vy = 120 * std::sin(a);
    b.th = 2 * pi * r();
    b.rho = std::sqrt(r());
    double sgn = r() < 0.5 ? -1 : 1;
    b.om = sgn * (0.15 + 0.5 * r());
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
  fl.roam = t;
  fl.T = T = 0;
  own = fl;
  unmailed = owed = 0;
  for (size_t k = 0; k < 24; k++) {
    xbBird& v = birds[k];
    v.x = fl.b[k].x, v.y = fl.b[k].y, v.vx = fl.b[k].vx, v.vy = fl.b[k].vy;
    v.trail.clear();
  }
  sendBirds(true);
}

double xbDev::birdPos(const xbBird& b) const { return std::clamp((b.x - 24) / (W - 48), 0.0, 1.0); }

double xbDev::birdSide(const xbBird& b) const { return 2 * std::clamp((b.y - 44) / (Y() - 44), 0.0, 1.0) - 1; }

void xbDev::sendBirds(bool whole) {
  xbMsg m;
  m.t = xbKind::fly;
  fl.spread = p[0], fl.speed = p[1];
  m.fl = fl;
  m.whole = whole;
  m.grain = grainSecs();
  m.drive = p[3];
  postMsg(std::move(m));
}

void xbDev::onSeen(const xbSeen& s) {
  T = s.T;
  for (size_t k = 0; k < 24; k++) {
    xbBird& b = birds[k];
    b.x = s.v[4 * k], b.y = s.v[4 * k + 1], b.vx = s.v[4 * k + 2], b.vy = s.v[4 * k + 3];
    trailTo(b);
    xbFlyer& f = own.b[k];
    f.x = b.x, f.y = b.y, f.vx = b.vx, f.vy = b.vy, f.th = s.th[k];
  }
  own.T = T;
  unmailed = owed = 0;
}

// The panel's frame: its own clock (how long a fired bird glows, how fast the heat fades), and the
// flight once the processor's mail has stopped. A fault mended: over silence the output comes to
// rest, the processor renders nothing and the birds stood still; no bird ever does. The panel
// flies the flock on from where it was last mailed, in the processor's steps of 512 frames and
// with its trail point every two, until a mail sets the birds back on the processor's.
void xbDev::frameStep(double nowMs) {
  double dt = std::min(0.05, (nowMs - prev) / 1000);
  if (!(dt >= 0)) dt = 0;
  prev = nowMs;
  clock += dt;
  lastDt = dt;
  if ((unmailed += dt) <= 0.1) return;
  const double h = 512 / (ac && ac->SampleRate > 0 ? ac->SampleRate : 48000.0);
  for (size_t k = 0; k < 24; k++) own.b[k].rho = fl.b[k].rho, own.b[k].om = fl.b[k].om;
  own.roam = fl.roam;
  own.spread = p[0], own.speed = p[1];
  own.pointer = fl.pointer, own.px = fl.px, own.py = fl.py;
  for (owed += dt; owed >= h; owed -= h) {
    own.step(h);
    if (++ownSteps % 2) continue;
    for (size_t k = 0; k < 24; k++) {
      xbBird& b = birds[k];
      const xbFlyer& f = own.b[k];
      b.x = f.x, b.y = f.y, b.vx = f.vx, b.vy = f.vy;
      trailTo(b);
    }
  }
  T = own.T;
}

void xbDev::drawHook(double nowMs) { frameStep(nowMs); }

}  // namespace granular
