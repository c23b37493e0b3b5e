// The tape: its processor against the reference model and on what it must do (the tape delay,
// the response at a low level, wear, bypass), and the device: texts, saved settings, the set
// step, the deck's gestures, on an offline context.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/distortion/distortion.h"
#include "builtin/distortion/lofi.h"
#include "builtin/distortion/rig.h"
#include "ui/ui.h"

using namespace distortion;
using qvtest::DistRig;
using qvtest::num;
using qvtest::parse;
using qvtest::text;

namespace {

struct xtSet {
  double warm, age;
  bool on;
};

// Settings switch to the next of `sets` every `every` quanta.
std::function<void(size_t, std::vector<double>&)> xtSets(xtProc& p, std::vector<xtSet> sets, size_t every) {
  return [&p, sets, every](size_t k, std::vector<double>& log) {
    const xtSet& s = sets[(k / every) % sets.size()];
    p.warm = s.warm, p.age = s.age, p.on = s.on;
    log.insert(log.end(), {s.warm, s.age, s.on ? 1.0 : 0.0});
  };
}

}  // namespace

TEST(Tape, MatchesTheModelAcrossSettingsRatesAndInputs) {
  QV_NEED_MODELS();
  const std::vector<xtSet> sets = {{0.5, 0.3, true}, {1, 1, true},    {0, 0, true},     {0.45, 0.35, true},
                                   {0.8, 0.7, false}, {0.2, 0.9, true}, {0.6, 0.55, true}, {1, 0, true}};
  struct Case {
    double sr;
    int inCh;
    double secs;
  } cases[] = {{44100, 2, 10}, {48000, 2, 10}, {48000, 1, 2}, {48000, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " channels");
    auto x = qvtest::noiseSinesSilence(c.sr, c.secs);
    xtProc p(c.sr, 77);
    auto r = qvtest::runProc(p, x, c.inCh, xtSets(p, sets, 37));
    EXPECT_EQ(r.allocs, 0);
    EXPECT_TRUE(qvtest::runModel("xt.py", {"run", qvtest::writeF64(x), qvtest::writeF64(r.log), qvtest::writeF64(r.draws),
                                           qvtest::writeF64(r.y), num(c.sr), std::to_string(c.inCh)}));
  }
}

TEST(Tape, AtAgeZeroItIsTheSaturatedInputOnTheTapeWithTheHeadBump) {
  QV_NEED_MODELS();
  // A -60 dBFS impulse: the saturator is linear there, so the response is that of the filters.
  for (double sr : {44100.0, 48000.0}) {
    for (double warm : {0.0, 0.5, 1.0}) {
      SCOPED_TRACE(testing::Message() << sr << " Hz, warm " << warm);
      std::vector<float> x(2 * 65536, 0.f);
      x[0] = x[1] = 1e-3f;
      xtProc p(sr, 3);
      auto r = qvtest::runProc(p, x, 2, xtSets(p, {{warm, 0, true}}, 1));
      std::vector<double> h(r.y.size() / 2);
      for (size_t i = 0; i < h.size(); i++) h[i] = r.y[2 * i];
      EXPECT_TRUE(qvtest::runModel("xt.py", {"resp", qvtest::writeF64(h), num(warm), num(sr), num(1e-3)}));
      // Nothing comes out before the tape brings it: 120 samples at 48 kHz, 110.25 at 44.1.
      const size_t first = sr == 48000 ? 120 : 110;
      for (size_t i = 0; i < first; i++) ASSERT_EQ(h[i], 0.0) << i;
      EXPECT_NE(h[first + (sr == 48000 ? 0 : 1)], 0.0);
    }
  }
}

TEST(Tape, WearGrowsWithAgeAndStaysInsideTheRing) {
  struct Case {
    double age;
    bool dips;
  } cases[] = {{0, false}, {0.3, false}, {0.5, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    xtProc p(48000, 11);
    auto x = qvtest::noise(2 * 48000 * 20, 2, 0.3f);
    double lo = 1e9, hi = -1e9, minDrop = 1;
    qvtest::runProc(p, x, 2, xtSets(p, {{0.5, c.age, true}}, 1), [&](size_t) {
      minDrop = std::min(minDrop, p.dropT);
      // The read lag over the coming quantum's flutter phase.
      const double a2 = c.age * c.age, D = 0.0025 * 48000 + a2 * 0.0012 * 48000 * (0.7 * std::sin(2 * M_PI * 0.55 * p.t) + 0.6 * p.drift);
      lo = std::min(lo, D - a2 * 0.00015 * 48000), hi = std::max(hi, D + a2 * 0.00015 * 48000);
    });
    EXPECT_EQ(minDrop < 1, c.dips) << "dropouts only above age 0.5";
    if (c.dips) {
      EXPECT_GE(minDrop, 0.7);
    }
    EXPECT_GE(lo, 37.9);
    EXPECT_LE(hi, 202.1);
    if (c.age == 0) {
      EXPECT_NEAR(lo, 120, 1e-9);
    }
  }
  EXPECT_NEAR(xtCorner(0.3), 11400, 50);
  EXPECT_NEAR(xtCorner(1), 3960, 0.5);
}

TEST(Tape, BypassPassesTheInputAndTheTapeComesBackAtOnce) {
  auto x = qvtest::noise(2 * 48000, 4, 0.5f);
  xtProc p(48000, 5);
  // Bypassed for 100 quanta, then on.
  auto r = qvtest::runProc(p, x, 2, [&](size_t k, std::vector<double>&) { p.on = k >= 100; });
  for (size_t i = 0; i < 100 * 128 * 2; i++) ASSERT_EQ(r.y[i], x[i]) << i;
  // On again at age 0: the first sample is the input of 120 samples before, which the bypass
  // kept on the ring, through the first step of the two poles: the delay is back at once.
  xtProc q(48000, 5);
  auto s = qvtest::runProc(q, x, 2, [&](size_t k, std::vector<double>&) { q.on = k >= 100, q.age = 0; });
  const double c = 1 - std::exp(-2 * M_PI * 18000 / 48000.0);
  const size_t n = 100 * 128;
  EXPECT_NEAR(s.y[2 * n], c * c * x[2 * (n - 120)], 1e-7);
  EXPECT_NEAR(s.y[2 * n + 1], c * c * x[2 * (n - 120) + 1], 1e-7);
  // No input channel: both outputs silent, nothing runs.
  xtProc z(48000, 5);
  auto e = qvtest::runProc(z, x, 0, {});
  for (float v : e.y) ASSERT_EQ(v, 0.f);
  EXPECT_EQ(z.t, 0);
}

TEST(Tape, RandomSettingsOverHardInputStayFinite) {
  auto x = qvtest::hardInput(48000, 8);
  xtProc p(48000, 21);
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> u(0, 1);
  auto r = qvtest::runProc(p, x, 2, [&](size_t, std::vector<double>&) {
    p.warm = u(gen), p.age = u(gen), p.on = u(gen) > 0.1;
  });
  for (float v : r.y) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(r.allocs, 0);
}

// ---- the device ----

namespace {
void fire(const ui::ElP& el, const char* name) {
  ui::Ev e = ui::ui.ev(name);
  ui::ui.dispatch(e, el, false);
}
}  // namespace

TEST(TapeDevice, ANewTapeSendsItsDefaultsAndSavesThemInOrder) {
  DistRig r("xc-60");
  ASSERT_TRUE(r.in);
  auto d = xc60Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "tape");
  EXPECT_EQ(d->pushes, 1);
  EXPECT_EQ(text(r.in->getParams()), R"({"warm":0.5,"age":0.3,"bypass":false})");
  EXPECT_EQ(text(r.in->defaults()), R"({"warm":0.5,"age":0.3,"bypass":false})");
  // The creation settings reach the processor before its first quantum.
  DistRig s("xc-60", parse(R"({"warm":0.8,"age":0.1})"));
  s.ac->StartRendering();
  auto e = xc60Of(*s.in);
  EXPECT_EQ(e->pushes, 1);
  EXPECT_EQ(e->proc->warm, 0.8);
  EXPECT_EQ(e->proc->age, 0.1);
  EXPECT_TRUE(e->proc->on);
  EXPECT_EQ(xcWarmText(0.5), "warm 50%");
  EXPECT_EQ(xcAgeText(0.3), "age 30%   11.4 khz");
  EXPECT_EQ(xcAgeText(1), "age 100%   4.0 khz");
  // The glow at g 0.375 lies a sixteenth of the way from the dark orange to the bright one.
  EXPECT_EQ(xcGlow(0.375), ui::mix("#9A2A00", "#FF5A00", 0.0625));
}

TEST(TapeDevice, SavedSettingsComeBackByteForByte) {
  const char* s = R"({"warm":0.45,"age":0.35,"bypass":true})";
  DistRig a("xc-60", parse(s));
  EXPECT_EQ(text(a.in->getParams()), R"({"warm":0.45,"age":0.35,"bypass":false})") << "a preset sets the values";
  a.in->setParams(*parse(s));
  EXPECT_EQ(text(a.in->getParams()), s);
  DistRig b("xc-60");
  b.in->setParams(*a.in->getParams());
  EXPECT_EQ(text(b.in->getParams()), s);
  EXPECT_TRUE(xc60Of(*b.in)->bypB->On);
}

TEST(PadDevices, SetParamsTable) {
  struct Case {
    const char* code;
    const char* json;
    const char* want;
    int sends;
  } cases[] = {
      {"xc-60", R"({})", R"({"warm":0.5,"age":0.3,"bypass":false})", 0},
      {"xc-60", R"({"bypass":true})", R"({"warm":0.5,"age":0.3,"bypass":true})", 1},
      {"xc-60", R"({"warm":"hot","age":0.7})", R"({"warm":0.5,"age":0.7,"bypass":false})", 1},
      {"xc-60", R"({"warm":1.5,"age":-2,"bypass":false})", R"({"warm":1,"age":0,"bypass":false})", 3},
      {"xc-60", R"({"warm":1e308,"age":-1e308})", R"({"warm":1,"age":0,"bypass":false})", 2},
      {"xc-60", R"({"warm":true,"bypass":1})", R"({"warm":0.5,"age":0.3,"bypass":false})", 0},
      {"xn-1", R"({})", R"({"dust":0.4,"grit":0.4,"bypass":false})", 0},
      {"xn-1", R"({"bypass":true})", R"({"dust":0.4,"grit":0.4,"bypass":true})", 1},
      {"xn-1", R"({"grit":1.5})", R"({"dust":0.4,"grit":1,"bypass":false})", 1},
      {"xn-1", R"({"dust":"lots","grit":-1,"bypass":"yes"})", R"({"dust":0.4,"grit":0,"bypass":false})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.json);
    DistRig r(c.code);
    padDev* d = c.code == std::string("xc-60") ? static_cast<padDev*>(xc60Of(*r.in).get()) : xn1Of(*r.in).get();
    const int before = d->pushes;
    r.in->setParams(*parse(c.json));
    EXPECT_EQ(text(r.in->getParams()), c.want);
    EXPECT_EQ(d->pushes - before, c.sends);
  }
  // Not-numbers and infinities written by other programs count as missing.
  for (const char* code : {"xc-60", "xn-1"}) {
    DistRig r(code);
    base::Obj o;
    auto keys = r.in->getParams();
    for (auto& k : keys->kv) o.Set(k.K, k.K == "bypass" ? base::Value(std::nan("")) : base::Value(INFINITY));
    const std::string before = text(keys);
    r.in->setParams(o);
    EXPECT_EQ(text(r.in->getParams()), before) << code;
    base::Obj n;
    for (auto& k : keys->kv) n.Set(k.K, std::nan(""));
    r.in->setParams(n);
    EXPECT_EQ(text(r.in->getParams()), before) << code;
  }
}

TEST(PadDevices, DragWheelDoubleClickAndKeys) {
  // The drag laws: tape up raises warm by 1/200 a unit, right raises age by 1/400; dust right
  // raises dust by 1/400, up raises grit by 1/200.
  struct Case {
    const char* code;
    double dx, dy, v0, v1;
  } cases[] = {
      {"xc-60", 0, -20, 0.6, 0.3},  {"xc-60", 40, 0, 0.5, 0.4},  {"xc-60", 400, -400, 1, 1},
      {"xn-1", 40, 0, 0.5, 0.4},    {"xn-1", 0, -20, 0.4, 0.5},  {"xn-1", -800, 400, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " by " << c.dx << ", " << c.dy);
    DistRig r(c.code);
    padDev* d = c.code == std::string("xc-60") ? static_cast<padDev*>(xc60Of(*r.in).get()) : xn1Of(*r.in).get();
    ui::Ev e = ui::ui.ev("pointerdown");
    e.X = 100, e.Y = 100;
    ui::ui.dispatch(e, d->box, false);
    ASSERT_TRUE(d->drag);
    const int before = d->pushes;
    ui::Ev m = ui::ui.ev("pointermove");
    m.X = 100 + c.dx, m.Y = 100 + c.dy;
    ui::ui.dispatch(m, d->box, false);
    EXPECT_NEAR(d->ps[0].V, c.v0, 1e-12);
    EXPECT_NEAR(d->ps[1].V, c.v1, 1e-12);
    EXPECT_EQ(d->pushes - before, 2) << "every move sends both";
    fire(d->box, "pointerup");
    EXPECT_FALSE(d->drag);
    // The wheel turns parameter 0 down by its fine amount; a double click resets both.
    ui::Ev w = ui::ui.ev("wheel");
    w.Fine = 0.1;
    ui::ui.dispatch(w, d->box, false);
    EXPECT_TRUE(w.prevented);
    EXPECT_NEAR(d->ps[0].V, std::max(0.0, c.v0 - 0.1), 1e-12);
    fire(d->box, "dblclick");
    EXPECT_EQ(d->ps[0].V, d->ps[0].Def);
    EXPECT_EQ(d->ps[1].V, d->ps[1].Def);
  }
  // A press with another button starts no drag.
  DistRig r("xc-60");
  auto d = xc60Of(*r.in);
  ui::Ev e = ui::ui.ev("pointerdown");
  e.Button = 2;
  ui::ui.dispatch(e, d->box, false);
  EXPECT_FALSE(d->drag);
  EXPECT_FALSE(e.stopped) << "and is not stopped";
  fire(d->bypB, "click");
  EXPECT_TRUE(d->bypass);
  EXPECT_TRUE(d->bypB->On);
}
