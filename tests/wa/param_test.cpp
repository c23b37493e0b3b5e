// Automatable parameters: scheduled events per frame, setters, bounds, audio-rate inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "probe.h"

using namespace wa;
using namespace wa::test;

namespace {

// Schedules events on a Param and checks the value it takes at chosen frames, either in rendered
// sound or by calling the evaluator directly. The rendered route sends a constant 1 through a
// gain, so each sample is the gain value itself. The direct route compares one evaluation per
// frame with the segment-wise fill of a whole quantum. Edits made between renders are heard from
// the next quantum on, so tests schedule, render up to a frame, edit and render again.
constexpr double SR = 48000;

// DC 1 through a gain: the output is the gain parameter's value at every frame.
struct Probed {
  ContextP c;
  ProcessorP src;
  GainP g;
  BufferP out;
  explicit Probed(int64_t frames) : c(NewOffline(1, frames, SR)) {
    src = Dc(*c, 1);
    g = c->CreateGain();
    src->Connect(g);
    g->Connect(c->Destination());
    out = CreateBuffer(1, int(frames), SR);
  }
  // Continues where the last render stopped, so a buffer index and a frame of context time stay
  // the same number, which At relies on. CurrentTime times SR can land just below a whole frame;
  // rounding keeps the range from starting one frame early.
  void To(int64_t f) { c->RenderRange(*out, std::llround(c->CurrentTime() * SR), f); }
  double At(int64_t f) const { return out->Ch[0][size_t(f)]; }
};

// `setup` runs before the first render, and each pair in `expect` is an absolute frame and the
// value due there. Rows without `later` render in one go.
struct Case {
  const char* name;
  std::function<void(Param&)> setup;
  std::vector<std::pair<int64_t, double>> expect;
  int64_t mid = 0;  // frame (whole quanta) at which `later` is applied
  std::function<void(Param&)> later = nullptr;
  double tol = 1e-6;
};

TEST(Automation, ValuesFollowTheWebAudioFormulasFrameByFrame) {
  const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
  // 12032 is 94 * 128, the first frame of a quantum, so an edit made after rendering up to it
  // takes effect exactly there.
  const double tMid = 12032 / SR;
  // Frame 30000 is 0.625 s, on a ramp from 0.5 at tMid to 0.9 at 1 s: about 0.6998.
  const double midRamp = 0.5 + 0.4 * (0.625 - tMid) / (1 - tMid);
  const std::vector<Case> cases = {
      {"linear ramp after a set value",
       [](Param& p) {
         p.SetValueAtTime(0, 0);
         p.LinearRampToValueAtTime(1, 1);
       },
       {{0, 0}, {24000, 0.5}, {47999, 47999 / SR}, {48000, 1}, {50000, 1}}},
      {"linear ramp with nothing before it starts from the present value",
       [](Param& p) { p.LinearRampToValueAtTime(0, 1); },
       {{0, 1}, {24000, 0.5}, {48000, 0}}},
      {"exponential ramp",
       [](Param& p) {
         // Equal times multiply by equal factors: a quarter of the way gives 0.01 * 100^0.25,
         // about 0.0316, and halfway gives 0.1.
         p.SetValueAtTime(0.01, 0);
         p.ExponentialRampToValueAtTime(1, 1);
       },
       {{12000, std::pow(0.01, 0.75)}, {24000, 0.1}, {48000, 1}}},
      {"exponential ramp from zero holds, then jumps",
       [](Param& p) {
         // The curve is the start value times a power of end / start, which does not exist for a
         // start of 0. The start is held up to the ramp's own time, frame 24000.
         p.SetValueAtTime(0, 0);
         p.ExponentialRampToValueAtTime(1, 0.5);
       },
       {{100, 0}, {23999, 0}, {24000, 1}}},
      {"exponential ramp across zero holds, then jumps",
       [](Param& p) {
         // Here end / start is -1, whose fractional powers are not real numbers.
         p.SetValueAtTime(-1, 0);
         p.ExponentialRampToValueAtTime(1, 0.5);
       },
       {{23999, -1}, {24000, 1}}},
      {"target approach",
       [](Param& p) {
         // The approach starts at frame 4800 and its time constant is also 4800 frames, so frames
         // 9600 and 14400 lie one and two constants in.
         p.SetValueAtTime(1, 0);
         p.SetTargetAtTime(0, 0.1, 0.1);
       },
       {{4800, 1}, {9600, e1}, {14400, e2}}},
      {"target with time constant 0 jumps at its time",
       [](Param& p) { p.SetTargetAtTime(0.25, 0.5, 0); },
       {{23999, 1}, {24000, 0.25}}},
      {"linear ramp after a target follows the target, then holds",
       [](Param& p) {
         // The approach keeps running until the ramp's time instead of giving it a start point:
         // about 0.0067 at frame 23999, then 0.9 at once.
         p.SetValueAtTime(1, 0);
         p.SetTargetAtTime(0, 0, 0.1);
         p.LinearRampToValueAtTime(0.9, 0.5);
       },
       {{4800, e1}, {23999, std::exp(-23999 / SR / 0.1)}, {24000, 0.9}, {30000, 0.9}}},
      {"set value at a time inside a quantum",
       [](Param& p) { p.SetValueAtTime(0.3, 100 / SR); },
       {{99, 1}, {100, 0.3}}},
      {"cancel removes events at exactly its time",
       [](Param& p) {
         p.SetValueAtTime(0.5, 0.25);
         p.SetValueAtTime(0.2, 0.5);
         p.CancelScheduledValues(0.5);
       },
       {{12000, 0.5}, {30000, 0.5}}},
      {"cancelling a ramp in progress holds the event before it",
       [](Param& p) {
         // A ramp is an event at its end time, so cancelling from 1 s removes it although it is
         // under way. The value falls from about 0.55 back to 0.4.
         p.SetValueAtTime(0.4, 0);
         p.LinearRampToValueAtTime(1, 1);
       },
       {{12031, 0.4 + 0.6 * 12031 / SR}, {12032, 0.4}, {30000, 0.4}},
       12032,
       [](Param& p) { p.CancelScheduledValues(1); }},
      {"two events at one time apply in sending order",
       [](Param& p) {
         p.SetValueAtTime(0.1, 0.5);
         p.SetValueAtTime(0.2, 0.5);
       },
       {{24000, 0.2}}},
      {"set value while events are scheduled takes over; later events still apply",
       [tMid](Param& p) {
         // The 0.7 and the later SetValue(0.5) meet on the same frame. SetValue wins, and the ramp
         // then starts from 0.5.
         p.SetValueAtTime(0.3, 0);
         p.SetValueAtTime(0.7, tMid);
         p.LinearRampToValueAtTime(0.9, 1);
       },
       {{12031, 0.3}, {12032, 0.5}, {30000, midRamp}, {48000, 0.9}},
       12032,
       [](Param& p) { p.SetValue(0.5); }},
      {"negative times count as 0",
       [](Param& p) { p.SetValueAtTime(0.6, -3); },
       {{0, 0.6}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new graph for each row keeps events from carrying over; 52800 frames reach past the last
    // expected frame, 50000.
    Probed t(52800);
    k.setup(t.g->Gain);
    if (k.later) {
      t.To(k.mid);
      k.later(t.g->Gain);
    }
    t.To(52800);
    for (auto [f, v] : k.expect) EXPECT_NEAR(t.At(f), v, k.tol) << "frame " << f;
  }
}

TEST(Automation, TheLoneTargetFastPathMatchesTheFormula) {
  Probed t(48000);
  // The start, frame 48, lies inside the first quantum, so the frames checked are all on the
  // curve. Frame 128 gives 0.2 + 0.8 * e^(-0.0333), about 0.974.
  t.g->Gain.SetTargetAtTime(0.2, 0.001, 0.05);
  t.To(48000);
  for (int64_t f : {128, 1000, 5000, 20000, 47000}) {
    const double x = double(f) / SR;
    EXPECT_NEAR(t.At(f), 0.2 + 0.8 * std::exp(-(x - 0.001) / 0.05), 1e-6) << f;
  }
}

TEST(Automation, ATargetIsDroppedMoreThanFourteenTimeConstantsAfterItsTime) {
  Probed t(48000);
  t.g->Gain.SetTargetAtTime(0.5, 0, 0.01);  // 14 tc = 6720 frames
  t.To(6656);                                // quanta up to 6528 start within 14 tc
  EXPECT_EQ(Probe::events(t.g->Gain), 1u);
  t.To(6784);  // the quantum starting at 6656 is within as well
  EXPECT_EQ(Probe::events(t.g->Gain), 1u);
  t.To(6912);  // 6784 > 6720
  EXPECT_EQ(Probe::events(t.g->Gain), 0u);
  EXPECT_EQ(Probe::base(t.g->Gain), 0.5);
  t.To(7040);
  // The approach would still be about 2.3e-7 above 0.5 here, which a float can show, so exact
  // equality holds only because the event is gone.
  EXPECT_EQ(t.At(6999), 0.5f);
}

TEST(Automation, SegmentedEvaluationEqualsFrameByFrameEvaluation) {
  // The fixed seed repeats the same rounds on every run.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> time(0, 0.02), val(-1, 2);
  for (int round = 0; round < 200; round++) {
    auto c = NewContext(SR);
    auto g = c->CreateGain();
    Param& p = g->Gain;
    const int n = 1 + int(rng() % 6);
    for (int i = 0; i < n; i++) {
      const double t = (rng() % 4 == 0) ? 0.01 : time(rng);  // some events share a time
      double v = val(rng);
      // Extra zeros bring up the exponential ramps that have no curve.
      if (rng() % 5 == 0) v = 0;
      switch (rng() % 5) {
        case 0: p.SetValueAtTime(v, t); break;
        case 1: p.LinearRampToValueAtTime(v, t); break;
        case 2: p.ExponentialRampToValueAtTime(v, t); break;
        case 3: p.SetTargetAtTime(v, t, (rng() % 3) * 0.002); break;
        case 4: p.SetValue(v); break;
      }
    }
    double a[Quantum], b[Quantum];
    // evalVsFill compacts the event list at each quantum's start, so quanta must be visited in
    // rising order. Events end by 0.02 s; the rest covers the value after them.
    for (int64_t f0 = 0; f0 < int64_t(0.03 * SR); f0 += Quantum) {
      Probe::evalVsFill(p, f0, a, b);
      for (int i = 0; i < Quantum; i++)
        ASSERT_NEAR(a[i], b[i], 1e-12 * (1 + std::fabs(a[i]))) << "round " << round << " frame " << f0 + i;
    }
  }
}

// An envelope retriggered again and again, scheduled all at once (a set value and two approaches
// each time, some inside a quantum, some on its edge, one approach cut short by the next set):
// the list holds many events, and every frame of every approach equals the formula's value.
TEST(Automation, ARetriggeredEnvelopeEqualsFrameByFrameEvaluation) {
  auto c = NewContext(SR);
  auto g = c->CreateGain();
  Param& p = g->Gain;
  for (int k = 0; k < 40; k++) {
    // Every third start is on a quantum edge: k = 3 gives frame 3840, or 30 * 128. Others fall
    // between frames, such as k = 1 at 1315.2.
    const double t = k % 3 == 0 ? k * 1280 / SR : k * 0.0271 + 0.0003;
    p.SetValueAtTime(0, t);
    p.SetTargetAtTime(0.8, t, 0.004 + 0.001 * (k % 4));
    // For k = 0 this is due at 0.03 s, after the next set at 0.0274 s, so calls do not arrive in
    // time order.
    p.SetTargetAtTime(0.1 * (k % 2), t + (k % 5 == 0 ? 0.03 : 0.009), 0.02);
  }
  double a[Quantum], b[Quantum];
  for (int64_t f0 = 0; f0 < int64_t(1.2 * SR); f0 += Quantum) {
    Probe::evalVsFill(p, f0, a, b);
    for (int i = 0; i < Quantum; i++) ASSERT_NEAR(a[i], b[i], 1e-12 * (1 + std::fabs(a[i]))) << "frame " << f0 + i;
  }
}

TEST(Automation, KRateHoldsTheValueOfTheQuantumsFirstFrame) {
  Probed t(256);
  t.g->Gain.KRate = true;
  t.g->Gain.SetValueAtTime(0, 0);
  // The ramp is at 0.5 on frame 128. Without KRate, frame 127 would read 127 / 256, about 0.496,
  // and not 0.
  t.g->Gain.LinearRampToValueAtTime(1, 256 / SR);
  t.To(256);
  EXPECT_EQ(t.At(0), 0.0f);
  EXPECT_EQ(t.At(127), 0.0f);
  EXPECT_FLOAT_EQ(t.At(128), 0.5f);
  EXPECT_FLOAT_EQ(t.At(255), 0.5f);
}

// ---- setters ----

TEST(Setters, ValueShowsSetValueAtOnceAndTheSoundFollowsAtTheNextQuantum) {
  auto c = NewContext(SR);
  auto src = Dc(*c, 1);
  auto p = c->CreateStereoPanner();  // bounded to [-1, 1]
  auto g = c->CreateGain();
  src->Connect(g);
  g->Connect(c->Destination());
  c->Resume();
  float b[256];
  c->Render(b, 256);
  g->Gain.SetValue(0.5);
  EXPECT_EQ(g->Gain.Value(), 0.5);
  // b still holds the block rendered before SetValue.
  EXPECT_EQ(b[0], 1.0f);
  c->Render(b, 256);
  EXPECT_EQ(b[0], 0.5f);
  // A finite value out of range is clamped, not refused, and Value shows the clamped number
  // without a render.
  p->Pan.SetValue(2);
  EXPECT_EQ(p->Pan.Value(), 1.0);
  p->Pan.SetValue(-7);
  EXPECT_EQ(p->Pan.Value(), -1.0);
  // Without a pending SetValue, Value follows the rendered values.
  g->Gain.LinearRampToValueAtTime(0, c->CurrentTime() + 128 / SR);
  c->Render(b, 256);
  c->Render(b, 256);
  EXPECT_NEAR(g->Gain.Value(), 0.0, 1e-6);
}

TEST(Setters, ValuesTimesAndTimeConstantsThatAreNotFiniteAreRefused) {
  const double nan = std::nan(""), inf = INFINITY;
  Probed t(1024);
  Param& p = t.g->Gain;
  // A refused call must leave neither an event nor a changed value, so the gain stays at its
  // default of 1.
  p.SetValue(nan);
  p.SetValue(inf);
  p.SetValueAtTime(nan, 0);
  p.SetValueAtTime(0.5, nan);
  p.LinearRampToValueAtTime(-inf, 0.01);
  p.ExponentialRampToValueAtTime(2, inf);
  p.SetTargetAtTime(0, 0, nan);
  p.SetTargetAtTime(0, -inf, 0.1);
  p.CancelScheduledValues(nan);
  EXPECT_EQ(p.Value(), 1.0);
  EXPECT_EQ(Probe::events(p), 0u);
  t.To(1024);
  for (int f = 0; f < 1024; f++) ASSERT_EQ(t.At(f), 1.0f);
}

TEST(Setters, ClampedRenderedValuesAndHugeValuesStayFinite) {
  Probed t(256);
  // The largest float is about 3.4e38, so without a clamp this would turn into infinity in the
  // output.
  t.g->Gain.SetValueAtTime(1e300, 0);
  t.To(256);
  EXPECT_TRUE(std::isfinite(t.At(10)));
}

// A value that nothing moves is not rendered again each quantum; every way it can move must still
// reach the sound at the next quantum: a set value, an event, an input joined and one taken away.
// Both while nothing pulls the context (edits apply at once) and while an output does (they are
// queued for the rendering thread).
TEST(Setters, AValueAtRestFollowsEveryChange) {
  for (bool pulled : {false, true}) {
    SCOPED_TRACE(pulled ? "pulled" : "not pulled");
    auto c = NewContext(SR);
    auto src = Dc(*c, 1);
    auto g = c->CreateGain();
    src->Connect(g);
    g->Connect(c->Destination());
    c->SetPulled(pulled);
    c->Resume();
    float b[2 * Quantum];
    // Returns the first sample of a new block, so an edit made just before the call must be heard
    // from the first frame.
    auto next = [&] {
      c->Render(b, 2 * Quantum);
      return b[0];
    };
    // Blocks without an edit bring the value to rest before the first change.
    for (int i = 0; i < 3; i++) EXPECT_EQ(next(), 1.0f);
    g->Gain.SetValue(0.5);
    EXPECT_EQ(next(), 0.5f);
    EXPECT_EQ(next(), 0.5f);
    g->Gain.SetValueAtTime(0.25, c->CurrentTime());
    EXPECT_EQ(next(), 0.25f);
    EXPECT_EQ(next(), 0.25f);
    auto mod = Dc(*c, 0.125f);
    mod->ConnectParam(g->Gain);
    EXPECT_EQ(next(), 0.375f);
    mod->Disconnect();
    EXPECT_EQ(next(), 0.25f);
    EXPECT_EQ(next(), 0.25f);
    c->SetPulled(false);
  }
}

// ---- audio-rate inputs ----

TEST(Inputs, MonoAddsStereoAddsItsMeanSilentChangesNothing) {
  auto c = NewOffline(1, 128, SR);
  auto src = Dc(*c, 1);
  auto g = c->CreateGain();
  g->Gain.SetValue(0.25);
  auto mono = Dc(*c, 0.5f);
  // The channels average to (0.75 + 0.25) / 2 = 0.5, which is what the parameter receives.
  auto st = Source(*c, 2, [](int64_t, int ch) { return ch ? 0.25f : 0.75f; });
  auto quiet = c->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {1});
  mono->ConnectParam(g->Gain);
  st->ConnectParam(g->Gain);
  quiet->ConnectParam(g->Gain);
  src->Connect(g);
  g->Connect(c->Destination());
  auto o = c->StartRendering();
  EXPECT_FLOAT_EQ(o->Ch[0][7], 0.25f + 0.5f + 0.5f);
  EXPECT_FALSE(g->Gain.isConstant());

  auto c2 = NewOffline(1, 128, SR);
  auto g2 = c2->CreateGain();
  // Its function writes nothing, so the output is silent, and a silent input must leave the
  // parameter constant even though it is connected.
  auto q2 = c2->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {1});
  q2->ConnectParam(g2->Gain);
  Dc(*c2, 1)->Connect(g2);
  g2->Connect(c2->Destination());
  c2->StartRendering();
  EXPECT_TRUE(g2->Gain.isConstant());
}

TEST(Inputs, ANaNFromAnAudioRateInputGivesTheDefaultValue) {
  auto c = NewOffline(1, 128, SR);
  auto g = c->CreateGain();
  // Only odd frames are NaN, which shows that the default replaces single samples and not the
  // whole quantum.
  auto nanSrc = Source(*c, 1, [](int64_t k, int) { return k % 2 ? std::nanf("") : 0.25f; });
  nanSrc->ConnectParam(g->Gain);
  Dc(*c, 1)->Connect(g);
  g->Connect(c->Destination());
  c->StartRendering();
  const float* v = g->Gain.values();
  EXPECT_EQ(v[0], 1.25f);
  EXPECT_EQ(v[1], 1.0f);  // the default of Gain
}

}  // namespace
