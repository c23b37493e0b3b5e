// Overlay scroll bars (geometry, fading, thumb drags) and snapping wheel scroll (axis lock,
// glides to cell boundaries, momentum tails), driven through the element tree.
#include <cmath>

#include "paint.h"
#include "ui/scroll.h"

struct Scroll : PaintFixture {
  ui::ElP pane, sc;
  ui::cbarsP bars;
  ui::snapSP snap;
  std::vector<std::string> paneDowns;
  void SetUp() override {
    PaintFixture::SetUp();
    ui::fadeOn = ui::snapOn = true;
    pane = box(ui::ui.body, 0, 0, 800, 600, "pane");
    sc = box(pane, 20, 30, 400, 200, "grid");
    sc->Scroll = true;
    sc->CW = sc->CH = 2000;
    bars = ui::customBars(sc, [] { return 36.0; });
    bars->upd();
    pane->Listen("pointerdown", [this](ui::Ev& e) { paneDowns.push_back(std::to_string(e.Button)); });
    ui::ui.layoutDone();
  }
  void TearDown() override {
    ui::fadeOn = ui::snapOn = true;
    PaintFixture::TearDown();
  }
  void snapping() {
    snap = ui::snapScroll(sc, [] { return std::pair{124.0, 44.0}; });
    move(100, 100);
  }
  // Lets the gesture's quiet timer run, then the whole glide.
  void settle() {
    ui::fixedNow += 90;
    ui::runTimers();
    ui::fixedNow += 140;
    snap->tick();
  }
};

TEST_F(Scroll, BarsSitInsideTheEdgesAndHideWithoutRange) {
  EXPECT_EQ(bars->h->Class, "cbar");
  EXPECT_EQ(bars->h->Parent, pane.get());
  EXPECT_EQ(pane->Kids.back(), bars->v);
  const ui::Rect& h = bars->h->R;
  EXPECT_EQ(h.X, 20 + 36);
  EXPECT_EQ(h.Y, 30 + 200 - 7);
  EXPECT_EQ(h.W, 400 - 36 - 8);
  EXPECT_EQ(h.H, 6);
  EXPECT_NEAR(bars->th, 356.0 * 364 / 1964, 1e-9);
  const ui::Rect& v = bars->v->R;
  EXPECT_EQ(v.X, 20 + 400 - 7);
  EXPECT_EQ(v.Y, 30);
  EXPECT_EQ(v.H, 192);
  EXPECT_EQ(bars->tv, 24);  // 192 x 200 / 2000 is below the least thumb
  struct Case {
    double cw, ch;
    bool hShown, vShown;
  };
  for (auto c : std::vector<Case>{{401, 201, false, false},
                                  {402, 202, true, true},
                                  {100, 2000, false, true},
                                  {2000, 50, true, false}}) {
    sc->CW = c.cw;
    sc->CH = c.ch;
    bars->upd();
    EXPECT_EQ(!bars->h->Hidden, c.hShown) << c.cw;
    EXPECT_EQ(!bars->v->Hidden, c.vShown) << c.ch;
  }
}

TEST_F(Scroll, OpacityFadesAfterTheLastScroll) {
  struct Case {
    bool fade, active;
    double live, age, want;
  };
  double t = ui::fixedNow;
  for (auto c : std::vector<Case>{{true, false, 0, 0, 0},
                                  {true, true, 0, 0, 1},
                                  {true, false, 1, 1999, 1},
                                  {true, false, 1, 2300, 0.5},
                                  {true, false, 1, 2600, 0},
                                  {true, false, 1, 9000, 0},
                                  {false, false, 0, 0, 1}}) {
    ui::fadeOn = c.fade;
    double live = c.live == 0 ? 0 : t - c.age;
    EXPECT_NEAR(ui::barAlpha(c.active, live), c.want, 1e-9) << c.age;
  }
}

TEST_F(Scroll, ThumbsShowAfterAScrollOrWhileHovered) {
  auto thumbAlpha = [&](const Pixels& p) { return p.at(415, 40)[3]; };  // top of the vertical bar
  EXPECT_EQ(thumbAlpha(paint(800, 600)), 0);  // never scrolled
  sc->SetScroll(0, 1);
  sc->SetScroll(0, 0);
  Pixels shown = paint(800, 600);
  EXPECT_TRUE(shown.is(415, 40, ui::pal[12]));
  EXPECT_EQ(shown.at(415, 100)[3], 0);  // the track itself is not painted
  ui::fixedNow += 2300;
  EXPECT_NEAR(thumbAlpha(paint(800, 600)), 128, 4);
  ui::fixedNow += 400;
  EXPECT_EQ(thumbAlpha(paint(800, 600)), 0);
  move(415, 100);  // hovering the bar
  EXPECT_EQ(thumbAlpha(paint(800, 600)), 255);
  move(100, 100);
  ui::fadeOn = false;
  EXPECT_EQ(thumbAlpha(paint(800, 600)), 255);
}

TEST_F(Scroll, DraggingAThumbFollowsThePointer) {
  // Vertical: the thumb runs 168 pixels for 1800 of range.
  move(415, 40);
  down();
  EXPECT_TRUE(bars->dragV);
  move(415, 40 + 84);
  EXPECT_NEAR(sc->SY, 900, 1e-9);
  move(415, 2000);
  EXPECT_EQ(sc->SY, 1800);  // clamped by the element
  up();
  EXPECT_FALSE(bars->dragV);
  EXPECT_TRUE(paneDowns.empty());
  // Horizontal.
  sc->SetScroll(0, 0);
  move(60, 225);
  down();
  EXPECT_TRUE(bars->dragH);
  move(110, 225);
  EXPECT_NEAR(sc->SX, 1600 * 50 / (356 - bars->th), 1e-9);
  up();
  EXPECT_FALSE(bars->dragH);
}

TEST_F(Scroll, PressesBesideTheThumbOrWithOtherButtonsDoNotScroll) {
  move(415, 150);  // on the track below the thumb
  down();
  move(415, 190);
  up();
  EXPECT_EQ(sc->SY, 0);
  EXPECT_FALSE(bars->dragV);
  EXPECT_TRUE(paneDowns.empty());  // stopped all the same
  move(415, 40);
  down(2);
  move(415, 100);
  up(2);
  EXPECT_EQ(sc->SY, 0);
  EXPECT_EQ(paneDowns, (std::vector<std::string>{"2"}));
}

TEST_F(Scroll, AGestureGlidesToTheNearestBoundaryInItsDirection) {
  snapping();
  wheel(0, 100);
  EXPECT_EQ(sc->SY, 100);  // at once
  ui::fixedNow += 90;
  ui::runTimers();
  EXPECT_TRUE(snap->anim);
  EXPECT_EQ(snap->to, 132);  // 100 lies 27 % into its cell
  ui::fixedNow += 70;
  snap->tick();
  EXPECT_NEAR(sc->SY, 100 + 0.875 * 32, 1e-9);
  ui::fixedNow += 70;
  snap->tick();
  EXPECT_EQ(sc->SY, 132);
  EXPECT_FALSE(snap->anim);
  EXPECT_TRUE(snap->axis.empty());

  struct Case {
    double start, dy, want;
  };
  for (auto c : std::vector<Case>{{132, 5, 132},      // less than 15 % on: back
                                  {132, 10, 176},     // further: on to the next
                                  {132, -5, 132},     // less than 15 % back: forward again
                                  {132, -10, 88},     // further back: the boundary before
                                  {1780, 10, 1800}}) {  // never past the end
    sc->SetScroll(0, c.start);
    wheel(0, c.dy);
    settle();
    EXPECT_EQ(sc->SY, c.want) << c.start << " " << c.dy;
  }
}

TEST_F(Scroll, EachGestureKeepsToOneAxis) {
  snapping();
  wheel(50, 60);
  EXPECT_EQ(sc->SX, 0);
  EXPECT_EQ(sc->SY, 60);
  wheel(100, 0);  // still the vertical gesture: the horizontal part is dropped
  EXPECT_EQ(sc->SX, 0);
  settle();
  EXPECT_EQ(sc->SY, 88);
  wheel(100, 0);
  EXPECT_EQ(sc->SX, 100);
  settle();
  EXPECT_EQ(sc->SX, 124);
  // Shift turns a vertical wheel sideways when it carries no horizontal part.
  sc->SetScroll(0, 0);
  wheel(0, 100, true);
  EXPECT_EQ(sc->SX, 100);
  EXPECT_EQ(sc->SY, 0);
}

TEST_F(Scroll, WithoutSnappingTheWheelStillKeepsToOneAxis) {
  ui::snapOn = false;
  snapping();
  wheel(30, 100);
  wheel(80, 0);
  settle();
  EXPECT_EQ(sc->SY, 100);
  EXPECT_EQ(sc->SX, 0);
  EXPECT_FALSE(snap->anim);
}

TEST_F(Scroll, CtrlWheelIsLeftToOthers) {
  snapping();
  bool seenPrevented = true;
  pane->Listen("wheel", [&](ui::Ev& e) { seenPrevented = e.prevented; });
  wheel(0, 100, false, true);
  EXPECT_FALSE(seenPrevented);
  EXPECT_TRUE(snap->axis.empty());
  EXPECT_TRUE(ui::timers.empty());
}

TEST_F(Scroll, MomentumSnapsEarlyAndSwallowsItsTail) {
  snapping();
  for (double d : {20.0, 30.0, 20.0, 10.0}) wheel(0, d);
  EXPECT_EQ(sc->SY, 80);
  EXPECT_FALSE(snap->lock);
  wheel(0, 6);  // below a quarter of the peak: snap now
  EXPECT_TRUE(snap->lock);
  EXPECT_TRUE(snap->anim);
  EXPECT_EQ(snap->to, 88);
  for (double d : {5.0, 4.0, 3.0}) wheel(0, d);
  EXPECT_EQ(sc->SY, 86);  // the tail moved nothing
  wheel(0, 20);           // a fresh push
  EXPECT_FALSE(snap->lock);
  EXPECT_EQ(sc->SY, 106);
  // The wheel of the element itself never scrolls it a second time.
  EXPECT_EQ(sc->SX, 0);
}
