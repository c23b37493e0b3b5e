// The notes of one step: which notes belong, chance, repeats, swing, groove, sustain, tuning.
#include <cmath>
#include <deque>

#include "base/settings.h"
#include "song/fixture.h"
#include "song/groove.h"

using namespace song;
using namespace qvtest;

namespace {

constexpr double T = 10, spq = 0.5, sw = 0.01;

struct NotesTest : SongTest {
  devices::InstP head = std::make_shared<devices::Inst>();
  std::vector<int> edoSeen;
  NotesTest() {
    head->trigger = [this](double p, double v, double t, double d) {
      hits().push_back({p, v, t, d});
      edoSeen.push_back(stepEdo);
    };
  }
  void play(const Clip& c, double s0, bool odd = false) { playStepNotes(head, c, odd, s0, T, spq, sw); }
};

TEST_F(NotesTest, WhichNotesBelongToTheStep) {
  struct Case {
    double t;
    bool plays;
  } cases[] = {
      {1.0, true},  {1.0 - 0.0000009, true}, {1.0 - 0.000002, false}, {1.2499, true},
      {1.25 - 0.0000009, false}, {1.25, false}, {0.5, false},
  };
  for (auto& c : cases) {
    hits().clear();
    play(*clipOfLen(4, {note(c.t, 0.1)}), 1.0);
    EXPECT_EQ(hits().size(), c.plays ? 1u : 0u) << c.t;
  }
  // At or past the clip length a note never plays, also where the loop wraps.
  hits().clear();
  play(*clipOfLen(1, {note(1.0, 0.1), note(1.1, 0.1)}), 1.0);
  EXPECT_TRUE(hits().empty());
  auto muted = note(1.0, 0.1);
  muted.m = 1;
  play(*clipOfLen(4, {muted}), 1.0);
  EXPECT_TRUE(hits().empty());
  // A damaged note is left out rather than handed on.
  play(*clipOfLen(4, {note(1.0, NAN), note(1.0, 0.1, NAN), note(NAN, 0.1)}), 1.0);
  EXPECT_TRUE(hits().empty());
}

TEST_F(NotesTest, StartTimesAndSwing) {
  auto c = clipOfLen(4, {note(1.1, 0.1, 60), note(1.0, 0.3, 61)});
  play(*c, 1.0);
  ASSERT_EQ(hits().size(), 2u);
  EXPECT_DOUBLE_EQ(hits()[0].t, T + 0.1 * spq);
  EXPECT_DOUBLE_EQ(hits()[1].t, T);
  // The second note ends in the next (odd) step: its end is swung.
  EXPECT_NEAR(hits()[1].d, 0.3 * spq + sw - 1e-6, 1e-12);
  hits().clear();
  play(*c, 1.0, true);
  EXPECT_DOUBLE_EQ(hits()[0].t, T + 0.1 * spq + sw);
  EXPECT_DOUBLE_EQ(hits()[1].t, T + sw);
  // Ending in the next (even) step of an odd one: not swung, so it is shorter by the swing.
  EXPECT_NEAR(hits()[1].d, 0.3 * spq - sw - 1e-6, 1e-12);
}

TEST_F(NotesTest, BlockStartHidesEarlierNotes) {
  playFrom = 1.1;
  play(*clipOfLen(4, {note(1.0, 0.1, 60), note(1.1, 0.1, 62), note(1.2, 0.1, 64)}), 1.0);
  playFrom = -std::numeric_limits<double>::infinity();
  ASSERT_EQ(hits().size(), 2u);
  EXPECT_EQ(hits()[0].p, 62);
}

TEST_F(NotesTest, ChanceDrawsOnlyBetweenZeroAndOne) {
  std::deque<double> draws;
  int drawn = 0;
  sng.chanceDraw = [&] {
    drawn++;
    double d = draws.front();
    draws.pop_front();
    return d;
  };
  struct Case {
    double p;
    std::vector<double> draws;
    bool plays;
  } cases[] = {{0, {}, true}, {1, {}, true}, {1.5, {}, true}, {-1, {}, true},
               {0.5, {0.3}, true}, {0.5, {0.7}, false}, {0.5, {0.5}, false}};
  for (auto& c : cases) {
    hits().clear();
    drawn = 0;
    draws.assign(c.draws.begin(), c.draws.end());
    auto n = note(1.0, 0.1);
    n.p = c.p;
    play(*clipOfLen(4, {n}), 1.0);
    EXPECT_EQ(hits().size(), c.plays ? 1u : 0u) << c.p;
    EXPECT_EQ(drawn, int(c.draws.size())) << c.p;
  }
  sng.chanceDraw = [] { return 0.0; };
}

TEST_F(NotesTest, RepeatsDivideTheNote) {
  struct Case {
    double r;
    size_t count;
  } cases[] = {{0, 1}, {1.4, 1}, {2, 2}, {2.5, 3}, {20, 8}, {NAN, 1}, {-3, 1}};
  for (auto& c : cases) {
    hits().clear();
    auto n = note(1.0, 0.4);
    n.r = c.r;
    play(*clipOfLen(4, {n}), 1.0);
    ASSERT_EQ(hits().size(), c.count) << c.r;
    double piece = 0.4 / double(c.count) * spq;
    for (size_t j = 0; j < c.count; j++) EXPECT_NEAR(hits()[j].t, T + double(j) * piece, 1e-12) << c.r;
  }
  // The last repeat never lasts less than 2 ms.
  hits().clear();
  auto n = note(1.0, 0.0001);
  n.r = 3;
  play(*clipOfLen(4, {n}), 1.0);
  ASSERT_EQ(hits().size(), 3u);
  EXPECT_DOUBLE_EQ(hits()[2].d, 0.002);
}

TEST_F(NotesTest, GrooveReplacesSwing) {
  // A groove that moves the fifth sixteenth by one step and plays it at a quarter of its velocity.
  grooveT g{"u1", "test", std::vector<double>(16, 0.0), std::vector<double>(16, 1.0), true};
  g.t[4] = 1;
  g.v[4] = 0.25;
  groovePool.push_back(g);
  grooveReindex();
  auto c = clipOfLen(4, {note(1.0, 0.1)});
  c->gv = {"u1", 1, 1};
  play(*c, 1.0, true);
  ASSERT_EQ(hits().size(), 1u);
  EXPECT_DOUBLE_EQ(hits()[0].t, T + 0.25 * spq);  // moved by the groove, not swung
  EXPECT_DOUBLE_EQ(hits()[0].v, 0.25 * c->notes[0].v);
  c->gv.id = "none";  // names no pool groove: the song swing again
  hits().clear();
  play(*c, 1.0, true);
  EXPECT_DOUBLE_EQ(hits()[0].t, T + sw);
  grooveReset();
}

TEST_F(NotesTest, SustainLaneLengthensTheNote) {
  hooks.exprSusEnd = [](const ClipAuto&, double end, double q) { return std::min(q, end + 1); };
  auto c = clipOfLen(4, {note(1.0, 0.1)});
  c->autos.push_back({-1, "sustain", {{0, 1, false}}, -1});
  play(*c, 1.0);
  ASSERT_EQ(hits().size(), 1u);
  // Ends at 2.1 quarters, in the fourth step on (an even one): the end is not swung.
  EXPECT_NEAR(hits()[0].d, 1.1 * spq - 1e-6, 1e-12);
}

TEST_F(NotesTest, NotesStillHeldFromRecordingAreNotRepeated) {
  auto c = clipOfLen(4, {note(1.0, 0.1, 60), note(1.1, 0.1, 62)});
  liveNoteEnd[noteId(c->notes[0])] = T + 1;  // still covered by the live performance
  liveNoteEnd[noteId(c->notes[1])] = T - 1;  // passed: the entry goes and the note plays
  play(*c, 1.0);
  ASSERT_EQ(hits().size(), 1u);
  EXPECT_EQ(hits()[0].p, 62);
  EXPECT_EQ(liveNoteEnd.size(), 1u);
}

TEST_F(NotesTest, TuningIsKnownOnlyWhileTriggering) {
  auto c = clipOfLen(4, {note(1.0, 0.1)});
  c->edo = 19;
  play(*c, 1.0);
  EXPECT_EQ(edoSeen, (std::vector<int>{19}));
  EXPECT_EQ(stepEdo, 0);
  c->edo = 0;
  play(*c, 1.0);
  EXPECT_EQ(edoSeen.back(), 12);
  head->trigger = [](double, double, double, double) { throw std::runtime_error("device failed"); };
  EXPECT_THROW(play(*c, 1.0), std::runtime_error);
  EXPECT_EQ(stepEdo, 0);
}

TEST_F(NotesTest, ChannelTuning) {
  auto t = addTrack("a");
  t->slots.resize(16);
  t->slots[2] = clipOfLen(4);
  t->slots[2]->edo = 31;
  EXPECT_EQ(inEdo(*t), 12);
  selSlot = 2;
  EXPECT_EQ(inEdo(*t), 31);
  t->grid = true;
  EXPECT_EQ(inEdo(*t), 12);
  stepEdo = 7;
  EXPECT_EQ(inEdo(*t), 7);
  stepEdo = 0;
  t->grid = false;
  selSlot = -1;
  auto saved = base::settings;
  for (auto [v, want] : std::vector<std::pair<double, int>>{{24, 24}, {4, 12}, {17.8, 17}, {1e12, 12}}) {
    base::settings = base::newObj();
    base::settings->Set("clipEdo", v);
    EXPECT_EQ(inEdo(*t), want) << v;
  }
  base::settings = saved;
}

TEST(NoteHelpers, ChanceIsStoredInHundredths) {
  struct Case {
    double x, stored;
  } cases[] = {{1, 0}, {0.001, 0.05}, {0.456, 0.46}, {0.995, 0}, {0.99, 0.99}, {7, 0}, {-1, 0.05}};
  for (auto& c : cases) {
    Note n;
    setChance(n, c.x);
    EXPECT_DOUBLE_EQ(n.p, c.stored) << c.x;
  }
  Note n;
  n.p = 0.3;
  setChance(n, NAN);
  EXPECT_EQ(n.p, 0.3);
}

TEST(NoteHelpers, PitchNames) {
  struct Case {
    int e;
    double x;
    std::string name;
  } cases[] = {
      {12, 60, "c-4"},        {12, 61, "c#4"},     {12, 60.4, "c-4~"},  {12, 21, "a-0"},  {12, 11, "b--1"},
      {12, -1, "b--2"},       {19, 60 + 12.0 / 19, "4:01"}, {19, 48, "3:00"}, {19, 59, "3:17~"}, {31, 60, "4:00"},
      {0, 72, "c-5"},         {12, NAN, ""},
  };
  for (auto& c : cases) EXPECT_EQ(edoName(c.e, c.x), c.name) << c.e << " " << c.x;
}

TEST(NoteHelpers, QueuePushKeepsArrivalOrderForEqualTimes) {
  struct Msg {
    double at;
    int id;
  };
  auto at = [](const Msg& m) { return m.at; };
  std::vector<Msg> q;
  for (Msg m : {Msg{2, 0}, Msg{1, 1}, Msg{2, 2}, Msg{2, 3}, Msg{0.5, 4}, Msg{2, 5}, Msg{3, 6}}) qPush(q, m, at);
  std::vector<int> ids;
  for (auto& m : q) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 0, 2, 3, 5, 6}));

  std::vector<Msg> rt;
  rt.reserve(2);
  EXPECT_TRUE(qPushRT(rt, Msg{1, 0}, at));
  EXPECT_TRUE(qPushRT(rt, Msg{0, 1}, at));
  EXPECT_FALSE(qPushRT(rt, Msg{0, 2}, at));  // full: dropped, never grown
  EXPECT_EQ(rt.capacity(), 2u);
  EXPECT_EQ(rt[0].id, 1);
}

}  // namespace
