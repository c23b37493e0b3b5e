// The shimmer reverb "xs-1": eight feedback delay lines whose shared tail climbs through a pitch
// shifter on every pass.
#include <cmath>

#include "devices/keys.h"
#include "devices/shell.h"
#include "ui/kit.h"
#include "builtin/time/time.h"
#include "wa/analyser.h"
#include "wa/processor.h"
#include "ui/timers.h"

#include <algorithm>
#include <optional>
#include "base/random.h"

namespace timefx {

// Lengths in ms before Process scales them by 0.7 to 1.5. The longest reaches 73.3 * 1.5 = 110 ms,
// which has to stay below the 170 ms buffers made in the constructor.
const std::array<double, 8> xs1Base = {29.7, 37.1, 41.1, 43.7, 53.0, 59.9, 67.1, 73.3};
const std::array<int, 6> xs1Steps = {-12, 5, 7, 12, 19, 24};

// Rounds the 0..1 value to a table entry: 0.6 gives floor(3.5) = 3, so +12. The negated test also
// turns NaN into 0, which keeps the index within 0..5.
int xs1Semi(double step) {
  if (!(step >= 0)) step = 0;
  if (step > 1) step = 1;
  return xs1Steps[size_t(std::floor(5 * step + 0.5))];
}

xs1Proc::xs1Proc(double sampleRate) : sr(sampleRate) {
  B = int(std::ceil(0.17 * sr));
  // The shifter reads at most 0.07 * sr + 2 samples behind its write position, 3362 of 12000 at 48
  // kHz.
  PB = int(std::ceil(0.25 * sr));
  for (auto& b : buf) b.assign(size_t(B), 0.f);
  ps.assign(size_t(PB), 0.f);
}

// Clears the sound state but keeps decay, shim, semi, mix and on, so the next block starts from
// silence with the same settings.
void xs1Proc::fresh() {
  for (auto& b : buf) std::fill(b.begin(), b.end(), 0.f);
  std::fill(ps.begin(), ps.end(), 0.f);
  w = pw = 0;
  lp = {};
  y = {};
  ph = hz = hy = 0;
}

namespace {
// A decaying state below this is gone for good; keeping it would run the filters on subnormal
// numbers, many times slower, for as long as the tail is silent.
inline double flushTiny(double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; }
}  // namespace

void xs1Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n == 0) return;
  const wa::Port& o = out[0];
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  double scale = 0.7 + 0.8 * decay;
  double t60 = 1 + 19 * decay * decay;
  int L[8];
  double g[8];
  for (int i = 0; i < 8; i++) {
    L[i] = int(sr * (scale * xs1Base[size_t(i)]) / 1000);
    // Gain per pass that brings a line down 60 dB after t60 seconds, whatever its length. With
    // decay 0.5, t60 is 5.75 s and a 1568 sample line at 48 kHz gets about 0.96.
    g[i] = std::pow(10.0, -3.0 * L[i] / sr / t60);
  }
  double ratio = std::pow(2.0, semi / 12);
  double u = std::floor(0.07 * sr);
  // Phase step of the shifter. The read delay u * p changes by 1 - ratio per sample, so the read
  // position advances by ratio: an octave up shortens the delay by one sample per sample and reads
  // at double speed.
  double d = (1 - ratio) / u;
  double k = std::exp(-1256.6370614359173 / sr);
  double h = 0.95 * shim;
  // With mix forced to 0 the output is the plain input, while the lines keep running underneath.
  double m = on ? mix : 0;
  for (int n = 0; n < wa::Quantum; n++) {
    double a = 0, b = 0;
    if (ip && ip->n > 0) {
      a = ip->ch[0][n];
      b = ip->n >= 2 ? ip->ch[1][n] : a;
    }
    // Reads come before the write to slot w further down, so each line returns what it stored L[j]
    // samples ago.
    for (int j = 0; j < 8; j++) y[size_t(j)] = buf[size_t(j)][size_t((w + B - L[j]) % B)];
    // Both sums are taken before the matrix overwrites y. Even lines are fed from the left input
    // and heard left, odd lines likewise on the right.
    double even = 0.4 * (y[0] + y[2] + y[4] + y[6]);
    double odd = 0.4 * (y[1] + y[3] + y[5] + y[7]);
    ps[size_t(pw)] = float(0.5 * (even + odd));
    ph += d;
    if (ph < 0) ph += 1;
    if (ph >= 1) ph -= 1;
    double s = 0;
    for (int j = 0; j < 2; j++) {
      double p = std::fmod(ph + 0.5 * j, 1.0);
      // Each read head fades to zero where its phase wraps and its delay jumps by u samples. The
      // other head is half a cycle away and at full weight there, which hides the jump.
      double wt = std::sin(M_PI * p);
      // The extra 2 keeps both interpolation points behind the sample just written, even at p = 0.
      double pos = pw - (u * p + 2);
      double fl = std::floor(pos);
      // The remainder of a negative position is negative in C++, hence the correction below. With
      // PB 12000, pw 100, u 3360 and p 0.5, pos is -1582 and A becomes 10418.
      int64_t A = int64_t(fl) % PB;
      if (A < 0) A += PB;
      double f = pos - fl;
      float va = ps[size_t(A)];
      float diff = ps[size_t((A + 1) % PB)] - va;
      s += wt * (va + diff * f);
    }
    pw = (pw + 1) % PB;
    // One-pole highpass on the shifted signal; hz is its previous input. It keeps DC and lows from
    // building up as the tail goes round again.
    hy = flushTiny(hy * k + (s - hz));
    hz = s;
    // tanh holds the climbing signal within -1..1, so a high shimmer saturates instead of growing
    // without limit.
    double t = std::tanh(1.3 * (h * hy));
    // An 8 by 8 Hadamard transform done with sums and differences. Every line receives all eight
    // outputs with differing signs, and the factor 0.35355339, 1 / sqrt(8), keeps the total energy
    // unchanged, so the loss per pass comes from g and the lowpass.
    double S01 = y[0] + y[1], D01 = y[0] - y[1], S23 = y[2] + y[3], D23 = y[2] - y[3];
    double S45 = y[4] + y[5], D45 = y[4] - y[5], S67 = y[6] + y[7], D67 = y[6] - y[7];
    y[0] = (S23 + S01) + (S67 + S45);
    y[1] = (D67 + D45) + (D23 + D01);
    y[2] = (S45 - S67) + (S01 - S23);
    y[3] = (D01 - D23) + (D45 - D67);
    y[4] = (S23 + S01) - (S67 + S45);
    y[5] = (D23 + D01) - (D67 + D45);
    y[6] = (S01 - S23) - (S45 - S67);
    y[7] = (D01 - D23) - (D45 - D67);
    for (int q = 0; q < 8; q++) {
      double& l = lp[size_t(q)];
      l = flushTiny(l + 0.72 * (g[q] * 0.35355339 * y[size_t(q)] - l));
      double x = (q & 1) ? b : a;
      double c = (q & 2) ? -0.3 : 0.3;
      double e = (q & 4) ? -0.35 : 0.35;
      buf[size_t(q)][size_t(w)] = float(l + c * x + 0.8 * t * e);
    }
    w = (w + 1) % B;
    o.ch[0][n] = float(a * (1 - m) + 1.6 * m * even);
    if (o.n >= 2) o.ch[1][n] = float(b * (1 - m) + 1.6 * m * odd);
  }
}

// One octave is one full turn, so notes an octave apart share an angle, and the radius grows from
// r to R over 8.6 octaves. A frequency of 0 clamps to the centre end; a negative one gives NaN,
// which the next test turns into 0.
xs1Point xs1Spiral(double f, double cx, double cy, double R, double r) {
  double o = std::clamp(std::log2(f / 32.703), 0.0, 8.6);
  if (!(o == o)) o = 0;
  double a = 2 * M_PI * o - M_PI / 2, rad = r + (R - r) * o / 8.6;
  return {cx + rad * std::cos(a), cy + rad * std::sin(a)};
}

// ---- the device ----

namespace {

// The shimmer keeps no settings beyond its four values.
struct xs1Rec {};

struct xs1Dev : devices::shellCore<xs1Rec, 4>, devices::stageState {
  std::shared_ptr<xs1Proc> proc;
  wa::GainP in, out;
  wa::AnalyserP inA, outA;
  devices::fxShellP fr;
  // the view
  std::function<double()> scale;
  // H stays 0 until the first paint sets it, and the pointer zones are computed from it. A
  // negative lastPaint marks that no frame has been drawn yet.
  double H = 0, lastPaint = -1, pitch = 220, follow = 0;
  // held is a per-bin peak hold of the input in dB. The sizes match an analyser of 2048 points:
  // 1024 bins and 2048 samples.
  std::vector<float> held = std::vector<float>(1024, -140.f), inSpec = std::vector<float>(1024),
                     outSpec = std::vector<float>(1024), wave = std::vector<float>(2048);
  std::vector<double> attacks;
  struct dragT {
    int zone;
    double x0, y0, v[4];
  };
  std::optional<dragT> drag;

  // Left edge of the shimmer bars: the spiral's left edge at 280, its diameter, then a gap of 32.
  // It must agree with the centre and radius used in paint. H = 200 gives 488.
  double bx() const { return 280 + (H / 2 - 12) + (H / 2 - 12) + 32; }
  // 0 decay, 1 shimmer, 2 step, 3 mix
  int zone(double x) const {
    if (x >= W - 56) return 3;
    if (x < 268) return 0;
    if (x < bx() - 12) return 2;
    return 1;
  }
  void paint(ui::Ctx& c0);

  static std::string valText(size_t i, double v) {
    char b[64];
    switch (i) {
      case 0: std::snprintf(b, sizeof b, "decay %.1fs", 1 + 19 * v * v); break;
      case 1: std::snprintf(b, sizeof b, "shimmer %d", int(std::floor(100 * v + 0.5))); break;
      case 2: std::snprintf(b, sizeof b, "step %+d", xs1Semi(v)); break;
      default: std::snprintf(b, sizeof b, "mix %d", int(std::floor(100 * v + 0.5))); break;
    }
    return b;
  }
  std::string valText(int i) const { return valText(size_t(i), ps[size_t(i)].V); }

  void apply() {
    double& st = ps[2].V;
    // The rounded step is written back, so the stored value sits on one of the positions 0, 0.2 up
    // to 1 that the table knows.
    st = std::floor(5 * st + 0.5) / 5;
    double semi = xs1Semi(st);
    auto p = proc;
    double d = ps[0].V, sh = ps[1].V, mx = ps[3].V;
    bool on = !bypass;
    // The message carries copies of the values and its own reference to the processor, so it reads
    // nothing from the device when it runs.
    ac->Send([p, d, sh, semi, mx, on] {
      p->decay = d, p->shim = sh, p->semi = semi, p->mix = mx, p->on = on;
    });
    devices::frameShow(fr, ps, bypass);
  }
  void setOne(size_t i, double v) {
    ps[i].V = devices::clampUnit(v);
    apply();
  }
  // The ranges keep the result usable: decay 0.35 to 0.9 means a tail of about 3.3 to 16.4 s. The
  // step is drawn over its full range and apply rounds it.
  void randomize() {
    snap();
    static const double lo[4] = {0.35, 0.25, 0, 0.3}, hi[4] = {0.9, 0.8, 1, 0.65};
    for (size_t i = 0; i < 4; i++) ps[i].V = lo[i] + (hi[i] - lo[i]) * base::rnd();
    apply();
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  void set(const base::Obj& s) {
    if (s.kv.empty()) return;
    tiles(s);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    apply();
  }

  // The stage's pointer, in stage units.
  void press(double x, double y) {
    snap();
    // The values at the press are kept because moveDrag works from them, not from the latest ones.
    // Otherwise the rounding of step would swallow each small move.
    drag = dragT{zone(x), x, y, {ps[0].V, ps[1].V, ps[2].V, ps[3].V}};
    moveDrag(x, y);
  }
  // Needs drag to be set, as press does before calling it. Mix ignores the start point and follows
  // the pointer height, so a press alone already moves it.
  void moveDrag(double x, double y) {
    double s = scale ? scale() : 1;
    const dragT& d = *drag;
    switch (d.zone) {
      case 0: setOne(0, d.v[0] + (x - d.x0) / 240 / s + (d.y0 - y) / 240 / s); break;
      case 1: setOne(1, d.v[1] + (d.y0 - y) / 140 / s); break;
      case 2: setOne(2, d.v[2] + (d.y0 - y) / 48 / s / 5); break;
      default: setOne(3, 1 - (y - 24) / (H - 48)); break;
    }
  }
  std::string cursorAt(double x, double) const { return zone(x) == 0 ? "ew-resize" : "ns-resize"; }
  void wheel(double x, double, double step) {
    size_t z = size_t(zone(x));
    // Step moves by a whole 0.2, since a smaller change would be rounded back to where it was.
    setOne(z, ps[z].V - step * (z == 2 ? 0.2 : 0.02));
  }
  void dbl(double x, double) {
    size_t z = size_t(zone(x));
    setOne(z, ps[z].Def);
  }
};

void xs1Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  double now = ui::now() / 1000;
  // Limits the time step to 0.1 s, so the held spectrum does not collapse after a pause in
  // painting.
  double dt = lastPaint >= 0 ? std::min(0.1, now - lastPaint) : 0;
  lastPaint = now;
  const auto& pal = ui::pal;
  double decay = ps[0].V, shim = ps[1].V, mix = ps[3].V;
  int semi = xs1Semi(ps[2].V);
  double ratio = std::pow(2.0, semi / 12.0), T60 = 1 + 19 * decay * decay;
  std::string cD = bypass ? pal[9] : pal[0], cS = bypass ? pal[9] : pal[1], cT = bypass ? pal[9] : pal[2],
              cM = bypass ? pal[9] : pal[3];
  inA->GetFloatFrequencyData(inSpec);
  outA->GetFloatFrequencyData(outSpec);
  inA->GetFloatTimeDomainData(wave);
  double D = ac->SampleRate / 2048;
  for (int i = 0; i < 1024; i++) {
    float v = std::isfinite(inSpec[size_t(i)]) ? inSpec[size_t(i)] : -140.f;
    // The hold falls 60 dB per T60, the same rate as the tail, and jumps up at once to a louder
    // input. At T60 = 5.75 s that is about 10.4 dB per second.
    held[size_t(i)] = std::max(float(held[size_t(i)] - dt * 60 / T60), v);
  }
  int best = -1;
  for (int i = int(std::ceil(90 / D)); i < 1500 / D && i < 1024; i++)
    if (held[size_t(i)] > -80 && (best < 0 || held[size_t(i)] > held[size_t(best)])) best = i;
  // Glides a tenth of the way per paint on a log scale towards the loudest held bin between 90 and
  // 1500 Hz. Without such a bin the last pitch stays.
  if (best > 0) pitch = std::exp(std::log(pitch) + 0.1 * (std::log(best * D) - std::log(pitch)));
  double sq = 0;
  for (size_t i = 0; i < 2048; i += 4) sq += double(wave[i]) * wave[i];
  double rms = std::sqrt(sq / 512);
  // An attack is a level well above the previous one. follow takes 90 percent of each new level,
  // so a steady sound of 0.2 after silence counts once: the next limit is 1.6 * 0.18 = 0.288.
  if (rms > 1.6 * follow && rms > 0.03) attacks.push_back(now);
  follow = 0.1 * follow + 0.9 * rms;
  std::erase_if(attacks, [&](double t) { return !(now - t < 1 + T60); });

  double top = 24, h = H - 48, bottom = top + h;
  ui::kitLine(c, {{16, bottom}, {256, bottom}}, pal[4], 1);
  ui::kitLine(c, {{16, top}, {16, bottom}}, pal[4], 1);
  for (int t = 0; t <= 20; t += 5) {
    double x = 16 + 240 * t / 21.0;
    ui::kitLine(c, {{x, bottom}, {x, bottom + 4}}, pal[8], 1);
    ui::kitText(c, std::to_string(t) + "s", pal[9], x, bottom + 16, t == 0 ? "left" : "center");
  }
  std::vector<ui::pt> curve;
  for (int k = 0; k <= 120; k++) {
    double t = 21.0 * k / 120;
    curve.push_back({16 + 240 * t / 21, bottom - h * std::exp(-6.9 * t / T60)});
  }
  ui::kitLine(c, curve, cD, 2);
  double mt = std::min(T60, 21.0), mx = 16 + 240 * mt / 21;
  ui::kitLine(c, {{mx, bottom - 4}, {mx, bottom + 4}}, cD, 1);
  for (double t : attacks) {
    double a = now - t;
    if (a <= 21) c.circleFill(cD, 16 + 240 * a / 21, bottom - h * std::exp(-6.9 * a / T60), 3);
  }
  ui::kitText(c, valText(0), cD, 24, top + 8);

  double R = H / 2 - 12, r = 12, cx = 280 + R, cy = H / 2;
  std::vector<ui::pt> guide;
  for (double o = 0; o <= 8.6 + 1e-9; o += 0.02) {
    double a = 2 * M_PI * o - M_PI / 2, rad = r + (R - r) * o / 8.6;
    guide.push_back({cx + rad * std::cos(a), cy + rad * std::sin(a)});
  }
  ui::kitLine(c, guide, pal[4], 1);
  for (int k = 0; k < 12; k++) {
    double a = 2 * M_PI * k / 12 - M_PI / 2, r1 = k == 0 ? R + 9 : R + 6;
    ui::kitLine(c, {{cx + (R + 4) * std::cos(a), cy + (R + 4) * std::sin(a)}, {cx + r1 * std::cos(a), cy + r1 * std::sin(a)}},
                k == 0 ? pal[9] : pal[8], 1);
  }
  ui::kitText(c, "c", pal[9], cx, cy - R - 6, "center");
  std::vector<int> peaks;
  // The bounds leave two neighbours on either side for the peak test below.
  for (int i = 3; i <= 1020; i++) {
    float v = outSpec[size_t(i)];
    if (!(v >= -72)) continue;
    bool top2 = v >= outSpec[size_t(i - 1)] && v >= outSpec[size_t(i - 2)] && v >= outSpec[size_t(i + 1)] &&
                v >= outSpec[size_t(i + 2)];
    if (!top2) continue;
    // Inserts in order of falling level, so dropping the last entry keeps the 48 loudest peaks.
    size_t at = peaks.size();
    while (at > 0 && outSpec[size_t(peaks[at - 1])] < v) at--;
    peaks.insert(peaks.begin() + long(at), i);
    if (peaks.size() > 48) peaks.pop_back();
  }
  for (int i : peaks) {
    double f = i * D;
    // xs1Spiral would clamp such peaks and pile them up at the ends of the spiral.
    if (f < 32.703 || f > 32.703 * std::pow(2.0, 8.6)) continue;
    auto p = xs1Spiral(f, cx, cy, R, r);
    double rad = 1.2 + 5 * std::clamp((75 + outSpec[size_t(i)]) / 45.0, 0.0, 1.0);
    // A peak more than 6 dB above the decaying input hold is drawn filled, as sound the tail has
    // added; the rest are rings.
    if (outSpec[size_t(i)] > held[size_t(i)] + 6) c.circleFill(cS, p.x, p.y, rad);
    else c.circleStroke(cD, p.x, p.y, rad, 1.5);
  }
  std::vector<double> stairs;
  // Bar heights fall by a constant factor. Shimmer 0.45 gives 0.5175 and bars of 1, 0.52, 0.27,
  // 0.14, 0.07 and 0.04; shimmer 0 leaves just the dry bar.
  double q = 1, fk = 1.15 * shim;
  for (int n = 0; n < 6; n++) {
    stairs.push_back(q);
    q *= fk;
    if (q < 0.03) break;
  }
  double lo = 32.703, hi = 32.703 * std::pow(2.0, 8.6);
  for (size_t z = 1; z <= 3 && z < stairs.size(); z++) {
    double f0 = pitch * std::pow(ratio, double(z - 1)), f1 = pitch * std::pow(ratio, double(z));
    if (f1 < lo || f1 > hi) break;
    auto a = xs1Spiral(f0, cx, cy, R, r), b = xs1Spiral(f1, cx, cy, R, r);
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    // Each end is shortened by 4, so a shorter arrow would have no length left.
    if (len <= 8) continue;
    double ux = dx / len, uy = dy / len;
    ui::pt p0{a.x + 4 * ux, a.y + 4 * uy}, p1{b.x - 4 * ux, b.y - 4 * uy};
    ui::kitLine(c, {p0, p1}, cT, 1);
    if (len > 10) {
      double back = std::atan2(-uy, -ux);
      ui::kitLine(c, {{p1.x + 5 * std::cos(back + 0.5), p1.y + 5 * std::sin(back + 0.5)}, p1,
                      {p1.x + 5 * std::cos(back - 0.5), p1.y + 5 * std::sin(back - 0.5)}},
                  cT, 1);
    }
  }
  ui::kitText(c, valText(2), cT, cx + R + 8, cy + R);
  double bl = bx(), bw = std::min(40.0, (W - bl - 72) / 6 - 8);
  for (size_t k = 0; k < stairs.size(); k++) {
    double x = bl + double(k) * (bw + 8);
    c.box("", pal[4], x, top, bw, h - 15, 2);
    double lv = stairs[k];
    if ((h - 16) * lv > 1) c.box(k == 0 ? cD : cS, "", x, top + h - 16 - lv * (h - 16), bw, lv * (h - 16), 2);
    std::string lab = k == 0 ? "dry" : (semi * int(k) > 0 ? "+" : "") + std::to_string(semi * int(k));
    ui::kitText(c, lab, pal[9], x + bw / 2, top + h + 4, "center");
  }
  ui::kitText(c, valText(1), cS, bl, top - 8);
  double xm = W - 36;
  ui::kitLine(c, {{xm, top}, {xm, top + h}}, pal[4], 1);
  ui::kitLine(c, {{xm, top + h}, {xm, top + h * (1 - mix)}}, cM, 2);
  c.box(cM, "", xm - 8, top + h * (1 - mix) - 2, 16, 4, 1);
  if (hover && !drag) {
    int z = zone(hx);
    std::string t = valText(z) + (z == 2 ? "  scroll" : "");
    double w = 12 + ui::textW(t, ui::defaultFont);
    double x = z == 3 ? std::clamp(hx - w - 8, 4.0, W - w - 4) : std::clamp(hx + 14, 4.0, W - w - 4);
    double y = std::clamp(hy - 22, 4.0, H - 22);
    c.box(pal[7], pal[5], x, y, w, 18, 2);
    ui::kitText(c, t, pal[6], x + 6, y + 13);
  }
}

}  // namespace

devices::InstP xs1Create(devices::Host& h) {
  auto D = std::make_shared<xs1Dev>();
  D->ac = h.ac;
  D->scale = h.scale;
  // The order is fixed: zone, valText, apply and paint address these by index.
  D->ps = {devices::mkParam("decay", 0.5), devices::mkParam("shimmer", 0.45), devices::mkParam("step", 0.6),
           devices::mkParam("mix", 0.45)};
  devices::applyPreset(h, D->ps);

  auto& ac = *h.ac;
  D->proc = std::make_shared<xs1Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->inA = ac.CreateAnalyser();
  D->outA = ac.CreateAnalyser();
  for (auto& a : {D->inA, D->outA}) {
    // Must match the bin width in paint and the lengths of the spectrum and wave vectors.
    a->SetFftSize(2048);
    a->SetSmoothing(0.6);
  }
  // There is no separate dry path, because the processor mixes dry and wet itself.
  D->in->Connect(node);
  D->in->Connect(D->inA);
  node->Connect(D->out);
  node->Connect(D->outA);

  devices::fxShellCfg cf;
  cf.code = "xs-1";
  cf.label = "shimmer";
  for (size_t i = 0; i < 4; i++) cf.fmt.push_back([i](double v) { return xs1Dev::valText(i, v); });
  cf.tips = {"decay: how long the tail rings. drag the blue curve",
             "shimmer: how much of the tail climbs again on each pass. drag the green bars up or down",
             "step: how far each climb goes, in semitones. drag the spiral up or down, or scroll it",
             "mix: dry sound to the tail. drag the orange bar"};
  cf.widths = {96, 96, 64, 56};
  cf.steps = {0.02, 0.02, 0.2, 0.02};
  auto in = devices::frameShell(h, D, cf, &xs1Dev::apply, D->fr);
  devices::stageEvents(D);
  // The mapping zones of the stage: shimmer up its left strip, decay along its bottom strip.
  devices::zoneXY(h, D->fr->stage.get(), "decay", "shimmer");
  devices::stageKeys(D, 1, 0, &xs1Dev::apply);
  // Sends the starting values to the processor. It comes after frameShell because apply also shows
  // the values on the frame.
  D->apply();
  // The painted view keeps the device alive for as long as the panel is drawn.
  in->draw = [D] {};
  // Holds the processor alone, so this callback does not keep the device alive.
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace timefx
