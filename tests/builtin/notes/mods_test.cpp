// The LFO ("xl-6") and envelope ("xa-4") modulators: their engines on a fake clock, the follower on
// a real analyser, both moving a test device's key through the modulation pass, their saved
// settings and bad input, and their panels painted headless.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/notes/mods.h"
#include "builtin/notes/notes.h"
#include "mod/fixture.h"
#include "texts.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "ui/timers.h"
#include "wa/context.h"

using namespace modtest;

namespace {

// A constant level on both channels: a sound of a known peak.
struct LevelProc : wa::Proc {
  float amp = 1;
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    for (int c = 0; c < out[0].n; c++)
      for (int i = 0; i < wa::Quantum; i++) out[0][c][i] = (i & 1) ? amp : -amp;
  }
};

template <class Base>
struct ModsBase : ModBase<Base> {
  std::vector<std::shared_ptr<notes::xl6Dev>> lfo;
  std::vector<std::shared_ptr<notes::xa4Dev>> env;
  double bpm = 120;
  bool playing = false;
  double pos = 0;
  void SetUp() override {
    ModBase<Base>::SetUp();
    notes::registerNotes();
    notes::modPeek.xl6 = [this](std::shared_ptr<notes::xl6Dev> d) {
      d->host->bpm = [this] { return bpm; };
      lfo.push_back(d);
    };
    notes::modPeek.xa4 = [this](std::shared_ptr<notes::xa4Dev> d) { env.push_back(d); };
    song::hooks.songPos = [this](double& p) {
      p = pos;
      return playing;
    };
    base::rndSeed(7);
  }
  void TearDown() override {
    song::hooks.songPos = nullptr;
    notes::modPeek = {};
    lfo.clear();
    env.clear();
    ModBase<Base>::TearDown();
  }
  // A modulator made from saved settings.
  devices::DeviceP withSettings(const std::string& code, const std::string& json) {
    auto [v, ok] = base::parseJSON(json);
    EXPECT_TRUE(ok) << json;
    auto d = song::mkDev(*this->t, code, v.objP() ? v.objP() : base::newObj(), nullptr);
    this->t->fx.push_back(d);
    return d;
  }
};
using ModsTest = ModsBase<::testing::Test>;

TEST_F(ModsTest, TheDivisionsAndRateTexts) {
  const std::vector<std::pair<std::string, double>> want = {
      {"1/32t", 1.0 / 12}, {"1/32", 0.125}, {"1/32d", 0.1875}, {"1/16t", 1.0 / 6}, {"1/16", 0.25},
      {"1/16d", 0.375},    {"1/8t", 1.0 / 3}, {"1/8", 0.5},    {"1/8d", 0.75},     {"1/4t", 2.0 / 3},
      {"1/4", 1},          {"1/4d", 1.5},   {"1/2t", 4.0 / 3}, {"1/2", 2},         {"1/2d", 3},
      {"1 bar t", 2.0 / 3}, {"1 bar", 1},   {"1 bar d", 1.5}, {"2 bars t", 4.0 / 3}, {"2 bars", 2},
      {"2 bars d", 3},     {"4 bars t", 8.0 / 3}, {"4 bars", 4}, {"4 bars d", 6},   {"8 bars t", 16.0 / 3},
      {"8 bars", 8},       {"8 bars d", 12}};
  ASSERT_EQ(notes::xl6Divs().size(), 27u);
  for (size_t i = 0; i < want.size(); i++) {
    auto d = notes::xl6DivAt(double(i) / 26);
    EXPECT_EQ(d.n, want[i].first) << i;
    EXPECT_NEAR(d.q, want[i].second, 1e-12) << i;
    EXPECT_EQ(d.bar, i >= 15) << i;
  }
  EXPECT_EQ(notes::xl6DivAt(-3).n, "1/32t");
  EXPECT_EQ(notes::xl6DivAt(NAN).n, "1/32t");
  EXPECT_EQ(notes::xl6DivAt(7).n, "8 bars d");
  const std::vector<std::tuple<double, bool, std::string>> texts = {
      {0, false, "rate 0.02hz"}, {0.5, false, "rate 0.63hz"}, {1, false, "rate 20.0hz"},
      {0.6, false, "rate 1.3hz"}, {0, true, "rate 1/32t"},    {1, true, "rate 8 bars d"},
      {10 / 26.0, true, "rate 1/4"}};
  for (auto& [v, sync, s] : texts) EXPECT_EQ(notes::xl6RateText(v, sync), s) << v;
}

TEST_F(ModsTest, WaveShapes) {
  struct row {
    int shape;
    double f, b, c, want;
  };
  const double pi = std::numbers::pi;
  const row rows[] = {{0, 0.25, 0, 0, 1},       {0, 0.125, 0, 0, std::sin(pi / 4)}, {1, 0.125, 0, 0, 0.5},
                      {1, 0.5, 0, 0, 0},        {1, 0.875, 0, 0, -0.5},             {2, 0.25, 0, 0, -0.5},
                      {3, 0.49, 0, 0, 1},       {3, 0.5, 0, 0, -1},                 {4, 0.7, 0.3, -0.9, 0.3},
                      {5, 0, 0.3, -0.9, 0.3},   {5, 0.5, 0.3, -0.9, -0.3},          {9, 0.5, 0.3, -0.9, -0.3}};
  for (auto& r : rows) EXPECT_NEAR(notes::xl6Wave(r.shape, r.f, r.b, r.c), r.want, 1e-12) << r.shape << " " << r.f;
}

TEST_F(ModsTest, FreeAndSyncedRatesPhaseAndOutputRange) {
  add("xl-6");
  auto& l = *lfo[0];
  EXPECT_EQ(l.src->kind, "lfo");
  EXPECT_EQ(l.src->max, 8);
  EXPECT_EQ(l.src->label(), "lfo");
  l.P.Shape = 2;  // saw: the value shows the phase
  // Synced 1/4 at 120: half a second a cycle.
  l.tick(1, 0);
  for (int i = 0; i < 2; i++) l.tick(1, 0.1);
  EXPECT_NEAR(l.src->val, 0.8 * (2 * 0.4 - 1), 1e-12);
  EXPECT_NEAR(l.period(), 0.5, 1e-12);
  bpm = -5;  // a tempo not above 0 counts as 120
  EXPECT_NEAR(l.period(), 0.5, 1e-12);
  bpm = 140;
  l.ps[0].V = 16 / 26.0;  // 1 bar at 140 in 4/4
  EXPECT_NEAR(l.period(), 60 * 4 / 140.0, 1e-12);
  l.P.Sync = false;
  for (auto [v, p] : {std::pair{0.0, 50.0}, {1.0, 0.05}, {0.5, 1 / (0.02 * std::sqrt(1000.0))}}) {
    l.ps[0].V = v;
    EXPECT_NEAR(l.period(), p, 1e-9);
  }
  // Phase shifts where the cycle is read; depth scales the span.
  l.P = {0, false, 0};
  l.acc = 0;
  l.ps[0].V = 0;
  l.ps[2].V = 0.25;
  l.ps[1].V = 0.5;
  l.tick(2, 0);
  EXPECT_NEAR(l.src->val, 0.5, 1e-12);
  EXPECT_EQ(l.src->span, (std::array<double, 2>{-0.5, 0.5}));
  EXPECT_NEAR(l.cur, 0.25, 1e-12);
  // Bypass: nothing moves, the span closes, the history still shows the wave.
  l.bypass = true;
  l.tick(2, 0);
  EXPECT_EQ(l.src->val, 0);
  EXPECT_EQ(l.src->span, (std::array<double, 2>{0, 0}));
  EXPECT_NEAR(l.hist[size_t((l.hi + 255) % 256)], 0.5, 1e-12);
}

// The pass's audio clock stands while the output is hushed (the context suspended): a free wave
// then runs on the interface clock, so that it goes on turning over silence; while the context
// renders, the pass's own elapsed time alone moves it.
TEST_F(ModsTest, AHushedContextLeavesTheWaveRunningOnTheInterfaceClock) {
  add("xl-6");
  auto& l = *lfo[0];
  l.P = {2, false, 0};  // a free saw: the phase shows the time gone
  l.ps[0].V = 0.5;
  const double P = l.period();
  struct Fix {
    ~Fix() { ui::fixedNow = -1; }
  } fix;
  struct {
    bool hushed;
    double moved;  // cycles over 0.3 s of the interface clock with the pass's time standing
  } cases[] = {{false, 0}, {true, 0.3 / P}};
  ui::fixedNow = 1000;
  for (const auto& k : cases) {
    if (k.hushed) l.host->ac->Suspend();
    l.tick(5, 0);
    const double a = l.acc;
    for (int i = 0; i < 6; i++) {
      ui::fixedNow += 50;
      l.tick(5, 0);
    }
    EXPECT_NEAR(l.acc - a, k.moved, 1e-9) << k.hushed;
    // A stalled interface moves it no more than a tenth of a second.
    const double b = l.acc;
    ui::fixedNow += 5000;
    l.tick(5, 0);
    EXPECT_NEAR(l.acc - b, k.hushed ? 0.1 / P : 0, 1e-9) << k.hushed;
  }
  l.host->ac->Resume();
}

TEST_F(ModsTest, SyncedFreeRunLocksToTheSongPosition) {
  add("xl-6");
  add("xl-6");
  auto& a = *lfo[0];
  auto& b = *lfo[1];
  a.P.Shape = b.P.Shape = 2;
  a.ps[0].V = b.ps[0].V = 7 / 26.0;  // 1/8: half a quarter
  // They ran apart while stopped.
  for (int i = 0; i < 3; i++) a.tick(1, 0.1);
  b.tick(1, 0.033);
  playing = true;
  pos = 2.3;  // bars, 4/4
  a.tick(2, 0.02);
  b.tick(2, 0.02);
  EXPECT_NEAR(a.acc, 2.3 * 4 / 0.5, 1e-9);
  EXPECT_EQ(a.src->val, b.src->val);
  // Stopped, it keeps running from where it was at the synced period.
  playing = false;
  double was = a.acc;
  a.tick(3, 0.1);
  EXPECT_NEAR(a.acc, was + 0.1 / (60 * 0.5 / 120), 1e-9);
  EXPECT_EQ(a.lastBar, -1);
}

TEST_F(ModsTest, NoteAndBarRestarts) {
  add("xl-6");
  auto& l = *lfo[0];
  l.P = {2, true, 1};  // saw, synced 1/4 (0.5 s), on notes
  l.ps[2].V = 0.1;
  playing = true;  // "note" never locks to the song
  pos = 5.5;
  for (int i = 0; i < 3; i++) l.tick(1 + 0.1 * i, 0.1);
  EXPECT_NEAR(l.acc, 0.6, 1e-9);
  l.note(true, 1.45);  // scheduled ahead: restarts when it starts, not now
  l.note(false, 1.6);  // note ends do not restart
  l.tick(1.3, 0.1);
  EXPECT_NEAR(l.acc, 0.8, 1e-9);
  l.tick(1.5, 0.1);
  EXPECT_NEAR(l.acc, 0.2, 1e-9);
  EXPECT_NEAR(l.cur, 0.3, 1e-9);
  EXPECT_TRUE(l.pend.empty());
  // At most 65 pending starts; ties keep their order (they are equal anyway).
  for (int i = 0; i < 80; i++) l.note(true, 10 - i * 0.01);
  EXPECT_EQ(l.pend.size(), 65u);
  EXPECT_TRUE(std::is_sorted(l.pend.begin(), l.pend.end()));
  l.pend.clear();
  // "bar", free rate: every new bar restarts the cycle.
  l.P = {2, false, 2};
  l.ps[0].V = 0;  // 50 s a cycle
  pos = 3.9;
  l.tick(2, 0.1);  // bar 3 is new
  EXPECT_NEAR(l.acc, 0.1 / 50, 1e-12);
  pos = 3.95;
  l.tick(2.1, 0.1);
  EXPECT_NEAR(l.acc, 0.2 / 50, 1e-12);
  pos = 4.01;
  l.tick(2.2, 0.1);
  EXPECT_NEAR(l.acc, 0.1 / 50, 1e-12);
  // "bar", synced: the phase counts from the bar start.
  l.P.Sync = true;
  l.ps[0].V = 10 / 26.0;
  pos = 4.3;
  l.tick(2.3, 0.1);
  EXPECT_NEAR(l.acc, 0.3 * 4, 1e-9);
}

TEST_F(ModsTest, SmoothingAndRandomShapes) {
  add("xl-6");
  auto& l = *lfo[0];
  l.P = {3, false, 0};  // square
  l.ps[0].V = 0;
  l.ps[1].V = 1;
  l.ps[3].V = 0.5;  // tau = 0.1 s
  l.tick(1, 0);     // dt 0: no smoothing, y = w
  EXPECT_NEAR(l.y, 1, 1e-12);
  l.ps[2].V = 0.5;  // jump to the low half
  l.tick(1.1, 0.1);
  EXPECT_NEAR(l.y, 1 + (-1 - 1) * (1 - std::exp(-1.0)), 1e-12);
  l.ps[3].V = 0.05;  // tau of 0.001 s: no smoothing
  l.tick(1.2, 0.1);
  EXPECT_NEAR(l.y, -1, 1e-12);
  // Sample hold keeps one value a cycle; smooth rand glides to the next without a jump.
  l.ps[3].V = 0;
  l.ps[2].V = 0;
  l.P.Shape = 4;
  l.acc = 0.9;
  l.tick(2, 0);
  double h = l.held, n = l.next;
  EXPECT_EQ(l.y, h);
  l.tick(2.1, 0.1 * 50 * 0.05);  // still in the same cycle
  EXPECT_EQ(l.y, h);
  l.tick(2.2, 0.1 * 50);  // into the next: values shift by one
  EXPECT_EQ(l.held, n);
  EXPECT_EQ(l.old, h);
  l.P.Shape = 5;
  l.acc = 0.999999;
  l.tick(3, 0);
  double before = l.y, nx = l.next;
  EXPECT_NEAR(before, nx, 1e-6);
  l.tick(3.1, 2e-6 * 50);
  EXPECT_NEAR(l.y, before, 1e-5);
  for (double v : l.hist) EXPECT_TRUE(v >= -1 && v <= 1);
}

// A fresh start seeds the random shapes' draws: from one seed the same steps, whatever the
// process's source drew before; from another seed other steps.
TEST_F(ModsTest, AFreshStartDrawsTheSameRandomSteps) {
  add("xl-6");
  auto& l = *lfo[0];
  l.P = {4, false, 0};  // sample hold
  l.ps[0].V = 1;        // 20 Hz: a new step every 50 ms
  l.ps[1].V = 1;
  auto run = [&](uint64_t process, uint64_t seed) {
    base::rndSeed(process);
    l.fresh(seed);
    std::vector<double> v;
    for (int i = 0; i < 100; i++) {
      l.tick(0.02 * i, 0.02);
      v.push_back(l.src->val);
    }
    return v;
  };
  const auto a = run(1, 77);
  EXPECT_EQ(run(2, 77), a);
  EXPECT_NE(run(1, 78), a);
  auto steps = a;
  std::sort(steps.begin(), steps.end());
  EXPECT_GT(std::unique(steps.begin(), steps.end()) - steps.begin(), 20) << "steps at random";
}

TEST_F(ModsTest, TheLfoMovesATestDevicesKeyThroughThePass) {
  auto q = add("tq-1");
  auto d = add("xl-6");
  auto& l = *lfo[0];
  l.P = {3, false, 0};  // square: +1 in the first half
  l.ps[0].V = 0;
  l.src->tg.push_back(tgt(q, "cut", 0.5));
  pass();
  EXPECT_NEAR(knobs()[0]->cut, 0.5 + 0.8 * 0.5, 1e-9);
  EXPECT_NEAR(mod::modBase(*q, "cut"), 0.5, 1e-12);
  l.ps[2].V = 0.75;  // the low half
  pass();
  EXPECT_NEAR(knobs()[0]->cut, 0.5 - 0.8 * 0.5, 1e-9);
  // Bypassed, the target goes back to its base.
  l.bypass = true;
  pass();
  EXPECT_NEAR(knobs()[0]->cut, 0.5, 1e-9);
  // A target on its own device is dropped.
  l.src->tg.push_back(tgt(d, "depth", 0.5));
  pass();
  EXPECT_EQ(l.src->tg.size(), 1u);
}

TEST_F(ModsTest, EnvelopeTextsAndDefaults) {
  add("xa-4");
  auto& e = *env[0];
  EXPECT_EQ(e.src->kind, "env");
  EXPECT_EQ(e.src->span, (std::array<double, 2>{0, 1}));
  const std::vector<std::string> want = {"attack 12ms", "decay 138ms", "sustain 60%", "release 138ms", "gain +0db"};
  for (int i = 0; i < 5; i++) EXPECT_EQ(e.text(i), want[size_t(i)]);
  for (auto [t, s] : {std::pair{4.0, "4.00s"}, {1.0, "1.00s"}, {0.9995, "1000ms"}, {0.0014, "1ms"}, {8.0, "8.00s"}})
    EXPECT_EQ(notes::xa4Ms(t), s);
  e.ps[4].V = 0;
  EXPECT_EQ(e.text(4), "gain -12db");
  e.ps[4].V = 1;
  EXPECT_EQ(e.text(4), "gain +24db");
  e.ps[4].V = 0.32;  // -0.48 dB rounds to 0 but is below 0
  EXPECT_EQ(e.text(4), "gain 0db");
  // The tiles of the mode: gain hidden for notes, decay and sustain for the follower.
  auto& v = e.pn.fr->vals;
  EXPECT_TRUE(v[4]->Hidden);
  EXPECT_FALSE(v[1]->Hidden);
  e.setMode(1);
  EXPECT_TRUE(v[1]->Hidden && v[2]->Hidden);
  EXPECT_FALSE(v[4]->Hidden);
}

TEST_F(ModsTest, AdsrOnTheFakeClock) {
  add("xa-4");
  auto& e = *env[0];
  e.ps[0].V = 0.5;  // attack 63.2 ms
  const double Ta = e.ps[0].V >= 0 ? 0.001 * std::pow(4000.0, 0.5) : 0, Td = 0.005 * std::pow(1600.0, 0.45),
               Tr = Td, S = 0.6;
  e.note(true, 1.0);
  e.note(false, 1.5);
  e.tick(0.99, 0.01);
  EXPECT_EQ(e.level, 0);
  e.tick(1.0, 0.01);  // the start is due: the rise begins this frame
  EXPECT_EQ(e.held, 1);
  EXPECT_NEAR(e.level, 0.01 / Ta, 1e-12);
  double t = 1.0;
  while (e.stage == 0) e.tick(t += 0.01, 0.01);
  EXPECT_EQ(e.level, 1);
  EXPECT_EQ(e.stage, 1);
  e.tick(t += 0.01, 0.01);
  EXPECT_NEAR(e.level, S + (1 - S) * std::exp(-0.01 / (0.25 * Td)), 1e-12);
  while (t < 1.45) e.tick(t += 0.01, 0.01);
  EXPECT_EQ(e.stage, 2);
  EXPECT_NEAR(e.level, S, 1e-3);
  double l0 = e.level;
  e.tick(t = 1.5, 0.01);  // the end: release from where it is
  EXPECT_EQ(e.stage, 3);
  EXPECT_EQ(e.relStart, l0);
  EXPECT_NEAR(e.level, l0 * std::exp(-0.01 / (Tr / 5)), 1e-12);
  e.tick(t += Tr, Tr);  // one release time: a factor e^-5
  EXPECT_NEAR(e.level, l0 * std::exp(-0.01 / (Tr / 5)) * std::exp(-5.0), 1e-12);
  for (int i = 0; i < 10; i++) e.tick(t += Tr, Tr);
  EXPECT_EQ(e.level, 0);
  // Overlapping notes: the release starts with the last end; more than 32 stop counting.
  for (int i = 0; i < 40; i++) e.note(true, t + 0.001);
  e.tick(t += 0.01, 0.01);
  EXPECT_EQ(e.held, 32);
  for (int i = 0; i < 31; i++) e.note(false, t + 0.001);
  e.tick(t += 0.01, 0.01);
  EXPECT_EQ(e.held, 1);
  EXPECT_NE(e.stage, 3);
  e.note(false, t);
  e.note(false, t);  // an end with nothing held is ignored
  e.tick(t += 0.01, 0.01);
  EXPECT_EQ(e.held, 0);
  EXPECT_EQ(e.stage, 3);
  // Attack 0 reaches the top within one frame.
  e.ps[0].V = 0;
  e.note(true, t);
  e.tick(t += 0.01, 0.01);
  EXPECT_EQ(e.level, 1);
  // The pending list holds at most 129.
  for (int i = 0; i < 200; i++) e.note(i % 2, t + 5);
  EXPECT_EQ(e.pend.size(), 129u);
  e.bypass = true;
  e.tick(t += 0.01, 0.01);
  EXPECT_EQ(e.src->val, 0);
  EXPECT_EQ(e.src->span, (std::array<double, 2>{0, 1}));
  (void)Ta;
}

TEST_F(ModsTest, TheFollowerOnARealAnalyser) {
  auto d = add("xa-4");
  auto& e = *env[0];
  e.setMode(1);
  auto proc = std::make_shared<LevelProc>();
  auto src = song::ac->CreateProcessor(proc, 0, {2});
  src->Connect(d->inst->input);
  struct row {
    double dbfs, gain, want;
  };
  const row rows[] = {{0, 1 / 3.0, 1}, {-48, 1 / 3.0, 0}, {-24, 1 / 3.0, 0.5}, {-72, 1, 0}, {-48, 1, 0.5},
                      {-96, 1, 0},     {6, 1 / 3.0, 1}};
  int64_t at = 0;
  for (auto& r : rows) {
    proc->amp = float(std::pow(10.0, r.dbfs / 20));
    e.ps[4].V = r.gain;
    auto b = wa::CreateBuffer(2, int(at + 2048), song::ac->SampleRate);
    song::ac->RenderRange(*b, at, at + 2048);
    at += 2048;
    e.tick(1, 0.01);
    EXPECT_NEAR(e.target, r.want, 1e-3) << r.dbfs << " " << r.gain;
  }
  // The level follows the target with the attack time going up, a quarter release going down.
  e.level = 0;
  proc->amp = 1;
  e.ps[4].V = 1 / 3.0;
  e.tick(1, 0.01);
  EXPECT_NEAR(e.level, 1 - std::exp(-0.01 / notes::xa4Attack(e.ps[0].V)), 1e-9);
  e.level = 1;
  proc->amp = float(std::pow(10.0, -24 / 20.0));
  auto b = wa::CreateBuffer(2, int(at + 2048), song::ac->SampleRate);
  song::ac->RenderRange(*b, at, at + 2048);
  e.tick(1, 0.01);
  EXPECT_NEAR(e.level, 1 + (e.target - 1) * (1 - std::exp(-0.01 / (0.25 * notes::xa4Fall(e.ps[3].V)))), 1e-9);
  // Notes are ignored while following.
  e.note(true, 0);
  e.tick(1, 0.01);
  EXPECT_EQ(e.held, 0);
  EXPECT_TRUE(e.pend.empty());
  // The sound passes through unchanged.
  EXPECT_EQ(d->inst->input, d->inst->output);
}

TEST_F(ModsTest, BothModulatorsMoveATestDevicesKeyThroughThePass) {
  auto q = add("tq-1");
  add("xl-6");
  add("xa-4");
  auto& l = *lfo[0];
  auto& e = *env[0];
  l.P = {3, false, 0};
  l.ps[0].V = 0;
  l.ps[1].V = 0.4;
  l.src->tg.push_back(tgt(q, "cut", 0.5));
  e.ps[0].V = 0;  // attack 1 ms
  e.ps[2].V = 1;
  e.src->tg.push_back(tgt(q, "res", -0.5));
  // A note through the channel's tap reaches the envelope.
  mod::modNoteDevs(song::devsOf(*t), true, fakeClock());
  pass();
  EXPECT_NEAR(knobs()[0]->cut, 0.5 + 0.4 * 0.5, 1e-9);
  EXPECT_NEAR(knobs()[0]->res, 0.5 - 0.5, 1e-9);
  mod::modNoteDevs(song::devsOf(*t), false, fakeClock());
  for (int i = 0; i < 30; i++) pass();
  EXPECT_NEAR(knobs()[0]->res, 0.5, 1e-4);
}

TEST_F(ModsTest, SavedSettingsRoundTrip) {
  auto a = add("xl-6");
  auto& l = *lfo[0];
  l.P = {4, false, 2};
  l.ps[0].V = 0.3;
  l.ps[3].V = 0.2;
  l.bypass = true;
  auto q = add("tq-1");
  l.src->tg.push_back(tgt(q, "cut", 0.3));
  pass();
  std::string saved = params(a);
  EXPECT_EQ(saved,
            "{\"rate\":0.3,\"depth\":0.8,\"phase\":0,\"smooth\":0.2,\"state\":\"{\\\"Shape\\\":4,\\\"Sync\\\":false,"
            "\\\"Retrig\\\":2}\",\"targets\":\"[{\\\"dev\\\":1,\\\"k\\\":\\\"cut\\\",\\\"amt\\\":0.3}]\",\"bypass\":true}");
  auto b = withSettings("xl-6", saved);
  EXPECT_EQ(lfo[1]->P.Shape, 4);
  EXPECT_FALSE(lfo[1]->P.Sync);
  EXPECT_TRUE(lfo[1]->bypass);
  EXPECT_TRUE(lfo[1]->pn.fr->byp->On);
  EXPECT_EQ(lfo[1]->src->tg.size(), 1u);
  EXPECT_EQ(lfo[1]->text(0), "rate 0.16hz");
  // Defaults keep the state and the targets.
  b->inst->setParams(*b->inst->defaults());
  EXPECT_EQ(lfo[1]->P.Shape, 4);
  EXPECT_EQ(lfo[1]->src->tg.size(), 1u);
  EXPECT_EQ(lfo[1]->ps[0].V, 0.3);  // the saved values are the new device's defaults
  EXPECT_FALSE(lfo[1]->bypass);

  auto c = add("xa-4");
  env[0]->setMode(1);
  env[0]->ps[4].V = 0.9;
  std::string es = params(c);
  EXPECT_NE(es.find("\"state\":\"{\\\"Mode\\\":1}\""), std::string::npos) << es;
  withSettings("xa-4", es);
  EXPECT_EQ(env[1]->P.Mode, 1);
  EXPECT_EQ(env[1]->ps[4].V, 0.9);
  EXPECT_FALSE(env[1]->pn.fr->vals[4]->Hidden);
}

TEST_F(ModsTest, BadSettingsAreIgnored) {
  add("xl-6");
  auto& l = *lfo[0];
  l.P = {1, true, 1};
  // (state text, shape, sync, retrigger mode afterwards)
  const std::vector<std::tuple<std::string, int, bool, int>> rows = {
      {"{\"Shape\":6}", 1, true, 1},          {"{\"Shape\":2}", 2, false, 0},
      {"{\"shape\":3,\"sync\":true}", 3, true, 0}, {"{\"Retrig\":3}", 3, true, 0},
      {"{\"Shape\":-1}", 3, true, 0},          {"{\"Shape\":1.5}", 3, true, 0},
      {"{\"Shape\":\"2\"}", 3, true, 0},       {"{\"Sync\":1}", 3, true, 0},
      {"not json", 3, true, 0},                {"[1,2]", 3, true, 0},
      {"{\"Shape\":1e300}", 3, true, 0},       {"{\"Shape\":5,\"Other\":[1]}", 5, false, 0}};
  for (auto& [text, shape, sync, retrig] : rows) {
    auto o = base::newObj();
    o->Set("state", text);
    l.set(*o);
    EXPECT_EQ(l.P.Shape, shape) << text;
    EXPECT_EQ(l.P.Sync, sync) << text;
    EXPECT_EQ(l.P.Retrig, retrig) << text;
  }
  // Numbers that are not finite, values of other types, nine targets.
  auto o = base::newObj();
  o->Set("rate", std::nan(""));
  o->Set("depth", INFINITY);
  o->Set("phase", "0.5");
  o->Set("smooth", 7.0);
  o->Set("bypass", 1.0);
  o->Set("targets", "[" + std::string(8 * 25, ' ') + "]");
  std::string nine = "[";
  for (int i = 0; i < 9; i++) nine += std::string(i ? "," : "") + "{\"dev\":0,\"k\":\"cut\",\"amt\":0.1}";
  o->Set("targets", nine + "]");
  l.set(*o);
  EXPECT_EQ(l.ps[0].V, 10 / 26.0);
  EXPECT_EQ(l.ps[1].V, 0.8);
  EXPECT_EQ(l.ps[2].V, 0);
  EXPECT_EQ(l.ps[3].V, 1);
  EXPECT_FALSE(l.bypass);
  EXPECT_EQ(l.src->tg.size(), 8u);
  auto bad = base::newObj();
  bad->Set("targets", "{\"k\":\"cut\"}");
  l.set(*bad);
  EXPECT_EQ(l.src->tg.size(), 8u);

  add("xa-4");
  auto& e = *env[0];
  for (auto* s : {"{\"Mode\":2}", "{\"Mode\":-1}", "{\"Mode\":0.5}", "{\"Mode\":true}", "{\"Mode\":1e300}", "x"}) {
    auto r = base::newObj();
    r->Set("state", s);
    r->Set("attack", std::nan(""));
    e.set(*r);
    EXPECT_EQ(e.P.Mode, 0) << s;
    EXPECT_EQ(e.ps[0].V, 0.3) << s;
  }
  auto r = base::newObj();
  r->Set("state", "{\"mode\":1}");
  e.set(*r);
  EXPECT_EQ(e.P.Mode, 1);
  // An empty record changes nothing.
  e.set(*base::newObj());
  EXPECT_EQ(e.P.Mode, 1);
}

TEST_F(ModsTest, Randomize) {
  add("xl-6");
  add("xa-4");
  auto& l = *lfo[0];
  auto& e = *env[0];
  l.P.Retrig = 2;
  for (int i = 0; i < 200; i++) {
    l.randomize();
    EXPECT_EQ(l.P.Retrig, 2);
    if (l.P.Sync) {
      double k = l.ps[0].V * 26;
      EXPECT_NEAR(k, std::round(k), 1e-9);
      EXPECT_TRUE(k >= 4 && k <= 19.0001);
    } else {
      EXPECT_TRUE(l.ps[0].V >= 0.2 && l.ps[0].V <= 0.7);
    }
    EXPECT_TRUE(l.ps[1].V >= 0.3 && l.ps[1].V <= 1);
    double ph = l.ps[2].V * 4;
    EXPECT_NEAR(ph, std::round(ph), 1e-12);
    if (l.P.Shape < 3) EXPECT_EQ(l.ps[3].V, 0);
    else EXPECT_TRUE(l.ps[3].V == 0 || (l.ps[3].V >= 0.1 && l.ps[3].V <= 0.5));
  }
  e.ps[4].V = 0.77;
  e.randomize();
  EXPECT_EQ(e.ps[4].V, 0.77);  // notes mode leaves the gain
  e.setMode(1);
  double d = e.ps[1].V, s = e.ps[2].V;
  e.randomize();
  EXPECT_EQ(e.ps[1].V, d);
  EXPECT_EQ(e.ps[2].V, s);
  EXPECT_TRUE(e.ps[4].V >= 0.2 && e.ps[4].V <= 0.6);
}

// ---- panels ----

struct ModsPaint : ModsBase<PaintFixture> {
  // A window wide enough for a whole device frame.
  void SetUp() override {
    ModsBase<PaintFixture>::SetUp();
    ui::hooks.winSize = [](double& w, double& h) { w = 1000, h = 600; };
    ui::ui.body->R = {0, 0, 1000, 600};
  }
  devices::DeviceP place(const std::string& code) {
    auto d = add(code);
    d->fr->R = {0, 0, 900, 300};
    ui::ui.body->Add(d->fr);
    if (d->inst->layout) d->inst->layout();
    ui::ui.layoutDone();
    return d;
  }
  // The canvas's origin in window pixels, known after a paint.
  static ui::pt origin(const devices::fxShell& fr) { return {fr.cv->ax, fr.cv->ay}; }
};

TEST_F(ModsPaint, LfoPanel) {
  auto d = place("xl-6");
  auto& l = *lfo[0];
  auto q = add("tq-1");
  l.src->tg.push_back(tgt(q, "cut", 0.5));
  l.P.Shape = 3;  // square: flat runs at +depth and -depth
  l.tick(1, 0);
  auto px = paint(900, 300);
  auto o = origin(*l.pn.fr);
  const double W = l.pn.W, H = l.pn.H, bw = W - 352, bh = H - 88, yc = 24 + bh / 2, A = bh / 2 - 4;
  EXPECT_EQ(W, l.pn.fr->cv->R.W);
  int X = int(o.x), Y = int(o.y);
  // The wave's top run in the line colour, the depth guide under it in the second accent.
  EXPECT_GT(px.count(X + 20, Y + int(yc - A * 0.8) - 1, X + 60, Y + int(yc - A * 0.8) + 2, ui::pal[5], 30), 20);
  EXPECT_GT(px.count(X + int(8 + bw * 0.75 + 10), Y + int(yc + A * 0.8) - 1, X + int(8 + bw * 0.75 + 50),
                     Y + int(yc + A * 0.8) + 2, ui::pal[5], 30),
            20);
  // The menu: the selected shape in the text colour, others muted.
  const int mx = X + int(W - 328);
  EXPECT_GT(px.count(mx, Y + 32 + 48 - 10, mx + 50, Y + 32 + 48 + 2, ui::pal[6], 30), 5);
  EXPECT_EQ(px.count(mx, Y + 32 - 10, mx + 50, Y + 32 + 2, ui::pal[6], 30), 0);
  EXPECT_GT(px.count(mx, Y + 32 - 10, mx + 50, Y + 32 + 2, ui::pal[9], 30), 5);
  // "sync" lit in the first accent.
  EXPECT_GT(px.count(mx, Y + 32 + 112 - 10, mx + 30, Y + 32 + 112 + 2, ui::pal[0], 30), 5);
  // The target list shows its row.
  EXPECT_GT(px.inked(X + int(W - 216), Y + 20, X + int(W - 8), Y + 40), 20);

  // Hits: a shape row, the sync switch, a retrigger row; a drag on the curve sets phase and depth.
  auto at = [&](double x, double y) { click(X + x, Y + y); };
  at(W - 320, 32 + 16 * 1 - 4);
  EXPECT_EQ(l.P.Shape, 1);
  at(W - 320, 32 + 16 * 7 - 4);
  EXPECT_FALSE(l.P.Sync);
  EXPECT_EQ(l.ps[0].V, 0.5);
  EXPECT_EQ(l.pn.fr->vals[0]->S, "rate 0.63hz");
  at(W - 320, 32 + 16 * 11 - 4);
  EXPECT_EQ(l.P.Retrig, 2);
  at(W - 320, 32 + 16 * 6 - 4);  // the empty row does nothing
  EXPECT_EQ(l.P.Shape, 1);
  EXPECT_FALSE(l.P.Sync);
  drag(X + 8 + bw / 4, Y + yc - A / 2, X + 8 + bw * 0.75, Y + yc + A * 0.25);
  EXPECT_NEAR(l.ps[2].V, 0.5, 0.01);
  EXPECT_NEAR(l.ps[1].V, 0.25, 0.01);
  // Below the curve box: the smoothing strip, up by 120 px is the whole range.
  drag(X + 100, Y + H - 30, X + 100, Y + H - 30 - 60);
  EXPECT_NEAR(l.ps[3].V, 0.5, 0.01);
  // The wheel steps the rate by 0.02 when free.
  move(X + 100, Y + yc);
  wheel(0, 100);
  EXPECT_NEAR(l.ps[0].V, 0.48, 1e-9);
  // The target list takes its own presses: the delete cross.
  at(W - 216 + 208 - 5, 12 + 8 + 10);
  EXPECT_TRUE(l.src->tg.empty());
  (void)d;
}

TEST_F(ModsPaint, EnvelopePanel) {
  auto d = place("xa-4");
  auto& e = *env[0];
  auto px = paint(900, 300);
  auto o = origin(*e.pn.fr);
  const double W = e.pn.W, H = e.pn.H, bw = W - 352, bh = H - 40;
  int X = int(o.x), Y = int(o.y);
  // The geometry of the default envelope.
  const double Ta = notes::xa4Attack(0.3), Td = notes::xa4Fall(0.45), Tr = Td, T = Ta + Td + Tr;
  const double k = (bw - 16) / (1.35 * T), x0 = 16, xa = x0 + Ta * k, xd = xa + Td * k, xs = xd + 0.35 * T * k;
  const double top = 32, bottom = 24 + bh - 8, ys = bottom - 0.6 * (bottom - top);
  // The sustain line in the third accent, at its height between xd and xs.
  int mid = int((xd + xs) / 2);
  EXPECT_GT(px.count(X + mid - 10, Y + int(ys) - 1, X + mid + 10, Y + int(ys) + 2, ui::pal[2], 30), 10);
  // The attack slope in the first accent, halfway up.
  double ax = (x0 + xa) / 2, ay = (bottom + top) / 2;
  EXPECT_GT(px.count(X + int(ax) - 3, Y + int(ay) - 3, X + int(ax) + 4, Y + int(ay) + 4, ui::pal[0], 40), 2);
  // The mode menu: "notes adsr" selected.
  const int mx = X + int(W - 328);
  EXPECT_GT(px.count(mx, Y + 22, mx + 60, Y + 34, ui::pal[6], 30), 5);
  EXPECT_GT(px.count(mx, Y + 38, mx + 60, Y + 50, ui::pal[9], 30), 5);
  // The header line.
  EXPECT_GT(px.count(X + 8, Y + 6, X + 200, Y + 18, ui::pal[5], 30), 20);
  // The sustain handle dragged up to the top.
  drag(X + mid, Y + ys, X + mid, Y + top);
  EXPECT_NEAR(e.ps[2].V, 1, 0.01);
  EXPECT_EQ(e.pn.fr->vals[2]->S, "sustain 100%");
  // The attack handle dragged right by 240 px adds 1 (clamped).
  drag(X + xa, Y + top, X + xa + 48, Y + top);
  EXPECT_NEAR(e.ps[0].V, 0.5, 0.01);
  // The wheel lowers the sustain.
  move(X + 100, Y + 100);
  wheel(0, 100);
  EXPECT_NEAR(e.ps[2].V, 0.98, 0.01);
  // The mode row: follower; the same row again does nothing; the gain drag moves the gain.
  e.level = 0.5;
  click(X + W - 320, Y + 32 + 16 - 4);
  EXPECT_EQ(e.P.Mode, 1);
  EXPECT_EQ(e.level, 0);
  e.level = 0.4;
  click(X + W - 320, Y + 32 + 16 - 4);
  EXPECT_EQ(e.level, 0.4);
  EXPECT_FALSE(e.pn.fr->vals[4]->Hidden);
  drag(X + 100, Y + 100, X + 100, Y + 100 - 80);
  EXPECT_NEAR(e.ps[4].V, 1 / 3.0 + 0.5, 0.01);
  e.level = 0.5;
  px = paint(900, 300);
  // The follower's dot at the level, in the text colour.
  const double b2 = 24 + bh - 8, t2 = 32, F = 8 + bw;
  EXPECT_TRUE(px.is(X + int(F - 72), Y + int(b2 - 0.5 * (b2 - t2)), ui::pal[6], 40));
  (void)d;
}

TEST_F(ModsPaint, FrameButtonsKeysAndTheTargetList) {
  place("xl-6");
  auto& l = *lfo[0];
  auto q = add("tq-1");
  l.src->tg.push_back(tgt(q, "cut", 0.2));
  auto& fr = *l.pn.fr;
  paint(1000, 300);
  // The bar: value texts in order, the map button, bypass.
  const std::vector<std::string> texts = {"rate 1/4", "depth 80%", "phase 0\u00b0", "smooth 0"};
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(fr.vals[i]->S, texts[i]);
  EXPECT_EQ(fr.extra[0]->S, "map");
  EXPECT_EQ(fr.extra[0]->Title.rfind("map: click, then click a parameter", 0), 0u);
  EXPECT_EQ(fr.byp->Title, "bypass: stop moving the targets, they go back to where you set them");
  EXPECT_TRUE(fr.rnd->Hidden);
  click(fr.byp->ax + 5, fr.byp->ay + 5);
  EXPECT_TRUE(l.bypass);
  EXPECT_TRUE(fr.byp->On);
  // A value text's wheel moves the rate by one division.
  move(fr.vals[0]->ax + 5, fr.vals[0]->ay + 5);
  wheel(0, 100);
  EXPECT_EQ(fr.vals[0]->S, "rate 1/4t");
  // Arrow keys on the stage: depth up and down, phase left and right, a tenth with shift.
  auto o = origin(fr);
  click(o.x + 300, o.y + 60);
  ui::ui.focus = l.pn.fr->stage;
  const double d0 = l.ps[1].V, p0 = l.ps[2].V;
  key("ArrowUp");
  EXPECT_NEAR(l.ps[1].V, d0 + 0.02, 1e-12);
  key("ArrowRight", true);
  EXPECT_NEAR(l.ps[2].V, p0 + 0.002, 1e-12);
  // The list: a press on the amount starts a drag, the release asks for one undo step; a double
  // click puts the amount back to a half.
  const double W = l.pn.W, rowY = 12 + 8 + 10;
  base::changeMark = false;
  drag(o.x + W - 216 + 104, o.y + rowY, o.x + W - 216 + 104 + 40, o.y + rowY);
  EXPECT_NEAR(l.src->tg[0].amt, 0.2 + 40.0 / (208 - 48) * 2, 1e-9);
  EXPECT_TRUE(base::changeMark);
  click(o.x + W - 216 + 104, o.y + rowY);
  click(o.x + W - 216 + 104, o.y + rowY);
  EXPECT_EQ(l.src->tg[0].amt, 0.5);
  // The on switch at the row's left.
  click(o.x + W - 216 + 5, o.y + rowY);
  EXPECT_TRUE(l.src->tg[0].off);
  // Presses right of the curve box and left of the menu do nothing.
  const double sm = l.ps[3].V;
  click(o.x + W - 340, o.y + 150);
  EXPECT_TRUE(l.pn.drag.empty());
  EXPECT_EQ(l.ps[3].V, sm);
}

TEST_F(ModsPaint, EnvelopeTilesFollowTheMode) {
  place("xa-4");
  auto& e = *env[0];
  auto& v = e.pn.fr->vals;
  paint(1000, 300);
  // Notes mode: attack, decay, sustain, release in a row; gain hidden.
  for (size_t i = 1; i < 4; i++) EXPECT_GT(v[i]->R.X, v[i - 1]->R.X);
  EXPECT_TRUE(v[4]->Hidden);
  EXPECT_EQ(v[4]->Col(), ui::pal[1]);
  e.setMode(1);
  // Follower: the gain tile takes the place right after release.
  EXPECT_GT(v[4]->R.X, v[3]->R.X);
  EXPECT_NEAR(v[3]->R.X - v[0]->R.X, v[0]->R.W + 16, 1e-9);
  // Back to notes mode through saved settings keeps the run-time state.
  e.level = 0.7;
  auto o = base::newObj();
  o->Set("state", "{\"Mode\":0}");
  e.set(*o);
  EXPECT_EQ(e.P.Mode, 0);
  EXPECT_EQ(e.level, 0.7);
  EXPECT_TRUE(v[4]->Hidden);
}

// The texts of both panels where their layouts put them: the rate over the curve, the menu
// column's rows, the readings and the header; and the value texts' fixed widths.
TEST_F(ModsPaint, PanelTextsAndValueWidths) {
  using notestest::textCase;
  const ui::Font f = notestest::kitFont();
  const auto& pal = ui::pal;
  notestest::TextLog log;
  auto shot = [&] {
    log.watch(*c);
    paint(1000, 300);
    c->onFlush = nullptr;
  };
  place("xl-6");
  auto& l = *lfo[0];
  shot();
  {
    ui::El& cv = *l.pn.fr->cv;
    const double W = l.pn.W, mx = W - 328, bw = W - 352;
    std::vector<textCase> want = {{"1/4", f, pal[0], "left", 8 + bw / 2 + 4, 24 + 12},
                                  {"sync", f, pal[0], "left", mx, 32 + 16 * 7},
                                  {"free", f, pal[9], "left", mx + 48, 32 + 16 * 7},
                                  {"retrigger", f, pal[9], "left", mx, 32 + 16 * 8},
                                  {"sine  1/4 sync  out 0.00", f, pal[5], "left", 8, 16}};
    for (int r = 0; r < 6; r++) want.push_back({notes::xl6Shapes[r], f, r == 0 ? pal[6] : pal[9], "left", mx, 32.0 + 16 * r});
    for (int r = 0; r < 3; r++)
      want.push_back({notes::xl6Retrigs[r], f, r == 0 ? pal[6] : pal[9], "left", mx, 32.0 + 16 * (9 + r)});
    for (const auto& t : want) EXPECT_EQ(log.check(t, cv), "");
    // Free, retriggered on notes, bypassed.
    click(cv.ax + mx + 8, cv.ay + 32 + 16 * 7 - 4);
    click(cv.ax + mx + 8, cv.ay + 32 + 16 * 10 - 4);
    l.bypass = true;
    shot();
    for (const textCase& t : {textCase{"0.63hz", f, pal[0], "left", 8 + bw / 2 + 4, 24 + 12},
                              textCase{"free", f, pal[0], "left", mx + 48, 32 + 16 * 7},
                              textCase{"sync", f, pal[9], "left", mx, 32 + 16 * 7},
                              textCase{notes::xl6Retrigs[1], f, pal[6], "left", mx, 32 + 16 * 10},
                              textCase{std::string("sine  0.63hz  retrig ") + notes::xl6Retrigs[1] + "  out 0.00  bypassed", f,
                                       pal[5], "left", 8, 16}})
      EXPECT_EQ(log.check(t, cv), "");
    std::vector<double> w;
    for (auto& v : l.pn.fr->vals) w.push_back(v->R.W);
    EXPECT_EQ(w, (std::vector<double>{96, 88, 88, 80}));
  }
  ui::ui.body->Remove(l.pn.fr->d->el.get());
  place("xa-4");
  auto& e = *env[0];
  shot();
  ui::El& cv = *e.pn.fr->cv;
  const double mx = e.pn.W - 328;
  for (const textCase& t : {textCase{"notes adsr", f, pal[6], "left", mx, 32},
                            textCase{"audio follow", f, pal[9], "left", mx, 48},
                            textCase{"notes held 0", f, pal[9], "left", mx, 80},
                            textCase{"out 0%", f, pal[6], "left", mx, 96},
                            textCase{"notes adsr  12ms 138ms 60% 138ms", f, pal[5], "left", 8, 16}})
    EXPECT_EQ(log.check(t, cv), "");
  std::vector<double> w;
  for (size_t i = 0; i < 4; i++) w.push_back(e.pn.fr->vals[i]->R.W);
  EXPECT_EQ(w, (std::vector<double>{104, 96, 96, 104}));
  e.setMode(1);
  e.bypass = true;
  shot();
  EXPECT_EQ(e.pn.fr->vals[4]->R.W, 88);  // the gain, shown in this mode only
  for (const textCase& t : {textCase{"audio follow", f, pal[6], "left", mx, 48},
                            textCase{"in 0%", f, pal[1], "left", mx, 80},
                            textCase{"audio follow  up 12ms  down 138ms  bypassed", f, pal[5], "left", 8, 16}})
    EXPECT_EQ(log.check(t, cv), "");
}

}  // namespace
