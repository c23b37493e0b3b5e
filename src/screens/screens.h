// The splash screen, modal dialogs, first run and the guided tour.
//
// Design note. Start-up runs behind the splash, one start step per tick; dialogs share one modal
// layer above the page (modal.cpp); the settings dialog (settings.cpp) is one of them. The splash
// and its animations: screens/splash.h.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

namespace ui {
struct Ctx;
struct Ev;
struct El;
struct Font;
using ElP = std::shared_ptr<El>;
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
  // The device area lays itself out (after a zoom change, twice).
  std::function<void()> relayout;
  // An export runs: the export dialog refuses to close.
  std::function<bool()> exporting;
  // The key binding editor builds the "keys" page of the settings dialog; ends its capture.
  std::function<void(ui::El& page, double& y, double width)> keymapPage;
  std::function<void()> keyCaptureStop;
  // The output and input endpoint lists are scanned again when the settings open.
  std::function<void()> rescan;
  // Settings were saved and applied.
  std::function<void()> applied;
};
extern Hooks hooks;

// ---- the modal dialog kit ----
//
// At most one dialog is open. It sits on a full-window scrim in the "top" root; every dialog is
// built from the same pieces (title bar, footer, text, chips, buttons, a wrapping row layout).
// Opening a dialog only marks it; page placement rebuilds the open dialog from nothing through
// the renderer of its kind whenever it is marked or the window size changed.

// The open dialog's kind ("" when none), the scrim, the panel, the panel's size in interface
// pixels, and the mark that asks for a rebuild.
extern std::string modalKind;
extern ui::ElP modalBack, modalEl;
extern double modalW, modalH;
extern bool modalDirty;
ui::El* modalRoot();
void initModal();

// What a kind of dialog brings: its renderer (sets modalW and modalH), what runs before and
// after closing, and what a press on the scrim outside the panel does ("close", "ignore" or
// "save").
struct modalKindT {
  std::function<void()> render, beforeClose, afterClose;
  std::string outside = "close";
};
extern std::map<std::string, modalKindT> modalKinds;

void openModal(const std::string& kind);
// Closes the open dialog (not the export dialog while an export runs).
void closeModal();
void renderModal();
// Page placement's call: rebuilds the open dialog when marked or when the window size (in
// interface pixels) differs from the scrim's.
void placeModal(double w, double h);

using PaintTitle = std::function<double(ui::El& bar, double x)>;
ui::ElP mHead(PaintTitle title, std::function<void()> close, bool noClose);
PaintTitle headTitle(const std::string& title, const std::string& sub);
ui::ElP mFoot(double y);
ui::ElP mText(const ui::ElP& parent, const std::string& text, const ui::Font& f,
              std::function<std::string()> col, const std::string& align, double x, double y,
              double w, double h);
// A toggle chip; the record lives in its element's Data, so it goes with the element.
struct chipT {
  ui::El* el = nullptr;
  bool on = false, cap = false, disabled = false;
};
chipT* mChip(const ui::ElP& parent, const std::string& text, const ui::Font& f, bool on,
            std::function<void()> click);
ui::ElP mBtn(const ui::ElP& parent, const std::string& text, bool primary, bool disabled,
             std::function<void()> click, double x, double y);
struct flowItem {
  ui::ElP el;
  double w = 0, h = 0, margin = 0;
};
double flow(const std::vector<flowItem>& items, double x, double y, double width, double gap,
            double rowH);

// ---- the settings dialog (only the key bindings page) ----

// The working copy the dialog edits, and the page shown.
extern base::ObjP draftSET;
extern std::string setCat;
// Opens the dialog on a page ("" keeps the last one).
void openSettings(const std::string& cat);
void settingsRender();
// Makes the working copy the live settings and stores it when it differs; closes the dialog.
void settingsSave();
// The dialog's row helper for page owners: a label in a column of the given width, then the
// control at (x, y, width), which returns its height; a rule under the row. Advances y.
void addRow(ui::El& page, double& y, double rowW, const std::string& label,
            const std::function<double(double, double, double)>& control, double labelW);
// A text element as wide as its text and 15.4 high, at (0, 0) of the page; returns its width.
std::pair<ui::ElP, double> noteEl(ui::El& page, const std::string& text, const ui::Font& f,
                                  std::function<std::string()> col);

// ---- the look ----

// The frame-rate cap of the page painter ("fps"; 0: none).
extern double fpsCap;
// Applies theme, contrast, skin, frame cap and zoom from a settings record.
void look(const base::Obj& s);
// Moves "zoom" of the live settings one step up (+1), down (-1) or to 100% (0), stores and
// applies it.
void zoomStep(int step);
extern const double zoomSteps[6];

// Opens the first-run setup or the guided tour unless both are done.
void firstRun();
// The guided tour's keys on the window root.
void tourKey(ui::Ev& e);

}  // namespace screens
