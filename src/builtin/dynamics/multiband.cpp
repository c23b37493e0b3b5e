// "xb-3" (press): three bands split at two walls, each pressed down above one threshold and lifted
// below another, summed back flat.
#include <algorithm>
#include <cstring>

#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/vmath.h"

namespace dyn {

// Only the bands are set here; the walls, gains and tile values keep the record's own defaults.
// Double clicks in the panel also take their band values from this function.
xb3P xb3Factory() {
  xb3P p;
  p.B[0] = {-18, 4, -42, 2, 12, 160, 0, false, false};
  p.B[1] = {-20, 3, -44, 2, 6, 110, 0, false, false};
  p.B[2] = {-24, 3, -48, 2, 3, 80, 0, false, false};
  return p;
}

// The order counts, because later limits rest on values already clamped. X2 stays at least an
// octave above X1, and Tu at least 1 dB below Td: with Td at -20, a Tu of -10 becomes -21. Ratios
// of 1 or more and times above 0 keep the divisions in the gain law and the smoothers finite.
void xb3Fix(xb3P& p) {
  p.X1 = clampD(p.X1, 30, 1500);
  p.X2 = clampD(p.X2, 2 * p.X1, 16000);
  p.In = clampD(p.In, -24, 24);
  p.Out = clampD(p.Out, -24, 24);
  for (xb3B& b : p.B) {
    b.Td = clampD(b.Td, -60, 0);
    b.Tu = clampD(b.Tu, -72, b.Td - 1);
    b.Rd = clampD(b.Rd, 1, 20);
    b.Ru = clampD(b.Ru, 1, 10);
    b.A = clampD(b.A, 0.1, 100);
    b.R = clampD(b.R, 10, 2000);
    b.G = clampD(b.G, -12, 12);
  }
  // The tiles keep these in 0..1; a record from outside might not.
  p.Down = clampD(p.Down, 0, 1);
  p.Up = clampD(p.Up, 0, 1);
  p.Time = clampD(p.Time, 0, 1);
  p.Mix = clampD(p.Mix, 0, 1);
}

namespace {

// A band's gain law with its ratios' divisions taken once a quantum; the same arithmetic, in the
// same order, as the law written out on the band record.
struct gainK {
  double Td, Tu, cd, cu;
  // A ratio turns into the share of the excess to remove: 4:1 gives 0.75, and 1:1 gives 0, which
  // switches that half of the law off.
  explicit gainK(const xb3B& b) : Td(b.Td), Tu(b.Tu), cd(1 - 1 / b.Rd), cu(1 - 1 / b.Ru) {}
  double operator()(double L, double down, double up) const {
    // The downward half has a 6 dB knee centred on Td, and its curve meets the straight line at 3
    // dB over, where both give -3 * cd. With Td at -18 and 4:1, a level of -6 is 12 dB over and
    // gets -9 dB, so it lands at -15.
    double over = L - Td, h = 0;
    if (over > 3)
      h = -cd * over;
    else if (over > -3)
      h = -cd * (over + 3) * (over + 3) / 12;
    if (Tu - L > 0) {
      // The lift is capped at 24 dB and fades out between -60 and -78, so near silence is not
      // pulled up. With Tu at -42 and 2:1, a level of -54 is lifted 6 dB; at -69 the 13.5 dB is
      // halved to 6.75.
      double u = std::min(24.0, (Tu - L) * cu) * std::clamp((L + 78) / 18, 0.0, 1.0);
      return down * h + up * u;
    }
    return down * h;
  }
};

}  // namespace

double xb3Gain(const xb3B& b, double L, double down, double up) { return gainK(b)(L, down, up); }

// The four tile values are written as 0 because they are kept as parameters; xb3Create and commit
// copy them back over the record. The text therefore does not change when only a tile moves.
std::string xb3StateJSON(const xb3P& p) {
  auto o = base::newObj();
  o->Set("Down", 0.0);
  o->Set("Up", 0.0);
  o->Set("Time", 0.0);
  o->Set("Mix", 0.0);
  o->Set("X1", p.X1);
  o->Set("X2", p.X2);
  o->Set("In", p.In);
  o->Set("Out", p.Out);
  auto l = base::newList();
  for (const xb3B& b : p.B) {
    auto r = base::newObj();
    r->Set("Td", b.Td);
    r->Set("Rd", b.Rd);
    r->Set("Tu", b.Tu);
    r->Set("Ru", b.Ru);
    r->Set("A", b.A);
    r->Set("R", b.R);
    r->Set("G", b.G);
    r->Set("Solo", b.Solo);
    r->Set("Off", b.Off);
    l->push_back(r);
  }
  o->Set("B", l);
  return base::toJSON(o);
}

// Reads into a local record and copies it out at the end, so on false the caller's record is
// untouched. A band that is missing comes out of the clamps with both ratios at 1 and no gain, so
// it neither presses nor lifts; a missing X2 becomes twice X1.
bool xb3StateFrom(std::string_view text, xb3P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xb3P p{};  // keys missing from the text read as 0 and are clamped by the fix
  for (auto& b : p.B) b = xb3B{0, 0, 0, 0, 0, 0, 0, false, false};
  p.Down = p.Up = p.Time = p.Mix = p.X1 = p.X2 = p.In = p.Out = 0;
  finiteNum(*o, "Down", p.Down);
  finiteNum(*o, "Up", p.Up);
  finiteNum(*o, "Time", p.Time);
  finiteNum(*o, "Mix", p.Mix);
  finiteNum(*o, "X1", p.X1);
  finiteNum(*o, "X2", p.X2);
  finiteNum(*o, "In", p.In);
  finiteNum(*o, "Out", p.Out);
  // A text without a positive X1 is taken as no state at all, instead of being clamped up to 30
  // Hz.
  if (!(p.X1 > 0)) return false;
  if (auto [l, has] = o->Arr("B"); has)
    for (size_t i = 0; i < 3 && i < l->size(); i++) {
      base::Obj* r = (*l)[i].obj();
      if (!r) continue;
      xb3B& b = p.B[i];
      finiteNum(*r, "Td", b.Td);
      finiteNum(*r, "Rd", b.Rd);
      finiteNum(*r, "Tu", b.Tu);
      finiteNum(*r, "Ru", b.Ru);
      finiteNum(*r, "A", b.A);
      finiteNum(*r, "R", b.R);
      finiteNum(*r, "G", b.G);
      b.Solo = r->Bool("Solo").first;
      b.Off = r->Bool("Off").first;
    }
  xb3Fix(p);
  out = p;
  return true;
}

namespace {

using v4 = double __attribute__((vector_size(32)));
using lanes = xb3SplitT<v4>;
static_assert(sizeof(lanes) == sizeof(xb3Proc::st), "the record holds the splitter's states exactly");

// x[i] holds frame i's left, right and key samples in lanes 0..2; y[i][j] gets band j of each.
// Built twice from the same source: for AVX2, and for the base instruction set, where the
// compiler runs each four-lane step as two SSE2 steps. Neither may fuse a multiply and an add,
// so every lane takes the scalar filter's rounding.
[[gnu::always_inline]] inline void splitQuantum(double (&st)[14][4], const svfK& k1, const svfK& k2,
                                                const double (*x)[4], double (*y)[3][4], int n) {
  // The states are worked on in a local copy and written back once at the end. They carry the
  // filters from one quantum to the next, so leaving out the write back would restart the bands
  // from the same states every quantum.
  lanes s;
  std::memcpy(&s, st, sizeof s);
  for (int i = 0; i < n; i++) {
    v4 xv;
    std::memcpy(&xv, x[i], sizeof xv);
    std::array<v4, 3> b = s.run(xv, k1, k2);
    std::memcpy(y[i], b.data(), sizeof b);
  }
  std::memcpy(st, &s, sizeof s);
}
// The shared body is forced inline so that it is built with this function's instruction set. It
// may run only where the processor has AVX2, which is why Process picks between the two by
// cpuAvx2.
__attribute__((target("avx2"))) void splitAvx2(double (&st)[14][4], const svfK& k1, const svfK& k2,
                                               const double (*x)[4], double (*y)[3][4], int n) {
  splitQuantum(st, k1, k2, x, y, n);
}
void splitBase(double (&st)[14][4], const svfK& k1, const svfK& k2, const double (*x)[4], double (*y)[3][4],
               int n) {
  splitQuantum(st, k1, k2, x, y, n);
}

}  // namespace

void xb3Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  // Until the first record arrives from commit there are no valid walls or times to work with, so
  // the output is silence.
  if (!ok) {
    for (int c = 0; c < o.n; c++) std::fill(o[c], o[c] + wa::Quantum, 0.f);
    return;
  }
  const wa::Port* ip = in.size() > 0 && in[0].n > 0 ? &in[0] : nullptr;
  const wa::Port* sp1 = in.size() > 1 ? &in[1] : nullptr;
  constexpr int N = wa::Quantum;
  bool useSc = sc && sp1 && sp1->n > 0;
  // Posts every third quantum. Levels and gains are the latest values, while the peaks are the
  // highest since the last post and start again from 0. The 1e-9 keeps the logarithm finite in
  // silence, which reads -180 dB.
  auto mailMeter = [&] {
    n++;
    if (n % 3 == 0) {
      mail.Put({lv[0], lv[1], lv[2], cur[0], cur[1], cur[2], 20 * std::log10(pkIn + 1e-9),
                20 * std::log10(pkOut + 1e-9), useSc ? 1.0 : 0.0});
      pkIn = pkOut = 0;
    }
  };
  // Bypass copies the input straight across, a mono input to both channels. The filters, smoothers
  // and gains stand still meanwhile and go on from where they were when the press comes back.
  if (!on) {
    for (int c = 0; c < o.n && c < 2; c++) {
      if (!ip)
        std::fill(o[c], o[c] + N, 0.f);
      else
        std::copy((*ip)[c < ip->n ? c : 0], (*ip)[c < ip->n ? c : 0] + N, o[c]);
    }
    mailMeter();
    return;
  }
  const svfK k1(gOf(p.X1, sr), Sqrt2), k2(gOf(p.X2, sr), Sqrt2);
  // The time tile scales every attack and release together: 0 gives a quarter of the set time, 0.5
  // the time itself and 1 four times it.
  double s = std::pow(4.0, 2 * p.Time - 1);
  double c = 1 - std::exp(-1 / (0.005 * sr));
  double ka[3], kr[3];
  bool anySolo = false;
  for (int j = 0; j < 3; j++) {
    // A and R are in milliseconds. With the time tile in the middle, an attack of 12 closes about
    // 63% of the gap to the target in 12 ms.
    ka[j] = 1 - std::exp(-1 / (sr * p.B[j].A * s / 1000));
    kr[j] = 1 - std::exp(-1 / (sr * p.B[j].R * s / 1000));
    anySolo |= p.B[j].Solo;
  }
  double gin = std::pow(10.0, p.In / 20), gout = std::pow(10.0, p.Out / 20);
  constexpr double dbE = 0.11512925464970229;  // ln(10) / 20: 10^(dB/20) as one exponential
  constexpr double dbL = 4.342944819032518;    // 10 / ln(10): 10·log10 as one natural logarithm

  // The quantum runs in passes, so the filters go lane-parallel and the logarithms and
  // exponentials go through the array forms: split, levels, gain laws, gains, sum.
  alignas(32) double x[N][4], y[N][3][4];
  alignas(32) double lm[3][N], gm[3][N];
  for (int i = 0; i < N; i++) {
    double a = 0, b = 0;
    if (ip) {
      a = (*ip)[0][i];
      b = ip->n > 1 ? (*ip)[1][i] : a;
    }
    x[i][0] = a * gin;
    x[i][1] = b * gin;
    // The key is a mono mix of the sidechain's two channels and does not pass through the input
    // gain, so moving In leaves a keyed press unchanged.
    x[i][2] = !useSc ? 0 : sp1->n > 1 ? 0.5 * (double((*sp1)[0][i]) + (*sp1)[1][i]) : (*sp1)[0][i];
    x[i][3] = 0;
    pkIn = std::max(pkIn, std::max(std::abs(x[i][0]), std::abs(x[i][1])));
  }
  // Without a key the key lane must stay as it was (it resumes where it stopped), so its
  // states are put back afterwards.
  double keep[14];
  for (int v = 0; v < 14; v++) keep[v] = st[v][2];
  (cpuAvx2 ? splitAvx2 : splitBase)(st, k1, k2, x, y, N);
  if (!useSc)
    for (int v = 0; v < 14; v++) st[v][2] = keep[v];

  // The bands' smoothers side by side in one loop: three independent chains keep the
  // processor busy where one would wait on each step's result.
  for (int i = 0; i < N; i++)
    for (int j = 0; j < 3; j++) {
      // The level comes from the key when there is one, else from the louder of left and right, so
      // both sides get the same gain and the image does not shift.
      double d = useSc ? std::abs(y[i][j][2]) : std::max(std::abs(y[i][j][0]), std::abs(y[i][j][1]));
      ms[j] += c * (d * d - ms[j]);
      // The floor keeps the logarithm finite when the band is silent; it amounts to -120 dB before
      // the offset added below.
      lm[j][i] = ms[j] + 1e-12;
    }
  // With Down and Up at 0 every law gives 0 whatever the level, which is then needed only for
  // the meter: one logarithm a band instead of a quantum's worth.
  bool laws = p.Down != 0 || p.Up != 0;
  if (laws)
    logs(&lm[0][0], &lm[0][0], 3 * N);
  else
    for (int j = 0; j < 3; j++) lm[j][N - 1] = std::log(lm[j][N - 1]);
  const gainK law[3] = {gainK(p.B[0]), gainK(p.B[1]), gainK(p.B[2])};
  for (int i = 0; i < N; i++)
    for (int j = 0; j < 3; j++) {
      // The added 3.01 dB makes a full-scale sine read 0: its mean square is 0.5, which is -3.01
      // dB.
      double t = laws ? law[j](lm[j][i] * dbL + 3.01, p.Down, p.Up) : 0;
      // The attack applies whenever the gain has to fall and the release whenever it has to rise.
      // So a lift comes in at the release speed and is taken away at the attack speed.
      cur[j] += (t - cur[j]) * (t < cur[j] ? ka[j] : kr[j]);
      // The gain is stored as a natural exponent, so that one exponential gives the linear value
      // later.
      gm[j][i] = cur[j] * dbE;
    }
  // The meter takes the quantum's last frame, the one entry that both branches above have turned
  // into a logarithm.
  for (int j = 0; j < 3; j++) lv[j] = lm[j][N - 1] * dbL + 3.01;
  // A band's gain per frame: 0 when another is soloed, 1 when it is off, its makeup alone with
  // Mix at 0; only the rest needs the exponential.
  bool curve[3];
  double flat[3];
  for (int j = 0; j < 3; j++) {
    const xb3B& B = p.B[j];
    // Solo is tested before off: a soloed band that is also off plays at gain 1, and a band not
    // soloed is silent beside one that is. Off skips the makeup and the mix, though In and Out
    // still act on it.
    curve[j] = !(anySolo && !B.Solo) && !B.Off && p.Mix != 0;
    flat[j] = anySolo && !B.Solo ? 0 : B.Off ? 1 : std::pow(10.0, B.G / 20);
  }
  // One call over the bands from the first to the last that need it (the arrays are adjacent).
  int first = curve[0] ? 0 : curve[1] ? 1 : 2, last = curve[2] ? 2 : curve[1] ? 1 : 0;
  // A band in the middle that needs no curve goes through the exponential along with its
  // neighbours, and the fill below then overwrites it. When no band needs it, first is 2 and
  // curve[2] is false, so the call is skipped.
  if (curve[first]) exps(&gm[first][0], &gm[first][0], (last - first + 1) * N);
  // Mix blends gains, not signals: at 0.5 a pressed gain of 0.5 becomes 0.75. Plain and pressed
  // sound thus share the same filtered bands and cannot cancel each other through a phase
  // difference.
  for (int j = 0; j < 3; j++) {
    if (curve[j])
      for (int i = 0; i < N; i++) gm[j][i] = flat[j] * (p.Mix * gm[j][i] + 1 - p.Mix);
    else
      std::fill(gm[j], gm[j] + N, flat[j]);
  }
  for (int i = 0; i < N; i++) {
    double lo = 0, ro = 0;
    for (int j = 0; j < 3; j++) {
      lo += y[i][j][0] * gm[j][i];
      ro += y[i][j][1] * gm[j][i];
    }
    lo *= gout;
    ro *= gout;
    pkOut = std::max(pkOut, std::max(std::abs(lo), std::abs(ro)));
    if (o.n > 0) o[0][i] = float(lo);
    if (o.n > 1) o[1][i] = float(ro);
  }
  mailMeter();
}

}  // namespace dyn

// ---- the device ----

#include <optional>

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace dyn {

namespace {

const char* const bandName[3] = {"low", "mid", "high"};

// One decimal below 10, else the whole number.
std::string num1(double v) {
  char b[32];
  if (v < 10)
    std::snprintf(b, sizeof b, "%.1f", v);
  else
    std::snprintf(b, sizeof b, "%.0f", std::floor(v + 0.5));
  return b;
}

// Zero gets a plus sign, and negative numbers bring their own minus.
std::string signedF(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%s%.*f", v >= 0 ? "+" : "", decimals, v);
  return b;
}

struct xb3Dev : shellCore<xb3P, 4>, stageState {
  wa::GainP in, out, scG;
  wa::ProcessorP node;
  wa::AnalyserP an;
  std::shared_ptr<xb3Proc> proc;
  devices::fxShellP fr;
  devices::scLinkP sc;  // made in create, before anything reads it
  // The levels start far down and the gains at 0, so the plates are at rest until the first post.
  xb3Meter meter{-120, -120, -120, 0, 0, 0, -120, -120, 0};
  std::vector<float> spec = std::vector<float>(1024, -140.0f);

  // ---- the panel ----
  // The spectrum's columns: each one's frequency, bin and share of the three bands. They follow
  // the width, the walls and the rate only, so they are worked out again when one of those moves.
  struct specCol {
    double x, f;
    size_t bin;
    double wl, wm, wh;
  };
  struct {
    double w = -1, x1 = 0, x2 = 0, sr = 0;
    std::vector<specCol> c;
  } cols;
  std::vector<ui::pt> lineIn, lineOut;  // reused from frame to frame
  // Keeps the record as it was at the press. Most drags compute from it and the whole distance
  // moved, so going past a limit and coming back returns to the same values.
  struct dragT {
    std::string zone;
    int idx = 0;
    double x0 = 0, y0 = 0;
    xb3P rec;
  };
  std::optional<dragT> drag;

  // The one way a change reaches the sound: the tiles are copied into the record, the record is
  // clamped, and a copy goes to the processor. As the clamped record also stays here, panel and
  // sound agree. It needs sc and fr in place, and the first message sets ok, which ends the
  // opening silence.
  void commit() {
    rec.Down = ps[0].V, rec.Up = ps[1].V, rec.Time = ps[2].V, rec.Mix = ps[3].V;
    xb3Fix(rec);
    auto p = proc;
    xb3P r = rec;
    bool on = !bypass, s = sc->on();
    ac->Send([p, r, on, s] {
      p->p = r;
      p->ok = true;
      p->on = on;
      p->sc = s;
    });
    frameShow(fr, ps, bypass);
  }
  base::ObjP params(bool defs) const {
    auto o = savedState(defs, xb3StateJSON);
    // "init" and factory patches must not unlink the sidechain, so the defaults carry no "sc".
    if (!defs) sc->saveTo(*o);
    return o;
  }
  // A state that cannot be read stops here, before the sidechain is touched or anything is sent.
  void set(const base::Obj& s) {
    if (!readState(s, xb3StateFrom)) return;
    sc->load(s);
    commit();
  }
  void randomize() {
    snap();
    ps[0].V = 0.3 + 0.7 * rnd();
    ps[1].V = 0.8 * rnd();
    ps[2].V = 0.2 + 0.6 * rnd();
    ps[3].V = rnd() < 0.6 ? 1 : 0.4 + 0.6 * rnd();
    // Random walls, attacks and releases are drawn evenly on a logarithmic scale, so low values
    // come up as often as high ones. X1 falls between 60 and 300 Hz.
    rec.X1 = 60 * std::pow(5.0, rnd());
    rec.X2 = std::max(4 * rec.X1, 1200 * std::pow(5.0, rnd()));
    static const double ratios[5] = {2, 3, 4, 6, 10};
    for (xb3B& b : rec.B) {
      b.Td = -36 + 26 * rnd();
      b.Rd = ratios[rndInt(5)];
      // The range ends 8 dB below the drawn Td: with Td at -36, Tu falls between -60 and -44, so
      // the two plates start well apart.
      b.Tu = -60 + rnd() * (b.Td + 52);
      b.Ru = 1.5 + 2.5 * rnd();
      b.A = 0.5 * std::pow(60.0, rnd());
      b.R = 40 * std::pow(10.0, rnd());
      b.G = -3 + 6 * rnd();
      b.Solo = b.Off = false;
    }
    rec.In = rec.Out = 0;
    commit();
  }

  // Mappings of the stage, at scale 1.
  double xOf(double f) const { return 48 + (W - 96) * std::log(f / 20) / std::log(1000.0); }
  double fOf(double x) const { return 20 * std::pow(1000.0, std::clamp((x - 48) / (W - 96), 0.0, 1.0)); }
  // 0 dB sits at y 48 and -72 dB at y 200, so -36 falls at 124; levels outside stick to the edges.
  // lvOf turns a pointer's y back into a level.
  static double yOf(double v) { return 48 + 152 * std::clamp(v / -72, 0.0, 1.0); }
  static double lvOf(double y) { return -72 * std::clamp((y - 48) / 152, 0.0, 1.0); }
  // The band column j: (left, right).
  std::pair<double, double> col(int j) const {
    double a = xOf(rec.X1), b = xOf(rec.X2);
    if (j == 0) return {48, a};
    if (j == 1) return {a, b};
    return {b, W - 48};
  }
  int bandAt(double x) const { return x < xOf(rec.X1) ? 0 : x < xOf(rec.X2) ? 1 : 2; }
  static double tw(const std::string& t) { return ui::textW(t, ui::Font{false, ui::uiKit.fontSize, 0, false}); }
  // Label spans of band j: solo, off, attack, release as (start, end).
  std::array<std::pair<double, double>, 4> spans(int j) const {
    auto [l, r] = col(j);
    double offW = tw("off"), soloW = tw("solo");
    double offL = r - 8 - offW, soloR = offL - 12;
    std::string a = "a " + num1(rec.B[size_t(j)].A), rl = "r " + num1(rec.B[size_t(j)].R);
    double aL = l + 8, aR = aL + tw(a), rL = aR + 8;
    return {{{soloR - soloW, soloR}, {offL, r - 8}, {aL, aR}, {rL, rL + tw(rl)}}};
  }

  // The zone under a stage point, with its band or wall index.
  std::pair<std::string, int> zone(double x, double y) const {
    if (y < 26) return {"", 0};
    if (x < 40) return {"in", 0};
    if (x > W - 40) return {"out", 0};
    int j = bandAt(x);
    auto sp = spans(j);
    auto near = [&](std::pair<double, double> s) { return x >= s.first - 3 && x <= s.second + 3; };
    if (y < 44) {
      if (near(sp[0])) return {"solo", j};
      if (near(sp[1])) return {"off", j};
      return {"", 0};
    }
    if (std::abs(x - xOf(rec.X1)) <= 6) return {"wall", 0};
    if (std::abs(x - xOf(rec.X2)) <= 6) return {"wall", 1};
    if (y <= 204) {
      const xb3B& b = rec.B[size_t(j)];
      auto [l, r] = col(j);
      double m = (l + r) / 2, yd = yOf(b.Td), yu = yOf(b.Tu);
      if (std::abs(y - yd) <= 7) return {"td", j};
      if (std::abs(y - yu) <= 7) return {"tu", j};
      if (std::abs(x - m) <= 20 && y < yd) return {"rd", j};
      if (std::abs(x - m) <= 20 && y > yu) return {"ru", j};
      return {"gain", j};
    }
    if (near(sp[2])) return {"atk", j};
    if (near(sp[3])) return {"rel", j};
    return {"", 0};
  }

  static std::string tipOf(const std::string& z) {
    static const std::map<std::string, std::string> t = {
        {"in", "in: gain before the press. drag up or down. double click for 0 db"},
        {"out", "out: gain after the press. drag up or down. double click for 0 db"},
        {"solo", "solo: hear only the soloed bands"},
        {"off", "off: this band passes untouched"},
        {"wall", "crossover: drag the wall left or right. the bands split with linkwitz-riley filters that add back flat"},
        {"atk", "attack: how fast the plates move when the level rises. drag left or right"},
        {"rel", "release: how fast the plates come back when the level falls. drag left or right"},
        {"td", "downward threshold: the top plate rests here. sound above it pushes the plate up and gets squeezed. "
               "drag up or down"},
        {"tu", "upward threshold: the bottom plate rests here. sound below it gets lifted. drag up or down"},
        {"rd", "downward ratio: the stiffness of the top spring. drag up for stiffer, wheel works too"},
        {"ru", "upward ratio: the stiffness of the bottom spring. drag up for stiffer, wheel works too"},
        {"gain", "band gain: drag the band up or down. double click resets the band"},
    };
    auto it = t.find(z);
    return it == t.end() ? "" : it->second;
  }

  std::string cursorAt(double x, double y) const {
    const std::string z = zone(x, y).first;
    return z.empty()                               ? "default"
           : z == "atk" || z == "rel" || z == "wall" ? "ew-resize"
           : z == "solo" || z == "off"              ? "pointer"
                                                    : "ns-resize";
  }
  std::string tipAt(double x, double y) const { return tipOf(zone(x, y).first); }
  // Needs a drag in progress, since it reads the record without a test. Plates and walls follow
  // the pointer itself; the rest counts from the press, with 40 pixels doubling or halving a ratio
  // or time.
  void moveDrag(double x, double y) {
    const dragT& g = *drag;
    const double dy = g.y0 - y, dx = x - g.x0;
    xb3B& b = rec.B[size_t(g.idx)];
    const xb3B& b0 = g.rec.B[size_t(g.idx)];
    const std::string& z = g.zone;
    if (z == "td") {
      b.Td = std::clamp(lvOf(y), -60.0, 0.0);
      // The top plate pushes the bottom one ahead of it: pulling Td down to -45 takes a Tu of -42
      // to -46.
      if (b.Tu > b.Td - 1) b.Tu = b.Td - 1;
    } else if (z == "tu") {
      b.Tu = std::clamp(lvOf(y), -72.0, b.Td - 1);
    } else if (z == "in") {
      rec.In = std::clamp(g.rec.In + 0.2 * dy, -24.0, 24.0);
    } else if (z == "out") {
      rec.Out = std::clamp(g.rec.Out + 0.2 * dy, -24.0, 24.0);
    } else if (z == "rd") {
      b.Rd = std::clamp(b0.Rd * std::pow(2.0, dy / 40), 1.0, 20.0);
    } else if (z == "ru") {
      b.Ru = std::clamp(b0.Ru * std::pow(2.0, dy / 40), 1.0, 10.0);
    } else if (z == "atk") {
      b.A = std::clamp(b0.A * std::pow(2.0, dx / 40), 0.1, 100.0);
    } else if (z == "rel") {
      b.R = std::clamp(b0.R * std::pow(2.0, dx / 40), 10.0, 2000.0);
    } else if (z == "gain") {
      b.G = std::clamp(b0.G + 0.1 * dy, -12.0, 12.0);
    } else if (z == "wall") {
      // Walls keep 96 pixels between each other and from the plot's ends, which leaves room for
      // the labels. The inner max and min stop the clamp's limits from crossing when the walls are
      // already close.
      if (g.idx == 0)
        rec.X1 = fOf(std::clamp(x, 144.0, std::max(144.0, xOf(rec.X2) - 96)));
      else
        rec.X2 = fOf(std::clamp(x, std::min(W - 144, xOf(rec.X1) + 96), W - 144));
    }
    commit();
  }

  void press(double x, double y) {
    auto [z, j] = zone(x, y);
    if (z.empty()) return;
    snap();
    // Solo and off act at once and start no drag; the other zones store the record for moveDrag
    // and change nothing yet.
    if (z == "solo") {
      rec.B[size_t(j)].Solo = !rec.B[size_t(j)].Solo;
      return commit();
    }
    if (z == "off") {
      rec.B[size_t(j)].Off = !rec.B[size_t(j)].Off;
      return commit();
    }
    drag = dragT{z, j, x, y, rec};
  }

  void dbl(double x, double y) {
    auto [z, j] = zone(x, y);
    if (z == "td" || z == "tu" || z == "rd" || z == "ru" || z == "gain") {
      // Resets the whole band, including its times, solo and off, and not just the value under the
      // pointer.
      rec.B[size_t(j)] = xb3Factory().B[size_t(j)];
    } else if (z == "in") {
      rec.In = 0;
    } else if (z == "out") {
      rec.Out = 0;
    } else if (z == "wall") {
      (j == 0 ? rec.X1 : rec.X2) = j == 0 ? 120 : 2500;
    } else {
      return;
    }
    commit();
  }

  void wheel(double x, double y, double step) {
    if (y < 48 || y > 200 || x < 40 || x > W - 40 || step == 0 || !std::isfinite(step)) return;
    snap();
    // One step changes the ratio by about 7%, and a negative step raises it. The line halfway
    // between the plates decides which of the two springs is meant.
    const double k = std::pow(2.0, -0.1 * step);
    xb3B& b = rec.B[size_t(bandAt(x))];
    if (y < (yOf(b.Td) + yOf(b.Tu)) / 2)
      b.Rd = std::clamp(b.Rd * k, 1.0, 20.0);
    else
      b.Ru = std::clamp(b.Ru * k, 1.0, 10.0);
    commit();
  }

  bool key(const std::string& k, bool shift) {
    // Up and down move the down tile, left and right the mix. The result tells the caller whether
    // the key was used.
    int i = k == "ArrowUp" || k == "ArrowDown" ? 0 : k == "ArrowLeft" || k == "ArrowRight" ? 3 : -1;
    if (i < 0) return false;
    double st = shift ? 0.002 : 0.02;
    ps[size_t(i)].V = clampUnit(ps[size_t(i)].V + (k == "ArrowUp" || k == "ArrowRight" ? st : -st));
    commit();
    return true;
  }

  // The display gain of band j for the output estimate.
  double showGain(int j) const {
    bool anySolo = rec.B[0].Solo || rec.B[1].Solo || rec.B[2].Solo;
    const xb3B& b = rec.B[size_t(j)];
    if (anySolo && !b.Solo) return 0;
    if (b.Off) return 1;
    double c = bypass ? 0 : meter[size_t(3 + j)];
    return std::pow(10.0, b.G / 20) * (rec.Mix * std::pow(10.0, c / 20) + 1 - rec.Mix);
  }

  void paint(ui::Ctx& c0);
};

void spring(devices::fxD& k, double x, double y0, double y1, double coils, const std::string& col) {
  // A spring squeezed below 2 pixels is drawn as a flat tick. Otherwise it is a sine with 12
  // points a coil, plus an end point so that it touches the plate.
  if (std::abs(y1 - y0) < 2) return k.line(x - 6, y0, x + 6, y0, col, 1);
  int n = int(12 * coils);
  std::vector<ui::pt> p;
  p.reserve(size_t(n) + 2);
  for (int i = 0; i <= n + 1; i++) {
    double t = double(i) / (n + 1);
    p.push_back({x + 6 * std::sin(2 * M_PI * coils * t), y0 + (y1 - y0) * t});
  }
  k.pts(p, col, 1);
}

std::string freqText(double f) {
  char b[32];
  if (f < 1000)
    std::snprintf(b, sizeof b, "%.0f", std::floor(f + 0.5));
  else if (f >= 10000)
    std::snprintf(b, sizeof b, "%.0fk", std::floor(f / 1000 + 0.5));
  else
    std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  return b;
}

void xb3Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  // The mappings and click areas all work from W, so it is refreshed before anything is placed.
  W = fr->hero.w;
  devices::fxD k{c, fr->hero.w, fr->hero.h};
  const auto& pal = ui::pal;
  k.rr(48, 48, W - 96, 152, 2, pal[4], "", 1);
  for (double v : {-12.0, -24.0, -36.0, -48.0, -60.0}) {
    k.line(49, yOf(v), W - 49, yOf(v), pal[4], 1);
    ui::kitText(c, std::to_string(int(v)), pal[8], W - 52, yOf(v) - 2, "right");
  }
  // Spectra: the input and an estimate of the output.
  if (an) an->GetFloatFrequencyData(spec);
  const double sr = ac->SampleRate, gi = std::pow(10.0, rec.In / 20), go = std::pow(10.0, rec.Out / 20);
  const double d0 = showGain(0), d1 = showGain(1), d2 = showGain(2);
  if (cols.w != W || cols.x1 != rec.X1 || cols.x2 != rec.X2 || cols.sr != sr) {
    cols.w = W, cols.x1 = rec.X1, cols.x2 = rec.X2, cols.sr = sr;
    cols.c.clear();
    for (double x = 49; x <= W - 49; x += 2) {
      double f = fOf(x);
      // Picks the nearest of 1024 bins spread up to half the sample rate: at 48 kHz, 1000 Hz gives
      // bin 43. The limit keeps the index inside spec.
      size_t bin = size_t(std::min(1023.0, std::floor(1024 * f / (sr / 2) + 0.5)));
      // The shares add up to 1 at every frequency. At f = X1, q1 is 1 and the low band gets half,
      // with the rest split between mid and high by q2.
      double q1 = std::pow(f / rec.X1, 4), q2 = std::pow(f / rec.X2, 4);
      cols.c.push_back({x, f, bin, 1 / (1 + q1), q1 / (1 + q1) / (1 + q2), q1 / (1 + q1) * q2 / (1 + q2)});
    }
  }
  lineIn.clear();
  lineOut.clear();
  auto specY = [](double s) { return 200 - 152 * std::clamp((s + 100) / 80, 0.0, 1.0); };
  for (const specCol& q : cols.c) {
    double s = spec[q.bin];
    if (!std::isfinite(s)) s = -140;
    double e = s;
    // The analyser hangs on the device's input, ahead of the input gain, so the estimate has to
    // add In, the band gains and Out itself. The small term keeps the logarithm finite when a solo
    // silences a column.
    if (!bypass) e = s + 20 * std::log10(gi * (q.wl * d0 + q.wm * d1 + q.wh * d2) * go + 1e-9);
    lineIn.push_back({q.x, specY(s)});
    lineOut.push_back({q.x, specY(e)});
  }
  k.pts(lineIn, pal[8], 1);
  k.pts(lineOut, pal[5], 1);

  for (int j = 0; j < 3; j++) {
    const xb3B& b = rec.B[size_t(j)];
    auto [l, r] = col(j);
    const double m = (l + r) / 2, d = r - l, L = meter[size_t(j)];
    const double g = bypass || b.Off ? 0 : meter[size_t(3 + j)];
    auto sp = spans(j);
    const std::string gTxt = signedF(b.G, 1) + "db";
    if (d >= 176)
      ui::kitText(c, std::string(bandName[j]) + " " + gTxt, b.Off ? pal[9] : pal[5], l + 8, 38);
    else if (d >= 136)
      ui::kitText(c, gTxt, b.Off ? pal[9] : pal[5], l + 8, 38);
    ui::kitText(c, "solo", b.Solo ? pal[6] : pal[9], sp[0].first, 38);
    ui::kitText(c, "off", b.Off ? pal[6] : pal[9], sp[1].first, 38);
    // The top plate, hung on its spring.
    const double yd = yOf(b.Td);
    k.line(l + 1, yd, l + 7, yd, pal[0], 1);
    k.line(r - 7, yd, r - 1, yd, pal[0], 1);
    // A pressed band pushes its plate up to the level that comes out, no lower than the threshold.
    // With Td at -18, a level of -6 and a gain of -9, the plate stands at -15 and the spring above
    // it shortens.
    const double P = L > b.Td && g < 0 ? std::max(b.Td, L + g) : b.Td, yP = yOf(P);
    spring(k, m, 49, yP - 1, 0.5 * b.Rd + 2, pal[0]);
    k.line(l + 8, yP, r - 8, yP, pal[0], 2);
    char rd[32];
    std::snprintf(rd, sizeof rd, b.Rd >= 10 ? "%.0f:1" : "%.1f:1", b.Rd >= 10 ? std::floor(b.Rd + 0.5) : b.Rd);
    ui::kitText(c, rd, pal[0], m + 12, yP - 48 > 18 ? (48 + yP) / 2 + 4 : yP + 12);
    // The bottom plate, standing on its spring.
    const double yu = yOf(b.Tu);
    k.line(l + 1, yu, l + 7, yu, pal[1], 1);
    k.line(r - 7, yu, r - 1, yu, pal[1], 1);
    // The mirror case: with Tu at -42, a level of -54 lifted by 6 dB sinks the plate to -48.
    const double Q = L < b.Tu && g > 0 ? std::min(b.Tu, L + g) : b.Tu, yQ = yOf(Q);
    spring(k, m, yQ + 1, 199, b.Ru + 2, pal[1]);
    k.line(l + 8, yQ, r - 8, yQ, pal[1], 2);
    char ru[32];
    std::snprintf(ru, sizeof ru, "%.1f:1", b.Ru);
    ui::kitText(c, ru, pal[1], m + 12, 200 - yQ > 18 ? (200 + yQ) / 2 + 4 : yQ - 4);
    if (L > -72 && !bypass) {
      const double yL = yOf(L);
      k.line(l + 12, yL, m - 24, yL, pal[6], 1);
      k.line(m + 24, yL, r - 12, yL, pal[6], 1);
      if (std::abs(g) > 0.2) k.line(m - 16, yL, m - 16, yOf(L + g), pal[3], 2);
    }
    ui::kitText(c, "a " + num1(b.A), pal[5], sp[2].first, 218);
    ui::kitText(c, "r " + num1(b.R), pal[5], sp[3].first, 218);
    if (d >= 124) ui::kitText(c, signedF(g, 1), pal[3], r - 8, 218, "right");
  }
  // The crossover walls.
  for (int i = 0; i < 2; i++) {
    const double f = i == 0 ? rec.X1 : rec.X2, x = xOf(f);
    k.line(x, 44, x, 204, pal[5], 1);
    k.circF(x, 48, 4, pal[7], pal[5], 1);
    // During a drag the tag stays with the wall being dragged, even when the pointer has run past
    // its limit; otherwise it follows the hover.
    bool shown = drag ? drag->zone == "wall" && drag->idx == i
                      : hover && zone(hx, hy).first == "wall" && zone(hx, hy).second == i;
    if (shown) k.tag(x + 8, 188, freqText(f) + "hz", pal[5]);
  }
  // The input and output strips.
  for (int i = 0; i < 2; i++) {
    const double x = i == 0 ? 20 : W - 20, gain = i == 0 ? rec.In : rec.Out, pk = meter[size_t(6 + i)];
    k.line(x, 48, x, 200, pal[4], 1);
    if (pk > -60 && !bypass) k.line(x, 200, x, 200 - 152 * std::clamp((60 + pk) / 60, 0.0, 1.0), pal[5], 2);
    // Gain 0 puts the handle in the middle at 124, and 24 dB either way moves it 76 pixels to an
    // end.
    const double hy_ = 124 - 76 * std::clamp(gain / 24, -1.0, 1.0);
    k.line(x - 10, hy_, x + 10, hy_, pal[6], 2);
    ui::kitText(c, i == 0 ? "in" : "out", pal[5], x, 218, "center");
    ui::kitText(c, signedF(gain, 0), pal[9], x, 38, "center");
  }
  std::string st = freqText(rec.X1) + "hz  " + freqText(rec.X2) + "hz  in " + signedF(rec.In, 1) + "db  out " +
                   signedF(rec.Out, 1) + "db";
  st += sc->on() ? "  pressed by " + sc->label() : std::string("  self");
  if (bypass) st += "  bypassed";
  ui::kitText(c, st, pal[5], 8, 16);
  if (hover && !drag) {
    auto [z, j] = zone(hx, hy);
    const xb3B& b = rec.B[size_t(j)];
    char t[64];
    if (z == "td") {
      std::snprintf(t, sizeof t, "down %.0fdb", b.Td);
      k.tag(hx + 12, hy - 12, t, pal[0]);
    } else if (z == "tu") {
      std::snprintf(t, sizeof t, "up %.0fdb", b.Tu);
      k.tag(hx + 12, hy - 12, t, pal[1]);
    } else if (z == "gain") {
      k.tag(hx + 12, hy - 12,
            std::string(bandName[j]) + " " + signedF(b.G, 1) + "db  now " + signedF(meter[size_t(3 + j)], 1), pal[5]);
    }
  }
}

void bindStage(const std::shared_ptr<xb3Dev>& d) {
  stageEvents(d);
  std::weak_ptr<xb3Dev> w = d;
  ui::El* st = d->fr->stage.get();
  st->Listen("keydown", [w](ui::Ev& e) {
    auto s = w.lock();
    // Just the keys that key accepts are stopped here; the others travel on to whoever else
    // listens.
    if (s && s->key(e.Key, e.Shift)) {
      e.Prevent();
      e.Stop();
    }
  });
}

}  // namespace

devices::InstP xb3Create(devices::Host& h) {
  auto d = std::make_shared<xb3Dev>();
  d->ac = h.ac;
  d->ps = {mkParam("down", 0.5), mkParam("up", 0.25), mkParam("time", 0.5), mkParam("mix", 1)};
  loadParams(h, d->ps);
  const base::Obj& pre = presetOf(h);
  d->rec = xb3Factory();
  if (auto [t, ok] = pre.Str("state"); ok) xb3StateFrom(t, d->rec);
  // The tiles win over whatever the state text held, since that text carries them as 0.
  d->rec.Down = d->ps[0].V, d->rec.Up = d->ps[1].V, d->rec.Time = d->ps[2].V, d->rec.Mix = d->ps[3].V;
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->proc = std::make_shared<xb3Proc>();
  d->proc->sr = ac.SampleRate;
  // Two inputs and one stereo output: input 0 is the sound and input 1 the key, matching the
  // indexes read in Process and the Connect calls below.
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  std::weak_ptr<xb3Dev> wd = d;
  // The processor belongs to the device, so its meter callback holds the device weakly to avoid a
  // cycle.
  d->proc->mail.Init(*d->node, [wd](const xb3Meter& m) {
    if (auto s = wd.lock()) s->meter = m;
  });
  d->an = ac.CreateAnalyser();
  d->an->SetFftSize(2048);
  d->in->Connect(d->node, 0, 0);
  d->scG->Connect(d->node, 0, 1);
  d->in->Connect(d->an);
  d->node->Connect(d->out);
  if (pre.Has("bypass")) d->bypass = pre.Truthy("bypass");
  // The link has to exist before the shell is built and before the first commit, which asks it
  // whether a key is in use.
  d->sc = devices::newScLink(h, d->scG, nullptr);

  devices::fxShellCfg cf;
  cf.code = "xb-3";
  cf.label = "press";
  auto pct = [](const char* name) {
    return [name](double v) { return std::string(name) + " " + std::to_string(int(std::floor(100 * v + 0.5))); };
  };
  // One formatter a tile, in the order of ps. The time tile shows the same factor that Process
  // applies, so 0.5 reads "time 1.00x".
  cf.fmt = {pct("down"), pct("up"),
            [](double v) {
              char b[32];
              std::snprintf(b, sizeof b, "time %.2fx", std::pow(4.0, 2 * v - 1));
              return std::string(b);
            },
            [](double v) { return "mix " + std::to_string(int(std::floor(100 * v + 0.5))) + "%"; }};
  cf.widths = {72, 56, 88, 72};
  cf.tips = {"down: how hard the top plates push loud sound down in every band. 0 turns the downward part off",
             "up: how hard the bottom plates lift quiet sound up in every band. 0 turns the upward part off",
             "time: makes every attack and release slower or faster at once. 1x uses the times under each band",
             "mix: how much of the pressed sound you hear against the plain sound, with no phase smear"};
  cf.extra = {"sc none"};
  auto in = frameShell(h, d, cf, &xb3Dev::commit, d->fr);
  scWire(*d->fr, *in, h, d,
         "sidechain: pick a channel whose sound drives the plates. it is split at the same walls, so its lows press "
         "the lows",
         120, &xb3Dev::commit);
  bindStage(d);
  // Comes after the shell and the link because commit uses both.
  d->commit();
  // A channel the saved settings name is heard from the first render, not from the first watch.
  d->sc->watch();
  in->fresh = [p = d->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace dyn
