// The groove pool, the note player's groove step, extraction, commit and the saved form; follow
// actions, their picks and timing, and the clip's extra keys.
#include <gtest/gtest.h>

#include <deque>

#include "song/fixture.h"
#include "song/follow.h"
#include "song/groove.h"

namespace {

using namespace song;
using qvtest::clipOfLen;
using qvtest::note;

struct GrooveTest : qvtest::SongTest {
  const grooveT& byId(const std::string& id) { return groovePool[grooveByID.at(id)]; }
};

TEST_F(GrooveTest, BuiltInsInPoolOrderWithTheirValues) {
  std::vector<std::string> ids;
  for (auto& g : groovePool) ids.push_back(g.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sw8-54", "sw8-58", "sw8-62", "sw8-66", "sw8-70", "sw16-54", "sw16-58",
                                           "sw16-62", "sw16-66", "sw16-70", "laid", "push", "shuffle", "drunk", "human"}));
  EXPECT_EQ(byId("sw8-54").name, "swing 8 54%");
  EXPECT_NEAR(byId("sw8-54").t[2], 0.16, 1e-12);
  EXPECT_EQ(byId("sw8-54").t[3], 0);
  EXPECT_NEAR(byId("sw16-70").t[5], 0.4, 1e-12);
  EXPECT_EQ(byId("laid").name, "laid back");
  EXPECT_EQ(byId("laid").t[4], 0.16);
  EXPECT_EQ(byId("laid").v[4], 0.95);
  EXPECT_EQ(byId("human").name, "human 16");
  // The first four steps of the two pseudo-random grooves as their pattern defines them.
  const double dt[4] = {-0.0603, -0.0113, 0.0519, 0.1815}, dv[4] = {0.8062, 0.8273, 0.7937, 0.7925};
  const double ht[4] = {0.052, -0.0505, -0.0401, -0.0003}, hv[4] = {0.9017, 0.6357, 0.8254, 0.6665};
  ASSERT_EQ(byId("drunk").t.size(), 32u);
  for (int j = 0; j < 4; j++) {
    EXPECT_DOUBLE_EQ(byId("drunk").t[size_t(j)], dt[j]) << j;
    EXPECT_DOUBLE_EQ(byId("drunk").v[size_t(j)], dv[j]) << j;
    EXPECT_DOUBLE_EQ(byId("human").t[size_t(j)], ht[j]) << j;
    EXPECT_DOUBLE_EQ(byId("human").v[size_t(j)], hv[j]) << j;
  }
}

TEST_F(GrooveTest, NoteStepMovesShapesAndNeverRunsAhead) {
  grooveT g{"u1", "g", std::vector<double>(16, 0.0), std::vector<double>(16, 1.0), true};
  g.t[0] = -1;  // a whole step early
  g.t[4] = 0.5;
  g.v[4] = 0.5;
  Clip c;
  c.q = 4;
  c.gv = {"u1", 1, 1};
  const double S = 0.1;
  // Step 0 moved by -0.1 s would start 0.1 s before its step time: held at 0.06 s before.
  auto h = grooveNote(c, g, note(0, 0.25), 10, 10.2, 10, S);
  EXPECT_DOUBLE_EQ(h.start, 10 - 0.06);
  h = grooveNote(c, g, note(1, 0.25, 60, 0.8), 20, 20.2, 20, S);
  EXPECT_DOUBLE_EQ(h.start, 20 + 0.05);
  EXPECT_DOUBLE_EQ(h.vel, 0.4);
  // Timing amount 0, velocity amount 1: only the velocity changes.
  c.gv = {"u1", 0, 1};
  h = grooveNote(c, g, note(1, 0.25, 60, 0.8), 20, 20.2, 20, S);
  EXPECT_DOUBLE_EQ(h.start, 20);
  EXPECT_DOUBLE_EQ(h.end, 20.2);
  EXPECT_DOUBLE_EQ(h.vel, 0.4);
  // A 32-step groove repeats every 32 sixteenths from the clip start: step 34 reads entry 2.
  grooveT long32{"u2", "g", std::vector<double>(32, 0.0), std::vector<double>(32, 1.0), true};
  long32.t[2] = 0.5;
  c.gv = {"u2", 1, 1};
  EXPECT_DOUBLE_EQ(grooveNote(c, long32, note(8.5, 0.25), 5, 5.1, 5, S).start, 5.05);
}

TEST_F(GrooveTest, CommitWritesTheGrooveIntoTheNotesWithinTheClip) {
  grooveT g{"u1", "g", std::vector<double>(16, 1.0), std::vector<double>(16, 1.5), true};
  groovePool.push_back(g);
  grooveReindex();
  Clip c;
  c.q = 1;
  c.notes = {note(0.75, 0.25, 60, 0.9), note(0.25, 0.25, 62, 0.5)};
  c.gv = {"u1", 1, 1};
  ASSERT_TRUE(grooveCommit(c));
  EXPECT_EQ(c.gv.id, "");
  EXPECT_EQ(c.gv.t, 0);
  ASSERT_EQ(c.notes.size(), 2u);
  EXPECT_DOUBLE_EQ(c.notes[0].t, 0.5);   // 0.25 moved a step later; sorted first
  EXPECT_DOUBLE_EQ(c.notes[0].v, 0.75);  // 0.5 x 1.5
  // The late note is held 1/64 quarter before the end and keeps 1/64 of length inside the clip.
  EXPECT_DOUBLE_EQ(c.notes[1].t, std::floor((1 - 1.0 / 64) * 10000 + 0.5) / 10000);
  EXPECT_DOUBLE_EQ(c.notes[1].v, 1);
  EXPECT_GE(c.notes[1].d, 1.0 / 64 - 1e-4);
  EXPECT_LE(c.notes[1].t + c.notes[1].d, 1 + 1e-4);
  EXPECT_FALSE(grooveCommit(c));  // no groove left
}

TEST_F(GrooveTest, ExtractTakesTheBarLengthFromTheSongOrTheArrangement) {
  auto t = qvtest::addTrack("beat");
  t->slots.resize(4);
  auto two = clipOfLen(8, {note(0.25 + 0.05, 0.1, 60, 0.5), note(1, 0.1, 60, 1)});
  two->name = "Beat";
  t->slots[0] = two;
  auto [g, why] = grooveExtract(*two);
  ASSERT_TRUE(g) << why;
  EXPECT_EQ(g->t.size(), 32u);  // two bars of 4/4
  EXPECT_EQ(g->name, "from beat");
  EXPECT_EQ(g->id, "u1");
  EXPECT_TRUE(g->user);
  EXPECT_DOUBLE_EQ(g->t[1], 0.2);
  EXPECT_DOUBLE_EQ(g->v[1], 0.5);
  EXPECT_DOUBLE_EQ(g->v[4], 1);
  EXPECT_DOUBLE_EQ(g->v[0], 1);  // no notes there
  // A second extraction gets the next id and a free name.
  auto [g2, why2] = grooveExtract(*two);
  ASSERT_TRUE(g2) << why2;
  EXPECT_EQ(g2->id, "u2");
  EXPECT_EQ(g2->name, "from beat 2");
  // One bar of 7/8, not placed in the arrangement: 14 steps.
  songNum = 7;
  songDen = 8;
  auto seven = clipOfLen(3.5, {note(0, 0.1)});
  t->slots[1] = seven;
  EXPECT_EQ(grooveExtract(*seven).first->t.size(), 14u);
  // Placed at a bar of 3/4: that bar's length.
  sigMarks.push_back({2, 3, 4});
  sigVersion++;
  auto p = std::make_shared<Placement>();
  p->bar = 2;
  p->slot = 1;
  places[0].push_back(p);
  EXPECT_EQ(grooveExtract(*seven).first->t.size(), 12u);  // 3.5 quarters: not two bars of 3/4
  auto empty = clipOfLen(4);
  EXPECT_EQ(grooveExtract(*empty).second, "the clip has no notes to take a groove from");
}

TEST_F(GrooveTest, SavedFormRoundTripsAndBadEntriesAreDropped) {
  auto t = qvtest::addTrack("a");
  t->slots.resize(2);
  t->slots[0] = clipOfLen(4);
  t->slots[0]->gv = {"sw8-62", 1, 1};  // a built-in in use is saved too
  grooveT u{"u1", "mine", {0.5, -0.5}, {1, 0.5}, true};
  groovePool.push_back(u);
  grooveReindex();
  auto saved = grooveSave();
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ(base::toJSON(saved->at(1)), R"({"id":"u1","name":"mine","t":[0.5,-0.5],"v":[1,0.5],"user":true})");
  auto project = base::newObj();
  auto list = base::parseJSON(R"([{"id":"u1","name":"","t":[2,"x"],"v":[9,-1],"user":1},
    {"id":"","t":[0],"v":[1]}, {"id":"u9","t":[],"v":[]}, {"id":"u8","t":[0,0],"v":[1]},
    {"id":"laid","name":"mine too","t":[0],"v":[1]}])").first;
  project->Set("grooves", list);
  grooveLoad(*project);
  EXPECT_EQ(groovePool.size(), 16u);  // the built-ins and u1; the broken ones dropped
  const grooveT& g = byId("u1");
  EXPECT_EQ(g.name, "u1");
  EXPECT_EQ(g.t, (std::vector<double>{1, 0}));
  EXPECT_EQ(g.v, (std::vector<double>{2, 0}));
  EXPECT_TRUE(g.user);
  EXPECT_EQ(byId("laid").name, "mine too");  // replaced in place
  EXPECT_EQ(grooveByID.at("laid"), 10u);
  // A clip's use: amounts clamped, missing ones 1, an unknown id kept but plays as none.
  Clip c;
  grooveUseFrom(c, *base::parseJSON(R"({"gv":{"id":"zz","t":7}})").first.objP());
  EXPECT_EQ(c.gv.id, "zz");
  EXPECT_EQ(c.gv.t, 1.3);
  EXPECT_EQ(c.gv.v, 1);
  EXPECT_EQ(grooveOf(c), nullptr);
  EXPECT_EQ(grooveLine(c), "none. the clip plays with the song swing");
  c.gv = {"laid", 0.5, 1};
  EXPECT_EQ(grooveLine(c), "mine too, timing 50%, velocity 100%");
}

// ---- follow actions ----

struct FollowTest : qvtest::SongTest {
  std::deque<double> draws;
  void SetUp() override {
    SongTest::SetUp();
    sng.followRandom = [this] {
      double r = draws.empty() ? 0.5 : draws.front();
      if (!draws.empty()) draws.pop_front();
      return r;
    };
  }
  void TearDown() override {
    sng.followRandom = [] { return 0.5; };
    SongTest::TearDown();
  }
  // A channel whose slots hold clips where the pattern has an 'x': "xxx.xx" has a run of three.
  TrackP column(const std::string& pattern) {
    auto t = qvtest::addTrack("c");
    t->slots.resize(pattern.size());
    for (size_t i = 0; i < pattern.size(); i++)
      if (pattern[i] == 'x') t->slots[i] = clipOfLen(4);
    return t;
  }
};

TEST_F(FollowTest, PicksWithinTheRunOfFilledSlots) {
  auto t = column("xxx.xx");
  struct Case {
    int cur;
    std::string act;
    double r;
    int want;
  } cases[] = {
      {2, "next", 0, 0},     {0, "previous", 0, 2}, {1, "next", 0, 2},  {1, "previous", 0, 0},
      {1, "first", 0, 0},    {1, "last", 0, 2},     {4, "last", 0, 5},  {4, "first", 0, 4},
      {1, "again", 0, 1},    {1, "stop", 0, -2},    {1, "none", 0, -1}, {1, "bogus", 0, -1},
      {1, "any", 0, 0},      {1, "any", 0.999, 2},  {1, "any", 0.5, 1}, {1, "other", 0, 0},
      {1, "other", 0.6, 2},  {0, "other", 0.2, 1},  {4, "other", 0.9, 5},
  };
  for (auto& c : cases) {
    draws = {c.r};
    EXPECT_EQ(followPick(*t, c.cur, c.act), c.want) << c.cur << " " << c.act << " " << c.r;
  }
  auto one = column(".x.");
  EXPECT_EQ(followPick(*one, 1, "other"), 1);  // a run of one relaunches that clip
}

TEST_F(FollowTest, StepsOfEachMode) {
  Clip c;
  c.q = 4;
  c.notes = {note(0, 0.5), note(2, 0.5), note(3.5, 0.5)};
  c.notes[2].m = 1;  // muted: not content
  c.fa = std::make_shared<followT>(followT{"end", 1, 0, "next", "none", 100});
  EXPECT_EQ(followSteps(c), 10);  // content ends at 2.5 of 4 quarters
  c.fa->mode = "linked";
  EXPECT_EQ(followSteps(c), 16);
  c.q = 6;
  EXPECT_EQ(followSteps(c), 24);  // follows the length
  c.fa->mode = "time";
  c.fa->bars = 2;
  c.fa->beats = 1;
  EXPECT_EQ(followSteps(c), 36);
  songNum = 6;
  songDen = 8;
  EXPECT_EQ(followSteps(c), 26);  // two bars of 12 sixteenths and one eighth
  EXPECT_EQ(followTimeText(c), "2 bars 1 beat");
  EXPECT_EQ(followLine(c), "after 2 bars 1 beat: next 100%");
  c.fa->pa = 30;
  c.fa->b = "stop";
  EXPECT_EQ(followLine(c), "after 2 bars 1 beat: next 30%, stop 70%");
  EXPECT_EQ(barsBeats(0, 0), "0 beats");
  EXPECT_EQ(barsBeats(1, 2), "1 bar 2 beats");
}

TEST_F(FollowTest, DueOverASignatureChangeInSongPlay) {
  Clip c;
  c.fa = std::make_shared<followT>(followT{"time", 2, 1, "next", "none", 100});
  sigMarks.push_back({1, 3, 4});
  sigVersion++;
  songMode = true;
  Launched l;
  l.bar = 0;
  l.at = true;
  // Bar 0 in 4/4 (16 steps), bar 1 in 3/4 (12), then a beat of bar 2 (4).
  EXPECT_EQ(followDue(l, c), 32);
  songMode = false;
  EXPECT_EQ(followDue(l, c), 36);
}

TEST_F(FollowTest, SavedFormAndBadFiles) {
  Clip c;
  followFrom(c, *base::parseJSON(R"({"fa":{"t":"odd","bars":1e12,"beats":-3,"a":5,"p":400}})").first.objP());
  ASSERT_TRUE(c.fa);
  EXPECT_EQ(c.fa->mode, "linked");
  EXPECT_EQ(c.fa->bars, 64);
  EXPECT_EQ(c.fa->beats, 0);
  EXPECT_EQ(c.fa->a, "none");
  EXPECT_EQ(c.fa->pa, 100);
  EXPECT_FALSE(hasFollow(c));
  EXPECT_TRUE(followJSON(c).isUndef());
  c.fa->a = "next";
  base::Obj out;
  clipExtra(c, out);
  EXPECT_EQ(base::toJSON(base::Value(std::make_shared<base::Obj>(out))),
            R"({"fa":{"t":"linked","bars":64,"beats":0,"a":"next","b":"none","p":100}})");
}

TEST_F(FollowTest, NextStartsTheNeighbourExactlyOneBarAfterTheFirstStep) {
  auto t = qvtest::addTrack("a", "tr-1");
  buildTrack(*t);
  t->slots.resize(2);
  t->slots[0] = clipOfLen(4, {note(0, 0.1, 60)});
  t->slots[1] = clipOfLen(4, {note(0, 0.1, 72)});
  t->slots[0]->fa = std::make_shared<followT>(followT{"time", 1, 0, "next", "none", 100});
  launch(0, 0);
  ASSERT_TRUE(t->launched);
  int64_t first = t->launched->start;
  for (int i = 0; i < 40 && t->launched->slot == 0; i++) scheduleStep(100 + i);
  ASSERT_EQ(t->launched->slot, 1);
  EXPECT_EQ(t->launched->start - first, 16);
  // A queued launch holds the follow action back for good.
  t->slots[1]->fa = std::make_shared<followT>(followT{"time", 1, 0, "previous", "none", 100});
  t->queued = 1;
  int64_t at = t->launched->start;
  for (int i = 0; i < 18; i++) {
    t->queued = 1;
    followStep();
    globalStep++;
  }
  EXPECT_EQ(t->launched->start, at);
}

}  // namespace
