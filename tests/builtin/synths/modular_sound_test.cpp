// The modular synth's sound, rendered offline through xy3Create at 48 kHz and read at the
// processor's output (or the device's, where said): sources, lane effects, voices, modulators,
// message timing, the audio thread's allocations and its random source.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "alloc_count.h"
#include "base/random.h"
#include "builtin/synths/tables.h"
#include "builtin/synths/modular_rig.h"

using namespace synths;
using qvtest::num;
using qvtest::oneGen;
using qvtest::envX;
using qvtest::firstSound;
using qvtest::rms;
using qvtest::seg;
using qvtest::with;
using qvtest::XyRig;

namespace {

// The amplitude of a centred lane at level .8 at velocity 1, per unit of generator output.
constexpr double laneGain = .8 * .25;

}  // namespace

// ---- sources ----

// A block source's lanes against its plain form (the last argument set) bit for bit, every
// length up to 11 from every start, so each tail of the lanes is met; NaN meets any NaN.
template <class F>
void lanesGiveThePlainBits(const std::vector<double>& ph, F fn) {
  const auto bits = [](double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  for (int len = 0; len <= 11; len++)
    for (size_t at = 0; at + size_t(len) <= ph.size(); at += (len > 0 ? size_t(len) : 1) + (at % 3)) {
      double got[11], want[11];
      fn(ph.data() + at, got, len, false);
      fn(ph.data() + at, want, len, true);
      for (int i = 0; i < len; i++)
        ASSERT_TRUE(bits(got[i]) == bits(want[i]) || (std::isnan(got[i]) && std::isnan(want[i])))
            << "phase " << ph[at + size_t(i)] << " length " << len << " at " << i;
    }
}

TEST(XySources, TableNotesStayInsideTheirBandLimitThroughTheDevice) {
  QV_NEED_MODELS();
  XyRig r(4.2, false);
  r.patch([](xyS& s) {
    s.Gens.push_back(s.gen("table", 0, 1, "pwm", .5, 1, .5, 0));
    s.Amp = {0, 0, 1, 0};
    s.Delay = 0, s.Reverb = 0;
  });
  std::vector<std::string> segs;
  for (double n : {96, 100, 104, 108}) {
    int64_t at = r.note(n, .9, .1);
    segs.push_back(seg({double(at + 4800), n}));
  }
  float peak = 0;
  for (float x : r.L()) peak = std::max(peak, std::fabs(x));
  EXPECT_LT(peak, 1.f) << "nothing saturates";
  EXPECT_TRUE(qvtest::runModel("xz2.py", with({"band", qvtest::writeF64(r.L()), "48000"}, segs)));
}

TEST(XySources, PitchWithinOneCent) {
  QV_NEED_MODELS();
  // pitch .5 over the whole note range, then two octaves up and down
  for (double pitch : {.5, 0.0, 1.0}) {
    double oct = 4 * (pitch - .5);
    std::vector<std::pair<double, double>> notes;
    for (int n = 12; n <= 108; n += pitch == .5 ? 2 : 6) {
      double f = 440 * std::pow(2.0, (n - 69) / 12.0) * std::pow(2.0, oct);
      if (f < .45 * XyRig::sr && f >= 15) notes.push_back({double(n), f});
    }
    XyRig r(.5 * double(notes.size()) + .2);
    r.patch([&](xyS& s) { oneGen(s, "wave", .1).Pitch = pitch; });
    std::vector<std::string> segs;
    for (auto [n, f] : notes) {
      int64_t at = r.note(n, .45, .05);
      segs.push_back(seg({double(at + 2400), 19200, f}));
    }
    EXPECT_TRUE(qvtest::runModel("xz2.py", with({"pitch", qvtest::writeF64(r.L()), "48000"}, segs))) << "pitch " << pitch;
  }
}

TEST(XySources, UnisonVoicesSitAtTheirDetuneAndPan) {
  QV_NEED_MODELS();
  std::vector<std::string> segs;
  XyRig r(3 * 1.6 + .2);
  for (auto [uni, det] : {std::pair{4, 1.0}, {3, 1.0}, {2, .5}}) {
    r.patch([&](xyS& s) {
      oneGen(s, "wave", .1, 0, det, uni);
      // an open low-pass, the prototype the reference's unison check divides out
      s.Lanes[0].Fx.push_back(s.fx("filter", 0, 1, 0));
    });
    int64_t at = r.note(81, 1.5, .1);
    segs.push_back(seg({double(at + 4800), 48000, 880, double(uni), det, .1 * laneGain, 20000}));
  }
  EXPECT_TRUE(qvtest::runModel("xz2.py",
                               with({"unison", qvtest::writeF64(r.L()), qvtest::writeF64(r.R()), "48000"}, segs)));
}

TEST(XySources, WaveShapesEqualTheirFormulas) {
  QV_NEED_MODELS();
  for (double shape : {0.0, 1.0 / 3, 2.0 / 3, 1.0, .2, .5, .9}) {
    XyRig r(.1);
    r.patch([&](xyS& s) { oneGen(s, "wave", .7, shape); });
    r.in->noteOn(qvtest::noteOf(1234.5), 1);
    r.render(.1);
    EXPECT_TRUE(qvtest::runModel("xy3.py", {"samples", qvtest::writeF64(r.L()), "48000", num(1234.5), num(shape),
                                            ".7", "-", "0", "0", "0", "1e-5"}))
        << "shape " << shape;
  }
}

// The block sine against the true sine (long double) over the whole cycle, and its lanes against
// its plain form bit for bit: the quarters' edges and ties, the cycle's ends, signed zeros, values
// a file or a bend could leave (negative, past the 32-bit quarter count, NaN), every length around
// the lane count from every start, so each value lands in each lane and in the tail.
TEST(XySources, BlockSinesAreTrueAndTheirLanesGiveThePlainBits) {
  std::vector<double> ph = {0.0, -0.0, 1e-300, .125, std::nextafter(.125, 0.0), std::nextafter(.125, 1.0), .25, .375,
                            .5, .625, .75, .875, std::nextafter(1.0, 0.0), 1.0, 1e-9, .3};
  uint64_t st = 0x2545f4914f6cdd1dull;
  const auto next = [&st] {
    st ^= st << 13, st ^= st >> 7, st ^= st << 17;
    return double(st >> 11) / double(1ull << 53);
  };
  for (int i = 0; i < 20000; i++) ph.push_back(next());
  for (int i = 0; i <= 4096; i++) ph.push_back(i / 4096.0);
  double worst = 0;
  std::vector<double> y(ph.size());
  xySines(ph.data(), y.data(), int(ph.size()), true);
  for (size_t i = 0; i < ph.size(); i++) {
    const long double want = std::sin(2 * 3.14159265358979323846264338327950288L * (long double)ph[i]);
    worst = std::max(worst, double(std::fabs((long double)y[i] - want)));
  }
  EXPECT_LT(worst, 3e-16);
  for (double odd : {-.3, -2.75, 12345.678, 3e9, -3e9, 1e300, double(INFINITY), double(NAN)}) ph.push_back(odd);
  lanesGiveThePlainBits(ph, xySines);
}

// The block triangle: its corners, and its lanes against its plain form bit for bit over the
// cycle, its ends and the values a bend or a file could leave, every length from every start.
TEST(XySources, BlockTrianglesLanesGiveThePlainBits) {
  std::vector<double> ph = {0.0, .25, .5, .75};
  std::vector<double> y(4);
  xyTris(ph.data(), y.data(), 4);
  EXPECT_EQ(y, (std::vector<double>{0, 1, 0, -1}));
  for (double x : {-0.0, 1e-300, std::nextafter(.25, 0.0), std::nextafter(.75, 1.0), std::nextafter(1.0, 0.0), 1.0,
                   -.3, -2.75, 12345.678, 3e9, 1e300, double(INFINITY), double(NAN)})
    ph.push_back(x);
  uint64_t st = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 5000; i++) {
    st ^= st << 13, st ^= st >> 7, st ^= st << 17;
    ph.push_back(double(st >> 11) / double(1ull << 53));
  }
  lanesGiveThePlainBits(ph, xyTris);
}

TEST(XySources, FmSidebandsFollowBessel) {
  QV_NEED_MODELS();
  XyRig r(1);
  // index 8 * 1/8 = 1; detune 4/7 picks ratio 3
  r.patch([](xyS& s) { oneGen(s, "fm", .5, 1.0 / 8, 4.0 / 7); });
  r.in->noteOn(57, 1);
  r.render(1);
  EXPECT_TRUE(qvtest::runModel("xy3.py", {"fm", qvtest::writeF64(r.L()), "48000", "220", num(.5 * laneGain)}));
}

TEST(XySources, NoiseColourAndWidth) {
  QV_NEED_MODELS();
  for (double shape : {.2, .6, 1.0}) {
    for (double det : {0.0, 1.0}) {
      // The noise is the processor's, seeded from the process's source: seeded here, the
      // spectrum's estimate is the same every run (unseeded, its scatter now and then passed the
      // 1 dB the check allows).
      base::rndSeed(17);
      XyRig r(4);
      r.patch([&](xyS& s) { oneGen(s, "noise", .5, shape, det); });
      r.in->noteOn(60, 1);
      r.render(4);
      if (det == 0) {
        EXPECT_EQ(r.L(), r.R()) << "shape " << shape;
      }
      EXPECT_TRUE(qvtest::runModel("xy3.py", {"noise", qvtest::writeF64(r.L()), qvtest::writeF64(r.R()), "48000",
                                              num(shape), num(det), ".5", det == 0 ? "1" : ".05"}))
          << "shape " << shape << " detune " << det;
    }
  }
}

// ---- lane effects ----

TEST(XyEffects, FilterModesMatchTheAnalogPrototypes) {
  QV_NEED_MODELS();
  std::vector<double> freqs;
  for (double f = 20; f <= 20000; f *= std::pow(2.0, 1.0 / 3)) freqs.push_back(f);
  for (int mode : {0, 1, 2, 7}) {
    std::vector<std::string> segs;
    XyRig r(6 * 4 * .32 + .2);
    for (double cut : {.2, .5, .8})
      for (double res : {0.0, .9}) {
        r.patch([&](xyS& s) {
          oneGen(s, "wave", .02);
          s.Lanes[0].Fx.push_back(s.fx("filter", 0, cut, res));
          s.Lanes[0].Fx[0].Mode = mode;  // as sent, not as a load would repair it
        });
        // eight voices at once, each its own sine through its own filter
        for (size_t g = 0; g < freqs.size(); g += 8) {
          std::vector<double> fs(freqs.begin() + long(g), freqs.begin() + long(std::min(freqs.size(), g + 8)));
          int64_t at = r.pos;
          for (double f : fs) r.in->noteOn(qvtest::noteOf(f), 1);
          r.render(.3);
          r.in->panic();
          r.render(.02);
          std::string sg = seg({double(at + 4800), 9600, double(mode), cut, res, .02 * laneGain});
          for (double f : fs) sg += ":" + num(f);
          segs.push_back(sg);
        }
      }
    EXPECT_TRUE(qvtest::runModel("xy3.py", with({"filter", qvtest::writeF64(r.L()), "48000"}, segs))) << "mode " << mode;
  }
}

TEST(XyEffects, DriveFoldCrushAndCombSampleForSample) {
  QV_NEED_MODELS();
  struct Case {
    const char* fx;
    double a, b;
    double f;
  } cases[] = {
      {"drive", 0, 1, 300},  {"drive", .5, .3, 300}, {"drive", 1, 0, 1000}, {"fold", 0, 0, 300},
      {"fold", .6, .3, 300}, {"fold", 1, 1, 500},    {"crush", 0, 0, 300},  {"crush", 1, 0, 300},
      {"crush", 0, 1, 300},  {"crush", .5, .3, 300}, {"comb", .5, .9, 440}, {"comb", 0, .2, 440},
      {"comb", .8, 1, 440},
  };
  for (auto& c : cases) {
    XyRig r(.1);
    r.patch([&](xyS& s) {
      oneGen(s, "wave", .7);
      s.Lanes[0].Fx.push_back(s.fx(c.fx, 0, c.a, c.b));
    });
    r.in->noteOn(qvtest::noteOf(c.f), 1);
    r.render(.1);
    EXPECT_TRUE(qvtest::runModel("xy3.py", {"samples", qvtest::writeF64(r.L()), "48000", num(c.f), "0", ".7", c.fx,
                                            num(c.a), num(c.b), "0", "1e-5"}))
        << c.fx << " " << c.a << " " << c.b;
  }
  // the crush's level counts and hold: 155 levels at a 0, 2 at a 1, 32-sample holds at b 1
  struct Lv {
    double a, b;
    int q, h;
  } lv[] = {{0, 0, 155, 1}, {1, 0, 2, 1}, {0, 1, 155, 32}};
  for (auto& c : lv) {
    XyRig r(.2);
    r.patch([&](xyS& s) {
      oneGen(s, "wave", 1);
      s.Lanes[0].Fx.push_back(s.fx("crush", 0, c.a, c.b));
    });
    r.in->noteOn(60, 1);
    r.render(.2);
    EXPECT_TRUE(qvtest::runModel("xy3.py", {"levels", qvtest::writeF64(r.L()), "1", std::to_string(c.q),
                                            std::to_string(c.h)}))
        << c.a << " " << c.b;
  }
}

TEST(XyEffects, CombTunesToTheNoteAndPassesAtHalfFeedback) {
  QV_NEED_MODELS();
  base::rndSeed(21);  // the noise is the processor's, seeded from the process's source
  XyRig r(60);
  r.patch([](xyS& s) {
    oneGen(s, "noise", .3, 1, 0);
    s.Lanes[0].Fx.push_back(s.fx("comb", 0, .5, .9));
  });
  r.in->noteOn(69, 1);
  r.render(60);
  EXPECT_TRUE(qvtest::runModel("xy3.py", {"combpeaks", qvtest::writeF64(r.L()), "48000"}));

  // feedback 0 and gain 1: exactly the lane without the comb
  auto render = [](bool comb) {
    XyRig r(.3);
    r.patch([&](xyS& s) {
      oneGen(s, "wave", .5, .7, .3, 3);
      if (comb) s.Lanes[0].Fx.push_back(s.fx("comb", 0, .3, .5));
    });
    r.in->noteOn(50, 1);
    r.render(.3);
    return r.L();
  };
  base::rndSeed(5);
  auto a = render(true);
  base::rndSeed(5);
  auto b = render(false);
  EXPECT_EQ(a, b);
}

TEST(XyEffects, AnUnusedLaneKeepsItsStates) {
  XyRig r(.5);
  r.patch([](xyS& s) {
    oneGen(s, "wave", .5);
    s.Lanes[1].Fx.push_back(s.fx("filter", 0, .5, .5));
    s.Lanes[0].Fx.push_back(s.fx("filter", 0, .5, .5));
  });
  r.in->noteOn(60, 1);
  r.render(.2);
  const xyVoice& v = *r.voices()[0];
  int live = 0;
  for (auto& s : v.fs.at)
    if (s.live) {
      live++;
      EXPECT_NE(s.s.z[0], 0) << "the used lane's filter runs";
    }
  EXPECT_EQ(live, 1) << "lane b has no source, so its filter is never touched";
}

// The filters of different lanes run side by side; each lane must sound exactly as it does with
// the other lanes' sources gone (a lane at level 0 adds exact zeros to the mix), whatever the
// modes of its neighbours and whichever of them is heard.
TEST(XyEffects, FiltersOfSeveralLanesSoundAsEachAlone) {
  struct row {
    std::array<int, 3> modes;
    int lanes, heard;
  };
  const row rows[] = {{{0, 2, 0}, 2, 0}, {{0, 2, 0}, 2, 1}, {{1, 0, 0}, 2, 0}, {{1, 0, 0}, 2, 1},
                      {{1, 1, 0}, 2, 1}, {{2, 0, 1}, 3, 0}, {{2, 0, 1}, 3, 1}, {{2, 0, 1}, 3, 2},
                      {{0, 1, 2}, 3, 1}};
  for (const row& c : rows) {
    auto render = [&](bool all) {
      XyRig r(.3);
      r.patch([&](xyS& s) {
        s.Amp = {0, 0, 1, 0};
        s.Reverb = 0;
        for (int j = 0; j < c.lanes; j++) {
          if (!all && j != c.heard) continue;
          s.Gens.push_back(s.gen("wave", j, 1, "basic", .6, .4 + .2 * j, .5 + .05 * j, 0));
          s.Lanes[size_t(j)].Fx.push_back(s.fx("filter", c.modes[size_t(j)], .3 + .2 * j, .6));
          // a drive after the filter of lane 0 only, so that the rounds differ between lanes
          if (j == 0) s.Lanes[0].Fx.push_back(s.fx("drive", 0, .4, .5));
          s.Lanes[size_t(j)].Lvl = j == c.heard ? .8 : 0;
          s.Lanes[size_t(j)].Pan = .3 + .2 * j;
        }
      });
      r.in->noteOn(50, 1);
      r.render(.25);
      return std::pair{r.L(), r.R()};
    };
    const auto all = render(true), alone = render(false);
    const std::string at = "lanes " + std::to_string(c.lanes) + ", lane " + std::to_string(c.heard) + " heard";
    EXPECT_GT(rms(alone.first, 0, int64_t(alone.first.size())), 1e-3) << at;
    EXPECT_TRUE(all.first == alone.first && all.second == alone.second) << at;
  }
}

// ---- voices ----

TEST(XyVoices, AmpEnvelopeToTheSample) {
  QV_NEED_MODELS();
  for (auto& c : qvtest::envCases) {
    auto run = [&](bool ref) {
      XyRig r(.8);
      r.patch([&](xyS& s) {
        oneGen(s, "wave", .5);
        if (!ref) s.Amp = {envX(std::max(c.a, .001)), envX(c.d), c.s, envX(c.r)};
      });
      return r.envelope(c.panic, ref);
    };
    auto [y, off] = run(false);
    auto [ref, off2] = run(true);
    double a = std::max(c.a, .001);
    std::vector<std::string> args = {"env", qvtest::writeF64(y), qvtest::writeF64(ref), "48000", "0",
                                     num(c.panic ? 1e9 : double(off)), num(a), num(c.d), num(c.s), num(c.r),
                                     c.panic ? num(double(off)) : "-"};
    EXPECT_TRUE(qvtest::runModel("xz2.py", args)) << "attack " << a << (c.panic ? " killed" : "");
  }
}

TEST(XyVoices, StealingTheListLimitLegatoGlideAndBend) {
  {
    XyRig r(3);
    r.patch([](xyS& s) {
      oneGen(s, "wave", .3);
      s.Poly = 4;
      s.Amp.R = 1;
    });
    for (int i = 0; i < 4; i++) {
      r.in->noteOn(60 + i, 1);
      r.render(.01);
    }
    xyVoice* first = r.voices()[0];
    double before = first->ae;
    r.in->noteOn(70, 1);
    EXPECT_TRUE(first->kill && first->rel);
    r.renderTo(r.pos + 128);
    EXPECT_NEAR(first->ae, before * std::pow(std::exp(-1 / (.004 * XyRig::sr)), 128), 1e-12);
    int active = 0;
    for (auto* v : r.voices()) active += !v->rel;
    EXPECT_EQ(active, 4);
  }
  {
    // long releases: past 16 entries the oldest leave at once; the list never passes 17
    XyRig m(1);
    m.patch([](xyS& s) {
      oneGen(s, "wave", .3);
      s.Amp.R = 1;
    });
    m.releasesCapped(17);
    EXPECT_EQ(m.voices().front()->n, 40 + 30 - 17);
  }
  {
    // mono: the second note retunes the held voice; the first note's off does nothing
    XyRig r(.5);
    r.patch([](xyS& s) {
      oneGen(s, "wave", .3);
      s.Poly = 1, s.Amp.R = .5;
    });
    r.in->noteOn(60, 1);
    r.render(.05);
    double ae = r.voices()[0]->ae;
    r.in->noteOn(64, .5);
    r.render(.01);
    ASSERT_EQ(r.voices().size(), 1u);
    EXPECT_EQ(r.voices()[0]->n, 64);
    EXPECT_EQ(r.voices()[0]->vel, .5);
    EXPECT_EQ(r.voices()[0]->ae, ae) << "no new attack";
    r.in->noteOff(60);
    r.render(.01);
    EXPECT_FALSE(r.voices()[0]->rel);
    r.in->noteOff(64);
    r.render(.01);
    EXPECT_TRUE(r.voices()[0]->rel);
  }
  {
    // glide .5 (0.125 s) at poly 8: each new note starts at the previous one's pitch
    XyRig r(1);
    r.patch([](xyS& s) {
      oneGen(s, "wave", .1);
      s.Glide = .5;
    });
    r.in->noteOn(60, 1);
    r.render(.2);
    r.in->noteOn(72, 1);
    double f0 = 440 * std::pow(2.0, -9 / 12.0);
    ASSERT_EQ(r.voices().size(), 2u);
    EXPECT_DOUBLE_EQ(r.voices()[1]->f, f0);
    r.renderTo(r.pos + int64_t(.125 * XyRig::sr));
    EXPECT_NEAR(std::log2(r.voices()[1]->f / f0), .95, .01) << "95 % of the octave after the glide time";
    r.render(.3);
    EXPECT_DOUBLE_EQ(r.voices()[1]->f, 2 * f0);
  }
  {
    // bend +12: br moves toward 2 with a 6 ms time constant and snaps within one millionth
    XyRig r(1);
    r.patch([](xyS& s) { oneGen(s, "wave", .1); });
    r.in->bend(12);
    double br = 1;
    for (int q = 1; q <= 100; q++) {
      r.renderTo(r.pos + 128);
      br += (2 - br) * (1 - std::exp(-128 / (.006 * XyRig::sr)));
      if (std::fabs(br / 2 - 1) < 1e-6) br = 2;
      ASSERT_NEAR(r.d->proc->bend(), br, 1e-12) << "quantum " << q;
    }
    EXPECT_EQ(r.d->proc->bend(), 2);
    for (double x : {1e6, double(NAN), double(INFINITY), -1e6}) r.in->bend(x);
    r.render(.05);
    EXPECT_EQ(r.d->proc->bend(), 2) << "bends whose factor leaves 0..1e6 are ignored";
  }
}

TEST(XyVoices, ResendingThePatchMidNoteChangesNothing) {
  auto render = [](bool resend) {
    base::rndSeed(3);
    XyRig r(1);
    r.patch([](xyS& s) {
      s = xyPresets()[0].s;  // razor: table, sub, noise, filters, drive, lfo, env
      s.Poly = 8, s.Reverb = 0;
    });
    r.in->noteOn(48, .9);
    r.in->noteOn(55, .7);
    r.render(.3);
    if (resend) {
      r.d->mark();
      r.d->settle();
    }
    r.render(.5);
    return r.L();
  };
  EXPECT_EQ(render(false), render(true));
}

TEST(XyVoices, EighteenVoicesAllocateNothing) {
  xyProc p(48000, 1);
  xyS s = xyPresets()[0].s;
  s.Poly = 8;
  s.Lanes[1].Fx.push_back(s.fx("comb", 0, .4, .8));
  s.Lanes[2].Fx.push_back(s.fx("crush", 0, .4, .4));
  s.Gens.push_back(s.gen("fm", 2, 1, "basic", .5, .5, .5, .5));
  s.Gens.push_back(s.gen("wave", 1, 4, "basic", .5, .5, .5, .5));
  s.Mods.push_back(s.mod("rand", 0, false, .5, .5, 0, 0));
  s.Routes.push_back({s.Mods.back().ID, "L2.pan", .3});
  s.Amp.R = .9;
  qvtest::procSound<xyMsg>(p, xyCompile(s, 120));
  float L[128], R[128];
  wa::Port out{{L, R}, 2};
  auto quanta = [&](int k) {
    for (int q = 0; q < k; q++) p.Process({}, std::span<const wa::Port>(&out, 1), 0);
  };
  auto note = [&](msgT t, double n) {
    xyMsg x;
    x.t = t, x.n = n, x.v = .8;
    p.send(x, 0);
  };
  // warm every voice of the pool once (comb lines are made on a slot's first comb)
  for (int i = 0; i < 18; i++) {
    note(msgT::on, 40 + i);
    quanta(1);
  }
  for (int i = 0; i < 18; i++) note(msgT::off, 40 + i);
  quanta(2000);
  qvtest::allocCountStart();
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 20; i++) {
      note(msgT::on, 50 + i);
      quanta(3);
      if (i % 3 == 0) note(msgT::off, 50 + i);
    }
    xyMsg b;
    b.t = msgT::bend, b.v = 2;
    p.send(b, 0);
    quanta(200);
    xyMsg pn;
    pn.t = msgT::panic;
    p.send(pn, 0);
    quanta(200);
  }
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  EXPECT_LE(p.voices().size() + p.pooled(), size_t(xyProc::Made));
  EXPECT_EQ(p.dry(), 0);
}

TEST(XyVoices, TimedMessagesActAtTheQuantumTheyFallIn) {
  // noise: its very first sample already sounds
  for (int64_t F : {0, 1, 127, 128, 129, 1000, 1024, 4097}) {
    XyRig r(.3);
    r.patch([](xyS& s) { oneGen(s, "noise", .5); });
    r.in->trigger(69, 1, double(F) / XyRig::sr, .1);
    r.render(.25);
    int64_t want = F == 0 ? 0 : (F + 127) / 128 * 128 - 128;
    EXPECT_EQ(firstSound(r.L()), want) << "due at frame " << F;
  }
  // on and off in one quantum: a blip that starts at once and fades with its release
  XyRig r(.3);
  r.patch([](xyS& s) {
    oneGen(s, "noise", .5);
    s.Amp.R = .3;  // 16 ms
  });
  r.in->trigger(69, 1, 300 / XyRig::sr, 10 / XyRig::sr);
  r.render(.25);
  EXPECT_EQ(firstSound(r.L()), 256);
  EXPECT_GT(rms(r.L(), 256 + 128, 256 + 512), 1e-4);
  EXPECT_TRUE(r.voices().empty());
}

TEST(XyVoices, NoiseAndRandomDrawFromTheProcessorsOwnSource) {
  auto render = [](uint64_t seed) {
    xyProc p(48000, seed);
    xyS s;
    s.Gens.push_back(s.gen("noise", 0, 1, "basic", .5, .5, .5, .5));
    s.Gens.push_back(s.gen("wave", 1, 4, "basic", .5, .5, .5, .5));
    s.Mods.push_back(s.mod("rand", 0, false, .9, 0, 0, 0));
    s.Routes.push_back({s.Mods[0].ID, "L1.lvl", -.5});
    qvtest::procSound<xyMsg>(p, xyCompile(s, 120));
    qvtest::procOn<xyMsg>(p, 60, 1);
    return qvtest::procLeft(p, 50);
  };
  qvtest::expectOwnSource(render);
}

TEST(XyVoices, AFreshStartRendersAsANewProcessor) {
  auto make = [](uint64_t seed) {
    auto p = std::make_unique<xyProc>(48000, seed);
    xyS s;
    s.Glide = .4;
    s.Gens.push_back(s.gen("noise", 0, 1, "basic", .5, .5, .5, .5));
    s.Gens.push_back(s.gen("wave", 1, 4, "basic", .5, .5, .5, .5));
    s.Mods.push_back(s.mod("rand", 0, false, .9, 0, 0, 0));
    s.Routes.push_back({s.Mods[0].ID, "L1.lvl", -.5});
    qvtest::procSound<xyMsg>(*p, xyCompile(s, 120));
    return p;
  };
  qvtest::expectFreshAsNew<xyMsg>(make, [](xyProc& p) {
    xyMsg b;
    b.t = msgT::bend, b.v = 2;
    qvtest::playHeldBentQueued(p, b);
  });
}

TEST(XyVoices, BadNotesAndBendsAreIgnored) {
  XyRig r(.3);
  r.patch([](xyS& s) { oneGen(s, "wave", .5); });
  r.playBad();
  for (auto& c : qvtest::badNotes) {
    // straight to the processor too: its own check, not only the device's
    xyMsg m;
    m.t = msgT::on, m.n = c.n, m.v = c.v;
    r.d->msg(m);
  }
  r.in->bend(1e6);
  r.render(.1);
  EXPECT_TRUE(r.voices().empty());
  EXPECT_EQ(firstSound(r.L()), -1);
  EXPECT_TRUE(r.d->held.empty());
  r.in->noteOn(60, 1);  // the refused velocity -1 did not hold the key
  EXPECT_EQ(r.d->held.size(), 1u);
  r.render(.1);
  for (float x : r.L()) ASSERT_TRUE(std::isfinite(x));
  EXPECT_EQ(r.d->proc->bend(), 1);
}

TEST(XyVoices, PhasesStayInRangeWhenABendPushesPastTheSampleRate) {
  XyRig r(.3);
  r.patch([](xyS& s) {
    oneGen(s, "wave", .5, .8, .5, 4);
    s.Gens.push_back(s.gen("fm", 0, 1, "basic", .5, .5, 1, 1));
    s.Gens.push_back(s.gen("sub", 0, 1, "basic", .5, .5, 1, 1));
    s.Gens.push_back(s.gen("table", 0, 4, "growl", .5, .5, 1, 1));
  });
  r.in->bend(190);  // a factor of about 59,000: every increment far past 1
  r.in->noteOn(100, 1);
  r.render(.25);
  for (float x : r.L()) ASSERT_TRUE(std::isfinite(x));
  for (auto& sl : r.voices()[0]->gs.at) {
    if (!sl.live) continue;
    for (double ph : sl.s.ph) ASSERT_TRUE(ph >= 0 && ph < 1) << ph;
  }
}

// ---- modulators ----

namespace {
std::vector<xyVis> records(XyRig& r, int n) {
  std::vector<xyVis> got;
  r.d->proc->mail.Init(*r.d->node, [&got](const xyVis& v) { got.push_back(v); });
  for (int k = 0; k < n; k++) {
    r.renderTo(r.pos + 768);
    r.ac->Drain();
  }
  return got;
}
}  // namespace

TEST(XyModulators, LfoRatesAndShapesInTheVisualRecord) {
  struct Case {
    double a;
    bool sync;
    double bpm, hz;
  } rates[] = {{.4, true, 120, 2}, {0, false, 120, .05}, {1, false, 120, 20}, {.4, true, 0, 140.0 / 60}};
  for (auto& c : rates) {
    xyMod m;
    m.A = c.a, m.Sync = c.sync;
    EXPECT_NEAR(xyLfoHz(m, c.bpm), c.hz, 1e-9) << c.a << " at " << c.bpm;
  }
  for (int shape = 0; shape < 6; shape++) {
    XyRig r(3);
    r.patch([&](xyS& s) {
      oneGen(s, "wave", .1);
      s.Mods.push_back(s.mod("lfo", shape, true, .4, 0, 0, 0));  // "1/4" at 120: 2 Hz
      s.Mods.push_back(s.mod("key", 0, false, 0, 0, 0, 0));
      s.Mods.push_back(s.mod("vel", 0, false, 0, 0, 0, 0));
    });
    r.in->noteOn(60, .7);
    auto got = records(r, 40);
    ASSERT_GE(got.size(), 30u);
    for (size_t k = 1; k < got.size(); k++) {
      ASSERT_EQ(got[k].nm, 3);
      double step = std::fmod(got[k].ph[0] - got[k - 1].ph[0] + 1, 1.0);
      ASSERT_NEAR(step, 2 * 768 / XyRig::sr, 1e-9) << "shape " << shape;
      if (shape != 5) ASSERT_NEAR(got[k].src[0], xzLfoV(shape, got[k].ph[0], 0), 1e-12);
      else ASSERT_TRUE(got[k].src[0] >= 0 && got[k].src[0] < 1);
      ASSERT_DOUBLE_EQ(got[k].src[1], (60 - 24) / 72.0);
      ASSERT_DOUBLE_EQ(got[k].src[2], .7);
      ASSERT_EQ(got[k].n, 1);
    }
  }
}

TEST(XyModulators, VisualRecordEdgeCases) {
  // seven modulators: records say none; no generators: silent, still reporting
  XyRig r(1);
  r.patch([](xyS& s) {
    for (int i = 0; i < 7; i++) s.Mods.push_back(s.mod("lfo", 0, false, .5, 0, 0, 0));
  });
  r.in->noteOn(60, 1);
  auto got = records(r, 10);
  ASSERT_FALSE(got.empty());
  for (auto& v : got) {
    EXPECT_EQ(v.nm, 0);
    EXPECT_EQ(v.n, 1);
  }
  r.patch([](xyS& s) { s.Mods.push_back(s.mod("lfo", 0, false, .5, 0, 0, 0)); });
  got = records(r, 5);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().nm, 1);
  EXPECT_EQ(firstSound(r.L()), -1);
}

TEST(XyModulators, AnEnvReleasedBeforeItsFirstQuantumStaysZero) {
  {
    XyRig r(1);
    r.patch([](xyS& s) {
      oneGen(s, "wave", .1);
      s.Amp.R = 1;
      s.Mods.push_back(s.mod("env", 0, false, 0, .5, .5, .5));
    });
    r.in->noteOn(60, 1);
    r.in->panic();  // released (and faded) before its first quantum
    auto got = records(r, 3);
    ASSERT_FALSE(got.empty());
    for (auto& v : got) EXPECT_EQ(v.src[0], 0);
  }
  // An envelope that first runs on a voice already let go (the patch gained it during the
  // release) starts in its release, from zero, and never rises; the voice sounds on through the
  // amplifier's one-second release, so the records show it.
  XyRig r(1);
  r.patch([](xyS& s) {
    oneGen(s, "wave", .1);
    s.Amp.R = 1;
  });
  r.in->noteOn(60, 1);
  r.renderTo(r.pos + 256);
  r.in->noteOff(60);
  r.renderTo(r.pos + 256);
  r.patch([](xyS& s) { s.Mods.push_back(s.mod("env", 0, false, 0, .5, .5, .5)); });
  auto got = records(r, 3);
  bool seen = false;
  for (auto& v : got) {
    if (v.n == 0 || v.nm == 0) continue;
    seen = true;
    EXPECT_EQ(v.src[0], 0);
  }
  EXPECT_TRUE(seen) << "the released voice reports its envelope";
}

TEST(XyModulators, RandomRetargetsEveryWholeNumberOfQuanta) {
  for (double a : {1.0, .7, .5}) {
    XyRig r(3);
    r.patch([&](xyS& s) {
      oneGen(s, "wave", .1);
      s.Mods.push_back(s.mod("rand", 0, false, a, .3, 0, 0));
    });
    r.in->noteOn(60, 1);
    r.renderTo(128);
    const xyVoice& v = *r.voices()[0];
    const xyModS* st = nullptr;
    for (auto& sl : v.ms.at)
      if (sl.live) st = &sl.s;
    ASSERT_TRUE(st);
    int64_t period = int64_t(std::ceil(XyRig::sr / xyRandHz(a) / 128));
    double t = st->t;
    std::vector<int64_t> at;
    for (int64_t q = 1; q < 600; q++) {
      r.renderTo(r.pos + 128);
      if (st->t != t) at.push_back(q), t = st->t;
    }
    ASSERT_GE(at.size(), 2u);
    for (size_t i = 1; i < at.size(); i++) EXPECT_EQ(at[i] - at[i - 1], period) << "rate " << a;
  }
}

TEST(XyModulators, AnLfoOnALevelShowsInTheOutputPerQuantum) {
  XyRig r(1.2);
  r.patch([](xyS& s) {
    oneGen(s, "wave", 0);
    s.Mods.push_back(s.mod("lfo", 4, false, std::log(4 / .05) / std::log(400.0), 0, 0, 0));  // 4 Hz square
    s.Routes.push_back({s.Mods[0].ID, s.Gens[0].ID + ".lvl", .05});
  });
  r.in->noteOn(69, 1);
  r.render(1);
  double ph = 0;
  int loud = 0, quiet = 0;
  for (int64_t q = 0; q + 128 <= r.pos; q += 128) {
    ph = std::fmod(ph + 4 * 128 / XyRig::sr, 1.0);  // the voice's lfo steps before it renders
    double e = rms(r.L(), q, q + 128);
    if (ph < .5) {
      EXPECT_GT(e, .05 * laneGain * .5) << "quantum " << q / 128;
      loud++;
    } else {
      EXPECT_EQ(e, 0) << "quantum " << q / 128;
      quiet++;
    }
  }
  EXPECT_GT(loud, 100);
  EXPECT_GT(quiet, 100);
}

TEST(XyCompile, TargetsRoutesAndLanes) {
  xyS s = xyBlank();
  s.Gens.push_back(s.gen("wave", 2, 1, "basic", .8, .1, .5, .2));    // g101
  s.Lanes[1].Fx.push_back(s.fx("drive", 0, .3, .4));                 // f102
  s.Mods.push_back(s.mod("lfo", 0, false, .5, 0, 0, 0));             // m103
  s.Gens.push_back(s.gen("bogus", 0, 1, "basic", .5, .5, .5, .5));   // g104
  s.Mods.push_back(s.mod("strange", 0, false, .5, 0, 0, 0));         // m105
  s.Routes = {{"m103", "amp.s", .5},   {"m103", "m105.a", .5}, {"m999", "g101.lvl", .5}, {"m105", "g999.lvl", .5},
              {"m105", "f102.b", -.25}, {"m103", "L2.pan", .1}, {"m103", "glide", .1}};
  auto p = xyCompile(s, 120);
  ASSERT_EQ(p->gens.size(), 2u);
  EXPECT_EQ(p->gens[0].t0, 0);
  EXPECT_EQ(p->gens[1].t0, 4);
  EXPECT_EQ(p->gens[1].typ, 0) << "an unknown type plays as the first";
  EXPECT_EQ(p->lanes[1].fx[0].t0, 8 + 2) << "after lane 0's level and pan";
  EXPECT_EQ(p->lanes[1].t0, 12);
  EXPECT_EQ(p->lanes[2].t0, 14);
  EXPECT_TRUE(p->lanes[0].used && !p->lanes[1].used && p->lanes[2].used);
  EXPECT_EQ(p->T.size(), 16u);
  EXPECT_EQ(p->T[11], .4);
  // only the routes whose modulator and modulatable target both exist remain
  ASSERT_EQ(p->routes.size(), 2u);
  EXPECT_EQ(p->routes[0].m, 1);
  EXPECT_EQ(p->routes[0].t, 11);
  EXPECT_EQ(p->routes[1].t, 15);
  EXPECT_EQ(p->mods[1].typ, 0);
  EXPECT_NEAR(p->mods[1].hz, xyRandHz(.5), 1e-12) << "an unknown modulator is an lfo at the random rate";
  EXPECT_DOUBLE_EQ(p->amp[0], .001 * std::pow(10000.0, .1));
  EXPECT_DOUBLE_EQ(p->glide, 0);
}

TEST(XyVoices, HeldVoicesThroughTheDeviceAllocateNothingWhileRendering) {
  for (bool chain : {false, true}) {
    XyRig r(3, !chain);
    r.patch([](xyS& s) {
      s = xyPresets()[0].s;
      s.Poly = 8, s.Delay = .3, s.Reverb = .3;
      s.Lanes[2].Fx.push_back(s.fx("comb", 0, .5, .8));
      s.Gens.push_back(s.gen("fm", 2, 1, "basic", .3, .5, .5, .5));
    });
    for (int i = 0; i < 8; i++) r.in->noteOn(40 + 3 * i, .8);
    r.render(.5);  // the first quanta plan the graph and make the comb lines
    EXPECT_EQ(r.allocsRendering(1), 0) << (chain ? "with the effects" : "the processor alone");
    EXPECT_EQ(r.voices().size(), 8u);
  }
}
