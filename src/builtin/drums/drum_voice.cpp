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

double xd8Hit::svf(int slot, double x, double g, double k) {
  double ic1 = s[slot], ic2 = s[slot + 1];
  double a = 1 / (1 + g * (g + k));
  double band = a * g * (x - ic2) + a * ic1;
  s[slot] = 2 * band - ic1;
  double low = ic2 + g * band;
  s[slot + 1] = 2 * low - ic2;
  lpo = low;
  return band;
}

double xd8Hit::filt(double x) {
  double band = svf(4, x, ng, nk);
  if (v.Nmode == 0) return lpo;
  if (v.Nmode == 1) return nk * band;
  return x - nk * band - lpo;
}

namespace {

inline double look(const xd8Curve& P, double b) {
  double p = 47 * b;
  int c = int(p);
  if (c < 47) return P[size_t(c)] + (p - c) * (P[size_t(c) + 1] - P[size_t(c)]);
  return P[47];
}

}  // namespace

double xd8Hit::sample() {
  double b = double(i) / double(n);
  double pe = look(v.Pe, b), ae = look(v.Ae, b), ne = look(v.Ne, b);
  double l = std::min(0.4 * sr, pe == 0 ? v.F : v.F * std::exp2(36 * pe / 12));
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
  switch (v.Model) {
    case 0:
    case 1: {
      if (l != gl) {
        gl = l;
        g1 = std::tan(M_PI * l / sr);
        if (v.Model == 1) g2 = std::tan(std::min(0.4 * sr, 1.83 * l) * M_PI / sr);
      }
      double g = g1;
      r = svf(0, i == 0 ? 0.5 / g : 0, g, 1 / q);
      if (v.Model == 1) {
        double r2 = svf(2, i == 0 ? 0.5 / g2 : 0, g2, 1.6 / q);
        r = 0.6 * r + 0.5 * r2;
      }
      break;
    }
    case 2: {
      int sq = std::clamp(v.Sq, 1, 6);
      double sum = 0;
      for (int k = 0; k < sq; k++) {
        ph[k] += l * metalRatios[k] / sr;
        if (ph[k] >= 1) ph[k] = ph[k] - std::floor(ph[k]);
        sum += ph[k] < 0.5 ? 1 : -1;
      }
      r = sum / sq;
      break;
    }
    case 4: {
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
        ph[0] = p + (l / smpBase) * smp->sr / sr;
      }
      break;
    }
    default: {
      ph[0] += l / sr;
      if (ph[0] >= 1) ph[0] -= 1;
      double p = ph[0];
      if (v.Wave == 0)
        r = std::sin(2 * M_PI * p);
      else if (v.Wave == 1)
        r = p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
      else
        r = 1 - 2 * p;
    }
  }
  double t = v.Model == 2 ? filt(r * ae + 0.7 * w * ne) * 1.6 : r * ae + 1.4 * filt(w * ne);
  double uf = n - i < fade ? double(n - i) / double(fade) : 1;
  if (kill > 0) {
    kill--;
    uf *= kill / 200.0;
  }
  i++;
  return uf * v.Lvl * t * vel;
}

std::vector<float> xd8Render(const xd8Smp* smp, double sr, const xd8V& v) {
  xd8Hit h;
  xd8NewHit(h, soundOf(v), 0, 1, sr, 12345, smp);
  std::vector<float> out(size_t(h.n));
  for (auto& x : out) x = float(h.sample());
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
