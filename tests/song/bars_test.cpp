// Bars and signatures, locator marks, the "songMap" object and the tempo map.
#include <cmath>

#include "base/jobs.h"
#include "song/fixture.h"

using namespace song;
using namespace qvtest;

namespace {

struct BarsTest : SongTest {};

TEST_F(BarsTest, BarsAndQuartersAtFourFour) {
  EXPECT_DOUBLE_EQ(barQ(5), 20);
  EXPECT_DOUBLE_EQ(qBar(20), 5);
  EXPECT_DOUBLE_EQ(barQ(-2), -8);
  EXPECT_DOUBLE_EQ(barQ(110), 440);
  EXPECT_DOUBLE_EQ(qBar(440), 110);
  EXPECT_DOUBLE_EQ(qBar(-2), -0.5);
}

TEST_F(BarsTest, ConversionsFollowSignatureMarks) {
  setSigMark(2, 3, 4);
  const auto& t = barTab();
  EXPECT_EQ(t.size(), 106u);
  EXPECT_EQ(std::vector<double>(t.begin(), t.begin() + 5), (std::vector<double>{0, 4, 8, 11, 14}));
  EXPECT_DOUBLE_EQ(qBar(9.5), 2.5);
  EXPECT_DOUBLE_EQ(barPosQ(2.5), 9.5);
  setSigMark(5, 6, 8);
  setSigMark(9, 7, 16);
  // Every fractional bar survives the round trip through quarters, across the changes and past
  // the end of the table.
  for (double x : {0.0, 0.5, 1.99, 2.0, 2.25, 4.75, 5.0, 5.5, 8.9, 9.0, 9.3, 60.1, 104.5, 107.25})
    EXPECT_NEAR(qBar(barPosQ(x)), x, 1e-9) << x;
  // Just before a bar start counts from that bar start.
  EXPECT_NEAR(qBar(barQ(5) - 1e-10), 5, 1e-9);
  EXPECT_TRUE(std::isnan(qBar(NAN)));
  EXPECT_TRUE(std::isnan(barPosQ(NAN)));
}

TEST_F(BarsTest, SignatureChangesAtBars) {
  setSigMark(5, 4, 4);  // the signature already in force: no mark
  EXPECT_TRUE(sigMarks.empty());

  auto t = addTrack("a");
  t->slots = {clipOfLen(6), clipOfLen(16), nullptr};
  base::changeMark = false;
  EXPECT_EQ(setSigMark(0, 3, 4), "");  // bar 0 changes the song signature
  EXPECT_EQ(songNum, 3);
  EXPECT_EQ(songDen, 4);
  EXPECT_DOUBLE_EQ(t->slots[0]->q, 6);   // 2 bars of 4/4 → 2 bars of 3/4
  EXPECT_DOUBLE_EQ(t->slots[1]->q, 12);  // 4 bars → 4 bars
  EXPECT_TRUE(base::changeMark);        // the rescale is an edit

  // A later mark at the same bar that restores the signature removes the change.
  sigMarks = {{7, 6, 8}, {7, 3, 4}};
  sigClean();
  EXPECT_TRUE(sigMarks.empty());
  sigMarks = {{7, 6, 8}, {7, 2, 4}};
  sigClean();
  ASSERT_EQ(sigMarks.size(), 1u);
  EXPECT_EQ(sigMarks[0].num, 2);
  delSigMark(7);
  EXPECT_TRUE(sigMarks.empty());
}

TEST_F(BarsTest, SongSignatureIsClampedOrRefused) {
  struct Case {
    int num, den;
    int wantNum, wantDen;
    bool refused;
  } cases[] = {
      {9, 4, 8, 4, false}, {0, 8, 1, 8, false}, {7, 16, 7, 16, false}, {5, 3, 7, 16, true},
      {4, 0, 7, 16, true}, {4, 32, 7, 16, true}, {-4, 2, 1, 2, false},
  };
  for (auto& c : cases) {
    std::string r = setSig(c.num, c.den);
    EXPECT_EQ(!r.empty(), c.refused) << c.num << "/" << c.den;
    EXPECT_EQ(songNum, c.wantNum) << c.num << "/" << c.den;
    EXPECT_EQ(songDen, c.wantDen) << c.num << "/" << c.den;
    if (!c.refused) setSig(7, 16);
  }
  EXPECT_NE(setSigMark(4, 3, 5), "");
  EXPECT_NE(setSigMark(4, 0, 4), "");
  EXPECT_TRUE(sigMarks.empty());
}

TEST_F(BarsTest, SongMapLoadKeepsOnlyValidMarks) {
  auto [v, ok] = base::parseJSON(R"({
    "sigs": [{"bar": 4.7, "num": 3, "den": 4}, {"bar": 6, "num": 3, "den": 3},
             {"bar": 7, "num": 0, "den": 4}, {"bar": 0, "num": 5, "den": 4},
             {"bar": 104, "num": 5, "den": 4}, {"bar": 9, "num": 5, "den": 8},
             {"bar": 9, "num": 7, "den": 8}, {"bar": 1e300, "num": 5, "den": 4},
             {"bar": 11, "num": 1e12, "den": 4}, {"bar": 12, "num": 5, "den": 64}, 7, "x"],
    "marks": [{"bar": 3, "name": "verse"}, {"bar": 3, "name": "again"}, {"bar": 200, "name": "far"},
              {"name": 5}, {"bar": -1e300}, null]})");
  ASSERT_TRUE(ok);
  songMapLoad(*v.obj());
  ASSERT_EQ(sigMarks.size(), 2u);
  EXPECT_EQ(sigMarks[0].bar, 4);
  EXPECT_EQ(sigMarks[1].bar, 9);
  EXPECT_EQ(sigMarks[1].num, 7);  // the later of two marks at one bar
  ASSERT_EQ(locMarks.size(), 2u);
  EXPECT_EQ(locMarks[0]->bar, 0);  // "bar" missing: 0, name not a text: empty
  EXPECT_EQ(locMarks[0]->name, "");
  EXPECT_EQ(locMarks[1]->name, "verse");  // the first of two marks at one bar

  // Written and read back, the map is the same.
  std::string text = base::toJSON(base::Value(songMapJSON()));
  EXPECT_EQ(text, R"({"sigs":[{"bar":4,"num":3,"den":4},{"bar":9,"num":7,"den":8}],)"
                  R"("marks":[{"bar":0,"name":""},{"bar":3,"name":"verse"}]})");
  auto [w, ok2] = base::parseJSON(text);
  ASSERT_TRUE(ok2);
  songMapLoad(*w.obj());
  EXPECT_EQ(base::toJSON(base::Value(songMapJSON())), text);

  songMapLoad(base::Obj{});
  EXPECT_TRUE(sigMarks.empty());
  EXPECT_TRUE(locMarks.empty());
  EXPECT_EQ(base::toJSON(base::Value(songMapJSON())), R"({"sigs":[],"marks":[]})");
}

TEST_F(BarsTest, PositionTextFollowsTheSignature) {
  EXPECT_EQ(posStr(2, 5), "3.2.2");
  setSig(6, 8);
  songMode = true;
  EXPECT_EQ(posStr(2, 5), "3.3.2");
  setSig(4, 4);
  setSigMark(2, 6, 8);
  EXPECT_EQ(posStr(2, 5), "3.3.2");  // song play: the mark in force
  songMode = false;
  EXPECT_EQ(posStr(2, 5), "3.2.2");  // grid play: the song signature
  setSig(5, 16);
  EXPECT_EQ(posStr(0, 4), "1.5.1");
}

TEST_F(BarsTest, LaneSnapAndMarkers) {
  EXPECT_DOUBLE_EQ(laneSnap(3.49), 3.5);
  setSigMark(3, 7, 16);
  EXPECT_DOUBLE_EQ(laneSnap(3.5), 3 + 4.0 / 7);

  locMarks = {std::make_shared<locMark>(locMark{5, "marker 1"}), std::make_shared<locMark>(locMark{9, "marker 3"})};
  EXPECT_EQ(markFree(), "marker 2");
  startBar = 6;
  markJump(-1);
  EXPECT_EQ(startBar, 5);
  EXPECT_EQ(posText, "6.1.1");
  markJump(-1);  // nothing before bar 5
  EXPECT_EQ(startBar, 5);
  markJump(1);
  EXPECT_EQ(startBar, 9);
}

TEST_F(BarsTest, ClipEditorRulerSteps) {
  auto t = addTrack("a");
  t->slots.resize(16);
  t->slots[0] = clipOfLen(8);
  selTrack = 0;
  selSlot = 0;
  auto p = std::make_shared<Placement>();
  p->bar = 1;
  places[0] = {p};
  auto m = ceMeter();
  EXPECT_EQ(m.bar, 1);
  EXPECT_DOUBLE_EQ(m.s, 4);
  auto a = m.at(2.75);
  EXPECT_EQ(a.bar, 1);
  EXPECT_EQ(a.beat, 3);
  EXPECT_DOUBLE_EQ(a.len, 1);
  EXPECT_DOUBLE_EQ(a.off, 0.75);
  EXPECT_DOUBLE_EQ(a.end, 3);

  setSig(6, 8);
  m = ceMeter();
  EXPECT_DOUBLE_EQ(m.s, 3);
  a = m.at(2.75);
  EXPECT_EQ(a.bar, 1);
  EXPECT_EQ(a.beat, 6);
  EXPECT_DOUBLE_EQ(a.len, 0.5);
  EXPECT_DOUBLE_EQ(a.off, 0.25);
  EXPECT_DOUBLE_EQ(a.end, 3);
}

// ---- tempo ----

struct TempoTest : SongTest {
  Lane& lane(std::vector<AutoPt> pts) {
    songTrack->lanes.push_back({});
    Lane& l = songTrack->lanes.back();
    l.k = "tempo";
    l.pts = std::move(pts);
    return l;
  }
};

TEST_F(TempoTest, LaneValuesToTempo) {
  struct Case {
    double v, bpm;
  } cases[] = {{0.5, 130}, {-1, 60}, {2, 200}, {0, 60}, {1, 200}, {NAN, 60}};
  for (auto& c : cases) EXPECT_DOUBLE_EQ(tempoOf(c.v), c.bpm) << c.v;
}

TEST_F(TempoTest, LaneDrivesTheTempoOnlyInSongPlay) {
  lane({{0, 0.25, false}});
  EXPECT_DOUBLE_EQ(qSecs(0, 4), 4 * 60 / 140.0);  // stopped: the song tempo
  isPlaying = songMode = true;
  songStep();
  EXPECT_DOUBLE_EQ(bpm, 95);
  EXPECT_TRUE(laneDriving);
  EXPECT_DOUBLE_EQ(qSecs(0, 4), 4 * 60 / 95.0);
  songMode = false;  // grid play: the base tempo comes back at the next step
  songStep();
  EXPECT_DOUBLE_EQ(bpm, 140);
  EXPECT_FALSE(laneDriving);
  songTrack->lanes[0].over = true;
  isPlaying = songMode = true;
  songStep();
  EXPECT_DOUBLE_EQ(bpm, 140);  // an overridden lane is not active
  isPlaying = songMode = false;
}

// Stopped where the lane drove another tempo, the song keeps its own: the tempo control, and so
// the saved file, would otherwise take the lane's last value for the song's tempo.
TEST_F(TempoTest, StoppingSongPlayGivesTheSongsTempoBack) {
  lane({{0, 0.25, false}});
  play(0, true, false);
  songStep();
  EXPECT_DOUBLE_EQ(bpm, 95);
  stop();
  EXPECT_FALSE(laneDriving);
  EXPECT_DOUBLE_EQ(bpm, 140);
  EXPECT_DOUBLE_EQ(baseBpm, 140);
}

TEST_F(TempoTest, SecondsOverARampingLane) {
  lane({{0, 0, false}, {2, 1, false}});  // 60 bpm at bar 0 to 200 at bar 2
  // The tempo holds over each sixteenth.
  EXPECT_DOUBLE_EQ(spqAt(1.0), spqAt(1.2));
  EXPECT_NE(spqAt(1.0), spqAt(1.25));
  double a = 0.3, b = 9.7;
  double s = qSecsMap(true, a, b);
  EXPECT_DOUBLE_EQ(qSecsMap(true, b, a), -s);
  EXPECT_NEAR(qAfterMap(true, a, s), b, 1e-9);
  EXPECT_DOUBLE_EQ(qAfterMap(true, a, 0), a);
  // Past the last point the tempo stays at 200.
  EXPECT_NEAR(qSecsMap(true, 40, 48), 8 * 60 / 200.0, 1e-9);
  EXPECT_NEAR(qAfterMap(true, 40, 2.4), 48, 1e-9);
  EXPECT_DOUBLE_EQ(qSecsMap(false, 0, 4), 4 * 60 / 140.0);
  // Far positions: past the last point the rest is one product, not a walk of sixteenths.
  EXPECT_NEAR(qSecsMap(true, 0, 1e12), qSecsMap(true, 0, 48) + (1e12 - 48) * 60 / 200.0, 1e-3);
  EXPECT_TRUE(std::isfinite(qAfterMap(true, 0, 1e9)));
}

TEST_F(TempoTest, StepAndSongSeconds) {
  EXPECT_DOUBLE_EQ(stepSecs(0, 0), 15 / 140.0);
  EXPECT_NEAR(songSecs(0, 1), 32 * 15 / 140.0, 1e-12);
  setSigMark(1, 3, 4);
  EXPECT_NEAR(songSecs(0, 1), 28 * 15 / 140.0, 1e-12);
  EXPECT_NEAR(songSecs(-5, 1e9), songSecs(0, 103), 1e-9);
}

TEST_F(TempoTest, TempoTextAndTypedTempo) {
  bpm = 120;
  EXPECT_EQ(tempoText(), "120 bpm");
  bpm = 92.456;
  EXPECT_EQ(tempoText(), "92.46 bpm");
  clockFollow = true;
  clockBpm = 128;
  EXPECT_EQ(tempoText(), "ext 128");
  EXPECT_EQ(tempoTyped("100"), "the tempo follows the midi clock");
  EXPECT_DOUBLE_EQ(bpm, 92.456);
  clockFollow = false;

  const std::string bad = "type a tempo, like 128 or 92.5", range = "the tempo goes from 20 to 300 bpm";
  struct Case {
    std::string text, notice;
    double bpm;
  } cases[] = {
      {"128", "", 128},        {"92.5", "", 92.5},      {" 128 bpm ", "", 128}, {"400", range, 300},
      {"15", range, 20},       {"fast", bad, 20},       {"128 BPM", bad, 20},   {"nan", bad, 20},
      {"inf", bad, 20},        {"1e400", bad, 20},      {"0", bad, 20},         {"-5", bad, 20},
      {"1.2345e2", "", 123.45}, {"120.456", "", 120.46}, {"12x", bad, 120.46},
  };
  for (auto& c : cases) {
    EXPECT_EQ(tempoTyped(c.text), c.notice) << c.text;
    EXPECT_DOUBLE_EQ(bpm, c.bpm) << c.text;
  }
}

TEST_F(TempoTest, NotANumberTempoIsRefused) {
  EXPECT_FALSE(setBpm(NAN));
  EXPECT_FALSE(setBpm(INFINITY));
  EXPECT_DOUBLE_EQ(bpm, 140);
  bpm = NAN;  // however it got there, time arithmetic stays finite
  EXPECT_DOUBLE_EQ(safeBpm(), 140);
  EXPECT_DOUBLE_EQ(qSecs(0, 1), 60 / 140.0);
  bpm = 0;
  EXPECT_DOUBLE_EQ(spqAt(0), 60 / 20.0);
}

TEST_F(TempoTest, MapSignatureSeesEveryChange) {
  EXPECT_EQ(tempoMapSig(), "");
  Lane& l = lane({{0, 0.5, false}, {4, 0.25, false}});
  std::string a = tempoMapSig();
  EXPECT_EQ(a.rfind("map/", 0), 0u);
  l.pts[1].t = 5;
  std::string b = tempoMapSig();
  EXPECT_NE(a, b);
  l.pts[1].v = 0.3;
  std::string c = tempoMapSig();
  EXPECT_NE(b, c);
  l.pts[0].h = true;
  std::string d = tempoMapSig();
  EXPECT_NE(c, d);
  // Moves that cancel in a sum of positions: one point +1 and another -1, or weighted moves
  // (+1 at weight 1, -0.5 at weight 2).
  l.pts = {{1, 0.5, false}, {3, 0.5, false}};
  std::string g = tempoMapSig();
  l.pts = {{2, 0.5, false}, {2, 0.5, false}};
  EXPECT_NE(g, tempoMapSig());
  l.pts = {{2, 0.5, false}, {2.5, 0.5, false}};
  EXPECT_NE(g, tempoMapSig());
}

TEST_F(TempoTest, LanePathDrawsHeldSteps) {
  std::vector<ptXY> out;
  std::vector<AutoPt> pts = {{1, 0.2, true}, {3, 0.8, false}};
  lanePath(out, pts, [](double v) { return v * 100; }, [](double t) { return t * 10; }, 0, 50);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_DOUBLE_EQ(out[0].x, 20);
  EXPECT_DOUBLE_EQ(out[0].y, 0);
  EXPECT_DOUBLE_EQ(out[1].y, 10);
  EXPECT_DOUBLE_EQ(out[2].x, 20);  // the corner at the second point's time
  EXPECT_DOUBLE_EQ(out[2].y, 30);
  EXPECT_DOUBLE_EQ(out[3].x, 80);
  EXPECT_DOUBLE_EQ(out[4].y, 50);
}

TEST_F(TempoTest, ValuesBetweenPoints) {
  std::vector<AutoPt> pts = {{1, 0.2, false}, {3, 0.6, true}, {5, 1, false}, {5, 0.1, false}};
  EXPECT_DOUBLE_EQ(valAt(pts, 0), 0.2);
  EXPECT_DOUBLE_EQ(valAt(pts, 2), 0.4);
  EXPECT_DOUBLE_EQ(valAt(pts, 4), 0.6);  // held
  EXPECT_DOUBLE_EQ(valAt(pts, 9), 0.1);
}

}  // namespace
