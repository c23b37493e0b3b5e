// Drawing one pet: a rocking, cracking egg, or a creature from its genes (legs, tail, head
// decoration, body with pattern, arms, eyes, mouth) posed by what it is doing.
#include <algorithm>
#include <cmath>

#include "builtin/visual/pet.h"
#include "ui/kit.h"

namespace visual {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// Draws back to front, so each part covers what came before it: legs, tail, head decoration, body
// with pattern, arms, face, then the extras. An egg takes its own short path and returns. The pet
// is read but not changed; its motion comes from p.t, now, the pulse and the beat, all advanced
// elsewhere.
void xm3DrawPet(ui::Ctx& c, const xm3Pet& p, const xm3Room& R, double now) {
  const xm3Gene& g = p.g;
  const double gy = xm3Ground();
  const std::string ink = xm3Col(g, 0.68), dark = xm3Col(g, 0.13), accent = xm3HSL(g.Hue + 160, 0.8, 0.65, 1),
                    pattern = xm3Col(g, 0.24);
  const std::string& white = ui::cWhite();
  xm3Pen pen;
  pen.ctx = &c;
  pen.x = p.x, pen.y = gy;
  if (p.st == "egg") {
    // The rocking grows with the beat: 0.024 radians at beat 0, 0.104 at beat 1.
    double a = 0.08 * std::sin(6 * now) * (R.beat + 0.3);
    if (p.hatch > 0.8) a += 0.02 * std::sin(40 * now);
    pen.rotate(a, 0, 0);
    auto shell = xm3Ell(32, 0, -26, 20, 26);
    pen.fill(shell, dark);
    pen.stroke(shell, ink, true, 2);
    // Restarting the generator from the same seed each frame keeps the speckles in place instead
    // of flickering.
    auto rnd = xm3Rng(g.PSeed);
    for (int i = 0; i < 6; i++) {
      // Separate declarators fix the order of the draws; as arguments of one call their order
      // would be unspecified.
      double A = rnd(), B = rnd(), C = rnd(), D = rnd();
      pen.fill(xm3Ell(10, 24 * A - 12, 32 * B - 42, 3 * C + 2, 3 * D + 2), accent);
    }
    if (p.hatch > 0.5) {
      std::vector<ui::pt> crack{{-14, -30}, {-6, -24}, {0, -32}, {6, -25}};
      if (p.hatch > 0.8) crack.push_back({12, -31});
      pen.stroke(crack, white, false, 1);
    }
    return;
  }
  const double size = xm3Size(p);
  const bool moving = std::fabs(p.vx) > 4, dancing = !p.sleep && R.lvl > 0.12 && !moving;
  // Both moving forms are subtracted from the height below, and the absolute sine keeps a walking
  // body from dipping under its rest height.
  const double bob = p.sleep ? 0 : dancing ? 10 * p.pulse : moving ? 4 * std::fabs(std::sin(9 * p.t)) : 0;
  // stretch scales the body's height: 0.94 asleep, 0.9 when dancing at pulse 1.
  const double squash = p.sleep ? 1.06 : dancing ? 1 + 0.1 * p.pulse : 1, stretch = 2 - squash;
  const double tilt = dancing ? 0.08 * std::sin(1.5 * kPi * p.t) : 0;
  const double legLen = g.Legs > 0 ? g.Leg : 0;
  const double h = g.BH * stretch, BW = g.BW;
  const bool fighting = !p.fight.expired();
  if (fighting) pen.x += 1.5 * std::sin(50 * now);
  pen.scale = size;
  // The ground is y = 0 and y grows downward. With legs of 20 and a height of 80 at rest, the
  // centre is at -60 and the head at -100.
  double cy = -legLen - h / 2 - bob;
  // A sleeper sinks onto folded legs: with legs of 20 its underside stops 8 above the ground.
  if (p.sleep) cy += 0.6 * legLen;
  if (g.Legs > 0) {
    const double hy = cy + 0.4 * h, fy = p.sleep ? -2 : 0;
    for (int64_t i = 0; i < g.Legs; i++) {
      // Dividing by 3 spreads four legs evenly from -0.32 to 0.32 of the width; a pair would sit
      // lopsided on that scale, so it gets its own places.
      double lx = -0.32 * BW + 2 * 0.32 * BW * double(i) / 3;
      if (g.Legs == 2) lx = i == 0 ? -0.192 * BW : 0.192 * BW;
      // The half-turn of phase per leg makes neighbouring legs swing opposite ways when walking.
      const double swing = moving ? 6 * std::sin(9 * p.t + kPi * double(i)) : dancing ? 2 * std::sin(6 * p.t + double(i)) : 0;
      pen.stroke({{lx, hy}, {lx + swing, fy - 3}}, ink, false, 2);
      auto foot = xm3Ell(12, lx + swing + 3 * p.dir, fy - 2, 5, 2.5);
      pen.fill(foot, dark);
      pen.stroke(foot, ink, true, 2);
    }
  }
  // The pen turns a point about its own origin and then adds the pivot, so this call also moves
  // the origin to the body centre, even at tilt 0. The legs must be drawn before it, as their
  // coordinates count from the ground.
  pen.rotate(tilt, 0, cy);
  // From here on, coordinates are relative to the body centre.
  const double top = -h / 2;
  if (g.Tail > 0) {
    // Multiplying by the facing direction roots the tail behind the pet and mirrors its curve.
    const double bx = -0.45 * BW * p.dir, by = 0.2 * h, w = 6 * std::sin((dancing ? 8 : 3) * p.t), d = p.dir;
    auto tail = g.Tail == 1 ? xm3Cubic(16, bx, by, bx - 22 * d, by - 4, bx - 26 * d, by - 26 + w, bx - 12 * d, by - 24 + w)
                            : xm3Cubic(16, bx, by, bx - 18 * d, by + 6, bx - 36 * d, by - 6 + w, bx - 46 * d, by + w);
    pen.stroke(tail, ink, false, 2);
  }
  // The clamp keeps the index inside the table whatever the gene holds.
  const std::string topName = xm3Tops[size_t(std::clamp<int64_t>(g.Top, 0, 5))];
  for (int s : {-1, 1}) {
    if (topName == "cat") {
      std::vector<ui::pt> tri{{0.18 * s * BW, top + 6}, {0.32 * s * BW, top - 16}, {0.4 * s * BW, top + 10}};
      pen.fill(tri, dark);
      pen.stroke(tri, ink, true, 2);
    } else if (topName == "bunny") {
      const double a = dancing ? (0.2 + 0.3 * p.pulse) * s : 0.2 * s;
      auto ear = xm3Ell(20, 0, -18, 6, 20);
      for (auto& q : ear) {
        const double x = q.x, y = q.y;
        // Turns the ear about its base by hand, because the pen holds a single rotation and
        // another rotate call would replace the body's tilt.
        q = {0.18 * s * BW + x * std::cos(a) - y * std::sin(a), top + 4 + x * std::sin(a) + y * std::cos(a)};
      }
      pen.fill(ear, dark);
      pen.stroke(ear, ink, true, 2);
    } else if (topName == "antenna") {
      const double tipX = 0.2 * s * BW + 3 * std::sin(4 * p.t + s);
      pen.stroke(xm3Quad(10, 0.12 * s * BW, top + 4, 0.2 * s * BW, top - 6, tipX, top - 20), ink, false, 2);
      const double br = 3.5 + 2 * R.beat;
      pen.fill(xm3Ell(12, tipX, top - 20, br, br), R.beat > 0.5 ? accent : ink);
    } else if (topName == "horns") {
      pen.stroke(xm3Quad(10, 0.22 * s * BW, top + 6, 0.42 * s * BW, top - 4, 0.3 * s * BW, top - 18), ink, false, 2);
    }
  }
  if (topName == "tuft")
    for (int i = -2; i <= 2; i++)
      pen.stroke({{4.0 * i, top + 2}, {6.0 * i + 2 * std::sin(3 * p.t + i), top - 10 - 3 * (2 - std::abs(i))}}, ink, false, 2);
  const auto body = xm3Body(g, 1, stretch);
  pen.fill(body, dark);
  const std::string patName = xm3Pats[size_t(std::clamp<int64_t>(g.Pat, 0, 3))];
  auto rnd = xm3Rng(g.PSeed);
  if (patName == "spots") {
    for (int i = 0; i < 7; i++) {
      double a = rnd(), b = rnd(), cc = rnd();
      pen.fill(xm3Ell(12, 0.3 * (2 * a - 1) * BW, 0.3 * (2 * b - 1) * h, 3 + 6 * cc, 3 + 6 * cc), pattern);
    }
  } else if (patName == "stripes") {
    for (int i = -1; i <= 1; i++)
      pen.stroke(xm3Quad(10, 0.22 * i * BW - 4, -0.38 * h, 0.22 * i * BW + 5, 0, 0.22 * i * BW - 4, 0.38 * h), pattern, false, 5);
  } else if (patName == "belly") {
    pen.fill(xm3Ell(24, 0, 0.18 * h, 0.26 * BW, 0.26 * h), pattern);
  }
  // The outline comes after the pattern so that spots or stripes reaching the edge do not cover
  // it.
  pen.stroke(body, ink, true, 2);
  if (g.Arms > 0)
    for (int s : {-1, 1}) {
      const double ax = 0.46 * s * BW * (1 + 0.3 * g.Taper);
      // Lift raises the hand, which otherwise hangs 8 below the shoulder; a chomping pet's lift of
      // 8 holds the arm level.
      const double lift = dancing ? 16 * p.pulse + 4 * std::sin(5 * p.t + s) : p.chomp > 0 ? 8 : 0;
      pen.stroke({{ax, 0.05 * h}, {ax + 12 * s, 0.05 * h + 8 - lift}}, ink, false, 2);
    }
  const int64_t n = g.Eyes;
  const double E = g.Eye, lx = p.look * BW, ey0 = -0.12 * h;
  for (int64_t i = 0; i < n; i++) {
    const double k = n == 3 ? 1.4 : 1;
    // A single eye is handled apart because n - 1 would be 0. Two eyes sit at -0.5 and 0.5 of the
    // gap, three at -0.7, 0 and 0.7, and all slide with the gaze.
    const double ex = n == 1 ? 0.08 * lx : 0.08 * lx + k * g.Gap * BW * (double(i) / double(n - 1) - 0.5);
    const double ey = n == 3 && i == 1 ? ey0 - 0.6 * E : ey0;
    if (p.sleep || p.blink > 0) {
      pen.stroke(xm3Arc(10, ex, ey, 0.6 * E, 0.15 * kPi, 0.85 * kPi), white, false, 2);
    } else if (fighting) {
      // The sign flips between the halves so that the slanted lids both drop towards the middle.
      const double s = double(i) < double(n) / 2 ? 1 : -1;
      pen.stroke({{ex - 0.7 * E, ey - 0.5 * E * s}, {ex + 0.7 * E, ey + 0.5 * E * s}}, white, false, 2);
      pen.fill(xm3Ell(10, ex, ey + 2, 0.3 * E, 0.3 * E), white);
    } else if (dancing && p.pulse > 0.6 && p.joy > 0.6) {
      pen.stroke({{ex - 0.6 * E, ey + 2}, {ex, ey - 0.4 * E}, {ex + 0.6 * E, ey + 2}}, white, false, 2);
    } else {
      pen.fill(xm3Ell(16, ex, ey, 0.62 * E, 0.62 * E), white);
      pen.fill(xm3Ell(12, ex + 0.25 * p.look * E, ey + 1, 0.3 * E, 0.3 * E), "#000000");
      pen.fill(xm3Ell(8, ex + 0.25 * p.look * E - 0.1 * E, ey - 0.08 * E, 0.09 * E, 0.09 * E), white);
    }
  }
  const double mx = 0.08 * lx, my = ey0 + 0.9 * E + 4, hw = 0.25 * g.Mouth * BW;
  if (p.chomp > 0) {
    // chomp is a countdown in seconds, so the sine opens and shuts the mouth several times while
    // it runs out.
    auto m = xm3Ell(16, mx, my + 2, 0.2 * g.Mouth * BW, 1 + 6 * std::fabs(std::sin(20 * p.chomp)));
    pen.fill(m, "#000000");
    pen.stroke(m, white, true, 1.5);
  } else if (p.sleep) {
    pen.stroke(xm3Ell(10, mx, my + 2, 2, 2), white, true, 1.5);
  } else {
    // Joy of 0.4 gives a flat mouth. At joy 1 the control point lies 6 lower, a smile; at joy 0 it
    // lies 4 higher, a frown.
    pen.stroke(xm3Quad(10, mx - hw, my, mx, my + 10 * (p.joy - 0.4), mx + hw, my), white, false, 1.5);
  }
  if (p.carry) {
    // The note is drawn in canvas coordinates, so the pen has to place its anchor first.
    ui::pt q = pen.tp({0, top - 24});
    xm3Note(c, ui::cA2(), q.x, q.y);
  }
  // The drop slides 12 units and starts again, once every 0.6 seconds.
  if (p.food < 0.2 && !p.sleep) pen.fill(xm3Ell(8, 0.38 * BW, -0.3 * h + std::fmod(20 * p.t, 12.0), 2.5, 2.5), ui::cA1());
  if (p.sleep) {
    const double m = std::fmod(0.6 * now, 1.0);
    // Drawn without the pen, so the pet's size is multiplied in by hand; the letter fades out as
    // it rises.
    ui::kitText(c, "z", xm3Alpha(ui::cLine(), 1 - m), p.x + 0.4 * BW * size + 10 * m, gy - size * (legLen + g.BH) - 24 * m);
  }
}

}  // namespace visual
