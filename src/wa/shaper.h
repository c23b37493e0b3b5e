// The wave shaper node: a transfer curve with linear interpolation, optionally oversampled.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wa/node.h"

namespace wa {

using CurveP = std::shared_ptr<const std::vector<float>>;

// Curve look-up: x in −1..1 spread over the table, end values held outside; a non-number gives
// table[0]. The table has at least 2 points.
float shape(float x, const float* table, size_t n);

// The half-band kernel of the oversampled path: 31 taps, Blackman-windowed sinc, gain 1 at 0 Hz.
const float* halfBand();

class WaveShaperNode final : public AudioNode {
 public:
  // Main thread. The node keeps the caller's table (no copy): it must not
  // change afterwards. None, or fewer than 2 points, passes the input through.
  void SetCurve(CurveP table);
  CurveP Curve();
  // Main thread: "none" (default); "2x" and "4x" both run the curve at twice
  // the rate between half-band filters (15 frames of delay); any other text counts as "none".
  void SetOversample(std::string_view mode);
  std::string Oversample();

 private:
  friend class Context;
  explicit WaveShaperNode(Context& c);
  void process() override;
  void fresh() override;
  // One channel's quantum through the curve, and through the oversampled path with its
  // histories (X the doubled input, E and O the shaped signal's two phases).
  static void shapeRun(const float* x, float* y, int len, const float* t, size_t n);
  static void overRun(const float* x, float* y, float* X, float* E, float* O, const float* t, size_t n);

  // The oversampled path runs as a polyphase pair: the zero-stuffed samples and the kernel's zero
  // taps are never multiplied. Per channel it keeps the doubled input and the two phases of the
  // shaped signal, each with 15 samples of history.
  static constexpr int Hist = 15, Len = Hist + Quantum;
  CurveP curve;       // the render side's
  CurveP curveShown;  // the main side's, for Curve()
  std::string mode = "none";
  bool over = false;
  // Histories, per channel; sized here so the audio side never allocates.
  float up[2][Len] = {}, even[2][Len] = {}, odd[2][Len] = {};
};

}  // namespace wa
