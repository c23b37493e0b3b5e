// The granular synth's sources: the four built-in recipes (band-limited saws and squares through
// state-variable filters, tuned to note 36 with a period of 734 samples), the random choice of a
// new one, and sources made from loaded audio. Main thread only.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/granular/granular.h"

namespace granular {

// Synthesises or converts a mono waveform and hands it back as a finished `xbSrc`. `xbSource` runs
// one oscillator phase through `blep` and up to three `svf` filters, sample by sample, then scales
// the whole buffer to a peak of 0.9. `randomSource` only picks the arguments for such a call, and
// `fileSourceOf` brings decoded audio to the same form and level, named by `sourceName`. No state
// outlives a call, apart from what `base::rnd` keeps.
const char* const kindNames[4] = {"growl", "neuro", "sweep", "reese"};
const double formants[5][2] = {{700, 1200}, {500, 1800}, {300, 2300}, {500, 900}, {320, 800}};

const std::vector<int>& defaultSeq() {
  static const std::vector<int> s = {0, 3, 1, 4, 2};
  return s;
}

namespace {

constexpr double pi = std::numbers::pi;
constexpr int kLen = 192000;
constexpr double kPer = 734;

// Polynomial correction for a step at the phase wrap, nonzero only within one sample (`dt`) on
// either side. It rises from 0 to 1 before the wrap and from -1 to 0 after it, so a saw minus this
// value meets at 0 from both sides instead of jumping from 1 to -1.
double blep(double t, double dt) {
  if (t < dt) {
    double u = t / dt;
    return 2 * u - u * u - 1;
  }
  if (t > 1 - dt) {
    double u = (t - 1) / dt;
    return u * u + 2 * u + 1;
  }
  return 0;
}

// Trapezoidal state-variable filter that gives band and low outputs from one pass. `z1` and `z2`
// carry its memory between samples, so each signal path needs its own instance. `k` is the
// damping: the band output gains about 1/k at `fc`, roughly 8 times for 0.12.
struct svf {
  double z1 = 0, z2 = 0, band = 0, low = 0;
  void run(double x, double fc, double k) {
    // The cap keeps the tangent's argument below pi/2, which it would reach at 24000 Hz.
    double g = std::tan(pi * std::min(fc, 20000.0) / 48000);
    double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    double v3 = x - z2;
    band = a1 * z1 + a2 * v3;
    low = z2 + a2 * z1 + a3 * v3;
    z1 = 2 * band - z1;
    z2 = 2 * low - z2;
  }
};

}  // namespace

xbSrcP xbSource(int kind, const std::vector<int>& seqIn, const std::string& name) {
  auto s = std::make_shared<xbSrc>();
  s->data.assign(kLen, 0.0f);
  s->sr = 48000;
  s->name = name;
  s->dur = 4;
  s->gen = true;
  s->per = kPer;
  s->root = 36;
  s->kind = kind;
  // A sequence the recipe cannot read would index outside the formant table: the default stands in.
  std::vector<int> seq = seqIn;
  bool ok = seq.size() >= 2;
  for (int v : seq) ok = ok && v >= 0 && v <= 4;
  if (!ok) seq = defaultSeq();
  const double dt = 1 / kPer;
  double ph = 0, ph2 = 0.37;
  svf f1, f2, f3;
  int recipe = kind >= 0 && kind <= 2 ? kind : 3;
  const double n1 = double(seq.size()) - 1;
  for (int i = 0; i < kLen; i++) {
    double f = double(i) / kLen;
    ph += dt;
    if (ph >= 1) ph -= 1;
    double saw = 2 * ph - 1 - blep(ph, dt);
    double y = 0;
    if (recipe == 0) {
      double a = f * n1;
      // With the default sequence and f = 0.375, a is 1.5, so j = 1 and u = 0.5: halfway from
      // entry 3 (500, 900) to entry 1 (500, 1800), giving 500 and 1350 Hz. The upper bound on j
      // keeps j + 1 inside the sequence.
      int j = std::min(int(seq.size()) - 2, int(std::floor(a)));
      double u = a - j, us = u * u * (3 - 2 * u);
      const double* p = formants[seq[size_t(j)]];
      const double* q = formants[seq[size_t(j) + 1]];
      double F1 = p[0] + us * (q[0] - p[0]), F2 = p[1] + us * (q[1] - p[1]);
      f1.run(saw, F1, 0.12);
      f2.run(saw, F2, 0.1);
      f3.run(saw, 260, 1.2);
      y = std::tanh(2.5 * (f1.band + 0.7 * f2.band + 0.5 * f3.low));
    } else if (recipe == 1) {
      double env = 0.5 - 0.5 * std::cos(2 * pi * 1.5 * f);
      // The modulators run at whole multiples of the phase, so they join up when `ph` wraps.
      double inner = 2 * pi * ph + 5 * env * std::sin(4 * pi * ph) + 3 * f * std::sin(6 * pi * ph + 5 * env);
      y = std::tanh(1.4 * std::sin(inner) + 0.5 * f * saw);
    } else if (recipe == 2) {
      double psi = std::fmod(ph + 0.5, 1.0);
      double sq = (ph < 0.5 ? 1.0 : -1.0) + blep(ph, dt) - blep(psi, dt);
      // The cutoff climbs exponentially from 120 Hz towards 7200 Hz, passing about 930 Hz halfway.
      f1.run(0.7 * saw + 0.4 * sq, 120 * std::pow(60.0, f), 0.25);
      y = std::tanh(1.5 * f1.low);
    } else {
      // The second saw runs 1.16% faster, about 20 cents sharp, so the pair beats roughly 0.76
      // times a second.
      ph2 += 1.0116 / kPer;
      if (ph2 >= 1) ph2 -= 1;
      double saw2 = 2 * ph2 - 1 - blep(ph2, dt);
      f1.run(0.6 * (saw + saw2), 500 * std::pow(12.0, 0.5 - 0.5 * std::cos(2 * pi * f)), 0.5);
      y = std::tanh(1.3 * f1.low);
    }
    s->data[size_t(i)] = float(y);
  }
  double peak = 0;
  for (float x : s->data) peak = std::max(peak, double(std::fabs(x)));
  if (peak > 0) {
    float k = float(0.9 / peak);
    for (float& x : s->data) x *= k;
  }
  return s;
}

srcChoice randomSource(int cur) {
  srcChoice c;
  // Four kinds, so a fresh draw differs from the current one three times in four; the bound
  // only guards a broken random source.
  for (int tries = 0; tries < 1000; tries++) {
    c.kind = std::min(3, int(std::floor(4 * base::rnd())));
    if (c.kind != cur) break;
  }
  // Reached only if each try gave `cur`; the mask wraps 3 round to 0.
  if (c.kind == cur) c.kind = (cur + 1) & 3;
  int n = std::min(2, int(std::floor(3 * base::rnd()))) + 3;
  for (int i = 0; i < n; i++) c.seq.push_back(std::min(4, int(std::floor(5 * base::rnd()))));
  c.name = kindNames[c.kind];
  return c;
}

std::string sourceName(const std::string& fileName) {
  std::string nm;
  for (char ch : fileName) nm += char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  // Only the last extension goes: "Loop.Take.WAV" becomes "loop.take".
  if (size_t dot = nm.find_last_of('.'); dot != std::string::npos) nm = nm.substr(0, dot);
  if (nm.size() > 24) {
    size_t cut = 24;
    // Never split a character: back up over continuation bytes to the start of the last one.
    while (cut > 0 && (static_cast<unsigned char>(nm[cut]) & 0xC0) == 0x80) cut--;
    nm = nm.substr(0, cut);
  }
  return nm;
}

xbSrcP fileSourceOf(const wa::AudioBuffer& b, const std::string& fileName) {
  auto s = std::make_shared<xbSrc>();
  double rate = b.SampleRate;
  size_t count = 0;
  // The first channel sets the length; shorter channels count as silence past their end. No
  // channels or no positive rate gives an empty source.
  if (!b.Ch.empty() && rate > 0) count = std::min(b.Ch[0].size(), size_t(std::floor(rate * 20)));
  s->data.assign(count, 0.0f);
  float nch = float(b.Ch.size());
  for (size_t j = 0; j < count; j++) {
    float sum = 0;
    for (auto& ch : b.Ch) sum += (j < ch.size() ? ch[j] : 0.0f) / nch;
    s->data[j] = sum;
  }
  // The floor keeps the division below finite for silence.
  double peak = 1e-6;
  for (float x : s->data) peak = std::max(peak, double(std::fabs(x)));
  float k = float(0.9 / peak);
  for (float& x : s->data) x *= k;
  s->sr = rate;
  s->name = sourceName(fileName);
  s->dur = rate > 0 ? double(count) / rate : 0;
  s->gen = false;
  s->per = 0;
  s->root = 0;
  s->kind = 0;
  return s;
}

}  // namespace granular
