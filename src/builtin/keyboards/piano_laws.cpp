// The modelled piano's laws of the key number, its random offsets and board modes, the course and
// board tables, the hammer pulse and the bundle build. Pure functions; xkTable and xkHammerF
// allocate nothing (the processor calls them to retune a course and to strike).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/keyboards/piano.h"

namespace keyboards {

namespace {
constexpr double pi = std::numbers::pi;
}

bool operator==(const xkP& a, const xkP& b) {
  return a.Hard == b.Hard && a.Detune == b.Detune && a.Stiff == b.Stiff && a.Pedal == b.Pedal && a.Uni == b.Uni &&
         a.Strike == b.Strike && a.Sustain == b.Sustain && a.Bright == b.Bright && a.Board == b.Board &&
         a.Noise == b.Noise && a.Drift == b.Drift && a.Res == b.Res && a.Room == b.Room && a.Seed == b.Seed &&
         a.Arch == b.Arch;
}

// Zeroes the fields that xkTable and xkBoardTab do not read, so two settings that differ only
// there give equal keys. A field that either of them starts to read must not be cleared here, or
// tables built from an old value would pass for current.
xkP xkTableKey(const xkP& p) {
  xkP k = p;
  k.Pedal = k.Noise = k.Res = k.Room = 0;
  k.Arch.clear();
  return k;
}

const std::vector<std::pair<std::string, xkArch>>& xkArchs() {
  static const std::vector<std::pair<std::string, xkArch>> t = {
      {"concert grand",
       {{{{0.38, 0.52}, {0.12, 0.21}, {0.22, 0.30}, {0, 0.10}, {0.115, 0.128}, {1.00, 1.25}, {0.55, 0.70},
          {0.78, 0.95}, {0.20, 0.34}, {0.04, 0.10}, {0.80, 1.10}, {0.30, 0.45}}},
        {3, 3}}},
      {"parlor upright",
       {{{{0.45, 0.62}, {0.14, 0.28}, {0.36, 0.50}, {0, 0.15}, {0.12, 0.14}, {0.60, 0.85}, {0.40, 0.60},
          {0.42, 0.60}, {0.35, 0.55}, {0.12, 0.30}, {0.60, 1.00}, {0.10, 0.25}}},
        {2, 3}}},
      {"honky-tonk",
       {{{{0.60, 0.85}, {0.55, 0.82}, {0.35, 0.55}, {0, 0.20}, {0.11, 0.14}, {0.50, 0.75}, {0.45, 0.70},
          {0.30, 0.50}, {0.45, 0.75}, {0.40, 0.80}, {0.60, 1.00}, {0.10, 0.25}}},
        {2, 3}}},
      {"felt piano",
       {{{{0, 0.12}, {0.08, 0.22}, {0.22, 0.40}, {0.15, 0.50}, {0.12, 0.135}, {0.60, 0.95}, {0.30, 0.50},
          {0.50, 0.80}, {0.70, 1.00}, {0.06, 0.25}, {0.80, 1.20}, {0.30, 0.60}}},
        {2, 3}}},
      {"toy piano",
       {{{{0.85, 1.00}, {0, 0.30}, {0.88, 1.00}, {0, 0.15}, {0.20, 0.30}, {0.25, 0.45}, {0.60, 0.90},
          {0, 0.15}, {0.40, 0.70}, {0.30, 0.70}, {0.40, 0.80}, {0.05, 0.20}}},
        {1, 1}}},
      {"tack piano",
       {{{{0.92, 1.00}, {0.25, 0.45}, {0.42, 0.60}, {0, 0.20}, {0.10, 0.13}, {0.45, 0.70}, {0.70, 0.95},
          {0.30, 0.60}, {0.60, 0.90}, {0.20, 0.45}, {0.60, 1.00}, {0.10, 0.30}}},
        {2, 3}}},
  };
  return t;
}

// The state moves on by a fixed step and wraps at 32 bits; the result is mixed from it. Dividing
// by 2 to the 32 keeps it below 1, so 1 itself is not returned.
double xkRng::next() {
  s += 0x6D2B79F5u;
  uint32_t t = s;
  t = (t ^ (t >> 15)) * (t | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  return double(t ^ (t >> 14)) / 4294967296.0;
}

double xkLawB(double k, double s) {
  double e;
  // The three pieces meet: at 40 the exponent is -3.95 from both sides, and at 60 it is -3.95 +
  // 0.53 = -3.42. Changing one slope or offset alone leaves a jump between neighbouring keys.
  if (k < 40) e = -3.95 + 0.018 * (40 - k);
  else if (k < 60) e = -3.95 + 0.0265 * (k - 40);
  else e = -3.42 + 0.04 * (k - 60);
  return std::pow(10.0, e + 2.9 * (s - 0.26));
}

double xkLawLen(double k, double s) {
  double l = k < 60 ? 0.62 * std::exp2(0.55 * (60 - k) / 12) : 0.62 * std::exp2(-0.92 * (k - 60) / 12);
  return l * std::pow(10.0, -0.75 * (s - 0.26));
}

// Result in cents: with s at 0.26, -22 at key 21, 0 at 60 and 28 at 108. The split at 60 also
// keeps the base of the 2.2 power from going negative, which would give NaN. The stiffness factor
// stops at 3, reached near s = 0.59.
double xkLawStretch(double k, double s) {
  double m = std::min(3.0, std::pow(10.0, 1.45 * (s - 0.26)));
  if (k <= 60) return -22 * std::pow((60 - k) / 39, 2) * m;
  return 28 * std::pow((k - 60) / 48, 2.2) * m;
}

double xkLawF0(double k, double s) { return 440 * std::exp2((k - 69) / 12 + xkLawStretch(k, s) / 1200); }

double xkLawB1(double k, double sus) {
  double d = k >= 60 ? 15 : 33;
  return 0.46 * std::exp2((k - 60) / d) / sus;
}

double xkLawB3(double k, double br) {
  double b = 7.5e-7 * std::pow(3.0, 2 * (0.6 - br));
  if (k < 40) b *= 1 + 0.02 * (40 - k);
  return b;
}

double xkLawSig(double k, double f, double sus, double br) { return xkLawB1(k, sus) + xkLawB3(k, br) * f * f; }

double xkLawR(double k, double n) {
  double base = k > 60 ? 0.29 * std::max(0.0, (100 - k) / 40) : 0.2 + 0.09 * std::max(0.0, k - 36) / 24;
  return base * (1 + 0.15 * std::sqrt(n));
}

// Returns a cutoff in hertz and a rise exponent for xkHammerF. Faster and harder blows raise the
// first and lower the second: at key 60 with v = 1 and h = 0.45 they are 900 * 1.6 = 1440 and 1.5.
// v must not be negative, since a fractional power of it is NaN.
std::array<double, 2> xkLawHammer(double k, double v, double h) {
  double hp = h - 0.45;
  double fc = 900 * std::exp2(0.3 * (k - 60) / 12 + 0.45 * std::max(0.0, k - 84) / 12) *
              (0.4 + 1.2 * std::pow(v, 1.3)) * std::exp2(2.2 * hp);
  double p = std::min(4.5, std::max(1.0, 3 - 1.5 * v - 2 * hp));
  return {fc, p};
}

double xkLawStrike(double k, double x) { return k <= 72 ? x : x * std::exp2(-0.25 * (k - 72) / 12); }

double xkLawGain(double k) { return std::pow(10.0, (0.25 * (k - 60) + 0.55 * std::max(0.0, k - 72)) / 20); }

std::array<double, 4> xkLawKnock(double k) {
  double b = (k - 21) / 87;
  return {520 * std::exp2(2.3 * b), 0.9, 0.042 * std::exp2(-1.4 * b), 1};
}

xkBoardLaw xkLawBoard(int64_t seed, double board) {
  xkBoardLaw L;
  L.S = std::exp2(1.4 * (0.75 - board));
  xkRng g;
  g.s = uint32_t(7 * uint64_t(seed) + 3);
  for (int m = 0; m < 36; m++) {
    double c = m / 35.0;
    double u1 = g.next(), u2 = g.next(), u3 = g.next(), u4 = g.next(), u5 = g.next();
    L.v[0][size_t(m)] = L.S * 60 * std::pow(12.0, c) * std::exp2(0.16 * (u1 - 0.5));
    L.v[1][size_t(m)] = 28 - 20 * c;
    L.v[2][size_t(m)] = (c < 0.1 ? 0.5 + 5 * c : 1) * (0.55 + 0.45 * u2);
    L.v[3][size_t(m)] = 0.8 * (u3 - 0.5);
    L.v[4][size_t(m)] = 0.06 + 0.88 * u4;
    L.v[5][size_t(m)] = 0.12 + 0.8 * u5;
  }
  return L;
}

// Three values per key for 88 keys, from -1 up to just below 1. The first array is drawn in full
// before the second, so the panel, which keeps only the first, sees the same values as the tables.
void xkOffs(int64_t seed, std::array<double, 264>& offs, std::array<double, 264>& offs2) {
  xkRng g;
  g.s = uint32_t(uint64_t(seed));
  for (auto& x : offs) x = 2 * g.next() - 1;
  for (auto& x : offs2) x = 2 * g.next() - 1;
}

void xkTable(xkTab& t, const xkP& P, int k, int i, const std::array<double, 264>& offs,
             const std::array<double, 264>& offs2, double sr, double tune) {
  const double kd = k;
  int strings = k <= 28 ? 1 : k <= 47 ? 2 : 3;
  // Clamped as a 64-bit value before the narrowing, so a huge Uni cannot wrap. A course left with
  // one string still gets two modes, the second at a weight of 0.3.
  int U = int(std::clamp<int64_t>(P.Uni, 1, 3));
  t.U = std::min(U, strings);
  t.M = t.U == 1 ? 2 : t.U;
  const double B = xkLawB(kd, P.Stiff);
  const double f0 = xkLawF0(kd, P.Stiff) * std::exp2(tune / 1200);
  const double fmax = std::min(0.45 * sr, 12000.0);
  // Dividing by sqrt(1 + B) makes f(1) come out as f0, so stiffness stretches the upper partials
  // without moving the fundamental.
  const double q = f0 / std::sqrt(1 + B);
  auto f = [&](int n) { return n * q * std::sqrt(1 + B * n * n); };
  t.K = 0;
  for (int n = 1; n <= 80; n++) {
    if (f(n) > fmax) break;
    t.K = n;
  }
  if (t.K < 1) t.K = 1;
  const double g = k > 60 ? std::exp2(-(kd - 60) / 18) : 1;
  t.cents = {}, t.cj = {}, t.hd = {};
  double u = 0;
  for (int j = 0; j < t.M; j++) {
    double o = offs[size_t(3 * i + j)], E = 6 * P.Drift * o;
    if (t.U == 1) {
      t.cents[size_t(j)] = j == 0 ? 0.5 * E * g : 2 * P.Drift + 0.3 + 0.5 * E * g;
      t.cj[size_t(j)] = j == 0 ? 1 : 0.3;
    } else {
      const double s2[2] = {-0.5, 0.5}, s3[3] = {-1, 0, 1};
      double s = t.U == 2 ? s2[j] : s3[j];
      t.cents[size_t(j)] = g * E + g * 30 * P.Detune * P.Detune * s;
      t.cj[size_t(j)] = 1;
    }
    const double r2[2] = {-1, 1}, r3[3] = {-1, 0.35, 0.65};
    double r = t.M == 2 && t.U == 2 ? r2[j] : r3[j];
    t.hd[size_t(j)] = (0.2 + 0.4 * P.Drift) * (0.4 * offs2[size_t(3 * i + j)] + 0.6 * r);
  }
  for (int j = 0; j < 3; j++) u += t.cj[size_t(j)] * t.cj[size_t(j)];
  const double x = xkLawStrike(kd, P.Strike);
  const double L = xkLawLen(kd, P.Stiff);
  const double G = (1.2 - 0.4 * P.Hard) * (0.02 - 0.009 * (kd - 21) / 87) / 2.5;
  // All 80 entries are filled even where K is smaller. phi vanishes where n * x is whole: a strike
  // at 0.125 silences partial 8. The Gaussian factor takes more from high partials as the width G
  // grows against the length L.
  for (int n = 1; n <= 80; n++) {
    size_t p = size_t(n - 1);
    double fn = f(n);
    t.freq[p] = fn;
    t.ratio[p] = fn / f0;
    t.phi[p] = std::exp(-0.5 * std::pow(pi * n * G / L, 2)) * std::sin(pi * n * x);
    t.sig[p] = xkLawSig(kd, fn, P.Sustain, P.Bright);
    t.Rk[p] = xkLawR(kd, n);
    t.beK[p] = t.Rk[p] / (u * sr);
    for (int j = 0; j < 3; j++) {
      size_t w = size_t(j * 80) + p;
      // The cap keeps the angle below pi, so a partial past the Nyquist frequency does not fold
      // back as a lower tone.
      double th = 2 * pi * std::min(std::exp2(t.cents[size_t(j)] / 1200) * fn, 0.49 * sr) / sr;
      t.cw[w] = std::cos(th);
      t.sw[w] = std::sin(th);
      if (j >= t.M) t.ek[w] = 0;
      else if (t.U == 1) t.ek[w] = j == 0 ? 1 : 0.16 + 0.3 * P.Drift;
      else t.ek[w] = (1 + (1 + 0.02 * n) * t.hd[size_t(j)]) / t.U;
    }
  }
  static const int pairs[8][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {1, 3}, {3, 4}, {4, 4}};
  for (int m = 0; m < 10; m++) {
    double fq = 0, rate = 0;
    if (m < 8) {
      int a = pairs[m][0], b = pairs[m][1];
      // b is the larger of the pair, so this one test covers both partials; a failed pair keeps
      // frequency and rate at zero.
      if (b <= t.K) {
        fq = t.freq[size_t(a - 1)] + t.freq[size_t(b - 1)];
        rate = t.sig[size_t(a - 1)] + t.sig[size_t(b - 1)] + 0.5 * (t.Rk[size_t(a - 1)] + t.Rk[size_t(b - 1)]);
      }
    } else {
      fq = 1350 * std::exp2((kd - 21) / 24) / std::pow(10.0, -0.75 * (P.Stiff - 0.26));
      if (m == 9) fq *= 2;
      rate = 6 + xkLawB3(kd, P.Bright) * fq * fq;
    }
    if (fq > 0.45 * sr) fq = 0;
    t.xf[size_t(m)] = fq;
    t.xsig[size_t(m)] = rate;
    t.xc[size_t(m)] = std::cos(2 * pi * fq / sr);
    t.xs[size_t(m)] = std::sin(2 * pi * fq / sr);
  }
  t.D0 = k < 90 ? 16 * std::exp2((kd - 60) / 24) : 0;
  // The angle runs from 18 degrees at slot 0 to 72 at slot 87, and gl squared plus gr squared is 2
  // throughout, so the summed power of the two gains does not depend on the key's place.
  double th = 0.25 * pi * (1 + 0.6 * (2.0 * i / 87 - 1));
  t.gl = std::sqrt(2.0) * std::cos(th);
  t.gr = std::sqrt(2.0) * std::sin(th);
  t.f0 = f0;
  t.B = B;
}

void xkBoardTab(xkBd& b, const xkP& P, double sr) {
  xkBoardLaw L = xkLawBoard(P.Seed, P.Board);
  for (size_t m = 0; m < 36; m++) {
    double f = std::min(L.v[0][m], 0.45 * sr);
    double w = 2 * pi * f / sr;
    double al = std::sin(w) / (2 * L.v[1][m]);
    b.bb0[m] = al / (1 + al);
    b.ba1[m] = -2 * std::cos(w) / (1 + al);
    b.ba2[m] = (1 - al) / (1 + al);
    b.bgL[m] = L.v[2][m] * (L.v[3][m] + 1) / 2;
    b.bgR[m] = L.v[2][m] * (1 - L.v[3][m]) / 2;
  }
  static const int base[8] = {149, 211, 263, 317, 383, 439, 499, 547};
  const double T = (0.16 + 0.14 * P.Board) * sr;
  for (size_t l = 0; l < 8; l++) {
    double s = base[l] * sr / 48000;
    // A fifth of the length is fixed and the rest follows S, rounded to whole samples and held to
    // 16 to 1023. fdG then loses 60 dB in T samples whatever the length.
    double len = std::floor(0.2 * s + 0.8 * L.S * s + 0.5);
    len = std::min(1023.0, std::max(16.0, len));
    b.fdL[l] = int(len);
    b.fdG[l] = std::pow(10.0, -3 * len / T);
    double g2 = std::pow(10.0, -3 * len / (0.012 * sr));
    b.fdP[l] = (b.fdG[l] - g2) / (b.fdG[l] + g2);
  }
  b.fdHa = std::exp(-2 * pi * 120 / sr);
  b.hpA = std::exp(-2 * pi * (45 + 260 * (1 - P.Board)) / sr);
  b.lpA = 1 - std::exp(-2 * pi * (3500 + 4500 * P.Board) / sr);
}

// buf must have room for 4096 floats. The samples end up summing to 1, while sum and peak are
// reported from the raw curve, so that a caller can rescale to a peak of 1.
xkPulseInfo xkHammerF(float* buf, double k, double v, double hard, double sr) {
  xkPulseInfo r;
  auto [fc, p] = xkLawHammer(k, v, hard);
  double tau = 1 / (2 * pi * fc);
  // About 14 + p time constants: key 60 at v = 1, hard 0.45 and 48 kHz needs 82.2, so 83 samples.
  // The negated test below also sends NaN to 1.
  double nn = std::ceil(sr * (14 + p) * tau);
  int n = !(nn >= 1) ? 1 : nn > 4096 ? 4096 : int(nn);
  double sum = 0, peak = -1;
  int pk = 0;
  for (int i = 0; i < n; i++) {
    double t = (i + 0.5) / sr;
    double F = std::pow(t, p) * std::exp(-t / tau);
    buf[i] = float(F);
    sum += F;
    if (F > peak) {
      peak = F;
      pk = i;
    }
  }
  int end = n;
  for (int i = pk; i < n; i++)
    if (buf[i] < 0.05 * peak) {
      end = i;
      break;
    }
  // A pulse with nothing in it (unreachable from clamped settings) stays silent, never 0/0.
  double inv = sum > 0 ? 1 / sum : 0;
  for (int i = 0; i < n; i++) buf[i] = float(buf[i] * inv);
  r.n = n, r.end = end, r.sum = sum, r.peak = peak, r.fc = fc, r.tau = tau, r.e = (1 + p) / 2;
  return r;
}

// The offsets must be drawn before the loop, since each course reads them. Slots 0 to 87 are keys
// 21 to 108.
void xkBuild(xkTabs& b, const xkP& P, double sr) {
  b.key = xkTableKey(P);
  xkOffs(P.Seed, b.offs, b.offs2);
  for (int i = 0; i < 88; i++) xkTable(b.c[size_t(i)], P, i + 21, i, b.offs, b.offs2, sr, 0);
  xkBoardTab(b.bd, P, sr);
}

}  // namespace keyboards
