// The application shell: process entry, start steps, the frame loop and the main tick.
//
// Design note. `entry` decides the process's role (plug-in child or interface), prepares the
// interface roots and the drawing context, queues the start steps and hands control to the
// platform loop with the one `game`. Its three callbacks (update, draw, layout) and the background
// ticker each hold the interface lock `uiMu` for their whole run, so everything that runs from them
// (listeners, timers, posted jobs, frame callbacks, start steps) runs one at a time: that is "the
// main thread" of the rest of the program. While the splash shows, each tick runs one start step;
// the last one, `finishLoad`, installs the housekeeping timers, the window-level listeners and the
// ticker. Other threads reach the main thread only through `postMain` (base/jobs.h).
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plat/plat.h"

namespace ui {
struct Ctx;
}

namespace shell {

// ---- process entry and start steps ----

extern std::mutex uiMu;

// What the shell keeps on the main thread, as one record with its defaults (a test resets it in
// one assignment); the names below are its fields under the names the program uses. The
// interface lock stays outside.
struct State {
  std::string startArg;
  bool quitNow = false;
  std::string preGesture;
  bool ptrHeld = false;
  ui::Ctx* ctx = nullptr;  // the window's drawing context
  double dpr = 1;
  double winW = 1440, winH = 900;
  // Redraw avoidance (the frame painter).
  double lastActivity = 0;
  int quietFrames = 0;
  bool asleep = false;
  // The window's title waits for the page's first frame at the size the window was given when
  // the splash ended (or a second after, should the window keep another size): until then the
  // window still shows the splash, or the page laid out for the splash's size.
  bool titleDue = false;
  double titleW = 0, titleH = 0, titleSince = 0;
};
extern State st;
inline std::string& startArg = st.startArg;
inline bool& quitNow = st.quitNow;
inline std::string& preGesture = st.preGesture;
inline bool& ptrHeld = st.ptrHeld;
inline ui::Ctx*& ctx = st.ctx;
inline double& dpr = st.dpr;
inline double& winW = st.winW;
inline double& winH = st.winH;
inline double& lastActivity = st.lastActivity;
inline int& quietFrames = st.quietFrames;
inline bool& asleep = st.asleep;
inline bool& titleDue = st.titleDue;
inline double& titleW = st.titleW;
inline double& titleH = st.titleH;
inline double& titleSince = st.titleSince;

// The whole life of the interface process; returns the exit status.
int entry(int argc, char** argv);
// Everything the entry does between taking the start argument and opening the window: the
// interface roots, the drawing context, the start steps and the splash. A face that cannot be
// read stops start-up: the failure text comes back.
std::string prepare();
// The splash window: undecorated, 900 x 600, titled "quorvane", its close button ours to handle.
void windowSetup();
// Connects the interface runtime to the shell's state (zoom, window size, wake-ups).
void installHooks();
// Main thread: shows the notice once no dialog, tour or splash covers the page, so it can be read.
void noticeWhenFree(const std::string& text);
// The start argument rule: the first argument when it begins with "#" or ends with ".quorvane".
std::string startArgOf(int argc, char** argv);
// Queues the three first start steps.
void queueStartSteps();
void finishLoad();
std::pair<int, int> winStartSize();
void winKeep();
std::pair<std::string, std::string> buildInfo();
std::string versionInfo();
// The version and revision texts as they would read for the given build settings.
std::pair<std::string, std::string> buildInfoOf(const std::string& rev, const std::string& modified,
                                                const std::string& time);
std::string versionInfoOf(const std::string& rev, const std::string& date);
// Registers the window-level listeners on the "window" root.
void bindWindow();
// Starts the background ticker.
void startTicker();
// The package initialiser: process-wide tables and the interface clock's start.
void initPackage();

// ---- the frame loop ----

struct game : plat::Game {
  double lastX = 0, lastY = 0;
  bool inside = false;
  std::vector<plat::Key> keys;
  std::vector<char32_t> chars;
  bool started = false;

  bool update() override;
  void draw(plat::Image& screen) override;
  void layout(double w, double h, double& sw, double& sh) override;
  double restMs() override;
  void mods();
};

constexpr double wheelPx = 100;

// The web key name of a key, or "" when it makes no event.
std::string keyString(plat::Key k, bool shift);
void tickMain();
double timerWait();
void drainAudio();
void setCursor();
void setTitle();
void stir();

// ---- redraw avoidance (the frame painter) ----

void wake();
void calmWake();
// Paints one frame of the page; false when the frame was skipped.
bool frame();

// ---- quitting ----

// The close button after the splash: refuses while exporting, else asks about unsaved changes.
void requestQuit();

}  // namespace shell
