// The retune's stage: two octaves of steps with the voice's and the corrected pitch of the last
// two seconds, the washboard of valleys, the row of keys, the scale and division lists and the
// formant box with the spectra; the pointer, wheel and arrow keys edit the tuning. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/pitch/pitch.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace pitch {

namespace {
ui::Font kitFont() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }
// The remainder is never negative, as indexing needs below step 0: -1 with 12 gives 11, where the
// plain operator gives -1.
int64_t fmod(int64_t a, int64_t n) { return ((a % n) + n) % n; }
// Rounds towards minus infinity to match fmod() above, so that a = fdiv * n + fmod holds: -1 with
// 12 gives octave -1 and step 11, and -12 gives octave -1 and step 0.
int64_t fdiv(int64_t a, int64_t n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }
const char* stateText(int s) {
  return s == 0 ? "left out: the voice goes to its neighbours"
         : s == 1 ? "pulled: the voice snaps onto it"
                  : "passes: near it the voice is not touched";
}
}  // namespace

std::string xk7FreqText(double f) {
  char b[32];
  if (f >= 1000) std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  else std::snprintf(b, sizeof b, "%.0f", std::floor(f + 0.5));
  return b;
}

// Takes a step counted from step 0 of the lowest octave and looks up its state relative to the
// key, by the same rule as analyze(). fitSteps() first makes sure that the index lies within the
// list.
int xk7Dev::stepState(int64_t m) {
  fitSteps();
  const int64_t n = edoN();
  return rec.St[size_t(fmod(m - keyStep(), n))];
}

// Finds the allowed step nearest to x, then the next allowed one on each side; the walls are
// halfway to those. In C major with 12 steps, x = 4.2 gives step 4, neighbours 2 and 5, and walls
// at 3 and 4.5. A scale with a single step finds itself an octave away.
xk7Dev::valleyT xk7Dev::valley(double x) {
  const int64_t n = edoN(), f = int64_t(std::floor(x));
  double best = INFINITY;
  int64_t k = 0;
  bool found = false;
  for (int64_t i = f - n; i <= f + n + 1; i++)
    if (stepState(i) != 0 && std::fabs(double(i) - x) < best) best = std::fabs(double(i) - x), k = i, found = true;
  if (!found) return {};
  int64_t kd = k - n, ku = k + n;
  for (int64_t i = k - 1; i >= k - n; i--)
    if (stepState(i) != 0) {
      kd = i;
      break;
    }
  for (int64_t i = k + 1; i <= k + n; i++)
    if (stepState(i) != 0) {
      ku = i;
      break;
    }
  return {true, k, (double(kd) + double(k)) / 2, (double(ku) + double(k)) / 2};
}

// Height of the washboard at pitch x: 178 is the floor at a step, 150 the rim at a wall and also
// the level where nothing is pulled. With human at 0 and a quarter of the way to the wall, speed 0
// gives 178 - 28 * 0.5 = 164, while speed 1 gives 178 - 28 * 0.0625 = 176.25.
double xk7Dev::washY(double x) {
  const valleyT v = valley(x);
  if (!v.found || stepState(v.k) == 2) return 150;
  const double k = double(v.k);
  const double c = x < k ? (k - x) / std::max(0.000001, k - v.lo) : (x - k) / std::max(0.000001, v.hi - k);
  const double h = ps[1].V;
  // Humanize flattens up to half of the way to the wall. The division by 1 - 0.5 * h below
  // stretches the rest back to full height and cannot reach zero, as h is at most 1.
  const double m = std::max(0.0, std::min(1.0, c) - 0.5 * h);
  return 178 - 28 * std::pow(m / (1 - 0.5 * h), 0.5 + 1.5 * ps[3].V);
}

// The one map of the stage, shared by press, wheel, cursor and hover tips. Its numbers repeat the
// positions used in paint(), so the two must change together; the gaps between zones give an empty
// name.
std::string xk7Dev::zoneAt(double x, double y) const {
  if (x >= sideX()) {
    if (y >= 20 && y < 132) return "scale";
    if (y >= 136 && y < 156) return "edo";
    if (y >= 164) return "formant";
    return "";
  }
  if (x >= 8 && x < 8 + plotW()) {
    if (y >= 184) return "keys";
    if (y >= 142) return "wash";
    if (y >= 24) return "plot";
  }
  return "";
}

// Nearest step, octave and distance in cents: 57.13 with 12 steps is step 9 of octave 4, +13c.
std::string xk7Dev::pitchText(double x) const {
  const int64_t n = edoN(), k = int64_t(std::round(x));
  const double ct = std::nearbyint((x - double(k)) * 1200 / double(n));
  char b[32];
  // Halves to even, and a pitch just below its step keeps its sign: "-0c".
  std::snprintf(b, sizeof b, "%s%.0fc", std::signbit(ct) ? "" : "+", ct);
  return spell(edoSpell(int(n))[size_t(fmod(k, n))]) + std::to_string(fdiv(k, n)) + " " + b;
}

void xk7Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  const auto& pal = ui::pal;
  devices::fxD d{c, W, H};
  const int64_t n = edoN();
  const auto& names = edoSpell(int(n));
  fitSteps();

  // Asks the audio thread for a new snapshot, which a later paint will pick up. If the lock is
  // taken just now, this paint draws its previous copy again.
  proc->want.store(true, std::memory_order_relaxed);
  bool free = false;
  // acquire: the audio thread's copy into the snapshot is complete before it is read here.
  if (proc->mu.compare_exchange_strong(free, true, std::memory_order_acquire)) {
    std::copy(proc->sIn.begin(), proc->sIn.end(), cIn.begin());
    std::copy(proc->sOut.begin(), proc->sOut.end(), cOut.begin());
    std::copy(proc->sTg.begin(), proc->sTg.end(), cTg.begin());
    // The write position is copied under the same lock as the histories, because the loops below
    // count back from it.
    cW = proc->sW;
    // release: this read is done before the audio thread may overwrite the snapshot.
    proc->mu.store(false, std::memory_order_release);
  }

  bool live = false;
  double a = 0, b = 0;
  int64_t U = -1;
  for (int64_t i = 0; i < 40; i++) {
    const size_t e = size_t(fmod(cW - 1 - i, 1024));
    if (!std::isnan(cIn[e])) {
      a = cIn[e], b = cOut[e], U = cTg[e];
      // A pitch counts as current only if it was found within the last eight hops, so short gaps
      // do not make the display flicker.
      live = i < 8;
      break;
    }
  }
  if (!live) a = b = 0, U = -1;
  double B = double(n * oct);
  // The two octaves shown move only when the voice comes within a quarter octave of an edge. At
  // step 57 with 12 divisions, round(4.75 - 1) gives octave 4, a view from 48 to 72.
  if (live && (a < B + 0.25 * double(n) || a > B + 1.75 * double(n))) {
    oct = int64_t(std::round(a / double(n) - 1));
    B = double(n * oct);
  }
  // The view glides a fifth of the remaining way per paint, but jumps if it is more than two
  // octaves off, as after a change of division.
  if (std::fabs(B - lo) > 2.0 * double(n)) lo = B;
  lo += (B - lo) * 0.2;
  if (std::fabs(B - lo) < 0.01) lo = B;

  // The view starts half a step early so that the end keys are whole: lo = 48 with 12 divisions
  // gives steps 48 to 71, 24 keys.
  const int64_t m0 = int64_t(std::ceil(lo - 0.5)), m1 = int64_t(std::floor(lo - 0.5 + 2.0 * double(n)));
  const int64_t key = keyStep();
  const double cw = plotW() / (2.0 * double(n));
  for (int64_t m = m0; m <= m1; m++) {
    const int s = stepState(m);
    const double x = stepX(double(m));
    if (s == 1) d.line(x, 24, x, 140, fmod(m - key, n) == 0 ? pal[0] : pal[8], 1);
    else if (s == 2)
      for (double y = 24; y < 140; y += 8) d.line(x, y, x, y + 3, pal[8], 1);
  }

  c.Save();
  c.ClipRect(8, 24, plotW(), 116);
  const double dt = double(xk7Hop(rec.Low, sr)) / sr;
  std::vector<ui::pt> ti, to;
  // Draws the stretch collected so far and starts a new one, so that a pause in the voice leaves a
  // gap instead of a line across it.
  auto flush = [&] {
    d.pts(ti, pal[5], 1);
    d.pts(to, pal[3], 1.5);
    ti.clear(), to.clear();
  };
  for (int64_t i = 0; i < 1024 && dt * double(i) <= 2; i++) {
    const size_t e = size_t(fmod(cW - 1 - i, 1024));
    // The newest hop lies at 140, the bottom, and one two seconds old at 24, the top.
    const double y = 140 - 0.5 * dt * double(i) * 116;
    if (std::isnan(cIn[e])) {
      flush();
      continue;
    }
    ti.push_back({stepX(cIn[e]), y});
    to.push_back({stepX(cOut[e]), y});
  }
  flush();
  c.Restore();

  std::vector<ui::pt> wash;
  for (double x = 8; x <= 8 + plotW(); x += 2) wash.push_back({x, washY(xStep(x))});
  d.pts(wash, pal[5], 1);
  // Half of humanize, the same share that washY() flattens, so the drawn floor ends where the
  // curve starts to rise.
  const double e = 0.5 * ps[1].V;
  if (e > 0.005)
    for (int64_t m = m0; m <= m1; m++) {
      if (stepState(m) != 1) continue;
      const valleyT v = valley(double(m));
      if (v.found && v.k == m)
        d.line(std::max(8.0, stepX(double(v.k) - e * (double(v.k) - v.lo))), 178,
               std::min(8 + plotW(), stepX(double(v.k) + e * (v.hi - double(v.k)))), 178, pal[1], 2);
    }
  if (live) {
    const double xa = stepX(a), xb = stepX(b);
    if (xa >= 8 && xa <= 8 + plotW()) d.circ(xa, washY(a) - 5, 4, pal[5], 1);
    if (xb >= 8 && xb <= 8 + plotW()) d.dot(xb, washY(b) - 5, 4, pal[3]);
  }

  for (int64_t m = m0; m <= m1; m++) {
    const double F = stepX(double(m)) - cw / 2;
    const int s = stepState(m);
    const std::string& col = s == 1 ? (fmod(m - key, n) == 0 ? pal[0] : pal[5]) : s == 2 ? pal[9] : pal[4];
    c.box("", col, F + 1.5, 188.5, cw - 3, 23, 2);
    if (s == 2) d.line(F + 3, 209, F + cw - 3, 191, pal[9], 1);
    const std::string nm = spell(names[size_t(fmod(m, n))]);
    // Names too wide for their key are left out, which happens in the finer divisions.
    if (s != 0 && ui::textW(nm, kitFont()) <= cw - 4) ui::kitText(c, nm, col, F + cw / 2, 200, "center");
    if (live && m == U) d.line(F + 3, 210, F + cw - 3, 210, pal[3], 2);
  }

  const double X = sideX();
  for (size_t i = 0; i < xk7Scales.size(); i++)
    ui::kitText(c, xk7Scales[i].name, int64_t(i) == rec.Scale ? pal[6] : pal[9], X, 32 + 16.0 * double(i));
  for (size_t i = 0; i < edoList.size(); i++)
    ui::kitText(c, std::to_string(edoList[i]), int64_t(i) == rec.Edo ? pal[6] : pal[9], X + 38.0 * double(i), 148);
  c.box("", pal[4], X + 0.5, 164.5, 191, 47, 2);
  inA->GetFloatFrequencyData(specIn);
  outA->GetFloatFrequencyData(specOut);
  for (int pass = 0; pass < 2; pass++) {
    const std::vector<float>& sp = pass == 0 ? specIn : specOut;
    const double N = double(sp.size()), half = sr / 2;
    std::vector<ui::pt> line;
    for (int k = 4; k <= 188; k += 3) {
      // A logarithmic axis, from 100 Hz at k = 4 to 6000 Hz at k = 188.
      const double f = 100 * std::pow(60.0, (k - 4) / 184.0);
      // Each point shows the loudest bin within a factor of 1.12 of f. With 1024 bins at 48 kHz,
      // 1000 Hz covers bins 38 to 47. For low f the range would shrink to one bin, so the upper
      // end is at least i0 + 1.
      const int64_t i0 = int64_t(N * (f / 1.12) / half);
      const int64_t i1 = std::min(std::max(int64_t(N * 1.12 * f / half), i0 + 1), int64_t(N) - 1);
      double lv = -140;
      for (int64_t i = std::max<int64_t>(1, i0); i <= i1; i++) lv = std::max(lv, double(sp[size_t(i)]));
      // Maps -96 dB to the bottom at 208 and -24 dB to the top at 168; -60 dB lands at 188.
      line.push_back({X + k, 208 - 40 * std::clamp((lv + 96) / 72, 0.0, 1.0)});
    }
    d.pts(line, pass == 0 ? pal[8] : pal[2], 1);
  }
  ui::kitText(c, "formant keep " + std::to_string(int(std::floor(100 * ps[2].V + 0.5))), pal[2], X + 4, 176);
  ui::kitText(c, xk7FreqText(100) + "-" + xk7FreqText(6000) + "hz", pal[9], X + 188, 176, "right");

  const int speedMs = int(std::floor(400 * ps[3].V * ps[3].V + 0.5)), human = int(std::floor(100 * ps[1].V + 0.5));
  std::string st = spell(names[size_t(fmod(key, n))]) + " " + xk7Scales[size_t(rec.Scale)].name + "  " +
                   std::to_string(n) + " edo  speed " + std::to_string(speedMs) + "ms  human " + std::to_string(human);
  if (live) st += "  in " + pitchText(a) + "  out " + pitchText(b);
  st += "  latency " + std::to_string(int64_t(std::floor(1000.0 * double(xk7Latency(rec.Low, sr)) / sr + 0.5))) + "ms";
  if (bypass) st += "  bypassed";
  ui::kitText(c, st, pal[5], 8, 16);
  status = st;

  if (hover && !drag) {
    const std::string z = zoneAt(hx, hy);
    if (z == "keys") {
      const int64_t m = int64_t(std::round(xStep(hx)));
      d.tag(hx - 200, hy - 16, spell(names[size_t(fmod(m, n))]) + " " + stateText(stepState(m)) + ". click to change",
            pal[5]);
    } else if (z == "plot") {
      d.tag(hx - 300, hy, "grey is the voice, orange is what you hear. the last two seconds, newest at the bottom",
            pal[5]);
    } else if (z == "wash") {
      d.tag(hx - 160, hy - 16,
            "up or down: speed " + std::to_string(speedMs) + "ms. sideways: human " + std::to_string(human), pal[3]);
    }
  }
}

// The lists act at once, the other zones start a drag. snap() is called here and not in
// moveDrag(), so a whole drag counts as one change.
void xk7Dev::press(double x, double y) {
  const std::string z = zoneAt(x, y);
  if (z == "edo") {
    snap();
    setEdo(int64_t(std::clamp(std::floor((x - sideX()) / 38), 0.0, 4.0)));
  } else if (z == "scale") {
    snap();
    rec.Scale = int64_t(std::clamp(std::floor((y - 20) / 16), 0.0, 6.0));
    rec.St = scaleMask(edoN(), rec.Scale);
    apply();
  } else if (z == "keys" || z == "wash" || z == "formant") {
    snap();
    // Keeps the starting values and key, because moveDrag() works from the total distance and not
    // from the last move; rounding and clamping then do not add up.
    drag = dragT{z, x, y, {ps[0].V, ps[1].V, ps[2].V, ps[3].V}, keyStep(), false};
  }
}

void xk7Dev::moveDrag(double x, double y) {
  if (!drag) return;
  double s = scale ? scale() : 1;
  // Written as a negation so that NaN is caught as well as zero and negative scales.
  if (!(s > 0)) s = 1;
  if (drag->mode == "keys") {
    // Up to 4 pixels still count as a click, which release() turns into a change of state. Once
    // passed, the flag stays set even if the pointer returns.
    if (std::fabs(x - drag->sx) > 4) drag->moved = true;
    if (drag->moved) setKey(drag->key0 + int64_t(std::round((x - drag->sx) / (plotW() / (2.0 * edoN())))));
  } else if (drag->mode == "wash") {
    // Written directly because setOne() on the next line pushes both values in one apply().
    // Humanize takes 240 pixels for its full range, speed 120, with down being slower.
    ps[1].V = std::clamp(drag->v0[1] + (x - drag->sx) / s / 240, 0.0, 1.0);
    setOne(3, drag->v0[3] + (y - drag->sy) / s / 120);
  } else if (drag->mode == "formant") {
    setOne(2, drag->v0[2] + (drag->sy - y) / s / 80);
  }
}

// A press on a key that never became a drag steps its state from 0 to 1 to 2 and back to 0. The
// undo point was already taken in press().
void xk7Dev::release(double x, double) {
  if (drag && drag->mode == "keys" && !drag->moved) {
    const int64_t m = int64_t(std::round(xStep(x)));
    fitSteps();
    const int64_t n = edoN();
    int8_t& st = rec.St[size_t(fmod(m - keyStep(), n))];
    st = int8_t((st + 1) % 3);
    apply();
  }
  drag.reset();
}

std::string xk7Dev::cursorAt(double x, double y) const {
  const std::string z = zoneAt(x, y);
  if (z == "edo" || z == "keys" || z == "scale") return "pointer";
  if (z == "wash") return "move";
  if (z == "formant") return "ns-resize";
  return "default";
}

void xk7Dev::wheel(double x, double y, double step) {
  snap();
  const std::string z = zoneAt(x, y);
  // The key moves by whole steps only, so a wheel step smaller than 1 leaves it where it is.
  // Outside the keys and the formant box the wheel sets the speed, 0.02 of the knob per step.
  if (z == "keys") setKey(keyStep() - int64_t(std::trunc(step)));
  else if (z == "formant") setOne(2, ps[2].V - 0.02 * step);
  else setOne(3, ps[3].V - 0.02 * step);
}

}  // namespace pitch
