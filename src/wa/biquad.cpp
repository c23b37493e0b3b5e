// The biquad filter node: cached coefficients, direct form I per channel, ring-out and flush.
#include <cmath>
#include <mutex>

#include "wa/biquad.h"
#include "wa/dsp.h"

namespace wa {

namespace {
constexpr int kRingOut = 64;  // quanta a filter keeps ringing after its input stops
constexpr double kFlush = 1e-30;
}  // namespace

BiquadNode::BiquadNode(Context& c)
    : AudioNode(c, Kind::Biquad, 1, 1),
      Frequency(*this, c, 350, 0, c.SampleRate / 2, true),
      Detune(*this, c, 0, 0, 0, true),
      Q(*this, c, 1, 0, 0, true),
      Gain(*this, c, 0, 0, 0, true),
      sr(c.SampleRate) {
  addParam(Frequency);
  addParam(Detune);
  addParam(Q);
  addParam(Gain);
  canSleep = true;
  asleep = true;
  tailQ = Frames(c.SampleRate * 0.5 / Quantum);
}

BiquadP Context::CreateBiquadFilter() {
  EditLock g(*this);
  auto n = std::shared_ptr<BiquadNode>(new BiquadNode(*this));
  adopt(n, false);
  return n;
}

void BiquadNode::SetType(std::string_view name) {
  if (!ctx) return;
  std::string t(name);
  const FilterType f = filterType(name);
  auto g = edit();
  type.swap(t);
  ftShown = f;
  g.run([this, f] { ft = f; });
}

void BiquadNode::GetFrequencyResponse(std::span<const float> freqs, std::span<float> mags,
                                      std::span<float> phases) const {
  const double dt = Detune.Value();
  const double f = Frequency.Value() * (dt != 0 ? std::exp2(dt / 1200) : 1.0);
  const BiquadCoef c = biquadCoef(ftShown, f, Q.Value(), Gain.Value(), sr);
  for (size_t i = 0; i < freqs.size(); i++) {
    const Response h = biquadResponse(c, double(freqs[i]), sr);
    if (i < mags.size()) mags[i] = float(std::hypot(h.re, h.im));
    if (i < phases.size()) phases[i] = float(std::atan2(h.im, h.re));
  }
}

void BiquadNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  int n = m.N;
  const float* src[2] = {m.C[0], m.C[1]};
  static const float zeros[Quantum] = {};
  if (n > 0) {
    quiet = 0;
  } else if (++quiet > kRingOut) {
    quiet = kRingOut + 1;  // stays put rather than counting up for ever
    o.N = 0;
    for (int c = 0; c < 2; c++) x1[c] = x2[c] = y1[c] = y2[c] = 0;
    return;
  } else {
    n = 1;
    src[0] = zeros;
  }

  const double dt = Detune.values()[0];
  const double f = double(Frequency.values()[0]) * (dt != 0 ? std::exp2(dt / 1200) : 1.0);
  const double q = Q.values()[0], gain = Gain.values()[0];
  if (f != ck[0] || q != ck[1] || gain != ck[2] || sr != ck[3] || ft != ckType) {
    ck[0] = f;
    ck[1] = q;
    ck[2] = gain;
    ck[3] = sr;
    ckType = ft;
    k = biquadCoef(ft, f, q, gain, sr);
  }

  o.N = n;
  const double b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2;
  // Two outputs a step, both from the two before them: y[j + 1] is v[j + 1] - a1 v[j] +
  // (a1² - a2) y[j - 1] + a1 a2 y[j - 2], so no output waits for the one just before it and the
  // chain of dependent operations is half as long. The same filter in other roundings: it differs
  // from the one-step form by far less than the 32-bit output resolves (well under -120 dB).
  const double c1 = a1 * a1 - a2, c2 = a1 * a2;
  for (int c = 0; c < n; c++) {
    const float* x = src[c];
    float* y = o.C[c];
    double X1 = x1[c], X2 = x2[c], Y1 = y1[c], Y2 = y2[c];
    // The feed-forward part first, over the whole quantum (no recursion: it vectorises).
    double v[Quantum];
    v[0] = b0 * double(x[0]) + b1 * X1 + b2 * X2;
    v[1] = b0 * double(x[1]) + b1 * double(x[0]) + b2 * X1;
    for (int j = 2; j < Quantum; j++) v[j] = b0 * double(x[j]) + b1 * double(x[j - 1]) + b2 * double(x[j - 2]);
    X1 = x[Quantum - 1];
    X2 = x[Quantum - 2];
    for (int j = 0; j < Quantum; j += 2) {
      const double e = v[j] - a2 * Y2 - a1 * Y1;
      const double f = ((v[j + 1] - a1 * v[j]) + c2 * Y2) + c1 * Y1;
      Y2 = e;
      Y1 = f;
      y[j] = float(e);
      y[j + 1] = float(f);
    }
    if (std::fabs(Y1) < kFlush) Y1 = 0;
    if (std::fabs(Y2) < kFlush) Y2 = 0;
    if (!std::isfinite(Y1) || !std::isfinite(Y2) || !std::isfinite(X1) || !std::isfinite(X2)) {
      // A non-number that reached the input (or a runaway) would stay in the memory for ever.
      X1 = X2 = Y1 = Y2 = 0;
      for (int j = 0; j < Quantum; j++) y[j] = 0;
    }
    x1[c] = X1;
    x2[c] = X2;
    y1[c] = Y1;
    y2[c] = Y2;
  }
  if (n == 1) {
    x1[1] = x1[0];
    x2[1] = x2[0];
    y1[1] = y1[0];
    y2[1] = y2[0];
  }
}

}  // namespace wa
