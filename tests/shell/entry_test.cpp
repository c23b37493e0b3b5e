// Process entry: the start argument, the window's start size, version texts and the start steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/jobs.h"
#include "base/store.h"
#include "base/toast.h"
#include "boot.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "screens/splash.h"
#include "shell/keymap.h"
#include "shell/menu.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "ui/input.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/timers.h"
#include "ui/ui.h"

TEST(StartArg, OnlyTheFirstArgumentCountsAndMustLookLikeAProject) {
  struct Case {
    std::vector<const char*> args;
    std::string want;
  };
  std::vector<Case> cases = {
      {{"qv"}, ""},
      {{"qv", "song.quorvane"}, "song.quorvane"},
      {{"qv", "/home/a/b c.quorvane"}, "/home/a/b c.quorvane"},
      {{"qv", ".quorvane"}, ".quorvane"},  // 9 bytes is long enough
      {{"qv", "quorvane"}, ""},
      {{"qv", "a.quorvane"}, "a.quorvane"},
      {{"qv", "song.QUORVANE"}, ""},
      {{"qv", "song.Quorvane"}, ""},
      {{"qv", "song.wav"}, ""},
      {{"qv", ""}, ""},
      {{"qv", "#new"}, "#new"},
      {{"qv", "#recover=/x/1-2.quorvane"}, "#recover=/x/1-2.quorvane"},
      {{"qv", "song.wav", "song.quorvane"}, ""},
  };
  for (auto& c : cases) {
    std::vector<char*> argv;
    for (auto* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(shell::startArgOf(int(argv.size()), argv.data()), c.want) << c.args.back();
  }
  EXPECT_EQ(std::string(".quorvane").size(), 9u);
}

TEST(WinStartSize, StoredSizeMonitorAndMinimum) {
  tempHome();
  plat::headless::start(900, 600);
  struct Case {
    const char* stored;  // nullptr: nothing stored
    int mw, mh;          // monitor; 0: none
    int w, h;
  };
  std::vector<Case> cases = {
      {nullptr, 0, 0, 1440, 900},
      {"2000 1500", 1920, 1080, 1880, 1000},
      {"500 300", 1920, 1080, 960, 600},
      {"0 700", 1920, 1080, 1440, 900},
      {"wide tall", 1920, 1080, 1440, 900},
      {"1200 800", 0, 0, 1200, 800},
      {"1200\n800", 1920, 1080, 1200, 800},
      {"1440 900", 1000, 640, 960, 600},  // the minimum wins over the monitor
  };
  for (auto& c : cases) {
    if (c.stored)
      base::storeSet("window", c.stored);
    else
      base::storeDel("window");
    plat::headless::setMonitor(c.mw, c.mh);
    auto [w, h] = shell::winStartSize();
    EXPECT_EQ(w, c.w) << (c.stored ? c.stored : "none");
    EXPECT_EQ(h, c.h) << (c.stored ? c.stored : "none");
  }
  plat::setWindowSize(1300, 700);
  shell::winKeep();
  EXPECT_EQ(base::storeGet("window").first, "1300 700");
  plat::headless::stop();
}

TEST(Version, TextsFromTheBuildSettings) {
  auto [rev, date] = shell::buildInfoOf("0123456789abcdef", "true", "2026-12-21T19:43:16+00:00");
  EXPECT_EQ(rev, "0123456+");
  EXPECT_EQ(date, "2026-12-21");
  EXPECT_EQ(shell::buildInfoOf("abc", "false", "2026-12").first, "abc");
  EXPECT_EQ(shell::buildInfoOf("abc", "false", "2026-12").second, "");
  EXPECT_EQ(shell::buildInfoOf("", "true", "").first, "");

  std::string none = shell::versionInfoOf("", "");
  EXPECT_EQ(none.rfind("quorvane 2.1.3 linux ", 0), 0u) << none;
  EXPECT_EQ(none.find('('), std::string::npos);
  std::string with = shell::versionInfoOf("0123456", "2026-12-21");
  EXPECT_EQ(with.rfind("quorvane 2.1.3 (0123456, 2026-12-21) linux ", 0), 0u) << with;
}

// A game that ticks the shell headless, as the loop would.
struct Boot : ::testing::Test {
  shell::game g;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    // The splash's five seconds run on the pinned clock: a busy machine can take longer than
    // that for the start steps alone.
    ui::fixedNow = ui::now();
  }
  void TearDown() override {
    ui::fixedNow = -1;
    plat::headless::stop();
  }
  bool tick(bool close = false) {
    plat::headless::Input in;
    in.close = close;
    return plat::headless::step(g, in);
  }
};

TEST_F(Boot, StartStepsRunOnePerTickBehindTheSplash) {
  EXPECT_TRUE(screens::splashOn);
  EXPECT_FALSE(plat::headless::decorated());
  int w = 0, h = 0;
  plat::windowSize(w, h);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(screens::startSteps.size(), 3u);
  // Steps 1, 2 and 3; step 3 queues one step per channel and the finishing step.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(tick());
  EXPECT_EQ(screens::stepsRun, 3);
  size_t left = screens::startSteps.size();
  EXPECT_EQ(left, song::tracks.size() + 1);  // one per channel, then the finishing step
  for (size_t i = 0; i < left; i++) tick();
  EXPECT_TRUE(screens::startSteps.empty());
  EXPECT_TRUE(screens::splashOn);  // it shows for at least 5 s
  ui::fixedNow = ui::now() + 6000;
  tick();  // the frame of this tick reads the new time
  EXPECT_TRUE(screens::splashOn);
  tick();
  EXPECT_FALSE(screens::splashOn);
  EXPECT_TRUE(plat::headless::decorated());
  EXPECT_EQ(plat::headless::title(), "quorvane");
}

// The splash's end grows the window to the page's size; the page's first frame is drawn at that
// size, over the whole window (drawn into the splash's smaller screen, it covered only its top
// left, the rest of the window black until the next frame).
TEST_F(Boot, ThePagesFirstFrameCoversTheWholeWindow) {
  struct Frames : shell::game {
    struct Seen {
      int screenW, screenH, winW, winH;
    };
    std::vector<Seen> page;
    void draw(plat::Image& s) override {
      shell::game::draw(s);
      int w = 0, h = 0;
      plat::windowSize(w, h);
      if (!screens::splashOn) page.push_back({s.width(), s.height(), w, h});
    }
  } f;
  plat::headless::Input in;
  while (!screens::startSteps.empty()) plat::headless::step(f, in);
  ui::fixedNow = ui::now() + 6000;
  for (int i = 0; i < 4 && f.page.empty(); i++) plat::headless::step(f, in);
  ASSERT_FALSE(f.page.empty()) << "no page frame after the splash";
  const auto& first = f.page.front();
  EXPECT_GT(first.winW, 900) << "the window grew";
  EXPECT_EQ(first.screenW, first.winW);
  EXPECT_EQ(first.screenH, first.winH);
}

// The window takes the project's title with the page's first frame at the window's new size, not
// when the splash ends: a slow first frame leaves the grown window showing the splash (or the page
// laid out for the splash's size), and someone who waits for the title (a person, a script) would
// press on a page that is not there yet. A window kept at another size gets it a second later.
struct TitleRow {
  const char* what;
  bool otherSize;
};
struct BootTitle : Boot, ::testing::WithParamInterface<TitleRow> {};

TEST_P(BootTitle, TheTitleComesWithThePagesFirstFrameAtItsSize) {
  while (!screens::startSteps.empty()) tick();
  song::projectName = "night set";
  song::loaded.fromFile = true;
  shell::setTitle();  // as the project's load asks behind the splash
  tick();
  EXPECT_EQ(plat::headless::title(), "quorvane") << "the splash shows";
  ui::fixedNow = ui::now() + 6000;
  for (int i = 0; i < 3 && screens::splashOn; i++) {
    // The input half of a tick ends the splash; the frame is drawn after it.
    ASSERT_TRUE(g.update());
    if (!screens::splashOn) break;
    tick();
  }
  ASSERT_FALSE(screens::splashOn);
  EXPECT_EQ(plat::headless::title(), "quorvane") << "the splash has ended but no page frame is drawn";
  if (GetParam().otherSize) {
    plat::setWindowSize(1000, 700);  // as a window manager may have it
    tick();
    tick();
    EXPECT_EQ(plat::headless::title(), "quorvane") << "the page is not yet at the size it was given";
    ui::fixedNow += 1100;
  }
  tick();
  EXPECT_EQ(plat::headless::title().rfind("quorvane / night set", 0), 0u) << plat::headless::title();
}

INSTANTIATE_TEST_SUITE_P(Sizes, BootTitle,
                         ::testing::Values(TitleRow{"given", false}, TitleRow{"kept", true}),
                         [](const auto& i) { return std::string(i.param.what); });

// While the splash shows, each tick hands the left button, the cursor in interface pixels (whole
// device pixels over the device scale) and the wheel (a notch as -100) to the splash's animation,
// and nothing to the page behind it.
TEST_F(Boot, TheSplashTakesThePointerAndTheWheelInInterfacePixels) {
  plat::headless::setDeviceScale(2);
  tick();  // the layout takes the new scale
  ASSERT_TRUE(screens::splashOn);
  std::vector<std::string> log;
  auto num = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return std::string(b);
  };
  screens::splashAnim().down = [&](double x, double y) { log.push_back("down " + num(x) + "," + num(y)); };
  screens::splashAnim().up = [&] { log.push_back("up"); };
  screens::splashAnim().wheel = [&](double dy) { log.push_back("wheel " + num(dy)); };
  const double px = ui::ui.px, py = ui::ui.py;
  struct Tick {
    const char* what;
    int cx, cy;
    bool left;
    double wheel;
    std::vector<std::string> heard;
  } ticks[] = {
      {"a press at device pixel 401, 201", 401, 201, true, 0, {"down 200.5,100.5"}},
      {"the wheel a notch while held", 401, 201, true, 1, {"wheel -100"}},
      {"half a notch the other way", 401, 201, true, -0.5, {"wheel 50"}},
      {"the release", 401, 201, false, 0, {"up"}},
      {"off the surface the wheel is not taken; leaving ends the touch", 1900, 201, false, 1, {"up"}},
  };
  for (const auto& t : ticks) {
    log.clear();
    plat::headless::Input in;
    in.cx = t.cx;
    in.cy = t.cy;
    in.buttons[0] = t.left;
    in.wheelY = t.wheel;
    EXPECT_TRUE(plat::headless::step(g, in)) << t.what;
    EXPECT_EQ(log, t.heard) << t.what;
    EXPECT_DOUBLE_EQ(screens::spMouse.x, t.cx > 1800 ? 200.5 : t.cx / 2.0) << t.what;
  }
  EXPECT_EQ(ui::ui.px, px) << "the page's pointer stays where it was";
  EXPECT_EQ(ui::ui.py, py);
  screens::splashAnim() = {};
  plat::headless::setDeviceScale(1);
}

TEST_F(Boot, ClosingDuringTheSplashEndsAtOnceWithoutStoringTheSize) {
  base::storeDel("window");
  EXPECT_TRUE(tick());
  EXPECT_FALSE(tick(true));
  EXPECT_FALSE(base::storeGet("window").second);
}

TEST_F(Boot, ClosingAfterTheSplashQuitsOnTheNextTickAndKeepsTheSize) {
  while (!screens::startSteps.empty()) tick();
  ui::fixedNow = ui::now() + 6000;
  tick();
  tick();
  ASSERT_FALSE(screens::splashOn);
  plat::setWindowSize(1500, 950);
  EXPECT_TRUE(tick(true));  // asks; nothing unsaved, so the quit is confirmed
  EXPECT_FALSE(tick());
  EXPECT_EQ(base::storeGet("window").first, "1500 950");
}

TEST_F(Boot, TheFinishingStepInstallsTimersListenersAndTheOverlayOrder) {
  // The channels' devices start their own timers as they are built; the finishing step is last.
  size_t timersBefore = ui::timers.size();
  while (!screens::startSteps.empty()) {
    timersBefore = ui::timers.size();
    tick();
  }
  EXPECT_EQ(song::places.size(), song::tracks.size());  // one arrangement row per channel
  // The housekeeping timers, in the order they are installed, all quiet: the undo watcher, the
  // controller feedback and the control surface's ticks, the audio output watcher and the audio
  // input's tick; the autosave tick came with the preparation, once.
  std::vector<double> periods;
  for (size_t i = timersBefore; i < ui::timers.size(); i++)
    if (ui::timers[i].every > 0 && !ui::timers[i].dead) {
      periods.push_back(ui::timers[i].every);
      EXPECT_TRUE(ui::timers[i].quiet) << ui::timers[i].every;
    }
  ASSERT_GE(periods.size(), 5u);
  EXPECT_EQ(std::vector<double>(periods.begin(), periods.begin() + 5),
            (std::vector<double>{250, 50, 40, 1000, 100}));
  int autosaves = 0;
  for (auto& t : ui::timers)
    if (t.every == 5000 && !t.dead) autosaves++;
  EXPECT_EQ(autosaves, 1);
  // The window listeners: the tour's keys before the global dispatch.
  ui::El& w = *ui::ui.window;
  struct Want {
    const char* name;
    bool capture;
    size_t n;
  };
  for (auto& k : std::vector<Want>{{"keydown", true, 2},   {"pointerdown", true, 1},
                                   {"pointerup", true, 1}, {"pointercancel", true, 1},
                                   {"pointermove", true, 1}, {"wheel", true, 1},
                                   {"keydown", false, 1},  {"keyup", false, 1}}) {
    auto* list = (k.capture ? w.Cap : w.On).find(k.name);
    ASSERT_TRUE(list) << k.name;
    EXPECT_EQ(list->size(), k.n) << k.name << (k.capture ? " capture" : "");
  }
  EXPECT_TRUE(ui::ui.onCancel);
  // The menus and pickers end the overlay root, after the rename field and the dialog layer.
  auto& top = ui::ui.top->Kids;
  ASSERT_GE(top.size(), 7u);
  EXPECT_EQ(top[top.size() - 4], shell::mainMenu->el);
  EXPECT_EQ(top[top.size() - 3], shell::subMenu->el);
  // Under them the floating video window, then the rename field and the dialog layer.
  EXPECT_EQ(top[0]->Class, "video");
  EXPECT_EQ(top[1], ui::renameIn);
  EXPECT_EQ(top[2], screens::modalBack);
  // The rename field hands key releases and channel renames to the song.
  EXPECT_TRUE(ui::fieldHook.dawKeyUp);
  EXPECT_TRUE(ui::fieldHook.renameChannel);
}

TEST_F(Boot, TheLoadItselfFixesTheSavedStateSoAnEditBeforeTheFirstHistoryTickCounts) {
  // The clock stays where the boot pinned it: no 250 ms of the history's watcher pass, as on a
  // busy machine where the page takes its first press before that tick.
  while (!screens::startSteps.empty()) tick();
  ASSERT_FALSE(song::tracks.empty());
  EXPECT_TRUE(shell::sigKnown);
  EXPECT_TRUE(song::hist.hasBase);
  EXPECT_FALSE(shell::dirtyNow());
  song::tracks[0]->name += " renamed";
  base::changeMark = true;
  ui::fixedNow = ui::now() + 6000;
  for (int i = 0; i < 8; i++) {
    ui::fixedNow += 400;
    tick();
  }
  EXPECT_TRUE(shell::dirty());
  EXPECT_TRUE(shell::dirtyNow());
  EXPECT_FALSE(song::hist.undo.empty()) << "the edit is a step back to the loaded state";
}

TEST_F(Boot, EscapeClosesTheMenuAndPressesRecordActivity) {
  while (!screens::startSteps.empty()) tick();
  ui::fixedNow = ui::now() + 6000;
  tick();
  shell::openMenu({shell::MItem{}}, {}, 10, 10);
  ASSERT_TRUE(shell::mainMenu->open);
  ui::ui.key("keydown", "Escape", false);
  EXPECT_FALSE(shell::mainMenu->open);
  shell::lastActivity = 0;
  ui::fixedNow += 100;
  ui::ui.pointerMove(500, 500);
  ui::ui.pointerDown(0);
  EXPECT_TRUE(shell::ptrHeld);
  EXPECT_EQ(shell::lastActivity, ui::now());
  ui::ui.pointerUp(0);
  EXPECT_FALSE(shell::ptrHeld);
  ui::fixedNow = -1;
}

// A garbage settings file means defaults, so the first-run dialog opens at start: the notice
// saying the file was kept aside waits until the dialog is closed, where it can be read.
TEST(BrokenSettings, TheNoticeWaitsUntilTheFirstRunDialogIsClosed) {
  tempHome();
  std::filesystem::create_directories(base::dataDir());
  {
    std::ofstream f(base::dataDir() + "/settings.json");
    f << "{not json";
  }
  ASSERT_EQ(bootHeadless(), "");
  shell::game g;
  plat::headless::Input in;
  ui::fixedNow = ui::now();
  passSplash(g, in, true);
  const std::string want = "settings could not be read: defaults in use, the old file is settings.json.broken";
  auto shown = [&] { return base::noticeText.rfind(want, 0) == 0; };
  pageFrames(g, in, 5);
  ASSERT_EQ(screens::modalKind, "setup");
  EXPECT_FALSE(shown()) << base::noticeText;
  screens::closeModal();
  // The tour may follow the welcome; the notice waits for it too.
  pageFrames(g, in, 2);
  if (screens::tourOn) {
    EXPECT_FALSE(shown()) << base::noticeText;
    screens::tourEnd();
  }
  bool seen = false;
  for (int i = 0; i < 120 && !seen; i++) {
    pageFrames(g, in, 1);
    seen = shown();
  }
  EXPECT_TRUE(seen) << base::noticeText;
  ui::fixedNow = -1;
  plat::headless::stop();
  base::storeSet("settings", R"({"setupDone":true,"tourDone":true})");
}

TEST(Initialiser, TablesAndTheClock) {
  shell::subMenus["color"] = {shell::MItem{}};
  ui::fixedNow = -1;
  shell::initPackage();
  EXPECT_TRUE(shell::subMenus.empty());
  EXPECT_FALSE(shell::onMac);
  EXPECT_LT(ui::now(), 1000);  // the interface clock counts from here
  ui::Ev e;
  e.Key = "z";
  e.Ctrl = true;
  EXPECT_EQ(shell::comboOf(e), "cmd z");
  e.Ctrl = false;
  e.Meta = true;
  EXPECT_EQ(shell::comboOf(e), "z");
  EXPECT_EQ(shell::keyText("cmd z"), "ctrl z");
}
