// The modelled piano's panel: the frame step (glide, settle, the record's copy, the hammer pulse
// of the last strike, the level history), the string stage of 88 keys with pins, hammers,
// dampers and bridge, the focus key's hammer view, force pulse and pedal, the unison, partials
// and soundboard views, the tooltip and the pointer (notes swept, values dragged). The panel
// paints in a logical canvas 512 units high, scaled to the stage's height. Main thread only.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/stage_view.h"
#include "builtin/keyboards/texts.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace keyboards {

namespace {

constexpr double pi = std::numbers::pi;

const std::string& C(int i) { return ui::pal[size_t(i)]; }

std::string noteNm(int n) {
  static const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  int m = ((n % 12) + 12) % 12;
  return std::string(names[m]) + std::to_string(n / 12 - 1);
}

// Maps an amplitude to 0 to 1 on a log scale: full height is reached at 10 to the -0.8, about
// 0.16. The cut at 0.0004 also keeps zero away from the logarithm.
double dbn(double x) { return x < 0.0004 ? 0 : std::clamp((std::log10(x) + 3.4) / 2.6, 0.0, 1.0); }

}  // namespace

// Returns an index into regs, or -1. The rectangles are half-open, so strips that share an edge do
// not both claim a point on it. The index holds only until paintStage rebuilds the list.
int xk88Dev::regAt(double x, double y) const {
  int pick = -1;
  for (size_t i = 0; i < regs.size(); i++) {
    const reg& r = regs[i];
    if (!(x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)) continue;
    // A region with a key wins over a note region; among one kind the later wins.
    if (pick >= 0 && r.key.empty() && !regs[size_t(pick)].key.empty()) continue;
    pick = int(i);
  }
  return pick;
}

void xk88Dev::paint() {
  // A panel of no width paints nothing and leaves everything as it was.
  if (sh && sh->cv && sh->cv->R.W <= 0) return;
  stepMorph(ui::now());
  settle();
  if (proc) {
    out = proc->copyOut();
    // The sequence first (acquire), then the strike's fields.
    int64_t seq = proc->hitSeq.load(std::memory_order_acquire);
    // The pulse is worked out again only when the sequence has moved, so strikes that fall between
    // two paints show as a single one. hitV and hitH carry doubles as integer bits.
    if (seq != seenSeq) {
      seenSeq = seq;
      double v = std::bit_cast<double>(proc->hitV.load(std::memory_order_relaxed));
      double n = double(proc->hitN.load(std::memory_order_relaxed));
      double h = std::bit_cast<double>(proc->hitH.load(std::memory_order_relaxed));
      pulse.assign(4096, 0.f);
      auto inf = xkHammerF(pulse.data(), n, v, h, proc->sr);
      pulse.resize(size_t(inf.n));
      // xkHammerF returned samples that sum to 1; sum / peak turns them into a curve whose peak is
      // 1, the height the hammer view expects.
      const double k = inf.peak > 0 ? inf.sum / inf.peak : 0;
      for (float& x : pulse) x = float(x * k);
      pulseDur = inf.end / proc->sr;
      pulseFc = inf.fc;
      pulseVel = v;
    }
  }
  const double t = ui::now() / 1000;
  dt = prevT > 0 ? std::min(0.05, t - prevT) : 0;
  prevT = t;
  // Fault mended: the unison's dashes and the level history stood over silence, where they run
  // on every paint: strings tuned apart drift against each other whether or not they sound, and
  // a silent history scrolls on to its floor and then stands. The strings move while the piano
  // sounds (reports come every 2048 frames; a quarter second without one, as when the output is
  // suspended, counts as silence): T is the strings' own clock, which runs only then.
  paintDt = dt;
  if (ui::now() - heardAt >= 250) dt = 0;
  T += dt;
  // One entry every second paint, at most 176, which is the width of the unison view at one unit
  // per entry. The 1e-9 keeps the logarithm finite at zero level.
  if (paintDt > 0 && frames++ % 2 == 1) {
    levels.push_back(out.live ? 20 * std::log10(1e-9 + out.env) : -120);
    if (levels.size() > 176) levels.erase(levels.begin());
  }
}

// Draws in order and refills regs as it goes, so what is drawn and what can be grabbed come from
// the same numbers. The order matters: among value regions regAt takes the last, so dampers and
// the bridge win over the hammers pushed earlier where they overlap. It reads out, pulse, levels,
// paintDt and T as paint left them.
void xk88Dev::paintStage(ui::Ctx& c, double W, double H) {
  devices::fxD k{c, W, H};
  panelW = W;
  regs.clear();
  painted.clear();
  auto txt = [&](const std::string& s, const std::string& col, double x, double y, const char* align = "left") {
    ui::kitText(c, s, col, x, y, align);
    painted.push_back(s);
  };
  const double pitch = (W - 56) / 87;
  auto keyX = [&](int i) { return 28 + i * pitch; };
  auto stringLen = [&](int i) {
    return std::clamp(24 + 212 * std::log(xkLawLen(i + 21, P.Stiff) / L108) / std::log(L21 / L108), 10.0, 246.0);
  };
  auto strikeY = [&](int i) { return 60 + stringLen(i) * xkLawStrike(i + 21, P.Strike); };
  const double hammerH = 4 + std::floor(6 * (1 - P.Hard) + 0.5);
  // The same key limits as in xkTable: one string up to key 28, two up to 47, three above, and no
  // more than Uni allows. Both have to change together.
  auto stringsOf = [&](int i) {
    int n = i + 21 < 29 ? 1 : i + 21 < 48 ? 2 : 3;
    return int(std::min<int64_t>(std::clamp<int64_t>(P.Uni, 1, 3), n));
  };
  // The random offsets depend on the seed alone, so they are drawn again only when it changes; the
  // second set is not needed here.
  if (offSeed != P.Seed) {
    std::array<double, 264> o2;
    xkOffs(P.Seed, offCache, o2);
    offSeed = P.Seed;
  }
  const double spread = 30 * P.Detune * P.Detune;
  // Cents of string l of key i without the audio side's record: the random part plus a fixed
  // pattern. Detune counts squared, so 0.5 gives a spread of 7.5, which is -7.5, 0 and 7.5 for
  // three strings.
  auto centsOff = [&](int i, int l) {
    int n = stringsOf(i);
    const double p2[2] = {-0.5, 0.5}, p3[3] = {-1, 0, 1};
    double pat = n == 1 ? 0 : n == 2 ? p2[l] : p3[l];
    return 6 * P.Drift * offCache[size_t(3 * i + l)] + pat * spread;
  };
  const double eff = effPedal();
  // 1 is a damper on the string and 0 a lifted one. Without a live record a held key lifts its own
  // damper, and the rest follow the pedal.
  auto damperOf = [&](int i) {
    if (out.live) return double(out.dmp[size_t(i)]);
    for (double n : held)
      if (std::round(n) == i + 21) return 0.0;
    return 1 - eff;
  };
  const int focusK = std::clamp(out.live ? out.focus : lastKeyI, 0, 87);
  // Loads the four mode weights of key i into the shared member shape, scaled to sum to 1, for
  // drawString to read. So it has to run before that key's strings are drawn; it returns false for
  // a silent key, and the callers then ask for straight lines.
  auto shapeOf = [&](int i) {
    double s = 0;
    for (int j = 0; j < 4; j++) s += shape[size_t(j)] = out.shp[size_t(4 * i + j)];
    if (s > 0)
      for (auto& x : shape) x /= s;
    return s > 0;
  };
  // Sums four sine modes along the string and moves each point at right angles to it. The sines
  // vanish at both ends, so the string stays fixed there. The rates are slow display rates on the
  // clock T, and the terms in i and l keep neighbours out of step. Below 0.05 units one straight
  // line replaces the curve.
  auto drawString = [&](int i, int l, const std::string& col, int n, double x0, double y0, double x1, double y1,
                        double amp) {
    if (amp < 0.05) {
      k.line(x0, y0, x1, y1, col, 1);
      return;
    }
    const double dx = x1 - x0, dy = y1 - y0, len = std::max(1e-9, std::hypot(dx, dy));
    std::vector<ui::pt> p;
    for (int j = 0; j <= n; j++) {
      double o = double(j) / n, s = 0;
      for (int m = 0; m < 4; m++)
        if (shape[size_t(m)] != 0)
          s += shape[size_t(m)] * std::sin(pi * (m + 1) * o) * std::cos(2 * pi * T * (1.1 + 0.83 * m) + 1.7 * i + 0.5 * l);
      p.push_back({x0 + o * dx - s * amp * dy / len, y0 + o * dy + s * amp * dx / len});
    }
    k.pts(p, col, 1);
  };

  // status line
  int sounding = 0;
  for (int i = 0; i < 88; i++)
    if (std::max({out.amps[size_t(3 * i)], out.amps[size_t(3 * i + 1)], out.amps[size_t(3 * i + 2)]}) > 0.001) sounding++;
  const int fn = stringsOf(focusK);
  txt(
              P.Arch + "   " + noteNm(focusK + 21) + "   " + std::to_string(fn) + (fn == 1 ? " string" : " strings") +
                  "   " + std::to_string(sounding) + " sounding   " + std::to_string(out.osc) + " partials   pedal " +
                  (eff < 0.04 ? "up" : eff > 0.96 ? "down" : "half"),
              C(5), 16, 20);

  // the stage
  k.line(16, 52, W - 16, 52, C(8), 1);
  const double nowMs = ui::now();
  for (int i = 0; i < 88; i++) {
    double y = strikeY(i) - hammerH / 2, since = nowMs - hitT[size_t(i)];
    k.rr(keyX(i) - 4, y, 8, hammerH, 2, C(0), since >= 0 && since < 70 ? C(0) : C(7), 1);
    // Overlaps the string's note region pushed further down, but a region with a key wins, so the
    // hammer stays draggable.
    regs.push_back({keyX(i) - pitch / 2, y - 3, pitch, hammerH + 6, "hard", 'y', false, 0, "ns-resize"});
  }
  for (int i = 0; i < 88; i++) {
    const int n = stringsOf(i);
    const double b = 52 + stringLen(i);
    const bool sh0 = shapeOf(i);
    for (int l = 0; l < n; l++) {
      double x = keyX(i) + (l - (n - 1) / 2.0) * 2;
      double q = std::clamp(0.35 * centsOff(i, l), -3.0, 3.0);
      k.line(x, 42 - q, x, 46 - q, C(1), 1);
      k.line(x, b, x, b + 8, C(8), 1);
      double a = out.amps[size_t(3 * i + l)];
      drawString(i, l, a > 0.001 ? C(3) : C(9), 12, x, 52, x, b, sh0 ? 1.8 * dbn(a) : 0);
    }
    regs.push_back({keyX(i) - pitch / 2, 36, pitch, 16, "detune", 'y', false, 0, "ns-resize"});
    regs.push_back({keyX(i) - pitch / 2, 52, pitch, stringLen(i), "", 'y', false, i + 21, "pointer"});
  }
  // Keys from 90 up have no damper, in step with xkTable, where D0 is 0 from there on. A lifted
  // damper rises by 8 units.
  for (int i = 0; i + 21 < 90; i++) {
    double cc = damperOf(i), y = strikeY(i) + hammerH / 2 + 6 - 8 * (1 - cc);
    if (1 - cc < 0.5) k.rr(keyX(i) - 4, y, 8, 8, 2, C(5), C(7), 1);
    else k.rr(keyX(i) - 4, y, 8, 8, 2, C(9), "", 1);
    regs.push_back({keyX(i) - pitch / 2, y - 2, pitch, 12, "pedal", 'y', false, 0, "ns-resize"});
  }
  {
    std::vector<ui::pt> br;
    for (int i = 0; i < 88; i++) br.push_back({keyX(i), 52 + stringLen(i)});
    k.pts(br, C(2), 1.5);
    for (int i = 0; i < 88; i++)
      regs.push_back({keyX(i) - pitch / 2, 52 + stringLen(i) - 7, pitch, 14, "stiff", 'y', false, 0, "ns-resize"});
  }
  k.line(0, 312, W, 312, C(4), 1);

  // focus values of the detail views
  const double I = H - 332, bz = H - 8, bA = H - 10;
  const int E = focusK, F = E + 21, n = fn;
  double cm[3];
  for (int m = 0; m < 3; m++) cm[m] = out.live ? out.cents[size_t(m)] : centsOff(E, std::min(m, n - 1));
  const double f0 = out.live && out.f0 > 0 ? out.f0 : xkLawF0(F, P.Stiff);

  // the hammer view
  txt("hammer", C(9), 16, 332);
  txt(noteNm(F), C(5), 264, 332, "right");
  const double gx = 40 + 218 * xkLawStrike(F, P.Strike), hy = 364 + 8 * (n - 1);
  const bool shE = shapeOf(E);
  for (int m = 0; m < n; m++) {
    double y = 364 + 8 * m, a = 0.3 * cm[m] - pi / 2;
    k.circF(26, y, 3.5, C(1), C(7), 1);
    k.line(26, y, 26 + 3.5 * std::cos(a), y + 3.5 * std::sin(a), C(1), 1);
    k.line(30, y, 40, y, C(8), 1);
    double am = out.amps[size_t(3 * E + m)];
    drawString(E, m, am > 0.001 ? C(3) : C(5), 32, 40, y, 258, y, shE ? 3.4 * dbn(am) : 0);
  }
  k.line(40, 359, 40, hy + 5, C(5), 1);
  k.line(258, 359, 258, hy + 5, C(2), 1.5);
  if (F < 90) {
    double dd = damperOf(E), dx = 26 + gx, dy = 352 - 10 * (1 - dd);
    k.line(dx, 342, dx, dy, C(9), 1);
    k.rr(dx - 10, dy, 20, 8, 2, 1 - dd < 0.5 ? C(5) : C(9), C(7), 1);
    regs.push_back({dx - 14, 338, 28, 30, "pedal", 'y', false, 0, "ns-resize"});
  }
  {
    double e = (nowMs - hitT[size_t(E)]) / 1000;
    // e is the time since the strike in seconds: the hammer stays at the string for 50 ms, then
    // falls back evenly over 140 ms. At 0.12 s it is halfway, a = 0.5.
    double a = e >= 0 && e < 0.05 ? 1 : e >= 0.05 && e < 0.19 ? 1 - (e - 0.05) / 0.14 : 0;
    double fw = std::clamp(std::floor(4 + 700 * (0.02 - 0.009 * E / 87.0) * (1.2 - 0.4 * P.Hard) + 0.5), 8.0, 24.0);
    double ft = 3 + std::floor(9 * (1 - P.Hard) + 0.5);
    double hy2 = 416 + a * (hy + 4 - 416);
    k.line(72 + gx, 436, gx, hy2 + ft + 14, C(5), 1.5);
    k.circF(72 + gx, 436, 3, C(5), C(7), 1);
    k.rr(gx - fw / 2, hy2, fw, ft + 8, 4, C(0), a == 1 ? C(0) : C(7), 1);
    k.rr(gx - 6, hy2 + ft, 12, 14, 2, C(5), C(7), 1);
  }
  regs.push_back({gx - 24, hy + 2, 48, 438 - hy, "hard", 'y', false, 0, "ns-resize"});
  regs.push_back({40, 358, 218, 12 + 8.0 * (n - 1), "", 'y', false, F, "pointer"});
  k.line(134, 482, 258, 482, C(8), 1);
  for (int j = 1; j <= 5; j++) k.line(134 + 124 * j / 6.0, 482, 134 + 124 * j / 6.0, 485, C(8), 1);
  if (!pulse.empty() && proc) {
    double h = std::clamp(0.75 * pulseVel + 0.25, 0.1, 1.0) * 30;
    std::vector<ui::pt> pp;
    // 124 units stand for 6 ms, which makes the five ticks whole milliseconds. Every second sample
    // is drawn, and the curve stops at the right edge.
    for (size_t s = 0; s < pulse.size(); s += 2) {
      double x = 134 + 124 * double(s) / (proc->sr * 0.006);
      if (x > 258) break;
      pp.push_back({x, 482 - h * pulse[s]});
    }
    if (pp.size() >= 2) k.pts(pp, C(0), 1.5);
    txt(fmt("%.1f", 1000 * pulseDur) + " ms " + fmt("%.1f", pulseFc / 1000) + " khz", C(9), 134, 496);
  } else {
    txt("fc " + fmt("%.1f", xkLawHammer(F, 0.62, P.Hard)[0] / 1000) + " khz", C(9), 134, 496);
  }
  regs.push_back({134, 448, 124, 38, "hard", 'y', false, 0, "ns-resize"});
  {
    double py2 = 474 + 12 * eff;
    k.line(108, 480, 24, py2, C(5), 1.5);
    k.rr(22, py2 - 3, 22, 6, 2, C(5), C(7), 1);
    k.circF(108, 480, 2.5, C(5), C(7), 1);
    txt("pedal", C(9), 16, bA);
    // The only region with inv set: buildPanel turns the drag round, so pulling down presses the
    // pedal, as the drawing shows.
    regs.push_back({16, 460, 100, 40, "pedal", 'y', true, 0, "ns-resize"});
  }
  k.line(272, 324, 272, bz, C(4), 1);

  // the unison view
  txt("unison", C(9), 280, 332);
  // Distance of f0 from the equal-tempered pitch, in octaves; E - 48 is the key number minus 69,
  // the key of 440 hertz.
  const double st = std::log2(f0 / (440 * std::exp2((E - 48) / 12.0)));
  double beat = 0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      beat = std::max(beat, std::fabs(f0 * (std::exp2(cm[i] / 1200) - std::exp2(cm[j] / 1200))));
  txt(n > 1 ? "beat " + fmt("%.2f", beat) + " hz" : "1 string", C(1), 456, 332, "right");
  for (int m = 0; m < n; m++) {
    uniPh[size_t(m)] += paintDt * (1200 * st + cm[m]) * 6;
    // The doubled fmod brings a phase of either sign into -8 to 0, so the first dash starts at or
    // before the left edge and the clipping below fills the row without a gap.
    double r = std::fmod(std::fmod(uniPh[size_t(m)], 8.0) + 8, 8.0) - 8, y = 346 + 8 * m;
    for (double s = r; s < 176; s += 8) {
      double a = 280 + std::max(0.0, s), b = 280 + std::min(176.0, s + 4);
      if (b > a) k.line(a, y, b, y, C(1), 2);
    }
  }
  {
    const double ph = I - 72, base = 376 + ph;
    k.line(280, base, 456, base, C(8), 1);
    for (double db : {-30.0, -60.0}) {
      double y = base - ph * (90 + db) / 80;
      k.line(280, y, 284, y, C(8), 1);
    }
    if (levels.size() >= 2) {
      std::vector<ui::pt> lp;
      const size_t N = levels.size();
      for (size_t i = 0; i < N; i++) lp.push_back({456 - double(N - 1 - i), base - ph * std::clamp((levels[i] + 90) / 80, 0.0, 1.0)});
      k.pts(lp, C(1), 1);
    }
  }
  txt("two-stage decay", C(9), 280, bA);
  regs.push_back({280, 324, 176, I, "detune", 'y', false, 0, "ns-resize"});
  k.line(464, 324, 464, bz, C(4), 1);

  // the partials view
  {
    const double B = xkLawB(F, P.Stiff);
    txt("partials", C(9), 472, 332);
    txt("b " + fmt("%.1e", B), C(2), 676, 332, "right");
    const double L = bz - 30, ph = L - 350;
    auto gxN = [](double N) { return 476 + 196 * (N - 0.5) / 16; };
    for (int N = 1; N <= 16; N++) k.line(gxN(N), L + 8, gxN(N), L + 14, C(8), 1);
    // The partial with a node closest to the strike point, which the sine in xkTable's phi
    // weakens: a strike at 0.125 marks partial 8.
    int ks = int(std::floor(0.5 + 1 / xkLawStrike(F, P.Strike)));
    if (ks <= 16) k.circ(gxN(ks), L + 20, 2, C(9), 1);
    double R8 = 0;
    std::vector<ui::pt> decay;
    for (int N = 1; N <= 80; N++) {
      const bool fromOut = out.live && out.K >= N;
      double R = fromOut ? out.rat[size_t(N - 1)] : N * std::sqrt(1 + B * N * N) / std::sqrt(1 + B);
      if (R > 16.5) break;
      if (N == 8) R8 = R;
      double x = gxN(R);
      if (N > 16) k.line(x, L, x, L + 4, C(2), 1);
      else k.line(gxN(N), L + 8, x, L, C(2), 1);
      double amp = out.live ? out.fk[size_t(N - 1)] : 0;
      // Amplitudes from 0.0001 to about 0.16 fill the height on a log scale; the floor of 2 units
      // keeps silent partials visible.
      double bar = std::max(2.0, std::clamp((std::log10(amp + 1e-9) + 4) / 3.2, 0.0, 1.0) * ph);
      k.line(x, L, x, L - bar, amp > 0.0005 ? C(3) : C(9), N == 1 ? 2 : 1);
      // 6.91 is ln 1000, which turns a decay rate into the time for 60 dB. The curve's scale
      // starts at 0.05 s and ends near 60 s.
      double Tt = fromOut ? out.t60[size_t(N - 1)] : 6.91 / xkLawSig(F, R * f0, P.Sustain, P.Bright);
      decay.push_back({x, L - ph * std::clamp((std::log10(std::max(Tt, 1e-9)) + 1.3) / 3.08, 0.0, 1.0)});
    }
    if (decay.size() >= 2) k.pts(decay, C(5), 1);
    // Cents by which partial 8 lies above 8 times the fundamental: a ratio of 8.05 reads 11. The
    // max keeps the logarithm finite if the loop ended before partial 8.
    txt("p8 +" + std::to_string(int64_t(std::floor(1200 * std::log2(std::max(R8, 1.0) / 8) + 0.5))) + " ct",
                C(9), 472, bA);
    const double T1 = out.live ? out.t60[0] : 6.91 / xkLawSig(F, f0, P.Sustain, P.Bright);
    txt("t60 " + (T1 < 10 ? fmt("%.1f", T1) : std::to_string(int64_t(std::floor(T1 + 0.5)))) + " s", C(5),
                676, bA, "right");
    regs.push_back({472, 324, 204, I, "stiff", 'x', false, 0, "ew-resize"});
    k.line(684, 324, 684, bz, C(4), 1);
  }

  // the soundboard view
  {
    const double bw = W - 708;
    // Computed afresh on each paint, yet the modes keep their relative places, since the draws
    // depend on the seed alone.
    xkBoardLaw bl = xkLawBoard(P.Seed, P.Board);
    txt("board", C(9), 692, 332);
    txt(std::to_string(int64_t(std::floor(bl.v[0][0] + 0.5))) + " hz", C(5), 692 + bw, 332, "right");
    const double s = 0.35 + 0.65 * P.Board, sw = s * (bw - 4), shh = s * (I - 40);
    // The outline with its curved side taken as a parabola, from the top at 0.4 of the width to
    // 0.72 of the height at the right edge. It serves to clip the ribs.
    auto inside = [&](double x, double y) {
      if (!(x >= 692 && x <= 692 + sw && y >= 344 && y <= 344 + shh)) return false;
      double u = sw > 0 ? (x - 692) / sw : 0;
      return !(u > 0.4) || y >= 344 + 0.72 * shh * std::pow((u - 0.4) / 0.6, 2);
    };
    int j = 0;
    for (double o = -shh; o < sw; o += 10, j++) {
      const std::string& col = out.fdv[size_t(j % 8)] > 0.0015 ? C(3) : C(4);
      std::vector<ui::pt> run;
      for (int i = 0; i <= 16; i++) {
        ui::pt p{692 + o + 0.8 * shh * i / 16, 344 + shh - shh * i / 16};
        if (inside(p.x, p.y)) run.push_back(p);
        else {
          if (run.size() > 1) k.pts(run, col, 1);
          run.clear();
        }
      }
      if (run.size() > 1) k.pts(run, col, 1);
    }
    for (size_t i = 0; i < 36; i++) {
      double rho = (1.5 + 12 * std::sqrt(90 / bl.v[0][i])) * s;
      k.ell(692 + sw * bl.v[4][i], 344 + shh * bl.v[5][i], rho, 0.66 * rho, out.bd[i] > 0.0015 ? C(3) : C(8), 1);
    }
    std::vector<ui::pt> ol = {{692, 344}, {692 + 0.4 * sw, 344}};
    const ui::pt p0{692 + 0.4 * sw, 344}, p1{692 + 0.7 * sw, 344}, p2{692 + 0.7 * sw, 344 + 0.6 * shh},
        p3{692 + sw, 344 + 0.72 * shh};
    for (int i = 1; i <= 16; i++) {
      double t = i / 16.0, u = 1 - t;
      ol.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                    u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
    ol.push_back({692 + sw, 344 + shh});
    ol.push_back({692, 344 + shh});
    ol.push_back({692, 344});
    k.pts(ol, C(5), 1);
    // S falls as Board rises, so large needs Board above about 0.98, and small means below about
    // 0.40.
    txt(bl.S < 0.8 ? "large" : bl.S < 1.4 ? "medium" : "small", C(9), 692, bA);
    regs.push_back({692, 324, bw, I, "board", 'y', false, 0, "ns-resize"});
  }

  // the tooltip
  if (!drag && hover >= 0 && size_t(hover) < regs.size() && !regs[size_t(hover)].key.empty()) {
    std::string s = xkText(regs[size_t(hover)].key, P, eff);
    const double tw = ui::textW(s, c.Font);
    // The inner max keeps the upper bound from dropping below 4 in a narrow panel; std::clamp is
    // undefined when its bounds cross.
    const double x = std::clamp(px + 14, 4.0, std::max(4.0, W - (tw + 12) - 4)), y = std::clamp(py - 22, 4.0, std::max(4.0, H - 22));
    k.rr(x, y, tw + 12, 18, 2, C(5), C(7), 1);
    txt(s, C(6), x + 6, y + 13);
  }
}

// The handlers hold the device weakly and lock it on each call, so neither a listener nor a
// pending timer keeps it alive.
void xk88Dev::buildPanel() {
  if (!sh) return;
  std::weak_ptr<xk88Dev> W = self;
  layoutStage(*sh, W, [](xk88Dev& d, ui::Ctx& c, double w, double h) { d.paintStage(c, w, h); });
  ui::El* st = sh->stage.get();
  auto local = [st, W](const ui::Ev& e) { return stagePoint(*st, W.lock().get(), e); };
  // The note ends by its own timer after 260 ms, not when the pointer lifts, so each key of a
  // sweep gets the same length.
  auto press = [W](int note, double vel) {
    auto d = W.lock();
    if (!d) return;
    d->noteOn(note, vel);
    ui::setTimeout([W, note] {
      if (auto x = W.lock()) x->noteOff(note);
    }, 260);
  };
  st->Listen("pointerdown", [W, st, local, press](ui::Ev& e) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d || e.Button != 0) return;
      ui::pt q = local(e);
      int i = d->regAt(q.x, q.y);
      if (i < 0) return;
      // A copy, because paintStage clears and refills regs.
      const reg r = d->regs[size_t(i)];
      st->SetCapture();
      dragT g;
      if (r.note > 0) {
        g.sweep = true;
        d->drag = g;
        d->swept = r.note;
        press(r.note, 0.7);
      } else if (!r.key.empty()) {
        // Value and point at the start of the drag; each move works from these, not from the last
        // value, so rounding and clamping do not build up along the way.
        g.key = r.key, g.axis = r.axis, g.inv = r.inv, g.v0 = *d->param(r.key), g.x0 = q.x, g.y0 = q.y;
        d->drag = g;
      }
    });
  });
  st->Listen("pointermove", [W, st, local, press](ui::Ev& e) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d) return;
      ui::pt q = local(e);
      d->px = q.x, d->py = q.y;
      if (!d->drag) {
        d->hover = d->regAt(q.x, q.y);
        st->Cursor = d->hover >= 0 ? d->regs[size_t(d->hover)].cursor : "default";
        return;
      }
      dragT& g = *d->drag;
      if (g.sweep) {
        int i = d->regAt(q.x, q.y);
        if (i >= 0 && d->regs[size_t(i)].note >= 1 && d->regs[size_t(i)].note != d->swept) {
          d->swept = d->regs[size_t(i)].note;
          press(d->swept, 0.5);
        }
        return;
      }
      const double s = d->scale ? d->scale() : 1;
      // At scale 1 the full way from 0 to 1 takes 160 units upwards or 200 to the right; y grows
      // downwards, hence the minus sign.
      double dv = g.axis == 'x' ? (q.x - g.x0) / 200 / s : -(q.y - g.y0) / 160 / s;
      if (g.inv) dv = -dv;
      *d->param(g.key) = std::clamp(g.v0 + dv, 0.0, 1.0);
      d->dirty = true;
    });
  });
  auto up = [W](ui::Ev&) {
    if (auto d = W.lock()) {
      d->drag.reset();
      d->swept = -1;
    }
  };
  st->Listen("pointerup", up);
  st->Listen("pointercancel", up);
  st->Listen("pointerleave", [W](ui::Ev&) {
    if (auto d = W.lock()) d->hover = -1;
  });
  st->Listen("wheel", [W, local](ui::Ev& e) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d) return;
      ui::pt q = local(e);
      int i = d->regAt(q.x, q.y);
      if (i < 0 || d->regs[size_t(i)].key.empty()) return;
      // Prevented before the zero test, so the default scroll is held back over a value region
      // even when the step is 0; note regions leave the wheel alone.
      e.Prevent();
      if (e.Step == 0) return;
      double* f = d->param(d->regs[size_t(i)].key);
      *f = std::clamp(*f - 0.02 * e.Step, 0.0, 1.0);
      d->dirty = true;
    });
  });
}

}  // namespace keyboards
