// Custom processors (ports, silence test, tails, always-run, failures) and mailboxes.
#include <gtest/gtest.h>

#include <limits>

#include "probe.h"

using namespace wa;
using namespace wa::test;

namespace {

// Runs small processor graphs offline and checks when Process is called, what its ports carry and
// how results get back to the main thread. Functions wrapped in FnProc act as sources, effects and
// taps, and shared counters such as this one record their calls. Since a quantum is 128 frames,
// the rendered length fixes how many calls are due. Posts and mailbox values wait until Drain runs
// on the test's own thread, so those tests render or put first, then drain, then compare.
struct Seen {
  int calls = 0;
  int inChannels = -1;
  double time = -1;
};

// The function records its call and writes no samples, so the processor's output is silent.
// inChannels stays -1 when there is no input port, which tells that case from a connected but
// silent input, 0. The shared pointer keeps the record alive for as long as the function.
ProcessorP Recorder(Context& c, std::shared_ptr<Seen> s, int inputs, std::vector<int> outs) {
  return c.CreateProcessor(std::make_shared<FnProc>([s](auto in, auto, double t) {
                             s->calls++;
                             s->inChannels = in.empty() ? -1 : in[0].size();
                             s->time = t;
                           }),
                           inputs, std::move(outs));
}

TEST(Processor, InputPortsCarryTheMixedChannelCount) {
  struct Row {
    const char* name;
    int srcChannels;  // 0: a silent source
    int want;
  };
  for (Row r : {Row{"silent source gives no channels", 0, 0}, Row{"mono source gives one channel to a stereo effect", 1, 1},
                Row{"stereo source", 2, 2}}) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(2, 256, 48000);
    auto s = std::make_shared<Seen>();
    auto fx = Recorder(*c, s, 1, {2});
    // The silent source declares two channels but writes nothing; the effect must see 0 channels,
    // not 2.
    ProcessorP src = r.srcChannels ? Dc(*c, 1, r.srcChannels)
                                   : c->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {2});
    src->Connect(fx);
    fx->Connect(c->Destination());
    c->StartRendering();
    // 256 frames make two quanta, and `time` keeps the start of the second one, 128 / 48000 s.
    EXPECT_EQ(s->calls, 2);
    EXPECT_EQ(s->inChannels, r.want);
    EXPECT_DOUBLE_EQ(s->time, 128 / 48000.0);
  }
}

TEST(Processor, OutputWithinOneTrillionthIsSilent) {
  auto c = NewOffline(2, 128, 48000);
  // The limit itself still counts as silence, in either sign, so N drops from the declared 2
  // channels to 0, while 2e-12 keeps its channel.
  auto tiny = Source(*c, 2, [](int64_t k, int) { return k % 2 ? 1e-12f : -1e-12f; });
  auto small = Source(*c, 1, [](int64_t, int) { return 2e-12f; });
  c->StartRendering();
  EXPECT_EQ(Probe::out(*tiny).N, 0);
  EXPECT_EQ(Probe::out(*small).N, 1);
}

// One sample above the threshold anywhere in the quantum, on either channel, keeps the output;
// NaN never counts and an infinity does.
TEST(Processor, OneSoundingSampleAnywhereKeepsTheOutput) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    int ch;
    int at;
    float v;
    int want;
  };
  for (Row r : {Row{"first frame, left", 0, 0, 3e-12f, 2}, Row{"last frame, left", 0, 127, -3e-12f, 2},
                Row{"last frame, right", 1, 127, 0.5f, 2}, Row{"middle, right", 1, 61, -1.0f, 2},
                Row{"at the threshold", 1, 127, 1e-12f, 0}, Row{"NaN", 0, 5, nan, 0},
                Row{"infinity, right", 1, 126, -inf, 2}}) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(2, 128, 48000);
    // Just one quantum is rendered, so k runs from 0 to 127 and a single sample differs from zero.
    // When it counts, both channels are kept, including the one that holds only zeros.
    auto s = Source(*c, 2, [r](int64_t k, int ch) { return ch == r.ch && k == r.at ? r.v : 0.0f; });
    c->StartRendering();
    EXPECT_EQ(Probe::out(*s).N, r.want);
  }
}

TEST(Processor, AQuietEffectStopsRunningAfterItsTailAndTheFirstLoudInputRunsIt) {
  auto c = NewOffline(2, 48000 * 10, 48000);
  auto level = std::make_shared<float>(0);
  auto src = Source(*c, 1, [level](int64_t, int) { return *level; });
  auto s = std::make_shared<Seen>();
  auto fx = Recorder(*c, s, 1, {1});
  src->Connect(fx);
  fx->Connect(c->Destination());
  // 1500 quanta of 128 frames are 4 s at 48000 Hz.
  EXPECT_EQ(Probe::tailQ(*fx), 1500);
  auto b = CreateBuffer(2, 128, 48000);
  // Writes over the same 128 buffer frames each time while the context moves on by one quantum.
  auto quantum = [&] { c->RenderRange(*b, 0, 128); };
  for (int i = 0; i < 1600; i++) quantum();
  // Of the 1600 quanta the effect runs in the first 1501 and rests in the other 99.
  EXPECT_EQ(s->calls, 1501);
  // A source below the tail threshold (but not silent) still counts as quiet.
  *level = 5e-7f;
  for (int i = 0; i < 10; i++) quantum();
  EXPECT_EQ(s->calls, 1501);
  *level = 0.5f;
  quantum();
  // The call comes in the very quantum in which the source turns loud, so the start of a sound is
  // not lost.
  EXPECT_EQ(s->calls, 1502);
}

// Whether a resting effect runs is judged over every sample of an output, its source's (which
// wakes it) and its own (which keeps it from resting): one sample at the quiet level anywhere in
// the quantum counts, NaN never does.
TEST(Processor, OneSampleAtTheQuietLevelAnywhereInAQuantumCountsAsSound) {
  struct Row {
    const char* name;
    bool own;  // the pattern is the effect's own output (else its source's, after a rest)
    int at;
    float v;
    bool runs;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (Row r : {Row{"source, first sample at the level", false, 0, 1e-6f, true},
                Row{"source, last sample at the level", false, 127, -1e-6f, true},
                Row{"source, a middle sample", false, 77, 0.5f, true},
                Row{"source, just below the level", false, 127, 0.99e-6f, false},
                Row{"source, NaN", false, 9, nan, false}, Row{"source, infinity", false, 127, inf, true},
                Row{"own, first sample at the level", true, 0, -1e-6f, true},
                Row{"own, last sample at the level", true, 127, 1e-6f, true},
                Row{"own, just below the level", true, 127, -0.99e-6f, false},
                Row{"own, NaN", true, 64, nan, false}, Row{"own, infinity", true, 120, -inf, true}}) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(2, 48000 * 10, 48000);
    auto on = std::make_shared<bool>(false);
    // k % Quantum puts the sample at the same place in each quantum, and `on` holds it back until
    // the effect has come to rest.
    auto src = Source(*c, 1, [on, r](int64_t k, int) { return *on && k % Quantum == r.at ? r.v : 0.0f; });
    auto calls = std::make_shared<int>(0);
    auto fx = c->CreateProcessor(std::make_shared<FnProc>([calls, r](auto, auto out, double) {
                                   ++*calls;
                                   if (r.own) out[0][0][r.at] = r.v;
                                 }),
                                 1, {1});
    src->Connect(fx);
    fx->Connect(c->Destination());
    auto b = CreateBuffer(2, 128, 48000);
    for (int i = 0; i < 1600; i++) c->RenderRange(*b, 0, 128);
    if (r.own) {
      // A sounding output of its own starts the tail afresh, so the effect runs in all 1600
      // quanta; otherwise it rests after 1501, as with a quiet input.
      EXPECT_EQ(*calls, r.runs ? 1600 : 1501);
      continue;
    }
    // The count after waking builds on this number, so the row stops here if the effect has not
    // come to rest.
    ASSERT_EQ(*calls, 1501);
    *on = true;
    for (int i = 0; i < 10; i++) c->RenderRange(*b, 0, 128);
    // A loud source wakes the effect in the first of the ten quanta and keeps it running: 1501 +
    // 10.
    EXPECT_EQ(*calls, r.runs ? 1511 : 1501);
  }
}

TEST(Processor, InstrumentsRunUnconnectedAndKeepAliveAppendsOnce) {
  auto c = NewOffline(2, 128 * 3, 48000);
  auto s = std::make_shared<Seen>();
  // The returned handle is dropped at once, here and for the tap, yet both must run in each of the
  // 3 quanta, so the test does not have to keep them alive.
  Recorder(*c, s, 0, {2});
  auto tap = std::make_shared<Seen>();
  Recorder(*c, tap, 1, {});  // no output: a tap
  auto fx = std::make_shared<Seen>();
  auto f = Recorder(*c, fx, 1, {2});
  // Counted after the instrument and the tap exist, so the difference shows what KeepAlive adds
  // for f alone.
  const size_t autos = Probe::autoCount(*c);
  f->KeepAlive();
  f->KeepAlive();
  EXPECT_EQ(Probe::autoCount(*c), autos + 1);
  // -1 stands in place of a tail length once KeepAlive has been called. Nothing is connected to f,
  // and it still runs in every quantum.
  EXPECT_EQ(Probe::tailQ(*f), -1);
  c->StartRendering();
  EXPECT_EQ(s->calls, 3);
  EXPECT_EQ(tap->calls, 3);
  EXPECT_EQ(fx->calls, 3);
}

TEST(Processor, ChannelCountsOutsideZeroToTwoAreClampedAndANullProcIsSilent) {
  auto c = NewOffline(2, 128, 48000);
  auto p = Source(*c, 1, [](int64_t, int) { return 1.0f; });
  auto wide = c->CreateProcessor(std::make_shared<FnProc>([](auto, auto out, double) {
                                   ASSERT_EQ(out[0].size(), 2);
                                   ASSERT_EQ(out[1].size(), 0);
                                   out[0][1][0] = 1;
                                 }),
                                 0, {5, -1});
  // Its input is a constant 1, so the 0 expected on the left channel shows that a null Proc does
  // not pass its input through.
  auto none = c->CreateProcessor(nullptr, 1, {2});
  p->Connect(none);
  none->Connect(c->Destination());
  wide->Connect(c->Destination());
  auto o = c->StartRendering();
  EXPECT_EQ(o->Ch[1][0], 1.0f);
  EXPECT_EQ(o->Ch[0][0], 0.0f);
}

TEST(Processor, PostReachesTheMainThreadAsALoudPost) {
  auto c = NewOffline(2, 128, 48000);
  int got = 0;
  ProcessorP self;
  // The function needs the processor that is created from it, so it captures `self` by reference;
  // `self` has to be assigned before rendering starts.
  auto proc = std::make_shared<FnProc>([&](auto, auto, double) { self->Post([&] { got++; }); });
  self = c->CreateProcessor(proc, 0, {1});
  c->StartRendering();
  EXPECT_EQ(got, 0);
  // One quantum makes one post, and Drain returns the number of loud posts it ran.
  EXPECT_EQ(c->Drain(), 1);
  EXPECT_EQ(got, 1);
}

// ---- mailboxes ----

struct Box : ::testing::Test {
  // Members are initialised in the order written, and p is created from c, so c has to come first.
  ContextP c = NewOffline(2, 128, 48000);
  ProcessorP p = c->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {1});
  Mail<double> m;
  std::vector<double> got;
  void SetUp() override {
    m.Init(*p, [this](const double& v) { got.push_back(v); });
  }
};

TEST_F(Box, AtMostSixtyFourValuesWaitBetweenFlushes) {
  // The 65th value, 64, finds the box full and is lost. A flush makes room again, so 99 arrives.
  for (int i = 0; i < 65; i++) m.Put(i);
  EXPECT_EQ(c->Drain(), 0);  // flushes are quiet posts
  ASSERT_EQ(got.size(), 64u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(got[size_t(i)], i);
  m.Put(99);
  c->Drain();
  EXPECT_EQ(got.back(), 99);
}

TEST_F(Box, APutWhileTheMainThreadHoldsTheLockIsDropped) {
  {
    std::lock_guard<std::mutex> g(Probe::mailMu(m));
    // The lock is held by this same thread, so Put has to give up at once; waiting for the lock
    // would never end.
    m.Put(1);
  }
  m.Put(2);
  c->Drain();
  EXPECT_EQ(got, (std::vector<double>{2}));
}

TEST_F(Box, AStalledMainThreadKeepsTheFirstSixtyFourAndLaterValuesArriveInOrder) {
  for (int round = 0; round < 3; round++) {
    // Each round keeps its first 64 of 200 values, 192 in all. Index 64 is the first value of
    // round 1, and index 191 is the last one kept in round 2, 2000 + 63.
    for (int i = 0; i < 200; i++) m.Put(round * 1000 + i);
    c->Drain();
  }
  ASSERT_EQ(got.size(), 192u);
  EXPECT_EQ(got[64], 1000);
  EXPECT_EQ(got[191], 2063);
}

TEST(Mail, UninitialisedPutDoesNothingAndAMailGoneBeforeItsFlushIsSafe) {
  Mail<int> never;
  never.Put(1);
  auto c = NewOffline(2, 128, 48000);
  auto p = c->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {1});
  int got = 0;
  {
    Mail<int> m;
    m.Init(*p, [&](const int&) { got++; });
    // The box is destroyed with this value still waiting. The later Drain must neither touch the
    // box nor call its handler, so `got` stays 0.
    m.Put(5);
  }
  c->Drain();
  EXPECT_EQ(got, 0);
}

TEST(Mail, ValuesPutFromProcessArriveOnDrain) {
  auto c = NewOffline(2, 128 * 4, 48000);
  struct Meter : Proc {
    Mail<std::pair<double, double>> box;
    double n = 0;
    void Process(std::span<const Port>, std::span<const Port>, double) override { box.Put({n, -n});
      n++;
    }
  };
  auto meter = std::make_shared<Meter>();
  auto p = c->CreateProcessor(meter, 0, {1});
  std::vector<double> seen;
  // Init needs the processor, so it comes after CreateProcessor, and it must come before rendering
  // because a Put on an uninitialised box does nothing.
  meter->box.Init(*p, [&](const std::pair<double, double>& v) { seen.push_back(v.first); });
  c->StartRendering();
  EXPECT_EQ(c->Drain(), 0);
  // Four quanta put one pair each, and a single Drain delivers them all in the order they were
  // put.
  EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3}));
}

}  // namespace
