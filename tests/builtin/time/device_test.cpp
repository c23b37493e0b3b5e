// The devices through the contract: saved settings, latency, offline renders.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "devices/devices.h"
#include "builtin/time/model.h"
#include "builtin/time/rig.h"
#include "builtin/time/time.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/wa.h"

using namespace timefx;
using qvtest::num;

namespace {

// Adds a one-call render of a mono sound to the shared rig. The result is interleaved and begins
// at the frame where the sound starts, so for sample i of the input the left output is y[2 * i]
// and the right is y[2 * i + 1], whatever `at` was.
struct Rig : qvtest::TimeRig {
  wa::BufferSourceP src;
  using TimeRig::TimeRig;
  // Renders the sound through the device, starting at `at` seconds; interleaved stereo out.
  std::vector<float> render(const std::vector<float>& mono, double at = 0) {
    src = feed(mono, at);
    auto out = ac->StartRendering();
    std::vector<float> y;
    for (int i = int(std::llround(at * 48000)); i < out->Length(); i++) {
      y.push_back(out->Ch[0][size_t(i)]);
      y.push_back(out->Ch[1][size_t(i)]);
    }
    return y;
  }
};

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

// Keeps the order of the object's entries, which is the order the tests compare, so a reordered
// key fails as much as a lost one.
std::vector<std::string> keys(const base::ObjP& o) {
  std::vector<std::string> k;
  for (const auto& e : o->kv) k.push_back(e.K);
  return k;
}

}  // namespace

TEST(Devices, KeyOrders) {
  struct Case {
    const char* code;
    std::vector<std::string> keys;
  } cases[] = {
      {"xe-1", {"time", "feedback", "tone", "mix", "pingpong", "bypass"}},
      {"xt-4", {"tone", "mix", "L", "R", "msL", "msR", "fb", "feedback", "sync", "link", "ping", "bypass"}},
      {"xv-1", {"size", "decay", "damp", "mix", "freeze", "bypass", "ir"}},
      {"xs-1", {"decay", "shimmer", "step", "mix", "bypass"}},
      {"xp-24", {"shift", "formant", "mix", "feedback", "state", "bypass"}},
  };
  for (const auto& c : cases) {
    Rig r(c.code);
    EXPECT_EQ(keys(r.in->getParams()), c.keys) << c.code;
    auto dk = c.keys;
    if (std::string(c.code) == "xt-4") dk.erase(dk.begin() + 7);  // "feedback" is saved, not a default
    EXPECT_EQ(keys(r.in->defaults()), dk) << c.code;
  }
}

// A saved text loads back byte-identical, through a new device's preset and through setParams.
TEST(Devices, RoundTrips) {
  for (const char* code : {"xe-1", "xt-4", "xs-1", "xp-24"}) {
    Rig a(code);
    // A fixed seed gives the same settings on each run, so a failure repeats.
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(0, 1);
    auto s = a.in->getParams();
    // Replaces numbers only; switches and texts keep what the device reported. L and R get whole
    // indices 0 to 10, keys that begin with "ms" get 1 to 4000, and other numbers get 0 to 1.
    for (auto& e : s->kv)
      if (e.V.num()) e.V = e.K == "L" || e.K == "R" ? double(g() % 11) : e.K.rfind("ms", 0) == 0 ? 1 + 3999 * u(g) : u(g);
    // "feedback" of the stereo delay is read at creation only; keep it in step with "fb".
    if (auto* fb = s->find("fb"); fb && s->find("feedback")) s->Set("feedback", *fb);
    a.in->setParams(*s);
    // The reference text is read back from the device instead of being made from s, so any
    // rounding or limiting has already happened and the reloaded devices must reproduce it
    // exactly.
    std::string t = text(a.in->getParams());
    auto [v, ok] = base::parseJSON(t);
    ASSERT_TRUE(ok);
    // This device gets the settings twice, as its preset and again through setParams, so the
    // second load must change nothing. The next one starts from its defaults and gets them through
    // setParams alone.
    Rig b(code, v.objP());
    b.in->setParams(*v.obj());
    EXPECT_EQ(text(b.in->getParams()), t) << code;
    Rig c(code);
    c.in->setParams(*v.obj());
    EXPECT_EQ(text(c.in->getParams()), t) << code;
  }
}

TEST(Stairs, LatencyFollowsQuality) {
  for (int q = 0; q < 3; q++) {
    Rig r("xp-24");
    auto s = base::newObj();
    xp24P p;
    p.Q = q;
    // The quality travels inside the "state" text, so this also needs xp24State to write what the
    // device can read.
    s->Set("state", xp24State(p));
    r.in->setParams(*s);
    EXPECT_EQ(r.in->latency(), xp24Latency(q));
  }
}

TEST(Stairs, StateRules) {
  struct Case {
    const char* state;
    double ct, delay;
    int64_t q;
  } cases[] = {
      {R"({"Ct":37.6,"Delay":5000,"Q":5})", 38, 1000, 1},
      {R"({"Ct":-12,"Delay":0,"Q":2})", 0, 250, 1},  // Delay 0: the record is ignored
      {R"({"Ct":3,"Delay":40)", 0, 250, 1},          // broken text
      {R"({"Ct":3,"Delay":40,"Q":2})", 3, 40, 2},
      {R"({"Ct":1e308,"Delay":1e308,"Q":1e308})", 50, 1000, 1},
      {R"({"Ct":-1e308,"Delay":-1e308,"Q":0})", 0, 250, 1},  // Delay below 0: ignored
  };
  // An ignored record shows as 0, 250, 1, so Ct -12 beside Delay 0 must not get through on its
  // own. In an accepted record each field is corrected by itself: Ct 37.6 rounds to 38, Delay 5000
  // stops at 1000, and Q 5 becomes 1, not the nearest allowed 2.
  for (const auto& c : cases) {
    Rig r("xp-24");
    auto s = base::newObj();
    s->Set("state", std::string(c.state));
    r.in->setParams(*s);
    xp24P got;
    ASSERT_TRUE(xp24ReadState(*r.in->getParams()->find("state")->str(), got));
    EXPECT_EQ(got.Ct, c.ct) << c.state;
    EXPECT_EQ(got.Delay, c.delay) << c.state;
    EXPECT_EQ(got.Q, c.q) << c.state;
  }
  // The older keys count at creation only.
  auto pre = base::newObj();
  pre->Set("cents", 12.0);
  pre->Set("delayMs", 400.0);
  pre->Set("quality", 2.0);
  Rig made("xp-24", pre);
  EXPECT_EQ(made.in->latency(), xp24Latency(2));
  made.in->setParams(*pre);  // ignored by setParams
  xp24P got;
  xp24ReadState(*made.in->getParams()->find("state")->str(), got);
  EXPECT_EQ(got.Ct, 12);
  EXPECT_EQ(got.Delay, 400);
  // "quality" is truncated towards zero; what is then outside 0..2 becomes 1.
  const struct {
    double q;
    int want;
  } qs[] = {{1e308, 1}, {-0.5, 0}, {-1, 1}, {2.9, 2}, {3, 1}};
  for (const auto& c : qs) {
    auto o = base::newObj();
    o->Set("quality", c.q);
    // The latency shows which quality was taken. Each value needs a new rig because this key is
    // read at creation.
    EXPECT_EQ(Rig("xp-24", o).in->latency(), xp24Latency(c.want)) << c.q;
  }
}

TEST(Stairs, MixZeroRendersTheDryInputLate) {
  Rig r("xp-24");
  auto s = base::newObj();
  s->Set("mix", 0.0);
  r.in->setParams(*s);
  std::mt19937 g(1);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> x(48000);
  for (auto& v : x) v = u(g);
  auto y = r.render(x);
  int lat = r.in->latency();
  // Compares exactly, so the dry path has to be a pure delay by the reported latency, with no gain
  // change or interpolation. Output frame lat is input frame 0; the frames before it are not
  // compared.
  for (size_t i = size_t(lat); i < x.size(); i++) ASSERT_EQ(y[2 * i], x[i - size_t(lat)]) << i;
}

TEST(Shimmer, BypassRendersTheInput) {
  auto pre = base::newObj();
  Rig r("xs-1");
  auto s = base::newObj();
  s->Set("bypass", true);
  r.in->setParams(*s);
  std::vector<float> x(24000);
  for (size_t i = 0; i < x.size(); i++) x[i] = float(std::sin(double(i) * 0.01));
  auto y = r.render(x);
  // Output frame i must equal input frame i exactly: bypass adds neither latency nor a fade at the
  // start.
  for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(y[2 * i], x[i]) << i;
}

// Random settings of every kind between quanta: nothing that is not finite leaves a device.
TEST(Devices, FuzzedSettings) {
  std::mt19937 g(77);
  std::uniform_real_distribution<double> u(0, 1);
  for (const char* code : {"xe-1", "xv-1", "xt-4", "xs-1", "xp-24"}) {
    Rig r(code, nullptr, 48000 * 2);
    std::vector<float> x(48000 * 2);
    // Alternates half seconds of noise with half seconds of a full-scale square wave, 50 frames up
    // and 50 down, so the settings change over both irregular and loud, steady input.
    for (size_t i = 0; i < x.size(); i++) x[i] = (i / 24000) % 2 ? ((i / 50) % 2 ? 1.f : -1.f) : float(u(g) - 0.5);
    auto names = keys(r.in->getParams());
    auto src = r.feed(x);
    wa::AudioBuffer out;
    out.SampleRate = 48000;
    out.Ch.assign(2, std::vector<float>(x.size()));
    // Settings change every 1280 frames, ten blocks of 128, and the 96000 frames divide into
    // exactly 75 such pieces, so no range runs past the buffers.
    for (int64_t f = 0; f < int64_t(x.size()); f += 1280) {
      auto s = base::newObj();
      for (const auto& k : names) {
        // One draw picks the kind of value for a key: a fifth are huge, a tenth each are broken
        // text, a switch or an end of the 0 to 1 range, three tenths are ordinary, and the last
        // fifth leave the key out so that its old value stays.
        double pick = u(g);
        if (pick < 0.2) s->Set(k, u(g) < 0.5 ? 1e308 : -1e308);
        else if (pick < 0.3) s->Set(k, std::string("{broken"));
        else if (pick < 0.4) s->Set(k, true);
        else if (pick < 0.5) s->Set(k, u(g) < 0.5 ? 0.0 : 1.0);
        else if (pick < 0.8) s->Set(k, u(g));
      }
      // These two are set for every kind of device, so most get keys that they do not have. They
      // come after the loop so that they win over a value it chose for the same key.
      if (u(g) < 0.2) s->Set("ir", std::string(u(g) < 0.5 ? "impulses/00000000-nothing.wav" : ""));
      if (u(g) < 0.3) s->Set("state", std::string(R"({"Ct":)") + (u(g) < 0.5 ? "1e308" : "-3") + R"(,"Delay":1e308,"Q":2})");
      r.in->setParams(*s);
      r.ac->RenderRange(out, f, f + 1280);
    }
    for (const auto& c : out.Ch)
      for (size_t i = 0; i < c.size(); i++) ASSERT_TRUE(std::isfinite(c[i])) << code << " frame " << i;
  }
}

// ---- echo and stereo delay against the node model ----

namespace {
// The response to a unit impulse one second in, after the settings have settled.
std::vector<float> impulseResponse(Rig& r, const base::ObjP& s, double seconds) {
  // The settings go in at time 0 and the impulse at one second, and the rig must therefore be at
  // least seconds + 1 long. Index 0 of the result is the impulse itself, so an echo's index is its
  // delay in frames.
  r.in->setParams(*s);
  std::vector<float> x(size_t(seconds * 48000), 0.f);
  x[0] = 1;
  return r.render(x, 1);
}
}  // namespace

TEST(Echo, MatchesNodeModel) {
  QV_NEED_MODELS();
  for (double bpm : {120.0, 140.0, 97.0})
    for (int k = 0; k < 7; k++)
      for (bool ping : {false, true}) {
        // Eight beats of response. The rig below adds the settling second and goes on to the next
        // whole block: at 120 bpm that is 5 s, 240000 frames, made 240128.
        double secs = 8 * 60 / bpm;
        auto pre = base::newObj();
        pre->Set("time", k / 6.0);
        Rig r("xe-1", pre, int64_t((secs + 1) * 48000) / 128 * 128 + 128, bpm);
        auto s = base::newObj();
        // The tone alternates between the two sides of the flat middle at 0.5, so both filter
        // directions are compared across the note lengths.
        double tone = k % 2 ? 0.3 : 0.8, fb = 0.7, mix = 0.5;
        s->Set("feedback", fb);
        s->Set("tone", tone);
        s->Set("mix", mix);
        s->Set("pingpong", ping);
        auto y = impulseResponse(r, s, secs);
        EXPECT_TRUE(qvtest::runModel("echo.py", {"xe1", qvtest::writeF64(y), "48000", num(bpm), num(k / 6.0), num(fb),
                                                 num(tone), num(mix), ping ? "1" : "0"}));
      }
}

TEST(Echo, QuarterRepeatsAtTheBeat) {
  Rig r("xe-1", nullptr, 48000 * 5);
  auto s = base::newObj();
  s->Set("tone", 0.5);
  s->Set("feedback", 0.9);
  auto y = impulseResponse(r, s, 3.9);
  for (int n = 1; n <= 3; n++) {
    // 24000 frames is half a second, one beat at 120 bpm. The 200 frames before each repeat must
    // be quiet, which catches an echo that comes early, not just one that is missing.
    size_t at = size_t(24000 * n);
    EXPECT_GT(std::fabs(y[2 * at]), 1e-3) << "repeat " << n;
    for (size_t i = at - 200; i < at; i++) ASSERT_LT(std::fabs(y[2 * i]), 1e-4) << "before repeat " << n;
  }
}

TEST(Echo, TapsMatchModel) {
  QV_NEED_MODELS();
  for (double tone : {0.0, 0.3, 0.5, 0.8, 1.0})
    for (double fb : {0.0, 0.5, 1.0})
      EXPECT_TRUE(qvtest::runModel("echo.py", {"taps", qvtest::writeF64(xe1Taps(tone, fb, 48000)), "48000", num(tone), num(fb)}));
}

TEST(Echo, Taps) {
  // Without feedback there is a single tap. With full feedback each tap is still only about 0.95
  // of the one before, so the series dies away, and the list stops at 64 taps at most.
  EXPECT_EQ(xe1Taps(0.5, 0, 48000).size(), 1u);
  auto t = xe1Taps(0.5, 1, 48000);
  ASSERT_GT(t.size(), 10u);
  EXPECT_NEAR(t[1] / t[0], 0.95, 0.01);
  EXPECT_LE(t.size(), 64u);
  EXPECT_EQ(xe1ToneText(0.49), "flat");
  EXPECT_EQ(xe1ToneText(0.51), "flat");
  EXPECT_EQ(xe1ToneText(0), "lp 800");
  EXPECT_EQ(xe1ToneText(1), "hp 2.0k");
  // The nearest of the positions k / 6 wins: 0.08 * 6 is 0.48 and gives 0, while 0.09 * 6 is 0.54
  // and gives 1.
  EXPECT_EQ(xe1Index(0.6666666666666666), 4);
  EXPECT_EQ(xe1Index(0.08), 0);
  EXPECT_EQ(xe1Index(0.09), 1);
  // Zero and values that are not finite fall back to 120, whereas a tempo that is merely too slow
  // is raised to 20. Without this a note length could come from a division by zero.
  EXPECT_EQ(tempoOf(0), 120);
  EXPECT_EQ(tempoOf(5), 20);
  EXPECT_EQ(tempoOf(std::nan("")), 120);
  EXPECT_EQ(tempoOf(INFINITY), 120);
}

TEST(Delay, MatchesNodeModel) {
  QV_NEED_MODELS();
  struct Case {
    double bpm;
    int L, R;
    bool ping;
  } cases[] = {{120, 6, 7, false}, {120, 6, 7, true}, {140, 3, 9, false}, {97, 4, 8, true}, {97, 0, 10, false}};
  for (const auto& c : cases) {
    // The last case pairs both ends of the index range, 0 and 10, at 97 bpm, where a beat is about
    // 29690.7 frames and so does not fall on a whole frame.
    double secs = 8 * 60 / c.bpm;
    Rig r("xt-4", nullptr, int64_t((secs + 1) * 48000) / 128 * 128 + 128, c.bpm);
    auto s = base::newObj();
    s->Set("L", double(c.L));
    s->Set("R", double(c.R));
    s->Set("fb", 0.8);
    s->Set("tone", 0.25);
    s->Set("mix", 0.6);
    s->Set("ping", c.ping);
    auto y = impulseResponse(r, s, secs);
    EXPECT_TRUE(qvtest::runModel("echo.py", {"xt4", qvtest::writeF64(y), "48000", num(c.bpm), std::to_string(c.L),
                                             std::to_string(c.R), "0.25", "0.6", "0.8", c.ping ? "1" : "0"}));
  }
}

// The left and right indices are left at their defaults: the left side repeats every 18000 frames,
// three quarters of a beat at 120 bpm, and the right every 24000, a whole beat. Each side is also
// checked 100 frames ahead of its repeats, where it must still be quiet.
TEST(Delay, SidesRepeatOnTheirOwnTimes) {
  Rig r("xt-4", nullptr, 48000 * 4);
  auto s = base::newObj();
  s->Set("tone", 0.5);
  auto y = impulseResponse(r, s, 2.9);
  for (int n = 1; n <= 3; n++) {
    EXPECT_GT(std::fabs(y[2 * size_t(18000 * n)]), 1e-3) << "left " << n;
    EXPECT_GT(std::fabs(y[2 * size_t(24000 * n) + 1]), 1e-3) << "right " << n;
    EXPECT_LT(std::fabs(y[2 * size_t(18000 * n - 100)]), 1e-4);
    EXPECT_LT(std::fabs(y[2 * size_t(24000 * n - 100) + 1]), 1e-4);
  }
}

TEST(Delay, IndicesAndTimesAreRangeChecked) {
  struct Case {
    const char* k;
    double v, want;
  } cases[] = {{"L", 12.7, 10}, {"L", 3.9, 3}, {"L", 1e308, 10}, {"R", -1e308, 0}, {"msL", 0, 1}, {"msR", 1e308, 4000}};
  // Indices are truncated and then limited, so 3.9 gives 3 and 12.7 gives 10; the millisecond
  // times stop at 1 and 4000. A new rig for each case keeps one value from affecting the next.
  for (const auto& c : cases) {
    Rig r("xt-4");
    auto s = base::newObj();
    s->Set(c.k, c.v);
    r.in->setParams(*s);
    EXPECT_EQ(*r.in->getParams()->find(c.k)->num(), c.want) << c.k << " " << c.v;
  }
  // Both sides move by the same amount, so their distance is kept. From 9 and 10 a move of 3 finds
  // the right side already at the top index, and neither moves; a move of -2 has room and gives 7
  // and 8.
  EXPECT_EQ(xt4Move(9, 10, 3), std::make_pair(9, 10));
  EXPECT_EQ(xt4Move(9, 10, -2), std::make_pair(7, 8));
}

// The delay times are set at once at creation: a render that starts at once hears the repeats at
// their times, not a glide up from no delay.
TEST(Delay, FirstApplyIsImmediate) {
  Rig r("xt-4", nullptr, 48000);
  std::vector<float> x(48000, 0.f);
  x[0] = 1;
  auto y = r.render(x);
  // Starts after the impulse itself and stops short of the first left repeat at 18000. A delay
  // gliding up from zero would put an echo inside this stretch.
  for (size_t i = 1; i < 17000; i++) ASSERT_LT(std::fabs(y[2 * i]), 1e-6) << i;
}

// The tempo watch: a new song tempo reaches the delay lines from the quiet timer, without a
// painted frame, and the next echoes come at the new note length.
TEST(Devices, TempoChangeReachesTheDelays) {
  struct Case {
    const char* code;
    double left;  // seconds of the left repeat at 60 bpm
  } cases[] = {{"xe-1", 1.0}, {"xt-4", 0.75}};
  for (const auto& c : cases) {
    // The clock is fixed and old timers are dropped before the rig is made. Clearing them
    // afterwards would also remove the new device's tempo watch.
    ui::fixedNow = 1000;
    ui::timers.clear();
    Rig r(c.code, nullptr, 48000 * 4);
    auto s = base::newObj();
    // With only the wet signal left, the first loud sample after the impulse is an echo and not
    // the dry sound.
    s->Set("mix", 1.0);
    s->Set("tone", 0.5);
    r.in->setParams(*s);
    std::vector<float> x(size_t(48000 * 4), 0.f);
    // The impulse comes at 1.5 s, half a second after the tempo changes, so the delay lines have
    // time to reach their new length.
    x[size_t(1.5 * 48000)] = 1;
    auto src = r.feed(x);
    wa::AudioBuffer out;
    out.SampleRate = 48000;
    out.Ch.assign(2, std::vector<float>(x.size()));
    r.ac->RenderRange(out, 0, 48000);
    // The tempo changes between two rendered ranges, and only the timer run below can tell the
    // device. At the old tempo the echoes would come after half the expected time, 0.5 and 0.375
    // s.
    r.bpmV = 60;
    ui::fixedNow += 50;
    ui::runTimers();
    r.ac->RenderRange(out, 48000, int64_t(x.size()));
    // If no echo is found, echo stays 0 and the unsigned difference below wraps to a huge number,
    // so the comparison fails instead of passing by accident.
    size_t at = size_t(1.5 * 48000), echo = 0;
    for (size_t i = at + 100; i < out.Ch[0].size(); i++)
      if (std::fabs(out.Ch[0][i]) > 1e-3) {
        echo = i;
        break;
      }
    EXPECT_NEAR(double(echo - at) / 48000, c.left, 0.002) << c.code;
    ui::fixedNow = -1;
  }
}

// Randomize stays inside each setting's range and back brings the settings before it.
TEST(Devices, RandomizeAndBack) {
  // Calls the click handlers directly, with no layout or pointer involved, which is why it also
  // works on the randomize button while that is hidden.
  auto click = [](ui::El& e) {
    ui::Ev ev;
    ev.Name = "click";
    for (auto& f : *e.On.find("click")) f(ev);
  };
  struct Range {
    const char* k;
    double lo, hi;
  };
  struct Case {
    const char* code;
    std::vector<Range> ranges;
  } cases[] = {
      {"xs-1", {{"decay", 0.35, 0.9}, {"shimmer", 0.25, 0.8}, {"step", 0, 1}, {"mix", 0.3, 0.65}}},
      {"xp-24", {{"formant", 0.25, 0.75}, {"mix", 0.3, 0.7}, {"feedback", 0, 0.8}}},
  };
  for (const auto& c : cases) {
    Rig r(c.code);
    ASSERT_TRUE(r.in->bar->rnd) << c.code;
    EXPECT_TRUE(r.in->bar->rnd->Hidden);
    std::string before = text(r.in->getParams());
    // Many rounds make a value outside its range likely to show, and 70 is also more than the
    // history can hold, which the steps back below depend on.
    for (int i = 0; i < 70; i++) {
      click(*r.in->bar->rnd);
      auto s = r.in->getParams();
      for (const auto& g : c.ranges) {
        double v = *s->find(g.k)->num();
        EXPECT_GE(v, g.lo) << c.code << " " << g.k;
        EXPECT_LE(v, g.hi) << c.code << " " << g.k;
      }
    }
    // "back" 70 times: the history holds 64, so the first six randomizations stay.
    ui::El* back = nullptr;
    for (auto& k : r.in->bar->bar->Kids)
      if (k->Title == "back: the settings before this one") back = k.get();
    ASSERT_TRUE(back);
    click(*back);
    std::string one = text(r.in->getParams());
    // The history is empty after 64 of the 70 steps back, so the last six must do nothing. The
    // device then rests on the result of the sixth randomization, not on the settings it began
    // with.
    for (int i = 0; i < 69; i++) click(*back);
    EXPECT_NE(text(r.in->getParams()), before) << c.code;
    EXPECT_NE(one, before);
  }
}

// The value texts of the bar: the wheel moves each by its own step ("step" of the shimmer by one
// of its six positions, so the snap does not undo it) and the stairs' "shift" lands on a whole
// semitone.
TEST(Devices, ValueTextWheelSteps) {
  // The expected values follow from the defaults: "step" begins at 0.6 and moves by a fifth, to
  // 0.8 or 0.4, and "shift" begins at 36 / 48, where one semitone is 1 / 48.
  struct Case {
    const char* code;
    const char* tip;  // the start of the value text's tooltip
    double step;      // the wheel's step (negative: up)
    const char* key;
    double want;
  } cases[] = {
      {"xs-1", "step:", -1, "step", 0.8},
      {"xs-1", "step:", 1, "step", 0.4},
      {"xs-1", "decay:", -1, "decay", 0.52},
      {"xs-1", "mix:", 1, "mix", 0.43},
      {"xp-24", "shift:", -1, "shift", 37.0 / 48},
      {"xp-24", "shift:", 1, "shift", 35.0 / 48},
      {"xp-24", "formant:", -1, "formant", 0.52},
  };
  for (const auto& c : cases) {
    Rig r(c.code);
    ui::El* label = nullptr;
    for (auto& k : r.in->bar->bar->Kids)
      if (k->Title.rfind(c.tip, 0) == 0) label = k.get();
    ASSERT_TRUE(label) << c.code << " " << c.tip;
    ui::Ev ev;
    ev.Name = "wheel";
    ev.Step = c.step;
    for (auto& f : *label->On.find("wheel")) f(ev);
    // The tolerance covers floating-point rounding only; a value that snapped back to its old
    // position would be off by far more.
    EXPECT_NEAR(*r.in->getParams()->find(c.key)->num(), c.want, 1e-12) << c.code << " " << c.tip << " " << c.step;
  }
}
