// The instrument cards: the text table and the picture of every built-in instrument.
//
// Every picture keeps a margin of 14: A and B are the inner width and height, x(f) and y(f) the
// points at fractions of them. Colours are palette slots only, so a theme change repaints them.
#include "browse/cards.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace browse {

namespace {

constexpr double pi = 3.14159265358979323846;

// The drawing state a picture needs, with the few shapes every picture is made of.
struct art {
  ui::Ctx& c;
  double A, B;
  std::vector<ui::pt> p;  // reused for every polyline

  // The 14 added here pairs with the 28 that instArt takes off the width. For w = 128, A is 100,
  // so x(0) = 14, x(0.5) = 64 and x(1) = 114, which leaves 14 free on the right.
  double x(double f) const { return 14 + f * A; }
  double y(double f) const { return 14 + f * B; }
  // The slot is used as an index without a range check, so a negative slot must not reach it.
  // box() filters those out first.
  static const std::string& s(int slot) { return ui::pal[size_t(slot)]; }

  void rect(int slot, double X, double Y, double w, double h) {
    c.FillStyle = s(slot);
    c.FillRect(X, Y, w, h);
  }
  void line(int slot, double width) { ui::kitLine(c, p, s(slot), width); }
  // Takes a finished colour instead of a slot, for blends such as the one in ro6.
  void line(const std::string& col, double width) { ui::kitLine(c, p, col, width); }
  // Overwrites p, so a painter that is still gathering points must keep them elsewhere until its
  // seg() calls are done, as xk88 does.
  void seg(int slot, double width, double x0, double y0, double x1, double y1) {
    p.assign({{x0, y0}, {x1, y1}});
    line(slot, width);
  }
  void outline(int slot, double width) {
    c.LineWidth = width;
    c.LineCap = "square";
    c.LineJoin = "miter";
    c.StrokeStyle = s(slot);
    c.strokePoly(p, true, s(slot));
  }
  // Fills p as a closed shape and leaves the points in place. The empty check protects p[0].
  void fillPath(int slot) {
    if (p.empty()) return;
    c.FillStyle = s(slot);
    c.BeginPath();
    c.MoveTo(p[0].x, p[0].y);
    for (size_t i = 1; i < p.size(); i++) c.LineTo(p[i].x, p[i].y);
    c.ClosePath();
    c.Fill();
  }
  void dot(int slot, double cx, double cy, double r) { c.circleFill(s(slot), cx, cy, r); }
  void ring(int slot, double cx, double cy, double r, double width) {
    c.circleStroke(s(slot), cx, cy, r, width);
  }
  // A negative slot hands over an empty colour string for that part instead of indexing the
  // palette, so box(-1, 8, ...) names just a stroke and box(4, -1, ...) just a fill.
  void box(int fill, int stroke, double X, double Y, double w, double h, double r) {
    c.box(fill < 0 ? std::string() : s(fill), stroke < 0 ? std::string() : s(stroke), X, Y, w, h, r);
  }
};

// A power of a value that rounding may push a hair below zero.
double powPos(double v, double e) { return std::pow(std::max(0.0, v), e); }

// Draws a spectrum above the baseline y0 and a separate falling curve in the strip below it. S is
// the height available above the baseline.
void du2(art& a) {
  double y0 = a.y(0.72), S = y0 - 14, A = a.A;
  a.rect(8, 14, y0, A, 1);
  // Maps -48..12 dB onto 0..1 and clamps the rest, so 0 dB sits at 48 / 60 = 0.8 of the height.
  auto lvl = [](double L) { return std::clamp((L + 48) / 60, 0.0, 1.0); };
  // Gain of a resonant curve over the horizontal fraction u. At u = 0 it is 1; at u = 0.58, v is 1
  // and q is 0, which leaves 2.4 * 2.4 = 5.76, about 15.2 dB. lvl() clamps that, so the peak
  // touches the top.
  auto R = [](double u) {
    double v = u / 0.58;
    double q = 1 - v * v;
    return 1 / (q * q + (v / 2.4) * (v / 2.4));
  };
  for (int j = 1; j <= 48; j++) {
    // Logarithmic spacing: j = 1 lands at 0, and j = 48 at about 0.96 because the scale runs to
    // 56, which keeps the last bar off the right edge.
    double u = std::log(double(j)) / std::log(56.0);
    double X = std::floor(14 + u * A + 0.5);
    // Level of partial j at amplitude 1 / j: j = 2 gives about -6 dB, which lvl() turns into 0.7.
    double base = 20 * std::log10(1.0 / j);
    double h1 = S * lvl(base);
    a.rect(8, X, y0 - h1, 1, h1);
    double h2 = S * lvl(base + 20 * std::log10(R(u)));
    // Painted over the plain bar at the same X. Where the curve boosts, it covers that bar; where
    // it cuts, the top of the plain bar stays visible.
    a.rect(0, X, y0 - h2, 1, h2);
    if (j == 1) a.dot(0, X + 0.5, y0 - h2, 2);
  }
  a.p.clear();
  for (int k = 0; k <= 120; k++) {
    double u = k / 120.0;
    a.p.push_back({14 + u * A, y0 - S * lvl(20 * std::log10(R(u)))});
  }
  a.line(1, 1);
  double hx = 14 + 0.58 * A, hy = y0 - S * lvl(20 * std::log10(R(0.58)));
  a.dot(7, hx, hy, 3);
  a.ring(1, hx, hy, 3, 1);
  double yb = 14 + a.B, D = yb - (y0 + 6);
  a.p.clear();
  for (int k = 0; k <= 8; k++) {
    double f = k / 8.0;
    // Starts 6 below the baseline at f = 0 and sinks along a parabola until 15% of the strip
    // height is left at f = 1.
    a.p.push_back({a.x(f), yb - (1 - 0.85 * f * f) * D});
  }
  a.line(6, 1);
  for (auto q : std::vector<ui::pt>(a.p)) a.dot(6, q.x, q.y, 1.5);
}

// Paints an 8 by 16 step grid. The strings are indexed without a length check, so each row must
// keep its 16 characters.
void di8(art& a) {
  static const char* rows[8] = {"x...x...x...x...", "....x.......x...", "....x.......x.x.",
                                "x.x.x.x.x.x.x.x.", "..x...x...x...x.", "..........x..x..",
                                ".x.....x........", "......x.......x."};
  double P = a.A / 16, Q = a.B / 8;
  for (int j = 0; j < 8; j++)
    for (int k = 0; k < 16; k++) {
      bool hit = rows[j][k] == 'x';
      // Positions are rounded from the fractional step while the size uses the floored step less
      // 2, so the cells are equally big and the leftover goes into the gaps.
      a.rect(hit ? (j == 0 ? 3 : 6) : 8, std::floor(14 + k * P + 0.5), std::floor(14 + j * Q + 0.5),
             std::floor(P) - 2, std::floor(Q) - 2);
    }
}

// The upper 70% holds a waveform cut by slice lines, and the rest a row of 12 pads. ym is the
// middle of the waveform band.
void xs12(art& a) {
  double A = a.A, B = a.B, E = 0.7 * B, ym = 14 + E / 2;
  // One bar for every 2 pixels of width, each 1 wide.
  int n = int(std::trunc(0.5 * A));
  for (int j = 0; j < n; j++) {
    double h = std::max(1.0, 0.9 * E * artPeak(j, n));
    a.rect(9, 14 + 2.0 * j, std::floor(ym - h / 2 + 0.5), 1, std::floor(h + 0.5));
  }
  for (double f : {0.0, 0.07, 0.13, 0.2, 0.29, 0.35, 0.44, 0.52, 0.6, 0.7, 0.79, 0.88})
    a.rect(8, std::floor(a.x(f) + 0.5), 14, 1, E);
  // Frames the slice between two of the lines above, so 0.29 and 0.35 have to stay neighbours in
  // that list.
  a.box(-1, 6, a.x(0.29), 14, a.x(0.35) - a.x(0.29), E, 1);
  a.rect(6, std::floor(a.x(0.52) + 9 + 0.5), 14, 1, E);
  // Twelve pads with eleven gaps of 3 fill the width. With A = 153 a pad is (153 - 33) / 12 = 10
  // wide and the step is 13, so the last pad runs from 157 to 167, which is 14 + A.
  double p = (A - 33) / 12 + 3, pw = std::floor((A - 33) / 12), top = a.y(0.7) + 6;
  for (int k = 0; k < 12; k++) a.rect(k == 4 ? 6 : 8, std::floor(14 + k * p + 0.5), top, pw, 0.3 * B - 6);
}

// Draws five sines that differ slightly in cycles across the width, from 2.55 to 3.45. The
// undetuned one has index 4 so that it is painted last, on top of the others.
void ro6(art& a) {
  const double det[5] = {-1, 1, -0.5, 0.5, 0};
  double cy = a.y(0.5);
  for (int i = 0; i < 5; i++) {
    double c = 3 + 0.45 * det[i];
    a.p.clear();
    for (int k = 0; k <= 120; k++) {
      double u = k / 120.0;
      // The powered sine arch is zero at both ends, so all five waves meet on the centre line
      // there whatever their cycle count.
      a.p.push_back({a.x(u), cy - 0.4 * a.B * std::sin(2 * pi * c * u) * powPos(std::sin(pi * u), 0.6)});
    }
    // The blend amount climbs from 0.35 to 0.8 over the four detuned waves, which keeps them
    // distinguishable.
    if (i < 4) a.line(ui::mix(ui::pal[10], ui::pal[0], 0.35 + 0.15 * i), 1.25);
    else a.line(6, 1.25);
  }
}

// Two sines in opposite phase make the strands, joined by 16 rungs.
void xh16(art& a) {
  double cy = a.y(0.5), G = 0.32 * a.B;
  for (int j = 0; j < 16; j++) {
    // The half step keeps rungs away from the crossings at multiples of a quarter. The shortest
    // ones, such as j = 0 with sin(pi / 8) = 0.38, still have a height of about 0.77 * G.
    double u = (j + 0.5) / 16;
    double s1 = cy + G * std::sin(4 * pi * u), s2 = cy + G * std::sin(4 * pi * u + pi);
    // Integer division groups the rungs by four: 0..3 use slot 0, 4..7 slot 1, up to slot 3.
    a.rect(j / 4, std::floor(a.x(u) + 0.5) - 1, std::min(s1, s2), 2, std::abs(s1 - s2));
  }
  for (double ph : {0.0, pi}) {
    a.p.clear();
    for (int k = 0; k <= 120; k++) a.p.push_back({a.x(k / 120.0), cy + G * std::sin(4 * pi * k / 120.0 + ph)});
    a.line(5, 1.5);
  }
}

// Paints a landscape as a wire grid, then an elliptical orbit lying on it with a marker and two
// small companions.
void xl3(art& a) {
  // Height of the land at (p, q), a sum of four bell shapes. The last has a negative weight and
  // makes a hollow, so the result can be below zero.
  auto t = [](double p, double q) {
    const double hills[4][3] = {{-0.35, -0.25, 0.9}, {0.4, 0.1, 0.6}, {-0.1, 0.5, 0.45}, {0.45, -0.55, -0.35}};
    double z = 0;
    for (auto& h : hills) z += h[2] * std::exp(-((p - h[0]) * (p - h[0]) + (q - h[1]) * (q - h[1])) / 0.12);
    return z;
  };
  // Slanted projection: p - q moves sideways, p + q moves down and z lifts. With p and q in -1..1
  // the sideways offset is at most 0.48 * A, which stays inside the margin.
  auto proj = [&](double p, double q, double z) {
    return ui::pt{a.x(0.5) + 0.24 * a.A * (p - q), a.y(0.6) + 0.16 * a.B * (p + q) - 0.28 * a.B * z};
  };
  for (int j = 0; j <= 12; j++) {
    double sj = j / 6.0 - 1;
    for (int dir = 0; dir < 2; dir++) {
      a.p.clear();
      for (int k = 0; k <= 12; k++) {
        double sk = k / 6.0 - 1;
        // The second pass swaps the roles of p and q, so one loop yields the 13 grid lines of each
        // direction.
        double p = dir == 0 ? sk : sj, q = dir == 0 ? sj : sk;
        a.p.push_back(proj(p, q, t(p, q)));
      }
      a.line(8, 1);
    }
  }
  const double th = -0.5;
  // Point at angle tau on an ellipse with half axes 0.72 and 0.38, turned by th radians.
  auto orbit = [&](double tau, double& p, double& q) {
    p = 0.72 * std::cos(tau) * std::cos(th) - 0.38 * std::sin(tau) * std::sin(th);
    q = 0.72 * std::cos(tau) * std::sin(th) + 0.38 * std::sin(tau) * std::cos(th);
  };
  double p0, q0, p1, q1;
  // The angles pi and 0 are the two ends of the long axis. They are projected at height 0, so the
  // line runs through the ground plane and not over the hills.
  orbit(pi, p0, q0);
  orbit(0, p1, q1);
  a.p.assign({proj(p0, q0, 0), proj(p1, q1, 0)});
  a.line(1, 1);
  a.p.clear();
  for (int k = 0; k <= 96; k++) {
    double p, q;
    orbit(2 * pi * k / 96, p, q);
    a.p.push_back(proj(p, q, t(p, q) + 0.03));
  }
  a.line(0, 1.5);
  double dp, dq;
  orbit(1.1, dp, dq);
  ui::pt top = proj(dp, dq, t(dp, dq) + 0.03), ground = proj(dp, dq, 0);
  // Stem from the marker down to the ground plane. Over the hollow the marker can lie below that
  // plane, and the clamp then gives height 0 instead of a negative one.
  a.rect(3, std::floor(top.x + 0.5), top.y, 1, std::max(0.0, ground.y - top.y));
  a.dot(3, top.x, top.y, 4);
  for (auto [mp, mq] : {std::pair{0.13, -0.08}, std::pair{-0.1, 0.11}}) {
    double p = dp + mp, q = dq + mq;
    ui::pt c = proj(p, q, t(p, q) + 0.03);
    a.dot(7, c.x, c.y, 2);
    a.ring(3, c.x, c.y, 2, 1);
  }
}

// A waveform of 2-wide bars in steps of 3, with 24 scattered dots on top.
void xb24(art& a) {
  double A = a.A, B = a.B, cy = a.y(0.5);
  int n = int(std::trunc(A / 3));
  for (int j = 0; j < n; j++) {
    double h = std::max(1.0, 0.9 * B * artPeak(j, n));
    a.rect(8, 14 + 3.0 * j, std::floor(cy - h / 2 + 0.5), 2, std::floor(h + 0.5));
  }
  for (int j = 0; j < 24; j++) {
    // The offsets 40 here and 7 below draw different hash values for X and Y. X stays between 0.04
    // and 0.76 of the width, since the bracket ranges over 0.05..0.95.
    double X = 14 + 0.8 * A * (0.3 + 0.4 * artHash(j + 40) + 0.25 * std::sin(0.9 * j));
    double Y = 14 + B * (0.5 + 0.38 * std::sin(2.4 * j) * artHash(j + 7));
    // Dots 0, 6, 12 and 18 get the larger mark and a full-height line.
    if (j % 6 == 0) {
      a.rect(2, std::floor(X + 0.5), 14, 1, B);
      a.dot(6, X, Y, 3);
    } else {
      a.dot(1, X, Y, 2);
    }
  }
}

// Stacks three bands of 48 bars, each standing on its own baseline yb.
void xo3(art& a) {
  double A = a.A, Bh = a.B / 3;
  const int slots[3] = {1, 0, 3};
  for (int i = 0; i < 3; i++) {
    // The exponent e moves the hump of a band: t^e reaches 0.5 at about t = 0.37 for e = 0.7, at
    // 0.5 for e = 1 and at 0.59 for e = 1.3.
    double yb = 14 + (i + 1) * Bh, c = 2.2 + 1.3 * i, ph = 1.9 * i, e = 0.7 + 0.3 * i;
    for (int k = 0; k < 48; k++) {
      double t = k / 47.0;
      // A broad hump between 0.35 and 1 times a ripple between 0 and 1. The floor of 1 keeps a bar
      // visible where the ripple vanishes.
      double h = std::max(1.0, (Bh - 4) * (0.35 + 0.65 * std::sin(pi * std::pow(t, e))) *
                                   (0.5 + 0.5 * std::sin(pi * c * t + ph)));
      // Spreading over A - 2 leaves room for the last bar, which starts at 14 + A - 2 and is 2
      // wide.
      a.rect(slots[i], std::floor(14 + (A - 2) * t + 0.5), yb - h, 2, h);
    }
    a.rect(8, 14, yb, A, 1);
  }
}

// Draws 13 waves in perspective. The loop must run from the back (12) to the front (0), because
// each wave's filled body hides what lies behind it.
void xz2(art& a) {
  double A = a.A, B = a.B;
  for (int n = 12; n >= 0; n--) {
    double r = n / 12.0, g = 1 + 6 * r, x0 = 14 + 0.28 * A * r, W = 0.72 * A;
    // M is the wave's amplitude. The constants fill the height: the front wave bottoms out at 14 +
    // B, and the rear one peaks at 14 + B - 2 * M - 0.42 * B = 18.
    double M = 0.29 * B - 2, yf = 14 + B - M - 0.42 * B * r;
    a.p.clear();
    for (int m = 0; m <= 48; m++)
      a.p.push_back({x0 + W * m / 48.0, yf - M * std::sin(pi / 2 * g * std::sin(2 * pi * m / 48.0))});
    // Kept before the two bottom corners are added, so the fill is a closed body while the stroke
    // below follows just the wave.
    std::vector<ui::pt> wave = a.p;
    a.p.push_back({x0 + W, yf + M + 2});
    a.p.push_back({x0, yf + M + 2});
    a.fillPath(10);
    a.p = std::move(wave);
    a.line(n == 5 ? 0 : 8, 1);
  }
}

// Eight rows, each with a short bar, three partly filled lanes and a small wave.
void xy3(art& a) {
  double A = a.A, Q = a.B / 8;
  const int slots[8] = {0, 0, 1, 1, 2, 3, 3, 2};
  for (int j = 0; j < 8; j++) {
    double yr = 14 + (j + 0.6) * Q;
    int col = slots[j];
    a.rect(col, 14, yr - 3, (0.12 + 0.06 * artHash(j)) * A, 1);
    for (int k = 0; k < 3; k++) {
      double xk = a.x(0.26 + 0.2 * k);
      a.rect(8, xk, yr, 0.16 * A, 1);
      // Fills 20% to 90% of the lane. The seed 7 * j + k differs for every cell because k stays
      // below 7.
      a.rect(col, xk, yr, std::floor(0.16 * A * (0.2 + 0.7 * artHash(7 * j + k)) + 0.5), 1);
    }
    int cycles = j % 3 + 1;
    a.p.clear();
    for (int l = 0; l <= 16; l++)
      a.p.push_back({a.x(0.86 + 0.14 * l / 16), yr - 2 - 0.25 * Q * std::sin(2 * pi * cycles * l / 16)});
    a.line(col, 1);
  }
}

// A scene around the horizon yw, with nine key shapes along the bottom.
void xi6(art& a) {
  double A = a.A, B = a.B, yw = a.y(0.55);
  a.rect(8, 14, yw, A, 1);
  a.ring(6, a.x(0.82), a.y(0.2), 0.1 * B, 1.5);
  a.p.clear();
  for (int k = 0; k <= 32; k++)
    a.p.push_back({a.x(0.18 + 0.64 * k / 32), yw + 6 - 0.3 * B * powPos(std::sin(pi * k / 32), 1.5)});
  a.line(5, 1.5);
  for (double u : {0.36, 0.5, 0.64}) {
    double tx = a.x(u) + 3, ty = yw - 0.4 * B;
    a.seg(5, 1.5, a.x(u), yw - 0.18 * B, tx, ty);
    for (int k = 0; k <= 4; k++) {
      // Angles run from -pi to 0. The added 6 makes the outer leaves droop: k = 0 ends 12 to the
      // left and 6 down, k = 1 about 8.5 to the left and 1.8 down, and k = 2 ends where it began.
      double al = -pi + k * pi / 4;
      a.seg(1, 1.5, tx, ty, tx + 12 * std::cos(al), ty + 6 * std::sin(al) + 6);
    }
  }
  double p = 0.6 * A / 9, x0 = a.x(0.2);
  for (int k = 0; k < 9; k++) {
    // Each key is 0.012 * B shorter than the one before, and all stand on y(0.92). The three rects
    // give a top and two sides, leaving the bottom open.
    double f = 0.24 - 0.012 * k, yt = a.y(0.92) - f * B;
    a.rect(5, x0 + k * p + 1, yt, p - 3, 1);
    a.rect(5, x0 + k * p + 1, yt, 1, f * B);
    a.rect(5, x0 + k * p + p - 3, yt, 1, f * B);
  }
  for (double u : {0.26, 0.74}) {
    a.ring(5, a.x(u), yw + 0.02 * B, 4, 1);
    a.rect(3, a.x(u) + 4, yw + 0.02 * B - 1, 3, 2);
  }
}

// Five loose shapes: a zigzag, a wave, a dot grid, nested arcs and a triangle.
void xj8(art& a) {
  double A = a.A, B = a.B;
  a.p.clear();
  for (int k = 0; k <= 10; k++) a.p.push_back({a.x(0.08) + 0.04 * k * A, a.y(0.2) + (k % 2 ? 0.08 * B : 0)});
  a.line(0, 2);
  a.p.clear();
  for (int l = 0; l <= 40; l++) a.p.push_back({a.x(0.45) + 0.48 * A * l / 40, a.y(0.72) + 0.06 * B * std::sin(12.0 * l / 40)});
  a.line(1, 2);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++) a.dot(6, a.x(0.62) + 9 * c, a.y(0.18) + 9 * r, 2);
  double cx = a.x(0.22), cy = a.y(0.85);
  for (int i = 0; i < 4; i++) {
    double r = 0.12 * B + 6 * i;
    a.p.clear();
    for (int k = 0; k <= 16; k++) {
      // From pi to 2 * pi the sine is negative, and y grows downwards, so this is the upper half
      // circle.
      double an = pi + pi * k / 16;
      a.p.push_back({cx + r * std::cos(an), cy + r * std::sin(an)});
    }
    a.line(3, 1.5);
  }
  double tx = a.x(0.5), ty = a.y(0.45);
  a.p.assign({{tx, ty - 0.13 * B}, {tx + 0.13 * B, ty + 0.104 * B}, {tx - 0.13 * B, ty + 0.104 * B}});
  a.outline(5, 2);
}

// Nine drawbars on the right and a 4 by 4 grid of rings on the left.
void xt9(art& a) {
  double A = a.A, B = a.B, top = a.y(0.12);
  const int set[9] = {8, 8, 8, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 9; k++) {
    double X = a.x(0.55) + 0.05 * k * A;
    a.seg(4, 1, X, top, X, top + 0.7 * B);
    // A setting of 0..8 becomes a pull along the 0.7 * B track, so 8 is fully out and 0 leaves the
    // handle at the top.
    double yk = top + 0.7 * B * set[k] / 8;
    if (set[k] > 0) a.seg(5, 2, X, top, X, yk);
    a.box(7, 3, X - 5, yk - 3, 10, 6, 2);
  }
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) a.ring(9, a.x(0.08) + 0.1 * A * c, a.y(0.2) + 0.18 * B * r, 0.06 * B, 1);
  // Repaints the ring in column 1 of the bottom row, so it must follow the grid and use the same
  // spacing.
  a.ring(3, a.x(0.08) + 0.1 * A, a.y(0.2) + 0.18 * B * 3, 0.06 * B, 1.5);
}

void xe4(art& a) {
  double A = a.A, B = a.B;
  a.p.clear();
  for (int k = 0; k <= 40; k++) {
    double u = k / 40.0;
    // sin(pi * u) holds the string still at both ends, while the second sine shapes the bend
    // between them.
    a.p.push_back({a.x(0.05) + 0.9 * A * u, a.y(0.35) + 0.08 * B * std::sin(pi * u) * std::sin(9 * u)});
  }
  a.line(6, 1.5);
  a.seg(5, 1, a.x(0.7), a.y(0.05), a.x(0.7), a.y(0.6));
  a.seg(5, 1.5, a.x(0.72), a.y(0.03), a.x(0.72), a.y(0.62));
  a.dot(3, a.x(0.7), a.y(0.35), 3);
  a.p.clear();
  for (int l = 0; l <= 40; l++) {
    // g is 1 while 0.75 + 3 * |v| is at most 1, that is for |v| up to 1 / 12, and falls to about
    // 0.005 at |v| = 1. The curve g * v is thus a straight line through the middle that dies away
    // on both sides.
    double v = l / 20.0 - 1, g = std::min(1.0, std::pow(0.75 + 3 * std::abs(v), -4));
    a.p.push_back({a.x(0.08) + 0.36 * A * l / 40, a.y(0.8) - 0.6 * B * g * v});
  }
  a.line(5, 1);
  for (int m = 0; m < 3; m++)
    a.ring(1, a.x(0.72) + 0.08 * A * std::sin(2 * pi * m / 3), a.y(0.8) - 0.06 * B * std::cos(2 * pi * m / 3), 3, 1);
}

void xk88(art& a) {
  double A = a.A, B = a.B, top = a.y(0.1);
  // Collected apart from a.p, which seg() overwrites on every pass. The line through the ends is
  // stroked after the loop.
  std::vector<ui::pt> ends;
  for (int k = 0; k < 22; k++) {
    // Lengths shrink evenly from 0.75 * B to 0.225 * B over the 22 strings.
    double X = a.x(0.05) + 0.042 * k * A, L = B * (0.75 - 0.025 * k);
    a.seg(k == 9 || k == 13 ? 3 : 9, 1, X, top, X, top + L);
    a.box(7, 0, X - 2, top + 0.12 * L, 4, 4, 1);
    ends.push_back({X, top + L});
  }
  a.p = std::move(ends);
  a.line(6, 1.5);
}

void xn2(art& a) {
  double A = a.A, B = a.B, cy = a.y(0.5), P = 0.21 * A, hi = a.y(0.18);
  a.p.clear();
  for (int k = 0; k < 4; k++) {
    double s = a.x(0.08) + k * P;
    // One period of a pulse, high for 0.07 / 0.21 = a third of it. It ends where the next begins,
    // so the four join into one line.
    a.p.insert(a.p.end(), {{s, cy}, {s, hi}, {s + 0.07 * A, hi}, {s + 0.07 * A, cy}, {s + P, cy}});
  }
  a.line(6, 1.5);
  for (int k = 0; k < 15; k++) {
    int slot = k < 2 ? 3 : (k == 6 || k == 7 || k == 8 || k == 10 || k == 13) ? 8 : 5;
    // Blocks are laid from right to left, so k = 0 and 1, the pair in slot 3, are the rightmost.
    a.box(slot, -1, a.x(0.9) - 0.055 * k * A, a.y(0.7), 0.045 * A, 0.08 * B, 1);
  }
}

void xm128(art& a) {
  double A = a.A, B = a.B, yg = 14 + 0.82 * B, yG = yg - 4, top = yG - 14;
  const double fr[8] = {0, 0.14, 0.27, 0.43, 0.55, 0.7, 0.84, 1.0};
  const double hs[7] = {0.78, 0.9, 0.72, 0.95, 0.84, 0.66, 0.8};
  // Height at which a house is divided into two floors, as a fraction; 0 means a single floor.
  const double split[7] = {0.5, 0, 0.35, 0.5, 0.6, 0, 0.5};
  for (int i = 0; i < 7; i++) {
    double X = 14 + fr[i] * A, W = (fr[i + 1] - fr[i]) * A, H = hs[i] * top;
    // Floor boundaries from the ground up: a split of 0.35 gives 0, 0.35, 1 and so two floors, no
    // split gives 0, 1.
    std::vector<double> b = {0};
    if (split[i] > 0) b.push_back(split[i]);
    b.push_back(1);
    for (size_t f = 0; f + 1 < b.size(); f++) {
      double yt = yG - H * b[f + 1], ybt = yG - H * b[f];
      a.box(-1, 9, X + 1, yt + 1, W - 2, ybt - yt - 2, 2);
      double lx = X + W * (0.3 + 0.4 * artHash(double(f) + 3 * i));
      a.seg(0, 1, lx, yt + 1, lx, yt + 6);
      // House 1 has no split, so its floor 0 is the entire house; house 3 is lit on its upper
      // floor.
      bool lit = (i == 1 && f == 0) || (i == 3 && f == 1);
      if (lit) a.dot(3, lx, yt + 9, 3);
      else a.ring(0, lx, yt + 9, 3, 1);
    }
  }
  double kw = A / 36;
  for (int k = 0; k < 36; k++) {
    // 36 equally wide keys make three octaves. The five listed pitch classes are filled, the
    // others outlined.
    int pc = k % 12;
    bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
    if (black) a.box(4, -1, 14 + k * kw, yg, kw - 1, 0.18 * B, 1);
    else a.box(-1, 8, 14 + k * kw, yg, kw - 1, 0.18 * B, 1);
  }
}

// Five stacked strips inside a frame. A strip is a sixth of the height, which leaves room for the
// offset of 4 at the top.
void vo24(art& a) {
  double A = a.A, B = a.B, Bk = B / 6;
  a.box(-1, 8, 14, 14, A, B, 2);
  const int cyc[5] = {1, 2, 3, 1, 2}, slots[5] = {1, 2, 0, 5, 3};
  for (int i = 0; i < 5; i++) {
    double top = 18 + i * Bk;
    a.box(-1, 8, a.x(0.12), top, 0.82 * A, Bk - 2, 1);
    a.p.clear();
    for (int l = 0; l <= 16; l++)
      a.p.push_back({a.x(0.18 + 0.3 * l / 16), top + Bk / 2 - 1 - 0.25 * Bk * std::sin(2 * pi * cyc[i] * l / 16)});
    a.line(slots[i], 1);
    a.rect(3, a.x(0.12) + 4, top + 3, 1, Bk - 8);
  }
}

// A round socket with five pins on the left and a lane of notes on the right.
void ru1(art& a) {
  double A = a.A, B = a.B, cy = a.y(0.5);
  // The radius obeys both height and width, so a wide or a tall card does not let the socket crowd
  // out the lane.
  double r = std::min(0.36 * B, 0.18 * A), cx = 14 + r + 4;
  a.ring(6, cx, cy, r, 1.5);
  a.rect(6, cx - 0.12 * r, cy + 0.7 * r, 0.24 * r, 0.18 * r);
  for (int k = 0; k < 5; k++) {
    // Steps of 45 degrees from pi to 2 * pi put the pins on the upper half, opposite the notch.
    double al = pi * (1 + 0.25 * k);
    a.dot(0, cx + 0.55 * r * std::cos(al), cy + 0.55 * r * std::sin(al) + 0.08 * r, 2.5);
  }
  double xL = cx + r + 16, Lc = 14 + A - xL;
  a.rect(8, xL, cy, Lc, 1);
  // Start and length as fractions of the lane, then the vertical offset as a fraction of B. Start
  // plus length must stay within 1 to keep a note inside the card.
  const double notes[5][3] = {{0, 0.1, 0.2}, {0.18, 0.3, -0.15}, {0.36, 0.12, 0.05}, {0.5, 0.22, -0.3}, {0.76, 0.2, 0.18}};
  for (int k = 0; k < 5; k++)
    a.rect(k == 4 ? 3 : 2, xL + Lc * notes[k][0], cy + notes[k][2] * B - 2, Lc * notes[k][1], 4);
}

// Four clip rows, each a triangle and a waveform. The second row is shown in the playing colour.
void audioArt(art& a) {
  double A = a.A, Lh = a.B / 4;
  for (int i = 0; i < 4; i++) {
    double yc = 14 + (i + 0.5) * Lh;
    bool play = i == 1;
    a.p.assign({{14, yc - 5}, {23, yc}, {14, yc + 5}});
    a.fillPath(play ? 3 : 5);
    a.rect(8, 34, yc, A - 20, 1);
    double span = A - 20, m = Lh / 2 - 4;
    for (double g = 0; g < span; g += 3) {
      double t = g / span;
      // The product of two sines gives uneven bumps that differ per row, and the last factor fades
      // them to half by the right end.
      double s = std::abs(std::sin((5 * i + 9) * t) * std::sin(3.1 * t + i)) * (1 - 0.5 * t);
      a.rect(play ? 3 : 2, 34 + g, yc - s * m, 1, std::max(1.0, 2 * s * m));
    }
  }
}

// Keys here must match those in instCards(). A code found in just one of the two maps gets text
// without a picture, or a picture without text.
const std::map<std::string, void (*)(art&)>& painters() {
  static const std::map<std::string, void (*)(art&)> m = {
      {"du-2", du2},   {"di-8", di8},   {"xs-12", xs12}, {"ro-6", ro6},   {"xh-16", xh16},
      {"xl-3", xl3},   {"xb-24", xb24}, {"xo-3", xo3},   {"xz-2", xz2},   {"xy-3", xy3},
      {"xi-6", xi6},   {"xj-8", xj8},   {"xt-9", xt9},   {"xe-4", xe4},   {"xk-88", xk88},
      {"xn-2", xn2},   {"xm-128", xm128}, {"vo-24", vo24}, {"ru-1", ru1}, {"audio", audioArt}};
  return m;
}

}  // namespace

// The map is a function-local static, so it is built on the first call and the returned reference
// stays valid afterwards.
const std::map<std::string, std::vector<std::string>>& instCards() {
  // The organ and chip lines describe what the instruments do without naming anyone's products.
  static const std::map<std::string, std::vector<std::string>> cards = {
      {"du-2", {"64 partials under a comb you draw.", "a pluck line fades each one."}},
      {"di-8", {"8 synthetic drum voices.", "kick, snare, clap, hats, toms."}},
      {"xs-12", {"slices a loop at its hits.", "pads sort into kick, snare, hat, tone."}},
      {"ro-6", {"5 detuned waves for each note.", "soft, wide chords."}},
      {"xh-16", {"fm synth from a 16-gene code.", "mutate it to find new sounds."}},
      {"xl-3", {"a dot orbits a land of hills.", "the height under it is the wave."}},
      {"xb-24", {"24 birds fly over a sound.", "each bird plays a small grain."}},
      {"xo-3", {"additive synth.", "3 curtains shape 48 partials."}},
      {"xz-2", {"wavetable synth, 2 tables.", "drag lfos onto any value."}},
      {"xy-3", {"modular synth as a sheet.", "sources, 3 lanes, any modulation."}},
      {"xi-6", {"12 struck instruments.", "the island scene is the controls."}},
      {"xj-8", {"vaporwave fm keys on tape.", "the memphis pattern is the controls."}},
      {"xt-9", {"tonewheel organ, 91 wheels.", "drawbars, scanner and rotary speaker."}},
      {"xe-4", {"bowed string and string machine.", "drag the bow, watch the string."}},
      {"xk-88", {"modeled piano, all 88 keys.", "hammers, strings, dampers, board."}},
      {"xn-2", {"real console sound chips.", "chips of old consoles and home computers."}},
      {"xm-128", {"multisampler with sfz import.", "every recording lives in a flat."}},
      {"vo-24", {"a synth you build from parts.", "stack them. the order is the sound."}},
      {"ru-1", {"sends notes to a midi port.", "drive hardware or another app."}},
      {"audio", {"plays the audio clips of a channel.", "every clip in the lane, with its state."}},
  };
  return cards;
}

std::vector<std::string> cardLines(const std::string& code) {
  auto it = instCards().find(code);
  return it == instCards().end() ? std::vector<std::string>{} : it->second;
}

// Depends on nothing but v, so a picture keeps its shape on each repaint. Subtracting the floor
// keeps the result in 0..1 for negative products too: -0.3 becomes 0.7.
double artHash(double v) {
  double z = std::sin(12.9898 * v) * 43758.5453;
  return z - std::floor(z);
}

double artPeak(int i, int n) {
  // Guards the division by n below.
  if (n <= 0) return 0;
  double c = 0;
  // Hit positions in 64ths of the loop. The loudest tail wins, and each falls by a factor e in 5 /
  // 64 of the length: with n = 64, bar 13 has c = 1 and bar 18 has c = 0.37.
  for (int m : {0, 13, 22, 37, 50}) {
    // Widened to 64 bits so that n * m cannot overflow for a large n.
    int o = int((int64_t(n) * m) / 64);
    int d = i - o;
    if (d >= 0) c = std::max(c, std::exp(-64.0 * d / n / 5));
  }
  // The hash roughens the smooth decay by scaling each bar with 0.45 to 1.
  return c * (0.45 + 0.55 * artHash(i));
}

void instArt(ui::Ctx& c, const std::string& code, double w, double h) {
  auto it = painters().find(code);
  // Leaves before the context is touched, which is what the header promises for an unknown code.
  if (it == painters().end()) return;
  art a{c, w - 28, h - 28, {}};
  it->second(a);
}

}  // namespace browse
