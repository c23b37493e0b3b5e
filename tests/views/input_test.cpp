// The grid's listeners driven through the element tree with injected pointer input.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/settings.h"
#include "fix.h"

using namespace vtest;

namespace {

// bindGrid needs the elements that GridPane::SetUp makes, so it runs after it. TearDown stops a
// playing transport while the tracks still exist, since Views::TearDown clears them. Tests call
// settle before they click, because the canvases get their sizes from painting.
struct Input : GridPane {
  void SetUp() override {
    GridPane::SetUp();
    views::bindGrid();
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    GridPane::TearDown();
  }
  void clickAt(const ui::ElP& e, double x, double y, int b = 0) {
    press(e, x, y, b);
    release(b);
  }
  void moveTo(const ui::ElP& e, double x, double y) {
    ui::pt p = at(e, x, y);
    move(p.x, p.y);
  }
};

// The play corner is a toggle whose effect depends on the transport. When stopped, a press
// launches or stops at once; while it runs, a press writes queued, with -2 for a stop and the row
// number for a launch, and launched stays as it was until the boundary.
TEST_F(Input, ThePlayCornerLaunchesThenStopsAndOnlyQueuesWhilePlaying) {
  auto a = instTrack("a");
  auto b = instTrack("b");
  a->slots[2] = clip("k");
  b->slots[2] = clip("m");
  settle();
  double x0 = views::colX(0);
  clickAt(views::ge.grid, x0 + 10, 44 * 2 + 10);
  ASSERT_TRUE(a->launched);
  EXPECT_EQ(a->launched->slot, 2);
  ASSERT_TRUE(song::isPlaying) << "a launch starts the transport";
  clickAt(views::ge.grid, x0 + 10, 44 * 2 + 10);
  EXPECT_EQ(a->queued, -2) << "the second press stops the channel at the next boundary";
  // The point (19, 21) in the cell still belongs to the corner.
  clickAt(views::ge.grid, views::colX(1) + 19, 44 * 2 + 21);
  EXPECT_FALSE(b->launched);
  EXPECT_EQ(b->queued, 2);
  song::stop();
  // With launched left set, the next press would stop the channel instead of launching it.
  a->launched.reset();
  clickAt(views::ge.grid, x0 + 10, 44 * 2 + 10);
  ASSERT_TRUE(a->launched);
  song::stop();
  a->launched = song::Launched{2};
  clickAt(views::ge.grid, x0 + 10, 44 * 2 + 10);
  EXPECT_FALSE(a->launched) << "stopped at once while the transport is stopped";
  EXPECT_TRUE(a->stopped);
}

// The press selects the clip and arms a drag, and the drag turns on once the pointer is more than
// 4 px away. The target cell and the shift key are read at the release, so one gesture can end as
// a move, a copy or nothing. The clip's 8 quarters show as 2 bars in 4/4.
TEST_F(Input, AClipDragStartsPastFourPixelsAndMovesOrCopies) {
  auto a = instTrack("bass");
  auto b = instTrack("keys");
  auto k = clip("bass", 8);
  a->slots[0] = k;
  settle();
  double x0 = views::colX(0), x1 = views::colX(1);
  press(views::ge.grid, x0 + 50, 20);
  EXPECT_EQ(song::selSlot, 0);
  EXPECT_TRUE(views::dragging());
  ui::pt p0 = at(views::ge.grid, x0 + 50, 20);
  move(p0.x + 4, p0.y);
  EXPECT_FALSE(views::clipDrag->on) << "4 px is not a drag";
  move(p0.x + 4.1, p0.y);
  EXPECT_TRUE(views::clipDrag->on);
  EXPECT_TRUE(ui::ghostOn);
  EXPECT_EQ(ui::ghostText, "bass  2 bars");
  moveTo(views::ge.grid, x0 + 50, 20);
  EXPECT_EQ(ui::ghostText, "bass  2 bars") << "over its own cell";
  moveTo(views::ge.grid, x1 + 50, 44 + 20);
  EXPECT_EQ(ui::ghostText, "bass  2 bars  move");
  EXPECT_DOUBLE_EQ(ui::ghostX, ui::ui.px + 12);
  release();
  EXPECT_FALSE(views::dragging());
  EXPECT_FALSE(ui::ghostOn);
  // A move carries the same clip object over, which is why the pointers are equal; the copy
  // further down must be a different object.
  EXPECT_EQ(b->slots[1], k);
  EXPECT_FALSE(a->slots[0]);

  // Shift only at the release makes a copy.
  press(views::ge.grid, x1 + 50, 44 + 20);
  moveTo(views::ge.grid, x1 + 50, 44 * 3 + 20);
  EXPECT_EQ(ui::ghostText, "bass  2 bars  move");
  release(0, true);
  EXPECT_EQ(b->slots[1], k);
  ASSERT_TRUE(b->slots[3]);
  EXPECT_NE(b->slots[3], k);

  // A press and release without moving changes nothing more.
  press(views::ge.grid, x1 + 50, 44 * 3 + 20);
  release();
  EXPECT_TRUE(b->slots[1] && b->slots[3]);
  EXPECT_FALSE(views::dragging());
}

// The arranger gives the drop its bar, while the channel stays the clip's own, whatever column the
// pointer is over. Bars are 28 high below a margin of 4, so canvas y 210 is bar floor(206 / 28) =
// 7.
TEST_F(Input, ReleasedOverTheArrangerTheClipGoesIntoItsOwnChannel) {
  auto a = instTrack("a");
  instTrack("b");
  a->slots[0] = clip("k");
  settle();
  double x0 = views::colX(0);
  views::ge.arrScroll->SetScroll(0, 150);
  // at() reads the canvas's laid out position, so the scroll of 150 must be in it before the point
  // is worked out. Canvas y 210 then shows 60 below the top of the pane.
  ui::ui.layoutDone();
  press(views::ge.grid, x0 + 50, 20);
  // Over the second channel's column in the arranger, at bar 7.
  moveTo(views::ge.arrC, views::colX(1) + 40, 4 + 28 * 7 + 10);
  EXPECT_EQ(views::clipDrag->row, 7);
  EXPECT_EQ(views::view, song::View::arr);
  release();
  ASSERT_EQ(song::places[0].size(), 1u);
  EXPECT_EQ(song::places[0][0]->bar, 7);
  EXPECT_TRUE(song::places[1].empty());
  EXPECT_EQ(song::selPlace.p, song::places[0][0]);

  // Outside both scrollers nothing is placed.
  press(views::ge.grid, x0 + 50, 20);
  // The panes end at x 610, so this point lies beside both of them.
  move(790, 595);
  release();
  EXPECT_EQ(song::places[0].size(), 1u);
  EXPECT_FALSE(ui::ghostOn);
}

// One right button has two meanings in the header: on the name it starts a rename, elsewhere it
// opens the channel menu. Both select the channel first hit, here channel 1.
TEST_F(Input, HeaderRightClickRenamesOnTheNameElseOpensTheChannelMenu) {
  instTrack("drums");
  instTrack("bass");
  std::vector<int> menus;
  views::hooks.channelMenu = [&](int c, double, double) { menus.push_back(c); };
  settle();
  double x1 = views::colX(1);
  ui::renameTrack = -1;
  clickAt(views::ge.head, x1 + 10, 14, 2);
  EXPECT_EQ(ui::renameTrack, 1);
  EXPECT_EQ(song::selTrack, 1);
  EXPECT_TRUE(menus.empty());
  ui::renameTrack = -1;
  song::selTrack = 0;
  clickAt(views::ge.head, x1 + 80, 40, 2);
  EXPECT_EQ(menus, std::vector<int>{1});
  EXPECT_EQ(song::selTrack, 1);
  EXPECT_EQ(ui::renameTrack, -1);
  // The name's width is max(40, 8 + 7 per byte): 40 for "bass", 50 for "drums".
  EXPECT_TRUE(views::onHeadName(1, 40, 10));
  // "bass" gives 8 + 7 * 4 = 36, raised to the minimum of 40. "drums" gives 8 + 7 * 5 = 43, so 43
  // is still on the name and 43.1 is past it.
  EXPECT_FALSE(views::onHeadName(1, 41, 10));
  EXPECT_TRUE(views::onHeadName(0, 43, 10));
  EXPECT_FALSE(views::onHeadName(0, 43.1, 10));
  EXPECT_FALSE(views::onHeadName(1, 10, 25));
}

// The marks are found from the lane's right edge r: close at r - 15, fold at r - 30 and the resize
// edge at r - 2. Close acts at the release, and only if the pointer is still on the mark. Each
// change of lanes is followed by settle, so that the next press meets the new layout.
TEST_F(Input, LaneMarksFoldCloseAndResize) {
  auto a = instTrack("a");
  a->lanes = {lane(120), lane(120)};
  settle();
  // This is a copy, because later calls to laneCols work the columns out anew. It stays valid
  // after the close, as the second lane, also 120 wide, moves into the first one's place.
  const auto lc = views::laneCols()[0];
  double r = lc.x + lc.w;
  // "×" pressed, released outside the mark: the lane stays.
  press(views::ge.head, r - 15, 10);
  moveTo(views::ge.head, r - 30, 10);
  release();
  EXPECT_EQ(a->lanes.size(), 2u);
  EXPECT_FALSE(base::changeMark);
  press(views::ge.head, r - 15, 10);
  release();
  EXPECT_EQ(a->lanes.size(), 1u);
  EXPECT_TRUE(base::changeMark);
  // "−" folds, a press on the folded strip unfolds.
  settle();
  press(views::ge.head, r - 30, 10);
  release();
  EXPECT_TRUE(a->lanes[0].fold);
  settle();
  press(views::ge.head, views::laneCols()[0].x + 5, 30);
  release();
  EXPECT_FALSE(a->lanes[0].fold);
  // Resizing stops at 56 and 480.
  settle();
  press(views::ge.head, r - 2, 30);
  // The width is the pointer's distance from the lane's left edge, rounded and held to 56 to 480.
  // Distance 10 gives 56, 900 gives 480 and 200.4 gives 200; the 2 px between the grab point and
  // the edge are not added.
  moveTo(views::ge.head, lc.x + 10, 30);
  EXPECT_DOUBLE_EQ(a->lanes[0].w, 56);
  moveTo(views::ge.head, lc.x + 900, 30);
  EXPECT_DOUBLE_EQ(a->lanes[0].w, 480);
  moveTo(views::ge.head, lc.x + 200.4, 30);
  EXPECT_DOUBLE_EQ(a->lanes[0].w, 200);
  release();
}

TEST_F(Input, AClearedProjectEndsTheLanePressesUnderWay) {
  // A lane's close mark or its resize edge held while the project is cleared: the release and the
  // moves after it touch nothing of the channels that went.
  struct Case {
    const char* what;
    double dx, y;
  } cases[] = {{"close", 15, 10}, {"resize", 2, 30}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    instTrack("a")->lanes = {lane(120), lane(120)};
    settle();
    const auto lc = views::laneCols()[0];
    const double r = lc.x + lc.w;
    press(views::ge.head, r - c.dx, c.y);
    // This must end the press under way, since the tracks and lanes it refers to are destroyed on
    // the next lines.
    views::projectCleared();
    song::tracks.clear();
    song::places.clear();
    moveTo(views::ge.head, r - 60, c.y);
    // Back on the mark, the release would count as a close if the press were still held.
    moveTo(views::ge.head, r - c.dx, c.y);
    release();
    EXPECT_TRUE(song::tracks.empty());
  }
}

// Two clicks on one cell with the clock pinned make a double click. The new clip takes its number
// from the row, counted from 1, and its length from the meter: two bars of 3/4 are 6 quarters.
TEST_F(Input, DoubleClickMakesANewClipButNotOnAFrozenChannel) {
  auto a = instTrack("a");
  auto fr = instTrack("f");
  fr->frozen = true;
  song::songNum = 3;
  song::songDen = 4;
  base::settings = base::newObj();
  base::settings->kv.push_back({"clipBars", 2.0});
  base::settings->kv.push_back({"clipEdo", 19.0});
  settle();
  double x0 = views::colX(0);
  clickAt(views::ge.grid, x0 + 50, 44 * 2 + 20);
  clickAt(views::ge.grid, x0 + 50, 44 * 2 + 20);
  ASSERT_TRUE(a->slots[2]);
  EXPECT_EQ(a->slots[2]->name, "clip 3");
  EXPECT_DOUBLE_EQ(a->slots[2]->q, 4.0 * 3 / 4 * 2);
  EXPECT_EQ(a->slots[2]->edo, 19);
  EXPECT_EQ(views::view, song::View::clip);
  EXPECT_EQ(song::selSlot, 2);
  clickAt(views::ge.grid, views::colX(1) + 50, 44 * 2 + 20);
  clickAt(views::ge.grid, views::colX(1) + 50, 44 * 2 + 20);
  EXPECT_FALSE(fr->slots[2]);
  // The new clip's tuning follows the setting as every other reader takes it: below 5 it is 12.
  struct Case {
    // The clip holds 0 for twelve steps, so both 12 and the too small 3 end as 0. A fraction is
    // cut, 31.7 to 31, and 5 is the smallest value taken as it is.
    double set;
    int edo;
  } cases[] = {{3, 0}, {12, 0}, {31.7, 31}, {5, 5}};
  int row = 3;
  for (auto& c : cases) {
    base::settings->Set("clipEdo", c.set);
    clickAt(views::ge.grid, x0 + 50, 44 * row + 20);
    clickAt(views::ge.grid, x0 + 50, 44 * row + 20);
    ASSERT_TRUE(a->slots[size_t(row)]) << c.set;
    EXPECT_EQ(a->slots[size_t(row)]->edo, c.edo) << c.set;
    row++;
  }
  // The settings are global and resetViews leaves them alone, so the test drops its own.
  base::settings.reset();
}

// The file dialog is an outside program found through PATH. A script of the same name in a
// directory put first on PATH answers in its place by printing the path of a small file, so the
// test runs without a desktop.
TEST_F(Input, DoubleClickOnAnAudioChannelOpensTheFileDialog) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("qv-zenity-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "loop.wav") << "RIFF";
    // The inner scope closes this stream, so the script is complete on disk before it is run.
    std::ofstream z(dir / "zenity");
    z << "#!/bin/sh\necho " << (dir / "loop.wav").string() << "\n";
  }
  std::filesystem::permissions(dir / "zenity", std::filesystem::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.string() + ":" + path).c_str(), 1);
  audioTrack("au");
  std::vector<std::string> got;
  views::hooks.loadAudio = [&](std::string name, std::string bytes, int c, int r) {
    got.push_back(name + " " + bytes + " " + std::to_string(c) + " " + std::to_string(r));
  };
  settle();
  clickAt(views::ge.grid, views::colX(0) + 50, 44 + 20);
  clickAt(views::ge.grid, views::colX(0) + 50, 44 + 20);
  // The answer arrives through the main queue, so the loop drains it every 10 ms. It leaves at the
  // first result and gives up after 3000 rounds, about 30 seconds.
  for (int i = 0; i < 3000 && got.empty(); i++) {
    base::drainMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::setenv("PATH", path.c_str(), 1);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(got, std::vector<std::string>{"loop.wav RIFF 0 1"});
}

// A drop is marked as handled even where no slot can take it; the loader hears of just the first
// of the four.
TEST_F(Input, DroppedFilesGoToAChannelSlotOnly) {
  auto g = std::make_shared<song::Group>();
  g->fold = true;
  instTrack("a");
  instTrack("g1")->grp = g;
  instTrack("g2")->grp = g;
  std::vector<std::string> got;
  views::hooks.loadAudios = [&](std::vector<ui::Drop> d, int c, int r) {
    got.push_back(d[0].Name + " " + std::to_string(c) + " " + std::to_string(r));
  };
  settle();
  auto drop = [&](double x, double y) {
    // The drop event takes its place from the pointer, so the pointer moves there first.
    moveTo(views::ge.grid, x, y);
    ui::Ev e = ui::ui.ev("drop");
    e.Drops = {ui::Drop{"kick.wav", {1, 2}}};
    ui::ui.dispatch(e, ui::ui.target(ui::ui.px, ui::ui.py), true);
    EXPECT_TRUE(e.prevented);
  };
  drop(views::colX(0) + 50, 44 * 3 + 20);
  drop(views::colX(1) + 50, 44 * 3 + 20);  // the folded group
  drop(views::colX(0) + 122, 44 * 3 + 20); // the gap after a column
  drop(views::colX(0) + 50, 44 * 3 + 42);  // the gap under a cell
  EXPECT_EQ(got, std::vector<std::string>{"kick.wav 0 3"});
}

// Mute and solo shut each other out: turning one on clears the other.
TEST_F(Input, FooterStopsMutesAndSolos) {
  auto a = instTrack("a");
  a->launched = song::Launched{0};
  settle();
  double x0 = views::colX(0);
  clickAt(views::ge.foot, x0 + 10, 16);
  EXPECT_FALSE(a->launched);
  EXPECT_TRUE(a->stopped);
  clickAt(views::ge.foot, x0 + 70, 16);
  EXPECT_TRUE(a->mute);
  clickAt(views::ge.foot, x0 + 100, 16);
  EXPECT_TRUE(a->solo);
  EXPECT_FALSE(a->mute) << "solo on clears mute";
  clickAt(views::ge.foot, x0 + 70, 16);
  EXPECT_TRUE(a->mute);
  EXPECT_FALSE(a->solo);
  // A hit on mute would turn it off and a hit on solo would clear it, so a mute that stays on
  // shows that these points are dead.
  for (double x : {x0 + 60, x0 + 91, x0 + 93.9}) clickAt(views::ge.foot, x, 16);
  EXPECT_TRUE(a->mute) << "the footer between the buttons is dead";
  a->launched = song::Launched{0};
  a->stopped = false;
  clickAt(views::ge.stopC, 10, 16);
  EXPECT_FALSE(a->launched);
}

// A scene row owns its full 44 px: y 262 is 42 into row 5, in the gap where a grid cell no longer
// answers. The channel with a clip in the row launches, and the playing channel with an empty slot
// there gets a stop queued.
TEST_F(Input, SceneArrowsLaunchTheirRowAndTheGapBelongsToIt) {
  auto a = instTrack("a");
  auto b = instTrack("b");
  a->slots[5] = clip("k");
  b->launched = song::Launched{1};
  settle();
  clickAt(views::ge.scene, 10, 44 * 5 + 42);
  ASSERT_TRUE(a->launched);
  EXPECT_EQ(a->launched->slot, 5);
  EXPECT_EQ(b->queued, -2) << "the other channels stop";
  song::stop();
  a->launched.reset();
  // The pane is 300 high, so it is stretched to 1320 to bring y 714, in row 16, under the pointer.
  // The last row is 15.
  views::ge.gridScroll->R.H = 44 * 30;
  ui::ui.layoutDone();
  clickAt(views::ge.scene, 10, 44 * 16 + 10);
  EXPECT_FALSE(a->launched) << "beyond the rows";
}

// The menu is a header and seven choices, and "on" at the right marks the one in force. The
// tooltip is worked out at each call, and a value it does not know reads as 1 bar.
TEST_F(Input, TheLaunchTimingMenuAndTooltip) {
  instTrack("a");
  settle();
  EXPECT_EQ(views::ge.timing->TitleFn(), "launch timing: 1 bar");
  clickAt(views::ge.timing, 10, 20, 2);
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_TRUE(menu[0].header);
  EXPECT_EQ(menu[0].label, "launch timing");
  std::vector<std::string> labels;
  for (size_t i = 1; i < menu.size(); i++) labels.push_back(menu[i].label + (menu[i].right.empty() ? "" : " " + menu[i].right));
  EXPECT_EQ(labels, (std::vector<std::string>{"off", "1/16", "1/4", "1/2", "1 bar on", "2 bars", "4 bars"}));
  EXPECT_TRUE(choose("1/16"));
  EXPECT_EQ(song::launchQ, "16");
  EXPECT_EQ(views::ge.timing->TitleFn(), "launch timing: 1/16");
  song::launchQ = "x";
  EXPECT_EQ(views::ge.timing->TitleFn(), "launch timing: 1 bar");
}

TEST_F(Input, APressOnALaneStripShowsItsBarInTheArranger) {
  auto a = instTrack("a");
  a->lanes = {lane(60)};
  std::vector<std::string> focused;
  views::hooks.focusLane = [&](song::Track& t, song::Lane&) { focused.push_back(t.name); };
  settle();
  // Starting from the clip view makes the switch to the arranger visible.
  views::view = song::View::clip;
  const auto lc = views::laneCols()[0];
  // v = min(300, 44 * 16) = 300: y 148 is bar 148 / 296 * 104 = 52.
  clickAt(views::ge.grid, lc.x + 10, 148);
  EXPECT_EQ(focused, std::vector<std::string>{"a"});
  EXPECT_EQ(views::view, song::View::arr);
  ASSERT_TRUE(views::ge.arrScroll->anim);
  // The scroll glides to its target, which puts bar 52 a third of the way down the 170 high pane:
  // 1460 - 56.67 = 1403.33.
  EXPECT_NEAR(views::ge.arrScroll->anim->ty, 4 + 28 * 52.0 - 170.0 / 3, 1e-9);
  // A grid too short for its margin reads bar 0.
  views::ge.gridScroll->R.H = 3;
  ui::ui.layoutDone();
  clickAt(views::ge.grid, lc.x + 10, 1);
  EXPECT_EQ(focused.size(), 2u);
}

}  // namespace
