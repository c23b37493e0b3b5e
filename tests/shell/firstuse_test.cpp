// What a new user meets in the booted program: the transport's position and tempo after an
// export and side by side, the export dialog answering a click and showing every file it will
// save, and the first-run welcome that is only done once the user is done with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/store.h"
#include "boot.h"
#include "edit/tooldlg.h"
#include "export/dialog.h"
#include "export/export.h"
#include "export_run.h"
#include "media/export.h"
#include "screens/ask.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/keymap_run.h"
#include "shell/page.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/ui.h"

namespace {

struct FirstUse : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void boot(bool demo) {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, demo);
    ASSERT_FALSE(screens::splashOn);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    if (!screens::modalKind.empty()) screens::closeModal();
    screens::modalKind.clear();
    exporter::hooks.folder = nullptr;
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  // The elements under e whose Data is a T that the test accepts.
  template <class T>
  static ui::ElP findData(const ui::ElP& e, const std::function<bool(const T&)>& ok) {
    if (!e) return nullptr;
    if (auto* d = std::any_cast<T>(&e->Data); d && ok(*d)) return e;
    for (auto& k : e->Kids)
      if (auto r = findData(k, ok)) return r;
    return nullptr;
  }
  static ui::ElP findClass(const ui::ElP& e, const std::string& cls) {
    if (!e) return nullptr;
    if (e->Class == cls) return e;
    for (auto& k : e->Kids)
      if (auto r = findClass(k, cls)) return r;
    return nullptr;
  }
  static ui::ElP chip(const std::string& label) {
    return findData<exporter::dlgChip>(screens::modalEl, [&](const exporter::dlgChip& c) { return c.label == label; });
  }
  // The painted colour at a window pixel.
  static std::array<int, 3> px(double x, double y) {
    plat::Image* s = plat::headless::screen();
    std::vector<uint8_t> rgba(size_t(s->width()) * size_t(s->height()) * 4);
    s->readPixels(rgba.data());
    const uint8_t* p = rgba.data() + (size_t(y) * size_t(s->width()) + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
  }
};

// The texts as painted: right-aligned in their boxes, the tempo's inside its padding.
TEST_F(FirstUse, ThePositionAndTempoTextsNeverTouch) {
  boot(false);
  struct Case {
    std::string pos;
    double bpm;
  } cases[] = {{"104.1.3", 152.8}, {"104.16.8", 300}, {"88.12.4", 188.88}, {"1.1.1", 20}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.pos);
    song::posText = c.pos;
    song::setBpm(c.bpm);
    frames(1);
    ui::ui.layoutDone();
    const ui::Txt& p = *shell::pg.posTxt;
    const ui::Txt& t = *shell::pg.tempoTxt;
    ASSERT_EQ(p.text(), c.pos);
    const double posLeft = p.R.X + p.R.W - ui::textW(p.text(), p.F);
    const double posRight = p.R.X + p.R.W;
    const double tempoLeft = t.R.X + t.R.W - t.PadX - ui::textW(t.text(), t.F);
    EXPECT_GE(posLeft, p.R.X) << "the position fits its box";
    EXPECT_GE(tempoLeft, t.R.X + t.PadX) << t.text() << " fits its box";
    EXPECT_GE(tempoLeft - posRight, 8) << "a gap between " << p.text() << " and " << t.text();
  }
}

// The demo's tempo lane stays at 140 to bar 100 and moves in its last bars: after an export over
// them the stopped transport shows the song's tempo at the bar play starts from, not the tempo
// the lane had where the export ended.
TEST_F(FirstUse, AfterAnExportTheTransportShowsTheSongsTempoWherePlayStarts) {
  boot(true);
  ASSERT_TRUE(song::tempoLane());
  const std::string before = shell::pg.tempoTxt->text();
  EXPECT_EQ(before, "140 bpm");
  const std::string dir = tempHome() + "/tempo-export";
  std::filesystem::create_directories(dir);
  exporter::hooks.folder = [dir] { return dir; };
  auto& ex = exporter::ex;
  ex = {};
  ex.what = "mix", ex.fmt = "wav", ex.bits = 16, ex.range = "custom", ex.from = 98, ex.to = 103, ex.tail = 0;
  exporter::runExport();
  ASSERT_TRUE(media::exporting);
  bool heardOther = false;
  for (int i = 0; i < 20000 && media::exporting; i++) {
    frames(1);
    heardOther = heardOther || shell::pg.tempoTxt->text() != before;
  }
  ASSERT_FALSE(media::exporting);
  EXPECT_TRUE(heardOther) << "while it renders the tempo follows the lane";
  frames(2);
  EXPECT_FALSE(song::isPlaying);
  auto at = [](int bar) { return song::numText(std::round(song::tempoAt(double(bar)) * 100) / 100) + " bpm"; };
  EXPECT_EQ(shell::pg.tempoTxt->text(), at(song::startBar)) << "stopped at " << song::posText;
  // Stop once more: back at 1.1.1, where the song plays at 140.
  song::stop();
  frames(1);
  EXPECT_EQ(song::posText, "1.1.1");
  EXPECT_EQ(shell::pg.tempoTxt->text(), before);
}

// A chip click in the export dialog shows at the next frames, painted.
TEST_F(FirstUse, TheExportDialogShowsAChoiceOnceClicked) {
  boot(true);
  shell::act("export");
  frames();
  ASSERT_EQ(screens::modalKind, "export");
  exporter::ex.what = "mix";
  screens::modalDirty = true;
  frames();
  ui::ElP stems = chip("stems");
  ASSERT_TRUE(stems);
  ui::ui.layoutDone();
  const double x = stems->ax + stems->ak * stems->R.W / 2, y = stems->ay + stems->ak * stems->R.H / 2;
  const auto off = px(x, y);
  pointerDown(x, y);
  pointerUp();
  EXPECT_EQ(exporter::ex.what, "stems") << "the choice is taken";
  frames();
  ui::ElP now = chip("stems");
  ASSERT_TRUE(now);
  EXPECT_TRUE(std::any_cast<exporter::dlgChip&>(now->Data).on) << "the dialog was built again";
  EXPECT_NE(px(x, y), off) << "and painted: the chip shows as picked";
  EXPECT_TRUE(chip(song::tracks[0]->name)) << "the channel row came in";
}

// Mix and stems of the demo's thirteen channels: fourteen files, more than the list's height
// shows. A bar beside it says there are more; the wheel brings the last one into view, and a
// rebuild keeps the list where it was scrolled to.
TEST_F(FirstUse, TheExportDialogsFileListShowsThatMoreFollowAndScrollsToTheLast) {
  boot(true);
  ASSERT_GE(song::tracks.size(), 13u);
  exporter::ex.what = "both";
  shell::act("export");
  frames();
  ASSERT_EQ(screens::modalKind, "export");
  ui::ElP list = findClass(screens::modalEl, "xfiles");
  ASSERT_TRUE(list);
  std::vector<ui::El*> names;
  for (auto& k : list->Kids)
    if (k->Class == "xname") names.push_back(k.get());
  ASSERT_EQ(names.size(), song::tracks.size() + 1);
  ASSERT_GT(names.back()->R.Y + names.back()->R.H, list->R.H) << "the last file starts out of view";
  ui::ElP more = findClass(screens::modalEl, "xmore");
  ASSERT_TRUE(more) << "a sign that more files follow";
  EXPECT_GE(more->R.X, list->R.X + list->R.W) << "beside the list, not over its sizes";
  EXPECT_EQ(more->R.H, list->R.H);
  ui::ui.layoutDone();
  const auto top = px(more->ax + 2 * more->ak, more->ay + 2 * more->ak);
  ui::ui.pointerMove(list->ax + list->ak * 40, list->ay + list->ak * 40);
  for (int i = 0; i < 20; i++) ui::ui.wheel(0, 40);
  frames();
  EXPECT_NE(px(more->ax + 2 * more->ak, more->ay + 2 * more->ak), top) << "the thumb left the top";
  EXPECT_LE(names.back()->R.Y + names.back()->R.H - list->SY, list->R.H + 0.5) << "the last file in view";
  const double sy = list->SY;
  screens::modalStale = true;  // as the export's progress asks
  frames();
  ui::ElP again = findClass(screens::modalEl, "xfiles");
  ASSERT_TRUE(again);
  EXPECT_NE(again, list) << "rebuilt";
  EXPECT_EQ(again->SY, sy);
  // Fewer files than fit: no bar.
  exporter::ex.what = "mix";
  screens::modalDirty = true;
  frames();
  EXPECT_FALSE(findClass(screens::modalEl, "xmore"));
}

// The demo's channels at 1440 x 900: the mixer shows six strips whole and the seventh cut at the
// pinned ones. Every strip keeps its width; a bar under them shows that the view scrolls, and the
// wheel brings the last strip in whole.
TEST_F(FirstUse, TheMixerScrollsToTheStripsBesideItsView) {
  boot(true);
  plat::setWindowSize(1440, 900);
  frames();
  shell::act("mixer");
  frames(3);
  ASSERT_FALSE(audio::mixScroll->Hidden);
  ui::El& sc = *audio::mixScroll;
  ASSERT_GT(sc.CW, sc.R.W + 104) << "more strips than the view holds";
  // The slim bars are the first two after the scroll area among its siblings.
  std::vector<ui::El*> bars;
  bool after = false;
  for (auto& k : sc.Parent->Kids) {
    if (after && k->Class == "cbar" && bars.size() < 2) bars.push_back(k.get());
    after = after || k.get() == &sc;
  }
  ASSERT_EQ(bars.size(), 2u) << "the mixer has its scroll bars";
  const ui::El& bar = *bars[0];
  EXPECT_FALSE(bar.Hidden) << "a scroll bar under the strips";
  EXPECT_TRUE(bars[1]->Hidden) << "and none beside them";
  EXPECT_NEAR(bar.R.W, sc.R.W - 8, 0.5);
  EXPECT_NEAR(bar.R.Y, sc.R.Y + sc.R.H - 7, 0.5);
  // Painted on opening, in the palette's bar colour, its thumb at the start of the track.
  ui::ui.layoutDone();
  const ui::rgba c = ui::parseColor(ui::pal[12]);
  auto barColour = [&](double x) {
    const auto p = px(bar.ax + bar.ak * x, bar.ay + bar.ak * 3);
    return std::abs(p[0] - c.r * 255) < 16 && std::abs(p[1] - c.g * 255) < 16 && std::abs(p[2] - c.b * 255) < 16;
  };
  EXPECT_TRUE(barColour(10)) << "the thumb shows";
  EXPECT_FALSE(barColour(bar.R.W - 10)) << "and is shorter than the track";
  ui::ui.pointerMove(sc.ax + sc.ak * 200, sc.ay + sc.ak * 200);
  for (int i = 0; i < 60; i++) ui::ui.wheel(0, 40);
  frames();
  EXPECT_EQ(sc.SX, sc.MaxSX()) << "scrolled to the end";
  EXPECT_EQ(sc.CW - sc.SX, sc.R.W) << "the last strip shows whole";
  EXPECT_TRUE(barColour(bar.R.W - 10)) << "the thumb moved along";
}

// The welcome of a first start, left by quitting on its first page, comes back at the next start;
// "next" and "skip" store it as done.
TEST_F(FirstUse, TheWelcomeIsDoneOnlyWhenTheUserIsDone) {
  tempHome();
  base::storeSet("settings", "{}");
  boot(true);
  for (int i = 0; i < 400 && screens::modalKind != "setup"; i++) frames(1);
  ASSERT_EQ(screens::modalKind, "setup");
  shell::requestQuit();
  frames(1);
  EXPECT_TRUE(shell::quitNow) << "an unchanged demo quits without asking";
  const std::string stored = base::storeGet("settings").first;
  EXPECT_EQ(stored.find("\"setupDone\":true"), std::string::npos) << stored;
  plat::headless::stop();
  ui::fixedNow = -1;

  boot(true);
  for (int i = 0; i < 400 && screens::modalKind != "setup"; i++) frames(1);
  ASSERT_EQ(screens::modalKind, "setup") << "the next start shows the welcome again";
  // The footer's buttons, left to right: "skip", ("back",) then "next" or "start tour".
  auto footer = [] {
    std::vector<ui::ElP> l;
    std::function<void(const ui::ElP&)> walk = [&](const ui::ElP& e) {
      if (e->Class == "tb" && e->Parent && e->Parent->Class == "mfoot") l.push_back(e);
      for (auto& k : e->Kids) walk(k);
    };
    walk(screens::modalEl);
    std::sort(l.begin(), l.end(), [](const ui::ElP& a, const ui::ElP& b) { return a->R.X < b->R.X; });
    return l;
  };
  auto press = [&](bool last) {
    auto l = footer();
    ASSERT_GE(l.size(), 2u);
    ui::ElP b = last ? l.back() : l.front();
    ui::ui.layoutDone();
    pointerDown(b->ax + b->ak * b->R.W / 2, b->ay + b->ak * b->R.H / 2);
    pointerUp();
    frames(1);
  };
  press(true);  // next
  EXPECT_EQ(screens::setupPage, 1);
  EXPECT_EQ(base::storeGet("settings").first.find("\"setupDone\":true"), std::string::npos);
  press(false);  // skip
  EXPECT_NE(screens::modalKind, "setup");
  EXPECT_NE(base::storeGet("settings").first.find("\"setupDone\":true"), std::string::npos);
  if (screens::tourOn) screens::tourEnd();
  base::storeSet("settings", R"({"setupDone":true,"tourDone":true})");
}

// The first run finished in another process of the program (a second window started while this
// one still showed its welcome): what this one writes to the settings afterwards (a dropout that
// raises the buffer, the metronome) keeps the first run done, so the next start does not greet
// the user again.
TEST_F(FirstUse, AFinishedFirstRunStaysFinished) {
  tempHome();
  base::storeSet("settings", "{}");
  boot(true);
  for (int i = 0; i < 400 && screens::modalKind != "setup"; i++) frames(1);
  ASSERT_EQ(screens::modalKind, "setup");
  struct Write {
    const char* name;
    std::function<void()> run;
  } writes[] = {{"the buffer raised after dropouts", [] { audio::outRaise(); }},
                {"the metronome switched", [] { base::metroToggle(); }}};
  for (auto& w : writes) {
    SCOPED_TRACE(w.name);
    base::storeSet("settings", R"({"setupDone":true,"tourDone":true})");
    w.run();
    frames(1);
    const std::string stored = base::storeGet("settings").first;
    EXPECT_NE(stored.find("\"setupDone\":true"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"tourDone\":true"), std::string::npos) << stored;
  }
  screens::closeModal();
  plat::headless::stop();
  ui::fixedNow = -1;
  boot(true);
  for (int i = 0; i < 60; i++) frames(1);
  EXPECT_NE(screens::modalKind, "setup") << "the next start shows no welcome";
  EXPECT_FALSE(screens::tourOn);
}

// The clip grid of the demo's channels, wider than its pane, scrolls sideways as the wheel says:
// a sideways wheel (a tilt wheel's buttons 6 and 7, a touchpad) to the right moves it to the right,
// to the left back, and shift with the wheel turned towards the user to the right too; its rows
// stay. The platform's horizontal delta is positive to the right.
TEST_F(FirstUse, TheClipGridScrollsSidewaysUnderTheWheel) {
  boot(true);
  plat::setWindowSize(1440, 900);
  frames();
  shell::setView(song::View::arr);
  frames(3);
  ui::El& sc = *shell::pg.gridScroll;
  ASSERT_GT(sc.MaxSX(), 3 * 124) << "more channels than the pane shows";
  ui::ui.layoutDone();
  const double dpr = plat::headless::screen()->width() / ui::ui.window->R.W;
  in.cx = int((sc.ax + sc.ak * 300) * dpr);
  in.cy = int((sc.ay + sc.ak * 40) * dpr);
  frames(2);
  struct Turn {
    const char* name;
    double from, wx, wy;
    bool shift;
    int way;  // +1: to the right, -1: to the left
  } turns[] = {{"a sideways wheel to the right", 0, 1, 0, false, 1},
               {"a sideways wheel to the left", 2 * 124, -1, 0, false, -1},
               {"shift and the wheel towards the user", 0, 0, -1, true, 1}};
  for (auto& t : turns) {
    SCOPED_TRACE(t.name);
    sc.SetScroll(t.from, 0);
    frames(1);
    if (t.shift) in.held.push_back(plat::Key::ShiftLeft);
    frames(1);
    in.wheelX = t.wx;
    in.wheelY = t.wy;
    frames(1);
    in.wheelX = in.wheelY = 0;
    in.held.clear();
    frames(20);  // past the snap's glide
    EXPECT_EQ(sc.SX, t.from + t.way * 124) << "one column on, in the wheel's direction";
    EXPECT_EQ(sc.SY, 0) << "its rows stayed";
  }
}

// The mixer's tooltip is the mixer's while the pointer is over it: the mixer left by a key, or the
// export dialog opened over it, leaves no "peak meter" tip standing over what shows now (the
// dialog's "cancel").
TEST_F(FirstUse, TheMixersTipGoesWithTheMixer) {
  boot(true);
  plat::setWindowSize(1440, 900);
  frames();
  struct Leave {
    const char* name;
    std::function<void()> run;
  } leaves[] = {{"the arranger shown by its key", [] { shell::setView(song::View::arr); }},
                {"the export dialog opened", [] { shell::act("export"); }}};
  for (auto& l : leaves) {
    SCOPED_TRACE(l.name);
    if (!screens::modalKind.empty()) screens::closeModal();
    shell::setView(song::View::mix);
    frames(3);
    ASSERT_FALSE(audio::mixScroll->Hidden);
    ui::ui.layoutDone();
    // A point over the first strip's meter.
    ui::El& cv = *audio::mixScrollCv;
    double mx = -1, my = -1;
    for (double y = 0; y < cv.R.H && mx < 0; y += 2)
      if (audio::mixHitAt(false, 80, y, audio::mixScroll->R.H).zone == "meter") mx = 80, my = y + 20;
    ASSERT_GE(mx, 0) << "no meter found";
    ui::ui.pointerMove(cv.ax + cv.ak * mx, cv.ay + cv.ak * my);
    frames(60);  // the tip's delay
    ASSERT_NE(ui::ui.tip().find("peak meter"), std::string::npos) << ui::ui.tip();
    l.run();
    frames(60);
    EXPECT_EQ(ui::ui.tip(), "");
  }
  if (!screens::modalKind.empty()) screens::closeModal();
}

// Every dialog the program opens, opened the way the program opens it, closes the tooltip of the
// element under the resting pointer, and no tip comes back while the pointer rests: a device's tip
// stood over the export dialog and covered its "cancel".
TEST_F(FirstUse, EveryDialogClosesTheTipOfWhatItCovers) {
  boot(true);
  plat::setWindowSize(1440, 900);
  frames();
  // A note clip selected, for the dialogs of the clip and its notes.
  song::selTrack = 0;
  song::selSlot = 0;
  ASSERT_TRUE(song::tracks[0]->slots[0]);
  frames();
  ui::ui.layoutDone();
  // An element of the page with a tooltip of its own, nothing over its middle.
  ui::El* tipped = nullptr;
  std::function<void(ui::El&)> walk = [&](ui::El& e) {
    if (tipped || e.Hidden) return;
    if (!e.Title.empty() && e.R.W > 8 && e.R.H > 8 &&
        ui::ui.target(e.ax + e.ak * e.R.W / 2, e.ay + e.ak * e.R.H / 2).get() == &e)
      tipped = &e;
    for (auto& k : e.Kids) walk(*k);
  };
  walk(*ui::ui.body);
  ASSERT_TRUE(tipped) << "no element with a tooltip on the page";
  const std::string tip = tipped->Title;
  struct Dialog {
    const char* kind;
    std::function<void()> open;
  } dialogs[] = {
      {"settings", [] { shell::runGlobal("settings"); }},
      {"keys", [] { shell::runGlobal("shortcuts"); }},
      {"about", [] { shell::act("about"); }},
      {"setup", [] { screens::setupOpen(); }},
      {"export", [] { shell::act("export"); }},
      {"follow", [] { shell::act("follow"); }},
      {"groove", [] { shell::act("groove"); }},
      {"ntool", [] { edit::ntOpen("q"); }},
      {"ask", [] { screens::openAsk("test", "a question", {"a line"}, {{"ok", true, {}}}); }},
  };
  for (auto& d : dialogs) {
    SCOPED_TRACE(d.kind);
    if (!screens::modalKind.empty()) screens::closeModal();
    frames(2);
    ui::ui.layoutDone();
    ui::ui.pointerMove(tipped->ax + tipped->ak * tipped->R.W / 2 + 1, tipped->ay + tipped->ak * tipped->R.H / 2);
    frames(60);  // the tip's delay
    ASSERT_EQ(ui::ui.tip(), tip);
    d.open();
    ASSERT_EQ(screens::modalKind, d.kind);
    frames(60);
    EXPECT_EQ(ui::ui.tip(), "");
  }
  if (!screens::modalKind.empty()) screens::closeModal();
}

// With 24 channels (the demo's and a second of each) the dialog's channel chips take several rows
// at 1920 pixels: each lies within the left column, left of the divider, and none reaches the file
// list on the right ("lead 2" ended past the divider).
TEST_F(FirstUse, TheExportDialogsChannelChipsKeepToTheirColumn) {
  boot(true);
  plat::setWindowSize(1920, 1080);
  while (song::tracks.size() < 24) song::addChannel(int(song::tracks.size()), false);
  for (size_t i = 13; i < song::tracks.size(); i++) song::tracks[i]->name = song::tracks[i - 13]->name + " 2";
  frames();
  exporter::ex.what = "stems";
  shell::act("export");
  frames();
  ASSERT_EQ(screens::modalKind, "export");
  ui::ElP line = findClass(screens::modalEl, "xline");
  ui::ElP list = findClass(screens::modalEl, "xfiles");
  ASSERT_TRUE(line && list);
  int chips = 0;
  std::function<void(const ui::ElP&)> walk = [&](const ui::ElP& e) {
    if (auto* d = std::any_cast<exporter::dlgChip>(&e->Data)) {
      chips++;
      EXPECT_LE(e->R.X + e->R.W, line->R.X) << d->label << " crosses the divider";
      EXPECT_LE(e->R.X + e->R.W, list->R.X) << d->label << " reaches the file list";
    }
    for (auto& k : e->Kids) walk(k);
  };
  walk(screens::modalEl);
  EXPECT_GE(chips, 24);
  screens::closeModal();
}

}  // namespace
