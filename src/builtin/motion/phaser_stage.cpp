// The phaser's stage: the ladder of stages, the plot with the input spectrum, the response of both
// channels, the notches and the range bracket, and the source panel with its tabs; and the
// pointer and wheel handling that edits all of it. Main thread.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "builtin/motion/motion.h"
#include "devices/frames.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace motion {

// Draws the phaser's state and turns pointer and wheel moves into edits of it. Each paint reads
// the sweep positions last published by the processor, computes both channels' responses from the
// same mapping the sound uses, and keeps the width and position history for later. A press picks a
// drag mode by region and stores the starting values; moves then edit the tiles or rec and send
// them through apply. The handlers use the width of the last paint, so their regions match what is
// on screen.
std::string xf6HzText(double f) {
  char b[32];
  if (f < 1000) std::snprintf(b, sizeof b, "%.0f", std::floor(f + 0.5));
  else if (f < 10000) std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  else std::snprintf(b, sizeof b, "%.0fk", std::floor(f / 1000 + 0.5));
  return b;
}

// Computes the response in closed form instead of running sound through the chain. Each stage
// contributes (a + z) / (1 + a z), the transfer function of the processor's sample loop, and Q is
// their product. The feedback loop has one sample of delay, hence the extra z in the divisor. The
// tanh in the loop is left out, so the curve describes quiet signals. Returns P + 1 points of x
// and decibels.
std::vector<std::pair<double, double>> xf6Curve(const xf6M& m, int P, double limp, double pos, double sr,
                                                const xf6Lay& L) {
  std::array<double, 24> a{};
  const int n = std::min(m.n, 24);
  for (int j = 0; j < n; j++) {
    // Limp can push a stage above m.hi, by up to 2^0.35 or about 1.27 times. The cap, the same as
    // in coefOf, keeps the tangent away from its pole at half the sample rate.
    double t = std::tan(M_PI * std::min(xf6StageF(m, j, limp, pos), 0.45 * sr) / sr);
    a[size_t(j)] = (t - 1) / (t + 1);
  }
  std::vector<std::pair<double, double>> out;
  out.reserve(size_t(P) + 1);
  for (int i = 0; i <= P; i++) {
    double x = L.px + L.pw * i / P, f = L.hzAtX(x), w = 2 * M_PI * f / sr;
    std::complex<double> z = std::polar(1.0, -w), Q = 1;
    for (int j = 0; j < n; j++) Q *= (a[size_t(j)] + z) / (1.0 + a[size_t(j)] * z);
    std::complex<double> H = (1.0 + Q / (1.0 - m.fb * Q * z)) / 2.0;
    // The 1e-12 keeps the logarithm finite in a perfect notch, which then reads -120 dB.
    out.push_back({x, 10 * std::log10(1e-12 + std::norm(H))});
  }
  return out;
}

namespace {
const char* tabText(int64_t src) { return src == 0 ? "lfo" : src == 1 ? "env" : "s&h"; }
std::string fbText(const xf6M& m) {
  int N = int(std::floor(100 * m.fb + 0.5));
  return (N > 0 ? "+" : "") + std::to_string(N);
}
}  // namespace

void xf6Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w;
  const double H = fr->hero.h;
  const xf6Lay L(W);
  const xf6M m = xf6Map(rec);
  const double phase = proc->lastPh.get(), pl = proc->lastL.get(), pr = proc->lastR.get();
  // One entry per paint, not per unit of time. Both histories grow and shrink together, so they
  // keep equal lengths.
  posL.push_back(pl);
  posR.push_back(pr);
  if (posL.size() > size_t(L.panW)) {
    posL.erase(posL.begin());
    posR.erase(posR.begin());
  }
  an->GetFloatFrequencyData(spec);
  const auto& pal = ui::pal;
  devices::fxD k{c, W, H};

  std::vector<ui::pt> pts;
  pts.reserve(size_t(L.pw / 3) + 2);
  for (double x = L.px; x <= L.px + L.pw; x += 3) {
    // Maps the frequency to the nearest of 1024 bins up to sr / 2: at 48000 Hz, 1000 Hz lands in
    // bin 43. Levels from -100 to -20 dB fill the plot's height, so -60 dB sits halfway.
    size_t bin = size_t(std::clamp(std::floor(1024 * L.hzAtX(x) / (sr / 2) + 0.5), 0.0, 1023.0));
    double lv = std::clamp((100 + double(spec[bin])) / 80, 0.0, 1.0);
    pts.push_back({x, L.py + L.ph - L.ph * lv});
  }
  k.pts(pts, pal[8], 1);
  for (double f : {100.0, 1000.0, 10000.0}) {
    double x = L.xOfHz(f);
    k.line(x, L.py, x, L.py + L.ph, pal[4], 1);
    ui::kitText(c, xf6HzText(f), pal[9], x + 4, L.py + L.ph - 4);
  }
  double y0 = L.yOfDb(0);
  k.line(L.px, y0, L.px + L.pw, y0, pal[4], 1);

  auto right = xf6Curve(m, 190, rec.Limp, pr, sr, L);
  auto left = xf6Curve(m, 190, rec.Limp, pl, sr, L);
  const bool split = rec.Spread > 0.01 || rec.Src == 2;
  if (split) {
    pts.clear();
    for (auto& [x, d] : right) pts.push_back({x, L.yOfDb(d)});
    k.pts(pts, pal[9], 1);
  }
  // The left curve in runs: peaks above +1 dB in slot 1, the rest in slot 5, the runs joined.
  pts.clear();
  const std::string* runCol = nullptr;
  for (auto& [x, d] : left) {
    const std::string* col = d > 1 ? &pal[1] : &pal[5];
    ui::pt p{x, L.yOfDb(d)};
    // The addresses of the palette entries tell the runs apart. The last point of a finished run
    // also starts the next, or the line would show a gap at each colour change.
    if (runCol && col != runCol) {
      k.pts(pts, *runCol, 2);
      ui::pt last = pts.back();
      pts.clear();
      pts.push_back(last);
    }
    runCol = col;
    pts.push_back(p);
  }
  if (runCol) k.pts(pts, *runCol, 2);
  notches = 0;
  for (size_t i = 1; i + 1 < left.size(); i++) {
    double d = left[i].second;
    // The uneven comparisons count a flat floor once: of two equal lowest points only the second
    // is below its right neighbour.
    if (d < -8 && d <= left[i - 1].second && d < left[i + 1].second) {
      k.line(left[i].first, L.py + L.ph - 12, left[i].first, L.py + L.ph, pal[0], 2);
      notches++;
    }
  }
  const double yb = L.stripY + 8;
  k.line(L.xOfHz(m.lo), yb, L.xOfHz(m.hi), yb, pal[2], 1);
  for (double f : {m.lo, m.hi}) k.line(L.xOfHz(f), yb - 4, L.xOfHz(f), yb + 4, pal[2], 1);
  k.line(L.xOfHz(m.fc), yb - 2, L.xOfHz(m.fc), yb + 2, pal[2], 1);
  c.FillStyle = pal[3];
  // The position moves evenly in octaves, as in xf6StageF without limp: halfway between 100 and
  // 1600 Hz is 400 Hz.
  c.FillRect(L.xOfHz(m.lo * std::pow(m.hi / m.lo, pl)) - 2, yb - 6, 4, 12);
  if (split) {
    c.LineWidth = 1;
    c.StrokeStyle = pal[5];
    c.StrokeRect(L.xOfHz(m.lo * std::pow(m.hi / m.lo, pr)) - 2.5, yb - 5.5, 5, 11);
  }
  for (int l = 0; l < 24; l++) {
    // Two stages share a row, and full limp shifts a circle sideways by at most 5 pixels,
    // following its own scatter value.
    double cx = L.ladX + 12 + (l % 2) * 24 + rec.Limp * xf6Scatter[size_t(l)] * 10;
    double cy = L.ladY + 6 + (l / 2) * 16;
    if (l < m.n) k.circ(cx, cy, 5, pal[0], 1.5);
    else k.circ(cx, cy, 5, pal[4], 1);
  }
  for (int i = 0; i < 3; i++)
    ui::kitText(c, tabText(i), rec.Src == i ? pal[6] : pal[9], L.panX + i * L.panW / 3, 16);
  c.LineWidth = 2;
  c.StrokeStyle = pal[4];
  c.StrokeRect(L.panX + 0.5, L.panY + 0.5, L.panW - 1, L.panH - 1);
  if (rec.Src != 0) {
    auto trace = [&](const std::vector<double>& v, const std::string& col) {
      pts.clear();
      const size_t N = v.size();
      // Aligned to the right, so the newest entry falls at panW - 1, under the dot.
      for (size_t g = 0; g < N; g++) pts.push_back({L.panX + L.panW - double(N) + double(g), L.panY + (1 - v[g]) * L.panH});
      k.pts(pts, col, 1);
    };
    if (split) trace(posR, pal[9]);
    trace(posL, pal[5]);
    k.dot(L.panX + L.panW - 1, L.panY + (1 - pl) * L.panH, 4, pal[3]);
  } else {
    pts.clear();
    // The last point, at 1, wraps to the first table entry, so the drawn cycle ends at the height
    // where it began.
    for (int g = 0; g <= 100; g++) pts.push_back({L.panX + L.panW * g / 100, L.panY + L.panH * (1 - xf6At(rec, g / 100.0))});
    k.pts(pts, pal[5], 1.5);
    double xp = L.panX + phase * L.panW;
    k.line(xp, L.panY, xp, L.panY + L.panH, pal[4], 1);
    // The right channel reads the shape half of Spread ahead, as in the processor, so full spread
    // is half a turn, or 180 degrees.
    double hr = phase + 0.5 * rec.Spread;
    k.circ(L.panX + (hr - std::floor(hr)) * L.panW, L.panY + L.panH * (1 - pr), 5, pal[5], 1);
    k.dot(xp, L.panY + (1 - pl) * L.panH, 4, pal[3]);
  }
  ui::kitText(c, "l/r " + std::to_string(int(std::floor(180 * rec.Spread + 0.5))) + "\u00b0", pal[9],
              L.panX + L.panW - 4, L.panY + L.panH - 4, "right");
  status = std::to_string(m.n) + " stages  " + std::to_string(notches) + " notches  " + xf6HzText(m.lo) + "-" +
           xf6HzText(m.hi) + "hz  " + tabText(rec.Src) + " " + xf6RateText(ps[3].V) + "  fb " + fbText(m);
  if (rec.Limp > 0.05) status += "  limp " + std::to_string(int(std::floor(100 * rec.Limp + 0.5)));
  if (bypass) status += "  bypassed";
  ui::kitText(c, status, pal[5], 8, 16);
  if (hover && !drag) {
    if (hx < L.px - 8 && hy > 20)
      k.tag(hx + 12, hy - 12, std::to_string(m.n) + " stages  limp " + std::to_string(int(std::floor(100 * rec.Limp + 0.5))),
            pal[0]);
    else if (hx >= L.px && hx < L.px + L.pw && hy > L.stripY - 4) {
      char b[32];
      std::snprintf(b, sizeof b, "range %.1f oct", m.oct);
      k.tag(hx + 12, hy - 12, b, pal[2]);
    } else if (hx >= L.px && hx < L.px + L.pw && hy > 20)
      k.tag(hx + 12, hy - 12, xf6HzText(L.hzAtX(hx)) + "hz  fb " + fbText(m), pal[1]);
  }
}

void xf6Dev::press(double x, double y) {
  const xf6Lay L(W);
  dragT d;
  // Relative drags measure from these starting values, so rounding and clamping do not build up
  // from move to move.
  d.sx = x, d.sy = y, d.s0 = rec;
  for (size_t i = 0; i < 4; i++) d.v0[i] = ps[i].V;
  if (x >= L.panX && y < L.panY - 4) {
    // The tabs split the panel in thirds; the clamp keeps a press on or past the right edge on the
    // last one.
    rec.Src = std::clamp(int64_t(std::floor((x - L.panX) / (L.panW / 3))), int64_t(0), int64_t(2));
    drag.reset();
    apply();
    return;
  }
  if (x < L.px - 8) d.mode = "lad";
  else if (x >= L.panX) {
    if (rec.Src != 0) d.mode = "spread";
    else {
      double phase = proc->lastPh.get(), pr = proc->lastR.get(), hr = phase + 0.5 * rec.Spread;
      double hxp = L.panX + L.panW * (hr - std::floor(hr)), hyp = L.panY + L.panH * (1 - pr);
      d.mode = std::hypot(x - hxp, y - hyp) <= 12 ? "spread" : "paint";
    }
  } else if (x >= L.px && x < L.px + L.pw) d.mode = y > L.stripY - 4 ? "range" : "plot";
  else {
    drag.reset();
    return;
  }
  drag = d;
  // These modes take a value from the pointer's place, so a plain click already edits. A plot drag
  // is relative and has nothing to change yet.
  if (d.mode == "lad" || d.mode == "paint" || d.mode == "range") moveDrag(x, y);
}

std::string xf6Dev::cursorAt(double x, double y) const {
  const xf6Lay L(W);
  if (x >= L.panX) return y < L.panY - 4 ? "pointer" : rec.Src == 0 ? "crosshair" : "ew-resize";
  if (x < L.px - 8) return "ns-resize";
  return y > L.stripY - 4 ? "ew-resize" : "move";
}

void xf6Dev::moveDrag(double x, double y) {
  if (!drag) return;
  const xf6Lay L(W);
  dragT& d = *drag;
  double g = scale ? scale() : 1;
  // Written as a negation so that NaN also falls back to 1.
  if (!(g > 0)) g = 1;
  if (d.mode == "lad") {
    // Rows are 16 pixels high: 50 pixels below the top is row 3, stored as 3/11, or 8 stages.
    ps[0].V = std::clamp(std::floor((y - L.ladY) / 16), 0.0, 11.0) / 11;
    rec.Limp = std::clamp(d.s0.Limp + (x - d.sx) / 60 / g, 0.0, 1.0);
    apply();
  } else if (d.mode == "plot") {
    // Set before setOne, whose apply sends the centre and the feedback together.
    rec.Ctr = std::clamp(d.s0.Ctr + (x - d.sx) / L.pw / g, 0.0, 1.0);
    setOne(1, d.v0[1] + (d.sy - y) / 200 / g);
  } else if (d.mode == "paint") {
    int i = int(std::clamp(std::floor((x - L.panX) / L.panW * 32), 0.0, 31.0));
    double v = std::clamp(1 - (y - L.panY) / L.panH, 0.0, 1.0);
    // A negative li means no cell has been painted yet in this drag, so the line starts at the
    // pointer.
    if (d.li < 0) d.li = i, d.lv = v;
    int dd = i - d.li, cnt = std::abs(dd);
    if (cnt == 0) rec.Tab[size_t(i)] = v;
    else
      for (int q = 0; q <= cnt; q++) rec.Tab[size_t(d.li + q * (dd > 0 ? 1 : -1))] = d.lv + (v - d.lv) * q / cnt;
    d.li = i, d.lv = v;
    apply();
  } else if (d.mode == "range") {
    const xf6M m = xf6Map(rec);
    double u = std::fabs(x - L.xOfHz(m.fc)) / L.pw;
    // Inverts the octave mapping of xf6Map, with the bracket's end under the pointer and its width
    // twice the distance from the centre. At u = 0.2 that is about 3.99 octaves, a range of 0.41.
    // Close to the centre the result is negative and setOne clamps it to 0.
    setOne(2, (2 * u * std::log2(1000.0) - 0.5) / 8.5);
  } else if (d.mode == "spread") {
    if (rec.Src != 0) rec.Spread = std::clamp(d.s0.Spread + (x - d.sx) / 160 / g, 0.0, 1.0);
    else {
      double dd = (x - L.panX) / L.panW - proc->lastPh.get();
      // Inverts the half-spread offset, wrapping past the cycle's end: phase 0.9 and pointer 0.1
      // are 0.2 apart, giving a spread of 0.4. More than half a turn ahead clamps to 1.
      rec.Spread = std::clamp(2 * (dd - std::floor(dd)), 0.0, 1.0);
    }
    apply();
  }
}

void xf6Dev::wheel(double x, double, double step) {
  const xf6Lay L(W);
  // Over the source panel the wheel changes the rate, elsewhere the stages. One step is one stage
  // pair, and a positive step lowers the value.
  if (x >= L.panX) setOne(3, ps[3].V - 0.02 * step);
  else setOne(0, ps[0].V - step / 11);
}

}  // namespace motion
