// The faces of the blocks: a small drawing per type from its values and the engine's report,
// given as drawing operations the painter carries out. Pure functions of their arguments.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/blocks/blocks.h"

namespace blocks {

namespace {
using pts = std::vector<std::pair<double, double>>;
constexpr double pi = std::numbers::pi;

double shapeAt(double p, double s) { return xwWv(p, 0, 3 * s); }
// Doubles the phase and keeps the fraction, so a face shows two cycles: 0.75 becomes 1.5, then
// 0.5.
double frac2(double t) {
  double x = 2 * t;
  return x - std::floor(x);
}
}  // namespace

// Samples `f` at evenly spaced points, with at least 16 segments on narrow faces. Results are
// clamped to -1..1 and fill the box from bottom to top: with y 0 and h 40, 0.5 lands at 10.
pts plotCurve(const std::function<double(double)>& f, double x, double y, double w, double h) {
  int n = std::max(16, int(std::round(w)));
  pts p;
  p.reserve(size_t(n) + 1);
  for (int i = 0; i <= n; i++) {
    double t = double(i) / n;
    p.push_back({x + w * t, y + h / 2 - std::clamp(f(t), -1.0, 1.0) * h / 2});
  }
  return p;
}

// Gives the height of a two-pole response at position t. The frequency ratio f is 1 where t equals
// cut. There, with res 0 in a low-pass mode, mag is about 0.5, or -6 dB, and the face value about
// 0.07.
double filterFaceAt(double t, double cut, double res, double mode) {
  int m = xwIdx(4, mode);
  double q = 0.5 + 6 * res;
  double f = std::pow(1000.0, t - cut);
  double c = f / q;
  double d = std::sqrt(c * c + (1 - f * f) * (1 - f * f)) + 0.0001;
  // Mode index 2 is band-pass and 3 high-pass; 0 and 1 share the low-pass curve.
  double mag = m == 2 ? c / d : m == 3 ? f * f / d : 1 / d;
  // The small addend keeps the logarithm off zero, and the clamp holds the result between -0.6 and
  // 0.84, inside what `plotCurve` can show.
  return 0.3 + 0.9 * std::clamp(20 * std::log10(mag + 0.0001) / 24, -1.0, 0.6);
}

// Operations are returned in drawing order, and an unknown type gives an empty list.
// Random-looking faces use fixed seeds, so they come out the same on each redraw.
std::vector<xwFaceOp> blockFace(const xwNode& b, const xwFaceLive& live, double x, double y, double w, double h,
                                double now, const std::vector<float>& outline) {
  std::vector<xwFaceOp> o;
  // A missing value reads as 0 here, not as the default from the type's definition.
  auto v = [&](const char* k) {
    bool f = false;
    double r = b.get(k, f);
    return f ? r : 0.0;
  };
  auto line = [&](double a, double bb, double c, double d, int slot = -1) {
    o.push_back({xwFaceOp::line, {{a, bb}, {c, d}}, 0, slot});
  };
  auto curve = [&](const std::function<double(double)>& f) {
    o.push_back({xwFaceOp::path, plotCurve(f, x, y, w, h), 0, -1});
  };
  double mid = y + h / 2, bottom = y + h;
  const std::string& t = b.T;
  if (t == "amp") {
    double a = h * (0.3 + 0.7 * v("level"));
    o.push_back({xwFaceOp::closed, {{x + 0.2 * w, mid - a / 2}, {x + 0.8 * w, mid}, {x + 0.2 * w, mid + a / 2}}, 0, -1});
  } else if (t == "env") {
    // With values up to 1, attack ends by 0.29 of the width and decay by 0.59, so the points stay
    // left of the release at 0.75.
    double xa = x + w * (0.04 + 0.25 * v("a"));
    double sy = bottom - h * v("s");
    o.push_back({xwFaceOp::path, {{x, bottom}, {xa, y}, {xa + w * (0.05 + 0.25 * v("d")), sy}, {x + 0.75 * w, sy}, {x + w, bottom}}, 0, -1});
    if (live.level > 0.01) o.push_back({xwFaceOp::dot, {{x + 2, bottom - h * std::min(1.0, live.level)}}, 2, 6});
  } else if (t == "lfo" || t == "wave") {
    double s = v("shape");
    curve([&](double u) { return 0.9 * shapeAt(frac2(u), s); });
    if (t == "lfo") {
      double ph = live.reported ? live.ph : 0;
      // The curve shows two cycles, so the phase covers only the left half: ph 0.5 sits at a
      // quarter of the width. The same 0.9 and shape keep the dot on the curve.
      o.push_back({xwFaceOp::dot, {{x + 0.5 * ph * w, mid - 0.5 * 0.9 * shapeAt(ph, s) * h}}, 2, 6});
    }
  } else if (t == "mix") {
    for (int i = 0; i <= 3; i++) line(x, y + i * h / 3, x + 0.7 * w, mid);
    line(x + 0.7 * w, mid, x + w, mid);
  } else if (t == "out") {
    // The minimum of 4 keeps the inner fill, which is m - 4 wide, from going negative.
    double m = std::max(4.0, std::round(0.15 * w));
    double L = std::min(1.0, live.level);
    for (double mx : {x + 0.3 * w, x + 0.55 * w}) {
      o.push_back({xwFaceOp::box, {{mx, y}, {m, h}}, 1, 4});
      o.push_back({xwFaceOp::fill, {{std::round(mx) + 2, std::round(bottom - (h - 2) * L)}, {m - 4, std::round((h - 2) * L)}}, 0,
                   live.level > 0.01 ? 3 : 9});
    }
  } else if (t == "tube") {
    o.push_back({xwFaceOp::box, {{x + 8, y + 0.3 * h}, {w - 8, 0.4 * h}}, 2, -1});
    line(x, y + 0.3 * h, x + 8, mid);
    line(x, y + 0.7 * h, x + 8 * (1 - v("reed")), mid);
  } else if (t == "verb") {
    parkMiller g(3);
    double sz = v("size");
    for (double xx = 0; xx < w; xx += 3) {
      // The decay over the full width runs from e^-5 at size 0 to e^-1 at size 1.
      double e = std::exp(-xx / w * (5 - 4 * sz));
      line(x + xx, bottom, x + xx, bottom - h * e * (0.3 + 0.7 * g.next()));
    }
  } else if (t == "comb") {
    // Heights fall by the square root of fb per line: fb 0.25 gives 1, 0.5, 0.25. The first line
    // stays full even at fb 0.
    for (int i = 0; i < 8; i++) line(x + i * w / 8, bottom, x + i * w / 8, bottom - h * std::pow(v("fb"), i / 2.0));
  } else if (t == "fold") {
    double g = 1 + 5 * v("fold"), bias = v("bias");
    curve([&](double u) { return 0.9 * std::sin(pi / 2 * ((2 * u - 1) * g + 2 * bias - 1)); });
  } else if (t == "ring") {
    // The ratio runs from 0.5 to 8 and is rounded to quarters, so the drawing moves in steps.
    double q = 0.25 * std::round(4 * (0.5 + 7.5 * v("ratio")));
    curve([&](double u) { return 0.9 * std::sin(4 * pi * u * q) * std::sin(4 * pi * u); });
  } else if (t == "split") {
    o.push_back({xwFaceOp::box, {{x, y}, {w / 2 - 2, h}}, 2, -1});
    o.push_back({xwFaceOp::box, {{x + w / 2 + 2, y}, {w / 2 - 2, h}}, 2, -1});
  } else if (t == "steps") {
    // Without a report the index is -1, which matches no step, so none is highlighted.
    int k = live.reported ? int(16 * live.ph) : -1;
    for (size_t i = 0; i < 16 && i < b.S.size(); i++) {
      double sv = b.S[i];
      // Width and height are at least 1, so a step at zero still shows.
      o.push_back({xwFaceOp::fill,
                   {{std::round(x + double(i) * w / 16), std::round(bottom - h * sv)},
                    {std::max(1.0, std::round(w / 16) - 2), std::max(1.0, std::round(sv * h))}},
                   0, int(i) == k ? 6 : -1});
    }
  } else if (t == "plate") {
    double K = 0.16 * h, cx = x + w / 2, kind = v("kind");
    if (kind < 0.34) {
      for (int i = 1; i <= 3; i++) o.push_back({xwFaceOp::ring, {{cx, mid}}, K * i, -1});
    } else if (kind < 0.67) {
      for (int i = 0; i < 3; i++)
        o.push_back({xwFaceOp::box, {{cx - w * (0.45 - 0.12 * i), y + 2 + i * h / 3}, {w * (0.9 - 0.24 * i), h / 3 - 4}}, 1, -1});
    } else {
      o.push_back({xwFaceOp::closed,
                   {{cx - 4, y}, {cx + 4, y}, {cx + 8, y + 0.6 * h}, {cx + 0.3 * w, bottom}, {cx - 0.3 * w, bottom}, {cx - 8, y + 0.6 * h},
                    {cx - 4, y}},
                   0, -1});
    }
  } else if (t == "width") {
    line(x, mid, x + w, mid - 0.5 * h * v("width"));
    line(x, mid, x + w, mid + 0.5 * h * v("width"));
  } else if (t == "delay") {
    // Spacing grows from an eighth of the width at time 0 to a third at time 1, while each echo is
    // `a` times the height of the one before.
    double step = w / (3 + 5 * (1 - v("time")));
    double a = 0.35 + 0.6 * v("fb");
    for (int k = 0; x + k * step <= x + w; k++) line(x + k * step, bottom, x + k * step, bottom - h * std::pow(a, k));
  } else if (t == "drive") {
    double d = v("drive");
    // Squaring the value leaves finer control at the low end: drive 0.5 gives a gain of 8.25, not
    // 15.5.
    curve([&](double u) { return 0.9 * std::tanh((1 + 29 * d * d) * (2 * u - 1)); });
  } else if (t == "noise") {
    double G = 0.3 + 0.7 * v("level"), c = v("color");
    double step = c < 0.25 ? 2 : c < 0.75 ? 3 : 5;
    parkMiller g(7);
    for (double xx = 0; xx < w; xx += step) line(x + xx, mid, x + xx, mid + 0.5 * G * (2 * g.next() - 1) * h);
  } else if (t == "chorus") {
    double dp = v("depth");
    curve([](double u) { return 0.8 * std::sin(4 * pi * u); });
    // The fixed 0.6 keeps the two curves apart even at depth 0.
    curve([&](double u) { return 0.8 * std::sin(4 * pi * u + 0.6 + 2 * dp); });
  } else if (t == "filter") {
    double cut = v("cut"), res = v("res"), mode = v("mode");
    curve([&](double u) { return filterFaceAt(u, cut, res, mode); });
  } else if (t == "random") {
    parkMiller g(11);
    double gv = 0;
    bool steps = v("smooth") < 0.3;
    pts p;
    for (int i = 0; i <= 8; i++) {
      double px = x + i * w / 8;
      p.push_back({px, mid - 0.45 * gv * h});
      gv = 2 * g.next() - 1;
      // For the stepped look the new value is added at the same x as the old one, which draws a
      // vertical jump; otherwise the points join as slopes.
      if (steps) p.push_back({px, mid - 0.45 * gv * h});
    }
    o.push_back({xwFaceOp::path, p, 0, -1});
  } else if (t == "sample") {
    int n = int(w / 2);
    for (int i = 0; i < n && !outline.empty(); i++) {
      // Spreads outline entries 0 to 111 over the width, one line every 2 units. A shorter outline
      // repeats its last entry.
      size_t at = std::min(outline.size() - 1, size_t(double(i) / n * 112));
      double pk = outline[at];
      line(x + 2 * i, mid - pk * h / 2, x + 2 * i, mid + pk * h / 2);
    }
  } else if (t == "string") {
    double A = 0.4 * h * std::min(1.0, 2 * live.level);
    double sw = std::cos(40 * now);
    // `plotCurve` multiplies by half the height, so dividing by it here keeps A as a distance in
    // the face's own units.
    curve([&](double u) { return A * std::sin(pi * u) * sw / (h / 2); });
    line(x, mid - 6, x, mid + 6);
    line(x + w, mid - 6, x + w, mid + 6);
    double px = x + w * v("pos");
    line(px, bottom - 2, px, bottom);
  } else if (t == "partials") {
    // Tilt 0.5 gives exponent 0 and leaves the bars as stored; lower values weaken the high
    // partials and higher ones raise them.
    double F = 1.2 * (2 * v("tilt") - 1);
    double bars[16], M = 0;
    for (int i = 0; i < 16; i++) {
      double bv = size_t(i) < b.Bars.size() ? b.Bars[size_t(i)] : 1;
      bars[i] = bv * std::pow(double(i + 1), F);
      M = std::max(M, bars[i]);
    }
    // Bars are scaled so the tallest fills the face. If all are zero, dividing by 1 draws them
    // flat.
    if (!(M > 0)) M = 1;
    for (int i = 0; i < 16; i++) line(x + i * w / 16, bottom, x + i * w / 16, bottom - h * bars[i] / M);
  }
  return o;
}

}  // namespace blocks
