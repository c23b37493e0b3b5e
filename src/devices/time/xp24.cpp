// The pitch-stepping echo "xp-24": a phase vocoder inside a feedback delay, so every repeat is
// shifted once more.
#include <algorithm>
#include <cmath>

#include "devices/time/time.h"

namespace timefx {

// Shifts pitch in overlapping spectral frames and feeds the result back through a delay line.
// Process pushes each sample plus the delayed echo into one xp24PV per channel; tick collects
// input and calls frame once per hop, which analyses, moves bins and resynthesises. The shifted
// sample goes to the output and, filtered and limited, into the delay line. An xp24FFT must come
// from xp24NewFFT and an xp24PV from xp24NewPV, as their tables and buffers are sized there.
// xp24Norm brings a settings record, such as one from xp24ReadState, into range.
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
  // n must be a power of two. rev holds each index with its bits reversed: for n = 8, 3 (011) maps
  // to 6 (110).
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
  return f;
}

// Works in place and leaves the inverse unscaled; frame divides by n in its own factor.
void xp24FFT::run(double* re, double* im, bool inverse) const {
  for (int i = 0; i < n; i++) {
    int r = rev[size_t(i)];
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (int s = 2; s <= n; s *= 2) {
    int h = s / 2, step = n / s;
    for (int b = 0; b < n; b += s)
      for (int k = 0; k < h; k++) {
        int t = step * k;
        double wr = cs[size_t(t)], wi = inverse ? -sn[size_t(t)] : sn[size_t(t)];
        int a = b + k, c = b + k + h;
        double xr = re[c], xi = im[c];
        double tr = xr * wr - xi * wi, ti = xr * wi + xi * wr;
        // The c half is written first because it needs re[a] and im[a] before they change.
        re[c] = re[a] - tr;
        im[c] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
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
  // Envelope smoothing radius in bins: at 48000 Hz and n = 1024 a bin is 46.875 Hz wide, so 260
  // gives 6; it is at least 2.
  v->rb = std::max(2, int(std::floor(260 / (sampleRate / n) + 0.5)));
  v->fft = xp24NewFFT(n);
  size_t N = size_t(n), H = size_t(n / 2 + 1);
  v->win.resize(N);
  // Dividing by n, not n - 1, makes the squared windows of overlapping frames add up to a
  // constant.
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

void xp24PV::frame() {
  const double tau = 2 * M_PI;
  const double expect = tau * hop / n;
  int half = n / 2;
  for (int i = 0; i < n; i++) {
    re[size_t(i)] = win[size_t(i)] * inF[size_t(i)];
    im[size_t(i)] = 0;
  }
  fft.run(re.data(), im.data(), false);
  for (int i = 0; i <= half; i++) {
    size_t I = size_t(i);
    double r = re[I], m = im[I];
    aMag[I] = std::sqrt(r * r + m * m);
    double phi = std::atan2(m, r);
    // A tone centred on bin i advances i * expect per hop; the rest, wrapped to half a turn either
    // way, is its offset from the centre. With os = 4, a quarter turn is one bin.
    double d = phi - lastPh[I] - i * expect;
    lastPh[I] = phi;
    d -= tau * std::round(d / tau);
    aFrq[I] = i + d * os / tau;
    lm[I] = std::log(1e-9 + aMag[I]);
    sMag[I] = 0;
    sFrq[I] = 0;
  }
  box(lm.data(), sm.data(), half + 1);
  box(sm.data(), env.data(), half + 1);
  for (int i = 0; i <= half; i++) env[size_t(i)] = std::exp(env[size_t(i)]);
  for (int i = 0; i <= half; i++) {
    // A ratio that is not finite maps nothing: the comparison below fails for NaN as well.
    double kk = std::trunc(i * ratio + 0.5);
    if (!(kk <= half)) break;
    if (kk < 0) continue;
    size_t k = size_t(kk);
    // Dividing by the envelope leaves the fine structure, which can then move without the
    // formants. At ratio 0.5 bins 1 and 2 both land on 1: the magnitudes add, and the frequency
    // comes from the later one.
    sMag[k] += aMag[size_t(i)] / env[size_t(i)];
    sFrq[k] = ratio * aFrq[size_t(i)];
  }
  for (int i = 0; i <= half; i++) {
    size_t I = size_t(i);
    // Bin i takes the envelope from i / fr, so fr = 2 puts the value of bin 50 at bin 100 whatever
    // the pitch ratio.
    double d = i / fr, e;
    if (d >= half) e = env[size_t(half)];
    else if (d <= 0 || !(d == d)) e = env[0];
    else {
      int fl = int(std::floor(d));
      e = env[size_t(fl)] + (d - fl) * (env[size_t(fl + 1)] - env[size_t(fl)]);
    }
    double m = e * sMag[I];
    double p = sumPh[I] + i * expect + (sFrq[I] - i) * tau / os;
    p -= tau * std::floor(p / tau);
    // sumPh carries over to later frames, so a value that is not finite would otherwise stay in
    // the bin.
    if (!std::isfinite(p)) p = 0;
    sumPh[I] = p;
    re[I] = m * std::cos(p);
    im[I] = m * std::sin(p);
  }
  im[0] = 0;
  im[size_t(half)] = 0;
  for (int i = 1; i < half; i++) {
    // The mirrored conjugate half makes the inverse transform real, so im can be ignored
    // afterwards.
    re[size_t(n - i)] = re[size_t(i)];
    im[size_t(n - i)] = -im[size_t(i)];
  }
  fft.run(re.data(), im.data(), true);
  // Undoes the unscaled inverse (n) and the overlapped squared Hann windows, whose sum is os *
  // 0.375.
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
  // NaN becomes 250, while 0, as left by a record without Delay, becomes 1.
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

// On failure out is left untouched. Missing entries read as 0, and a fractional or far-off Q as
// -1, which xp24Norm turns into 1.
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
  // The length is a power of two, so & mask can wrap indices, even negative ones; at 48000 Hz it
  // is 65536, above the 52800 needed.
  mask = b - 1;
  for (auto& d : dry) d.assign(4096, 0);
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
      // Gliding towards dtgt moves the read point gradually, so a new delay time bends the echo's
      // pitch instead of jumping.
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
        // Takes out DC, which would build up in the loop; tanh then bounds what is stored to
        // -1..1.
        dcy[size_t(j)] = flushTiny(0.995 * dcy[size_t(j)] + (lp[size_t(j)] - dcx[size_t(j)]));
        dcx[size_t(j)] = lp[size_t(j)];
        L[size_t(dw & mask)] = std::tanh(dcy[size_t(j)]);
        pkW = std::max(pkW, std::fabs(t));
        if (j < o.n) o.ch[j][i] = float(p.Mix * t + (1 - p.Mix) * d[j]);
      }
      dw = (dw + 1) & mask;
    } else {
      // While off, the dry signal keeps the vocoder's latency, so switching does not shift it in
      // time.
      if (o.n > 0) o.ch[0][i] = float(d[0]);
      if (o.n > 1) o.ch[1][i] = float(d[1]);
    }
  }
  n++;
  if (n % 4 == 0) {
    // The added 1e-9 makes silence read -180 dB instead of minus infinity.
    mail.Put({20 * std::log10(1e-9 + pkI), 20 * std::log10(1e-9 + pkW)});
    pkI = pkW = 0;
  }
}

}  // namespace timefx
