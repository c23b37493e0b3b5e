// The lumen device: its values, saved settings, named looks, randomize, auto cycle, stage
// gestures and panel, and the picture step's clock, size and uniforms, painted headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <regex>

#include "base/random.h"
#include "alloc_count.h"
#include "builtin/effect_rig.h"
#include "builtin/screen_frames.h"
#include "builtin/visual/lumen.h"
#include "builtin/visual/ref_run.h"
#include "ui/paint.h"
#include "wa/context.h"
#include "wa/wa.h"

using namespace visual;

namespace {

struct Lumen : PaintFixture {
  std::unique_ptr<qvtest::EffectRig> rig;
  devices::InstP in;
  std::shared_ptr<xm2Dev> d;

  void make(base::ObjP preset = nullptr) {
    ui::hooks.winSize.replace([](double& w, double& h) {
      w = 900;
      h = 600;
    });
    if (in && in->el && in->el->Parent) in->el->Parent->Remove(in->el.get());
    in.reset();
    rig = std::make_unique<qvtest::EffectRig>(registerVisual, "xm-2", std::move(preset), 4800, 48000);
    in = rig->in;
    ASSERT_TRUE(in);
    d = xm2Of(*in);
    ASSERT_TRUE(d);
    in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(in->el);
    in->layout();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (auto& v : d->vals) t.push_back(v->S);
    return t;
  }
  Pixels shot() {
    if (in->draw) in->draw();
    return paint(900, 300);
  }
  // The stage at (1, 41) + (16, 16) in the window.
  static constexpr double SX = 17, SY = 57;
};

TEST_F(Lumen, FreshDeviceShowsTheDriftLook) {
  make();
  EXPECT_EQ(texts(), (std::vector<std::string>{"react 60", "motion 50", "trail 70", "warp 50"}));
  EXPECT_EQ(d->name, "drift");
  EXPECT_EQ(d->look, xm2Patches()[0].v);
  EXPECT_FALSE(d->autoOn);
  std::string drift = base::toJSON(base::Value(xm2Patches()[0].v.obj()));
  EXPECT_EQ(qvtest::text(in->getParams()),
            R"({"react":0.6,"motion":0.5,"trail":0.7,"warp":0.5,"patch":"drift","look":)" + drift + R"(,"auto":false})");
  EXPECT_EQ(qvtest::text(in->defaults()), qvtest::text(in->getParams()));
  EXPECT_EQ(in->output, in->input);
  EXPECT_EQ(in->label->S, "lumen");
  ASSERT_TRUE(in->bar && in->bar->rnd);
  EXPECT_EQ(in->bar->rnd->S, "randomize");
}

TEST_F(Lumen, PercentTexts) {
  make();
  const std::pair<double, const char*> cases[] = {{0.675, "react 68"}, {0.004, "react 0"}, {1, "react 100"}, {0.005, "react 1"}};
  for (auto [v, t] : cases) {
    d->setOne(0, v);
    EXPECT_EQ(d->vals[0]->S, t) << v;
  }
  d->setOne(0, 7);
  EXPECT_EQ(d->react(), 1);
  d->setOne(0, -2);
  EXPECT_EQ(d->react(), 0);
  d->setOne(0, NAN);
  EXPECT_EQ(d->react(), 0);
}

TEST_F(Lumen, CreatedFromSavedSettings) {
  make(qvtest::parse(R"({"react":1.7,"look":"a text","patch":"nova 42","auto":true,"motion":"x"})"));
  EXPECT_EQ(d->react(), 1);
  EXPECT_EQ(d->ps[0].Def, 1);
  EXPECT_EQ(d->motion(), 0.5);
  EXPECT_EQ(d->look, xm2Patches()[0].v);
  EXPECT_EQ(d->name, "nova 42");
  EXPECT_FALSE(d->autoOn) << "auto is read only through setParams";
  in->setParams(*qvtest::parse(R"({"auto":true})"));
  EXPECT_TRUE(d->autoOn);
  EXPECT_TRUE(d->autoB->On);
  // "init" gives the created defaults, the drift look and auto off.
  in->setParams(*in->defaults());
  EXPECT_EQ(d->react(), 1);
  EXPECT_EQ(d->name, "drift");
  EXPECT_FALSE(d->autoOn);
  // A saved look is read over the current one.
  make(qvtest::parse(R"({"look":{"fa":7,"seeds":[3,25,-1,7.9]}})"));
  EXPECT_EQ(d->look.fa, 7);
  EXPECT_EQ(d->look.seeds, (std::vector<int64_t>{3, 7}));
  EXPECT_EQ(d->look.fb, 1);
}

TEST_F(Lumen, SetParamsCases) {
  make();
  struct C {
    const char* json;
    std::function<void(xm2Dev&)> check;
  };
  const C cases[] = {
      {R"({"warp":0.2,"warp":0.9})", [](xm2Dev& x) { EXPECT_EQ(x.warp(), 0.2); }},
      {R"({"trail":-4})", [](xm2Dev& x) { EXPECT_EQ(x.trail(), 0); }},
      {R"({"trail":true})", [](xm2Dev& x) { EXPECT_EQ(x.trail(), 0.7); }},
      {R"({"patch":5})", [](xm2Dev& x) { EXPECT_EQ(x.name, "drift"); }},
      {R"({"auto":1})", [](xm2Dev& x) { EXPECT_FALSE(x.autoOn); }},
      {R"({"look":{"show":4.7,"pal":"nope"}})", [](xm2Dev& x) { EXPECT_EQ(x.look.show, 4); EXPECT_EQ(x.look.pal, "rain"); }},
      {R"({"react":0.33})", [](xm2Dev& x) { EXPECT_EQ(x.vals[0]->S, "react 33"); EXPECT_EQ(x.ps[0].Def, 0.6); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    make();
    in->setParams(*qvtest::parse(c.json));
    c.check(*d);
  }
  // What getParams writes, setParams reads back to the same text.
  make();
  base::rndSeed(4);
  d->randomize();
  d->setAuto(true);
  std::string t = qvtest::text(in->getParams());
  make();
  in->setParams(*qvtest::parse(t));
  EXPECT_EQ(qvtest::text(in->getParams()), t);
}

TEST_F(Lumen, NamedLooksAsPresets) {
  make();
  auto names = in->presets();
  ASSERT_EQ(names.size(), 32u);
  for (size_t i = 0; i < 32; i++) EXPECT_EQ(names[i], xm2Patches()[i].name);
  in->preset(27);
  EXPECT_EQ(d->name, "halftone");
  EXPECT_EQ(d->look.show, 8);
  d->look.seeds.push_back(5);
  EXPECT_EQ(xm2Patches()[27].v.seeds, (std::vector<int64_t>{2})) << "the device's copy is its own";
  d->autoOn = true, d->autoN = 7;
  in->preset(0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"react 60", "motion 50", "trail 70", "warp 50"}));
  EXPECT_EQ(d->name, "drift");
  EXPECT_TRUE(d->autoOn);
  EXPECT_EQ(d->autoN, 7);
  EXPECT_EQ(d->ps[0].Def, 0.6);
}

TEST_F(Lumen, RandomizeRangesNamesAndBack) {
  make();
  base::rndSeed(2024);
  std::regex name("^(tidal|halo|nebula|mantra|plasma|vortex|lotus|nova|prism|dream|cosmo|zenith|fractal|helix|ripple|quasar) [1-9][0-9]$");
  for (int i = 0; i < 1000; i++) {
    d->randomize();
    for (size_t k = 0; k < 4; k++) {
      ASSERT_GE(d->ps[k].V, xm2Ranges[k][0]);
      ASSERT_LT(d->ps[k].V, xm2Ranges[k][1]);
    }
    ASSERT_TRUE(std::regex_match(d->name, name)) << d->name;
  }
  // The framework keeps getParams before a random change and gives it back through setParams.
  in->preset(7);
  d->setAuto(true);
  auto before = in->getParams();
  d->randomize();
  EXPECT_NE(qvtest::text(in->getParams()), qvtest::text(before));
  in->setParams(*before);
  EXPECT_EQ(qvtest::text(in->getParams()), qvtest::text(before));
  EXPECT_EQ(d->look, xm2Patches()[7].v);
  EXPECT_TRUE(d->autoOn);
}

TEST_F(Lumen, AutoCycleCounts) {
  make();
  base::rndSeed(9);
  d->setAuto(true);
  std::string look0 = qvtest::text(in->getParams());
  for (int i = 0; i < 31; i++) d->autoBeat();
  EXPECT_EQ(qvtest::text(in->getParams()), look0);
  d->autoBeat();
  EXPECT_EQ(d->autoN, 0);
  // Off after 20 beats, on again: the change comes 12 beats later.
  for (int i = 0; i < 20; i++) d->autoBeat();
  d->setAuto(false);
  for (int i = 0; i < 50; i++) d->autoBeat();
  EXPECT_EQ(d->autoN, 20);
  d->setAuto(true);
  std::string mid = qvtest::text(in->getParams());
  for (int i = 0; i < 11; i++) d->autoBeat();
  EXPECT_EQ(d->autoN, 31);
  d->autoBeat();
  EXPECT_EQ(d->autoN, 0);
  (void)mid;
}

// A spectrum whose bass jumps every `every` frames: beats the analysis hears.
void bassFrame(xm2Dev& x, int f, int every) {
  bool hit = f % every == 0;
  std::fill(x.audio.spec.begin(), x.audio.spec.end(), hit ? -30.f : -140.f);
}

TEST_F(Lumen, TheThirtySecondBeatChangesTheLookThatFrame) {
  make();
  d->an = nullptr;  // the test plays the analyser's part
  base::rndSeed(12);
  d->setAuto(true);
  int beats = 0, changedAt = -1;
  xm2Look before = d->look;
  for (int f = 0; f < 32 * 20 + 5 && changedAt < 0; f++) {
    bassFrame(*d, f, 20);
    double b0 = d->audio.lastBeat;
    ASSERT_TRUE(d->frame(1 + f * 0.016, 40, 20));
    if (d->audio.lastBeat != b0) beats++;
    if (!(d->look == before)) changedAt = beats;
  }
  ASSERT_EQ(changedAt, 32);
  // The frame's uniforms already follow the new look.
  EXPECT_EQ(d->lastFb.fa, float(d->look.fa));
  EXPECT_EQ(d->lastFb.decay, float(0.9 + 0.095 * d->trail()));
  EXPECT_EQ(d->lastDisp.mode, float(d->look.show));
}

TEST_F(Lumen, PictureClockAndUniforms) {
  make();
  d->an = nullptr;
  // The first frame: dt 0, a black source, so only light and shapes (drift has one scope line,
  // flat on a silent wave, across the middle row).
  ASSERT_TRUE(d->frame(5, 60, 31));
  EXPECT_EQ(d->time, 0);
  int lit = 0;
  for (size_t i = 0; i < d->shown.size(); i += 4) lit += d->shown[i] + d->shown[i + 1] + d->shown[i + 2] > 0;
  EXPECT_GT(lit, 50);
  EXPECT_LE(lit, 60);
  // 3 s later counts as 0.1 s; a clock pinned back counts as 0.
  const double speed = 0.3 + 1.6 * d->motion();
  d->frame(8, 60, 30);
  EXPECT_NEAR(d->time, 0.1 * speed, 1e-12);
  d->frame(2, 60, 30);
  EXPECT_NEAR(d->time, 0.1 * speed, 1e-12);
  EXPECT_GE(d->flash, 0);
  // Trail 0 and 1, motion 0.
  d->setOne(2, 0);
  d->frame(2.016, 60, 30);
  EXPECT_FLOAT_EQ(d->lastFb.decay, 0.9f);
  d->setOne(2, 1);
  d->setOne(1, 0);
  double t0 = d->time;
  d->frame(2.116, 60, 30);
  EXPECT_FLOAT_EQ(d->lastFb.decay, 0.995f);
  EXPECT_NEAR(d->time - t0, 0.3 * 0.1, 1e-9);
  // Zoom: react 1, bass 1, a beat just now and zoom 1.06 clamp to 1.09; react 0 gives the look's.
  d->look.zoom = 1.06;
  d->setOne(0, 1);
  d->flash = 1;
  d->audio.bands.fill(1);
  std::fill(d->audio.spec.begin(), d->audio.spec.end(), -30.f);
  d->frame(2.117, 60, 30);
  EXPECT_FLOAT_EQ(d->lastFb.zoom, 1.09f);
  d->setOne(0, 0);
  d->look.zoom = 0.5;
  d->frame(2.118, 60, 30);
  EXPECT_FLOAT_EQ(d->lastFb.zoom, 0.96f);
  // Too small: nothing changes.
  const double tm = d->time, last = d->last;
  EXPECT_FALSE(d->frame(9, 1, 30));
  EXPECT_FALSE(d->frame(9, 60, 1));
  EXPECT_EQ(d->time, tm);
  EXPECT_EQ(d->last, last);
  // A new size starts from black.
  d->frame(2.2, 61, 30);
  EXPECT_EQ(d->pw, 61);
}

TEST_F(Lumen, PanelLayoutAndStage) {
  make();
  EXPECT_EQ(d->stage->R.X, 16);
  EXPECT_EQ(d->stage->R.Y, 16);
  EXPECT_EQ(d->stage->R.W, 866);
  EXPECT_EQ(d->stage->R.H, 226);
  EXPECT_EQ(d->canvas->R.X, 1);
  EXPECT_EQ(d->canvas->R.Y, 1);
  EXPECT_EQ(d->canvas->R.W, 864);
  EXPECT_EQ(d->canvas->R.H, 224);
  // The bar's items in order: code, label, spacer, the four values, auto, spacer.
  const auto& it = d->dev->items;
  ASSERT_EQ(it.size(), 9u);
  EXPECT_EQ(std::dynamic_pointer_cast<ui::Txt>(it[0])->S, "xm-2");
  EXPECT_EQ(std::dynamic_pointer_cast<ui::Txt>(it[1])->S, "lumen");
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::Sp>(it[2]));
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(it[3 + i], d->vals[i]);
  EXPECT_EQ(it[7], d->autoB);
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::Sp>(it[8]));
  EXPECT_TRUE(d->rndB->Hidden);
  // The stage is the zone of "warp", the whole of it.
  bool zoned = false;
  for (const auto& z : rig->h.zones)
    if (z.k == "warp" && z.el == d->stage.get()) zoned = true;
  EXPECT_TRUE(zoned);
  // Painted: lit pixels on the stage, none before the page asked for a step.
  auto first = paint(900, 300);
  EXPECT_EQ(d->frames, 0);
  for (int f = 0; f < 4; f++) {
    ui::fixedNow = 10000 + 16 * f;
    shot();
  }
  auto px = paint(900, 300);
  EXPECT_EQ(d->frames, 4);
  EXPECT_EQ(d->pw, 864);
  EXPECT_EQ(d->ph, 224);
  int lit = 0;
  for (int y = 60; y < 280; y++)
    for (int x = 20; x < 880; x++) {
      auto p = px.at(x, y);
      lit += p[0] + p[1] + p[2] > 60;
    }
  EXPECT_GT(lit, 100);
  (void)first;
}

TEST_F(Lumen, StageGestures) {
  make();
  paint(900, 300);  // places the elements
  const double x = 300, y = 120;
  // A drag up by 160 units at scale 1 raises warp by 1 from its press value, clamped.
  d->setOne(3, 0.3);
  move(SX + x, SY + y);
  down();
  move(SX + x, SY + y - 80);
  EXPECT_NEAR(d->warp(), 0.8, 1e-12);
  move(SX + x, SY + y - 200);
  EXPECT_EQ(d->warp(), 1);
  move(SX + x, SY + y - 100);
  EXPECT_NEAR(d->warp(), 0.925, 1e-12) << "from the press, not from the last move";
  up();
  move(SX + x, SY + y - 150);
  EXPECT_NEAR(d->warp(), 0.925, 1e-12);
  // A right press changes nothing.
  move(SX + x, SY + y);
  down(2);
  move(SX + x, SY + y - 50);
  up(2);
  EXPECT_NEAR(d->warp(), 0.925, 1e-12);
  // The wheel: -0.02 a notch down.
  double w0 = d->warp(), step = 0;
  d->stage->Listen("wheel", [&step](ui::Ev& e) { step = e.Step; });
  ui::ui.wheel(0, 100);
  ASSERT_NE(step, 0);
  EXPECT_NEAR(d->warp(), w0 - 0.02 * step, 1e-12);
  // A double click: back to the default.
  click(SX + x, SY + y);
  click(SX + x, SY + y);
  EXPECT_EQ(d->warp(), d->ps[3].Def);
}

}  // namespace

namespace {

TEST_F(Lumen, NoAllocationPerFrameAfterTheFirst) {
  // Every kind and light in turn, with beats and the auto cycle changing looks on the way.
  make();
  d->setAuto(true);
  base::rndSeed(77);
  std::vector<xm2Look> looks;
  for (int k = 0; k < 20; k++) {
    xm2Look l = xm2Patches()[size_t(k) % 32].v;
    l.seeds = {int64_t(k), int64_t((k + 7) % 20), int64_t((k + 13) % 20)};
    l.inj = k % 11, l.show = k % 11, l.sym = k % 3 ? 0 : 6;
    looks.push_back(l);
  }
  double now = 1;
  for (int warm = 0; warm < 3; warm++)
    for (auto& l : looks) {
      d->look = l;
      d->frame(now += 0.016, 216, 56);
    }
  int beats = 0, frame = 0;
  for (auto& l : looks) {
    // The first half reads the analyser; the second plays its part with a beat every fifteenth frame.
    if (&l == &looks[10]) d->an = nullptr;
    d->look = l;
    // The next beat changes the look (named or random) inside the counted frame.
    if (&l >= &looks[10]) d->autoN = 31;
    for (int f = 0; f < 12; f++) {
      const double b0 = d->audio.lastBeat;
      bassFrame(*d, frame++, 15);
      qvtest::allocCountStart();
      d->frame(now += 0.016, 216, 56);
      int n = qvtest::allocCountStop();
      ASSERT_EQ(n, 0) << "kinds " << l.seeds[0] << " light " << l.inj;
      beats += d->audio.lastBeat != b0;
    }
  }
  EXPECT_GE(beats, 6);
}

}  // namespace

namespace {

TEST_F(Lumen, BadSettingsAreRepairedAndPaintSafely) {
  const std::string big(1 << 20, 'q');
  const std::string cases[] = {
      R"({"look":{"seeds":[3,25,-1,7.9]}})",
      R"({"look":{"n":1e9,"seeds":[8,13]}})",
      R"({"look":{"thick":1e300,"seeds":[0,1,2]}})",
      R"({"look":{"freq":1e308,"fa":13,"fb":18,"inj":6}})",
      R"({"look":{"zoom":1e308,"rot":-1e308,"k":0,"seeds":[7,6,10]}})",
      R"({"look":{"blur":1e300,"sym":1e300,"mir":-1e300,"show":1e300,"inj":-1e300}})",
      R"({"look":{"pal":")" + big + R"("},"patch":")" + big + R"("})",
      R"({"react":1e308,"motion":-1e308,"trail":"x","warp":null,"auto":"yes"})",
      R"({"look":[1,2],"patch":{},"auto":false})",
  };
  for (const auto& json : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    auto o = qvtest::parse(json);
    ASSERT_TRUE(o);
    make(o);
    in->setParams(*o);
    for (int f = 0; f < 3; f++) ASSERT_TRUE(d->frame(1 + 0.016 * f, f == 2 ? 23 : 37, 11));
    for (size_t i = 3; i < d->shown.size(); i += 4) ASSERT_EQ(d->shown[i], 255);
    auto out = in->getParams();
    for (const char* k : {"react", "motion", "trail", "warp"}) {
      auto [n, isNum] = out->Num(k);
      ASSERT_TRUE(isNum && n >= 0 && n <= 1) << k;
    }
    EXPECT_LE(d->name.size(), 256u);
    EXPECT_TRUE(d->look.n >= 0 && d->look.n <= 64);
    EXPECT_TRUE(d->look.thick >= 0 && d->look.thick <= 16);
    EXPECT_TRUE(std::isfinite(d->look.zoom) && std::isfinite(d->look.rot));
    const std::string text = qvtest::text(out);
    in->setParams(*out);
    EXPECT_EQ(qvtest::text(in->getParams()), text) << "what it writes reads back the same";
  }
  make(qvtest::parse(R"({"look":{"seeds":[3,25,-1,7.9]}})"));
  EXPECT_EQ(d->look.seeds, (std::vector<int64_t>{3, 7}));
}

}  // namespace

namespace {

// A kick on every beat and a hat on every eighth at 120 bpm, four seconds.
wa::BufferP kickAndHat(double rate) {
  const int n = int(rate * 4);
  auto b = wa::CreateBuffer(2, n, rate);
  uint32_t s = 3;
  for (int k = 0; k < n; k++) {
    const double t0 = std::fmod(k / rate, 0.5), t1 = std::fmod(k / rate, 0.25);
    s = s * 1664525u + 1013904223u;
    const double v = 0.8 * std::sin(2 * M_PI * 55 * t0) * std::exp(-t0 * 18) +
                     0.2 * (double(s >> 8) / 16777216.0 - 0.5) * std::exp(-t1 * 60);
    b->Ch[0][size_t(k)] = b->Ch[1][size_t(k)] = float(v);
  }
  return b;
}

TEST_F(Lumen, TheWholeStepFollowsTheModel) {
  if (!qvtest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  make();  // registers the family
  for (const char* look : {"drift", "kaleido", "gold dust", "halftone", "eq ring"}) {
    SCOPED_TRACE(look);
    // The device on a live graph that this test renders itself, 16 ms a frame.
    auto ac = wa::NewContext(48000);
    devices::Host h;
    h.ac = ac;
    h.scale = [] { return 1.0; };
    auto inst = devices::findDef("xm-2")->create(h);
    auto D = xm2Of(*inst);
    ASSERT_TRUE(D);
    auto names = inst->presets();
    for (size_t i = 0; i < names.size(); i++)
      if (names[i] == look) inst->preset(int(i));
    auto src = ac->CreateBufferSource();
    src->SetBuffer(kickAndHat(48000));
    src->SetLoop(true);
    src->Connect(inst->input);
    inst->output->Connect(ac->Destination());
    src->Start(0);
    ac->Resume();
    std::vector<double> draws;
    std::mt19937_64 g(5);
    D->rnd = {[&] {
      double u = double(g() >> 11) * 0x1.0p-53;
      draws.push_back(u);
      return u;
    }};
    const double hue0 = D->hue;  // the model replays the step from the same first hue phase
    const std::string dir = qvtest::refDir("step");
    const int W = 216, H = 56, frames = 30;
    std::vector<float> buf(2 * 768);
    std::vector<std::vector<uint8_t>> kept;
    std::ostringstream fj;
    for (int f = 0; f < frames; f++) {
      ac->Render(buf.data(), buf.size());
      const double now = 2 + 0.016 * f;
      ASSERT_TRUE(D->frame(now, W, H));
      const std::string sp = dir + "/s" + std::to_string(f), wv = dir + "/w" + std::to_string(f);
      qvtest::writeRaw(sp, D->audio.spec.data(), D->audio.spec.size() * 4);
      qvtest::writeRaw(wv, D->audio.wave.data(), D->audio.wave.size() * 4);
      fj << (f ? "," : "") << "{\"now\":" << qvtest::jnum(now) << ",\"spec\":\"" << sp << "\",\"wave\":\"" << wv << "\"}";
      if (f == 0 || f == frames - 1) kept.push_back(D->shown);
    }
    const xm2Pal* pal = xm2PalFind(D->look.pal);
    ASSERT_TRUE(pal);
    auto arr = [](const std::array<float, 3>& a) {
      return "[" + qvtest::jnum(a[0]) + "," + qvtest::jnum(a[1]) + "," + qvtest::jnum(a[2]) + "]";
    };
    std::ostringstream js;
    js << "{\"w\":" << W << ",\"h\":" << H << ",\"rate\":48000,\"hue\":" << qvtest::jnum(hue0) << ",\"p\":["
       << qvtest::jnum(D->react()) << "," << qvtest::jnum(D->motion()) << "," << qvtest::jnum(D->trail()) << ","
       << qvtest::jnum(D->warp()) << "],\"look\":" << base::toJSON(base::Value(D->look.obj())) << ",\"pal\":{\"a\":"
       << arr(pal->a) << ",\"b\":" << arr(pal->b) << ",\"c\":" << arr(pal->c) << ",\"d\":" << arr(pal->d)
       << "},\"frames\":[" << fj.str() << "],\"keep\":{\"0\":\"" << dir << "/first\",\"" << frames - 1 << "\":\"" << dir
       << "/last\"},\"draws\":[";
    for (size_t i = 0; i < draws.size(); i++) js << (i ? "," : "") << qvtest::jnum(draws[i]);
    js << "]}";
    std::ofstream(dir + "/case.json") << js.str();
    std::string err;
    ASSERT_TRUE(qvtest::runRef("lumen_step.py", dir + "/case.json", err)) << err;
    for (int which = 0; which < 2; which++) {
      auto ref = qvtest::readRaw<uint8_t>(dir + (which ? "/last" : "/first"));
      const auto& mine = kept[size_t(which)];
      ASSERT_EQ(ref.size(), mine.size());
      size_t close = 0, n = 0, lit = 0;
      for (size_t i = 0; i < ref.size(); i++) {
        if (i % 4 == 3) continue;
        n++;
        close += std::abs(int(ref[i]) - int(mine[i])) <= 2;
        lit += mine[i] > 0;
      }
      if (which == 0)
        EXPECT_EQ(close, n) << "the first frame: only light and shapes, all within two steps";
      else
        EXPECT_GE(double(close), 0.995 * double(n)) << "after 30 frames, 99.5 % within two steps";
      // Thin scope lines at this small size may miss every pixel centre on the first frame.
      if (which == 1) EXPECT_GT(lit, 0u);
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace

namespace {

// A look that shows nothing over silence (here "kaleido": no light of its own, shapes that follow
// the sound) keeps a still picture: the stage then signs the same a second later, claims no
// drawing the signature cannot see and asks for no frames, so the page may rest. A tone moves
// it; once the tone has ended and its trails have faded it is still again. (The default look
// keeps moving: its oscilloscope line, flat over silence, flows with the picture.)
TEST_F(Lumen, AStillPictureLetsThePageRest) {
  make();  // registers the family
  ui::hooks.winSize.replace([](double& w, double& h) {
    w = 900;
    h = 600;
  });
  auto ac = wa::NewContext(48000);
  devices::Host h;
  h.ac = ac;
  h.scale = [] { return 1.0; };
  auto inst = devices::findDef("xm-2")->create(h);
  auto D = xm2Of(*inst);
  ASSERT_TRUE(D);
  ui::ui.body->Remove(in->el.get());
  inst->el->R = {0, 0, 900, 300};
  ui::ui.body->Add(inst->el);
  inst->layout();
  const auto names = inst->presets();
  const auto it = std::find(names.begin(), names.end(), "kaleido");
  ASSERT_NE(it, names.end());
  inst->preset(int(it - names.begin()));
  inst->output->Connect(ac->Destination());
  ac->Resume();
  std::vector<float> buf(2 * 768);
  // One frame of 16 ms: the audio rendered, the page's draw call and the painted page.
  auto frame = [&](bool sign) {
    ui::fixedNow += 16;
    ac->Render(buf.data(), buf.size());
    inst->draw();
    if (sign) return signedPaint(900, 300);
    paint(900, 300);
    return Shot{};
  };
  auto run = [&](double secs) {
    for (int i = 0; i < int(secs * 62.5); i++) frame(false);
  };
  auto still = [&](const char* when) {
    const Shot s0 = frame(true);
    run(1);
    const Shot s1 = frame(true);
    EXPECT_FALSE(s0.live) << when;
    EXPECT_FALSE(s1.live) << when;
    EXPECT_EQ(s0.sig, s1.sig) << when;
    EXPECT_TRUE(s0.px == s1.px) << when;
    // The page painter's next call finds the step it asked for not yet run (the page came from
    // its cache): a still picture asks for no frame of its own.
    inst->draw();
    inst->draw();
    EXPECT_FALSE(ui::rafsQueued()) << when;
    ui::ui.tick();
    paint(900, 300);
  };
  ui::fixedNow = 10000;
  run(1);
  still("before any sound");
  // A second of a tone, then silence.
  auto tone = wa::CreateBuffer(2, 48000, 48000);
  for (size_t i = 0; i < 48000; i++)
    tone->Ch[0][i] = tone->Ch[1][i] = float(0.5 * std::sin(2 * M_PI * 110 * double(i) / 48000.0));
  auto src = ac->CreateBufferSource();
  src->SetBuffer(tone);
  src->Connect(inst->input);
  src->Start(ac->CurrentTime());
  run(0.3);
  const Shot a = frame(true), b = frame(true);
  EXPECT_TRUE(a.live && b.live) << "a tone moves the picture";
  EXPECT_FALSE(a.px == b.px);
  run(3);
  still("after the tone");
}

}  // namespace

// The default look flows over silence; on the screen each frame's picture replaces the pixels of
// the stage where it changed, as a copy of them: the page, the panel and the stage box under it
// are not drawn there, and every frame shows what a whole paint shows.
TEST_F(Lumen, TheFlowingPictureLandsOnTheScreenAsItsPixels) {
  make();
  ui::fixedNow = 10000;
  for (int i = 0; i < 5; i++) shot();
  const qvtest::Redrawn r = qvtest::redrawn(*c, 30, 1000.0 / 60, [&] { in->draw(); });
  EXPECT_EQ(r.mismatch, 0);
  EXPECT_EQ(r.moved, r.frames) << "the picture flows in every frame";
  ASSERT_GT(r.total, 0);
  EXPECT_GT(r.copied, r.total / 2) << r.copied << " pixels copied of " << r.total << " redrawn";
  EXPECT_LT(double(r.drawn), 1.3 * double(r.total)) << "pixels drawn for " << r.total << " redrawn";
}
