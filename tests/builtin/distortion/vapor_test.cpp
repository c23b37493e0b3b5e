// The vapor tape: its processor against the reference model and on what it must do (the plain
// delay at slow 0, the pitch at slow 1, the stop and its release), the wash room's response and
// gains, and the device: texts, saved settings, the set step, back and randomize, the stage's
// zones and gestures, on an offline context.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/distortion/distortion.h"
#include "builtin/distortion/lofi.h"
#include "builtin/distortion/rig.h"
#include "ui/ui.h"
#include "wa/nodes.h"

using namespace distortion;
using qvtest::DistRig;
using qvtest::num;
using qvtest::parse;
using qvtest::text;

namespace {

struct xjSet {
  double slow, wow, haze;
  bool stop, on;
};

std::function<void(size_t, std::vector<double>&)> xjSets(xj2Proc& p, std::vector<xjSet> sets, size_t every) {
  return [&p, sets, every](size_t k, std::vector<double>& log) {
    const xjSet& s = sets[(k / every) % sets.size()];
    p.slow = s.slow, p.wow = s.wow, p.haze = s.haze, p.stop = s.stop, p.on = s.on;
    log.insert(log.end(), {s.slow, s.wow, s.haze, s.stop ? 1.0 : 0.0, s.on ? 1.0 : 0.0});
  };
}

std::vector<double> left(const std::vector<float>& y, size_t from = 0) {
  std::vector<double> l;
  for (size_t i = from; 2 * i < y.size(); i++) l.push_back(y[2 * i]);
  return l;
}

}  // namespace

TEST(VaporTape, MatchesTheModelAcrossSettingsRatesAndInputs) {
  QV_NEED_MODELS();
  // The stop is held for 300 quanta (0.8 s) and released, once at each rate.
  const std::vector<xjSet> sets = {{0.45, 0.4, 0.4, false, true}, {1, 1, 1, false, true}, {0, 0, 0, false, true},
                                   {0.45, 0.4, 0.4, true, true},  {0.3, 0.7, 0.2, false, false}, {0.7, 0.5, 0.6, false, true}};
  struct Case {
    double sr;
    int inCh;
    double secs;
  } cases[] = {{44100, 2, 10}, {48000, 2, 10}, {48000, 1, 3}, {48000, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " channels");
    auto x = qvtest::noiseSinesSilence(c.sr, c.secs);
    xj2Proc p(c.sr, 19);
    auto r = qvtest::runProc(p, x, c.inCh, xjSets(p, sets, 300));
    EXPECT_EQ(r.allocs, 0);
    EXPECT_TRUE(qvtest::runModel("xj.py", {"run", qvtest::writeF64(x), qvtest::writeF64(r.log), qvtest::writeF64(r.draws),
                                           qvtest::writeF64(r.y), num(c.sr), std::to_string(c.inCh)}));
  }
}

TEST(VaporTape, AtSlowZeroItIsTheTapeDelayedThroughTheHaze) {
  for (double sr : {44100.0, 48000.0}) {
    SCOPED_TRACE(sr);
    auto x = qvtest::noise(2 * size_t(sr), 6, 0.3f);
    xj2Proc p(sr, 2);
    auto r = qvtest::runProc(p, x, 2, xjSets(p, {{0, 0, 0, false, true}}, 1));
    // haze 0: no hiss, no drive, two poles at 16.6 kHz over 0.72 times the input 64 + e/2 back.
    const size_t d = 64 + size_t(std::floor(0.06 * sr)) / 2;
    const double kh = 1 - std::exp(-2 * M_PI * 16600 / sr);
    double a = 0, b = 0, err = 0;
    for (size_t i = 0; i < r.y.size() / 2; i++) {
      const double in = i >= d ? x[2 * (i - d)] : 0;
      // The half-sample of an odd window lies between two samples.
      const double in2 = i >= d + 1 ? x[2 * (i - d - 1)] : 0;
      const double e = std::floor(0.06 * sr), f = e / 2 - std::floor(e / 2);
      a += (std::tanh(0.72 * (in * (1 - f) + in2 * f)) - a) * kh;
      b += (a - b) * kh;
      err = std::max(err, std::fabs(b - r.y[2 * i]));
    }
    EXPECT_LT(err, 1e-6);
  }
}

TEST(VaporTape, SlowOnePitchesSevenSemitonesDown) {
  QV_NEED_MODELS();
  xj2Proc p(48000, 4);
  auto x = qvtest::sine(48000, 4, 440, 0.3);
  auto r = qvtest::runProc(p, x, 2, xjSets(p, {{1, 0, 0.4, false, true}}, 1));
  EXPECT_TRUE(qvtest::runModel("xj.py", {"peak", qvtest::writeF64(left(r.y, 48000)), num(48000), num(293.66), num(20)}));
}

TEST(VaporTape, TheStopHaltsTheTapeAndTheReleaseSpinsItUp) {
  QV_NEED_MODELS();
  const double sr = 48000;
  auto x = qvtest::sine(sr, 6, 440, 0.3);
  const size_t at = 2 * 48000 / 128;  // the stop from quantum 750 (2 s), released at 4 s
  xj2Proc p(sr, 4);
  double spinAt[2] = {0, 0};
  auto r = qvtest::runProc(
      p, x, 2,
      [&](size_t k, std::vector<double>&) {
        p.slow = 0.45, p.wow = 0.4, p.haze = 1;
        p.stop = k >= at && k < 2 * at;
      },
      [&](size_t k) {
        if (k == 2 * at) spinAt[0] = p.spin;
        if (k == 2 * at + size_t(0.36 * sr / 128)) spinAt[1] = p.spin;
      });
  // After 0.9 s only the hiss of the haze stage.
  EXPECT_LT(20 * std::log10(qvtest::rmsOf(r.y, at * 128 + size_t(0.92 * sr), 2 * at * 128)), -40);
  EXPECT_NEAR(spinAt[0], 0.2 + 128 / (0.45 * sr), 1e-9) << "the release restarts at a fifth of the speed";
  EXPECT_NEAR(spinAt[1], 1, 0.01) << "and is at full speed 0.36 s later";
  // The stop slows the two taps with the tape: the pitch falls from 368 Hz, never up, no click.
  std::vector<double> y = left(r.y);
  y.resize(3 * size_t(sr));
  EXPECT_TRUE(qvtest::runModel("xj.py", {"stop", qvtest::writeF64(y), num(sr), std::to_string(at * 128)}));
}

TEST(VaporTape, BypassIsExactAndTheTapeWaits) {
  auto x = qvtest::noise(2 * 48000, 4, 0.5f);
  xj2Proc p(48000, 5);
  auto r = qvtest::runProc(p, x, 2, xjSets(p, {{0.45, 0.4, 0.4, false, false}}, 1));
  for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(r.y[i], x[i]) << i;
  EXPECT_EQ(p.w, 0);
  EXPECT_EQ(p.t, 0);
  // No input channels: the tape records silence and the output is the haze's hiss alone.
  xj2Proc q(48000, 5);
  auto s = qvtest::runProc(q, x, 0, xjSets(q, {{0.45, 0.4, 1, false, true}}, 1));
  EXPECT_LT(qvtest::rmsOf(s.y, 0, x.size() / 2), 0.01);
}

TEST(VaporTape, RandomSettingsOverHardInputStayFinite) {
  auto x = qvtest::hardInput(48000, 8);
  xj2Proc p(48000, 21);
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> u(0, 1);
  auto r = qvtest::runProc(p, x, 2, [&](size_t, std::vector<double>&) {
    p.slow = u(gen), p.wow = u(gen), p.haze = u(gen), p.stop = u(gen) < 0.2, p.on = u(gen) > 0.1;
  });
  for (float v : r.y) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(r.allocs, 0);
}

TEST(VaporTape, TheWashResponseIsTheModelsOnTheSameDraws) {
  QV_NEED_MODELS();
  for (double sr : {44100.0, 48000.0}) {
    rng g(17);
    std::vector<double> draws;
    draws.reserve(size_t(12 * sr));
    g.rec = &draws;
    auto b = xj2Response(sr, g);
    ASSERT_EQ(b->Ch.size(), 2u);
    ASSERT_EQ(b->Ch[0].size(), size_t(std::floor(5.5 * sr)));
    std::vector<double> ir(b->Ch[0].begin(), b->Ch[0].end());
    ir.insert(ir.end(), b->Ch[1].begin(), b->Ch[1].end());
    EXPECT_TRUE(qvtest::runModel("xj.py", {"room", qvtest::writeF64(ir), qvtest::writeF64(draws), num(sr)}));
  }
}

// ---- the device ----

namespace {
void fire(const ui::ElP& el, const char* name) {
  ui::Ev e = ui::ui.ev(name);
  ui::ui.dispatch(e, el, false);
}
std::vector<std::string> texts(const xj2Dev& d) {
  std::vector<std::string> r;
  for (auto& v : d.vals) r.push_back(v->S);
  return r;
}
}  // namespace

TEST(VaporTapeDevice, ANewVaporTapeShowsAndSendsItsDefaults) {
  DistRig r("xj-2", nullptr, 48000);
  auto d = xj2Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "vapor tape");
  EXPECT_EQ(texts(*d), (std::vector<std::string>{"slow -3.1", "wow 40", "haze 40", "wash 50"}));
  EXPECT_EQ(xjText(0, 1), "slow -7.0");
  EXPECT_EQ(xjText(0, 0), "slow -0.0");
  EXPECT_EQ(text(r.in->getParams()), R"({"slow":0.45,"wow":0.4,"haze":0.4,"wash":0.5,"stop":false,"bypass":false})");
  EXPECT_EQ(text(r.in->defaults()), R"({"slow":0.45,"wow":0.4,"haze":0.4,"wash":0.5,"stop":false,"bypass":false})");
  EXPECT_EQ(d->proc->N, 8 * 48000);
  // The gains head from 1 for 0.775 and 0.55 with a time constant of 0.03 s.
  r.in->output->Connect(r.ac->Destination());
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 1408);
  const double k = std::exp(-1407 / 48000.0 / 0.03);
  EXPECT_NEAR(d->dry->Gain.Value(), 0.775 + 0.225 * k, 0.002);
  EXPECT_NEAR(d->wet->Gain.Value(), 0.55 + 0.45 * k, 0.002);
  r.ac->RenderRange(*buf, 1408, 48000 / 2);
  EXPECT_NEAR(d->dry->Gain.Value(), 0.775, 1e-4);
  EXPECT_NEAR(d->wet->Gain.Value(), 0.55, 1e-4);
  r.in->setParams(*parse(R"({"bypass":true})"));
  r.ac->RenderRange(*buf, 48000 / 2, 48000);
  EXPECT_NEAR(d->dry->Gain.Value(), 1, 1e-4);
  EXPECT_NEAR(d->wet->Gain.Value(), 0, 1e-4);
  EXPECT_FALSE(d->proc->on);
}

TEST(VaporTapeDevice, SetParamsTableAndRoundTrip) {
  struct Case {
    const char* json;
    const char* want;
    int sends;
  } cases[] = {
      {R"({})", R"({"slow":0.45,"wow":0.4,"haze":0.4,"wash":0.5,"stop":false,"bypass":false})", 0},
      {R"({"stop":true})", R"({"slow":0.45,"wow":0.4,"haze":0.4,"wash":0.5,"stop":true,"bypass":false})", 1},
      {R"({"stop":1,"bypass":0})", R"({"slow":0.45,"wow":0.4,"haze":0.4,"wash":0.5,"stop":false,"bypass":false})", 0},
      {R"({"slow":"low","wash":2})", R"({"slow":0.45,"wow":0.4,"haze":0.4,"wash":1,"stop":false,"bypass":false})", 1},
      {R"({"slow":-1,"wow":1e308,"haze":-1e308,"bypass":true})",
       R"({"slow":0,"wow":1,"haze":0,"wash":0.5,"stop":false,"bypass":true})", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    DistRig r("xj-2", nullptr, 128);
    auto d = xj2Of(*r.in);
    const int before = d->pushes;
    r.in->setParams(*parse(c.json));
    EXPECT_EQ(text(r.in->getParams()), c.want);
    EXPECT_EQ(d->pushes - before, c.sends);
  }
  const char* s = R"({"slow":0.7,"wow":0.1,"haze":0.9,"wash":0.25,"stop":true,"bypass":true})";
  DistRig a("xj-2", nullptr, 128);
  a.in->setParams(*parse(s));
  DistRig b("xj-2", nullptr, 128);
  b.in->setParams(*a.in->getParams());
  EXPECT_EQ(text(b.in->getParams()), s);
  auto d = xj2Of(*b.in);
  EXPECT_TRUE(d->stopB->On);
  EXPECT_TRUE(d->bypB->On);
  base::Obj o;
  o.Set("slow", std::nan(""));
  o.Set("wow", -INFINITY);
  b.in->setParams(o);
  EXPECT_EQ(text(b.in->getParams()), s);
}

TEST(VaporTapeDevice, DeckZones) {
  const xjGeom g = xjDeckGeom(864, 224);
  struct Case {
    double x, y;
    int z;
  } cases[] = {
      {168, 104, 0},  {168 + 59, 104, 0}, {168 + 61, 104, 2}, {440, 150, 0},  {130, 70, 0},  // over the label, near a reel
      {300, 100, 2},  {300, 176, 2},      {300, 177, 1},      {40, 200, 1},   {607, 30, 2},
      {608, 30, 3},   {800, 200, 3},      {500, 190, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(xjDeckZone(g, c.x, c.y), c.z) << c.x << ", " << c.y;
}

TEST(VaporTapeDevice, StageGesturesAndTheBackList) {
  DistRig r("xj-2", nullptr, 128);
  auto d = xj2Of(*r.in);
  d->W = 864, d->H = 224;
  d->box->R = {0, 0, 866, 226};
  d->cv->R = {1, 1, 864, 224};
  d->cv->ak = 1, d->cv->ax = 1, d->cv->ay = 1;  // where a paint of the frame would place it
  auto at = [&](const char* name, double x, double y) {
    ui::Ev e = ui::ui.ev(name);
    e.X = x + 1, e.Y = y + 1;
    return e;
  };
  // A reel dragged down raises slow; the tape, the window and the wash dragged up raise theirs.
  struct Case {
    double x, y, dy;
    size_t i;
    double want;
  } cases[] = {{168, 104, 16, 0, 0.55}, {300, 200, -16, 1, 0.5}, {300, 100, -32, 2, 0.6}, {700, 100, -160, 3, 1}};
  size_t depth = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.i);
    auto e = at("pointerdown", c.x, c.y);
    ui::ui.dispatch(e, d->box, false);
    ASSERT_TRUE(d->drag);
    EXPECT_EQ(d->hist.q.size(), ++depth) << "a press on the stage is remembered";
    auto m = at("pointermove", c.x, c.y + c.dy);
    ui::ui.dispatch(m, d->box, false);
    EXPECT_NEAR(d->ps[c.i].V, c.want, 1e-9);
    fire(d->box, "pointerup");
    EXPECT_FALSE(d->drag);
  }
  // The wheel: one sign raises slow over a reel and lowers the others; no history entry.
  auto w = at("wheel", 168, 104);
  w.Step = 1;
  ui::ui.dispatch(w, d->box, false);
  EXPECT_TRUE(w.prevented);
  EXPECT_NEAR(d->ps[0].V, 0.57, 1e-9);
  auto w2 = at("wheel", 300, 200);
  w2.Step = 1;
  ui::ui.dispatch(w2, d->box, false);
  EXPECT_NEAR(d->ps[1].V, 0.48, 1e-9);
  auto dc = at("dblclick", 300, 200);
  ui::ui.dispatch(dc, d->box, false);
  EXPECT_EQ(d->ps[1].V, 0.4);
  EXPECT_EQ(d->hist.q.size(), depth) << "wheel and double click add no entry";
  ui::Ev k = ui::ui.ev("keydown");
  k.Key = "ArrowUp";
  ui::ui.dispatch(k, d->box, false);
  EXPECT_NEAR(d->ps[1].V, 0.42, 1e-9) << "the up arrow steps wow";
  EXPECT_EQ(d->hist.q.size(), depth) << "nor keys";
  auto pv = at("pointerdown", 0, 0);
  ui::ui.dispatch(pv, d->vals[2], false);
  EXPECT_EQ(d->hist.q.size(), ++depth) << "a press on a value text is remembered";
  fire(d->vals[2], "pointerup");
  // Back undoes the last press's change; randomize remembers and stays in its ranges.
  r.in->setParams(*parse(R"({"wash":0.2})"));
  fire(d->box, "pointerup");
  d->back();
  EXPECT_NEAR(d->ps[3].V, 1, 1e-9) << "back to the wash of the value text's press";
  d->back();
  EXPECT_NEAR(d->ps[3].V, 0.5, 1e-9) << "and before that, of the wash area's drag";
  for (int k = 0; k < 70; k++) d->randomize();
  EXPECT_EQ(d->hist.q.size(), 64u);
  EXPECT_GE(d->ps[0].V, 0.3);
  EXPECT_LE(d->ps[3].V, 0.75);
  // The stop button lights and sends; turned off it spins the painter's tape up from 0.2.
  const int before = d->pushes;
  fire(d->stopB, "click");
  EXPECT_TRUE(d->stopOn);
  EXPECT_TRUE(d->stopB->On);
  fire(d->stopB, "click");
  EXPECT_EQ(d->spinUp, 0.2);
  EXPECT_EQ(d->pushes - before, 2);
}
