// Splash animations: field lines of wandering charges, and a noise field drawn in characters.
#include <cmath>
#include <deque>
#include <memory>

#include "screens/splash.h"

namespace screens {

namespace {
// Follows field lines through a handful of point charges, and fills a grid with characters chosen
// by noise. In spDipole, draw gathers the wandering, placed and pointer charges into one frame
// list, traces lines from it, and flushes them before painting the moving dots and the charge
// signs over them. In spAscii the grid size is worked out once by spAsciiCells, and draw then
// picks a character and colour per cell. In both animations down just records the press in state
// that draw shares.
struct chg {
  // The sign of q decides attraction and drawing, and its size the number of lines. The value s
  // shifts the phase of a wandering path and is not read for other charges.
  double q, s, x = 0, y = 0;
  bool fix = false;
};
}  // namespace

splashT spDipole() {
  struct S {
    std::vector<chg> wander{{1, 0}, {-1, 1}, {1, 2}, {-1, 3}};
    std::deque<chg> placed;
    std::vector<chg> frame;
    std::vector<double> marks;  // x, y, positive
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double x, double y) {
    chg c{s->placed.size() % 2 == 1 ? 1.0 : -1.0, 0, x, y, true};
    s->placed.push_back(c);
    // Holds the placed charges to four by dropping the oldest.
    if (s->placed.size() == 5) s->placed.pop_front();
  };
  a.draw = [s](ui::Ctx& c, double t, double) {
    auto& m = spMouse;
    for (size_t i = 0; i < 4; i++) {
      chg& w = s->wander[i];
      w.x = spW / 2 + 330 * std::sin(0.07 * t + 1.7 * w.s) * (i % 2 ? 0.8 : 1);
      w.y = spH / 2 + 210 * std::cos(0.09 * t + 2.3 * w.s);
    }
    auto& F = s->frame;
    F.assign(s->wander.begin(), s->wander.end());
    F.insert(F.end(), s->placed.begin(), s->placed.end());
    // The pointer's charge lives for this frame only, since the list is refilled on each draw.
    if (m.in) F.push_back({m.down ? -1.5 : 1.5, 0, m.x, m.y, false});
    auto field = [&](double px, double py, double& ex, double& ey) {
      ex = ey = 0;
      for (auto& q : F) {
        double dx = px - q.x, dy = py - q.y;
        // The added 30 keeps the divisor above zero even at a charge's own position.
        double d = std::pow(dx * dx + dy * dy + 30, 1.5);
        ex += q.q * dx / d;
        ey += q.q * dy / d;
      }
    };
    s->marks.clear();
    double cc = std::floor(12 * t);
    for (size_t si = 0; si < F.size(); si++) {
      const chg& S0 = F[si];
      // Lines from a negative charge run against the field, so they too lead away from where they
      // start.
      double g = S0.q < 0 ? -1 : 1;
      int N = int(std::lround(18 * std::fabs(S0.q)));
      for (int j = 0; j < N; j++) {
        if (g < 0 && j > 0) break;
        // The half step centres the starts in their sectors: with 18 lines the first leaves at 10
        // degrees.
        double ang = 2 * M_PI * (j + 0.5) / N;
        double px = S0.x + 8 * std::cos(ang), py = S0.y + 8 * std::sin(ang);
        for (int k = 0; k < 320; k++) {
          double ex, ey;
          field(px, py, ex, ey);
          double l = std::hypot(ex, ey) + 1e-12;
          // A midpoint step: the field is sampled 2.5 pixels ahead, and its direction there steers
          // the full 5 pixel step. The 1e-12 in l avoids dividing by zero where charges cancel
          // out.
          double mx = px + 2.5 * g * ex / l, my = py + 2.5 * g * ey / l;
          field(mx, my, ex, ey);
          l = std::hypot(ex, ey) + 1e-12;
          double nx = px + 5 * g * ex / l, ny = py + 5 * g * ey / l;
          bool stop = nx < -20 || nx > spW + 20 || ny < -20 || ny > spH + 20;
          for (size_t hi = 0; hi < F.size() && !stop; hi++) {
            if (hi == si) continue;
            const chg& H = F[hi];
            double md = std::fabs(nx - H.x) + std::fabs(ny - H.y);
            if (H.q * S0.q < 0 && md < 7) stop = true;
            // For a line from a negative charge this wider limit takes effect before the 7 above.
            if (g < 0 && H.q > 0 && md < 9) stop = true;
          }
          spSeg(k < 6 ? "#555555" : "#333333", px, py, nx, ny);
          // Marks sit 24 steps apart and slide towards the line's start: when cc is 10 they are at
          // k = 14, 38 and so on, and at 11 they are at 13, 37.
          if (k > 3 && std::fmod(cc + k, 24) == 0) {
            s->marks.push_back(nx);
            s->marks.push_back(ny);
            s->marks.push_back(S0.q > 0 ? 1 : 0);
          }
          px = nx;
          py = ny;
          if (stop) break;
        }
      }
    }
    spFlush(c, 1);
    for (size_t i = 0; i + 2 < s->marks.size(); i += 3) {
      c.FillStyle = s->marks[i + 2] > 0 ? "#2D6FD6" : "#2FA86B";
      spDot(c, s->marks[i], s->marks[i + 1], 3);
    }
    for (auto& q : F) {
      c.FillStyle = q.fix ? "#FF5A00" : "#F2F2F0";
      c.FillRect(q.x - 5, q.y - 1, 10, 2);
      if (q.q > 0) c.FillRect(q.x - 1, q.y - 5, 2, 10);
    }
  };
  return a;
}

spCellsT spAsciiCells(double w, double h) {
  // Written as !(w > 0) so that NaN is rejected along with zero and negative sizes.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {};
  // Rows round up and columns down: 900 by 500 gives 28 rows and 75 columns. The cap at 1e6 keeps
  // the conversion within int.
  return {int(std::ceil(std::min(h, 1e6) / 18)), int(std::trunc(std::min(w, 1e6) / 12))};
}

splashT spAscii() {
  struct S {
    double half = -1;
    int rows = spAsciiCells(spW, spH).rows, cols = spAsciiCells(spW, spH).cols;
    spPress ripple;
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double x, double y) {
    s->ripple.start(x, y);
  };
  a.draw = [s](ui::Ctx& c, double t, double) {
    static const ui::Font f{true, 13, 0, false};
    static const char ramp[] = " .,:-=+*%#";
    static const char scramble[] = "01<>/\\|[]{}$&";
    auto& m = spMouse;
    // The negative start value means not measured yet, so the width is taken once, on the first
    // draw.
    if (s->half < 0) s->half = ui::textW("0", f) / 2;
    s->ripple.expire(t, 3);
    char g[2] = {0, 0};
    for (int i = 0; i < s->rows; i++) {
      double cy = 18.0 * i + 9, ty = cy + 0.35 * 13;
      for (int j = 0; j < s->cols; j++) {
        double cx = 12.0 * j + 6;
        double h = 0.45 + 0.5 * spNoise(0.006 * cx, 0.008 * cy, 0.3 * t) + 0.25 * spNoise(0.017 * cx + 2, 0.02 * cy - 1, 0.5 * t);
        double e = 0;
        if (m.in) {
          // Stretching the vertical distance makes the glow an ellipse, wider than it is tall.
          double dy = 1.3 * (cy - m.y);
          e = std::exp(-((cx - m.x) * (cx - m.x) + dy * dy) / 9000);
          h += 0.6 * e;
        }
        // The clamp holds the index within the ten characters: h = 0.45 gives 4, a dash, and h of
        // 1 or more gives the last one.
        g[0] = ramp[size_t(spClamp(std::floor(10 * h), 0, 9))];
        const char* col = h > 0.9 ? "#BDBDBA" : h > 0.7 ? "#555555" : h > 0.45 ? "#333333" : "#1B1B1B";
        if (e > 0.5) col = h > 0.95 ? "#F2F2F0" : "#BDBDBA";
        if (s->ripple.on) {
          double o = std::hypot(cx - s->ripple.x, cy - s->ripple.y) - 330 * (t - s->ripple.t);
          // o is negative behind the wave front, which moves 330 pixels a second. One second after
          // the press a cell 300 pixels away has o = -30, so it is scrambled in blue; the first 18
          // pixels are orange.
          if (o > -90 && o < 0) {
            g[0] = scramble[int64_t(std::trunc(13 * spHash(17.0 * i + 31.0 * j + std::floor(15 * t)))) % 13];
            col = o > -18 ? "#FF5A00" : "#2D6FD6";
          }
        }
        if (g[0] != ' ') c.drawText(g, f, col, "left", cx - s->half, ty);
      }
    }
  };
  return a;
}

}  // namespace screens
