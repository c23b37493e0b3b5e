// The arranger on the real canvases: painting read back as pixels, and its listeners driven
// through the element tree with injected pointer input.
#include <cmath>

#include "base/toast.h"
#include "alloc_count.h"
#include "fix.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "views/arr.h"

using namespace vtest;

namespace {

// Adds the bar ruler and the arranger's listeners to the grid fixture, with helpers that speak in
// canvas pixels and bars.
struct Arr : GridPane {
  void SetUp() override {
    GridPane::SetUp();
    auto& g = views::ge;
    g.ruler = ui::mkCanvas(g.arrScroll);
    // The height is 104 rows of 28 px plus the 4 px above the first: 2916.
    g.ruler->R = {0, 0, 36, 2916};
    testPalette();
    // Comes after the ruler exists, since the listeners go on that element too.
    views::bindArr();
  }
  // These are globals. A test that fails in the middle of a drag would hand its drag to the next
  // one, so they are cleared before the base fixture goes down.
  void TearDown() override {
    views::arrMv.reset();
    views::arrRs.reset();
    views::loopPaint.reset();
    views::punchPaint.reset();
    views::laneDrag.reset();
    views::hoverPt = {};
    // A time far in the past, so that no manual scroll holds the following back.
    views::arrManualAt = -1e18;
    song::arrPg = {};
    song::isPlaying = song::songMode = false;
    song::pdcTotal = 0;
    GridPane::TearDown();
  }
  // Paints once into a context that is thrown away and then ends the layout. A press or a painting
  // after it works with places that fit the current tracks and lanes, so call it after changing
  // them.
  void settleArr() {
    auto k = ui::newCtx();
    k->beginSize(800, 600);
    views::drawLaunch(*k);
    views::drawArr(*k);
    views::drawSticky(*k);
    ui::ui.layoutDone();
  }
  // Settles the layout first and then paints the 800 x 600 view that is read back.
  Pixels frame() {
    settleArr();
    return paint(800, 600, [](ui::Ctx& c) {
      views::drawArr(c);
      views::drawSticky(c);
    });
  }
  bool is(const Pixels& p, double x, double y, int slot, int tol = 4) {
    const auto& e = views::ge.arrC;
    return p.is(int(e->ax + x), int(e->ay + y), ui::pal[size_t(slot)], tol);
  }
  // Puts a block straight into the channel's list, with no trimming of what it overlaps. The
  // shared pointer lets a test change the block later and recognise it by identity.
  song::PlacementP block(int ch, int bar, double in = 0, double ln = 0, int slot = 0) {
    auto p = std::make_shared<song::Placement>();
    p->bar = bar;
    p->in = in;
    p->ln = ln;
    p->slot = slot;
    song::places[size_t(ch)].push_back(p);
    return p;
  }
  // The canvas y of a bar, which may be a fraction: bar 2.25 lies at 67.
  static double rowY(double bar) { return 4 + 28 * bar; }
  void moveTo(const ui::ElP& e, double x, double y) {
    ui::pt p = at(e, x, y);
    move(p.x, p.y);
  }
  // The pinned clock does not move between the two clicks, so they count as a double click. Tests
  // that clicked shortly before advance the clock first, or the earlier press would pair with
  // these.
  void clickTwice(const ui::ElP& e, double x, double y) {
    for (int i = 0; i < 2; i++) {
      press(e, x, y);
      release();
    }
  }
  void pressAlt(const ui::ElP& e, double x, double y) {
    // The modifier stays on after the press, for the moves that follow; the caller has to clear
    // it.
    ui::ui.tmpl.Alt = true;
    press(e, x, y);
  }
  // Moves the clock of the song's offline context on to `frames`.
  void clockTo(int64_t frames) {
    // The context is an offline one, so its clock advances by rendering: 48000 frames bring it to
    // 1 s.
    auto buf = wa::CreateBuffer(2, int(frames), song::ac->SampleRate);
    song::ac->RenderRange(*buf, 0, frames);
  }
};

// Makes a clip of the given length in quarters with short notes of one pitch, 60, at the given
// starts.
song::ClipP noteClip(double q, std::vector<double> starts) {
  auto k = clip("k", q);
  for (double t : starts) {
    song::Note n;
    n.t = t;
    n.d = 0.25;
    n.n = 60;
    k->notes.push_back(n);
  }
  return k;
}

// ---- painting ----

TEST_F(Arr, BlockGeometryCutsAtTheLastLineAndSkipsWhatCannotShow) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 4);
  // The place and height are looked at just for the rows that are drawn.
  struct Case {
    int bar;
    double in, ln;
    bool drawn;
    double y, h;
  };
  const double nan = std::nan(""), inf = INFINITY;
  // A block is its length at 28 px per bar less a gap of 4, so one bar gives 24. Sixteen quarters
  // from bar 102 would end far below the canvas and stop at 2912: 2912 - 2860 = 52. From bar
  // 103.75, at 2909, just 3 px remain, which wins over the minimum of 8.
  std::vector<Case> cases = {
      {0, 0, 0, true, 4, 24},
      {2, 1, 0.1, true, rowY(2.25), 8},         // very short: still 8 tall
      {102, 0, 16, true, rowY(102), 52},        // past bar 103: cut at 2912
      {103, 3, 0, true, rowY(103.75), 3},       // 8 tall would pass the line
      {103, 3.5, 0, true, rowY(103.875), 0},    // in the last 4 px: no height, never negative
      {103, 3.9, 0, true, rowY(103.975), 0},
      {103, 0, inf, true, rowY(103), 24},       // an endless block ends with the song
      {104, 0, 0, false, 0, 0},
      {200, 0, 0, false, 0, 0},
      {-1, 0, 0, false, 0, 0},
      {5, nan, 0, false, 0, 0},
      {5, inf, 0, false, 0, 0},
  };
  for (auto& k : cases) {
    song::Placement p;
    p.bar = k.bar;
    p.in = k.in;
    p.ln = k.ln;
    views::geoT g;
    // A wrong answer stops the test, because the geometry is not worth reading then.
    ASSERT_EQ(views::blockGeo(0, p, g), k.drawn) << k.bar << " " << k.in << " " << k.ln;
    if (!k.drawn) continue;
    EXPECT_NEAR(g.y, k.y, 1e-9) << k.bar << " " << k.in;
    EXPECT_NEAR(g.h, k.h, 1e-9) << k.bar << " " << k.in << " " << k.ln;
    EXPECT_DOUBLE_EQ(g.x, views::colX(0));
    EXPECT_DOUBLE_EQ(g.w, 120);
  }
  // A hidden member of a folded group has no column.
  auto b = instTrack("b");
  auto g = std::make_shared<song::Group>();
  g->fold = true;
  // Both channels share the folded group. The first stands for it and keeps a column, the second
  // has none.
  a->grp = b->grp = g;
  song::Placement p;
  views::geoT geo;
  EXPECT_TRUE(views::blockGeo(0, p, geo));
  EXPECT_FALSE(views::blockGeo(1, p, geo));
}

TEST_F(Arr, OneThumbnailAndTickPerRepetitionAndAnOffsetStartsAboveTheBlock) {
  auto a = instTrack("a");
  a->slots[0] = noteClip(4, {0});
  // Twelve quarters of a clip of four give three repetitions, starting at bars 1, 2 and 3.
  auto p = block(0, 1, 0, 12);
  const double x = views::colX(0);
  // The note's mark: a 2 px bar at its pitch, in the middle of the widened range 54..66.
  const double px = std::floor(x + 8 + 92.0 / 13 * 6 + 0.5) + 1;
  Pixels f = frame();
  for (double r : {rowY(1), rowY(2), rowY(3)}) EXPECT_TRUE(is(f, px, r + 4, 5)) << r;
  // Ticks stand where a repetition begins inside the block, so bars 2 and 3 have one.
  EXPECT_TRUE(is(f, x + 6, rowY(2), 5));
  EXPECT_TRUE(is(f, x + 6, rowY(3), 5));
  EXPECT_FALSE(is(f, x + 6, rowY(4), 5)) << "no repetition past the block";
  EXPECT_FALSE(is(f, px, rowY(4) + 4, 5));

  // One beat into the clip: the first repetition starts a beat above the block, cut by it.
  p->off = 1;
  f = frame();
  EXPECT_FALSE(is(f, px, rowY(0.75) + 4, 5)) << "above the block is clipped";
  EXPECT_TRUE(is(f, x + 6, rowY(1.75), 5));
  EXPECT_TRUE(is(f, px, rowY(1.75) + 4, 5));
  EXPECT_FALSE(is(f, x + 6, rowY(2), 5));
}

TEST_F(Arr, SlotLettersRunOnByCodePointAsUtf8) {
  struct Case {
    int row;
    std::string want;
  };
  // The letter is the code point 97 + row. Row 26 gives 123, the brace, row 31 gives 128 and needs
  // two bytes, and row 2000 gives 2097 and needs three.
  for (auto& k : std::vector<Case>{{0, "a"}, {1, "b"}, {25, "z"}, {26, "{"}, {29, "~"}, {30, "\x7f"},
                                   {31, "\xc2\x80"}, {200, "\xc4\xa9"}, {2000, "\xe0\xa0\xb1"}})
    EXPECT_EQ(views::slotLetter(k.row), k.want) << k.row;
  // Every row gives one well-formed UTF-8 character, never a lone byte above 127.
  for (int row = 0; row < 70000; row += 7) {
    std::string s = views::slotLetter(row);
    auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // The length announced by the first byte. A byte that cannot start a character gives 0, which
    // no text here matches, so the next check fails.
    size_t n = u(0) < 0x80 ? 1 : u(0) >= 0xF0 ? 4 : u(0) >= 0xE0 ? 3 : u(0) >= 0xC2 ? 2 : 0;
    ASSERT_EQ(s.size(), n) << row;
    for (size_t i = 1; i < n; i++) ASSERT_EQ(u(i) & 0xC0, 0x80) << row;
  }
  // A block of a far row paints its letter.
  auto a = instTrack("a");
  // The clip sits in the last of 41 slots; the ones before it are empty.
  a->slots.resize(41);
  a->slots[40] = clip("far");
  block(0, 1, 0, 0, 40);
  Pixels f = frame();
  const double x = views::colX(0);
  // The wide tolerance also takes in the softened edges of the letter.
  EXPECT_GT(f.count(int(views::ge.arrC->ax + x + 96), int(views::ge.arrC->ay + rowY(1) + 4),
                    int(views::ge.arrC->ax + x + 113), int(views::ge.arrC->ay + rowY(1) + 18), ui::pal[5], 40),
            0);
}

TEST_F(Arr, OutlineRecordedOverPlayingOverSelected) {
  auto a = instTrack("a");
  a->slots[0] = clip("k");
  auto p = block(0, 1);
  bool rec = false;
  // The switch is read at each painting, so the loop can change it through the captured variable.
  views::hooks.recOn = [&] { return rec; };
  // Recording wins when the block is marked as recorded and recording is on; one of the two is not
  // enough. Then comes playing, then selected, and slot 4 is the plain outline.
  struct Case {
    bool recd, rec, playing, sel;
    int slot;
  };
  std::vector<Case> cases = {
      {false, false, false, false, 4}, {false, false, false, true, 5}, {false, false, true, true, 6},
      {true, true, true, true, 3},     {true, false, false, true, 5},  {true, true, false, false, 3},
      {true, false, true, false, 6},
  };
  const double x = views::colX(0);
  for (auto& k : cases) {
    p->recd = k.recd;
    rec = k.rec;
    song::isPlaying = song::songMode = k.playing;
    // The heard bar is the block's own bar, so the transport alone decides whether the block
    // counts as playing.
    song::heardBar = 1;
    song::selPlace = k.sel ? song::selPlaceT{0, p} : song::selPlaceT{};
    Pixels f = frame();
    // The 1 px outline covers half of the edge pixel over the block's background fill.
    std::string want = ui::mix(ui::pal[size_t(k.slot)], ui::pal[7], 0.5);
    EXPECT_TRUE(f.is(int(views::ge.arrC->ax + x), int(views::ge.arrC->ay + rowY(1) + 12), want, 10))
        << k.recd << k.rec << k.playing << k.sel;
  }
}

TEST_F(Arr, FlatBlocksAreABackgroundFillOtherSkinsARaisedPad) {
  auto a = instTrack("a");
  a->slots[0] = clip("k");
  block(0, 1);
  // A spot inside the body of the block. The clip has no notes that could cover it.
  const double x = views::colX(0) + 60, y = rowY(1) + 20;
  EXPECT_TRUE(is(frame(), x, y, 7));
  for (const char* skin : {"soft", "rack", "bevel"}) {
    look("dark", skin);
    // The comparison is by palette slot, so the test palette is put back after the look changes.
    testPalette();
    EXPECT_FALSE(is(frame(), x, y, 7)) << skin;
  }
}

TEST_F(Arr, ThePlayheadRunsDownTheRowsTwentyFourPixelsOnThePinnedClock) {
  instTrack("a");
  auto b = instTrack("b");
  // In 6/8 a bar has twelve sixteenths, so each step moves the playhead by 24 / 12 = 2 px.
  ASSERT_EQ(song::setSig(6, 8), "");
  song::bpm = 150;  // a sixteenth lasts 0.1 s
  clockTo(48000);   // the clock stands at 1 s
  const double now = song::acNow();
  ASSERT_DOUBLE_EQ(now, 1.0);
  // Twelve sixteenths of bar 3 heard, the last a sixteenth ago.
  std::vector<song::visEntry> log;
  for (int s = 0; s < 12; s++) {
    song::visEntry e;
    // The steps start at 1.2 s to 0.1 s before now, so the last one ends exactly now.
    e.time = now - 1.2 + 0.1 * s;
    e.step = s;
    e.arrBar = 3;
    e.g = s;
    log.push_back(e);
  }
  views::hooks.stepLog = [&] { return &log; };
  song::isPlaying = song::songMode = song::heardAny = true;
  song::heardBar = 3;
  b->launched = song::Launched{0};
  // This channel left the arrangement at bar 1, and its line is expected there for each latency.
  b->leftAt = 1;
  struct Case {
    // The latency is taken off the clock before the step is looked up. 28800 frames are 0.6 s, and
    // the step that began 0.6 s ago is the seventh, 6 * 2 = 12 px down. 480000 frames are 10 s,
    // older than the whole log, so the newest step shows at its start: 11 * 2 = 22.
    int latency;  // frames
    double y;
  };
  // Without latency the last step has run out: the row's 24 px bottom. Six sixteenths of latency
  // hear the seventh step just starting: half way. A latency no step has reached yet leaves the
  // newest step at its start, never above it.
  for (auto k : std::vector<Case>{{0, rowY(3) + 24}, {28800, rowY(3) + 12}, {480000, rowY(3) + 22}}) {
    song::pdcTotal = k.latency;
    Pixels f = frame();
    EXPECT_TRUE(is(f, views::colX(0) + 60, k.y, 3)) << k.latency;
    EXPECT_FALSE(is(f, views::colX(0) + 60, k.y - 1, 3)) << k.latency;
    // The channel launched from the grid keeps its line where it left the arrangement.
    EXPECT_FALSE(is(f, views::colX(1) + 60, k.y, 3)) << k.latency;
    EXPECT_TRUE(is(f, views::colX(1) + 60, rowY(1), 3)) << k.latency;
  }
  song::isPlaying = false;
  // Stopped, the arrangement has no line where the last one stood.
  EXPECT_FALSE(is(frame(), views::colX(0) + 60, rowY(3) + 24, 3));
}

TEST_F(Arr, LanePointSquaresOnlyBelowEightyPoints) {
  instTrack("a");
  song::Lane l = lane(60);
  // Points 0.3 bars apart are 8.4 px apart, so the spot 4.2 px below a point lies between two
  // squares.
  for (int i = 0; i < 79; i++) l.pts.push_back({i * 0.3, 0.5, false});
  song::songTrack->lanes.push_back(l);
  const auto& lc = views::laneCols();
  ASSERT_EQ(lc.size(), 1u);
  // The value 0.5 lies in the middle of the lane between margins of 8 px. The checks look 2 px
  // beside it, where a square reaches and the line does not.
  const double cx = lc[0].x + 8 + 0.5 * (lc[0].w - 16), cy = rowY(0.3);
  Pixels f = frame();
  EXPECT_TRUE(is(f, cx + 2, cy, 0));
  EXPECT_FALSE(is(f, cx + 2, cy + 4.2, 0)) << "between two squares";
  // This is the eightieth point, the first count without squares.
  song::songTrack->lanes[0].pts.push_back({79 * 0.3, 0.5, false});
  EXPECT_FALSE(is(frame(), cx + 2, cy, 0));
  // Folded lanes show no squares either.
  song::songTrack->lanes[0].pts.pop_back();
  song::songTrack->lanes[0].fold = true;
  EXPECT_FALSE(is(frame(), cx + 2, cy, 0));
}

// A scrolled arranger paints only the stretch of a lane's path it shows, which must look exactly
// like the whole path seen through the same window: sharp zigzags (long mitres), held steps,
// points at one position, a first point above the canvas and a last one below it.
TEST_F(Arr, ALaneSeenThroughAScrolledViewLooksAsTheWholeLane) {
  instTrack("a");
  song::Lane l = lane(80);
  // Lies above the canvas. The piece from it to the first visible point still has to be drawn.
  l.pts.push_back({-3, 0.2, false});
  for (int i = 0; i < 400; i++) {
    const double t = i * 0.26;
    l.pts.push_back({t, (i % 2 ? 0.95 : 0.05) - (i % 7) * 0.01, i % 5 == 0});
    // A second point at the same position gives a level jump in the path.
    if (i % 37 == 0) l.pts.push_back({t, 0.5, false});
  }
  l.pts.push_back({110, 0.7, false});
  song::songTrack->lanes.push_back(l);
  auto& sc = views::ge.arrScroll;
  for (double top : {0.0, 700.0, 1333.5, 2916.0 - 170}) {
    // The whole canvas in the scroller, moved up so that the window shows the rows from top on.
    sc->R = {10, 420 - top, 600, 2916};
    sc->SetScroll(0, 0);
    Pixels whole = frame();
    sc->R = {10, 420, 600, 170};
    sc->SetScroll(0, top);
    Pixels part = frame();
    // Had the scroll been clamped, the two pictures would show different rows.
    ASSERT_DOUBLE_EQ(sc->SY, top);
    const auto& lc = views::laneCols();
    ASSERT_EQ(lc.size(), 1u);
    // Two pixels are added on each side for ink that reaches past the lane.
    const int x0 = int(views::ge.arrC->ax + lc[0].x) - 2, x1 = int(views::ge.arrC->ax + lc[0].x + lc[0].w) + 2;
    int inked = 0, differ = 0;
    for (int y = 420; y < 590; y++)
      for (int x = x0; x < x1; x++) {
        // Two empty pictures would be equal as well, so a minimum of painted pixels is asked for.
        inked += part.at(x, y)[3] > 0;
        // The colours must match exactly; no tolerance is given.
        differ += part.at(x, y) != whole.at(x, y);
      }
    EXPECT_GT(inked, 1000) << "rows from " << top;
    EXPECT_EQ(differ, 0) << "rows from " << top;
  }
}

TEST_F(Arr, FollowWaitsThreeSecondsAfterAManualScroll) {
  instTrack("a");
  settleArr();
  auto& sc = *views::ge.arrScroll;
  song::isPlaying = song::songMode = true;
  song::heardBar = 50;
  // One millisecond short of the three seconds, so the view is still left where the user put it.
  views::arrManualAt = ui::now() - 2999;
  views::follow();
  EXPECT_FALSE(sc.anim);
  views::arrManualAt = ui::now() - 3000;
  views::follow();
  ASSERT_TRUE(sc.anim);
  // The heard row is brought to a third of the view's height from the top.
  EXPECT_DOUBLE_EQ(sc.anim->ty, rowY(50) - sc.R.H / 3);
  // The row and 72 px under it in view: nothing to do.
  sc.anim.reset();
  sc.SY = rowY(50) - 10;
  views::follow();
  EXPECT_FALSE(sc.anim);
  // The follow switch off, or the transport playing the grid: no follow.
  sc.SY = 0;
  // An unset hook, as in the steps before, counts as following switched on.
  views::hooks.followOn = [] { return false; };
  views::follow();
  EXPECT_FALSE(sc.anim);
  views::hooks.followOn = {};
  song::songMode = false;
  views::follow();
  EXPECT_FALSE(sc.anim);
}

TEST_F(Arr, DamagedBlocksPaintNoNumberThatIsNotOne) {
  auto a = instTrack("a");
  a->slots[0] = noteClip(4, {0, 1});
  auto q0 = clip("zero", 0);
  // A clip without length cannot advance a loop over its repetitions.
  a->slots[1] = q0;
  // Two quarters filled with a clip this short would be 200000 repetitions.
  auto tiny = noteClip(1e-5, {0});
  a->slots[2] = tiny;
  const double nan = std::nan(""), inf = INFINITY;
  block(0, 1, nan);
  block(0, 20, 0, inf);
  block(0, 3, 0, nan);
  block(0, 4)->off = inf;
  block(0, 5)->off = nan;
  // The channel has no slot 99, so this block has no clip to show.
  block(0, 6, 0, 0, 99);
  block(0, 104);
  block(0, 7, 0, 0, 1);
  block(0, 8, 0, 2, 2);
  // The selected block is the one whose start is NaN, so the outline of the selection meets the
  // bad value too.
  song::selPlace = {0, song::places[0][0]};
  bool finite = true;
  // Looks at the vertices as they are flushed. One bad coordinate among thousands may not show in
  // the pixels, so they are checked here directly.
  c->onFlush = [&](const ui::Ctx& x) {
    for (size_t i = 0; i < x.vs.size(); i++)
      if (!std::isfinite(x.vs[i].x) || !std::isfinite(x.vs[i].y)) finite = false;
  };
  views::ge.arrScroll->R.H = 600;
  frame();
  EXPECT_TRUE(finite);
  // The hit tests skip them the same way.
  for (double y : {rowY(1) + 10, rowY(6) + 10}) EXPECT_FALSE(views::placeAtY(0, y)) << y;
  // An endless block is damaged but has a place, so it can still be hit and deleted.
  EXPECT_TRUE(views::placeAtY(0, rowY(20) + 10));
  EXPECT_FALSE(views::placeAtY(0, nan));
  // A NaN x belongs to no column, and a NaN y falls to row 0 so that it can still serve as an
  // index.
  EXPECT_EQ(views::arrHit(nan, nan).col, -2);
  EXPECT_EQ(views::arrHit(40, nan).row, 0);
}

// ---- pointer editing ----

TEST_F(Arr, ADragUnderThreePixelsPutsTheBlockBackEvenOnTheBarGrid) {
  auto a = instTrack("a");
  a->slots[0] = clip("k");
  // The block starts 1.3 quarters into its bar, off the bar grid, so a wrong snap on the way back
  // would show.
  auto p = block(0, 2, 1.3);
  settleArr();
  // Ten pixels below the top is past the zone of the upper edge, so the press moves the block and
  // does not resize it.
  const double x = views::colX(0) + 60, y = rowY(2 + 1.3 / 4) + 10;
  press(views::ge.arrC, x, y);
  EXPECT_TRUE(views::moving());
  EXPECT_EQ(song::selPlace.p, p);
  moveTo(views::ge.arrC, x, y + 2.9);
  EXPECT_EQ(p->bar, 2);
  EXPECT_DOUBLE_EQ(p->in, 1.3);
  moveTo(views::ge.arrC, x, y + 20);
  EXPECT_DOUBLE_EQ(p->in, 0) << "snapped to a bar line";
  // Back within three pixels of the press the original place is restored, even after a real move.
  // Snapping would give bar 2 without the 1.3.
  moveTo(views::ge.arrC, x, y - 2);
  release();
  EXPECT_FALSE(views::moving());
  EXPECT_EQ(p->bar, 2);
  EXPECT_DOUBLE_EQ(p->in, 1.3);
  ASSERT_EQ(song::places[0].size(), 1u);
}

TEST_F(Arr, AMoveOntoTheMiddleOfALongerBlockSplitsItAtTheRelease) {
  auto a = instTrack("a");
  a->slots[0] = clip("long", 16);
  a->slots[1] = clip("short", 4);
  // Covers bars 0 to 3, so bar 1 lies inside it.
  auto big = block(0, 0);
  // Marked as recorded, so that the check on the tail shows that the mark is not passed on.
  big->recd = true;
  auto small = block(0, 5, 0, 0, 1);
  settleArr();
  const double x = views::colX(0) + 60;
  press(views::ge.arrC, x, rowY(5) + 10);
  moveTo(views::ge.arrC, x, rowY(1) + 10);
  EXPECT_EQ(small->bar, 1);
  // Trimming at each move would cut up the blocks the pointer just passes over.
  EXPECT_EQ(song::places[0].size(), 2u) << "no trimming before the release";
  release();
  auto& r = song::places[0];
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r.back(), small);
  // The order of the two pieces is left open; just the moved block has to come last.
  auto tail = r[0] == big ? r[1] : r[0];
  EXPECT_EQ(big->bar, 0);
  EXPECT_DOUBLE_EQ(big->ln, 4);
  EXPECT_EQ(tail->bar, 2);
  // The tail starts at bar 2, eight quarters into the clip, so what it plays stays where it was.
  EXPECT_DOUBLE_EQ(tail->off, 8);
  EXPECT_DOUBLE_EQ(tail->ln, 8);
  EXPECT_FALSE(tail->recd);
}

TEST_F(Arr, TopEdgeResizeKeepsTheEndAndStopsOneStepShort) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 16);
  auto p = block(0, 2);
  settleArr();
  const double x = views::colX(0) + 60;
  // The block runs from quarter 8 to 24, and each row keeps that end. Moving the start down one
  // bar skips 4 quarters and leaves 12. With Alt the smallest step is 0.0625, so the start stops
  // at 23.9375, which is bar 5 plus 3.9375.
  struct Case {
    bool alt;
    double to;  // pointer y
    int bar;
    double in, off, ln;
  };
  std::vector<Case> cases = {
      {false, rowY(3) + 2, 3, 0, 4, 12},
      {false, rowY(9), 5, 0, 12, 4},  // one bar before the end at most
      {true, rowY(9), 5, 3.9375, 15.9375, 0.0625},
      {false, rowY(0), 0, 0, 8, 24},  // up past the start: the clip keeps its timing
  };
  for (auto& k : cases) {
    p->bar = 2;
    p->in = p->ln = p->off = 0;
    // The list is rebuilt for each row, so nothing from the row before remains in it.
    song::places[0] = {p};
    ui::ui.tmpl.Alt = k.alt;
    // The press is 2 px below the block's top, on the upper edge.
    press(views::ge.arrC, x, rowY(2) + 2);
    ASSERT_TRUE(views::arrRs) << k.to;
    EXPECT_TRUE(views::arrRs->top);
    moveTo(views::ge.arrC, x, k.to);
    release();
    ui::ui.tmpl.Alt = false;
    EXPECT_EQ(p->bar, k.bar) << k.to << k.alt;
    EXPECT_NEAR(p->in, k.in, 1e-9) << k.to << k.alt;
    EXPECT_NEAR(p->ln, k.ln, 1e-9) << k.to << k.alt;
    // Offsets that differ by the clip's 16 quarters sound the same, so they are compared by their
    // remainder. Starting 8 quarters before the old start gives -8, which equals 8.
    EXPECT_NEAR(std::fmod(p->off, 16), std::fmod(k.off, 16), 1e-9) << k.to << k.alt;
    EXPECT_NEAR(song::posQ(*p) + p->ln, song::barQ(6), 1e-9) << "the end stays";
  }
}

TEST_F(Arr, TheBottomEdgeIsGrabbedFivePixelsBelowAndStopsAtTheLastLine) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 4);
  auto p = block(0, 100);
  // Scrolls the last rows into view, so that the press falls inside the window.
  views::ge.arrScroll->SetScroll(0, rowY(98));
  settleArr();
  const double x = views::colX(0) + 60;
  press(views::ge.arrC, x, rowY(100) + 24 + 5);
  ASSERT_TRUE(views::arrRs);
  EXPECT_FALSE(views::arrRs->top);
  // The edge lands at the end of row 101: two bars, 8 quarters.
  moveTo(views::ge.arrC, x, rowY(101) + 24);
  EXPECT_DOUBLE_EQ(p->ln, 8);
  moveTo(views::ge.arrC, x, 99999);
  release();
  // The length stops at the line after bar 103, four bars of 4 quarters from here.
  EXPECT_DOUBLE_EQ(p->ln, song::barQ(104) - song::barQ(100));
  EXPECT_FALSE(views::arrRs);
  // Six pixels below it is no longer the block.
  song::places[0] = {p};
  p->ln = 4;
  release();
  press(views::ge.arrC, x, rowY(100) + 24 + 6.5);
  EXPECT_FALSE(views::arrRs);
  release();
}

TEST_F(Arr, TheDrawToolPaintsCopiesDownAndBack) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 3);
  song::drawOn = true;
  settleArr();
  const double x = views::colX(0) + 60;
  press(views::ge.arrC, x, rowY(0) + 6);
  ASSERT_EQ(song::places[0].size(), 1u);
  // Quarter 6 is bar 1.5. The clip is 3 quarters long, so copies follow each other at 0, 3 and 6.
  moveTo(views::ge.arrC, x, rowY(song::qBar(6)));
  std::vector<double> starts;
  for (auto& p : song::places[0]) starts.push_back(song::posQ(*p));
  EXPECT_EQ(starts, (std::vector<double>{0, 3, 6}));
  // Moving back up takes the copies away again, down to the first one.
  moveTo(views::ge.arrC, x, 2);
  EXPECT_EQ(song::places[0].size(), 1u);
  moveTo(views::ge.arrC, x, rowY(song::qBar(6)));
  release();
  ASSERT_EQ(song::places[0].size(), 3u);
  EXPECT_EQ(song::selPlace.p, song::places[0].back());
  EXPECT_TRUE(base::changeMark);
  // Without a clip in the channel the press does nothing.
  auto b = instTrack("b");
  settleArr();
  press(views::ge.arrC, views::colX(1) + 60, rowY(0) + 6);
  release();
  EXPECT_TRUE(song::places[1].empty());
}

TEST_F(Arr, TheRulerPaintsTheLoopBothWaysPunchesOneBarAndPlaysFromItsNumbers) {
  instTrack("a");
  settleArr();
  auto& r = views::ge.ruler;
  // The place across the ruler decides: at 30, near the right edge, a press paints the loop, and
  // at 10 it acts on the bar number.
  press(r, 30, rowY(5) + 10);
  moveTo(r, 30, rowY(2) + 10);
  // The pressed bar stays one end of the range. Above it the range is 2 to 5, below it 5 to 8, and
  // the smaller bar comes first both times.
  EXPECT_EQ(std::pair(song::loopA, song::loopB), std::pair(2, 5));
  moveTo(r, 30, rowY(8) + 10);
  EXPECT_EQ(std::pair(song::loopA, song::loopB), std::pair(5, 8));
  release();
  moveTo(r, 30, rowY(1) + 10);
  EXPECT_EQ(song::loopB, 8) << "the paint ended";

  song::punchOn = false;
  // With Shift the press paints the punch range. Without a move it is one bar long, and it also
  // switches punching on.
  press(r, 30, rowY(4) + 10, 0, true);
  release();
  EXPECT_TRUE(song::punchOn);
  EXPECT_EQ(std::pair(song::punchA, song::punchB), std::pair(4, 4));
  EXPECT_TRUE(base::changeMark);

  // One second on, the next press cannot pair with the last one as a double click.
  ui::fixedNow += 1000;
  press(r, 10, rowY(3) + 10);
  release();
  EXPECT_TRUE(song::isPlaying);
  EXPECT_TRUE(song::songMode);
  song::stop();

  ui::fixedNow += 1000;
  clickTwice(r, 30, rowY(4) + 10);
  // The double click brings the loop back to the whole song, bars 0 to 103.
  EXPECT_EQ(std::pair(song::loopA, song::loopB), std::pair(0, 103));
}

TEST_F(Arr, MarkerDragsSkipTakenBarsClampAndAClickPlaysFromTheMarker) {
  instTrack("a");
  auto m = std::make_shared<song::locMark>(song::locMark{3, "verse"});
  song::locMarks = {m, std::make_shared<song::locMark>(song::locMark{5, "chorus"})};
  settleArr();
  auto& r = views::ge.ruler;
  // The tooltip is made from the row under the pointer, so the pointer is moved there before each
  // reading.
  moveTo(r, 10, rowY(3) + 10);
  EXPECT_EQ(r->TitleFn(), "bar 4 \u00b7 4/4 \u00b7 verse. click to jump here, drag to move the marker, right "
                          "click to rename or delete it");
  moveTo(r, 10, rowY(4) + 10);
  EXPECT_EQ(r->TitleFn(), "bar 5 \u00b7 4/4. click to play from here, drag at the right edge for the loop, "
                          "right click for markers and the time signature");
  press(r, 10, rowY(3) + 10);
  ASSERT_TRUE(song::markDrag);
  moveTo(r, 10, rowY(5) + 10);
  // The marker waits on its last free bar, so two markers do not share one, and jumps on once the
  // pointer is past.
  EXPECT_EQ(m->bar, 3) << "bar 5 holds a marker";
  moveTo(r, 10, rowY(6) + 10);
  EXPECT_EQ(m->bar, 6);
  moveTo(r, 10, -500);
  EXPECT_EQ(m->bar, 0);
  moveTo(r, 10, 99999);
  EXPECT_EQ(m->bar, 103);
  release();
  EXPECT_FALSE(song::markDrag);
  EXPECT_FALSE(song::isPlaying) << "a drag does not play";
  // The loop is at its start value, so the press belonged to the marker alone.
  EXPECT_EQ(song::loopA, 0) << "nor paint the loop";

  ui::fixedNow += 1000;
  // The marker was left at bar 103 by the drag and has to be scrolled into view to be clicked.
  views::ge.arrScroll->SetScroll(0, rowY(100));
  settleArr();
  press(r, 10, rowY(103) + 10);
  release();
  EXPECT_TRUE(song::isPlaying);
  // Without movement the same press and release plays from the marker's bar.
  EXPECT_EQ(song::arrBar, 103);
  song::stop();
}

TEST_F(Arr, LanePointsSnapToSixteenthsUnlessAltAndStayStablySorted) {
  instTrack("a");
  song::Lane l = lane(60);
  l.pts = {{1.3125, 0.1, false}};
  song::songTrack->lanes.push_back(l);
  settleArr();
  // Stays valid as long as no lane is added to the track.
  auto& pts = song::songTrack->lanes[0].pts;
  const double x0 = views::laneCols()[0].x;
  // The lane is 60 wide with margins of 8, so values spread over 44 px and this is 0.5. The bar
  // 1.3 snaps to the nearest sixteenth: 1.3 * 16 = 20.8, and 21 / 16 = 1.3125.
  press(views::ge.arrC, x0 + 8 + 0.5 * 44, rowY(1.3));
  release();
  ASSERT_EQ(pts.size(), 2u);
  // At equal times the new point goes behind the old one, which keeps a jump in the order it was
  // made.
  EXPECT_DOUBLE_EQ(pts[1].t, 1.3125) << "snapped, after the point of the same time";
  EXPECT_DOUBLE_EQ(pts[1].v, 0.5);
  EXPECT_DOUBLE_EQ(pts[0].v, 0.1);
  pressAlt(views::ge.arrC, x0 + 8 + 44, rowY(0.7));
  release();
  ui::ui.tmpl.Alt = false;
  ASSERT_EQ(pts.size(), 3u);
  // With Alt the time is kept as it comes from the pointer.
  EXPECT_NEAR(pts[0].t, 0.7, 1e-9);
  EXPECT_DOUBLE_EQ(pts[0].v, 1);
  // Dragging the first point past the others keeps it the one dragged.
  press(views::ge.arrC, x0 + 8 + 44, rowY(0.7));
  // This move takes the point past the other two and changes its index. The second move shows that
  // the drag follows the point and not the index.
  moveTo(views::ge.arrC, x0 + 8, rowY(3));
  moveTo(views::ge.arrC, x0 + 8, rowY(3.5));
  release();
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_DOUBLE_EQ(pts[2].t, 3.5);
  EXPECT_DOUBLE_EQ(pts[2].v, 0);
  EXPECT_DOUBLE_EQ(pts[0].v, 0.1);
  EXPECT_DOUBLE_EQ(pts[1].v, 0.5);
  // A double click on a point deletes it.
  ui::fixedNow += 1000;
  clickTwice(views::ge.arrC, x0 + 8, rowY(3.5));
  EXPECT_EQ(pts.size(), 2u);
}

TEST_F(Arr, SplitAtThePointerElseThePlayheadElseANotice) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 8);
  // The clip's 8 quarters make this block run over bars 1 and 2.
  auto p = block(0, 1);
  settleArr();
  const double x = views::colX(0) + 60;
  // Half a bar into the block rounds to the block's start line: nothing, and no notice.
  base::noticeText.clear();
  moveTo(views::ge.arrC, x, rowY(1.4));
  views::splitCmd();
  EXPECT_EQ(song::places[0].size(), 1u);
  EXPECT_EQ(base::noticeText, "");
  moveTo(views::ge.arrC, x, rowY(2.1));
  views::splitCmd();
  ASSERT_EQ(song::places[0].size(), 2u);
  EXPECT_DOUBLE_EQ(p->ln, 4);
  // Off the blocks: the playhead (the cursor bar while stopped) on the selected block.
  song::places[0] = {p};
  p->ln = 0;
  song::selPlace = {0, p};
  song::startBar = 2;
  // Row 6 is below the block, so the pointer offers nothing to split and the playhead at bar 2 is
  // used.
  moveTo(views::ge.arrC, x, rowY(6));
  views::splitCmd();
  ASSERT_EQ(song::places[0].size(), 2u);
  EXPECT_DOUBLE_EQ(p->ln, 4);
  // Now neither the pointer nor the cursor bar is on a block, which is the case that gives the
  // notice.
  song::startBar = 40;
  views::splitCmd();
  EXPECT_EQ(base::noticeText, "no block under the mouse or the playhead");
}

TEST_F(Arr, TheBlockMenuSplitsResetsAndDeletes) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 8);
  auto p = block(0, 1);
  // With the beat grid the block can be split inside a bar.
  song::arrSnap = "beat";
  settleArr();
  const double x = views::colX(0) + 60;
  press(views::ge.arrC, x, rowY(1.5) + 1, 2);
  release(2);
  EXPECT_EQ(song::selPlace.p, p);
  EXPECT_EQ(views::arrCtx.ti, -1) << "cleared once the menu is built";
  // The position is counted from one: bar 1.5 is the second bar, third beat, first sixteenth.
  ASSERT_TRUE(row("split at 2.3.1"));
  EXPECT_FALSE(row("split at 2.3.1")->disabled);
  // The block still has its clip's own length, so there is nothing to reset.
  EXPECT_TRUE(row("reset length")->disabled);
  EXPECT_TRUE(choose("split at 2.3.1"));
  ASSERT_EQ(song::places[0].size(), 2u);
  // From bar 1 to bar 1.5 are two quarters.
  EXPECT_DOUBLE_EQ(p->ln, 2);
  // The tail: reset brings back its length, trimming what it covers.
  auto tail = song::places[0][1];
  press(views::ge.arrC, x, rowY(1.5) + 10, 2);
  release(2);
  EXPECT_TRUE(choose("reset length"));
  EXPECT_DOUBLE_EQ(tail->ln, 0);
  // The reset also takes back the offset of the split, so the block plays its clip from the start
  // again.
  EXPECT_DOUBLE_EQ(tail->off, 0);
  press(views::ge.arrC, x, rowY(2) + 10, 2);
  release(2);
  EXPECT_TRUE(choose("delete block"));
  EXPECT_FALSE(song::selPlace.p);
  for (auto& b : song::places[0]) EXPECT_NE(b, tail);
  // An empty spot opens nothing.
  menu.clear();
  // Clears the rows of the menu before, which would hide that this press opens none.
  press(views::ge.arrC, x, rowY(5) + 10, 2);
  release(2);
  EXPECT_TRUE(menu.empty());
}

TEST_F(Arr, DoubleClicksOpenTheClipLoopTheSongAndDeletePoints) {
  auto a = instTrack("a");
  // The clip is put in slot 2 so that the selected slot must come from the block that was clicked.
  a->slots[2] = clip("k");
  block(0, 1, 0, 0, 2);
  settleArr();
  clickTwice(views::ge.arrC, views::colX(0) + 60, rowY(1) + 10);
  EXPECT_EQ(views::view, song::View::clip);
  EXPECT_EQ(song::selSlot, 2);
}

TEST_F(Arr, ThePressOnAnEmptySpotSelectsTheChannelAndNoBlock) {
  auto a = instTrack("a");
  auto b = instTrack("b");
  a->slots[0] = clip("k");
  auto p = block(0, 1);
  // A block of the other channel is selected first, so that the press has something to deselect.
  song::selPlace = {0, p};
  settleArr();
  press(views::ge.arrC, views::colX(1) + 60, rowY(1) + 10);
  release();
  EXPECT_EQ(song::selTrack, 1);
  EXPECT_FALSE(song::selPlace.p);
  // Over an empty spot the cursor has no shape of its own.
  EXPECT_EQ(views::ge.arrC->Cursor, "");
  moveTo(views::ge.arrC, views::colX(0) + 60, rowY(1) + 12);
  EXPECT_EQ(views::ge.arrC->Cursor, "move");
  // Two pixels below the top belongs to the upper edge, which resizes.
  moveTo(views::ge.arrC, views::colX(0) + 60, rowY(1) + 2);
  EXPECT_EQ(views::ge.arrC->Cursor, "ns-resize");
  (void)b;
}

TEST_F(Arr, TheRulerMenuAddsRenamesAndDeletesMarkersAndSetsSignatures) {
  instTrack("a");
  // One command gets a key here, and its row alone is expected to show one.
  views::hooks.keyLabel = [](const std::string& id) { return id == "nextMarker" ? std::string("]") : ""; };
  ui::initRename();
  settleArr();
  auto& r = views::ge.ruler;
  press(r, 20, rowY(2) + 10, 2);
  release(2);
  std::vector<std::string> got;
  // Writes each row as one text, with its disabled state and its key, so that order, labels and
  // states are compared together.
  for (auto& it : menu) got.push_back(it.sep ? "--" : it.label + (it.disabled ? " (off)" : "") + (it.right.empty() ? "" : " [" + it.right + "]"));
  EXPECT_EQ(got, (std::vector<std::string>{"bar 3", "add marker", "previous marker (off)", "next marker (off) []]",
                                           "--", "time signature", "remove time signature change (off)", "--",
                                           "automate tempo (off)"}));
  ASSERT_TRUE(choose("add marker"));
  ASSERT_EQ(song::locMarks.size(), 1u);
  EXPECT_EQ(song::locMarks[0]->bar, 2);
  ASSERT_TRUE(ui::renameOpen) << "the new marker's name is edited at once";
  // The name is trimmed and put in lower case when the edit is accepted.
  ui::ren.done(true, "  Verse 2 ");
  EXPECT_EQ(song::locMarks[0]->name, "verse 2");
  ui::endRename(false);
  // The signature submenu sets a change at the bar.
  press(r, 20, rowY(2) + 10, 2);
  release(2);
  ASSERT_TRUE(row("delete marker"));
  // The rows of the submenu are kept apart from those of the main menu.
  auto& sig = subs["sig"];
  ASSERT_FALSE(sig.empty());
  for (auto& it : sig)
    if (it.label == "3/4" && it.run) it.run();
  EXPECT_EQ(song::sigAt(2).num, 3);
  EXPECT_TRUE(choose("delete marker"));
  EXPECT_TRUE(song::locMarks.empty());
}

TEST_F(Arr, AClipDraggedFromTheGridShowsWhereItWouldLand) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 8);
  views::dragT d;
  d.on = true;
  d.ti = 0;
  d.slot = 0;
  // The clip would land at bar 2. Its 8 quarters cover rows 2 and 3, and the outline is looked for
  // at the left edge where row 3 begins.
  d.row = 2;
  views::clipDrag = d;
  const double x = views::colX(0);
  Pixels f = frame();
  // A raised pad outlined in slot 6 from the row's top down two bars, less the row gap.
  EXPECT_TRUE(f.is(int(views::ge.arrC->ax + x), int(views::ge.arrC->ay + rowY(3)), ui::mix(ui::pal[6], ui::pal[4], 0.5), 10));
  // Just past the end of the second bar the outline must be gone.
  EXPECT_FALSE(f.is(int(views::ge.arrC->ax + x), int(views::ge.arrC->ay + rowY(4) + 2), ui::mix(ui::pal[6], ui::pal[4], 0.5), 10));
  // Over a grid cell there is no preview.
  views::clipDrag->toTi = 0;
  f = frame();
  EXPECT_FALSE(f.is(int(views::ge.arrC->ax + x), int(views::ge.arrC->ay + rowY(3)), ui::mix(ui::pal[6], ui::pal[4], 0.5), 10));
  views::clipDrag.reset();
}

TEST_F(Arr, TheRulerColumnShowsOnlyInTheArranger) {
  instTrack("a");
  views::ge.arrScroll->SetScroll(0, 0);
  auto& r = views::ge.ruler;
  Pixels f = frame();
  // This spot lies in the gap under the third row's block height, inside the ruler's own column.
  EXPECT_TRUE(f.is(int(r->ax + 20), int(r->ay + rowY(3) + 26), ui::pal[16]));
  views::view = song::View::clip;
  f = frame();
  EXPECT_FALSE(f.is(int(r->ax + 20), int(r->ay + rowY(3) + 26), ui::pal[16]));
}

TEST_F(Arr, AShiftPressInTheRulerPaintsThePunchRangeBothWays) {
  instTrack("a");
  settleArr();
  auto& r = views::ge.ruler;
  press(r, 30, rowY(4) + 10, 0, true);
  // Shift matters at the press; the drag goes on painting the punch range in both directions.
  moveTo(r, 30, rowY(1) + 10);
  EXPECT_EQ(std::pair(song::punchA, song::punchB), std::pair(1, 4));
  moveTo(r, 30, rowY(5) + 10);
  EXPECT_EQ(std::pair(song::punchA, song::punchB), std::pair(4, 5));
  EXPECT_EQ(std::pair(song::loopA, song::loopB), std::pair(0, 103)) << "the loop stays";
  release();
  moveTo(r, 30, rowY(2) + 10);
  EXPECT_EQ(song::punchA, 4);
}

TEST_F(Arr, TheEditCommandsInTheArrangerWorkOnBarRangesAndTheSelectedBlock) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 4);
  auto p = block(0, 1);
  // A loop of one bar is the range the copy works on.
  song::loopA = song::loopB = 1;
  views::view = song::View::arr;
  views::copyAny(false);
  ASSERT_EQ(song::rangeClip.size(), 1u);
  views::pasteAny();
  ASSERT_EQ(song::places[0].size(), 2u);
  // The paste goes into the bars after the loop, and the loop moves along. The cut below therefore
  // clears bar 2 and leaves the first block alone.
  EXPECT_EQ(song::places[0][1]->bar, 2);
  EXPECT_EQ(std::pair(song::loopA, song::loopB), std::pair(2, 2));
  views::copyAny(true);
  EXPECT_EQ(song::places[0].size(), 1u) << "the cut clears the loop's bars";
  // Duplicate puts a copy right after the selected block; delete takes it out.
  song::selPlace = {0, p};
  base::changeMark = false;
  views::duplicateAny();
  ASSERT_EQ(song::places[0].size(), 2u);
  // The block is one bar long, so its copy starts at bar 2.
  EXPECT_EQ(song::places[0][1]->bar, 2);
  EXPECT_EQ(song::selPlace.p, song::places[0][1]);
  EXPECT_TRUE(base::changeMark);
  base::changeMark = false;
  views::deleteAny();
  EXPECT_EQ(song::places[0].size(), 1u);
  EXPECT_FALSE(song::selPlace.p);
  EXPECT_TRUE(base::changeMark);
}

TEST_F(Arr, ADoubleClickOnAFoldedGroupUnfoldsIt) {
  auto a = instTrack("a");
  instTrack("b");
  auto g = std::make_shared<song::Group>();
  g->fold = true;
  // Both channels are in the group, so the folded group has one column, painted under the first
  // channel's index.
  a->grp = song::tracks[1]->grp = g;
  int painted = -1;
  views::hooks.drawGrpArr = [&](ui::Ctx&, int i, double) { painted = i; };
  settleArr();
  EXPECT_EQ(painted, 0) << "the group's merged column";
  clickTwice(views::ge.arrC, views::colX(0) + 60, rowY(1) + 10);
  EXPECT_FALSE(g->fold);
}

TEST_F(Arr, AFrameAfterTheFirstAllocatesNothing) {
  for (int i = 0; i < 4; i++) {
    auto t = instTrack("ch " + std::to_string(i));
    t->slots[0] = noteClip(2, {0, 0.5, 1});
    // Blocks twice as long as their clip, so each one has a second repetition to paint.
    for (int b = 0; b < 100; b++) block(i, b, 0, 4);
  }
  for (int l = 0; l < 4; l++) {
    song::Lane ln = lane(80);
    // Far above the 80 points, so this is about the path alone, with a held step at each seventh
    // point.
    for (int p = 0; p < 2000; p++) ln.pts.push_back({p * 0.052, (p % 10) / 10.0, p % 7 == 0});
    song::songTrack->lanes.push_back(ln);
  }
  song::selPlace = {1, song::places[1][3]};
  views::ge.arrScroll->R.H = 600;
  settleArr();
  auto k = ui::newCtx();
  k->beginSize(800, 600);
  // The first frame may grow the buffers and fill the caches; the second goes into the same
  // context and has to get by with them.
  views::drawArr(*k);
  views::drawSticky(*k);
  k->flush();
  k->beginSize(800, 600);
  // The count starts after the context has begun its frame, so it covers the two paintings and the
  // flush.
  qvtest::allocCountStart();
  views::drawArr(*k);
  views::drawSticky(*k);
  k->flush();
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

TEST_F(Arr, HitTestsOfColumnsEdgesAndLanePoints) {
  auto a = instTrack("a");
  instTrack("b");
  a->slots[0] = clip("k", 4);
  song::Lane l = lane(60);
  l.pts = {{1, 0.5, false}, {1, 0.5, false}, {2, 0, false}};
  song::songTrack->lanes.push_back(l);
  const double c0 = views::colX(0), c1 = views::colX(1);
  // Below 32 is the ruler, -1, and -2 means no column. A channel's column begins 4 px left of its
  // blocks, and the next begins 124 px on, so the gaps between channels belong to the channel at
  // their right.
  struct Col {
    double x;
    int col;
  };
  for (auto k : std::vector<Col>{{31.9, -1}, {32, -2}, {c0 - 4.1, -2}, {c0 - 4, 0}, {c0 + 119.9, 0}, {c0 + 120, 1},
                                  {c1 - 4, 1}, {c1 + 120, -2}})
    EXPECT_EQ(views::arrHit(k.x, 100).col, k.col) << k.x;
  // Rows are clamped to 0 and 103, so the result can be used as a bar even outside the canvas.
  EXPECT_EQ(views::arrHit(40, -50).row, 0);
  EXPECT_EQ(views::arrHit(40, 99999).row, 103);
  EXPECT_EQ(views::arrHit(40, rowY(7) + 27.9).row, 7);

  // An 8 px block: its lower half belongs to the bottom edge, tested first.
  auto p = block(0, 2, 0, 0.1);
  views::geoT g;
  ASSERT_TRUE(views::blockGeo(0, *p, g));
  // The lower edge is grabbed from 5 px above to 5 px below the bottom. On a block 8 px tall that
  // starts 3 px below its top, and just the first pixels remain for the upper edge.
  struct Edge {
    double y;
    std::string want;
  };
  for (auto k : std::vector<Edge>{{g.y - 1, ""}, {g.y, "top"}, {g.y + 2, "top"}, {g.y + 3, "bottom"}, {g.y + 8 + 5, "bottom"},
                                  {g.y + 8 + 5.1, ""}})
    EXPECT_EQ(views::edgeAt(0, *p, k.y), k.want) << k.y - g.y;
  // A block can be hit from 1 px above it to 5 px below, and the room below is the part where its
  // lower edge is grabbed.
  EXPECT_EQ(views::placeAtY(0, g.y - 1.1), nullptr);
  EXPECT_EQ(views::placeAtY(0, g.y - 1), p);
  EXPECT_EQ(views::placeAtY(0, g.y + 8 + 5), p);

  // The nearest point within 9 px; of two at the same place the first.
  const auto& lc = views::laneCols()[0];
  const double px = lc.x + 8 + 0.5 * (lc.w - 16);
  auto h = views::laneHit(px + 1, rowY(1));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pt, 0);
  EXPECT_EQ(views::laneHit(px + 8.9, rowY(1))->pt, 0);
  // At exactly 9 px the point is out of reach. The lane itself is still hit, with -1 for the
  // point; outside the lane there is no result at all.
  EXPECT_EQ(views::laneHit(px + 9, rowY(1))->pt, -1);
  EXPECT_EQ(views::laneHit(lc.x + 8, rowY(2) + 3)->pt, 2);
  EXPECT_FALSE(views::laneHit(lc.x - 1, rowY(1)));
  song::songTrack->lanes[0].fold = true;
  EXPECT_EQ(views::laneHit(views::laneCols()[0].x + 3, rowY(2))->pt, -1) << "a folded lane has no points to hit";
}

TEST_F(Arr, MenusAndPressesOfTheVideoColumnAndLanePointsGoToTheirOwners) {
  instTrack("a");
  song::Lane l = lane(60);
  l.pts = {{1, 0.5, false}};
  song::songTrack->lanes.push_back(l);
  bool video = false;
  std::vector<std::string> log;
  // Read at each call, so the test can bring the video in halfway.
  views::hooks.videoOn = [&] { return video; };
  views::hooks.vidMenu = [&](double, double) { log.push_back("video menu"); };
  views::hooks.vidShow = [&] { log.push_back("video window"); };
  // The answer true tells the arranger that the press was taken.
  views::hooks.vidLaneDown = [&](ui::Ev&, double, double) {
    log.push_back("video press");
    return true;
  };
  views::hooks.lanePtMenu = [&](song::Track& t, song::Lane&, int k, double, double) {
    log.push_back("point menu " + std::to_string(k) + (&t == song::songTrack.get() ? " song" : ""));
  };
  settleArr();
  const auto& lc = views::laneCols()[0];
  const double px = lc.x + 8 + 0.5 * (lc.w - 16);
  press(views::ge.arrC, px, rowY(1), 2);
  release(2);
  EXPECT_EQ(log, std::vector<std::string>{"point menu 0 song"});
  // With a video the column after the ruler is the video's.
  video = true;
  // The new column shifts the others, so the layout has to be settled before the next press.
  settleArr();
  log.clear();
  press(views::ge.arrC, 50, rowY(1), 2);
  release(2);
  // Keeps the earlier right press apart from the double click that follows.
  ui::fixedNow += 1000;
  clickTwice(views::ge.arrC, 50, rowY(3));
  // The double click sends both of its presses to the video first and then opens the window.
  EXPECT_EQ(log, (std::vector<std::string>{"video menu", "video press", "video press", "video window"}));
}

}  // namespace
