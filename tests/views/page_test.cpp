// The clip grid inside the booted main page: the page hands its canvases over, paints the grid
// every frame and routes presses to it.
#include <gtest/gtest.h>

#include "shell/boot.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "song/arrange.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "devices/contract.h"
#include "ui/kit.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

// Runs the page headless, with input written into a plain struct that takes effect when frames are
// run. Tests build the song by hand, run frames so that the page lays out and paints, then check
// pixels or press at element positions. TearDown empties the global song and gives the clock back,
// so that the next test boots from a known state.
struct PageGrid : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    // A failed boot is fatal here, so GoogleTest skips the test body instead of running it on a
    // page that was not built.
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
  }
  void TearDown() override {
    song::tracks.clear();
    song::places.clear();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  // Converts a point in the element's own units to the screen by its scale ak and its origin, then
  // picks one pixel out of the whole image. Four bytes make a pixel and the alpha is left out. The
  // point must lie on the screen, and frames must have run since the last change.
  std::array<int, 3> px(const ui::ElP& e, double x, double y) {
    plat::Image* s = plat::headless::screen();
    std::vector<uint8_t> rgba(size_t(s->width()) * size_t(s->height()) * 4);
    s->readPixels(rgba.data());
    int X = int(e->ax + x * e->ak), Y = int(e->ay + y * e->ak);
    const uint8_t* p = rgba.data() + (size_t(Y) * size_t(s->width()) + size_t(X)) * 4;
    return {p[0], p[1], p[2]};
  }
};

TEST_F(PageGrid, TheGridPaintsInThePageWhereItsCanvasesLie) {
  ASSERT_TRUE(views::ge.grid) << "the page handed its canvases over";
  EXPECT_EQ(views::ge.grid, shell::pg.scrollC[0]);
  for (const char* n : {"keys", "drums"}) {
    auto t = std::make_shared<song::Track>();
    t->name = n;
    t->inst = std::make_shared<devices::Inst>();
    t->slots.resize(16);
    song::tracks.push_back(t);
    // Channels and places are parallel lists, so a channel added by hand needs its own entry here.
    song::places.emplace_back();
  }
  auto k = std::make_shared<song::Clip>();
  k->name = "hook";
  k->q = 8;
  k->color = "#E5484D";
  song::tracks[0]->slots[1] = k;
  frames();
  // Row 1 starts at 44, and 2 from the column's left is inside the clip's colour stripe.
  auto stripe = px(views::ge.grid, views::colX(0) + 2, 44 + 20);
  EXPECT_EQ(stripe, (std::array<int, 3>{0xE5, 0x48, 0x4D}));
  ui::rgb3 line = ui::hexRGB(ui::pal[5]);
  auto arrow = px(views::ge.scene, 14, 44 * 2 + 20);
  EXPECT_EQ(arrow, (std::array<int, 3>{int(line.r), int(line.g), int(line.b)})) << "a scene arrow";

  // A press in the clip's play corner launches it through the page's element tree.
  ui::ElP& grid = views::ge.grid;
  in.cx = int(grid->ax + (views::colX(0) + 10) * grid->ak);
  in.cy = int(grid->ay + (44 + 10) * grid->ak);
  in.buttons[0] = true;
  // Press and release get a frame each, because the page sees the button's state once per frame;
  // set and cleared in between, the press would go unnoticed.
  frames(1);
  in.buttons[0] = false;
  frames(1);
  ASSERT_TRUE(song::tracks[0]->launched);
  EXPECT_EQ(song::tracks[0]->launched->slot, 1);
  song::stop();
}

TEST_F(PageGrid, TheArrangerHangsInTheLowerPanePaintsItsBlocksAndMovesThem) {
  ASSERT_TRUE(views::ge.arrC);
  EXPECT_EQ(views::ge.arrC, shell::pg.lowerC[0]);
  EXPECT_EQ(views::ge.ruler, shell::pg.lowerC[1]);
  auto t = std::make_shared<song::Track>();
  t->name = "keys";
  t->inst = std::make_shared<devices::Inst>();
  t->slots.resize(16);
  auto k = std::make_shared<song::Clip>();
  k->name = "hook";
  k->q = 4;
  k->color = "#E5484D";
  t->slots[0] = k;
  song::tracks.push_back(t);
  auto p = std::make_shared<song::Placement>();
  p->bar = 1;
  song::places.push_back({p});
  frames();
  ASSERT_EQ(views::curView(), song::View::arr);
  EXPECT_FALSE(views::ge.ruler->Hidden);
  ui::ElP& arr = views::ge.arrC;
  // In the arranger a bar is 28 high below a top margin of 4, so the block in bar 1 starts at 32
  // and y = 42 is inside it.
  EXPECT_EQ(px(arr, views::colX(0) + 2, 4 + 28 + 10), (std::array<int, 3>{0xE5, 0x48, 0x4D}))
      << "the block's stripe";

  // A press on the block and a drag two rows down move it there at the release.
  auto to = [&](double x, double y) {
    in.cx = int(arr->ax + x * arr->ak);
    in.cy = int(arr->ay + y * arr->ak);
  };
  to(views::colX(0) + 60, 4 + 28 + 12);
  // The pointer rests on the block for a frame before the button goes down, so the press starts
  // there and not at an old position.
  frames(1);
  in.buttons[0] = true;
  frames(1);
  EXPECT_TRUE(views::moving());
  to(views::colX(0) + 60, 4 + 28 * 3 + 12);
  frames(1);
  in.buttons[0] = false;
  frames(1);
  EXPECT_FALSE(views::moving());
  EXPECT_EQ(p->bar, 3);
  EXPECT_EQ(song::selPlace.p, p);

  // The split command cuts the block under the pointer at the snapped position.
  song::arrSnap = "beat";
  // 0.45 of a bar of 4 quarters is 1.8, which snaps to beat 2. The first part therefore ends up 2
  // long.
  to(views::colX(0) + 60, 4 + 28 * 3.45);
  frames(1);
  shell::act("split");
  ASSERT_EQ(song::places[0].size(), 2u);
  EXPECT_DOUBLE_EQ(p->ln, 2);
  // The snap setting is global and TearDown does not reset it.
  song::arrSnap = "bar";
}

}  // namespace
