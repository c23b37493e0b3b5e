// The devices through the contract: saved settings, latency, offline renders.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "devices/devices.h"
#include "devices/time/time.h"
#include "wa/wa.h"

using namespace timefx;

namespace {

// One device made by its code on an offline context at 48 kHz. The host gets no output node, so
// render(), or the test itself, wires the device's input and output. An unknown code records a
// test failure and leaves in null.
struct Rig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  wa::BufferSourceP src;

  Rig(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000) {
    // The static initialiser runs once per process however many Rigs the tests build, and it has
    // to come before findDef looks the code up.
    static bool once = [] {
      registerTime();
      return true;
    }();
    (void)once;
    ac = wa::NewOffline(2, frames, 48000);
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.preset = std::move(preset);
    auto def = devices::findDef(code);
    EXPECT_TRUE(def) << code;
    if (def) in = def->create(h);
  }
  // Renders the sound through the device; interleaved stereo out.
  std::vector<float> render(const std::vector<float>& mono) {
    // The mono sound feeds both channels. Frame i of the result lies at y[2 * i] (left) and y[2 *
    // i + 1] (right), which is why the tests below index by 2 * i.
    auto b = wa::CreateBuffer(2, int(mono.size()), 48000);
    b->Ch[0] = mono;
    b->Ch[1] = mono;
    src = ac->CreateBufferSource();
    src->SetBuffer(b);
    src->Connect(in->input);
    in->output->Connect(ac->Destination());
    src->Start(0);
    auto out = ac->StartRendering();
    std::vector<float> y;
    for (int i = 0; i < out->Length(); i++) {
      y.push_back(out->Ch[0][size_t(i)]);
      y.push_back(out->Ch[1][size_t(i)]);
    }
    return y;
  }
};

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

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
      {"xs-1", {"decay", "shimmer", "step", "mix", "bypass"}},
      {"xp-24", {"shift", "formant", "mix", "feedback", "state", "bypass"}},
  };
  // Comparing vectors checks the order of the keys as well as their names, for the current
  // settings and the defaults alike.
  for (const auto& c : cases) {
    Rig r(c.code);
    EXPECT_EQ(keys(r.in->getParams()), c.keys) << c.code;
    EXPECT_EQ(keys(r.in->defaults()), c.keys) << c.code;
  }
}

// A saved text loads back byte-identical, through a new device's preset and through setParams.
TEST(Devices, RoundTrips) {
  for (const char* code : {"xs-1", "xp-24"}) {
    Rig a(code);
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(0, 1);
    auto s = a.in->getParams();
    // Only numbers are randomised; text and switches keep the values the device gave them.
    for (auto& e : s->kv)
      if (e.V.num()) e.V = u(g);
    a.in->setParams(*s);
    // The reference text is read back from the device after setParams, so any adjustment of the
    // random values has already happened before the comparisons.
    std::string t = text(a.in->getParams());
    auto [v, ok] = base::parseJSON(t);
    ASSERT_TRUE(ok);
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
    s->Set("state", xp24State(p));
    r.in->setParams(*s);
    EXPECT_EQ(r.in->latency(), xp24Latency(q));
  }
}

// An accepted record is rounded and limited: Ct 37.6 becomes 38 and Delay 5000 becomes 1000. A Q
// outside its range falls back to 1, not to the nearest end, so 5 gives 1. A rejected record
// leaves 0, 250 and 1.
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
  for (const auto& c : cases) {
    // A new device for each case, so a rejected record shows the starting values and not those of
    // the case before.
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
  // pre has no "state" key, so the values taken at creation must survive this call.
  made.in->setParams(*pre);  // ignored by setParams
  xp24P got;
  xp24ReadState(*made.in->getParams()->find("state")->str(), got);
  EXPECT_EQ(got.Ct, 12);
  EXPECT_EQ(got.Delay, 400);
  auto huge = base::newObj();
  huge->Set("quality", 1e308);
  EXPECT_EQ(Rig("xp-24", huge).in->latency(), xp24Latency(1));
}

// The dry path is delayed by exactly the reported latency: output frame lat holds x[0]. Samples
// must match bit for bit; the first lat frames are not checked.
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
  // Unlike the mix test above, there is no offset here: bypass must add no delay and change no
  // sample.
  for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(y[2 * i], x[i]) << i;
}

// Random settings of every kind between quanta: nothing that is not finite leaves a device.
TEST(Devices, FuzzedSettings) {
  std::mt19937 g(77);
  std::uniform_real_distribution<double> u(0, 1);
  for (const char* code : {"xs-1", "xp-24"}) {
    Rig r(code, nullptr, 48000 * 2);
    std::vector<float> x(48000 * 2);
    // Half-second stretches alternate between noise within ±0.5 and a full-scale square wave of
    // 100 frames a period, 480 Hz.
    for (size_t i = 0; i < x.size(); i++) x[i] = (i / 24000) % 2 ? ((i / 50) % 2 ? 1.f : -1.f) : float(u(g) - 0.5);
    auto names = keys(r.in->getParams());
    auto b = wa::CreateBuffer(2, int(x.size()), 48000);
    b->Ch[0] = x;
    b->Ch[1] = x;
    auto src = r.ac->CreateBufferSource();
    src->SetBuffer(b);
    src->Connect(r.in->input);
    r.in->output->Connect(r.ac->Destination());
    src->Start(0);
    wa::AudioBuffer out;
    out.SampleRate = 48000;
    out.Ch.assign(2, std::vector<float>(x.size()));
    // Each step is 1280 frames, ten quanta of 128, and 75 steps cover the 96000 frames exactly.
    for (int64_t f = 0; f < int64_t(x.size()); f += 1280) {
      auto s = base::newObj();
      for (const auto& k : names) {
        double pick = u(g);
        // About a fifth of the keys get a huge number, and another fifth fall through all branches
        // and stay absent from the object.
        if (pick < 0.2) s->Set(k, u(g) < 0.5 ? 1e308 : -1e308);
        else if (pick < 0.3) s->Set(k, std::string("{broken"));
        else if (pick < 0.4) s->Set(k, true);
        else if (pick < 0.5) s->Set(k, u(g) < 0.5 ? 0.0 : 1.0);
        else if (pick < 0.8) s->Set(k, u(g));
      }
      // The loop never gives "state" a well-formed record, so this adds one with extreme numbers.
      // For xs-1, which has no such key, it is an unknown key.
      if (u(g) < 0.3) s->Set("state", std::string(R"({"Ct":)") + (u(g) < 0.5 ? "1e308" : "-3") + R"(,"Delay":1e308,"Q":2})");
      r.in->setParams(*s);
      r.ac->RenderRange(out, f, f + 1280);
    }
    for (const auto& c : out.Ch)
      for (size_t i = 0; i < c.size(); i++) ASSERT_TRUE(std::isfinite(c[i])) << code << " frame " << i;
  }
}
