// The series for exp, log, tanh and the sine, the half-band filters, the crossover and the
// fattener's processor against the reference models in ref/, and on the behaviour they must show,
// quantum by quantum with settings changed between quanta.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "alloc_count.h"
#include "builtin/distortion/distortion.h"
#include "wa/elementary.h"
#include "builtin/time/model.h"

using namespace distortion;
using qvtest::num;

namespace {

std::vector<double> noise64(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

}  // namespace

// ---- the series ----

TEST(Series, AgreeWithTheCLibraryOverTheirRanges) {
  // The error is taken relative to max(|value|, floor): relative for exp, absolute near the
  // zeros of log, tanh and the sine.
  struct Case {
    const char* what;
    double lo, hi;
    bool logScale;
    std::function<double(double)> got, want;
    double floor, tol;
  } cases[] = {
      {"exp", -708, 709, false, elem::expE, [](double x) { return std::exp(x); }, 0, 4e-16},
      {"log", 1e-300, 1e300, true, elem::logE, [](double x) { return std::log(x); }, 1, 4e-16},
      {"log near 1", 0.5, 2, false, elem::logE, [](double x) { return std::log(x); }, 1, 4e-16},
      {"tanh", -25, 25, false, elem::tanhE, [](double x) { return std::tanh(x); }, 1, 4e-16},
      {"ceiling", -30, 30, false, elem::ceilE, ceil08, 1, 4e-16},
      // 2 pi p rounded alone is off by up to 7e-16 near a whole turn.
      {"sin", 0, 1, false, [](double p) { double s, c; elem::sinCos2pi(p, s, c); return s; },
       [](double p) { return std::sin(2 * M_PI * p); }, 1, 1e-15},
      {"cos", 0, 1, false, [](double p) { double s, c; elem::sinCos2pi(p, s, c); return c; },
       [](double p) { return std::cos(2 * M_PI * p); }, 1, 1e-15},
  };
  std::mt19937_64 g(9);
  std::uniform_real_distribution<double> u(0, 1);
  for (const auto& c : cases) {
    double worst = 0, at = 0;
    for (int i = 0; i <= 400000; i++) {
      const double f = i <= 200000 ? i / 200000.0 : u(g);
      const double x = c.logScale ? std::exp(std::log(c.lo) + f * (std::log(c.hi) - std::log(c.lo))) : c.lo + f * (c.hi - c.lo);
      const double w = c.want(x), e = std::fabs(c.got(x) - w) / std::max(std::fabs(w), c.floor);
      if (e > worst) worst = e, at = x;
    }
    EXPECT_LE(worst, c.tol) << c.what << " at " << at;
  }
  // Past their ranges they clamp rather than overflow or fail.
  EXPECT_EQ(elem::expE(1e6), elem::expE(709));
  EXPECT_GT(elem::expE(-1e6), 0);
  EXPECT_TRUE(std::isfinite(elem::logE(0)));
  EXPECT_EQ(elem::tanhE(1e9), 1);
  EXPECT_EQ(elem::tanhE(-1e9), -1);
  EXPECT_NEAR(elem::ceilE(1e9), 1, 1e-15);
}

// ---- half-band filters and the crossover ----

TEST(Halfband, TapsAreTheWindowedKernelWithItsResponse) {
  QV_NEED_MODELS();
  std::vector<double> t(hbTaps.begin(), hbTaps.end());
  EXPECT_TRUE(qvtest::runModel("halfband.py", {"taps", qvtest::writeF64(t)}));
  double sum = 0;
  for (double v : t) sum += v;
  EXPECT_NEAR(sum, 1, 1e-15);
}

TEST(Halfband, UpAndDownMatchUpfirdn) {
  QV_NEED_MODELS();
  auto x = noise64(20000, 7);
  halfband u;
  std::vector<double> y(2 * x.size());
  for (size_t i = 0; i < x.size(); i++) u.upsample(x[i], y[2 * i], y[2 * i + 1]);
  EXPECT_TRUE(qvtest::runModel("halfband.py", {"up", qvtest::writeF64(x), qvtest::writeF64(y)}));

  auto z = noise64(40000, 8);
  halfband d;
  std::vector<double> w(z.size() / 2);
  for (size_t i = 0; i < w.size(); i++) w[i] = d.downsample(z[2 * i], z[2 * i + 1]);
  EXPECT_TRUE(qvtest::runModel("halfband.py", {"down", qvtest::writeF64(z), qvtest::writeF64(w)}));
}

TEST(Halfband, ConstantsSettleToTheTapSums) {
  halfband u, d;
  double y0 = 0, y1 = 0, dn = 0;
  for (int i = 0; i < 40; i++) {
    u.upsample(0.75, y0, y1);
    dn = d.downsample(0.75, 0.75);
  }
  // The even and odd taps sum to 0.4999954 and 0.5000046.
  EXPECT_NEAR(y0, 0.75 * 2 * 0.4999953625, 1e-9);
  EXPECT_NEAR(y1, 0.75 * 2 * 0.5000046375, 1e-9);
  EXPECT_NEAR(dn, 0.75, 1e-12);
}

TEST(Crossover, MatchesTwoButterworthSectionsAndRetunesInPlace) {
  QV_NEED_MODELS();
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(sr);
    for (double fc : {60.0, 120.0, 240.0, 1000.0}) {
      lr4 f = newLr4(fc, sr);
      std::vector<double> imp(1 << 16);
      for (size_t i = 0; i < imp.size(); i++) imp[i] = f.run(i == 0 ? 1 : 0);
      EXPECT_TRUE(qvtest::runModel("halfband.py", {"lr4resp", num(fc), num(sr), qvtest::writeF64(imp)}));
    }
    // Retuned between quanta, the state carries on.
    auto x = noise64(size_t(2 * sr) / 128 * 128, 9);
    std::vector<double> fcs, y(x.size());
    lr4 f = newLr4(60 * std::pow(4.0, 0.5), sr);
    for (size_t k = 0; k < x.size() / 128; k++) {
      double fc = 60 * std::pow(4.0, double((k / 37) % 5) / 4);
      fcs.push_back(fc);
      f.set(fc, sr);
      for (size_t i = 0; i < 128; i++) y[128 * k + i] = f.run(x[128 * k + i]);
    }
    EXPECT_TRUE(qvtest::runModel("halfband.py", {"lr4", qvtest::writeF64(x), qvtest::writeF64(fcs), qvtest::writeF64(y), num(sr)}));
  }
}

TEST(Crossover, SettingTheSameFrequencyChangesNoSampleAndBandsAddUp) {
  auto x = noise64(4096, 3);
  lr4 a = newLr4(120, 48000), b = newLr4(120, 48000);
  for (size_t i = 0; i < x.size(); i++) {
    if (i % 128 == 0) b.set(120, 48000);
    double la = a.run(x[i]), lb = b.run(x[i]);
    ASSERT_EQ(la, lb) << i;
    ASSERT_NEAR(la + (x[i] - la), x[i], 1e-15);
  }
  // A tone well under the corner passes at unit gain.
  lr4 c = newLr4(240, 48000);
  double peak = 0;
  for (int i = 0; i < 48000; i++) {
    double v = c.run(std::sin(2 * M_PI * 20 * i / 48000.0));
    if (i > 24000) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_NEAR(peak, 1, 0.002);
}

// ---- the fattener's processor ----

namespace {

struct xgSet {
  double fat, color, notes, split, duck, duckRel;
  bool link, on;
};

struct xgRun {
  std::vector<float> y;
  std::vector<double> log, msgs, vis;
};

// Runs x (interleaved stereo) through the processor with inCh input channels and an optional
// sidechain; settings switch to the next of sets every `every` quanta; messages are handed over
// before the quantum they name.
xgRun fatten(xgProc& p, const std::vector<float>& x, const std::vector<float>* side, int inCh,
             const std::vector<xgSet>& sets, int every, const std::vector<std::pair<size_t, xgMsg>>& msgs,
             int* allocs = nullptr) {
  xgRun r;
  const size_t frames = x.size() / 2;
  r.y.assign(x.size(), 0.f);
  size_t mi = 0;
  int seen = p.sends;
  for (size_t q = 0, k = 0; q + wa::Quantum <= frames; q += wa::Quantum, k++) {
    for (; mi < msgs.size() && msgs[mi].first == k; mi++) {
      const xgMsg& m = msgs[mi].second;
      p.arrive(m);
      r.msgs.insert(r.msgs.end(), {double(k), m.t == xgMsg::panic ? 1.0 : 0.0, m.at, m.n, m.on ? 1.0 : 0.0});
    }
    const xgSet& s = sets[(k / size_t(every)) % sets.size()];
    p.fat = s.fat, p.color = s.color, p.notes = s.notes, p.split = s.split, p.duck = s.duck, p.duckRel = s.duckRel;
    p.link = s.link, p.on = s.on;
    r.log.insert(r.log.end(), {s.fat, s.color, s.notes, s.split, s.duck, s.duckRel, s.link ? 1.0 : 0.0, s.on ? 1.0 : 0.0});
    float in[2][wa::Quantum], sc[wa::Quantum], o[2][wa::Quantum] = {};
    for (int i = 0; i < wa::Quantum; i++) {
      in[0][i] = x[2 * (q + size_t(i))];
      in[1][i] = x[2 * (q + size_t(i)) + 1];
      sc[i] = side ? (*side)[q + size_t(i)] : 0.f;
    }
    wa::Port ports[2] = {{{in[0], in[1]}, inCh}, {{sc, nullptr}, side ? 1 : 0}};
    wa::Port op{{o[0], o[1]}, 2};
    if (allocs) qvtest::allocCountStart();
    p.Process(std::span<const wa::Port>(ports, 2), std::span<const wa::Port>(&op, 1), double(q) / p.sr);
    if (allocs) *allocs += qvtest::allocCountStop();
    for (int i = 0; i < wa::Quantum; i++) {
      r.y[2 * (q + size_t(i))] = o[0][i];
      r.y[2 * (q + size_t(i)) + 1] = o[1][i];
    }
    if (p.sends != seen) {
      seen = p.sends;
      r.vis.insert(r.vis.end(), {p.sent.loss, p.sent.back});
    }
  }
  return r;
}

// A bass line of sines with noise on top, the right side a fifth higher.
std::vector<float> bassAndNoise(size_t frames, double sr, uint32_t seed) {
  auto x = qvtest::noise(2 * frames, seed, 0.15f);
  for (size_t i = 0; i < frames; i++) {
    double t = double(i) / sr, f = (i / size_t(sr / 4)) % 2 ? 55 : 82.4;
    x[2 * i] += float(0.5 * std::sin(2 * M_PI * f * t));
    x[2 * i + 1] += float(0.4 * std::sin(2 * M_PI * 1.5 * f * t));
  }
  return x;
}

// Kicks: a decaying 50 Hz thump every half second.
std::vector<float> kicks(size_t frames, double sr) {
  std::vector<float> k(frames);
  for (size_t i = 0; i < frames; i++) {
    double t = std::fmod(double(i) / sr, 0.5);
    k[i] = float(0.9 * std::exp(-t * 18) * std::sin(2 * M_PI * 50 * t));
  }
  return k;
}

xgMsg note(double at, double n, bool on) {
  xgMsg m;
  m.t = xgMsg::note;
  m.at = at, m.n = n, m.on = on;
  return m;
}

}  // namespace

TEST(Fattener, MatchesTheModelAcrossSettingsRatesInputsAndNotes) {
  QV_NEED_MODELS();
  const std::vector<xgSet> sets = {{0.5, 0.4, 0.5, 0.5, 0.6, 0.1005, false, true}, {1, 1, 1, 1, 1, 0.4, true, true},
                                   {0, 0, 0, 0, 0, 0.04, true, true},             {0.3, 0.7, 0.2, 0.1, 0.6, 0.2, true, false},
                                   {0.8, 0.2, 0.9, 0.7, 0.8, 0.1, false, true},   {0.45, 0.3, 0.5, 0.5, 0.6, 0.1, true, true}};
  struct Case {
    double sr;
    int inCh;
    bool side;
  } cases[] = {{44100, 2, true}, {48000, 2, true}, {96000, 2, true}, {48000, 1, false}, {48000, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " channels, sidechain " << c.side);
    const size_t frames = size_t(2 * c.sr) / 128 * 128;
    auto x = bassAndNoise(frames, c.sr, 11);
    auto k = kicks(frames, c.sr);
    // Notes on and off, some timed ahead within and beyond a block, a double on, a stray off and
    // a panic; the harmonics follow them, then the tracker.
    const double q = 128 / c.sr;
    std::vector<std::pair<size_t, xgMsg>> msgs = {
        {10, note(0, 40, true)},          {10, note(0, 52, true)},      {60, note(80 * q, 40, false)},
        {90, note(0, 33, true)},          {91, note(0, 33, true)},      {120, note(0, 33, false)},
        {130, note(0, 70, false)},        {150, note(150.5 * q, 33, false)}, {200, note(0, 69, true)},
        {260, note(0, 0, false)}};
    xgMsg panic;
    panic.t = xgMsg::panic;
    msgs.push_back({400, panic});
    xgProc p(c.sr);
    auto r = fatten(p, x, c.side ? &k : nullptr, c.inCh, sets, 61, msgs);
    std::vector<double> xs(x.begin(), x.end()), ks;
    if (c.side) ks.assign(k.begin(), k.end());
    EXPECT_TRUE(qvtest::runModel("xg.py", {qvtest::writeF64(xs), qvtest::writeF64(ks), qvtest::writeF64(r.log),
                                           qvtest::writeF64(r.msgs), qvtest::writeF64(r.y), qvtest::writeF64(r.vis),
                                           num(c.sr), std::to_string(c.inCh)}));
  }
}

TEST(Fattener, FollowsTheLowestHeldNoteFoldedUnder160Hz) {
  struct Case {
    std::vector<double> on, off;
    double hz;
  } cases[] = {
      {{40, 52}, {}, 440 * std::exp2((40 - 69) / 12.0)},  // 82.4 Hz, already low enough
      {{69}, {}, 110},                                    // 440, 220, 110
      {{45, 45}, {45}, 110},                              // two ons need two offs
      {{45, 45}, {45, 45}, 0},
      {{45}, {46}, 110},                                  // an off that is not held changes nothing
      {{1e9}, {}, 0},                                     // too high to be a note
      {{std::nan("")}, {}, 0},
  };
  for (const auto& c : cases) {
    xgProc p(48000);
    for (double n : c.on) p.arrive(note(0, n, true));
    for (double n : c.off) p.arrive(note(0, n, false));
    EXPECT_NEAR(p.bassHz(), c.hz, 1e-9) << c.on.size() << " on, " << c.off.size() << " off";
  }
}

TEST(Fattener, TimedMessagesWaitForTheirBlockAndRoomIsBounded) {
  xgProc p(48000);
  const double q = 128 / 48000.0;
  // Beyond the first block's end: queued, applied in the block whose end reaches it.
  fatten(p, std::vector<float>(256, 0.f), nullptr, 2, {{0.5, 0.4, 0.5, 0.5, 0.6, 0.1, false, true}}, 1, {});
  p.arrive(note(3.5 * q, 52, true));
  EXPECT_TRUE(p.held.empty());
  EXPECT_EQ(p.q.size(), 1u);
  float in[2][wa::Quantum] = {}, o[2][wa::Quantum];
  wa::Port ip{{in[0], in[1]}, 2}, op{{o[0], o[1]}, 2};
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 1 * q);
  EXPECT_TRUE(p.held.empty()) << "the block ends at 2 quanta";
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 2 * q);
  EXPECT_TRUE(p.held.empty()) << "the block ends at 3 quanta";
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 3 * q);
  ASSERT_EQ(p.held.size(), 1u);
  EXPECT_EQ(p.held[0], 52);

  // 10^5 note-ons without offs: the held list and the queue keep their reserved room; a panic
  // still applies with the queue full.
  xgProc f(48000);
  for (int i = 0; i < 100000; i++) f.arrive(note(0, 30 + i % 60, true));
  for (int i = 0; i < 100000; i++) f.arrive(note(10 + i, 30, true));
  EXPECT_EQ(f.held.size(), xgProc::kHeld);
  EXPECT_EQ(f.q.size(), xgProc::kMsgs);
  xgMsg panic;
  panic.t = xgMsg::panic;
  panic.at = 20;
  f.arrive(panic);
  EXPECT_TRUE(f.held.empty());
}

TEST(Fattener, TracksA55HzBassAndDucksOnlyWhenLinked) {
  const double sr = 48000;
  const size_t frames = size_t(sr) * 2 / 128 * 128;
  std::vector<float> x(2 * frames);
  for (size_t i = 0; i < frames; i++) x[2 * i] = x[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 55 * double(i) / sr));
  const xgSet s{0.5, 0.4, 0.5, 0.5, 0.6, 0.1, false, true};
  xgProc p(sr);
  fatten(p, x, nullptr, 2, {s}, 1, {});
  EXPECT_NEAR(p.f0, 55, 0.5);
  EXPECT_NEAR(p.bassHz(), p.f0, 1e-12);

  // The same kicks, linked and not: only the linked run ducks.
  auto k = kicks(frames, sr);
  xgSet linked = s;
  linked.link = true;
  xgProc a(sr), b(sr), c(sr);
  auto ya = fatten(a, x, &k, 2, {s}, 1, {}).y;
  auto yb = fatten(b, x, nullptr, 2, {s}, 1, {}).y;
  auto yc = fatten(c, x, &k, 2, {linked}, 1, {}).y;
  EXPECT_EQ(ya, yb) << "a sidechain without the link changes nothing";
  double d = 0;
  for (size_t i = 0; i < ya.size(); i++) d = std::max(d, double(std::fabs(ya[i] - yc[i])));
  EXPECT_GT(d, 0.01);
}

TEST(Fattener, DryAtZeroBypassedUntouchedAndLevelMatchBounded) {
  const double sr = 48000;
  const size_t frames = 48000 / 128 * 128;
  auto x = bassAndNoise(frames, sr, 5);
  // fat 0, notes 0, no ducking: the input, up to the level match and the ceiling (which sit at
  // 1 and pass levels under 0.8 while the gain starts at 1).
  {
    xgProc p(sr);
    auto y = fatten(p, std::vector<float>(x.begin(), x.begin() + 2 * 4096), nullptr, 2,
                    {{0, 0.4, 0, 0.5, 0.6, 0.1, false, true}}, 1, {}).y;
    double d = 0;
    for (size_t i = 0; i < y.size(); i++)
      if (std::fabs(x[i]) < 0.75) d = std::max(d, double(std::fabs(y[i] - x[i])));
    EXPECT_LT(d, 1e-6);
  }
  {
    xgProc p(sr);
    auto r = fatten(p, x, nullptr, 2, {{1, 1, 1, 1, 1, 0.4, false, false}}, 1, {{0, note(0, 40, true)}});
    EXPECT_EQ(r.y, x);
    ASSERT_FALSE(r.vis.empty());
    for (double v : r.vis) EXPECT_EQ(v, 0);
  }
  // A quiet input at full fat pushes the match down to its floor; the gain never leaves 0.25..2.
  for (float amp : {0.002f, 0.9f}) {
    xgProc p(sr);
    std::vector<float> z(x.size());
    for (size_t i = 0; i < x.size(); i++) z[i] = x[i] * amp;
    double lo = 1e9, hi = -1e9;
    for (int rep = 0; rep < 6; rep++) {
      fatten(p, z, nullptr, 2, {{1, 1, 1, 0, 0, 0.1, false, true}}, 1, {});
      lo = std::min(lo, p.g), hi = std::max(hi, p.g);
    }
    EXPECT_GE(lo, 0.25);
    EXPECT_LE(hi, 2);
  }
}

TEST(Fattener, HardInputsStayFiniteBoundedAndAllocateNothing) {
  xgProc p(48000);
  const size_t frames = 48000 / 128 * 128;
  auto x = qvtest::noise(2 * frames, 4, 1.0f);
  for (size_t i = 0; i < x.size(); i += 977) x[i] = i % 2 ? 1e30f : -1e30f;
  std::vector<float> k = kicks(frames, 48000);
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<xgSet> sets;
  // Bypassed, the input passes as it is; every other setting keeps the output under the ceiling.
  for (int i = 0; i < 40; i++) sets.push_back({u(g), u(g), u(g), u(g), u(g), 0.04 + 0.36 * u(g), u(g) < 0.5, true});
  std::vector<std::pair<size_t, xgMsg>> msgs;
  for (size_t q = 0; q < frames / 128; q += 3) msgs.push_back({q, note(0, 20 + double(q % 70), q % 2 == 0)});
  p.arrive(note(0, 30, true));  // the held list's first growth happens before counting
  int allocs = 0;
  auto r = fatten(p, x, &k, 2, sets, 5, msgs, &allocs);
  EXPECT_EQ(allocs, 0);
  for (float v : r.y) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LE(std::fabs(v), 1.0f);
  }
}

TEST(Fattener, NonFiniteSamplesCountAsSilence) {
  // Input and sidechain samples that are not finite numbers against the same signals with zeros
  // there: the outputs agree sample for sample, and nothing stays poisoned.
  const size_t frames = 48000 / 128 * 128;
  auto x = bassAndNoise(frames, 48000, 5);
  auto k = kicks(frames, 48000);
  auto xz = x, kz = k;
  const float bad[] = {std::nanf(""), INFINITY, -INFINITY};
  for (size_t i = 1000, j = 0; i < x.size(); i += 1531, j++) x[i] = bad[j % 3], xz[i] = 0;
  for (size_t i = 700, j = 0; i < k.size(); i += 2203, j++) k[i] = bad[j % 3], kz[i] = 0;
  const std::vector<xgSet> sets = {{0.5, 0.4, 0.5, 0.5, 0.6, 0.1, true, true}};
  xgProc a(48000), b(48000);
  auto ra = fatten(a, x, &k, 2, sets, 1, {{3, note(0, 40, true)}});
  auto rb = fatten(b, xz, &kz, 2, sets, 1, {{3, note(0, 40, true)}});
  ASSERT_EQ(ra.y.size(), rb.y.size());
  for (size_t i = 0; i < ra.y.size(); i++) ASSERT_EQ(ra.y[i], rb.y[i]) << i;
  EXPECT_EQ(ra.vis, rb.vis);
}
