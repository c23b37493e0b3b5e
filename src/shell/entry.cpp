// Process entry, the start steps, the window-level listeners, the ticker and the window size.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

#include "aclip/aclip.h"
#include "audio/audio.h"
#include "base/hooks.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "midi/midi.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "record/record.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/keymap.h"
#include "shell/keymap_run.h"
#include "shell/keymap_ui.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "shell/wire.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "ui/winicon.h"
#include "wa/hooks.h"

namespace shell {

std::mutex uiMu;
State st;

namespace {
std::unique_ptr<ui::Ctx> theCtx;

void step1() {
  ui::setWindowIcon();
  devices::registerAll();
  registerFamilies();
  // The scanned plug-ins join the kinds after the built-in ones.
  plugins::plugInit();
  song::initAudio();
  base::loadSettings();
  audio::outStart();
}

void step2() {
  auto& s = *base::settings;
  std::string theme = s.Str("theme").first;
  double contrast = s.Num("contrast").first;
  ui::uiKit.skin = ui::skinOf(s.Str("skin").first);
  ui::uiKit.theme(theme, contrast);
  mainMenu = newMenu();
  subMenu = newMenu();
  devices::fxPick.init();
  devices::patchPick.init();
  buildPage();
}

void step3(const std::string& arg) {
  song::tracks = song::demoTracks();
  song::places.assign(song::tracks.size(), {});
  song::demoSong();
  song::loadProject(song::firstOpen(arg));
  song::nilSrc();
  devices::loadPatches();
  for (auto& t : song::tracks) {
    std::weak_ptr<song::Track> w = t;
    screens::startSteps.push_back([w] {
      if (auto t = w.lock()) song::buildTrack(*t);
    });
  }
  screens::startSteps.push_back(finishLoad);
}

void resume() {
  if (song::ac && song::ac->State() != "running") song::ac->Resume();
}

void unhold() {
  devices::unholdAll();
  ptrHeld = false;
  stir();
}

// Runs `fn` and puts `changeMark` back unless `keep` says the change counts.
template <class F>
void keepMark(bool keep, F fn) {
  bool m = base::changeMark;
  fn();
  if (!keep) base::changeMark = m;
}
}  // namespace

std::string startArgOf(int argc, char** argv) {
  if (argc < 2 || !argv[1]) return "";
  std::string a = argv[1];
  static const std::string ext = ".quorvane";
  if (!a.empty() && a[0] == '#') return a;
  if (a.size() >= 9 && a.compare(a.size() - ext.size(), ext.size(), ext) == 0) return a;
  return "";
}

void queueStartSteps() {
  std::string arg = startArg;
  screens::startSteps.push_back(step1);
  screens::startSteps.push_back(step2);
  screens::startSteps.push_back([arg] { step3(arg); });
}

void finishLoad() {
  record::loadAuto();
  // The demo's lanes, now that its channels have their devices; a loaded project keeps its own.
  if (!song::loaded.fromFile) song::installAuto(song::demoAuto());
  for (auto& t : song::tracks) {
    t->mute = t->loadMute;
    t->solo = t->loadSolo;
  }
  song::updateGains();
  for (auto& t : song::tracks)
    if (t->wantFreeze) {
      t->wantFreeze = false;
      record::freezeTrack(*t);
    }
  song::relayout();
  song::setMaster(song::loaded.hasMaster ? song::loaded.master : base::masterLevel);
  song::projInit();
  ui::initRename();
  screens::initModal();
  for (ui::ElP el : {mainMenu ? mainMenu->el : nullptr, subMenu ? subMenu->el : nullptr,
                     devices::fxPick.el, devices::patchPick.el})
    if (el) ui::ui.top->Add(el);
  ui::setIntervalQuiet(song::watchHistory, 250);
  if (startArg.rfind("#recover=", 0) != 0) recoverOffer();
  screens::firstRun();
  // A broken settings file means defaults, so the first-run dialog opens over the page at once: its
  // notice waits until nothing covers it (applying the settings would show it under the dialog).
  noticeWhenFree(base::brokenNote);
  base::brokenNote.clear();
  base::applySettings();
  applyNeighbours();
  song::setRec("");
  // The sequencer when the system has one; without it MIDI stays off ("midi off").
  if (!midi::ports()) midi::usePorts(midi::seqPorts());
  midi::initMidi();
  midi::initMidiOut();
  midi::initFeedback();
  midi::initSurface();
  ui::setIntervalQuiet(audio::outTick, 1000);
  audio::inInit();
  bindWindow();
  // The saved state is the one the load ends in. Left to the watcher's first tick, it would be
  // whatever the page shows by then: on a busy machine the page can come up and take a press, an
  // edit or a dialog's preview before that tick.
  song::histStart();
  startTicker();
}

void bindWindow() {
  ui::El& w = *ui::ui.window;
  w.Capture("keydown", [](ui::Ev& e) { screens::tourKey(e); });
  w.Capture("pointerdown", [](ui::Ev& e) {
    resume();
    song::histClose();
    wake();
    menuPointerDown(e);
    trkPointer(e);
    slotPointer(e);
    ptrHeld = true;
    preGesture.clear();
    if (e.Button == 0 && screens::modalKind.empty() && !asleep) preGesture = song::snapshot();
  });
  ui::ui.onCancel = [] {
    if (!preGesture.empty() && song::snapshot() != preGesture) {
      song::histPush(preGesture);
      edit::ceKeep();
      song::restore(preGesture);
      edit::ceKeepApply();
    }
    preGesture.clear();
  };
  w.Capture("pointerup", [](ui::Ev&) { unhold(); });
  w.Capture("pointercancel", [](ui::Ev&) { unhold(); });
  w.Capture("pointermove", [](ui::Ev&) { keepMark(ptrHeld, wake); });
  w.Capture("wheel", [](ui::Ev&) {
    keepMark(false, wake);
    song::nudgeMark = true;
  });
  w.Capture("keydown", [](ui::Ev& e) {
    resume();
    keepMark(!e.Repeat, wake);
    if (e.Repeat) song::nudgeMark = true;
    globalKeyDown(e);
  });
  w.Listen("keydown", [](ui::Ev& e) {
    if (e.Key == "Escape" && mainMenu) mainMenu->close();
    song::dawKeyDown(e);
  });
  w.Listen("keyup", [](ui::Ev& e) {
    stir();
    midi::mapKeyUp(e);
    song::dawKeyUp(e);
  });
}

void startTicker() {
  plat::setTicker([] {
    std::lock_guard<std::mutex> g(uiMu);
    tickMain();
    return timerWait();
  });
}

std::pair<int, int> winStartSize() {
  int w = 1440, h = 900;
  auto [text, ok] = base::storeGet("window");
  if (ok) {
    std::istringstream in(text);
    int a = 0, b = 0;
    if (in >> a >> b) {
      w = a;
      h = b;
      if (w < 1 || h < 1) {
        w = 1440;
        h = 900;
      }
    }
  }
  int mw = 0, mh = 0;
  if (plat::monitorSize(mw, mh)) {
    h = std::min(h, mh - 80);
    w = std::min(w, mw - 40);
  }
  return {std::max(w, 960), std::max(h, 600)};
}

void winKeep() {
  int w = 0, h = 0;
  plat::windowSize(w, h);
  if (w < 1 || h < 1) return;
  base::storeSet("window", std::to_string(w) + " " + std::to_string(h));
}

void noticeWhenFree(const std::string& text) {
  if (text.empty()) return;
  if (!screens::modalKind.empty() || screens::tourOn || screens::splashOn) {
    ui::setTimeout([text] { noticeWhenFree(text); }, 500);
    return;
  }
  base::notice(text);
}

void installHooks() {
  ui::hooks.calmWake = calmWake;
  ui::hooks.zoom = [] { return ui::uiKit.zoom; };
  ui::hooks.dpr = [] { return dpr; };
  ui::hooks.winSize = [](double& w, double& h) {
    w = winW;
    h = winH;
  };
  // A notice and the results of posted jobs (a "saved ..." notice after the save dialog) must
  // reach the window even after the idle sleep began.
  base::hooks.repaint = rouse;
  wa::hooks.trouble = [](const std::string& text) { base::postMain([text] { base::notice(text); }); };
  base::hooks.active = [] {
    lastActivity = ui::now();
    rouse();
  };
  ui::fieldHook.dawKeyUp = song::dawKeyUp;
  ui::fieldHook.renameChannel = song::renameChannel;
  keyPlace.view = curView;
  keyPlace.ceView = curCeView;
  keyPlace.ceEditable = [] { return hooks.ceEditable && hooks.ceEditable(); };
  keyPlace.ceTyping = [] { return edit::ce.typing; };
  keyPlace.modal = [] { return !screens::modalKind.empty(); };
  song::hooks.openMenu = [](const std::vector<std::string>& labels, double x, double y,
                            std::function<void(int)> pick) { openPick(labels, -1, x, y, std::move(pick)); };
  screens::hooks.relayout = [] {
    if (pageBuilt) song::relayout();
  };
  screens::hooks.exporting = [] { return hooks.exporting && hooks.exporting(); };
  screens::hooks.keymapPage = keymapPage;
  screens::hooks.keyCaptureStop = [] {
    kmId.clear();
    kmPend.reset();
  };
  screens::hooks.rescan = [] {
    audio::outScan();
    audio::inScan();
  };
  wireNeighbours();
  wireMidi();
  screens::hooks.splashEnd = [] {
    plat::setWindowDecorated(true);
    plat::setWindowResizable(true);
    plat::setWindowSizeLimits(960, 600, -1, -1);
    auto [w, h] = winStartSize();
    plat::setWindowSize(w, h);
    int mw = 0, mh = 0;
    if (plat::monitorSize(mw, mh)) plat::setWindowPosition(std::max(0, (mw - w) / 2), std::max(0, (mh - h) / 2));
    titleDue = true;
    titleW = w;
    titleH = h;
    titleSince = ui::now();
    // The page comes up now: its painter wakes, however long the start took. Left as it was, a
    // start of more than the idle half minute (or a window of the size it had) would find it
    // asleep, and nothing on the page would be laid out or painted until the first input.
    rouse();
  };
}

std::string prepare() {
  // Every hook table starts unfilled, as in a new process: each owner below fills its members
  // once (a test that boots again starts from the same place).
  base::resetSeams();
  song::initAssoc();
  autoInit();
  if (std::string err = ui::loadFonts(); !err.empty()) return err;
  ui::ui.init();
  theCtx = ui::newCtx();
  ctx = theCtx.get();
  installHooks();
  queueStartSteps();
  screens::pickSplash();
  return "";
}

void windowSetup() {
  plat::setWindowDecorated(false);
  plat::setWindowSize(900, 600);
  titleDue = false;
  plat::setWindowTitle("quorvane");
  plat::setRunnableOnUnfocused(true);
  plat::setScreenClearedEveryFrame(false);
  plat::setWindowClosingHandled(true);
}

bool quitVideo();  // wire_video.cpp

int entry(int argc, char** argv) {
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  startArg = startArgOf(argc, argv);
  auto logFail = [](const std::string& err) {
    char stamp[32];
    std::time_t t = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&t));
    std::fprintf(stderr, "%s %s\n", stamp, err.c_str());
    return 1;
  };
  if (std::string err = prepare(); !err.empty()) return logFail(err);
  windowSetup();
  game g;
  if (std::string err = plat::run(g); !err.empty()) return logFail(err);
  autoStop();
  {
    // The ticker may still run main-thread work until the outputs are closed.
    std::lock_guard<std::mutex> g(uiMu);
    // A split is cancelled; renders and conversions get a moment to end, then are left alone.
    aclip::quitTasks();
    audio::audioQuit();
  }
  quitVideo();
  plugins::plugQuit();
  return 0;
}

}  // namespace shell
