// The dynamics compressor: peak detector, programme-dependent release, gain warp and pre-delay.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/compressor.h"
#include "wa/dsp.h"
#include "wa/vmath.h"

namespace wa {

namespace {
constexpr int kStopAfter = 400;  // silent quanta after which the node stops working
constexpr double kFloor = 0.0001;  // peaks at or under this leave the detector's A at 1
constexpr double kLnToDb = 20 / M_LN10;
constexpr double kDbToLn = M_LN10 / 20;

// A[j] = curve(p[j]) / p[j] (1 at or under the floor) and ln A[j] in lnA, for a quantum of peaks:
// the frame-by-frame forms of saturate and lin2db to within a few ulp. The curve's two bends (the
// knee's exponential, the straight line's power of ten) each need one exponential, so one array
// exponential serves both; the line's dB of p comes from one array logarithm. Every branch's value
// is worked out and one picked, so the loops vectorise.
void attenuation(const CompCurve& cv, const double* p, double kk, double* A, double* lnA) {
  const double linThr = cv.linThr, kneeThr = cv.kneeThr, yKneeThrDb = cv.yKneeThrDb, slope = cv.slope,
               kneeThrDb = cv.kneeThrDb;
  double e[Quantum];
  for (int j = 0; j < Quantum; j++) lnA[j] = p[j] > 0 ? p[j] : 1;
  logs(lnA, lnA, Quantum);
  for (int j = 0; j < Quantum; j++) {
    const double x = p[j];
    const double knee = -kk * (x - linThr);
    const double line = kDbToLn * (yKneeThrDb + slope * (kLnToDb * lnA[j] - kneeThrDb));
    e[j] = x < linThr ? 0 : x < kneeThr ? knee : line;
  }
  exps(e, e, Quantum);
  for (int j = 0; j < Quantum; j++) {
    const double x = p[j];
    const double knee = linThr + (1 - e[j]) / kk;
    const double y = x < linThr ? x : x < kneeThr ? knee : e[j];
    const double over = y / (x > kFloor ? x : 1);
    A[j] = x > kFloor ? over : 1;
    lnA[j] = A[j];
  }
  logs(lnA, lnA, Quantum);
}

}  // namespace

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

  // The detector's input per frame: the curve's attenuation A of the frame's peak, and the
  // detector's attack rate for that A. Neither depends on the node's state, so they are worked
  // out for the whole quantum at once, the logarithms and exponentials through the array forms.
  double A[Quantum], rate[Quantum], t[Quantum];
  double top = 0;
  for (int j = 0; j < Quantum; j++) {
    double p = 0;
    for (int c = 0; c < n; c++) p = std::max(p, double(std::fabs(in[c][j])));
    t[j] = p;
    top = std::max(top, p);
  }
  if (top <= kFloor) {
    // Every frame at or under the detector's floor has A = 1 and one rate: the scalar values,
    // so a quiet stretch renders exactly as frame by frame.
    const double r = db2lin(std::max(2.0, -lin2db(1)) * detScale) - 1;
    std::fill(A, A + Quantum, 1.0);
    std::fill(rate, rate + Quantum, r);
  } else {
    attenuation(cv, t, k, A, rate);
    for (int j = 0; j < Quantum; j++) rate[j] = kDbToLn * std::max(2.0, -kLnToDb * rate[j]) * detScale;
    exps(rate, rate, Quantum);
    for (int j = 0; j < Quantum; j++) rate[j] -= 1;
  }

  // The detector and the gain envelope, frame by frame: each step needs the one before. The
  // envelope's gain per frame lands in t.
  for (int div = 0, j = 0; div < 4; div++) {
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
      const double a = A[j];
      const double avg = std::min(1.0, detAvg + (a - detAvg) * (a > detAvg ? rate[j] : 1));
      if (E < 1)
        gain += (G - gain) * E;
      else
        gain = std::min(1.0, gain * E);
      t[j] = M_PI / 2 * gain;
      detAvg = std::isfinite(avg) ? avg : 1;
    }
  }

  // The warped gain W = sin(pi/2 gain) and its level in dB for the meter.
  double* W = t;
  double* lw = A;  // A is spent
  sins(W, W, Quantum);
  for (int j = 0; j < Quantum; j++) lw[j] = W[j] > 0 ? W[j] : 1;
  logs(lw, lw, Quantum);
  float fac[Quantum];
  for (int j = 0; j < Quantum; j++) {
    // W reaches 0 only if the envelope closes completely; the meter then holds its floor.
    const double g = W[j] > 0 ? kLnToDb * lw[j] : -1000;
    if (meterGain > g)
      meterGain = g;
    else
      meterGain += (g - meterGain) * meterRate;
    fac[j] = float(W[j] * M);
  }

  // The pre-delay line. A delay of a quantum or more reads only frames written before this
  // quantum, so it reads before writing; a shorter one reads frames of this quantum, written
  // first (it is at most 1023 - Quantum frames, so those writes overwrite nothing still unread).
  const int r0 = rd, w0 = wr;
  auto readOut = [&] {
    for (int c = 0; c < n; c++)
      for (int j = 0; j < Quantum; j++) o.C[c][j] = pre[c][(r0 + j) & 1023] * fac[j];
  };
  auto writeIn = [&] {
    for (int c = 0; c < n; c++)
      for (int j = 0; j < Quantum; j++) pre[c][(w0 + j) & 1023] = in[c][j];
  };
  if (P >= Quantum) {
    readOut();
    writeIn();
  } else {
    writeIn();
    readOut();
  }
  rd = (rd + Quantum) & 1023;
  wr = (wr + Quantum) & 1023;
  reduction.store(meterGain, std::memory_order_relaxed);
}

}  // namespace wa
