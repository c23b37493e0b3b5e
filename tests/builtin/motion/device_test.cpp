// The modulation effects as devices: value texts, the apply and set steps, saved settings,
// randomize, bypass and the mail back from the processor, on an offline context.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/motion/motion.h"
#include "builtin/motion/rig.h"
#include "devices/shell.h"
#include "ui/ui.h"

using namespace motion;
using qvtest::MotionRig;
using qvtest::parse;
using qvtest::text;

namespace {

std::vector<std::string> barTexts(const devices::fxShell& fr) {
  std::vector<std::string> r;
  for (auto& v : fr.vals) r.push_back(v->S);
  return r;
}

void fire(const ui::ElP& el, const char* name) {
  ui::Ev e = ui::ui.ev(name);
  ui::ui.dispatch(e, el, false);
}

}  // namespace

// ---- chorus ----

TEST(ChorusDevice, ANewChorusShowsItsDefaultsAndSavesThemInOrder) {
  MotionRig r("xc-3");
  ASSERT_TRUE(r.in);
  auto d = xc3Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "chorus");
  EXPECT_EQ(barTexts(*d->fr), (std::vector<std::string>{"rate 0.27hz", "depth 3.8ms", "voices 3", "mix 50"}));
  EXPECT_EQ(text(r.in->getParams()), R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":false})");
  EXPECT_EQ(text(r.in->defaults()), text(r.in->getParams()));
  // The processor takes the loaded values with the first quantum.
  r.ac->StartRendering();
  EXPECT_EQ(d->proc->voices, 0.4);
  EXPECT_TRUE(d->proc->on);
}

TEST(ChorusDevice, VoicesStayOnAFifth) {
  MotionRig r("xc-3");
  auto d = xc3Of(*r.in);
  struct Case {
    double in, stored;
    const char* text;
  } cases[] = {{0.5, 0.6, "voices 4"}, {0.3, 0.4, "voices 3"}, {0.1, 0.2, "voices 2"}, {0.09, 0, "voices 1"},
               {1, 1, "voices 6"},     {-3, 0, "voices 1"}};
  for (const auto& c : cases) {
    d->setOne(2, c.in);
    EXPECT_DOUBLE_EQ(d->ps[2].V, c.stored) << c.in;
    EXPECT_EQ(d->fr->vals[2]->S, c.text) << c.in;
  }
}

TEST(ChorusDevice, SetParamsTakesFiniteNumbersAndBoolsOnly) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"a rate above 1 is clamped", R"({"rate":2})", R"({"rate":1,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":false})"},
      {"a text keeps the value", R"({"rate":"fast"})", R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":false})"},
      {"a numeric bypass is ignored", R"({"bypass":1})", R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":false})"},
      {"negatives clamp to 0", R"({"mix":-4,"depth":-1e308})", R"({"rate":0.35,"depth":0,"voices":0.4,"mix":0,"bypass":false})"},
      {"huge numbers clamp to 1", R"({"depth":1e308})", R"({"rate":0.35,"depth":1,"voices":0.4,"mix":0.5,"bypass":false})"},
      {"voices land on a fifth", R"({"voices":0.5})", R"({"rate":0.35,"depth":0.4,"voices":0.6,"mix":0.5,"bypass":false})"},
      {"the first entry counts", R"({"mix":0.2,"mix":0.9})", R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.2,"bypass":false})"},
      {"bypass", R"({"bypass":true})", R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":true})"},
  };
  for (const auto& c : cases) {
    MotionRig r("xc-3");
    auto s = parse(c.in);
    ASSERT_TRUE(s) << c.name;
    r.in->setParams(*s);
    EXPECT_EQ(text(r.in->getParams()), c.out) << c.name;
  }
  // Not-a-number and infinities, which JSON cannot carry, are missing values.
  MotionRig r("xc-3");
  base::Obj o;
  o.Set("rate", std::nan(""));
  o.Set("depth", INFINITY);
  o.Set("mix", -INFINITY);
  r.in->setParams(o);
  EXPECT_EQ(text(r.in->getParams()), R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":false})");
}

TEST(ChorusDevice, SavedSettingsComeBackByteForByteAndBecomeTheDefaults) {
  MotionRig a("xc-3");
  auto d = xc3Of(*a.in);
  d->setOne(0, 0.123456789);
  d->setOne(1, 0.7);
  d->setOne(2, 0.8);
  a.in->setParams(*parse(R"({"bypass":true})"));
  std::string saved = text(a.in->getParams());
  MotionRig b("xc-3", parse(saved));
  EXPECT_EQ(text(b.in->getParams()), R"({"rate":0.123456789,"depth":0.7,"voices":0.8,"mix":0.5,"bypass":false})");
  b.in->setParams(*parse(saved));
  EXPECT_EQ(text(b.in->getParams()), saved);
  // The preset's depth is the default a double click on its value text returns to.
  auto e = xc3Of(*b.in);
  EXPECT_EQ(e->ps[1].Def, 0.7);
  EXPECT_EQ(text(b.in->defaults()), R"({"rate":0.123456789,"depth":0.7,"voices":0.8,"mix":0.5,"bypass":false})");
  e->setOne(1, 0.1);
  fire(e->fr->vals[1], "dblclick");
  EXPECT_EQ(e->ps[1].V, 0.7);
}

TEST(ChorusDevice, RandomizeStaysInsideItsRangesAndKeepsTheBypass) {
  MotionRig r("xc-3");
  auto d = xc3Of(*r.in);
  r.in->setParams(*parse(R"({"bypass":true})"));
  const double lo[4] = {0.15, 0.15, 0.2, 0.35}, hi[4] = {0.7, 0.8, 1, 0.7};
  for (int k = 0; k < 200; k++) {
    fire(d->fr->rnd, "click");
    for (size_t i = 0; i < 4; i++) {
      EXPECT_GE(d->ps[i].V, lo[i] - 1e-12);
      EXPECT_LE(d->ps[i].V, hi[i] + 1e-12);
    }
    EXPECT_DOUBLE_EQ(d->ps[2].V * 5, std::floor(d->ps[2].V * 5 + 0.5));
    EXPECT_TRUE(d->bypass);
  }
}

TEST(ChorusDevice, TheBypassButtonMutesTheCopiesAndTheMailCarriesThePhases) {
  MotionRig r("xc-3", nullptr, 48000 * 2);
  auto d = xc3Of(*r.in);
  fire(d->fr->byp, "click");
  EXPECT_TRUE(d->bypass);
  EXPECT_TRUE(d->fr->byp->On);
  EXPECT_EQ(text(r.in->getParams()), R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":true})");
  fire(d->fr->byp, "click");
  EXPECT_FALSE(d->bypass);

  // 1024 frames, then the mail: the panel's phases become the processor's.
  auto buf = wa::CreateBuffer(2, 48000 * 2, 48000);
  r.ac->RenderRange(*buf, 0, 1024);
  r.ac->Drain();
  for (size_t i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(d->ph[i], d->proc->ph[i]) << i;
  double before = d->ph[0];
  r.ac->RenderRange(*buf, 1024, 2048 - 128);
  r.ac->Drain();
  EXPECT_EQ(d->ph[0], before) << "nothing before the next 1024 frames";
}

// ---- ring modulator and frequency shifter ----

TEST(RingDevice, ANewRingShowsItsDefaultsAndSavesThemInOrder) {
  MotionRig r("xr-1");
  ASSERT_TRUE(r.in);
  auto d = xr1Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "ring");
  EXPECT_EQ(barTexts(*d->fr), (std::vector<std::string>{"freq 196hz", "shift ring", "wobble 0", "mix 70"}));
  EXPECT_EQ(text(r.in->getParams()), R"({"freq":0.62,"shift":0,"wobble":0,"mix":0.7,"bypass":false})");
  EXPECT_EQ(text(r.in->defaults()), text(r.in->getParams()));
}

TEST(RingDevice, ValueTexts) {
  struct Case {
    size_t i;
    double v;
    const char* text;
  } cases[] = {{0, 0, "freq 1.0hz"},    {0, 1, "freq 5000hz"},    {0, std::log(99.94) / std::log(5000.0), "freq 99.9hz"},
               {1, 0.049, "shift ring"}, {1, 0.05, "shift 5"},    {1, 0.95, "shift 95"},
               {1, 0.951, "shift full"}, {2, 1, "wobble 100"},    {2, 0.255, "wobble 26"},
               {3, 0.7, "mix 70"}};
  for (const auto& c : cases) EXPECT_EQ(xr1Text(c.i, c.v), c.text) << c.i << " " << c.v;
  EXPECT_EQ(xr1Hz(100), "100hz");
  EXPECT_EQ(xr1Hz(196.49), "196hz");
}

TEST(RingDevice, SetParamsTakesFiniteNumbersAndBoolsOnly) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"a wobble of 1 loads", R"({"wobble":1})", R"({"freq":0.62,"shift":0,"wobble":1,"mix":0.7,"bypass":false})"},
      {"texts are ignored", R"({"freq":"low","shift":true})", R"({"freq":0.62,"shift":0,"wobble":0,"mix":0.7,"bypass":false})"},
      {"out of range clamps", R"({"freq":-2,"mix":1e308})", R"({"freq":0,"shift":0,"wobble":0,"mix":1,"bypass":false})"},
      {"bypass as a bool only", R"({"bypass":"yes"})", R"({"freq":0.62,"shift":0,"wobble":0,"mix":0.7,"bypass":false})"},
      {"bypass", R"({"bypass":true,"shift":0.5})", R"({"freq":0.62,"shift":0.5,"wobble":0,"mix":0.7,"bypass":true})"},
  };
  for (const auto& c : cases) {
    MotionRig r("xr-1");
    r.in->setParams(*parse(c.in));
    EXPECT_EQ(text(r.in->getParams()), c.out) << c.name;
  }
  MotionRig r("xr-1");
  base::Obj o;
  o.Set("freq", std::nan(""));
  o.Set("wobble", INFINITY);
  r.in->setParams(o);
  EXPECT_EQ(text(r.in->getParams()), R"({"freq":0.62,"shift":0,"wobble":0,"mix":0.7,"bypass":false})");
  auto d = xr1Of(*r.in);
  EXPECT_EQ(d->fr->vals[2]->S, "wobble 0");
}

TEST(RingDevice, SavedSettingsComeBackAndRandomizeKeepsItsRanges) {
  MotionRig a("xr-1");
  a.in->setParams(*parse(R"({"freq":0.3141592653589793,"shift":0.77,"wobble":1,"mix":0.2,"bypass":true})"));
  std::string saved = text(a.in->getParams());
  MotionRig b("xr-1", parse(saved));
  b.in->setParams(*parse(saved));
  EXPECT_EQ(text(b.in->getParams()), saved);
  EXPECT_EQ(xr1Of(*b.in)->fr->vals[2]->S, "wobble 100");
  auto d = xr1Of(*b.in);
  const double lo[4] = {0.2, 0, 0, 0.5}, hi[4] = {0.9, 1, 0.5, 0.9};
  for (int k = 0; k < 200; k++) {
    fire(d->fr->rnd, "click");
    for (size_t i = 0; i < 4; i++) {
      EXPECT_GE(d->ps[i].V, lo[i]);
      EXPECT_LE(d->ps[i].V, hi[i]);
    }
  }
  EXPECT_TRUE(d->bypass);
}

TEST(RingDevice, TheProcessorTakesTheSettingsWithTheNextQuantum) {
  MotionRig r("xr-1");
  auto d = xr1Of(*r.in);
  r.in->setParams(*parse(R"({"freq":0.5,"shift":0.25,"wobble":0.125,"mix":1,"bypass":true})"));
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 128);
  EXPECT_EQ(d->proc->freq, 0.5);
  EXPECT_EQ(d->proc->shift, 0.25);
  EXPECT_EQ(d->proc->wob, 0.125);
  EXPECT_EQ(d->proc->mix, 1);
  EXPECT_FALSE(d->proc->on);
  EXPECT_DOUBLE_EQ(d->proc->f, std::sqrt(5000.0));
}
