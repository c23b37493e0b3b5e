// The settings pages, the appearance page, the first-run setup, the tour overlay, the blurred
// backdrop and the about page, headless with faked owners.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include <sys/stat.h>

#include "audio/audio.h"
#include "base/home.h"
#include "base/hooks.h"
#include "base/settings.h"
#include "base/store.h"
#include "screens/screens.h"
#include "screens/splash.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "ui/timers.h"

namespace {

// Opens the real dialogs and tour, looks up their elements by class, clicks them by dispatching
// events, and checks the settings, the store and the painted pixels. Opening a dialog builds
// nothing by itself: a render call has to follow before elements can be found, and again after a
// change, because a rebuild replaces the elements and old pointers must not be used. Menus are
// faked by a hook that records the choices, and a test selects one by calling the recorded
// callback. Time comes from ui::fixedNow, which tests that pin it put back to 0.
void findAll(ui::El& e, const std::string& cls, std::vector<ui::El*>& out) {
  if (e.Class == cls) out.push_back(&e);
  for (auto& k : e.Kids) findAll(*k, cls, out);
}
// Searches the dialog panel and gives an empty list when there is none. The pointers are good
// until the next rebuild.
std::vector<ui::El*> all(const std::string& cls) {
  std::vector<ui::El*> out;
  if (screens::modalEl) findAll(*screens::modalEl, cls, out);
  return out;
}
// The first match in tree order, or null, which tap turns into a test failure.
ui::El* button(const std::string& cls) {
  auto l = all(cls);
  return l.empty() ? nullptr : l.front();
}
// Sends the click straight to the element without a hit test, so it also reaches elements that are
// scrolled out of view. The assertion returns from tap alone; the calling test goes on.
void tap(ui::El* e) {
  ASSERT_TRUE(e);
  ui::Ev c = ui::ui.ev("click");
  ui::ui.dispatch(c, e->self(), true);
}

// The dropdowns of the page in order: their labels and current index as the fake menu sees them.
struct menuCall {
  std::vector<std::string> labels;
  int cur = -1;
  // Calling this with an index does what choosing that entry of the menu would do.
  std::function<void(int)> pick;
};

}  // namespace

struct Setup : PaintFixture {
  menuCall last;
  void SetUp() override {
    PaintFixture::SetUp();
    tempHome();
    // The stored settings go before loadSettings below, so each test starts from the defaults.
    base::storeDel("settings");
    base::hooks = {};
    base::hooks.applySettings = screens::applyAll;
    ui::hooks.winSize = [](double& w, double& h) {
      w = 1440;
      h = 900;
    };
    screens::hooks = {};
    // Opening a menu just overwrites last, so last describes the most recently tapped dropdown.
    screens::hooks.openMenu = [this](const std::vector<std::string>& l, int cur, double, double,
                                     std::function<void(int)> pick) { last = {l, cur, pick}; };
    screens::modalKinds.clear();
    screens::initModal();
    base::loadSettings();
    // Emptied so that the pages list no devices but those a test adds.
    audio::outDevs.clear();
    audio::inDevs.clear();
  }
  void TearDown() override {
    screens::closeModal();
    screens::modalKinds.clear();
    PaintFixture::TearDown();
  }
  void render() { screens::placeModal(1440, 900); }
};

// The dropdowns of a page in the order of its rows.
static std::vector<ui::El*> drops() { return all("drop"); }

TEST_F(Setup, AudioPage) {
  audio::outDevs = {{"sink-a", "Speakers A", "", ""}};
  // An id that is not in outDevs, so the page has to add an entry for it.
  base::settings->Set("outDevice", "gone-id");
  screens::openSettings("audio");
  render();
  auto d = drops();
  ASSERT_GE(d.size(), 3u);
  // Output: system default, the endpoint, and the stored one that is not there, selected.
  tap(d[1]);
  EXPECT_EQ(last.labels, (std::vector<std::string>{"system default", "speakers a", "not connected"}));
  EXPECT_EQ(last.cur, 2);
  // The sample rate note comes and goes.
  size_t before = all("mtext").size();
  tap(d[0]);
  last.pick(1);  // 44.1 khz
  render();
  EXPECT_EQ(all("mtext").size(), before + 1);
  // The render rebuilt the page, so the dropdowns are looked up again instead of using d.
  tap(drops()[0]);
  last.pick(0);  // back to "system"
  render();
  EXPECT_EQ(all("mtext").size(), before);
  // Linux driver choices are labelled by the output back-end, never wasapi.
  std::vector<std::string> modes = audio::outModes();
  if (!modes.empty()) {
    auto dd = drops();
    bool found = false;
    // The driver dropdown has no fixed place, so each one is tapped and recognised by its first
    // label. Tapping is harmless here because the fake menu merely records.
    for (ui::El* x : dd) {
      tap(x);
      if (!last.labels.empty() && last.labels[0] == audio::outModeLabel("shared")) {
        found = true;
        EXPECT_EQ(last.labels[0], "pulse");
        for (auto& l : last.labels) EXPECT_EQ(l.find("wasapi"), std::string::npos);
        // The list has one entry more than there are modes.
        EXPECT_EQ(last.labels.size(), modes.size() + 1);
      }
    }
    EXPECT_TRUE(found);
  }
  for (ui::El* x : all("chip")) EXPECT_EQ(x->Title.find("asio"), std::string::npos);
}

TEST_F(Setup, SaveUnchangedStoresNothingAndAppliesNothing) {
  int applied = 0;
  screens::hooks.applied = [&] { applied++; };
  screens::openSettings("export");
  render();
  screens::settingsSave();
  EXPECT_FALSE(base::storeGet("settings").second);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(screens::modalKind, "");
}

TEST_F(Setup, ProjectSignatureAndBrowserDefaults) {
  // 12/8 is not among the five signatures offered, so the menu opens with no current entry, -1.
  // The third entry, index 2, is 6/8.
  base::settings->Set("num", 12.0);
  base::settings->Set("den", 8.0);
  screens::openSettings("project");
  render();
  tap(drops()[1]);
  EXPECT_EQ(last.labels.size(), 5u);
  EXPECT_EQ(last.cur, -1);
  last.pick(2);
  EXPECT_EQ(screens::draftSET->Num("num").first, 6);
  EXPECT_EQ(screens::draftSET->Num("den").first, 8);
  // Closing this way drops the draft without saving it.
  screens::closeModal();

  screens::hooks.browserSettings = [](ui::El&, double&, double) {
    // The browser's page puts its fallbacks in for what a reset left null.
    for (auto [k, v] : {std::pair<const char*, base::Value>{"autoPreview", true}, {"previewLvl", 0.5}}) {
      // find tells a missing key (no pointer) from one that holds null; the fallback replaces null
      // alone.
      const base::Value* cur = screens::draftSET->find(k);
      if (cur && cur->isNull()) screens::draftSET->Set(k, v);
    }
  };
  base::settings->Set("browseHide", base::Value(base::newList()));
  // Changes the list held by the settings in place, so the reset has something to clear.
  base::settings->Arr("browseHide").first->push_back(base::Value("samples"));
  base::settings->Set("sampleDirs", base::Value(base::newList()));
  screens::openSettings("browser");
  render();
  for (ui::El* b : all("tb"))
    if (b->Title == "reset this page to its defaults") tap(b);
  // The reset gives back an empty list for one key and null for the other: the defaults are not
  // all of one kind.
  EXPECT_EQ(base::toJSON(screens::draftSET->Get("browseHide").first), "[]");
  EXPECT_TRUE(screens::draftSET->find("sampleDirs")->isNull());
  // The hook runs during this rebuild and replaces the nulls the reset left, hence true and 0.5
  // below.
  render();
  EXPECT_EQ(base::toJSON(screens::draftSET->Get("autoPreview").first), "true");
  EXPECT_EQ(base::toJSON(screens::draftSET->Get("previewLvl").first), "0.5");
  screens::closeModal();

  // "defaults" on the midi page resets the page's own six keys; the control surfaces' ports,
  // which their rows keep, stay as they were.
  base::settings->Set("velocity", "hard");
  base::settings->Set("clockOffset", 20.0);
  base::settings->Set("surface", "mackie");
  base::settings->Set("mackieIn", "x-touch");
  screens::openSettings("midi");
  render();
  for (ui::El* b : all("tb"))
    if (b->Title == "reset this page to its defaults") tap(b);
  EXPECT_EQ(screens::draftSET->Str("velocity").first, base::defaults()->Str("velocity").first);
  EXPECT_EQ(screens::draftSET->Num("clockOffset").first, base::defaults()->Num("clockOffset").first);
  EXPECT_EQ(screens::draftSET->Str("surface").first, "mackie");
  EXPECT_EQ(screens::draftSET->Str("mackieIn").first, "x-touch");
}

TEST_F(Setup, ThemePreviewUndoneByEveryCloseButAPressOutside) {
  struct Case {
    const char* how;
    bool kept;
  };
  const Case cases[] = {{"cancel", false}, {"escape", false}, {"cross", false}, {"outside", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    base::settings->Set("theme", "dark");
    // Brings the interface back to dark, since the row before may have left another theme applied.
    screens::look(*base::settings);
    screens::openSettings("appearance");
    render();
    auto cards = all("tcard");
    ASSERT_GT(cards.size(), 4u);
    tap(cards[3]);
    std::string picked = screens::draftSET->Str("theme").first;
    // Picking a card applies the theme at once, although so far just the draft has changed.
    EXPECT_EQ(ui::uiKit.themeId, picked);
    render();
    std::string how = k.how;
    if (how == "cancel") {
      // The cancel button is found by position: right of x 200 and more than 100 before the
      // dialog's right edge.
      for (ui::El* b : all("tb"))
        if (b->R.X < screens::modalW - 100 && b->R.X > 200) tap(b);
    } else if (how == "escape") {
      screens::look(*base::settings);  // what the key dispatch does before closing
      screens::closeModal();
    } else if (how == "cross") {
      tap(button("mx"));
    } else {
      ui::ui.layoutDone();
      ui::ui.pointerMove(3, 3);
      ui::ui.buttons = 1;
      ui::ui.pointerDown(0);
      ui::ui.buttons = 0;
      ui::ui.pointerUp(0);
    }
    EXPECT_EQ(screens::modalKind, "");
    // The theme shown and the theme in the settings must agree after each way of closing: the
    // picked one after an outside press, dark after the rest.
    EXPECT_EQ(ui::uiKit.themeId, k.kept ? picked : "dark");
    EXPECT_EQ(base::settings->Str("theme").first, k.kept ? picked : "dark");
  }
}

TEST_F(Setup, ShorterPageClampsItsScroll) {
  int rows = 40;
  // rows is captured by reference, so lowering it below changes what the next rebuild makes.
  screens::hooks.plugSettingsRows = [&rows](ui::El& page, double& y, double w) {
    for (int i = 0; i < rows; i++) screens::addRow(page, y, w, "r", [](double, double, double) { return 28.0; }, 200);
  };
  screens::openSettings("plugins");
  render();
  ui::El* page = all("plugins").front();
  // Far beyond the content, so the rebuild has to bring it back to the largest valid offset.
  page->SY = 10000;
  rows = 30;
  screens::modalDirty = true;
  render();
  page = all("plugins").front();
  EXPECT_EQ(page->SY, std::max(0.0, page->CH - page->R.H));
  // 30 rows still overflow the page. Without this check a scroll simply reset to 0 could not be
  // told from a clamped one if the page fitted.
  EXPECT_GT(page->SY, 0);
}

TEST_F(Setup, ContrastSliderAndThemeCards) {
  struct Case {
    double u;
    double want;
  };
  // The slider is 240 units wide and covers 0.6 to 1.6, so 120 units give 0.6 + 120 / 240 = 1.1.
  // Positions beyond either end are clamped.
  const Case cases[] = {{0, 0.6}, {120, 1.1}, {240, 1.6}, {-50, 0.6}, {400, 1.6}};
  // The pointer position is the left edge, 100, plus the units times the scale of 2.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(screens::contrastAt(100 + 2 * c.u, 100, 2), c.want) << c.u;
  // A scale of 0 must not be divided by; it gives the lowest value.
  EXPECT_EQ(screens::contrastAt(5, 0, 0), 0.6);
  base::settings->Set("contrast", 1.234);
  screens::openSettings("appearance");
  render();
  ui::El* slider = button("slider");
  ASSERT_TRUE(slider);
  struct Cols {
    double width;
    size_t n;
    double cardW;
  };
  // Cards share the width left over by gaps of 8: at 710 four cards get (710 - 3 x 8) / 4 = 171.5
  // each. A width of 151 holds a single column.
  for (const Cols& k : {Cols{151, 1, 151}, Cols{710, 4, 171.5}}) {
    auto p = ui::newEl("p");
    screens::themeCards(p, {{"t", screens::themesIn("dark")}}, "", {}, 0, 0, k.width);
    std::vector<ui::El*> c;
    findAll(*p, "tcard", c);
    ASSERT_GT(c.size(), k.n);
    EXPECT_DOUBLE_EQ(c[0]->R.W, k.cardW) << k.width;
    EXPECT_DOUBLE_EQ(c[k.n - 1]->R.X, double(k.n - 1) * (k.cardW + 8)) << k.width;
    // The first card after a full row starts again at the left edge.
    EXPECT_EQ(c[k.n]->R.X, 0) << k.width;
  }
}

// Every theme card of the appearance page and of the first-run welcome keeps its name to its label
// box: a long one ("winter is coming dark") ran past the card into the next one. Each card is
// painted alone into a picture wider than itself, so what runs past it shows.
TEST_F(Setup, EveryThemeCardsNameFitsItsCard) {
  auto check = [this](const char* where) {
    SCOPED_TRACE(where);
    render();
    auto cards = all("tcard");
    ASSERT_FALSE(cards.empty());
    for (ui::El* card : cards) {
      SCOPED_TRACE(card->Title);
      // A card of a fractional width ends within its last whole pixel.
      const int w = int(std::ceil(card->R.W)), h = int(card->R.H), past = 80;
      // The fixture's image is replaced by one 80 pixels wider than the card, and the canvas is
      // pointed at it before the card paints.
      img = std::make_unique<plat::Image>(w + past, h);
      c->begin(*img);
      card->Paint(*c, *card);
      c->flush();
      Pixels p;
      p.w = w + past;
      p.h = h;
      p.px.resize(size_t(p.w) * size_t(h) * 4);
      img->readPixels(p.px.data());
      EXPECT_EQ(p.inked(w, 0, w + past, h), 0) << "painted past the card";
      // Nothing but the label's ground between the label's box and the rim.
      const int a = int((card->R.W - 2) * 88 / 152);
      int ink = 0;
      // Checks a strip 6 pixels wide just inside the right rim, below the artwork. Every pixel
      // there must match the label's ground within a tolerance of 12.
      for (int y = a + 3; y < h - 5; y++)
        for (int x = w - 9; x < w - 3; x++) ink += !p.is(x, y, ui::pal[16], 12);
      EXPECT_EQ(ink, 0) << "the name reaches the rim";
    }
  };
  screens::openSettings("appearance");
  check("appearance page");
  screens::closeModal();
  screens::firstRun();
  ASSERT_EQ(screens::modalKind, "setup");
  check("first-run welcome");
}

TEST_F(Setup, ThemeArtPixels) {
  const ui::theme& t = ui::themes.front();
  // The art is 152 by 88 units, so a width of 304 draws it at twice the size and device positions
  // are halved to get art positions.
  Pixels p = paint(304, 176, [&t](ui::Ctx& c) { screens::themeArt(c, 304, t); });
  // The playhead at art x 52 (device x 104..106) in a4, the background elsewhere.
  EXPECT_TRUE(p.is(104, 170, t.a4, 12));
  EXPECT_TRUE(p.is(140, 170, t.bg, 12));
  // Tile 0's level bar in a1 at art (12..21, 46..48).
  EXPECT_TRUE(p.is(30, 93, t.a1, 12));
}

TEST_F(Setup, FirstRunWelcomeSkipStoresAndStartsTheTour) {
  screens::firstRun();
  EXPECT_EQ(screens::modalKind, "setup");
  render();
  bool counter = false;
  // The step counter is recognised by its width of 60, not by its text.
  for (ui::El* t : all("mtext")) counter = counter || t->R.W == 60;
  EXPECT_TRUE(counter);
  auto cards = all("tcard");
  ASSERT_EQ(cards.size(), 4u);
  tap(cards[2]);  // "light"
  render();
  ui::El* skip = nullptr;
  // The skip button is the leftmost button of the dialog.
  for (ui::El* b : all("tb"))
    if (!skip || b->R.X < skip->R.X) skip = b;
  tap(skip);
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_EQ(base::settings->Str("theme").first, "light");
  EXPECT_TRUE(base::flagOn(*base::settings, "setupDone"));
  EXPECT_NE(base::storeGet("settings").first.find("\"setupDone\":true"), std::string::npos);
  EXPECT_TRUE(screens::tourOn);
  screens::tourEnd();
  // tourDone is recorded when the tour ends, separately from setupDone, which the skip has already
  // stored.
  EXPECT_TRUE(base::flagOn(*base::settings, "tourDone"));
}

TEST_F(Setup, FirstRunWaitsBehindAnotherDialog) {
  screens::modalKinds["ask"].render = [] {
    screens::modalW = 300;
    screens::modalH = 100;
  };
  screens::openModal("ask");
  // firstRun finds another dialog open at 1000 and tries again by timer. Nothing may happen at
  // 1400 although that dialog is gone by then; by 1501 the setup must be open.
  ui::fixedNow = 1000;
  screens::firstRun();
  EXPECT_EQ(screens::modalKind, "ask");
  screens::closeModal();
  ui::fixedNow = 1400;
  ui::runTimers();
  EXPECT_EQ(screens::modalKind, "");
  ui::fixedNow = 1501;
  ui::runTimers();
  EXPECT_EQ(screens::modalKind, "setup");
  ui::fixedNow = 0;
}

TEST_F(Setup, SetupKeepsARaisedBuffer) {
  screens::setupOpen();
  // The output raises the buffer after dropouts while the setup is open.
  base::setWrite("buffer", base::Value(1024.0));
  // The setup must not write back the buffer size it saw when it opened, which would undo the
  // 1024.
  screens::closeModal();
  EXPECT_EQ(base::settings->Num("buffer").first, 1024);
  // Ends the tour so that it is not left running for the next test.
  screens::tourEnd();
}

TEST(Tour, CalloutPlaces) {
  struct Case {
    const char* name;
    ui::Rect hole;
    bool wait;
    ui::Rect play;
    double x, y;
  };
  const double W = 1440, H = 900, cw = 380, ch = 200;
  // The callout keeps 16 from the hole and the window's edge. Right of the hole: 100 + 300 + 16 =
  // 416; left: 900 - 16 - 380 = 504; below: 500 + 16 = 516; above: 400 - 16 - 200 = 184. The sides
  // win over below where both fit. With no hole it is centred, and with no room on any side it
  // goes into the bottom right corner.
  const Case cases[] = {
      {"none", {0, 0, 0, 0}, false, {}, (W - cw) / 2, (H - ch) / 2},
      {"right", {100, 100, 300, 300}, false, {}, 416, 100},
      {"left", {900, 100, 500, 300}, false, {}, 504, 100},
      {"below", {0, 0, 1440, 500}, false, {}, 16, 516},
      {"above", {0, 400, 1440, 500}, false, {}, 16, 184},
      {"inside", {0, 0, 1440, 900}, false, {}, 1440 - 16 - cw, 900 - 16 - ch},
      {"waitPlay", {0, 0, 1440, 40}, true, {600, 8, 30, 24}, 560, 56},
  };
  for (const Case& c : cases) {
    ui::pt p = screens::calloutAt(c.hole, cw, ch, W, H, c.wait, c.play);
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
  }
}

TEST(Tour, FadeTextsAndColours) {
  screens::tourFading = true;
  screens::fadeStart = 1000;
  ui::fixedNow = 3500;
  // The fade lasts 5 seconds: 2.5 seconds after fadeStart half is left, and after 6 it stays at 0
  // instead of going negative.
  EXPECT_DOUBLE_EQ(screens::tourFade(), 0.5);
  ui::fixedNow = 7000;
  EXPECT_EQ(screens::tourFade(), 0);
  screens::tourFading = false;
  ui::fixedNow = 0;
  // While no fade is running the value is 1, whatever the clock says.
  EXPECT_EQ(screens::tourFade(), 1);
  for (auto& s : screens::tourSteps()) {
    EXPECT_EQ(s.text.find("quorvane"), std::string::npos) << s.title;
    EXPECT_EQ(s.title.find("quorvane"), std::string::npos);
  }
  EXPECT_EQ(screens::tourSteps()[1].title, "the clip grid");
  // Each pair of hex digits becomes a decimal number, so 80 gives 128; the alpha is written with
  // three decimals.
  EXPECT_EQ(screens::rgbaOf("#ff8000", 0.5), "rgba(255,128,0,0.500)");
  // An empty rectangle adds nothing. Counting it as a point at the origin would give a width of 4
  // instead of 3.
  EXPECT_EQ(screens::rUnion({0, 0, 0, 0}, {1, 2, 3, 4}).W, 3);
  // The union runs from 0 to 30 across and from 0 to 15 down, gap included.
  ui::Rect u = screens::rUnion({0, 0, 10, 10}, {20, 5, 10, 10});
  EXPECT_EQ(u.W, 30);
  EXPECT_EQ(u.H, 15);
}

TEST_F(Setup, TourKeysAndBlockers) {
  ui::El play;
  bool playing = false;
  screens::tourH = {};
  screens::tourH.playing = [&playing] { return playing; };
  screens::tourH.isPlayKey = [](const ui::Ev& e) { return e.Key == " "; };
  screens::tourStart();
  ASSERT_TRUE(screens::tourOn);
  // Calls the tour's key handler directly and returns whether the key was swallowed, which keeps
  // it from reaching the program behind the tour.
  auto key = [](const std::string& k) {
    ui::Ev e;
    e.Name = "keydown";
    e.Key = k;
    screens::tourKey(e);
    return e.prevented;
  };
  EXPECT_TRUE(key("Enter"));
  EXPECT_EQ(screens::tourStep, 1);
  EXPECT_TRUE(key("ArrowLeft"));
  EXPECT_EQ(screens::tourStep, 0);
  // A key without a meaning for the tour is swallowed too.
  EXPECT_TRUE(key("x"));
  // This step waits for playback: Enter is swallowed without moving on, and the play key alone is
  // let through.
  screens::tourGo(6);
  screens::tourPlace();
  EXPECT_TRUE(key("Enter"));
  EXPECT_EQ(screens::tourStep, 6);
  EXPECT_FALSE(key(" "));
  EXPECT_TRUE(key("x"));
  // Without a play button the first blocker covers the window.
  EXPECT_EQ(screens::tourBlocks[0]->R.W, 1440);
  playing = true;
  // The placement notices that playback has begun, ends the tour, starts the fade and records
  // tourDone.
  screens::tourPlace();
  EXPECT_FALSE(screens::tourOn);
  EXPECT_TRUE(screens::tourFading);
  EXPECT_TRUE(base::flagOn(*base::settings, "tourDone"));
  screens::tourFading = false;
  // The hooks refer to the local variable playing, so they are removed before it goes out of
  // scope.
  screens::tourH = {};
}

TEST_F(Setup, BlurSmoothsKeepsTheHoleAndReusesImages) {
  const int W = 64, H = 64;
  auto scr = std::make_unique<plat::Image>(W, H);
  std::vector<uint8_t> px(size_t(W) * H * 4);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // A checkerboard of 2 by 2 pixel cells in black and white, the sharpest contrast there is to
      // smooth away.
      uint8_t v = ((x / 2 + y / 2) % 2) ? 255 : 0;
      uint8_t* p = &px[(size_t(y) * W + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  auto run = [&](bool tour, ui::Rect hole) {
    // The source picture is written anew for each run, so no run blurs the result of an earlier
    // one.
    scr->writePixels(px.data());
    c->begin(*scr);
    screens::tourOn = tour;
    screens::tourHole = hole;
    screens::blurBack(*c, 1);
    std::vector<uint8_t> out(px.size());
    scr->readPixels(out.data());
    return out;
  };
  // Nothing asks for a blur: untouched.
  EXPECT_EQ(run(false, {}), px);
  int made = screens::blurMade;
  auto out = run(true, {8, 8, 16, 16});
  int lo = 255, hi = 0;
  // This area lies clear of the hole, which covers 8 to 23 both ways.
  for (int y = 32; y < 56; y++)
    for (int x = 32; x < 56; x++) {
      lo = std::min<int>(lo, out[(size_t(y) * W + x) * 4]);
      hi = std::max<int>(hi, out[(size_t(y) * W + x) * 4]);
    }
  EXPECT_LT(hi - lo, 80) << "the checkerboard comes out smooth";
  for (int y = 8; y < 24; y++)
    for (int x = 8; x < 24; x++)
      ASSERT_EQ(out[(size_t(y) * W + x) * 4], px[(size_t(y) * W + x) * 4]) << x << " " << y;
  int after = screens::blurMade;
  EXPECT_GT(after, made);
  // Blurring the same size again must make no new images, so the counter stays where it was.
  run(true, {8, 8, 16, 16});
  EXPECT_EQ(screens::blurMade, after);
  // A half fade shows the page through the blurred copy, never darker than both.
  screens::tourFading = true;
  screens::fadeStart = 0;
  ui::fixedNow = 2500;
  // 2.5 of the 5 seconds have passed, so the blurred copy is laid over the page at half strength.
  out = run(false, {});
  int sum = 0;
  for (int i = 0; i < W * H; i++) sum += out[size_t(i) * 4];
  // Half of the source is white, a mean of about 127, and blurring hardly changes a mean. A page
  // darkened by the fade would fall under 100.
  EXPECT_GT(sum / (W * H), 100);
  screens::tourFading = false;
  ui::fixedNow = 0;
  // Under 8 pixels: untouched.
  auto tiny = std::make_unique<plat::Image>(7, 40);
  std::vector<uint8_t> tp(7 * 40 * 4, 77);
  tiny->writePixels(tp.data());
  c->begin(*tiny);
  screens::tourOn = true;
  screens::blurBack(*c, 1);
  std::vector<uint8_t> tout(tp.size());
  tiny->readPixels(tout.data());
  EXPECT_EQ(tout, tp);
  screens::tourOn = false;
}

// Where the pixels sit in memory the blur runs there; it must give the renderer's picture byte
// for byte: even and odd sizes, the setup, a hole (one past the edge), a fade, translucent pages.
// The headless screen, whose pixels the blur works on in place, gives the same picture as an image.
TEST_F(Setup, BlurInMemoryGivesTheRenderersPicture) {
  struct Case {
    int w, h;
    bool setup;
    ui::Rect hole;
    double now;  // of a fade-out that started at 0; < 0: no fade
  };
  // The hole at 50, 30 with a size of 40 by 40 runs to 90, 70, past the 67 by 41 picture. The
  // fades at 1000, 2500 and 4000 leave 0.8, 0.5 and 0.2 of the blur.
  const std::vector<Case> cases = {
      {64, 64, true, {}, -1},           {67, 41, true, {}, -1},
      {64, 64, false, {8, 8, 16, 16}, -1}, {67, 41, false, {50, 30, 40, 40}, -1},
      {64, 64, false, {}, 2500},        {131, 77, false, {10, 5, 20, 30}, 1000},
      {8, 9, true, {}, -1},             {640, 360, false, {100, 40, 200, 120}, 4000},
      {641, 361, false, {0, 300, 700, 100}, 2500},
  };
  // A game whose screen has the case's size.
  struct Sized : plat::Game {
    int w = 1, h = 1;
    bool update() override { return true; }
    void draw(plat::Image&) override {}
    // Reports the case's size as the screen size, so that a headless step makes the screen just as
    // large.
    void layout(double, double, double& sw, double& sh) override {
      sw = w;
      sh = h;
    }
  } sized;
  // A fixed seed gives the same noise on every run, so a mismatch can be reproduced.
  std::mt19937 rng(5);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << (k.setup ? " setup" : " tour") << " fade at " << k.now);
    std::vector<uint8_t> px(size_t(k.w) * k.h * 4);
    // Alpha is random as well, which covers translucent pages.
    for (auto& v : px) v = uint8_t(rng());
    auto img = std::make_unique<plat::Image>(k.w, k.h);
    sized.w = k.w;
    sized.h = k.h;
    plat::headless::step(sized, {});
    plat::Image* screen = plat::headless::screen();
    ASSERT_TRUE(screen && screen->width() == k.w && screen->height() == k.h);
    ASSERT_TRUE(screen->direct());
    // Sets up the globals that blurBack reads, instead of opening a dialog or starting a tour.
    // Setup, running tour and fading tour exclude one another, and a negative time means no fade.
    auto run = [&](plat::Image& scr, bool onRenderer) {
      scr.writePixels(px.data());
      c->begin(scr);
      screens::blurOnRenderer = onRenderer;
      screens::modalKind = k.setup ? "setup" : "";
      screens::tourOn = !k.setup && k.now < 0;
      screens::tourFading = !k.setup && k.now >= 0;
      screens::fadeStart = 0;
      ui::fixedNow = std::max(0.0, k.now);
      screens::tourHole = k.hole;
      screens::blurBack(*c, 1);
      std::vector<uint8_t> out(px.size());
      scr.readPixels(out.data());
      return out;
    };
    auto want = run(*img, true);
    // Makes sure the blur did something; otherwise four untouched pictures would agree as well.
    EXPECT_NE(want, px);
    EXPECT_TRUE(run(*img, false) == want) << "an image, in memory";
    EXPECT_TRUE(run(*screen, false) == want) << "the screen, in place";
    EXPECT_TRUE(run(*screen, true) == want) << "the screen, on the renderer";
  }
  // These globals were set by hand, so no close or tourEnd call will reset them.
  screens::blurOnRenderer = false;
  screens::modalKind.clear();
  screens::tourOn = screens::tourFading = false;
  screens::tourHole = {};
  ui::fixedNow = 0;
}

TEST_F(Setup, AboutRollAndFacts) {
  ui::Font mono{true, 12, 0, false};
  double w = ui::textW("aaaa", mono);
  struct Case {
    std::string text;
    double width;
    std::vector<std::string> want;
  };
  // w is the width of four characters. At 1.5 w six fit, so nine must break; at 2.4 w nine fit, so
  // an indent of two plus one word of four fits and a second word does not. Continued lines repeat
  // the indent, and a word longer than the width stays whole.
  const std::vector<Case> cases = {
      {"aaaa bbbb", 100 * w, {"aaaa bbbb"}},
      {"aaaa bbbb", w * 1.5, {"aaaa", "bbbb"}},
      {"  aaaa bbbb cccc", w * 2.4, {"  aaaa", "  bbbb", "  cccc"}},
      {"aaaaaaaaaaaaaaaa b", w, {"aaaaaaaaaaaaaaaa", "b"}},
      {std::string(10000, 'x'), 580, {std::string(10000, 'x')}},
  };
  for (const Case& c : cases) EXPECT_EQ(screens::rollWrap(c.text, mono, c.width), c.want) << c.text.substr(0, 20);
  double total = 0;
  int parts = 0;
  // A part line needs a name, a version and a licence. The second line lacks a field and the third
  // has an empty version and one field too many, so just the first is counted.
  auto lines = screens::rollFrom("%% a\t1\tMIT\n%% bad\tMIT\n%% c\t\tBSD\t4\n@@ MIT\tnames\nbody\n\n", total, parts);
  EXPECT_EQ(parts, 1);
  size_t withA = 0;
  for (auto& l : lines) withA += l.s == "a 1   MIT";
  EXPECT_EQ(withA, 1u);
  EXPECT_EQ(lines.back().s, screens::siteHost);
  // Checks that the host name ends in ".invalid", which is 8 characters long.
  EXPECT_EQ(std::string(screens::siteHost).find(".invalid"), std::string(screens::siteHost).size() - 8);
  // The arguments are the present time and the time of the copy. After 1000 ms the label still
  // says "copied", after 1600 it does not, and 0 means nothing was copied yet.
  EXPECT_EQ(screens::copyLabel(2000, 1000), "copied");
  EXPECT_EQ(screens::copyLabel(2600, 1000), "copy version info");
  EXPECT_EQ(screens::copyLabel(100, 0), "copy version info");
  // rfind with position 0 is a test for a prefix.
  EXPECT_EQ(screens::platformText().rfind("linux ", 0), 0u);
  // The embedded credits list what the build links, in the part form.
  std::string cr = screens::creditsText;
  EXPECT_EQ(cr.rfind("%% SDL2\t", 0), 0u);
  EXPECT_NE(cr.find("\n@@ "), std::string::npos);
  screens::hooks.versionText = [] { return std::string("2.1.3"); };
  screens::hooks.versionInfo = [] { return std::string("quorvane 2.1.3 linux"); };
  screens::openAbout();
  render();
  EXPECT_EQ(screens::modalW, 640);
  // The copy button is found by its left edge at x 24.
  ui::El* copy = nullptr;
  for (ui::El* b : all("tb"))
    if (b->R.X == 24) copy = b;
  ui::fixedNow = 5000;
  tap(copy);
  std::string clip;
  EXPECT_TRUE(plat::clipboardText(clip));
  EXPECT_EQ(clip, "quorvane 2.1.3 linux");
  ui::fixedNow = 0;
}

TEST_F(Setup, KitKeysStayInsideTheDialogAndQuietFramesRebuildNothing) {
  int renders = 0;
  screens::modalKinds["test"].render = [&renders] {
    renders++;
    screens::modalW = 400;
    screens::modalH = 200;
    screens::mBtn(screens::modalEl, "one", false, false, {}, 10, 10);
    screens::mBtn(screens::modalEl, "two", true, false, {}, 100, 10);
  };
  // A focusable button outside the dialog, to see whether keys can reach past it.
  auto behind = ui::newEl("behind");
  behind->Tab = behind->Button = true;
  behind->R = {0, 0, 50, 50};
  int behindClicks = 0;
  behind->Listen("click", [&behindClicks](ui::Ev&) { behindClicks++; });
  ui::ui.body->Add(behind);
  screens::openModal("test");
  render();
  // Neither the size nor the dirty mark changes, so these 100 placements must not call render
  // again.
  for (int i = 0; i < 100; i++) render();
  EXPECT_EQ(renders, 1);
  ui::ui.layoutDone();
  // The dialog has two buttons, so five presses of Tab go past the last one more than once and
  // show that the focus wraps inside.
  for (int i = 0; i < 5; i++) {
    key("Tab");
    ASSERT_TRUE(ui::ui.focus);
    EXPECT_TRUE(screens::modalEl->Contains(ui::ui.focus.get())) << i;
  }
  // Enter on a focused button outside the scrim does nothing.
  ui::ui.setFocus(behind);
  ui::ui.ringOn = true;
  key("Enter");
  EXPECT_EQ(behindClicks, 0);
  screens::closeModal();
  // The body is shared, and this element's listener refers to a local counter, so it has to go
  // before the test ends.
  ui::ui.body->Remove(behind.get());
}

TEST_F(Setup, BufferNoteUsesTheRunningRateAndZoomAtTheTopStoresNothing) {
  base::settings->Set("buffer", 512.0);
  screens::openSettings("audio");
  render();
  bool seen = false;
  // The note is recognised by the width of its text: 512 / 48000 is 10.67 ms, shown as "10.7 ms".
  for (ui::El* t : all("mtext")) seen = seen || std::abs(t->R.W - ui::textW("10.7 ms", screens::uiFont)) < 0.01;
  EXPECT_TRUE(seen) << "512 frames at 48 khz";
  screens::closeModal();
  // The server gave another size than the one asked for: the note still gives the time of the
  // size chosen ("now running" gives the server's).
  {
    auto was = audio::outCur;
    audio::outCur = std::make_shared<audio::outStream>();
    // 1920 frames would be 40 ms, so a note that used the running size could not be mistaken for
    // the expected one.
    audio::outNow.frames = 1920;
    screens::openSettings("audio");
    render();
    bool note = false;
    for (ui::El* t : all("mtext")) note = note || std::abs(t->R.W - ui::textW("10.7 ms", screens::uiFont)) < 0.01;
    EXPECT_TRUE(note);
    screens::closeModal();
    // The stream is a global and is put back for later tests.
    audio::outCur = was;
    audio::outNow = {};
  }
  // 1.5 is the highest zoom step, so stepping up changes nothing.
  base::settings->Set("zoom", 1.5);
  base::storeSettings();
  std::string path = base::dataDir() + "/settings.json";
  struct stat a, b;
  ASSERT_EQ(::stat(path.c_str(), &a), 0);
  std::string before = base::storeGet("settings").first;
  screens::zoomStep(1);
  ASSERT_EQ(::stat(path.c_str(), &b), 0);
  EXPECT_EQ(base::storeGet("settings").first, before);
  // An equal time stamp shows the file was not rewritten in place, and an equal inode shows it was
  // not replaced by a new one.
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST_F(Setup, LanesUnfoldWhileTheirParagraphIsHovered) {
  screens::tourH = {};
  screens::tourStart();
  screens::tourGo(1);
  ui::fixedNow = 1000;
  // The first placement sets the time from which the following frames are measured.
  screens::tourPlace();
  ui::El* para = nullptr;
  std::vector<ui::El*> ps;
  findAll(*screens::tourCallout, "tpara", ps);
  ASSERT_EQ(ps.size(), 4u);
  for (ui::El* x : ps)
    if (!para || x->R.Y > para->R.Y) para = x;  // the fourth paragraph is the lowest
  para->Hot = true;
  // 14 frames of 20 ms add up to 0.28 s, the full time of the unfolding.
  for (int i = 1; i <= 14; i++) {
    ui::fixedNow = 1000 + 20 * i;
    screens::tourPlace();
  }
  EXPECT_EQ(screens::hoverPart, 4);
  EXPECT_NEAR(screens::laneOpen, 1.0, 1e-9) << "0.28 s after the hover";
  para->Hot = false;
  // A single frame of 140 ms. Counted in full it would leave 0.5, but the step is capped at 0.1 s,
  // which leaves about 0.643.
  ui::fixedNow += 140;
  screens::tourPlace();
  EXPECT_NEAR(screens::laneOpen, 1 - 0.1 / 0.28, 1e-9) << "one frame moves at most 0.1 s";
  screens::tourEnd();
  screens::tourFading = false;
  ui::fixedNow = 0;
}

TEST_F(Setup, AboutClockRollAndWheel) {
  EXPECT_DOUBLE_EQ(screens::rollZ(40, 440), 0.35);
  EXPECT_DOUBLE_EQ(screens::rollZ(440, 440), 1);
  ui::fixedNow = 10000;
  screens::openAbout();
  render();
  Pixels p = paint(1440, 900);
  (void)p;
  double start = screens::aboutClock();
  // The clock value is the moment the animation started, in seconds: 10000 ms gives 10.
  EXPECT_EQ(start, 10);
  ui::hooks.winSize = [](double& w, double& h) {
    w = 1200;
    h = 800;
  };
  // A second passes before the resize, so a clock that started again would read 11.
  ui::fixedNow = 11000;
  screens::placeModal(1200, 800);
  paint(1200, 800);
  EXPECT_EQ(screens::aboutClock(), start) << "a resize keeps the clock";
  screens::closeModal();
  screens::openAbout();
  // No frame has been drawn since the reopening, so the start is not set yet and reads negative.
  EXPECT_LT(screens::aboutClock(), 0) << "reopening restarts it";
  screens::closeModal();
  ui::fixedNow = 0;
}

// The about page open on a pinned clock, its hero running an animation that draws nothing: the
// black band, the title and the rest of the dialog as the reference picture.
struct AboutHero : Setup {
  Pixels want;
  void SetUp() override {
    Setup::SetUp();
    ui::fixedNow = 10000;
    // Fixes the choice of animation, so that each run opens the same one.
    screens::splashPicked = 0;
    screens::openAbout();
    render();
    ASSERT_TRUE(screens::aboutAnim());
    // With an empty draw function the picture shows everything the dialog paints around the
    // animation.
    screens::aboutAnim()->draw = [](ui::Ctx&, double, double) {};
    want = paint(1440, 900);
  }
  void TearDown() override {
    ui::fixedNow = 0;
    Setup::TearDown();
  }
};

TEST_F(AboutHero, OutlivesAnAnimationThatThrowsOrLeavesItsSavesUnbalanced) {
  // None of the faulty animations below paints anything before its fault, so every frame must
  // come out as the reference.
  ASSERT_GT(want.inked(0, 0, 1440, 900), 0);
  // Scribbles over the whole drawing state, so a state that is not given back shows.
  auto scribble = [](ui::Ctx& c) {
    // If this clip leaked, nearly all of the dialog painted afterwards would be missing; the other
    // lines leave wrong scale, offset, colour and font behind.
    c.ClipRect(0, 0, 3, 3);
    c.k *= 5;
    c.tx += 40;
    c.FillStyle = "#FF0000";
    c.LineWidth = 9;
    c.TextAlign = "right";
    c.Font = ui::Font{true, 40, 0, true};
  };
  struct Case {
    const char* name;
    std::function<void(ui::Ctx&)> draw;
  };
  const std::vector<Case> cases = {
      {"throws", [&](ui::Ctx& c) {
         c.Save();
         scribble(c);
         throw std::runtime_error("broken animation");
       }},
      {"throws a non-exception", [&](ui::Ctx& c) {
         scribble(c);
         // An int does not derive from std::exception, so a handler for that type alone would let
         // it through.
         throw 7;
       }},
      {"leaves saves open", [&](ui::Ctx& c) {
         for (int i = 0; i < 3; i++) {
           c.Save();
           scribble(c);
         }
       }},
      {"restores more than it saved", [&](ui::Ctx& c) {
         // Takes more states off the stack than it put there, reaching those the caller saved.
         for (int i = 0; i < 4; i++) {
           c.Restore();
           scribble(c);
         }
       }},
      {"changes state without saving", scribble},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    screens::aboutAnim()->draw = [&k](ui::Ctx& c, double, double) { k.draw(c); };
    // The second frame shows whether the fault of the first left something behind.
    for (int frame = 0; frame < 2; frame++) {
      Pixels got;
      ASSERT_NO_THROW(got = paint(1440, 900));
      EXPECT_TRUE(c->stack.empty()) << "frame " << frame;
      EXPECT_TRUE(got.px == want.px) << "frame " << frame;
    }
  }
  screens::closeModal();
  // The animation belongs to the open page and is gone once it closes.
  EXPECT_FALSE(screens::aboutAnim());
}

TEST_F(AboutHero, EveryAnimationStaysInsideIt) {
  ui::El* hero = button("hero");
  ASSERT_TRUE(hero);
  // Rounded outwards, so a pixel the hero covers in part counts as inside.
  const int x0 = int(std::floor(hero->ax)), y0 = int(std::floor(hero->ay));
  const int x1 = int(std::ceil(hero->ax + 638 * hero->ak)), y1 = int(std::ceil(hero->ay + 224 * hero->ak));
  // The page opened by SetUp is closed, so each pass opens it afresh with its own choice from
  // splashTable.
  screens::closeModal();
  for (int i = 0; i < int(screens::splashTable.size()); i++) {
    SCOPED_TRACE(i);
    ui::fixedNow = 10000;
    screens::splashPicked = i;
    screens::openAbout();
    render();
    screens::splashT* a = screens::aboutAnim();
    ASSERT_TRUE(a);
    Pixels got;
    // 40 frames at 60 a second, about two thirds of a second, with the pointer moving 10 right and
    // 3 down each time and held from frame 10 to 25.
    for (int f = 0; f < 40; f++) {
      ui::fixedNow += 1000.0 / 60;
      screens::spMouse.x = 200 + 10 * f;
      screens::spMouse.y = 100 + 3 * f;
      screens::spMouse.in = true;
      if (f == 10 && a->down) a->down(screens::spMouse.x, screens::spMouse.y);
      if (f == 25 && a->up) a->up();
      got = paint(1440, 900);
      ASSERT_TRUE(c->stack.empty()) << "frame " << f;
    }
    size_t outside = 0;
    // Compares the last frame with the reference everywhere outside the hero; the canvas stack was
    // checked after every frame.
    for (int y = 0; y < 900; y++)
      for (int x = 0; x < 1440; x++)
        if ((x < x0 || x >= x1 || y < y0 || y >= y1) && got.at(x, y) != want.at(x, y)) outside++;
    EXPECT_EQ(outside, 0u);
    screens::closeModal();
  }
}

TEST_F(Setup, PlusMinusChipsDrawGlyphsAndTheSliderShowsAHandEditedContrast) {
  auto root = ui::ui.body;
  screens::chipT* plus = screens::mChip(root, "+", screens::chipFont, false, {});
  screens::chipT* minus = screens::mChip(root, "-", screens::chipFont, false, {});
  plus->el->R.X = 0;
  minus->el->R.X = 60;
  Pixels p = paint(120, 40);
  const std::string& col = ui::pal[5];
  // The glyphs' strokes are longer than the characters of an 11-pixel font.
  int cx = int(std::floor((plus->el->R.W - 16) / 2)) + 8, cy = 14;
  int vertical = 0, horizontal = 0;
  // A stroke may fall on either side of the centre line, so a row counts if one of the two middle
  // columns has the glyph's colour.
  for (int y = 0; y < 28; y++) vertical += p.is(cx, y, col, 40) || p.is(cx - 1, y, col, 40);
  for (int x = 60; x < 60 + int(minus->el->R.W); x++) horizontal += p.is(x, cy, col, 40) || p.is(x, cy - 1, col, 40);
  EXPECT_GE(vertical, 9);
  EXPECT_GE(horizontal, 9);
  root->Remove(plus->el);
  root->Remove(minus->el);

  base::settings->Set("contrast", 1.234);
  screens::openSettings("appearance");
  render();
  ui::El* slider = button("slider");
  ASSERT_TRUE(slider);
  // The slider lies below the theme cards: scroll the page to it.
  ui::El* page = all("appearance").front();
  // Puts the slider 100 below the top of the page, or as near as the page can scroll.
  page->SY = std::min(page->MaxSY(), slider->R.Y - 100);
  // Brings ax and ay up to date with the new scroll offset before they are used below.
  ui::ui.layoutDone();
  Pixels q = paint(1440, 900);
  // 1.234 lies 0.634 above the lowest contrast, which puts the handle's left edge at 240 x 0.634 -
  // 1 = 151.16. The sample is taken one pixel further in.
  int hx = int(std::floor(slider->ax + 240 * 0.634 - 1 + 1));
  EXPECT_TRUE(q.is(hx, int(slider->ay + 8), ui::pal[6], 40)) << "the handle at 240 x 0.634 - 1";
  EXPECT_FALSE(q.is(hx + 6, int(slider->ay + 8), ui::pal[6], 40));
  // The first move of the slider rounds the stored value.
  ui::Ev down = ui::ui.ev("pointerdown");
  // The middle of the slider, 120 of 240, gives 0.6 + 0.5 = 1.1 in place of the hand-edited value.
  down.X = slider->ax + 120;
  down.Button = 0;
  ui::ui.dispatch(down, slider->self(), true);
  EXPECT_EQ(screens::draftSET->Num("contrast").first, 1.1);
  EXPECT_EQ(ui::uiKit.contrast, 1.1);
  // Gives back the pointer capture, since no release event follows this press.
  slider->ReleaseCapture();
}

TEST_F(Setup, ARaisedBufferSurvivesTheDialogsSave) {
  // Lets the audio side reach the dialog's working copy while one is open.
  audio::dlgSettings = [] { return base::workCopy; };
  audio::outNow.frames = 512;
  base::settings->Set("buffer", 512.0);
  screens::openSettings("export");
  render();
  // A real change, so the save takes the storing path and not the one for an unchanged draft.
  screens::draftSET->Set("exFmt", "flac");
  audio::outRaise();  // repeated dropouts while the dialog is open
  // 512 is doubled in the draft as well. If the draft still held 512, saving it would undo the
  // raise.
  EXPECT_EQ(screens::draftSET->Num("buffer").first, 1024);
  screens::settingsSave();
  EXPECT_EQ(base::settings->Num("buffer").first, 1024);
  EXPECT_EQ(base::settings->Str("exFmt").first, "flac");
  EXPECT_NE(base::storeGet("settings").first.find("\"buffer\":1024"), std::string::npos);
  EXPECT_EQ(base::workCopy, nullptr) << "a closed dialog has no working copy";
  // The audio hook and state are globals and are reset for later tests.
  audio::dlgSettings = nullptr;
  audio::outNow = {};
}
