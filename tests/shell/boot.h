// Starts the shell headless the way the entry does, and runs it past the splash.
#pragma once
#include <chrono>
#include <string>
#include <thread>

#include "aclip/aclip.h"
#include "audio/audio.h"
#include "base/home.h"
#include "base/store.h"
#include "edit/edit.h"
#include "export/export.h"
#include "media/export.h"
#include "plat/plat.h"
#include "plugins/plugins.h"
#include "record/auto.h"
#include "screens/screens.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/groove.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/ui.h"

#ifdef GOOGLETEST_INCLUDE_GTEST_GTEST_H_
// A test binary ends its booted program's background tasks and sound output after its last test,
// as the program's own exit does before its clean-up: left running, a task's thread could drop the
// last hold on a channel, and the output thread go on rendering from the synths' tables and
// graphs, while the exit's destructors free what they reach.
struct BootedOutputEnds : ::testing::Environment {
  void TearDown() override {
    aclip::quitTasks(60);
    audio::audioQuit();
  }
};
inline const bool bootedOutputEnds = (::testing::AddGlobalTestEnvironment(new BootedOutputEnds), true);
#endif

// Headless mode, a fresh interface and the three start steps queued behind the splash; returns
// the failure text of the preparation ("" when it went well).
inline std::string bootHeadless() {
  tempHome();
  // The page tests start past the first-run welcome and the tour, as a returning user does.
  if (!base::storeGet("settings").second) base::storeSet("settings", R"({"setupDone":true,"tourDone":true})");
  plat::headless::start(900, 600);
  // Only the plug-in folders a test names are scanned: the machine's own (/usr/lib/clap, ~/.vst3)
  // would put its plug-ins and their children into every booted test.
  for (const char* fmt : {"clap", "vst3"}) plugins::scn.stdDirs.try_emplace(fmt);
  screens::startSt = {};
  shell::quitNow = false;
  // The song, its transport and timeline, and the record of the project last opened start as a
  // started program's do. Left over, a project the last boot saved and opened again counts as
  // opened from a file (the demo then comes up without its lanes), and its tempo, loop, song
  // lanes and name would be this boot's.
  song::sng = {};
  song::tport = {};
  song::tline = {};
  // Nor the last boot's clipboards, gestures and group buses (on its audio context).
  song::arrPg = {};
  song::chanSt = {};
  song::sigVersion++;
  song::grooveReset();
  song::projSt = {};
  // Nor the export options and results a test set, and the automation's frame count, touch
  // state and focused lane (which name the last boot's channels).
  exporter::ex = {};
  record::au = {};
  // A program starts once; a test binary boots many times. What the last boot's history and
  // saved signature held must not count as this one's (its channels have other ids).
  song::hist = {};
  // The clip editor starts as a started program's does: the piano roll, nothing selected.
  edit::ce = {};
  shell::sigs = {};
  std::string err = shell::prepare();
  shell::windowSetup();
  return err;
}

// Pins the clock, runs every start step, then moves it past the splash's five seconds: the next frame reads
// that time and the tick after it ends the splash. The clock stays pinned. Without a project to
// open the program opens its demo song; unless `demo`, that is then cleared as "new project"
// does, so a test lays out only its own channels.
inline void passSplash(shell::game& g, const plat::headless::Input& in, bool demo = false) {
  // Pinned from the start: on a busy machine the start steps alone can outlast the splash's five
  // seconds of the real clock, and the page would come up in another order.
  if (ui::fixedNow < 0) ui::fixedNow = ui::now();
  while (!screens::startSteps.empty()) plat::headless::step(g, in);
  ui::fixedNow = ui::now() + 6000;
  for (int i = 0; i < 3 && screens::splashOn; i++) plat::headless::step(g, in);
  if (!demo && !song::loaded.fromFile) {
    song::clearProject();
    plat::headless::step(g, in);
  }
  // The plug-in scan that the first folder watch starts runs on a thread of its own, and its
  // result, taken on the main thread, counts as activity (busy frames of the painter). On a busy
  // machine it can come in well after the splash, among a test's own frames: it is taken here.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((plugins::scn.scanning || plugins::scn.pending) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    plat::headless::step(g, in);
  }
}

// n frames of the booted page, each woken and 16 ms later on the pinned clock.
inline void pageFrames(shell::game& g, plat::headless::Input& in, int n) {
  for (int i = 0; i < n; i++) {
    shell::wake();
    ui::fixedNow += 16;
    plat::headless::step(g, in);
  }
}

// Steps the booted page through a started export as the program runs it, at most `frames` frames:
// while the pump renders, the clock stands at the rendered audio between its steps (a frame moves
// it only when no pump runs), so where the steps end on a busy machine does not move the timers
// against the audio; then the clock runs on while the files are written.
inline void exportFrames(shell::game& g, plat::headless::Input& in, int frames) {
  for (int i = 0; i < frames && media::exporting; i++) {
    if (exporter::ex.pump) {
      shell::wake();
      plat::headless::step(g, in);
    } else {
      pageFrames(g, in, 1);
    }
  }
}

// Pointer input straight into the interface (window pixels), as the frame loop hands it over.
inline void pointerDown(double x, double y, int b = 0) {
  ui::ui.pointerMove(x, y);
  ui::ui.buttons |= b == 0 ? 1 : 2;
  ui::ui.pointerDown(b);
}
inline void pointerUp(int b = 0) {
  ui::ui.buttons &= b == 0 ? ~1 : ~2;
  ui::ui.pointerUp(b);
}
