// The transport and the step scheduler: launch timing, loops, scenes, song play, stop, stalls.
#include <cmath>

#include "song/fixture.h"

using namespace song;
using namespace qvtest;

namespace {

constexpr double Rate = 48000;
constexpr int64_t Frames = int64_t(Rate * 30);

struct TransportTest : ::testing::Test {
  wa::BufferP buf;
  int64_t at = 0;

  void SetUp() override {
    resetSong(Rate, Frames);
    registerTestKinds();
    hits().clear();
    buf = wa::CreateBuffer(2, int(Frames), Rate);
  }
  void TearDown() override { resetSong(); }

  // Renders and ticks in 1024-frame blocks, as the output and the 25 ms timer would.
  void run(double secs) {
    int64_t end = std::min(Frames, at + int64_t(secs * Rate));
    while (at < end) {
      ac->RenderRange(*buf, at, at + 1024);
      at += 1024;
      tick();
    }
  }
  // Renders without ticking: the main thread stalls.
  void stall(double secs) {
    int64_t end = std::min(Frames, at + int64_t(secs * Rate));
    for (; at < end; at += 1024) ac->RenderRange(*buf, at, at + 1024);
  }
  TrackP chan(const std::string& name, const std::string& dev = "tr-1") {
    auto t = addTrack(name, dev);
    buildTrack(*t);
    return t;
  }
  // A clip of `steps` sixteenths with one note at each, all of one pitch.
  ClipP everyStep(int steps, double pitch = 60) {
    auto c = clipOfLen(steps * 0.25);
    for (int i = 0; i < steps; i++) c->notes.push_back(note(i * 0.25, 0.125, pitch));
    return c;
  }
  // Schedules steps at made-up times until the predicate holds (at most n steps).
  template <class F>
  bool stepUntil(F done, int n = 400) {
    for (int i = 0; i < n && !done(); i++) scheduleStep(100 + i);
    return done();
  }
};

TEST_F(TransportTest, GridPlayStepTimesAndSwing) {
  auto t = chan("a");
  t->slots[0] = everyStep(4);
  launch(0, 0);
  EXPECT_TRUE(isPlaying);
  EXPECT_FALSE(songMode);
  ASSERT_EQ(hits().size(), 1u);  // the first tick already scheduled the first step
  run(1.0);
  const double step = 15 / 140.0, late = 0.33 * 0.2 * step;
  ASSERT_GE(hits().size(), 8u);
  for (int k = 0; k < 8; k++) {
    double want = 0.06 + k * step + (k % 2 ? late : 0);
    EXPECT_NEAR(hits()[size_t(k)].t, want, 1e-9) << k;
    EXPECT_NEAR(hits()[size_t(k)].d, 0.125 * 60 / 140 - 1e-6, 1e-9) << k;
  }
  // Nothing is scheduled further ahead than the look-ahead.
  EXPECT_LT(hits().back().t, acNow() + 0.1 + late);
}

TEST_F(TransportTest, LaunchTimingWaitsForItsBoundary) {
  struct Case {
    std::string q;
    int num, den;
    int64_t start;
  } cases[] = {
      {"off", 4, 4, 1}, {"16", 4, 4, 1}, {"4", 4, 4, 4},  {"2", 4, 4, 8},  {"1b", 4, 4, 16}, {"2b", 4, 4, 32},
      {"4b", 4, 4, 64}, {"zz", 4, 4, 16}, {"4", 6, 8, 2}, {"2", 6, 8, 4}, {"1b", 6, 8, 12}, {"2b", 6, 8, 24},
      {"4", 7, 16, 1},
  };
  for (auto& c : cases) {
    resetSong(Rate, Frames);
    songNum = c.num;
    songDen = c.den;
    launchQ = c.q;
    auto t = chan("a");
    t->slots[0] = everyStep(4);
    play(-1, false);
    EXPECT_EQ(globalStep, 1);
    t->queued = 0;
    ASSERT_TRUE(stepUntil([&] { return t->launched.has_value(); })) << c.q;
    EXPECT_EQ(t->launched->start, c.start) << c.q << " " << c.num << "/" << c.den;
    EXPECT_EQ(t->leftAt, c.start / (16 * c.num / c.den));  // the bar playing when it launched
    EXPECT_EQ(t->queued, -1);
    stop();
  }
}

TEST_F(TransportTest, LoopRangeAndJumps) {
  auto barsPlayed = [&](int n) {
    std::vector<int> out;
    for (int i = 0; i < n * 16; i++) {
      if (stepInBar == 0) out.push_back(arrBar);
      scheduleStep(100 + i);
    }
    return out;
  };
  loopA = 4;
  loopB = 5;
  play(2, true);  // the first step is already scheduled
  EXPECT_EQ(barsPlayed(5), (std::vector<int>{4, 5, 4, 5, 4}));
  stop();

  resetSong(Rate, Frames);
  loopA = 4;
  loopB = 5;
  play(5, true);
  jumpBar = 50;  // a pending jump wins over the loop
  EXPECT_EQ(barsPlayed(2), (std::vector<int>{50, 4}));
  EXPECT_EQ(jumpCount, 2);
  stop();

  resetSong(Rate, Frames);
  loopOn = false;
  play(102, true);
  EXPECT_EQ(barsPlayed(3), (std::vector<int>{103, 0, 1}));
  stop();
}

TEST_F(TransportTest, SceneLaunchWhileStopped) {
  auto a = chan("a"), b = chan("b"), c = chan("c");
  a->slots[2] = everyStep(4, 60);
  b->slots[2] = everyStep(4, 70);
  c->launched = Launched{};  // c plays something else, and row 2 is empty on it
  c->slots[0] = everyStep(4, 80);
  launchScene(2);
  EXPECT_TRUE(isPlaying);
  ASSERT_FALSE(hits().empty());
  EXPECT_EQ(hits()[0].p, 60);
  EXPECT_EQ(b->queued, 2);
  EXPECT_EQ(c->queued, -2);
  ASSERT_TRUE(stepUntil([&] { return b->launched.has_value(); }));
  EXPECT_EQ(b->launched->start, 16);
  EXPECT_TRUE(c->stopped);
  EXPECT_FALSE(c->launched);
}

TEST_F(TransportTest, ResumeAtDuringGridPlay) {
  auto t = chan("a");
  t->slots[0] = everyStep(4, 60);
  t->slots[1] = everyStep(16, 72);
  auto p = std::make_shared<Placement>();
  p->bar = 7;
  p->slot = 1;
  places[0] = {p};
  launch(0, 0);
  scheduleStep(100);
  scheduleStep(101);
  resumeAt(7);
  EXPECT_EQ(jumpBar, 7);
  EXPECT_TRUE(songPending);
  hits().clear();
  while (globalStep < 16) scheduleStep(102);  // the bar finishes with the launched clip
  for (auto& h : hits()) EXPECT_EQ(h.p, 60);
  hits().clear();
  scheduleStep(103);
  EXPECT_TRUE(songMode);
  EXPECT_FALSE(t->launched);
  ASSERT_EQ(hits().size(), 1u);
  EXPECT_EQ(hits()[0].p, 72);
  EXPECT_EQ(visQueue.back().arrBar, 7);
}

TEST_F(TransportTest, StopRewindsOrKeepsTheHeardBar) {
  stop();
  EXPECT_EQ(startBar, 0);
  EXPECT_EQ(posText, "1.1.1");

  auto t = chan("a");
  t->slots[0] = everyStep(4);
  play(3, true);
  run(0.5);
  ASSERT_TRUE(hearUpTo(acNow()));
  EXPECT_EQ(heardBar, 3);
  EXPECT_EQ(posText.rfind("4.", 0), 0u);
  t->queued = 1;
  stop();
  EXPECT_FALSE(isPlaying);
  EXPECT_EQ(startBar, 3);
  EXPECT_EQ(posText, "4.1.1");
  EXPECT_EQ(t->queued, -1);
  EXPECT_TRUE(visQueue.empty());
  ASSERT_EQ(heardSrc.size(), 1u);
  EXPECT_FALSE(heardSrc[0]);
  // The master level dips at once and comes back a quarter second later.
  run(0.1);
  EXPECT_LT(masterGain->Gain.Value(), 0.1);
  run(0.6);
  EXPECT_NEAR(masterGain->Gain.Value(), 0.7, 1e-3);
  // The timer is gone: ticks schedule nothing.
  size_t n = hits().size();
  run(0.3);
  EXPECT_EQ(hits().size(), n);
}

TEST_F(TransportTest, ReplaceRecordingSilencesTheArrangement) {
  auto t = chan("a");
  t->slots[0] = everyStep(4);
  auto p = std::make_shared<Placement>();
  p->bar = 3;
  places[0] = {p};
  songMode = true;
  arrBar = 3;
  EXPECT_TRUE(source(*t, 0));
  recMode = "replace";
  EXPECT_FALSE(source(*t, 0));
  punchOn = true;
  punchA = 0;
  punchB = 1;
  EXPECT_TRUE(source(*t, 0));  // outside the punch range the arrangement plays
  punchA = 5;                  // an inverted range counts as none
  EXPECT_FALSE(source(*t, 0));
  t->launched = Launched{};
  EXPECT_TRUE(source(*t, 0));
  t->launched.reset();
  t->stopped = true;
  recMode.clear();
  EXPECT_FALSE(source(*t, 0));
  songMode = false;
}

TEST_F(TransportTest, SwingParityRestartsEveryBar) {
  songNum = 7;
  songDen = 16;  // seven steps a bar
  auto t = chan("a");
  t->slots[0] = everyStep(7);
  launch(0, 0);
  run(2.0);
  const double step = 15 / 140.0, late = 0.33 * 0.2 * step;
  ASSERT_GE(hits().size(), 10u);
  for (int k = 0; k < 10; k++) {
    int inBar = k % 7;
    EXPECT_NEAR(hits()[size_t(k)].t, 0.06 + k * step + (inBar % 2 ? late : 0), 1e-9) << k;
  }
}

TEST_F(TransportTest, ArrangementBlockStartingInsideAStep) {
  auto t = chan("a");
  auto c = clipOfLen(4, {note(0, 0.1, 60), note(0.05, 0.1, 62), note(0.5, 0.1, 64)});
  t->slots[0] = c;
  auto p = std::make_shared<Placement>();
  p->in = 0.1;
  p->off = 0.05;  // the block plays the clip from 0.05: the note at 0 stays silent
  places[0] = {p};
  play(0, true);
  run(0.5);
  const double spq = 60 / 140.0;
  ASSERT_GE(hits().size(), 2u);
  EXPECT_EQ(hits()[0].p, 62);
  EXPECT_NEAR(hits()[0].t, 0.06 + 0.1 * spq, 1e-9);  // where the block starts
  EXPECT_EQ(hits()[1].p, 64);
  EXPECT_NEAR(hits()[1].t, 0.06 + 0.55 * spq, 1e-9);  // two steps later, 0.05 into the step
  EXPECT_EQ(playFrom, -std::numeric_limits<double>::infinity());
}

TEST_F(TransportTest, RecordingPlacesLaunchedClipsIntoTheArrangement) {
  auto t = chan("a");
  t->slots[1] = everyStep(8);
  songMode = true;
  isPlaying = true;
  recMode = "add";
  t->launched = Launched{1, -4};  // launched four steps before: one quarter into the clip
  arrBar = 6;
  barRec();
  ASSERT_EQ(places[0].size(), 1u);
  EXPECT_EQ(places[0][0]->bar, 6);
  EXPECT_EQ(places[0][0]->slot, 1);
  EXPECT_TRUE(places[0][0]->recd);
  EXPECT_DOUBLE_EQ(places[0][0]->off, 1);
  setRec("");
  EXPECT_FALSE(places[0][0]->recd);

  // Replace mode clears the row under a channel that plays no launched clip.
  auto u = chan("b");
  auto q = std::make_shared<Placement>();
  q->bar = 5;
  q->ln = 8;
  places[1] = {q};
  recMode = "replace";
  barRec();
  EXPECT_TRUE(places[1].empty());
  recMode.clear();
  isPlaying = songMode = false;
}

TEST_F(TransportTest, ZeroLengthClipPlaysNothing) {
  auto t = chan("a");
  t->slots[0] = clipOfLen(0, {note(0, 0.25)});
  launch(0, 0);
  run(0.5);
  EXPECT_TRUE(hits().empty());
  ASSERT_FALSE(visQueue.empty());
  ASSERT_TRUE(visQueue.back().src[0]);
  EXPECT_EQ(visQueue.back().src[0]->cpos, 0);
  EXPECT_GT(globalStep, 3);
}

TEST_F(TransportTest, NotANumberTempoKeepsTime) {
  auto t = chan("a");
  t->slots[0] = everyStep(4);
  launch(0, 0);
  bpm = NAN;
  run(0.5);
  ASSERT_GE(hits().size(), 3u);
  for (auto& h : hits()) {
    EXPECT_TRUE(std::isfinite(h.t));
    EXPECT_TRUE(std::isfinite(h.d));
  }
  EXPECT_NEAR(hits()[2].t - hits()[0].t, 2 * 15 / 140.0, 1e-9);
}

TEST_F(TransportTest, AStallDoesNotBurstTheMissedSteps) {
  auto t = chan("a");
  t->slots[0] = everyStep(4);
  launch(0, 0);
  run(0.5);
  size_t before = hits().size();
  int64_t steps = globalStep;
  stall(2.0);
  tick();
  double now = acNow();
  EXPECT_LE(hits().size() - before, 2u);
  for (size_t i = before; i < hits().size(); i++) EXPECT_GE(hits()[i].t, now);
  EXPECT_LE(globalStep - steps, 2);
  // During an export every step keeps its own time.
  exportEnd = 1e9;
  stall(1.0);
  tick();
  EXPECT_GE(globalStep - steps, 9);
}

TEST_F(TransportTest, TheHeardQueueStaysShortWithoutAPainter) {
  auto t = chan("a");
  t->slots[0] = everyStep(4);
  launch(0, 0);
  run(10);
  EXPECT_LE(visQueue.size(), 4u);
  EXPECT_TRUE(hearUpTo(acNow()));
  EXPECT_GT(heardTime, acNow() - 0.2);
}

// With no painter popping the queue (one a busy machine held back), the steps the scheduler
// drops from it are heard on the way: the heard steps run on without a gap, from the first.
TEST_F(TransportTest, StepsNoPainterTookAreHeardInOrder) {
  auto t = chan("a");
  t->slots[0] = everyStep(4);
  launch(0, 0);
  run(1.5);
  ASSERT_TRUE(hearUpTo(acNow()));
  ASSERT_GE(heardLog.size(), 8u);
  EXPECT_EQ(heardLog.front().g, 0);
  for (size_t i = 1; i < heardLog.size(); i++) EXPECT_EQ(heardLog[i].g, heardLog[i - 1].g + 1) << i;
}

TEST_F(TransportTest, AFailingInstrumentDoesNotHoldUpTheOthers) {
  devices::registerKind(devices::DevDef{"tf-1", "instrument", "instrument", 900, 600, false, [](devices::Host&) {
                                          auto i = std::make_shared<devices::Inst>();
                                          i->trigger = [](double, double, double, double) { throw std::runtime_error("bad"); };
                                          return i;
                                        }});
  auto bad = chan("bad", "tf-1"), good = chan("good");
  bad->slots[0] = everyStep(4, 50);
  good->slots[0] = everyStep(4, 60);
  bad->launched = Launched{0, 0};
  good->launched = Launched{0, 0};
  play(-1, false);
  run(0.6);
  ASSERT_GE(hits().size(), 4u);
  for (size_t k = 0; k < hits().size(); k++) {
    EXPECT_EQ(hits()[k].p, 60);
    EXPECT_NEAR(hits()[k].t, 0.06 + double(k) * 15 / 140 + (k % 2 ? 0.33 * 0.2 * 15 / 140 : 0), 1e-9) << k;
  }
  EXPECT_EQ(stepEdo, 0);
}

}  // namespace
