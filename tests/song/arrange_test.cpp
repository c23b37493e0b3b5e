// Arranger positions: snap against a lattice oracle, block starts, labels, packed keys, what a
// channel plays at a step, the snap setting and its project key, and the ruler's markers.
#include <cmath>

#include "song/arrange.h"
#include "song/fixture.h"
#include "song/project.h"

using namespace song;
using namespace qvtest;

namespace {

// The tests write to these globals directly, so each is put back here before the base fixture's
// own clean-up runs. Without that, a snap key or a half-finished marker drag left by one test
// would carry over into the next.
struct ArrangeTest : SongTest {
  void TearDown() override {
    arrSnap = "bar";
    markDrag.reset();
    rulerHoverY = -1;
    SongTest::TearDown();
  }
};

// The lattice s + g·n of the bar holding q: below, nearest (ties up) or above, capped at the next
// bar line. Bars and steps are found by walking the bars, not through the code under test.
double oracle(double q, int mode, const std::string& key) {
  // Here s gathers the beat at which the bar starts. The small slack puts a q that rounding left
  // just under a bar line into the bar after it, and the stop at 200 ends the walk for a q that no
  // bar holds.
  double s = 0;
  int bar = 0;
  for (;; bar++) {
    Sig g = sigAt(bar);
    if (q < s + g.qpb - 1e-12 || bar >= 200) break;
    s += g.qpb;
  }
  Sig sg = sigAt(bar);
  // A beat is the signature's own unit in quarter notes: 0.5 in 7/8, 2 in 3/2. A key that is none
  // of the three named makes the step the whole bar.
  double step = key == "8" ? 0.5 : key == "16" ? 0.25 : key == "beat" ? 4.0 / sg.den : sg.qpb;
  double e = s + sg.qpb;
  double best = s;
  for (int n = 0; s + n * step <= e + 1e-12; n++) {
    double x = s + n * step;
    if (mode < 0 && x <= q + 1e-9) best = x;
    if (mode > 0 && x >= q - 1e-9) return std::min(x, e);
    if (mode == 0) {
      double lo = x, hi = std::min(x + step, e);
      // Half is measured against the full step even where the bar line cuts the last one short. In
      // a 7/16 bar with step 0.5 the last interval is 1.5 to 1.75, so 1.7 gives 0.2 * 2 = 0.4,
      // less than 0.5, and goes back to 1.5.
      if (q >= lo && q < hi) return (q - lo) * 2 >= step - 1e-12 ? std::min(x + step, e) : lo;
    }
  }
  return mode > 0 ? e : std::min(best, e);
}

TEST_F(ArrangeTest, SnapMatchesTheLatticeOracle) {
  struct Case {
    int num, den;
  };
  for (Case sg : {Case{4, 4}, Case{3, 2}, Case{7, 8}, Case{6, 8}, Case{7, 16}}) {
    resetSong();
    setSig(sg.num, sg.den);
    // Marks bring other bar lengths into the same song.
    setSigMark(3, 5, 8);
    setSigMark(5, 3, 2);
    setSigMark(7, 7, 16);
    for (const char* key : {"bar", "beat", "8", "16"}) {
      arrSnap = key;
      // Ten bars take in all three marks and the bars after them. The odd stride of 0.0762 makes q
      // fall at changing distances from the lattice lines instead of landing on them each time.
      for (double q = 0; q < barQ(10); q += 0.0625 + 0.0137) {
        for (int mode : {-1, 0, 1})
          ASSERT_NEAR(snapArr(false, mode, q), oracle(q, mode, key), 1e-9)
              << sg.num << "/" << sg.den << " " << key << " mode " << mode << " q " << q;
        // With the first argument true the lattice is left out and the position is just rounded to
        // four decimals, whatever the key: 0.30004 becomes 0.3.
        EXPECT_NEAR(snapArr(true, 0, q), std::floor(q * 10000 + 0.5) / 10000, 1e-12);
      }
    }
  }
}

TEST_F(ArrangeTest, SnapEdges) {
  EXPECT_EQ(snapArr(false, 0, 1.6), 0);   // back to the bar line
  EXPECT_EQ(snapArr(false, 0, 2.0), 4);   // exactly half goes on
  EXPECT_EQ(snapArr(false, 1, 0.01), 4);  // ceil past a line
  EXPECT_EQ(snapArr(false, 0, -3), 0);
  EXPECT_EQ(snapArr(false, 0, std::nan("")), 0);
  setSig(7, 16);
  arrSnap = "8";
  // The steps are 0, 0.5, 1 and 1.5; the next would be 2, past the bar line, so the result is held
  // at 1.75.
  EXPECT_DOUBLE_EQ(snapArr(false, 1, 1.6), 1.75);  // the last step of a 1.75-beat bar is short
  arrSnap = "beat";
  setSig(7, 8);
  EXPECT_DOUBLE_EQ(gridAt(0), 0.5);
  setSig(3, 2);
  EXPECT_DOUBLE_EQ(gridAt(0), 2);
  arrSnap = "nonsense";
  // An unknown key falls back to the whole bar, which is 3 * 2 = 6 beats in 3/2.
  EXPECT_DOUBLE_EQ(gridAt(0), 6);
}

TEST_F(ArrangeTest, SetPosQEdges) {
  struct Case {
    double q;
    int bar;
    double in;
  };
  // Positions are rounded to four decimals before the bar is chosen, so 7.99996 becomes 8 and
  // starts bar 2 instead of ending bar 1. In the last bar a block is put on the bar line, even for
  // a position two beats inside it.
  for (Case c : {Case{0.00004, 0, 0}, Case{4.00004, 1, 0}, Case{5.25, 1, 1.25}, Case{7.99996, 2, 0},
                 Case{1e9, Bars - 1, 0}, Case{-5, 0, 0}, Case{std::nan(""), 0, 0},
                 Case{std::numeric_limits<double>::infinity(), Bars - 1, 0}, Case{barQ(Bars - 1) + 2, Bars - 1, 0}}) {
    Placement p;
    setPosQ(p, c.q);
    EXPECT_EQ(p.bar, c.bar) << c.q;
    EXPECT_DOUBLE_EQ(p.in, c.in) << c.q;
  }
}

TEST_F(ArrangeTest, LabelEqualsPositionTextAtEverySixteenth) {
  songMode = true;
  setSig(6, 8);
  setSigMark(2, 3, 2);
  setSigMark(9, 7, 16);
  setSigMark(20, 5, 4);
  setSigMark(40, 9, 8);
  for (int bar = 0; bar < Bars; bar++) {
    // The number of sixteenths in the bar: 24 in 3/2, 7 in 7/16, 18 in 9/8. Each is 0.25 of a beat
    // in q.
    int steps = 16 * sigAt(bar).num / sigAt(bar).den;
    for (int s = 0; s < steps; s++) ASSERT_EQ(qLabel(barQ(bar) + 0.25 * s), posStr(bar, s)) << bar << " " << s;
  }
  // Bar 0 is in 6/8, where a beat is 0.5: 1.25 is two whole beats and one sixteenth, hence beat 3,
  // sixteenth 2.
  EXPECT_EQ(qLabel(1.25), "1.3.2");
}

TEST_F(ArrangeTest, LabelsInFourFour) {
  EXPECT_EQ(qLabel(0), "1.1.1");
  EXPECT_EQ(qLabel(4 + 1.75), "2.2.4");
  EXPECT_EQ(qLabel(std::nan("")), "1.1.1");
}

TEST_F(ArrangeTest, PackedKeysKeepLongBarsApart) {
  // A loaded mark can make bars of 16 beats and more, where the narrow factor collided.
  setSigMark(1, 64, 4);
  std::set<int64_t> seen;
  for (int bar = 0; bar < 4; bar++)
    for (double in = 0; in < sigAt(bar).qpb; in += 0.0625) {
      Placement p;
      p.bar = bar;
      p.in = in;
      int64_t k = packKey(p);
      // Insert reports false for a key already seen, so two positions that pack to the same number
      // fail here. The line after it checks that the key also turns back into the right fractional
      // bar.
      EXPECT_TRUE(seen.insert(k).second) << bar << " " << in;
      EXPECT_NEAR(keyBar(k), qBar(barQ(bar) + in), 1e-9);
    }
}

TEST_F(ArrangeTest, WhatAChannelPlaysAtAStep) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4), clipOfLen(2)};
  auto A = std::make_shared<Placement>();
  A->bar = 0;
  A->ln = 8;
  A->off = 5.5;  // plays from 1.5 of its 4-beat clip
  places[0].push_back(A);
  auto B = std::make_shared<Placement>();
  B->bar = 1;
  B->in = 0.125;  // begins half-way through a sixteenth that A still covers
  B->slot = 1;
  places[0].push_back(B);
  arrBar = 0;
  stepInBar = 0;
  auto s = arrSrc(*t, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->clip, t->slots[0]);
  EXPECT_DOUBLE_EQ(s->pos, 1.5);
  stepInBar = 3;  // 0.75 + 5.5 = 6.25, wrapped into the clip
  EXPECT_DOUBLE_EQ(arrSrc(*t, 0)->pos, 2.25);
  arrBar = 1;
  stepInBar = 0;
  // The step spans 4 to 4.25 and B starts at 4.125, so B takes the step from A. Its source then
  // carries the 0.125 still to wait and starts at the clip's beginning.
  EXPECT_EQ(arrPlace(0), B);
  s = arrSrc(*t, 0);
  EXPECT_EQ(s->slot, 1);
  EXPECT_DOUBLE_EQ(s->d, 0.125);
  EXPECT_DOUBLE_EQ(s->pos, 0);
  // A slot past the column plays nothing.
  B->slot = 7;
  EXPECT_FALSE(arrSrc(*t, 0));
}

TEST_F(ArrangeTest, OffsetsFoldIntoTheClip) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  struct Case {
    double off, want;
  };
  // An offset within rounding of the clip's end must become 0, not 4, and a negative one counts
  // back from the end: -1 gives 3. Values that aren't finite become 0.
  for (Case c : {Case{5.5, 1.5}, Case{-1, 3}, Case{3.9999995, 0}, Case{0.0000004, 0}, Case{std::nan(""), 0},
                 Case{std::numeric_limits<double>::infinity(), 0}}) {
    Placement p;
    p.off = c.off;
    normOff(0, p);
    EXPECT_DOUBLE_EQ(p.off, c.want) << c.off;
  }
  Placement empty;
  empty.slot = 3;
  empty.off = 9;
  normOff(0, empty);
  EXPECT_EQ(empty.off, 9);  // no clip: the offset stays
}

TEST_F(ArrangeTest, MoveWithinThreePixelsPutsTheBlockBack) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  auto p = std::make_shared<Placement>();
  setPosQ(*p, 5.3);
  // The drag keeps the grabbed position and the block's start. Bars are 28 pixels high below a 4
  // pixel margin, so the second move is one bar down: 5.3 would become 9.3, which bar snap takes
  // to 8.
  mvT m{p, 0, qAtY(4 + 28 * 1.2), posQ(*p)};
  mvTo(m, false, 4 + 28 * 1.2 + 2.5);
  EXPECT_DOUBLE_EQ(posQ(*p), 5.3);  // even with "bar" snap
  mvTo(m, false, 4 + 28 * 2.2);
  EXPECT_DOUBLE_EQ(posQ(*p), 8);
}

TEST_F(ArrangeTest, SnapSettingMenuAndProjectKey) {
  EXPECT_EQ(snapText(), "snap bar");
  snapPick("16");
  EXPECT_EQ(snapText(), "snap 1/16");
  auto rows = snapRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].header);
  EXPECT_EQ(rows[0].label, "arranger snap");
  EXPECT_EQ(rows[4].right, "on");
  EXPECT_EQ(rows[1].right, "");
  // A pick that names no choice leaves the setting as it was.
  snapPick("");
  EXPECT_EQ(arrSnap, "16");

  setSigMark(4, 3, 4);
  struct Case {
    const char* json;
    const char* snap;
    size_t sigs;
  };
  // Keys must match exactly: the menu's text "1/8", another letter case or a number all load as
  // "bar". A project with no usable signature map also drops the marks already there.
  for (Case c : {Case{R"({"arrSnap":"beat","songMap":{"sigs":[{"bar":2,"num":7,"den":8}]}})", "beat", 1},
                 Case{R"({"arrSnap":"1/8"})", "bar", 0}, Case{R"({"arrSnap":"BEAT","songMap":5})", "bar", 0},
                 Case{R"({"arrSnap":8})", "bar", 0}}) {
    // Set to something other than the default, so that a load which left the setting alone would
    // fail the "bar" cases.
    arrSnap = "16";
    auto [v, err] = base::parseJSON(c.json);
    ASSERT_TRUE(v.obj()) << c.json;
    songLoad(*v.obj());
    EXPECT_EQ(arrSnap, c.snap) << c.json;
    EXPECT_EQ(sigMarks.size(), c.sigs) << c.json;
  }
}

TEST_F(ArrangeTest, RulerTooltip) {
  setSigMark(2, 7, 8);
  locMarks.push_back(std::make_shared<locMark>(locMark{2, "verse"}));
  EXPECT_EQ(rulerTip(), "");
  rulerHoverY = 4 + 28 * 2 + 3;
  EXPECT_EQ(rulerTip(), "bar 3 · 7/8 · verse. click to jump here, drag to move the marker, right click to rename or delete it");
  rulerHoverY = 4 + 28 * 0 + 3;
  EXPECT_EQ(rulerTip(), "bar 1 · 4/4. click to play from here, drag at the right edge for the loop, right click for markers and the time signature");
  // Far below the last bar the position is clamped to it. The 7/8 mark still holds there, and only
  // the start of the text is compared.
  rulerHoverY = 1e9;
  EXPECT_EQ(rulerTip().rfind("bar 104 · 7/8.", 0), 0u);
}

TEST_F(ArrangeTest, MarkerDragSkipsTakenBarsAndClamps) {
  auto a = std::make_shared<locMark>(locMark{2, "a"});
  auto b = std::make_shared<locMark>(locMark{4, "b"});
  locMarks = {a, b};
  double y2 = 4 + 28 * 2 + 10;
  EXPECT_FALSE(rulerDown(22, y2));  // the loop zone
  ASSERT_TRUE(rulerDown(10, y2));
  rulerMove(4 + 28 * 3 + 1);
  EXPECT_EQ(a->bar, 3);
  // Bar 4 belongs to b, so the drag waits at 3; the next free bar lets it jump across to 5.
  rulerMove(4 + 28 * 4 + 1);  // taken: stays
  EXPECT_EQ(a->bar, 3);
  rulerMove(4 + 28 * 5 + 1);
  EXPECT_EQ(a->bar, 5);
  rulerMove(1e6);
  EXPECT_EQ(a->bar, Bars - 1);
  rulerMove(-500);
  EXPECT_EQ(a->bar, 0);
  rulerUp(false);
  EXPECT_FALSE(isPlaying);  // a drag does not play
  ASSERT_EQ(locMarks.size(), 2u);
  EXPECT_EQ(locMarks[0], a);  // cleaned: sorted again

  // Names are trimmed and put in lower case, and a blank one keeps the old name.
  markRenamed(b, "  Verse 2 ");
  EXPECT_EQ(b->name, "verse 2");
  markRenamed(b, "   ");
  EXPECT_EQ(b->name, "verse 2");
}

TEST_F(ArrangeTest, RulerMenu) {
  auto labels = [](int bar, bool tempo) {
    std::vector<std::string> out;
    for (auto& r : rulerRows(bar, tempo)) out.push_back(r.sep ? "-" : r.label + (r.disabled ? " (off)" : ""));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(labels(0, false), (V{"bar 1", "add marker", "previous marker (off)", "next marker (off)", "-", "time signature",
                                 "remove time signature change (off)", "-", "automate tempo"}));
  locMarkP m = rulerAct(3, "add");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "marker 1");
  EXPECT_EQ(rulerAct(3, "ren"), m);
  setSigMark(3, 7, 8);
  // The one marker is in the clicked bar itself, yet "next marker" is enabled, so that row does
  // not count from the clicked bar.
  EXPECT_EQ(labels(3, true), (V{"bar 4", "rename marker", "delete marker", "previous marker (off)", "next marker", "-",
                                "time signature", "remove time signature change", "-", "remove automation: tempo"}));
  rulerAct(0, "next");  // stopped: the cursor moves to the mark
  EXPECT_EQ(startBar, 3);
  rulerAct(3, "delsig");
  EXPECT_TRUE(sigMarks.empty());
  EXPECT_FALSE(rulerAct(3, "delm"));
  EXPECT_TRUE(locMarks.empty());
}

TEST_F(ArrangeTest, MarkerClickPlaysFromIt) {
  locMarks = {std::make_shared<locMark>(locMark{6, "a"})};
  // The press alone starts nothing; the release without a move between them is what counts as a
  // click.
  ASSERT_TRUE(rulerDown(3, 4 + 28 * 6 + 1));
  rulerUp(false);
  EXPECT_TRUE(isPlaying);
  EXPECT_TRUE(songMode);
  stop();
  // While playing, the click makes the bar the jump target.
  play(0, true);
  ASSERT_TRUE(rulerDown(3, 4 + 28 * 6 + 1));
  rulerUp(false);
  EXPECT_EQ(jumpBar, 6);
  // A cancelled press plays nothing.
  jumpBar = -1;
  // The jump target was cleared just before, so a value other than -1 could come only from this
  // press.
  ASSERT_TRUE(rulerDown(3, 4 + 28 * 6 + 1));
  rulerUp(true);
  EXPECT_EQ(jumpBar, -1);
}

}  // namespace
