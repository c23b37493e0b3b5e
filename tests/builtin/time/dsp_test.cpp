// The processors of the shimmer and the pitch-stepping echo and the phase vocoder, against the
// reference models in ref/ and on the sounds they must make.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "builtin/time/model.h"
#include "builtin/time/time.h"

using namespace timefx;
using qvtest::num;

namespace {

// Runs a processor over interleaved stereo input quantum by quantum; interleaved stereo out.
std::vector<float> runProc(wa::Proc& p, const std::vector<float>& x, int inCh = 2) {
  // Frames past the last whole quantum are never processed and stay 0 in the result, so tests that
  // compare the whole output with the input need a frame count that is a multiple of the quantum.
  size_t n = x.size() / 2;
  std::vector<float> out(2 * n);
  float in[2][wa::Quantum], o[2][wa::Quantum];
  for (size_t q = 0; q + wa::Quantum <= n; q += wa::Quantum) {
    for (int i = 0; i < wa::Quantum; i++) {
      in[0][i] = x[2 * (q + i)];
      in[1][i] = x[2 * (q + i) + 1];
    }
    // Both channel pointers are set even for mono. With inCh 1 the port claims only the left
    // channel, so x stays interleaved stereo and its right samples go unused.
    wa::Port ip{{in[0], in[1]}, inCh}, op{{o[0], o[1]}, 2};
    // A processor that leaves a quantum unwritten must read as silence, not as what the stack or
    // the last quantum held.
    std::fill(&o[0][0], &o[0][0] + 2 * wa::Quantum, 0.f);
    p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
    for (int i = 0; i < wa::Quantum; i++) {
      out[2 * (q + i)] = o[0][i];
      out[2 * (q + i) + 1] = o[1][i];
    }
  }
  return out;
}

std::vector<float> stereoNoise(size_t frames, uint32_t seed) { return qvtest::noise(2 * frames, seed); }

// Magnitude of one frequency over a stretch of one channel of interleaved stereo.
double tone(const std::vector<float>& y, int ch, size_t from, size_t len, double f, double sr) {
  std::complex<double> s = 0;
  for (size_t i = 0; i < len; i++) {
    // The Hann window keeps neighbouring partials from leaking into f. The sum is not scaled by
    // len, so results compare only between calls of equal len. The caller must keep from + len
    // within the frames of y.
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(len));
    s += w * double(y[2 * (from + i) + size_t(ch)]) * std::polar(1.0, -2 * M_PI * f * double(i) / sr);
  }
  return std::abs(s);
}

void allFinite(const std::vector<float>& y) {
  // ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling test runs
  // on.
  for (size_t i = 0; i < y.size(); i++) ASSERT_TRUE(std::isfinite(y[i])) << "sample " << i;
}

}  // namespace

// ---- shimmer ----

TEST(Shimmer, MatchesModel) {
  QV_NEED_MODELS();
  const double sr = 24000;
  struct Case {
    double decay, shim, semi, mix;
  } cases[] = {{0.5, 0.45, 12, 0.45}, {1, 0.9, -12, 1}, {0.1, 0.7, 7, 0.8}};
  auto x = stereoNoise(size_t(2 * sr) / 128 * 128, 7);
  for (const auto& c : cases) {
    // A new processor for each case, so no tail rings over from the settings before.
    xs1Proc p(sr);
    p.decay = c.decay, p.shim = c.shim, p.semi = c.semi, p.mix = c.mix;
    auto y = runProc(p, x);
    EXPECT_TRUE(qvtest::runModel("xs1.py", {qvtest::writeF64(x), qvtest::writeF64(y), num(sr), num(c.decay),
                                            num(c.shim), num(c.semi), num(c.mix), "1"}))
        << "decay " << c.decay << " shimmer " << c.shim;
  }
}

TEST(Shimmer, MixZeroAndBypassPassTheInput) {
  auto x = stereoNoise(48000, 3);
  for (bool bypass : {false, true}) {
    xs1Proc p(48000);
    // The bypass round keeps a mix of 0.8, so it passes only if switching off overrides the mix.
    // The comparison is exact, with no rounding allowed on either path.
    p.mix = bypass ? 0.8 : 0;
    p.on = !bypass;
    EXPECT_EQ(runProc(p, x), x);
    // mono input: both outputs carry the one channel
    xs1Proc m(48000);
    m.mix = 0;
    auto y = runProc(m, x, 1);
    for (size_t i = 0; i < 4096; i++) ASSERT_EQ(y[2 * i + 1], x[2 * i]);
  }
}

TEST(Shimmer, DecayTimeWithoutShimmer) {
  QV_NEED_MODELS();
  const double sr = 48000;
  for (double decay : {0.0, 0.5, 0.9}) {
    // The expected fall of 60 dB takes 1 s at decay 0, 5.75 s at 0.5 and 16.39 s at 0.9.
    double t60 = 1 + 19 * decay * decay;
    // Rendering runs past the 60 dB point and is rounded up to whole quanta: decay 0 gives 1.7 s,
    // 81600 frames or 637.5 quanta, hence 638 quanta and 81664 frames.
    size_t n = size_t(std::ceil((1.2 * t60 + 0.5) * sr / 128)) * 128;
    std::vector<float> x(2 * n, 0.f);
    x[0] = x[1] = 1;
    xs1Proc p(sr);
    p.decay = decay, p.shim = 0, p.mix = 1;
    auto y = runProc(p, x);
    EXPECT_TRUE(qvtest::runModel("xs1_t20.py", {qvtest::writeF64(y), num(sr), num(decay)})) << "decay " << decay;
  }
}

TEST(Shimmer, ClimbsMakePartials) {
  const double sr = 48000;
  size_t n = size_t(2 * sr);
  std::vector<float> x(2 * n, 0.f);
  // The tone stops after 0.1 s, so whatever is measured from 1.1 s on is the tail alone.
  for (size_t i = 0; i < size_t(0.1 * sr); i++) x[2 * i] = x[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / sr));
  auto render = [&](double shim) {
    xs1Proc p(sr);
    p.decay = 0.6, p.shim = shim, p.semi = 7, p.mix = 1;
    return runProc(p, x);
  };
  auto on = render(0.7), off = render(0);
  size_t from = size_t(1.1 * sr), len = 16384;
  // One and two climbs of 7 semitones from 440 Hz: 440 * 2^(7/12) = 659.26 and 440 * 2^(14/12) =
  // 987.77.
  for (double f : {659.26, 987.77}) {
    // Magnitudes are added per channel, so partials of opposite phase left and right can not
    // cancel.
    double a = tone(on, 0, from, len, f, sr) + tone(on, 1, from, len, f, sr);
    double b = tone(off, 0, from, len, f, sr) + tone(off, 1, from, len, f, sr);
    EXPECT_GT(20 * std::log10(a / b), 10) << f << " Hz";
  }
}

// ---- phase vocoder ----

TEST(Vocoder, TransformMatchesDefinition) {
  auto f = xp24NewFFT(64);
  std::vector<double> re(64), im(64);
  auto x = qvtest::noise(128, 5);
  for (int i = 0; i < 64; i++) re[size_t(i)] = x[size_t(i)], im[size_t(i)] = x[size_t(64 + i)];
  // run() works in place, so the input is copied first for the direct sum and for the way back.
  auto r0 = re, i0 = im;
  f.run(re.data(), im.data(), false);
  for (int k = 0; k < 64; k++) {
    std::complex<double> s = 0;
    for (int j = 0; j < 64; j++) s += std::complex<double>(r0[size_t(j)], i0[size_t(j)]) * std::polar(1.0, -2 * M_PI * j * k / 64);
    ASSERT_NEAR(re[size_t(k)], s.real(), 1e-12);
    ASSERT_NEAR(im[size_t(k)], s.imag(), 1e-12);
  }
  f.run(re.data(), im.data(), true);
  // Neither direction scales: forward and back multiplies by the length, here 64.
  for (int j = 0; j < 64; j++) ASSERT_NEAR(re[size_t(j)] / 64, r0[size_t(j)], 1e-14);
}

TEST(Vocoder, MatchesModel) {
  QV_NEED_MODELS();
  const double sr = 48000;
  auto x = qvtest::noise(6144, 11);
  for (int q = 0; q < 3; q++)
    for (double ratio : {0.5, 1.0, 2.0, std::pow(2.0, 7.0 / 12)})
      for (double fr : {0.5, 1.0, 2.0}) {
        // A vocoder carries state from tick to tick, so each combination starts with a new one.
        auto v = xp24NewPV(q, sr);
        v->ratio = ratio, v->fr = fr;
        std::vector<double> y;
        for (float s : x) y.push_back(v->tick(s));
        EXPECT_TRUE(qvtest::runModel("pv.py", {"pv", qvtest::writeF64(x), qvtest::writeF64(y), num(sr),
                                               std::to_string(q), num(ratio), num(fr)}));
      }
}

TEST(Vocoder, UnityIsTheInputLate) {
  for (int q = 0; q < 3; q++) {
    auto v = xp24NewPV(q, 48000);
    // The delay of tick() from input to output is lat plus one hop, and xp24Latency must report
    // that total, as the processor's dry path is checked against it too.
    EXPECT_EQ(v->lat + v->hop, xp24Latency(q));
    int late = xp24Latency(q);
    auto x = qvtest::noise(12000, 2);
    std::vector<double> y;
    for (float s : x) y.push_back(v->tick(s));
    // Past the first frame the window sums are complete.
    for (size_t i = size_t(2 * v->n + late); i < x.size(); i++) ASSERT_NEAR(y[i], x[i - size_t(late)], 1e-9) << i;
  }
  EXPECT_EQ(xp24NewPV(0, 48000)->rb, 3);
  EXPECT_EQ(xp24NewPV(1, 48000)->rb, 6);
  EXPECT_EQ(xp24NewPV(2, 48000)->rb, 11);
  EXPECT_EQ(xp24NewPV(0, 96000)->rb, 2);
}

TEST(Vocoder, FifthUp) {
  const double sr = 48000;
  auto v = xp24NewPV(1, sr);
  v->ratio = std::pow(2.0, 7.0 / 12);
  size_t n = 65536;
  std::vector<float> y(2 * n);
  for (size_t i = 0; i < n; i++) {
    float s = float(v->tick(0.5 * std::sin(2 * M_PI * 440 * double(i) / sr)));
    y[2 * i] = y[2 * i + 1] = s;
  }
  // The peak of a fine scan around the fifth.
  double best = 0, at = 0;
  // The window of 49152 frames lasts about a second and resolves about 1 Hz, so steps of 0.05 Hz
  // find the top of the peak closely. Starting at frame 8192 leaves out the onset.
  for (double f = 640; f <= 680; f += 0.05) {
    double m = tone(y, 0, 8192, 32768 + 16384, f, sr);
    if (m > best) best = m, at = f;
  }
  EXPECT_NEAR(at, 659.26, 0.5);
}

// ---- pitch-stepping echo ----

namespace {
std::shared_ptr<xp24Proc> stairs(double sr, const xp24P& p, bool on = true) {
  auto s = std::make_shared<xp24Proc>(sr);
  s->p = p;
  // Stands in for the first delivery of settings. A processor built without these assignments puts
  // out only zeros, as SilentUntilFirstDelivery checks.
  s->ok = true;
  s->on = on;
  // Milliseconds to samples: 40 ms at 16000 Hz is 640. It is kept apart from p, so whoever changes
  // p.Delay must set it as well.
  s->dtgt = p.Delay / 1000 * sr;
  // One vocoder per channel, as each holds its own signal history. The quality is fixed when it is
  // made.
  s->pv[0] = xp24NewPV(int(p.Q), sr);
  s->pv[1] = xp24NewPV(int(p.Q), sr);
  return s;
}
}  // namespace

TEST(Stairs, MatchesModel) {
  QV_NEED_MODELS();
  const double sr = 16000;
  auto x = stereoNoise(6400, 4);
  struct Case {
    xp24P p;
    bool on;
  } cases[] = {
      {{0.75, 0.5, 0.5, 0.6, 0, 40, 0}, true},
      {{0.3, 0.8, 1, 1, 23, 25, 1}, true},
      {{0.75, 0.5, 0.5, 0.6, 0, 40, 0}, false},
  };
  for (const auto& c : cases) {
    auto s = stairs(sr, c.p, c.on);
    auto y = runProc(*s, x);
    EXPECT_TRUE(qvtest::runModel("pv.py", {"proc", qvtest::writeF64(x), qvtest::writeF64(y), num(sr), num(c.p.Shift),
                                           num(c.p.Form), num(c.p.Mix), num(c.p.Fb), num(c.p.Ct), num(c.p.Delay),
                                           std::to_string(c.p.Q), c.on ? "1" : "0"}));
  }
}

TEST(Stairs, MixZeroIsTheDryInputLate) {
  for (int q = 0; q < 3; q++)
    for (bool on : {true, false}) {
      auto s = stairs(48000, {0.75, 0.5, 0, 0.7, 0, 100, q}, on);
      // The dry write counter near its wrap and the quantum count near 2^31.
      s->drw = 0xFFFFFF00u;
      // This starts 16 below 2^31, and 16384 frames make 128 quanta, so the count passes 2^31
      // during the run.
      s->n = 0x7FFFFFF0u;
      auto x = stereoNoise(16384, 9);
      auto y = runProc(*s, x);
      int lat = xp24Latency(q);
      for (size_t i = 0; i < 16384; i++) {
        // The dry signal is late by the vocoder's latency whether the device is on or off, with
        // exact zeros before it.
        float want0 = i >= size_t(lat) ? x[2 * (i - size_t(lat))] : 0.f;
        ASSERT_EQ(y[2 * i], want0) << "frame " << i << " quality " << q;
      }
    }
}

TEST(Stairs, EchoesClimbAtTheirTimes) {
  const double sr = 48000;
  // 48 semitones span the range of Shift and 0.75 means +12, so taking off 12/48 and adding 7/48
  // leaves 0.6458, or +7.
  xp24P p{0.75 + 7.0 / 48 - 12.0 / 48, 0.5, 1, 0.8, 0, 200, 1};  // +7 semitones
  auto s = stairs(sr, p);
  size_t n = size_t(1.6 * sr) / 128 * 128;
  std::vector<float> x(2 * n, 0.f);
  size_t burst = 2048;
  for (size_t i = 0; i < burst; i++) {
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(burst));
    x[2 * i] = x[2 * i + 1] = float(0.5 * w * std::sin(2 * M_PI * 440 * double(i) / sr));
  }
  auto y = runProc(*s, x);
  int lat = xp24Latency(1);
  for (int k = 1; k <= 3; k++) {
    // Echo k has gone through the vocoder k times and through the 200 ms delay k - 1 times, so
    // echo 3 starts at three latencies plus 19200 frames.
    size_t at = size_t(k * lat + (k - 1) * 0.2 * sr);
    double f = 440 * std::pow(2.0, 7.0 * k / 12);
    double here = tone(y, 0, at, burst, f, sr);
    double other = tone(y, 0, at, burst, 440 * std::pow(2.0, 7.0 * (k + 1) / 12), sr);
    // The guard keeps the unsigned at - 6000 from wrapping for an early echo. Then before is 0 and
    // the check only asks for some sound.
    double before = at > 6000 ? tone(y, 0, at - 6000, burst, f, sr) : 0;
    EXPECT_GT(here, 4 * other) << "echo " << k;
    EXPECT_GT(here, 4 * before) << "echo " << k;
  }
}

TEST(Stairs, SilentUntilFirstDelivery) {
  xp24Proc s(48000);
  auto y = runProc(s, stereoNoise(1024, 1));
  for (float v : y) ASSERT_EQ(v, 0.f);
}

// Random settings between quanta over hostile sounds: nothing that is not finite comes out.
TEST(Processors, FuzzedSettingsStayFinite) {
  // The fixed seed makes a failing round repeatable, as long as the order and number of draws stay
  // the same.
  std::mt19937 g(2024);
  std::uniform_real_distribution<double> u(0, 1);
  const double sr = 48000;
  std::vector<std::vector<float>> sounds;
  sounds.push_back(stereoNoise(4096, 1));
  std::vector<float> sq(8192), dc(8192, 1.f), sil(8192, 0.f);
  // i / 2 is the frame, so both channels flip together every 37 frames, and the edges fall at
  // shifting places in the quantum.
  for (size_t i = 0; i < sq.size(); i++) sq[i] = ((i / 2 / 37) % 2) ? 1.f : -1.f;
  sounds.push_back(sq);
  sounds.push_back(dc);
  sounds.push_back(sil);
  auto pick = [&](double lo, double hi) {
    double r = u(g);
    // The ends of a range get 15% each, since a uniform draw would hardly ever hit them exactly.
    if (r < 0.15) return lo;
    if (r < 0.3) return hi;
    return lo + (hi - lo) * u(g);
  };
  xs1Proc sh(sr);
  auto st = stairs(sr, {0.75, 0.5, 0.5, 0.5, 0, 250, 1});
  // Both processors live through all 60 rounds, so buffers filled under old settings meet the new
  // ones.
  for (int round = 0; round < 60; round++) {
    sh.decay = pick(0, 1), sh.shim = pick(0, 1), sh.semi = xs1Steps[size_t(g() % 6)], sh.mix = pick(0, 1);
    sh.on = g() % 4 != 0;
    xp24P p{pick(0, 1), pick(0, 1), pick(0, 1), pick(0, 1), pick(-50, 50), pick(1, 1000), int64_t(g() % 3)};
    st->p = p;
    st->on = g() % 4 != 0;
    st->dtgt = p.Delay / 1000 * sr;
    // Only about one round in five replaces the vocoders, so p.Q often differs from the quality
    // they were made with, and the processor must cope with that.
    if (g() % 5 == 0) st->pv[0] = xp24NewPV(int(p.Q), sr), st->pv[1] = xp24NewPV(int(p.Q), sr);
    const auto& x = sounds[size_t(round) % sounds.size()];
    allFinite(runProc(sh, x));
    allFinite(runProc(*st, x));
  }
}
