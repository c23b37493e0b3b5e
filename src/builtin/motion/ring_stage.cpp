// The ring modulator's stage: input and output spectra on a logarithmic axis, the carrier with
// its wobble, arcs from the loudest input peaks to their sidebands, and the mix bar; the pointer,
// wheel, double click and keys edit the four values. Main thread.
#include <algorithm>
#include <cmath>

#include "builtin/motion/motion.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace motion {

namespace {
ui::Font kitFont() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }
// The axis runs from 20 Hz to 12 kHz, a ratio of 600, so equal distances on it are equal frequency
// ratios.
const double kLn600 = std::log(600.0);
}  // namespace

// Frequencies outside the axis land on its ends. About 490 Hz, 20 times the square root of 600,
// falls in the middle.
double xr1Dev::X(double hz) const { return px() + pw() * std::log(std::clamp(hz, 20.0, 12000.0) / 20) / kLn600; }
// Inverse of X without the clamp; it divides by pw(), so step checks the width before calling it.
double xr1Dev::Hz(double x) const { return 20 * std::pow(600.0, (x - px()) / pw()); }

// The result doubles as an index into ps. The mix column is tested first and so wins where it
// meets the top strip; 1 is not returned, because value 1 shares zone 0 with the carrier.
int xr1Dev::zone(double x, double y) const {
  if (x >= mx() - 8) return 3;
  if (y < ty() + 4) return 2;
  return 0;
}

// Needs drag to be set, which press does before calling it.
void xr1Dev::step(double x, double y) {
  double f = scale ? scale() : 1;
  if (!(f > 0)) f = 1;
  const dragT& d = *drag;
  switch (d.z) {
    case 0: {
      double hz = pw() > 0 ? Hz(x) : 1;
      // The carrier is 5000^V Hz, so this takes the logarithm back: about 70.7 Hz gives 0.5. The
      // floor of 1 Hz keeps the result from going negative.
      ps[0].V = devices::clampUnit(std::log(std::max(1.0, hz)) / std::log(5000.0));
      // Counted from the value at the press, so repeated moves don't add up: at scale 1, 60 pixels
      // upward add 0.5.
      setOne(1, d.v0[1] + (d.y0 - y) / 120 / f);
      break;
    }
    case 2:
      // Pixels from the carrier become octaves, then are halved because paint draws the range 2 *
      // wob octaves to each side. A pointer one octave away gives 0.5.
      if (pw() > 0) setOne(2, std::fabs(x - X(std::pow(5000.0, ps[0].V))) / (pw() / std::log2(600.0)) * 0.5);
      break;
    default:
      if (by() > ty()) setOne(3, (by() - y) / (by() - ty()));
      break;
  }
}

void xr1Dev::press(double x, double y) {
  drag = dragT{zone(x, y), x, y, {ps[0].V, ps[1].V, ps[2].V, ps[3].V}};
  step(x, y);
}

std::string xr1Dev::cursorAt(double x, double y) const {
  int z = zone(x, y);
  return z == 3 ? "ns-resize" : z == 2 ? "ew-resize" : "move";
}

void xr1Dev::wheel(double x, double y, double st) {
  size_t z = size_t(zone(x, y));
  setOne(z, ps[z].V - 0.02 * st);
}

void xr1Dev::dbl(double x, double y) {
  size_t z = size_t(zone(x, y));
  if (z == 0) ps[1].V = ps[1].Def;
  setOne(z, ps[z].Def);
}

void xr1Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  double t = ui::now() / 1000;
  // The phase follows elapsed time rather than frames, 0.45 turns a second. A zero last marks the
  // first paint, which has no interval to add.
  if (last != 0) wph = std::fmod(wph + 0.45 * (t - last), 1.0);
  last = t;
  const double F = std::pow(5000.0, ps[0].V), sh = ps[1].V, wob = ps[2].V, mix = ps[3].V;
  const auto& pal = ui::pal;
  const std::string& cC = bypass ? pal[9] : pal[0];
  const std::string& cS = bypass ? pal[9] : pal[1];
  const std::string& cW = bypass ? pal[9] : pal[2];
  const std::string& cM = bypass ? pal[9] : pal[3];
  inA->GetFloatFrequencyData(inSpec);
  outA->GetFloatFrequencyData(outSpec);
  const double PX = px(), PW = pw(), TY = ty(), BY = by(), bin = sr / 2048;

  ui::kitLine(c, {{PX, BY}, {PX + PW, BY}}, pal[4], 1);
  for (double h : {100.0, 1000.0, 10000.0}) {
    double x = X(h);
    ui::kitLine(c, {{x, BY}, {x, BY + 4}}, pal[8], 1);
    ui::kitText(c, h < 1000 ? "100" : h < 10000 ? "1k" : "10k", pal[9], x, BY + 16, "center");
  }
  std::vector<ui::pt> ci, co;
  ci.reserve(size_t(PW / 2) + 2);
  co.reserve(size_t(PW / 2) + 2);
  // Maps -100 dB to 0 and -20 dB to 1, so -60 dB is half height; a silent bin at minus infinity
  // clamps to 0.
  auto level = [&](float db) { return std::clamp((double(db) + 100) / 80, 0.0, 1.0); };
  for (double x = PX; x <= PX + PW; x += 2) {
    double b = std::floor(0.5 + Hz(x) / bin);
    size_t k = size_t(std::clamp(b, 0.0, 1023.0));
    ci.push_back({x, BY - (BY - TY - 32) * level(inSpec[k])});
    co.push_back({x, BY - (BY - TY - 32) * level(outSpec[k])});
  }
  if (ci.size() >= 2) {
    ui::kitLine(c, ci, pal[9], 1);
    ui::kitLine(c, co, pal[5], 1);
  }

  const double k = std::exp2(2 * wob * std::sin(2 * M_PI * wph));
  const double G = X(std::max(20.0, k * F));
  if (wob > 0.01) {
    double a = X(std::exp2(-2 * wob) * F), b = X(std::exp2(2 * wob) * F);
    ui::kitLine(c, {{a, TY}, {b, TY}}, cW, 2);
    ui::kitLine(c, {{a, TY - 4}, {a, TY + 4}}, cW, 1);
    ui::kitLine(c, {{b, TY - 4}, {b, TY + 4}}, cW, 1);
  } else {
    c.circleFill(cW, X(F), TY, 3);
  }
  ui::kitLine(c, {{G, TY + 8}, {G, BY}}, cC, 2);
  ui::kitText(c, xr1Hz(F), cC, G + 6, TY + 20);

  peaks.clear();
  for (int b = 3; b <= 999; b++) {
    float v = inSpec[size_t(b)];
    if (!(v > -70)) continue;
    // Strict on the left and loose on the right, so a run of equal bins counts once, at its first
    // bin.
    if (v > inSpec[size_t(b - 1)] && v > inSpec[size_t(b - 2)] && v >= inSpec[size_t(b + 1)] &&
        v >= inSpec[size_t(b + 2)]) {
      xr1Pk p{b * bin, double(v)};
      // Keeps at most three peaks, loudest first, by inserting before the first quieter one.
      auto at = std::find_if(peaks.begin(), peaks.end(), [&](const xr1Pk& q) { return q.v < p.v; });
      if (at - peaks.begin() < 3) peaks.insert(at, p);
      if (peaks.size() > 3) peaks.pop_back();
    }
  }
  const double yb = BY - 8;
  std::vector<ui::pt> arc(33);
  for (const xr1Pk& p : peaks) {
    double xi = X(p.f);
    struct tg {
      double f;
      // The difference folds back at zero: a 300 Hz peak with a 500 Hz carrier gives 200 Hz.
      bool diff;
    } tgs[2] = {{p.f + k * F, false}, {std::fabs(p.f - k * F), true}};
    for (int n = 0; n < (sh < 0.9 ? 2 : 1); n++) {
      const tg& g = tgs[n];
      if (g.f < 20 || g.f > 12000) continue;
      double xt = X(g.f), h = std::min(64.0, 12 + std::fabs(xt - xi) / 2);
      // A quadratic curve reaches half the height of its control point, so 2 * h makes the arc
      // peak at h.
      double cx = (xi + xt) / 2, cy = yb - 2 * h;
      for (int i = 0; i <= 32; i++) {
        double u = i / 32.0, v = 1 - u;
        arc[size_t(i)] = {v * v * xi + 2 * u * v * cx + u * u * xt, v * v * yb + 2 * u * v * cy + u * u * yb};
      }
      if (!g.diff) {
        ui::kitLine(c, arc, cS, 1);
      } else {
        // Drawing every second segment makes the difference arc dashed, while the sum arc is
        // solid.
        for (size_t i = 0; i + 1 < 32; i += 2) ui::kitLine(c, {arc[i], arc[i + 1]}, cS, 1);
      }
      c.circleFill(cS, xt, yb, 2.5);
    }
    c.circleStroke(pal[9], xi, yb, 3, 1);
  }

  double x = mx() + 12, ym = BY - mix * (BY - TY);
  ui::kitLine(c, {{x, TY}, {x, BY}}, pal[4], 1);
  ui::kitLine(c, {{x, BY}, {x, ym}}, cM, 2);
  c.box(cM, "", x - 8, ym - 2, 16, 4, 1);
  if (hover && !drag) {
    int z = zone(hx, hy);
    std::string tip = z == 0   ? xr1Hz(Hz(hx)) + "  " + xr1Text(1, sh)
                      : z == 2 ? xr1Text(2, wob)
                               : xr1Text(3, mix);
    double tw = ui::textW(tip, kitFont());
    // The inner max keeps the upper bound from falling below 4 on a narrow stage, since std::clamp
    // needs ordered bounds.
    double bx = std::clamp(hx + 14, 4.0, std::max(4.0, W - (tw + 12) - 4));
    double bY = std::clamp(hy - 22, 4.0, std::max(4.0, H - 22));
    c.box(pal[7], pal[5], bx, bY, tw + 12, 18, 2);
    ui::kitText(c, tip, pal[6], bx + 6, bY + 13);
  }
}

}  // namespace motion
