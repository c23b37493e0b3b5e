// The granular synth's stage: the source's waveform lit where grains fired, the birds as darts
// with their trails and ticks, the target, the sounding notes and where in the source the flock
// is. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/granular/granular.h"
#include "ui/kit.h"

namespace granular {

namespace {
// Draws the granular stage from state that other methods keep: the birds, the target, the lit
// notes and the source. drawFlock rebuilds the waveform columns when the width changes, then
// paints the waveform, target, ticks, trails and darts in that order, so later shapes cover
// earlier ones. onFired marks birds and heats columns between frames, and drawFlock cools that
// heat as it paints. Bird places are in field units of W by H and are scaled only while drawing.
const std::string& P(int i) { return ui::pal[size_t(i)]; }
}  // namespace

// Floors fractional notes and handles negative ones: 60 gives c4, and -1 gives b-2, because the
// remainder is lifted into 0 to 11 and the octave is floored.
std::string noteText(double n) {
  static const char* names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  int k = int(std::floor(n));
  int pc = ((k % 12) + 12) % 12;
  return std::string(names[pc]) + std::to_string(int(std::floor(k / 12.0)) - 1);
}

// Stores a low and a high per column, interleaved, and clears the heat, since old columns no
// longer match. Without a source the columns stay flat.
void xbDev::buildOverview(int cols) {
  columns = cols;
  peaks.assign(size_t(2 * std::max(0, cols)), 0.0f);
  heat.assign(size_t(std::max(0, cols)), 0.0f);
  if (cols <= 0 || !src) return;
  const auto& x = src->data;
  double Ls = double(x.size());
  // The small floor keeps a silent source from dividing by zero.
  double norm = 1e-6;
  for (int j = 0; j < cols; j++) {
    size_t a = size_t(std::floor(Ls / cols * j));
    size_t b = std::min(x.size(), size_t(std::floor(Ls / cols * (j + 1))) + 1);
    // Long columns are sampled, not scanned: 1000 samples use a stride of 3, about 334 reads, so a
    // very short peak can be missed.
    size_t stride = std::max<size_t>(1, (b > a ? b - a : 0) / 256);
    float lo = 0, hi = 0;
    for (size_t i = a; i < b; i += stride) {
      lo = std::min(lo, x[i]);
      hi = std::max(hi, x[i]);
    }
    peaks[size_t(2 * j)] = lo;
    peaks[size_t(2 * j + 1)] = hi;
    norm = std::max({norm, double(hi), double(-lo)});
  }
  for (float& v : peaks) v = float(v / norm);
}

void xbDev::onFired(const xbFired& r) {
  double dur = src && src->dur > 0 ? src->dur : 1;
  // Half a grain's length in columns, at least 1. With 400 columns, a 0.125 s grain and a 2 s
  // source this is 13, so 27 columns light up around the bird.
  int hw = std::max(1, int(std::ceil(columns * (grainSecs() / dur) * 0.5)));
  for (int i = 0; i < std::min(r.n, 32); i++) {
    int k = r.f[size_t(i)];
    if (k < 0 || k >= 24) continue;
    // Set before the column check, so a bird still glows when there is no waveform to heat.
    birds[size_t(k)].fire = clock;
    if (columns <= 0) continue;
    int c = int(std::floor((columns - 1) * birdPos(birds[size_t(k)]) + 0.5));
    for (int j = std::max(0, c - hw); j <= std::min(columns - 1, c + hw); j++) heat[size_t(j)] = 1;
  }
}

std::string xbDev::statusText() const {
  std::string s = "24 birds   ";
  bool first = true;
  for (double n : lit) {
    if (!first) s += " ";
    s += noteText(n);
    first = false;
  }
  return s;
}

std::string xbDev::bottomLeft() const {
  char b[64];
  std::snprintf(b, sizeof b, "   %.1f s", src ? src->dur : 0.0);
  return (src ? src->name : std::string()) + b;
}

// Averages the clamped places, so a bird beyond the edge counts as at the edge.
std::string xbDev::bottomRight() const {
  double m = 0;
  for (auto& b : birds) m += birdPos(b);
  m /= 24;
  char b[64];
  std::snprintf(b, sizeof b, "flock at %.2f s", m * (src ? src->dur : 0.0));
  return b;
}

void xbDev::drawFlock(ui::Ctx& c, double dt) {
  double w = sh ? sh->hero.w : W, h = sh ? sh->hero.h : H;
  if (!(w > 0) || !(h > 0)) return;
  // The flock flies over a field of its own size; the view scales it to its own.
  const double kx = w / W, ky = h / H;
  int cols = std::max(0, int(std::floor(0.5 * (w - 48))));
  if (cols != columns) buildOverview(cols);
  double Yb = h - 148, yTop = h - 124, Qc = h - 76;
  ui::kitText(c, statusText(), P(6), 16, 24, "left");
  ui::kitText(c, "left", P(9), 8, 48, "left");
  ui::kitText(c, "right", P(9), 8, Yb + 4, "left");
  c.FillStyle = P(4);
  c.FillRect(24, Qc, w - 48, 1);
  // Heat of 1 drops under 0.55 after about 0.12 s and under 0.2 after about 0.32 s. The fade
  // happens in the paint itself, so painting twice with the same dt cools twice.
  double decay = std::exp(-5 * dt);
  for (int j = 0; j < columns; j++) {
    float& ht = heat[size_t(j)];
    c.FillStyle = ht > 0.55 ? P(6) : ht > 0.2 ? P(5) : P(9);
    ht = float(ht * decay);
    double lo = peaks[size_t(2 * j)], hi = peaks[size_t(2 * j + 1)];
    double top = Qc - 48 * hi;
    c.FillRect(24 + 2 * j, std::floor(top + 0.5), 1, std::max(1.0, std::floor(48 * (hi - lo) + 0.5)));
  }
  auto [tx, ty] = flockTarget();
  c.circleStroke(fl.pointer ? P(6) : P(8), kx * tx, ky * ty, fl.pointer ? 7.5 : 3.5, 1);
  double yt = yTop - 10;
  for (auto& b : birds) {
    double bx = std::floor(kx * b.x + 0.5);
    if (clock - b.fire < 0.12) {
      c.FillStyle = P(3);
      c.FillRect(bx, yt, 1, 8);
      double by = std::floor(ky * b.y + 0.5);
      // The line runs from the bird down to its tick; a bird already below the tick row gets no
      // height.
      c.FillRect(bx, by, 1, std::max(0.0, yt - by));
    } else {
      c.FillStyle = P(5);
      c.FillRect(bx, yt, 1, 4);
    }
  }
  c.LineWidth = 1;
  c.LineCap = "round";
  c.LineJoin = "round";
  for (auto& b : birds) {
    size_t n = b.trail.size() / 2;
    if (n < 2) continue;
    // Both halves include the middle point, so the trail has no gap: 14 points split into 0 to 6
    // and 6 to 13.
    size_t mid = (n + 1) / 2 - 1;
    std::vector<ui::pt> older, newer;
    for (size_t i = 0; i <= mid; i++) older.push_back({kx * b.trail[2 * i], ky * b.trail[2 * i + 1]});
    for (size_t i = mid; i < n; i++) newer.push_back({kx * b.trail[2 * i], ky * b.trail[2 * i + 1]});
    c.strokePoly(older, false, P(8));
    c.strokePoly(newer, false, P(9));
  }
  for (auto& b : birds) {
    bool hot = clock - b.fire < 0.12;
    double L = hot ? 11 : 9, B = hot ? 4.5 : 3.5;
    // The velocity is scaled like the place, so the dart points along its path on screen even when
    // the panel's proportions differ from the field's.
    double a = std::atan2(ky * b.vy, kx * b.vx), cx = std::cos(a), cy = std::sin(a);
    const double x = kx * b.x, y = ky * b.y;
    ui::rgba col = ui::parseColor(hot ? P(3) : P(6));
    c.fillPoly({{x + 0.6 * L * cx, y + 0.6 * L * cy},
                {x - 0.4 * L * cx - B * cy, y - 0.4 * L * cy + B * cx},
                {x - 0.15 * L * cx, y - 0.15 * L * cy},
                {x - 0.4 * L * cx + B * cy, y - 0.4 * L * cy - B * cx}},
               col.r, col.g, col.b, col.a);
  }
  ui::kitText(c, bottomLeft(), P(5), 24, h - 10, "left");
  ui::kitText(c, bottomRight(), P(5), w - 24, h - 10, "right");
}

}  // namespace granular
