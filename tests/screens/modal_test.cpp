// The modal dialog kit, the look of a settings record, the zoom steps and the settings dialog.
#include <gtest/gtest.h>

#include "base/home.h"
#include "base/settings.h"
#include "base/store.h"
#include "screens/screens.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/paint.h"

namespace {

// Opens dialogs in the real element tree and drives them with synthetic pointer events, checking
// where they are placed, when their contents are rebuilt and what closing leaves behind. openModal
// marks the dialog dirty, placeModal then renders and centres it, and layoutDone has to follow
// before the pointer can hit anything. The dialog state, the hooks and the registry of kinds are
// globals, so the fixture resets them around each test. The two sizes here are what the winSize
// hook reports, so a test that narrows the window changes them along with the arguments of
// placeModal.
double winW = 1440, winH = 900;

}  // namespace

struct Modal : PaintFixture {
  std::vector<std::string> log;
  void SetUp() override {
    PaintFixture::SetUp();
    winW = 1440;
    winH = 900;
    ui::hooks.winSize = [](double& w, double& h) {
      w = winW;
      h = winH;
    };
    screens::hooks = {};
    // Emptied before initModal, since clearing afterwards would also drop whatever that call
    // registers.
    screens::modalKinds.clear();
    screens::initModal();
    // A kind's render reports the dialog's size through modalW and modalH. With 600 by 300 in a
    // window of 1440 by 900 the panel lands at (1440 - 600) / 2 = 420 and (900 - 300) / 2 = 300.
    screens::modalKinds["test"].render = [] {
      screens::modalW = 600;
      screens::modalH = 300;
    };
  }
  void TearDown() override {
    // Closing comes before the registry is emptied, because closing runs the callbacks of the open
    // kind.
    screens::closeModal();
    screens::modalKinds.clear();
    PaintFixture::TearDown();
  }
  // pointerDown and pointerUp take a button number but no position, so the move before them
  // decides what is hit. The mask of held buttons is kept by hand: set before the press and
  // cleared before the release.
  void pressAt(double x, double y) {
    ui::ui.layoutDone();
    ui::ui.pointerMove(x, y);
    ui::ui.buttons = 1;
    ui::ui.pointerDown(0);
    ui::ui.buttons = 0;
    ui::ui.pointerUp(0);
  }
};

TEST_F(Modal, OpenRenderCloseAndTheNarrowWindow) {
  EXPECT_EQ(screens::modalRoot(), nullptr);
  screens::openModal("test");
  EXPECT_EQ(screens::modalKind, "test");
  EXPECT_FALSE(screens::modalBack->Hidden);
  EXPECT_TRUE(screens::modalDirty);
  EXPECT_EQ(screens::modalRoot(), screens::modalBack.get());
  screens::placeModal(1440, 900);
  EXPECT_FALSE(screens::modalDirty);
  EXPECT_EQ(screens::modalEl->R.X, 420);
  EXPECT_EQ(screens::modalEl->R.Y, 300);
  EXPECT_EQ(screens::modalEl->R.W, 600);
  // A window narrower than the dialog: width - 32, centred, contents kept.
  winW = 500;
  screens::placeModal(500, 900);
  // 500 - 32 = 468, and the remaining 32 pixels are split into 16 on each side.
  EXPECT_EQ(screens::modalEl->R.W, 468);
  EXPECT_EQ(screens::modalEl->R.X, 16);
  EXPECT_EQ(screens::modalBack->R.W, 500);
  // Rendering happens only when marked or resized.
  int renders = 0;
  screens::modalKinds["test"].render = [&] {
    renders++;
    screens::modalW = 600;
    screens::modalH = 300;
  };
  // Same size as the last placement and not dirty, so the counting render must not run until
  // modalDirty is set below.
  screens::placeModal(500, 900);
  EXPECT_EQ(renders, 0);
  screens::modalDirty = true;
  screens::placeModal(500, 900);
  EXPECT_EQ(renders, 1);
  screens::closeModal();
  EXPECT_EQ(screens::modalKind, "");
  // The backdrop element stays alive and is hidden, while the panel's children are dropped.
  EXPECT_TRUE(screens::modalBack->Hidden);
  EXPECT_TRUE(screens::modalEl->Kids.empty());
}

TEST_F(Modal, PressOutsideAndClosingRules) {
  struct Case {
    std::string outside;
    bool exporting;
    const char* kind;
    bool staysOpen;
  };
  // An outside press closes the dialog when the kind says "close", except for an export in
  // progress. The last two rows differ in the exporting flag alone.
  std::vector<Case> cases = {
      {"close", false, "test", false},
      {"ignore", false, "setup", true},
      {"close", true, "export", true},
      {"close", false, "export", false},
  };
  std::vector<std::string> order;
  for (auto& k : cases) {
    order.clear();
    bool exporting = k.exporting;
    screens::hooks.exporting = [exporting] { return exporting; };
    auto& kind = screens::modalKinds[k.kind];
    kind.render = [] {
      screens::modalW = 400;
      screens::modalH = 200;
    };
    kind.outside = k.outside;
    kind.beforeClose = [&] { order.push_back("before"); };
    // modalKind is already empty when afterClose runs, which is why the expected entry is "after "
    // with nothing behind the space.
    kind.afterClose = [&] { order.push_back("after " + screens::modalKind); };
    // A row that stays open leaves its dialog up, so the next row opens over it. The last row
    // opens this way and must still record exactly one "before" and one "after ".
    screens::openModal(k.kind);
    screens::placeModal(1440, 900);
    // The 400 by 200 panel covers x 520 to 920 and y 350 to 550, so (5, 5) is on the backdrop and
    // (720, 450) below is the panel's centre.
    pressAt(5, 5);
    EXPECT_EQ(screens::modalKind.empty(), !k.staysOpen) << k.kind << " " << k.outside;
    if (!k.staysOpen) { EXPECT_EQ(order, (std::vector<std::string>{"before", "after "})) << k.kind; }
    // A press on the panel never closes it.
    if (k.staysOpen) continue;
    screens::openModal(k.kind);
    screens::placeModal(1440, 900);
    pressAt(720, 450);
    EXPECT_EQ(screens::modalKind, k.kind);
    screens::closeModal();
  }
  screens::hooks.exporting = nullptr;
  // A wheel turn on the scrim is prevented; closing clears a focus inside the dialog only.
  screens::openModal("test");
  screens::placeModal(1440, 900);
  ui::ui.layoutDone();
  ui::Ev w = ui::ui.ev("wheel");
  ui::ui.dispatch(w, screens::modalBack, true);
  EXPECT_TRUE(w.prevented);
  auto f = ui::newInput(false, false, 11, 0, 4);
  screens::modalEl->Add(f);
  ui::ui.setFocus(f);
  screens::closeModal();
  EXPECT_FALSE(ui::ui.focus);
  auto outside = ui::newInput(false, false, 11, 0, 4);
  ui::ui.body->Add(outside);
  ui::ui.setFocus(outside);
  screens::openModal("test");
  screens::closeModal();
  EXPECT_EQ(ui::ui.focus, outside);
}

// A refresh the dialog asks for on its own (a dropout counted, a device list changed, an export's
// progress) waits while a button is held: rebuilt under a press, the pressed element is gone and
// the release clicks nothing; rebuilt under a drag, the drag loses its capture.
TEST_F(Modal, AnOutsideRefreshWaitsForThePressToEnd) {
  int builds = 0, clicks = 0, moves = 0;
  screens::modalKinds["test"].render = [&] {
    builds++;
    screens::modalW = 600;
    screens::modalH = 300;
    // Each build makes a new element, so a rebuild during the press would lose both the pressed
    // target and its capture.
    auto b = ui::newEl("tb");
    b->R = {100, 100, 120, 40};
    // The listeners hold a raw pointer, so the element is not kept alive by its own callbacks.
    ui::El* self = b.get();
    b->Listen("click", [&](ui::Ev&) { clicks++; });
    b->Listen("pointerdown", [self](ui::Ev&) { self->SetCapture(); });
    b->Listen("pointermove", [self, &moves](ui::Ev&) {
      if (self->HasCapture()) moves++;
    });
    screens::modalEl->Add(b);
  };
  screens::openModal("test");
  screens::placeModal(1440, 900);
  ASSERT_EQ(builds, 1);
  // The button spans 100 to 220 across and 100 to 140 down inside the panel, so its centre is at
  // 160, 120.
  const double x = screens::modalEl->R.X + 160, y = screens::modalEl->R.Y + 120;
  ui::ui.layoutDone();
  ui::ui.pointerMove(x, y);
  ui::ui.buttons = 1;
  ui::ui.pointerDown(0);
  // modalStale is the mark that waits for the button to be released; modalDirty, used at the end,
  // does not wait.
  screens::modalStale = true;
  screens::placeModal(1440, 900);
  EXPECT_EQ(builds, 1) << "rebuilt under the press";
  ui::ui.layoutDone();
  // The move is counted if the element still holds the capture it took on pointerdown.
  ui::ui.pointerMove(x + 4, y);
  EXPECT_EQ(moves, 1) << "the drag lost its capture";
  ui::ui.buttons = 0;
  ui::ui.pointerUp(0);
  EXPECT_EQ(clicks, 1);
  screens::placeModal(1440, 900);
  EXPECT_EQ(builds, 2) << "the refresh never came after the release";
  EXPECT_FALSE(screens::modalStale);
  // What the person's own action marks is rebuilt at once, held button or not.
  ui::ui.buttons = 1;
  screens::modalDirty = true;
  screens::placeModal(1440, 900);
  EXPECT_EQ(builds, 3);
  ui::ui.buttons = 0;
}

TEST_F(Modal, Pieces) {
  screens::openModal("test");
  screens::placeModal(1440, 900);
  bool closed = false;
  ui::ElP head = screens::mHead(screens::headTitle("title", "sub"), [&] { closed = true; }, false);
  EXPECT_EQ(head->R.W, 598);
  EXPECT_EQ(head->R.H, 48);
  ASSERT_EQ(head->Kids.size(), 3u);
  ui::El& x = *head->Kids.back();
  EXPECT_EQ(x.Class, "mx");
  // The close button is 32 wide and ends 16 before the right edge of the 598 wide head, which
  // gives x = 550.
  EXPECT_EQ(x.R.X, 600 - 2 - 16 - 32);
  EXPECT_EQ(head->Kids[0]->R.W, ui::textW("title", ui::Font{false, 14, 0, false}));
  EXPECT_EQ(head->Kids[1]->R.X, 24 + 16 + head->Kids[0]->R.W);
  // x.ax and x.ay are read as arguments before pressAt does its own layoutDone, so the positions
  // must be brought up to date here.
  ui::ui.layoutDone();
  pressAt(x.ax + 16, x.ay + 16);
  EXPECT_TRUE(closed);
  ui::ElP foot = screens::mFoot(200);
  EXPECT_EQ(foot->R.Y, 200);
  EXPECT_EQ(foot->R.H, 56);
  ui::ElP b = screens::mBtn(foot, "save", true, false, {}, 10, 12);
  EXPECT_EQ(b->R.W, ui::textW("save", ui::Font{false, 11, 0.02, false}) + 34);
  EXPECT_EQ(b->R.H, 32);
  ui::ElP off = screens::mBtn(foot, "off", false, true, {}, 10, 12);
  // A button built as disabled leaves the Tab order.
  EXPECT_FALSE(off->Tab);
  screens::chipT* c = screens::mChip(screens::modalEl, "+", ui::Font{}, true, {});
  EXPECT_EQ(c->el->R.H, 28);
  EXPECT_EQ(c->el->R.W, ui::textW("+", ui::Font{}) + 22);
  EXPECT_TRUE(c->on);
  ui::ElP t = screens::mText(screens::modalEl, "x", ui::Font{}, {}, "left", 1, 2, 3, 4);
  EXPECT_TRUE(t->None);
}

TEST_F(Modal, Flow) {
  auto item = [](double w, double margin = 0) {
    return screens::flowItem{ui::newEl("i"), w, 20, margin};
  };
  struct Case {
    std::vector<double> widths;
    double width;
    std::vector<std::pair<double, double>> at;  // x, y of each
    double height;
  };
  // Items are 20 high in rows of 28, so the first row sits at y = (28 - 20) / 2 = 4 and the next
  // at 28 + 4 + 4 = 36. Two rows take 28 + 4 + 28 = 60 and three take 92; an empty list still
  // takes one row. In the last row 48 + 4 + 48.4 = 100.4 still fits a width of 100.
  std::vector<Case> cases = {
      {{}, 100, {}, 28},
      {{40, 40}, 100, {{0, 4}, {44, 4}}, 28},
      {{40, 40, 40}, 100, {{0, 4}, {44, 4}, {0, 36}}, 60},
      {{150, 10}, 100, {{0, 4}, {0, 36}}, 60},      // alone on its row, the next wraps
      {{10, 150, 10}, 100, {{0, 4}, {0, 36}, {0, 68}}, 92},
      {{48, 48.4}, 100, {{0, 4}, {52, 4}}, 28},     // 0.5 of slack
  };
  for (auto& k : cases) {
    std::vector<screens::flowItem> items;
    for (double w : k.widths) items.push_back(item(w));
    double h = screens::flow(items, 0, 0, k.width, 4, 28);
    EXPECT_EQ(h, k.height) << k.widths.size();
    for (size_t i = 0; i < items.size(); i++) {
      EXPECT_EQ(items[i].el->R.X, k.at[i].first) << k.widths.size() << " " << i;
      EXPECT_EQ(items[i].el->R.Y, k.at[i].second) << k.widths.size() << " " << i;
    }
  }
}

TEST_F(Modal, LookAndZoomSteps) {
  tempHome();
  base::loadSettings();
  int layouts = 0;
  screens::hooks.relayout = [&] { layouts++; };
  auto s = base::newObj();
  s->Set("theme", "light");
  s->Set("skin", "rack");
  s->Set("fps", 30.0);
  s->Set("zoom", 1.25);
  screens::look(*s);
  EXPECT_EQ(ui::uiKit.skin, "rack");
  EXPECT_EQ(ui::uiKit.themeId, "light");
  EXPECT_EQ(screens::fpsCap, 30);
  EXPECT_EQ(ui::uiKit.zoom, 1.25);
  EXPECT_EQ(layouts, 1);
  // A zoom that is not a number falls back to 1 and an unknown skin to "flat"; the relayout still
  // runs once.
  s->Set("zoom", "big");
  s->Set("skin", "velvet");
  screens::look(*s);
  EXPECT_EQ(ui::uiKit.zoom, 1);
  EXPECT_EQ(ui::uiKit.skin, "flat");
  EXPECT_EQ(layouts, 2);

  struct Case {
    base::Value start;
    int step;
    double want;
  };
  // Steps past either end stay at 0.8 or 1.5, and step 0 returns to 1.0. A value between the steps
  // moves from a neighbour: 1.3 goes down to 1.1, as if from 1.2. Text counts as the lowest step,
  // so one up gives 0.9.
  std::vector<Case> cases = {
      {1.0, 1, 1.1},  {1.0, -1, 0.9}, {1.5, 1, 1.5},  {0.8, -1, 0.8},
      {1.2, 1, 1.5},  {1.3, -1, 1.1}, {1.5, 0, 1.0},  {std::string("x"), 1, 0.9},
  };
  for (auto& k : cases) {
    base::settings->Set("zoom", k.start);
    screens::zoomStep(k.step);
    EXPECT_EQ(base::settings->Num("zoom").first, k.want) << k.step;
  }
  base::settings->Set("zoom", 1.0);
  // With the stored copy deleted, finding the key afterwards tells whether zoomStep wrote
  // anything.
  base::storeDel("settings");
  screens::zoomStep(0);  // no change: nothing stored
  EXPECT_FALSE(base::storeGet("settings").second);
  screens::zoomStep(1);
  EXPECT_TRUE(base::storeGet("settings").second);
  // The kit's look is global, so it is put back for the tests that follow.
  ui::uiKit.zoom = 1;
  ui::uiKit.skin = "flat";
  ui::uiKit.theme("dark", 1);
}

TEST_F(Modal, SettingsDialogSavesOnlyAChangedCopy) {
  tempHome();
  // With nothing stored, loadSettings yields the defaults, among them the "dark" theme expected
  // below.
  base::storeDel("settings");
  base::loadSettings();
  int built = 0;
  screens::hooks.keymapPage = [&](ui::El& page, double& y, double width) {
    built++;
    EXPECT_EQ(page.Class, "keys");
    EXPECT_EQ(width, page.R.W - 64);
    // The last argument is the width of the label column: the control starts 240 to the right of
    // the row's 48. The callback returns the height it used.
    screens::addRow(page, y, width, "a row", [](double x, double yy, double w) {
      EXPECT_EQ(x, 48 + 240);
      (void)yy;
      (void)w;
      return 28.0;
    }, 240);
  };
  screens::openSettings("keys");
  EXPECT_EQ(screens::modalKind, "settings");
  screens::placeModal(1440, 900);
  EXPECT_EQ(built, 1);
  // Four fifths of the window: 1440 x 0.8 = 1152 and 900 x 0.8 = 720.
  EXPECT_EQ(screens::modalW, 1152);
  EXPECT_EQ(screens::modalH, 720);
  // Unchanged: closes, stores nothing.
  screens::settingsSave();
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_FALSE(base::storeGet("settings").second);
  // Changed: stored, applied, closed; the working copy is a copy.
  screens::openSettings("");
  // An empty category reopens the dialog on the one shown last.
  EXPECT_EQ(screens::setCat, "keys");
  screens::draftSET->Set("theme", "light");
  EXPECT_EQ(base::settings->Str("theme").first, "dark");
  screens::placeModal(1440, 900);
  pressAt(3, 3);  // a press outside the panel saves
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_EQ(base::settings->Str("theme").first, "light");
  EXPECT_NE(base::storeGet("settings").first.find("\"light\""), std::string::npos);
}
