// The drum voice engine: the hit, its five sound models and noise filter, and the curve builders.
#include <cmath>

#include "base/random.h"
#include "builtin/drums/drums.h"

namespace drums {

const char* const voiceNames[kVoices] = {"kick", "snare", "clap", "hat", "open", "tom", "rim", "cow"};
const char* const modelNames[5] = {"ping", "twin", "metal", "osc", "smp"};
const char* const waveNames[3] = {"sine", "tri", "saw"};
const char* const modeNames[3] = {"lp", "bp", "hp"};
const double metalRatios[6] = {1.0, 1.4827, 1.8003, 2.546, 2.6303, 3.8968};

xd8Snd soundOf(const xd8V& v) {
  xd8Snd s;
  s.Model = v.Model, s.Wave = v.Wave, s.Sq = v.Sq, s.Nmode = v.Nmode;
  s.F = v.F, s.Len = v.Len, s.Nf = v.Nf, s.Nq = v.Nq, s.Lvl = v.Lvl;
  s.Pe = v.Pe, s.Ae = v.Ae, s.Ne = v.Ne;
  return s;
}

void xd8NewHit(xd8Hit& h, const xd8Snd& v, int vi, double vel, double sr, int32_t seed, const xd8Smp* smp) {
  h = xd8Hit{};
  h.v = v;
  h.vi = vi;
  h.vel = vel;
  h.sr = sr;
  // Saved and generated voices keep their length within 0.02..2 s; the bound here only keeps a
  // hand-made record from asking for more samples than an index holds.
  double len = std::isfinite(v.Len) ? std::clamp(v.Len, 0.0, 60.0) : 0;
  h.n = std::max<int64_t>(16, int64_t(std::floor(len * sr + 0.5)));
  h.seed = seed == 0 ? 1 : seed;
  h.q = std::clamp(0.45 * M_PI * v.Len * v.F, 1.5, 300.0);
  if (!std::isfinite(h.q)) h.q = 1.5;
  h.ng = std::tan(M_PI * std::min(v.Nf, 0.45 * sr) / sr);
  h.nk = 2 - 1.9 * v.Nq;
  h.fade = std::max<int64_t>(8, int64_t(std::floor(0.003 * sr + 0.5)));
  h.smp = smp;
}

namespace {

inline double look(const xd8Curve& P, double b) {
  double p = 47 * b;
  int c = int(p);
  if (c < 47) return P[size_t(c)] + (p - c) * (P[size_t(c) + 1] - P[size_t(c)]);
  return P[47];
}

// One step of the trapezoidal state-variable filter; `a` is 1 / (1 + g (g + k)) of its g and k.
// Returns the band output, the low one through `low`.
inline double svf(double& ic1, double& ic2, double x, double g, double a, double& low) {
  double band = a * g * (x - ic2) + a * ic1;
  ic1 = 2 * band - ic1;
  low = ic2 + g * band;
  ic2 = 2 * low - ic2;
  return band;
}

inline double svfA(double g, double k) { return 1 / (1 + g * (g + k)); }

// tan x within two units in the last place of the library's, several times faster: the
// resonators ask for it at every sample of a pitch sweep. A rational form on [-pi/4, pi/4], and
// the reciprocal of it at pi/2 - x above, up to 1.5 (the pitch stays under 0.4 of the rate, x under
// 0.4 pi); anything else goes to the library.
inline double tanOf(double x) {
  if (!(x >= -0.78539816339744830962 && x < 1.5)) return std::tan(x);
  const double P0 = -1.30936939181383777646E4, P1 = 1.15351664838587416140E6, P2 = -1.79565251976484877988E7;
  const double Q0 = 1.36812963470692954678E4, Q1 = -1.32089234440210967447E6, Q2 = 2.50083801823357915839E7,
               Q3 = -5.38695755929454629881E7;
  const bool big = x > 0.78539816339744830962;
  // pi/2 - x in two parts: the first difference is exact above pi/4.
  const double y = big ? (1.5707963267948966 - x) + 6.123233995736766e-17 : x;
  const double z = y * y;
  const double p = (P0 * z + P1) * z + P2;
  const double q = (((z + Q0) * z + Q1) * z + Q2) * z + Q3;
  const double n = y * q + y * z * p;
  return big ? q / n : n / q;
}

// How many samples the hit has left before the processor drops it, at most `frames`: the end, or
// a forced fade (which then runs out with its last sample). A fade that starts at 1 without the
// mark of one underway never runs out: it only silences one sample.
inline int64_t leftOf(const xd8Hit& h, int64_t frames) {
  if (h.i >= h.n || (h.kill == 0 && h.killed)) return 0;
  int64_t m = std::min(frames, h.n - h.i);
  if (h.kill >= 2 || (h.kill == 1 && h.killed)) m = std::min<int64_t>(m, h.kill);
  return m;
}

constexpr int kBlock = 128;

// The hit's samples for one model (M), wave (W, the oscillator model's) and noise mode (NM). A
// block first takes what depends only on the position (the curves, the pitch, the resonators'
// tangents, the oscillator's sine), whose slow calls then run side by side instead of one after
// the other behind each sample's recursion; then the recursions, with the hit's state held
// in locals. With `proc` it stops where the processor drops the hit (leftOf).
template <int M, int W, int NM>
int runHit(xd8Hit& h, double* out, int frames, bool proc) {
  const xd8Snd& v = h.v;
  const double sr = h.sr, F = v.F, lvl = v.Lvl, vel = h.vel, top = 0.4 * sr;
  const int64_t n = h.n, fade = h.fade;
  const int total = proc ? int(leftOf(h, frames)) : frames;
  int64_t i = h.i;
  int32_t seed = h.seed;
  int kill = h.kill;
  bool killed = h.killed;
  double s0 = h.s[0], s1 = h.s[1], s2 = h.s[2], s3 = h.s[3], s4 = h.s[4], s5 = h.s[5];
  double lpo = h.lpo;
  const double ng = h.ng, nk = h.nk, na = svfA(ng, nk);
  const double k1 = 1 / h.q, k2 = 1.6 / h.q;
  double gl = h.gl, g1 = h.g1, g2 = h.g2;
  // The metal model's phase steps, kept for as long as the pitch holds.
  const int sq = std::clamp(v.Sq, 1, 6);
  double ph[6];
  for (int k = 0; k < 6; k++) ph[k] = h.ph[k];
  double ml = -1, inc[6] = {};
  const xd8Smp* smp = h.smp;
  double ae[kBlock], ne[kBlock], l[kBlock], ga[kBlock], aa[kBlock], gb[kBlock], ab[kBlock];
  for (int at = 0; at < total;) {
    const int m = std::min(kBlock, total - at);
    for (int f = 0; f < m; f++) {
      double b = double(i + f) / double(n);
      double pe = look(v.Pe, b);
      ae[f] = look(v.Ae, b), ne[f] = look(v.Ne, b);
      l[f] = std::min(top, pe == 0 ? F : F * std::exp2(36 * pe / 12));
    }
    if constexpr (M == 0 || M == 1) {
      // A flat stretch of the pitch asks for the same tangents again.
      for (int f = 0; f < m; f++) {
        if (l[f] != gl) {
          gl = l[f];
          g1 = tanOf(M_PI * gl / sr);
          if constexpr (M == 1) g2 = tanOf(std::min(top, 1.83 * gl) * M_PI / sr);
        }
        ga[f] = g1, gb[f] = g2;
      }
      for (int f = 0; f < m; f++) aa[f] = svfA(ga[f], k1);
      if constexpr (M == 1)
        for (int f = 0; f < m; f++) ab[f] = svfA(gb[f], k2);
    } else if constexpr (M != 2 && M != 4) {
      // The oscillator: its phase, then its wave (aa).
      for (int f = 0; f < m; f++) {
        ph[0] += l[f] / sr;
        if (ph[0] >= 1) ph[0] -= 1;
        aa[f] = ph[0];
      }
      for (int f = 0; f < m; f++) {
        double p = aa[f];
        if constexpr (W == 0)
          aa[f] = std::sin(2 * M_PI * p);
        else if constexpr (W == 1)
          aa[f] = p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
        else
          aa[f] = 1 - 2 * p;
      }
    }
    for (int f = 0; f < m; f++, i++) {
      // xorshift with int32 meaning: shifts left on the unsigned bits, arithmetic shift right.
      uint32_t u = uint32_t(seed);
      u ^= u << 13;
      seed = int32_t(u);
      seed ^= seed >> 17;
      u = uint32_t(seed);
      u ^= u << 5;
      seed = int32_t(u);
      double w = seed / 2147483648.0;
      double r = 0;
      if constexpr (M == 0 || M == 1) {
        double lo, g = ga[f];
        r = svf(s0, s1, i == 0 ? 0.5 / g : 0, g, aa[f], lo);
        if constexpr (M == 1) {
          double r2 = svf(s2, s3, i == 0 ? 0.5 / gb[f] : 0, gb[f], ab[f], lo);
          r = 0.6 * r + 0.5 * r2;
        }
      } else if constexpr (M == 2) {
        if (l[f] != ml) {
          ml = l[f];
          for (int k = 0; k < sq; k++) inc[k] = ml * metalRatios[k] / sr;
        }
        double sum = 0;
        for (int k = 0; k < sq; k++) {
          ph[k] += inc[k];
          if (ph[k] >= 1) ph[k] = ph[k] - std::floor(ph[k]);
          sum += ph[k] < 0.5 ? 1 : -1;
        }
        r = sum / sq;
      } else if constexpr (M == 4) {
        if (smp) {
          double p = ph[0];
          // The read position only moves forward from 0, but a hostile rate must never reach
          // below the first point.
          if (p >= 0) {
            double jf = std::floor(p);
            size_t len = smp->x.size();
            if (len >= 2 && jf < double(len - 1)) {
              size_t j = size_t(jf);
              r = smp->x[j] + (smp->x[j + 1] - smp->x[j]) * (p - jf);
            }
          }
          ph[0] = p + (l[f] / smpBase) * smp->sr / sr;
        }
      } else {
        r = aa[f];
      }
      // The noise filter: low, band (gain-matched) or high pass.
      double x = M == 2 ? r * ae[f] + 0.7 * w * ne[f] : w * ne[f];
      double band = svf(s4, s5, x, ng, na, lpo);
      double fo = NM == 0 ? lpo : NM == 1 ? nk * band : x - nk * band - lpo;
      double t = M == 2 ? fo * 1.6 : r * ae[f] + 1.4 * fo;
      double uf = n - i < fade ? double(n - i) / double(fade) : 1;
      if (kill > 0) {
        kill--;
        uf *= kill / 200.0;
      }
      out[at + f] = uf * lvl * t * vel;
      if (proc && kill == 1) killed = true;
    }
    at += m;
  }
  h.i = i, h.seed = seed, h.kill = kill, h.killed = killed;
  h.s[0] = s0, h.s[1] = s1, h.s[2] = s2, h.s[3] = s3, h.s[4] = s4, h.s[5] = s5;
  h.lpo = lpo, h.gl = gl, h.g1 = g1, h.g2 = g2;
  for (int k = 0; k < 6; k++) h.ph[k] = ph[k];
  return total;
}

using runFn = int (*)(xd8Hit&, double*, int, bool);

template <int M, int W>
constexpr std::array<runFn, 3> modes() {
  return {runHit<M, W, 0>, runHit<M, W, 1>, runHit<M, W, 2>};
}

// By model and noise mode; the oscillator model by its wave too (rows 3..5). The wave of the
// other models is never read.
constexpr std::array<std::array<runFn, 3>, 7> kernels = {
    modes<0, 0>(), modes<1, 0>(), modes<2, 0>(), modes<3, 0>(), modes<3, 1>(), modes<3, 2>(), modes<4, 0>(),
};

runFn kernelOf(const xd8Snd& v) {
  // Any model outside 0..4 runs as the oscillator, any noise mode past 1 and any wave past 1 as
  // the last of theirs.
  int m = v.Model;
  int row = m == 0 || m == 1 || m == 2 ? m : m == 4 ? 6 : 3 + (v.Wave == 0 ? 0 : v.Wave == 1 ? 1 : 2);
  int mode = v.Nmode == 0 ? 0 : v.Nmode == 1 ? 1 : 2;
  return kernels[size_t(row)][size_t(mode)];
}

}  // namespace

double xd8Hit::sample() {
  double x = 0;
  kernelOf(v)(*this, &x, 1, false);
  return x;
}

int xd8Hit::run(double* out, int frames) { return kernelOf(v)(*this, out, frames, true); }

std::vector<float> xd8Render(const xd8Smp* smp, double sr, const xd8V& v) {
  xd8Hit h;
  xd8NewHit(h, soundOf(v), 0, 1, sr, 12345, smp);
  std::vector<float> out(size_t(h.n));
  runFn run = kernelOf(h.v);
  double buf[kBlock];
  for (size_t at = 0; at < out.size();) {
    int m = int(std::min<size_t>(kBlock, out.size() - at));
    run(h, buf, m, false);
    for (int k = 0; k < m; k++) out[at + size_t(k)] = float(buf[k]);
    at += size_t(m);
  }
  return out;
}

double curveAt(const xd8Curve& c, double p) {
  if (!(p > 0)) return c[0];
  if (p >= 1) return c[47];
  return look(c, p);
}

// ---- curve builders ----

xd8Curve xd8E(const xd8Shape& shape) {
  xd8Curve P{};
  for (int j = 0; j < kPts; j++) P[size_t(j)] = std::clamp(shape(j / 47.0), 0.0, 1.0);
  return P;
}

xd8Shape xd8Ex(double a, double k) {
  return [a, k](double x) { return a * std::exp(-k * x); };
}

xd8Shape xd8Click(double w, double a) {
  return [w, a](double x) { return x < w ? a * (1 - x / w) : 0.0; };
}

xd8Shape xd8Bursts(int count, double gap, double k) {
  return [count, gap, k](double x) {
    double best = 0;
    for (int j = 0; j < count; j++) {
      double s = j * gap;
      if (s > x) continue;
      double v = j == count - 1 ? std::exp(-(x - s) * k) : 0.8 * std::exp(-(x - s) * 60);
      best = std::max(best, v);
    }
    return best;
  };
}

xd8Shape xd8Wobble(xd8Shape shape, double p) {
  double r = base::rnd();
  if (!(r <= p)) return shape;
  double c = 2 + double(base::rndInt(5));
  double d = 0.05 + 0.2 * base::rnd();
  return [shape = std::move(shape), c, d](double x) {
    return std::clamp(shape(x) + d * std::sin(2 * M_PI * c * x) * std::exp(-3 * x), 0.0, 1.0);
  };
}

xd8Curve xd8Dec(double lo, double hi, double a) {
  double k = lo + base::rnd() * (hi - lo);
  double r2 = base::rnd();
  xd8Shape s;
  if (r2 < 0.5) {
    s = [a, k](double x) { return a * std::exp(-k * x); };
  } else if (r2 < 0.7) {
    double h = 0.1 + 0.5 * base::rnd();
    s = [a, h](double x) { return x < h ? a : a * (1 - (x - h) / (1 - h)); };
  } else if (r2 < 0.9) {
    double c = 0.15 + 0.35 * base::rnd();
    double fast = k * (1.5 + 1.5 * base::rnd());
    double slow = 1.5 + 3.5 * base::rnd();
    s = [a, c, fast, slow](double x) { return a * (c * std::exp(-slow * x) + (1 - c) * std::exp(-fast * x)); };
  } else {
    double p = 0.6 + 2.4 * base::rnd();
    s = [a, p](double x) { return a * std::pow(1 - x, p); };
  }
  return xd8E(xd8Wobble(std::move(s), 0.2));
}

xd8Curve xd8PDrop(double k0, double k1, double a0, double a1) {
  double k = k0 + base::rnd() * (k1 - k0);
  double a = a0 + base::rnd() * (a1 - a0);
  return xd8E(xd8Wobble(xd8Ex(a, k), 0.2));
}

xd8Curve xd8PLine(double a0, double a1) {
  double a = a0 + base::rnd() * (a1 - a0);
  return xd8E([a](double x) { return a * (1 - x); });
}

xd8Curve xd8PClick(double a) {
  double r1 = base::rnd();
  double r2 = base::rnd();
  return xd8E(xd8Click(0.005 + 0.055 * r2, r1 * a));
}

}  // namespace drums
