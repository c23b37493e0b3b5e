// The retune: the processor pulls voices onto the allowed steps at the configured delay, and the
// device's tuning, settings, presets, back list and reported delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "alloc_count.h"
#include "builtin/pitch/pitch.h"
#include "builtin/pitch/panel.h"
#include "builtin/pitch/recorded.h"
#include "builtin/pitch/rig.h"
#include "builtin/time/model.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace pitch;
using qvtest::parse;
using qvtest::PitchPanel;
using qvtest::PitchRig;
using qvtest::cents;
using qvtest::peakHz;
using qvtest::text;

namespace {

// Runs a mono signal through the processor, two channels in, one quantum at a time; the left
// output comes back.
std::vector<float> run(xk7Proc& p, const std::vector<float>& x) {
  std::vector<float> y(x.size());
  float in[2][wa::Quantum], o[2][wa::Quantum];
  for (size_t q = 0; q + wa::Quantum <= x.size(); q += wa::Quantum) {
    for (int i = 0; i < wa::Quantum; i++) in[0][i] = in[1][i] = x[q + size_t(i)];
    wa::Port ip{{in[0], in[1]}, 2}, op{{o[0], o[1]}, 2};
    std::fill(&o[0][0], &o[0][0] + 2 * wa::Quantum, 0.f);
    p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
    std::copy_n(o[0], wa::Quantum, y.begin() + long(q));
  }
  return y;
}

std::vector<float> tone(double f, double secs, double sr = 48000, double amp = 0.4) {
  std::vector<float> x(size_t(secs * sr));
  for (size_t i = 0; i < x.size(); i++) x[i] = float(amp * std::sin(2 * M_PI * f * double(i) / sr));
  return x;
}


xk7Live live(int64_t edo, std::vector<int8_t> st, int64_t key = 0, double tau = 0, double human = 0) {
  xk7Live l;
  l.edo = edo, l.key = key, l.tau = tau, l.human = human;
  for (size_t i = 0; i < st.size(); i++) l.st[i] = st[i];
  return l;
}

}  // namespace

TEST(RetuneProc, HopsAndDelaysFollowTheRate) {
  struct Case {
    double sr;
    bool low;
    int64_t hop, lat;
  } cases[] = {{48000, false, 254, 1884}, {48000, true, 130, 958}, {44100, false, 234, 1734}, {44100, true, 119, 883}};
  for (const auto& c : cases) {
    EXPECT_EQ(xk7Hop(c.low, c.sr), c.hop) << c.sr << c.low;
    EXPECT_EQ(xk7Latency(c.low, c.sr), c.lat) << c.sr << c.low;
  }
  xk7Proc p(48000);
  EXPECT_EQ(p.yN.fr.size(), 1392u);
  EXPECT_EQ(p.yL.fr.size(), 708u);
  EXPECT_EQ(p.L, 1884);
}

TEST(RetuneProc, BeforeSettingsAndBypassedTheInputPassesWithNoDelay) {
  xk7Proc p(48000);
  auto x = tone(300, 0.2);
  auto y = run(p, x);
  const size_t n = x.size() / 128 * 128;
  EXPECT_TRUE(std::equal(y.begin(), y.begin() + long(n), x.begin()));
}

TEST(RetuneProc, PullsVoicesOntoTheAllowedSteps) {
  const std::vector<int8_t> all(12, 1);
  std::vector<int8_t> ceg(12, 0);
  ceg[0] = ceg[4] = ceg[7] = 1;
  std::vector<int8_t> conly(12, 0);
  conly[0] = 1;
  // f minor from the key f: f g ab bb c db eb.
  std::vector<int8_t> minor = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
  struct Case {
    const char* what;
    double in;
    xk7Live l;
    double want;
  } cases[] = {
      {"chromatic", 446, live(12, all), 440},
      {"c e g", 380, live(12, ceg), 392},
      {"three semitones at most", 330, live(12, conly), 330 * std::exp2(-3.0 / 12)},
      {"f minor", 438.39, live(12, minor, 5), 415.3047},
      {"a low voice", 72.69, live(12, all), 73.4162},
      // 0: the trumpet's a4 (438.39 Hz), -1: the cello's d2 (72.69 Hz).
      {"the trumpet", 0, live(12, all), 440},
      {"the trumpet in f minor", 0, live(12, minor, 5), 415.3047},
      {"the cello", -1, live(12, all), 73.4162},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xk7Proc p(48000);
    p.p = c.l;
    auto y = run(p, c.in > 0 ? tone(c.in, 2.5) : c.in == 0 ? qvtest::trumpet(2.5) : qvtest::cello(2.5));
    std::vector<float> last(y.end() - 48000, y.end());
    EXPECT_NEAR(cents(peakHz(last, 48000, c.want), c.want), 0, 0.5);
  }
}

// Real instruments: the trumpet's a4 goes to a4, the cello's d2 to d2. In f minor the trumpet
// lies between a flat and b flat: its attack starts a few cents flat, nearer a flat, and the
// step taken is held against the held part's pitch (2.4 cents sharp, so nearer b flat) by the
// hold of a fifth of a step.
TEST(RetuneProc, PullsRecordedNotes) {
  QV_NEED_RECORDINGS();
  const std::vector<int8_t> all(12, 1);
  std::vector<int8_t> minor = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
  const double ab4 = 440 * std::exp2(-1 / 12.0);
  struct Case {
    const char* name;
    xk7Live l;
    double want;
  } cases[] = {
      {"trumpet", live(12, all), 440},
      {"trumpet", live(12, minor, 5), ab4},
      {"cello", live(12, all), 440 * std::exp2((38 - 69) / 12.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " to " << c.want);
    const qvtest::Recorded& r = qvtest::recorded(c.name);
    const size_t n = size_t((r.held + 2) * 48000);
    ASSERT_GE(r.x.size(), n);
    xk7Proc p(48000);
    p.p = c.l;
    auto y = run(p, std::vector<float>(r.x.begin(), r.x.begin() + long(n)));
    std::vector<float> last(y.end() - 48000, y.end());
    EXPECT_NEAR(cents(peakHz(last, 48000, c.want), c.want), 0, 0.5);
  }
}

TEST(RetuneProc, MatchesTheModel) {
  QV_NEED_MODELS();
  // Four seconds: the trumpet, a sine sliding from 300 to 340 Hz, silence, a 446 Hz sine, in
  // stereo with the right side a little quieter.
  std::vector<float> mono = qvtest::trumpet(1.5);
  for (size_t i = 0; i < 48000; i++) {
    const double t = double(i) / 48000;
    mono.push_back(float(0.3 * std::sin(2 * M_PI * (300 * t + 20 * t * t))));
  }
  mono.resize(mono.size() + 24000, 0.f);
  const auto end = tone(446, 1);
  mono.insert(mono.end(), end.begin(), end.end());
  mono.resize(mono.size() / wa::Quantum * wa::Quantum);
  std::vector<float> x(2 * mono.size());
  for (size_t i = 0; i < mono.size(); i++) x[2 * i] = mono[i], x[2 * i + 1] = 0.8f * mono[i];
  std::vector<int8_t> minor = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
  std::vector<int8_t> pass(19, 1);
  pass[3] = 2, pass[8] = 0, pass[11] = 2;
  struct Case {
    const char* what;
    xk7Live l;
  } cases[] = {
      {"f minor, speed and humanize, formants kept", live(12, minor, 5, 0.05, 0.7)},
      {"19 steps, some passing, low latency, formants moved", live(19, pass, 4, 0.02, 0)},
      {"chromatic, instant, half the formants, bypassed", live(12, std::vector<int8_t>(12, 1))},
  };
  cases[1].l.low = true, cases[1].l.keep = 0;
  cases[2].l.keep = 0.5, cases[2].l.on = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xk7Proc p(48000);
    p.p = c.l;
    std::vector<float> y(x.size());
    float in[2][wa::Quantum], o[2][wa::Quantum];
    for (size_t q = 0; q < mono.size(); q += wa::Quantum) {
      for (int i = 0; i < wa::Quantum; i++) in[0][i] = x[2 * (q + size_t(i))], in[1][i] = x[2 * (q + size_t(i)) + 1];
      wa::Port ip{{in[0], in[1]}, 2}, op{{o[0], o[1]}, 2};
      p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
      for (int i = 0; i < wa::Quantum; i++) y[2 * (q + size_t(i))] = o[0][i], y[2 * (q + size_t(i)) + 1] = o[1][i];
    }
    // The history ring keeps the newest 1024 analyses, oldest at the write index once full.
    const int64_t made = int64_t(mono.size()) / p.hop, kept = std::min<int64_t>(made, 1024);
    std::vector<double> hist;
    for (int64_t k = 0; k < kept; k++) {
      const size_t i = size_t((p.hw - kept + k + 1024) % 1024);
      hist.insert(hist.end(), {double(p.hin[i]), double(p.hout[i]), double(p.htg[i])});
    }
    std::vector<double> set = {48000, double(c.l.edo), double(c.l.key), c.l.tau, c.l.human, c.l.keep,
                               c.l.low ? 1.0 : 0.0, c.l.on ? 1.0 : 0.0};
    for (int64_t i = 0; i < c.l.edo; i++) set.push_back(c.l.st[size_t(i)]);
    EXPECT_TRUE(qvtest::runModel("retune.py", {qvtest::writeF64(x), qvtest::writeF64(y), qvtest::writeF64(hist),
                                               qvtest::writeF64(set), "1e-5"}));
  }
}

TEST(RetuneProc, TheOutputIsDelayedByItsLatencyAndAllocatesNothing) {
  xk7Proc p(48000);
  p.p = live(12, std::vector<int8_t>(12, 1));
  // A click into silence comes out L frames later.
  std::vector<float> x(48000), y(48000);
  x[1000] = 1;
  qvtest::allocCountStart();
  y = run(p, x);
  EXPECT_LE(qvtest::allocCountStop(), 1);  // the output vector of run
  size_t at = 0;
  float best = 0;
  for (size_t i = 0; i < y.size(); i++)
    if (std::fabs(y[i]) > best) best = std::fabs(y[i]), at = i;
  // Unvoiced, grains are cut at marks 4 ms apart: within half of that of the delay.
  EXPECT_NEAR(double(at), 1000 + 1884, 96);
  p.p.on = false;
  auto z = run(p, tone(220, 0.1));
  auto t = tone(220, 0.1);
  for (size_t i = 0; i < 4096; i++) ASSERT_EQ(z[i], t[i]) << i;
}

TEST(RetuneProc, LowLatencyHalvesTheDelayAndHumanizeLetsHeldNotesGo) {
  xk7Proc p(48000);
  p.p = live(12, std::vector<int8_t>(12, 1));
  p.p.low = true;
  run(p, tone(446, 0.05));
  EXPECT_EQ(p.L, 958);
  EXPECT_EQ(p.hop, 130);
  // Speed 0: humanize 0 follows a drift of the held note at once; humanize 1 lets a note held
  // past 0.12 s go, so the drift comes through.
  const double before = 12 * std::log2(440.0 / 446), after = 12 * std::log2(440.0 / 443);
  for (double human : {0.0, 1.0}) {
    SCOPED_TRACE(human);
    xk7Proc h(48000);
    h.p = live(12, std::vector<int8_t>(12, 1), 0, 0, human);
    // One unbroken tone: 446 Hz for 0.7 s, then 443 Hz for 0.2 s.
    std::vector<float> x(size_t(0.9 * 48000));
    double ph = 0;
    for (size_t i = 0; i < x.size(); i++) {
      x[i] = float(0.4 * std::sin(ph));
      ph += 2 * M_PI * (i < 33600 ? 446 : 443) / 48000;
    }
    run(h, std::vector<float>(x.begin(), x.begin() + 4800));
    EXPECT_NEAR(h.off, before, 1e-3) << "held under 0.12 s: snapped";
    run(h, std::vector<float>(x.begin() + 4736, x.end()));
    if (human == 0) EXPECT_NEAR(h.off, after, 2e-3);
    else EXPECT_LT(h.off, before + 0.5 * (after - before));
  }
  xk7Proc h(48000);
  h.p = live(12, std::vector<int8_t>(12, 1), 0, 0, 1);
  // Silence: the offset decays and the history shows no voice.
  run(h, std::vector<float>(48000));
  EXPECT_LT(std::fabs(h.off), 1e-3);
  EXPECT_TRUE(std::isnan(h.hin[size_t((h.hw + 1023) % 1024)]));
  EXPECT_EQ(h.htg[size_t((h.hw + 1023) % 1024)], -1);
}

// ---- the device ----

TEST(RetuneDevice, ScalesFallOnTheirSteps) {
  auto steps = [](int n, int s) {
    std::vector<int> r;
    auto m = scaleMask(n, s);
    for (size_t i = 0; i < m.size(); i++)
      if (m[i]) r.push_back(int(i));
    return r;
  };
  EXPECT_EQ(steps(12, 5), steps(12, 0));
  EXPECT_EQ(steps(24, 5), (std::vector<int>{0, 4, 7, 10, 14, 18, 21}));
  EXPECT_EQ(steps(19, 4), (std::vector<int>{0, 5, 8, 10, 11, 16}));
  EXPECT_EQ(steps(12, 6).size(), 12u);
}

TEST(RetuneDevice, ANewRetuneSendsItsDefaults) {
  PitchRig r("xk-7");
  ASSERT_TRUE(r.in);
  auto d = xk7Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "retune");
  std::vector<std::string> tiles;
  for (auto& v : d->fr->vals) tiles.push_back(v->S);
  EXPECT_EQ(tiles, (std::vector<std::string>{"key c", "human 0", "formant 100", "speed 50ms"}));
  EXPECT_EQ(d->sent.edo, 12);
  EXPECT_NEAR(d->sent.tau, 0.0501, 1e-4);
  EXPECT_EQ(d->sent.keep, 1);
  EXPECT_TRUE(d->sent.on);
  for (int i = 0; i < 12; i++) EXPECT_EQ(d->sent.st[size_t(i)], 1);
  EXPECT_EQ(text(r.in->getParams()),
            R"({"key":0,"human":0,"formant":1,"speed":0.354,"state":"{\"Edo\":0,\"Scale\":6,\"St\":[1,1,1,1,1,1,1,1,1,1,1,1],\"Low\":false}","bypass":false})");
  EXPECT_EQ(text(r.in->defaults()), text(r.in->getParams()));
  EXPECT_EQ(r.in->latency(), 1884);
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, d->fr->extra[0], false);
  EXPECT_EQ(r.in->latency(), 958);
  EXPECT_TRUE(d->lowB->On);
  d->bypass = true;
  EXPECT_EQ(r.in->latency(), 0);
  EXPECT_EQ(r.in->presets().size(), 6u);
  r.in->preset(3);
  EXPECT_EQ(d->fr->vals[0]->S, "key f");
  EXPECT_EQ(d->fr->vals[3]->S, "speed 0ms");
  EXPECT_EQ(d->rec.Scale, 1);
}

TEST(RetuneDevice, ANewDivisionKeepsTheKeyWhereItWas) {
  PitchRig r("xk-7");
  auto d = xk7Of(*r.in);
  d->setKey(7);
  EXPECT_EQ(d->fr->vals[0]->S, "key g");
  d->rec.St[3] = 2;
  d->setEdo(1);
  EXPECT_EQ(d->keyStep(), 11);
  EXPECT_EQ(d->rec.St.size(), 19u);
  EXPECT_EQ(d->sent.edo, 19);
  EXPECT_EQ(d->sent.st[3], 1) << "custom states are lost";
}

TEST(RetuneDevice, LoadsTakeWhatReads) {
  struct Case {
    const char* in;
    int64_t edo, scale;
    std::vector<int8_t> st;  // empty: from the scale
    bool low;
  } cases[] = {
      {R"({"state":"{\"Edo\":9,\"Scale\":1}"})", 4, 1, {}, false},
      {R"({"state":"{\"Edo\":-3,\"Scale\":1e300}"})", 0, 6, {}, false},
      {R"({"state":"{\"Edo\":0,\"St\":[3,1,0]}"})", 0, 6, {}, false},
      {R"({"state":"{\"Edo\":0,\"Scale\":0,\"St\":[-1,3,300,1e300,0.5,2,0,2,1,1,1,1],\"Low\":true}"})", 0, 0,
       {1, 1, 1, 1, 1, 2, 0, 2, 1, 1, 1, 1}, true},
      {R"({"state":"not json"})", 0, 6, std::vector<int8_t>(12, 1), false},
      {R"({"state":7,"key":"x","human":1e300})", 0, 6, std::vector<int8_t>(12, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    PitchRig r("xk-7");
    auto d = xk7Of(*r.in);
    auto o = parse(c.in);
    ASSERT_TRUE(o);
    r.in->setParams(*o);
    EXPECT_EQ(d->rec.Edo, c.edo);
    EXPECT_EQ(d->rec.Scale, c.scale);
    EXPECT_EQ(d->rec.St, c.st.empty() ? scaleMask(edoList[size_t(c.edo)], c.scale) : c.st);
    EXPECT_EQ(d->rec.Low, c.low);
  }
  PitchRig r("xk-7");
  auto d = xk7Of(*r.in);
  r.in->setParams(*parse(R"({"human":1e300})"));
  EXPECT_EQ(d->ps[1].V, 1);
  // A list of a million steps is no tuning.
  std::string big = "{\"Edo\":0,\"St\":[";
  for (int i = 0; i < 1000000; i++) big += i ? ",1" : "1";
  auto o = base::newObj();
  o->Set("state", big + "]}");
  r.in->setParams(*o);
  EXPECT_EQ(d->rec.St.size(), 12u);
}

TEST(RetuneDevice, SavedSettingsComeBackByteForByteAndBackUndoes) {
  PitchRig a("xk-7");
  auto d = xk7Of(*a.in);
  a.in->preset(4);
  d->rec.St[2] = 2;
  d->rec.Low = true;
  d->apply();
  std::string saved = text(a.in->getParams());
  PitchRig b("xk-7", parse(saved));
  EXPECT_EQ(text(b.in->getParams()), saved);
  auto* ops = devices::opsOf(a.in.get());
  ops->back();
  EXPECT_EQ(d->rec.Edo, 0);
  EXPECT_EQ(d->fr->vals[3]->S, "speed 50ms");
  for (int i = 0; i < 70; i++) a.in->preset(i % 6);
  EXPECT_EQ(ops->depth(), 64u);
}

// ---- the panel ----

namespace {

struct RetunePanel : PitchPanel {
  xk7DevP d;

  void make(base::ObjP preset = nullptr) {
    // A frame whose stage is 866 wide, the width the panel is laid out for.
    open("xk-7", std::move(preset), 1000, 902);
    d = xk7Of(*rig->in);
  }
  void TearDown() override {
    d.reset();
    PitchPanel::TearDown();
  }
  Pixels shot() { return paint(904, 300); }
  // A stage point in the window.
  std::array<int, 4> at(const Pixels& p, double x, double y) const {
    return p.at(int(d->fr->stage->ax + x), int(d->fr->stage->ay + y));
  }
  // How near a one-pixel upright line at x (shared by the two pixels it falls between) is to a
  // palette colour: the largest channel difference of the two pixels' sum.
  int off(const Pixels& p, double x, double y, const std::string& col) const {
    const ui::rgba c = ui::parseColor(col);
    const auto a = at(p, std::floor(x), y), b = at(p, std::floor(x) + 1, y);
    return std::max({std::abs(a[0] + b[0] - int(c.r * 255)), std::abs(a[1] + b[1] - int(c.g * 255)),
                     std::abs(a[2] + b[2] - int(c.b * 255))});
  }
  // Pixels brighter than the background along a row of the stage, from x0 to x1.
  int litAlong(const Pixels& p, double y, double x0, double x1) const {
    const auto bg = at(p, 4, 296);
    int n = 0;
    for (double x = x0; x < x1; x++) {
      const auto px = at(p, x, y);
      n += std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]) > 60;
    }
    return n;
  }
};

}  // namespace

TEST_F(RetunePanel, TwoOctavesOfStepsFillThePlotBesideTheSideColumn) {
  make();
  Pixels p = shot();
  // The plot and the side column follow the painted width: at 866, the plot 8..648 and the column
  // from 664, 24 steps from c3 (36) to b4 (59), 26.67 px each.
  const double W = d->W;
  d->W = 866;
  EXPECT_EQ(d->plotW(), 640);
  EXPECT_EQ(d->sideX(), 664);
  EXPECT_NEAR(d->stepX(36), 8 + 640.0 / 48, 1e-9);
  EXPECT_NEAR(d->stepX(59) - d->stepX(58), 640.0 / 24, 1e-9);
  d->W = W;
  EXPECT_EQ(d->lo, 36);
  const double P = d->plotW();
  EXPECT_EQ(P, W - 226);
  // The key's step lines in the first accent, the others in the strong line.
  const double c3 = d->stepX(36), d3 = d->stepX(38);
  EXPECT_LT(off(p, c3, 80, ui::pal[0]), 40);
  EXPECT_LT(off(p, d3, 80, ui::pal[8]), 40);
  EXPECT_LT(off(p, d->stepX(48), 80, ui::pal[0]), 40) << "c4 is the key too";
  // Names inside the keys: a row through the letters holds more than one below them, where only
  // the boxes' sides are.
  EXPECT_GT(litAlong(p, 197, 8, 8 + P), litAlong(p, 206, 8, 8 + P) + 50);
  EXPECT_NE(d->status.find("c chromatic  12 edo"), std::string::npos) << d->status;
  EXPECT_EQ(d->status.substr(d->status.size() - 12), "latency 39ms");
}

TEST_F(RetunePanel, FiftyThreeStepsAreTooNarrowToName) {
  make(parse(R"({"state":"{\"Edo\":4,\"Scale\":6}"})"));
  Pixels p = shot();
  ASSERT_EQ(d->edoN(), 53);
  EXPECT_NEAR(d->stepX(d->lo + 1) - d->stepX(d->lo), d->plotW() / 106, 1e-9);
  EXPECT_EQ(litAlong(p, 197, 8, 8 + d->plotW()), litAlong(p, 206, 8, 8 + d->plotW()));
}

TEST_F(RetunePanel, ValleysAre28PxDeepWithFlatFloorsAtFullHumanize) {
  make(parse(R"({"speed":0.5})"));
  shot();
  // Every step pulled: each valley spans half a step either side.
  EXPECT_NEAR(d->washY(40), 178, 1e-9);
  EXPECT_NEAR(d->washY(40.5), 150, 1e-9);
  EXPECT_LT(d->washY(40.25), 178);
  rig->in->setParams(*parse(R"({"human":1})"));
  shot();
  EXPECT_NEAR(d->washY(40), 178, 1e-9);
  EXPECT_NEAR(d->washY(40.2), 178, 1e-9) << "a flat floor over the middle half";
  EXPECT_NEAR(d->washY(40.5), 150, 1e-9);
  // Low latency halves the delay in the status line.
  rig->in->setParams(*parse(R"({"state":"{\"Edo\":0,\"Scale\":6,\"Low\":true}"})"));
  shot();
  EXPECT_EQ(d->status.substr(d->status.size() - 12), "latency 20ms");
}
