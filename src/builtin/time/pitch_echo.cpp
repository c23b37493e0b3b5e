// The pitch-stepping echo "xp-24": a phase vocoder inside a feedback delay, so every repeat is
// shifted once more.
#include <algorithm>
#include <cmath>

// The vector forms of the maths functions (glibc's libmvec), for the bin loops of the vocoder.
// glibc declares them only for -ffast-math builds, whose other liberties this code does not take.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__GLIBC__)
extern "C" {
__attribute__((simd("notinbranch"))) double atan2(double, double) noexcept;
__attribute__((simd("notinbranch"))) double log(double) noexcept;
__attribute__((simd("notinbranch"))) double exp(double) noexcept;
__attribute__((simd("notinbranch"))) double cos(double) noexcept;
__attribute__((simd("notinbranch"))) double sin(double) noexcept;
}
#endif

#include "devices/shell.h"
#include "ui/kit.h"
#include "builtin/time/time.h"
#include "wa/processor.h"

#include <map>
#include <optional>
#include "base/random.h"

namespace timefx {

const std::array<xp24Qual, 3> xp24Quality = {{{"fast", 512, 4}, {"good", 1024, 4}, {"best", 2048, 8}}};

// The frame's first hop is complete only after the frame whose window starts there, so the output
// is a whole frame late: the fill point n - hop plus the hop the frame waits for. The dry signal
// and the reported latency use this, or the dry and the shifted sound would sit a hop apart.
int xp24Latency(int q) {
  if (q < 0 || q > 2) q = 1;
  return xp24Quality[size_t(q)].n;
}

// ---- the transform ----

xp24FFT xp24NewFFT(int n) {
  xp24FFT f;
  f.n = n;
  int bits = 0;
  while ((1 << bits) < n) bits++;
  f.rev.resize(size_t(n));
  for (int j = 0; j < n; j++) {
    int r = 0;
    for (int b = 0; b < bits; b++)
      if (j & (1 << b)) r |= 1 << (bits - 1 - b);
    f.rev[size_t(j)] = r;
  }
  f.cs.resize(size_t(n / 2));
  f.sn.resize(size_t(n / 2));
  for (int j = 0; j < n / 2; j++) {
    f.cs[size_t(j)] = std::cos(-2 * M_PI * j / n);
    f.sn[size_t(j)] = std::sin(-2 * M_PI * j / n);
  }
  f.sc.assign(size_t(std::max(n, 1)), 0);
  f.ss.assign(size_t(std::max(n, 1)), 0);
  for (int h = 1; h < n; h *= 2)
    for (int k = 0; k < h; k++) {
      f.sc[size_t(h + k)] = f.cs[size_t((n / (2 * h)) * k)];
      f.ss[size_t(h + k)] = f.sn[size_t((n / (2 * h)) * k)];
    }
  return f;
}

void xp24FFT::run(double* re, double* im, bool inverse) const {
  for (int i = 0; i < n; i++) {
    int r = rev[size_t(i)];
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (int h = 1; h < n; h *= 2) {
    const double* __restrict wrs = sc.data() + h;
    const double* __restrict wis = ss.data() + h;
    const double sign = inverse ? -1 : 1;
    for (int b = 0; b < n; b += 2 * h) {
      double* __restrict ar = re + b;
      double* __restrict ai = im + b;
      double* __restrict cr = re + b + h;
      double* __restrict ci = im + b + h;
      for (int k = 0; k < h; k++) {
        double wr = wrs[k], wi = sign * wis[k];
        double xr = cr[k], xi = ci[k];
        double tr = xr * wr - xi * wi, ti = xr * wi + xi * wr;
        cr[k] = ar[k] - tr;
        ci[k] = ai[k] - ti;
        ar[k] += tr;
        ai[k] += ti;
      }
    }
  }
}

// ---- the vocoder ----

std::unique_ptr<xp24PV> xp24NewPV(int q, double sampleRate) {
  if (q < 0 || q > 2) q = 1;
  auto v = std::make_unique<xp24PV>();
  const auto& Q = xp24Quality[size_t(q)];
  int n = Q.n;
  v->n = n;
  v->os = Q.os;
  v->hop = n / Q.os;
  v->lat = n - v->hop;
  v->rover = v->lat;
  v->rb = std::max(2, int(std::floor(260 / (sampleRate / n) + 0.5)));
  v->half = xp24NewFFT(n / 2);
  v->tw.resize(size_t(n));
  for (int k = 0; k < n / 2; k++) {
    v->tw[size_t(2 * k)] = std::cos(-2 * M_PI * k / n);
    v->tw[size_t(2 * k + 1)] = std::sin(-2 * M_PI * k / n);
  }
  v->zr.assign(size_t(n / 2), 0);
  v->zi.assign(size_t(n / 2), 0);
  size_t N = size_t(n), H = size_t(n / 2 + 1);
  v->win.resize(N);
  for (int i = 0; i < n; i++) v->win[size_t(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
  v->inF.assign(N, 0);
  v->outF.assign(N, 0);
  v->acc.assign(2 * N, 0);
  v->re.assign(N, 0);
  v->im.assign(N, 0);
  for (auto* a : {&v->lastPh, &v->sumPh, &v->aMag, &v->aFrq, &v->sMag, &v->sFrq, &v->lm, &v->sm, &v->env})
    a->assign(H, 0);
  v->cum.assign(H + 1, 0);
  return v;
}

double xp24PV::tick(double x) {
  inF[size_t(rover)] = x;
  double y = outF[size_t(rover - lat)];
  if (++rover >= n) {
    rover = lat;
    frame();
  }
  return y;
}

void xp24PV::box(const double* src, double* dst, int len) {
  cum[0] = 0;
  for (int i = 0; i < len; i++) cum[size_t(i + 1)] = cum[size_t(i)] + src[i];
  for (int j = 0; j < len; j++) {
    int lo = std::max(0, j - rb), hi = std::min(len - 1, j + rb);
    dst[j] = (cum[size_t(hi + 1)] - cum[size_t(lo)]) / (hi - lo + 1);
  }
}

void xp24PV::forward() {
  const int m = n / 2;
  for (int k = 0; k < m; k++) {
    zr[size_t(k)] = re[size_t(2 * k)];
    zi[size_t(k)] = re[size_t(2 * k + 1)];
  }
  half.run(zr.data(), zi.data(), false);
  for (int k = 0; k <= m; k++) {
    int a = k % m, b = (m - k) % m;
    double ar = zr[size_t(a)], ai = zi[size_t(a)], br = zr[size_t(b)], bi = -zi[size_t(b)];
    double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);  // the even samples' spectrum
    double orr = 0.5 * (ai - bi), oi = -0.5 * (ar - br);  // the odd samples': (A - conj B) / 2i
    double c = k < m ? tw[size_t(2 * k)] : -1, sn = k < m ? tw[size_t(2 * k + 1)] : 0;
    re[size_t(k)] = er + (orr * c - oi * sn);
    im[size_t(k)] = ei + (orr * sn + oi * c);
  }
}

void xp24PV::inverse() {
  const int m = n / 2;
  for (int k = 0; k < m; k++) {
    double ar = re[size_t(k)], ai = im[size_t(k)], br = re[size_t(m - k)], bi = -im[size_t(m - k)];
    double er = ar + br, ei = ai + bi;
    double dr = ar - br, di = ai - bi;
    double c = tw[size_t(2 * k)], sn = -tw[size_t(2 * k + 1)];  // e^{+2 pi i k / n}
    double orr = dr * c - di * sn, oi = dr * sn + di * c;
    zr[size_t(k)] = er - oi;
    zi[size_t(k)] = ei + orr;
  }
  half.run(zr.data(), zi.data(), true);
  for (int k = 0; k < m; k++) {
    re[size_t(2 * k)] = zr[size_t(k)];
    re[size_t(2 * k + 1)] = zi[size_t(k)];
  }
}

void xp24PV::frame() {
  const double tau = 2 * M_PI;
  const double expect = tau * hop / n;
  int half = n / 2;
  for (int i = 0; i < n; i++) re[size_t(i)] = win[size_t(i)] * inF[size_t(i)];
  forward();
  // Plain loops over the bins, so that the compiler can run the maths functions on several bins
  // at once (the build allows the vector forms of sqrt, atan2, log, exp, cos and sin here).
  const int H = half + 1;
  double* RE = re.data();
  double* IM = im.data();
  double* MAG = aMag.data();
  double* PH = sMag.data();  // the analysis phase, until the shift clears sMag
  double* LM = lm.data();
#pragma omp simd
  for (int i = 0; i < H; i++) {
    MAG[i] = std::sqrt(RE[i] * RE[i] + IM[i] * IM[i]);
    PH[i] = std::atan2(IM[i], RE[i]);
    LM[i] = std::log(1e-9 + MAG[i]);
  }
  for (int i = 0; i < H; i++) {
    size_t I = size_t(i);
    double phi = PH[i];
    double d = phi - lastPh[I] - i * expect;
    lastPh[I] = phi;
    d -= tau * std::round(d / tau);
    aFrq[I] = i + d * os / tau;
    sMag[I] = 0;
    sFrq[I] = 0;
  }
  box(lm.data(), sm.data(), half + 1);
  box(sm.data(), env.data(), half + 1);
  double* ENV = env.data();
#pragma omp simd
  for (int i = 0; i < H; i++) ENV[i] = std::exp(ENV[i]);
  for (int i = 0; i <= half; i++) {
    // A ratio that is not finite maps nothing: the comparison below fails for NaN as well.
    double kk = std::trunc(i * ratio + 0.5);
    if (!(kk <= half)) break;
    if (kk < 0) continue;
    size_t k = size_t(kk);
    sMag[k] += aMag[size_t(i)] / env[size_t(i)];
    sFrq[k] = ratio * aFrq[size_t(i)];
  }
  for (int i = 0; i <= half; i++) {
    size_t I = size_t(i);
    double d = i / fr, e;
    if (d >= half) e = env[size_t(half)];
    else if (d <= 0 || !(d == d)) e = env[0];
    else {
      int fl = int(std::floor(d));
      e = env[size_t(fl)] + (d - fl) * (env[size_t(fl + 1)] - env[size_t(fl)]);
    }
    double p = sumPh[I] + i * expect + (sFrq[I] - i) * tau / os;
    p -= tau * std::floor(p / tau);
    if (!std::isfinite(p)) p = 0;
    sumPh[I] = p;
    aFrq[I] = e * sMag[I];  // the synthesis magnitude; the analysis frequency is used up
  }
  double* SP = sumPh.data();
  double* SM = aFrq.data();
#pragma omp simd
  for (int i = 0; i < H; i++) {
    RE[i] = SM[i] * std::cos(SP[i]);
    IM[i] = SM[i] * std::sin(SP[i]);
  }
  im[0] = 0;
  im[size_t(half)] = 0;
  inverse();
  double sc = 1.0 / (n * os * 3 * 0.125);
  for (int i = 0; i < n; i++) acc[size_t(i)] += re[size_t(i)] * win[size_t(i)] * sc;
  for (int i = 0; i < hop; i++) outF[size_t(i)] = acc[size_t(i)];
  std::copy(acc.begin() + hop, acc.end(), acc.begin());
  std::fill(acc.end() - hop, acc.end(), 0.0);
  std::copy(inF.begin() + hop, inF.begin() + hop + lat, inF.begin());
}

// ---- the settings record ----

int xp24Semis(double shift) { return int(std::floor(48 * shift - 24 + 0.5)); }

void xp24Norm(xp24P& p) {
  double c = std::floor(p.Ct + 0.5);
  p.Ct = c == c ? std::clamp(c, -50.0, 50.0) : 0;
  p.Delay = p.Delay == p.Delay ? std::clamp(p.Delay, 1.0, 1000.0) : 250;
  if (p.Q < 0 || p.Q > 2) p.Q = 1;
}

std::string xp24State(const xp24P& p) {
  auto o = base::newObj();
  o->Set("Shift", 0.0);
  o->Set("Form", 0.0);
  o->Set("Mix", 0.0);
  o->Set("Fb", 0.0);
  o->Set("Ct", p.Ct);
  o->Set("Delay", p.Delay);
  o->Set("Q", double(p.Q));
  return base::toJSON(base::Value(o));
}

bool xp24ReadState(const std::string& text, xp24P& out) {
  auto [v, ok] = base::parseJSON(text);
  const base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xp24P r;
  r.Delay = 0;
  r.Q = 0;
  struct F {
    const char* k;
    double* d;
  };
  for (F f : {F{"Shift", &r.Shift}, F{"Form", &r.Form}, F{"Mix", &r.Mix}, F{"Fb", &r.Fb}, F{"Ct", &r.Ct},
              F{"Delay", &r.Delay}}) {
    const base::Value* e = o->find(f.k);
    if (!e) continue;
    if (!e->num()) return false;
    *f.d = *e->num();
  }
  if (const base::Value* e = o->find("Q")) {
    const double* q = e->num();
    if (!q) return false;
    // Whole numbers only, checked before the conversion: a huge or NaN value has no integer.
    r.Q = (*q >= -1 && *q <= 3 && *q == std::floor(*q)) ? int64_t(*q) : -1;
  }
  out = r;
  return true;
}

// ---- the processor ----

xp24Proc::xp24Proc(double sampleRate) : sr(sampleRate) {
  int64_t b = 1;
  while (double(b) < 1.1 * sr) b <<= 1;
  for (auto& d : dl) d.assign(size_t(b), 0);
  mask = b - 1;
  for (auto& d : dry) d.assign(4096, 0);
}

void xp24Proc::fresh() {
  for (auto& v : pv)
    if (v) v = xp24NewPV(int(p.Q), sr);
  for (auto& d : dl) std::fill(d.begin(), d.end(), 0.0);
  for (auto& d : dry) std::fill(d.begin(), d.end(), 0.0);
  dw = 0;
  drw = 0;
  n = 0;
  dcur = dtgt;
  lp = dcx = dcy = {};
  pkI = pkW = 0;
}

namespace {
inline double flushTiny(double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; }
}

void xp24Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty()) return;
  const wa::Port& o = out[0];
  if (!ok || !pv[0] || !pv[1]) {
    for (int c = 0; c < o.n; c++) std::fill(o.ch[c], o.ch[c] + wa::Quantum, 0.f);
    return;
  }
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  double ratio = std::pow(2.0, (p.Ct / 100 + std::floor(0.5 + 48 * p.Shift - 24)) / 12);
  double fr = std::pow(2.0, (24 * p.Form - 12) / 12);
  for (auto& v : pv) {
    v->ratio = ratio;
    v->fr = fr;
  }
  double kd = 1 - std::exp(-1 / (0.05 * sr));
  double kl = 1 - std::exp(-56548.66776461628 / sr);
  double g = 0.95 * p.Fb;
  int lat = pv[0]->n;  // the vocoder's delay (xp24Latency)
  for (int i = 0; i < wa::Quantum; i++) {
    double x[2] = {0, 0};
    if (ip && ip->n > 0) {
      x[0] = ip->ch[0][i];
      x[1] = ip->n >= 2 ? ip->ch[1][i] : x[0];
    }
    pkI = std::max({pkI, std::fabs(x[0]), std::fabs(x[1])});
    uint32_t wi = drw & 4095u;
    dry[0][wi] = x[0];
    dry[1][wi] = x[1];
    // The non-negative remainder: in the first frames drw is below the latency.
    uint32_t ri = (drw - uint32_t(lat)) & 4095u;
    double d[2] = {dry[0][ri], dry[1][ri]};
    drw++;
    if (on) {
      dcur += (dtgt - dcur) * kd;
      double pos = double(dw) - dcur;
      double fm = std::floor(pos);
      int64_t m = int64_t(fm);
      double f = pos - fm;
      for (int j = 0; j < 2; j++) {
        auto& L = dl[size_t(j)];
        double a = L[size_t(m & mask)];
        double e = a + (L[size_t((m + 1) & mask)] - a) * f;
        double t = pv[size_t(j)]->tick(e * g + x[j]);
        lp[size_t(j)] = flushTiny(lp[size_t(j)] + kl * (t - lp[size_t(j)]));
        dcy[size_t(j)] = flushTiny(0.995 * dcy[size_t(j)] + (lp[size_t(j)] - dcx[size_t(j)]));
        dcx[size_t(j)] = lp[size_t(j)];
        L[size_t(dw & mask)] = std::tanh(dcy[size_t(j)]);
        pkW = std::max(pkW, std::fabs(t));
        if (j < o.n) o.ch[j][i] = float(p.Mix * t + (1 - p.Mix) * d[j]);
      }
      dw = (dw + 1) & mask;
    } else {
      if (o.n > 0) o.ch[0][i] = float(d[0]);
      if (o.n > 1) o.ch[1][i] = float(d[1]);
    }
  }
  n++;
  if (n % 4 == 0) {
    mail.Put({20 * std::log10(1e-9 + pkI), 20 * std::log10(1e-9 + pkW)});
    pkI = pkW = 0;
  }
}

// ---- the view's geometry ----

std::string xp24Geo::hit(double px, double py) const {
  if (py < 22) return "";
  if (px >= W - 160) return (py >= 24 && py < 72) ? "q" : "";
  if (px < 40 || px > W - 176) return "";
  double s = figS();
  if (std::fabs(px - figX()) < 6 * s + 4 && py > figY() - 22 * s - 4 && py < figY() + 4) return "form";
  if (py > 184) return "delay";
  if (std::fabs(py - y(G())) < 8 && px > x(T(1)) - 8 && px < x(T(2))) return "shift";
  if (px >= x(T(2)) - 4) return "fb";
  return "set";
}

// ---- the device ----

namespace {

// A saved "state" as the stairs take it: its cents, delay and quality, when its delay is above 0.
bool takeState(std::string_view text, xp24P& rec) {
  xp24P st;
  if (!xp24ReadState(std::string(text), st) || !(st.Delay > 0)) return false;
  rec.Ct = st.Ct, rec.Delay = st.Delay, rec.Q = st.Q;
  return true;
}

struct xp24Dev : devices::shellCore<xp24P, 4>, devices::stageState {
  int64_t madeQ = -1;  // quality of the vocoders last made
  std::shared_ptr<xp24Proc> proc;
  wa::GainP in, out;
  double lvIn = -120, lvW = -120;
  devices::fxShellP fr;
  std::function<double()> bpm;
  struct dragT {
    std::string mode;
    double sx = 0, sy = 0;
    xp24P s0;
  };
  std::optional<dragT> drag;

  xp24Geo geo() const {
    xp24Geo g;
    g.p = rec;
    g.W = W;
    g.sr = ac->SampleRate;
    return g;
  }
  double unitMs() const {
    double b = bpm ? bpm() : 0;
    if (!(b > 0) || !std::isfinite(b)) b = 120;
    return 60 / b * 0.125 * 1000;
  }
  void paint(ui::Ctx& c0);
  void press(double x, double y);
  void moveDrag(double x, double y);
  void wheel(double x, double y, double step);
  void dbl(double x, double y);
  std::string cursorAt(double x, double y) const;
  std::string tipAt(double x, double y) const;

  static std::string valText(size_t i, double v) {
    char b[64];
    switch (i) {
      case 0: std::snprintf(b, sizeof b, "shift %+dst", xp24Semis(v)); break;
      case 1: std::snprintf(b, sizeof b, "formant %+.1f", 24 * v - 12); break;
      case 2: std::snprintf(b, sizeof b, "mix %d%%", int(std::floor(100 * v + 0.5))); break;
      default: std::snprintf(b, sizeof b, "feedback %d%%", int(std::floor(95 * v + 0.5))); break;
    }
    return b;
  }

  void copyIn() {
    rec.Shift = ps[0].V, rec.Form = ps[1].V, rec.Mix = ps[2].V, rec.Fb = ps[3].V;
    xp24Norm(rec);
  }

  void apply() {
    copyIn();
    // New vocoders travel in a holder the closure keeps: the audio side swaps them in and leaves
    // the old ones in the holder, which the engine destroys with the closure on the main thread.
    std::shared_ptr<std::array<std::unique_ptr<xp24PV>, 2>> fresh;
    if (rec.Q != madeQ) {
      fresh = std::make_shared<std::array<std::unique_ptr<xp24PV>, 2>>();
      (*fresh)[0] = xp24NewPV(int(rec.Q), ac->SampleRate);
      (*fresh)[1] = xp24NewPV(int(rec.Q), ac->SampleRate);
      madeQ = rec.Q;
    }
    auto p = proc;
    xp24P r = rec;
    bool on = !bypass;
    double tgt = r.Delay / 1000 * ac->SampleRate;
    ac->Send([p, r, on, tgt, fresh] {
      p->p = r;
      p->ok = true;
      p->on = on;
      p->dtgt = tgt;
      if (fresh) {
        std::swap(p->pv[0], (*fresh)[0]);
        std::swap(p->pv[1], (*fresh)[1]);
      }
    });
    devices::frameShow(fr, ps, bypass);
  }

  // "shift" moves in whole semitones.
  void setOne(size_t i, double v) {
    v = devices::clampUnit(v);
    if (i == 0) v = std::floor(48 * v + 0.5) / 48;
    ps[i].V = v;
    apply();
  }
  void randomize() {
    snap();
    static const int shifts[15] = {-24, -12, -12, -7, -5, 3, 4, 5, 7, 7, 12, 12, 12, 19, 24};
    auto u = [] { return base::rnd(); };
    ps[0].V = (shifts[base::rndInt(15)] + 24) / 48.0;
    rec.Ct = u() < 0.3 ? std::floor(0.5 + 40 * u() - 20) : 0;
    ps[1].V = u() < 0.5 ? 0.5 : 0.25 + 0.5 * u();
    ps[2].V = 0.3 + 0.4 * u();
    ps[3].V = u() < 0.5 ? 0 : 0.3 + 0.5 * u();
    rec.Delay = std::min(1000.0, double(1 + base::rndInt(16)) * unitMs());
    apply();
  }
  base::ObjP params(bool defs) const { return savedState(defs, xp24State); }
  void set(const base::Obj& s) {
    if (!readState(s, takeState)) return;
    ps[0].V = std::floor(48 * ps[0].V + 0.5) / 48;
    apply();
  }
};

void xp24Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w;
  double E = W - 176;
  const auto& pal = ui::pal;
  xp24Geo g = geo();
  auto line = [&](const std::string& col, double x0, double y0, double x1, double y1, double w) {
    ui::kitLine(c, {{x0, y0}, {x1, y1}}, col, w);
  };
  auto sgn = [](double v, const char* f) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    std::string s = b;
    return (v >= 0 ? "+" : "") + s;
  };
  for (int st : {-36, -24, -12, 12, 24, 36}) {
    line(pal[4], 40, g.y(st), E, g.y(st), 1);
    ui::kitText(c, sgn(st, "%.0f"), pal[8], 34, g.y(st) + 4, "right");
  }
  line(pal[8], 40, 120, E, 120, 1);
  ui::kitText(c, "0", pal[9], 34, 124, "right");
  for (double t : {0.5, 1.0, 1.5}) {
    line(pal[8], g.x(t), 208, g.x(t), 212, 1);
    char b[16];
    std::snprintf(b, sizeof b, "%.1fs", t);
    ui::kitText(c, b, pal[8], g.x(t) + 4, 208);
  }
  double h = bypass ? 0 : rec.Mix, fb = 0.95 * rec.Fb, G = g.G();
  auto levelCol = [&](double v) -> std::string {
    if (v >= 0.7) return pal[6];
    if (v >= 0.4) return pal[5];
    if (v >= 0.15) return pal[9];
    if (v >= 0.04) return pal[8];
    return "";
  };
  std::string dc = levelCol(1 - h);
  line(dc.empty() ? pal[4] : dc, 40, 120, g.x(g.T(1)), 120, 2);
  auto figure = [&](const std::string& col, double cx, double cy, double s) {
    line(col, cx - 3 * s, cy, cx, cy - 7 * s, 1);
    line(col, cx + 3 * s, cy, cx, cy - 7 * s, 1);
    line(col, cx, cy - 7 * s, cx, cy - 15 * s, 1);
    line(col, cx - 4 * s, cy - 12 * s, cx + 4 * s, cy - 12 * s, 1);
    c.circleStroke(col, cx, cy - 18.5 * s, 3.5 * s, 1);
  };
  figure(pal[9], 56, 119, 1);
  int steps = 0;
  for (int k = 1; k < 64; k++) {
    if (g.T(k) > 2) break;
    double lv = std::pow(fb, k - 1) * h;
    std::string col = levelCol(lv);
    if (col.empty()) break;
    double xk = g.x(g.T(k));
    if (std::fabs(k * G) > 36) {
      double y0 = g.y(std::clamp((k - 1) * G, -36.0, 36.0)), dir = G > 0 ? -1 : 1;
      line(pal[3], xk, y0, xk, y0 + 12 * dir, 1);
      // The head: from 3 px either side, 9 px along, to the tip.
      line(pal[3], xk - 3, y0 + 9 * dir, xk, y0 + 12 * dir, 1);
      line(pal[3], xk + 3, y0 + 9 * dir, xk, y0 + 12 * dir, 1);
      break;
    }
    line(k == 1 ? pal[0] : pal[3], xk, g.y((k - 1) * G), xk, g.y(k * G), k == 1 ? 2 : 1);
    double xe = fb == 0 ? std::min(E, g.x(g.T(1) + std::max(rec.Delay / 1000, 0.1))) : std::min(E, g.x(g.T(k + 1)));
    line(col, xk, g.y(k * G), xe, g.y(k * G), 2);
    steps++;
    if (fb == 0) break;
  }
  if ((fb == 0 || steps < 2) && g.x(g.T(2)) <= E) line(pal[4], g.x(g.T(2)), g.y(G), g.x(g.T(2)), g.y(2 * G), 1);
  figure(pal[1], g.figX(), g.figY(), g.figS());
  double x1 = g.x(g.T(1)), x2 = std::min(E, g.x(g.T(2)));
  line(pal[5], x1, 196, x2, 196, 1);
  line(pal[5], x1, 192, x1, 200, 1);
  line(pal[5], x2, 192, x2, 200, 1);
  ui::kitText(c, "delay " + std::to_string(int(std::floor(rec.Delay + 0.5))) + "ms", pal[5], x2 + 6, 200);
  double xc = W - 160;
  for (int j = 0; j < 3; j++) {
    int ms = int(std::floor(1000.0 * xp24Latency(j) / ac->SampleRate + 0.5));
    ui::kitText(c, std::string(xp24Quality[size_t(j)].name) + " " + std::to_string(ms) + "ms", j == rec.Q ? pal[6] : pal[9],
                xc, 36 + 16 * j);
  }
  int semis = xp24Semis(rec.Shift);
  ui::kitText(c, "shift " + sgn(semis, "%.0f") + "st " + sgn(rec.Ct, "%.0f") + "ct", pal[0], xc, 100);
  ui::kitText(c, "formant " + sgn(24 * rec.Form - 12, "%.1f") + "st", pal[1], xc, 116);
  ui::kitText(c, "delay " + std::to_string(int(std::floor(rec.Delay + 0.5))) + "ms", pal[5], xc, 132);
  ui::kitText(c, "echoes " + std::to_string(steps), pal[3], xc, 148);
  for (int m = 0; m < 2; m++) {
    double y = m == 0 ? 184 : 204, db = m == 0 ? lvIn : lvW;
    line(pal[4], xc, y, xc + 144, y, 2);
    if (db > -60 && !bypass) line(pal[5], xc, y, xc + 144 * std::clamp((60 + db) / 60, 0.0, 1.0), y, 2);
    ui::kitText(c, m == 0 ? "in" : "out", pal[9], xc, y + 12);
  }
  double L = g.L();
  std::string sum = sgn(semis, "%.0f") + "st " + sgn(rec.Ct, "%.0f") + "ct  formant " + sgn(24 * rec.Form - 12, "%.1f") +
                    "  " + xp24Quality[size_t(rec.Q)].name + " " + std::to_string(int(std::floor(1000 * L + 0.5))) +
                    "ms late";
  if (fb > 0)
    sum += "  " + std::to_string(steps) + " steps every " + std::to_string(int(std::floor(0.5 + 1000 * L + rec.Delay))) + "ms";
  if (bypass) sum += "  bypassed";
  ui::kitText(c, sum, pal[5], 8, 16);
  if (hover && !drag) {
    std::string it = g.hit(hx, hy);
    if (it == "fb") ui::kitText(c, "feedback " + std::to_string(int(std::floor(100 * fb + 0.5))) + "%", pal[3], hx + 12, hy - 12);
    else if (it == "set") {
      double st = std::clamp(std::floor(0.5 + (120 - hy) * 72 / 184), -24.0, 24.0);
      ui::kitText(c, sgn(st, "%.0f") + "st", pal[0], hx + 12, hy - 12);
    }
  }
}

void xp24Dev::press(double x, double y) {
  std::string it = geo().hit(x, y);
  if (it.empty()) return;
  snap();
  if (it == "q") {
    rec.Q = int64_t(std::clamp(std::floor((y - 24) / 16), 0.0, 2.0));
    apply();
    return;
  }
  drag = dragT{it, x, y, rec};
  if (it == "set") moveDrag(x, y);
}

void xp24Dev::moveDrag(double x, double y) {
  const dragT& d = *drag;
  double dy = d.sy - y;
  if (d.mode == "fb") ps[3].V = std::clamp(d.s0.Fb + dy / 120, 0.0, 1.0);
  else if (d.mode == "set") ps[0].V = (std::clamp(std::floor((120 - y) * 72 / 184 + 0.5), -24.0, 24.0) + 24) / 48;
  else if (d.mode == "form") ps[1].V = std::clamp(d.s0.Form + 0.125 * dy / 24, 0.0, 1.0);
  else if (d.mode == "delay") {
    double ms = d.s0.Delay + (x - d.sx) / (W - 216) * 2000;
    if (!shift) {
      double u = unitMs();
      ms = std::max(u, u * std::floor(0.5 + ms / u));
    }
    rec.Delay = std::clamp(ms, 1.0, 1000.0);
  } else if (d.mode == "shift") {
    double o = std::floor(0.5 + 48 * d.s0.Shift - 24);
    if (shift) {
      double c = dy + d.s0.Ct;
      while (c > 50 && o < 24) c -= 100, o += 1;
      while (c < -50 && o > -24) c += 100, o -= 1;
      ps[0].V = (24 + o) / 48;
      rec.Ct = std::clamp(c, -50.0, 50.0);
    } else {
      ps[0].V = (std::clamp(std::floor(72 * dy / 184 + o + 0.5), -24.0, 24.0) + 24) / 48;
    }
  }
  apply();
}

void xp24Dev::wheel(double x, double, double step) {
  if (x >= W - 160) return;
  snap();
  double c = rec.Ct - step * (shift ? 5 : 1);
  double o = std::floor(0.5 + 48 * ps[0].V - 24);
  if (c > 50 && o < 24) c -= 100, o += 1;
  if (c < -50 && o > -24) c += 100, o -= 1;
  ps[0].V = (24 + o) / 48;
  rec.Ct = std::clamp(c, -50.0, 50.0);
  apply();
}

void xp24Dev::dbl(double x, double y) {
  std::string it = geo().hit(x, y);
  if (it == "fb") ps[3].V = 0;
  else if (it == "form") ps[1].V = 0.5;
  else if (it == "delay") rec.Delay = rec0.Delay;
  else if (it == "shift") ps[0].V = 0.5, rec.Ct = 0;
  else return;
  apply();
}

std::string xp24Dev::cursorAt(double x, double y) const {
  static const std::map<std::string, std::string> cursors = {
      {"q", "pointer"}, {"delay", "ew-resize"}, {"fb", "ns-resize"}, {"set", "ns-resize"},
      {"form", "ns-resize"}, {"shift", "ns-resize"}};
  auto it = cursors.find(geo().hit(x, y));
  return it == cursors.end() ? "default" : it->second;
}

std::string xp24Dev::tipAt(double x, double y) const {
  static const std::map<std::string, std::string> tips = {
      {"q", "quality: a longer window sounds smoother but comes later. the number is the delay it adds"},
      {"form", "formant: drag the figure up to make it smaller, down to make it bigger. the pitch stays. double "
               "click for its own size"},
      {"delay", "delay: the time between echoes, the run of each step. drag left or right. it snaps to 1/32 "
                "notes, hold shift for free time"},
      {"shift", "shift: drag the step up or down in semitones. hold shift for cents. the wheel adds cents. double "
                "click for 0"},
      {"fb", "feedback: drag up for more echoes. each one climbs another step"},
      {"set", "click or drag to put the first step at that height. the wheel adds cents"}};
  auto it = tips.find(geo().hit(x, y));
  return it == tips.end() ? std::string() : it->second;
}

}  // namespace

devices::InstP xp24Create(devices::Host& h) {
  auto D = std::make_shared<xp24Dev>();
  D->ac = h.ac;
  D->bpm = h.bpm;
  D->ps = {devices::mkParam("shift", 0.75), devices::mkParam("formant", 0.5), devices::mkParam("mix", 0.5),
           devices::mkParam("feedback", 0)};
  devices::applyPreset(h, D->ps);

  // The record from the saved settings: "state", then the older single keys over it.
  D->rec = xp24P{};
  D->rec.Shift = D->ps[0].V, D->rec.Form = D->ps[1].V, D->rec.Mix = D->ps[2].V, D->rec.Fb = D->ps[3].V;
  if (h.preset) {
    const base::Obj& s = *h.preset;
    if (auto [t, ok] = s.Str("state"); ok) takeState(t, D->rec);
    double v;
    if (devices::numAt(s, "cents", v)) D->rec.Ct = v;
    if (devices::numAt(s, "delayMs", v)) D->rec.Delay = v;
    // Checked before the conversion: a huge or NaN number has no integer (it becomes the default).
    if (const base::Value* q = s.find("quality"); q && q->num()) {
      double n = *q->num();
      // Truncated towards zero: -0.5 is quality 0.
      D->rec.Q = (n > -1 && n < 3) ? int64_t(n) : 1;
    }
    if (const base::Value* b = s.find("bypass"); b && !b->isNull()) {
      bool on = true;
      if (const bool* x = b->boolean()) on = *x;
      else if (const double* x = b->num()) on = *x != 0 && *x == *x;
      else if (const int64_t* x = b->integer()) on = *x != 0;
      else if (const std::string* x = b->str()) on = !x->empty();
      D->bypass = on;
    }
  }
  D->rec0 = D->rec;

  auto& ac = *h.ac;
  D->proc = std::make_shared<xp24Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->in->Connect(node);
  node->Connect(D->out);
  std::weak_ptr<xp24Dev> W = D;
  D->proc->mail.Init(*node, [W](const std::array<double, 2>& v) {
    if (auto d = W.lock()) d->lvIn = v[0], d->lvW = v[1];
  });

  devices::fxShellCfg cf;
  cf.code = "xp-24";
  cf.label = "stairs";
  for (size_t i = 0; i < 4; i++) cf.fmt.push_back([i](double v) { return xp24Dev::valText(i, v); });
  cf.tips = {"shift: how many semitones the first step goes up or down. drag the blue step. the wheel adds cents",
             "formant: the size of the singer, apart from the pitch. a small figure sounds small, a big one sounds "
             "big. drag the green figure",
             "mix: the plain sound against the shifted one",
             "feedback: each echo goes through the shifter again and climbs one more step. drag the orange stairs "
             "up or down"};
  cf.widths = {80, 104, 64, 104};
  auto in = devices::frameShell(h, D, cf, &xp24Dev::apply, D->fr);
  devices::stageEvents(D);
  devices::stageKeys(D, 0, 3, &xp24Dev::apply);
  D->apply();

  in->latency = [W] {
    auto d = W.lock();
    return d ? xp24Latency(int(d->rec.Q)) : 0;
  };
  in->draw = [D] {};
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace timefx
