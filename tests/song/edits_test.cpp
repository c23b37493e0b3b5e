// Arranger edits judged by what plays: every channel's source sampled at every sixteenth before
// and after splits, moves, duplicates, range copies, cuts and pastes over seeded random
// arrangements with signature changes; and the edits' own rules and bad input.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "base/jobs.h"
#include "base/toast.h"
#include "song/arrange.h"
#include "song/fixture.h"
#include "song/project.h"
#include "song/projfix.h"

using namespace song;
using namespace qvtest;

namespace {

// What one channel plays at one sixteenth.
struct Heard {
  const Clip* clip = nullptr;
  double pos = 0, d = 0;
  bool operator==(const Heard& o) const {
    return clip == o.clip && std::fabs(pos - o.pos) < 1e-6 && std::fabs(d - o.d) < 1e-6;
  }
};
std::ostream& operator<<(std::ostream& o, const Heard& h) { return o << h.clip << " @" << h.pos << " d" << h.d; }

// One sixteenth of the song: its bar, step and start position.
struct Tick {
  int bar, step;
  double q;
};

std::vector<Tick> allTicks() {
  std::vector<Tick> out;
  for (int bar = 0; bar < Bars; bar++) {
    int n = 16 * sigAt(bar).num / sigAt(bar).den;
    for (int s = 0; s < n; s++) out.push_back({bar, s, barQ(bar) + 0.25 * s});
  }
  return out;
}

// Per channel, per tick.
using Plays = std::vector<std::vector<Heard>>;

Plays sample() {
  auto ticks = allTicks();
  Plays out(tracks.size());
  for (size_t i = 0; i < tracks.size(); i++)
    for (auto& t : ticks) {
      arrBar = t.bar;
      stepInBar = t.step;
      auto s = arrSrc(*tracks[i], int(i));
      out[i].push_back(s ? Heard{s->clip.get(), s->pos, s->d} : Heard{});
    }
  return out;
}

// No two blocks of a channel overlap by more than the tolerance; every position is a number.
void expectNoOverlap(const char* what) {
  for (size_t i = 0; i < places.size(); i++) {
    std::vector<std::pair<double, double>> sp;
    for (auto& p : places[i]) {
      ASSERT_TRUE(std::isfinite(p->in) && std::isfinite(p->off) && std::isfinite(p->ln)) << what;
      ASSERT_TRUE(p->bar >= 0 && p->bar < Bars) << what;
      sp.push_back({posQ(*p), posQ(*p) + plen(int(i), *p)});
    }
    std::sort(sp.begin(), sp.end());
    for (size_t k = 1; k < sp.size(); k++)
      ASSERT_LE(sp[k - 1].second - sp[k].first, 1e-6) << what << ": channel " << i << " blocks at " << sp[k - 1].first
                                                       << " and " << sp[k].first;
  }
}

// A seeded random arrangement: a few channels of clips of odd lengths, blocks at sixteenths and
// off the grid, explicit lengths and offsets, and signature changes.
struct RandomSong {
  std::mt19937 rng;
  explicit RandomSong(unsigned seed) : rng(seed) {}
  double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  int pick(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

  void build(bool marks = true) {
    const std::pair<int, int> sigs[] = {{4, 4}, {3, 4}, {7, 8}, {6, 8}, {5, 16}, {3, 2}};
    for (int k = 0; marks && k < 5; k++) {
      auto [n, d] = sigs[pick(0, 5)];
      setSigMark(pick(1, 90), n, d);
    }
    for (int c = 0; c < 4; c++) {
      auto t = addTrack("c" + std::to_string(c));
      const double lens[] = {1, 1.5, 3, 4, 6, 2.75};
      for (int r = 0; r < 3; r++) t->slots.push_back(clipOfLen(lens[pick(0, 5)]));
      t->slots.push_back(nullptr);
      for (int b = 0; b < 30; b++) {
        auto p = std::make_shared<Placement>();
        p->slot = pick(0, 2);
        double q = pick(0, 1) ? 0.25 * pick(0, 1500) : std::floor(uni(0, 380) * 10000) / 10000;
        setPosQ(*p, q);
        if (pick(0, 2)) p->ln = 0.25 * pick(1, 40);
        if (pick(0, 1)) p->off = 0.25 * pick(0, 20);
        normOff(int(tracks.size()) - 1, *p);
        insertPlace(int(tracks.size()) - 1, p);
      }
    }
  }
  // A random block of a random channel.
  std::pair<int, PlacementP> anyBlock() {
    for (;;) {
      int i = pick(0, int(places.size()) - 1);
      if (places[size_t(i)].empty()) continue;
      return {i, places[size_t(i)][size_t(pick(0, int(places[size_t(i)].size()) - 1))]};
    }
  }
};

struct EditsTest : ProjTest {
  void TearDown() override {
    arrSnap = "bar";
    rangeClip.clear();
    arrPaint.reset();
    drawOn = false;
    ProjTest::TearDown();
  }
};

// A project record written into an archive and loaded.
void loadText(const std::string& json) {
  pack p;
  std::string f = tmpDir() + "/r.quorvane";
  writeBytes(f, finish(p, json));
  loadProject(f);
}

// Whether a tick's sixteenth touches the span [s, e).
bool touches(const Tick& t, double s, double e) { return t.q + 0.25 > s - 1e-6 && t.q < e + 1e-6; }

TEST_F(EditsTest, SplitsChangeNothingThatPlays) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    resetSong();
    RandomSong r(seed);
    r.build();
    expectNoOverlap("build");
    Plays before = sample();
    for (int k = 0; k < 40; k++) {
      auto [i, p] = r.anyBlock();
      double s = posQ(*p), L = plen(i, *p);
      // At a sixteenth of the song, where the scheduler looks.
      double q = std::ceil((s + r.uni(0, L)) * 4) / 4;
      splitPlace(i, p, q);
    }
    expectNoOverlap("split");
    Plays after = sample();
    for (size_t i = 0; i < before.size(); i++) ASSERT_EQ(before[i], after[i]) << "seed " << seed << " channel " << i;
  }
}

TEST_F(EditsTest, AMoveChangesOnlyTheOldAndNewSpans) {
  for (unsigned seed = 10; seed <= 16; seed++) {
    resetSong();
    RandomSong r(seed);
    r.build();
    for (int k = 0; k < 12; k++) {
      Plays before = sample();
      auto [i, p] = r.anyBlock();
      const double os = posQ(*p), oe = os + plen(i, *p);
      setPosQ(*p, r.pick(0, 1) ? 0.25 * r.pick(0, 1500) : r.uni(0, 390));
      insertPlace(i, p);
      expectNoOverlap("move");
      const double ns = posQ(*p), ne = ns + plen(i, *p);
      Plays after = sample();
      auto ticks = allTicks();
      const Clip* c = tracks[size_t(i)]->slots[size_t(p->slot)].get();
      for (size_t j = 0; j < before.size(); j++)
        for (size_t n = 0; n < ticks.size(); n++) {
          const Tick& t = ticks[n];
          if (int(j) == i && touches(t, ns, ne)) {
            if (t.q >= ns - 1e-9 && t.q + 0.25 <= ne + 1e-9) {
              ASSERT_EQ(after[j][n].clip, c) << "seed " << seed << " at " << t.q;
              ASSERT_NEAR(after[j][n].pos, std::fmod(t.q - ns + p->off, c->q), 1e-6) << "seed " << seed << " at " << t.q;
            }
            continue;
          }
          if (int(j) == i && touches(t, os, oe)) continue;
          ASSERT_EQ(before[j][n], after[j][n]) << "seed " << seed << " channel " << j << " at " << t.q;
        }
    }
  }
}

// The bars of a range in ticks: the first tick index and the count.
std::pair<size_t, size_t> barTicks(int from, int to) {
  auto ticks = allTicks();
  size_t a = 0;
  while (a < ticks.size() && ticks[a].bar < from) a++;
  size_t b = a;
  while (b < ticks.size() && ticks[b].bar <= to) b++;
  return {a, b - a};
}

TEST_F(EditsTest, APastePlaysWhatTheCopiedBarsPlayed) {
  for (unsigned seed = 20; seed <= 27; seed++) {
    resetSong();
    RandomSong r(seed);
    // The same signature over the copied and the target bars.
    setSigMark(60, 7, 8);
    r.build(false);
    expectNoOverlap("build");
    const int c = r.pick(0, 20), b = c + r.pick(0, 6);
    loopA = c;
    loopB = b;
    Plays before = sample();
    copyRange(false);
    ASSERT_EQ(pastePos, b + 1);
    // Reorder the channels: the paste finds them by id.
    std::vector<size_t> order(tracks.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::shuffle(order.begin(), order.end(), r.rng);
    auto oldT = tracks;
    auto oldP = places;
    Plays oldB = before;
    for (size_t k = 0; k < order.size(); k++) {
      tracks[k] = oldT[order[k]];
      places[k] = oldP[order[k]];
      before[k] = oldB[order[k]];
    }
    std::vector<bool> hasParts(tracks.size());
    for (auto& it : rangeClip)
      for (size_t k = 0; k < tracks.size(); k++)
        if (tracks[k]->id == it.id) hasParts[k] = true;
    pastePos = 30 + r.pick(0, 15);
    const int p = pastePos, t = p + (b - c);
    pasteRange();
    expectNoOverlap("paste");
    EXPECT_EQ(loopA, p);
    EXPECT_EQ(loopB, t);
    EXPECT_EQ(pastePos, t + 1);
    Plays after = sample();
    auto [src0, n] = barTicks(c, b);
    auto [dst0, n2] = barTicks(p, t);
    ASSERT_EQ(n, n2);
    for (size_t j = 0; j < tracks.size(); j++)
      for (size_t k = 0; k < after[j].size(); k++) {
        const bool pasted = hasParts[j] && k >= dst0 && k < dst0 + n;
        const Heard& want = pasted ? before[j][src0 + (k - dst0)] : before[j][k];
        ASSERT_EQ(after[j][k], want) << "seed " << seed << " channel " << j << " tick " << k << (pasted ? " pasted" : "");
      }
  }
}

TEST_F(EditsTest, ACutSilencesTheRangeAlone) {
  for (unsigned seed = 30; seed <= 35; seed++) {
    resetSong();
    RandomSong r(seed);
    r.build();
    const int c = r.pick(0, 90), b = std::min(Bars - 1, c + r.pick(0, 9));
    loopA = c;
    loopB = b;
    Plays before = sample();
    copyRange(true);
    expectNoOverlap("cut");
    EXPECT_EQ(pastePos, c);
    Plays after = sample();
    auto [a0, n] = barTicks(c, b);
    for (size_t j = 0; j < after.size(); j++)
      for (size_t k = 0; k < after[j].size(); k++) {
        const bool cut = k >= a0 && k < a0 + n;
        ASSERT_EQ(after[j][k], cut ? Heard{} : before[j][k]) << "seed " << seed << " channel " << j << " tick " << k;
      }
  }
}

TEST_F(EditsTest, AnyMixOfEditsKeepsBlocksApartAndInTheirBars) {
  for (unsigned seed = 40; seed <= 45; seed++) {
    resetSong();
    RandomSong r(seed);
    r.build();
    for (int k = 0; k < 150; k++) {
      auto [i, p] = r.anyBlock();
      const double s = posQ(*p), L = plen(i, *p);
      selPlace = {i, p};
      loopA = r.pick(0, Bars - 1);
      loopB = r.pick(0, Bars - 1);  // either way round
      const char* what[] = {"split", "move", "copy", "cut", "paste", "dup", "reset", "join", "paint", "delete"};
      int op = r.pick(0, 9);
      switch (op) {
        case 0: splitPlace(i, p, s + r.uni(-1, L + 1)); break;
        case 1: setPosQ(*p, r.uni(-10, barQ(Bars) + 10)); insertPlace(i, p); break;
        case 2: copyRange(false); break;
        case 3: copyRange(true); break;
        case 4: pastePos = r.pick(0, Bars + 2); pasteRange(); break;
        case 5: dupBlock(); break;
        case 6: blockAct({i, p, 0, 0}, "reset"); break;
        case 7: arrJoin(); break;
        case 8:
          arrPaintStart(i, p);
          arrPaintMove(r.uni(0, 3000), r.pick(0, 1));
          arrPaintUp();
          break;
        default: delBlock();
      }
      if (places[size_t(i)].empty()) insertPlace(i, std::make_shared<Placement>());
      expectNoOverlap(what[op]);
      for (auto& row : places)
        for (auto& b : row) ASSERT_LT(b->in, sigAt(b->bar).qpb) << what[op] << " seed " << seed;
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(EditsTest, TrimmingAroundAPlacedBlock) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(16), clipOfLen(2)};
  auto big = std::make_shared<Placement>();
  big->recd = true;
  big->xf = 30;
  insertPlace(0, big);
  auto small = std::make_shared<Placement>();
  small->slot = 1;
  setPosQ(*small, 4);
  insertPlace(0, small);
  // The tail takes the long block's place, the head follows, the placed block comes last.
  ASSERT_EQ(places[0].size(), 3u);
  auto tail = places[0][0];
  EXPECT_EQ(places[0][1], big);
  EXPECT_EQ(places[0][2], small);
  EXPECT_DOUBLE_EQ(big->ln, 4);
  EXPECT_DOUBLE_EQ(posQ(*tail), 6);
  EXPECT_DOUBLE_EQ(tail->ln, 10);
  EXPECT_DOUBLE_EQ(tail->off, 6);
  EXPECT_FALSE(tail->recd);
  EXPECT_EQ(tail->xf, 30);
  // Touching within the tolerance does not trim.
  auto touch = std::make_shared<Placement>();
  touch->slot = 1;
  setPosQ(*touch, 16 + 0.0000005);
  insertPlace(0, touch);
  EXPECT_DOUBLE_EQ(tail->ln, 10);
  // Covering a block whole removes it.
  auto cover = std::make_shared<Placement>();
  cover->ln = 12;
  setPosQ(*cover, 3);
  insertPlace(0, cover);
  EXPECT_EQ(std::count(places[0].begin(), places[0].end(), small), 0);
  expectNoOverlap("cover");
}

TEST_F(EditsTest, ACutPieceInsideTheLastBarKeepsPlaying) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(8), clipOfLen(1)};
  auto b = std::make_shared<Placement>();
  setPosQ(*b, barQ(Bars - 1));
  b->ln = 4;
  insertPlace(0, b);
  auto p = std::make_shared<Placement>();
  p->slot = 1;
  p->bar = Bars - 1;
  p->in = 1;  // a block cut earlier may start inside bar 103
  insertPlace(0, p);
  expectNoOverlap("last bar");
  arrBar = Bars - 1;
  stepInBar = 12;
  auto s = arrSrc(*t, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->clip, t->slots[0]);
  EXPECT_DOUBLE_EQ(s->pos, 3);
}

TEST_F(EditsTest, SplitRules) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  auto b = std::make_shared<Placement>();
  b->recd = true;
  b->xf = 12;
  b->ln = 8;
  insertPlace(0, b);
  splitPlace(0, b, 0.0000005);  // at the start: nothing
  splitPlace(0, b, 8 - 0.0000005);
  EXPECT_EQ(places[0].size(), 1u);
  splitPlace(0, b, 5);
  ASSERT_EQ(places[0].size(), 2u);
  auto n = places[0][1];
  EXPECT_EQ(selPlace.p, n);
  EXPECT_DOUBLE_EQ(b->ln, 5);
  EXPECT_DOUBLE_EQ(posQ(*n), 5);
  EXPECT_DOUBLE_EQ(n->ln, 3);
  EXPECT_DOUBLE_EQ(n->off, 1);
  EXPECT_FALSE(n->recd);
  EXPECT_EQ(n->xf, 12);
}

TEST_F(EditsTest, SplitCommandTargets) {
  auto t = addTrack("a");
  auto u = addTrack("b");
  t->slots = {clipOfLen(8)};
  u->slots = {clipOfLen(8)};
  auto a = std::make_shared<Placement>();
  insertPlace(0, a);
  auto b = std::make_shared<Placement>();
  setPosQ(*b, 8);
  insertPlace(1, b);
  base::noticeText.clear();
  // The pointer snaps, even off the grid it was given.
  arrSnap = "beat";
  arrSplit(std::make_pair(0, 2.3));
  ASSERT_EQ(places[0].size(), 2u);
  EXPECT_DOUBLE_EQ(a->ln, 2);
  // On a block's start line: nothing, and no notice.
  selPlace = {};
  arrSplit(std::make_pair(1, 8.1));
  EXPECT_EQ(places[1].size(), 1u);
  EXPECT_EQ(base::noticeText, "");
  // No block under the pointer: the playhead, on the selected block's channel.
  startBar = 3;
  selPlace = {1, b};
  arrSplit(std::make_pair(0, 20.0));
  ASSERT_EQ(places[1].size(), 2u);
  EXPECT_DOUBLE_EQ(b->ln, 4);
  // Nothing anywhere.
  selPlace = {};
  selTrack = 0;
  startBar = 50;
  arrSplit(std::nullopt);
  EXPECT_EQ(base::noticeText, "no block under the mouse or the playhead");
}

TEST_F(EditsTest, SplittingNotes) {
  Clip c;
  c.notes = {note(0, 1, 60), note(0.5, 0.02, 62), note(1, 2, 64), note(2, 1, 67)};
  std::vector<char> sel = {0, 0, 1, 0};
  // 1/64 from the ends is too close; a 0.02-beat note never splits.
  EXPECT_EQ(splitNotes(c, {0, 1, 2, 3}, 2.01, &sel), 1);
  ASSERT_EQ(c.notes.size(), 5u);
  EXPECT_EQ(splitNotes(c, {1}, 0.51, &sel), 0);
  EXPECT_EQ(splitNotes(c, {0}, 1 - 1.0 / 128, &sel), 0);
  // The tail of the note at 1 starts at 2.01, after the note at 2: sorted, selected.
  EXPECT_DOUBLE_EQ(c.notes[3].t, 2);
  EXPECT_DOUBLE_EQ(c.notes[4].t, 2.01);
  EXPECT_DOUBLE_EQ(c.notes[4].d, 0.99);
  EXPECT_EQ(sel[4], 1);
  Clip d;
  d.notes = {note(0, 2, 60), note(1, 2, 72)};
  EXPECT_EQ(splitNotes(d, {0, 1}, 1.5), 2);
  // Equal starts: the higher pitch first.
  EXPECT_EQ(d.notes[1].n, 72);
  EXPECT_DOUBLE_EQ(d.notes[2].t, 1.5);
  EXPECT_EQ(d.notes[2].n, 72);
  EXPECT_EQ(d.notes[3].n, 60);
}

TEST_F(EditsTest, DrawToolPaintsCopies) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(3)};
  auto first = std::make_shared<Placement>();
  insertPlace(0, first);
  arrPaintStart(0, first);
  ASSERT_TRUE(arrPaintMove(4 + 28 * 1.5, false));  // beat 6 ceils to 8
  ASSERT_EQ(places[0].size(), 3u);
  EXPECT_DOUBLE_EQ(posQ(*places[0][1]), 3);
  EXPECT_DOUBLE_EQ(posQ(*places[0][2]), 6);
  arrPaintMove(4, false);  // back above: just the first
  EXPECT_EQ(places[0].size(), 1u);
  arrPaintMove(1e6, false);
  EXPECT_LE(posQ(*places[0].back()), barQ(Bars - 1));
  EXPECT_GT(posQ(*places[0].back()), barQ(Bars - 1) - 3);
  base::changeMark = false;
  EXPECT_TRUE(arrPaintUp());
  EXPECT_TRUE(base::changeMark);
  EXPECT_EQ(selPlace.p, places[0].back());
  expectNoOverlap("paint");
  EXPECT_FALSE(arrPaintMove(100, false));
  EXPECT_FALSE(arrPaintUp());
}

TEST_F(EditsTest, APaintedLengthBelowA64thIsNoLength) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  auto first = std::make_shared<Placement>();
  first->ln = 1e-5;  // from a damaged file
  insertPlace(0, first);
  arrPaintStart(0, first);
  EXPECT_TRUE(arrPaintMove(2000, false));
  EXPECT_EQ(places[0].size(), 1u);
  arrPaintUp();
}

TEST_F(EditsTest, DuplicateAndDeleteTheSelectedBlock) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(3), nullptr};
  auto b = std::make_shared<Placement>();
  b->recd = true;
  setPosQ(*b, 4);
  insertPlace(0, b);
  selPlace = {0, b};
  EXPECT_TRUE(dupBlock());
  ASSERT_EQ(places[0].size(), 2u);
  auto c = selPlace.p;
  EXPECT_NE(c, b);
  EXPECT_DOUBLE_EQ(posQ(*c), 8);  // 7 snapped up to the bar
  EXPECT_FALSE(c->recd);
  // A copy that would start in bar 104 is not made.
  setPosQ(*c, barQ(Bars - 1));
  c->ln = 3;
  EXPECT_TRUE(dupBlock());
  EXPECT_EQ(places[0].size(), 2u);
  // An empty slot does nothing, and the command ends there.
  b->slot = 1;
  selPlace = {0, b};
  EXPECT_TRUE(dupBlock());
  EXPECT_EQ(places[0].size(), 2u);
  removeSel();
  EXPECT_EQ(places[0].size(), 1u);
  EXPECT_FALSE(selPlace.p);
  EXPECT_FALSE(dupBlock());
}

TEST_F(EditsTest, BlockMenuRowsAndActions) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4), clipOfLen(8)};
  auto a = std::make_shared<Placement>();
  a->slot = 1;
  a->ln = 2;
  insertPlace(0, a);
  auto b = std::make_shared<Placement>();
  setPosQ(*b, 4);
  insertPlace(0, b);
  arrCtxT at{0, a, 0, 0};
  auto rows = blockRows(at);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "split at 1.1.1");
  EXPECT_TRUE(rows[0].disabled);  // at the block's very start
  EXPECT_FALSE(rows[1].disabled);
  at.q = 1;
  EXPECT_FALSE(blockRows(at)[0].disabled);
  EXPECT_EQ(blockRows(at)[0].label, "split at 1.2.1");
  // Reset: the full 8-beat clip length trims what it now covers.
  EXPECT_TRUE(blockAct(at, "reset"));
  EXPECT_EQ(a->ln, 0);
  EXPECT_EQ(std::count(places[0].begin(), places[0].end(), b), 0);
  EXPECT_TRUE(blockRows(at)[1].disabled);
  base::changeMark = false;
  EXPECT_TRUE(blockAct(at, "delblock"));
  EXPECT_TRUE(places[0].empty());
  EXPECT_TRUE(base::changeMark);
  EXPECT_FALSE(selPlace.p);
  // A block that has gone meanwhile is not put back.
  EXPECT_TRUE(blockAct(at, "reset"));
  EXPECT_TRUE(places[0].empty());
  EXPECT_FALSE(blockAct(at, "ren"));
}

TEST_F(EditsTest, RangeCopyEdges) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  auto a = std::make_shared<Placement>();
  a->bar = 4;
  a->ln = 8;
  insertPlace(0, a);
  auto edge = std::make_shared<Placement>();
  edge->bar = 3;
  insertPlace(0, edge);  // ends exactly at bar 4's line
  loopA = 4;
  loopB = 5;
  copyRange(false);
  ASSERT_EQ(rangeClip.size(), 1u);
  pasteRange();
  pasteRange();
  EXPECT_EQ(loopA, 8);
  EXPECT_EQ(loopB, 9);
  EXPECT_TRUE(placeAt(0, 6) && placeAt(0, 8) && placeAt(0, 9));
  // A deleted channel's parts are dropped; an emptied row's too.
  tracks[0]->slots[0] = nullptr;
  size_t n = places[0].size();
  pasteRange();
  EXPECT_EQ(places[0].size(), n);
}

TEST_F(EditsTest, AnInvertedLoopIsTakenInOrder) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  for (int bar : {0, 1, 2, 3, 4, 5}) {
    auto p = std::make_shared<Placement>();
    p->bar = bar;
    insertPlace(0, p);
  }
  // What an old file with a start and no end gives.
  loopA = 5;
  loopB = 0;
  copyRange(false);
  EXPECT_EQ(rangeLen, 6);
  EXPECT_EQ(rangeClip.size(), 6u);
  for (auto& it : rangeClip) EXPECT_GT(it.ln, 0);
  EXPECT_EQ(pastePos, 6);
  pasteRange();
  EXPECT_EQ(places[0].size(), 12u);
  expectNoOverlap("inverted paste");
  loopA = 11;
  loopB = 6;
  copyRange(true);
  EXPECT_EQ(places[0].size(), 6u);
  EXPECT_EQ(pastePos, 6);
}

TEST_F(EditsTest, PastedOffsetsCarryIntoTheNextBar) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(1)};
  auto p = std::make_shared<Placement>();
  setPosQ(*p, 3.5);  // bar 0, 3.5 beats in
  insertPlace(0, p);
  loopA = loopB = 0;
  copyRange(false);
  setSigMark(1, 3, 8);  // the target bar is 1.5 beats long
  pasteRange();
  ASSERT_EQ(places[0].size(), 2u);
  auto q = places[0][1];
  EXPECT_EQ(q->bar, 3);  // 4 + 3.5 beats: two bars on, 0.5 into the next
  EXPECT_DOUBLE_EQ(q->in, 0.5);
  EXPECT_LT(q->in, sigAt(q->bar).qpb);
  expectNoOverlap("carry");
}

TEST_F(EditsTest, BadBlocksFromAFile) {
  // Numbers no reader keeps, slots past the column and bars past the song.
  std::string rec =
      R"({"app":"quorvane","tracks":[{"name":"a","slots":[{"name":"c","q":4}]}],)"
      R"("place":[[{"bar":1e300,"slot":40,"ln":-1e300,"off":1e300,"in":1e300},{"bar":150,"slot":0},)"
      R"({"bar":-4,"slot":0,"off":-1e300,"in":"x"}]],"loopA":5})";
  ASSERT_TRUE(base::parseJSON(rec).second);
  loadText(rec);
  ASSERT_EQ(places.size(), 1u);
  ASSERT_EQ(places[0].size(), 3u);
  EXPECT_EQ(loopA, 5);
  EXPECT_GE(loopB, loopA);
  for (auto& p : places[0]) {
    EXPECT_TRUE(std::isfinite(posQ(*p)));
    EXPECT_TRUE(std::isfinite(plen(0, *p)));
    EXPECT_LT(p->bar, Bars);
  }
  Plays heard = sample();
  for (auto& h : heard[0]) EXPECT_TRUE(std::isfinite(h.pos) && std::isfinite(h.d));
  // Blocks damaged in memory (an undo text is read without checks) still give numbers.
  auto b = std::make_shared<Placement>();
  b->off = std::nan("");
  b->ln = std::nan("");
  places[0] = {b};
  arrBar = 0;
  stepInBar = 1;
  auto s = arrSrc(*tracks[0], 0);
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::isfinite(s->pos));
  copyRange(false);
  for (auto& it : rangeClip) EXPECT_TRUE(std::isfinite(it.off) && std::isfinite(it.ln));
}

TEST_F(EditsTest, BlockOrderIsSaved) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4), clipOfLen(4)};
  for (int bar : {7, 2, 9, 0, 5}) {
    auto p = std::make_shared<Placement>();
    p->bar = bar;
    p->slot = bar % 2;
    places[0].push_back(p);
  }
  std::vector<int> want;
  for (auto& p : places[0]) want.push_back(p->bar);
  auto bars = [] {
    std::vector<int> out;
    for (auto& p : places[0]) out.push_back(p->bar);
    return out;
  };
  // The project's "place" list.
  base::ListP pl = placeJSON();
  ASSERT_EQ(pl->size(), 1u);
  std::vector<int> saved;
  for (auto& e : *(*pl)[0].list()) saved.push_back(int(e.obj()->Num("bar").first));
  EXPECT_EQ(saved, want);
  std::string text = base::toJSON(pl);
  loadText(R"({"app":"quorvane","tracks":[{"name":"a","slots":[{"name":"c","q":4},{"name":"d","q":4}]}],"place":)" +
           text + "}");
  EXPECT_EQ(bars(), want);
  // The undo snapshot's "p".
  std::string snap = snapshot();
  places[0].clear();
  restore(snap);
  EXPECT_EQ(bars(), want);
}

}  // namespace
