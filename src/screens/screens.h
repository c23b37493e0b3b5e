// The splash screen, modal dialogs, first run and the guided tour.
//
// Design note. Start-up runs behind the splash, one start step per tick; dialogs share one modal
// layer above the page. This first version draws a plain splash with a progress bar.
#pragma once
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
void splashInput(bool down, bool up, double x, double y, double wheel);
// How many start steps have run.
extern int stepsRun;

// The open modal dialog's kind ("" when none) and its layer element.
extern std::string modalKind;
ui::El* modalRoot();
void initModal();

// Opens the first-run setup or the guided tour unless both are done.
void firstRun();
// The guided tour's keys on the window root.
void tourKey(ui::Ev& e);

}  // namespace screens
