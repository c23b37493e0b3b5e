// The booted page painted headless at 1440 x 900 in two looks: palette slots at sample points of
// the bar, the panes, the current tab, the logo and a hovered and an inactive menu row.
#include "page_fixture.h"

#include "ui/kit.h"

using shell::pg;

namespace {

struct Look {
  const char* theme;
  const char* skin;
  int plateSlot;  // the plate's face: slot 7 flat, slot 16 in the rack skin
};

}  // namespace

struct Pixels1440 : PageTest {
  void paintIn(const Look& l) {
    ui::uiKit.skin = l.skin;
    ui::uiKit.theme(l.theme, 1);
    shell::wake();
    tick();
  }
  void TearDown() override {
    ui::uiKit.skin = "flat";
    ui::uiKit.theme("dark", 1);
    PageTest::TearDown();
  }
  static int ix(double v) { return int(std::floor(v)); }
};

TEST_F(Pixels1440, TheBarPanesTabAndLogoInTwoLooks) {
  for (const Look& l : {Look{"dark", "flat", 7}, Look{"light", "rack", 16}}) {
    paintIn(l);
    Pixels p = shot();
    ASSERT_EQ(p.w, 1440);
    ASSERT_EQ(p.h, 900);
    std::string at = std::string(l.theme) + "/" + l.skin;
    const std::string& plate = ui::pal[size_t(l.plateSlot)];
    // The rectangles: the backdrop outside them, the plate inside.
    EXPECT_TRUE(p.is(4, 4, ui::pal[17])) << at;
    EXPECT_TRUE(p.is(620, 480, ui::pal[17])) << at << ": the gap between column and panes";
    EXPECT_TRUE(p.is(1428, 500, ui::pal[17])) << at << ": right of the panes";
    // An empty spot of the bar: the first spacer.
    ui::El& sp = pg.transportItems[4]->el();
    ASSERT_EQ(sp.Class, "sp");
    EXPECT_TRUE(p.is(ix(sp.ax + sp.R.W / 2), 36, plate)) << at << ": bar";
    EXPECT_TRUE(p.is(636, 300, plate)) << at << ": grid pane";
    EXPECT_TRUE(p.is(636, 800, plate)) << at << ": lower pane";
    // The current tab's 2-pixel bar in slot 6, the other tabs without it.
    ui::El& tab = *pg.tabs[0];
    int ty = ix(tab.ay + tab.R.H - 1);
    EXPECT_TRUE(p.is(ix(tab.ax + 4), ty, ui::pal[6])) << at << ": current tab";
    ui::El& other = *pg.tabs[2];
    EXPECT_FALSE(p.is(ix(other.ax + 4), ix(other.ay + other.R.H - 1), ui::pal[6])) << at;
    // The logo's disc in its fixed orange, left of the name.
    ui::El& logo = *pg.appBtn;
    double d = 0.7 * 16 / 14;
    EXPECT_TRUE(p.is(ix(logo.ax + 8 + 6.5 * d), ix(logo.ay + logo.R.H / 2), "#FF5A00")) << at;
    EXPECT_TRUE(p.is(ix(logo.ax + 8 + 20 * d), ix(logo.ay + logo.R.H / 2), ui::pal[6])) << at
        << ": the triangle";
    // The pane rectangles.
    EXPECT_EQ(pg.gridPane->ax, 632);
    EXPECT_EQ(pg.gridPane->ay, 72);
    EXPECT_EQ(pg.lowerPane->ay, 488);
  }
}

TEST_F(Pixels1440, AHoveredAndAnInactiveMenuRow) {
  for (const Look& l : {Look{"dark", "flat", 7}, Look{"light", "rack", 16}}) {
    std::vector<shell::MItem> rows(3);
    rows[0].label = "open...";
    rows[1].label = "redo";
    rows[1].disabled = true;
    rows[2].label = "exit";
    shell::openMenu(rows, {}, 300, 300);
    shell::Menu& m = *shell::mainMenu;
    m.hover = 0;
    paintIn(l);
    Pixels p = shot();
    std::string at = std::string(l.theme) + "/" + l.skin;
    int x = ix(m.el->R.X + 10), y0 = ix(m.el->R.Y + m.ys[0] + 2);
    EXPECT_TRUE(p.is(x, y0, ui::pal[8])) << at << ": hovered row";
    int y2 = ix(m.el->R.Y + m.ys[2] + 2);
    EXPECT_FALSE(p.is(x, y2, ui::pal[8])) << at << ": a plain row";
    m.hover = 1;
    shell::wake();
    tick();
    p = shot();
    int y1 = ix(m.el->R.Y + m.ys[1] + 2);
    EXPECT_FALSE(p.is(x, y1, ui::pal[8])) << at << ": an inactive row is never highlighted";
    // Its label is in slot 9: some pixels of the row show it.
    EXPECT_GT(p.count(ix(m.el->R.X + 16), y1, ix(m.el->R.X + 60), ix(y1 + 18), ui::pal[9], 40), 0)
        << at;
    // Hit tests on the rows.
    ui::ui.layoutDone();
    auto hit = ui::ui.target(m.el->ax + 20, m.el->ay + m.ys[1] + 10);
    EXPECT_EQ(hit, m.el);
    EXPECT_EQ(m.at(m.ys[1] + 10), 1);
    m.close();
  }
}
