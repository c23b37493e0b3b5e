// The video window: its placing, buttons, clock, messages, tooltips, pointer handling, the
// painted plate, picture and scrub bar, and the File menu's rows.
#include "fix.h"
#include "ui/kit.h"

namespace {

// Pixels in the rectangle where one channel leads: text of a saturated colour over the grey plate.
int lead(const Pixels& p, int x0, int y0, int x1, int y1, bool r, bool g, bool b) {
  // The rectangle excludes its right and bottom edges.
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      auto a = p.at(x, y);
      // The weakest chosen channel is compared with the strongest of the others. Pure blue asked
      // for as blue gives 255 against 0 and counts; a grey pixel has equal channels and cannot
      // pass the margin of 50.
      int lo = 255, hi = 0;
      for (int k = 0; k < 3; k++) {
        bool on = k == 0 ? r : k == 1 ? g : b;
        if (on) lo = std::min(lo, a[size_t(k)]);
        else hi = std::max(hi, a[size_t(k)]);
      }
      n += lo > hi + 50;
    }
  return n;
}

// Adds a video without a decoder and a way to paint the window into an image and read it back.
struct Win : vt::Video {
  // A video of the given size whose player is left out: the window's geometry needs only `inf`.
  void fake(int w, int h, double dur = 0) {
    video::vidStart(file("none.mp4"), 0, 0);
    // Starting on a file that does not exist sets the missing flag. It is cleared so that menu and
    // window treat the video as present.
    video::vid->missing = false;
    video::vid->inf.w = w;
    video::vid->inf.h = h;
    video::vid->inf.dur = dur;
  }
  // Paints the element into an image of its own size, with fractions cut: a height of 249.5 gives
  // 249 rows.
  Pixels shot(ui::El& e, bool docked) {
    img = std::make_unique<plat::Image>(int(e.R.W), int(e.R.H));
    c->begin(*img);
    video::vidPaint(*c, e, docked);
    // The drawing has to be flushed into the image before the pixels are read.
    c->flush();
    Pixels p;
    p.w = int(e.R.W);
    p.h = int(e.R.H);
    p.px.resize(size_t(p.w) * size_t(p.h) * 4);
    img->readPixels(p.px.data());
    return p;
  }
};

TEST_F(Win, ClockTextsAsATable) {
  // Hundredths are cut, not rounded: 59.999 stays 0:59.99. Yet 2.3 * 100 is 229.99999999999997 in
  // doubles, so a bare cut would show 29 hundredths where 30 are wanted. Minutes run on past 60,
  // and NaN reads as zero.
  struct Case {
    double t;
    const char* want;
  } cases[] = {{83.456, "1:23.45"}, {5.2, "0:05.20"}, {3.5, "0:03.50"}, {3660, "61:00.00"},
               {2.3, "0:02.30"},    {0, "0:00.00"},  {-3.5, "-0:03.50"}, {59.999, "0:59.99"},
               {NAN, "0:00.00"}};
  for (auto& c : cases) EXPECT_EQ(video::vidClock(c.t), c.want) << c.t;
}

TEST_F(Win, FloatingPlaceAspectAndDocking) {
  fake(1920, 1080);
  // Medium size is 360 wide. The picture gets 344 of that, 193.5 high at 16:9, and 56 px of bars
  // and margins make 249.5. Unplaced, the window stands 32 px off the right edge: 1440 - 360 - 32
  // = 1048.
  auto r = video::vidFloatR(1440, 900);
  EXPECT_EQ(r.w, 360);
  EXPECT_EQ(r.x, 1048);
  EXPECT_EQ(r.y, 96);
  EXPECT_DOUBLE_EQ(r.h, 249.5);
  // The ratio is held between 0.5 and 3: 90 by 360 would be 0.25 and 360 by 90 would be 4. A size
  // that is not known yet falls back to 16:9.
  struct Asp {
    int w, h;
    double want;
  } asp[] = {{90, 360, 0.5}, {360, 90, 3}, {0, 90, 16.0 / 9}, {640, 480, 4.0 / 3}};
  for (auto& a : asp) {
    video::vid->inf.w = a.w;
    video::vid->inf.h = a.h;
    EXPECT_DOUBLE_EQ(video::vidAspect(), a.want) << a.w << "x" << a.h;
  }
  // A position dragged past the right edge stays inside.
  video::win.posSet = true;
  video::win.x = 5000;
  video::win.y = -40;
  r = video::vidFloatR(1440, 900);
  EXPECT_EQ(r.x, 1440 - 360);
  EXPECT_EQ(r.y, 0);

  // Creates the floating and the docked element, which the placing calls below show, hide and
  // move.
  video::vidBuild(ui::ui.body);
  video::win.docked = true;
  // The call returns the width left for the rest. Of 1000 px the docked window takes 360 + 16 and
  // a gap of 16, which leaves 608. At 500 it shrinks to 164 so that 320 remain. At 490 it would
  // get 154, so it is hidden and the whole width is given back.
  struct Dock {
    double w, left, cw;
    bool shown;
  } docks[] = {{1000, 608, 376, true}, {500, 500 - 164 - 16, 164, true}, {490, 490, 0, false}};
  for (auto& d : docks) {
    double left = video::vidDockCut(100, d.w, 500);
    EXPECT_EQ(left, d.left) << d.w;
    EXPECT_EQ(!video::dockEl->Hidden, d.shown) << d.w;
    if (d.shown) {
      EXPECT_EQ(video::dockEl->R.W, d.cw);
      // The docked window ends flush with the right end of the area, which starts at 100.
      EXPECT_EQ(video::dockEl->R.X, 100 + d.w - d.cw);
      EXPECT_EQ(video::dockEl->R.Y, 72);
    }
  }
  video::win.docked = false;
  EXPECT_EQ(video::vidDockCut(0, 1000, 500), 1000);
  EXPECT_TRUE(video::dockEl->Hidden);
  video::vidPlace(1440, 900);
  EXPECT_FALSE(video::floatEl->Hidden);
  // After closing, the next placing call is what hides the floating window.
  video::vidClose();
  video::vidPlace(1440, 900);
  EXPECT_TRUE(video::floatEl->Hidden);
}

TEST_F(Win, ButtonsRunLeftwardsAndTheSizeCycles) {
  fake(160, 90, 3);
  video::vidBuild(ui::ui.body);
  // Places are counted from the right edge: hide ends 8 px inside it, at 352, and each further
  // button ends 4 px left of the one before.
  auto b = video::vidBtns(false, 360);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].id, "hide");
  EXPECT_EQ(b[1].label, "m");
  EXPECT_EQ(b[2].label, "dock");
  EXPECT_DOUBLE_EQ(b[0].x + b[0].w, 352);
  EXPECT_DOUBLE_EQ(b[1].x + b[1].w, b[0].x - 4);
  EXPECT_DOUBLE_EQ(b[2].x + b[2].w, b[1].x - 4);
  // A button is as wide as its label plus 14 px, so a test that clicks has to take the places from
  // this list.
  EXPECT_DOUBLE_EQ(b[0].w, ui::textW("hide", {true, 11, 0.02}) + 14);
  EXPECT_EQ(video::vidBtns(true, 360)[2].label, "float");

  auto& e = *video::floatEl;
  e.R = {0, 0, 360, 249.5};
  e.ax = e.ay = 0;
  e.ak = 1;
  std::string labels;
  // Starts at small and reads the label before each click. The fourth reading shows the wrap from
  // large back to small.
  video::win.size = 0;
  for (int i = 0; i < 4; i++) {
    labels += video::vidBtns(false, 360)[1].label;
    ui::Ev ev;
    ev.X = b[1].x + 2;
    ev.Y = 10;
    video::vidPaneDown(e, ev, false);
    // The press is marked as handled, so it goes no further.
    EXPECT_TRUE(ev.stopped);
  }
  EXPECT_EQ(labels, "smls");
  // Tooltips by where the pointer is.
  struct Tip {
    // The heights pick the zones: 10 is the title bar, 240 the bar with the time, 100 the picture.
    double x, y;
    const char* want;
  } tips[] = {{b[0].x + 1, 10, "hide the video window. file > video window shows it again"},
              {b[1].x + 1, 10, "window size: small, medium or large"},
              {b[2].x + 1, 10, "dock the video window right of the clip grid and arranger"},
              {20, 10, "drag to move the video window, double click to dock it"},
              {20, 240, "drag to scrub the video. while playing, a click jumps to that bar"},
              {20, 100, "the frame at the playhead. right click for video options"}};
  for (auto& t : tips) {
    // The tooltip goes by the last pointer place kept in the pane's state, not by an event.
    video::pane.x = t.x;
    video::pane.y = t.y;
    EXPECT_EQ(video::vidPaneTip(e, false), t.want) << t.x << "," << t.y;
  }
  video::pane.x = 20;
  video::pane.y = 10;
  EXPECT_EQ(video::vidPaneTip(e, true), "double click to float the video window");
  // The dock button docks and shows; hide hides.
  ui::Ev d;
  d.X = b[2].x + 1;
  d.Y = 10;
  video::vidPaneDown(e, d, false);
  EXPECT_TRUE(video::win.docked);
  ui::Ev h;
  h.X = b[0].x + 1;
  h.Y = 10;
  video::vidPaneDown(e, h, false);
  EXPECT_FALSE(video::win.shown);
}

TEST_F(Win, TheTimeBarScrubsOnlyWithADuration) {
  // With no duration there is no scale for the bar: a press starts no scrub and each place on it
  // means time 0.
  fake(160, 90, 0);
  video::vidBuild(ui::ui.body);
  auto& e = *video::floatEl;
  e.R = {0, 0, 360, 249.5};
  e.ak = 1;
  ui::Ev ev;
  ev.X = 300;
  ev.Y = 240;
  video::vidPaneDown(e, ev, false);
  EXPECT_FALSE(video::pane.scrub);
  EXPECT_EQ(video::vidBarT(e, 300), 0);
  video::vid->inf.dur = 10;
  // The bar starts after the clock text and ends 12 px before the edge. The width comes from a
  // fixed text, so the running digits do not shift it.
  double x0 = 8 + ui::textW("00:00.00 / 00:00.00", {true, 11, 0.02}) + 12, x1 = 360 - 12;
  EXPECT_DOUBLE_EQ(video::vidBarT(e, x0), 0);
  // Past the right end the time stops at the duration.
  EXPECT_DOUBLE_EQ(video::vidBarT(e, x1 + 50), 10);
  EXPECT_NEAR(video::vidBarT(e, (x0 + x1) / 2), 5, 1e-9);
  video::vidPaneDown(e, ev, false);
  EXPECT_TRUE(video::pane.scrub);
  // Stopped: the scrub moves the cursor bar to the video time's bar (140 bpm, bar 1 anchor).
  double t = video::vidBarT(e, 300);
  EXPECT_NEAR(video::scrubQ, video::vidQAt(t), 1e-9);
  // Playing the clip grid: a click does nothing.
  song::isPlaying = true;
  song::songMode = false;
  // The next click is at another place, so a scrub would change both values.
  double q = video::scrubQ;
  int sb = song::startBar;
  ev.X = 200;
  video::vidPaneDown(e, ev, false);
  EXPECT_EQ(video::scrubQ, q);
  EXPECT_EQ(song::startBar, sb);
  // The transport is global state and would leak into later tests.
  song::isPlaying = false;
}

TEST_F(Win, DraggingTheFloatingWindowStoresWholePixelsInside) {
  fake(1920, 1080, 10);
  video::vidBuild(ui::ui.body);
  auto& e = *video::floatEl;
  e.R = {100, 100, 360, 249.5};
  e.ax = e.ay = 100;
  e.ak = 1;
  ui::Ev ev;
  // The press is 20 px right of the window's corner and 10 px below it. That distance is kept
  // through the drag: a pointer at 320.4, 90.6 gives 300.4, 80.6, stored as 300 and 81.
  ev.X = 120;
  ev.Y = 110;
  video::vidPaneDown(e, ev, false);
  ASSERT_TRUE(video::pane.drag);
  // With the capture the moves keep coming when the pointer leaves the window, as the rows below
  // need.
  ASSERT_TRUE(e.HasCapture());
  struct Case {
    double X, Y, x, y;
  } cases[] = {{320.4, 90.6, 300, 81}, {5000, 90, 800 - 360, 80}, {-300, -300, 0, 0}};
  for (auto& c : cases) {
    ev.X = c.X;
    ev.Y = c.Y;
    video::vidPaneMove(e, ev);
    EXPECT_EQ(video::win.x, c.x) << c.X;
    EXPECT_EQ(video::win.y, c.y) << c.Y;
    EXPECT_TRUE(video::win.posSet);
  }
}

TEST_F(Win, MessagesAsATable) {
  video::vidStart(file("gone.mp4"), 0, 0);
  EXPECT_EQ(video::vidMessage(), "file not found");
  // A scripted player: ready with its info, or with an error.
  struct Case {
    bool ready;
    std::string err;
    // The end has a tolerance of one frame: at 25 per second a film of 10 s counts as over past
    // 10.04, so 10.05 is ended and 10.03 is not.
    double time, dur, fps;
    const char* want;
  } cases[] = {
      {false, "", 0, 0, 0, "loading"},
      {true, media::vidNothing, 0, 0, 0, "no video in this file"},
      {true, "the file can not be decoded", 0, 0, 0, "can not play this video"},
      {true, "", -3.5, 10, 25, "starts in 0:03.50"},
      {true, "", 10.05, 10, 25, "ended"},
      {true, "", 10.03, 10, 25, ""},
      {true, "", 5, 10, 25, ""},
  };
  for (auto& c : cases) {
    video::vidStart(file("gone.mp4"), 0, 0);
    // The missing flag goes before the player's state, so it must be cleared for the rows to reach
    // that state.
    video::vid->missing = false;
    video::vid->pl = std::make_shared<media::vidPlayer>();
    video::vid->pl->ready = c.ready;
    video::vid->pl->err = c.err;
    video::vid->pl->inf.dur = c.dur;
    video::vid->pl->inf.fps = c.fps;
    video::vidTime = c.time;
    EXPECT_EQ(video::vidMessage(), c.want) << c.want;
  }
}

TEST_F(Win, ThePaintedWindowShowsTitleBarsPictureAndKnob) {
  vtest::testPalette();
  // A plain grey has equal channels, so the plate itself adds nothing to the counts of coloured
  // text.
  ui::pal[8] = "#808080";
  std::string p = mp4("colour bars.mp4", 3, "320x180");
  video::vidOpen(p);
  ASSERT_TRUE(waitReady());
  video::vidBuild(ui::ui.body);
  auto& e = *video::floatEl;
  e.R = {0, 0, 360, 249.5};
  video::vidFrameTick({}, 0, 0);
  ASSERT_TRUE(waitFor([] { return video::vidImage() != nullptr; }));
  // Set after the tick, which computes the time from the song position and would overwrite it. 1.5
  // of 3 seconds puts the knob at half the bar.
  video::vidTime = 1.5;
  Pixels px = shot(e, false);
  // The title, left in the bar, and no button hovered: their labels in slot 5.
  EXPECT_GT(lead(px, 12, 5, 80, 25, false, false, true), 10);
  auto b = video::vidBtns(false, 360);
  EXPECT_GT(lead(px, int(b[0].x), 5, int(b[0].x + b[0].w), 25, false, false, true), 5);
  // The knob at half the bar in slot 6, the progress in slot 5 left of it, the track after it.
  double x0 = ui::textW("00:00.00 / 00:00.00", {true, 11, 0.02}) + 20, v = 360 - 12 - x0;
  // The knob's centre is rounded to a whole pixel, and one pixel left of that is still inside it.
  int kx = int(std::floor(x0 + v * 0.5 + 0.5)) - 1;
  EXPECT_TRUE(px.is(kx, 249 - 19 + 2, ui::pal[6]));
  EXPECT_TRUE(px.is(int(x0) + 3, 249 - 15 + 1, ui::pal[5]));
  EXPECT_TRUE(px.is(kx + 10, 249 - 15 + 1, ui::pal[4]));
  // testsrc2's picture fills the area's width (16:9 fitted into 344 x 193.5): its middle row is
  // coloured, not the area's background.
  auto mid = px.at(180, 30 + 96);
  EXPECT_EQ(mid[3], 255);
  EXPECT_FALSE(px.is(180, 126, ui::pal[7]));
  // Song play paints the knob in slot 3.
  song::isPlaying = song::songMode = true;
  px = shot(e, false);
  // Cleared before the pixel check, so that a failure there leaves no running transport behind.
  song::isPlaying = song::songMode = false;
  EXPECT_TRUE(px.is(kx, 249 - 19 + 2, ui::pal[3]));
  // A message in slot 9 instead of the picture.
  video::vidTime = -3.5;
  px = shot(e, false);
  EXPECT_GT(lead(px, 8, 30, 352, 223, true, false, true), 20);
}

TEST_F(Win, TheFileMenuRows) {
  // The first row is a separator. With no video the window, audio and remove rows are disabled and
  // adding is the one thing on offer.
  auto r = video::vidFileItems();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(r[0].sep);
  EXPECT_EQ(r[1].label, "add video...");
  EXPECT_FALSE(r[1].disabled);
  EXPECT_TRUE(r[2].disabled);
  EXPECT_TRUE(r[3].disabled);
  EXPECT_TRUE(r[4].disabled);
  for (size_t i = 1; i < 5; i++) EXPECT_TRUE(r[i].two);
  fake(160, 90);
  r = video::vidFileItems();
  EXPECT_EQ(r[1].label, "replace video...");
  EXPECT_EQ(r[2].label, "video window");
  EXPECT_TRUE(r[2].on);
  EXPECT_FALSE(r[3].disabled);
  r[2].run();
  EXPECT_FALSE(video::win.shown);
  // The rows are built anew, because the list fetched before holds the old check mark.
  EXPECT_FALSE(video::vidFileItems()[2].on);
  // The fourth row is blocked while an extraction runs, and also while the file is missing.
  video::extracting = true;
  EXPECT_TRUE(video::vidFileItems()[3].disabled);
  video::extracting = false;
  video::vid->missing = true;
  EXPECT_TRUE(video::vidFileItems()[3].disabled);
  // Removing still works for a video whose file is gone.
  video::vidFileItems()[4].run();
  EXPECT_FALSE(video::vid);
}

}  // namespace
