// The video lane: block, thumbnails and playhead painted, the gestures, the tooltip, the menu and
// its typed start bar and offset.
#include "fix.h"
#include "ui/kit.h"
#include "views/arr.h"

namespace {

// The pixel shows the colour at some coverage over black (the lane's flat fill) or transparency.
bool tint(const Pixels& p, int x, int y, const std::string& colour) {
  auto a = p.at(x, y);
  ui::rgba c = ui::parseColor(colour);
  // Compares the brightest components to get the coverage k, then scales the whole colour by it.
  // For #00c0ff a pixel of (0, 96, 128) gives k = 128 / 255, about 0.5, and an expected (0, 96,
  // 128), so it matches.
  double cm = std::max({c.r, c.g, c.b}) * 255, am = std::max({a[0], a[1], a[2]});
  // Black would divide by zero. A pixel below 30 percent of the brightness is refused, because
  // close to black the tolerance of 14 would let nearly any colour match.
  if (cm <= 0 || am < 0.3 * cm) return false;
  double k = am / cm;
  return std::abs(a[0] - c.r * 255 * k) <= 14 && std::abs(a[1] - c.g * 255 * k) <= 14 && std::abs(a[2] - c.b * 255 * k) <= 14;
}
// Any of the columns x0..x1 at row y shows the colour.
bool tintRow(const Pixels& p, int x0, int x1, int y, const std::string& colour) {
  // Both ends are included, so callers can allow for an outline that falls between two columns.
  for (int x = x0; x <= x1; x++)
    if (tint(p, x, y, colour)) return true;
  return false;
}

struct Lane : vt::Video {
  void SetUp() override {
    Video::SetUp();
    // The same height as the image in lane(), and no scrolling, so a song position's y is the same
    // in the lane and in the pixels.
    views::ge.arrScroll->R.H = 600;
    views::ge.arrScroll->SY = 0;
    song::bpm = song::baseBpm = 120;
  }
  Pixels lane() {
    // A new image for each call, so nothing painted earlier can satisfy a later check.
    img = std::make_unique<plat::Image>(80, 600);
    c->begin(*img);
    video::drawVidLane(*c);
    // The drawing must be finished before the pixels are read back.
    c->flush();
    Pixels p;
    p.w = 80;
    p.h = 600;
    p.px.resize(80 * 600 * 4);
    img->readPixels(p.px.data());
    return p;
  }
  ui::Ev ev(bool shift = false, bool alt = false) {
    ui::Ev e;
    e.Shift = shift;
    e.Alt = alt;
    return e;
  }
  // The pointer's canvas y for a song position (the inverse of the arranger's qAtY).
  static double yOf(double q) { return 4 + 28 * song::qBar(q); }
};

TEST_F(Lane, TheBlockTheMissingBlockAndThePlayhead) {
  vtest::testPalette();
  ui::pal[4] = "#00c0ff";
  video::vidStart(file("gone.mp4"), 2, 0);  // missing: a one-bar block in slot 3
  // Puts the playhead on the third bar's line, y 4 + 28 * 2 = 60.
  video::vidPosQ = song::barQ(2);
  Pixels p = lane();
  EXPECT_TRUE(tintRow(p, 35, 37, 4 + 28 * 2 + 10, ui::pal[3])) << "the outline, flat skin";
  EXPECT_TRUE(p.is(56, 4 + 28 * 2 + 10, ui::pal[7])) << "the background fill";
  // The one-bar block runs from y 60 to 88, so the fifth bar, sampled at y 126, must be free of
  // it.
  EXPECT_FALSE(tintRow(p, 35, 37, 4 + 28 * 4 + 10, ui::pal[3]));
  // Read at x 33, left of the outline's columns 35 to 37, so the two cannot be confused.
  EXPECT_TRUE(p.is(33, 4 + 28 * 2, ui::pal[5])) << "the playhead";
  // Playing in song mode the playhead is slot 3.
  song::isPlaying = song::songMode = true;
  p = lane();
  song::isPlaying = song::songMode = false;
  EXPECT_TRUE(p.is(33, 4 + 28 * 2, ui::pal[3]));
  // A video found on disk: slot 4, slot 5 hovered, slot 6 while dragged.
  video::vid->missing = false;
  struct Case {
    bool hover, drag;
    int slot;
  } cases[] = {{false, false, 4}, {true, false, 5}, {true, true, 6}};
  // The last row has both flags set, which shows that dragging wins over hovering.
  for (auto& c : cases) {
    video::laneHover = c.hover;
    if (c.drag) video::laneDrag = std::make_unique<video::dragT>();
    p = lane();
    EXPECT_TRUE(tintRow(p, 35, 37, 4 + 28 * 2 + 10, ui::pal[size_t(c.slot)])) << c.slot;
    video::laneDrag.reset();
  }
  // A block that starts before the song is drawn from the top margin.
  video::laneHover = false;
  video::vid->bar = 0;
  // One second is half a bar at 120 bpm, so the block's true top lies 14 pixels above the first
  // bar line.
  video::vid->off = -1;
  p = lane();
  EXPECT_TRUE(tintRow(p, 40, 40, 3, ui::pal[4]) || tintRow(p, 40, 40, 4, ui::pal[4]) || tintRow(p, 40, 40, 5, ui::pal[4]));
}

TEST_F(Lane, ThumbnailsFillTheirBoxesAndTheRowsAskForTheirKeys) {
  vtest::testPalette();
  ui::pal[4] = "#00c0ff";
  std::string f = mp4("lane.mp4", 6, "160x90");
  video::vidOpen(f);
  video::vid->off = -1;  // the first row shows time 1 s at the song start
  ASSERT_TRUE(waitReady());
  // Keys of the rows covered: 120 bpm, 2 s a bar: rows 0..2 show 1 s, 3 s and 5 s.
  ASSERT_TRUE(waitFor([&] {
    // Painting is what asks for the thumbnails, so the lane is painted again on each try. The keys
    // count half seconds: 1 s, 3 s and 5 s give 2, 6 and 10. The next row would be at 7 s, past
    // the end of the 6 s clip, and asks for nothing.
    lane();
    return video::vid->thImg.count(2) && video::vid->thImg.count(6) && video::vid->thImg.count(10);
  }));
  {
    // The list is read under the thumbnails' lock because their work runs beside the test.
    std::lock_guard<std::mutex> l(video::vid->th->mu);
    EXPECT_EQ(video::vid->th->want, (std::vector<int64_t>{2, 6, 10}));
  }
  Pixels p = lane();
  // Inside the box (38, top, 36, bottom - top) of row 1 the thumbnail's pixels, outside not.
  int y = 4 + 28 + 12;
  EXPECT_EQ(p.at(56, y)[3], 255);
  EXPECT_FALSE(p.is(56, y, ui::pal[7]));
  EXPECT_TRUE(tintRow(p, 35, 37, y, ui::pal[4])) << "the block's outline stays beside it";
}

TEST_F(Lane, GesturesAsATable) {
  video::vidStart(file("gone.mp4"), 0, 0);
  video::vid->missing = false;
  // The file does not exist, so the missing mark is cleared and the length set by hand to get a
  // block of 32 quarters.
  video::vid->inf.dur = 16;  // 8 bars at 120 bpm
  // A plain drag rounds to whole bars and counts from where the press was. Alt changes the offset
  // instead, one quarter being 0.5 s. A press at quarter 40 lies past the block's end at 32 and
  // scrubs without shift.
  struct Case {
    const char* what;
    double fromQ, toQ;
    bool shift, alt;
    int bar;
    double off;
    bool moved, scrub;
  } cases[] = {
      {"1.6 bars down moves 2", 2, 2 + 4 * 1.6, false, false, 2, 0, true, false},
      {"1.4 bars down moves 1", 2, 2 + 4 * 1.4, false, false, 1, 0, true, false},
      {"above bar 1 stops there", 2, -50, false, false, 0, 0, false, false},
      {"below bar 104 stops there", 2, 9999, false, false, 103, 0, true, false},
      {"alt one quarter nudges 0.5 s", 2, 3, false, true, 0, 0.5, true, false},
      {"shift scrubs", 2, 10, true, false, 0, 0, false, true},
      {"a press below the block scrubs", 40, 50, false, false, 0, 0, false, true},
  };
  for (auto& c : cases) {
    // Each row starts from the same place, since a drag moves the video relative to where it was.
    video::vid->bar = 0;
    video::vid->off = 0;
    auto e = ev(c.shift, c.alt);
    ASSERT_TRUE(video::vidLaneDown(e, 50, yOf(c.fromQ)));
    EXPECT_EQ(video::laneDrag->scrub, c.scrub) << c.what;
    EXPECT_TRUE(video::vidLaneMove(e, 50, yOf(c.toQ)));
    EXPECT_EQ(video::vid->bar, c.bar) << c.what;
    EXPECT_NEAR(video::vid->off, c.off, 1e-12) << c.what;
    // A scrub leaves the video alone and moves the song's start bar: quarter 10 gives bar 2,
    // quarter 50 bar 12.
    if (c.scrub) EXPECT_EQ(song::startBar, std::clamp(int(std::floor(song::qBar(std::clamp(c.toQ, 0.0, 1e9)))), 0, 103)) << c.what;
    // The release reports whether the video was moved. Dragging above bar 1 ends where it began,
    // so it reports false.
    EXPECT_EQ(video::vidLaneUp(), c.moved) << c.what;
    EXPECT_FALSE(video::laneDrag);
  }
  // Without a drag nothing is handled.
  auto e = ev();
  EXPECT_FALSE(video::vidLaneMove(e, 50, 100));
}

TEST_F(Lane, AScrubPressWhilePlayingJumpsSongPlayOnly) {
  video::vidStart(file("gone.mp4"), 0, 0);
  song::isPlaying = true;
  song::songMode = true;
  auto e = ev(true);
  // One quarter into the bar, to show that the jump goes to the bar that holds the pointer.
  video::vidLaneDown(e, 50, yOf(song::barQ(6) + 1));
  EXPECT_EQ(song::jumpBar, 6);
  video::vidLaneUp();
  // Cleared by hand, otherwise the check after the second press would see the first jump.
  song::jumpBar = -1;
  song::songMode = false;
  video::vidLaneDown(e, 50, yOf(song::barQ(9)));
  EXPECT_EQ(song::jumpBar, -1);
  video::vidLaneUp();
  song::isPlaying = false;
}

TEST_F(Lane, HoverTooltipAndCursor) {
  video::vidStart(file("holiday.mp4"), 4, 0);
  video::vid->missing = false;
  auto e = ev();
  // x 20 is left of the video's column, so the hover is not taken and there is no tooltip.
  EXPECT_FALSE(video::vidLaneHover(e, 20, 100));
  EXPECT_FALSE(video::laneHover);
  EXPECT_EQ(video::vidLaneTip(), "");
  EXPECT_TRUE(video::vidLaneHover(e, 50, yOf(song::barQ(4) + 1)));
  EXPECT_EQ(views::ge.arrC->Cursor, "move");
  // Far below the block the lane still takes the hover, but there is nothing to move there, so the
  // cursor goes back to the default.
  EXPECT_TRUE(video::vidLaneHover(e, 50, yOf(song::barQ(20))));
  EXPECT_EQ(views::ge.arrC->Cursor, "");
  // Bars count from 0 inside and from 1 in the text, so bar 4 reads as 5.
  EXPECT_EQ(video::vidLaneTip(),
            "video holiday.mp4 at bar 5. drag to move by bars, alt drag to nudge, shift drag to scrub, double click for the video window, right click for more");
  // The offset is shown only when it is not zero.
  video::vid->off = -1.25;
  video::vid->missing = true;
  EXPECT_EQ(video::vidLaneTip(), "video holiday.mp4 at bar 5 -1.25 s. the file is missing, right click to replace it");
}

TEST_F(Lane, MenuRowsAndTheirActions) {
  // Wide enough to force the header to be shortened to 220.
  std::string longName(80, 'w');
  video::vidStart(file(longName + ".mp4"), 0, 0);
  std::vector<video::vRow> got;
  std::function<void(const std::string&)> act;
  // Stands in for the menu: it keeps the rows and the callback, so the test can choose a row by
  // its act string.
  video::hooks.openMenu = [&](std::vector<video::vRow> r, std::function<void(const std::string&)> a, double, double) {
    got = std::move(r);
    act = std::move(a);
  };
  video::vidMenu(100, 200);
  // Must stop the test on failure, as the checks below index up to row 12.
  ASSERT_EQ(got.size(), 13u);
  EXPECT_TRUE(got[0].header);
  EXPECT_EQ(got[0].label.substr(got[0].label.size() - 2), "..");
  EXPECT_LE(ui::textW(got[0].label, {false, 11, 0.02}), 220);
  std::vector<std::string> labels, acts;
  for (auto& r : got) {
    labels.push_back(r.sep ? "-" : r.label);
    acts.push_back(r.act);
  }
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.end()),
            (std::vector<std::string>{"hide video window", "dock video window", "small", "medium", "large", "-",
                                      "start bar...", "offset in seconds...", "extract audio to new channel", "-",
                                      "replace video...", "remove video"}));
  EXPECT_EQ(acts[1], "show");
  EXPECT_EQ(acts[12], "del");
  // Row 4 is "medium", the size in use before anything is chosen, and row 5 is "large".
  EXPECT_TRUE(got[4].on);
  EXPECT_FALSE(got[5].on);
  EXPECT_TRUE(got[9].disabled) << "the file is missing";
  act("s2");
  EXPECT_EQ(video::win.size, 2);
  act("dock");
  EXPECT_TRUE(video::win.docked);
  // The same act shows and hides. The window was visible, as the "hide" label says, so this hides
  // it.
  act("show");
  EXPECT_FALSE(video::win.shown);
  // Cleared so that the check at the end proves the removal itself marked the song as changed.
  base::changeMark = false;
  act("del");
  EXPECT_FALSE(video::vid);
  EXPECT_TRUE(base::changeMark);
}

TEST_F(Lane, TypedBarsAndOffsets) {
  video::vidStart(file("gone.mp4"), 4, 0);
  // All rows work on one video, so refused text must leave the value of the row before: 103 stays
  // to the end. Typed bars count from 1 and are limited to 1..104. A number too long for an
  // integer is limited too, not refused.
  struct Bar {
    const char* text;
    bool ok;
    int bar;
  } bars[] = {{"0", true, 0}, {"-7", true, 0}, {" 12 ", true, 11}, {"500", true, 103},
              {"99999999999999999999999", true, 103}, {"1.5", false, 103}, {"x", false, 103}, {"", false, 103}};
  for (auto& b : bars) {
    EXPECT_EQ(video::vidTypedBar(b.text), b.ok) << b.text;
    EXPECT_EQ(video::vid->bar, b.bar) << b.text;
  }
  // Offsets are limited to 36000 and rounded to thousandths, so 0.0005 becomes 0.001. 1e400 is too
  // big for a double but still a number, so it is limited, while the words inf and nan are
  // refused.
  struct Off {
    const char* text;
    bool ok;
    double off;
  } offs[] = {{"99999", true, 36000}, {"-1.23456", true, -1.235}, {"0.0005", true, 0.001}, {"inf", false, 0.001},
              {"nan", false, 0.001},  {"1e400", true, 36000},     {"abc", false, 36000},   {"2.5", true, 2.5}};
  for (auto& o : offs) {
    EXPECT_EQ(video::vidTypedOff(o.text), o.ok) << o.text;
    EXPECT_DOUBLE_EQ(video::vid->off, o.off) << o.text;
  }
  EXPECT_EQ(video::shortNum(2.5), "2.5");
  EXPECT_EQ(video::shortNum(0.001), "0.001");
  EXPECT_EQ(video::shortNum(-36000), "-36000");
}

TEST_F(Lane, LabelsShortenByCharacters) {
  EXPECT_EQ(video::fitLbl("short", 220), "short");
  std::string s = video::fitLbl("ééééééééééééééééééééééééééééééééééééééééééééééé", 60);
  EXPECT_EQ(s.substr(s.size() - 2), "..");
  // Each letter here takes two bytes, so an odd count would mean a cut through the middle of one.
  EXPECT_EQ((s.size() - 2) % 2, 0u) << "no character is split";
  EXPECT_LE(ui::textW(s, {false, 11, 0.02}), 60);
  // Even when nothing fits, one character stays in front of the dots, so the result can be wider
  // than asked.
  EXPECT_EQ(video::fitLbl("wwwwwwww", 1), "w..");
}

}  // namespace
