// Column geometry, lane columns, hit tests, thumbnails, blink and the view switch.
#include "alloc_count.h"
#include "fix.h"

using namespace vtest;
using views::colAt;
using views::colX;

namespace {

// The video hook goes in after Views::SetUp because resetViews there empties views::hooks. It
// reads the flag at call time, so a test can flip video between calls, and Views::TearDown drops
// the hook before the fixture it captured goes.
struct Geom : Views {
  bool video = false;
  void SetUp() override {
    Views::SetUp();
    views::hooks.videoOn = [this] { return video; };
  }
  // Song lanes 60 and folded 100; channel a with a 112 lane, b with none, c with a folded 100.
  void lanesSong() {
    // An open lane takes its width plus 4, a folded one 16 plus 4 whatever width it stores, so
    // these two take 84.
    song::songTrack->lanes = {lane(60), lane(100, true)};
    instTrack("a")->lanes = {lane(112)};
    instTrack("b");
    instTrack("c")->lanes = {lane(100, true)};
  }
};

// A channel column advances 124 and its lanes follow it. With lanes shown and no video, the first
// column stands at 36 + 84 = 120, the next at 120 + 124 + 116 = 360, then 484, and the right end
// at 484 + 124 + 20 = 628. Video shifts the row by 44.
TEST_F(Geom, ColumnsAndLaneColumnsFollowTheFormulas) {
  lanesSong();
  struct Case {
    bool lanes, video;
    std::vector<double> x;  // colX(0..3)
  };
  // Song lanes: 64 + 20; a's lanes: 116; c's: 20.
  std::vector<Case> cases = {
      {false, false, {36, 160, 284, 408}},
      {false, true, {80, 204, 328, 452}},
      {true, false, {120, 360, 484, 628}},
      {true, true, {164, 404, 528, 672}},
  };
  for (auto& k : cases) {
    views::lanesOn = k.lanes;
    video = k.video;
    for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(colX(i), k.x[size_t(i)]) << k.lanes << k.video << i;
    const auto& lc = views::laneCols();
    if (!k.lanes) {
      EXPECT_TRUE(lc.empty());
      continue;
    }
    double v = k.video ? 44 : 0;
    ASSERT_EQ(lc.size(), 4u);
    EXPECT_DOUBLE_EQ(lc[0].x, 36 + v);
    EXPECT_DOUBLE_EQ(lc[0].w, 60);
    EXPECT_EQ(lc[0].t, song::songTrack.get());
    EXPECT_DOUBLE_EQ(lc[1].x, 100 + v);
    EXPECT_DOUBLE_EQ(lc[1].w, 16);
    EXPECT_DOUBLE_EQ(lc[2].x, 244 + v);  // after a's column
    EXPECT_DOUBLE_EQ(lc[2].w, 112);
    EXPECT_EQ(lc[2].t, song::tracks[0].get());
    EXPECT_DOUBLE_EQ(lc[3].x, 608 + v);  // after b's and c's columns
    EXPECT_DOUBLE_EQ(lc[3].w, 16);
  }
}

TEST_F(Geom, UnfoldOpensOnlyTheSelectedChannelsFoldedLanes) {
  lanesSong();
  song::selTrack = 2;
  struct Case {
    double p, w;
  };
  // a = (3 - 2p) p^2; drawn 16 + a (100 - 16).
  for (auto k : std::vector<Case>{{0, 16}, {0.5, 58}, {0.25, 16 + 0.15625 * 84}, {1, 100}}) {
    views::unfold = k.p;
    // At p 0.25, a is 2.5 * 0.0625 = 0.15625 and the lane draws 29.125 wide. The 4 added here is
    // the gap that lanesW counts with each lane.
    EXPECT_NEAR(views::lanesW(*song::tracks[2]), 4 + k.w, 1e-9) << k.p;
    EXPECT_DOUBLE_EQ(views::lanesW(*song::songTrack), 84) << "song lanes are not the selection";
  }
}

// The folded group keeps the column of its first member. The other two have no width, so colX
// gives 160 for them and for d alike, and the members' lanes drop out.
TEST_F(Geom, AFoldedGroupOfThreeIsOneColumnWithoutLanes) {
  auto g = std::make_shared<song::Group>();
  g->fold = true;
  for (const char* n : {"a", "b", "c"}) {
    auto t = instTrack(n);
    t->grp = g;
    t->lanes = {lane(112)};
  }
  instTrack("d")->lanes = {lane(60)};
  EXPECT_DOUBLE_EQ(colX(0), 36);
  EXPECT_DOUBLE_EQ(colX(1), 160);
  EXPECT_DOUBLE_EQ(colX(2), 160);
  EXPECT_DOUBLE_EQ(colX(3), 160);
  EXPECT_DOUBLE_EQ(colX(4), 160 + 124 + 64);
  for (int i = 0; i < 3; i++) EXPECT_EQ(views::lanesW(*song::tracks[size_t(i)]), 0);
  ASSERT_EQ(views::laneCols().size(), 1u);
  EXPECT_DOUBLE_EQ(views::laneCols()[0].x, 284);
  // Three channels share x 160, and a hit there must resolve to d, not to a hidden member.
  for (double x = 0; x < 600; x += 0.5) {
    int c = colAt(x);
    EXPECT_TRUE(c != 1 && c != 2) << x;
  }
  EXPECT_EQ(colAt(100), 0);
  EXPECT_EQ(colAt(200), 3);
}

// -1 is the left column, which ends just before 32, and -2 is a place that belongs to no channel.
// A column includes its far edge: + 120 still hits, + 121 does not.
TEST_F(Geom, ColumnEdgesGapsAndTheLeftColumn) {
  lanesSong();
  struct Case {
    double x;
    int col;
  };
  std::vector<Case> cases = {{31.9, -1}, {32, -2}, {119.9, -2}};
  for (int i = 0; i < 3; i++) {
    cases.push_back({colX(i), i});
    cases.push_back({colX(i) + 120, i});
    cases.push_back({colX(i) + 121, -2});
  }
  cases.push_back({colX(3) + 200, -2});
  for (auto& k : cases) EXPECT_EQ(colAt(k.x), k.col) << k.x;
}

// The hit table on a canvas placed in a scrolled scroller, at zoom 1 and 1.25.
TEST_F(Geom, LaunchHitOnAZoomedScrolledGrid) {
  lanesSong();
  for (double z : {1.0, 1.25}) {
    ui::hooks.zoom = [z] { return z; };
    auto sc = box(ui::ui.body, 20, 30, 300, 200, "scroll");
    sc->Scroll = true;
    sc->CW = 2000;
    sc->CH = 2000;
    auto cv = box(sc, 0, 0, 1000, 44 * 16, "canvas");
    sc->SetScroll(150, 88);
    // The events below are built from ax, ay and ak, so the layout must first take in the scroll
    // and the zoom.
    ui::ui.layoutDone();
    ASSERT_DOUBLE_EQ(cv->ak, z);
    struct Case {
      double x, y;
      int col;
      bool slot;
      int row;
      double cx, cy;
    };
    // Rows are 44 apart and a cell fills the first 40 of them. cx counts from the column's left
    // edge, or from the canvas where there is no channel; cy counts from the row's top. At y -1
    // the row is -1 and cy is -1 + 44 = 43.
    double a = colX(0), b = colX(1);
    std::vector<Case> cases = {
        {a + 10, 44 * 3 + 5, 0, true, 3, 10, 5},
        {a + 120, 44 * 3 + 40, 0, true, 3, 120, 40},
        {a + 10, 44 * 3 + 41, 0, false, 3, 10, 41},   // the gap under a cell
        {a + 121, 44 * 2 + 5, -2, false, 2, a + 121, 5},
        {10, 44 * 5 + 20, -1, true, 5, 10, 20},       // the scene arrow
        {b + 60, 44 * 15 + 1, 1, true, 15, 60, 1},
        {b + 60, 44 * 16 + 1, 1, false, 16, 60, 1},   // below the last row
        {b + 60, -1, 1, false, -1, 60, 43},
    };
    for (auto& k : cases) {
      ui::Ev e;
      e.X = cv->ax + k.x * cv->ak;
      e.Y = cv->ay + k.y * cv->ak;
      views::hitT h = views::launchHit(*cv, e);
      std::string at = std::to_string(z) + " " + std::to_string(k.x) + "," + std::to_string(k.y);
      EXPECT_EQ(h.col, k.col) << at;
      EXPECT_EQ(h.slot, k.slot) << at;
      EXPECT_EQ(h.row, k.row) << at;
      EXPECT_NEAR(h.cx, k.cx, 1e-9) << at;
      EXPECT_NEAR(h.cy, k.cy, 1e-9) << at;
    }
    ui::Ev e;
    cv->ak = 0;
    EXPECT_EQ(views::launchHit(*cv, e).col, -1) << "a canvas of scale 0 reads (0, 0)";
    // Each pass adds its own scroller to the body, so this one leaves before the next zoom is
    // tried.
    ui::ui.body->Remove(sc.get());
  }
}

// The laneCols call before the count lets it grow the storage it keeps. The checks stand outside
// the counted stretch, as they may allocate themselves, and sum shows that the loop did real work.
TEST_F(Geom, LaneColumnsAndColumnEdgesAllocateNothingAfterTheFirstFrame) {
  lanesSong();
  for (int i = 0; i < 16; i++) instTrack("x" + std::to_string(i))->lanes = {lane(60), lane(80, true)};
  views::laneCols();
  qvtest::allocCountStart();
  double sum = 0;
  for (int f = 0; f < 10; f++) {
    sum += double(views::laneCols().size());
    for (int i = 0; i <= int(song::tracks.size()); i++) sum += colX(i) + colAt(colX(i) + 1);
  }
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  EXPECT_GT(sum, 0);
}

// At zoom 1.25 the 1440 x 900 window counts as 1152 x 720: D is floor(460.8 + 0.5) = 461, s is 461
// / 900 from the rounded D, and G is min(432, 307.33), so 307. Width 800 meets the lower limits
// 360 and 240; at 4000, D stops at 900 and G at 0.6 * 900 = 540.
TEST_F(Geom, LayoutSizesTheDeviceColumnAndTheGridPane) {
  struct Case {
    double w, h, zoom, browser, d, s, g;
  };
  // D = floor(clamp(0.4 (W / z - b), 360, 900) + 0.5), G = floor(min(0.6 H / z, max(240, 600 s)) + 0.5).
  std::vector<Case> cases = {
      {1440, 900, 1, 0, 576, 0.64, 384},
      {1440, 900, 1, 284, 456, 456.0 / 900, 304},
      {960, 600, 1, 0, 384, 384.0 / 900, 256},
      {800, 500, 1, 0, 360, 0.4, 240},
      {4000, 900, 1, 0, 900, 1, 540},
      {1440, 900, 1.25, 0, 461, 461.0 / 900, 307},
  };
  auto a = instTrack("a");
  auto b = instTrack("b");
  a->chain = ui::newEl("chain");
  b->chain = ui::newEl("chain");
  song::selTrack = 1;
  for (auto& k : cases) {
    ui::hooks.winSize = [k](double& w, double& h) {
      w = k.w;
      h = k.h;
    };
    ui::hooks.zoom = [k] { return k.zoom; };
    views::hooks.browserW = [k] { return k.browser; };
    views::layout();
    EXPECT_DOUBLE_EQ(views::devColW, k.d) << k.w << " " << k.browser << " " << k.zoom;
    EXPECT_DOUBLE_EQ(views::devK, k.s);
    EXPECT_DOUBLE_EQ(song::devScale, k.s);
    EXPECT_DOUBLE_EQ(views::gridPaneH, k.g) << k.w << " " << k.h;
  }
  EXPECT_TRUE(a->chain->Hidden);
  EXPECT_FALSE(b->chain->Hidden);
  int resized = 0;
  b->instDev = std::make_shared<devices::Device>();
  b->instDev->inst = std::make_shared<devices::Inst>();
  // layout leaves the instrument's resize to the next animation frame, which runRafs plays. The
  // test asks for at least one call, not for exactly one.
  b->instDev->inst->resize = [&] { resized++; };
  views::layout();
  EXPECT_EQ(resized, 0) << "at the next frame";
  ui::runRafs();
  EXPECT_GE(resized, 1);
}

// The phase is the time in milliseconds modulo 500: 749 leaves 249 and is on, 750 leaves 250 and
// is off.
TEST_F(Geom, BlinkIsOnForTheFirstQuarterSecond) {
  for (double t : {0.0, 1.0, 249.0, 249.9, 500.0, 749.0}) {
    ui::fixedNow = t;
    EXPECT_TRUE(views::blink()) << t;
  }
  for (double t : {250.0, 400.0, 499.9, 750.0}) {
    ui::fixedNow = t;
    EXPECT_FALSE(views::blink()) << t;
  }
}

// With one channel the arranger is colX(1) = 160 wide in a view of 300, so the grid's scroll of 90
// is cut to 0. With three it is 408 wide, which leaves 108 to scroll, and 90 fits.
TEST_F(Geom, ClipViewNeedsASelectedClipAndArrLinesUpTheArranger) {
  auto t = instTrack("a");
  views::ge.gridScroll = box(ui::ui.body, 0, 0, 300, 200, "scroll");
  views::ge.arrScroll = box(ui::ui.body, 0, 200, 300, 200, "scroll");
  views::ge.gridScroll->CW = 2000;
  views::ge.gridScroll->SX = 90;
  song::selTrack = 0;
  song::selSlot = 1;
  views::setView(song::View::clip);
  EXPECT_EQ(views::view, song::View::arr);
  t->slots[1] = clip("k");
  views::setView(song::View::clip);
  EXPECT_EQ(views::view, song::View::clip);
  views::setView(song::View::arr);
  EXPECT_DOUBLE_EQ(views::ge.arrScroll->CW, colX(1));
  EXPECT_DOUBLE_EQ(views::ge.arrScroll->CH, 2916);
  EXPECT_DOUBLE_EQ(views::ge.arrScroll->SX, 0) << "the arranger is no wider than its view";
  views::setView(song::View::mix);
  instTrack("b");
  instTrack("c");
  views::ge.arrScroll->SX = 7;
  views::setView(song::View::arr);
  EXPECT_DOUBLE_EQ(views::ge.arrScroll->SX, 90);
  views::ge.arrScroll->SX = 5;
  views::setView(song::View::arr);
  EXPECT_DOUBLE_EQ(views::ge.arrScroll->SX, 5) << "no change, no scroll";
  views::setView(song::View::mix);
  EXPECT_EQ(views::view, song::View::mix);
}

}  // namespace
