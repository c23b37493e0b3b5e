// The splash screen, modal dialogs, first run and the guided tour.
//
// Design note. Start-up runs behind the splash, one start step per tick; dialogs share one modal
// layer above the page. The splash and its animations: screens/splash.h.
#pragma once
#include <deque>
#include <functional>
#include <string>

namespace ui {
struct Ctx;
struct Ev;
struct El;
}  // namespace ui

namespace screens {

// Picks the splash animation and sets the splash state.
void pickSplash();
// One splash tick: runs the next start step, or ends the splash once none is left and it has
// shown for 5 s.
void splashStep();
void splashDraw(ui::Ctx& c);
// The pointer of this tick: whether the left button went down or up, its position in interface
// pixels and the wheel (100 a notch, positive towards the user).
void splashInput(bool down, bool up, double x, double y, double wheel);
// The progress the bar shows: it follows the start steps and never moves back.
double splashProgress();
// The start-up steps the splash runs, one a tick, and how many have run.
extern std::deque<std::function<void()>> startSteps;
extern int stepsRun;
// Whether the splash shows.
extern bool splashOn;

// What the screens ask of the application above them; the shell fills these at start and an
// unset member is skipped. Main thread.
struct Hooks {
  // The splash has ended: the window becomes the main window.
  std::function<void()> splashEnd;
};
extern Hooks hooks;

// The open modal dialog's kind ("" when none) and its layer element.
extern std::string modalKind;
ui::El* modalRoot();
void initModal();

// Opens the first-run setup or the guided tour unless both are done.
void firstRun();
// The guided tour's keys on the window root.
void tourKey(ui::Ev& e);

}  // namespace screens
