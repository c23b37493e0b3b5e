// Gain, delay, stereo panner, splitter and merger against impulses, sines and DC.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "probe.h"

using namespace wa;
using namespace wa::test;

namespace {

constexpr double SR = 48000;
const double kPi = std::acos(-1.0);

float at(const BufferP& b, int ch, int64_t k) { return b->Ch[size_t(ch)][size_t(k)]; }

// ---- gain ----

TEST(Gain, ScalesMutesFoldsAndAutomates) {
  struct Row {
    const char* name;
    int channels;
    std::function<void(GainNode&)> set;
    int64_t frame;
    float left, right;  // right < -100: the output is mono
  };
  const std::vector<Row> rows = {
      {"default passes", 1, [](GainNode&) {}, 10, 1.0f, -999},
      {"constant scales both channels", 2, [](GainNode& g) { g.Gain.SetValue(0.5); }, 10, 0.5f, 0.25f},
      {"negative inverts", 1, [](GainNode& g) { g.Gain.SetValue(-2); }, 10, -2.0f, -999},
      {"force mono averages", 2, [](GainNode& g) { g.ForceMono(); }, 10, 0.75f, -999},
      {"ramp per frame", 1,
       [](GainNode& g) {
         g.Gain.SetValueAtTime(0, 0);
         g.Gain.LinearRampToValueAtTime(1, 1000 / SR);
       },
       250, 0.25f, -999},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(2, 2048, SR);
    auto src = Dc(*c, 1, r.channels);  // right channel at half level
    auto g = c->CreateGain();
    r.set(*g);
    src->Connect(g);
    g->Connect(c->Destination());
    auto o = c->StartRendering();
    EXPECT_FLOAT_EQ(at(o, 0, r.frame), r.left);
    EXPECT_FLOAT_EQ(at(o, 1, r.frame), r.right < -100 ? r.left : r.right);
  }
}

TEST(Gain, ZeroGainIsSilentAndStopsThePullUntilItOpens) {
  auto c = NewOffline(2, 48000, SR);
  auto pulled = std::make_shared<int>(0);
  auto src = Source(*c, 1, [](int64_t, int) { return 1.0f; });
  auto fx = c->CreateProcessor(std::make_shared<FnProc>([pulled](auto in, auto out, double) {
                                 (*pulled)++;
                                 for (int j = 0; j < Quantum; j++) out[0][0][j] = in[0][0][j];
                               }),
                               1, {1});
  auto g = c->CreateGain();
  src->Connect(fx);
  fx->Connect(g);
  g->Connect(c->Destination());
  g->Gain.SetValue(0);
  auto b = CreateBuffer(2, 48000, SR);
  c->RenderRange(*b, 0, 512);
  EXPECT_EQ(*pulled, 0);
  EXPECT_EQ(Probe::out(*g).N, 0);
  g->Gain.SetValue(1e-6);  // still closed: the gate is inclusive
  c->RenderRange(*b, 512, 640);
  EXPECT_EQ(*pulled, 0);
  g->Gain.SetValue(0.5);
  c->RenderRange(*b, 640, 768);
  EXPECT_EQ(*pulled, 1);
  EXPECT_EQ(b->Ch[0][700], 0.5f);
  // Open, a new value scales from the next quantum; closed again, the pull stops again.
  g->Gain.SetValue(0.25);
  c->RenderRange(*b, 768, 896);
  EXPECT_EQ(b->Ch[0][800], 0.25f);
  g->Gain.SetValue(0);
  c->RenderRange(*b, 896, 1024);
  EXPECT_EQ(*pulled, 2);
  EXPECT_EQ(Probe::out(*g).N, 0);
}

// A source behind a gain that is shut for the first 960 frames plays on meanwhile, though nothing
// pulls it: once the gain opens, the output is the source's frame of that moment, not the frame it
// had when the pull stopped (or its first).
TEST(Gain, ASourceBehindAShutGainKeepsTheContextsTime) {
  constexpr int64_t open = 960, n = 2048;
  std::vector<float> ramp(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; k++) ramp[size_t(k)] = float(k + 1) / n;
  const double f = 440;
  // A buffer of the ramp's first `len` frames, started at `when` seconds.
  auto buffer = [&](int64_t len, bool loop, float rate, double when) {
    return [=, &ramp](Context& c) {
      auto s = c.CreateBufferSource();
      auto b = CreateBuffer(1, int(len), SR);
      b->Ch[0].assign(ramp.begin(), ramp.begin() + len);
      s->SetBuffer(b);
      s->SetLoop(loop);
      s->PlaybackRate.SetValue(rate);
      s->Start(when);
      return NodeP(s);
    };
  };
  auto frame = [&](int64_t k) { return k < n ? double(ramp[size_t(k)]) : 0.0; };
  struct Row {
    const char* name;
    float shut;  // the gain's value until `open`
    std::function<NodeP(Context&)> make;
    std::function<double(int64_t)> want;  // what the output holds at frame k from `open` on
  };
  const std::vector<Row> rows = {
      {"a buffer", 0, buffer(n, false, 1, 0), frame},
      {"a buffer under a gain at the gate's edge", 1e-6f, buffer(n, false, 1, 0), frame},
      {"a buffer at half speed", 0, buffer(n, false, 0.5f, 0), [&](int64_t k) { return frame(k / 2); }},
      {"a buffer started while the gain is shut", 0, buffer(n, false, 1, 480 / SR),
       [&](int64_t k) { return frame(k - 480); }},
      {"a loop that came round while the gain was shut", 0, buffer(250, true, 1, 0),
       [&](int64_t k) { return frame(k % 250); }},
      {"a buffer that ended while the gain was shut", 0, buffer(500, false, 1, 0), [](int64_t) { return 0.0; }},
      {"an oscillator", 0,
       [&](Context& c) {
         auto o = c.CreateOscillator();
         o->Frequency.SetValue(float(f));
         o->Start();
         return NodeP(o);
       },
       [&](int64_t k) { return std::sin(2 * kPi * f * double(k) / SR); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(1, n, SR);
    auto src = r.make(*c);
    auto g = c->CreateGain();
    g->Gain.SetValueAtTime(r.shut, 0);
    g->Gain.SetValueAtTime(1, double(open) / SR);
    src->Connect(g);
    g->Connect(c->Destination());
    auto o = c->StartRendering();
    for (int64_t k = 0; k < 7 * Quantum; k++) ASSERT_EQ(at(o, 0, k), 0.0f) << "shut, frame " << k;
    for (int64_t k : {open, open + 1, open + 300, n - 1}) EXPECT_NEAR(at(o, 0, k), r.want(k), 2e-3) << "frame " << k;
  }
}

TEST(Gain, AnAudioRateInputKeepsAZeroGainOpen) {
  auto c = NewOffline(2, 128, SR);
  auto pulled = std::make_shared<int>(0);
  auto src = Dc(*c, 1);
  auto fx = c->CreateProcessor(std::make_shared<FnProc>([pulled](auto, auto, double) { (*pulled)++; }), 1, {1});
  auto mod = c->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {1});  // silent
  auto g = c->CreateGain();
  g->Gain.SetValue(0);
  mod->ConnectParam(g->Gain);
  src->Connect(fx);
  fx->Connect(g);
  g->Connect(c->Destination());
  c->StartRendering();
  EXPECT_EQ(*pulled, 1);
  EXPECT_EQ(Probe::out(*g).N, 0);  // a constant 0: silent, but computed
}

// ---- delay ----

TEST(Delay, DelaysImpulsesByWholeAndFractionalFrames) {
  struct Row {
    const char* name;
    double seconds;
    std::vector<std::pair<int64_t, float>> expect;  // impulse at frame 10
  };
  const std::vector<Row> rows = {
      {"zero passes the input in the same quantum", 0, {{10, 1}, {11, 0}}},
      {"shorter than a quantum", 5 / SR, {{14, 0}, {15, 1}, {16, 0}}},
      {"whole frames", 300 / SR, {{309, 0}, {310, 1}, {311, 0}}},
      {"half a frame interpolates", 100.5 / SR, {{110, 0.5f}, {111, 0.5f}, {112, 0}}},
      {"a quarter frame", 100.25 / SR, {{110, 0.75f}, {111, 0.25f}}},
      {"held at the maximum", 3.0, {{10 + 48000, 1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(1, 60000, SR);
    auto src = Impulse(*c, 10);
    auto d = c->CreateDelay();
    d->DelayTime.SetValue(r.seconds);
    src->Connect(d);
    d->Connect(c->Destination());
    auto o = c->StartRendering();
    // Delay times are 32-bit: a frame count carries an error of about 1e-5 frames.
    for (auto [f, v] : r.expect) EXPECT_NEAR(at(o, 0, f), v, 1e-4) << "frame " << f;
  }
}

// Whole-frame delays read the ring without interpolation: every sample comes back exactly, on
// both sides of the ring's wrap (a rate of 2^15 makes k / rate exact in 32 bits).
TEST(Delay, WholeFrameDelaysGiveTheInputBackExactlyAcrossTheRingsWrap) {
  const double rate = 32768;
  for (int64_t frames : {0, 1, 127, 128, 129, 1000, 32767}) {
    SCOPED_TRACE(frames);
    auto c = NewOffline(2, 200000, rate);
    auto src = Source(*c, 2, [](int64_t k, int ch) { return float(k % 9973) + (ch ? 0.5f : 0.25f); });
    auto d = c->CreateDelay();
    d->DelayTime.SetValue(double(frames) / rate);
    src->Connect(d);
    d->Connect(c->Destination());
    auto o = c->StartRendering();
    for (int ch = 0; ch < 2; ch++)
      for (int64_t k = 0; k < 200000; k += 7) {
        const float want = k < frames ? 0.0f : float((k - frames) % 9973) + (ch ? 0.5f : 0.25f);
        ASSERT_EQ(at(o, ch, k), want) << "channel " << ch << " frame " << k;
      }
  }
}

// Whatever way a quantum's frames went into the ring (a delay of no frames hands its input on
// directly, long ones write past the caches), a later change of the delay time reads the frames
// stored before it: every sample comes back exactly on both sides of the change.
TEST(Delay, AChangedDelayTimeReadsTheFramesStoredBeforeTheChange) {
  const double rate = 32768;
  struct Row {
    const char* name;
    int64_t before, after;  // whole frames
    int channels;
  };
  const Row rows[] = {
      {"no frames, then 1000", 0, 1000, 2},
      {"no frames, then 20000", 0, 20000, 2},
      {"no frames, then 1000, mono", 0, 1000, 1},
      {"20000, then no frames", 20000, 0, 2},
      {"30000, then 3000", 30000, 3000, 2},
      {"500, then 30000", 500, 30000, 2},
  };
  const int64_t len = 150000, change = 70000 + 37;  // the change falls inside a quantum
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(2, len, rate);
    auto src = Source(*c, r.channels, [](int64_t k, int ch) { return float(k % 9973) + (ch ? 0.5f : 0.25f); });
    auto d = c->CreateDelay();
    d->DelayTime.SetValueAtTime(double(r.before) / rate, 0);
    d->DelayTime.SetValueAtTime(double(r.after) / rate, double(change) / rate);
    src->Connect(d);
    d->Connect(c->Destination());
    auto o = c->StartRendering();
    for (int ch = 0; ch < 2; ch++)
      for (int64_t k = 0; k < len; k++) {
        const int64_t from = k - (k < change ? r.before : r.after);
        const float want = from < 0 ? 0.0f : float(from % 9973) + (ch && r.channels == 2 ? 0.5f : 0.25f);
        ASSERT_EQ(at(o, ch, k), want) << "channel " << ch << " frame " << k;
      }
  }
}

// Quanta of each layout in turn (0 silent, 1 mono, 2 stereo) through a delay of 20 ms memory that
// `setup` sets (its time, a line keeping no past, a feedback cycle), set to 700 frames from quantum
// `change` on if it is 0 or more: the channel count and samples of each quantum.
struct Span {
  int64_t until;  // first quantum after the span
  int layout;
};
struct Layouts {
  std::vector<int> n;
  std::vector<float> v[2];
};
template <size_t S>
Layouts renderLayouts(const Span (&spans)[S], const std::function<void(Context&, const DelayP&)>& setup,
                      int64_t change = -1, bool bare = false) {
  auto layoutAt = [&spans](int64_t q) {
    for (const Span& s : spans)
      if (q < s.until) return s.layout;
    return 0;
  };
  const int64_t len = spans[S - 1].until * Quantum;
  auto c = NewOffline(2, len, SR);
  auto q = std::make_shared<int64_t>(0);
  auto play = [&layoutAt, q](int want) {
    return std::make_shared<FnProc>([&layoutAt, q, want](std::span<const Port>, std::span<const Port> out, double) {
      if (layoutAt(*q) != want) return;
      for (int ch = 0; ch < out[0].size(); ch++)
        for (int j = 0; j < Quantum; j++) out[0][ch][j] = float((*q * Quantum + j) % 251) * (ch ? -0.5f : 0.25f) + 1;
    });
  };
  auto mono = c->CreateProcessor(play(1), 0, {1});
  auto stereo = c->CreateProcessor(play(2), 0, {2});
  auto d = c->CreateDelay(0.02, bare);  // remembers 960 frames: the silence outlasts it
  mono->Connect(d);
  stereo->Connect(d);
  setup(*c, d);
  auto got = std::make_shared<Layouts>();
  auto tap = c->CreateProcessor(std::make_shared<FnProc>([got, q](std::span<const Port> in, std::span<const Port>, double) {
    got->n.push_back(in[0].size());
    for (int ch = 0; ch < 2; ch++)
      for (int j = 0; j < Quantum; j++) got->v[ch].push_back(ch < in[0].size() ? in[0][ch][j] : 0.0f);
    ++*q;
  }), 1, {});
  d->Connect(tap);
  auto b = CreateBuffer(2, len, SR);
  const int64_t at = change >= 0 ? change * Quantum : len;
  c->RenderRange(*b, 0, at);
  if (bare) d->Reserve();
  d->DelayTime.SetValue(700 / SR);
  if (at < len) c->RenderRange(*b, at, len);
  return *got;
}

// A steady delay of no frames reads its ring in blocks (or may hand its input on); one whose time
// is held by a ramp reads the ring frame by frame. Through mono, stereo, a silence longer than the
// delay's memory, sound again and then a change to 700 frames (which reads back the frames stored
// at no delay), both give the same samples and the same channel count.
TEST(Delay, NoFramesHandsOnWhatTheRingReadGives) {
  // Quanta of each layout in turn: mono, stereo, mono again (kept stereo), silent, stereo.
  const Span spans[] = {{6, 1}, {12, 2}, {15, 1}, {40, 0}, {49, 2}, {52, 0}, {60, 1}};
  const double change = (47 * Quantum + 37) / SR;
  auto render = [&](bool varying) {
    return renderLayouts(spans, [&](Context&, const DelayP& d) {
      d->DelayTime.SetValueAtTime(0, 0);
      if (varying) d->DelayTime.LinearRampToValueAtTime(0, change);
      d->DelayTime.SetValueAtTime(700 / SR, change);
    });
  };
  const Layouts direct = render(false), ring = render(true);
  ASSERT_EQ(direct.n, ring.n);
  for (int ch = 0; ch < 2; ch++) ASSERT_EQ(direct.v[ch], ring.v[ch]) << "channel " << ch;
  // The layouts came through: the delay went stereo, silent once its memory ran out, and after
  // the change it reads back the stereo frames of before it.
  ASSERT_EQ(direct.n.size(), size_t(60));
  EXPECT_EQ(direct.n[2], 1);
  EXPECT_EQ(direct.n[8], 2);
  EXPECT_EQ(direct.n[13], 2);
  EXPECT_EQ(direct.n[38], 0);
  EXPECT_EQ(direct.n[45], 2);
  const int64_t k = 50 * Quantum + 5;  // reads frame k - 700, in the stereo span
  EXPECT_EQ(direct.v[1][size_t(k)], float((k - 700) % 251) * -0.5f + 1);
}

// A line that keeps no past at no delay hands its input on instead of reading the ring: through
// mono, stereo, mono again (kept stereo), a silence longer than its memory and sound again, it
// gives the samples and channel counts of the same line with a ring, and so it does in a
// feedback cycle, where its delay is a quantum and the ring is read. After a change from no
// frames to 700 the frames it did not keep read as silence, the later ones as stored. A bare
// line (no rings until one is reserved, the stereo ring too after stereo came through it) gives
// what the line keeping no past gives.
TEST(Delay, ALineKeepingNoPastAtZeroGivesWhatTheRingGives) {
  const Span spans[] = {{6, 1}, {12, 2}, {15, 1}, {40, 0}, {49, 2}, {52, 0}, {60, 1}};
  struct Row {
    const char* name;
    bool cycle;     // the line's output comes back to its input at half level
    int64_t change;  // quantum of the change to 700 frames; < 0: none
  };
  const Row rows[] = {
      {"no frames throughout", false, -1},
      {"in a cycle", true, -1},
      {"then 700 frames", false, 47},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto line = [&](bool keepNoPast, bool bare = false) {
      return renderLayouts(
          spans,
          [&](Context& c, const DelayP& d) {
            if (keepNoPast) d->KeepNoPastAtZero();
            if (!r.cycle) return;
            // A line in a cycle reads its ring at once: it is reserved before it is wired so.
            if (bare) d->Reserve();
            auto back = c.CreateGain();
            back->Gain.SetValue(0.5);
            d->Connect(back);
            back->Connect(d);
          },
          r.change, bare);
    };
    const Layouts ring = line(false), kept = line(true), bare = line(false, true);
    ASSERT_EQ(bare.n, kept.n);
    for (int ch = 0; ch < 2; ch++) ASSERT_EQ(bare.v[ch], kept.v[ch]) << "bare, channel " << ch;
    ASSERT_EQ(kept.n, ring.n);
    ASSERT_EQ(kept.n.size(), size_t(60));
    if (r.change < 0) {
      for (int ch = 0; ch < 2; ch++) ASSERT_EQ(kept.v[ch], ring.v[ch]) << "channel " << ch;
      continue;
    }
    // The frames from the change's quantum on are stored, those before it are not. The delay
    // time is a fraction of a frame short of 700 in 32 bits: the first read after the change
    // weighs a stored frame with one not kept, and is left out.
    const int64_t stored = r.change * Quantum;
    for (int ch = 0; ch < 2; ch++)
      for (size_t k = 0; k < kept.v[ch].size(); k++) {
        const int64_t from = int64_t(k) - 700;
        if (from == stored) continue;
        const float want = int64_t(k) < stored || from > stored ? ring.v[ch][k] : 0.0f;
        ASSERT_EQ(kept.v[ch][k], want) << "channel " << ch << " frame " << k;
      }
    EXPECT_NE(ring.v[1][size_t(50 * Quantum + 5)], 0.0f) << "the line with a ring reads back the frames at no delay";
  }
}

// A steady delay reads its ring in blocks with one interpolation weight; a delay time that varies
// (here a ramp from the value to itself, which keeps it the same) reads frame by frame. The two
// agree within -120 dB of the signal at every rate, fractional delay and wrap of the ring.
TEST(Delay, ASteadyDelayMatchesTheFrameByFrameReadWithin120Decibels) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (double frames : {0.5, 63.999, 64.0001, 100.25, 191.7, 24000.3}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << frames << " frames");
      const int64_t len = 150000;
      auto render = [&](bool varying) {
        auto c = NewOffline(2, len, rate);
        auto src = Source(*c, 2, [](int64_t k, int ch) {
          return float(std::sin(0.37 * double(k) * (ch + 1)) * (0.5 + 0.5 * std::sin(1e-4 * double(k))));
        });
        auto d = c->CreateDelay(1);
        d->DelayTime.SetValue(frames / rate);
        if (varying) {
          d->DelayTime.SetValueAtTime(frames / rate, 0);
          d->DelayTime.LinearRampToValueAtTime(frames / rate, 1e6);
        }
        src->Connect(d);
        d->Connect(c->Destination());
        return c->StartRendering();
      };
      auto steady = render(false), perFrame = render(true);
      double worst = 0;
      for (int ch = 0; ch < 2; ch++)
        for (int64_t k = 0; k < len; k++) worst = std::max(worst, double(std::fabs(at(steady, ch, k) - at(perFrame, ch, k))));
      EXPECT_LT(worst, 1e-6) << "the signal peaks at 1";
      EXPECT_GT(std::fabs(at(steady, 0, len - 1)) + std::fabs(at(steady, 1, len - 1)), 0.0f) << "the delay sounds";
    }
  }
}

TEST(Delay, MaximumDefaultsToOneSecondAndBadMaximaAreBounded) {
  auto c = NewContext(SR);
  auto d = c->CreateDelay();
  EXPECT_DOUBLE_EQ(d->MaxDelayTime(), 1.0);
  d->DelayTime.SetValue(2);
  EXPECT_DOUBLE_EQ(d->DelayTime.Value(), 1.0);
  EXPECT_EQ(Probe::delayRing(*d), 65536u);
  EXPECT_EQ(Probe::tailQ(*d), 383);
  EXPECT_EQ(Probe::delayRing(*c->CreateDelay(0.5)), 32768u);
  EXPECT_DOUBLE_EQ(c->CreateDelay(std::nan(""))->MaxDelayTime(), 1.0);
  EXPECT_DOUBLE_EQ(c->CreateDelay(-5)->MaxDelayTime(), 128 / SR);
  EXPECT_DOUBLE_EQ(c->CreateDelay(1e12)->MaxDelayTime(), 180.0);
}

TEST(Delay, ModulatedDelayTimeReadsPerFrame) {
  auto c = NewOffline(1, 4096, SR);
  auto src = Source(*c, 1, [](int64_t k, int) { return float(k); });
  auto d = c->CreateDelay(0.1);
  d->DelayTime.SetValueAtTime(10 / SR, 0);
  d->DelayTime.SetValueAtTime(20 / SR, 1000 / SR);
  src->Connect(d);
  d->Connect(c->Destination());
  auto o = c->StartRendering();
  EXPECT_FLOAT_EQ(at(o, 0, 999), 989);
  EXPECT_FLOAT_EQ(at(o, 0, 1000), 980);
}

TEST(Delay, MonoThenStereoContinuesTheEchoesOnBothSides) {
  auto c = NewOffline(2, 4096, SR);
  auto mono = Impulse(*c, 0);
  auto st = Source(*c, 2, [](int64_t k, int ch) { return k >= 1024 ? (ch ? 0.5f : 0.25f) : 0.0f; });
  auto d = c->CreateDelay();
  d->DelayTime.SetValue(2000 / SR);
  mono->Connect(d);
  st->Connect(d);
  d->Connect(c->Destination());
  auto o = c->StartRendering();
  EXPECT_NEAR(at(o, 0, 2000), 1.0f, 1e-4);
  EXPECT_NEAR(at(o, 1, 2000), 1.0f, 1e-4);
  EXPECT_NEAR(at(o, 0, 3024), 0.25f, 1e-4);
  EXPECT_NEAR(at(o, 1, 3024), 0.5f, 1e-4);
}

// Stereo sound, a silence long enough for the line to turn mono, stop storing and then be left
// out, mono sound and then stereo sound: the delay gives back silence for the frames of the
// silence (the ring held stereo sound from before it, a whole ring earlier) and the mono frames on
// both sides.
TEST(Delay, SoundAfterALongSilenceReadsTheSilenceBeforeIt) {
  const double rate = 32768;  // whole frames are whole in 32-bit seconds
  const int64_t again = 32768 * 4, both = again + 16384, len = again + 32768;
  for (int64_t frames : {1, 300, 1000, 32000}) {
    SCOPED_TRACE(frames);
    auto c = NewOffline(2, len, rate);
    auto before = Source(*c, 2, [](int64_t k, int ch) { return k < 32768 ? float(k % 97 + 1 + ch) : 0.0f; });
    auto mono = Source(*c, 1, [](int64_t k, int) { return k >= again && k < both ? 5.0f : 0.0f; });
    auto stereo = Source(*c, 2, [](int64_t k, int ch) { return k >= both ? 7.0f + float(ch) : 0.0f; });
    auto d = c->CreateDelay(1);
    d->DelayTime.SetValue(double(frames) / rate);
    for (auto& s : {before, mono, stereo}) s->Connect(d);
    d->Connect(c->Destination());
    auto o = c->StartRendering();
    for (int ch = 0; ch < 2; ch++)
      for (int64_t k = again; k < len; k++) {
        const int64_t from = k - frames;
        const float want = from < again ? 0.0f : from < both ? 5.0f : 7.0f + float(ch);
        ASSERT_EQ(at(o, ch, k), want) << "channel " << ch << " frame " << k;
      }
  }
}

TEST(Delay, GoesSilentOnceTheLongestEchoHasRunOut) {
  auto c = NewOffline(1, 48000 * 3, SR);
  auto src = Source(*c, 1, [](int64_t k, int) { return k < 128 ? 1.0f : 0.0f; });
  auto d = c->CreateDelay(1);
  src->Connect(d);
  d->Connect(c->Destination());
  auto b = CreateBuffer(1, 128, SR);
  c->RenderRange(*b, 0, 128);  // the sounding quantum
  for (int i = 1; i <= 377; i++) {
    c->RenderRange(*b, 0, 128);
    ASSERT_NE(Probe::out(*d).N, 0) << "silent quantum " << i;
  }
  c->RenderRange(*b, 0, 128);
  EXPECT_EQ(Probe::out(*d).N, 0);
}

TEST(Delay, AFeedbackLoopDelaysByAtLeastOneQuantum) {
  // destination <- delay <-> gain, impulse into the delay; the pull reaches the delay first.
  for (double dt : {0.0, 50 / SR, 200 / SR}) {
    SCOPED_TRACE(dt);
    auto c = NewOffline(1, 2048, SR);
    auto src = Impulse(*c, 3);
    auto d = c->CreateDelay(0.5);
    auto fb = c->CreateGain();
    fb->Gain.SetValue(0.5);
    d->DelayTime.SetValue(dt);
    src->Connect(d);
    d->Connect(fb);
    fb->Connect(d);
    d->Connect(c->Destination());
    auto o = c->StartRendering();
    // Inside the cycle the delay's one output is computed early, so the direct path is delayed
    // like the loop: never by less than one quantum.
    const int64_t loop = std::max<int64_t>(128, std::lround(dt * SR));
    const int64_t first = 3 + loop;
    // Delay times are 32-bit: whole frame counts carry an error of about 1e-5 frames.
    EXPECT_NEAR(at(o, 0, first), 1.0f, 1e-4);
    EXPECT_NEAR(at(o, 0, first + loop), 0.5f, 1e-4);
    EXPECT_NEAR(at(o, 0, first + 2 * loop), 0.25f, 1e-4);
    EXPECT_NEAR(at(o, 0, first + 3 * loop), 0.125f, 1e-4);
    float rest = 0;
    for (int64_t k = 0; k < first + 4 * loop; k++)
      if (std::abs(k - first) % loop > 1) rest += std::fabs(at(o, 0, k));
    EXPECT_LT(rest, 1e-3f);
  }
}

TEST(Delay, AFeedbackCycleEnteredAtAnotherNodeKeepsItsLength) {
  // The pull reaches a gain of the cycle first, so the delays are reached while that gain waits
  // for them. Each row: a mixing gain g fed by the impulse and by delays d_i through gains a_i,
  // g into every d_i and into the destination: y[n] = x[n] + sum a_i y[n - L_i].
  struct Row {
    const char* name;
    std::vector<std::pair<int, double>> loops;  // (length in frames, gain)
  };
  const std::vector<Row> rows = {
      {"one delay of 200 frames", {{200, 0.5}}},
      {"one delay below a quantum, held at one", {{128, 0.5}}},
      {"two delays sharing the gain", {{200, 0.5}, {300, 0.25}}},
  };
  const int64_t n = 2048;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(1, n, SR);
    auto src = Impulse(*c, 3);
    auto g = c->CreateGain();
    src->Connect(g);
    std::vector<DelayP> ds;
    std::vector<GainP> as;
    for (auto [len, amt] : r.loops) {
      auto d = c->CreateDelay(0.5);
      d->DelayTime.SetValue(len == 128 ? 40 / SR : len / SR);
      auto a = c->CreateGain();
      a->Gain.SetValue(amt);
      g->Connect(d);
      d->Connect(a);
      a->Connect(g);
      ds.push_back(d);
      as.push_back(a);
    }
    g->Connect(c->Destination());
    auto o = c->StartRendering();
    std::vector<double> y(size_t(n), 0.0);
    for (int64_t k = 0; k < n; k++) {
      double v = k == 3 ? 1 : 0;
      for (auto [len, amt] : r.loops)
        if (k >= len) v += amt * y[size_t(k - len)];
      y[size_t(k)] = v;
    }
    for (int64_t k = 0; k < n; k++) ASSERT_NEAR(at(o, 0, k), y[size_t(k)], 1e-4) << "frame " << k;
  }
}

// An echo loop, delay 0.375 s -> low-pass 3 kHz -> gain 0.5 -> delay, fed an impulse, heard at
// each of its nodes in turn: the loop is the same whichever node the pull reaches first (the one
// heard at the delay through a copy of the low-pass, the one at the gain doubled). Each echo, where
// it first passes 0.05, lies one more trip of 18000 frames and one more pass of the filter on.
TEST(Delay, AnEchoLoopHasOneLengthWhereverThePullEntersIt) {
  const int64_t n = 60000;
  const int64_t echoes[] = {18001, 36004, 54011};
  enum Heard { AtDelay, AtFilter, AtGain };
  std::vector<float> first;
  for (Heard h : {AtDelay, AtFilter, AtGain}) {
    SCOPED_TRACE(h == AtDelay ? "heard at the delay" : h == AtFilter ? "heard at the low-pass" : "heard at the gain");
    auto c = NewOffline(1, n, SR);
    auto src = Impulse(*c, 0);
    auto d = c->CreateDelay(1);
    d->DelayTime.SetValue(0.375f);
    auto lowpass = [&] {
      auto f = c->CreateBiquadFilter();
      f->Frequency.SetValue(3000);
      return f;
    };
    auto lp = lowpass();
    auto g = c->CreateGain();
    g->Gain.SetValue(0.5);
    src->Connect(d);
    d->Connect(lp);
    lp->Connect(g);
    g->Connect(d);
    auto copy = lowpass();
    if (h == AtDelay) {
      d->Connect(copy);
      copy->Connect(c->Destination());
    }
    if (h == AtFilter) lp->Connect(c->Destination());
    if (h == AtGain) g->Connect(c->Destination());
    auto o = c->StartRendering();
    std::vector<float> y(o->Ch[0]);
    if (h == AtGain)
      for (float& v : y) v *= 2;
    int64_t from = 0;
    for (int64_t e : echoes) {
      int64_t k = from;
      while (k < n && std::fabs(y[size_t(k)]) <= 0.05f) k++;
      EXPECT_EQ(k, e);
      from = k + 1000;
    }
    if (h == AtDelay) {
      first = y;
      continue;
    }
    // The gain's tail rule leaves out what stays below 1e-6 for a quantum.
    for (int64_t k = 0; k < n; k++) ASSERT_NEAR(y[size_t(k)], first[size_t(k)], 1e-6) << "frame " << k;
  }
}

// Whether a delay closes a cycle follows the graph as it is edited, also while an output renders
// (edits reach the render side at a quantum's start): a line of 40 frames is held at one quantum
// while its output comes back to it, and is 40 frames again once the loop is cut. The loop is
// closed by a connection into the delay, or by waking the gain that was wired into it asleep.
TEST(Delay, ALineIsHeldAtAQuantumOnlyWhileItsLoopIsClosed) {
  const int64_t len = 40;
  for (auto [live, wake] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(live ? "an output renders" : "offline");
    SCOPED_TRACE(wake ? "closed by a wake" : "closed at the delay");
    auto c = live ? NewContext(SR) : NewOffline(1, 48000, SR);
    if (live) {
      c->SetPulled(true);
      c->Resume();
    }
    auto at0 = std::make_shared<int64_t>(-1);  // the frame of the next impulse
    auto src = Source(*c, 1, [at0](int64_t k, int) { return k == *at0 ? 1.0f : 0.0f; });
    auto d = c->CreateDelay(0.5);
    d->DelayTime.SetValue(float(len / SR));
    auto head = c->CreateGain();  // the node of the loop the pull reaches first
    auto fb = c->CreateGain();
    fb->Gain.SetValue(0.5);
    src->Connect(d);
    d->Connect(head);
    head->Connect(c->Destination());
    // Every frame heard so far, rendered a quantum at a time as an output asks for them.
    std::vector<float> heard;
    auto o = CreateBuffer(1, 48000, SR);
    std::vector<float> b(2 * Quantum);
    // Frames from an impulse at `from` to the first sounding one.
    auto firstEcho = [&](int64_t from) {
      *at0 = from;
      while (int64_t(heard.size()) < from + 512) {
        const int64_t f = int64_t(heard.size());
        if (live) {
          c->Render(b.data(), b.size());
          for (int j = 0; j < Quantum; j++) heard.push_back(b[size_t(2 * j)]);
        } else {
          c->RenderRange(*o, f, f + Quantum);
          heard.insert(heard.end(), o->Ch[0].begin() + f, o->Ch[0].begin() + f + Quantum);
        }
      }
      for (int64_t k = from; k < int64_t(heard.size()); k++)
        if (std::fabs(heard[size_t(k)]) > 0.5f) return k - from;
      return int64_t(-1);
    };
    EXPECT_EQ(firstEcho(1000), len) << "no loop yet";
    if (wake) {
      fb->Connect(d);
      head->Connect(fb);
    } else {
      head->Connect(fb);
      fb->Connect(d);
    }
    EXPECT_EQ(firstEcho(3000), Quantum) << "looped";
    fb->Disconnect();
    EXPECT_EQ(firstEcho(5000), len) << "the loop cut";
  }
}

// ---- stereo panner ----

TEST(Panner, EqualPowerGainsForMonoAndStereo) {
  const float c45 = float(std::cos(kPi / 4));
  struct Row {
    const char* name;
    int channels;  // source: left 1, right 0.5 when stereo
    double pan;
    float left, right;
  };
  const std::vector<Row> rows = {
      {"mono hard left", 1, -1, 1, 0},
      {"mono centre", 1, 0, c45, c45},
      {"mono hard right", 1, 1, 0, 1},
      {"mono half right", 1, 0.5, float(std::cos(0.75 * kPi / 2)), float(std::sin(0.75 * kPi / 2))},
      {"stereo centre passes", 2, 0, 1, 0.5},
      {"stereo hard right moves left into right", 2, 1, 0, 1.5},
      {"stereo hard left moves right into left", 2, -1, 1.5, 0},
      {"stereo half left", 2, -0.5, float(1 + std::cos(0.5 * kPi / 2) * 0.5), float(std::sin(0.5 * kPi / 2) * 0.5)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(2, 128, SR);
    auto src = Dc(*c, 1, r.channels);
    auto p = c->CreateStereoPanner();
    p->Pan.SetValue(r.pan);
    src->Connect(p);
    p->Connect(c->Destination());
    auto o = c->StartRendering();
    EXPECT_NEAR(at(o, 0, 5), r.left, 1e-6);
    EXPECT_NEAR(at(o, 1, 5), r.right, 1e-6);
  }
}

TEST(Panner, AutomatedPanKeepsPowerConstantOnASine) {
  auto c = NewOffline(2, 4800, SR);
  auto sine = Source(*c, 1, [](int64_t k, int) { return float(std::sin(2 * kPi * 441 * double(k) / SR)); });
  auto p = c->CreateStereoPanner();
  p->Pan.SetValueAtTime(-1, 0);
  p->Pan.LinearRampToValueAtTime(1, 4800 / SR);
  sine->Connect(p);
  p->Connect(c->Destination());
  auto o = c->StartRendering();
  for (int64_t k = 0; k < 4800; k += 37) {
    const double s = std::sin(2 * kPi * 441 * double(k) / SR);
    const double l = at(o, 0, k), r = at(o, 1, k);
    ASSERT_NEAR(l * l + r * r, s * s, 1e-5) << k;
  }
  EXPECT_NEAR(at(o, 1, 1), 0, 1e-3);
  EXPECT_NEAR(at(o, 0, 4799), 0, 1e-3);
}

// ---- splitter and merger ----

TEST(Channels, SplitterAndMergerRouteChannels) {
  struct Row {
    const char* name;
    int channels;  // source: left 1, right 0.5 when stereo
    bool split;    // through splitter outputs 0, 1 into merger inputs 1, 0 (swap) or merger only
    float left, right;
  };
  const std::vector<Row> rows = {
      {"stereo split and swapped", 2, true, 0.5f, 1.0f},
      {"mono split feeds only output 0", 1, true, 0.0f, 1.0f},
      {"stereo into merger input 0 averages", 2, false, 0.75f, 0.0f},
      {"mono into merger input 0", 1, false, 1.0f, 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(2, 128, SR);
    auto src = Dc(*c, 1, r.channels);
    auto m = c->CreateChannelMerger(2);
    if (r.split) {
      auto s = c->CreateChannelSplitter(2);
      src->Connect(s);
      s->Connect(m, 0, 1);
      s->Connect(m, 1, 0);
    } else {
      src->Connect(m, 0, 0);
    }
    m->Connect(c->Destination());
    auto o = c->StartRendering();
    EXPECT_FLOAT_EQ(at(o, 0, 9), r.left);
    EXPECT_FLOAT_EQ(at(o, 1, 9), r.right);
  }
}

TEST(Channels, SplitterOutputsPastTheInputAreSilentAndBadCountsAreBounded) {
  auto c = NewOffline(2, 128, SR);
  auto src = Dc(*c, 1, 1);
  auto s = c->CreateChannelSplitter(2);
  src->Connect(s);
  s->Connect(c->Destination());
  c->StartRendering();
  EXPECT_EQ(Probe::out(*s, 0).N, 1);
  EXPECT_EQ(Probe::out(*s, 1).N, 0);
  EXPECT_EQ(c->CreateChannelSplitter(0)->NumberOfOutputs(), 1);
  EXPECT_EQ(c->CreateChannelMerger(1000)->NumberOfInputs(), 32);
}

}  // namespace
