// The dust: its processor against the reference model and on what it must do (nothing from
// silence, click rates, the tail after the input stops, bypass), and the device's mail, on an
// offline context.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/distortion/distortion.h"
#include "builtin/distortion/lofi.h"
#include "builtin/distortion/rig.h"

using namespace distortion;
using qvtest::DistRig;
using qvtest::num;
using qvtest::parse;

namespace {

// The settings one quantum runs with; they are logged in this order, the switch as 1 or 0, for the
// model to read back.
struct xnSet {
  double dust, grit;
  bool on;
};

// Holds each set for `every` quanta and starts again after the last: with 7 sets and 41 quanta
// each, quantum 287 is back at the first. `sets` must not be empty, since its size is the divisor.
// The processor is captured by reference and must outlive the returned function.
std::function<void(size_t, std::vector<double>&)> xnSets(xnProc& p, std::vector<xnSet> sets, size_t every) {
  return [&p, sets, every](size_t k, std::vector<double>& log) {
    const xnSet& s = sets[(k / every) % sets.size()];
    p.dust = s.dust, p.grit = s.grit, p.on = s.on;
    log.insert(log.end(), {s.dust, s.grit, s.on ? 1.0 : 0.0});
  };
}

// The click counts the processor reported, one per report.
std::function<void(size_t)> reports(xnProc& p, std::vector<double>& out) {
  // The last seen count lives in the closure, so this has to be called after each quantum; two
  // reports within one quantum would leave one entry, the later.
  return [&p, &out, seen = 0](size_t) mutable {
    if (p.reports != seen) seen = p.reports, out.push_back(p.sent);
  };
}

}  // namespace

TEST(Dust, MatchesTheModelAcrossSettingsRatesAndInputs) {
  QV_NEED_MODELS();
  const std::vector<xnSet> sets = {{0.4, 0.4, true}, {1, 1, true},    {1, 0, true},     {0, 0.5, true},
                                   {0.7, 0.9, false}, {0.3, 0.35, true}, {0.9, 0.6, true}};
  struct Case {
    double sr;
    int inCh;
    // Zero channels still hands the model the signal, along with the count the processor was
    // given.
    double secs;
  } cases[] = {{44100, 2, 10}, {48000, 2, 10}, {48000, 1, 2}, {48000, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " channels");
    auto x = qvtest::noiseSinesSilence(c.sr, c.secs, 0.3f);
    xnProc p(c.sr, 91);
    std::vector<double> rep;
    auto r = qvtest::runProc(p, x, c.inCh, xnSets(p, sets, 41), reports(p, rep));
    // Only Process is counted; runProc grows the draw record between quanta, outside the count.
    EXPECT_EQ(r.allocs, 0);
    // The model is given the recorded draws, so that its random clicks can be the processor's own
    // and the outputs compare directly.
    EXPECT_TRUE(qvtest::runModel("xn.py", {qvtest::writeF64(x), qvtest::writeF64(r.log), qvtest::writeF64(r.draws),
                                           qvtest::writeF64(r.y), qvtest::writeF64(rep), num(c.sr),
                                           std::to_string(c.inCh)}));
  }
}

TEST(Dust, SilenceInGivesSilenceOutAtEverySetting) {
  for (double dust : {0.0, 0.4, 1.0})
    for (double grit : {0.0, 0.4, 1.0}) {
      xnProc p(48000, 13);
      std::vector<float> x(2 * 48000, 0.f);
      auto r = qvtest::runProc(p, x, 2, xnSets(p, {{dust, grit, true}}, 1));
      for (float v : r.y) ASSERT_EQ(v, 0.f) << dust << " " << grit;
      EXPECT_EQ(p.pops, 0);
    }
}

TEST(Dust, ClickRatesFollowDustAndGrit) {
  // 60 s of a -20 dBFS sine keeps the gate open; the reported counts add up to the rate within
  // four standard deviations of a Poisson count.
  struct Case {
    double dust, grit, perSec;
  } cases[] = {{0.4, 0.4, 10.56}, {1, 1, 120}, {1, 0, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dust << " " << c.grit);
    xnProc p(48000, uint64_t(c.perSec * 10));
    auto x = qvtest::sine(48000, 60, 440, 0.1);
    std::vector<double> rep;
    double longest = 0;
    // The decay factor per sample for a 0.4 ms time constant: exp(-1 / 19.2), about 0.949.
    const double dClick = std::exp(-1 / (0.0004 * 48000));
    auto rp = reports(p, rep);
    qvtest::runProc(p, x, 2, xnSets(p, {{c.dust, c.grit, true}}, 1), [&](size_t k) {
      rp(k);
      // Despite its name this is the largest deviation of the decay factor from the click's, not a
      // duration; 0.9 is accepted too. The comparison is exact, so any other decay seen at the end
      // of a quantum fails the check below.
      if (c.grit == 0) longest = std::max(longest, p.s[0].dk == 0.9 ? 0 : std::fabs(p.s[0].dk - dClick));
    });
    double sum = 0;
    for (double v : rep) sum += v;
    const double want = c.perSec * 60;
    // At 30 a second the count is 1800 and the tolerance about 170.
    EXPECT_NEAR(sum, want, 4 * std::sqrt(want));
    if (c.grit == 0) {
      EXPECT_EQ(longest, 0) << "grit 0: no pops, every click gone in 0.4 ms";
    }
  }
}

TEST(Dust, CrackleAndHissEndAfterTheInputStops) {
  // A 0.5 peak sine for a second, then silence: the envelope falls below the gate's threshold
  // after 1.5 ln(0.5 / 0.002) s, the gate closes over its slew.
  xnProc p(48000, 8);
  auto x = qvtest::sine(48000, 12, 440, 0.5);
  for (size_t i = 48000; i < x.size() / 2; i++) x[2 * i] = x[2 * i + 1] = 0;
  auto r = qvtest::runProc(p, x, 2, xnSets(p, {{1, 1, true}}, 1));
  // The envelope crosses at about 9.28 s. The slew is the time a one-pole step of 0.0005 per
  // sample takes to fall to 1 %, about 0.19 s, so the late window opens near 9.67 s and runs to
  // the end at 12 s.
  const double below = 1 + 1.5 * std::log(0.5 / 0.002), slew = std::log(100.0) / 0.0005 / 48000;
  double late = 0, early = 0;
  for (size_t i = size_t((below - 0.5) * 48000); i < size_t(below * 48000); i++) early = std::max(early, double(std::fabs(r.y[2 * i])));
  for (size_t i = size_t((below + 2 * slew) * 48000); i < x.size() / 2; i++) late = std::max(late, double(std::fabs(r.y[2 * i])));
  EXPECT_GT(early, 1e-3) << "still crackling just before the envelope falls";
  EXPECT_LT(late, 1e-5) << "quiet once the gate has closed";
}

TEST(Dust, BypassPassesAndCountsNothing) {
  xnProc p(48000, 8);
  auto x = qvtest::noise(2 * 48000, 3, 0.5f);
  std::vector<double> rep;
  auto r = qvtest::runProc(p, x, 2, xnSets(p, {{1, 1, false}}, 1), reports(p, rep));
  // Indexing the output by the input's length needs a whole number of quanta, as runProc drops a
  // partial last one.
  for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(r.y[i], x[i]) << i;
  // Without a report the loop below would pass without checking anything.
  ASSERT_FALSE(rep.empty());
  for (double v : rep) EXPECT_EQ(v, 0);
  EXPECT_GT(p.gate, 0.9) << "the gate follows the input while bypassed";
}

TEST(Dust, RandomSettingsOverHardInputStayFinite) {
  auto x = qvtest::hardInput(48000, 8);
  xnProc p(48000, 21);
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> u(0, 1);
  // New settings in every quantum, bypassed in about a tenth of them; nothing is logged because no
  // model reads this run.
  auto r = qvtest::runProc(p, x, 2, [&](size_t, std::vector<double>&) {
    p.dust = u(gen), p.grit = u(gen), p.on = u(gen) > 0.1;
  });
  for (float v : r.y) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(r.allocs, 0);
}

TEST(DustDevice, ANewDustSendsItsDefaultsAndMailsItsClicks) {
  DistRig r("xn-1", nullptr, 48000 * 4);
  auto d = xn1Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "dust");
  EXPECT_EQ(d->pushes, 1);
  r.in->setParams(*parse(R"({"dust":1,"grit":1})"));
  r.feed(qvtest::sine(48000, 4, 440, 0.1));
  auto buf = wa::CreateBuffer(2, 48000 * 4, 48000);
  int mailed = 0;
  for (int64_t f = 0; f < 48000 * 4; f += 4096) {
    r.ac->RenderRange(*buf, f, std::min<int64_t>(f + 4096, 48000 * 4));
    // The clicks arrive as mail, so the queue is drained before the count is read.
    r.ac->Drain();
    mailed += d->popCount;
    // Cleared by hand after each chunk, so that no click is added twice.
    d->popCount = 0;
  }
  EXPECT_EQ(d->proc->dust, 1);
  // 120 clicks a second once the gate is open.
  EXPECT_NEAR(mailed, 120 * 4, 4 * std::sqrt(480.0) + 20);
}
