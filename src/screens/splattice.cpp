// Splash animations: flight through a cubic lattice, and counter-rotating squares (kirigami).
#include <cmath>
#include <memory>

#include "screens/splash.h"

namespace screens {

namespace {
// Closes a share of the gap that depends on elapsed time, so the motion looks alike at different
// frame rates: rate 2 and dt 0.05 close 1 - exp(-0.1), about 9.5% of it.
inline void ease(double& v, double target, double rate, double dt) {
  v += (target - v) * (1 - std::exp(-rate * dt));
}
}  // namespace

splashT spLattice() {
  struct node {
    double x = 0, y = 0, z = 0, hot = 0;
  };
  struct S {
    // 12 layers of 11 x 11 nodes, stored at 121 * j + 11 * k + l; the loops in draw rely on these
    // sizes.
    std::vector<node> n = std::vector<node>(1452);
    double travel = 0, roll = 0, yaw = 0, pitch = 0, pulseT = 0;
    bool pulse = false;
  };
  // Both callbacks hold the state through this pointer, so copies of the returned record share it.
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double, double) {
    s->pulse = true;
    s->pulseT = spNow;
  };
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    s->travel += 0.3 * dt;
    s->roll += 0.035 * dt;
    double yt = m.in ? 0.9 * (m.x / spW - 0.5) : 0.18 * std::sin(0.1 * t);
    double pt = m.in ? 0.7 * (m.y / spH - 0.5) : 0.12 * std::cos(0.13 * t);
    ease(s->yaw, yt, 2, dt);
    ease(s->pitch, pt, 2, dt);
    if (s->pulse && t - s->pulseT > 3) s->pulse = false;
    // Only the fraction of the travel moves the nodes. At 0.99 layer 1 lies at depth 1.01; after
    // the wrap layer 0 lies at 1, so the flight goes on without a jump or new nodes.
    double mm = std::fmod(s->travel, 1.0);
    double F = s->pulse ? 4.5 * (t - s->pulseT) : -99;
    double cr = std::cos(s->roll), sr = std::sin(s->roll), cy = std::cos(s->yaw), sy = std::sin(s->yaw);
    double cp = std::cos(s->pitch), sp = std::sin(s->pitch);
    for (int j = 0; j < 12; j++)
      for (int k = 0; k < 11; k++)
        for (int l = 0; l < 11; l++) {
          node& nd = s->n[size_t(121 * j + 11 * k + l)];
          // The half offsets keep the unturned line of sight between node columns.
          double D = j + 1 - mm, A = l - 4.5, B = k - 4.5;
          if (s->pulse) {
            // Strongest at the wave front F and fading to zero over 3 seconds. One second after
            // the press F is 4.5: a node at that depth gets 0.67, one a unit away only 0.09.
            double P = std::max(0.0, 1 - (t - s->pulseT) / 3) * std::exp(-2 * (D - F) * (D - F));
            double rho = std::hypot(A, B);
            A += 0.25 * P * A / (rho + 0.01);
            B += 0.25 * P * B / (rho + 0.01);
            nd.hot = P;
          } else {
            nd.hot = 0;
          }
          double g = cr * A - sr * B, i = sr * A + cr * B, h = cy * D - sy * g;
          nd.z = cp * h + sp * i;
          if (std::fabs(nd.z) < 1e-9) nd.z = 1e-9;  // drawn nowhere, but kept finite
          nd.x = spW / 2 + 430 * (cy * g + sy * D) / nd.z;
          nd.y = spH / 2 + 430 * (cp * i - sp * h) / nd.z;
        }
    auto edge = [&](const node& p, const node& q) {
      // An edge with one end too near or behind the eye is dropped whole, because dividing by a
      // tiny or negative depth would throw that end far off or mirror it.
      if (p.z < 0.3 || q.z < 0.3) return;
      double hot = std::max(p.hot, q.hot), mz = (p.z + q.z) / 2;
      const char* col = hot > 0.45 ? "#FF5A00"
                        : hot > 0.2 ? "#2D6FD6"
                        : mz < 1.6  ? "#555555"
                        : mz < 4.5  ? "#333333"
                        : mz < 8    ? "#1B1B1B"
                                    : nullptr;
      if (col) spSeg(col, p.x, p.y, q.x, q.y);
    };
    for (int j = 0; j < 12; j++)
      for (int k = 0; k < 11; k++)
        for (int l = 0; l < 11; l++) {
          const node& p = s->n[size_t(121 * j + 11 * k + l)];
          // Linking only to the next node on each axis draws an edge once, and the bounds keep the
          // index inside the array.
          if (l < 10) edge(p, s->n[size_t(121 * j + 11 * k + l + 1)]);
          if (k < 10) edge(p, s->n[size_t(121 * j + 11 * (k + 1) + l)]);
          if (j < 11) edge(p, s->n[size_t(121 * (j + 1) + 11 * k + l)]);
        }
    // Stroked before the dots so that they lie on top of the lines.
    spFlush(c, 1);
    for (auto& nd : s->n) {
      if (nd.z < 0.3 || nd.z > 5) continue;
      bool near = nd.z < 2;
      c.FillStyle = nd.hot > 0.2 ? "#FF5A00" : near ? "#BDBDBA" : "#555555";
      spDot(c, nd.x, nd.y, near ? 3 : 2);
    }
  };
  return a;
}

splashT spKirigami() {
  struct S {
    double th = 0.3;
    spPress ripple;
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double x, double y) {
    s->ripple.start(x, y);
  };
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    ease(s->th, m.in ? 0.78 * m.x / spW : 0.39 + 0.33 * std::sin(0.35 * t), 3, dt);
    s->ripple.expire(t, 2.5);
    double th = s->th;
    // The width of a 30-pixel square turned by th. Neighbours turn opposite ways, so at this pitch
    // their corners meet: 30 when closed, about 42.4 at 0.78.
    double p = 30 * (std::cos(th) + std::sin(th));
    if (!(p > 1)) p = 1;  // a turn far past a quarter would fold the grid onto itself
    int R = int(std::ceil(spH / 2 / p)), Q = int(std::ceil(spW / 2 / p));
    for (int i = -(R + 1); i <= R + 1; i++)
      for (int j = -(Q + 1); j <= Q + 1; j++) {
        double cx = spW / 2 + j * p, cy = spH / 2 + i * p;
        // Testing for non-zero matters, since the remainder is -1 for negative odd sums.
        double turn = (i + j) % 2 != 0 ? th : -th;
        const char* col = spNoise(0.3 * j, 0.3 * i, 0.3 * t) > 0.5 ? "#555555" : "#333333";
        if (m.in && std::fabs(m.x - cx) < p / 2 && std::fabs(m.y - cy) < p / 2) col = "#2D6FD6";
        // Tested last, so the ripple wins over the pointer's colour. One second after the press it
        // marks squares centred 310 to 350 pixels away.
        if (s->ripple.on && std::fabs(std::hypot(cx - s->ripple.x, cy - s->ripple.y) - 330 * (t - s->ripple.t)) < 20) col = "#FF5A00";
        double co = std::cos(turn), si = std::sin(turn);
        double px[4], py[4];
        const double cx4[4] = {-15, 15, 15, -15}, cy4[4] = {-15, -15, 15, 15};
        for (int k = 0; k < 4; k++) {
          px[k] = cx + cx4[k] * co - cy4[k] * si;
          py[k] = cy + cx4[k] * si + cy4[k] * co;
        }
        for (int k = 0; k < 4; k++) spSeg(col, px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4]);
      }
    spFlush(c, 1);
    // The dots sit in the gaps between four squares, which are almost shut at small turns.
    if (th > 0.12) {
      c.FillStyle = th > 0.5 ? "#555555" : "#333333";
      for (int i = -(R + 1); i <= R + 1; i++)
        for (int j = -(Q + 1); j <= Q + 1; j++) c.FillRect(spW / 2 + (j + 0.5) * p - 1, spH / 2 + (i + 0.5) * p - 1, 2, 2);
    }
  };
  return a;
}

}  // namespace screens
