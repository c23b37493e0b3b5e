// The chorus stage: one lane per voice on a delay-time axis, with its wheel, swing bracket,
// delay marker and the input it reads, and the mix bar; the pointer, wheel and double click edit
// the four values. Main thread.
#include <algorithm>
#include <cmath>

#include "builtin/motion/motion.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace motion {

namespace {
// Draws the chorus from the device's values and phases and turns pointer input back into those
// values. paint() runs the phases on between the processor's mails and uses the processor's delay
// formulas, so the markers follow what is heard. zone() splits the width into wheels, lanes and
// mix bar, and press(), wheel(), dbl() and the hover tip pick their value through it. A drag works
// from the values press() stored, and edits end in setOne(), which applies them.
ui::Font kitFont() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }
}  // namespace

// The result doubles as an index into ps. The lanes give 1 for depth; 2 is never returned, so
// voices need their own handling in the lanes.
int xc3Dev::zone(double x) const {
  if (x < gx() - 8) return 0;
  if (x >= mx() - 8) return 3;
  return 1;
}

void xc3Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  double t = ui::now() / 1000;
  // The first frame advances nothing, and a long pause counts as 0.1 s at most, so the wheels
  // don't leap.
  double dt = last < 0 ? 0 : std::min(0.1, t - last);
  last = t;
  double r = 0.05 * std::pow(120.0, ps[0].V);
  for (size_t i = 0; i < 6; i++) {
    double p = std::fmod(ph[i] + xc3Mul[i] * r * dt, 1.0);
    ph[i] = p < 0 ? p + 1 : p;
  }
  const auto& pal = ui::pal;
  const std::string& cW = bypass ? pal[9] : pal[0];
  const std::string& cB = bypass ? pal[9] : pal[1];
  const std::string& cT = bypass ? pal[9] : pal[2];
  const std::string& cM = bypass ? pal[9] : pal[3];
  inA->GetFloatTimeDomainData(wave);

  // px is units per millisecond on an axis of 41.5 ms, which leaves room for the longest delay of
  // 40.7 ms. At a width of 415 that is 10 units, and the tick at 45 ms falls off the end.
  const double GX = gx(), LW = lw(), TY = ty(), LH = lh(), px = LW / 41.5;
  const int n = xc3Count(ps[2].V);
  const double lt = LH / n;
  for (int k = 0; k <= 9; k++) {
    double x = GX + px * 5 * k;
    if (x <= GX + LW) ui::kitLine(c, {{x, TY - 6}, {x, TY - 2}}, pal[8], 1);
  }
  ui::kitText(c, "0ms", pal[9], GX, TY + LH + 12);
  ui::kitText(c, "42ms", pal[9], GX + LW, TY + LH + 12, "right");
  ui::kitLine(c, {{GX, TY}, {GX, TY + LH}}, pal[9], 1);
  const double B = 9 * ps[1].V + 0.2;
  // 12 ms in samples, 576 at 48 kHz: the stretch of input spread over a full trace of 160 units.
  const int M = int(std::floor(0.012 * sr + 0.5));
  std::vector<ui::pt> trace;
  trace.reserve(161);
  for (int i = 0; i < n; i++) {
    double half = lt / 2 - 4, amp = std::min(half, 28.0), D = TY + i * lt, E = D + lt / 2;
    if (i > 0) ui::kitLine(c, {{GX, D}, {GX + LW, D}}, pal[4], 1);
    double rw = std::min(10.0, half);
    c.circleStroke(cW, 40, E, std::max(0.1, rw), 1);
    // The quarter turn back puts phase 0 at the top of the wheel.
    double a = 2 * M_PI * ph[size_t(i)] - M_PI / 2;
    c.circleFill(cW, 40 + rw * std::cos(a), E + rw * std::sin(a), 2);
    double c0ms = 9 + 4.5 * i;
    double xa = GX + px * (c0ms - B), xb = GX + px * (c0ms + B), yb = E + amp + 2;
    ui::kitLine(c, {{xa, yb}, {xb, yb}}, cB, 1);
    ui::kitLine(c, {{xa, E + amp - 2}, {xa, yb}}, cB, 1);
    ui::kitLine(c, {{xb, E + amp - 2}, {xb, yb}}, cB, 1);
    // The delay Process() would use for this phase, in milliseconds and without the glide.
    double cm = c0ms + B * std::sin(2 * M_PI * ph[size_t(i)]);
    double L = GX + px * cm;
    ui::kitLine(c, {{L, D + 4}, {L, D + lt - 4}}, cW, 1);
    // Goes negative when the marker is near the right end; the trace then stays empty and is not
    // drawn.
    double len = std::min(GX + LW - 16 - L, 160.0);
    // The newest sample is at 2047, so a 10 ms delay at 48 kHz reads index 1567.
    int s = 2047 - int(std::floor(sr * cm / 1000 + 0.5));
    trace.clear();
    for (int N = 0; N <= len; N++) {
      // The trace starts 12 ms before the sample being read and reaches it at N = 160. The clamp
      // repeats the oldest sample where the history is too short.
      int idx = std::clamp(s - int(std::floor(M * (1 - N / 160.0) + 0.5)), 0, 2047);
      double v = wave[size_t(idx)];
      if (!std::isfinite(v)) v = 0;
      const ui::pt q{L + N, E - amp * std::clamp(3 * v, -1.0, 1.0)};
      // A run of equal samples (the silent input) is one straight segment, not a point a unit:
      // the traces ride with the markers in every frame, and each point is triangles to draw.
      const size_t n = trace.size();
      // Here n counts trace points, not voices. Two equal points already stand, so the last one is
      // moved along instead of adding a third.
      if (n >= 2 && trace[n - 1].y == q.y && trace[n - 2].y == q.y)
        trace[n - 1] = q;
      else
        trace.push_back(q);
    }
    if (trace.size() >= 2) ui::kitLine(c, trace, cT, 1);
    // Follows the pan: a lone voice is in the centre, the first is left and the last is right.
    const char* letter = n == 1 ? "c" : i == 0 ? "l" : i == n - 1 ? "r" : nullptr;
    if (letter) ui::kitText(c, letter, pal[9], GX + LW - 4, E + 4, "right");
  }
  double x = mx() + 12, ym = TY + LH * (1 - ps[3].V);
  ui::kitLine(c, {{x, TY}, {x, TY + LH}}, pal[4], 1);
  ui::kitLine(c, {{x, TY + LH}, {x, ym}}, cM, 2);
  c.box(cM, "", x - 8, ym - 2, 16, 4, 1);
  if (hover && !drag) {
    int z = zone(hx);
    std::string tip = z == 0   ? xc3Text(0, ps[0].V)
                      : z == 1 ? xc3Text(1, ps[1].V) + "  " + xc3Text(2, ps[2].V)
                               : xc3Text(3, ps[3].V);
    double tw = ui::textW(tip, kitFont());
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires, when the tip is wider than the stage.
    double bx = std::clamp(hx + 14, 4.0, std::max(4.0, W - (tw + 12) - 4));
    double by = std::clamp(hy - 22, 4.0, std::max(4.0, H - 22));
    c.box(pal[7], pal[5], bx, by, tw + 12, 18, 2);
    ui::kitText(c, tip, pal[6], bx + 6, by + 13);
  }
}

void xc3Dev::press(double x, double y) {
  int z = zone(x);
  drag = dragT{z, x, y, {ps[0].V, ps[1].V, ps[2].V, ps[3].V}};
  // The mix bar jumps to the pointer at once; the other zones wait for movement.
  if (z == 3 && lh() > 0) setOne(3, 1 - (y - ty()) / lh());
}

// Needs a press() first, since it reads drag unchecked.
void xc3Dev::moveDrag(double x, double y) {
  double f = scale ? scale() : 1;
  // Written as a negated test so that NaN falls back to 1 as well.
  if (!(f > 0)) f = 1;
  const dragT& d = *drag;
  switch (d.z) {
    case 0: setOne(0, d.v0[0] + (d.y0 - y) / 160 / f); break;
    case 1:
      // Depth is stored directly and goes out with the apply() inside setOne() below, one message
      // for both.
      ps[1].V = devices::clampUnit(d.v0[1] + (x - d.x0) / 300 / f);
      // Counting from the stored start keeps the snap to fifths from swallowing small moves: at
      // scale 1, 18 units down takes 0.4 to 0.55, which snaps to 0.6, four voices.
      setOne(2, d.v0[2] + (y - d.y0) / 120 / f);
      break;
    default:
      if (lh() > 0) setOne(3, 1 - (y - ty()) / lh());
      break;
  }
}

std::string xc3Dev::cursorAt(double x, double) const { return zone(x) == 1 ? "move" : "ns-resize"; }

void xc3Dev::wheel(double x, double, double step) {
  size_t z = size_t(zone(x));
  setOne(z, ps[z].V - 0.02 * step);
}

void xc3Dev::dbl(double x, double) {
  size_t z = size_t(zone(x));
  // In the lanes a double click resets voices too; setOne() then applies both.
  if (z == 1) ps[2].V = ps[2].Def;
  setOne(z, ps[z].Def);
}

}  // namespace motion
