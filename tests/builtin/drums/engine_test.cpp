// The drum voice engine against its numpy model, its edge cases, the built-in kits, the blend, the
// generator and the glide.
#include <gtest/gtest.h>

#include <set>

#include "base/random.h"
#include "rig.h"

using namespace drums;
using namespace drumtest;

namespace {

xd8Smp testSample() {
  xd8Smp s;
  s.sr = 22050;
  for (int i = 0; i < 2205; i++) s.x.push_back(float(0.8 * std::sin(i * 0.07) * std::exp(-i / 900.0)));
  return s;
}

TEST(Voice, EveryVoiceAndModelEqualsTheModel) {
  QV_NEED_NUMPY();
  struct C {
    xd8V v;
    double sr;
    bool smp;
  };
  std::vector<C> cases;
  for (double sr : {16000.0, 44100.0, 48000.0}) {
    for (auto& v : xd8KitA()) cases.push_back({v, sr, false});
    for (auto& v : xd8KitB()) cases.push_back({v, sr, false});
    // Every model (the sample model with and without its sample) in every noise mode, short.
    for (int m = 0; m <= 5; m++)
      for (int mode = 0; mode < 3; mode++) {
        xd8V v = xd8KitA()[1];
        v.Model = std::min(m, 4);
        v.Nmode = mode;
        v.Len = 0.08;
        v.Sq = 2 + m % 5;
        v.Wave = mode;
        if (m >= 4) v.F = smpBase * (m == 4 ? 1 : 1.5);
        cases.push_back({v, sr, m == 4});
      }
  }
  xd8Smp smp = testSample();
  std::string js = "[";
  for (size_t k = 0; k < cases.size(); k++) {
    js += k ? "," : "";
    js += "{\"v\":" + voiceJSON(cases[k].v) + ",\"sr\":" + base::jsNum(cases[k].sr);
    if (cases[k].smp) {
      js += ",\"smpSr\":22050,\"smp\":[";
      for (size_t i = 0; i < smp.x.size(); i++) js += (i ? "," : "") + base::jsNum(double(smp.x[i]));
      js += "]";
    }
    js += "}";
  }
  js += "]";
  auto dir = tmpDir("voice");
  writeText(dir / "cases.json", js);
  ASSERT_EQ(runPy("voice_model.py", (dir / "cases.json").string() + " " + dir.string() + " >/dev/null"), 0);
  for (size_t k = 0; k < cases.size(); k++) {
    auto got = xd8Render(cases[k].smp ? &smp : nullptr, cases[k].sr, cases[k].v);
    auto want = readF64(dir / (std::to_string(k) + ".f64"));
    ASSERT_EQ(got.size(), want.size()) << k;
    double worst = 0;
    for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::fabs(got[i] - want[i]));
    EXPECT_LT(worst, 1e-6) << "case " << k << " model " << cases[k].v.Model << " at " << cases[k].sr;
  }
  std::filesystem::remove_all(dir);
}

TEST(Voice, EdgeCases) {
  xd8Hit h;
  // kit A's kick at 16 kHz
  xd8NewHit(h, soundOf(xd8KitA()[0]), 0, 1, 16000, 1, nullptr);
  EXPECT_EQ(h.n, 14400);
  // Len 0 still renders 16 samples
  xd8V z = xd8KitA()[0];
  z.Len = 0;
  EXPECT_EQ(xd8Render(nullptr, 48000, z).size(), 16u);
  // shorter than the 3 ms fade: the fade starts at the first sample
  xd8NewHit(h, soundOf(z), 0, 1, 48000, 1, nullptr);
  EXPECT_EQ(h.fade, 144);
  EXPECT_LT(h.n - 0, h.fade);
  // the pitch stays under 0.4 sr at the top of the pitch curve (model 3 phase step)
  xd8V top = xd8KitB()[0];
  top.Model = 3;
  top.F = 2000;
  top.Pe.fill(1);
  xd8NewHit(h, soundOf(top), 0, 1, 16000, 1, nullptr);
  double prev = 0;
  for (int i = 0; i < 50; i++) {
    h.sample();
    double step = h.ph[0] - prev;
    if (step < 0) step += 1;
    EXPECT_LE(step, 0.4 + 1e-12);
    prev = h.ph[0];
  }
  // a forced fade: 199/200 first, 0 on its 200th sample
  xd8V flatv = xd8KitA()[2];
  flatv.Model = 3, flatv.Wave = 2, flatv.Ne.fill(0), flatv.Ae.fill(1), flatv.F = 1, flatv.Len = 1, flatv.Lvl = 1;
  xd8Hit a, b;
  xd8NewHit(a, soundOf(flatv), 0, 1, 48000, 5, nullptr);
  xd8NewHit(b, soundOf(flatv), 0, 1, 48000, 5, nullptr);
  for (int i = 0; i < 100; i++) a.sample(), b.sample();
  b.kill = 200;
  double x0 = a.sample(), y0 = b.sample();
  EXPECT_NEAR(y0, x0 * 199 / 200, 1e-12);
  for (int i = 2; i < 200; i++) a.sample(), b.sample();
  a.sample();
  EXPECT_EQ(b.sample(), 0.0);
  // Sq 2 uses the first two ratios only
  xd8V two = xd8KitA()[7];
  ASSERT_EQ(two.Sq, 2);
  xd8NewHit(h, soundOf(two), 0, 1, 48000, 1, nullptr);
  h.sample();
  EXPECT_GT(h.ph[1], 0);
  EXPECT_EQ(h.ph[2], 0);
  // the sample model without a sample, or with one point, plays only its noise
  xd8V sv = xd8KitA()[1];
  sv.Model = 4;
  sv.Ne.fill(0);
  auto silent = xd8Render(nullptr, 48000, sv);
  xd8Smp one;
  one.x = {0.5f};
  xd8Hit hs;
  xd8NewHit(hs, soundOf(sv), 0, 1, 48000, 1, &one);
  for (float x : silent) EXPECT_EQ(x, 0.0f);
  for (int i = 0; i < 100; i++) EXPECT_EQ(hs.sample(), 0.0);
  // the same render twice gives the same samples
  EXPECT_EQ(xd8Render(nullptr, 44100, xd8KitB()[3]), xd8Render(nullptr, 44100, xd8KitB()[3]));
}

TEST(Voice, XorshiftKeepsInt32Meaning) {
  // The first values of the generator from 12345, worked by hand with int32 arithmetic.
  xd8V v = xd8KitA()[2];
  v.Model = 3, v.Ae.fill(0), v.Ne.fill(1), v.Nmode = 0, v.Nf = 1e6, v.Nq = 0;
  xd8Hit h;
  xd8NewHit(h, soundOf(v), 0, 1, 48000, 12345, nullptr);
  int32_t s = 12345;
  for (int i = 0; i < 1000; i++) {
    uint32_t u = uint32_t(s);
    u ^= u << 13;
    s = int32_t(u);
    s ^= s >> 17;
    u = uint32_t(s);
    u ^= u << 5;
    s = int32_t(u);
    h.sample();
    ASSERT_EQ(h.seed, s);
  }
  EXPECT_NE(h.seed, 0);
}

TEST(Kits, BuiltInTablesReadBackInPython) {
  QV_NEED_NUMPY();
  xd8State s = defaultState();
  auto dir = tmpDir("kits");
  writeText(dir / "kit.json", kitJSON(s));
  ASSERT_EQ(runPy("kits_check.py", (dir / "kit.json").string()), 0);
  std::filesystem::remove_all(dir);
}

TEST(Kits, BlendAtHalfTakesKitBAndMovesGeometrically) {
  xd8V a = xd8KitA()[0], b = xd8KitB()[0];
  xd8V m = xd8Blend(0.5, a, b);
  EXPECT_EQ(m.Model, b.Model);
  EXPECT_EQ(xd8Blend(0.49, a, b).Model, a.Model);
  EXPECT_NEAR(m.F, std::sqrt(a.F * b.F), 1e-9);
  EXPECT_NEAR(m.Nf, std::sqrt(a.Nf * b.Nf), 1e-9);
  EXPECT_NEAR(m.Len, (a.Len + b.Len) / 2, 1e-12);
  EXPECT_NEAR(m.Pe[3], (a.Pe[3] + b.Pe[3]) / 2, 1e-12);
}

TEST(Kits, GeneratedKitsKeepTheirBounds) {
  base::rndSeed(7);
  for (int n = 0; n < 1000; n++) {
    xd8Kit k = xd8GenKit();
    for (size_t i = 0; i < kVoices; i++) {
      const xd8V& v = k[i];
      ASSERT_GE(v.F, 25);
      ASSERT_LE(v.F, 2000);
      ASSERT_GE(v.Len, 0.02);
      ASSERT_LE(v.Len, 2);
      ASSERT_GE(v.Nf, 100);
      ASSERT_LE(v.Nf, 16000);
      ASSERT_GE(v.Sq, 2);
      ASSERT_LE(v.Sq, 6);
      ASSERT_LE(v.Model, 3);
      for (auto* c : {&v.Pe, &v.Ae, &v.Ne})
        for (double p : *c) ASSERT_TRUE(p >= 0 && p <= 1);
    }
    const xd8V &h = k[3], &o = k[4];
    EXPECT_EQ(h.Model, o.Model);
    EXPECT_EQ(h.Sq, o.Sq);
    EXPECT_EQ(h.F, o.F);
    EXPECT_EQ(h.Nf, o.Nf);
    EXPECT_EQ(h.Nq, o.Nq);
    EXPECT_EQ(h.Nmode, o.Nmode);
  }
}

TEST(Kits, DroppedSamplesSurviveRandomize) {
  base::rndSeed(3);
  xd8Kit old = xd8KitA();
  old[5].Model = 4, old[5].Smp = "s1_5", old[5].Name = "tomx", old[5].Slen = 1.5;
  std::set<int> semis;
  for (int n = 0; n < 400; n++) {
    xd8Kit k = xd8KeepSamples(xd8GenKit(), old);
    EXPECT_EQ(k[5].Model, 4);
    EXPECT_EQ(k[5].Smp, "s1_5");
    EXPECT_EQ(k[5].Name, "tomx");
    double st = 12 * std::log2(k[5].F / smpBase);
    EXPECT_NEAR(st, std::round(st), 1e-9);
    semis.insert(int(std::round(st)));
    EXPECT_GE(k[5].Len, 0.02);
    EXPECT_LE(k[5].Len, 1.5);
    EXPECT_TRUE(k[0].Smp.empty());
  }
  EXPECT_EQ(*semis.begin(), -7);
  EXPECT_EQ(*semis.rbegin(), 7);
}

TEST(Kits, GlideLastsHundredFiftyMsWithDiscreteFieldsAtOnce) {
  Rig r;
  ui::fixedNow = 10000;
  xd8State t = defaultState();
  t.A = xd8KitB();
  t.M = 1;
  r.d->startMorph(t);
  ui::fixedNow = 10075;
  r.d->morphTick();
  EXPECT_TRUE(r.d->anim);
  EXPECT_EQ(r.d->state.A[0].Model, xd8KitB()[0].Model);
  EXPECT_NEAR(r.d->state.A[0].F, 50 * std::pow(44.0 / 50, 0.5), 1e-9);
  EXPECT_NEAR(r.d->state.M, 0.5, 1e-12);
  ui::fixedNow = 10150;
  r.d->morphTick();
  EXPECT_FALSE(r.d->anim);
  EXPECT_EQ(r.d->state.A[0].F, 44);
  EXPECT_EQ(r.d->state.M, 1);
  ui::fixedNow = -1;
}

}  // namespace
