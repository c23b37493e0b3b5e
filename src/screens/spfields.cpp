// Splash animations: the warp tunnel, the phyllotaxis spiral, the kaleidoscope and wave
// interference.
#include <cmath>
#include <memory>

#include "base/random.h"
#include "screens/splash.h"

namespace screens {

namespace {

// The value eased towards a target at a rate: frame-rate independent smoothing.
inline void ease(double& v, double target, double rate, double dt) {
  // The remaining gap shrinks by exp(-rate * dt), so for a fixed target two half steps end where
  // one whole step does. From 0 towards 1 at rate 2, dt = 0.5 gives about 0.632.
  v += (target - v) * (1 - std::exp(-rate * dt));
}

// Sets the fill colour only when it changes, as runs of equal dots are common.
struct fillCache {
  const char* cur = nullptr;
  void set(ui::Ctx& c, const char* col) {
    // Compares pointers, not text; equal text at another address merely sets the colour again. The
    // cache holds only while nothing else changes FillStyle, so the draw callbacks make a fresh
    // one per frame.
    if (cur == col) return;
    cur = col;
    c.FillStyle = col;
  }
};

}  // namespace

splashT spWarp() {
  struct star {
    double x, y, z, px = 0, py = 0;
    // False until the star has a previous screen position to draw a streak from.
    bool has = false;
  };
  struct S {
    std::vector<star> stars;
    double speed = 0.1, spin = 0, roll = 0, cx = spW / 2, cy = spH / 2, ring = 0, shock = 0, sx = 0, sy = 0;
  };
  auto s = std::make_shared<S>();
  for (int i = 0; i < 520; i++) s->stars.push_back({2 * spHash(i) - 1, 2 * spHash(500 + i) - 1, 0.05 + spHash(900 + i)});
  splashT a;
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    if (m.down)
      ease(s->speed, 2.6, 1, dt);
    else
      ease(s->speed, 0.1, 1.8, dt);
    // Sideways pointer speed turns the view, limited to 1.2 either way; the 0.04 added below keeps
    // a slow turn when the pointer is still.
    double spinT = m.in ? 1.2 * spClamp(m.vx / 3000, -1, 1) : 0;
    ease(s->spin, spinT + 0.04, 2, dt);
    s->roll += s->spin * dt;
    double tx = m.in ? spW / 2 + 0.7 * (m.x - spW / 2) : spW / 2 + 60 * std::sin(0.21 * t);
    double ty = m.in ? spH / 2 + 0.7 * (m.y - spH / 2) : spH / 2 + 40 * std::sin(0.17 * t);
    ease(s->cx, tx, 1.4, dt);
    ease(s->cy, ty, 1.4, dt);
    if (s->speed > 0.6) {
      s->ring = std::fmod(s->ring + 0.9 * s->speed * dt, 1.0);
      for (int i = 0; i < 8; i++) {
        // Spreads eight rings an eighth apart in depth, moving nearer as ring grows: i = 2 with
        // ring = 0.5 gives 0.75.
        double v = std::fmod(1 + 0.125 * i - s->ring, 1.0);
        if (v < 0) v += 1;
        // Keeps v above zero for the divisions that follow.
        v += 0.04;
        if (448 / v < 1200) spRing(c, v < 0.3 ? "#2D6FD6" : "#15335F", s->cx, s->cy, 448 / v);
      }
    }
    double co = std::cos(s->roll), si = std::sin(s->roll);
    for (size_t i = 0; i < s->stars.size(); i++) {
      auto& st = s->stars[i];
      st.z -= 0.45 * s->speed * dt;
      if (st.z <= 0.03) {
        // Adding 1 instead of resetting keeps the overshoot, so stars that pass together do not
        // return at one depth. The new x and y would otherwise give a streak across the screen,
        // hence has is cleared.
        st.z += 1;
        st.x = 2 * base::rnd() - 1;
        st.y = 2 * base::rnd() - 1;
        st.has = false;
      }
      // Rotates by roll, then divides by depth: with no roll, x = 0.5 lies 280 pixels from the
      // centre at z = 0.5 and 560 at z = 0.25.
      double sx = s->cx + 280 * (st.x * co - st.y * si) / st.z;
      double sy = s->cy + 280 * (st.y * co + st.x * si) / st.z;
      // The index tests come first, so those stars keep their colour at any depth while the others
      // brighten as they approach.
      const char* col = i % 71 == 0   ? "#2D6FD6"
                        : i % 113 == 0 ? "#FF5A00"
                        : i % 89 == 0  ? "#2FA86B"
                        : st.z < 0.25  ? (s->speed > 1 ? "#F2F2F0" : "#BDBDBA")
                        : st.z < 0.5   ? "#555555"
                        : st.z < 0.8   ? "#333333"
                                       : "#1B1B1B";
      // A star with no previous position, or one that jumped more than 400 pixels, is drawn as a
      // speck.
      if (!st.has || std::hypot(sx - st.px, sy - st.py) > 400)
        spSeg(col, sx, sy, sx + 0.5, sy + 0.5);
      else
        spSeg(col, st.px, st.py, sx + 0.3, sy + 0.3);
      st.px = sx;
      st.py = sy;
      st.has = true;
    }
    spFlush(c, 1.2);
    // shock runs from 1 down to 0 in about 0.7 s while the ring grows to 700 pixels.
    if (s->shock > 0) {
      s->shock = std::max(0.0, s->shock - 1.4 * dt);
      spRing(c, "#FF5A00", s->sx, s->sy, 700 * (1 - s->shock));
    }
  };
  a.up = [s] {
    // A short click does nothing: from the resting speed of 0.1 it takes a hold of about 0.45 s to
    // pass 1. The centre is copied because cx and cy keep moving while the ring spreads.
    if (s->speed > 1) {
      s->shock = 1;
      s->sx = s->cx;
      s->sy = s->cy;
    }
  };
  return a;
}

splashT spPhyllo() {
  struct S {
    // With press at -9 the wave is already over at time 0, so none shows before the first press.
    double twist = 0, hold = 0, press = -9;
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double, double) {
    s->hold = 1;
    s->press = spNow;
  };
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    double target = m.in ? 0.02 * (m.x / spW - 0.5) : 0.0035 * std::sin(0.045 * t);
    // For two seconds after a press the twist is drawn back to 0, whatever the pointer does.
    s->hold = std::max(0.0, s->hold - 0.5 * dt);
    if (s->hold > 0)
      ease(s->twist, 0, 5, dt);
    else
      ease(s->twist, target, 1.2, dt);
    // The twist is multiplied by the dot's index, so a tiny change matters: 0.01 turns dot 100 by
    // a full radian but dot 10 by only 0.1.
    double step = 2.399963229728653 + s->twist;
    double since = t - s->press;
    fillCache fc;
    for (int i = 1; i < 5200; i++) {
      // The square root keeps the dots evenly dense, as the area within a radius grows in step
      // with the count: dot 100 is at 76 and dot 400 at 152.
      double rho = 7.6 * std::sqrt(double(i));
      double u = 1 + 0.03 * std::sin(1.2 * t - 0.025 * rho);
      double v = 0;
      // The wave is skipped once its front passes 900 pixels, about 2.1 s after the press.
      if (420 * since < 900) {
        double w = rho * u - 420 * since;
        v = 10 * std::exp(-w * w / 900);
      }
      double ang = i * step + 0.03 * t, r = rho * u + v;
      double x = spW / 2 + r * std::cos(ang), y = spH / 2 + r * std::sin(ang);
      if (x < -4 || y < -4 || x > spW + 4 || y > spH + 4) continue;
      // The first match wins, so the wave outranks the index colours and a multiple of both 89 and
      // 13 takes the colour for 89.
      const char* col = v > 4        ? "#F2F2F0"
                        : i % 89 == 0 ? "#FF5A00"
                        : i % 34 == 0 ? "#2FA86B"
                        : i % 21 == 0 ? "#2D6FD6"
                        : i % 13 == 0 ? "#BDBDBA"
                        : rho < 260   ? "#555555"
                                      : "#333333";
      // Tells the two greys by the digit after the hash sign; a new colour starting with 5 or 3
      // would get the small dot too.
      bool grey = col[1] == '5' || col[1] == '3';
      fc.set(c, col);
      spDot(c, x, y, grey ? 2 : 3);
    }
  };
  return a;
}

splashT spKaleido() {
  struct thread {
    double r, a;
    // Radius and angle in pairs, oldest first; points are added and removed two numbers at a time.
    std::vector<double> tr;
    const char* col;
  };
  struct S {
    int fold = 1;
    double rot = 0;
    std::vector<double> ptr;  // radius, angle, time
    std::vector<thread> th;
  };
  auto s = std::make_shared<S>();
  static const char* cols[7] = {"#555555", "#333333", "#BDBDBA", "#2D6FD6", "#2FA86B", "#333333", "#555555"};
  for (int i = 0; i < 22; i++) s->th.push_back({40 + 300 * spHash(i), 2 * M_PI * spHash(7 + i), {}, cols[i % 7]});
  splashT a;
  a.down = [s](double, double) { s->fold = (s->fold + 1) % 4; };
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    static const int folds[4] = {6, 8, 12, 16};
    auto& m = spMouse;
    s->rot += 0.05 * dt;
    for (size_t i = 0; i < s->th.size(); i++) {
      auto& h = s->th[i];
      h.a += dt * (0.12 + 0.25 * spNoise(double(i), 0.01 * h.r, 0.3 * t));
      h.r = spClamp(h.r + 50 * dt * spNoise(h.a, 0.3 * double(i), 0.25 * t), 20, 360);
      h.tr.push_back(h.r);
      h.tr.push_back(h.a);
      // Keeps the last 28 points.
      if (h.tr.size() > 56) h.tr.erase(h.tr.begin(), h.tr.begin() + 2);
    }
    double cx = spW / 2, cy = spH / 2;
    if (m.in) {
      s->ptr.push_back(std::hypot(m.x - cx, m.y - cy));
      // The rotation is taken out here and put back by mirror, so the pointer's trail turns with
      // the pattern.
      s->ptr.push_back(std::atan2(m.y - cy, m.x - cx) - s->rot);
      s->ptr.push_back(t);
    }
    size_t drop = 0;
    while (drop + 2 < s->ptr.size() && t - s->ptr[drop + 2] > 2.5) drop += 3;
    // Times rise along the list, so the expired points are at the front and go in whole triples.
    s->ptr.erase(s->ptr.begin(), s->ptr.begin() + long(drop));
    int n = folds[s->fold];
    // Draws a segment in n sectors, once as given and once with its angles negated: 8 folds make
    // 16 segments.
    auto mirror = [&](const char* col, double r1, double a1, double r2, double a2) {
      for (int i = 0; i < n; i++)
        for (int sg = 1; sg >= -1; sg -= 2) {
          double b = s->rot + 2 * M_PI * i / n;
          spSeg(col, cx + r1 * std::cos(b + sg * a1), cy + r1 * std::sin(b + sg * a1), cx + r2 * std::cos(b + sg * a2),
                cy + r2 * std::sin(b + sg * a2));
        }
    };
    for (auto& h : s->th)
      for (size_t j = 2; j + 1 < h.tr.size(); j += 2)
        mirror(double(j) < double(h.tr.size()) / 3 ? "#1B1B1B" : h.col, h.tr[j - 2], h.tr[j - 1], h.tr[j], h.tr[j + 1]);
    // Steps that turn by 1 radian or more are left out, including the one where atan2 jumps
    // between pi and -pi.
    for (size_t k = 3; k + 2 < s->ptr.size(); k += 3)
      if (std::fabs(s->ptr[k + 1] - s->ptr[k - 2]) < 1)
        mirror(t - s->ptr[k + 2] > 1.6 ? "#15335F" : "#2D6FD6", s->ptr[k - 3], s->ptr[k - 2], s->ptr[k], s->ptr[k + 1]);
    spFlush(c, 1);
  };
  return a;
}

splashT spInterference() {
  struct src {
    double x, y, k;
  };
  auto list = std::make_shared<std::vector<src>>(std::vector<src>{{0.3 * spW, 0.4 * spH, 0.17}, {0.7 * spW, 0.6 * spH, 0.17}});
  splashT a;
  a.down = [list](double x, double y) {
    // A press near the top gives tight waves and one near the bottom wide ones: k is 0.26 at y = 0
    // and 0.1 at y = spH.
    list->push_back({x, y, 0.1 + 0.16 * (1 - y / spH)});
    // Removes the oldest placed source. The two before it must stay, because draw moves them by
    // index.
    if (list->size() == 8) list->erase(list->begin() + 2);
  };
  a.draw = [list](ui::Ctx& c, double t, double) {
    auto& L = *list;
    L[0].x = (0.3 + 0.08 * std::sin(0.11 * t)) * spW;
    L[0].y = (0.42 + 0.1 * std::cos(0.09 * t)) * spH;
    L[1].x = (0.7 + 0.08 * std::cos(0.13 * t)) * spW;
    L[1].y = (0.58 + 0.1 * std::sin(0.1 * t)) * spH;
    // Works on a copy so that the pointer's source is not kept in the shared list.
    std::vector<src> f = L;
    auto& m = spMouse;
    if (m.in) f.push_back({m.x, m.y, 0.08 + 0.2 * (1 - m.y / spH)});
    // Stops the pattern growing ever stronger as sources are added: four sources are scaled by
    // 0.5.
    double norm = 1 / std::sqrt(double(f.size()));
    fillCache fc;
    for (double y = 5; y < spH; y += 10)
      for (double x = 5; x < spW; x += 10) {
        double sum = 0;
        for (auto& q : f) {
          double d = std::hypot(x - q.x, y - q.y);
          // Subtracting the time term makes the waves travel outwards; their strength is halved at
          // 250 pixels.
          sum += std::sin(q.k * d - 3.2 * t) / (1 + 0.004 * d);
        }
        sum *= norm;
        if (sum > 1.05) {
          fc.set(c, "#2D6FD6");
          spDot(c, x, y, 4);
        } else if (sum > 0.6) {
          fc.set(c, "#BDBDBA");
          spDot(c, x, y, 3);
        } else if (sum > 0.2) {
          fc.set(c, "#555555");
          spDot(c, x, y, 2);
        } else if (sum >= -0.8) {
          // Sums below -0.8 get no dot, leaving the deepest troughs empty.
          fc.set(c, "#333333");
          spDot(c, x, y, 1);
        }
      }
    c.FillStyle = "#FF5A00";
    // Starts after the two moving sources, so only pressed ones are marked.
    for (size_t i = 2; i < L.size(); i++) spDot(c, L[i].x, L[i].y, 4);
  };
  return a;
}

}  // namespace screens
