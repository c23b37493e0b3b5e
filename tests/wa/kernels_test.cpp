// The array logarithms, exponentials and sines against the scalar calls, and the compressor's and
// the panner's block kernels against the frame-by-frame forms they replaced (kept here as the
// reference): every case must stay within -120 dB of the reference's peak, and the compressor's
// reduction reading must match to a float's resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "nodes_probe.h"
#include "wa/dsp.h"
#include "wa/vmath.h"

namespace wa {
namespace {

using namespace wa::test;

// ---- the array forms against the library's scalar calls ----

// Every tail length of the vector path (four doubles or eight floats a step), in place and
// apart, and the ends of each range: within 4 ulp of the scalar call.
template <class T>
struct MathRow {
  const char* name;
  // Called as source, destination, count; both pointers may be the same array, which is tested
  // too.
  void (*arr)(const T*, T*, int);
  T (*one)(T);
  std::vector<T> xs;
};

// Runs the array form on the first n inputs for every n from 0 to all of them, so a value lands
// now in a full vector step and now in the tail. Fourteen doubles, for instance, make three steps
// of four and a tail of two. Each length runs twice, into a separate array and in place.
template <class T>
void expectMatches(const MathRow<T>& r) {
  SCOPED_TRACE(r.name);
  for (size_t n = 0; n <= r.xs.size(); n++) {
    SCOPED_TRACE(n);
    // y has one extra element holding 7, which must survive the call; z starts as a copy of the
    // inputs, since the in-place call overwrites them.
    std::vector<T> y(n + 1, T(7)), z(r.xs.begin(), r.xs.begin() + long(n));
    r.arr(r.xs.data(), y.data(), int(n));
    r.arr(z.data(), z.data(), int(n));
    EXPECT_EQ(y[n], T(7)) << "wrote past the end";
    for (size_t i = 0; i < n; i++) {
      const T want = r.one(r.xs[i]);
      // NaN is unequal to itself, so it needs its own check.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(y[i]) && std::isnan(z[i])) << r.xs[i];
      } else if (std::isinf(want) || want == 0) {
        // Infinities and zeros must match exactly: the spacing worked out below would be NaN at
        // infinity, and around zero it would be the smallest denormal.
        EXPECT_EQ(y[i], want) << r.xs[i];
        EXPECT_EQ(z[i], want) << r.xs[i];
      } else {
        // The ulp is the gap from the expected magnitude to the next larger one. For a double
        // result of 1 that is about 2.2e-16, so up to about 8.9e-16 of error passes.
        const T ulp = std::nextafter(std::abs(want), T(INFINITY)) - std::abs(want);
        EXPECT_LE(std::abs(y[i] - want), 4 * ulp) << r.xs[i];
        // The in-place result has no tolerance: it must equal the separate one exactly.
        EXPECT_EQ(z[i], y[i]) << "in place differs at " << r.xs[i];
      }
    }
  }
}

// The inputs include the places where a fast approximation tends to break: denormal input such as
// 1e-310, a denormal result at exp(-745), overflow to infinity at exp(710), the pole of log at 0,
// and inputs whose result is NaN, such as log(-1) and the sine of infinity.
TEST(ArrayMath, MatchesTheScalarCallsAtEveryLengthAndEnd) {
  const MathRow<double> doubles[] = {
      {"log", logs, [](double v) { return std::log(v); },
       {1e-12 + 1e-15, 0.25, 1, 1 + 1e-12, 2, 10, 12345.678, 1e300, 1e-300, 1e-310, 0, -1, INFINITY, NAN}},
      {"exp", exps, [](double v) { return std::exp(v); },
       {-745, -50, -1e-9, 0, 1e-12, 0.5, 1, 2.7, 40, 700, 710, -INFINITY, INFINITY, NAN}},
  };
  const MathRow<float> floats[] = {
      {"sin, floats", sinsF, [](float v) { return std::sin(v); },
       {0, 1e-30f, 1e-4f, 0.5f, 1, 1.5707964f, 3, -2, 100, 12345.6f, -INFINITY, INFINITY, NAN}},
      {"log, floats", logsF, [](float v) { return std::log(v); },
       {1e-30f, 0.25f, 1, 1.0000001f, 2, 10, 3e38f, 0, -1, INFINITY, NAN, 0.999f, 7e-6f}},
  };
  for (const auto& r : doubles) expectMatches(r);
  for (const auto& r : floats) expectMatches(r);
}

// ---- the frame-by-frame compressor ----

struct RefCompressor {
  double T = -24, K = 30, Rt = 12, att = 0.003, rel = 0.25;
  double sr;
  // State carried between quanta. detAvg is the smoothed gain the curve asks for and gain follows
  // it, both starting at 1 for no reduction. maxAttackDb is the largest distance seen in the
  // current attack, with -1 meaning that none is under way. meterGain is in dB.
  double detAvg = 0, gain = 1, maxAttackDb = -1, meterGain = 0;
  // A ring of 1024 frames per channel delays the sound while the detector works on the undelayed
  // input. Its size must stay a power of two, as the positions wrap with & 1023.
  float pre[2][1024] = {};
  // lastDelay starts at a value no real delay has, so the first quantum always sets up the ring.
  // quiet counts quanta in a row without input.
  int rd = 0, wr = 0, lastDelay = -1, quiet = 0;
  CompCurve cv;

  // One quantum of n channels (0: no input); returns the output's channel count.
  int quantum(const float* const* inp, int n, float out[2][Quantum]) {
    static const float zeros[Quantum] = {};
    const float* in[2] = {n > 0 ? inp[0] : nullptr, n > 1 ? inp[1] : nullptr};
    if (n > 0) {
      quiet = 0;
    } else if (++quiet > 400) {
      // With no input, 400 quanta of zeros still run so that the delayed sound and the followers
      // can play out; from the next one on the result is no channels. Holding the count at 401
      // keeps it from overflowing.
      quiet = 401;
      return 0;
    } else {
      n = 1;
      in[0] = zeros;
    }
    const double k = cv.curve(float(T), float(K), float(Rt));
    // Make-up gain: the inverse of what the curve does to a full-scale sample, softened by the
    // power 0.6. If the curve turned 1 into 0.25, M would be 4 to the power 0.6, about 2.3.
    const double M = std::pow(1 / cv.saturate(1, k), 0.6);
    // The attack has a floor of 1 ms, so a set value of 0 still gives 48 frames at 48 kHz and the
    // division by attackFrames further down stays finite.
    const double attackFrames = std::max(0.001, double(float(att))) * sr;
    // The pre-delay is 6 ms: 48 frames at 8 kHz and 288 at 48 kHz. At 192 kHz it would be 1152,
    // more than the ring holds, and is cut to 1023.
    const int P = int(Frames(std::clamp(0.006 * sr, 0.0, 1023.0)));
    if (P != lastDelay) {
      lastDelay = P;
      // A new delay clears the ring and puts the write position P frames ahead of the read
      // position. Both then advance together, so the distance holds until the delay changes again.
      std::memset(pre, 0, sizeof pre);
      rd = 0;
      wr = P;
    }
    const double F = sr * double(float(rel));
    const double y1 = 0.09 * F, y2 = 0.16 * F, y3 = 0.42 * F, y4 = 0.98 * F;
    // pa to pe are the coefficients of a quartic in x that passes through y1 at 0, y2 at 1, y3 at
    // 2 and y4 at 3. At x = 1, for example, the five factors of y2 add up to 1 and those of the
    // others cancel.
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
    // One-pole rate for the meter's way back, with a time constant of 0.325 s.
    const double meterRate = 1 - std::exp(-1 / (0.325 * sr));
    const double detScale = 1 / (0.0025 * sr);
    int j = 0;
    // The quantum is cut into four divisions of 32 frames. The envelope rate E is chosen once per
    // division, while detector, gain and meter move on every frame.
    for (int div = 0; div < 4; div++) {
      if (!std::isfinite(detAvg)) detAvg = 1;
      // This undoes the sine applied to the gain below: once gain has settled at G, sin(pi / 2 *
      // gain) gives back detAvg.
      const double G = std::asin(detAvg) / (M_PI / 2);
      // How far the gain is from its target in dB: negative when it has to rise (release),
      // positive when it has to fall (attack). A target of 0 gives NaN, which the branches replace
      // by a fixed 1 dB of distance.
      double D = G > 0 ? lin2db(gain / G) : NAN;
      double E;
      if (gain < G) {
        maxAttackDb = -1;
        if (!std::isfinite(D)) D = -1;
        // Maps a distance of -12 dB or more to x = 0, -6 dB to 1.5 and 0 dB to 3. Release is thus
        // quick when far from the target and slow near it: with 0.25 s at 48 kHz, Fr runs from
        // 1080 frames at x = 0 to 11760 at x = 3.
        const double x = 0.25 * (12 + std::clamp(D, -12.0, 0.0));
        const double Fr = pa + x * (pb + x * (pc + x * (pd + x * pe)));
        // A factor per frame that raises the gain by 5 dB in Fr frames. It is over 1, and the
        // frame loop takes that as the sign of release.
        E = db2lin(5 / Fr);
      } else {
        if (!std::isfinite(D)) D = 1;
        // The largest distance is kept for as long as the attack lasts, so the rate does not
        // slacken as the gain nears its target. A release resets it.
        if (maxAttackDb == -1 || D > maxAttackDb) maxAttackDb = D;
        // Chosen so that attackFrames steps shrink the gap in the ratio of 0.25 dB to the largest
        // distance: from 4 dB, to a sixteenth. The floor of 0.5 keeps the base at 0.5 or less, so
        // E lies between 0 and 1 and the loop sees an attack.
        E = 1 - std::pow(0.25 / std::max(0.5, maxAttackDb), 1 / attackFrames);
      }
      for (int f = 0; f < 32; f++, j++) {
        double p = 0;
        for (int c = 0; c < n; c++) {
          const float x = in[c][j];
          // The input goes into the ring before this frame's delayed sample is read from it, P
          // frames behind.
          pre[c][wr] = x;
          // The loudest channel drives the detector, and all channels get the same gain, which
          // keeps the stereo image in place.
          p = std::max(p, double(std::fabs(x)));
        }
        // A is the gain the curve gives at this level. Peaks of 0.0001 or less count as
        // uncompressed, which also avoids a division by zero.
        const double A = p > 0.0001 ? cv.saturate(p, k) / p : 1;
        const double Ad = std::max(2.0, -lin2db(A));
        // The detector drops to a lower gain at once (rate 1) and climbs back gradually. At 48 kHz
        // with Ad = 12 the exponent is 12 / 120 = 0.1 dB, a rate of about 0.012 per frame.
        const double rate = A > detAvg ? db2lin(Ad * detScale) - 1 : 1;
        // At low sample rates the rate can pass 1 and overshoot A; the limit of 1 keeps the value
        // within the range asin accepts above.
        const double avg = std::min(1.0, detAvg + (A - detAvg) * rate);
        if (E < 1)
          gain += (G - gain) * E;
        else
          gain = std::min(1.0, gain * E);
        const double W = std::sin(M_PI / 2 * gain);
        // A gain of 0 has no logarithm, so the meter takes -1000 dB instead. Make-up gain is left
        // out of the reading.
        const double g = W > 0 ? 20 * std::log10(W) : -1000;
        // The meter follows a deeper reduction at once and returns slowly.
        if (meterGain > g)
          meterGain = g;
        else
          meterGain += (g - meterGain) * meterRate;
        const float fac = float(W * M);
        for (int c = 0; c < n; c++) out[c][j] = pre[c][rd] * fac;
        rd = (rd + 1) & 1023;
        wr = (wr + 1) & 1023;
        detAvg = std::isfinite(avg) ? avg : 1;
      }
    }
    return n;
  }
};

using Signal = std::function<float(int64_t, int)>;

// The largest difference between a and b in dB against b's peak; -inf when both are equal, and
// +inf when b is silent and a is not.
double errDb(const std::vector<float>& a, const std::vector<float>& b) {
  double peak = 0, err = 0;
  for (size_t i = 0; i < b.size(); i++) {
    peak = std::max(peak, double(std::fabs(b[i])));
    err = std::max(err, std::fabs(double(a[i]) - double(b[i])));
  }
  if (err == 0) return -INFINITY;
  return peak > 0 ? 20 * std::log10(err / peak) : INFINITY;
}

// Noise from -1 to just under 1, computed from frame and channel alone. Having no state matters:
// the graph's source and the reference loop ask for the same frames separately and must get the
// same values.
float noise(int64_t k, int c) {
  uint32_t x = uint32_t(k * 2654435761u) ^ uint32_t(c * 40503u + 0x9e3779b9u);
  x ^= x >> 15;
  x *= 0x2c1b3c6du;
  x ^= x >> 12;
  return float(x & 0xffffff) / float(0x800000) - 1;
}

TEST(CompressorKernel, MatchesFrameByFrameForm) {
  struct Case {
    const char* name;
    double sr, T, K, R, att, rel;
    int ch;  // 0: nothing connected
    Signal in;
  };
  const auto sine = [](double f, double a) {
    // The channel number shifts the phase by one radian, so the sides of a stereo case differ and
    // their peaks fall on different frames.
    return Signal([=](int64_t k, int c) { return float(a * std::sin(2 * Pi * f * double(k) / 48000 + c)); });
  };
  const Case cases[] = {
      {"defaults, mono sine", 48000, -24, 30, 12, 0.003, 0.25, 1, sine(220, 0.5)},
      {"hard knee, fast times, stereo", 48000, -50, 0, 20, 0, 0, 2, sine(97, 0.9)},
      {"no compression", 48000, 0, 40, 1, 0.1, 1, 1, sine(1000, 0.3)},
      {"lowest threshold, widest knee", 48000, -100, 40, 20, 1, 1, 2,
       [](int64_t k, int c) { return 0.2f * noise(k, c); }},
      {"under the detector's floor", 48000, -90, 10, 4, 0.003, 0.25, 2,
       [](int64_t k, int c) { return 0.00009f * noise(k, c); }},
      {"silence", 48000, -24, 30, 12, 0.003, 0.25, 1, [](int64_t, int) { return 0.0f; }},
      {"nothing connected", 48000, -24, 30, 12, 0.003, 0.25, 0, nullptr},
      {"loud transients over a quiet bed", 48000, -30, 6, 8, 0.001, 0.1, 2,
       [](int64_t k, int c) { return (k % 14400 < 200 ? 1.0f : 0.002f) * noise(k, c); }},
      {"bursts and gaps (release)", 48000, -20, 3, 6, 0.01, 0.05, 1,
       [](int64_t k, int c) { return (k / 6000) % 2 ? 0.0f : 0.8f * noise(k, c); }},
      {"over full scale", 48000, -10, 20, 3, 0.003, 0.25, 2, sine(60, 4)},
      {"short pre-delay (8 kHz)", 8000, -30, 10, 10, 0.003, 0.25, 2, sine(50, 0.7)},
      {"longest pre-delay (192 kHz)", 192000, -30, 10, 10, 0.003, 0.25, 2, sine(440, 0.7)},
      {"44.1 kHz", 44100, -18, 12, 4, 0.02, 0.4, 1, sine(330, 0.6)},
      // At a low rate the detector's rise per frame is steep: with the deepest setting its rate
      // passes 1, where the rise must be clamped every frame.
      {"detector rate over 1 (3 kHz, deepest setting)", 3000, -100, 0, 20, 0.003, 0.25, 2, sine(700, 1)},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Half a second, rounded down to whole quanta so that the reference can step through all of
    // it: 22050 frames at 44.1 kHz become 172 quanta, or 22016 frames.
    const int frames = int(cs.sr) / 2 / Quantum * Quantum;
    auto c = NewOffline(2, frames, cs.sr);
    auto comp = c->CreateDynamicsCompressor();
    comp->Threshold.SetValue(cs.T);
    comp->Knee.SetValue(cs.K);
    comp->Ratio.SetValue(cs.R);
    comp->Attack.SetValue(cs.att);
    comp->Release.SetValue(cs.rel);
    if (cs.ch > 0) Source(*c, cs.ch, cs.in)->Connect(comp);
    comp->Connect(c->Destination());
    auto b = c->StartRendering();

    RefCompressor ref;
    ref.sr = cs.sr;
    ref.T = cs.T, ref.K = cs.K, ref.Rt = cs.R, ref.att = cs.att, ref.rel = cs.rel;
    // Starts as zeros, so quanta that are passed over, or give no channels, are expected to be
    // silent.
    std::vector<float> want[2] = {std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
    std::vector<float> src[2] = {std::vector<float>(Quantum), std::vector<float>(Quantum)};
    // The graph passes over a node whose input and output have both been quiet (under 1e-6) for
    // a quantum; its state then stands still.
    int64_t quietIn = 0, quietOut = 0;
    for (int q = 0; q < frames / Quantum; q++) {
      float top = 0;
      for (int ch = 0; ch < cs.ch; ch++)
        for (int j = 0; j < Quantum; j++) {
          src[ch][size_t(j)] = cs.in(int64_t(q) * Quantum + j, ch);
          top = std::max(top, std::fabs(src[ch][size_t(j)]));
        }
      quietIn = top < 1e-6f ? quietIn + 1 : 0;
      // quietIn already includes this quantum while quietOut tells of the last one computed. Sound
      // still in the pre-delay therefore keeps the reference running after the input stops. With
      // silence from the start, the first quantum runs and the rest are passed over.
      if (quietIn > 0 && quietOut > 0) continue;
      const float* in[2] = {src[0].data(), src[1].data()};
      float out[2][Quantum] = {};
      const int n = ref.quantum(in, cs.ch, out);
      float outTop = 0;
      for (int ch = 0; ch < n; ch++)
        for (int j = 0; j < Quantum; j++) outTop = std::max(outTop, std::fabs(out[ch][j]));
      quietOut = outTop < 1e-6f ? quietOut + 1 : 0;
      // A mono output reaches both sides of the destination.
      for (int ch = 0; ch < 2 && n > 0; ch++)
        std::copy(out[std::min(ch, n - 1)], out[std::min(ch, n - 1)] + Quantum, want[ch].begin() + q * Quantum);
    }
    for (int ch = 0; ch < 2; ch++) EXPECT_LE(errDb(b->Ch[size_t(ch)], want[ch]), -120) << "channel " << ch;
    // The meter's level is worked out in floats: the reading holds to a float's resolution of it.
    EXPECT_NEAR(comp->Reduction(), ref.meterGain, 1e-6 + 1e-7 * std::fabs(ref.meterGain));
  }
}

// The four-lane form of the quantum's curve work does the two-lane form's operations on the same
// values: renders through either are the same to the bit, meter included, in the knee, on the
// straight line, under the detector's floor and with a detector rate over 1.
TEST(CompressorKernel, FourLaneFormGivesTheSameBitsAsTheTwoLaneForm) {
  // The switch is read first as a sign that the processor has the four-lane form, then used to
  // choose between the forms. As it is shared by all compressors, the test has to leave it true
  // again.
  bool& wide = NodesProbe::compressorWide();
  if (!wide) GTEST_SKIP() << "no four-lane form on this processor";
  struct Case {
    const char* name;
    double sr, T, K, R;
    Signal in;
  };
  // Each case aims at another part of the curve work. The one around the floor swaps every 4800
  // frames between noise that can pass the detector's 0.0001 and noise that cannot.
  const Case cases[] = {
      {"wide knee, noise", 48000, -40, 30, 12, [](int64_t k, int c) { return 0.5f * noise(k, c); }},
      {"hard knee, mostly on the line", 48000, -50, 0, 20, [](int64_t k, int c) { return 0.9f * noise(k, c); }},
      {"around the floor", 48000, -90, 10, 4, [](int64_t k, int c) { return (k % 9600 < 4800 ? 0.00012f : 0.00008f) * noise(k, c); }},
      {"detector rate over 1 (3 kHz)", 3000, -100, 0, 20, [](int64_t k, int c) { return noise(k, c); }},
      {"over full scale", 44100, -10, 20, 3, [](int64_t k, int c) { return 3 * noise(k, c); }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto render = [&](bool four, double& meter) {
      wide = four;
      const int frames = int(cs.sr) / Quantum * Quantum;
      auto c = NewOffline(2, frames, cs.sr);
      auto comp = c->CreateDynamicsCompressor();
      comp->Threshold.SetValue(cs.T);
      comp->Knee.SetValue(cs.K);
      comp->Ratio.SetValue(cs.R);
      Source(*c, 2, cs.in)->Connect(comp);
      comp->Connect(c->Destination());
      auto b = c->StartRendering();
      meter = comp->Reduction();
      return b;
    };
    double m4 = 0, m2 = 0;
    // The two renders run one after the other, as both set the shared switch; each builds its own
    // context, so no state passes between them.
    auto four = render(true, m4), two = render(false, m2);
    wide = true;
    for (int ch = 0; ch < 2; ch++) {
      const auto& a = four->Ch[size_t(ch)];
      const auto& b = two->Ch[size_t(ch)];
      size_t diff = 0;
      while (diff < a.size() && std::memcmp(&a[diff], &b[diff], sizeof(float)) == 0) diff++;
      // Comparing bytes is stricter than ==, since it also tells 0 from -0. diff stops at the
      // first frame that differs, or at the end if there is none.
      EXPECT_EQ(diff, a.size()) << "channel " << ch << " first differs at frame " << diff;
    }
    EXPECT_EQ(m4, m2);
  }
}

// Quanta at rest (nothing reaching the threshold, the followers settled) take a short form that
// must give what the full form gives, to the bit, meter included: entering rest after loud
// stretches, leaving it when a peak comes or a parameter moves under a soft signal, and resting
// with the meter still settling.
TEST(CompressorKernel, QuantaAtRestGiveTheFullFormsBits) {
  bool& resting = NodesProbe::compressorResting();
  struct Case {
    const char* name;
    double sr, T;
    // Where set, the render with the short form must finish at rest. Without this check the bits
    // could agree simply because the short form was never taken.
    bool endsAtRest;
    Signal in;
    // Optional scheduling of parameter changes, run before rendering; null leaves the parameters
    // as set.
    std::function<void(CompressorNode&)> automate;
  };
  const Case cases[] = {
      {"bursts between soft stretches", 48000, -30, true,
       [](int64_t k, int c) {
         // For the first 72000 frames every 12000 hold 1500 loud ones, then soft noise up to 9000,
         // then silence. The second half of the 144000 frames has no loud part, which leaves the
         // followers time to settle.
         return (k < 72000 && k % 12000 < 1500 ? 0.9f : k % 12000 < 9000 ? 0.01f : 0.0f) * noise(k, c);
       },
       nullptr},
      {"soft from the start", 44100, -24, true, [](int64_t k, int c) { return 0.02f * noise(k, c); }, nullptr},
      {"a lone peak late in a soft stretch", 48000, -20, true,
       [](int64_t k, int c) { return (k == 30000 ? 1.0f : 0.001f) * noise(k, c); }, nullptr},
      {"parameters moving under a soft signal", 48000, -40, false, [](int64_t k, int c) { return 0.005f * noise(k, c); },
       [](CompressorNode& n) {
         // The signal peaks near -46 dB, under the first threshold of -40 but over the -50 set
         // here, so rest must end through a parameter alone. The other changes follow at separate
         // times, so that each acts by itself on a compressor already running.
         n.Threshold.SetValueAtTime(-50, 0.3);
         n.Threshold.LinearRampToValueAtTime(-45, 0.6);
         n.Release.SetValueAtTime(0.6, 0.4);
         n.Attack.SetValueAtTime(0.02, 0.5);
         n.Knee.SetValueAtTime(0, 0.7);
         n.Ratio.LinearRampToValueAtTime(4, 0.99);
       }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto render = [&](bool shortForm, double& meter, bool& atRest) {
      resting = shortForm;
      const int frames = int(3 * cs.sr) / Quantum * Quantum;
      auto c = NewOffline(2, frames, cs.sr);
      auto comp = c->CreateDynamicsCompressor();
      comp->Threshold.SetValue(cs.T);
      if (cs.automate) cs.automate(*comp);
      Source(*c, 2, cs.in)->Connect(comp);
      comp->Connect(c->Destination());
      auto b = c->StartRendering();
      meter = comp->Reduction();
      // Has to be read after rendering, when it tells the state the last quantum left.
      atRest = NodesProbe::atRest(*comp);
      return b;
    };
    double mShort = 0, mFull = 0;
    bool restShort = false, restFull = false;
    auto a = render(true, mShort, restShort), b = render(false, mFull, restFull);
    // The switch is shared, so the short form is turned on again for the next case and for other
    // tests.
    resting = true;
    if (cs.endsAtRest) {
      EXPECT_TRUE(restShort) << "the render should end at rest";
    }
    for (int ch = 0; ch < 2; ch++) {
      const auto& x = a->Ch[size_t(ch)];
      const auto& y = b->Ch[size_t(ch)];
      size_t diff = 0;
      while (diff < x.size() && std::memcmp(&x[diff], &y[diff], sizeof(float)) == 0) diff++;
      EXPECT_EQ(diff, x.size()) << "channel " << ch << " first differs at frame " << diff;
    }
    // The meters are compared as bytes, like the samples; the message prints both values.
    EXPECT_TRUE(std::memcmp(&mShort, &mFull, sizeof mShort) == 0) << mShort << " against " << mFull;
  }
}

// ---- the frame-by-frame panner ----

constexpr float kHalfPi = 1.57079632679489661923f;

// Equal-power panning, one frame at a time, with pv already within -1 to 1. Here x runs from 0 to
// 1 and the two gains are the cosine and sine of a quarter turn, so their squares add up to 1.
void refPan(const float* const* in, int n, const float* pv, float* L, float* R) {
  auto gains = [](float x, float& l, float& r) {
    l = std::cos(x * kHalfPi);
    r = std::sin(x * kHalfPi);
  };
  for (int j = 0; j < Quantum; j++) {
    float gl, gr;
    const float p = pv[j];
    if (n == 1) {
      // Mono spreads the whole range over the quarter turn: centre gives x = 0.5 and about 0.707
      // on each side.
      gains((p + 1) * 0.5f, gl, gr);
      L[j] = gl * in[0][j];
      R[j] = gr * in[0][j];
    } else {
      // Stereo keeps one channel whole and moves only the other. At p = -1, x is 0, so the right
      // channel is added in full to the left and the right side falls silent; at p = 0 both
      // channels stay where they are.
      gains(p <= 0 ? p + 1 : p, gl, gr);
      if (p <= 0) {
        L[j] = in[0][j] + gl * in[1][j];
        R[j] = gr * in[1][j];
      } else {
        L[j] = gl * in[0][j];
        R[j] = in[1][j] + gr * in[0][j];
      }
    }
  }
}

TEST(PannerKernel, MatchesFrameByFrameForm) {
  constexpr double SR = 48000;
  constexpr int frames = 200 * Quantum;
  struct Case {
    const char* name;
    int ch;
    bool fed;   // the pan comes from an input; otherwise a set value
    Signal pan;  // per frame (a set value: its first frame)
  };
  // Set values, an input that holds still, one that changes only between quanta and one that moves
  // on every frame are all covered, as a block kernel may treat each differently. The steps go
  // from -1 to 1 by 0.25 and then start over.
  const Case cases[] = {
      {"mono, set pan", 1, false, [](int64_t, int) { return -0.7f; }},
      {"stereo, set pan right", 2, false, [](int64_t, int) { return 0.3f; }},
      {"stereo, set pan left", 2, false, [](int64_t, int) { return -0.45f; }},
      {"stereo, hard left", 2, false, [](int64_t, int) { return -1.0f; }},
      {"mono, hard right", 1, false, [](int64_t, int) { return 1.0f; }},
      {"mono, resting input", 1, true, [](int64_t, int) { return 0.42f; }},
      {"stereo, resting input at centre", 2, true, [](int64_t, int) { return 0.0f; }},
      {"mono, steps between quanta", 1, true,
       [](int64_t k, int) { return float((k / Quantum) % 9) / 4 - 1; }},
      {"stereo, steps between quanta", 2, true,
       [](int64_t k, int) { return float((k / Quantum) % 9) / 4 - 1; }},
      {"mono, ramp across the field", 1, true,
       [](int64_t k, int) { return float(2 * double(k) / frames - 1); }},
      {"stereo, ramp across the centre", 2, true,
       [](int64_t k, int) { return float(2 * double(k) / frames - 1); }},
      {"stereo, fast sweep", 2, true,
       [](int64_t k, int) { return float(std::sin(2 * Pi * 31 * double(k) / SR)); }},
  };
  // The channels have different pitches, so swapped or wrongly mixed sides would show up as an
  // error.
  const Signal music = [](int64_t k, int c) {
    return float(0.6 * std::sin(2 * Pi * (c ? 523 : 330) * double(k) / SR)) + 0.1f * noise(k, c);
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto c = NewOffline(2, frames, SR);
    auto p = c->CreateStereoPanner();
    if (cs.fed) {
      // A parameter adds its input to its set value, so the set value is 0 and the input alone
      // decides the pan.
      p->Pan.SetValue(0);
      Source(*c, 1, cs.pan)->ConnectParam(p->Pan);
    } else {
      p->Pan.SetValue(cs.pan(0, 0));
    }
    Source(*c, cs.ch, music)->Connect(p);
    p->Connect(c->Destination());
    auto b = c->StartRendering();

    std::vector<float> want[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<float> src[2] = {std::vector<float>(Quantum), std::vector<float>(Quantum)};
    float pv[Quantum];
    for (int q = 0; q < frames / Quantum; q++) {
      for (int j = 0; j < Quantum; j++) {
        const int64_t k = int64_t(q) * Quantum + j;
        for (int ch = 0; ch < cs.ch; ch++) src[ch][size_t(j)] = music(k, ch);
        // The reference clamps a fed pan to the parameter's range itself. A set pan is a constant,
        // so its first frame serves for all.
        pv[j] = cs.fed ? std::clamp(cs.pan(k, 0), -1.0f, 1.0f) : cs.pan(0, 0);
      }
      const float* in[2] = {src[0].data(), src[1].data()};
      refPan(in, cs.ch, pv, want[0].data() + q * Quantum, want[1].data() + q * Quantum);
    }
    // The limit is checked for each side against that side's own peak. At hard left the expected
    // right side is all zeros, so there the kernel must give exact silence too.
    for (int ch = 0; ch < 2; ch++) EXPECT_LE(errDb(b->Ch[size_t(ch)], want[ch]), -120) << "channel " << ch;
  }
}

}  // namespace
}  // namespace wa
