// The sound model, presets, randomiser, saved settings, callbacks, effects chain and factory
// patches of the wavetable synth.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include "devices/devices.h"
#include "devices/patches.h"
#include "builtin/synths/synths.h"
#include "builtin/synths/rig.h"
#include "ui/timers.h"

using namespace synths;
using qvtest::XzRig;

namespace {

// Reduces messages to short names in the order they were sent, so a test can compare a whole
// exchange at once. Table messages carry their oscillator number, "tab1" being B; a type not named
// here reads as "panic".
std::vector<std::string> kinds(const std::vector<xzMsg>& ms) {
  std::vector<std::string> k;
  for (auto& m : ms) {
    if (m.t == msgT::table) k.push_back("tab" + std::to_string(m.o));
    else k.push_back(m.t == msgT::sound ? "p" : m.t == msgT::on ? "on" : m.t == msgT::off ? "off" : m.t == msgT::bend ? "bend" : "panic");
  }
  return k;
}

bool finite(const std::vector<float>& y) {
  for (float v : y)
    if (!std::isfinite(v)) return false;
  return true;
}

// Holds the interface clock at 1000 ms so that morphs and timers advance only when a test adds to
// it. The reset to -1 keeps the pinned time from leaking into later tests.
struct Pinned : ::testing::Test {
  void SetUp() override { ui::fixedNow = 1000; }
  void TearDown() override { ui::fixedNow = -1; }
};

}  // namespace

// ---- the record ----

TEST(Model, StateTextKeepsFieldOrderAndReadsBack) {
  QV_NEED_MODELS();
  xzS s = xzPresets()[0].s;
  s.A.Oct = -2, s.Poly = 3;
  std::string text = xzWrite(s);
  std::string path = qvtest::tmpFile("state");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file.
  std::ofstream(path) << text;
  EXPECT_TRUE(qvtest::runModel("xz2.py", {"state", path}));
  for (auto& p : xzPresets()) {
    xzS back = xzInit();
    // The stray route shows that reading replaces the list: were routes appended, the text written
    // back would differ.
    back.Mods = {{"l2", "b.lvl", -1}};
    ASSERT_TRUE(xzRead(xzWrite(p.s), back)) << p.name;
    EXPECT_EQ(xzWrite(back), xzWrite(p.s)) << p.name;
  }
}

TEST(Model, ReadRefusesTheWrongShapeAsAWhole) {
  // Integer fields take 3.0 but neither 8.5 nor a number too large for them, and unknown keys are
  // passed over. Out-of-range values that fit the type are not refused here; xzRepair deals with
  // those.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"not json", false},         {"[1,2]", false},
      {R"({"Poly":8.5})", false},  {R"({"A":{"Oct":1.5}})", false},
      {R"({"A":3})", false},       {R"({"L1":{"Sync":1}})", false},
      {R"({"A":{"Tab":7}})", false}, {R"({"Mods":{}})", false},
      {R"({"Mods":[{"S":1}]})", false}, {R"({"Mods":[3]})", false},
      {R"({"Poly":1e12})", false}, {R"({"Poly":3})", true},
      {R"({"Poly":3.0})", true},   {R"({"Other":1,"F":{"Cut":0.1}})", true},
      {"{}", true},
  };
  for (auto& c : cases) {
    xzS s = xzInit();
    s.F.Cut = .5;
    std::string before = xzWrite(s);
    EXPECT_EQ(xzRead(c.text, s), c.ok) << c.text;
    // A refusal must leave no field half loaded, so the whole record is compared as text with its
    // state before the call.
    if (!c.ok) {
      EXPECT_EQ(xzWrite(s), before) << c.text;
    }
  }
  xzS s = xzInit();
  ASSERT_TRUE(xzRead(R"({"Poly":3,"F":{"Cut":0.1}})", s));
  EXPECT_EQ(s.Poly, 3);
  EXPECT_EQ(s.F.Cut, .1);
  EXPECT_EQ(s.F.Res, .2);  // absent keys stay
}

TEST(Model, KeysRoutesAndCompile) {
  xzS s = xzInit();
  ASSERT_EQ(xzKeys().size(), 25u);
  for (auto& k : xzKeys()) EXPECT_TRUE(xzField(s, k)) << k;
  // Only the 25 continuous settings have a key. Octaves and LFO shapes are whole-number choices,
  // so asking for them yields null.
  EXPECT_EQ(xzField(s, "a.oct"), nullptr);
  EXPECT_EQ(xzField(s, "l1.shape"), nullptr);
  s.Glide = .5;
  // The last two routes share source and target, and the matrix adds them up: -.2 and -.1 give -.3
  // at row 1 (l1), column 4 (b.det). The list itself still keeps all four routes.
  s.Mods = {{"x1", "f.cut", .3}, {"l2", "f.key", .4}, {"l1", "b.det", -.2}, {"l1", "b.det", -.1}};
  auto p = xzCompile(s, 120);
  EXPECT_DOUBLE_EQ(p->glide, .125);
  ASSERT_EQ(p->mods.size(), 4u);
  EXPECT_EQ(p->mods[0].s, 0);  // an unknown source reads env 2
  EXPECT_EQ(p->mods[1].d, 0);  // a target that is not modulated reads A position
  EXPECT_DOUBLE_EQ(p->mat[1][4], -.3);
  // Envelope settings run exponentially from 1 ms: the default attack of .1 becomes .001 *
  // 10000^.1, about 2.5 ms.
  EXPECT_DOUBLE_EQ(p->e1.a, .001 * std::pow(10000.0, .1));
  EXPECT_DOUBLE_EQ(p->base[6], .85);
}

TEST(Model, LoadRepairsWhatWouldIndexOutOfRange) {
  // Repairs mostly fall back to a fixed value instead of the nearest legal one: unison 99 becomes
  // 1 and polyphony 9 becomes 8. An LFO rate is clamped to 0..1 only while synced, when it selects
  // a row; unsynced, 7 stays 7.
  struct Case {
    const char* state;
    std::function<bool(const xzS&)> ok;
  } cases[] = {
      {R"({"A":{"Tab":"gone","Uni":99},"B":{"Uni":0},"Poly":0})",
       [](const xzS& s) { return s.A.Tab == "basic" && s.A.Uni == 1 && s.B.Uni == 1 && s.Poly == 8; }},
      {R"({"L1":{"Shape":9},"L2":{"Shape":-2},"F":{"Mode":-4}})",
       [](const xzS& s) { return s.L1.Shape == 5 && s.L2.Shape == 5 && s.F.Mode == 0; }},
      {R"({"L1":{"Rate":7,"Sync":true},"L2":{"Rate":-3,"Sync":true}})",
       [](const xzS& s) { return s.L1.Rate == 1 && s.L2.Rate == 0; }},
      {R"({"L1":{"Rate":7,"Sync":false}})", [](const xzS& s) { return s.L1.Rate == 7; }},
      {R"({"F":{"Mode":3},"Poly":9})", [](const xzS& s) { return s.F.Mode == 0 && s.Poly == 8; }},
  };
  for (auto& c : cases) {
    xzS s = xzInit();
    ASSERT_TRUE(xzRead(c.state, s)) << c.state;
    xzRepair(s);
    EXPECT_TRUE(c.ok(s)) << c.state;
  }
}

TEST(Model, BadStatesPlayWithoutNonFiniteSamples) {
  std::string many = R"({"Mods":[)";
  // Ten thousand routes of .01 on one target add up to a modulation of 100, far past the cutoff's
  // range.
  for (int i = 0; i < 10000; i++) many += std::string(i ? "," : "") + R"({"S":"l1","D":"f.cut","A":0.01})";
  many += "]}";
  const std::string cases[] = {
      R"({"A":{"Oct":1000000000,"Uni":99},"B":{"Oct":-1000000000,"Lvl":1}})",
      R"({"L1":{"Shape":9,"Rate":1e300,"Sync":false},"Mods":[{"S":"l1","D":"a.pos","A":1e300}]})",
      R"({"E1":{"A":-1e300,"D":1e300,"S":1e300,"R":-1e300},"Glide":1e300,"F":{"Key":1e300}})",
      R"({"F":{"Mode":-4,"Cut":1e9,"Res":-1e9,"Drv":1e9},"Fx":{"Reverb":1e300,"Delay":-5}})",
      many,
  };
  for (auto& st : cases) {
    // The effects stay in the path so that the broken reverb and delay settings are exercised as
    // well as the voices.
    XzRig r(.5, false);
    auto e = base::newObj();
    e->Set("state", st);
    r.in->setParams(*e);
    for (int n : {30, 60, 90}) r.in->noteOn(n, 1);
    r.render(.3);
    for (int n : {30, 60, 90}) r.in->noteOff(n);
    r.render(.15);
    EXPECT_TRUE(finite(r.L()) && finite(r.R())) << st.substr(0, 80);
  }
}

// ---- settle, presets, back, morph and randomise ----

TEST_F(Pinned, SettleSendsOnlyWhatChanged) {
  XzRig r(.1);
  r.sent.clear();
  r.d->cur.A.Pos = .9;
  // Tests that write to cur directly have to mark the change themselves; settle then works out
  // which messages are due.
  r.d->mark();
  r.d->settle();
  EXPECT_EQ(kinds(r.sent), (std::vector<std::string>{"p"}));
  r.sent.clear();
  r.d->cur.B.Tab = "organ";
  r.d->mark();
  r.d->settle();
  // The new table goes out before the sound that refers to it, and a change of numbers alone, as
  // above, resends no table.
  EXPECT_EQ(kinds(r.sent), (std::vector<std::string>{"tab1", "p"}));
  r.sent.clear();
  r.d->settle();  // nothing changed
  EXPECT_TRUE(r.sent.empty());
}

TEST_F(Pinned, PresetsWrapBackKeeps64AndMorphMovesTheNumbers) {
  XzRig r(.1);
  auto names = r.in->presets();
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "wobble");
  EXPECT_EQ(names[6], "plain table");
  // The index wraps both ways over the seven presets: -1 lands on 6, and 7 on 0.
  r.in->preset(-1);
  EXPECT_EQ(r.d->idx, 6);
  r.in->preset(7);
  EXPECT_EQ(r.d->idx, 0);

  // the morph: tables, switches and routes at once, the 25 numbers over 150 ms
  xzS target = r.d->presets[3].s;  // "vox"
  xzS from = r.d->cur;
  r.in->preset(3);
  EXPECT_EQ(r.d->cur.A.Tab, "vowel");
  EXPECT_EQ(r.d->cur.Mods.size(), 1u);
  EXPECT_EQ(r.d->cur.A.Pos, from.A.Pos);
  // Half of the 150 ms puts every number midway between start and target, which shows that the
  // morph is linear.
  ui::fixedNow += 75;
  r.d->step();
  EXPECT_NEAR(r.d->cur.A.Pos, (from.A.Pos + target.A.Pos) / 2, 1e-12);
  EXPECT_NEAR(r.d->cur.F.Cut, (from.F.Cut + target.F.Cut) / 2, 1e-12);
  // This makes 155 ms in all, past the end. The texts must then match exactly, so the last step
  // has to land on the target's own values.
  ui::fixedNow += 80;
  r.d->step();
  EXPECT_EQ(xzWrite(r.d->cur), xzWrite(target));
  EXPECT_FALSE(r.d->morph);

  r.d->back.clear();
  r.d->goBack();  // empty: nothing
  EXPECT_EQ(xzWrite(r.d->cur), xzWrite(target));
  for (int i = 0; i < 70; i++) {
    r.d->cur.Poly = 1 + i % 8;
    r.d->pushBack();
  }
  EXPECT_EQ(r.d->back.size(), 64u);
  // Seventy pushes into 64 places drop the six oldest, so the front is the one from i = 6 with
  // polyphony 7. Going back takes the newest, i = 69, with polyphony 6.
  EXPECT_EQ(r.d->back.front().Poly, 1 + 6 % 8);
  r.d->goBack();
  EXPECT_EQ(r.d->back.size(), 63u);
  ui::fixedNow += 200;
  r.d->step();
  EXPECT_EQ(r.d->cur.Poly, 1 + 69 % 8);
}

TEST_F(Pinned, RandomiseKeepsItsRouteLimitsAndAuditionsOnlyWhenStopped) {
  XzRig r(.1);
  base::rndSeed(42);
  for (int i = 0; i < 1000; i++) {
    r.play = i % 2 == 1;
    r.sent.clear();
    r.d->randomize();
    // Running the clock past the morph lets the checks below read the drawn numbers instead of
    // values still on their way.
    ui::fixedNow += 200;
    r.d->step();
    const xzS& s = r.d->cur;
    ASSERT_TRUE(s.Poly >= 1 && s.Poly <= 8);
    ASSERT_TRUE(!s.Mods.empty() && s.Mods.size() <= 4);
    for (auto& m : s.Mods) {
      xzS c = s;
      // J is the target's own setting, so J + m.A is where the route takes it at full modulation.
      double J = *xzField(c, m.D);
      ASSERT_GE(xzSrcIndex(m.S), 0);
      ASSERT_NEAR(std::round(m.A * 100), m.A * 100, 1e-9) << m.A;
      // amounts are rounded to hundredths after the limit: within half a hundredth of it
      if (m.D == "a.lvl") {
        // With a level of .636 the lowest allowed amount is -.336, which rounds to -.34 and
        // reaches .296. That is below .3 but within the half hundredth.
        ASSERT_GE(J + m.A, .3 - .005 - 1e-9);
      }
      if (m.D == "b.lvl") {
        ASSERT_GE(J + m.A, -.005 - 1e-9);
      }
      if (m.D == "f.cut") {
        // Mode 2 bounds the cutoff from above, the other modes from below.
        if (s.F.Mode == 2) ASSERT_LE(J + m.A, .5 + .005 + 1e-9);
        else ASSERT_GE(J + m.A, .35 - .005 - 1e-9);
      }
    }
    int ons = 0;
    for (auto& m : r.sent) ons += m.t == msgT::on;
    if (r.play) ASSERT_EQ(ons, 0);
    else ASSERT_EQ(ons, s.Poly == 1 ? 7 : s.E1.A > .5 ? 4 : 16);
  }
  // the same seed draws the same sound
  base::rndSeed(9);
  r.d->randomize();
  ui::fixedNow += 200;
  r.d->step();
  std::string a = xzWrite(r.d->cur);
  // The second draw starts from a different current sound than the first, so equal results also
  // show that the draw does not depend on what was playing.
  base::rndSeed(9);
  r.d->randomize();
  ui::fixedNow += 200;
  r.d->step();
  EXPECT_EQ(xzWrite(r.d->cur), a);
}

// ---- callbacks ----

TEST_F(Pinned, SavedSettingsInTheirOrder) {
  XzRig r(.1);
  auto o = r.in->getParams();
  std::vector<std::string> keys;
  for (auto& kv : o->kv) keys.push_back(kv.K);
  std::vector<std::string> want = {"state", "sound"};
  want.insert(want.end(), xzKeys().begin(), xzKeys().end());
  EXPECT_EQ(keys, want);
  auto h = r.in->hold({"f.cut"});
  // Held keys are listed third, after "state" and "sound". In the state text the held cutoff is
  // written as 0, so the file does not carry its real value.
  EXPECT_EQ(h->kv[2].K, "hold");
  xzS st = xzInit();
  ASSERT_TRUE(xzRead(*h->find("state")->str(), st));
  EXPECT_EQ(st.F.Cut, 0);
  EXPECT_EQ(r.d->cur.F.Cut, .3);  // restored after writing
  auto def = r.in->defaults();
  ASSERT_EQ(def->kv.size(), 2u);
  EXPECT_EQ(*def->find("state")->str(), xzWrite(xzPresets()[0].s));
}

TEST_F(Pinned, CallbackEdgeCases) {
  struct Case {
    const char* what;
    std::function<bool(XzRig&)> run;
  } cases[] = {
      {"a trigger in the past starts now and keeps its length",
       [](XzRig& r) {
         // Rendering goes by whole quanta, so .05 s ends at frame 2432, well after the requested
         // start of .01 s. The note-off must move along with the start, or the note would be cut
         // short.
         r.render(.05);
         r.sent.clear();
         r.in->trigger(60, .8, .01, .2);
         double now = r.ac->CurrentTime();
         return r.sent.size() == 2 && r.sent[0].at == now && std::fabs(r.sent[1].at - (now + .2)) < 1e-12;
       }},
      {"a sound entry alone changes the preset index and the reference, not the sound",
       [](XzRig& r) {
         std::string before = xzWrite(r.d->cur);
         auto e = base::newObj();
         e->Set("sound", "pad");
         r.in->setParams(*e);
         // The reference is what edits are compared with, so restoring a preset's name must not
         // overwrite the sound being played.
         return r.d->idx == 5 && r.d->ref.E1.A == .77 && xzWrite(r.d->cur) == before;
       }},
      {"an unknown sound name changes nothing",
       [](XzRig& r) {
         auto e = base::newObj();
         e->Set("sound", "nope");
         r.in->setParams(*e);
         return r.d->idx == 0;
       }},
      {"a state with a strange table, unison 9 and poly 0 loads basic, 1 and 8",
       [](XzRig& r) {
         auto e = base::newObj();
         e->Set("state", R"({"A":{"Tab":"zzz","Uni":9},"Poly":0})");
         r.in->setParams(*e);
         return r.d->cur.A.Tab == "basic" && r.d->cur.A.Uni == 1 && r.d->cur.Poly == 8;
       }},
      {"a fixed key wins over the state's field",
       [](XzRig& r) {
         auto e = base::newObj();
         e->Set("state", R"({"F":{"Cut":0.2}})");
         e->Set("f.cut", .7);
         r.in->setParams(*e);
         // Fixed keys are applied after the state text, so .7 replaces the .2 read from it.
         return r.d->cur.F.Cut == .7;
       }},
      {"a broken state leaves the sound; its fixed keys still apply",
       [](XzRig& r) {
         std::string tab = r.d->cur.A.Tab;
         auto e = base::newObj();
         e->Set("state", "{broken");
         e->Set("a.pos", 2.0);
         r.in->setParams(*e);
         // The unreadable state is dropped by itself; the key beside it still takes effect, with
         // 2.0 clamped to 1.
         return r.d->cur.A.Tab == tab && r.d->cur.A.Pos == 1;
       }},
      {"held keys survive loading a state",
       [](XzRig& r) {
         r.d->cur.F.Res = .11;
         auto e = base::newObj();
         e->Set("state", R"({"F":{"Res":0.9}})");
         auto l = base::newList();
         l->push_back(base::Value("f.res"));
         e->Set("hold", l);
         r.in->setParams(*e);
         return r.d->cur.F.Res == .11;
       }},
      {"bend with NaN or infinity sends nothing",
       [](XzRig& r) {
         r.sent.clear();
         r.in->bend(NAN);
         r.in->bend(INFINITY);
         r.in->bend(1.5);
         return r.sent.size() == 1 && r.sent[0].n == 1.5;
       }},
      {"glide is Glide squared over two",
       [](XzRig& r) {
         r.d->cur.Glide = .5;
         return r.in->glide() == .125;
       }},
      {"draw before the first layout neither settles nor paints",
       [](XzRig& r) {
         r.d->mark();
         r.sent.clear();
         r.in->draw();
         // The change stays pending, so it is not lost to a draw that could not handle it.
         return r.sent.empty() && r.d->changed;
       }},
      {"a note already held is not sent twice; panic frees it for the next press",
       [](XzRig& r) {
         r.sent.clear();
         r.in->noteOn(60, 1);
         r.in->noteOn(60, 1);
         r.in->panic();
         r.in->noteOn(60, 1);
         auto k = kinds(r.sent);
         // The key's light count is back at 1: the repeated press added nothing, and the panic
         // cleared the first.
         return k == std::vector<std::string>{"on", "panic", "on"} && r.d->lights[60] == 1;
       }},
      {"panic darkens every lit key",
       [](XzRig& r) {
         r.in->noteOn(60, 1);
         r.in->noteOn(64, 1);
         bool lit = r.d->sh->keys->dn[0] && r.d->sh->keys->dn[4];
         r.in->panic();
         for (bool b : r.d->sh->keys->dn)
           if (b) return false;
         return lit && r.d->held.empty();
       }},
  };
  for (auto& c : cases) {
    // A new rig for each case keeps held notes and edited sounds from reaching the next one. With
    // the keyboard based at 60, dn[0] and dn[4] are notes 60 and 64.
    XzRig r(.2);
    r.d->cur.Poly = 8;
    r.d->sh->base = 60;
    EXPECT_TRUE(c.run(r)) << c.what;
  }
}

TEST_F(Pinned, TempoWatcherMovesTheDelaysAndResendsSyncedLfos) {
  XzRig r(2, false);
  r.bpmV = 120;
  r.render(.1);
  // The delay lasts 45 / tempo seconds, which is .375 at 120 bpm.
  EXPECT_NEAR(r.d->dL->DelayTime.Value(), .375, 1e-9);
  for (bool synced : {true, false}) {
    r.d->cur.L1.Sync = synced;
    r.d->cur.L2.Sync = false;
    // Both passes change the tempo, so the sound message of the first is due to the synced LFO
    // alone; the delay lines follow the tempo either way.
    r.bpmV = synced ? 90 : 100;
    r.sent.clear();
    ui::fixedNow += 260;
    ui::runTimers();
    EXPECT_EQ(kinds(r.sent), synced ? std::vector<std::string>{"p"} : std::vector<std::string>{}) << synced;
  }
  // both ticks came before any audio: the lines glide from .375 toward .45 (100 bpm), with a
  // time constant of .05 s, so one constant later they have covered 63 % of the way
  int64_t t0 = r.pos;
  // 2432 frames are 19 whole quanta, about .0507 s, so the render stops exactly there without
  // being rounded up. The value expected is about .423.
  r.renderTo(t0 + 2432);
  double t = double(2432 - 1) / XzRig::sr;
  EXPECT_NEAR(r.d->dL->DelayTime.Value(), .45 + (.375 - .45) * std::exp(-t / .05), .01);
  r.render(.6);
  EXPECT_NEAR(r.d->dL->DelayTime.Value(), .45, 1e-4);
  EXPECT_NEAR(r.d->dR->DelayTime.Value(), .45, 1e-4);
  r.bpmV = 0;
  ui::fixedNow += 260;
  ui::runTimers();
  r.render(.6);
  // A tempo of 0 cannot divide 45, so 140 bpm stands in for it, giving about .321 s.
  EXPECT_NEAR(r.d->dL->DelayTime.Value(), 45.0 / 140, 1e-4);
}

// ---- the effects chain ----

TEST(Chain, EchoesLeftThenRight) {
  XzRig r(1.5, false);
  r.sound([](xzS& s) {
    qvtest::sineSound(s, .5);
    s.A.Pos = 1;  // a narrow pulse: broad enough for the delay's filters
    s.E1 = {0, 0, 1, 0};
    s.Fx = {0, 0, 1, 0};
  });
  // The note lasts 300 frames and its release is the shortest, so the direct sound fits inside the
  // first 2000-frame window and the later windows hold echoes only.
  r.in->trigger(60, 1, 0, 300 / XzRig::sr);
  r.render(1.2);
  auto energy = [&](int ch, int64_t a, int64_t b) {
    double e = 0;
    const auto& y = ch ? r.R() : r.L();
    for (int64_t i = a; i < b; i++) e += double(y[size_t(i)]) * y[size_t(i)];
    return e;
  };
  int64_t D = 18000;  // 45 / 120 s
  double direct = energy(0, 0, 2000);
  double l1 = energy(0, D, D + 2000), r1 = energy(1, D, D + 2000);
  double r2 = energy(1, 2 * D, 2 * D + 2000), gapL = energy(0, D / 2, D / 2 + 2000);
  EXPECT_GT(l1, direct * 1e-3);
  EXPECT_GT(r2, direct * 1e-4);
  // The first echo is heard on the left alone and the second on the right. Comparing each window
  // with the first echo or the direct sound keeps the limits independent of the level.
  EXPECT_LT(r1, l1 * 1e-3);
  EXPECT_LT(gapL, l1 * 1e-3);
}

TEST(Chain, ReverbImpulseIsTwoPointEightSeconds) {
  auto b = xzImpulse(48000);
  ASSERT_EQ(b->NumberOfChannels(), 2);
  EXPECT_EQ(b->Length(), 134400);
  EXPECT_LT(std::fabs(b->Ch[0].back()), 1e-9);
  EXPECT_NE(b->Ch[0], b->Ch[1]);
  XzRig r(.1, false);
  ASSERT_TRUE(r.d->conv->Buffer());
  EXPECT_EQ(r.d->conv->Buffer()->Length(), 134400);
}

// Every instance at one rate plays the one room made for it, whoever asks first and from
// whichever thread; another rate has its own.
TEST(Chain, ReverbImpulseIsMadeOncePerRate) {
  XzRig a(.1, false), b(.1, false);
  ASSERT_TRUE(a.d->conv->Buffer());
  EXPECT_EQ(a.d->conv->Buffer(), b.d->conv->Buffer());
  EXPECT_EQ(a.d->conv->Buffer().get(), xzImpulse(48000).get());
  const double rate = 22050.5;  // no other test asks for it, so the threads race to make it
  std::vector<std::shared_ptr<const wa::AudioBuffer>> got(4);
  std::vector<std::thread> ts;
  // Every thread writes a slot of its own, so xzImpulse is the only thing they share; the slots
  // are read after all have joined.
  for (size_t i = 0; i < got.size(); i++) ts.emplace_back([&got, i, rate] { got[i] = xzImpulse(rate); });
  for (auto& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // The length is truncated to whole frames: 2.8 * 22050.5 is 61741.4, giving 61741.
  EXPECT_EQ(got[0]->Length(), int(2.8 * rate));
  EXPECT_EQ(got[0]->SampleRate, rate);
  EXPECT_NE(got[0], xzImpulse(48000));
}

// ---- factory patches ----

TEST(Factory, ThirtySixPatchesLoadUnrepairedAndSoundWithinLimits) {
  const std::string* text = devices::embeddedPatches("xz-2");
  ASSERT_TRUE(text);
  auto list = devices::parseFactory(*text);
  ASSERT_EQ(list.size(), 36u);
  EXPECT_EQ(list.front().name, "supersaw lead");
  EXPECT_EQ(list.back().name, "band pass voice");
  std::vector<std::vector<float>> seen;
  for (auto& p : list) {
    ASSERT_EQ(p.params->kv.size(), 1u) << p.name;
    auto [st, ok] = p.params->Str("state");
    ASSERT_TRUE(ok) << p.name;
    xzS s = xzInit();
    ASSERT_TRUE(xzRead(st, s)) << p.name;
    // Repairing a copy and comparing texts shows that a patch was already in range. The next check
    // asks more: the stored text must equal the writer's own output, with every field present, in
    // order and formatted alike.
    xzS fixedS = s;
    xzRepair(fixedS);
    EXPECT_EQ(xzWrite(fixedS), xzWrite(s)) << p.name << " needs repair";
    EXPECT_EQ(xzWrite(s), st) << p.name << " is not a full sound";

    XzRig r(4.5, false);
    r.in->setParams(*p.params);
    r.d->audition(r.d->cur);
    r.render(4.4);
    double peak = 0, sum = 0;
    for (int c = 0; c < 2; c++)
      for (float v : r.buf->Ch[size_t(c)]) peak = std::max(peak, double(std::fabs(v))), sum += double(v) * v;
    // The small term keeps the logarithm finite: pure silence reads -300 dB and fails the limit
    // below. The mean runs over both channels of the whole buffer.
    double rmsDb = 10 * std::log10(sum / (2.0 * double(r.L().size())) + 1e-30);
    EXPECT_LT(peak, 1.0) << p.name;
    EXPECT_GT(rmsDb, -45) << p.name;
    // Each patch is compared with all the earlier ones, sample for sample. One render is stored
    // per patch, so an index into seen also names the patch in list.
    for (size_t i = 0; i < seen.size(); i++) EXPECT_NE(seen[i], r.L()) << p.name << " sounds like " << list[i].name;
    seen.push_back(r.L());
  }
}

// The fuzz target's checks (read or refuse, repairs, compile, write and read back) over seeded
// mutations of the built-in sounds and of a record full of bad values; a failing check aborts.
TEST(Model, StateReaderSurvivesMutatedTexts) {
  // The fixed seed makes every run try the same 20000 texts, so a failure can be repeated.
  std::mt19937 g(3);
  std::vector<std::string> seeds;
  for (auto& p : xzPresets()) seeds.push_back(xzWrite(p.s));
  seeds.push_back(R"({"A":{"Oct":1000000000,"Uni":99},"L1":{"Shape":9,"Rate":7,"Sync":true},"F":{"Mode":-4},"Poly":0})");
  // The fragments aim at the reader's edges: 1e400 exceeds a double, while stray quotes and
  // brackets break the structure.
  std::vector<const char*> bits = {"9", "-", ".5", "e9", "\"", ",", "}", "[", "true", "1e400", "-0", "\"x\"", "99"};
  int read = qvtest::fuzzMutations(g, seeds, bits, 20000, [](const std::string& s) {
    xzS x = xzInit();
    return xzRead(s, x);
  });
  EXPECT_GT(read, 1000);  // the mutations reach the repairs, not only the parser's refusals
}

TEST(Registry, TheRowAndABareHost) {
  // Registration comes first because bareHost looks the device up by its code.
  synths::registerSynths();
  qvtest::bareHost("xz-2", [](devices::Inst&) {});
}
