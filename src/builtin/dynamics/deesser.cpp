// "xs-6" (hush): a de-esser and de-hisser; a look-ahead band detector on the mid drives a bell
// cut at the band ("split"), a cut of the whole signal ("wide"), or plays the band alone.
#include <algorithm>

#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/vmath.h"

namespace dyn {

// Turns the 0 to 1 settings into dB, Hz and ms: threshold -60 to 0, centre 2000 to 14000, range 0
// to 24, release 10 to 300. Width is in octaves, split evenly around the centre. The last value is
// bandwidth over centre, the damping of the bell. Example: Freq 0 and Width 2 give a centre of
// 2000, edges of 1000 and 4000, and 3 / 2 = 1.5.
xs6Work xs6Map(const xs6P& p) {
  double c = 2000 * std::pow(7.0, p.Freq), h = std::pow(2.0, p.Width / 2), w2 = std::pow(2.0, p.Width);
  return {60 * p.Thr - 60, c, c / h, std::min(20000.0, c * h), 24 * p.Range, 10 * std::pow(30.0, p.Rel),
          (w2 - 1) / std::sqrt(w2)};
}

// The cut in dB for a detector level L: a knee 4 dB wide, then a slope of 5/6, which is a ratio of
// 6:1. At 2 dB over, the parabola gives 16 / 8 = 2 and meets the line. Example: 12 dB over asks
// for 10 dB, and a range of 8 holds it at 8.
double xs6Red(const xs6Work& m, double L) {
  double over = L - m.thr, r = 0;
  if (over > 2)
    r = over;
  else if (over > -2)
    r = (over + 2) * (over + 2) / 8;
  return std::min(m.range, r * 0.8333333333333334);
}

// Brings a record into the ranges the rest of the code counts on. A Mode other than 1 becomes 0.
void xs6Fix(xs6P& p) {
  p.Thr = clampD(p.Thr, 0, 1);
  p.Freq = clampD(p.Freq, 0, 1);
  p.Range = clampD(p.Range, 0, 1);
  p.Rel = clampD(p.Rel, 0, 1);
  p.Width = clampD(p.Width, 0.3, 3);
  p.Mode = p.Mode == 1 ? 1 : 0;
}

// Only Width, Mode and Listen carry information here. The four knob values are written as 0, and
// xs6StateFrom does not read them back.
std::string xs6StateJSON(const xs6P& p) {
  auto o = base::newObj();
  o->Set("Thr", 0.0);
  o->Set("Freq", 0.0);
  o->Set("Range", 0.0);
  o->Set("Rel", 0.0);
  o->Set("Width", p.Width);
  o->Set("Mode", double(p.Mode));
  o->Set("Listen", p.Listen);
  return base::toJSON(o);
}

// Works on a copy and assigns it at the end, so out is untouched when the text is refused. The
// four knob values of out are kept, though clamped.
bool xs6StateFrom(std::string_view text, xs6P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xs6P p = out;
  // Cleared first, so a text that supplies no positive width is refused instead of quietly keeping
  // the old one.
  p.Width = 0;
  double m = 0;
  finiteNum(*o, "Width", p.Width);
  if (!(p.Width > 0)) return false;
  finiteNum(*o, "Mode", m);
  p.Mode = m == 1 ? 1 : 0;
  p.Listen = o->Bool("Listen").first;
  xs6Fix(p);
  out = p;
  return true;
}

// The detector hears the input at once while the channels are read from a delay line, so the cut
// is already building when the sound that caused it comes out.
void xs6Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  // Until the first push has delivered settings the output is silence.
  if (!ok) {
    for (const wa::Port& q : out)
      for (int c = 0; c < q.n; c++) std::fill(q[c], q[c] + wa::Quantum, 0.f);
    return;
  }
  const xs6P P = p;
  xs6Work m = xs6Map(P);
  const svfK kLo(gOf(m.lo, sr), Sqrt2), kHi(gOf(m.hi, sr), Sqrt2), kC(gOf(m.centre, sr), m.k);
  // Two smoothers in a row: the detector rises in 0.3 ms and falls in 20 ms, then the reduction
  // itself moves in 0.5 ms downward and by the release setting on the way back.
  double aD = 1 - std::exp(-1 / (0.0003 * sr)), dD = std::exp(-1 / (0.02 * sr));
  double aA = 1 - std::exp(-1 / (0.0005 * sr)), aR = 1 - std::exp(-1 / (m.rel * sr / 1000));
  int LA = xs6LA(sr);
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  // In passes, so the quantum's logarithms and exponentials go through the array forms: the
  // detector and its follower, the reduction (20·log10 from one natural logarithm, 10^(-dB/20)
  // as one exponential), the channels.
  constexpr int N = wa::Quantum;
  constexpr double dbL = 8.685889638065035, dbE = -0.11512925464970229;
  double lv[N], gn[N], d2[2][N];
  for (int i = 0; i < N; i++) {
    double L = 0, R = 0;
    if (ip && ip->n > 0) {
      L = (*ip)[0][i];
      // A mono input is copied to the right, so the mid below equals the input and both outputs
      // get sound.
      R = ip->n > 1 ? (*ip)[1][i] : L;
    }
    buf[0][w] = float(L);
    buf[1][w] = float(R);
    // The non-negative remainder: w − LA alone goes below 0 for the first LA positions.
    int rp = (w - LA + 512) & 511;
    // Read after the write of the same sample. The ring holds 512 samples, so LA must stay below
    // that.
    d2[0][i] = buf[0][rp], d2[1][i] = buf[1][rp];
    w = (w + 1) & 511;
    double x = (L + R) / 2;
    // Two highpass steps at the lower edge, then two lowpass steps at the upper one, so the level
    // is that of the band alone.
    x = dt[0].tick(x, kLo).hp;
    x = dt[1].tick(x, kLo).hp;
    x = dt[2].tick(x, kHi).lo;
    double b = dt[3].tick(x, kHi).lo;
    if (std::abs(b) > env)
      env += (std::abs(b) - env) * aD;
    else
      env *= dD;
    lv[i] = env + 1e-9;
  }
  logs(lv, lv, N);
  for (int i = 0; i < N; i++) {
    double level = lv[i] * dbL;
    // Bypassed, the target is 0 and the reduction drains at the release rate instead of jumping.
    double tgt = on ? xs6Red(m, level) : 0;
    red += (tgt - red) * (tgt > red ? aA : aR);
    gn[i] = red * dbE;
    dmax = std::max(dmax, level);
    rmax = std::max(rmax, red);
  }
  exps(gn, gn, N);
  // Channels inside frames: the two filters' chains side by side.
  for (int i = 0; i < N; i++)
    for (int c = 0; c < o.n && c < 2; c++) {
      double s = d2[c][i], y, g = gn[i];
      // Bypass still plays the delayed sample, so the timing is the same in every mode.
      if (!on) {
        y = s;
      } else if (P.Listen) {
        // Listening applies the detector's band to each channel, with no cut.
        svfF* ch = lb[c];
        y = ch[0].tick(s, kLo).hp;
        y = ch[1].tick(y, kLo).hp;
        y = ch[2].tick(y, kHi).lo;
        y = ch[3].tick(y, kHi).lo;
      } else if (P.Mode == 1) {
        y = s * g;
      } else {
        double v = bell[c].tick(s, kC).bp;
        // At the centre m.k * v equals the input, so the result there is g * s; far from the band
        // v fades and the sound passes as it was. With g 0.5 the centre loses 6 dB.
        y = s + m.k * (g - 1) * v;
      }
      o[c][i] = float(y);
    }
  n++;
  // The highest level and the deepest cut of two quanta go out as one message, and both peaks
  // start over.
  if (n % 2 == 0) {
    mail.Put({dmax, rmax});
    dmax = -120;
    rmax = 0;
  }
}

}  // namespace dyn

// ---- the device ----

#include <complex>
#include <optional>

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace dyn {

namespace {

// One dB of the plot in stage units.
constexpr double kDb = 112.0 / 60;

// Panel side of the de-esser. The four knobs live in ps, while width, mode and listen live in rec;
// lvls and cuts are circles of 1024 meter messages with mw as the next slot to write.
struct xs6Dev : shellCore<xs6P, 4>, stageState {
  wa::GainP in, out;
  wa::ProcessorP node;
  wa::AnalyserP an;
  std::shared_ptr<xs6Proc> proc;
  devices::fxShellP fr;
  // Points into the buttons owned by fr, and is null until create has built the frame, which is
  // why push tests it.
  ui::Btn* listen = nullptr;
  double lastLvl = -120, lastCut = 0;
  std::array<float, 1024> lvls, cuts;
  int mw = 0;
  std::vector<float> spec = std::vector<float>(1024, -140.0f);

  // ---- the panel ----
  struct dragT {
    std::string zone;
    double sx = 0, sy = 0;
    xs6P r0;
    double lo = 0, hi = 0;
  };
  std::optional<dragT> drag;

  // Copies the knobs into rec before sending, so a change to Thr, Freq, Range or Rel has to be
  // made in ps; written to rec it would be lost here.
  void push() {
    rec.Thr = ps[0].V, rec.Freq = ps[1].V, rec.Range = ps[2].V, rec.Rel = ps[3].V;
    xs6Fix(rec);
    auto p = proc;
    xs6P r = rec;
    bool on = !bypass;
    ac->Send([p, r, on] {
      p->p = r;
      p->ok = true;
      p->on = on;
    });
    if (listen) listen->On = rec.Listen;
    frameShow(fr, ps, bypass);
  }
  base::ObjP params(bool defs) const {
    return savedState(defs, xs6StateJSON);
  }
  void set(const base::Obj& s) {
    if (readState(s, xs6StateFrom)) push();
  }
  // Draws from useful parts of the ranges: threshold -39 to -18 dB, centre about 3.6 to 9.5 kHz,
  // range 4.8 to 14.4 dB. One time in four it picks the wide mode. Listen is left alone.
  void randomize() {
    snap();
    ps[0].V = 0.35 + 0.35 * rnd();
    ps[1].V = 0.3 + 0.5 * rnd();
    ps[2].V = 0.2 + 0.4 * rnd();
    ps[3].V = 0.2 + 0.5 * rnd();
    rec.Width = 0.6 + 1.6 * rnd();
    rec.Mode = rnd() < 0.25 ? 1 : 0;
    push();
  }

  // Stage geometry: the plot (8, 24, P, 112), the lane (8, 152, P, 64), the column at R.
  double P() const { return W - 176; }
  double R() const { return W - 152; }
  // A logarithmic axis of two decades from 200 to 20000 Hz, so 2000 Hz sits in the middle. fOf is
  // its inverse and also clamps to the plot.
  double xOf(double f) const { return 8 + P() * std::log10(f / 200) / 2; }
  double fOf(double x) const { return 200 * std::pow(100.0, std::clamp((x - 8) / P(), 0.0, 1.0)); }
  static double yOf(double db) { return 24 + 112 * std::clamp(db / -60, 0.0, 1.0); }
  static double laneY(double db) { return 152 + 64 * std::clamp(db / -60, 0.0, 1.0); }
  // The comb: its ends, the tip line and the spine.
  struct comb {
    double xL, xH, yT, yS;
  };
  // The whole comb sinks by the current cut, and hit testing uses the same shape, so the handles
  // are where they are drawn. The teeth keep at least 4 pixels, so a range of 0 still leaves
  // something to grab.
  comb geo() const {
    xs6Work m = xs6Map(rec);
    double cut = bypass ? 0 : lastCut;
    double yT = yOf(m.thr) + cut * kDb;
    return {xOf(std::max(200.0, m.lo)), xOf(m.hi), yT, yT - std::max(4.0, m.range * kDb)};
  }
  // The order of the tests decides where targets overlap. The round handles sit on the ends of the
  // spine and come before it, and the threshold line wins over the spine when the teeth are short.
  std::string zone(double x, double y) const {
    if (y < 18) return "";
    if (x >= R()) return y >= 24 && y < 56 ? "mode" : "";
    if (y >= 148) return "lane";
    const comb g = geo();
    if (std::hypot(x - g.xL, y - g.yS) <= 8) return "lo";
    if (std::hypot(x - g.xH, y - g.yS) <= 8) return "hi";
    if (x < g.xL - 4 || x > g.xH + 4) return "plot";
    if (std::abs(y - g.yT) < 5) return "thr";
    if (std::abs(y - g.yS) < 5) return "spine";
    if (y > g.yS && y < g.yT) return "comb";
    return "plot";
  }
  std::string cursorAt(double x, double y) const {
    const std::string z = zone(x, y);
    if (z == "lo" || z == "hi") return "ew-resize";
    if (z == "thr" || z == "spine" || z == "lane") return "ns-resize";
    if (z == "comb") return "move";
    if (z == "mode") return "pointer";
    return "default";
  }
  std::string tipAt(double x, double y) const {
    static const std::pair<const char*, const char*> tips[] = {
        {"mode", "split cuts only the band with a bell. wide turns the whole sound down while an s lasts"},
        {"lane", "the last seconds: white is the hiss level the comb hears, blue the threshold, orange the cut. drag "
                 "up or down for threshold"},
        {"lo", "low edge of the band the comb listens to. drag left or right"},
        {"hi", "high edge of the band the comb listens to. drag left or right"},
        {"thr", "threshold: the comb tips. drag up or down"},
        {"spine", "range: drag the spine up or down. longer teeth cut deeper"},
        {"comb", "drag the comb: left and right moves the band, up and down moves the threshold. wheel makes it "
                 "wider or narrower"},
        {"plot", "grey is the sound in, light grey is the sound out. the white line is the hiss level in the band. "
                 "wheel makes the comb wider or narrower"}};
    const std::string z = zone(x, y);
    for (auto& [k, t] : tips)
      if (z == k) return t;
    return "";
  }
  // The band from two edges: the centre at their geometric middle, at least 0.3 octave wide.
  void band(double lo, double hi) {
    lo = std::clamp(lo, 300.0, 18000.0);
    hi = std::clamp(hi, std::pow(2.0, 0.3) * lo, 20000.0);
    // The inverse of the centre formula in xs6Map. Example: edges of 3000 and 12000 give a centre
    // of 6000, Freq ln 3 / ln 7 = 0.565 and a width of 2 octaves.
    ps[1].V = std::clamp(std::log(std::sqrt(lo * hi) / 2000) / std::log(7.0), 0.0, 1.0);
    rec.Width = std::clamp(std::log2(hi / lo), 0.3, 3.0);
  }
  void press(double x, double y) {
    const std::string z = zone(x, y);
    if (z.empty() || z == "plot") return;
    // Called once per press and before anything changes; the moves that follow do not call it
    // again.
    snap();
    if (z == "mode") {
      // Two rows of 16 pixels: y from 24 is split, from 40 is wide.
      rec.Mode = std::clamp(int(std::floor((y - 24) / 16)), 0, 1);
      return push();
    }
    xs6Work m = xs6Map(rec);
    // Keeps the record and both edges as they were at the press. Moving one edge then leaves the
    // other at its starting frequency, and the other drags are measured from the old values.
    drag = dragT{z, x, y, rec, m.lo, m.hi};
  }
  void moveDrag(double x, double y) {
    const dragT& g = *drag;
    // Upward is positive. 112 pixels are 60 dB, the whole threshold range, so 56 pixels change Thr
    // by 0.5. Needs an active drag.
    const double d = g.sy - y, m = g.r0.Thr + d / kDb / 60;
    if (g.zone == "lo")
      band(fOf(x), g.hi);
    else if (g.zone == "hi")
      band(g.lo, fOf(x));
    else if (g.zone == "thr")
      ps[0].V = std::clamp(m, 0.0, 1.0);
    else if (g.zone == "comb") {
      ps[0].V = std::clamp(m, 0.0, 1.0);
      // Converts the travel as a share of the two decades into the knob's scale, whose full turn
      // is a factor of 7, so the comb stays under the pointer.
      ps[1].V = std::clamp(g.r0.Freq + std::log(100.0) * ((x - g.sx) / P()) / std::log(7.0), 0.0, 1.0);
    } else if (g.zone == "lane")
      ps[0].V = std::clamp(g.r0.Thr + d / 64, 0.0, 1.0);
    else if (g.zone == "spine")
      ps[2].V = std::clamp(g.r0.Range + d / kDb / 24, 0.0, 1.0);
    push();
  }
  void wheel(double x, double y, double step) {
    if (x >= R() || y >= 148) return;
    snap();
    rec.Width = std::clamp(rec.Width - 0.1 * step, 0.3, 3.0);
    push();
  }
  // A double click on any part of the comb resets the four knobs and the width together; mode and
  // listen stay.
  void dbl(double x, double y) {
    const std::string z = zone(x, y);
    if (z != "lo" && z != "hi" && z != "thr" && z != "comb" && z != "spine") return;
    snap();
    for (auto& p : ps) p.V = p.Def;
    rec.Width = rec0.Width;
    push();
  }
  void paint(ui::Ctx& c0);
};

void xs6Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  // Must be set before P() and R() are read, because the whole geometry derives from W.
  W = fr->hero.w;
  devices::fxD k{c, fr->hero.w, fr->hero.h};
  const auto& pal = ui::pal;
  const double P = this->P(), R = this->R(), sr = ac->SampleRate;
  const xs6Work m = xs6Map(rec);
  const double cut = bypass ? 0 : lastCut;
  // The plot's grid.
  for (double f : {500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
    k.line(xOf(f), 24, xOf(f), 136, pal[4], 1);
    ui::kitText(c, hzText(f), pal[9], xOf(f) + 4, 132);
  }
  for (double db : {-20.0, -40.0}) {
    k.line(8, yOf(db), 8 + P, yOf(db), pal[4], 1);
    ui::kitText(c, db == -20 ? "-20" : "-40", pal[8], 8 + P - 4, yOf(db) - 2, "right");
  }
  // The sound in and, from the settings and the current cut, the sound out.
  an->GetFloatFrequencyData(spec);
  std::vector<ui::pt> pin, pout;
  const double g = std::pow(10.0, -cut / 20);
  // The spectra have their own scale, -100 to -20 dB over the plot's height, unlike the threshold
  // and level lines, which use yOf.
  auto lvY = [](double db) { return 136 - 112 * std::clamp((100 + db) / 80, 0.0, 1.0); };
  for (double x = 8; x <= 8 + P; x += 2) {
    const double f = fOf(x);
    // The nearest of the 1024 bins, which reach up to half the sample rate. At 48000 Hz, 6000 Hz
    // falls in bin 256.
    const size_t bin = size_t(std::min(1023.0, std::floor(1024 * f / (sr / 2) + 0.5)));
    // A silent bin can be minus infinity, which would spoil the drawn line.
    const double li = std::isfinite(spec[bin]) ? double(spec[bin]) : -140.0;
    double lo = li;
    if (bypass) {
    } else if (rec.Listen) {
      // The response of the doubled lowpass and highpass, each 6 dB down at its own edge. Listen
      // is tested before Mode, as in Process.
      lo = li + 20 * std::log10(1 / ((1 + std::pow(f / m.hi, 4)) * (1 + std::pow(m.lo / f, 4))) + 1e-12);
    } else if (rec.Mode == 1) {
      lo = li - cut;
    } else {
      const double r = f / m.centre;
      const std::complex<double> j(0, 1);
      // The bell as Process applies it. At the centre r is 1, the fraction becomes 1 and H equals
      // g; far away it tends to 0 and H to 1.
      const std::complex<double> H = 1.0 + (g - 1) * j * m.k * r / ((1 - r * r) + j * m.k * r);
      lo = li + 10 * std::log10(std::norm(H) + 1e-12);
    }
    pin.push_back({x, lvY(li)});
    pout.push_back({x, lvY(lo)});
  }
  k.pts(pin, pal[8], 1);
  k.pts(pout, pal[5], 1);
  // The comb.
  const comb cg = geo();
  if (lastLvl > -60 && !bypass) k.line(cg.xL, yOf(lastLvl), cg.xH, yOf(lastLvl), pal[6], 1);
  for (double x = cg.xL + 3; x < cg.xH - 1; x += 6) k.line(x, cg.yT, x, cg.yS, pal[2], 1);
  k.line(cg.xL, cg.yT, cg.xH, cg.yT, pal[0], 1);
  k.line(cg.xL, cg.yS, cg.xH, cg.yS, pal[1], 2);
  k.circF(cg.xL, cg.yS, 4, pal[1], pal[7], 1);
  k.circF(cg.xH, cg.yS, 4, pal[1], pal[7], 1);
  // The label goes above the spine, or below the tips when there is no room above.
  ui::kitText(c, hzText(m.lo) + "-" + hzText(m.hi) + "hz", pal[1], (cg.xL + cg.xH) / 2,
              cg.yS - 12 < 24 ? cg.yT + 16 : cg.yS - 8, "center");
  // The lane: the newest history, oldest at the left.
  k.rr(8.5, 152.5, P - 1, 63, 2, pal[4], "", 1);
  // One column per meter message, at most the 1024 that are kept. A very narrow panel gives 0 and
  // draws no history.
  const int N = int(std::clamp(P - 2, 0.0, 1024.0));
  std::vector<ui::pt> lv;
  lv.reserve(size_t(N));
  for (int i = 0; i < N; i++) {
    // The last column reads mw - 1, the newest entry; adding 2048 keeps the index positive.
    const size_t e = size_t((mw - N + i + 2048) % 1024);
    const double x = 9 + i;
    if (cuts[e] > 0.05) k.line(x + 0.5, 153, x + 0.5, 153 + 62 * std::min(1.0, cuts[e] / 24.0), pal[3], 1);
    lv.push_back({x, laneY(std::max(-60.0, double(lvls[e])))});
  }
  k.pts(lv, pal[5], 1);
  k.line(9, laneY(m.thr), 8 + P - 1, laneY(m.thr), pal[0], 1);
  ui::kitText(c, "hiss", pal[9], 12, 212);
  ui::kitText(c, "cut", pal[3], 8 + P - 4, 164, "right");
  // The right column.
  ui::kitText(c, "split", rec.Mode == 0 ? pal[6] : pal[9], R, 36);
  ui::kitText(c, "wide", rec.Mode == 1 ? pal[6] : pal[9], R, 52);
  ui::kitText(c, fmtS("hear %.0fdb", std::max(-60.0, lastLvl)), pal[5], R, 100);
  ui::kitText(c, fmtS("thresh %.0fdb", m.thr), pal[0], R, 116);
  ui::kitText(c, fmtS("cut -%.1fdb", cut), pal[3], R, 132);
  ui::kitText(c, "look 2ms", pal[9], R, 148);
  k.line(R, 200, R + 136, 200, pal[4], 2);
  // The share of the allowed cut in use. The test avoids a division by a range of 0.
  if (m.range > 0) k.line(R, 200, R + 136 * std::min(1.0, cut / m.range), 200, pal[3], 2);
  ui::kitText(c, "0", pal[9], R, 216);
  ui::kitText(c, fmtS("-%.0f", m.range), pal[2], R + 136, 216, "right");
  // The summary line.
  ui::kitText(c,
              fmtS("%s  %s-%shz  thresh %.0fdb  range -%.1fdb  release %.0fms%s%s", rec.Mode == 1 ? "wide" : "split",
                   hzText(m.lo).c_str(), hzText(m.hi).c_str(), m.thr, m.range, std::floor(m.rel + 0.5),
                   rec.Listen ? "  listening" : "", bypass ? "  bypassed" : ""),
              pal[5], 8, 16);
  if (hover && !drag && hy < 136) {
    const std::string z = zone(hx, hy);
    if (z == "lo" || z == "hi" || z == "plot") k.tag(hx + 12, hy - 12, hzText(fOf(hx)) + "hz", pal[5]);
  }
}

}  // namespace

// Sets up the record, the graph and the frame, then pushes once, which ends the processor's
// initial silence.
devices::InstP xs6Create(devices::Host& h) {
  auto d = std::make_shared<xs6Dev>();
  d->ac = h.ac;
  // The built-in defaults come to -30 dB, about 6 kHz, 8 dB and about 60 ms.
  d->ps = {mkParam("thresh", 0.5), mkParam("freq", 0.565), mkParam("range", 1.0 / 3), mkParam("release", 0.527)};
  loadParams(h, d->ps);
  d->lvls.fill(-120);
  d->cuts.fill(0);
  const base::Obj& pre = presetOf(h);
  if (auto [t, ok] = pre.Str("state"); ok) xs6StateFrom(t, d->rec);
  double w;
  // A separate width or wide entry overrides what the state text said, so these lines must follow
  // it.
  if (numAt(pre, "width", w)) d->rec.Width = w;
  if (pre.Has("wide") && pre.Truthy("wide")) d->rec.Mode = 1;
  if (pre.Has("bypass")) d->bypass = pre.Truthy("bypass");
  // The knobs win over any values in rec. rec0 is copied after this, and its width is what a
  // double click returns to.
  d->rec.Thr = d->ps[0].V, d->rec.Freq = d->ps[1].V, d->rec.Range = d->ps[2].V, d->rec.Rel = d->ps[3].V;
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->an = ac.CreateAnalyser();
  // Gives 1024 bins, the size of spec and the number paint counts with.
  d->an->SetFftSize(2048);
  d->proc = std::make_shared<xs6Proc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 1, {2});
  std::weak_ptr<xs6Dev> wd = d;
  d->proc->mail.Init(*d->node, [wd](const xs6Meter& m) {
    auto s = wd.lock();
    if (!s) return;
    s->lastLvl = m[0], s->lastCut = m[1];
    s->lvls[size_t(s->mw)] = float(m[0]);
    s->cuts[size_t(s->mw)] = float(m[1]);
    s->mw = (s->mw + 1) % 1024;
  });
  d->in->Connect(d->node);
  d->in->Connect(d->an);
  d->node->Connect(d->out);

  devices::fxShellCfg cf;
  cf.code = "xs-6";
  cf.label = "hush";
  // These repeat the formulas of xs6Map for the labels, so a changed range must be changed in both
  // places.
  cf.fmt = {[](double v) { return fmtS("thresh %.0fdb", std::floor(60 * v - 60 + 0.5)); },
            [](double v) { return "freq " + hzText(2000 * std::pow(7.0, v)) + "hz"; },
            [](double v) { return fmtS("range -%.1fdb", 24 * v); },
            [](double v) { return fmtS("release %.0fms", std::floor(10 * std::pow(30.0, v) + 0.5)); }};
  cf.widths = {96, 80, 104, 104};
  cf.tips = {"threshold: the tips of the comb. hiss in the band that reaches above them gets combed down. drag the "
             "blue tip line",
             "frequency: the middle of the band the comb listens to. drag the comb left or right",
             "range: the length of the teeth, the most it will cut. drag the green spine up or down",
             "release: how fast the cut lets go after an s. the orange trail falls back at this speed"};
  cf.extra = {"listen"};
  auto in = frameShell(h, d, cf, &xs6Dev::push, d->fr);
  // The frame must exist by now: extra holds the buttons named in cf.extra, here just the listen
  // button.
  d->listen = d->fr->extra.at(0).get();
  d->listen->Title = "listen: hear only the band the comb listens to, to find the hiss";
  d->listen->Listen("click", [wd](ui::Ev&) {
    if (auto s = wd.lock()) {
      s->snap();
      s->rec.Listen = !s->rec.Listen;
      s->push();
    }
  });
  stageEvents(d);
  stageKeys(d, 0, 1, &xs6Dev::push);
  d->push();
  // The look-ahead delays the sound in every mode, bypass included; reporting it keeps the
  // channel aligned with delay compensation.
  int la = xs6LA(ac.SampleRate);
  in->latency = [la] { return la; };
  in->draw = [] {};
  in->fresh = [p = d->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace dyn
