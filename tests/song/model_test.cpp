// The song model's helpers: clip and block lengths, the arrangement rows, names and clip states.
#include <cmath>

#include "song/fixture.h"

using namespace song;
using namespace qvtest;

namespace {

// Checks the song helpers by setting the shared song state by hand, calling one helper and reading
// back its result or the changed lists. A channel's index in tracks is also its row in places and
// heardSrc, so tests add the channel before they touch its row. Lengths and positions are in
// quarters: a bar is 4 of them unless a test changes the signature, and a step is a quarter of
// one. The selection, arrBar with stepInBar, and the heard step are globals the lookups read, so
// they must be set before the call.
struct ModelTest : SongTest {};

TEST_F(ModelTest, ClipBarsRoundsUpWholeBars) {
  struct Case {
    double q;
    int bars;
  } cases[] = {{4, 1}, {4.0000005, 1}, {4.01, 2}, {0, 1}, {16, 4}, {NAN, 1}, {-3, 1}};
  for (auto& c : cases) EXPECT_EQ(clipBars(*clipOfLen(c.q)), c.bars) << c.q;
  // With three quarters to the bar, 6 quarters fill exactly 2 bars; with four they would also
  // round up to 2, from 1.5.
  songNum = 3;
  EXPECT_EQ(clipBars(*clipOfLen(6)), 2);
}

TEST_F(ModelTest, ClipBeatsOfTheSelectedSlot) {
  auto t = addTrack("a");
  t->slots.resize(16);
  t->slots[2] = clipOfLen(8);
  selTrack = 0;
  selSlot = 2;
  EXPECT_EQ(clipBeats(), 8);
  // Lengths are held between 1 and 64 beats, so 0.4 becomes 1 and 100 becomes 64. NaN leaves the
  // 64 in place.
  setClipBeats(0.4);
  EXPECT_DOUBLE_EQ(t->slots[2]->q, 1);
  setClipBeats(100);
  EXPECT_DOUBLE_EQ(t->slots[2]->q, 64);
  setClipBeats(NAN);
  EXPECT_DOUBLE_EQ(t->slots[2]->q, 64);
  selSlot = 3;
  EXPECT_EQ(clipBeats(), 0);
  setClipBeats(4);  // empty slot: nothing happens
  EXPECT_FALSE(t->slots[3]);
}

// A block's own ln wins; with ln 0 the length comes from its clip, and with no clip it is one bar
// at the block's position.
TEST_F(ModelTest, BlockLengthAndSpan) {
  auto t = addTrack("a");
  t->slots.resize(16);
  t->slots[0] = clipOfLen(6);
  setSigMark(8, 3, 4);
  Placement empty;
  empty.bar = 10;
  empty.slot = 5;
  EXPECT_DOUBLE_EQ(plen(0, empty), 3);  // one bar of the 3/4 in force at bar 10
  Placement own;
  own.slot = 0;
  EXPECT_DOUBLE_EQ(plen(0, own), 6);
  own.ln = 2.5;
  EXPECT_DOUBLE_EQ(plen(0, own), 2.5);

  Placement cross;
  cross.bar = 1;
  cross.in = 3;
  cross.ln = 2;
  EXPECT_EQ(spanOf(0, cross), 2);  // starts inside bar 1 and crosses into bar 2
  // The end is exclusive: quarters 4 to 8 fill bar 1 and stop where bar 2 begins, so the span
  // stays 1.
  Placement exact;
  exact.bar = 1;
  exact.ln = 4;
  EXPECT_EQ(spanOf(0, exact), 1);
}

TEST_F(ModelTest, InsertPlaceClampsIntoTheArrangement) {
  addTrack("a");
  auto p = std::make_shared<Placement>();
  // Clamping to the front also drops the offset inside the bar, since the block now starts at the
  // very beginning. Clamping to the last bar, 103, keeps it.
  p->bar = -2;
  p->in = 1.5;
  insertPlace(0, p);
  EXPECT_EQ(p->bar, 0);
  EXPECT_EQ(p->in, 0);
  auto q = std::make_shared<Placement>();
  q->bar = 200;
  q->in = 1.5;
  insertPlace(0, q);
  EXPECT_EQ(q->bar, 103);
  EXPECT_EQ(q->in, 1.5);
  EXPECT_EQ(places[0].size(), 2u);
}

TEST_F(ModelTest, PlaceNeedsAClipInTheSlot) {
  auto t = addTrack("a");
  t->slots.resize(16);
  EXPECT_FALSE(place(0, 3, 4));
  EXPECT_TRUE(places[0].empty());
  t->slots[3] = clipOfLen(4);
  auto p = place(0, 3, 500);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bar, 103);
  EXPECT_EQ(p->slot, 3);
  EXPECT_EQ(p->ln, 0);
  EXPECT_EQ(placeAt(0, 103), p);
  EXPECT_FALSE(placeAt(0, 102));
  // The column has 16 slots, so -1 and 16 lie just outside either end and must be refused without
  // indexing.
  EXPECT_FALSE(place(0, -1, 0));
  EXPECT_FALSE(place(0, 16, 0));
}

// Song position of a block's start and end in quarters.
std::pair<double, double> span(int row, const Placement& p) {
  // The row matters because a block with ln 0 takes its length from that channel's clip.
  double s = barQ(p.bar) + p.in;
  return {s, s + plen(row, p)};
}

TEST_F(ModelTest, TrimPlacesCutsAroundTheNewBlock) {
  auto t = addTrack("a");
  t->slots.resize(16);
  t->slots[0] = clipOfLen(4);
  auto mk = [](int bar, double in, double ln, double off = 0) {
    auto p = std::make_shared<Placement>();
    p->bar = bar;
    p->in = in;
    p->ln = ln;
    p->off = off;
    return p;
  };
  auto inside = mk(4, 1, 2);   // 17..19
  auto before = mk(3, 0, 8);   // 12..20
  auto after = mk(5, 2, 4);    // 22..26
  auto away = mk(10, 0, 4);    // 40..44
  // The list is assigned directly because insertPlace would trim these overlapping blocks against
  // one another before the case is set up.
  places[0] = {inside, before, after, away};
  auto p = mk(4, 0, 8);  // 16..24
  // The new block covers 16 to 24: the block inside it goes, the one before loses its end, the one
  // after its start. The new block is appended, so list order is not time order.
  insertPlace(0, p);
  ASSERT_EQ(places[0].size(), 4u);
  EXPECT_EQ(places[0][0], before);
  EXPECT_EQ(span(0, *before), std::make_pair(12.0, 16.0));
  EXPECT_EQ(places[0][1], after);
  EXPECT_EQ(span(0, *after), std::make_pair(24.0, 26.0));
  EXPECT_EQ(after->bar, 6);
  EXPECT_DOUBLE_EQ(after->off, 2);  // what it plays at 24 is where it was at 24
  EXPECT_EQ(places[0][2], away);
  EXPECT_EQ(places[0][3], p);

  // A block covering the new one on both sides is split in two: the tail takes its place in the
  // list and the head follows.
  auto t2 = addTrack("b");
  t2->slots.resize(16);
  t2->slots[0] = clipOfLen(3);
  places[1] = {mk(0, 0, 40, 1)};
  insertPlace(1, mk(4, 0, 8));
  ASSERT_EQ(places[1].size(), 3u);
  EXPECT_EQ(span(1, *places[1][0]), std::make_pair(24.0, 40.0));
  EXPECT_EQ(span(1, *places[1][1]), std::make_pair(0.0, 16.0));
  // The tail starts 24 quarters into the old block, so its offset is (1 + 24) modulo 3 = 1 and the
  // repetitions stay in phase.
  EXPECT_NEAR(places[1][0]->off, std::fmod(1 + 24, 3.0), 1e-9);
}

TEST_F(ModelTest, ArrangementSourceAtTheSongPosition) {
  auto t = addTrack("a");
  t->slots.resize(16);
  t->slots[1] = clipOfLen(3);
  auto p = std::make_shared<Placement>();
  p->bar = 2;
  p->slot = 1;
  p->off = 0.5;
  places[0] = {p};
  arrBar = 2;
  stepInBar = 0;
  auto s = arrSrc(*t, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->slot, 1);
  EXPECT_EQ(s->d, 0);
  EXPECT_DOUBLE_EQ(s->pos, 0.5);
  stepInBar = 11;  // 2.75 into the block, + 0.5 offset, modulo 3
  s = arrSrc(*t, 0);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->pos, 0.25);

  // A block starting inside the step: the step plays from its start, d quarters in.
  p->in = 0.1;
  stepInBar = 0;
  s = arrSrc(*t, 0);
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->d, 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(s->pos, 0.5);

  // A block alone is not a source: once its slot is empty the lookup returns nothing.
  t->slots[1] = nullptr;
  EXPECT_FALSE(arrSrc(*t, 0));
  arrBar = 50;
  EXPECT_FALSE(arrSrc(*t, 0));
}

TEST_F(ModelTest, FreeNameSkipsTakenSuffixes) {
  // Numbering starts at 2 and takes the lowest free suffix, so a gap left by "bass 2" is filled
  // before 4 is tried. Case counts: "Bass" does not occupy "bass".
  struct Case {
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {{}, "bass"}, {{"bass"}, "bass 2"}, {{"bass", "bass 2"}, "bass 3"}, {{"bass", "bass 3"}, "bass 2"},
      {{"Bass"}, "bass"},
  };
  for (auto& c : cases) {
    tracks.clear();
    for (auto& n : c.taken) addTrack(n);
    EXPECT_EQ(freeName("bass"), c.want);
  }
}

// The order is fixed whatever order the fields were set in. The number after warp is the count of
// markers, and pitch carries an explicit sign.
TEST_F(ModelTest, ClipStatesInOrder) {
  auto t = addTrack("a");
  auto c = clipOfLen(4);
  c->isAudio = true;
  c->a = std::make_shared<AudioEdit>();
  c->a->semi = -1.5;
  c->a->warp = {{0, 0}, {1, 2}};
  c->a->st = true;
  EXPECT_EQ(clipStates(*t, *c), (std::vector<std::string>{"pitch -1.5", "warp 2", "stretch"}));

  t->frozen = true;
  c->a = std::make_shared<AudioEdit>();
  c->a->hasOut = true;
  c->a->fo = 0.2;
  c->a->rev = true;
  c->a->semi = 3;
  c->a->fit = true;
  c->autos.push_back({});
  EXPECT_EQ(clipStates(*t, *c),
            (std::vector<std::string>{"frozen", "trimmed", "fades", "reversed", "pitch +3", "fit", "automation"}));
  EXPECT_TRUE(clipStates(*addTrack("b"), *clipOfLen(4)).empty());
}

// Silence has no finite logarithm, so it reads as -100. Half the amplitude gives 20 log10(0.5),
// about -6.02.
TEST_F(ModelTest, DecibelsHaveAFloor) {
  EXPECT_DOUBLE_EQ(dbOf(0), -100);
  EXPECT_DOUBLE_EQ(dbOf(1), 0);
  EXPECT_NEAR(dbOf(0.5), -6.0206, 1e-4);
}

TEST_F(ModelTest, ClipOfPrefersSelectionThenHeardThenFirst) {
  auto t = addTrack("a");
  t->slots.resize(16);
  t->slots[4] = clipOfLen(4);
  t->slots[6] = clipOfLen(4);
  t->slots[8] = clipOfLen(4);
  EXPECT_EQ(clipOf(*t), t->slots[4]);
  // The heard slot 6 now beats the first filled slot, 4; selecting slot 8 below beats both.
  heardSrc[0] = srcInfo{6, 0};
  EXPECT_EQ(clipOf(*t), t->slots[6]);
  selTrack = 0;
  selSlot = 8;
  EXPECT_EQ(clipOf(*t), t->slots[8]);
  Track loose;  // not in the song: first clip
  loose.slots = {nullptr, clipOfLen(1)};
  EXPECT_EQ(clipOf(loose), loose.slots[1]);
}

TEST_F(ModelTest, TrackBeatFollowsTheHeardStep) {
  addTrack("a");
  heardSrc[0] = srcInfo{0, 1.5};
  EXPECT_EQ(trackBeat(0), 0);  // stopped
  isPlaying = true;
  heardTime = 0;
  EXPECT_DOUBLE_EQ(trackBeat(0), 1.5);
  EXPECT_FALSE(trackBeatHeld(0));
  // Rendering moves the audio clock that trackBeat reads. The beat may advance by one step of 0.25
  // at most, so 1.5 stops at 1.75.
  renderLeft(0, 48000);  // one second later the position is one step ahead at most
  EXPECT_DOUBLE_EQ(trackBeat(0), 1.75);
  EXPECT_TRUE(trackBeatHeld(0)) << "held at the step's end: the next step is not scheduled";
  EXPECT_EQ(trackBeat(-1), 0);
  EXPECT_EQ(trackBeat(5), 0);
  // A step the clock has reached but the page has not popped yet counts; a later one does not.
  bpm = 120;
  SrcList reached(1), later(1);
  reached[0] = srcInfo{0, 3.0};
  later[0] = srcInfo{0, 3.25};
  // The clock stands at 1.0 s, between the two queued times. The step at 0.9 s has run for 0.1 s,
  // which at 120 bpm is 0.2 beats, giving 3.2. That is short of the step's end at 3.25, so it is
  // not held.
  visQueue = {{0.9, 0, 0, 0, reached, 1}, {1.025, 0, 1, 0, later, 2}};
  EXPECT_NEAR(trackBeat(0), 3.0 + 0.1 * 120 / 60, 1e-9);
  EXPECT_FALSE(trackBeatHeld(0));
  EXPECT_DOUBLE_EQ(heardSrc[0]->cpos, 1.5) << "looking pops nothing";
  visQueue.clear();
  isPlaying = false;
}

}  // namespace
