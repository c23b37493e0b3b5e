// The dynamics compressor node and its static curve (linear, exponential knee, fixed ratio).
#pragma once
#include <cmath>

#include "wa/node.h"
#include "wa/param.h"

namespace wa {

double lin2db(double x);  // 20·log10(x), −1000 for x ≤ 0
double db2lin(double d);

// The static curve's constants for one threshold, knee and ratio, cached until one changes.
struct CompCurve {
  double dbThr = 0, linThr = 0, dbKnee = 0, ratio = 0, slope = 0, kneeThrDb = 0, kneeThr = 0, yKneeThrDb = 0, k = 0;
  bool ok = false;

  // Sets the curve for threshold T dB, knee K dB, ratio R (recomputed only when one changed) and
  // returns the knee constant k, chosen so that the knee's slope at T + K is 1/R.
  double curve(double T, double K, double R);
  double kneeCurve(double x, double k) const;
  double saturate(double x, double k) const;
  double slopeAt(double x, double k) const;
  double kAtSlope(double s) const;
};

class CompressorNode final : public AudioNode {
 public:
  Param Threshold;  // dB, −24, −100 .. 0
  Param Knee;       // dB, 30, 0 .. 40
  Param Ratio;      // 12, 1 .. 20
  Param Attack;     // s, 0.003, 0 .. 1
  Param Release;    // s, 0.25, 0 .. 1

  // Any thread: the metered gain reduction in dB (0 or below) as of the last quantum.
  double Reduction();
  // The frames the look-ahead delays the signal by at the context's rate.
  int Latency() const;

 private:
  friend class Context;
  friend struct NodesProbe;
  explicit CompressorNode(Context& c);
  void process() override;
  void fresh() override;

  // Whether the quantum's curve work takes the four-lane form (where the processor has AVX2); the
  // two forms give the same bits. Set before rendering (a test compares the two).
  static bool wide;
  // Whether a quantum at rest (see Rest) takes the short form, which gives the full form's bits.
  // Set before rendering (a test compares the two).
  static bool resting;

  // The pre-delay line: the input in, the output the line's frames times fac.
  void delayed(const float* const* in, int n, const float* fac, int P, Buf& o);

  double sr;
  // From the rate alone: the meter's rise per frame, the detector's dB per frame, and its attack
  // rate for frames under its floor.
  double meterRate, detScale, quietRate;
  // The constants of the last quantum's parameter values (NaN: none yet).
  struct Held {
    float T = NAN, K = NAN, R = NAN, att = NAN, rel = NAN;
    double k = 0, M = 1, attackFrames = 1, pa = 0, pb = 0, pc = 0, pd = 0, pe = 0;
  } held;
  double detAvg = 0, gain = 1, maxAttackDb = -1, meterGain = 0;
  // meterGain as of the last quantum, for the main thread; relaxed, a display value.
  std::atomic<double> reduction{0};
  float pre[2][1024] = {};
  int rd = 0, wr = 0, lastDelay = -1;
  CompCurve cv;
  int quiet = 0;
  // The state at rest: where a quantum with no frame reaching the threshold (every attenuation 1,
  // every detector rate the same) left the detector, the envelope and the attack's peak dB as it
  // found them, with W and its level lw the same in every frame. From that state, with the same
  // parameters, every such quantum computes the same again, so the next ones only scale by W and
  // step the meter. Cleared when a parameter's value moves.
  struct Rest {
    bool ok = false;
    double d = 0, g = 0, top = 0, lw = 0;
    float W = 0;
  } rest;
};

}  // namespace wa
