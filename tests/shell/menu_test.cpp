// Menus: geometry, placement in the window, scrolling, hit tests, the click rules, the
// application menu and its submenus.
#include "page_fixture.h"

#include <filesystem>
#include <fstream>

#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"
#include "shell/keymap.h"
#include "song/project.h"

using shell::mainMenu;
using shell::MItem;
using shell::subMenu;

namespace {

MItem row(const std::string& label) {
  MItem it;
  it.label = label;
  return it;
}
MItem header(const std::string& label) {
  MItem it = row(label);
  it.header = true;
  return it;
}
MItem sep() {
  MItem it;
  it.sep = true;
  return it;
}

}  // namespace

// TearDown runs even after a failed assertion stops a test, and the menus and appMenuOpen are
// globals outside the fixture, so it closes what a test left open before the next one starts.
struct Menus : PageTest {
  void SetUp() override {
    PageTest::SetUp();
    shell::placeAll();
  }
  void TearDown() override {
    if (mainMenu) mainMenu->close();
    shell::closeSub();
    shell::appMenuOpen = false;
    PageTest::TearDown();
  }
  // A press and release at a content position of a menu.
  void clickRow(shell::Menu& m, size_t i) {
    // Comes before the element's window position is read, since a menu just opened may have moved.
    ui::ui.layoutDone();
    // ys and hs are content units: take off the scroll sy, aim at the row's middle, then scale by
    // ak. An unscrolled 24-high row with its top at 32 is pressed at 44.
    double y = m.el->ay + m.el->ak * (m.ys[i] - m.sy + m.hs[i] / 2);
    down(m.el->ax + 30 * m.el->ak, y);
    up();
  }
};

TEST_F(Menus, Geometry) {
  shell::Menu& m = *mainMenu;
  m.items = {};
  auto [w0, h0] = m.measure();
  // With no items the minimum width remains, and the height is just the 8 of padding above and
  // below.
  EXPECT_EQ(w0, 160);
  EXPECT_EQ(h0, 16);
  m.items = {header("h"), row("a"), sep(), row("b")};
  auto [w, h] = m.measure();
  // In order: top padding 8, header 20 and a gap of 4, row 24, separator 8 with 4 on either side,
  // row 24, bottom padding 8; 104 in all.
  EXPECT_EQ(h, 8 + 20 + 4 + 24 + 4 + 8 + 4 + 24 + 8);
  // Tops run 8, then 8+20+4 = 32, then 32+24+4 = 60, then 60+8+4 = 72.
  EXPECT_EQ(m.ys, (std::vector<double>{8, 32, 60, 72}));
  EXPECT_EQ(w, 160);
  MItem wide = row("a row with a label long enough to widen the menu past its minimum");
  wide.right = "ctrl s";
  m.items = {wide};
  double want = 16 + ui::textW(wide.label, shell::uiFont) + ui::textW("ctrl s", shell::monoFont) + 16;
  // The menu adds 16 to its widest row and rounds up to a multiple of 4: a row of 301 gives 317,
  // so 320.
  EXPECT_EQ(m.measure().first, 4 * std::ceil((want + 16) / 4));
  MItem two = row("x");
  two.two = true;
  // itemW is asked directly because a label this short would vanish under measure()'s minimum of
  // 160.
  EXPECT_EQ(m.itemW(two), 16 + ui::textW("x", shell::uiFont) + 16);
  MItem sw = row("x");
  sw.swatch = "none";
  // A swatch of "none" still takes its 20 units of room.
  EXPECT_EQ(m.itemW(sw), 16 + ui::textW("x", shell::uiFont) + 20);
  MItem sub = row("x");
  sub.sub = "file";
  sub.right = "ignored";
  // A row with a submenu shows the arrow in place of its own right-hand text.
  EXPECT_EQ(m.rightText(sub).first, "\u203a");
}

TEST_F(Menus, PlacementInTheWindow) {
  shell::openMenu({row("a")}, {}, 0, 0);
  // The window is 1440 by 900 and a menu keeps 8 from its edges, so a corner request is pushed
  // inwards.
  EXPECT_EQ(mainMenu->el->R.X, 8);
  EXPECT_EQ(mainMenu->el->R.Y, 8);
  shell::openMenu({row("a")}, {}, 1440, 900);
  EXPECT_EQ(mainMenu->el->R.X + mainMenu->el->R.W, 1440 - 8);
  EXPECT_EQ(mainMenu->el->R.Y + mainMenu->el->R.H, 900 - 8);
  // A menu at the right edge opens its submenu on the left, overlapping by 4.
  MItem f = row("file");
  f.sub = "file";
  shell::openMenu({f}, {}, 1440, 100);
  ui::ui.layoutDone();
  // The second argument is the index of the parent row in the main menu, kept in subOf.
  shell::openSub("file", 0);
  ASSERT_TRUE(subMenu->open);
  EXPECT_EQ(subMenu->el->R.X + subMenu->el->R.W, mainMenu->el->R.X + 4);
  EXPECT_EQ(shell::subOf, 0);
  // At the left it opens on the right, also overlapping by 4, level with the row.
  shell::openMenu({f}, {}, 100, 100);
  ui::ui.layoutDone();
  shell::openSub("file", 0);
  EXPECT_EQ(subMenu->el->R.X, mainMenu->el->R.X + mainMenu->el->R.W - 4);
  // Subtracting 8 cancels the submenu's own top padding, so its first row lines up with the parent
  // row.
  EXPECT_EQ(subMenu->el->R.Y, mainMenu->el->R.Y + mainMenu->ys[0] - 8);
  // An unknown submenu is empty.
  shell::openSub("nothing", 0);
  EXPECT_EQ(subMenu->el->R.W, 160);
  EXPECT_EQ(subMenu->el->R.H, 16);
}

TEST_F(Menus, HitTestsGiveRowsOnly) {
  shell::Menu& m = *mainMenu;
  m.items = {header("h"), row("a"), sep(), row("b")};
  // The items were set without openMenu, so the row tops that hit tests rely on must be measured
  // first.
  m.measure();
  struct Case {
    double y;
    int64_t want;
  };
  // Row "a" owns 32 up to but not including 56, and "b" 72 up to 96. Padding, header, gap and
  // separator give -1, yet header and separator still count in the index, so "b" is 3.
  for (auto& k : std::vector<Case>{{0, -1},   {7.9, -1}, {8, -1},  {20, -1}, {29, -1},
                                   {32, 1},   {55.9, 1}, {57, -1}, {62, -1}, {72, 3},
                                   {95.9, 3}, {96, -1},  {200, -1}})
    EXPECT_EQ(m.at(k.y), k.want) << k.y;
}

TEST_F(Menus, ATallMenuScrollsWithinItsContent) {
  std::vector<MItem> rows;
  for (int i = 0; i < 100; i++) rows.push_back(row("row " + std::to_string(i)));
  shell::openMenu(rows, {}, 10, 10);
  shell::Menu& m = *mainMenu;
  EXPECT_EQ(m.el->R.H, 900 - 16);
  EXPECT_GT(m.full, m.el->R.H);
  ui::ui.layoutDone();
  // The pointer rests over the menu before the wheel turns, so the hover has a place to be worked
  // out from.
  ui::ui.pointerMove(m.el->ax + 40, m.el->ay + 100);
  ui::Ev w = ui::ui.ev("wheel");
  // Far more than the content holds, to force the scroll against its lower limit.
  w.DY = 100000;
  ui::ui.dispatch(w, m.el, true);
  EXPECT_EQ(m.sy, m.full - m.el->R.H);
  // The pointer has not moved, but the content under it has: 100 down the menu is now 100 + sy in
  // the content.
  EXPECT_EQ(m.hover, m.at(100 + m.sy));
  EXPECT_TRUE(w.prevented);
}

TEST_F(Menus, ClickRules) {
  std::vector<std::string> got;
  MItem a = row("a");
  // An `act` goes as a string to the callback given to openMenu, while a `run` is called itself.
  a.act = "A";
  MItem b = row("b");
  b.run = [&] { got.push_back("run b"); };
  MItem off = row("off");
  off.act = "OFF";
  off.enabled = [] { return false; };
  MItem both = row("both");
  both.sub = "help";
  both.run = [&] { got.push_back("never"); };
  auto open = [&] {
    shell::openMenu({a, b, off, both, header("h")}, [&](const std::string& s) { got.push_back(s); },
                    100, 100);
  };
  open();
  clickRow(*mainMenu, 2);  // inactive: nothing, stays open
  clickRow(*mainMenu, 4);  // a header
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(mainMenu->open);
  clickRow(*mainMenu, 3);  // a row with a submenu opens it and never runs
  EXPECT_TRUE(subMenu->open);
  EXPECT_TRUE(mainMenu->open);
  EXPECT_TRUE(got.empty());
  clickRow(*mainMenu, 0);
  EXPECT_EQ(got, std::vector<std::string>{"A"});
  EXPECT_FALSE(mainMenu->open);
  // Choosing a row closed the menu, so it has to be opened afresh.
  open();
  clickRow(*mainMenu, 1);
  EXPECT_EQ(got.back(), "run b");
  // A press inside the submenu hides the main menu; the release there runs the row.
  open();
  clickRow(*mainMenu, 3);
  ASSERT_TRUE(subMenu->open);
  clickRow(*subMenu, 0);  // "keyboard shortcuts"
  EXPECT_FALSE(subMenu->open);
  EXPECT_FALSE(mainMenu->open);
  EXPECT_EQ(screens::modalKind, "keys");
  screens::closeModal();
  // A menu of only headers and separators never highlights a row.
  shell::openMenu({header("x"), sep()}, {}, 100, 100);
  ui::ui.layoutDone();
  // The menu is 56 high, so steps of 3 cross the padding, header and separator and end at 57, just
  // past the bottom.
  for (double y = 0; y < 60; y += 3) {
    ui::ui.pointerMove(mainMenu->el->ax + 20, mainMenu->el->ay + y);
    EXPECT_EQ(mainMenu->hover, -1) << y;
  }
}

TEST_F(Menus, TheApplicationMenu) {
  ui::ui.layoutDone();
  click(*shell::pg.appBtn);
  ASSERT_TRUE(mainMenu->open);
  EXPECT_EQ(mainMenu->kind, "app");
  EXPECT_TRUE(shell::appMenuOpen);
  ASSERT_EQ(mainMenu->items.size(), 3u);
  EXPECT_EQ(mainMenu->el->R.X, shell::pg.appBtn->ax);
  EXPECT_EQ(mainMenu->el->R.Y, shell::pg.appBtn->ay + shell::pg.appBtn->R.H + 4);
  ui::ui.layoutDone();
  clickRow(*mainMenu, 0);
  ASSERT_TRUE(subMenu->open);
  // A click on the logo: the press closes both, the click opens the application menu again.
  click(*shell::pg.appBtn);
  EXPECT_TRUE(mainMenu->open);
  EXPECT_FALSE(subMenu->open);
  EXPECT_TRUE(shell::appMenuOpen);
  // Enter on the focused logo button closes it.
  ui::ui.setFocus(shell::pg.appBtn);
  ui::ui.ringOn = true;
  // A key brings no pointer press to close the menus first, so here the button finds its menu
  // open.
  key("Enter");
  EXPECT_FALSE(mainMenu->open);
  EXPECT_FALSE(shell::appMenuOpen);
}

TEST_F(Menus, FileEditAndHelp) {
  // An empty recent list is what yields the "no recent projects" row.
  base::storeDel("recent");
  auto t = shell::menus();
  auto labels = [&](const char* n) {
    std::vector<std::string> out;
    for (auto& r : t[n]) out.push_back(r.sep ? "-" : r.label);
    return out;
  };
  EXPECT_EQ(labels("file"), (std::vector<std::string>{
                                "new project", "open...", "open demo song", "save", "save as...", "-",
                                "export audio...", "export midi file", "import midi file...", "-",
                                "add video...", "video window", "extract video audio", "remove video", "-",
                                "rename project", "-", "open recent", "no recent projects", "-",
                                "exit"}));
  EXPECT_TRUE(t["file"][17].header);
  EXPECT_TRUE(t["file"][18].disabled);
  // The video owner's rows follow the MIDI file rows, whatever they are.
  auto vidRows = shell::hooks.vidFileItems;
  shell::hooks.vidFileItems = [] {
    MItem s, a;
    s.sep = true;
    a.label = "add video...";
    return std::vector<MItem>{s, a};
  };
  // menus() builds its rows when called, so the swapped hook needs a new call; `t` keeps the
  // earlier rows.
  auto v = shell::menus()["file"];
  EXPECT_TRUE(v[9].sep);
  EXPECT_EQ(v[10].label, "add video...");
  EXPECT_TRUE(v[11].sep);
  EXPECT_EQ(v[12].label, "rename project");
  // The hook is global, and later menus need the real rows back.
  shell::hooks.vidFileItems = vidRows;
  EXPECT_EQ(labels("edit"), (std::vector<std::string>{"undo", "redo", "-", "split", "join", "-",
                                                      "capture midi", "-", "settings...",
                                                      "keybindings..."}));
  EXPECT_EQ(labels("help"),
            (std::vector<std::string>{"keyboard shortcuts", "tutorial", "about quorvane"}));
  EXPECT_EQ(t["file"][3].right, "ctrl s");
  EXPECT_EQ(t["file"][4].right, "shift ctrl s");
  EXPECT_EQ(t["edit"][0].right, "ctrl z");
  EXPECT_EQ(t["edit"][9].right, "");  // no key for the key editor
  EXPECT_TRUE(t["edit"][9].two);
  EXPECT_EQ(shell::keyLabel("shortcuts"), "ctrl /");
  // Set after `t` was built and still obeyed: isOff asks when queried, not when the menu is made.
  // The view changes below count in the same way.
  shell::hooks.can = [](const std::string& a) { return a != "redo"; };
  shell::Menu& m = *mainMenu;
  EXPECT_FALSE(m.isOff(t["edit"][0]));
  EXPECT_TRUE(m.isOff(t["edit"][1]));
  shell::ps.view = song::View::mix;
  EXPECT_TRUE(m.isOff(t["edit"][3]));
  shell::ps.view = song::View::clip;
  EXPECT_FALSE(m.isOff(t["edit"][4]));
  t["file"][0].run();
  t["help"][2].run();
  EXPECT_EQ(acts, (std::vector<std::string>{"newProject", "about"}));
  t["edit"][9].run();
  EXPECT_EQ(screens::modalKind, "settings");
  EXPECT_EQ(screens::setCat, "keys");
}

TEST_F(Menus, HugeMenusPaintOnlyWhatShowsInsideTheWindow) {
  std::vector<MItem> rows;
  for (int i = 0; i < 10000; i++) rows.push_back(row("row " + std::to_string(i)));
  // A label far wider than the window, to show that the width is capped too.
  rows[5].label = std::string(10000, 'w');
  shell::openMenu(rows, {}, 200, 200);
  shell::Menu& m = *mainMenu;
  EXPECT_LE(m.el->R.X + m.el->R.W, 1440);
  EXPECT_GE(m.el->R.X, 0);
  EXPECT_LE(m.el->R.Y + m.el->R.H, 900);
  size_t verts = 0;
  shell::ctx->onFlush = [&](const ui::Ctx& c) { verts += c.vs.size(); };
  shell::wake();
  tick();
  // The callback holds a reference to the local `verts`, so it must go before the test returns.
  shell::ctx->onFlush = nullptr;
  // The page itself and 37 visible rows, not ten thousand.
  EXPECT_GT(verts, 0u);
  EXPECT_LT(verts, 60000u);
}

TEST_F(Menus, RecentProjectsAreListedNewestFirstAndOpenWhenChosen) {
  base::storeDel("recent");
  const std::string dir = tempHome() + "/recent";
  std::filesystem::create_directories(dir);
  for (const char* n : {"a song.quorvane", "b.quorvane", "gone.quorvane"}) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is added to the list.
    std::ofstream(dir + "/" + n) << "not a project";
    song::addRecent(dir + "/" + n);
  }
  std::filesystem::remove(dir + "/gone.quorvane");  // a file that went away is not listed
  auto t = shell::menus();
  std::vector<std::string> rows;
  // Row 0 is "new project", so 0 can stand for not found.
  size_t at = 0;
  for (size_t i = 0; i < t["file"].size(); i++)
    if (t["file"][i].label == "open recent") at = i;
  ASSERT_GT(at, 0u);
  // The recent rows run from below their header to the next separator; their labels drop folder
  // and extension.
  for (size_t i = at + 1; !t["file"][i].sep; i++) rows.push_back(t["file"][i].label);
  EXPECT_EQ(rows, (std::vector<std::string>{"b", "a song"}));
  // Chosen, the row opens its file: this one is no project, which the head check says.
  base::noticeText.clear();
  t["file"][at + 1].run();
  EXPECT_EQ(base::noticeText, "that file is not a quorvane project");
  base::storeDel("recent");
}
