// The crush's view: the staircase scope of the last samples at each stage with the clock row and
// the quantiser's levels, the spectrum of the input, the output and what folds back under the
// clock's Nyquist with the filters' response, and the status line. A silent input shows a test
// tone run through the panel's own core. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/distortion/distortion.h"
#include "devices/frames.h"
#include "devices/helpers.h"
#include "ui/kit.h"

namespace distortion {

namespace {
// Draws one frame from a single snapshot, snap, which paint first fills from the processor's copy
// or from the test tone. The scope picks a steady window in it, and spectrum then turns three of
// its stages into powers for the fold, the curves and the alias figure. zoom and the three dB
// vectors ease from paint to paint, so they must outlive a frame. The snapshot also stays behind
// for the pointer code, which finds the Nyquist line from it.
std::string f1(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.1f", std::isfinite(v) ? v : 0.0);
  return b;
}
int64_t round0(double x) { return std::isfinite(x) ? int64_t(std::floor(x + 0.5)) : 0; }
}  // namespace

// Each call adds 800 samples, a sixtieth of a second at 48 kHz. The test core keeps its state
// between calls, so successive windows of 1024 samples overlap and join without a break.
void xb12Dev::testTone() {
  test.set(ps[0].V, ps[1].V, ps[2].V, ps[3].V, dither);
  for (int i = 0; i < 800; i++) {
    toneT += 1.0 / 48000;
    const double t = toneT;
    const double f = 120 * std::exp2(1.3 * (0.5 + 0.5 * std::sin(0.31 * t)) + 0.25 * std::sin(1.7 * t));
    // The phase is summed step by step, so the gliding pitch, about 101 to 351 Hz, never jumps.
    // Wrapping at 2 pi is inaudible to the partials because they are whole multiples: 2, 5, 11 and
    // 29.
    tonePh = std::fmod(tonePh + 2 * M_PI * f / 48000, 2 * M_PI);
    const double p = tonePh;
    const double s = (0.5 * std::sin(p) + 0.22 * std::sin(0.7 + 2 * p) + 0.12 * std::sin(5 * p) +
                      0.07 * std::sin(11 * p) + 0.06 * std::sin(29 * p)) *
                     (0.55 + 0.35 * std::sin(2.3 * t));
    test.step(s, s);
  }
  test.snap(snap);
}

// Writes power per bin, using re and im as scratch. A sine of amplitude 1 centred on a bin reaches
// 512 / 2 = 256 under the window, and 256 squared is 65536, so it reads 1, or 0 dB.
void xb12Dev::spectrum(const std::array<double, 1024>& x, std::vector<double>& out) {
  for (size_t i = 0; i < 1024; i++) re[i] = x[i] * win[i], im[i] = 0;
  devices::xb12FFT(re, im);
  for (size_t k = 0; k < 512; k++) out[k] = (re[k] * re[k] + im[k] * im[k]) / 65536;
}

void xb12Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  const xbGeom g = xbViewGeom(W, H);
  const auto& pal = ui::pal;
  devices::fxD fx{c, W, H};

  const double lv = proc->lvl.get();
  // About -80 dB. The level falls by a tenth per quantum, so after a full-scale input stops, the
  // test tone takes over in 88 quanta, roughly a quarter of a second at 48 kHz.
  listening = lv > 0.0001;
  if (listening) {
    // The request is answered by a later quantum, so the copy read here comes from an earlier one.
    // The lock keeps the audio thread from replacing it halfway through snap.
    proc->want.store(true);
    std::lock_guard<std::mutex> lk(proc->mu);
    proc->view.snap(snap);
  } else {
    testTone();
  }
  const auto& a = snap.a;
  // Starting 24 samples before the first rising zero crossing holds the picture still. Without a
  // crossing the window is 728 to 1016, which still fits the 1024 samples.
  start = 728;
  for (int i = 40; i <= 727; i++)
    if (a[size_t(i - 1)] < 0 && a[size_t(i)] >= 0) {
      start = i - 24;
      break;
    }
  const double span = g.split - g.left;
  auto X = [&](double k) { return g.left + (k - start) / 288 * span; };
  double peak = 0.02;
  for (int k = start; k <= start + 288 && k < 1024; k++)
    peak = std::max({peak, std::fabs(a[size_t(k)]), std::fabs(snap.h[size_t(k)])});
  // Loudest point to 85 percent of the half height, within 1x to 16x: a peak of 0.1 asks for 8.5x.
  // zoom closes 8 percent of the gap per paint, so the scale does not jump.
  const double target = std::clamp(0.85 / peak, 1.0, 16.0);
  zoom += (target - zoom) * 0.08;
  const double half = (g.bottom - g.top) / 2 - 2, mid = (g.top + g.bottom) / 2;
  auto Y = [&](double v) { return mid - half * std::clamp(zoom * v, -1.08, 1.08); };
  const double q = snap.q;

  // Levels are drawn only when at least 3 units apart. With half 77, q 32 and zoom 2 the spacing
  // is 4.8 and they show; at 12 bits, q 2048, they would merge.
  if (q > 0 && zoom * half / q >= 3) {
    const int n = int(std::ceil(q / zoom * 1.1));
    for (int l = -n; l <= n; l++) {
      const double yl = mid - half * (l / q) * zoom;
      if (yl < g.top - 2 || yl > g.bottom + 2) continue;
      fx.line(g.left, yl, g.split, yl, pal[4], 1);
      fx.line(g.split + 4, yl, g.split + 10, yl, pal[1], 1);
    }
  } else {
    fx.line(g.left, mid, g.split, mid, pal[4], 1);
  }
  std::vector<ui::pt> pts;
  pts.reserve(600);
  auto trace = [&](const std::array<double, 1024>& v, const std::string& col) {
    pts.clear();
    for (int k = start; k <= start + 288 && k < 1024; k++) pts.push_back({X(k), Y(v[size_t(k)])});
    fx.pts(pts, col, 1);
  };
  trace(snap.x, pal[8]);
  trace(snap.a, pal[9]);

  // the ticks shown and the value held at the window's start
  double held = snap.pv;
  std::vector<std::pair<double, double>> shown;
  shown.reserve(snap.tk.size());
  for (size_t i = 0; i < snap.tk.size(); i++) {
    const double tk = snap.tk[i];
    // Ticks arrive oldest first, so held ends as the last capture before the window, where the
    // staircase begins.
    if (tk < start) held = snap.tv[i];
    else if (tk <= start + 288) shown.push_back({tk, snap.tv[i]});
  }
  const double yc = g.clockRow;
  fx.line(g.left, yc, g.split, yc, pal[4], 1);
  const double pp = snap.per * span / 288;
  if (pp >= 3) {
    for (size_t i = 0; i < shown.size(); i++) {
      const double xk = X(shown[i].first);
      fx.line(xk, yc - 4, xk, yc + 4, pal[0], 1);
      if (i > 0) {
        // Where this tick would stand had the clock run evenly since the previous one; the bar
        // between the two is the wobble.
        const double xi = X(shown[i - 1].first + snap.per);
        fx.line(xi, yc + 6, xi, yc + 9, pal[8], 1);
        if (std::fabs(xi - xk) >= 1) fx.line(xi, yc + 7, xk, yc + 7, pal[3], 2);
      }
    }
  } else {
    fx.line(g.left, yc, g.split, yc, pal[0], 1);
  }
  if (pp >= 5)
    for (auto [tk, tv] : shown) {
      const size_t j = size_t(std::clamp(std::floor(tk), 0.0, 1023.0));
      // The same linear interpolation step uses for a capture, so the dot marks the value before
      // dither and rounding, and the line from it shows what they changed.
      const double ai = a[j] + (tk - double(j)) * (a[std::min<size_t>(1023, j + 1)] - a[j]);
      const double xk = X(tk);
      fx.line(xk, Y(ai), xk, Y(tv), pal[8], 1);
      fx.dot(xk, Y(ai), 2, pal[0]);
    }
  trace(snap.y, pal[2]);
  pts.clear();
  pts.push_back({g.left, Y(held)});
  double last = held;
  for (auto [tk, tv] : shown) {
    // Two points at the same x draw the vertical edge: the old value, then the new.
    pts.push_back({X(tk), Y(last)});
    pts.push_back({X(tk), Y(tv)});
    last = tv;
  }
  pts.push_back({g.split, Y(last)});
  fx.pts(pts, pal[3], 1.5);
  // Levels run from -q to q with zero among them: q 32 gives 65.
  stepsText = std::to_string(round0(1 + 2 * q)) + " steps";
  ui::kitText(c, stepsText, pal[1], g.split - 4, g.top + 10, "right");
  ui::kitText(c, "clock", pal[0], g.left, g.clockRow - 6);

  // the spectra and the fold
  spectrum(snap.x, pIn);
  spectrum(snap.a, pFilt);
  spectrum(snap.y, pOut);
  const double sr = snap.sr > 0 ? snap.sr : 48000, nyq = snap.rate / 2, bw = sr / 1024;
  double inBand = 1e-12, alias = 1e-12;
  std::fill(fold.begin(), fold.end(), 0.0);
  for (size_t k = 1; k < 512; k++) {
    const double fk = double(k) * bw;
    if (fk <= nyq) {
      inBand += pFilt[k];
    } else {
      // Folds a frequency back under Nyquist by taking the remainder of the clock rate and
      // mirroring its upper half. With an 11000 Hz clock, 8000 Hz lands on 3000 and 13000 Hz on
      // 2000.
      double f = std::fmod(fk, snap.rate);
      if (f > nyq) f = snap.rate - f;
      const size_t j = size_t(std::floor(0.5 + f / bw));
      if (j < 512) fold[j] += pFilt[k];
      alias += pFilt[k];
    }
  }
  aliasDb = 10 * std::log10(alias) - 10 * std::log10(inBand);
  for (size_t k = 0; k < 512; k++) {
    // Each paint covers 35 percent of the remaining distance in dB. The 1e-12 keeps an empty bin
    // at -120 instead of minus infinity.
    dbIn[k] += 0.35 * (10 * std::log10(pIn[k] + 1e-12) - dbIn[k]);
    dbOut[k] += 0.35 * (10 * std::log10(pOut[k] + 1e-12) - dbOut[k]);
    dbAlias[k] += 0.35 * (10 * std::log10(fold[k] + 1e-12) - dbAlias[k]);
  }
  auto freqX = [&](double f) { return g.specL + (g.specR - g.specL) * f / (sr / 2); };
  // 0 dB sits 16 units below the top, -96 dB on the bottom edge, and -48 halfway between; anything
  // outside is held at the edge.
  auto dbY = [&](double d) { return g.bottom - std::clamp((d + 96) / 96, 0.0, 1.0) * (g.bottom - g.top - 16); };
  for (double f = 4000; f < sr / 2; f += 4000) {
    const double xf = freqX(f);
    fx.line(xf, g.bottom + 2, xf, g.bottom + 6, pal[8], 1);
    ui::kitText(c, std::to_string(int64_t(f / 1000)) + "k", pal[9], xf, g.bottom + 20, "center");
  }
  if (nyq > 0 && freqX(nyq) - g.specL >= 3)
    for (int m = 2; m * nyq < sr / 2 && m < 60; m++) {
      const double xm = freqX(m * nyq);
      fx.line(xm, g.top + 16, xm, g.bottom, pal[m % 2 == 0 ? 4 : 8], 1);
    }
  if (nyq > 0 && freqX(nyq) - g.specL >= 2) {
    pts.clear();
    for (double x = g.specL; x <= g.specR; x += 1) {
      // u counts Nyquists modulo 2, and the zigzag's height is the folded frequency: 1.5 Nyquists
      // folds to 0.5.
      const double u = std::fmod((x - g.specL) / (g.specR - g.specL) * (sr / 2) / nyq, 2.0);
      pts.push_back({x, g.top + 12 - 10 * (u <= 1 ? u : 2 - u)});
    }
    fx.pts(pts, pal[0], 1);
  }
  auto curve = [&](const std::vector<double>& lv2, const std::string& col, double floor) {
    pts.clear();
    for (size_t k = 1; k < 512; k++) {
      // A bin under the floor ends the current run, so the line breaks there. At -200 the input
      // and output curves never break, since their levels stay at -120 or above.
      if (lv2[k] < floor) {
        fx.pts(pts, col, 1);
        pts.clear();
        continue;
      }
      pts.push_back({freqX(double(k) * sr / 1024), dbY(lv2[k])});
    }
    fx.pts(pts, col, 1);
  };
  curve(dbIn, pal[8], -200);
  curve(dbAlias, pal[9], -84);
  curve(dbOut, pal[5], -200);
  pts.clear();
  for (double x = g.specL; x <= g.specR; x += 2) {
    const double f = (x - g.specL) / (g.specR - g.specL) * sr / 2;
    // The power response of one fourth-order Butterworth pass: 3 dB down at fc, about 24 dB down
    // at twice fc.
    const double level = std::clamp((96 - 10 * std::log10(1 + std::pow(f / snap.fc, 8))) / 96, 0.0, 1.0);
    pts.push_back({x, g.bottom - level * (g.bottom - g.top - 16)});
  }
  fx.pts(pts, pal[2], 1);
  // calc caps fc at 0.45 of the sample rate, so a corner just under that limit or at it counts as
  // open and gets no marker.
  knee = snap.fc < 0.449 * sr;
  if (knee) fx.circ(freqX(snap.fc), g.bottom - (93.0 / 96) * (g.bottom - g.top - 16), 3, pal[2], 1);
  const double xn = freqX(nyq);
  fx.line(xn, g.top + 14, xn, g.bottom, pal[0], 1);
  ui::kitText(c, "nyq " + f1(nyq / 1000) + "k", pal[0], std::clamp(xn + 6, g.specL, g.specR - 64), g.top + 26);

  // the status line
  std::string st = listening ? "listening  " : "test tone  ";
  if (!archSig.empty() && archSig == paramSig()) st += archName + " like  ";
  st += "clock " + f1(snap.rate / 1000) + "khz  " + f1(xbBitsOf(ps[1].V)) + " bit  ";
  st += knee ? "filters at " + f1(snap.fc / 1000) + "k" : std::string("filters open");
  st += "  jitter " + std::to_string(round0(100 * ps[3].V));
  st += "  alias " + (aliasDb >= -90 ? std::to_string(round0(aliasDb)) + "db" : std::string("none"));
  if (dither > 0) st += "  dither";
  if (fr->bypass) st += "  bypassed";
  status = st;
  ui::kitText(c, st, pal[5], 16, 16);

  // the hover tag
  if (hover && !drag) {
    if (hx >= g.left && hx <= g.split + 12) {
      if (hy >= g.clockRow - 10)
        fx.tag(hx + 12, hy - 16, "jitter " + std::to_string(round0(100 * ps[3].V)) + "  drag", pal[3]);
      else
        fx.tag(hx + 12, hy - 12, "clock " + f1(snap.rate / 1000) + "khz  " + f1(xbBitsOf(ps[1].V)) + " bit", pal[0]);
    } else if (hx >= g.specL - 8 && hy > 0) {
      // The same 10 units as in xbPressMode, so the tag names what a press here would drag.
      if (std::fabs(hx - xn) < 10) fx.tag(hx + 12, hy - 12, "nyquist " + f1(nyq / 1000) + "k  drag", pal[0]);
      else fx.tag(hx - 140, hy - 12, "filter knee " + f1(snap.fc / 1000) + "k  drag", pal[2]);
    }
  }
}

}  // namespace distortion
