// The two built-in kits, the morph blend, the glide's blend and the kit generator.
#include <cmath>

#include "base/random.h"
#include "builtin/drums/drums.h"

namespace drums {

namespace {

// Fills every point with one value; the default 0 serves as an envelope that contributes nothing.
xd8Curve flat(double v = 0) {
  xd8Curve c;
  c.fill(v);
  return c;
}

xd8V voice(int model, int wave, int sq, double f, double len, double nf, double nq, int mode, double lvl,
           xd8Curve pe, xd8Curve ae, xd8Curve ne) {
  xd8V v;
  v.Model = model, v.Wave = wave, v.Sq = sq;
  v.F = f, v.Len = len, v.Nf = nf, v.Nq = nq;
  v.Nmode = mode, v.Lvl = lvl;
  v.Pe = pe, v.Ae = ae, v.Ne = ne;
  return v;
}

xd8Curve Ex(double a, double k) { return xd8E(xd8Ex(a, k)); }
xd8Curve Click(double w, double a) { return xd8E(xd8Click(w, a)); }
xd8Curve Bursts(int n, double g, double k) { return xd8E(xd8Bursts(n, g, k)); }

double r() { return base::rnd(); }
double range(double lo, double hi) { return lo + r() * (hi - lo); }
int below(int n) { return int(base::rndInt(n)); }
template <class T>
T pick(std::initializer_list<T> l) {
  // Repeated entries act as weights: in {0, 0, 3, 1} the 0 is twice as likely as the 3 or the 1.
  // The list must not be empty, since one entry is always read.
  return *(l.begin() + below(int(l.size())));
}
bool with(double p) { return r() < p; }

}  // namespace

xd8Kit xd8KitA() {
  return {
      voice(0, 0, 6, 50, 0.9, 3000, 0.1, 0, 1.0, Ex(0.2, 30), Ex(1, 3.5), Click(0.03, 0.35)),
      voice(1, 0, 6, 180, 0.32, 4500, 0.2, 2, 0.8, Ex(0.05, 20), Ex(1, 9), Ex(0.75, 5)),
      voice(3, 0, 6, 1000, 0.4, 1200, 0.5, 1, 1.0, flat(), flat(), Bursts(4, 0.035, 9)),
      voice(2, 0, 6, 300, 0.07, 8000, 0.45, 1, 0.55, flat(), Ex(1, 6), Ex(0.5, 7)),
      voice(2, 0, 6, 300, 0.55, 8000, 0.45, 1, 0.5, flat(), Ex(1, 3), Ex(0.5, 3)),
      voice(0, 0, 6, 105, 0.55, 2000, 0.2, 0, 0.9, Ex(0.12, 9), Ex(1, 4), Click(0.05, 0.2)),
      voice(1, 0, 6, 470, 0.07, 2500, 0.3, 2, 0.7, flat(), Ex(1, 6), Ex(0.5, 20)),
      voice(2, 0, 2, 540, 0.35, 2600, 0.45, 1, 0.55, flat(),
            xd8E([](double x) { return 0.3 * std::exp(-4 * x) + 0.7 * std::exp(-22 * x); }), flat()),
  };
}

// Slots match those of `xd8KitA`. The first voice holds full level up to 0.55 of its length and
// then falls in a straight line to 0, passing 0.5 at 0.775.
xd8Kit xd8KitB() {
  return {
      voice(3, 0, 6, 44, 0.5, 5000, 0.1, 0, 0.95, Ex(0.8, 14),
            xd8E([](double x) { return x < 0.55 ? 1 : 1 - (x - 0.55) / 0.45; }), Click(0.02, 0.5)),
      voice(3, 1, 6, 220, 0.24, 3000, 0.5, 1, 0.8, Ex(0.4, 25), Ex(1, 12), Ex(1, 4)),
      voice(3, 0, 6, 1000, 0.35, 2600, 0.2, 0, 0.95, flat(), flat(), Bursts(3, 0.06, 6)),
      voice(2, 0, 6, 520, 0.05, 9000, 0.2, 2, 0.5, flat(), Ex(1, 5), Ex(0.7, 6)),
      voice(2, 0, 6, 520, 0.9, 7000, 0.2, 2, 0.45, flat(), Ex(1, 2.2), Ex(0.6, 2)),
      voice(3, 0, 6, 80, 0.8, 2000, 0.2, 0, 0.9, Ex(0.5, 6), Ex(1, 3), flat()),
      voice(3, 2, 6, 900, 0.05, 4000, 0.3, 2, 0.6, xd8E([](double x) { return 1 - x; }), Ex(1, 5), flat()),
      voice(0, 0, 6, 820, 0.4, 5000, 0.3, 1, 0.6, xd8E([](double x) { return 0.1 * (1 - x); }), Ex(1, 5),
            Click(0.02, 0.3)),
  };
}

xd8State defaultState() {
  xd8State s;
  s.A = xd8KitA();
  s.B = xd8KitB();
  return s;
}

namespace {

xd8V blendWith(double m, const xd8V& a, const xd8V& b, bool discreteFromB) {
  // The full copy settles what cannot be mixed, such as model, wave, noise mode and sample, from
  // one side. Everything numeric that can be mixed is overwritten below from `a` and `b`.
  xd8V v = discreteFromB ? b : a;
  // Frequencies blend by ratio, so equal steps of `m` are equal musical intervals: 100 and 400
  // meet at 200, not 250. Both ends must be above zero, or the division and the power break down.
  v.F = a.F * std::pow(b.F / a.F, m);
  v.Nf = a.Nf * std::pow(b.Nf / a.Nf, m);
  v.Len = a.Len + m * (b.Len - a.Len);
  v.Nq = a.Nq + m * (b.Nq - a.Nq);
  v.Lvl = a.Lvl + m * (b.Lvl - a.Lvl);
  for (size_t j = 0; j < kPts; j++) {
    v.Pe[j] = a.Pe[j] + m * (b.Pe[j] - a.Pe[j]);
    v.Ae[j] = a.Ae[j] + m * (b.Ae[j] - a.Ae[j]);
    v.Ne[j] = a.Ne[j] + m * (b.Ne[j] - a.Ne[j]);
  }
  return v;
}

}  // namespace

// The unmixable fields switch over at the midpoint, with 0.5 itself already taking those of `b`.
xd8V xd8Blend(double m, const xd8V& a, const xd8V& b) { return blendWith(m, a, b, m >= 0.5); }

// Unlike the morph, this takes the unmixable fields from `b` throughout, so at `c` = 0 the numbers
// are those of `a` but the model is already that of `b`.
xd8V glideBlend(double c, const xd8V& a, const xd8V& b) { return blendWith(c, a, b, true); }

// ---- the generator ----

xd8V xd8GenVoice(int type, const hatT& hat) {
  xd8V v;
  // These draws are defaults that hold unless the case replaces them. They are made for each type,
  // so adding or removing one shifts all later draws from the same source. The curves start at
  // zero, so a case that sets no `Pe` has no pitch movement.
  v.Wave = below(3);
  v.Sq = 2 + below(5);
  v.Nq = range(0, 0.7);
  v.Nmode = below(3);
  v.Model = 0, v.F = 0, v.Len = 0, v.Nf = 0, v.Lvl = 0;
  v.Pe = flat(), v.Ae = flat(), v.Ne = flat();
  switch (type) {
    case 0:
      v.Model = pick({0, 0, 3, 1});
      v.Wave = pick({0, 0, 1, 2});
      v.F = range(36, 70);
      v.Len = range(0.25, 1.4);
      v.Pe = xd8PDrop(8, 50, 0.05, 1);
      v.Ae = xd8Dec(1.5, 7, 1);
      if (with(0.8))
        v.Ne = xd8PClick(0.6);
      else {
        double a = range(0.1, 0.4);
        v.Ne = xd8Dec(10, 30, a);
      }
      v.Nf = range(800, 9000);
      v.Nq = range(0, 0.4);
      v.Nmode = pick({0, 0, 1, 2});
      v.Lvl = range(0.85, 1.0);
      break;
    case 1: {
      v.Model = pick({1, 1, 0, 3});
      v.F = range(140, 320);
      v.Len = range(0.12, 0.55);
      v.Pe = xd8PDrop(10, 40, 0, 0.5);
      v.Ae = xd8Dec(5, 16, 1);
      double a = range(0.5, 1.0);
      v.Ne = xd8Dec(2.5, 10, a);
      v.Nf = range(1500, 9000);
      v.Nmode = pick({1, 2, 2, 0});
      v.Lvl = range(0.7, 0.9);
      break;
    }
    case 2: {
      v.Model = pick({3, 3, 1, 0});
      v.F = range(500, 1800);
      v.Len = range(0.18, 0.6);
      if (with(0.3)) v.Pe = xd8PDrop(10, 40, 0, 0.3);
      // Half of the time `Ae` stays flat at zero, which leaves the noise bursts as the only
      // envelope with any level.
      if (!with(0.5)) {
        double a = range(0.05, 0.3);
        v.Ae = xd8Dec(15, 40, a);
      }
      // Between 2 and 6 bursts. The three draws are separate statements because C++ does not fix
      // the order in which arguments are evaluated; inside the call, the same random sequence
      // could give different voices.
      int n = 2 + below(5);
      double gap = range(0.015, 0.08);
      double k = range(3, 12);
      v.Ne = xd8E(xd8Bursts(n, gap, k));
      v.Nf = range(700, 3500);
      v.Nq = range(0.2, 0.7);
      v.Nmode = pick({1, 1, 0, 2});
      v.Lvl = range(0.85, 1.0);
      break;
    }
    case 3:
    case 4: {
      bool open = type == 4;
      // Both hats take model, pitch and filter from the one `hat`, so they sound like one
      // instrument. Length sets them apart: closed ends at 0.12 and open starts at 0.25.
      v.Model = hat.model, v.Sq = hat.sq, v.F = hat.pitch;
      v.Len = open ? range(0.25, 1.3) : range(0.025, 0.12);
      v.Ae = open ? xd8Dec(1.5, 4, hat.tone) : xd8Dec(3, 9, hat.tone);
      double a = open ? range(0.2, 0.8) : range(0.2, 0.9);
      v.Ne = open ? xd8Dec(1.5, 4, a) : xd8Dec(4, 10, a);
      v.Nf = hat.nf, v.Nq = hat.nq, v.Nmode = hat.mode;
      v.Lvl = open ? range(0.35, 0.55) : range(0.4, 0.6);
      break;
    }
    case 5:
      v.Model = pick({0, 0, 3, 1});
      v.Wave = pick({0, 0, 1});
      v.F = range(65, 240);
      v.Len = range(0.25, 0.9);
      v.Pe = xd8PDrop(4, 14, 0.05, 0.5);
      v.Ae = xd8Dec(2.5, 6, 1);
      v.Ne = xd8PClick(0.35);
      v.Nf = range(1000, 5000);
      v.Nmode = pick({0, 0, 1});
      v.Lvl = range(0.8, 0.95);
      break;
    case 6: {
      v.Model = pick({1, 3, 0, 2});
      v.F = range(350, 1400);
      v.Len = range(0.025, 0.12);
      if (with(0.4)) v.Pe = xd8PLine(0.2, 1);
      v.Ae = xd8Dec(3, 10, 1);
      double a = range(0, 0.6);
      v.Ne = xd8Dec(12, 30, a);
      v.Nf = range(1500, 6000);
      v.Nmode = pick({2, 2, 1});
      v.Lvl = range(0.55, 0.75);
      break;
    }
    default: {
      int kind = pick({2, 2, 0, 1, 3});
      if (kind == 2) {
        v.Model = 2;
        double k = range(12, 30);
        double a = range(0.15, 0.45);
        v.Sq = 2 + below(2);
        v.F = range(380, 950);
        // The two parts sum to 1 at the start whatever `a` is. The second dies quickly and leaves
        // the slower tail at a share of `a`. Both values are captured by copy.
        v.Ae = xd8E([a, k](double x) { return a * std::exp(-4 * x) + (1 - a) * std::exp(-k * x); });
        if (with(0.3)) v.Ne = xd8PClick(0.3);
      } else {
        v.Model = kind;
        v.F = range(450, 1600);
        if (with(0.6)) v.Pe = xd8PLine(0, 0.15);
        v.Ae = xd8Dec(3, 9, 1);
        v.Ne = xd8PClick(0.35);
      }
      v.Len = range(0.12, 0.6);
      v.Nf = range(1800, 6000);
      v.Nq = range(0.2, 0.7);
      v.Nmode = pick({1, 1, 0, 2});
      v.Lvl = range(0.5, 0.65);
    }
  }
  return v;
}

xd8Kit xd8GenKit() {
  hatT h;
  h.model = pick({2, 2, 2, 1, 3, 0});
  h.sq = 3 + below(4);
  h.nf = range(5000, 12000);
  h.nq = range(0.1, 0.6);
  h.mode = pick({1, 2, 2});
  // Model 2 gets a lower pitch range and full tone level; the other models sit at 1200 to 2000
  // with the tone kept down to 0.1 to 0.4.
  if (h.model == 2) {
    h.pitch = range(220, 650);
    h.tone = 1;
  } else {
    h.pitch = range(1200, 2000);
    h.tone = range(0.1, 0.4);
  }
  xd8Kit k;
  for (int i = 0; i < kVoices; i++) k[size_t(i)] = xd8GenVoice(i, h);
  // Drawing the exponent makes halving as likely as doubling. Each factor is drawn once and
  // applied to the whole kit, which shifts its character while keeping the voices' proportions,
  // apart from the clamps.
  double pf = std::exp2(range(-1, 1));
  double lf = std::exp2(range(-1.5, 1));
  double nf = std::exp2(range(-2, 1));
  double depth = range(0.3, 2.0);
  int w = below(3);
  // -1 leaves every voice its own model. In about 30% of kits one model from 0 to 3 is forced on
  // the voices; 4 is never drawn, as it is the one used for samples.
  int o = -1;
  if (r() < 0.3) o = below(4);
  for (int i = 0; i < kVoices; i++) {
    xd8V& v = k[size_t(i)];
    bool hat = i == 3 || i == 4;
    // The hats keep their shared pitch. For the others the clamp can bite: 36 times 0.5 gives 18,
    // which becomes 25.
    if (!hat) v.F = std::clamp(v.F * pf, 25.0, 2000.0);
    v.Len = std::clamp(v.Len * lf, 0.02, 2.0);
    v.Nf = std::clamp(v.Nf * nf, 100.0, 16000.0);
    for (auto& p : v.Pe) p = std::clamp(p * depth, 0.0, 1.0);
    // Slot 2 is left out along with the hats, so its own model survives even though its pitch was
    // scaled above.
    if (o >= 0 && i != 2 && !hat) v.Model = o, v.Wave = w;
  }
  return k;
}

// Works on its own copy of the new kit and returns it. Slots that held a sample in `old` keep it
// with newly drawn playing values; slots without one pass through as generated.
xd8Kit xd8KeepSamples(xd8Kit fresh, const xd8Kit& old) {
  for (size_t k = 0; k < kVoices; k++) {
    const xd8V& o = old[k];
    if (o.Smp.empty()) continue;
    xd8V& v = fresh[k];
    v.Model = 4;
    v.Smp = o.Smp, v.Name = o.Name, v.Slen = o.Slen;
    // Shifts by whole semitones from -7 to 7, so the largest draw multiplies `smpBase` by about
    // 1.5.
    v.F = smpBase * std::exp2((below(15) - 7) / 12.0);
    // Plays between a quarter and the whole of the sample, but never more than 2: a length of 6
    // drawn at 0.5 gives 3 and is cut to 2.
    v.Len = std::clamp(o.Slen * range(0.25, 1.0), 0.02, 2.0);
    v.Pe = with(0.25) ? xd8PDrop(10, 40, 0, 0.3) : flat();
    v.Ae = with(0.5) ? flat(1) : xd8Dec(1, 6, 1);
    v.Ne = with(0.2) ? xd8PClick(0.3) : flat();
    v.Lvl = 0.9;
  }
  return fresh;
}

}  // namespace drums
