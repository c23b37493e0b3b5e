// FFT plans, the complex transform and the real transform against a reference DFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <tuple>
#include <vector>

#include "wa/fft.h"

namespace wa {
namespace {

// The reference DFT at every `step`-th bin (the rest stay 0): quadratic, so large sizes check a
// spread of bins rather than all of them.
std::vector<std::complex<double>> dft(const std::vector<float>& x, size_t step = 1) {
  const size_t n = x.size();
  std::vector<std::complex<double>> X(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; k += step) {
    std::complex<double> s = 0;
    for (size_t t = 0; t < n; t++) s += double(x[t]) * std::polar(1.0, -2 * M_PI * double(k * t % n) / double(n));
    X[k] = s;
  }
  return X;
}

std::vector<float> noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = u(rng);
  return x;
}

// Every size the engine uses (convolver stages, analyser windows) and the small ones.
class RealSizes : public ::testing::TestWithParam<int> {};

TEST_P(RealSizes, ImpulseGivesAllOnes) {
  const int n = GetParam();
  Rfft r(n);
  std::vector<float> x(static_cast<size_t>(n), 0.0f), re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1));
  x[0] = 1;
  r.forward(x.data(), re.data(), im.data());
  for (int k = 0; k <= n / 2; k++) {
    EXPECT_NEAR(re[size_t(k)], 1.0f, 1e-6) << k;
    EXPECT_NEAR(im[size_t(k)], 0.0f, 1e-6) << k;
  }
}

TEST_P(RealSizes, AgreesWithReferenceDft) {
  const int n = GetParam();
  const size_t step = n > 4096 ? size_t(n) / 256 + 1 : 1;
  Rfft r(n);
  auto x = noise(n, unsigned(n));
  std::vector<float> re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1));
  r.forward(x.data(), re.data(), im.data());
  auto X = dft(x, step);
  // Rounding grows with log n and the magnitude of the bins (about sqrt(n) for noise).
  const double tol = 2e-6 * std::sqrt(double(n)) * std::log2(double(n) + 1) + 1e-6;
  for (int k = 0; k <= n / 2; k += int(step)) {
    EXPECT_NEAR(re[size_t(k)], X[size_t(k)].real(), tol) << "bin " << k;
    EXPECT_NEAR(im[size_t(k)], X[size_t(k)].imag(), tol) << "bin " << k;
  }
}

TEST_P(RealSizes, InverseUndoesForward) {
  const int n = GetParam();
  Rfft r(n);
  auto x = noise(n, 7);
  std::vector<float> re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1)), y(static_cast<size_t>(n));
  r.forward(x.data(), re.data(), im.data());
  r.inverse(re.data(), im.data(), y.data());
  for (int i = 0; i < n; i++) ASSERT_NEAR(y[size_t(i)], x[size_t(i)], 1e-5) << i;
}

TEST_P(RealSizes, HalvesEqualTheWholeTransform) {
  const int n = GetParam();
  Rfft a(n), b(n);
  auto x = noise(n, 3);
  std::vector<float> r1(static_cast<size_t>(n / 2 + 1)), i1(r1), r2(r1), i2(r1), y1(static_cast<size_t>(n)), y2(y1);
  a.forward(x.data(), r1.data(), i1.data());
  b.forwardA(x.data());
  b.forwardB(r2.data(), i2.data());
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(i1, i2);
  a.inverse(r1.data(), i1.data(), y1.data());
  b.inverseA(r1.data(), i1.data());
  b.inverseB(y2.data());
  EXPECT_EQ(y1, y2);
  // The second half alone, whole and in halves, is the whole inverse's, bit for bit.
  const std::vector<float> high(y1.begin() + n / 2, y1.end());
  std::vector<float> h1(high.size(), -7.0f), h2(h1);
  a.inverseHigh(r1.data(), i1.data(), h1.data());
  b.inverseA(r1.data(), i1.data());
  b.inverseHighB(h2.data());
  EXPECT_EQ(h1, high);
  EXPECT_EQ(h2, high);
}

// A window whose halves lie in two buffers of their own (so that a read past either half is a
// fault the sanitizer sees) transforms to the one run's bits, with either set of inner loops.
TEST_P(RealSizes, WindowInTwoPlacesGivesTheWholeWindowsBits) {
  const int n = GetParam();
  const auto x = noise(n, 11);
  const std::vector<float> lo(x.begin(), x.begin() + n / 2), hi(x.begin() + n / 2, x.end());
  for (const bool base : {false, true}) {
    fftBaseline(base);
    Rfft r(n);
    const size_t h = static_cast<size_t>(n / 2 + 1);
    std::vector<float> r1(h), i1(h), r2(h, -7.0f), i2(h, -7.0f);
    r.forward(x.data(), r1.data(), i1.data());
    r.forward(lo.data(), hi.data(), r2.data(), i2.data());
    EXPECT_EQ(r1, r2) << (base ? "baseline" : "wide");
    EXPECT_EQ(i1, i2) << (base ? "baseline" : "wide");
  }
  fftBaseline(false);
}

INSTANTIATE_TEST_SUITE_P(Fft, RealSizes,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 256, 512, 1024, 2048, 4096, 8192, 16384, 65536));

TEST(Fft, ConstantAndCosineLandInTheirBins) {
  const int n = 256;
  Rfft r(n);
  std::vector<float> x(static_cast<size_t>(n), 1.0f), re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1));
  r.forward(x.data(), re.data(), im.data());
  EXPECT_NEAR(re[0], float(n), 1e-3);
  for (int k = 1; k <= n / 2; k++) EXPECT_NEAR(std::hypot(re[size_t(k)], im[size_t(k)]), 0.0f, 1e-3) << k;
  for (int t = 0; t < n; t++) x[size_t(t)] = float(std::cos(2 * M_PI * 5 * t / n));
  r.forward(x.data(), re.data(), im.data());
  EXPECT_NEAR(re[5], n / 2.0f, 1e-3);
  for (int k = 0; k <= n / 2; k++) {
    if (k == 5) continue;
    EXPECT_NEAR(std::hypot(re[size_t(k)], im[size_t(k)]), 0.0f, 1e-3) << k;
  }
}

TEST(Fft, ComplexRoundTripIsScaledByN) {
  for (int n : {1, 2, 8, 1024, 32768}) {
    const FftPlan* p = planFor(n);
    ASSERT_NE(p, nullptr);
    auto re = noise(n, 1), im = noise(n, 2);
    auto r0 = re, i0 = im;
    p->fft(re.data(), im.data(), false);
    p->fft(re.data(), im.data(), true);
    for (int i = 0; i < n; i++) {
      ASSERT_NEAR(re[size_t(i)], n * r0[size_t(i)], 1e-4 * n) << n << " " << i;
      ASSERT_NEAR(im[size_t(i)], n * i0[size_t(i)], 1e-4 * n) << n << " " << i;
    }
  }
}

TEST(Fft, ComplexForwardMatchesDefinition) {
  const int n = 64;
  auto re = noise(n, 4), im = noise(n, 5);
  std::vector<std::complex<double>> X(n);
  for (int k = 0; k < n; k++)
    for (int t = 0; t < n; t++)
      X[size_t(k)] += std::complex<double>(re[size_t(t)], im[size_t(t)]) * std::polar(1.0, -2 * M_PI * k * t / n);
  planFor(n)->fft(re.data(), im.data(), false);
  for (int k = 0; k < n; k++) {
    EXPECT_NEAR(re[size_t(k)], X[size_t(k)].real(), 1e-4);
    EXPECT_NEAR(im[size_t(k)], X[size_t(k)].imag(), 1e-4);
  }
}

TEST(Fft, PlansAreSharedAndBadSizesRefused) {
  EXPECT_EQ(planFor(2048), planFor(2048));
  EXPECT_EQ(planFor(0), nullptr);
  EXPECT_EQ(planFor(3000), nullptr);
  EXPECT_EQ(planFor(-8), nullptr);
  RFFT bad(1000);
  EXPECT_EQ(bad.Size(), 0);
  float x[4] = {1, 2, 3, 4}, re[3] = {9, 9, 9}, im[3] = {9, 9, 9};
  bad.Forward(x, re, im);  // does nothing, and nothing crashes
  EXPECT_EQ(re[0], 9);
  RFFT good(4);
  EXPECT_EQ(good.Size(), 4);
  good.Forward(x, re, im);
  EXPECT_FLOAT_EQ(re[0], 10);
  EXPECT_FLOAT_EQ(re[2], -2);
}

// The baseline loops and the CPU's widest give the same bits, whole and in halves, at sizes where
// every sweep (radix-4 pairs, a trailing radix-2 stage, spans under a vector) takes part.
TEST(Fft, BaselineAndWideLoopsGiveTheSameBits) {
  for (int n : {8, 32, 64, 512, 2048, 16384, 131072}) {
    auto x = noise(n, 21);
    const size_t h = size_t(n / 2 + 1);
    std::vector<float> re[2], im[2], y[2];
    for (int b = 0; b < 2; b++) {
      fftBaseline(b == 1);
      Rfft r(n);
      re[b].resize(h), im[b].resize(h), y[b].resize(size_t(n));
      r.forwardA(x.data());
      r.forwardB(re[b].data(), im[b].data());
      r.inverse(re[b].data(), im[b].data(), y[b].data());
      std::vector<float> high(size_t(n / 2));
      r.inverseHigh(re[b].data(), im[b].data(), high.data());
      EXPECT_TRUE(std::equal(high.begin(), high.end(), y[b].begin() + n / 2)) << n << (b ? " baseline" : "");
    }
    fftBaseline(false);
    EXPECT_EQ(re[0], re[1]) << n;
    EXPECT_EQ(im[0], im[1]) << n;
    EXPECT_EQ(y[0], y[1]) << n;
  }
}

// The same for the double transform at every tabled size: the wide loops fuse the first two
// stages with the bit reversal and sweep four lanes at a time; the baseline swaps, then sweeps.
TEST(Fft, DoubleTransformsBaselineAndWideLoopsGiveTheSameBits) {
  for (size_t n = 4; n <= 8192; n *= 2) {
    const auto x = noise(int(2 * n), unsigned(n) + 5);
    std::vector<double> re[2], im[2];
    for (int b = 0; b < 2; b++) {
      fftBaseline(b == 1);
      re[b].assign(x.begin(), x.begin() + std::ptrdiff_t(n));
      im[b].assign(x.begin() + std::ptrdiff_t(n), x.end());
      fftRadix2(re[b], im[b]);
    }
    fftBaseline(false);
    EXPECT_EQ(re[0], re[1]) << n;
    EXPECT_EQ(im[0], im[1]) << n;
  }
}

// ---- the convolver's sizes against a double-precision transform ----

// The RMS error over all bins (forward) or samples (inverse), relative to the RMS of the exact
// result, for both sets of inner loops. The bounds are the radix-2 kernels' measured errors at
// each size, rounded up in the second digit: the radix-4 sweeps must be no worse. The largest
// single error must stay within a few times that (a wrong bin or sample shows there first).
struct Accuracy {
  int n;
  double fwd, inv;
};
constexpr double MaxOverRms = 6;

class ConvolverSizes : public ::testing::TestWithParam<std::tuple<Accuracy, bool>> {
 protected:
  void TearDown() override { fftBaseline(false); }
};

double rms(const std::vector<double>& re, const std::vector<double>& im) {
  double s = 0;
  for (size_t i = 0; i < re.size(); i++) s += re[i] * re[i] + im[i] * im[i];
  return std::sqrt(s / double(re.size()));
}

TEST_P(ConvolverSizes, ForwardAndInverseMatchDoublePrecision) {
  const auto [acc, baseline] = GetParam();
  fftBaseline(baseline);
  const int n = acc.n;
  const size_t h = size_t(n / 2 + 1);
  Rfft r(n);
  auto x = noise(n, unsigned(n) + 11);
  std::vector<double> xr(x.begin(), x.end()), xi(xr.size(), 0.0);
  fftRadix2(xr, xi);
  std::vector<float> re(h), im(h);
  r.forward(x.data(), re.data(), im.data());
  const double scale = rms(xr, xi);
  double fe = 0, fr = 0;
  for (size_t k = 0; k < h; k++) {
    const double e = std::hypot(re[k] - xr[k], im[k] - xi[k]) / scale;
    fe = std::max(fe, e);
    fr += e * e;
  }
  fr = std::sqrt(fr / double(h));
  EXPECT_LE(fr, acc.fwd) << "forward, " << n << " points";
  EXPECT_LE(fe, MaxOverRms * acc.fwd) << "forward, " << n << " points";

  // The inverse of a spectrum held in floats, against the exact inverse of that same spectrum:
  // conj(DFT(conj(X))) / n over the whole Hermitian spectrum.
  for (size_t k = 0; k < h; k++) re[k] = float(xr[k]), im[k] = float(xi[k]);
  std::vector<double> yr(static_cast<size_t>(n)), yi(yr.size());
  for (size_t k = 0; k < h; k++) yr[k] = re[k], yi[k] = -double(im[k]);
  yi[0] = yi[h - 1] = 0;  // the transform ignores these two
  for (size_t k = h; k < size_t(n); k++) yr[k] = yr[size_t(n) - k], yi[k] = -yi[size_t(n) - k];
  fftRadix2(yr, yi);
  for (double& v : yr) v /= n;
  std::vector<float> y(yr.size());
  r.inverse(re.data(), im.data(), y.data());
  double ss = 0, ie = 0, ir = 0;
  for (double v : yr) ss += v * v;
  const double yscale = std::sqrt(ss / n);
  for (size_t i = 0; i < size_t(n); i++) {
    const double e = std::abs(y[i] - yr[i]) / yscale;
    ie = std::max(ie, e);
    ir += e * e;
  }
  ir = std::sqrt(ir / n);
  EXPECT_LE(ir, acc.inv) << "inverse, " << n << " points";
  EXPECT_LE(ie, MaxOverRms * acc.inv) << "inverse, " << n << " points";
}

INSTANTIATE_TEST_SUITE_P(Fft, ConvolverSizes,
                         ::testing::Combine(::testing::Values(Accuracy{256, 1.1e-7, 1.1e-7}, Accuracy{1024, 1.2e-7, 1.3e-7},
                                                              Accuracy{4096, 1.4e-7, 1.4e-7},
                                                              Accuracy{16384, 1.5e-7, 1.5e-7},
                                                              Accuracy{65536, 1.6e-7, 1.6e-7},
                                                              Accuracy{262144, 1.7e-7, 1.7e-7}),
                                            ::testing::Bool()));

}  // namespace
}  // namespace wa
