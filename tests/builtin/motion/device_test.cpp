// The modulation effects as devices: value texts, the apply and set steps, saved settings,
// randomize, bypass and the mail back from the processor, on an offline context.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "base/home.h"
#include "base/json.h"
#include "builtin/motion/motion.h"
#include "builtin/motion/rig.h"
#include "devices/patches.h"
#include "devices/shell.h"
#include "ui/ui.h"

using namespace motion;
using qvtest::MotionRig;
using qvtest::parse;
using qvtest::text;

namespace {

// Returns the value bars' shown strings in bar order, so a test can compare what the panel
// displays apart from the stored numbers behind it.
std::vector<std::string> barTexts(const devices::fxShell& fr) {
  std::vector<std::string> r;
  for (auto& v : fr.vals) r.push_back(v->S);
  return r;
}

// Sends a named event through the ui's own dispatch, so the handler wired to the element is what
// runs. A test that uses this covers the wiring of the button or value text as well as the device
// method behind it.
void fire(const ui::ElP& el, const char* name) {
  ui::Ev e = ui::ui.ev(name);
  ui::ui.dispatch(e, el, false);
}

}  // namespace

// ---- all four ----

// None of the four ships a factory patch file or built-in presets: the patch list is "init", then
// the user's own patches, which load back.
TEST(MotionPatches, TheListIsInitThenTheUsersPatches) {
  tempHome();
  // The user store is replaced and the factory cache cleared before the first device is built, so
  // patches left by an earlier test cannot join the lists below. The empty store set at the end
  // does the same for the tests that follow.
  devices::userStore = base::newObj();
  devices::clearFactoryCache();
  const std::pair<const char*, const char*> cases[] = {
      {"xc-3", R"({"mix":0.8})"}, {"xr-1", R"({"mix":0.8})"}, {"xf-1", R"({"mix":0.8})"}, {"xf-6", R"({"fb":0.2})"}};
  // Each code comes with a change that differs from its defaults. The phaser has no mix control,
  // so its entry changes fb instead.
  for (auto [code, change] : cases) {
    SCOPED_TRACE(code);
    MotionRig r(code);
    ASSERT_TRUE(r.in);
    devices::Device d;
    d.code = code;
    d.inst = r.in;
    EXPECT_EQ(devices::embeddedPatches(code), nullptr);
    auto names = [&] {
      std::vector<std::string> n;
      for (auto& e : devices::patchList(d)) n.push_back(e.name);
      return n;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"init"});
    // The settings are compared as saved text, which covers the key order and the spelling of the
    // numbers as well as the values.
    const std::string fresh = text(r.in->getParams());
    r.in->setParams(*parse(change));
    const std::string mine = text(r.in->getParams());
    // The loads below can prove something only if the two texts differ. Were they equal, a
    // loadPatch that did nothing would pass both checks.
    ASSERT_NE(mine, fresh);
    ASSERT_TRUE(devices::storePatch(d, "wide"));
    EXPECT_EQ(names(), (std::vector<std::string>{"init", "wide"}));
    devices::loadPatch(d, "init", -1, 0);
    EXPECT_EQ(text(r.in->getParams()), fresh);
    devices::loadPatch(d, "wide", -2, 0);
    EXPECT_EQ(text(r.in->getParams()), mine);
    // The device shares the instance with the rig, and lets go of its reference before the next
    // code is set up.
    d.inst = nullptr;
  }
  devices::userStore = base::newObj();
}

// Saved settings as another program reads them: Python's json finds the keys in their order, and
// every number (the phaser's "state" too) is written at its shortest, for new devices and for
// ones whose settings were changed by randomize.
TEST(MotionPatches, PythonsJsonReadsTheKeysInOrder) {
  const std::pair<const char*, const char*> kinds[] = {
      {"xc-3", "rate,depth,voices,mix,bypass"},
      {"xr-1", "freq,shift,wobble,mix,bypass"},
      {"xf-1", "rate,depth,feedback,mix,delay,sync,invert,bypass,shape,mode,restart,width,tz,freeze"},
      {"xf-6", "stages,fb,range,rate,state,bypass"},
  };
  // Pairs the expected key order with a saved text. Four devices with one new state and three
  // changed ones give 16 pairs, which are handed over in a single call at the end.
  std::vector<std::pair<std::string, std::string>> lines;
  for (auto [code, keys] : kinds) {
    MotionRig r(code);
    ASSERT_TRUE(r.in) << code;
    lines.push_back({keys, text(r.in->getParams())});
    for (int k = 0; k < 3; k++) {
      // Devices that offer a randomize operation are changed through it. The flanger is the
      // fallback case: xf1Of finds it, and its evolve step moves the settings instead.
      auto* ops = devices::opsOf(r.in.get());
      if (ops && ops->randomize) ops->randomize();
      else if (auto fl = xf1Of(*r.in)) fl->dev->evolve();
      lines.push_back({keys, text(r.in->getParams())});
    }
  }
  // An empty answer means success. One that starts with "skip: " means the check could not be
  // made, and its six-character prefix is cut off for the message. Other answers are failures and
  // are shown by the comparison.
  const std::string why = qvtest::pythonReads(lines);
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
  EXPECT_EQ(why, "");
}

// ---- chorus ----

TEST(ChorusDevice, ANewChorusShowsItsDefaultsAndSavesThemInOrder) {
  MotionRig r("xc-3");
  ASSERT_TRUE(r.in);
  auto d = xc3Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "chorus");
  EXPECT_EQ(barTexts(*d->fr), (std::vector<std::string>{"rate 0.27hz", "depth 3.8ms", "voices 3", "mix 50"}));
  EXPECT_EQ(text(r.in->getParams()), R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":false})");
  // With no creation settings, the defaults and the current settings have to give the same text.
  EXPECT_EQ(text(r.in->defaults()), text(r.in->getParams()));
  // The processor takes the loaded values with the first quantum.
  r.ac->StartRendering();
  EXPECT_EQ(d->proc->voices, 0.4);
  EXPECT_TRUE(d->proc->on);
}

// The stored value is the input clamped to 0..1 and rounded to the nearest fifth, halves going up,
// and the count shown is 1 + 5 * value. So 0.5 * 5 = 2.5 rounds to 3, is stored as 0.6 and reads
// "voices 4", while 0.09 * 5 = 0.45 rounds to 0 and reads "voices 1".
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

// The expected texts are whole saved objects, so a case also fails when a key it does not mention
// changes. Each case has its own rig, which keeps one input's effect out of the next.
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
  // Infinity is treated differently from a huge finite number: 1e308 clamps to 1 in the table
  // above, but an infinite depth leaves the stored 0.4 alone.
  o.Set("depth", INFINITY);
  o.Set("mix", -INFINITY);
  r.in->setParams(o);
  EXPECT_EQ(text(r.in->getParams()), R"({"rate":0.35,"depth":0.4,"voices":0.4,"mix":0.5,"bypass":false})");
}

// Creation settings and setParams are two separate ways in. Creation settings fill the controls
// and the defaults but leave bypass off, even when the saved text says true; setParams on the same
// text then switches it on. Both steps are needed to get the saved text back exactly.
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
  // The value is first moved away from 0.7, so that the double click has something to undo.
  e->setOne(1, 0.1);
  fire(e->fr->vals[1], "dblclick");
  EXPECT_EQ(e->ps[1].V, 0.7);
}

// Goes through the button 200 times, since one draw could land inside the ranges by luck. Bypass
// is switched on first, so a randomize that reset it would be noticed.
TEST(ChorusDevice, RandomizeStaysInsideItsRangesAndKeepsTheBypass) {
  MotionRig r("xc-3");
  auto d = xc3Of(*r.in);
  r.in->setParams(*parse(R"({"bypass":true})"));
  // Lower and upper bounds in bar order: rate, depth, voices, mix. The voices bound of 0.2 means
  // that a draw gives at least two voices, by 1 + 5 * 0.2.
  const double lo[4] = {0.15, 0.15, 0.2, 0.35}, hi[4] = {0.7, 0.8, 1, 0.7};
  for (int k = 0; k < 200; k++) {
    fire(d->fr->rnd, "click");
    for (size_t i = 0; i < 4; i++) {
      EXPECT_GE(d->ps[i].V, lo[i] - 1e-12);
      EXPECT_LE(d->ps[i].V, hi[i] + 1e-12);
    }
    // The drawn voices value must lie on a fifth, as one set by hand does: five times the value
    // equals its own rounding.
    EXPECT_DOUBLE_EQ(d->ps[2].V * 5, std::floor(d->ps[2].V * 5 + 0.5));
    EXPECT_TRUE(d->bypass);
  }
}

// Checks the button first, then the messages from the processor. The saved text is compared while
// bypass is on, because the flag has to be stored as well as shown.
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
  // Rendering leaves the processor's mail waiting, and Drain delivers it. The phases match exactly
  // because nothing is rendered between the mail and the comparison.
  r.ac->Drain();
  for (size_t i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(d->ph[i], d->proc->ph[i]) << i;
  double before = d->ph[0];
  // Renders frames 1024 to 1920, which is seven quanta of 128 and one short of the next mail at
  // 2048. The panel therefore keeps the phase it had.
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

// Frequency runs as 5000 to the power of the value, from 1 Hz at 0 to 5000 Hz at 1, with one
// decimal below 100 Hz and whole numbers from there on. Shift reads "ring" below 0.05 and "full"
// above 0.95, both limits themselves still showing a percentage. Percentages round halves up, so
// 0.255 reads 26.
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

// Wrong types, numbers out of range and numbers that are not finite take three different paths:
// the first and last keep the stored value, the middle one clamps. A bool given for the numeric
// shift counts as a wrong type.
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
  // The bar's text is checked along with the stored number, since an ignored value must not show
  // up on the panel either.
  auto d = xr1Of(*r.in);
  EXPECT_EQ(d->fr->vals[2]->S, "wobble 0");
}

TEST(RingDevice, SavedSettingsComeBackAndRandomizeKeepsItsRanges) {
  MotionRig a("xr-1");
  // The 16-digit frequency tests that saving writes enough digits to read the same double back.
  // Bypass is on here, and it has to outlast the 200 randomize clicks below.
  a.in->setParams(*parse(R"({"freq":0.3141592653589793,"shift":0.77,"wobble":1,"mix":0.2,"bypass":true})"));
  std::string saved = text(a.in->getParams());
  MotionRig b("xr-1", parse(saved));
  b.in->setParams(*parse(saved));
  EXPECT_EQ(text(b.in->getParams()), saved);
  EXPECT_EQ(xr1Of(*b.in)->fr->vals[2]->S, "wobble 100");
  auto d = xr1Of(*b.in);
  // Bounds in bar order: freq, shift, wobble, mix. Wobble is drawn up to 0.5 although the control
  // itself goes to 1, as the loaded value of 1 above shows.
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

// ---- flanger ----

namespace {
// The saved text of an untouched flanger, with its keys in saving order. It also serves as the
// base into which withKeys writes the expected changes of each edge case.
const char* kFlangerNew =
    R"({"rate":0.35,"depth":0.7,"feedback":0.6,"mix":0.5,"delay":0.45,"sync":false,"invert":false,"bypass":false,)"
    R"("shape":0,"mode":0,"restart":1,"width":1,"tz":false,"freeze":false})";

// Replaces the values of the named keys in a flat JSON text and returns the result. The old value
// is taken to run from the colon to the next comma or closing brace, so the keys must be present
// in base and their old values must contain no comma. An empty list returns base unchanged.
std::string withKeys(std::string base, const std::vector<std::pair<std::string, std::string>>& kv) {
  for (auto& [k, v] : kv) {
    std::string key = "\"" + k + "\":";
    size_t at = base.find(key) + key.size();
    size_t end = base.find_first_of(",}", at);
    base.replace(at, end - at, v);
  }
  return base;
}
}  // namespace

TEST(FlangerDevice, ANewFlangerSavesItsKeysInOrder) {
  MotionRig r("xf-1");
  ASSERT_TRUE(r.in);
  auto d = xf1Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "flanger");
  EXPECT_EQ(text(r.in->getParams()), kFlangerNew);
  EXPECT_EQ(text(r.in->defaults()), kFlangerNew);
  EXPECT_EQ(d->tileText(0), "0.14 hz");
  EXPECT_EQ(d->tileText(1), "70%");
  // The stored feedback of 0.6 is shown scaled by 0.95, hence 57%.
  EXPECT_EQ(d->tileText(2), "57%");
  EXPECT_EQ(d->tileText(3), "50%");
  // The centre delay is in seconds and grows exponentially from 0.5 ms at 0 to 10 ms at 1. At 0.45
  // it is 0.0005 * 20^0.45, about 1.93 ms.
  EXPECT_NEAR(d->centre(), 0.0005 * std::pow(20.0, 0.45), 1e-15);
}

// Three rules meet here. Tiles and width clamp to 0..1. Shape, mode and restart drop their
// fraction and are held to their range, so 7.9 becomes shape 3 and 2.7 becomes restart 2. Delay is
// stored exactly as given while it is finite, even outside 0..1.
TEST(FlangerDevice, SetParamsEdgeCases) {
  struct Case {
    const char* name;
    const char* in;
    std::vector<std::pair<std::string, std::string>> out;
  } cases[] = {
      {"shape 7.9 is 3", R"({"shape":7.9})", {{"shape", "3"}}},
      {"mode -1 is 0", R"({"mode":-1})", {{"mode", "0"}}},
      {"restart 2.7 is 2", R"({"restart":2.7})", {{"restart", "2"}}},
      {"huge shape numbers are range-checked", R"({"shape":1e308,"mode":-1e308})", {{"shape", "3"}, {"mode", "0"}}},
      {"a saved delay past 1 is kept", R"({"delay":1.5})", {{"delay", "1.5"}}},
      {"a delay of 1e300 is kept", R"({"delay":1e300})", {{"delay", "1e+300"}}},
      {"a negative delay is kept", R"({"delay":-4})", {{"delay", "-4"}}},
      {"a delay as text is ignored", R"({"delay":"long"})", {}},
      {"width beyond 1", R"({"width":3})", {{"width", "1"}}},
      {"sync alone", R"({"sync":true})", {{"sync", "true"}}},
      {"numbers for bools are ignored", R"({"invert":1,"tz":0,"bypass":"on"})", {}},
      {"texts for numbers are ignored", R"({"rate":"fast","shape":"sine"})", {}},
      {"bools load", R"({"invert":true,"tz":true,"freeze":true,"bypass":true})",
       {{"invert", "true"}, {"bypass", "true"}, {"tz", "true"}, {"freeze", "true"}}},
      {"tiles clamp", R"({"rate":2,"mix":-1})", {{"rate", "1"}, {"mix", "0"}}},
  };
  for (const auto& c : cases) {
    MotionRig r("xf-1");
    r.in->setParams(*parse(c.in));
    EXPECT_EQ(text(r.in->getParams()), withKeys(kFlangerNew, c.out)) << c.name;
  }
  MotionRig r("xf-1");
  base::Obj o;
  o.Set("delay", std::nan(""));
  o.Set("width", -INFINITY);
  o.Set("shape", INFINITY);
  o.Set("depth", std::nan(""));
  r.in->setParams(o);
  EXPECT_EQ(text(r.in->getParams()), kFlangerNew) << "numbers that are not finite count as missing";
  auto d = xf1Of(*r.in);
  // The buttons have to follow loaded settings as they follow clicks. Inverting also puts a minus
  // sign before the feedback shown, while the stored feedback stays positive.
  r.in->setParams(*parse(R"({"sync":true,"invert":true})"));
  EXPECT_TRUE(d->syncB->On);
  EXPECT_TRUE(d->invB->On);
  EXPECT_EQ(d->tileText(2), "-57%");
}

// Defaults are fixed when the device is built, and a later setParams leaves them alone. Shape was
// not among the creation settings, so its default stays 0 although 2 is loaded afterwards.
TEST(FlangerDevice, TheCreationSettingsAreTheDefaults) {
  MotionRig r("xf-1", parse(R"({"delay":0.8,"rate":0.6})"));
  auto d = xf1Of(*r.in);
  r.in->setParams(*parse(R"({"delay":0.2,"rate":0.1,"shape":2})"));
  auto defs = r.in->defaults();
  EXPECT_EQ(defs->Num("delay").first, 0.8);
  EXPECT_EQ(defs->Num("rate").first, 0.6);
  EXPECT_EQ(defs->Num("shape").first, 0);
  // A double click on the comb display returns delay to its creation value of 0.8, not to a new
  // flanger's 0.45.
  ui::Ev e = ui::ui.ev("dblclick");
  ui::ui.dispatch(e, d->comb, false);
  EXPECT_EQ(d->delay, 0.8);
  // Saved and loaded again: the same text.
  std::string saved = text(r.in->getParams());
  MotionRig b("xf-1", parse(saved));
  b.in->setParams(*parse(saved));
  EXPECT_EQ(text(b.in->getParams()), saved);
}

// A delay of 1e300 makes 20^delay overflow to infinity, and a glide that computes with infinity
// can end in NaN and stay there. The test lets the processor run with that value, then returns to
// a normal delay and looks at both the glide and the samples.
TEST(FlangerDevice, ADelayOutsideTheRangeIsKeptAndTheSoundStaysFinite) {
  MotionRig r("xf-1", parse(R"({"delay":1.5})"));
  auto d = xf1Of(*r.in);
  EXPECT_EQ(d->delay, 1.5) << "the creation settings' delay is taken as it is";
  std::vector<float> x(2 * 4096);
  // The index is halved, so both samples of a pair get the same value: one sine on the left and
  // right of an interleaved stereo signal.
  for (size_t i = 0; i < x.size(); i++) x[i] = float(std::sin(0.05 * double(i / 2)));
  r.feed(x);
  r.in->setParams(*parse(R"({"delay":1e300,"tz":true})"));
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  // This stretch must be rendered before the next setParams. Otherwise the normal delay would
  // replace the huge one before the processor had used it.
  r.ac->RenderRange(*buf, 0, 1024);
  r.in->setParams(*parse(R"({"delay":0.4,"tz":false})"));
  // Nearly 47000 frames give the smoothed centre time to settle at 0.0005 * 20^0.4, about 1.66 ms.
  r.ac->RenderRange(*buf, 1024, 48000);
  EXPECT_TRUE(std::isfinite(d->proc->cS)) << "a huge saved delay leaves no NaN behind in the glides";
  EXPECT_NEAR(d->proc->cS, 0.0005 * std::pow(20.0, 0.4), 1e-3);
  bool finite = true;
  for (int i = 0; i < 48000; i++) finite = finite && std::isfinite(buf->Ch[0][size_t(i)]);
  EXPECT_TRUE(finite);
}

// The cycle is counted in quarter notes, and at 120 bpm two of them pass each second. A rate of 0
// gives a sixteenth, 0.25 quarters long, so 2 / 0.25 = 8 Hz; a rate of 1 gives 8 bars, 32
// quarters, so 2 / 32 = 0.0625 Hz.
TEST(FlangerDevice, SyncedRatesAndTheLockedCycle) {
  struct Case {
    double rate;
    int num, den;
    double qpb, hz, cycle;
    const char* text;
  } cases[] = {
      {0.35, 4, 4, 4, 2, 1, "1/4"},         // 120 bpm, a quarter: 2 Hz, one quarter note locked
      {4 / 7.0, 3, 4, 3, 0.5, 3, "1 bar"},  // 3/4: the locked bar is 3 quarters, the rate counts 4
      {0, 4, 4, 4, 8, 0.25, "1/16"},
      {1, 4, 4, 4, 0.0625, 32, "8 bars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MotionRig r("xf-1");
    // The time signature is in place before the settings are applied, so the rate and the cycle
    // computed from them already use it.
    r.sigV = song::Sig{c.num, c.den, c.qpb, 16};
    auto d = xf1Of(*r.in);
    base::Obj o;
    o.Set("sync", true);
    o.Set("rate", c.rate);
    r.in->setParams(o);
    EXPECT_EQ(d->tileText(0), c.text);
    EXPECT_NEAR(d->hz(), c.hz, 1e-12);
    auto buf = wa::CreateBuffer(2, 48000, 48000);
    r.ac->RenderRange(*buf, 0, 128);
    EXPECT_NEAR(d->proc->rate, c.hz, 1e-12);
    EXPECT_NEAR(d->proc->cycle, c.cycle, 1e-12);
    EXPECT_TRUE(d->proc->sync) << "locked while the sweep starts on the bar";
  }
  // Restart 0 keeps the synced setting but lets the sweep run free. The cases above are locked
  // because they leave restart at its default of 1.
  MotionRig r("xf-1");
  auto d = xf1Of(*r.in);
  r.in->setParams(*parse(R"({"sync":true,"restart":0})"));
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 128);
  EXPECT_FALSE(d->proc->sync) << "a free sweep is not locked";
}

TEST(FlangerDevice, TheTimersCarryTheTempoAndTheAnchor) {
  // The clock is pinned and old timers removed before the rig is built, so the rig's own timers
  // start from a known time and no earlier test's timers run with them. Both are put back at the
  // end.
  ui::fixedNow = 1000;
  ui::timers.clear();
  MotionRig r("xf-1");
  auto d = xf1Of(*r.in);
  r.in->setParams(*parse(R"({"sync":true,"rate":0.35})"));
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  // The transport changes after setParams, so the new tempo can reach the device only through its
  // timers. At 90 bpm a quarter-note cycle runs at 90 / 60 = 1.5 Hz.
  r.bpmV = 90;
  r.playV = true;
  r.beatV = 6;
  ui::fixedNow += 50;
  ui::runTimers();
  r.ac->RenderRange(*buf, 0, 128);
  EXPECT_NEAR(d->proc->rate, 90 / 60.0, 1e-12) << "a tempo change arrives within 50 ms";
  EXPECT_EQ(d->proc->ab, 6);
  EXPECT_EQ(d->proc->abpm, 90);
  EXPECT_TRUE(d->proc->playing);
  // With sync off the tempo watch applies nothing.
  r.in->setParams(*parse(R"({"sync":false})"));
  // The tempo changes after sync is switched off. The remembered tempo staying at 90 shows that
  // the watch did not act on 150.
  r.bpmV = 150;
  ui::fixedNow += 50;
  ui::runTimers();
  EXPECT_EQ(d->lastTempo, 90);
  ui::timers.clear();
  ui::fixedNow = -1;
}

// The transport's position can lag behind for a moment (held at the end of the sixteenth last
// heard): such a look is passed over, so the sweep does not jump back, but not for longer than
// a second; loops, jumps, tempo changes and stops reach the processor at once. A position the
// transport only holds at its last step's end while it catches up is never taken.
TEST(FlangerDevice, LateLooksAtTheTransportArePassedOver) {
  MotionRig r("xf-1");
  auto d = xf1Of(*r.in);
  r.in->setParams(*parse(R"({"sync":true,"rate":0.35})"));
  r.playV = true;
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  int64_t at = 0;
  // Each row places the transport relative to where the sweep should be by now, and says whether
  // that look must send a new anchor. The rows depend on their order, because a sent anchor
  // becomes the line for the rows after it. At an unchanged tempo a lag of 0.2 beats is passed
  // over and one of 0.5 is taken as a jump.
  struct Case {
    const char* what;
    double beat;  // the transport's answer, as an offset from the sweep's own line
    double bpm;
    bool play, sent;
    bool held = false;  // the transport only holds the position at its last step's end
  } cases[] = {
      {"the first look", 0, 120, true, true},
      {"on the line", 0, 120, true, true},
      {"a frame late", -0.033, 120, true, false},
      {"late again", -0.2, 120, true, false},
      {"late a third time", -0.01, 120, true, false},
      {"half a beat late is a jump", -0.5, 120, true, true},
      {"ahead", 0.05, 120, true, true},
      {"held ahead while the transport catches up", 0.2, 120, true, false, true},
      {"held on the line", 0, 120, true, false, true},
      {"a loop back by a bar", -4, 120, true, true},
      {"a new tempo", -0.03, 90, true, true},
      {"stopped", -0.03, 90, false, true},
      {"playing again", 0, 90, true, true},
  };
  double line = 10;  // the sweep's line through the last anchor sent, in beats
  double lineAt = 0, lineBpm = 120;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    r.ac->RenderRange(*buf, at, at + 128);
    at += 128;
    const double now = r.ac->CurrentTime();
    // Extends the last sent anchor to the present at its own tempo. With the line at 10 beats and
    // 120 bpm, 0.5 s later the sweep should be at 11, and a row with -0.2 reports 10.8.
    const double expected = line + (now - lineAt) * lineBpm / 60;
    r.beatV = expected + c.beat;
    r.bpmV = c.bpm;
    r.playV = c.play;
    r.heldV = c.held;
    const double abBefore = d->sentA.beat;
    d->anchorLook();
    // An anchor that was sent takes effect in the processor with the next quantum, so one is
    // rendered before its fields are compared.
    r.ac->RenderRange(*buf, at, at + 128);
    at += 128;
    if (c.sent) {
      EXPECT_EQ(d->proc->ab, r.beatV);
      EXPECT_EQ(d->proc->abpm, c.bpm);
      EXPECT_EQ(d->proc->playing, c.play);
      // Moves the line only when an anchor was sent. After a look that was passed over, lateness
      // is still measured from the older anchor, which is the one the sweep is following.
      line = r.beatV, lineAt = now, lineBpm = c.bpm;
    } else {
      EXPECT_EQ(d->sentA.beat, abBefore) << "the anchor in use stays";
      EXPECT_EQ(d->proc->ab, abBefore);
    }
  }
  // Late looks a second long: the last one is taken.
  for (int k = 0; k <= xf1Dev::kLateLooks; k++) {
    r.ac->RenderRange(*buf, at, at + 128);
    at += 128;
    r.beatV = line + (r.ac->CurrentTime() - lineAt) * lineBpm / 60 - 0.1;
    d->anchorLook();
    EXPECT_EQ(d->sentA.late, k == xf1Dev::kLateLooks ? 0 : k + 1) << k;
  }
  r.ac->RenderRange(*buf, at, at + 128);
  EXPECT_EQ(d->proc->ab, r.beatV);
}

// The audio clock may move on while the main thread reads the transport's position (it lost
// its processor meanwhile): the anchor pairs the position with the instant it was read at, or
// waits for the next look, and never with the later instant.
TEST(FlangerDevice, AnAnchorPairsThePositionWithTheInstantItWasReadAt) {
  MotionRig r("xf-1");
  auto d = xf1Of(*r.in);
  r.in->setParams(*parse(R"({"sync":true,"rate":0.35})"));
  r.playV = true;
  r.bpmV = 120;
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  const double line = 6;  // the transport's position at time 0, in beats
  auto onLine = [&](double t) { return line + t * 120 / 60; };
  int64_t at = 0;
  r.ac->RenderRange(*buf, at, at + 128);
  at += 128;
  for (bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "the clock moves during the read" : "a still clock");
    // Stands in for the transport. In the moving case the position is computed first and a quantum
    // is rendered before it is returned, so the clock read after the call is later than the
    // instant the position belongs to.
    d->beat = [&] {
      const double b = onLine(r.ac->CurrentTime());
      if (moves) {
        r.ac->RenderRange(*buf, at, at + 128);
        at += 128;
      }
      return b;
    };
    d->anchorLook();
    // With a moving clock the look may give up and leave no anchor, which is allowed. If there is
    // one, it must lie on the line: pairing the position with a clock one quantum later would be
    // off by 2 * 128 / 48000, about 0.005 beats at 48000 Hz, far beyond the 1e-9 allowed.
    if (d->sentA.set) {
      EXPECT_NEAR(d->sentA.beat, onLine(d->sentA.at), 1e-9) << "the anchor lies on the position's line";
    }
  }
  EXPECT_TRUE(d->sentA.set) << "a look on a still clock anchors";
}

TEST(FlangerDevice, NotesReachTheProcessorAndEvolveMovesOnlyTheTiles) {
  MotionRig r("xf-1");
  auto d = xf1Of(*r.in);
  r.in->listen(60, 0.8, -1, true);
  // The second note is set for 0.5 s, long after the 128 frames rendered here, so it stays in the
  // queue while the first is already held.
  r.in->listen(64, 0.8, 0.5, true);
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 128);
  EXPECT_EQ(d->proc->held, std::vector<double>{60}) << "a time of -1 is now";
  EXPECT_EQ(d->proc->q.size(), 1u);
  r.in->panic();
  r.ac->RenderRange(*buf, 128, 256);
  EXPECT_TRUE(d->proc->held.empty());

  // Gives the settings outside the tiles values that differ from the defaults, so that an evolve
  // that reset them would be caught as well as one that moved them.
  r.in->setParams(*parse(R"({"delay":0.3,"sync":true,"shape":2,"width":0.4,"tz":true})"));
  std::string before = text(r.in->getParams());
  for (int k = 0; k < 50; k++) {
    std::array<double, 4> v0;
    for (size_t i = 0; i < 4; i++) v0[i] = d->ps[i].V;
    d->dev->evolve();
    // One evolve step may move a tile by at most 0.07. The comparison is with the value just
    // before the step, so the tiles may drift further over the 50 steps.
    for (size_t i = 0; i < 4; i++) EXPECT_LE(std::fabs(d->ps[i].V - v0[i]), 0.07 + 1e-12);
  }
  auto after = r.in->getParams();
  auto was = parse(before);
  for (const char* k : {"delay", "shape", "width"}) EXPECT_EQ(after->Num(k).first, was->Num(k).first) << k;
  for (const char* k : {"sync", "tz", "invert"}) EXPECT_EQ(after->Bool(k).first, was->Bool(k).first) << k;
}

TEST(FlangerDevice, TheMailShowsTheDelay) {
  MotionRig r("xf-1");
  auto d = xf1Of(*r.in);
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 1024);
  // The mail sent after 1024 frames waits until it is drained; then the panel's delay equals the
  // processor's current one.
  r.ac->Drain();
  EXPECT_EQ(d->shown, d->proc->tauNow);
  EXPECT_GT(d->shown, 0);
}

// ---- phaser ----

TEST(PhaserDevice, ANewPhaserShowsItsDefaultsAndSavesItsState) {
  MotionRig r("xf-6");
  ASSERT_TRUE(r.in);
  auto d = xf6Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "phaser");
  EXPECT_EQ(barTexts(*d->fr), (std::vector<std::string>{"stages 8", "fb +53", "range 5.6oct", "rate 0.21hz"}));
  auto saved = r.in->getParams();
  std::vector<std::string> keys;
  for (auto& e : saved->kv) keys.push_back(e.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"stages", "fb", "range", "rate", "state", "bypass"}));
  // The state is itself a JSON text stored as a string, so it has to be parsed a second time. Its
  // own Stages and Rate are 0, while the values in use are in the outer keys.
  auto st = parse(saved->Str("state").first);
  ASSERT_TRUE(st);
  keys.clear();
  for (auto& e : st->kv) keys.push_back(e.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"Stages", "Fb", "Range", "Rate", "Src", "Ctr", "Spread", "Limp", "Tab"}));
  EXPECT_EQ(st->Num("Stages").first, 0);
  EXPECT_EQ(st->Num("Rate").first, 0);
  EXPECT_NE(saved->Str("state").first.find("\"Src\":0,"), std::string::npos) << "an integer source";
  ASSERT_TRUE(st->find("Tab") && st->find("Tab")->list());
  EXPECT_EQ(st->find("Tab")->list()->size(), 32u);
  // The defaults hold the controls and bypass but not the state record. The stages value is 3/11,
  // step 3 of the steps 0 to 11, which gives 2 * (3 + 1) = 8 stages.
  EXPECT_EQ(text(r.in->defaults()), R"({"stages":0.2727272727272727,"fb":0.78,"range":0.6,"rate":0.38,"bypass":false})");
  // The processor plays from the first quantum on.
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 128);
  EXPECT_TRUE(d->proc->ok);
  EXPECT_EQ(d->proc->m.n, 8);
  // The feedback control is centred on 0.5 and scaled by 0.95: (2 * 0.78 - 1) * 0.95 = 0.532,
  // shown as +53.
  EXPECT_NEAR(d->proc->m.fb, 0.532, 1e-12);
}

TEST(PhaserDevice, SavedSettingsComeBackByteForByte) {
  MotionRig a("xf-6");
  auto d = xf6Of(*a.in);
  // Writes awkward doubles straight into the record. 1.0 / 3 and 0.1 + 0.2, which is
  // 0.30000000000000004, come back unchanged only if they are written with enough digits. Unlike
  // the chorus test, no setParams follows: the creation settings carry the state, and bypass is
  // off on both sides.
  d->rec.Src = 1, d->rec.Ctr = 0.1234567890123, d->rec.Spread = 0.7, d->rec.Limp = 1.0 / 3;
  d->rec.Tab[5] = 0.1 + 0.2;
  d->setOne(2, 0.9);
  std::string saved = text(a.in->getParams());
  MotionRig b("xf-6", parse(saved));
  EXPECT_EQ(text(b.in->getParams()), saved);
  auto e = xf6Of(*b.in);
  EXPECT_EQ(e->rec.Tab, d->rec.Tab);
  EXPECT_EQ(e->rec.Ctr, 0.1234567890123);
}

TEST(PhaserDevice, SetParamsEdgeCases) {
  // Builds a state text with the given source, written as is so that it can also be a quoted
  // string, and the given number of shape points. Its Ctr of 0.9 differs from a new record's 0.53,
  // which tells the cases below whether the record was taken.
  auto stateWith = [](const std::string& src, size_t tabs) {
    std::string t = R"({"Stages":0,"Fb":0,"Range":0,"Rate":0,"Src":)" + src + R"(,"Ctr":0.9,"Spread":0,"Limp":0,"Tab":[)";
    for (size_t i = 0; i < tabs; i++) t += i ? ",0.5" : "0.5";
    return t + "]}";
  };
  // A record is taken whole or not at all: text that does not parse, a source of the wrong type or
  // a point count other than 32 keeps the old one. A numeric source out of range does not refuse
  // the record; it becomes 2 and the rest still loads.
  struct Case {
    const char* name;
    std::string state;
    int64_t src;
    double ctr;
  } cases[] = {
      {"a whole record", stateWith("1", 32), 1, 0.9},
      {"not JSON keeps the record", "{not json", 0, 0.53},
      {"31 shape points keep it", stateWith("1", 31), 0, 0.53},
      {"33 shape points keep it", stateWith("1", 33), 0, 0.53},
      {"a million shape points keep it", stateWith("1", 1000000), 0, 0.53},
      {"a source of 9 plays as sample-and-hold", stateWith("9", 32), 2, 0.9},
      {"a source of -3 too", stateWith("-3", 32), 2, 0.9},
      {"a huge source too", stateWith("1e308", 32), 2, 0.9},
      {"a source as text refuses the record", stateWith("\"lfo\"", 32), 0, 0.53},
  };
  for (const auto& c : cases) {
    MotionRig r("xf-6");
    auto d = xf6Of(*r.in);
    base::Obj o;
    o.Set("state", c.state);
    o.Set("fb", 1.7);
    o.Set("stages", 0.5);
    r.in->setParams(o);
    EXPECT_EQ(d->rec.Src, c.src) << c.name;
    EXPECT_EQ(d->rec.Ctr, c.ctr) << c.name;
    EXPECT_EQ(d->ps[1].V, 1) << c.name << ": the controls of the same object still load";
    EXPECT_EQ(d->ps[0].V, 0.5) << "stages are not snapped when loaded";
    // The value stays 0.5, between two steps, and only the count is rounded: 0.5 * 11 = 5.5 goes
    // up to 6, and 2 * (6 + 1) = 14.
    EXPECT_EQ(d->fr->vals[0]->S, "stages 14");
  }
  MotionRig r("xf-6");
  r.in->setParams(*parse(R"({"bypass":1,"rate":"fast","state":7})"));
  EXPECT_EQ(text(r.in->defaults()), R"({"stages":0.2727272727272727,"fb":0.78,"range":0.6,"rate":0.38,"bypass":false})");
  EXPECT_FALSE(xf6Of(*r.in)->bypass);
}

TEST(PhaserDevice, RandomizeDrawsTheStageCountsItShould) {
  MotionRig r("xf-6");
  auto d = xf6Of(*r.in);
  std::mt19937 g(17);
  std::uniform_real_distribution<double> u(0, 1);
  // A generator with a fixed seed replaces the device's random source, so the statistics below
  // come out the same on each run and cannot fail by chance.
  d->rnd = [&] { return u(g); };
  std::map<int, int> seen;
  int srcs[3] = {};
  const int N = 9000;
  for (int k = 0; k < N; k++) {
    d->randomize();
    seen[xf6Map(d->rec).n]++;
    srcs[d->rec.Src]++;
    ASSERT_GE(d->rec.Limp, 0);
    ASSERT_LE(d->rec.Limp, 1);
  }
  // These five and the seven counts tested below make up the twelve even counts from 2 to 24.
  for (int n : {2, 14, 18, 20, 22}) EXPECT_EQ(seen[n], 0) << n << " stages";
  // Chi-square over the seven counts drawn (4 and 8 twice as likely): 6 degrees of freedom,
  // 22.46 at p = 0.001.
  const std::map<int, double> share = {{4, 2}, {6, 1}, {8, 2}, {10, 1}, {12, 1}, {16, 1}, {24, 1}};
  double chi = 0;
  for (auto& [n, w] : share) {
    // The weights add up to 9, so 9000 draws give 1000 expected per unit: 2000 each for 4 and 8
    // stages, 1000 for each of the others. A count of 2100 where 2000 is expected would add 100 *
    // 100 / 2000 = 5 to the sum.
    double want = N * w / 9;
    chi += (seen[n] - want) * (seen[n] - want) / want;
  }
  EXPECT_LT(chi, 22.46);
  // Source 0 should come up in about 5400 of the 9000 draws, give or take 270, and source 1 in
  // about 1800. That leaves about a fifth for source 2.
  EXPECT_NEAR(srcs[0] / double(N), 0.6, 0.03);
  EXPECT_NEAR(srcs[1] / double(N), 0.2, 0.03);
}

// Ten quanta are rendered first, so the sweep has a phase to lose. A sweep restarted by the bypass
// would have had one quantum to move since its return and would read lower than the stored phase.
TEST(PhaserDevice, BypassTwiceReturnsWithoutResettingTheSweep) {
  MotionRig r("xf-6");
  auto d = xf6Of(*r.in);
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 1280);
  fire(d->fr->byp, "click");
  // Each click needs a rendered quantum before the processor's on flag follows it. The phase is
  // read while bypassed, as the mark to compare with after the return.
  r.ac->RenderRange(*buf, 1280, 1408);
  EXPECT_FALSE(d->proc->on);
  double ph = d->proc->ph;
  fire(d->fr->byp, "click");
  r.ac->RenderRange(*buf, 1408, 1536);
  EXPECT_TRUE(d->proc->on);
  EXPECT_GT(d->proc->ph, ph);
  EXPECT_EQ(text(r.in->getParams()).find("\"bypass\":false") != std::string::npos, true);
}
