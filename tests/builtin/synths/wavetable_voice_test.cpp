// The voice engine, rendered offline through xz2Create at 48 kHz and read at the processor's
// output: band limits, pitch, unison, glide, bend, message timing, envelopes, the filter, LFOs,
// voice stealing and the audio thread's allocations and random source; and the synthesisers' shared echo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "alloc_count.h"
#include "builtin/synths/rig.h"

using namespace synths;
using qvtest::num;
using qvtest::envX;
using qvtest::firstSound;
using qvtest::rms;
using qvtest::seg;
using qvtest::with;
using qvtest::XzRig;

TEST(Voice, NotesStayInsideTheirBandLimit) {
  QV_NEED_MODELS();
  for (const char* tab : {"pwm", "basic"}) {
    XzRig r(4.2);
    r.sound([&](xzS& s) {
      qvtest::sineSound(s);
      s.A.Tab = tab, s.A.Pos = 1;
    });
    std::vector<std::string> segs;
    for (double n : {96, 100, 104, 108}) {
      int64_t at = r.note(n, .9, .1, true);
      segs.push_back(seg({double(at + 4800), n}));
    }
    EXPECT_TRUE(qvtest::runModel("xz2.py", with({"band", qvtest::writeF64(r.L()), "48000"}, segs))) << tab;
  }
}

TEST(Voice, PitchWithinOneCentOverTheRange) {
  QV_NEED_MODELS();
  struct Oct {
    int oct;
    int step;
  } octs[] = {{0, 1}, {3, 4}, {-3, 4}};
  for (auto o : octs) {
    std::vector<std::pair<double, double>> notes;
    for (int n = 12; n <= 108; n += o.step) {
      double f = 440 * std::pow(2.0, (n - 69) / 12.0) * std::pow(2.0, o.oct);
      if (f < .45 * XzRig::sr && f >= 15) notes.push_back({double(n), f});
    }
    XzRig r(.5 * double(notes.size()) + .2);
    r.sound([&](xzS& s) {
      qvtest::sineSound(s);
      s.A.Oct = o.oct;
    });
    std::vector<std::string> segs;
    for (auto [n, f] : notes) {
      int64_t at = r.note(n, .45, .05, true);
      segs.push_back(seg({double(at + 2400), 19200, f}));
    }
    EXPECT_TRUE(qvtest::runModel("xz2.py", with({"pitch", qvtest::writeF64(r.L()), "48000"}, segs))) << "oct " << o.oct;
  }
}

TEST(Voice, UnisonVoicesSitAtTheirDetuneAndPan) {
  QV_NEED_MODELS();
  std::vector<std::string> segs;
  XzRig r(8 * 1.6 + .2);
  for (int uni = 2; uni <= 5; uni++)
    for (double det : {.5, 1.0}) {
      r.sound([&](xzS& s) {
        qvtest::sineSound(s);
        s.A.Uni = uni, s.A.Det = det;
      });
      int64_t at = r.note(81, 1.5, .1, true);
      // a voice's amplitude: the frame's peak .9 times the level and the output gain .3
      segs.push_back(seg({double(at + 4800), 48000, 880, double(uni), det, .9 * .01 * .3, 20000}));
    }
  EXPECT_TRUE(qvtest::runModel("xz2.py",
                               with({"unison", qvtest::writeF64(r.L()), qvtest::writeF64(r.R()), "48000"}, segs)));
}

TEST(Voice, GlideAndBendFollowTheirTimeConstants) {
  XzRig r(1);
  r.sound([](xzS& s) {
    qvtest::sineSound(s);
    s.Poly = 1, s.Glide = .5;
  });
  r.in->noteOn(60, 1);
  r.render(.05);
  r.in->noteOn(72, 1);  // legato: the same voice slides
  ASSERT_EQ(r.d->proc->voices().size(), 1u);
  double f0 = 440 * std::pow(2.0, -9 / 12.0), f1 = 2 * f0;
  int64_t start = r.pos;
  r.renderTo(start + int64_t(.125 * XzRig::sr));
  double f = r.d->proc->voices()[0]->f;
  double covered = std::log2(f / f0);  // of one octave
  EXPECT_NEAR(covered, .95, .01);
  r.render(.3);
  EXPECT_DOUBLE_EQ(r.d->proc->voices()[0]->f, f1);

  // bend: 1 - exp(-n / (.006 sr)) of the way each quantum, snapping within 1e-5 semitone
  r.in->bend(2);
  double bs = 0;
  for (int q = 1; q <= 200; q++) {
    r.renderTo(r.pos + 128);
    bs += (2 - bs) * (1 - std::exp(-128 / (.006 * XzRig::sr)));
    if (std::fabs(2 - bs) < 1e-5) bs = 2;
    ASSERT_NEAR(r.d->proc->bend(), std::exp2(bs / 12), 1e-12) << "quantum " << q;
  }
  EXPECT_DOUBLE_EQ(r.d->proc->bend(), std::exp2(2.0 / 12));
  r.in->bend(NAN);
  EXPECT_EQ(r.sent.back().t, msgT::bend);
  EXPECT_EQ(r.sent.back().n, 2);
}

TEST(Voice, TimedMessagesActAtTheQuantumTheyFallIn) {
  // a message due at frame F acts from the first quantum that ends at or after F
  for (int64_t F : {0, 1, 127, 128, 129, 1000, 1023, 1024, 4097}) {
    XzRig r(.3);
    r.sound([](xzS& s) { qvtest::sineSound(s, .5); });
    r.in->trigger(69, 1, double(F) / XzRig::sr, .1);
    r.render(.25);
    int64_t want = F == 0 ? 0 : (F + 127) / 128 * 128 - 128;
    EXPECT_EQ(firstSound(r.L()), want) << "due at frame " << F;
  }
  // on and off in one quantum: a blip that starts at once and fades with its release
  XzRig r(.3);
  r.sound([](xzS& s) {
    qvtest::sineSound(s, .5);
    s.E1.R = .3;  // 16 ms
  });
  r.in->trigger(69, 1, 300 / XzRig::sr, 10 / XzRig::sr);
  r.render(.25);
  EXPECT_EQ(firstSound(r.L()), 256);
  EXPECT_GT(rms(r.L(), 256 + 128, 256 + 512), 1e-4);
  EXPECT_LT(rms(r.L(), 256 + 4800, 256 + 6000), rms(r.L(), 256, 256 + 512) * 1e-3);
  EXPECT_TRUE(r.d->proc->voices().empty());
}

TEST(Voice, EnvelopesToTheSample) {
  QV_NEED_MODELS();
  for (auto& c : qvtest::envCases) {
    auto run = [&](bool ref) {
      XzRig r(.8);
      r.sound([&](xzS& s) {
        qvtest::sineSound(s, .2);
        s.E1 = ref ? xzEnv{0, 0, 1, 0} : xzEnv{envX(c.a), envX(c.d), c.s, envX(c.r)};
      });
      return r.envelope(c.panic, ref);
    };
    auto [y, off] = run(false);
    auto [ref, off2] = run(true);
    // the compiled times are .001 * 10000^x, exactly the seconds asked for; a panic kills instead
    // of releasing, so the model sees no note-off then
    std::vector<std::string> a = {"env", qvtest::writeF64(y), qvtest::writeF64(ref), "48000", "0",
                                  num(c.panic ? 1e9 : double(off)), num(c.a), num(c.d), num(c.s), num(c.r),
                                  c.panic ? num(double(off)) : "-"};
    EXPECT_TRUE(qvtest::runModel("xz2.py", a)) << "attack " << c.a << (c.panic ? " killed" : "");
  }
}

TEST(Voice, FilterMatchesTheAnalogPrototypes) {
  QV_NEED_MODELS();
  std::vector<double> freqs;
  for (double f = 20; f <= 20000; f *= std::pow(1000.0, 1.0 / 24)) freqs.push_back(f);
  for (int mode = 0; mode < 3; mode++) {
    XzRig r(9 * double(freqs.size()) * .41 + .5);
    std::vector<std::string> segs;
    for (double cut : {.2, .5, .8})
      for (double res : {0.0, .5, .95}) {
        r.sound([&](xzS& s) {
          qvtest::sineSound(s);
          s.F.Mode = mode, s.F.Cut = cut, s.F.Res = res;
        });
        for (double f : freqs) {
          int64_t at = r.note(qvtest::noteOf(f), .4, .01, true);
          // the slowest resonance (cut .2, res .95: 80 Hz, Q 7) has decayed long before .3 s
          segs.push_back(seg({double(at + 14400), 4320, f, double(mode), cut, res, .9 * .01 * .3}));
        }
      }
    EXPECT_TRUE(qvtest::runModel("xz2.py", with({"filter", qvtest::writeF64(r.L()), "48000"}, segs))) << "mode " << mode;
  }
}

TEST(Voice, LfoRecordsAdvanceAndShowTheirShapes) {
  for (int shape = 0; shape < 6; shape++) {
    XzRig r(3);
    r.sound([&](xzS& s) {
      s.L1 = {shape, .55, false, false};  // free: .05 * 400^.55 Hz
      s.L2 = {(shape + 1) % 6, .7, true, false};
    });
    std::vector<xzVis> got;
    r.d->proc->mail.Init(*r.d->node, [&](const xzVis& v) { got.push_back(v); });
    for (int k = 0; k < 60; k++) {
      r.renderTo(r.pos + 768);
      r.ac->Drain();
    }
    ASSERT_GE(got.size(), 50u) << "shape " << shape;
    double hz[2] = {.05 * std::pow(400.0, .55), (120.0 / 60) / xzSync[7].beats};
    for (size_t k = 1; k < got.size(); k++)
      for (int i = 0; i < 2; i++) {
        double step = std::fmod(got[k].ph[size_t(i)] - got[k - 1].ph[size_t(i)] + 1, 1.0);
        ASSERT_NEAR(step, std::fmod(hz[i] * 768 / XzRig::sr, 1.0), 1e-9) << "shape " << shape << " lfo " << i;
        int sh = i ? (shape + 1) % 6 : shape;
        if (sh != 5) ASSERT_NEAR(got[k].src[size_t(i) + 1], xzLfoV(sh, got[k].ph[size_t(i)], 0), 1e-12);
        else ASSERT_TRUE(got[k].src[size_t(i) + 1] >= 0 && got[k].src[size_t(i) + 1] < 1);
        EXPECT_EQ(got[k].n, 0);
        EXPECT_EQ(got[k].src[0], 0);
      }
  }
}

TEST(Voice, LfoRates) {
  struct Case {
    double rate;
    bool sync;
    double bpm, hz;
  } cases[] = {{.96, true, 120, 16}, {.96, true, 0, 140.0 / 60 / .125}, {.96, true, -5, 140.0 / 60 / .125},
               {.4, true, 120, 2},   {0, false, 120, .05},               {1, false, 120, 20},
               {.5, false, 90, 1}};
  for (auto& c : cases) {
    xzS s = xzInit();
    s.L1.Rate = c.rate, s.L1.Sync = c.sync;
    EXPECT_NEAR(xzCompile(s, c.bpm)->l[0].hz, c.hz, 1e-9) << c.rate << " at " << c.bpm;
  }
}

TEST(Voice, ASquareOnLevelGatesTheSoundPerQuantum) {
  XzRig r(1.2);
  r.sound([](xzS& s) {
    qvtest::sineSound(s, 0);
    s.L1 = {4, std::log(4 / .05) / std::log(400.0), false, false};  // 4 Hz square
    s.Mods = {{"l1", "a.lvl", .05}};
  });
  r.in->noteOn(69, 1);
  r.render(1);
  double hz = 4, ph = 0;
  int loud = 0, quiet = 0;
  for (int64_t q = 0; q + 128 <= r.pos; q += 128) {
    ph = std::fmod(ph + hz * 128 / XzRig::sr, 1.0);  // advanced before the voices
    // the filter rings on for a few samples after the level drops to 0
    double e = rms(r.L(), q + 16, q + 128);
    if (ph < .5) {
      EXPECT_GT(e, 1e-3) << "quantum " << q / 128;
      loud++;
    } else {
      EXPECT_LT(e, 1e-6) << "quantum " << q / 128;
      quiet++;
    }
  }
  EXPECT_GT(loud, 100);
  EXPECT_GT(quiet, 100);
}

TEST(Voice, StealingAndTheVoiceLimit) {
  XzRig r(3);
  r.sound([](xzS& s) {
    qvtest::sineSound(s, .3);
    s.Poly = 4;
    s.E1.R = 1;  // 10 s
  });
  for (int i = 0; i < 4; i++) {
    r.in->noteOn(60 + i, 1);
    r.render(.01);
  }
  xzVoice* first = r.d->proc->voices()[0];
  double before = first->e1;
  r.in->noteOn(70, 1);
  EXPECT_TRUE(first->kill);
  EXPECT_EQ(first->st1, 3);
  r.renderTo(r.pos + 128);
  EXPECT_NEAR(first->e1, before * std::pow(std::exp(-1 / (.004 * XzRig::sr)), 128), 1e-12);
  int active = 0;
  for (auto* v : r.d->proc->voices()) active += v->st1 != 3;
  EXPECT_EQ(active, 4);

  // past 20 entries the oldest go at once, whatever their state
  XzRig m(1);
  m.sound([](xzS& s) {
    qvtest::sineSound(s, .3);
    s.E1.R = 1;
  });
  m.releasesCapped(21);
  EXPECT_EQ(m.d->proc->voices().front()->n, 40 + 30 - 21);
}

TEST(Voice, EightHeldVoicesAllocateNothing) {
  xzProc p(48000, 1);
  xzS s = xzInit();
  s.B.Lvl = .5, s.A.Uni = 3, s.B.Uni = 2;
  s.Mods = {{"l1", "f.cut", .3}, {"e2", "a.pos", .5}};
  qvtest::procSound<xzMsg>(p, xzCompile(s, 120));
  const xzTab& t = xzTable("basic");
  for (int o = 0; o < 2; o++) {
    xzMsg tm;
    tm.t = msgT::table, tm.o = o, tm.d = t.data.data();
    p.send(tm, 0);
  }
  for (int i = 0; i < 8; i++) {
    qvtest::procOn<xzMsg>(p, 50 + 3 * i, .8);
  }
  float L[128], R[128];
  wa::Port out{{L, R}, 2};
  qvtest::allocCountStart();
  for (int q = 0; q < 400; q++) p.Process({}, std::span<const wa::Port>(&out, 1), q * 128 / 48000.0);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  EXPECT_EQ(p.voices().size(), 8u);
}

TEST(Voice, ProcessorsDrawFromTheirOwnSeededSource) {
  auto render = [](uint64_t seed) {
    xzProc p(48000, seed);
    xzS s = xzInit();
    s.A.Uni = 5, s.A.Det = .8;
    qvtest::procSound<xzMsg>(p, xzCompile(s, 120));
    xzMsg tm;
    tm.t = msgT::table, tm.d = xzTable("basic").data.data();
    p.send(tm, 0);
    qvtest::procOn<xzMsg>(p, 60, 1);
    return qvtest::procLeft(p, 50);
  };
  qvtest::expectOwnSource(render);
}

TEST(Voice, AFreshStartRendersAsANewProcessor) {
  auto make = [](uint64_t seed) {
    auto p = std::make_unique<xzProc>(48000, seed);
    xzS s = xzInit();
    s.A.Uni = 5, s.A.Det = .8, s.B.Lvl = .5, s.Glide = .4;
    s.Mods = {{"l1", "f.cut", .3}, {"l2", "a.pos", .5}};
    qvtest::procSound<xzMsg>(*p, xzCompile(s, 120));
    for (int o = 0; o < 2; o++) {
      xzMsg tm;
      tm.t = msgT::table, tm.o = o, tm.d = xzTable("basic").data.data();
      p->send(tm, 0);
    }
    return p;
  };
  qvtest::expectFreshAsNew<xzMsg>(make, [](xzProc& p) {
    xzMsg b;
    b.t = msgT::bend, b.n = 2;
    qvtest::playHeldBentQueued(p, b);
  });
}

TEST(Voice, BadNotesAreIgnored) {
  XzRig r(.2);
  r.sound([](xzS& s) { qvtest::sineSound(s, .5); });
  r.playBad();
  r.render(.1);
  EXPECT_TRUE(r.d->proc->voices().empty());
  EXPECT_EQ(firstSound(r.L()), -1);
  EXPECT_TRUE(r.d->held.empty());
  EXPECT_TRUE(r.d->lights.empty());
  r.in->noteOn(60, 1);  // the refused velocity -1 did not hold the key
  EXPECT_EQ(r.d->held.size(), 1u);
}

TEST(Voice, FastTanhStaysWithin1e7OfTanh) {
  double worst = 0;
  for (int i = -200000; i <= 200000; i++) {
    double x = i * 1e-4;
    worst = std::max(worst, std::fabs(xzTanh(x) - std::tanh(x)));
  }
  EXPECT_LT(worst, 1e-7);
  for (double x : std::initializer_list<double>{1e300, -1e300, INFINITY, -INFINITY, 0.0, -0.0, 9.1, -9.1})
    EXPECT_NEAR(xzTanh(x), std::tanh(x), 1e-7) << x;
  EXPECT_TRUE(std::isnan(xzTanh(NAN)));
}

// The block form must give the scalar form's bits for every value, wherever a value sits in the
// block: a lane that mixes up the range's ends, NaN, signed zeros or the exponent of 2^k would
// change what the voices play.
TEST(Voice, BlockTanhGivesTheScalarBits) {
  std::vector<double> xs = {0.0, -0.0, 1e-320, -1e-320, 1e-300, 0.25, -0.25, 0.5 / 2.8853900817779268,
                            9.1, -9.1, std::nextafter(9.1, 0.0), -std::nextafter(9.1, 0.0), 9.100000001,
                            20, -20, 1e300, -1e300, INFINITY, -INFINITY, NAN, -NAN};
  for (int i = -40000; i <= 40000; i++) xs.push_back(i * 2.7e-4);
  uint64_t st = 88172645463325252ull;
  for (int i = 0; i < 4000; i++) {
    st ^= st << 13, st ^= st >> 7, st ^= st << 17;
    xs.push_back((double(st >> 11) / double(1ull << 53) - .5) * 24);
  }
  const auto bits = [](double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  // Every length up to a few lanes, from every start, so each value lands in each lane and in the tail.
  for (int len = 0; len <= 11; len++)
    for (size_t at = 0; at + size_t(len) <= xs.size(); at += (len > 0 ? size_t(len) : 1) + (at % 3)) {
      std::vector<double> got(xs.begin() + ptrdiff_t(at), xs.begin() + ptrdiff_t(at) + len);
      xzTanhs(got.data(), len);
      for (int i = 0; i < len; i++) {
        const double want = xzTanh(xs[at + size_t(i)]);
        if (std::isnan(want)) {
          ASSERT_TRUE(std::isnan(got[size_t(i)])) << xs[at + size_t(i)];
          continue;
        }
        ASSERT_EQ(bits(got[size_t(i)]), bits(want)) << "x " << xs[at + size_t(i)] << " length " << len << " at " << i;
      }
    }
}

// The oscillator's vector reads against the plain ones: phases at the table's wrap (the last
// sample reads the first), at whole and near-whole positions, a rounding below 0 as a gliding
// increment can leave, and the frame mix at its ends; every length around the lane count.
TEST(Voice, OscillatorLanesGiveThePlainBits) {
  std::vector<float> t0(xzLen), t1(xzLen);
  uint64_t st = 0x9e3779b97f4a7c15ull;
  const auto next = [&st] {
    st ^= st << 13, st ^= st >> 7, st ^= st << 17;
    return double(st >> 11) / double(1ull << 53);
  };
  for (int i = 0; i < xzLen; i++) t0[size_t(i)] = float(2 * next() - 1), t1[size_t(i)] = float(std::sin(i * .01));
  std::vector<double> phs = {0, -1e-13, 2047, std::nextafter(2048.0, 0.0), 2047.5, 1, std::nextafter(1.0, 0.0), 1024.25};
  while (phs.size() < 300) phs.push_back(next() * 2048);
  for (const double w : {0.0, .37, 1.0})
    for (int len : {0, 1, 3, 4, 5, 7, 8, 9, 128})
      for (size_t at = 0; at + size_t(len) <= phs.size(); at += size_t(len) + 1) {
        std::vector<double> bl(size_t(len), .125), br(size_t(len), -.5), pl = bl, pr = br;
        xzOscMix(t0.data(), t1.data(), w, .7, .3, phs.data() + at, bl.data(), br.data(), len);
        xzOscMix(t0.data(), t1.data(), w, .7, .3, phs.data() + at, pl.data(), pr.data(), len, true);
        for (int i = 0; i < len; i++) {
          ASSERT_EQ(std::memcmp(&bl[size_t(i)], &pl[size_t(i)], sizeof(double)), 0) << "phase " << phs[at + size_t(i)] << " w " << w;
          ASSERT_EQ(std::memcmp(&br[size_t(i)], &pr[size_t(i)], sizeof(double)), 0) << "phase " << phs[at + size_t(i)] << " w " << w;
        }
      }
}

// The one-pass drive against the plain one: no oscillator at all, one, and five (two frames at the
// table's wrap), drives from none to past tanh's flat ends, over every length around the lanes.
TEST(Voice, DriveLanesGiveThePlainBits) {
  std::vector<float> t0(xzLen), t1(xzLen);
  uint64_t st = 0x2545f4914f6cdd1dull;
  const auto next = [&st] {
    st ^= st << 13, st ^= st >> 7, st ^= st << 17;
    return double(st >> 11) / double(1ull << 53);
  };
  for (int i = 0; i < xzLen; i++) t0[size_t(i)] = float(2 * next() - 1), t1[size_t(i)] = float(std::cos(i * .003));
  std::vector<std::vector<double>> phs(5, std::vector<double>(wa::Quantum));
  for (auto& p : phs)
    for (double& x : p) x = next() < .1 ? 2047 + next() : next() * 2048;
  phs[1][0] = 0, phs[1][1] = std::nextafter(2048.0, 0.0);
  std::vector<xzOscRun> os;
  for (int k = 0; k < 5; k++) os.push_back({t0.data(), t1.data(), .25 * k, .9 - .1 * k, -.2 + .15 * k, phs[size_t(k)].data()});
  for (int no : {0, 1, 5})
    for (const double pre : {1.0, 4.5, 13.0, 1e6})
      for (int len : {0, 1, 3, 4, 5, 9, 127, 128}) {
        std::vector<double> bl(wa::Quantum, 7.0), br(wa::Quantum, -7.0), pl = bl, pr = br;
        xzDrive(os.data(), no, pre, 1 / (1 + pre / 8), bl.data(), br.data(), len);
        xzDrive(os.data(), no, pre, 1 / (1 + pre / 8), pl.data(), pr.data(), len, true);
        for (size_t i = 0; i < size_t(wa::Quantum); i++) {
          ASSERT_EQ(std::memcmp(&bl[i], &pl[i], sizeof(double)), 0) << no << " oscillators, pre " << pre << " at " << i;
          ASSERT_EQ(std::memcmp(&br[i], &pr[i], sizeof(double)), 0) << no << " oscillators, pre " << pre << " at " << i;
        }
      }
  // The plain drive is the oscillators' plain sums from 0 then the shaper, sample by sample.
  std::vector<double> sl(wa::Quantum, 0.0), sr(wa::Quantum, 0.0), dl(wa::Quantum), dr(wa::Quantum);
  for (const auto& o : os) xzOscMix(o.t0, o.t1, o.w, o.gl, o.gr, o.phs, sl.data(), sr.data(), wa::Quantum, true);
  xzDrive(os.data(), 5, 3, .5, dl.data(), dr.data(), wa::Quantum);
  for (size_t i = 0; i < size_t(wa::Quantum); i++) {
    ASSERT_EQ(dl[i], .5 * xzTanh(3 * sl[i])) << i;
    ASSERT_EQ(dr[i], .5 * xzTanh(3 * sr[i])) << i;
  }
}

// The side-by-side phase walks against the plain ones: one to four walks, phases starting at and
// near the wrap, gliding up and down, increments past a whole frame a step (the floor's wrap).
TEST(Voice, WalkLanesGiveThePlainBits) {
  struct walkCase {
    double ph, inc, dP;
  };
  const walkCase cases[] = {{0, 4.3, 0},       {2047.9, .7, 1e-3},  {std::nextafter(2048.0, 0.0), 1e-9, 0},
                            {100, 3000, 7.5},  {5, 60, -.45},       {1024, 9000, -70},
                            {0, 0, 0},         {2000, 47.99, 1e-12}};
  for (int u = 1; u <= 4; u++)
    for (int len : {0, 1, 3, 4, 5, 127, 128})
      for (size_t c = 0; c < std::size(cases); c++) {
        double ph[4], inc[4], dP[4];
        for (int k = 0; k < u; k++) {
          const walkCase& w = cases[(c + size_t(k) * 3) % std::size(cases)];
          ph[k] = w.ph, inc[k] = w.inc, dP[k] = w.dP;
        }
        double qh[4], qinc[4], qdP[4];
        std::copy(ph, ph + 4, qh), std::copy(inc, inc + 4, qinc), std::copy(dP, dP + 4, qdP);
        double a[4][wa::Quantum] = {}, b[4][wa::Quantum] = {};
        xzWalks(ph, inc, dP, u, a, len);
        xzWalks(qh, qinc, qdP, u, b, len, true);
        for (int k = 0; k < u; k++) {
          ASSERT_EQ(std::memcmp(&ph[k], &qh[k], sizeof(double)), 0) << "walk " << k << " of " << u << " case " << c;
          ASSERT_EQ(std::memcmp(a[k], b[k], sizeof a[k]), 0) << "walk " << k << " of " << u << " case " << c << " length " << len;
          for (int s = 0; s < len; s++) ASSERT_TRUE(a[k][s] >= 0 && a[k][s] < 2048) << a[k][s];
        }
      }
}

TEST(Voice, EdgeCasesOfTheEngine) {
  struct Case {
    const char* what;
    std::function<bool(XzRig&)> run;
  } cases[] = {
      {"mono: a second note retunes the held voice; the first note's off does nothing, the second's releases",
       [](XzRig& r) {
         r.sound([](xzS& s) {
           qvtest::sineSound(s, .3);
           s.Poly = 1, s.E1.R = .5;
         });
         r.in->noteOn(60, 1);
         r.render(.05);
         double e = r.d->proc->voices()[0]->e1;
         r.in->noteOn(64, .5);
         r.render(.01);
         auto& vs = r.d->proc->voices();
         bool same = vs.size() == 1 && vs[0]->n == 64 && vs[0]->vel == .5 && vs[0]->e1 == e;
         r.in->noteOff(60);
         r.render(.01);
         bool held = vs[0]->st1 != 3;
         r.in->noteOff(64);
         r.render(.01);
         return same && held && vs[0]->st1 == 3;
       }},
      {"oscillator B below .001 adds nothing and keeps its phases",
       [](XzRig& r) {
         r.sound([](xzS& s) {
           qvtest::sineSound(s, 0);
           s.B.Lvl = .0009, s.B.Uni = 3;
         });
         r.in->noteOn(60, 1);
         r.renderTo(128);
         double ph[3];
         for (int k = 0; k < 3; k++) ph[k] = r.d->proc->voices()[0]->ph[1][k];
         r.render(.1);
         for (int k = 0; k < 3; k++)
           if (r.d->proc->voices()[0]->ph[1][k] != ph[k]) return false;
         return firstSound(r.L()) == -1;
       }},
      {"a panic empties the queue, so notes due later never start",
       [](XzRig& r) {
         r.sound([](xzS& s) { qvtest::sineSound(s, .3); });
         r.in->trigger(60, 1, .1, .1);
         r.in->trigger(62, 1, .15, .1);
         bool queued = r.d->proc->queued() == 4;
         r.in->panic();
         r.render(.3);
         return queued && r.d->proc->queued() == 0 && firstSound(r.L()) == -1;
       }},
  };
  for (auto& c : cases) {
    XzRig r(.5);
    EXPECT_TRUE(c.run(r)) << c.what;
  }
}

TEST(Voice, EightHeldVoicesThroughTheDeviceAllocateNothingWhileRendering) {
  for (bool chain : {false, true}) {
    XzRig r(3, !chain);
    r.sound([](xzS& s) {
      s.B.Lvl = .5;
      s.Fx = {.3, .3, .3, .3};
      s.Mods = {{"l1", "f.cut", .3}};
    });
    for (int i = 0; i < 8; i++) r.in->noteOn(48 + 3 * i, .8);
    r.render(.5);  // the first quanta plan the graph, which is the engine's own business
    EXPECT_EQ(r.allocsRendering(1), 0) << (chain ? "with the effects" : "the processor alone");
    EXPECT_EQ(r.d->proc->voices().size(), 8u);
  }
}

// The synthesisers' echo is heard through a merger that takes each delay as one channel, so its
// loop runs on one: a stereo source must give what the same loop on both channels gives once the
// merger has folded it (to the rounding of the fold's place), and each delay carries one channel
// (sent straight to a stereo output, its two sides are the same samples).
TEST(Echo, TheLoopRunsOnOneChannelAsTheMergerHearsIt) {
  for (const double sr : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(sr);
    const double secs = 0.29;
    const int frames = int(2 * sr);
    // Two different tones, one a side, stopping early so that the echoes ring on alone.
    auto stereo = [&](wa::Context& c) {
      auto m = c.CreateChannelMerger(2);
      for (int k = 0; k < 2; k++) {
        auto o = c.CreateOscillator();
        o->SetType(k ? "sawtooth" : "sine");
        o->Frequency.SetValue(float(220 + 117 * k));
        o->Connect(m, 0, k);
        o->Start(0);
        o->Stop(0.3);
      }
      return m;
    };
    // The loop as two channels, folded by the merger at the end.
    auto reference = [&] {
      auto c = wa::NewOffline(2, frames, sr);
      auto src = stereo(*c);
      auto hp = c->CreateBiquadFilter();
      hp->SetType("highpass");
      hp->Frequency.SetValue(150);
      auto l = c->CreateDelay(2), r = c->CreateDelay(2);
      auto merger = c->CreateChannelMerger(2);
      src->Connect(hp);
      hp->Connect(l);
      l->Connect(merger, 0, 0);
      auto g1 = c->CreateGain();
      g1->Gain.SetValue(.45f);
      l->Connect(g1);
      g1->Connect(r);
      r->Connect(merger, 0, 1);
      auto lp = c->CreateBiquadFilter();
      lp->SetType("lowpass");
      lp->Frequency.SetValue(3500);
      auto g2 = c->CreateGain();
      g2->Gain.SetValue(.45f);
      r->Connect(lp);
      lp->Connect(g2);
      g2->Connect(l);
      l->DelayTime.SetValue(float(secs));
      r->DelayTime.SetValue(float(secs));
      merger->Connect(c->Destination());
      return c->StartRendering();
    };
    auto echo = [&](bool delayOnly) {
      auto c = wa::NewOffline(2, frames, sr);
      auto src = stereo(*c);
      echoNodes e = pingPong(*c, src, delayOnly ? c->CreateGain() : c->Destination(), secs);
      if (delayOnly) e.l->Connect(c->Destination());
      return c->StartRendering();
    };
    auto want = reference(), got = echo(false), left = echo(true);
    double peak = 0, off = 0;
    for (int ch = 0; ch < 2; ch++)
      for (int k = 0; k < frames; k++) {
        peak = std::max(peak, double(std::fabs(want->Ch[size_t(ch)][size_t(k)])));
        off = std::max(off, double(std::fabs(got->Ch[size_t(ch)][size_t(k)] - want->Ch[size_t(ch)][size_t(k)])));
      }
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(off, 1e-6 * peak);
    for (int k = 0; k < frames; k++)
      ASSERT_EQ(left->Ch[0][size_t(k)], left->Ch[1][size_t(k)]) << "the left delay carries two channels at frame " << k;
  }
}
