// The offline renderer, freezing and bouncing, frozen playback and the frozen panel.
#include <algorithm>
#include <cmath>
#include <functional>

#include "one_spot.h"
#include "rec_fixture.h"
#include "audio/mixer.h"
#include "devices/keys.h"
#include "mod/mod.h"
#include "record/auto.h"
#include "record/freeze.h"
#include "song/channels.h"
#include "song/groove.h"
#include "ui/timers.h"

using namespace qvtest;

namespace {

// "tz-1": every note starts a 64-frame burst of its velocity at its start time, so a render
// shows each note at its exact frame. "tl-1": an effect of latency 300 passing its input through.
// "tx-1": an effect that fails when it is made while `failMake` is set.
bool failMake = false;
double& modAt() {
  static double v = 0;
  return v;
}
std::string& keyedBy() {
  static std::string s;
  return s;
}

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
  // "tg-1": a gain whose key "gain" is its gain. "ts-1": an effect whose sidechain is keyed by the
  // channel named in `keyedBy`.
  devices::registerKind(devices::DevDef{"tg-1", "effect", "level", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    std::weak_ptr<wa::GainNode> wg = g;
    i->getParams = [wg] {
      auto o = std::make_shared<base::Obj>();
      auto x = wg.lock();
      o->Set("gain", x ? double(x->Gain.Value()) : 1.0);
      return o;
    };
    i->setParams = [wg](const base::Obj& o) {
      if (auto [v, ok] = o.Num("gain"); ok)
        if (auto x = wg.lock()) x->Gain.SetValue(float(v));
    };
    return i;
  }});
  devices::registerKind(devices::DevDef{"ts-1", "effect", "ducker", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    i->getParams = [] {
      auto o = std::make_shared<base::Obj>();
      o->Set("sc", keyedBy());
      return o;
    };
    return i;
  }});
  // "tm-1": a modulator whose source stands at `modAt` and moves the targets in its settings.
  devices::registerKind(devices::DevDef{"tm-1", "effect", "wobble", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    auto src = std::make_shared<mod::modSrc>();
    src->kind = "lfo";
    src->max = 8;
    src->name = [] { return std::string("wobble"); };
    mod::modSrc* sp = src.get();
    src->tick = [sp](double, double) { sp->val = modAt(); };
    i->getParams = [src] {
      auto o = base::newObj();
      o->Set("targets", mod::modTgtJSON(*src));
      return o;
    };
    i->setParams = [sp](const base::Obj& o) {
      if (auto [t, ok] = o.Str("targets"); ok) mod::modTgtLoad(*sp, t);
    };
    mod::modRegister(i.get(), src);
    return i;
  }});
  // "tv-1": "tz-1" whose bursts are scaled by its key "level".
  devices::registerKind(devices::DevDef{"tv-1", "instrument", "level bursts", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    i->notes = std::make_shared<devices::NoteRange>();
    wa::ContextP ac = h.ac;
    wa::NodeP out = h.out;
    auto level = std::make_shared<double>(1.0);
    i->trigger = [ac, out, level](double, double v, double t, double) {
      auto b = wa::CreateBuffer(1, 64, ac->SampleRate);
      std::fill(b->Ch[0].begin(), b->Ch[0].end(), float(v * *level));
      auto s = ac->CreateBufferSource();
      s->SetBuffer(b);
      s->Connect(out);
      s->Start(t);
    };
    i->getParams = [level] {
      auto o = base::newObj();
      o->Set("level", *level);
      return o;
    };
    i->setParams = [level](const base::Obj& o) {
      if (auto [v, ok] = o.Num("level"); ok) *level = v;
    };
    return i;
  }});
  // "tk-1": an effect that adds its sidechain key to what passes through.
  devices::registerKind(devices::DevDef{"tk-1", "effect", "keyed", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    devices::newScLink(h, g, nullptr);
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
  // A frozen channel whose slot 0 holds a one-quarter clip, and the step source that plays it.
  std::pair<song::TrackP, song::srcT> frozenQuarter() {
    auto t = synth("a");
    auto c = clipOfLen(1, {note(0, 0.25)});
    t->slots[0] = c;
    record::freezeTrack(*t);
    drain();
    EXPECT_TRUE(t->frozen);
    song::srcT s;
    s.slot = 0;
    s.clip = c;
    s.pos = 0;
    return {t, s};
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
  // A block of 1/64 quarter has one step: the note at its start is rendered.
  c->notes = {note(0, 0.25)};
  auto tiny = record::newBlockRenderer(*t, c, 1, 0, 1.0 / 64);
  EXPECT_EQ(tiny->steps, 1);
  while (!record::run(*tiny, 0)) {
  }
  ASSERT_TRUE(tiny->out);
  EXPECT_EQ(firstSound(*tiny->out), 0);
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
  EXPECT_FALSE(record::fz.posOverride);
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
  EXPECT_FALSE(record::fz.posOverride);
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
  // The new channel and its row are selected, its device chain the only one shown.
  EXPECT_EQ(song::selTrack, 1);
  EXPECT_EQ(song::selSlot, 1);
  ASSERT_TRUE(t->chain && a->chain);
  EXPECT_TRUE(t->chain->Hidden);
  EXPECT_FALSE(a->chain->Hidden);
}

// A bounce of a channel deleted before its turn is dropped unrendered and adds no channel.
TEST_F(Freeze, ABounceOfADeletedChannelIsDroppedAtItsTurn) {
  auto other = synth("b");
  auto t = synth("lead");
  t->slots[0] = clipOfLen(4, {note(0, 0.25)});
  record::bounceClip(1, 0);
  ASSERT_EQ(record::jobs.size(), 1u);
  record::rendererP r = record::jobs[0].r;
  ASSERT_TRUE(r);
  std::erase(song::tracks, t);
  song::places.resize(song::tracks.size());
  drain();
  EXPECT_FALSE(r->started);
  EXPECT_EQ(t->bouncing, 0);
  ASSERT_EQ(song::tracks.size(), 1u);
  EXPECT_EQ(song::tracks[0], other);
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

TEST_F(Freeze, AChangedGrooveRendersTheClipsAgainOnceItHeld) {
  song::grooveReset();
  auto t = synth("a");
  auto c = clipOfLen(4, {note(0, 0.25), note(0.5, 0.25)});
  c->gv.id = song::groovePool[0].id;
  t->slots[0] = c;
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  const double t0 = clock + 1000;
  ui::fixedNow = t0;
  record::maintainFreeze();
  ASSERT_TRUE(record::jobs.empty());
  c->gv.t = 0.5;
  // The state outside the chain is read at most every 400 ms; a change then holds for 800 ms.
  struct Step {
    double ms;
    bool queued;
  };
  for (auto st : {Step{300, false}, Step{401, false}, Step{1201, false}, Step{1202, true}}) {
    ui::fixedNow = t0 + st.ms;
    record::maintainFreeze();
    EXPECT_EQ(!record::jobs.empty(), st.queued) << st.ms;
  }
  std::vector<std::string> keys;
  for (auto& j : record::jobs) keys.push_back(j.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"s1:0", "s2:0"}));
  drain();
  EXPECT_TRUE(t->frozen);
  // Unfreezing with renders made for this groove keeps them; another amount renders again.
  record::unfreezeTrack(*t);
  record::freezeTrack(*t);
  EXPECT_TRUE(t->frozen) << "from the kept renders";
  record::unfreezeTrack(*t);
  c->gv.t = 0.25;
  record::freezeTrack(*t);
  EXPECT_TRUE(t->freezing);
  song::grooveReset();
}

TEST_F(Freeze, FrozenStepStartsTheHeadThenTheLoop) {
  auto [t, s] = frozenQuarter();
  ASSERT_TRUE(t->frozen);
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
  EXPECT_DOUBLE_EQ(t->cur->end, 1.0 + 0.5);
  // A pass whose step lies 0.1 quarter into the clip plays its loop render from there on.
  auto second = t->cur->src;
  s.pos = 0.1;
  record::frozenStep(*t, 0, &s, 1.55);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_NE(t->cur->src, second);
  EXPECT_DOUBLE_EQ(t->cur->end, 1.55 + 0.9 * 0.5);
  // No source, before the end: the pass is cut.
  record::frozenStep(*t, 0, nullptr, 1.2);
  EXPECT_FALSE(t->cur);
}

// A loop pass of a frozen slot fades the pass before it at the seam, as every stop of a frozen
// pass fades: the head render here holds a steady level past the seam and the loop render none,
// so what is heard after the seam is the old pass alone.
TEST_F(Freeze, ALoopPassFadesTheOldPassAtTheSeam) {
  auto [t, s] = frozenQuarter();
  ASSERT_TRUE(t->frozen);
  auto& f = record::frzOf(*t).frz[0];
  f.head = wa::CreateBuffer(1, int(2 * Rate), Rate);
  std::fill(f.head->Ch[0].begin(), f.head->Ch[0].end(), 1.0f);
  f.loop = wa::CreateBuffer(1, int(2 * Rate), Rate);
  record::frozenStep(*t, 0, &s, 0.5);
  record::frozenStep(*t, 0, &s, 1.0);
  song::ac->RenderRange(*buf, 0, 413 * wa::Quantum);
  const auto& x = buf->Ch[0];
  const size_t seam = size_t(Rate);
  const float level = x[seam - 100];
  ASSERT_GT(std::fabs(level), 0.1f);
  float step = 0;
  for (size_t j = seam - 200; j < seam + 400; j++) step = std::max(step, std::fabs(x[j] - x[j - 1]));
  EXPECT_LT(step, 0.05f * std::fabs(level)) << "the old pass stopped unfaded";
  EXPECT_NEAR(x[seam + size_t(0.0015 * Rate)], level / 2, 0.1 * std::fabs(level)) << "halfway through the fade";
  EXPECT_NEAR(x[seam + size_t(0.005 * Rate)], 0, 1e-6) << "faded out";
}

// A channel whose effect's gain follows a lane: the arrangement's blocks are rendered at their
// places with the lane, and frozen playback plays a block from its own render.
struct FrozenBlocks : Freeze {
  song::TrackP t;
  song::ClipP c;
  void SetUp() override {
    Freeze::SetUp();
    t = synth("a", {"tg-1"});
    c = clipOfLen(4, {note(0, 0.25, 60, 1)});
    t->slots[0] = c;
    song::places.assign(1, {});
    for (int bar : {1, 3}) {
      auto p = std::make_shared<song::Placement>();
      p->bar = bar;
      song::places[0].push_back(p);
    }
    const auto& devs = song::devsOf(*t);
    int d = int(std::find(devs.begin(), devs.end(), t->fx[0]) - devs.begin());
    t->lanes.push_back({d, "gain", {{0, 0.25, true}, {3, 0.75, true}}});
  }
  // The level of the first burst of a buffer.
  static float burst(const wa::AudioBuffer& b) {
    int64_t i = firstSound(b);
    return i < 0 ? 0 : b.Ch[0][size_t(i)];
  }
  // Plays the step at a bar's line as the transport hands it to a frozen channel.
  void stepAt(int bar, double pos, double x) {
    song::arrBar = bar;
    song::stepInBar = 0;
    song::srcT s;
    s.slot = 0;
    s.clip = c;
    s.pos = pos;
    record::frozenStep(*t, 0, &s, x);
  }
};

TEST_F(FrozenBlocks, BlocksRenderAtTheirPlacesWithTheLanes) {
  ASSERT_TRUE(record::hasLanes(*t));
  record::freezeTrack(*t);
  EXPECT_EQ(record::frzLabel(*t), "freezing 0/4") << "two slot renders and two blocks";
  std::vector<std::string> keys;
  for (auto& j : record::jobs) keys.push_back(j.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"s1:0", "s2:0", "p:1:0:0:0.0000:4.0000", "p:3:0:0:0.0000:4.0000", "fin"}));
  drain();
  ASSERT_TRUE(t->frozen);
  auto& S = record::frzOf(*t);
  ASSERT_EQ(S.frzP.size(), 2u);
  const auto& b1 = S.frzP[{1, 0}];
  const auto& b3 = S.frzP[{3, 0}];
  ASSERT_TRUE(b1.buf && b3.buf);
  EXPECT_EQ(b1.key, "p:1:0:0:0.0000:4.0000");
  EXPECT_DOUBLE_EQ(b1.ln, 4);
  EXPECT_NEAR(burst(*b1.buf), 0.25, 1e-6) << "the lane's value at bar 1";
  EXPECT_NEAR(burst(*b3.buf), 0.75, 1e-6) << "the lane's value at bar 3";

  // In the arrangement a block plays its own render from its start.
  stepAt(3, 0, 1.0);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_EQ(t->cur->key, "p:3:0:0:0.0000:4.0000|f");
  EXPECT_EQ(t->cur->src->Buffer(), b3.buf);
  EXPECT_DOUBLE_EQ(t->cur->end, 1.0 + 2.0);
  // The middle of the block: the same pass.
  auto first = t->cur->src;
  song::stepInBar = 8;
  song::srcT mid;
  mid.slot = 0;
  mid.clip = c;
  mid.pos = 2;
  record::frozenStep(*t, 0, &mid, 2.0);
  EXPECT_EQ(t->cur->src, first);
}

TEST_F(FrozenBlocks, AMovedBlockPlaysTheSlotRenderUntilItIsRenderedAgain) {
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  auto& S = record::frzOf(*t);
  song::places[0][1]->bar = 2;
  stepAt(2, 0, 1.0);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_EQ(t->cur->key, "p:2:0:0:0.0000:4.0000") << "no block render for the new place yet";
  EXPECT_EQ(t->cur->src->Buffer(), S.frz[0].head);
  // The watch notices the block: a render for its new place, the old place's render let go.
  record::maintainFreeze();
  ASSERT_EQ(record::jobs.size(), 1u);
  EXPECT_EQ(record::jobs[0].key, "p:2:0:0:0.0000:4.0000");
  EXPECT_EQ(S.frzP.count({3, 0}), 0u);
  drain();
  ASSERT_EQ(S.frzP.count({2, 0}), 1u);
  EXPECT_NEAR(burst(*S.frzP[{2, 0}].buf), 0.25, 1e-6);
  EXPECT_EQ(t->frzTotal, 4) << "the watch's renders are not counted";
  EXPECT_TRUE(t->frozen);
}

TEST_F(FrozenBlocks, AChangedLaneRendersTheBlocksAgainOnceItHeld) {
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  t->lanes[0].pts[1].v = 0.5;
  record::maintainFreeze();
  EXPECT_TRUE(record::jobs.empty());
  ui::fixedNow = clock + 801;
  record::maintainFreeze();
  std::vector<std::string> keys;
  for (auto& j : record::jobs) keys.push_back(j.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"p:1:0:0:0.0000:4.0000", "p:3:0:0:0.0000:4.0000"}))
      << "the slot renders hold no lane and stay";
  drain();
  EXPECT_NEAR(burst(*record::frzOf(*t).frzP[{3, 0}].buf), 0.5, 1e-6);
  // A lane taken over by a hand on the knob no longer counts: the block renders go.
  t->lanes[0].over = true;
  for (double ms : {1000.0, 1900.0}) {
    ui::fixedNow = clock + ms;
    record::maintainFreeze();
  }
  EXPECT_TRUE(record::frzOf(*t).frzP.empty());
}

TEST_F(FrozenBlocks, UnderATempoLaneBlockRendersFollowTheMap) {
  t->lanes.clear();
  // 60 bpm up to bar 2, 120 from there; a block of two bars from bar 1, the clip's note twice.
  record::addLane(*song::songTrack, *song::songDev(), "tempo", {{0, 0, true}, {2, 60.0 / 140, false}});
  song::places[0].resize(1);
  song::places[0][0]->ln = 8;
  ASSERT_TRUE(record::hasLanes(*t)) << "the tempo lane counts for every channel";
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  auto& S = record::frzOf(*t);
  ASSERT_EQ(S.frzP.size(), 1u);
  const auto& f = S.frzP[{1, 0}];
  EXPECT_EQ(f.bpm, 0) << "a mapped render keeps its own pace";
  ASSERT_EQ(f.at.size(), 33u);
  EXPECT_DOUBLE_EQ(f.at[16], 4.0) << "the first bar at 60 bpm";
  EXPECT_DOUBLE_EQ(f.at.back(), 6.0);
  EXPECT_EQ(f.buf->Length(), 48000 * 9);
  // The note of the second pass sounds when bar 2 begins, 4 s in.
  EXPECT_EQ(firstSound(*f.buf, 1000), 48000 * 4);
  struct Case {
    double q, secs;
  };
  for (auto k : {Case{0, 0}, Case{2, 2}, Case{4.5, 4.25}, Case{8, 6}, Case{9, 6}, Case{-1, 0}})
    EXPECT_DOUBLE_EQ(record::renderSecs(f, k.q), k.secs) << k.q;

  // Played from the middle of its first bar: the map's time there, at rate 1, never following
  // the tempo.
  song::arrBar = 1;
  song::stepInBar = 8;
  song::srcT s;
  s.slot = 0;
  s.clip = c;
  s.pos = 2;
  record::frozenStep(*t, 0, &s, 10.0);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_EQ(t->cur->key, "p:1:0:0:0.0000:8.0000|f");
  EXPECT_DOUBLE_EQ(t->cur->rate, 1);
  EXPECT_DOUBLE_EQ(t->cur->end, 10.0 + 4.0);
  song::bpm = 90;
  song::stepInBar = 12;
  s.pos = 3;
  record::frozenStep(*t, 0, &s, 11.0);
  EXPECT_DOUBLE_EQ(t->cur->rate, 1);
  EXPECT_DOUBLE_EQ(t->cur->end, 14.0);
  song::songTrack->lanes.clear();
}

TEST_F(FrozenBlocks, BlockKeysTellLongBarsApart) {
  // In a bar of 9/2 a block 16 quarters after bar 2's line is not bar 3's first block.
  song::Placement a, b;
  a.bar = 2;
  a.in = 16;
  b.bar = 3;
  EXPECT_NE(record::placeKey(a), record::placeKey(b));
  struct Case {
    int bar;
    double in, off, ln;
    const char* key;
  };
  for (auto k : {Case{2, 0, 0, 16, "p:2:0:0:0.0000:16.0000"}, Case{2, 16, 1.5, 2, "p:2:256:0:1.5000:2.0000"},
                 Case{0, 0.03125, 0, 4, "p:0:1:0:0.0000:4.0000"}}) {
    song::Placement p;
    p.bar = k.bar;
    p.in = k.in;
    p.off = k.off;
    p.ln = k.ln;
    EXPECT_EQ(record::pfKey(0, p), k.key);
  }
  EXPECT_EQ(record::launchKey(0, 4), "l:0:4.000");
}

TEST_F(FrozenBlocks, LaunchedPassesOnALaneRenderOnePassAhead) {
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  song::places[0].clear();
  song::songMode = false;
  song::Launched l;
  l.slot = 0;
  t->launched = l;
  stepAt(4, 0, 1.0);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_EQ(t->cur->key, "l:0:4.000");
  EXPECT_EQ(t->cur->src->Buffer(), record::frzOf(*t).frz[0].head) << "not rendered yet: the slot render plays";
  std::vector<std::string> keys;
  for (auto& j : record::jobs) keys.push_back(j.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"l:0:4.000", "l:0:5.000"}));
  drain();
  auto& L = record::frzOf(*t).frzL;
  ASSERT_EQ(L.size(), 2u);
  EXPECT_NEAR(burst(*L["l:0:5.000"].buf), 0.75, 1e-6);
  // The next pass plays its own render; the one that ended rings on.
  stepAt(5, 0, 3.0);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_EQ(t->cur->src->Buffer(), L["l:0:5.000"].buf);
  EXPECT_EQ(t->ring.size(), 1u);
  t->launched.reset();
}

// The key channel plays its own clip inside the render, delayed as the chain before the keyed
// effect delays the channel (300 frames), so once the latency is taken out the key lands on its
// beat: in a clip render its clip of the same row, in a block render its block at that place.
TEST_F(Freeze, ASidechainKeyIsPlayedInsideTheRender) {
  auto kick = synth("kick");
  kick->slots[0] = clipOfLen(4, {note(1, 0.25, 60, 0.5)});
  auto t = synth("a", {"tl-1", "tk-1"});
  t->slots[0] = clipOfLen(4);
  ASSERT_EQ(t->fx[1]->host.scs.size(), 1u);
  t->fx[1]->host.scs[0]->set(kick);
  song::places.assign(2, {});
  auto kb = std::make_shared<song::Placement>();
  kb->bar = 1;
  kb->in = 1;  // the key's block starts a quarter after the line
  song::places[0].push_back(kb);
  struct Case {
    const char* name;
    bool block;
    int64_t at;
  };
  for (auto k : {Case{"clip render", false, 24000}, Case{"block render", true, 48000}}) {
    auto r = k.block ? record::newBlockRenderer(*t, t->slots[0], 1, 0, 4) : record::newRenderer(*t, t->slots[0], 1);
    while (!record::run(*r, 0)) {
    }
    EXPECT_EQ(firstSound(*r->out), k.at) << k.name;
    EXPECT_NEAR(r->out->Ch[0][size_t(k.at)], 0.5, 1e-4) << k.name;
    EXPECT_TRUE(r->keys.empty()) << k.name << ": the key's copies are gone with the render";
  }
  // A key that an audio channel plays is not rendered: the freeze is refused instead.
  EXPECT_TRUE(record::keyRendered(*kick));
  kick->audio = true;
  EXPECT_FALSE(record::keyRendered(*kick));
}

// A modulator of the chain moves its copy's target inside the render, the live devices untouched.
TEST_F(Freeze, ModulationPlaysInsideTheRender) {
  auto t = synth("a", {"tg-1", "tm-1"});
  t->slots[0] = clipOfLen(4, {note(0, 0.25, 60, 1), note(2, 0.25, 60, 1)});
  devices::setK(*t->fx[0], "gain", 0.5);
  mod::modTgt g;
  g.di = 1;  // the gain, after the instrument
  g.k = "gain";
  g.amt = 0.25;
  t->fx[1]->inst->setParams(*[&] {
    mod::modSrc s;
    s.tg.push_back(g);
    auto o = base::newObj();
    o->Set("targets", mod::modTgtJSON(s));
    return o;
  }());
  struct Case {
    double at;
    float level;
  };
  for (auto k : {Case{0, 0.5f}, Case{1, 0.75f}}) {
    modAt() = k.at;
    auto r = record::newRenderer(*t, t->slots[0], 1);
    while (!record::run(*r, 0)) {
    }
    EXPECT_NEAR(r->out->Ch[0][0], k.level, 1e-6) << k.at;
    EXPECT_NEAR(r->out->Ch[0][48000], k.level, 1e-6) << k.at;
    EXPECT_EQ(r->modN > 0, true) << "a pass per block once the source has a target";
    EXPECT_NEAR(t->fx[0]->inst->getParams()->Num("gain").first, 0.5, 1e-6) << "the live gain is left alone";
  }
  modAt() = 0;
}

// A key channel deleted between two slices of a modulated render: the render goes on without it.
TEST_F(Freeze, AKeyChannelDeletedMidRenderIsLetGo) {
  auto kick = synth("kick");
  kick->slots[0] = clipOfLen(4, {note(0, 0.25, 60, 0.5), note(3, 0.25, 60, 0.5)});
  auto t = synth("a", {"tk-1", "tm-1"});
  t->slots[0] = clipOfLen(4);
  t->fx[0]->host.scs[0]->set(kick);
  mod::modTgt g;
  g.di = 1;
  g.k = "gain";
  g.amt = 0.1;
  mod::modSrc s;
  s.tg.push_back(g);
  auto o = base::newObj();
  o->Set("targets", mod::modTgtJSON(s));
  t->fx[1]->inst->setParams(*o);
  auto r = record::newRenderer(*t, t->slots[0], 1);
  EXPECT_FALSE(record::run(*r, -1));
  ASSERT_EQ(r->keys.size(), 1u);
  std::erase(song::tracks, kick);
  song::places.resize(song::tracks.size());
  std::weak_ptr<song::Track> gone = kick;
  kick.reset();
  t->fx[0]->host.scs[0]->set(nullptr);
  ASSERT_TRUE(gone.expired());
  while (!record::run(*r, 0)) {
  }
  EXPECT_NE(r->out->Ch[0][0], 0.0f) << "the first beat was keyed before the channel went";
  EXPECT_EQ(firstSound(*r->out, 1000), -1) << "nothing keyed after it went";
}

// A key channel whose own devices shape what its instrument plays keys the frozen channel as it
// keys the live one: the live sidechain hears the key channel's instrument, before its effects,
// and the devices after it still act on the instrument (here a modulator among its effects moves
// the instrument's level, from 0.5 to 0.75). The same song played live and frozen: the keyed
// channel's sound is the key, its own clip silent; the key channel is muted, which leaves its key.
TEST_F(Freeze, AKeyShapedByItsChannelsDevicesKeysTheRenderAsItKeysLivePlay) {
  // The live sidechain tap, as the mixer sets it.
  auto keepSide = song::hooks.pdcSide;
  song::hooks.pdcSide = audio::pdcSide;
  struct restore {
    decltype(keepSide)& k;
    ~restore() {
      audio::mixReset();
      song::hooks.pdcSide = k;
    }
  } restoring{keepSide};
  auto kick = addTrack("kick", "tv-1");
  // A pass-through effect before the modulator: the target is named by its place in the list.
  kick->fxSpecs.push_back({"tl-1", nullptr, nullptr, ""});
  kick->fxSpecs.push_back({"tm-1", nullptr, nullptr, ""});
  buildTrack(*kick);
  kick->slots.resize(4);
  kick->slots[0] = clipOfLen(4, {note(1, 0.25, 60, 1)});
  devices::setK(*kick->instDev, "level", 0.5);
  mod::modTgt g;
  g.di = 0;  // the instrument
  g.k = "level";
  g.amt = 0.25;
  mod::modSrc src;
  src.tg.push_back(g);
  auto o = base::newObj();
  o->Set("targets", mod::modTgtJSON(src));
  kick->fx[1]->inst->setParams(*o);
  kick->mute = true;
  song::updateGains();
  auto t = synth("a", {"tk-1"});
  t->slots[0] = clipOfLen(4);
  t->fx[0]->host.scs[0]->set(kick);
  modAt() = 1;
  auto peak = [](const wa::AudioBuffer& b, int64_t from, int64_t to) {
    float m = 0;
    for (int64_t i = std::max<int64_t>(0, from); i < std::min<int64_t>(to, b.Length()); i++)
      m = std::max(m, std::abs(b.Ch[0][size_t(i)]));
    return m;
  };
  // Live: both clips launched, the modulation pass run as the painter runs it.
  for (auto& x : {kick, t}) {
    song::Launched l;
    l.slot = 0;
    x->launched = l;
    x->stopped = false;
  }
  mod::modFrame();
  song::play(-1, false);
  for (int i = 0; i < 40; i++) {
    mod::modFrame();
    run(0.025);
  }
  song::stop();
  // Heard through the master bus's level.
  const float live = peak(*buf, 0, at) / song::masterGain->Gain.Value();
  EXPECT_NEAR(live, 0.75f, 1e-4) << "the modulated level keys live play";
  // Frozen: the render of the same clip.
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  auto head = record::frzOf(*t).frz[0].head;
  ASSERT_TRUE(head);
  EXPECT_EQ(firstSound(*head), 24000) << "the key's note, a quarter in";
  EXPECT_NEAR(peak(*head, 0, head->Length()), live, 1e-4) << "the frozen key at the live level";
  modAt() = 0;
}

TEST_F(Freeze, WhatTheKeyChannelPlaysIsWatched) {
  auto kick = synth("kick");
  kick->slots[0] = clipOfLen(4, {note(1, 0.25, 60, 0.5)});
  auto t = synth("a", {"tk-1"});
  t->slots[0] = clipOfLen(4);
  t->fx[0]->host.scs[0]->set(kick);
  const std::string before = record::extSig(*t);
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a key note moved", [&] { kick->slots[0]->notes[0].t = 2; }},
      {"a key clip added", [&] { kick->slots[1] = clipOfLen(2); }},
      {"a key block", [&] {
         song::places.resize(2);
         song::places[0].push_back(std::make_shared<song::Placement>());
       }},
  };
  std::string last = before;
  for (auto& k : cases) {
    k.change();
    const std::string now = record::extSig(*t);
    EXPECT_NE(now, last) << k.name;
    last = now;
  }
  // Frozen, a change to the key waits for the 400 ms read and then holds 800 ms.
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  const double t0 = clock + 1000;
  ui::fixedNow = t0;
  record::maintainFreeze();
  ASSERT_TRUE(record::jobs.empty());
  kick->slots[0]->notes[0].t = 3;
  for (double ms : {401.0, 1202.0}) {
    ui::fixedNow = t0 + ms;
    record::maintainFreeze();
  }
  std::vector<std::string> keys;
  for (auto& j : record::jobs) keys.push_back(j.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"s1:0", "s2:0"}));
}

// Launched passes with their own renders: each pass that reached its end rings on under the
// next one, and the ring keeps the last 8.
TEST_F(FrozenBlocks, EndedPassesRingUnderTheNextOnes) {
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  song::places[0].clear();
  song::songMode = false;
  song::Launched l;
  l.slot = 0;
  t->launched = l;
  double x = 1;
  for (int k = 0; k < 12; k++) {
    stepAt(4 + k, 0, x);
    ASSERT_TRUE(t->cur && t->cur->src) << k;
    EXPECT_EQ(t->ring.size(), size_t(std::min(k, 8))) << k;
    drain();
    x += 2;
  }
  t->launched.reset();
}

TEST_F(Freeze, SidechainKeysThatCannotBeRenderedStopAFreezeOrBounce) {
  struct Case {
    const char* name;
    std::function<void(song::Track& key)> make;
    std::string said;  // empty: the freeze goes ahead
  };
  const std::vector<Case> cases = {
      {"audio key", [](song::Track& k) { k.audio = true; },
       "can't freeze a: ducker is keyed by a sidechain and the key channel kick is audio, so the key can't be rendered"},
      {"multi-out key",
       [](song::Track& k) {
         k.id = 7;
         auto o = addTrack("kick out", "");
         o->dev = "out";
         o->outSrc = 7;
       },
       "can't freeze a: ducker is keyed by a sidechain and the key channel kick uses multi out, so the key can't be rendered"},
      {"instrument key", [](song::Track&) {}, ""},
  };
  for (auto& k : cases) {
    record::freezeReset();
    song::tracks.clear();
    song::places.clear();
    notices.clear();
    auto t = synth("a", {"ts-1"});
    t->slots[0] = clipOfLen(4);
    auto key = synth("kick");
    keyedBy() = "kick";
    k.make(*key);
    record::freezeTrack(*t);
    if (k.said.empty()) {
      EXPECT_TRUE(t->freezing) << k.name;
      EXPECT_TRUE(notices.empty()) << k.name;
      continue;
    }
    EXPECT_FALSE(t->freezing || t->frozen) << k.name;
    ASSERT_EQ(notices.size(), 1u) << k.name;
    EXPECT_EQ(notices[0], k.said) << k.name;
    record::bounceClip(0, 0);
    ASSERT_EQ(notices.size(), 2u) << k.name;
    EXPECT_EQ(notices[1], "can't bounce" + k.said.substr(12)) << k.name;
    EXPECT_TRUE(record::jobs.empty()) << k.name;
    EXPECT_EQ(t->bouncing, 0) << k.name;
  }
  keyedBy().clear();
  // A device keyed through its own link (it names no source in its settings) is checked as well.
  record::freezeReset();
  song::tracks.clear();
  song::places.clear();
  notices.clear();
  auto t = synth("a", {"tk-1"});
  t->slots[0] = clipOfLen(4);
  auto key = synth("kick");
  key->audio = true;
  t->fx[0]->host.scs[0]->set(key);
  record::freezeTrack(*t);
  EXPECT_FALSE(t->freezing || t->frozen);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "can't freeze a: keyed is keyed by a sidechain and the key channel kick is audio, so the key can't "
                        "be rendered");
}

// The pass timing of frozen playback: a start in the middle of a pass, a tempo change during
// one, a pass that ended by itself, and the renders in use while a refresh renders their
// replacements.
TEST_F(Freeze, FrozenPassesKeepTimeAndRingOut) {
  auto t = synth("a");
  auto c = clipOfLen(4, {note(0, 0.25)});
  t->slots[0] = c;
  record::freezeTrack(*t);
  drain();
  ASSERT_TRUE(t->frozen);
  song::srcT s;
  s.slot = 0;
  s.clip = c;
  // The freeze completed while the clip played: the head render from the clip's position.
  s.pos = 1.5;
  record::frozenStep(*t, 0, &s, 10.0);
  ASSERT_TRUE(t->cur && t->cur->src);
  EXPECT_DOUBLE_EQ(t->cur->end, 10.0 + (4 - 1.5) * 0.5);
  // Twice the tempo at the next step: twice the rate, the rest of the pass in half the time.
  song::bpm = 240;
  s.pos = 1.75;
  record::frozenStep(*t, 0, &s, 10.125);
  EXPECT_DOUBLE_EQ(t->cur->rate, 2);
  EXPECT_DOUBLE_EQ(t->cur->end, 10.125 + (11.25 - 10.125) / 2);
  song::bpm = 120;
  // A pass of the slot render that ended by itself is marked so; the next pass starts afresh.
  s.pos = 0;
  record::frozenStep(*t, 0, &s, 20.0);
  record::frozenStep(*t, 0, nullptr, 22.0);
  ASSERT_TRUE(t->cur);
  EXPECT_EQ(t->cur->slot, -99);
  record::frozenStep(*t, 0, &s, 23.0);
  EXPECT_EQ(t->cur->slot, 0);
  EXPECT_TRUE(t->cur->src);
  // A refresh leaves the old renders playing until the new ones are stored.
  auto old = record::frzOf(*t).frz[0].head;
  song::bpm = 130;
  for (double ms : {0.0, 801.0}) {
    ui::fixedNow = clock + ms;
    record::maintainFreeze();
  }
  ASSERT_FALSE(record::jobs.empty());
  EXPECT_EQ(record::frzOf(*t).frz[0].head, old);
  drain();
  EXPECT_NE(record::frzOf(*t).frz[0].head, old);
  EXPECT_DOUBLE_EQ(record::frzOf(*t).frz[0].bpm, 130);
}

TEST_F(Freeze, AChannelMadeWhereAFreedOneLayKeepsNoneOfItsRenders) {
  auto make = [] { return std::allocate_shared<song::Track>(oneSpot<song::Track>{}); };
  auto touched = [](const song::Track& t) {
    auto& S = record::frzOf(t);
    S.frzTempo = "120/0";
    S.frz[0].bpm = 120;
    S.cache.emplace();
  };
  auto fresh = [](const song::Track& t, const char* what) {
    auto& S = record::frzOf(t);
    EXPECT_TRUE(S.frz.empty()) << what;
    EXPECT_EQ(S.frzTempo, "") << what;
    EXPECT_FALSE(S.cache) << what;
  };
  ASSERT_FALSE(oneSpotMem::busy);
  touched(*make());
  // The next channel, at the freed one's place or wherever its memory is held apart.
  auto t = make();
  fresh(*t, "the next channel");
  t->name = "kept";
  touched(*t);
  EXPECT_EQ(record::frzOf(*t).frzTempo, "120/0") << "its own state stays its own";
  // And one made at the place once the channel before it is gone too.
  t.reset();
  auto other = std::make_shared<song::Track>();
  record::frzOf(*other);
  fresh(*make(), "a later channel");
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
