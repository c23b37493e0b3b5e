// Biquad coefficients of the eight filter types and the response curves drawn from them.
#include <algorithm>
#include <cmath>

#include "wa/biquad.h"

namespace wa {

// The match is exact and case-sensitive; an empty or unknown name becomes Other, which biquadCoef
// answers with unity.
FilterType filterType(std::string_view n) {
  if (n == "lowpass") return FilterType::Lowpass;
  if (n == "highpass") return FilterType::Highpass;
  if (n == "bandpass") return FilterType::Bandpass;
  if (n == "lowshelf") return FilterType::Lowshelf;
  if (n == "highshelf") return FilterType::Highshelf;
  if (n == "peaking") return FilterType::Peaking;
  if (n == "notch") return FilterType::Notch;
  if (n == "allpass") return FilterType::Allpass;
  return FilterType::Other;
}

namespace {

// A plain gain without memory, since the other four coefficients stay 0: 1 passes the input, 0
// silences it, -1 inverts it.
BiquadCoef only(double b0) {
  BiquadCoef c;
  c.b0 = b0;
  return c;
}

// Dividing by a0 gives the a0 = 1 form that biquadResponse takes for granted when it starts its
// denominator at 1.
BiquadCoef norm(double b0, double b1, double b2, double a0, double a1, double a2) {
  BiquadCoef c{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  // An extreme Q (say −10000 dB) overflows the general case; its limit is a closed filter.
  if (!std::isfinite(c.b0) || !std::isfinite(c.b1) || !std::isfinite(c.b2) || !std::isfinite(c.a1) ||
      !std::isfinite(c.a2))
    return only(0);
  return c;
}

}  // namespace

BiquadCoef biquadCoef(FilterType t, double freq, double q, double gain, double sr) {
  // This has to come before the clamp, which would let a NaN frequency through.
  if (!std::isfinite(freq) || !std::isfinite(q) || !std::isfinite(gain) || !std::isfinite(sr) || sr <= 0)
    return only(1);
  // Cutoff as a fraction of half the rate: 12000 Hz at 48000 gives fn = 0.5, w = π/2, c = 0, s =
  // 1. Clamping sends frequencies out of range to the edge cases below.
  const double fn = std::clamp(freq / (sr / 2), 0.0, 1.0);
  const double w = M_PI * fn, c = std::cos(w), s = std::sin(w);
  // A is the square root of the linear gain, so A * A is the full gain: 20 dB gives A ≈ 3.162 and
  // A * A = 10.
  const double A = std::pow(10.0, gain / 40);
  switch (t) {
    case FilterType::Lowpass: {
      if (fn >= 1) return only(1);
      // At 0 Hz the formula's numerator vanishes while both poles land on the unit circle, so
      // silence is returned outright.
      if (fn <= 0) return only(0);
      // The power is positive for any finite q, so a zero or negative q needs no case here: 0 dB
      // gives al = s / 2, 20 dB gives s / 20.
      const double al = s / (2 * std::pow(10.0, q / 20));
      return norm((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
    }
    case FilterType::Highpass: {
      if (fn >= 1) return only(0);
      if (fn <= 0) return only(1);
      const double al = s / (2 * std::pow(10.0, q / 20));
      return norm((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
    }
    case FilterType::Bandpass: {
      if (fn <= 0 || fn >= 1) return only(0);
      // As q falls to 0, al grows without bound and numerator and denominator become equal, hence
      // unity. A negative q would put poles outside the unit circle.
      if (q <= 0) return only(1);
      const double al = s / (2 * q);
      return norm(al, 0, -al, 1 + al, -2 * c, 1 - al);
    }
    case FilterType::Lowshelf: {
      if (fn >= 1) return only(A * A);
      if (fn <= 0) return only(1);
      // The slope is fixed, so q plays no part in either shelf.
      const double al = (s / 2) * std::sqrt(2.0), k = 2 * std::sqrt(A) * al;
      return norm(A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
                  (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k);
    }
    case FilterType::Highshelf: {
      if (fn >= 1) return only(1);
      if (fn <= 0) return only(A * A);
      const double al = (s / 2) * std::sqrt(2.0), k = 2 * std::sqrt(A) * al;
      return norm(A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
                  (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k);
    }
    case FilterType::Peaking: {
      if (fn <= 0 || fn >= 1) return only(1);
      // The limit for q towards 0 is the peak gain at every frequency.
      if (q <= 0) return only(A * A);
      const double al = s / (2 * q);
      // Negating the gain turns A into 1 / A and swaps numerator and denominator, so a cut exactly
      // undoes the equal boost.
      return norm(1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
    }
    case FilterType::Notch: {
      if (fn <= 0 || fn >= 1) return only(1);
      if (q <= 0) return only(0);
      const double al = s / (2 * q);
      return norm(1, -2 * c, 1, 1 + al, -2 * c, 1 - al);
    }
    case FilterType::Allpass: {
      if (fn <= 0 || fn >= 1) return only(1);
      if (q <= 0) return only(-1);
      const double al = s / (2 * q);
      // The numerator is the denominator's coefficients reversed, which keeps the magnitude at 1
      // and changes only the phase.
      return norm(1 - al, -2 * c, 1 + al, 1 + al, -2 * c, 1 - al);
    }
    case FilterType::Other:
      break;
  }
  return only(1);
}

Response biquadResponse(const BiquadCoef& k, double f, double sr) {
  const double w = M_PI * f / (sr / 2);
  const double c = std::cos(w), s = std::sin(w);
  // Double-angle identities give cos 2w and sin 2w without two more trigonometric calls.
  const double c2 = c * c - s * s, s2 = 2 * s * c;
  // e^(−jω) = c − js, e^(−2jω) = c2 − js2
  const double nr = k.b0 + k.b1 * c + k.b2 * c2, ni = -(k.b1 * s + k.b2 * s2);
  const double dr = 1 + k.a1 * c + k.a2 * c2, di = -(k.a1 * s + k.a2 * s2);
  const double d = dr * dr + di * di;
  // Complex division through the conjugate; d is 0 when f falls exactly on a pole, and the result
  // is then not finite.
  return {(nr * dr + ni * di) / d, (ni * dr - nr * di) / d};
}

void BiquadMag(std::string_view type, std::span<const float> freqs, std::span<double> sums, double freq, double q,
               double gain, double sr) {
  const BiquadCoef k = biquadCoef(type, freq, q, gain, sr);
  const size_t n = std::min(freqs.size(), sums.size());
  for (size_t i = 0; i < n; i++) {
    const Response h = biquadResponse(k, double(freqs[i]), sr);
    double m = std::hypot(h.re, h.im);
    if (!std::isfinite(m)) m = 0;  // a pole exactly on the unit circle, or a rate of 0
    // The 1e-9 keeps the logarithm finite: a silent filter adds -180 dB, not minus infinity.
    sums[i] += 20 * std::log10(1e-9 + m);
  }
}

}  // namespace wa
