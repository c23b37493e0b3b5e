// The neighbours the shell wires to each other, through the booted page: the grid's menus reach
// the channel operations and the group model, the mixer's inserts and menus reach the song, the
// LFO's song lock reads the transport, and plain keys on the clip page reach the note editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "browse/browse.h"
#include "seam/seam.h"
#include "devices/keys.h"
#include "devices/rack.h"
#include "export/dialog.h"
#include "shell/safe.h"
#include "song/project.h"
#include "audio/mixer.h"
#include "base/toast.h"
#include "boot.h"
#include "drain.h"
#include "export_run.h"
#include "chan/chan.h"
#include "devices/contract.h"
#include "builtin/notes/mods.h"
#include "edit/edit.h"
#include "midi/smf.h"
#include "screens/screens.h"
#include "shell/clipdlg.h"
#include "shell/hooks.h"
#include "shell/keymap_run.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/clipops.h"
#include "song/follow.h"
#include "song/hooks.h"
#include "song/song.h"
#include "views/geom.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "views/actions.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"
#include "views/keys.h"
#include "plugins/device.h"
#include "record/freeze.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "plugins/sandback.h"
#include <signal.h>

namespace {

using song::tracks;

struct Wired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;

  void SetUp() override {
    // The page's own record (view, toggles) and hooks start afresh; the boot wires them again.
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ASSERT_FALSE(screens::splashOn);
    // Three channels built the way the add row builds them; the first two play the wavetable
    // synth.
    for (int i = int(tracks.size()); i < 3; i++) song::addChannel(i, false);
    ASSERT_EQ(tracks.size(), 3u);
    const char* names[] = {"bass", "keys", "pad"};
    for (int i = 0; i < 3; i++) tracks[size_t(i)]->name = names[i];
    for (int i = 0; i < 2; i++) song::bSwapSource(*tracks[size_t(i)], "xz-2");
    frames();
    ASSERT_TRUE(tracks[0]->inst && tracks[0]->head) << "an instrument channel";
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    if (shell::mainMenu) shell::mainMenu->close();
    shell::closeSub();
    screens::modalKind.clear();
    song::sigMarks.clear();
    song::sigVersion++;
    notes::modPeek = {};
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  // Frames while the channel's first effect is a device still opening its plug-in: whether it
  // stopped loading (the bound only ends a broken run), and how many frames ran meanwhile.
  bool whileLoading(song::Track& t, int* ran = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int n = 0;
    auto loading = [&t] { return !t.fx.empty() && plugins::isLoading(t.fx[0]->inst.get()); };
    while (loading() && std::chrono::steady_clock::now() < end) {
      frames(1);
      n++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ran) *ran = n;
    return !loading();
  }
  void down(double x, double y, int b = 0) { pointerDown(x, y, b); }
  void up(int b = 0) { pointerUp(b); }
  // A right click at a canvas point (in the canvas's own pixels).
  void rightClick(const ui::ElP& cv, double x, double y) {
    ui::ui.layoutDone();
    down(cv->ax + x * cv->ak, cv->ay + y * cv->ak, 2);
    up(2);
  }
  // The open menu's row with the label, -1 when it has none.
  static int rowOf(const shell::Menu& m, const std::string& label) {
    for (size_t i = 0; i < m.items.size(); i++)
      if (m.items[i].label == label) return int(i);
    return -1;
  }
  void clickRow(shell::Menu& m, const std::string& label) {
    int i = rowOf(m, label);
    ASSERT_GE(i, 0) << "no row " << label;
    ui::ui.layoutDone();
    double y = m.el->ay + m.el->ak * (m.ys[size_t(i)] - m.sy + m.hs[size_t(i)] / 2);
    down(m.el->ax + 30 * m.el->ak, y);
    up();
  }
  // The channel menu of channel i, opened by a right click on its header below the name.
  void channelMenu(int i) {
    shell::closeSub();
    rightClick(views::ge.head, views::colX(i) + 60, views::bandH() + 40);
    ASSERT_TRUE(shell::mainMenu->open) << "channel " << i;
    ASSERT_FALSE(shell::mainMenu->items.empty());
    ASSERT_EQ(shell::mainMenu->items[0].label, tracks[size_t(i)]->name) << "the channel's own menu";
  }
  // The painted colour at a point of the grid's header canvas.
  static std::array<int, 3> headPx(double x, double y) {
    plat::Image* s = plat::headless::screen();
    std::vector<uint8_t> rgba(size_t(s->width()) * size_t(s->height()) * 4);
    s->readPixels(rgba.data());
    const ui::El& e = *views::ge.head;
    int X = int(e.ax + x * e.ak), Y = int(e.ay + y * e.ak);
    const uint8_t* p = rgba.data() + (size_t(Y) * size_t(s->width()) + size_t(X)) * 4;
    return {p[0], p[1], p[2]};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& t : tracks) out.push_back(t->name);
    return out;
  }
  // A channel of the demo song that plays notes.
  int noteChannel() const {
    for (size_t i = 0; i < tracks.size(); i++)
      if (tracks[i]->inst && !tracks[i]->audio && tracks[i]->head && !tracks[i]->frozen) return int(i);
    return -1;
  }
};

TEST_F(Wired, TheGridsChannelMenuRowsReachTheChannelOperations) {
  struct row {
    std::string what;
    std::vector<std::string> path;  // menu rows, a sub-menu's row after its parent
    int delta;                      // change of the channel count
  };
  const row rows[] = {
      {"copy then paste puts a copy after the channel", {"copy channel"}, 0},
      {"", {"paste channel"}, 1},
      {"cut takes the channel away", {"cut channel"}, -1},
      {"a new channel from the add sub-menu", {"add channel", "new channel"}, 1},
      {"a return channel from the add sub-menu", {"add channel", "return channel"}, 1},
      {"delete", {"delete channel"}, -1},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what + " " + r.path.back());
    size_t before = tracks.size();
    std::string name0 = tracks[0]->name;
    channelMenu(0);
    clickRow(*shell::mainMenu, r.path[0]);
    if (r.path.size() > 1) {
      ASSERT_TRUE(shell::subMenu && shell::subMenu->open) << "the sub-menu opens";
      clickRow(*shell::subMenu, r.path[1]);
    }
    frames(1);
    EXPECT_EQ(int(tracks.size()) - int(before), r.delta);
    if (r.path.back() == "paste channel") {
      ASSERT_GE(tracks.size(), 2u);
      EXPECT_NE(tracks[1]->name, name0) << "the copy takes a free name";
      EXPECT_EQ(tracks[1]->name.rfind(name0, 0), 0u) << tracks[1]->name;
      EXPECT_TRUE(tracks[1]->masterDev) << "the copy is built with its channel strip";
    }
    if (r.path.back() == "new channel") { EXPECT_EQ(tracks[1]->dev, "") << "inserted after the menu's channel"; }
    if (r.path.back() == "return channel") { EXPECT_EQ(tracks[1]->ret, "a"); }
  }

  // The rename row opens the shared field over the header; committing renames the channel.
  channelMenu(0);
  clickRow(*shell::mainMenu, "rename channel");
  ASSERT_TRUE(ui::renameOpen);
  ui::renameIn->setValue("lead");
  ui::endRename(true);
  EXPECT_EQ(tracks[0]->name, "lead");

  // The colour sub-menu is the channel's: a colour row sets the channel's colour.
  channelMenu(0);
  clickRow(*shell::mainMenu, "color");
  ASSERT_TRUE(shell::subMenu && shell::subMenu->open);
  int pick = -1;
  for (size_t i = 0; i < shell::subMenu->items.size() && pick < 0; i++)
    if (shell::subMenu->items[i].swatch.rfind("#", 0) == 0) pick = int(i);
  ASSERT_GE(pick, 0) << "colour rows with swatches";
  std::string want = shell::subMenu->items[size_t(pick)].swatch;
  clickRow(*shell::subMenu, shell::subMenu->items[size_t(pick)].label);
  EXPECT_EQ(tracks[0]->color, want);
}

TEST_F(Wired, GroupsFromTheChannelMenuPaintAndFoldThroughTheGroupViews) {
  ASSERT_FALSE(tracks[0]->grp);
  channelMenu(0);
  clickRow(*shell::mainMenu, "group with next");
  ASSERT_TRUE(tracks[0]->grp);
  EXPECT_EQ(tracks[0]->grp, tracks[1]->grp);
  frames();
  ASSERT_EQ(views::bandH(), 22);
  // The song's columns are the views' columns, so the band lies over the group's headers.
  EXPECT_EQ(song::colX(1), views::colX(1));

  // The band's group menu; its colour sub-menu is the group's own.
  rightClick(views::ge.head, views::colX(0) + 60, 9);
  ASSERT_TRUE(shell::mainMenu->open);
  EXPECT_EQ(shell::mainMenu->items[0].label.rfind(tracks[0]->grp->name, 0), 0u);
  clickRow(*shell::mainMenu, "color");
  ASSERT_TRUE(shell::subMenu && shell::subMenu->open);
  int pick = -1;
  for (size_t i = 0; i < shell::subMenu->items.size() && pick < 0; i++)
    if (shell::subMenu->items[i].swatch.rfind("#", 0) == 0) pick = int(i);
  ASSERT_GE(pick, 0);
  std::string col = shell::subMenu->items[size_t(pick)].swatch;
  clickRow(*shell::subMenu, shell::subMenu->items[size_t(pick)].label);
  EXPECT_EQ(tracks[0]->grp->color, col);
  EXPECT_NE(tracks[0]->color, col) << "the channel keeps its own";

  // A press on the band's fold sign folds the group into one column; the grid paints the
  // folded header (the member count) there.
  ui::ui.layoutDone();
  down(views::ge.head->ax + (views::colX(0) + 6) * views::ge.head->ak, views::ge.head->ay + 9 * views::ge.head->ak);
  up();
  ASSERT_TRUE(tracks[0]->grp->fold);
  frames();
  EXPECT_EQ(views::colX(2), views::colX(0) + views::colPitch) << "one column for the group";
  EXPECT_EQ(song::colX(2), views::colX(2));
  EXPECT_EQ(views::colAt(views::colX(0) + 10), 0);
  // Below the band the folded header and the next channel's header paint at their columns, each
  // with its colour stripe (the group painters leave the header's drawing state as they found it).
  tracks[2]->color = "#3060e0";
  frames();
  ui::rgb3 gc = ui::hexRGB(col);
  EXPECT_EQ(headPx(views::colX(0) + 2, views::bandH() + 25), (std::array<int, 3>{int(gc.r), int(gc.g), int(gc.b)}));
  EXPECT_EQ(headPx(views::colX(2) + 2, views::bandH() + 25), (std::array<int, 3>{0x30, 0x60, 0xe0}));

  // A press on the band's name without a drag selects the group's channels.
  song::chanSel.clear();
  ui::ui.layoutDone();
  double nameX = views::ge.head->ax + (views::colX(0) + 40) * views::ge.head->ak;
  down(nameX, views::ge.head->ay + 9 * views::ge.head->ak);
  up();
  EXPECT_EQ(song::chanSel.size(), 2u);

  // A double click in the folded cells unfolds the group.
  ui::ui.pointerMove(views::ge.grid->ax + (views::colX(0) + 60) * views::ge.grid->ak,
                     views::ge.grid->ay + 20 * views::ge.grid->ak);
  ui::Ev dbl = ui::ui.ev("dblclick");
  ui::ui.dispatch(dbl, views::ge.grid, true);
  EXPECT_FALSE(tracks[0]->grp->fold);
}

TEST_F(Wired, TheMixersInsertsSelectionAndMenusReachTheSong) {
  // A return from the mixer is a built channel of the song, at the index asked.
  size_t n = tracks.size();
  audio::addReturn(1);
  ASSERT_EQ(tracks.size(), n + 1);
  EXPECT_EQ(tracks[1]->ret, "a");
  EXPECT_EQ(tracks[1]->dev, "return");
  EXPECT_TRUE(tracks[1]->masterDev) << "built through the song's channel building";
  EXPECT_TRUE(audio::returnOf('a'));

  // Selecting a strip selects the channel the way the song does: its first clip, its rack alone.
  int c = noteChannel();
  ASSERT_GE(c, 0);
  song::selTrack = c == 0 ? 1 : 0;
  audio::mixSelect("ch", c);
  EXPECT_EQ(song::selTrack, c);
  EXPECT_EQ(song::selSlot, song::firstClip(*tracks[size_t(c)]));
  for (size_t k = 0; k < tracks.size(); k++)
    if (tracks[k]->chain) { EXPECT_EQ(tracks[k]->chain->Hidden, int(k) != c) << k; }
  EXPECT_TRUE(audio::mixSelected("ch", c));

  // In the mixer view a right click on a strip's name opens that channel's menu, whose delete
  // row takes the channel away.
  shell::hooks.act("mixer");
  frames();
  ASSERT_EQ(views::curView(), song::View::mix);
  audio::mixLists();
  ASSERT_FALSE(audio::mixList.empty());
  const audio::mixS s = audio::mixList[0];
  std::string name = tracks[size_t(s.ti)]->name;
  rightClick(audio::mixScrollCv, s.x + 40 - audio::mixScroll->SX, 20);
  ASSERT_TRUE(shell::mainMenu->open);
  EXPECT_EQ(shell::mainMenu->items[0].label, name);
  size_t before = tracks.size();
  clickRow(*shell::mainMenu, "delete channel");
  EXPECT_EQ(tracks.size(), before - 1);
  EXPECT_TRUE(std::none_of(tracks.begin(), tracks.end(), [&](auto& t) { return t->name == name; }));
}

TEST_F(Wired, TheSongPositionIsTheTransportsHeardStep) {
  ASSERT_TRUE(song::hooks.songPos);
  double pos = -1;
  EXPECT_FALSE(song::hooks.songPos(pos)) << "stopped";
  EXPECT_EQ(pos, 0);

  // Steps pushed as the scheduler does; the heard one is the last the clock reached. Its time lies
  // ahead of the audio clock, so none of it has played yet (f = 0), or long past (f = 1).
  struct row {
    bool songMode;
    int num, den;   // the signature at the heard bar (a mark in song play, else the song's)
    int bar, step;
    bool past;
    double want;
  };
  const row rows[] = {
      {true, 4, 4, 3, 0, false, 3.0},
      {true, 4, 4, 3, 8, false, 3.5},
      {true, 4, 4, 3, 8, true, 3 + 9.0 / 16},
      {true, 7, 8, 5, 7, false, 5.5},          // 14 sixteenths a bar
      {true, 7, 8, 5, 13, true, 6.0},           // the last sixteenth played out: the bar's end
      {false, 3, 4, 2, 6, false, 2.5},          // grid play: the song's 3/4
      {false, 6, 8, 0, 3, false, 3.0 / 12},
  };
  song::isPlaying = true;
  for (auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.num) + "/" + std::to_string(r.den) + " bar " + std::to_string(r.bar) +
                 " step " + std::to_string(r.step));
    song::songMode = r.songMode;
    song::sigMarks.clear();
    song::songNum = r.songMode ? 4 : r.num;
    song::songDen = r.songMode ? 4 : r.den;
    if (r.songMode) song::sigMarks.push_back({0, r.num, r.den});
    song::sigVersion++;
    double t = r.past ? song::acNow() - 100 : song::acNow() + 100;
    song::visQueue.clear();
    song::visQueue.push_back({t, 0, r.step, r.bar, {}, 0});
    ASSERT_TRUE(song::hearUpTo(t));
    ASSERT_TRUE(song::hooks.songPos(pos));
    EXPECT_NEAR(pos, r.want, 1e-12);
  }
  song::isPlaying = false;
  song::songNum = song::songDen = 4;
}

TEST_F(Wired, TheLfosSongLockFollowsThePlayingTransport) {
  std::shared_ptr<notes::xl6Dev> lfo;
  notes::modPeek.xl6 = [&](std::shared_ptr<notes::xl6Dev> d) { lfo = d; };
  int c = noteChannel();
  ASSERT_GE(c, 0);
  song::Track& t = *tracks[size_t(c)];
  chan::fxAdd(t, "xl-6", false);
  ASSERT_TRUE(lfo) << "an LFO in the channel's chain";
  ASSERT_TRUE(lfo->P.Sync);
  ASSERT_EQ(lfo->P.Retrig, 0);
  const notes::xl6Div div = notes::xl6DivAt(lfo->ps[0].V);
  song::songNum = song::songDen = 4;
  song::sigMarks.clear();
  song::sigVersion++;
  const double Q = 4, L = div.bar ? div.q * Q : div.q;

  song::play(2, true);
  ASSERT_TRUE(song::isPlaying);
  ASSERT_FALSE(song::visQueue.empty()) << "the scheduler looked ahead";
  // The first scheduled step becomes the heard one; the phase locks to its song position, which
  // lies between the positions read just before and just after the device's tick.
  ASSERT_TRUE(song::hearUpTo(song::visQueue[0].time));
  EXPECT_EQ(song::heardBar, 2);
  EXPECT_EQ(song::heardStep, 0);
  double lo = 0, hi = 0;
  ASSERT_TRUE(song::songPosNow(lo));
  lfo->tick(ui::now(), 0);
  ASSERT_TRUE(song::songPosNow(hi));
  EXPECT_GE(lfo->acc, lo * Q / L - 1e-9);
  EXPECT_LE(lfo->acc, hi * Q / L + 1e-9);
  EXPECT_GE(lo, 2);
  EXPECT_LE(hi, 2 + 1.0 / 16);

  // Stopped, the LFO runs free from where it was: its phase moves by the time passed.
  song::stop();
  double a0 = lfo->acc;
  lfo->tick(ui::now(), 0.1);
  EXPECT_NEAR(lfo->acc, a0 + 0.1 / lfo->period(), 1e-9);
}

// A press and the pointer's move after it within one tick (a quick drag during a slow frame): the
// press lands where it was made and the drag goes on from there. Pressed at the move's end, a drag
// that began on a note in the piano roll drew a new note where it ended.
TEST_F(Wired, APressLandsWhereItWasMadeWithinATick) {
  using Seen = std::vector<std::pair<std::string, std::pair<double, double>>>;
  // Shared with the window's listeners, which outlive the test when the window does.
  auto log = std::make_shared<Seen>();
  for (const char* k : {"pointerdown", "pointermove", "pointerup"})
    ui::ui.window->Capture(k, [log, k](ui::Ev&) { log->push_back({k, {ui::ui.px, ui::ui.py}}); });
  Seen& seen = *log;
  struct Case {
    const char* what;
    int downX, downY;
    Seen want;
  };
  const std::vector<Case> cases = {
      {"pressed where the pointer rests", -1, -1, {{"pointerdown", {300, 200}}}},
      {"pressed, then moved on", 200, 150, {{"pointermove", {200, 150}}, {"pointerdown", {200, 150}}, {"pointermove", {300, 200}}}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    in = {};
    in.cx = 300;
    in.cy = 200;
    frames(1);
    seen.clear();
    in.buttons[0] = true;
    in.downX = cs.downX;
    in.downY = cs.downY;
    frames(1);
    EXPECT_EQ(seen, cs.want);
    in.downX = in.downY = -1;
    in.buttons[0] = false;
    frames(1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, "pointerup");
  }
  in = {};
}

// Under a dialog the page's own keys rest: a digit launched its scene behind the export dialog,
// where the space bar (a global key, resting too) could not stop it, and letters played the
// selected channel's notes.
TEST_F(Wired, ThePagesKeysRestUnderADialog) {
  song::Track& t = *tracks[0];
  auto k = std::make_shared<song::Clip>();
  k->name = "loop";
  k->q = 4;
  k->notes.push_back(song::Note{});
  k->notes.back().d = 0.5;
  k->notes.back().n = 60;
  t.slots[0] = k;
  song::selectTrack(0);
  shell::setView(song::View::arr);
  frames();
  struct row {
    const char* what;
    std::string key, modal;
    bool plays;
    size_t held;
  };
  const row rows[] = {
      {"a digit launches its scene", "1", "", true, 0},
      {"not behind the export dialog", "1", "export", false, 0},
      {"nor behind the about page", "1", "about", false, 0},
      {"a letter plays a note", "a", "", false, 1},
      {"not behind a dialog", "a", "export", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    if (song::isPlaying) song::stop();
    ui::ui.setFocus(nullptr);
    screens::modalKind = r.modal;
    ui::ui.key("keydown", r.key, false);
    EXPECT_EQ(song::isPlaying, r.plays);
    EXPECT_EQ(views::heldKeys(), r.held);
    ui::ui.key("keyup", r.key, false);
    screens::modalKind.clear();
    EXPECT_EQ(views::heldKeys(), 0u) << "the key's release ends its note";
  }
}

TEST_F(Wired, PlainKeysOnTheClipPageReachTheNoteEditor) {
  int c = noteChannel();
  ASSERT_GE(c, 0);
  song::Track& t = *tracks[size_t(c)];
  auto k = std::make_shared<song::Clip>();
  k->name = "keys";
  k->q = 4;
  k->notes.push_back(song::Note{});
  k->notes.back().t = 1;
  k->notes.back().d = 0.5;
  k->notes.back().n = 60;
  k->notes.back().v = 0.8;
  if (t.slots.size() < 3) t.slots.resize(3);
  t.slots[2] = k;
  song::selectSlot(c, 2);
  shell::setView(song::View::clip);
  shell::hooks.setClipView("roll");
  edit::ce.typing = false;
  frames();
  ASSERT_EQ(views::curView(), song::View::clip);
  ASSERT_TRUE(edit::ceEditable().ok);

  auto press = [](const std::string& key) {
    ui::Ev e = ui::ui.key("keydown", key, false);
    ui::ui.key("keyup", key, false);
    return e;
  };
  struct row {
    std::string what, key;
    bool slots, modal;  // the grid's slots have the keyboard; a dialog is open
    std::string tool;   // the roll tool after the key
  };
  const row rows[] = {
      {"a tool letter picks the tool", "b", false, false, "paint"},
      {"again: back to drawing", "b", false, false, "draw"},
      {"another tool", "d", false, false, "delete"},
      {"the grid's slots keep their keys", "b", true, false, "delete"},
      {"no editor keys under a dialog", "e", false, true, "delete"},
      {"", "e", false, false, "select"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what + " " + r.key);
    shell::gridMark = r.slots;
    shell::headMark = false;
    screens::modalKind = r.modal ? "about" : "";
    press(r.key);
    screens::modalKind.clear();
    EXPECT_EQ(edit::ce.tool, r.tool);
  }
  shell::gridMark = false;

  // Arrow keys nudge the selected note by the grid; Escape empties the selection.
  edit::ce.sel = {k->notes[0].id};
  double t0 = k->notes[0].t;
  press("ArrowRight");
  EXPECT_GT(k->notes[0].t, t0) << "nudged later";
  press("Escape");
  EXPECT_TRUE(edit::ce.sel.empty());
}

TEST_F(Wired, AViewSwitchInTheMiddleOfADragDropsItsRelease) {
  int c = noteChannel();
  ASSERT_GE(c, 0);
  song::Track& t = *tracks[size_t(c)];
  // A slice through a two-beat note: its release cuts the note in two, unless a view switch cut
  // the gesture short first.
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "switched during the drag" : "released in the roll");
    auto k = std::make_shared<song::Clip>();
    k->name = "drag";
    k->q = 4;
    k->notes.push_back(song::Note{});
    k->notes.back().t = 1;
    k->notes.back().d = 2;
    k->notes.back().n = 60;
    k->notes.back().v = 0.8;
    if (t.slots.size() < 3) t.slots.resize(3);
    t.slots[2] = k;
    song::selectSlot(c, 2);
    shell::setView(song::View::clip);
    shell::hooks.setClipView("roll");
    edit::ce.typing = false;
    edit::ce.tool = "slice";
    frames();
    ASSERT_TRUE(edit::ceEditable().ok);
    ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr;
    ASSERT_TRUE(cv);
    const edit::rollGeo g = edit::rollGeom();
    const int row = g.rows().find(60);
    ASSERT_GE(row, 0);
    const double x = g.x(2), y = 24 + (row + 0.5) * g.rh;
    down(cv->ax + x * cv->ak, cv->ay + y * cv->ak);
    ui::ui.pointerMove(cv->ax + x * cv->ak, cv->ay + (y + 1) * cv->ak);
    ASSERT_TRUE(edit::ce.busy) << "the press began a gesture";
    if (cut) shell::hooks.setClipView("steps");
    up();
    frames();
    EXPECT_FALSE(edit::ce.busy);
    EXPECT_EQ(k->notes.size(), cut ? 1u : 2u);
  }
}

TEST_F(Wired, TheViewKeysAndTheSongsViewRequests) {
  auto k = std::make_shared<song::Clip>();
  k->name = "late";
  k->q = 4;
  tracks[0]->slots.resize(6);
  tracks[0]->slots[5] = k;
  song::selectSlot(0, 0);
  auto press = [](const std::string& key) {
    ui::ui.key("keydown", key, false);
    ui::ui.key("keyup", key, false);
  };
  struct row {
    std::string what, key;  // a key, or "song:" and a view the song asks for
    int sel;                // the selected channel before
    std::string view;
    int slot;               // the selected row after
  };
  const row rows[] = {
      {"F7 opens the editor on the channel's first clip", "F7", 0, "clip", 5},
      {"the song asking for the clip view keeps it", "song:clip", 0, "clip", 5},
      {"F7 again goes back", "F7", 0, "arr", 5},
      {"a channel without clips stays in the arranger", "F7", 2, "arr", -1},
      {"the song asks for the mixer", "song:mix", 0, "mix", -1},
      {"and again: still the mixer", "song:mix", 0, "mix", -1},
      {"F6 leaves the mixer", "F6", 0, "arr", -1},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (song::selTrack != r.sel) song::selectSlot(r.sel, -1);
    if (r.key.rfind("song:", 0) == 0)
      song::hooks.setView(song::viewNamed(r.key.substr(5)).value());
    else
      press(r.key);
    frames(1);
    EXPECT_EQ(std::string(song::viewName(views::curView())), r.view);
    if (r.view != "mix") { EXPECT_EQ(song::selSlot, r.slot); }
  }
}

// The default keys that two commands share each run one command where they act: the clip
// editor's and the tracker's own commands where those views take the key, the global or live
// command everywhere else.
TEST_F(Wired, ASharedDefaultKeyRunsOneCommandInEachPlace) {
  auto k = std::make_shared<song::Clip>();
  k->name = "two";
  k->q = 4;
  k->notes.push_back({0, 0.5, 60, 0.8});
  k->notes.push_back({2, 0.5, 62, 0.8});
  tracks[0]->slots.resize(1);
  tracks[0]->slots[0] = k;
  song::selectSlot(0, 0);
  frames();
  struct Case {
    const char* what;
    const char* view;  // "arr", or the clip editor's view
    std::string key;
    bool ctrl;
    bool loop, draw;
    const char* tool;
    int oct;
    const char* after;  // the main view after the key
  } cases[] = {
      {"ctrl l in the arranger loops", "arr", "l", true, true, false, "draw", 4, "arr"},
      {"ctrl l in the piano roll is legato", "roll", "l", true, false, false, "draw", 4, "clip"},
      {"b in the arranger draws", "arr", "b", false, false, true, "draw", 4, "arr"},
      {"b in the piano roll picks the paint tool", "roll", "b", false, false, false, "paint", 4, "clip"},
      {"f5 in the tracker is octave 5", "tracker", "F5", false, false, false, "draw", 5, "clip"},
      {"f5 in the steps view shows the arranger", "steps", "F5", false, false, false, "draw", 4, "arr"},
      {"z in the arranger is an octave down", "arr", "z", false, false, false, "draw", 3, "arr"},
      {"z in the piano roll picks the zoom tool", "roll", "z", false, false, false, "zoom", 4, "clip"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    k->notes[0].d = 0.5;
    song::loopOn = false;
    song::drawOn = false;
    edit::ce.tool = "draw";
    edit::ce.typing = false;
    edit::trk.oct = 4;
    if (std::string(c.view) == "arr") {
      views::setView(song::View::arr);
    } else {
      views::setView(song::View::clip);
      edit::setClipView(c.view);
    }
    frames();
    ui::ui.tmpl.Ctrl = c.ctrl;
    ui::ui.key("keydown", c.key, false);
    ui::ui.key("keyup", c.key, false);
    ui::ui.tmpl.Ctrl = false;
    frames(1);
    EXPECT_EQ(song::loopOn, c.loop);
    EXPECT_EQ(song::drawOn, c.draw);
    EXPECT_EQ(edit::ce.tool, c.tool);
    EXPECT_EQ(edit::trk.oct, c.oct);
    EXPECT_EQ(std::string(song::viewName(views::curView())), c.after);
    EXPECT_EQ(k->notes[0].d, std::string(c.what).find("legato") != std::string::npos ? 2 : 0.5);
  }
  views::setView(song::View::arr);
}

// The file menu's MIDI rows and the clip menu's export reach the import and export: a picked file
// becomes clips, the arrangement and a clip land in Downloads, a file too large is refused unread.
TEST_F(Wired, TheMidiFileRowsImportAndExport) {
  namespace fs = std::filesystem;
  const std::string home = std::getenv("HOME");
  const std::string bin = home + "/midi-bin", dl = home + "/Downloads";
  fs::create_directories(bin);
  fs::remove_all(dl);
  // The picker answers with the path in the file "answer".
  std::ofstream(bin + "/zenity") << "#!/bin/sh\ncat \"" << bin << "/answer\"\n";
  fs::permissions(bin + "/zenity", fs::perms::owner_all);
  const char* p = std::getenv("PATH");
  const std::string oldPath = p ? p : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  auto fileRow = [](const std::string& label) {
    auto all = shell::menus();
    for (auto& it : all["file"])
      if (it.label == label) return it;
    ADD_FAILURE() << "no row " << label;
    return shell::MItem{};
  };
  auto pick = [&](const std::string& path) {
    std::ofstream(bin + "/answer") << path;
    base::noticeText.clear();
    fileRow("import midi file...").run();
    EXPECT_TRUE(drainUntil([] { return !base::noticeText.empty(); })) << path;
  };

  // Two parts: channels after the selected one, named after the file (as it is) without its extension.
  auto bytes = [](std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += char(x);
    return s;
  };
  std::string trk = bytes({0, 0x90, 60, 100, 0, 0x91, 64, 90, 0x60, 0x80, 60, 0, 0, 0x81, 64, 0, 0, 0xFF, 0x2F, 0});
  std::string mid = std::string("MThd") + bytes({0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60}) + "MTrk" +
                    bytes({0, 0, 0, int(trk.size())}) + trk;
  std::ofstream(home + "/Two Parts.mid", std::ios::binary) << mid;
  song::selTrack = 0;
  pick(home + "/Two Parts.mid");
  EXPECT_EQ(base::noticeText, "2 channels added from the midi file");
  ASSERT_EQ(tracks.size(), 5u);
  EXPECT_EQ(tracks[1]->name, "Two Parts 1");
  EXPECT_EQ(tracks[2]->name, "Two Parts 2");
  ASSERT_TRUE(tracks[1]->slots[0]);
  EXPECT_TRUE(tracks[1]->masterDev);

  // Anything past 64 MB is refused before it is read.
  { std::ofstream(home + "/big.mid"); }
  fs::resize_file(home + "/big.mid", 100ull << 20);
  pick(home + "/big.mid");
  EXPECT_EQ(base::noticeText, "could not read big.mid");
  setenv("PATH", oldPath.c_str(), 1);

  // The arrangement: a block of the imported clip at bar 1.
  song::projectName = "wired song";
  auto b = std::make_shared<song::Placement>();
  b->bar = 1;
  song::places[1] = {b};
  fileRow("export midi file").run();
  EXPECT_EQ(base::noticeText, "saved wired-song.mid in downloads");
  std::ifstream f(dl + "/wired-song.mid", std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto parts = midi::parseSMF(back);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "Two Parts 1");
  ASSERT_EQ(parts[0].notes.size(), 1u);
  EXPECT_DOUBLE_EQ(parts[0].notes[0].t, 4);

  // The clip menu's row, enabled for a note clip.
  views::clipMenu(2, 0, 200, 200);
  ASSERT_TRUE(shell::mainMenu->open);
  int at = rowOf(*shell::mainMenu, "export as midi file");
  ASSERT_GE(at, 0);
  EXPECT_FALSE(shell::mainMenu->isOff(shell::mainMenu->items[size_t(at)]));
  clickRow(*shell::mainMenu, "export as midi file");
  EXPECT_EQ(base::noticeText, "saved wired-song-Two-Parts.mid in downloads");
  EXPECT_TRUE(fs::exists(dl + "/wired-song-Two-Parts.mid"));
}

TEST_F(Wired, ADoubleClickedCellOpensItsClipAroundItsNotesOrC4) {
  // A double click on an empty cell of the grid makes a clip and opens it in the piano roll.
  ui::ui.layoutDone();
  auto dblAt = [&](int col, int row) {
    ui::ui.pointerMove(views::ge.grid->ax + (views::colX(col) + 60) * views::ge.grid->ak,
                       views::ge.grid->ay + (row * views::rowH + 20) * views::ge.grid->ak);
    ui::Ev dbl = ui::ui.ev("dblclick");
    ui::ui.dispatch(dbl, views::ge.grid, true);
    frames(4);
  };
  // The pitch at the middle of the roll's visible rows.
  auto middle = [] {
    edit::rollGeo g = edit::rollGeom();
    ui::El* sc = edit::hooks.scroller();
    double row = (sc->SY + sc->R.H / 2 - 24) / g.rh;
    const auto& rows = g.rows().list;
    size_t i = size_t(std::clamp(row, 0.0, double(rows.size() - 1)));
    return rows[i].n;
  };
  ASSERT_FALSE(song::slotClip(*tracks[0], 1));
  dblAt(0, 1);
  ASSERT_TRUE(song::slotClip(*tracks[0], 1)) << "the double click made a clip";
  ASSERT_EQ(shell::ps.view, song::View::clip);
  EXPECT_NEAR(middle(), 60, 6) << "an empty clip opens around c4";

  // A double click on a clip of high notes opens it on them.
  auto k = std::make_shared<song::Clip>();
  k->q = 4;
  for (double n : {96.0, 100.0}) {
    song::Note x;
    x.t = 0, x.d = 1, x.n = n;
    k->notes.push_back(x);
  }
  song::noteIds(k->notes);
  tracks[1]->slots[2] = k;
  views::setView(song::View::arr);
  frames();
  dblAt(1, 2);
  ASSERT_EQ(shell::ps.view, song::View::clip);
  ASSERT_EQ(edit::selClip(), k);
  EXPECT_NEAR(middle(), 98, 6) << "a clip opens on its notes";

  // From the clip editor itself, still on those high notes, a new clip opens around c4 as well,
  // and the high clip again on its notes.
  dblAt(0, 3);
  ASSERT_TRUE(song::slotClip(*tracks[0], 3)) << "the double click made a clip";
  ASSERT_EQ(shell::ps.view, song::View::clip);
  EXPECT_NEAR(middle(), 60, 6) << "an empty clip made from the clip editor opens around c4";
  dblAt(1, 2);
  ASSERT_EQ(edit::selClip(), k);
  EXPECT_NEAR(middle(), 98, 6) << "a clip opened from the clip editor opens on its notes";
}

TEST_F(Wired, AMixerWiderThanItsPaneHasAHorizontalBar) {
  while (tracks.size() < 14) song::addChannel(int(tracks.size()), false);
  frames();
  shell::runGlobal("mixer");
  frames();
  ASSERT_FALSE(audio::mixScroll->Hidden);
  ASSERT_GT(audio::mixScroll->CW, audio::mixScroll->R.W) << "14 strips do not fit";
  // The bar lies along the bottom of the strips' area and shows.
  const ui::El* bar = nullptr;
  for (auto& k : audio::mixScroll->Parent->Kids)
    if (k->Class == "cbar" && !k->Hidden && k->R.W > k->R.H) bar = k.get();
  ASSERT_TRUE(bar);
  const ui::Rect& r = audio::mixScroll->R;
  EXPECT_NEAR(bar->R.Y, r.Y + r.H - 7, 1e-9);
  EXPECT_GE(bar->R.X, r.X);
  EXPECT_LE(bar->R.X + bar->R.W, r.X + r.W);
  // Back in the arranger it goes with the mixer.
  shell::runGlobal("mixer");
  frames();
  EXPECT_TRUE(bar->Hidden);
}

TEST_F(Wired, TheBrowserNarrowsTheDeviceColumnWithItsPanels) {
  const double wide = shell::devW;
  ASSERT_EQ(wide, views::devColW);
  for (bool on : {true, false}) {
    browse::toggleBrowser();
    frames();
    ASSERT_EQ(browse::bs.on, on);
    // The column, its dock and the panels' scale come from one layout step.
    EXPECT_EQ(shell::devW, views::devColW) << on;
    EXPECT_EQ(shell::pg.devs->R.W, shell::devW) << on;
    EXPECT_NEAR(song::devScale * 900, shell::devW, 1e-9) << on;
    if (on) EXPECT_LT(shell::devW, wide) << "the browser takes its room from the column";
    else EXPECT_EQ(shell::devW, wide);
  }
}

// The subsystems still to come, from the one list the hook check reads too.
std::set<std::string> toCome() {
  std::set<std::string> s;
  std::ifstream f(std::string(QV_SOURCE_DIR) + "/scripts/seams_to_come.txt");
  std::string line;
  while (std::getline(f, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::string w;
    if (in >> w) s.insert(w);
  }
  return s;
}

// A click on an element as the interface dispatches it.
void clickEl(const ui::ElP& e) {
  ASSERT_TRUE(e);
  ui::Ev ev = ui::ui.ev("click");
  ui::ui.dispatch(ev, e, true);
}

ui::ElP findClass(const ui::ElP& e, const std::string& cls) {
  if (!e) return nullptr;
  if (e->Class == cls) return e;
  for (auto& k : e->Kids)
    if (auto r = findClass(k, cls)) return r;
  return nullptr;
}

TEST_F(Wired, EverySeamHasOneOwnerAndTheOpenOnesAreStillToCome) {
  EXPECT_TRUE(base::seamFaults().empty()) << "filled twice at start: " << base::seamFaults().front();
  const std::set<std::string> come = toCome();
  ASSERT_FALSE(come.empty());
  for (auto& [owner, name] : base::openSeams())
    EXPECT_TRUE(come.count(owner)) << name << " is unfilled and its owner " << owner << " is built";

  // A second fill of a seam, a handler joining twice, an action registered twice: each is a fault.
  base::seamFaults().clear();
  std::function<void()> frame = song::hooks.autoFrame;
  song::hooks.autoFrame = [] {};
  song::projHooks.clearOthers.add("mixer", [] {});
  shell::actions.add("undo", "test", [] {});
  ASSERT_EQ(base::seamFaults().size(), 3u);
  EXPECT_NE(base::seamFaults()[0].find("song.hooks.autoFrame"), std::string::npos);
  EXPECT_NE(base::seamFaults()[1].find("clearOthers"), std::string::npos);
  EXPECT_NE(base::seamFaults()[2].find("\"undo\""), std::string::npos);
  song::hooks.autoFrame.replace(frame);
  base::seamFaults().clear();
}

TEST_F(Wired, ReturnsHearTheSendsOfTheChannelsFromTheNextFrames) {
  shell::act("addReturn");
  frames();
  song::TrackP ret;
  for (auto& t : tracks)
    if (t->ret == "a") ret = t;
  ASSERT_TRUE(ret && ret->in) << "a built return channel";
  song::Track& t = *tracks[0];
  ASSERT_TRUE(t.masterDev && t.masterDev->inst && t.masterDev->inst->setParams);
  auto o = base::newObj();
  o->Set("sendA", 0.5);
  t.masterDev->inst->setParams(*o);
  song::lastAutoFrame = -1;
  frames(10);
  EXPECT_EQ(t.sendTo[0].lock(), ret) << "the send feeds the return";
  EXPECT_DOUBLE_EQ(t.sendLv[0], 0.5);
  EXPECT_GT(song::lastAutoFrame, 0) << "the frame notes its time for the transport tick";
}

TEST_F(Wired, TheMixerCommandLeavesForTheViewShownLastBeforeIt) {
  // The mixer is left, by its command, for the view shown last before it, also when it was
  // reached through its tab after other views.
  using V = song::View;
  // The clip editor shows only with a clip selected.
  auto k = std::make_shared<song::Clip>();
  if (tracks[0]->slots.empty()) tracks[0]->slots.resize(1);
  tracks[0]->slots[0] = k;
  song::selectSlot(0, 0);
  struct Case {
    std::vector<V> views;  // shown in turn before the mixer command, the last one the mixer itself
    V want;
  } cases[] = {
      {{V::arr, V::mix}, V::arr},
      {{V::clip, V::mix}, V::clip},
      {{V::mix, V::clip, V::arr, V::mix}, V::arr},
      {{V::mix, V::arr, V::clip, V::mix}, V::clip},
  };
  for (auto& c : cases) {
    views::setView(V::arr);
    frames(2);
    for (V v : c.views) {
      views::setView(v);
      frames(2);
    }
    ASSERT_EQ(views::curView(), V::mix);
    shell::act("mixer");
    frames(2);
    EXPECT_EQ(views::curView(), c.want) << c.views.size();
  }
  views::setView(V::arr);
}

TEST_F(Wired, PastedEffectSettingsListenToTheCopiedKeyChannel) {
  // Compressors keyed from channel "bass": copied from "keys", pasted on "pad" and on "bass".
  for (int i = 0; i < 3; i++) chan::fxAdd(*tracks[size_t(i)], "xc-1", false);
  frames();
  auto comp = [](int i) -> devices::Device& { return *tracks[size_t(i)]->fx.back(); };
  auto link = [&](int i) -> devices::scLink& {
    auto& scs = comp(i).host.scs;
    EXPECT_FALSE(scs.empty()) << "the compressor has a sidechain";
    return *scs.at(0);
  };
  link(1).set(tracks[0]);
  auto menuRow = [&](int i, const std::string& label) {
    song::Track& t = *tracks[size_t(i)];
    chan::fxMenu(t, int(t.fx.size()) - 1, {}, 100, 100);
    ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
    clickRow(*shell::mainMenu, label);
    frames(1);
  };
  menuRow(1, "copy parameters");
  struct Case {
    int to;
    song::TrackP want;
  } cases[] = {{2, tracks[0]}, {0, nullptr}};  // its own source gives none
  for (auto& c : cases) {
    SCOPED_TRACE(tracks[size_t(c.to)]->name);
    menuRow(c.to, "paste parameters");
    frames(40);  // past the links' 500 ms watch
    EXPECT_EQ(link(c.to).ref.lock(), c.want);
    EXPECT_EQ(link(c.to).save()->Str("sc").first, c.want ? "bass" : "");
  }
}

TEST_F(Wired, DeleteAndDuplicateReachTheGridAndTheMixerWhenTheEditorDeclines) {
  auto clips = [] {
    int n = 0;
    for (auto& t : tracks)
      for (auto& k : t->slots) n += k != nullptr;
    return n;
  };
  auto k = std::make_shared<song::Clip>();
  k->name = "one";
  k->q = 4;
  if (tracks[0]->slots.empty()) tracks[0]->slots.resize(1);
  tracks[0]->slots[0] = k;
  song::selectSlot(0, 0);
  shell::gridMark = true;
  frames(1);
  const int c0 = clips();
  shell::runGlobal("duplicate");
  EXPECT_EQ(clips(), c0 + 1) << "the grid's slot is duplicated";
  shell::runGlobal("delete");
  EXPECT_EQ(clips(), c0) << "and the selected slot's clip deleted";
  shell::gridMark = false;

  shell::act("mixer");
  frames(1);
  ASSERT_EQ(views::curView(), song::View::mix);
  const size_t n = tracks.size();
  k->fa = std::make_shared<song::followT>(song::followDefault());
  song::selectTrack(0);
  shell::runGlobal("duplicate");
  EXPECT_EQ(tracks.size(), n + 1) << "the mixer duplicates the channel";
  // The copy's clip has a follow action of its own: the clip dialog edits it in place.
  ASSERT_TRUE(tracks[1]->slots[0] && tracks[1]->slots[0]->fa);
  EXPECT_NE(tracks[1]->slots[0]->fa, k->fa);
  shell::runGlobal("delete");
  EXPECT_EQ(tracks.size(), n);
  shell::act("mixer");
}

TEST_F(Wired, TheChannelStripHasEightMacrosKeptWithItsSettings) {
  devices::Inst& in = *tracks[0]->masterDev->inst;
  base::ObjP def = in.defaults();
  for (int i = 1; i <= 8; i++) EXPECT_TRUE(def->find("macro " + std::to_string(i))) << "macro " << i;
  auto o = base::newObj();
  o->Set("macro 1", 0.3);
  in.setParams(*o);
  base::ObjP p = in.getParams();
  ASSERT_TRUE(p->find("macro 1") && p->find("macro 1")->num());
  EXPECT_DOUBLE_EQ(*p->find("macro 1")->num(), 0.3) << "a preset's macro survives a save";
  EXPECT_TRUE(p->find("macros")) << "the macro targets are saved";
  int tabs = 0;
  std::function<void(const ui::ElP&)> walk = [&](const ui::ElP& e) {
    if (e->Title.rfind("macros:", 0) == 0 || e->Title.rfind("matrix:", 0) == 0) tabs++;
    for (auto& x : e->Kids) walk(x);
  };
  walk(tracks[0]->masterDev->fr);
  EXPECT_EQ(tabs, 2) << "the \"macros\" and \"matrix\" tabs";
}

// What the user adds comes into view: a new channel's column near the middle of the grid, a lane
// from a device's menu just far enough to show beside its channel (the arranger scrolls with the
// grid), and in the mixer a new channel's strip.
TEST_F(Wired, NewChannelsAndLanesScrollIntoView) {
  for (int i = 0; i < 12; i++) song::addChannel(int(tracks.size()), false);
  frames(40);
  ui::El& sc = *views::ge.gridScroll;
  const int last = int(tracks.size()) - 1;
  const double x = views::colX(last) - 36, w = sc.R.W - 36;
  EXPECT_GT(sc.SX, 0) << "the grid scrolled to the new channel";
  EXPECT_LE(sc.SX, x);
  EXPECT_GE(sc.SX + w, x + views::colW) << "its column shows whole";

  // A lane on the last channel's instrument, added from its device menu with the grid scrolled
  // back to the start.
  song::Track& t = *tracks[size_t(last)];
  song::bSwapSource(t, "xz-2");
  song::selectTrack(last);
  sc.SetScroll(0, sc.SY);
  frames();
  ASSERT_LT(sc.SX + sc.R.W, views::colX(last)) << "the channel stands out of view";
  devices::Device& d = *t.instDev;
  auto items = chan::hooks.autoItems(d);
  ASSERT_FALSE(items.empty());
  chan::hooks.autoAct(t, d, items[0].act);
  ASSERT_EQ(t.lanes.size(), 1u);
  frames(40);
  ASSERT_EQ(views::curView(), song::View::arr);
  const views::laneCol* lc = nullptr;
  for (const auto& c : views::laneCols())
    if (c.t == &t) lc = &c;
  ASSERT_TRUE(lc);
  EXPECT_GE(lc->x, sc.SX + 36) << "the lane shows whole";
  EXPECT_LE(lc->x + lc->w, sc.SX + sc.R.W);
  EXPECT_GE(views::colX(last), sc.SX + 36) << "and its channel beside it";
  EXPECT_EQ(views::ge.arrScroll->SX, sc.SX) << "the arranger shows the same channels";

  // In the mixer, a channel the browser adds at the end.
  shell::runGlobal("mixer");
  frames();
  ASSERT_EQ(views::curView(), song::View::mix);
  audio::mixScroll->SetScroll(0, 0);
  frames();
  auto n = std::make_shared<browse::bNode>();
  n->kind = "dev";
  n->code = "xz-2";
  browse::bApply(n, -1, -1, -1);
  frames(40);
  audio::mixLists();
  const audio::mixS* strip = nullptr;
  for (const auto& s : audio::mixList)
    if (s.kind == "ch" && s.ti == int(tracks.size()) - 1) strip = &s;
  ASSERT_TRUE(strip);
  EXPECT_GT(audio::mixScroll->SX, 0) << "the mixer scrolled to the new strip";
  EXPECT_GE(strip->x, audio::mixScroll->SX);
  EXPECT_LE(strip->x + 104, audio::mixScroll->SX + audio::mixScroll->R.W) << "its strip shows whole";
}

// A return channel stands outside every group: added or pasted from a channel inside a group it
// lands after the group, and the mixer pins it with the returns. An ordinary new channel still
// joins the group it is added in.
TEST_F(Wired, AReturnAddedInsideAGroupLandsAfterIt) {
  struct Case {
    const char* what;
    int menu;                        // the channel whose menu adds it
    std::vector<std::string> path;   // the menu's rows
    bool copyReturn;                 // a return channel is on the clipboard first
    int want;                        // where it lands
    bool grouped;                    // and whether it joins the group
  };
  const Case cases[] = {
      {"a return from the group's first channel", 0, {"add channel", "return channel"}, false, 3, false},
      {"a return from its middle channel", 1, {"add channel", "return channel"}, false, 3, false},
      {"a return from its last channel", 2, {"add channel", "return channel"}, false, 3, false},
      {"a return pasted in the group", 0, {"paste channel"}, true, 3, false},
      {"a new channel from the group's first channel", 0, {"add channel", "new channel"}, false, 1, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    while (tracks.size() > 3) song::deleteChannel(int(tracks.size()) - 1);
    song::groupNext(0);
    song::groupNext(1);
    ASSERT_TRUE(tracks[0]->grp && tracks[0]->grp == tracks[1]->grp && tracks[1]->grp == tracks[2]->grp);
    if (cs.copyReturn) {
      audio::addReturn(3);
      ASSERT_EQ(tracks.size(), 4u);
      song::copyChannel(3);
      song::deleteChannel(3);
    }
    frames();
    channelMenu(cs.menu);
    clickRow(*shell::mainMenu, cs.path[0]);
    if (cs.path.size() > 1) {
      ASSERT_TRUE(shell::subMenu && shell::subMenu->open);
      clickRow(*shell::subMenu, cs.path[1]);
    }
    frames();
    ASSERT_EQ(tracks.size(), 4u);
    const song::Track& t = *tracks[size_t(cs.want)];
    EXPECT_EQ(t.dev, cs.path.back() == "new channel" ? "" : "return") << "it lands at " << cs.want;
    EXPECT_EQ(bool(t.grp), cs.grouped);
    EXPECT_EQ(tracks[0]->grp, tracks[2]->grp) << "the group stays one";
    audio::mixLists();
    const bool pinned = std::any_of(audio::mixPins.begin(), audio::mixPins.end(),
                                    [&](const audio::mixS& s) { return s.ti == cs.want; });
    EXPECT_EQ(pinned, !cs.grouped) << "a return stands among the mixer's pinned strips";
  }
}

TEST_F(Wired, TheExportDialogsCrossAndCancelCloseIt) {
  for (const std::string how : {"cross", "cancel"}) {
    SCOPED_TRACE(how);
    shell::act("export");
    frames();
    ASSERT_EQ(screens::modalKind, "export");
    ui::ElP target;
    if (how == "cross") {
      target = findClass(screens::modalEl, "mclose");
      ASSERT_TRUE(target && target->Paint) << "the cross is drawn";
    } else {
      std::function<void(const ui::ElP&)> walk = [&](const ui::ElP& e) {
        if (auto* b = std::any_cast<exporter::dlgBtn>(&e->Data); b && b->label == "cancel") target = e;
        for (auto& k : e->Kids) walk(k);
      };
      walk(screens::modalEl);
    }
    clickEl(target);
    frames(1);
    EXPECT_EQ(screens::modalKind, "") << "the dialog closed";
    EXPECT_FALSE(exporter::dlgOpen);
  }
}

// The groove dialog's "commit" writes the groove into the notes, but not while the channel is
// frozen or being frozen: the freeze renders the clip as it was when it started.
TEST_F(Wired, TheGrooveDialogCommitsOnlyWhileTheChannelIsUnlocked) {
  auto k = std::make_shared<song::Clip>();
  k->name = "riff";
  k->q = 4;
  k->notes.push_back({0.25, 0.5, 60, 0.8});
  k->gv = song::grooveUse{"sw8-62", 1, 1};
  tracks[0]->slots.resize(1);
  tracks[0]->slots[0] = k;
  song::selectSlot(0, 0);
  frames();
  auto commit = [] {
    ui::ElP b;
    std::function<void(const ui::ElP&)> walk = [&](const ui::ElP& e) {
      if (e->Title.rfind("commit: ", 0) == 0) b = e;
      for (auto& c : e->Kids) walk(c);
    };
    walk(screens::modalEl);
    return b;
  };
  struct Case {
    bool frozen, freezing, enabled;
  } cases[] = {{false, true, false}, {true, false, false}, {false, false, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.frozen ? "frozen" : c.freezing ? "freezing" : "free"));
    shell::openGroove();
    frames();
    ASSERT_EQ(screens::modalKind, "groove");
    tracks[0]->frozen = c.frozen;
    tracks[0]->freezing = c.freezing;
    screens::modalDirty = true;
    frames(1);
    ui::ElP b = commit();
    ASSERT_TRUE(b) << "the commit button";
    EXPECT_EQ(b->Tab, c.enabled);
    clickEl(b);
    tracks[0]->frozen = tracks[0]->freezing = false;
    EXPECT_EQ(k->gv.id.empty(), c.enabled) << "committed";
    screens::closeModal();
    frames(1);
  }
}

// Deleting a channel while it freezes buries it with its freeze: no render of it stays queued.
TEST_F(Wired, DeletingAFreezingChannelDropsItsQueuedRenders) {
  auto k = std::make_shared<song::Clip>();
  k->name = "frz";
  k->q = 4;
  k->notes.push_back({0, 1, 60, 0.8});
  tracks[0]->slots.resize(2);
  tracks[0]->slots[0] = k;
  tracks[0]->slots[1] = k;
  frames();
  record::freezeTrack(*tracks[0]);
  ASSERT_TRUE(tracks[0]->freezing);
  song::Track* gone = tracks[0].get();
  auto queued = [gone] {
    size_t n = 0;
    for (auto& j : record::jobs)
      if (j.t.lock().get() == gone) n++;
    return n;
  };
  ASSERT_GT(queued(), 0u);
  song::TrackP keep = tracks[0];
  song::deleteChannel(0);
  EXPECT_EQ(queued(), 0u);
  frames(1);
  EXPECT_FALSE(keep->freezing);
}

TEST_F(Wired, ClearingAndReplacingTheProjectEndWhatWasUnderWay) {
  for (int i = 0; i < 12; i++) song::addChannel(int(tracks.size()), false);
  frames(40);
  ASSERT_GT(views::ge.gridScroll->SX, 0);
  shell::act("mixer");
  frames(1);
  ASSERT_EQ(views::curView(), song::View::mix);
  shell::mainMenu->show(shell::itemsOf(std::vector<song::menuRow>{{"a", "a"}}), 10, 10);
  ASSERT_TRUE(shell::mainMenu->open);
  ui::showRename("name", nullptr, 10, 10, 100);
  views::ge.grid->SetCapture();
  ui::ui.focus = views::ge.grid;
  views::clipDrag = views::dragT{};
  edit::trk.row = 3;
  edit::ce.sel = {42};

  song::replaceProject("#new");
  frames(1);
  EXPECT_FALSE(shell::mainMenu->open) << "menus closed";
  EXPECT_FALSE(ui::renameOpen) << "the rename ended";
  EXPECT_FALSE(ui::ui.capture) << "the capture released";
  EXPECT_FALSE(ui::ui.focus == views::ge.grid) << "the focus cleared";
  EXPECT_FALSE(views::clipDrag) << "the grid's drag ended";
  EXPECT_EQ(edit::trk.row, 0) << "the tracker's cursor at the top";
  EXPECT_TRUE(edit::ce.sel.empty());
  EXPECT_EQ(views::curView(), song::View::arr) << "the arranger shows";
  EXPECT_EQ(views::ge.gridScroll->SX, 0) << "the grid back at its left";
}

TEST_F(Wired, ThePagesOtherEndsReachTheirOwners) {
  // The output numbers' click starts the peak holds and the maximum again.
  audio::masterMeter.hold[0] = audio::masterMeter.hold[1] = 0.5;
  audio::masterMeter.max = 0.7;
  shell::act("meterReset");
  EXPECT_EQ(audio::masterMeter.hold[0], 0);
  EXPECT_EQ(audio::masterMeter.max, 0);

  // The delay compensation reaches the master's tooltip.
  song::pdcTotal = int(song::ac->SampleRate / 100);
  ASSERT_TRUE(shell::pg.meterCanvas && shell::pg.meterCanvas->Parent);
  EXPECT_NE(shell::pg.meterCanvas->Parent->TitleFn().find(". delay compensation 10.0 ms"), std::string::npos);
  song::pdcTotal = 0;

  // "open demo song" starts another process of the program with no arguments.
  std::vector<std::vector<std::string>> spawned;
  shell::safeHooks.spawnSelf.replace([&](const std::vector<std::string>& a) { spawned.push_back(a); });
  shell::act("openDemo");
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(spawned[0].empty());

  // Split and join in the clip editor: at the tracker's cursor row, then glued back.
  int c = noteChannel();
  ASSERT_GE(c, 0);
  auto k = std::make_shared<song::Clip>();
  k->name = "long";
  k->q = 4;
  k->notes.push_back(song::Note{});
  k->notes.back().t = 0;
  k->notes.back().d = 2;
  k->notes.back().n = 60;
  k->notes.back().v = 0.8;
  tracks[size_t(c)]->slots.resize(std::max<size_t>(tracks[size_t(c)]->slots.size(), 1));
  tracks[size_t(c)]->slots[0] = k;
  song::selectSlot(c, 0);
  shell::setView(song::View::clip);
  shell::hooks.setClipView("tracker");
  frames();
  ASSERT_EQ(views::curView(), song::View::clip);
  ASSERT_TRUE(edit::ceEditable().ok);
  edit::trk.row = 4;
  const double q = 4 * edit::trkRes();
  shell::act("split");
  ASSERT_EQ(k->notes.size(), 2u) << "split at the cursor row";
  EXPECT_DOUBLE_EQ(k->notes[0].d, q);
  shell::act("join");
  ASSERT_EQ(k->notes.size(), 1u) << "glued back";
  EXPECT_DOUBLE_EQ(k->notes[0].d, 2);
  shell::hooks.setClipView("roll");
  shell::setView(song::View::arr);

  // A scroll of the rack drops a pending press-and-hold; the rack paints its shadows.
  song::Track& t = *tracks[0];
  ASSERT_TRUE(t.upper && t.upper->Over) << "the rack's over-painter";
  devices::armDown(t.upper.get(), 1, 1);
  ASSERT_TRUE(devices::armed());
  ui::Ev sev = ui::ui.ev("scroll");
  ui::ui.dispatch(sev, t.upper, false);
  EXPECT_FALSE(devices::armed());
}

TEST_F(Wired, GroupsShowTheirDropMarkerAndRenameBesideTheHeader) {
  // Dragging the third channel's header before the second: a bar marks where it lands.
  const double x = views::colX(1) + 2;
  views::hdrDrag = views::hdrDragT{2, 2, 2, views::colX(2) + 60, x, true};
  auto [to, g] = song::dropFor(views::groupDrag(2, 2, x));
  ASSERT_EQ(to, 1);
  ASSERT_FALSE(g);
  frames(1);
  const auto during = headPx(views::colX(to) - 2, views::bandH() + 24);
  views::hdrDrag.reset();
  frames(1);
  const auto after = headPx(views::colX(to) - 2, views::bandH() + 24);
  EXPECT_NE(during, after) << "the marker shows only during the drag";
  EXPECT_GT(during[0] + during[1] + during[2], 600) << "a white bar";

  // The group's rename field opens beside the band at the header's top.
  channelMenu(0);
  clickRow(*shell::mainMenu, "group with next");
  ASSERT_TRUE(tracks[0]->grp);
  frames();
  song::groupAct(0, "ren");
  ASSERT_TRUE(ui::renameOpen);
  const double z = views::zoom();
  EXPECT_DOUBLE_EQ(ui::renameIn->R.Y, views::ge.head->ay / z) << "at the header's top";
  EXPECT_DOUBLE_EQ(ui::renameIn->R.X, views::ge.head->ax / z + song::grpSpan(0).first + 18);
  ui::endRename(false);
}

TEST_F(Wired, GridLanesTakeTheirDevicesColourSlotAndKeyName) {
  song::Track& t = *tracks[0];
  ASSERT_TRUE(t.instDev);
  const auto& keys = devices::autoKeys(*t.instDev);
  ASSERT_GE(keys.size(), 3u);
  song::Lane l;
  l.d = 0;
  l.k = keys[2];
  l.pts = {{0, 0.2, false}, {8, 0.8, false}};
  EXPECT_EQ(views::laneIdx(t, l), 2) << "the key's place among the device's keys";
  EXPECT_EQ(views::laneKeyName(t, l), devices::keyName(*t.instDev, keys[2]));
}

TEST_F(Wired, SnapshotsAreReadWithinTheirBounds) {
  EXPECT_EQ(song::punchB, -1) << "no punch range until one is drawn";
  std::string s = song::snapshot();
  size_t at = s.find("\"pu\":[");
  ASSERT_NE(at, std::string::npos);
  size_t end = s.find(']', at);
  s = s.substr(0, at) + "\"pu\":[true,1e300,-1e300" + s.substr(end);
  song::restore(s);
  EXPECT_EQ(song::punchA, song::Bars - 1);
  EXPECT_EQ(song::punchB, -1);
  song::punchOn = false;
}

// Every menu row of the booted program reaches an owner: a named action is registered by the
// subject that owns it, or named here with the subsystem still to come that will own it. A row
// with neither would do nothing. The actions of the built subjects are each checked for what they
// do by the tests above and by the menu, keys and page tests.
TEST_F(Wired, EveryMenuRowReachesAnOwnerOrASubsystemStillToCome) {
  const std::map<std::string, std::string> later = {};
  const std::set<std::string> come = toCome();
  for (auto& [name, owner] : later) {
    EXPECT_TRUE(come.count(owner)) << name << ": " << owner << " is not a subsystem still to come";
    EXPECT_FALSE(shell::actions.has(name)) << name << " is built: it leaves this list";
  }
  // The rows' actions, read by running each row with the named actions recorded.
  std::vector<std::string> named;
  std::function<void(const std::string&)> act = shell::hooks.act;
  shell::hooks.act.replace([&named](const std::string& n) { named.push_back(n); });
  int rows = 0;
  for (auto& [menu, items] : shell::menus())
    for (auto& it : items) {
      if (!it.run || it.label.empty()) continue;
      const size_t before = named.size();
      it.run();
      rows++;
      if (named.size() == before) continue;  // a row that runs its owner directly
      const std::string& n = named.back();
      SCOPED_TRACE(menu + " > " + it.label);
      EXPECT_TRUE(shell::actions.has(n) || later.count(n)) << "\"" << n << "\" reaches no handler";
    }
  shell::hooks.act.replace(act);
  EXPECT_GT(rows, 20);
  // The edit keys' fallbacks and the page's own clicks.
  for (const char* n : {"deleteAny", "duplicateAny", "meterReset", "openDemo", "addChannel", "addReturn"})
    EXPECT_TRUE(shell::actions.has(n)) << n;
}

}  // namespace

// Recording through the booted wiring: the transport reaches the recorder, the record button
// cycles the mode and starts song play, "punch" is the arranger toolbar's last button, and a key
// typed into the instrument channel while stopped is captured into a clip by the command.
namespace {

TEST_F(Wired, RecordingThroughTheWiring) {
  for (bool set : {bool(song::hooks.countIn), bool(song::hooks.metroStep), bool(song::hooks.audRecStep),
                   bool(song::hooks.recEnd), bool(song::hooks.recPhaseHeld), bool(views::hooks.recNoteOn),
                   bool(views::hooks.punchDraw), bool(chan::hooks.audRecToggle), bool(audio::mixHooks.audRecOn),
                   bool(song::projHooks.takes), bool(song::projHooks.takesFrom), bool(shell::hooks.countText)})
    EXPECT_TRUE(set);
  ASSERT_TRUE(shell::pg.arrTools);
  ASSERT_FALSE(shell::pg.arrTools->Items.empty());
  auto last = std::dynamic_pointer_cast<ui::Btn>(shell::pg.arrTools->Items.back());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text(), "punch");
  song::punchOn = false;
  song::punchA = 0;
  song::punchB = -1;
  song::loopA = 2;
  song::loopB = 5;
  ui::Ev click = ui::ui.ev("click");
  ui::ui.dispatch(click, last, true);
  EXPECT_TRUE(song::punchOn);
  EXPECT_EQ(song::punchA, 2);
  EXPECT_EQ(song::punchB, 5);
  song::punchOn = false;

  // A typed key while stopped goes to capture; the command makes the clip.
  song::selTrack = 0;
  song::Track& t = *tracks[0];
  int empty = -1;
  for (size_t i = 0; i < t.slots.size(); i++)
    if (!t.slots[i]) {
      empty = int(i);
      break;
    }
  ASSERT_GE(empty, 0);
  ui::Ev e;
  e.Name = "keydown";
  e.Key = "a";
  views::dawKeyDown(e);
  ui::Ev u;
  u.Name = "keyup";
  u.Key = "a";
  views::dawKeyUp(u);
  shell::hooks.act("capture");
  ASSERT_TRUE(t.slots[size_t(empty)]);
  EXPECT_EQ(t.slots[size_t(empty)]->name, "capture " + std::to_string(empty + 1));
  EXPECT_EQ(t.slots[size_t(empty)]->notes.size(), 1u);

  shell::hooks.act("record");
  EXPECT_EQ(song::recMode, "add");
  EXPECT_TRUE(song::isPlaying);
  EXPECT_TRUE(song::songMode);
  EXPECT_EQ(shell::hooks.recTitle().rfind("record: add.", 0), 0u);
  shell::hooks.act("record");
  EXPECT_EQ(song::recMode, "replace");
  song::stop();
  EXPECT_EQ(song::recMode, "");
}

// The program's plug-in back-end is the sandbox: a plug-in effect runs in a host child of the
// program (here, this binary). Killed, its device shows the crash, the user is told, and the
// device's restart button brings up a fresh child with the saved state.
TEST_F(Wired, APlugInsChildThatDiesIsReportedAndRestartsFromItsDevice) {
  ASSERT_TRUE(plugins::hst.factory);
  plugins::plugInfo p = qvtest::sandInfo("gain");
  p.format = "clap";
  p.code = "clap.e:gain";
  plugins::plugAdopt({p});
  song::Track& t = *tracks[2];
  chan::fxAdd(t, p.code, false);
  ASSERT_EQ(t.fx.size(), 1u);
  ASSERT_TRUE(whileLoading(t));
  plugins::panelView* pv = plugins::panelOf(t.fx[0]->inst.get());
  ASSERT_TRUE(pv);
  ASSERT_TRUE(pv->host);
  auto [pid, dir] = plugins::plugProxyChild(pv->host->b.get());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(pv->restart->Hidden);
  std::string state = plugins::b64enc("gain=0.250000");
  pv->host->loadState(state);
  // The plug-in's values after the load come with its answer, which the window does not wait on.
  for (int i = 0; i < 20000 && pv->host->ps[0].v != 0.25; i++) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pv->host->ps[0].v, 0.25);
  base::noticeText.clear();
  ::kill(pid, SIGKILL);
  const std::string told = "sand gain crashed. the sound passes through it dry until you restart it on its device";
  for (int i = 0; i < 20000 && base::noticeText != told; i++) {
    frames(1);
    if (base::noticeText != told) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(base::noticeText, told);
  EXPECT_FALSE(pv->restart->Hidden);
  EXPECT_TRUE(pv->host->isCrashed());
  clickEl(pv->restart);
  // The fresh child starts apart from the window, which goes on meanwhile.
  for (int i = 0; i < 20000 && base::noticeText != "sand gain is running again"; i++) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(base::noticeText, "sand gain is running again");
  EXPECT_TRUE(pv->restart->Hidden);
  EXPECT_FALSE(pv->host->isCrashed());
  auto [pid2, dir2] = plugins::plugProxyChild(pv->host->b.get());
  EXPECT_NE(pid2, pid);
  EXPECT_NE(dir2, dir);
  EXPECT_EQ(pv->host->saveState(), state);
  ASSERT_EQ(pv->host->ps.size(), 2u);
  EXPECT_EQ(pv->host->ps[0].v, 0.25);
  pv->host->close();
}

// A plug-in effect opens on a thread of its own: its device shows it loading while the window's
// frames go on, then runs in its host child with the settings it was given meanwhile (as a project
// open gives them), which a save made while it loads keeps as they were read. One that hangs as
// it starts ends as the missing placeholder with a notice, its channel's sound passing through.
TEST_F(Wired, APlugInEffectOpensWhileTheWindowGoesOn) {
  struct row {
    const char* id;
    bool live;
  };
  const double slow = plugins::hst.slowMs;
  // The hanging start is given up after 3 s instead of 30.
  plugins::hst.slowMs = 3000;
  std::vector<plugins::plugInfo> infos;
  for (const char* id : {"gain", "hangstart"}) {
    plugins::plugInfo p = qvtest::sandInfo(id);
    p.format = "clap";
    p.code = std::string("clap.e:") + id;
    infos.push_back(p);
  }
  plugins::plugAdopt(infos);
  const std::string state = plugins::b64enc("gain=0.250000");
  for (const row& r : {row{"gain", true}, row{"hangstart", false}}) {
    SCOPED_TRACE(r.id);
    const std::string code = std::string("clap.e:") + r.id;
    song::Track& t = *tracks[2];
    base::noticeText.clear();
    chan::fxAdd(t, code, false);
    ASSERT_EQ(t.fx.size(), 1u);
    devices::InstP first = t.fx[0]->inst;
    ASSERT_TRUE(first);
    EXPECT_TRUE(plugins::isLoading(first.get()));
    EXPECT_TRUE(first->input && first->output) << "the sound passes through while it loads";
    // The settings a project open hands the device; a save meanwhile has them as they came.
    auto rec = base::newObj();
    rec->Set("plugin", base::Value(code));
    rec->Set("name", base::Value(std::string("Sand ") + r.id));
    rec->Set("state", base::Value(state));
    first->setParams(*rec);
    EXPECT_EQ(t.fx[0]->inst->getParams()->Str("state").first, state);
    int ran = 0;
    ASSERT_TRUE(whileLoading(t, &ran));
    devices::InstP now = t.fx[0]->inst;
    ASSERT_TRUE(now);
    if (r.live) {
      EXPECT_NE(now, first);
      EXPECT_FALSE(plugins::isPlaceholder(now.get()));
      plugins::panelView* pv = plugins::panelOf(now.get());
      ASSERT_TRUE(pv);
      ASSERT_TRUE(pv->host && pv->host->b);
      EXPECT_GT(plugins::plugProxyChild(pv->host->b.get()).first, 0);
      ASSERT_EQ(pv->host->ps.size(), 2u);
      EXPECT_EQ(pv->host->ps[0].v, 0.25);
      EXPECT_EQ(pv->host->saveState(), state);
      EXPECT_EQ(plugins::openHosts().size(), 1u) << "opened once";
      EXPECT_EQ(base::noticeText, "");
    } else {
      // The window went on through the hanging start.
      EXPECT_GE(ran, 5);
      EXPECT_EQ(now, first);
      EXPECT_TRUE(plugins::isPlaceholder(now.get()));
      EXPECT_EQ(base::noticeText, "sand hangstart: the plugin did not start");
      EXPECT_TRUE(now->input && now->output);
      EXPECT_EQ(now->getParams()->Str("state").first, state);
    }
    for (auto& f : t.fx) song::disposeDev(f);
    t.fx.clear();
    song::wire(t);
    frames();
  }
  plugins::hst.slowMs = slow;
  plugins::plugQuit();
}

// The grid pads every channel with empty rows below its last clip as it draws. Those rows are no
// edit: a project written with fewer rows (by hand, by another program) opens unchanged with
// nothing to undo, and an undo of an edit that grew the grid keeps its redo when the grid pads
// the restored channels again.
TEST_F(Wired, TheGridsEmptyRowsAreNoEditAfterAnOpenOrAnUndo) {
  // The watcher's next look, whatever it waits for: a change since the last one is a step.
  auto look = [this] {
    frames();
    base::changeMark = true;
    song::histTick(true);
  };
  auto cl = std::make_shared<song::Clip>();
  cl->notes.push_back({});
  tracks[1]->slots.assign(1, cl);
  for (size_t i = 0; i < tracks.size(); i++)
    if (i != 1) tracks[i]->slots.clear();
  const std::string file = tempHome() + "/short.quorvane";
  {
    song::bytes b = song::projectBytes();
    ASSERT_FALSE(b.empty());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  song::replaceProject(file);
  ASSERT_EQ(tracks.size(), 3u);
  look();
  EXPECT_EQ(tracks[0]->slots.size(), size_t(song::gridRows)) << "the grid pads the rows";
  EXPECT_FALSE(shell::dirty()) << "the open";
  EXPECT_FALSE(song::canUndo()) << "the open";

  song::Track& t = *tracks[0];
  const size_t row = size_t(song::gridRows) + 4;
  t.slots.resize(row + 1);
  t.slots[row] = std::make_shared<song::Clip>();
  look();
  ASSERT_TRUE(song::canUndo());
  EXPECT_TRUE(shell::dirty());
  song::undo();
  look();
  EXPECT_FALSE(song::slotClip(t, int(row)));
  EXPECT_TRUE(song::canRedo()) << "the undo";
  EXPECT_FALSE(shell::dirty()) << "back where it was opened";
  song::redo();
  look();
  EXPECT_TRUE(song::slotClip(t, int(row))) << "the redo";
}

// A project opened with a plug-in instrument and a plug-in effect after it: the devices show
// their plug-ins loading, then run them with the project's settings, the instrument playing the
// channel's notes through the effect. Their starting is no edit: the project stays unchanged
// (its title has no mark, closing asks nothing) with nothing to undo.
TEST_F(Wired, AProjectOpenedWithPlugInsPlaysThemAndStaysUnchanged) {
  std::vector<plugins::plugInfo> infos;
  for (const char* kind : {"instrument", "effect"}) {
    plugins::plugInfo p = qvtest::sandInfo("gain", kind);
    p.format = "clap";
    p.code = std::string("clap.") + kind[0] + ":gain";
    infos.push_back(p);
  }
  plugins::plugAdopt(infos);
  // The project is written while both still load, as a file written by hand or where the
  // plug-ins were missing holds them: the effect's record has only its state (its gain at a
  // quarter), the instrument's nothing but its code, where running plug-ins add their values.
  song::Track& t = *tracks[2];
  chan::pickSource(t, "clap.i:gain");
  chan::fxAdd(t, "clap.e:gain", false);
  ASSERT_EQ(t.fx.size(), 1u);
  ASSERT_TRUE(plugins::isLoading(t.fx[0]->inst.get()));
  const std::string state = plugins::b64enc("gain=0.250000");
  auto rec = base::newObj();
  rec->Set("plugin", base::Value("clap.e:gain"));
  rec->Set("name", base::Value("Sand gain"));
  rec->Set("state", base::Value(state));
  t.fx[0]->inst->setParams(*rec);
  const std::string file = tempHome() + "/plugged.quorvane";
  {
    song::bytes b = song::projectBytes();
    ASSERT_FALSE(b.empty());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  auto opened = [](song::Track& x) {
    auto busy = [](const devices::DeviceP& d) { return d && plugins::isLoading(d->inst.get()); };
    return !busy(x.instDev) && std::none_of(x.fx.begin(), x.fx.end(), busy);
  };
  auto until = [&](const std::function<bool()>& f) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!f() && std::chrono::steady_clock::now() < end) {
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
  };
  ASSERT_TRUE(until([&] { return opened(t); }));

  // Reopened with plug-ins slower than the window waits for a call (a busy machine): the values
  // the loaded state gives them come after the swap.
  const double waitWas = plugins::hst.waitMs;
  plugins::hst.waitMs = 0;
  song::replaceProject(file);
  ASSERT_EQ(tracks.size(), 3u);
  song::Track& back = *tracks[2];
  ASSERT_TRUE(back.instDev && back.fx.size() == 1u);
  EXPECT_TRUE(plugins::isLoading(back.instDev->inst.get()));
  EXPECT_TRUE(plugins::isLoading(back.fx[0]->inst.get()));
  ASSERT_TRUE(until([&] { return opened(back); }));
  ASSERT_TRUE(back.inst);
  EXPECT_EQ(back.inst, back.instDev->inst);
  EXPECT_FALSE(plugins::isPlaceholder(back.inst.get()));
  plugins::panelView* fx = plugins::panelOf(back.fx[0]->inst.get());
  ASSERT_TRUE(fx && fx->host);
  EXPECT_EQ(fx->host->saveState(), state);
  const bool valuesCame = until([&] {
    return std::any_of(fx->host->ps.begin(), fx->host->ps.end(), [](const plugins::plugParam& q) { return q.v == 0.25; });
  });
  plugins::hst.waitMs = waitWas;
  EXPECT_TRUE(valuesCame) << "the effect takes its gain from the loaded state";
  // The history takes whatever is pending now: a plug-in's start would be a step to undo.
  song::histTick(true);
  EXPECT_FALSE(shell::dirty());
  EXPECT_FALSE(song::canUndo());

  // A note on the channel's note path sounds through both.
  wa::ContextP ac = song::ac;
  ASSERT_TRUE(ac && back.head);
  std::vector<float> pulled(2 * 128);
  ac->Resume();
  back.head->trigger(64, 1.0, ac->CurrentTime() + 0.01, 0.5);
  bool heard = until([&] {
    ac->Render(pulled.data(), pulled.size());
    return std::any_of(pulled.begin(), pulled.end(), [](float x) { return x != 0.f; });
  });
  ac->Suspend();
  EXPECT_TRUE(heard);
  plugins::plugQuit();
}

// A channel deleted while its plug-in effect opens keeps the device for undo: the running one
// takes the loading one's place there, and undo brings the channel back with it running.
TEST_F(Wired, AChannelDeletedWhileItsPlugInOpensComesBackWithItRunning) {
  plugins::plugInfo p = qvtest::sandInfo("gain");
  p.format = "clap";
  p.code = "clap.e:gain";
  plugins::plugAdopt({p});
  song::TrackP t = tracks[2];
  chan::fxAdd(*t, p.code, false);
  ASSERT_EQ(t->fx.size(), 1u);
  ASSERT_TRUE(plugins::isLoading(t->fx[0]->inst.get()));
  song::histFlush();
  song::deleteChannel(2);
  song::histFlush();
  ASSERT_EQ(tracks.size(), 2u);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (plugins::plugOpening() && std::chrono::steady_clock::now() < end) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(plugins::plugOpening());
  song::undo();
  ASSERT_EQ(tracks.size(), 3u);
  ASSERT_EQ(tracks[2], t);
  ASSERT_EQ(t->fx.size(), 1u);
  EXPECT_FALSE(plugins::isPlaceholder(t->fx[0]->inst.get()));
  plugins::panelView* pv = plugins::panelOf(t->fx[0]->inst.get());
  ASSERT_TRUE(pv && pv->host && pv->host->b);
  EXPECT_GT(plugins::plugProxyChild(pv->host->b.get()).first, 0);
  plugins::plugQuit();
}

// An export renders the live graph, so one asked for while a plug-in instrument still opens
// waits for it (the dialog says so) and has its notes, as an export after it opened would.
TEST_F(Wired, AnExportWaitsForAPlugInStillOpening) {
  plugins::plugInfo p = qvtest::sandInfo("gain", "instrument");
  p.format = "clap";
  p.code = "clap.i:gain";
  plugins::plugAdopt({p});
  song::places.assign(tracks.size(), {});
  song::Track& t = *tracks[2];
  chan::pickSource(t, p.code);
  ASSERT_TRUE(t.instDev && plugins::isLoading(t.instDev->inst.get()));
  auto k = std::make_shared<song::Clip>();
  k->q = 4;
  k->notes.push_back(song::Note{});
  k->notes.back().t = 0;
  k->notes.back().d = 2;
  k->notes.back().n = 64;
  k->notes.back().v = 1;
  if (t.slots.empty()) t.slots.resize(1);
  t.slots[0] = k;
  song::places[2] = {std::make_shared<song::Placement>()};
  const std::string dir = tempHome() + "/plugexport";
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex.what = "mix", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = ex.to = 0, ex.tail = 0.2;
  exporter::runExport();
  EXPECT_TRUE(media::exporting);
  EXPECT_EQ(ex.status, "starting plug-ins");
  EXPECT_FALSE(exporter::ex.pump) << "nothing renders before the plug-in runs";
  qvtest::finishExport();
  ASSERT_FALSE(media::exporting);
  EXPECT_FALSE(plugins::isPlaceholder(t.inst.get()));
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  double rate = 0;
  std::vector<double> x = qvtest::wavLeft(dir + "/" + ex.files[0].name, rate);
  ASSERT_GT(x.size(), size_t(rate));
  double peak = 0;
  for (size_t i = 0; i < size_t(rate); i++) peak = std::max(peak, std::fabs(x[i]));
  EXPECT_GT(peak, 0.01) << "the note sounds in the export";
  exporter::hooks.folder.clear();
  plugins::plugQuit();
}

}  // namespace

// The program's own executable is the plug-in host child of the sandbox test above; the test
// format stands in for a real one.
int main(int argc, char** argv) {
  plugins::hst.formats["clap"] = qvtest::sandOpen;
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
