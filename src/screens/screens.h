// The splash screen, the modal dialogs, the settings dialog, first run, the guided tour and the
// about page.
//
// Design note. Start-up runs behind the splash, one start step per tick; dialogs share one modal
// layer above the page (modal.cpp), and each dialog only says what it contains. The settings
// record itself lives in base (base/settings.h), under audio, song and the shell, which read it
// by key; this library holds what edits and applies it. The settings dialog (settings.cpp,
// appearance.cpp) and the first-run setup (setup.cpp) edit a copy that they register as
// base::workCopy, so the writers below them (the output's buffer raise, the metronome, sample
// folders) change the copy too; `applyAll` pushes the live record out in order and is what
// base::applySettings runs. The dialog reaches the audio back-ends (endpoints, driver modes,
// status lines), the song's running rate and the export options directly: this library sits
// above song, audio and export and nothing below uses it. What belongs to owners above it or not
// built yet (the key editor, MIDI and surface rows, the browser and plug-in pages, the menus, the
// page elements the tour frames) comes through `hooks` and `tourH`, which the shell fills; an
// unset hook leaves its row or part out. The tour (tour.cpp) and the blur (blur.cpp) run from
// the page's placement and frame painter through the shell's hooks; the about page (about.cpp)
// replays the splash animation picked at start. The splash and its animations: screens/splash.h.
#pragma once
#include "seam/seam.h"
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "ui/gfx.h"
#include "ui/kit.h"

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
// The start-up steps the splash runs, one a tick, how many have run, and whether the splash
// shows: one record with its defaults, reset in one assignment.
struct startStateT {
  std::deque<std::function<void()>> startSteps;
  int stepsRun = 0;
  bool splashOn = false;
};
extern startStateT startSt;
inline std::deque<std::function<void()>>& startSteps = startSt.startSteps;
inline int& stepsRun = startSt.stepsRun;
inline bool& splashOn = startSt.splashOn;

// What the screens ask of the application above them; the shell fills these at start and an
// unset member is skipped (a row or page part whose owner is missing is left out). Main thread.
struct Hooks {
  // The splash has ended: the window becomes the main window.
  base::Seam<void()> splashEnd{"shell", "screens.hooks.splashEnd"};
  // The device area lays itself out after a zoom change (the song's layout step, run twice).
  base::Seam<void()> relayout{"shell", "screens.hooks.relayout"};
  // An export runs: the export dialog refuses to close.
  base::Seam<bool()> exporting{"shell", "screens.hooks.exporting"};
  // The key binding editor builds the "keys" page of the settings dialog; ends its capture.
  base::Seam<void(ui::El& page, double& y, double width)> keymapPage{"shell", "screens.hooks.keymapPage"};
  base::Seam<void()> keyCaptureStop{"shell", "screens.hooks.keyCaptureStop"};
  // The output and input endpoint lists are scanned again when the settings open.
  base::Seam<void()> rescan{"shell", "screens.hooks.rescan"};
  // Settings were saved and applied.
  base::Seam<void()> applied{"midi", "screens.hooks.applied"};
  // The shared menu of dropdowns: labels, the current index, the place in window pixels, and
  // what a pick does with the index.
  base::Seam<void(const std::vector<std::string>&, int, double, double, std::function<void(int)>)> openMenu{"shell", "screens.hooks.openMenu"};
  // What applying the settings pushes into owners above the screens: the browser list is marked
  // for rebuilding, a preview is stopped, the clip editor opens in a view, the browser takes its
  // settings.
  base::Seam<void()> browserMark{"browser", "screens.hooks.browserMark"}, previewStop{"browser", "screens.hooks.previewStop"}, browserApply{"browser", "screens.hooks.browserApply"};
  base::Seam<void(const std::string&)> setClipView{"shell", "screens.hooks.setClipView"};
  // The measured frame rate of the page painter (0 before the first measurement).
  base::Seam<double()> fpsNow{"shell", "screens.hooks.fpsNow"};
  // MIDI: the input port names; the feedback choices (value, label); the clock-out dropdown; the
  // text of a clock offset in ms; the control surface rows.
  base::Seam<std::vector<std::string>()> midiPorts{"midi", "screens.hooks.midiPorts"};
  base::Seam<std::vector<std::pair<base::Value, std::string>>()> fbOpts{"midi", "screens.hooks.fbOpts"};
  base::Seam<ui::ElP(ui::El& page)> clockOutDrop{"midi", "screens.hooks.clockOutDrop"};
  base::Seam<std::string(double)> clockOffsetLabel{"midi", "screens.hooks.clockOffsetLabel"};
  base::Seam<void(ui::El& page, double& y, double rowW)> surfRows{"midi", "screens.hooks.surfRows"};
  // The plug-in and browser pages.
  base::Seam<void(ui::El& page, double& y, double rowW)> plugSettingsRows{"plugins", "screens.hooks.plugSettingsRows"}, browserSettings{"browser", "screens.hooks.browserSettings"};
  // The about page: the version text, the build's revision and date (empty when unknown), the
  // version information for the clipboard.
  base::Seam<std::string()> versionText{"shell", "screens.hooks.versionText"}, versionInfo{"shell", "screens.hooks.versionInfo"};
  base::Seam<std::pair<std::string, std::string>()> buildInfo{"shell", "screens.hooks.buildInfo"};
  // The splash logo's drawing text; unset: the built-in logo. Tests give broken texts here; it is
  // read at the first logo frame after `pickSplash`.
  base::Seam<std::string()> logoText{"tests", "screens.hooks.logoText"};
};
extern Hooks hooks;

// ---- the modal dialog kit ----
//
// At most one dialog is open. It sits on a full-window scrim in the "top" root; every dialog is
// built from the same pieces (title bar, footer, text, chips, buttons, a wrapping row layout).
// Opening a dialog only marks it; page placement rebuilds the open dialog from nothing through
// the renderer of its kind whenever it is marked or the window size changed.

ui::El* modalRoot();
void initModal();

// What a kind of dialog brings: its renderer (sets modalW and modalH), what runs before and
// after closing, and what a press on the scrim outside the panel does ("close", "ignore" or
// "save").
struct modalKindT {
  std::function<void()> render, beforeClose, afterClose;
  std::string outside = "close";
};

// The dialogs' state on the main thread, as one record with its defaults (a test resets it in one
// assignment); the names below are its fields under the names the program uses.
struct modalStateT {
  // The open dialog's kind ("" when none), the scrim, the panel, the panel's size in interface
  // pixels, and the mark that asks for a rebuild.
  std::string modalKind;
  ui::ElP modalBack, modalEl;
  double modalW = 0, modalH = 0;
  bool modalDirty = false;
  // The mark that the open dialog shows outside state that changed on its own (device lists,
  // dropouts, an export's progress). It is rebuilt once no pointer button is held: a rebuild
  // replaces the element under a press or a drag, and the release would then click nothing.
  bool modalStale = false;
  std::map<std::string, modalKindT> modalKinds;
  // Set while the kind's close handlers run for a close the user asked for (see closeByUser).
  bool modalByUser = false;
};
extern modalStateT modalSt;
inline std::string& modalKind = modalSt.modalKind;
inline ui::ElP& modalBack = modalSt.modalBack;
inline ui::ElP& modalEl = modalSt.modalEl;
inline double& modalW = modalSt.modalW;
inline double& modalH = modalSt.modalH;
inline bool& modalDirty = modalSt.modalDirty;
inline bool& modalStale = modalSt.modalStale;
inline std::map<std::string, modalKindT>& modalKinds = modalSt.modalKinds;
inline bool& modalByUser = modalSt.modalByUser;

// Opens a dialog of that kind; the tooltip of what it covers closes until the pointer moves.
void openModal(const std::string& kind);
// Closes the open dialog (not the export dialog while an export runs).
void closeModal();
// closeModal for a close the user asked for (a button, the cross, Escape), as opposed to one the
// program makes on its way to quit or to open a project; `modalByUser` tells the two apart while
// the kind's close handlers run.
void closeByUser();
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

// ---- the settings dialog ----

// The working copy the dialog edits, and the page shown ("audio" at first).
extern base::ObjP draftSET;
extern std::string setCat;
// Opens the dialog on a page ("" keeps the last one).
void openSettings(const std::string& cat);
void settingsRender();
// Makes the working copy the live settings and stores it when it differs; closes the dialog.
void settingsSave();
// Closing without saving: the live look comes back, then the dialog closes.
void settingsCancel();
// A control adds its elements to the page at (x, y, width) and returns the height it used.
using Control = std::function<double(double, double, double)>;
// The dialog's row helper for page owners: a label in a column of the given width, then the
// control, a rule under the row. Advances y.
void addRow(ui::El& page, double& y, double rowW, const std::string& label, const Control& control,
            double labelW);
// A text element as wide as its text and 15.4 high, at (0, 0) of the page; returns its width.
std::pair<ui::ElP, double> noteEl(ui::El& page, const std::string& text, const ui::Font& f,
                                  std::function<std::string()> col);
// One choice of a dropdown.
struct optT {
  base::Value val;
  std::string label;
};
// A dropdown of labels with the current index (-1: no text); a pick calls pick with the index.
ui::ElP dropEl(const std::vector<std::string>& labels, int cur, std::function<void(int)> pick);
// A dropdown control for one key of the working copy; extra may append flow items behind it.
Control selCtl(ui::El& page, const std::string& key, std::vector<optT> choices,
               std::function<void(std::vector<flowItem>&)> extra = {});
// A control of one line of text.
Control textCtl(ui::El& page, const std::string& text, const ui::Font& f,
                std::function<std::string()> col);
// The pages in order: id, label, and the keys that "defaults" resets.
struct catT {
  std::string id, label;
  std::vector<std::string> keys;
};
const std::vector<catT>& setCats();

// ---- the appearance page and the theme cards ----

struct themeGroup {
  std::string title;
  std::vector<ui::theme> list;
};
std::vector<ui::theme> themesIn(const std::string& group);
// Lays out each group's title and cards from (x, y) over the width; returns the bottom y.
double themeCards(const ui::ElP& parent, const std::vector<themeGroup>& groups,
                  const std::string& selected, std::function<void(const std::string&)> pick,
                  double x, double y, double width);
// The theme's miniature, 152 x 88 units scaled to the width, at the context's origin.
void themeArt(ui::Ctx& c, double width, const ui::theme& t);
// The contrast stored from a press at window x over a slider at absolute x and scale.
double contrastAt(double px, double ax, double ak);

// ---- the text styles of dialogs ----
extern const ui::Font dlgTitleFont, uiFont, chipFont, numFont;

// ---- the look ----

// The frame-rate cap of the page painter ("fps"; 0: none).
extern double fpsCap;
// Applies theme, contrast, skin, frame cap and zoom from a settings record.
void look(const base::Obj& s);
// Moves "zoom" of the live settings one step up (+1), down (-1) or to 100% (0), stores and
// applies it.
void zoomStep(int step);
extern const double zoomSteps[6];
// Pushes the live settings into the program, in order (the settings model calls it).
void applyAll();

// ---- first run ----

// Opens the first-run setup or the guided tour unless both are done; retried every 500 ms while
// a dialog is open or the tour runs.
void firstRun();
// The setup dialog: its working copy, the page shown (0..2), opening, building, closing.
extern base::ObjP setupSET;
extern int setupPage;
void setupOpen();
void setupRender();
void setupClosed();

// ---- the guided tour ----

// What the tour frames and does on the page, filled by the shell; unset getters frame nothing.
struct tourHooks {
  // Area elements: the device panel area, the upper pane, the lower pane, the transport bar.
  base::Seam<ui::El*()> devArea{"shell", "screens.tourH.devArea"}, upperPane{"shell", "screens.tourH.upperPane"}, lowerPane{"shell", "screens.tourH.lowerPane"}, transport{"shell", "screens.tourH.transport"};
  // The transport's play button, and whether the transport plays.
  base::Seam<ui::El*()> playBtn{"shell", "screens.tourH.playBtn"};
  base::Seam<bool()> playing{"shell", "screens.tourH.playing"};
  // The rectangles (window interface pixels) of a step's numbered parts: step index, part (1..).
  base::Seam<ui::Rect(int, int)> part{"shell", "screens.tourH.part"};
  // The step's enter action: step index.
  base::Seam<void(int)> enter{"shell", "screens.tourH.enter"};
  // The key event's combination is bound to "play".
  base::Seam<bool(const ui::Ev&)> isPlayKey{"shell", "screens.tourH.isPlayKey"};
  // The clip editor's view back to the setting; the first arrangement block selected.
  base::Seam<void()> endView{"shell", "screens.tourH.endView"};
  // Something the lanes draw changed: repaint.
  base::Seam<void()> repaint{"shell", "screens.tourH.repaint"};
};
extern tourHooks tourH;
struct tourStepT {
  std::string title, text;
  int area = 0;  // 0 device area, 1 upper pane, 2 lower pane, 3 transport
  int parts = 0;
  bool waitPlay = false;
  int lanesPart = 0;
};
const std::vector<tourStepT>& tourSteps();
// The tour's state on the main thread, as one record with its defaults (a test resets it in one
// assignment); the names below are its fields under the names the program uses.
struct tourStateT {
  bool tourOn = false, tourFading = false;
  int tourStep = 0, builtStep = -1, hoverPart = 0;
  double fadeStart = 0, stepStart = 0, laneOpen = 0;
  ui::Rect tourHole;
  ui::ElP tourEl, tourCallout;
  ui::ElP tourBlocks[4];
};
extern tourStateT tourSt;
inline bool& tourOn = tourSt.tourOn;
inline bool& tourFading = tourSt.tourFading;
inline int& tourStep = tourSt.tourStep;
inline int& builtStep = tourSt.builtStep;
inline int& hoverPart = tourSt.hoverPart;
inline double& fadeStart = tourSt.fadeStart;
inline double& stepStart = tourSt.stepStart;
inline double& laneOpen = tourSt.laneOpen;
inline ui::Rect& tourHole = tourSt.tourHole;
inline ui::ElP& tourEl = tourSt.tourEl;
inline ui::ElP& tourCallout = tourSt.tourCallout;
inline ui::ElP (&tourBlocks)[4] = tourSt.tourBlocks;
void tourStart();
void tourGo(int i);
void tourNext();
void tourBack();
void tourEnd();
// The guided tour's keys on the window root.
void tourKey(ui::Ev& e);
// Page placement's call, once a frame, before the open dialog is rebuilt.
void tourPlace();
// Whether the tour moves by itself and so needs every frame painted: its fade, a part's lanes
// opening or closing, the pulse round the play button. A tour standing still paints as a still page.
bool tourMoving();
void tourBuild();
double tourFade();
std::string rgbaOf(const std::string& colour, double opacity);
// Where the callout goes for a hole (w 0: none) in a window of wi x hi; play is the play
// button's rectangle on a waiting step (w 0 when none).
ui::pt calloutAt(const ui::Rect& hole, double cw, double ch, double wi, double hi, bool waitPlay,
                 const ui::Rect& play);
// A rectangle in window interface pixels of an element (empty when absent or hidden) and the
// bounding rectangle of two.
ui::Rect pageOf(const ui::El* e);
ui::Rect rUnion(const ui::Rect& a, const ui::Rect& b);

// ---- the blurred backdrop ----

// Blurs what the screen holds while the setup is open or the tour shows; the tour's hole stays
// sharp. dpr is the device scale. `same`: the frame signs and what lies under the backdrop is
// what lay there on the last signing frame, so the backdrop kept from then is drawn instead.
void blurBack(ui::Ctx& c, double dpr, bool same = false);
// How many images the blur has made (benchmarks and tests).
extern int blurMade;
// Draws the blur with the renderer even where the pixels sit in memory (tests compare the two).
extern bool blurOnRenderer;
// Runs the blur in memory even on a graphics card (the benchmark compares the two there).
extern bool blurInMemory;

// ---- the about page ----

void openAbout();
void aboutRender();
void aboutClosed();
// Splits a text into lines that fit the width in the font; words are never split and every line
// keeps the text's indentation.
std::vector<std::string> rollWrap(const std::string& text, const ui::Font& f, double width);
// The credits text as the build embedded it.
extern const char* creditsText;
// One line of the credits roll.
struct rollLine {
  std::string s;
  ui::Font f;
  std::function<std::string()> col;
  bool center = true;
  double y = 0, h = 0;
};
// Builds the roll from a credits text; returns the lines, the total height and the part count.
std::vector<rollLine> rollFrom(const std::string& credits, double& total, int& parts);
// The depth of a roll row at y in a roll H high: 0.35 at y 40, 1 at the bottom edge.
double rollZ(double y, double H);
// When the hero's animation clock started (seconds; negative before its first frame).
double aboutClock();
struct splashT;
// The hero's animation while the about page is open (null when closed or none was picked); tests
// put their own in its place.
splashT* aboutAnim();
// The "platform" row: the system and the machine the build is for.
std::string platformText();
// The build's website host and support address.
extern const char* const siteHost;
extern const char* const supportMail;
// The copy button's label at a time (ms) with the time of the last copy (0: never).
std::string copyLabel(double now, double copiedAt);

}  // namespace screens
