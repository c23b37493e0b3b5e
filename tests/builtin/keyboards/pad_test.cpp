// The supersaw pad "ro-6" through its create function: laws and value texts, saved settings, the
// voice graph against the numpy model (saws, sub, the shared low-pass), the envelope, bend, the
// voice limit and panic, hold and the octave key, and the voices' nodes let go of.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "base/random.h"
#include "pad_rig.h"
#include "builtin/time/model.h"
#include "wa/biquad.h"
#include "wa/nodes.h"
#include "wa/sources.h"

using namespace keyboards;
using qvtest::PadRig;

namespace {

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

TEST(PadLaws, ValueTextsAndLaws) {
  struct {
    size_t i;
    double v;
    const char* want;
  } cases[] = {
      {0, 0.45, "18 ct"}, {1, 0.55, "0.5 s"}, {2, 0.5, "1.9 khz"}, {3, 0.4, "40%"},   {0, 1, "40 ct"},
      {1, 0, "0.0 s"},    {1, 1, "6.0 s"},    {2, 0, "0.3 khz"},   {2, 1, "12.0 khz"}, {3, 0, "0%"},
  };
  for (auto& c : cases) EXPECT_EQ(padValText(c.i, c.v), c.want) << c.i << " " << c.v;
  EXPECT_NEAR(padCutoff(0.5), 1897.37, 0.01);
  EXPECT_NEAR(padDriftHz(0.4), 0.15, 1e-12);
  EXPECT_NEAR(padRelease(1), 9.2, 1e-9);
  // The breath of note 96 and above is held at 12 kHz; note 95 gets 6 f.
  EXPECT_EQ(padBreathHz(440 * std::pow(2.0, (96 - 69) / 12.0)), 12000);
  EXPECT_NEAR(padBreathHz(440 * std::pow(2.0, (95 - 69) / 12.0)), 11853.2, 0.1);
}

TEST(PadSettings, SavedInOrderClampedAndRoundTripped) {
  PadRig r(0.1);
  EXPECT_EQ(text(r.in->getParams()), R"({"spread":0.45,"swell":0.55,"air":0.5,"drift":0.4})");
  EXPECT_EQ(text(r.in->defaults()), text(r.in->getParams()));
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"swell":2})", R"({"spread":0.45,"swell":1,"air":0.5,"drift":0.4})"},
      {R"({"spread":"x","air":-5})", R"({"spread":0.45,"swell":0.55,"air":0,"drift":0.4})"},
      {R"({"drift":1e308,"spread":-1e308})", R"({"spread":0,"swell":0.55,"air":0.5,"drift":1})"},
      {R"({"air":true,"drift":null,"swell":[1]})", R"({"spread":0.45,"swell":0.55,"air":0.5,"drift":0.4})"},
      {R"({})", R"({"spread":0.45,"swell":0.55,"air":0.5,"drift":0.4})"},
  };
  for (auto& c : cases) {
    PadRig q(0.1);
    auto [v, ok] = base::parseJSON(c.in);
    ASSERT_TRUE(ok && v.obj()) << c.in;
    q.in->setParams(*v.obj());
    EXPECT_EQ(text(q.in->getParams()), c.out) << c.in;
  }
  // Randomized settings load into a fresh pad and save back byte for byte.
  base::rndSeed(3);
  for (int i = 0; i < 1000; i++) {
    r.d->randomize();
    for (auto& p : r.d->ps) ASSERT_TRUE(p.V >= 0 && p.V < 1);
    std::string saved = text(r.in->getParams());
    PadRig q(0.01);
    auto [v, ok] = base::parseJSON(saved);
    ASSERT_TRUE(ok);
    q.in->setParams(*v.obj());
    ASSERT_EQ(text(q.in->getParams()), saved);
  }
  // The channel's saved values become values and defaults; randomize leaves hold and octave.
  auto pre = base::newObj();
  pre->Set("spread", 0.5), pre->Set("swell", 0.6), pre->Set("air", 3.0), pre->Set("drift", "x");
  PadRig p(0.1, 48000, pre);
  EXPECT_EQ(text(p.in->getParams()), R"({"spread":0.5,"swell":0.6,"air":1,"drift":0.4})");
  EXPECT_EQ(text(p.in->defaults()), text(p.in->getParams()));
  p.d->setHold(true);
  p.d->setOct(1);
  p.d->randomize();
  EXPECT_TRUE(p.d->hold);
  EXPECT_EQ(p.d->oct, 1);
}

// One held note on the dry path with drift 0: five saws at 40 spread cents a step around f and a
// sub an octave down, found in the render by the numpy model.
TEST(PadVoices, SawsAndSubWhereTheModelPutsThem) {
  QV_NEED_MODELS();
  for (double rate : {44100.0, 48000.0}) {
    auto pre = base::newObj();
    pre->Set("drift", 0.0);
    pre->Set("air", 1.0);
    PadRig r(4.5, rate, pre);
    r.d->chorus->Gain.SetValue(0);
    r.in->noteOn(81, 0.8);
    r.render(4.5);
    std::vector<double> x(r.buf->Ch[0].begin(), r.buf->Ch[0].end());
    for (size_t i = 0; i < x.size(); i++) x[i] += r.buf->Ch[1][i];
    EXPECT_TRUE(qvtest::runModel("pad_model.py", {"saws", qvtest::writeF64(x), qvtest::num(rate), "81", "0.45", "0.7"}))
        << rate;
  }
}

TEST(PadVoices, SharedLowpassIsTheWebAudioLowpass) {
  QV_NEED_MODELS();
  for (double air : {0.0, 0.5, 1.0}) {
    auto pre = base::newObj();
    pre->Set("air", air);
    pre->Set("drift", 0.0);
    PadRig r(1, 48000, pre);
    // The filter moves its coefficients while something passes through it.
    r.in->noteOn(60, 1);
    r.render(1);
    std::vector<float> f, m(400), ph(400);
    for (int i = 0; i < 400; i++) f.push_back(float(20 * std::pow(1000.0, i / 399.0)));
    r.d->filter->GetFrequencyResponse(f, m, ph);
    EXPECT_TRUE(qvtest::runModel("pad_model.py", {"lowpass", qvtest::writeF64(f), qvtest::writeF64(m), qvtest::num(air)}))
        << air;
  }
}

TEST(PadVoices, EnvelopeRisesLinearlyAndReleasesWithAThirdOfR) {
  PadRig r(12, 48000);
  const double A = padAttack(0.55), R = padRelease(0.55);
  auto vc = r.d->buildVoice(false, 60, 1, 0, 0);
  ASSERT_TRUE(vc);
  r.renderTo(A / 2);
  EXPECT_NEAR(vc->g->Gain.Value(), double(r.pos) / r.sr / A, 0.01);
  r.renderTo(A + 0.2);
  EXPECT_NEAR(vc->g->Gain.Value(), 1, 1e-6);
  const double T = double(r.pos) / r.sr;
  r.d->releaseLive(vc);
  EXPECT_NEAR(vc->end, T + 2 * R, 1e-9);
  r.renderTo(T + R / 3);
  EXPECT_NEAR(vc->g->Gain.Value(), std::exp(-(double(r.pos) / r.sr - T) / (R / 3)), 0.01);
  EXPECT_TRUE(vc->oscs[0]->Ended() == false);
  r.renderTo(T + 2 * R + 0.01);
  EXPECT_TRUE(vc->oscs[0]->Ended() || r.ac->Offline());
  // A 0.01 s note under a 2 s swell peaks at 0.005 of full level.
  PadRig q(1, 48000);
  q.d->ps[1].V = std::log(100.0) / std::log(300.0);
  ASSERT_NEAR(padAttack(q.d->ps[1].V), 2, 1e-12);
  q.in->trigger(60, 1, 0.1, 0.01);
  ASSERT_EQ(q.d->voices.size(), 1u);
  auto w = q.d->voices[0];
  double peak = 0;
  for (int i = 0; i < 60; i++) {
    q.render(128 / 48000.0);
    peak = std::max(peak, w->g->Gain.Value());
  }
  EXPECT_NEAR(peak, 0.005, 0.0003);
}

TEST(PadVoices, BendRetunesSawsSubAndBreath) {
  auto pre = base::newObj();
  pre->Set("drift", 0.0);
  PadRig r(1, 48000, pre);
  r.in->noteOn(60, 1);
  r.in->noteOn(67, 1);
  r.render(0.1);
  r.in->bend(2);
  r.render(0.06);
  const double sp = padSpreadCents(0.45);
  for (auto& vc : r.d->voices) {
    for (size_t j = 0; j < 5; j++) EXPECT_NEAR(vc->oscs[j]->Detune.Value(), 200 + padSteps[j] * sp, 0.05);
    EXPECT_NEAR(vc->sub->Detune.Value(), 200, 0.05);
    EXPECT_NEAR(vc->bp->Detune.Value(), 200, 0.05);
  }
  // Bends that no instrument means are held to four octaves or ignored.
  r.in->bend(1e6);
  EXPECT_EQ(r.d->bendSt, 48);
  r.in->bend(NAN);
  EXPECT_EQ(r.d->bendSt, 48);
}

TEST(PadVoices, ThirteenthVoiceCutsTheOldestAndPanicLeavesNothing) {
  PadRig r(2, 48000);
  std::vector<xp6VoiceP> first;
  for (int i = 0; i < 13; i++) {
    r.in->noteOn(48 + i, 0.8);
    first.push_back(r.d->voices.back());
  }
  EXPECT_EQ(r.d->voices.size(), 12u);
  EXPECT_EQ(r.d->voices.front(), first[1]) << "the oldest went";
  EXPECT_EQ(std::count(r.d->voices.begin(), r.d->voices.end(), first[0]), 0);
  r.d->panic();
  EXPECT_TRUE(r.d->voices.empty());
  EXPECT_TRUE(r.d->held.empty());
  for (bool b : r.d->keys->dn) EXPECT_FALSE(b);
  // Notes no one can hear are refused.
  for (double n : {double(NAN), double(INFINITY), -double(INFINITY), 1e9}) r.in->noteOn(n, 1), r.in->trigger(n, 1, 0, 1);
  EXPECT_TRUE(r.d->voices.empty());
}

// Voices made and let go of: a thousand notes a second keep twelve voices and a bounded node
// count, every sample finite; removing the pad leaves the context's node count as it was before.
TEST(PadVoices, NodesOfGoneVoicesAreFreed) {
  // A short swell: the release, and so the wait for the last fades, stays short.
  auto fast = base::newObj();
  fast->Set("swell", 0.0);
  PadRig r(0, 48000, fast);
  ui::fixedNow = 1000;
  auto drain = [&] {
    ui::runTimers();
    r.ac->Drain();
  };
  drain();
  const size_t idle = r.ac->NodeCount();
  size_t top = 0;
  float out[2 * 128];
  r.ac->Resume();
  // Three notes a quantum: over a thousand a second, the interface clock keeping pace.
  auto quantum = [&] {
    r.ac->Render(out, 2 * 128);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    ui::fixedNow += 128 / 48.0;
    drain();
  };
  for (int i = 0; i < 400; i++) {
    for (int k = 0; k < 3; k++) r.in->trigger(40 + (3 * i + k) % 40, 0.9, 0, 0.3);
    quantum();
    ASSERT_LE(r.d->voices.size(), padVoiceMax);
    top = std::max(top, r.ac->NodeCount());
  }
  // Each cut voice fades for 0.1 s and is unplugged 50 ms later: what is held is twelve voices
  // and a fifth of a second of cut ones, never every note.
  EXPECT_LT(top, idle + 19 * (12 + 225));
  for (int i = 0; i < 375; i++) quantum();
  EXPECT_TRUE(r.d->voices.empty());
  EXPECT_EQ(r.ac->NodeCount(), idle) << "every voice's nodes freed once it faded";
  ui::fixedNow = -1;

  auto c = wa::NewContext(48000);
  c->Drain();
  const size_t before = c->NodeCount();
  {
    devices::Host h;
    h.ac = c;
    h.out = c->Destination();
    h.preset = base::newObj();
    char owner = 0;
    c->Begin(&owner);
    auto in = xp6Create(h);
    c->End();
    for (int i = 0; i < 12; i++) in->noteOn(50 + i, 1);
    EXPECT_EQ(xp6Of(*in)->voices.size(), 12u);
    in->dispose();
    c->Drop(&owner);
    c->ForgetOwner(&owner);
  }
  c->Drain();
  EXPECT_EQ(c->NodeCount(), before);
}

TEST(PadNotes, HoldAndOctave) {
  PadRig r(1);
  auto& d = *r.d;
  struct step {
    const char* what;
    double n;
  };
  // Table: an action, its note; then the held notes and lit keys afterwards.
  struct {
    std::vector<step> steps;
    std::vector<double> held;
    std::vector<int> lit;
  } cases[] = {
      {{{"hold", 0}, {"on", 60}, {"on", 64}, {"on", 67}, {"off", 60}, {"off", 64}, {"off", 67}}, {60, 64, 67}, {0, 4, 7}},
      {{{"hold", 0}, {"on", 60}, {"on", 64}, {"off", 60}, {"unhold", 0}}, {}, {}},
      {{{"hold", 0}, {"on", 60}, {"on", 64}, {"force", 60}}, {64}, {4}},
      {{{"on", 60}, {"off", 60}}, {}, {}},
      {{{"oct", 0}, {"on", 72}, {"on", 60}}, {60, 72}, {0}},
      {{{"on", 62}, {"oct", 0}}, {62}, {}},
  };
  for (auto& c : cases) {
    d.panic();
    d.setHold(false);
    d.setOct(0);
    std::string trail;
    for (auto& s : c.steps) {
      std::string w = s.what;
      trail += w + " ";
      if (w == "hold") d.setHold(true);
      if (w == "unhold") d.setHold(false);
      if (w == "oct") d.setOct(1);
      if (w == "on") r.in->noteOn(s.n, 0.9);
      if (w == "off") r.in->noteOff(s.n);
      if (w == "force") d.releaseNote(true, s.n);
    }
    std::vector<double> held;
    for (auto& [n, v] : d.held) held.push_back(n);
    EXPECT_EQ(held, c.held) << trail;
    std::vector<int> lit;
    for (int k = 0; k < 13; k++)
      if (d.keys->dn[size_t(k)]) lit.push_back(k);
    EXPECT_EQ(lit, c.lit) << trail;
  }
  // A noteOn while the context is suspended starts it.
  PadRig q(0);
  EXPECT_EQ(q.ac->State(), "suspended");
  q.in->noteOn(60, 1);
  EXPECT_EQ(q.ac->State(), "running");
}

}  // namespace

namespace {

// A fresh start (an export's) renders from the song alone: voices played on the keyboard before
// it, whether still held (the transport standing, nothing stops them) or cut and fading, must
// leave no trace in what comes after. A held voice's saws had no stop time, so the graph's fresh
// start took them for free-running sources and started them over: the export began with the
// chord the musician was holding.
TEST(PadVoices, VoicesPlayedBeforeAFreshStartLeaveNoTrace) {
  struct Case {
    int live;   // notes played on the keyboard
    bool held;  // still held at the fresh start (else cut by a panic, their fades over)
  };
  const auto exportAfter = [](const Case& k) {
    PadRig r(6, 48000);
    ui::fixedNow = 1000;
    for (int i = 0; i < k.live; i++) r.in->noteOn(45 + 2 * i, 0.9);
    r.render(0.4);
    if (!k.held) r.in->panic();
    r.render(0.5);
    r.ac->Do(nullptr);
    r.in->fresh(7);
    r.ac->Fresh();
    // Two chords of four over long releases.
    for (int j = 0; j < 8; j++) r.in->trigger(55 + 3 * j, 0.8, 1.0 + 0.25 * (j / 4) + 0.01 * j, 0.5);
    r.render(5);
    ui::fixedNow = -1;
    std::vector<float> out;
    for (int c = 0; c < 2; c++) {
      const auto& ch = r.buf->GetChannelData(c);
      out.insert(out.end(), ch.begin() + 48000, ch.end());
    }
    return out;
  };
  const auto alone = exportAfter({0, false});
  double peak = 0;
  for (float v : alone) peak = std::max(peak, double(std::fabs(v)));
  ASSERT_GT(peak, 0.01);
  for (const Case& k : {Case{1, false}, Case{12, false}, Case{1, true}, Case{5, true}}) {
    SCOPED_TRACE(std::to_string(k.live) + (k.held ? " notes held" : " notes cut"));
    const auto after = exportAfter(k);
    ASSERT_EQ(after.size(), alone.size());
    size_t differ = 0, first = 0;
    for (size_t j = 0; j < after.size(); j++)
      if (after[j] != alone[j] && !differ++) first = j;
    EXPECT_EQ(differ, 0u) << "from sample " << first;
  }
}

}  // namespace
