// The "xl-3" device through its create function: the saved record's keys and order, loading
// and saving back byte for byte, the edge cases of loading, repaired bad input, rebuilding only
// changed lands, notes, triggers and panic.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/json.h"
#include "base/random.h"
#include "builtin/time/model.h"
#include "devices/patches.h"
#include "rig.h"

namespace {

using namespace terrain;
using qvtest::TerrainRig;

// Callers dereference the result at once, so the text has to hold a JSON object.
base::ObjP parse(const std::string& s) {
  auto v = base::parseJSON(s);
  return v.first.objP();
}

// Records are compared as text, so the order of keys and the form of each number count as well as
// the values.
std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

TEST(TerrainDevice, SavedKeysInTheirOrder) {
  TerrainRig r(0.1);
  auto o = r.in->getParams();
  std::vector<std::string> keys;
  for (auto& e : o->kv) keys.push_back(e.K);
  std::vector<std::string> want = {"hills", "landB", "size", "shape", "morph", "drift", "rel", "attack", "decay",
                                   "sustain", "cut", "res", "fenv", "fdec", "mspread", "mdet", "weather", "vsize",
                                   "pamt", "samt", "moons", "path", "ratio", "wmode", "wbars", "voices", "tuned",
                                   "dpath"};
  // Comparing whole vectors makes an added, dropped or moved key fail, not just a missing one.
  EXPECT_EQ(keys, want);
  EXPECT_EQ(text(r.in->defaults()).size() > 0, true);
  // A picture land a adds "landA" after "landB" and keeps the hills under it.
  r.d->land[0].img = std::vector<float>(4096, 0.25f);
  r.d->land[0].name = "photo";
  auto p = r.in->getParams();
  // "landA" takes index 2, the place "size" has in the list above.
  EXPECT_EQ(p->kv[2].K, "landA");
}

// Each record is loaded and saved, then that save is loaded into a second fresh instance and saved
// again. The two saves must match, so one pass through loading has to reach a stable form.
TEST(TerrainDevice, SettingsLoadIntoAFreshInstanceAndSaveBackTheSame) {
  // Index 0 is a new device, index 1 the defaults and the other 200 are random settings. The check
  // on the address of records[1] below relies on this order.
  std::vector<std::string> records;
  {
    TerrainRig r(0.1);
    records.push_back(text(r.in->getParams()));
    records.push_back(text(r.in->defaults()));
    base::rndSeed(11);
    for (int i = 0; i < 200; i++) {
      r.d->randomizeAll();
      // At i = 0, 50, 100 and 150 the image goes to land 0, 1, 0 and 1, so both lands get their
      // turn.
      if (i % 50 == 0) {
        r.d->land[size_t(i / 50 % 2)].img = std::vector<float>(4096, 0.125f);
        r.d->land[size_t(i / 50 % 2)].name = "sound";
      }
      records.push_back(text(r.in->getParams()));
    }
  }
  for (auto& rec : records) {
    TerrainRig a(0.1);
    a.in->setParams(*parse(rec));
    std::string once = text(a.in->getParams());
    TerrainRig b(0.1);
    b.in->setParams(*parse(once));
    EXPECT_EQ(text(b.in->getParams()), once);
    // The defaults keep the circle unrounded; every saved record comes back as it was.
    if (&rec != &records[1] && rec.find("\"img\"") == std::string::npos) {
      // Records holding an image skip this comparison with the original text, but they still have
      // to pass the one between the two saves.
      EXPECT_EQ(once, rec);
    }
  }
}

// Every factory patch, laid over the defaults as loading does, loads without repair (its text
// saves back as given, hill for hill) and plays a usable sound: audible, below full scale.
TEST(TerrainDevice, FactoryPatchesLoadCleanAndSound) {
  const std::string* file = devices::embeddedPatches("xl-3");
  ASSERT_TRUE(file);
  auto patches = devices::parseFactory(*file);
  // The fatal count keeps an empty or short list from passing simply because the loop has little
  // to do.
  ASSERT_EQ(patches.size(), 48u);
  for (auto& p : patches) {
    SCOPED_TRACE(p.name);
    TerrainRig r(1.2);
    // The patch's values go over the defaults, so a key the patch leaves out has its default value
    // when loaded.
    auto whole = r.in->defaults();
    for (auto& kv : p.params->kv) whole->Set(kv.K, kv.V);
    r.in->setParams(*whole);
    auto back = r.in->getParams();
    for (auto& kv : p.params->kv) {
      const base::Value* got = back->find(kv.K);
      ASSERT_TRUE(got) << kv.K;
      // Only the keys the patch itself gives are compared; a value that loading had to limit would
      // come back as different text.
      EXPECT_EQ(base::toJSON(*got), base::toJSON(kv.V)) << kv.K;
    }
    // Notes 48, 55 and 62 start at 0.05, 0.3 and 0.55 s and last 0.3 s each, so the last ends at
    // 0.85 s, inside the 1.2 s rendered.
    for (int i = 0; i < 3; i++) r.in->trigger(48 + 7 * i, 0.8, 0.05 + 0.25 * i, 0.3);
    r.render(1.2);
    double peak = 0;
    for (auto& c : r.buf->Ch)
      for (float v : c) peak = std::max(peak, double(std::fabs(v)));
    // The 1e-12 keeps the logarithm finite: silence reads as -240 dB. The limit of -40 dB is an
    // RMS of 0.01, measured from 0.05 to 1 s, while the peak covers the whole buffer.
    EXPECT_GT(20 * std::log10(r.rms(0, 2400, 48000) + 1e-12), -40.0);
    EXPECT_LT(peak, 1.0);
  }
}

// The level estimate and trim against the model: the resting orbit over the morphed land, for
// sounds from quiet to loud, on both open paths, with and without moons.
TEST(TerrainDevice, LevelMatchAgreesWithTheModel) {
  QV_NEED_MODELS();
  struct {
    double size, shape, morph;
    int moons, path, ratio;
  } cases[] = {{0.6, 0.35, 0, 0, 0, 0}, {0.05, 0, 0, 0, 0, 0},   {1, 1, 1, 4, 0, 0},
               {0.3, 0.6, 0.5, 2, 1, 2}, {0.8, 0.1, 0.25, 1, 1, 4}};
  // Seeded once ahead of the loop, so the cases get lands drawn one after another from a single
  // sequence.
  base::rndSeed(3);
  for (auto& c : cases) {
    TerrainRig r(0.1);
    r.d->randomizeAll();
    r.in->settle();
    // These are set after settle() and not settled again, so estimateLevel() has to take them from
    // ui directly, while the grids stay those of the random lands.
    r.d->ui.size = c.size, r.d->ui.shape = c.shape, r.d->ui.morph = c.morph;
    r.d->ui.moons = c.moons, r.d->ui.path = c.path, r.d->ui.ratio = c.ratio;
    auto [spread, peak] = r.d->estimateLevel();
    r.d->matchLevel();
    std::vector<float> ga(r.d->rasters[0]->begin(), r.d->rasters[0]->end()), gb(r.d->rasters[1]->begin(), r.d->rasters[1]->end());
    // The model receives the three results in this order.
    std::vector<double> got = {spread, peak, r.d->trim};
    auto num = [](double v) {
      char b[40];
      // Seventeen significant digits carry a double through text unchanged, so the model works
      // from the very same inputs.
      std::snprintf(b, sizeof b, "%.17g", v);
      return std::string(b);
    };
    EXPECT_TRUE(qvtest::runModel("lands_model.py", {"level", qvtest::writeF64(ga), qvtest::writeF64(gb), num(c.size),
                                                     num(c.shape), num(c.morph), std::to_string(c.moons),
                                                     std::to_string(c.path), std::to_string(c.ratio), qvtest::writeF64(got)}))
        << c.size << " " << c.shape << " " << c.path;
  }
  // Without both grids: spread 0.3 and peak 1, so the trim is 0.7.
  TerrainRig r(0.1);
  // Dropping one of the two grids is enough to get the fixed values.
  r.d->rasters[1].reset();
  auto [spread, peak] = r.d->estimateLevel();
  EXPECT_EQ(spread, 0.3);
  EXPECT_EQ(peak, 1);
  r.d->matchLevel();
  EXPECT_DOUBLE_EQ(r.d->trim, 0.7);
}

TEST(TerrainDevice, LoadingEdgeCases) {
  // Each case loads a partial record into a fresh device. The first shows that "landA" wins over
  // the older "hills" key; the second, that a list of seven hills is refused and the land keeps
  // its default x of 0.46.
  struct {
    const char* json;
    std::function<void(const xl3Dev&)> check;
  } cases[] = {
      {R"({"landA":{"hills":[{"x":0.5},{},{},{},{},{},{},{}]},"hills":[{"x":-0.5},{},{},{},{},{},{},{}]})",
       [](const xl3Dev& d) { EXPECT_EQ(d.land[0].H[0].x, 0.5); }},
      {R"({"hills":[{},{},{},{},{},{},{}]})", [](const xl3Dev& d) { EXPECT_EQ(d.land[0].H[0].x, 0.46); }},
      {R"({"hills":[{"y":0.2},{},{},{},{},{},{},{}]})",
       [](const xl3Dev& d) {
         // Once a list of eight is accepted, a field missing from a hill becomes 0 and not the
         // default 0.46.
         EXPECT_EQ(d.land[0].H[0].x, 0);
         EXPECT_EQ(d.land[0].H[0].y, 0.2);
       }},
      {R"({"voices":0,"ratio":9,"wbars":0,"moons":2.9})",
       [](const xl3Dev& d) {
         // Out-of-range counts go to the nearest limit, and 2.9 moons lose their fraction.
         EXPECT_EQ(d.ui.voices, 1);
         EXPECT_EQ(d.ui.ratio, 4);
         EXPECT_EQ(d.ui.wBars, 1);
         EXPECT_EQ(d.ui.moons, 2);
       }},
      {R"({"voices":40})", [](const xl3Dev& d) { EXPECT_EQ(d.ui.voices, 16); }},
      {R"({"voices":1e300,"moons":-1e300})",
       [](const xl3Dev& d) {
         // The limits have to be applied before narrowing to int, because converting a double that
         // int can't hold is undefined behaviour.
         EXPECT_EQ(d.ui.voices, 16);
         EXPECT_EQ(d.ui.moons, 0);
       }},
      {R"({"tuned":"yes"})", [](const xl3Dev& d) { EXPECT_FALSE(d.ui.tuned); }},
      {R"({"tuned":true})", [](const xl3Dev& d) { EXPECT_TRUE(d.ui.tuned); }},
      {R"({"dpath":[1,2,3]})", [](const xl3Dev& d) { EXPECT_EQ(d.ui.dpath[0], 1); }},
      {R"({"dpath":[3,1e300,"a",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-5]})",
       [](const xl3Dev& d) {
         // Entries are limited to -1..1 one by one: 3 and 1e300 become 1, the string becomes 0 and
         // -5 becomes -1.
         EXPECT_EQ(d.ui.dpath[0], 1);
         EXPECT_EQ(d.ui.dpath[1], 1);
         EXPECT_EQ(d.ui.dpath[2], 0);
         EXPECT_EQ(d.ui.dpath[63], -1);
       }},
      {R"({"size":7,"shape":-2,"cut":1e308})",
       [](const xl3Dev& d) {
         EXPECT_EQ(d.ui.size, 1);
         EXPECT_EQ(d.ui.shape, 0);
         EXPECT_EQ(d.ui.cut, 1);
       }},
      {R"({"landA":5,"landB":[1]})",
       [](const xl3Dev& d) {
         // A land of the wrong JSON type leaves the defaults alone; the two lands' defaults
         // differ, so swapping them would show.
         EXPECT_EQ(d.land[0].H[0].x, 0.46);
         EXPECT_EQ(d.land[1].H[0].x, 0.42);
       }},
      {R"({"hills":[{"x":1e308,"y":-1e308,"h":1e308,"w":0,"c":1e308,"a":1e308},{},{},{},{},{},{},{}]})",
       [](const xl3Dev& d) {
         const xlHill& h = d.land[0].H[0];
         EXPECT_EQ(h.x, 1);
         EXPECT_EQ(h.y, -1);
         EXPECT_EQ(h.h, 2);
         EXPECT_EQ(h.w, 0);
         EXPECT_EQ(h.c, 8);
         // A w of 0 is kept as given, so building the grid has to cope with it and with the other
         // extremes without producing NaN or infinity.
         for (float v : *d.rasters[0]) ASSERT_TRUE(std::isfinite(v));
       }},
  };
  for (auto& c : cases) {
    TerrainRig r(0.1);
    r.in->setParams(*parse(c.json));
    c.check(*r.d);
    std::string back = text(r.in->getParams());
    // JSON has no way to write NaN or infinity, so neither may reach a saved record.
    EXPECT_EQ(back.find("nan"), std::string::npos) << c.json;
    EXPECT_EQ(back.find("inf"), std::string::npos) << c.json;
  }
}

TEST(TerrainDevice, ABadImageIsRepairedAndAHugeHillListIgnored) {
  TerrainRig r(0.1);
  std::string img = "{\"landB\":{\"img\":[";
  // Even entries are strings and odd ones lie far beyond float range; they load as 0 and 1. The
  // count is right, so the image is repaired rather than dropped.
  for (int i = 0; i < 4096; i++) img += i % 2 ? "1e300," : "\"t\",";
  img.back() = ']';
  img += ",\"name\":7}}";
  r.in->setParams(*parse(img));
  ASSERT_TRUE(r.d->land[1].img);
  EXPECT_EQ((*r.d->land[1].img)[1], 1.f);
  EXPECT_EQ((*r.d->land[1].img)[0], 0.f);
  EXPECT_EQ(r.d->land[1].name, "");
  std::string many = "{\"hills\":[";
  for (int i = 0; i < 1000000; i++) many += "{},";
  many.back() = ']';
  many += "}";
  r.in->setParams(*parse(many));
  EXPECT_EQ(r.d->land[0].H.size(), 8u);
  // The list is refused whole, not cut to its first eight: an empty hill taken from it would have
  // given x = 0.
  EXPECT_EQ(r.d->land[0].H[0].x, 0.46);
}

TEST(TerrainDevice, OnlyChangedLandsAreRebuilt) {
  TerrainRig r(0.1);
  auto lands = [&] {
    int n = 0;
    for (auto& m : r.sent) n += m.t == xlKind::land;
    return n;
  };
  // Drops the messages sent while the rig was set up, so lands() counts from here on.
  r.sent.clear();
  r.in->settle();
  r.in->settle();
  auto one = base::newObj();
  one->Set("shape", 0.7);
  r.in->setParams(*one);
  EXPECT_EQ(lands(), 0);
  ASSERT_FALSE(r.sent.empty());
  EXPECT_EQ(r.sent.back().t, xlKind::p);
  // A shape of 0.7 gives k = 1 - 0.56 = 0.44, sent with the parameters and without any land.
  EXPECT_NEAR(r.sent.back().p.k, 1 - 0.8 * 0.7, 1e-6);
  // Editing the hill directly leaves it to settle() to notice the change; one land message must
  // follow, with the parameters after it.
  r.d->land[1].H[0].h = -0.5;
  r.in->settle();
  EXPECT_EQ(lands(), 1);
  EXPECT_EQ(r.sent.back().t, xlKind::p);
}

TEST(TerrainDevice, ItPlaysAndTrimsItsLevel) {
  TerrainRig r(1.5);
  EXPECT_GE(r.d->trim, 0.4);
  EXPECT_LE(r.d->trim, 2.5);
  r.in->trigger(57, 0.9, 0.1, 0.6);
  r.render(1.4);
  // The note is due at sample 4800, which falls in the 128-frame quantum starting at 37 * 128 =
  // 4736, so everything before that must be silent.
  EXPECT_LT(r.rms(0, 0, 4736), 1e-6) << "the note waits for the quantum its time falls in";
  EXPECT_GT(r.rms(0, 6000, 30000), 0.02);
  // The note ends at 0.7 s; by 1.35 s its release must have fallen to under a thirtieth of the
  // sounding level.
  EXPECT_LT(r.rms(0, int64_t(1.35 * 48000), int64_t(1.4 * 48000)), r.rms(0, 6000, 30000) / 30);
  // The two ids of one trigger; a trigger in the past starts now and lasts its whole length.
  int ons = 0;
  for (auto& m : r.sent) ons += m.t == xlKind::on;
  EXPECT_EQ(ons, 1);
  r.sent.clear();
  // Rendering has moved the clock past 0, so the end must be counted from the actual start and not
  // from the time asked for.
  r.in->trigger(60, 1, 0, 0.5);
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_NEAR(r.sent[0].at, r.ac->CurrentTime(), 1e-9);
  EXPECT_NEAR(r.sent[1].at - r.sent[0].at, 0.5, 1e-9);
  EXPECT_EQ(r.sent[0].id, r.sent[1].id);
}

TEST(TerrainDevice, PanicForgetsHeldNotes) {
  TerrainRig r(0.2);
  r.in->noteOn(60, 0.8);
  // A repeated note replaces its entry in held instead of adding a second, and the NaN, infinite
  // and huge notes below add none.
  r.in->noteOn(60, 0.8);
  EXPECT_EQ(r.d->held.size(), 1u);
  for (double n : {double(NAN), double(INFINITY), 1e9}) r.in->noteOn(n, 0.8);
  EXPECT_EQ(r.d->held.size(), 1u);
  r.in->panic();
  EXPECT_TRUE(r.d->held.empty());
  r.sent.clear();
  r.in->noteOn(60, 0.8);
  // A single message shows that nothing is left of the earlier 60 that would have to be ended
  // first.
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].t, xlKind::on);
}

TEST(TerrainDevice, Expression) {
  TerrainRig r(0.1);
  struct {
    int kind, cc;
    bool sent;
    xlKind t;
    int k;
  } cases[] = {{2, 0, true, xlKind::all, 1}, {1, 74, true, xlKind::all, 2}, {3, 0, true, xlKind::expr, 1},
               {1, 1, false, xlKind::none, 0}, {0, 0, false, xlKind::none, 0}};
  // Controller 1 and kind 0 send nothing. The others send exactly one message with the value 0.4
  // unscaled, though no note is held here.
  for (auto& c : cases) {
    r.sent.clear();
    devices::exprMsg e;
    e.kind = c.kind, e.cc = c.cc, e.n = 61, e.v = 0.4;
    r.in->expr(e);
    ASSERT_EQ(r.sent.size(), c.sent ? 1u : 0u) << c.kind << " " << c.cc;
    if (c.sent) {
      EXPECT_EQ(r.sent[0].t, c.t);
      EXPECT_EQ(r.sent[0].kind, c.k);
      EXPECT_EQ(r.sent[0].v, 0.4);
    }
  }
}

}  // namespace
