// The dynamics compressor: peak detector, programme-dependent release, gain warp and pre-delay.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/compressor.h"
#include "wa/dsp.h"

namespace wa {

namespace {
constexpr int kStopAfter = 400;  // silent quanta after which the node stops working
}

CompressorNode::CompressorNode(Context& c)
    : AudioNode(c, Kind::Compressor, 1, 1),
      Threshold(*this, c, -24, -100, 0, true),
      Knee(*this, c, 30, 0, 40, true),
      Ratio(*this, c, 12, 1, 20, true),
      Attack(*this, c, 0.003, 0, 1, true),
      Release(*this, c, 0.25, 0, 1, true),
      sr(c.SampleRate) {
  addParam(Threshold);
  addParam(Knee);
  addParam(Ratio);
  addParam(Attack);
  addParam(Release);
  tailQ = 0;
}

CompressorP Context::CreateDynamicsCompressor() {
  EditLock g(*this);
  auto n = std::shared_ptr<CompressorNode>(new CompressorNode(*this));
  adopt(n, false);
  return n;
}

double CompressorNode::Reduction() {
  if (!ctx) return meterGain;
  return reduction.load(std::memory_order_relaxed);
}

void CompressorNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  static const float zeros[Quantum] = {};
  int n = m.N;
  const float* in[2] = {m.C[0], m.C[1]};
  if (n > 0) {
    quiet = 0;
  } else if (++quiet > kStopAfter) {
    quiet = kStopAfter + 1;
    o.N = 0;
    return;
  } else {
    n = 1;
    in[0] = zeros;
  }
  o.N = n;

  const double k = cv.curve(Threshold.values()[0], Knee.values()[0], Ratio.values()[0]);
  const double M = std::pow(1 / cv.saturate(1, k), 0.6);
  const double attackFrames = std::max(0.001, double(Attack.values()[0])) * sr;
  const int P = int(Frames(std::clamp(0.006 * sr, 0.0, 1023.0)));
  if (P != lastDelay) {
    lastDelay = P;
    std::memset(pre, 0, sizeof pre);
    rd = 0;
    wr = P;
  }
  // The release time over the four zones: the quartic through (0, y1), (1, y2), (2, y3), (3, y4).
  const double F = sr * double(Release.values()[0]);
  const double y1 = 0.09 * F, y2 = 0.16 * F, y3 = 0.42 * F, y4 = 0.98 * F;
  const double pa = 0.9999999999999998 * y1 + 1.8432219684323923e-16 * y2 - 1.9373394351676423e-16 * y3 +
                    8.824516011816245e-18 * y4;
  const double pb = -1.5788320352845888 * y1 + 2.3305837032074286 * y2 - 0.9141194204840429 * y3 +
                    0.1623677525612032 * y4;
  const double pc = 0.5334142869106424 * y1 - 1.272736789213631 * y2 + 0.9258856042207512 * y3 -
                    0.18656310191776226 * y4;
  const double pd = 0.08783463138207234 * y1 - 0.1694162967925622 * y2 + 0.08588057951595272 * y3 -
                    0.00429891410546283 * y4;
  const double pe = -0.042416883008123074 * y1 + 0.1115693827987602 * y2 - 0.09764676325265872 * y3 +
                    0.028494263462021576 * y4;
  const double meterRate = 1 - std::exp(-1 / (0.325 * sr));
  const double detScale = 1 / (0.0025 * sr);

  int j = 0;
  for (int div = 0; div < 4; div++) {
    if (!std::isfinite(detAvg)) detAvg = 1;
    const double G = std::asin(detAvg) / (M_PI / 2);
    double D = G > 0 ? lin2db(gain / G) : NAN;
    double E;
    if (gain < G) {
      maxAttackDb = -1;
      if (!std::isfinite(D)) D = -1;
      const double x = 0.25 * (12 + std::clamp(D, -12.0, 0.0));
      const double Fr = pa + x * (pb + x * (pc + x * (pd + x * pe)));
      E = db2lin(5 / Fr);
    } else {
      if (!std::isfinite(D)) D = 1;
      if (maxAttackDb == -1 || D > maxAttackDb) maxAttackDb = D;
      E = 1 - std::pow(0.25 / std::max(0.5, maxAttackDb), 1 / attackFrames);
    }
    for (int f = 0; f < 32; f++, j++) {
      double p = 0;
      for (int c = 0; c < n; c++) {
        const float x = in[c][j];
        pre[c][wr] = x;
        p = std::max(p, double(std::fabs(x)));
      }
      const double A = p > 0.0001 ? cv.saturate(p, k) / p : 1;
      const double Ad = std::max(2.0, -lin2db(A));
      const double rate = A > detAvg ? db2lin(Ad * detScale) - 1 : 1;
      const double avg = std::min(1.0, detAvg + (A - detAvg) * rate);
      if (E < 1)
        gain += (G - gain) * E;
      else
        gain = std::min(1.0, gain * E);
      const double W = std::sin(M_PI / 2 * gain);
      // W reaches 0 only if the envelope closes completely; the meter then holds its floor.
      const double g = W > 0 ? 20 * std::log10(W) : -1000;
      if (meterGain > g)
        meterGain = g;
      else
        meterGain += (g - meterGain) * meterRate;
      const float fac = float(W * M);
      for (int c = 0; c < n; c++) o.C[c][j] = pre[c][rd] * fac;
      rd = (rd + 1) & 1023;
      wr = (wr + 1) & 1023;
      detAvg = std::isfinite(avg) ? avg : 1;
    }
  }
  reduction.store(meterGain, std::memory_order_relaxed);
}

}  // namespace wa
