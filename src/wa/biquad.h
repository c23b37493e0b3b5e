// The biquad filter node and its coefficient math, shared with the response curves of EQ panels.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wa/node.h"
#include "wa/param.h"

namespace wa {

// The eight filter types; Other passes the input unchanged.
enum class FilterType : uint8_t { Lowpass, Highpass, Bandpass, Lowshelf, Highshelf, Peaking, Notch, Allpass, Other };

FilterType filterType(std::string_view name);

// Normalised coefficients (a0 = 1).
struct BiquadCoef {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  bool operator==(const BiquadCoef&) const = default;
};

// The cookbook forms as Web Audio gives them: Q in dB for low-pass and high-pass, shelf slope 1,
// with the edge cases at 0 Hz, half the rate and Q ≤ 0 settled. Inputs that are not finite (or a
// rate that is not positive) give unity; coefficients that overflow give silence. Any thread.
BiquadCoef biquadCoef(FilterType t, double freq, double q, double gain, double sampleRate);
inline BiquadCoef biquadCoef(std::string_view type, double freq, double q, double gain, double sampleRate) {
  return biquadCoef(filterType(type), freq, q, gain, sampleRate);
}

// Complex response of c at f Hz.
struct Response {
  double re, im;
};
Response biquadResponse(const BiquadCoef& c, double f, double sampleRate);

// Adds 20·log10(1e-9 + |H(f_i)|) to sums[i] for i below the shorter array, so cascaded stages and
// several bands sum in dB. The caller clears sums. Any thread, no lock.
void BiquadMag(std::string_view type, std::span<const float> freqs, std::span<double> sums, double freq, double q,
               double gain, double sampleRate);

// The coefficients as the filter's block step uses them (wa/biquad.cpp).
struct BiquadStep {
  double b[3] = {1, 0, 0};
  double H[3][4] = {};
  double P[8] = {}, Q[8] = {};
};

// Second-order IIR filter; all four parameters are read once per quantum.
class BiquadNode final : public AudioNode {
 public:
  Param Frequency;  // Hz, 350, 0 .. rate/2
  Param Detune;     // cents, 0
  Param Q;          // dB for low-pass and high-pass, a plain quality factor otherwise
  Param Gain;       // dB, shelves and peaking

  // The type name last set ("lowpass" at creation). Main thread.
  const std::string& Type() const { return type; }
  // Main thread; the coefficients follow at the next quantum.
  void SetType(std::string_view name);
  // Main thread, no lock: magnitudes (linear) and phases (radians) for each frequency, from the
  // parameters' shown values; each output array is filled as far as it reaches.
  void GetFrequencyResponse(std::span<const float> freqs, std::span<float> mags, std::span<float> phases) const;

 private:
  friend class Context;
  friend struct NodesProbe;
  explicit BiquadNode(Context& c);
  void process() override;
  void fresh() override;

  std::string type = "lowpass";
  FilterType ft = FilterType::Lowpass;      // the render side's (set through EditLock::run)
  FilterType ftShown = FilterType::Lowpass;  // the main side's, for the response curves
  double sr;
  double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  BiquadCoef k;
  BiquadStep st;  // from k, remade only when k changes
  double ck[5] = {-1, 0, 0, 0, 0};  // frequency, Q, gain, rate, 0 of the current coefficients
  FilterType ckType = FilterType::Other;
  uint64_t ckRun = 0;  // the paramsRun the coefficients were checked at (0: never)
  int quiet = 0;
};

}  // namespace wa
