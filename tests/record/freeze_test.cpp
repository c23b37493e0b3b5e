// The offline renderer, freezing and bouncing, frozen playback and the frozen panel.
#include <cmath>

#include "rec_fixture.h"
#include "record/freeze.h"
#include "song/channels.h"
#include "ui/timers.h"

using namespace qvtest;

namespace {

// "tz-1": every note starts a 64-frame burst of its velocity at its start time, so a render
// shows each note at its exact frame. "tl-1": an effect of latency 300 passing its input through.
// "tx-1": an effect that fails when it is made while `failMake` is set.
bool failMake = false;

void registerRenderKinds() {
  devices::registerKind(devices::DevDef{"tz-1", "instrument", "bursts", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    i->notes = std::make_shared<devices::NoteRange>();
    wa::ContextP ac = h.ac;
    wa::NodeP out = h.out;
    i->trigger = [ac, out](double, double v, double t, double) {
      auto b = wa::CreateBuffer(1, 64, ac->SampleRate);
      std::fill(b->Ch[0].begin(), b->Ch[0].end(), float(v));
      auto s = ac->CreateBufferSource();
      s->SetBuffer(b);
      s->Connect(out);
      s->Start(t);
    };
    return i;
  }});
  devices::registerKind(devices::DevDef{"tl-1", "effect", "late", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    i->latency = [] { return 300; };
    return i;
  }});
  devices::registerKind(devices::DevDef{"tx-1", "effect", "fragile", 300, 200, false, [](devices::Host& h) {
    if (failMake) throw std::runtime_error("broken");
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    return i;
  }});
}

struct Freeze : RecTest {
  double clock = 5000;
  std::vector<std::string> notices;
  void SetUp() override {
    RecTest::SetUp();
    registerRenderKinds();
    failMake = false;
    record::freezeReset();
    record::hooks.notice = [this](const std::string& s) { notices.push_back(s); };
    song::bpm = song::baseBpm = 120;
    song::swing = 0;
    ui::fixedNow = clock;
  }
  void TearDown() override {
    record::freezeReset();
    ui::fixedNow = -1;
    RecTest::TearDown();
  }
  song::TrackP synth(const std::string& name, std::vector<std::string> fx = {}) {
    auto t = addTrack(name, "tz-1");
    for (auto& c : fx) t->fxSpecs.push_back({c, nullptr, nullptr, ""});
    buildTrack(*t);
    t->slots.resize(4);
    return t;
  }
  // Works the queue as the painter does, frame after frame, until it is empty.
  void drain() {
    for (int i = 0; i < 10000 && !record::jobs.empty(); i++) {
      clock += 16;
      ui::fixedNow = clock;
      record::runFreezeJobs();
    }
    ASSERT_TRUE(record::jobs.empty());
  }
  // The first frame at or after `from` whose sample is not 0, or -1.
  static int64_t firstSound(const wa::AudioBuffer& b, int64_t from = 0) {
    for (int64_t i = from; i < b.Length(); i++)
      if (b.Ch[0][size_t(i)] != 0) return i;
    return -1;
  }
};

TEST_F(Freeze, RenderLengthsAndStepCounts) {
  auto t = synth("a");
  auto c = clipOfLen(4);
  t->slots[0] = c;
  struct Case {
    int loops;
    int64_t steps;
    double secs;
  };
  for (auto k : {Case{1, 16, 5}, Case{2, 32, 7}}) {
    auto r = record::newRenderer(*t, c, k.loops);
    EXPECT_EQ(r->steps, k.steps);
    EXPECT_EQ(r->total, int64_t(std::ceil(48000 * k.secs)));
    EXPECT_EQ(r->slot, 0);
  }
  // A clip of absurd length is capped, never a huge buffer.
  auto huge = clipOfLen(1e9);
  auto r = record::newRenderer(*t, huge, 2);
  EXPECT_LE(r->total, int64_t(48000 * (2 * record::MaxRenderQ * 0.5 + 3)) + 1);
}

TEST_F(Freeze, RenderPlacesNotesAndRemovesLatency) {
  auto t = synth("a", {"tl-1"});
  t->slots[0] = clipOfLen(4, {note(0, 0.25), note(1, 0.25)});
  auto r = record::newRenderer(*t, t->slots[0], 1);
  while (!record::run(*r, 0)) {
  }
  ASSERT_TRUE(r->out);
  EXPECT_EQ(r->lat, 300);
  // Notes at 0 and 0.5 s; the latency of 300 frames is taken out, so the first note's burst
  // (64 frames from 0) lies before the start and the second one begins at 24000 - 300.
  EXPECT_EQ(firstSound(*r->out), 24000 - 300);
  for (int64_t i = r->out->Length() - 300; i < r->out->Length(); i++) ASSERT_EQ(r->out->Ch[0][size_t(i)], 0.0f);
}

TEST_F(Freeze, SliceRestoresTheLiveStateOnEveryWayOut) {
  auto t = synth("a");
  t->slots[0] = clipOfLen(4, {note(0, 0.25)});
  wa::ContextP live = song::ac;
  ui::fixedNow = 1234;  // an export's pin
  song::stepInBar = 5;
  song::globalStep = 77;
  auto r = record::newRenderer(*t, t->slots[0], 1);
  EXPECT_FALSE(record::run(*r, -1)) << "one block per slice at least, then the budget ends it";
  EXPECT_EQ(r->pos, 1024);
  EXPECT_EQ(song::ac, live);
  EXPECT_EQ(ui::fixedNow, 1234);
  EXPECT_EQ(song::stepInBar, 5);
  EXPECT_EQ(song::globalStep, 77);
  EXPECT_FALSE(record::posOverride);
  double p = 0;
  EXPECT_FALSE(record::songPosAt(p));
  record::drop(*r);

  // A device that fails while the copy is built.
  auto u = synth("b", {"tx-1"});
  u->slots[0] = clipOfLen(4);
  failMake = true;
  auto bad = record::newRenderer(*u, u->slots[0], 1);
  EXPECT_THROW(record::run(*bad, 8), std::exception);
  EXPECT_EQ(song::ac, live);
  EXPECT_EQ(ui::fixedNow, 1234);
  EXPECT_FALSE(record::posOverride);
}

TEST_F(Freeze, FreezingCountsUpToFrozenAndPlaysRenders) {
  auto t = synth("a");
  for (int i = 0; i < 3; i++) t->slots[size_t(i)] = clipOfLen(4, {note(0, 0.25)});
  record::freezeTrack(*t);
  EXPECT_TRUE(t->freezing);
  EXPECT_EQ(record::frzLabel(*t), "freezing 0/6");
  EXPECT_EQ(record::jobs.size(), 7u);
  EXPECT_EQ(record::jobs.back().key, "fin");
  drain();
  EXPECT_TRUE(t->frozen);
  EXPECT_FALSE(t->freezing);
  EXPECT_EQ(record::frzLabel(*t), "frozen");
  auto& S = record::frzOf(*t);
  ASSERT_EQ(S.frz.size(), 3u);
  // head: one pass and the tail; loop: the second pass from the end of the first, with the tail.
  EXPECT_EQ(S.frz[0].head->Length(), int(std::ceil(48000 * 5)));
  EXPECT_EQ(S.frz[0].loop->Length(), int(std::ceil(48000 * 7)) - 96000);
  EXPECT_DOUBLE_EQ(S.frz[0].bpm, 120);
  // Unfreezing keeps the renders: freezing again with nothing changed is immediate.
  record::unfreezeTrack(*t);
  EXPECT_FALSE(t->frozen);
  record::freezeTrack(*t);
  EXPECT_TRUE(t->frozen);
  EXPECT_TRUE(record::jobs.empty());
  // A changed note renders everything again.
  record::unfreezeTrack(*t);
  t->slots[1]->notes[0].t = 1;
  record::freezeTrack(*t);
  EXPECT_TRUE(t->freezing);
  EXPECT_EQ(t->frzTotal, 6);
}

TEST_F(Freeze, CancelLeavesTheChannelLiveAndBouncesQueued) {
  auto t = synth("a");
  t->slots[0] = clipOfLen(4);
  record::bounceClip(0, 0);
  record::freezeTrack(*t);
  record::unfreezeTrack(*t);
  EXPECT_FALSE(t->freezing);
  EXPECT_FALSE(t->frozen);
  ASSERT_EQ(record::jobs.size(), 1u);
  EXPECT_EQ(record::jobs[0].key, "bounce");
  EXPECT_EQ(record::frzLabel(*t), "bouncing");
}

TEST_F(Freeze, BounceHoldsExactlyOneClipLength) {
  auto t = synth("lead");
  t->slots[1] = clipOfLen(4, {note(0, 0.25)});
  record::bounceClip(0, 1);
  drain();
  ASSERT_EQ(song::tracks.size(), 2u);
  auto& a = song::tracks[1];
  EXPECT_EQ(a->name, "lead audio");
  EXPECT_EQ(a->dev, "audio");
  ASSERT_GT(a->slots.size(), 1u);
  ASSERT_TRUE(a->slots[1] && a->slots[1]->audio);
  EXPECT_EQ(a->slots[1]->audio->Length(), 96000);
  // The second pass: its note's burst starts the buffer.
  EXPECT_EQ(firstSound(*a->slots[1]->audio), 0);
  EXPECT_EQ(t->bouncing, 0);
}

TEST_F(Freeze, FailedRenderKeepsTheChannelLiveWithANotice) {
  auto t = synth("a", {"tx-1"});
  t->slots[0] = clipOfLen(4);
  failMake = true;
  record::freezeTrack(*t);
  drain();
  EXPECT_FALSE(t->frozen);
  EXPECT_FALSE(t->freezing);
  ASSERT_FALSE(notices.empty());
  EXPECT_NE(notices[0].find("can't freeze a"), std::string::npos);
}

TEST_F(Freeze, TempoChangeReRendersOnceItHeld800Ms) {
  auto t = synth("a");
  t->slots[0] = clipOfLen(4);
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  song::bpm = 130;
  struct Step {
    double ms;
    bool queued;
  };
  for (auto s : {Step{0, false}, Step{500, false}, Step{800, false}, Step{801, true}}) {
    ui::fixedNow = clock + s.ms;
    record::maintainFreeze();
    EXPECT_EQ(!record::jobs.empty(), s.queued) << s.ms;
  }
  EXPECT_EQ(t->frzTotal, 2) << "refresh jobs are not counted";
  EXPECT_TRUE(t->frozen);
  EXPECT_EQ(record::tempoSig(), "130.000/0.0000");
}

TEST_F(Freeze, FrozenStepStartsTheHeadThenTheLoop) {
  auto t = synth("a");
  auto c = clipOfLen(1, {note(0, 0.25)});
  t->slots[0] = c;
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  song::srcT s;
  s.slot = 0;
  s.clip = c;
  s.pos = 0;
  record::frozenStep(*t, 0, &s, 0.5);
  ASSERT_TRUE(t->cur && t->cur->src);
  auto first = t->cur->src;
  EXPECT_DOUBLE_EQ(t->cur->end, 0.5 + 0.5);
  s.pos = 0.5;  // the middle of the pass: nothing new
  record::frozenStep(*t, 0, &s, 0.75);
  EXPECT_EQ(t->cur->src, first);
  s.pos = 0;  // the next pass
  record::frozenStep(*t, 0, &s, 1.0);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_NE(t->cur->src, first);
  // No source, before the end: the pass is cut.
  record::frozenStep(*t, 0, nullptr, 1.2);
  EXPECT_FALSE(t->cur);
}

TEST(FrozenPanel, ButtonBoundsAreInclusive) {
  struct Case {
    double x, y;
    bool in;
  };
  const double W = 400, H = 200;
  for (auto c : {Case{140, 120, true}, Case{260, 148, true}, Case{139.9, 130, false}, Case{200, 148.1, false},
                 Case{200, 119.9, false}})
    EXPECT_EQ(record::panelButtonAt(W, H, c.x, c.y), c.in) << c.x << "," << c.y;
}

}  // namespace
