// The main page: its element tree, the transport bar, the lower pane's header and toolbars, page
// placement and the keyboard-area marks of the last press.
//
// Design note. `buildPage` makes every element once; nothing is rebuilt later. Controls read what
// they show (song, transport, toolbar flags) when they paint, so the tree never needs telling
// about a change: the frame painter (painter.cpp) places the page (`placeAll`, place.cpp) and
// paints it whenever something may have changed. The elements are kept in one record `pg`, which
// placement, the painter and the tests read. Files: page.cpp (tree and transport bar),
// tools.cpp (view tabs and toolbars), place.cpp (placement). Main thread only.
#pragma once
#include "midi/maps.h"
#include <memory>
#include <string>
#include <vector>

#include "song/song.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace ui {
struct Ev;
}

namespace shell {

extern const ui::Font titleFont, uiFont, monoFont;

// A widget of fixed width around a segmented group; its items are centred in it.
struct fixedW : ui::Wd {
  ui::SegP S;
  double W = 0;
  ui::El& el() override { return *S; }
  ui::natSize nat() override;
};

// A widget of fixed size around any element.
struct boxW : ui::Wd {
  ui::ElP E;
  double W = 0, H = 0;
  ui::El& el() override { return *E; }
  ui::natSize nat() override { return {W, H, 0}; }
};

// The mark of a global mapping target ("rec", "play", "stop") in an element's Data: the mapping
// code's own record, so that its zones find it.
using gTag = midi::gTag;

struct Page {
  ui::ElP app, transport, devs, gridPane, gridHead, gridScroll, gridFoot, lowerPane, paneHead,
      lowerScroll, laneStrip;
  // Each pair: the canvas that scrolls with its container, then the pinned one.
  ui::ElP headC[2], scrollC[2], footC[2], lowerC[2], stripC;
  std::vector<ui::WdP> transportItems, headItems;

  ui::BtnP appBtn, nameBtn, numBtn, denBtn, metroBtn;
  ui::IbP recBtn, playBtn, stopBtn;
  ui::TxtP posTxt, tempoTxt, swingTxt, midiTxt, outTxt;
  std::shared_ptr<fixedW> sigGroup;
  std::shared_ptr<boxW> meterBox, outBox;
  ui::ElP meterCanvas, outCanvas;

  std::vector<ui::BtnP> tabs;
  ui::TxtP paneTitle;
  ui::SegP arrTools, clipTools, viewSeg, audioTools;
  std::vector<ui::BtnP> viewBtns;
  ui::BtnP lanesBtn, loopBtn, followBtn, toolBtn, typingBtn, laneBtn, snapBtn, foldBtn, minusBtn,
      plusBtn, clrBtn, fitBtn, revBtn;
  ui::TxtP tuneTxt, beatsTxt, barsTxt;
  ui::TxtP startTxt, endTxt, fadeInTxt, fadeOutTxt, pitchTxt;

  std::vector<ui::cbarsP> bars;
  std::vector<ui::snapSP> snaps;
  double lastManualScroll = 0;  // the arranger's follow waits 3000 ms after it
  bool meterDrag = false;
  // The whole notice beneath the bar while the bar shows it cut (class "noticebox", in the
  // overlay root under the dialogs, never hit), its lines made for `noticeOf` at `noticeWrap`.
  ui::ElP noticeBox;
  std::string noticeOf;
  double noticeWrap = 0;
};
extern Page pg;

// The transport's tempo text: the heard tempo while the song plays, else the song's tempo at the
// bar where play starts.
std::string shownTempo();

// Builds the whole page under the "body" root; once.
void buildPage();

// A button of class "btn" that paints its text centred in the colour the function gives, over a
// raised surface while the hot function says so.
ui::BtnP textBtn(const ui::ElP& parent, const ui::Font& f, ui::TextFn text, ui::ColorFn col,
                 std::function<bool(ui::El&)> hot, double h, double padX);
// The product mark: a disc, a triangle and a rounded square in a row, size high.
void drawLogo(ui::Ctx& c, const std::string& color, double x, double y, double size);
// Makes an element a number field: one pixel of drag moves the value by one step, a wheel step or
// an arrow key by two, Shift by a tenth of that. The setter clamps.
void dragNum(ui::El& e, std::function<double()> get, std::function<void(double)> set, double step);
// Makes an element a song control ("tempo", "swing" or "level") for mapping and automation.
void songCtx(ui::El& e, const std::string& key);
// The width the visible transport widgets ask for: their natural widths and a 16-pixel gap
// between any two (spacers count for the gaps, not for width).
double transportNeed();
// Hides or narrows transport widgets until the bar fits the available width: the output meter
// shortens to 80, the output numbers, loudness text and metronome hide, the MIDI text narrows to
// 48, then the meter shortens to `minMeterW` and the project name to `minNameW` (ellipsed).
inline constexpr double minMeterW = 40;
inline constexpr double minNameW = 64;
void fitTransport(double avail);
// The signature controls' rules: the next numerator for a click (Shift: back), the next
// denominator, and the denominator for a wheel step.
int sigNumClick(int num, int den, bool back);
int sigDenClick(int den, bool back);
int sigDenWheel(int den, double step);

// The lower pane's title: the clip's channel and name in the clip view, else the loop range.
std::string paneTitleText();
// The note grid snap: its table and the current value (a text "beat", "off", "bar" or a length in
// quarter notes).
struct snapChoice {
  std::string text;  // "" for a length
  double q = 0;
  std::string label;
};
const std::vector<snapChoice>& snapChoices();
std::string snapBtnText();
// The snap menu's rows (label, right-hand text) for the current signature.
std::vector<std::pair<std::string, std::string>> snapMenuRows();
// The clip toolbar's states for the selected channel and clip (placement runs it in "clip").
void clipToolStates();
// The audio fields' texts and setters, on the selected clip (nothing without an audio clip).
std::string audField(int which);
void audFieldSet(int which, double v);
void audPitchSet(double v);

// Computes every container's rectangle for the window size and zoom; allocates nothing.
void placeAll();

// The marks that key commands read: which pane the last press went to.
void trkPointer(ui::Ev& e);
void slotPointer(ui::Ev& e);

// What the page keeps on the main thread, as one record with its defaults (a test resets it in
// one assignment); the names below are its fields under the names the program uses.
struct pageStT {
  bool pageBuilt = false;
  snapChoice noteSnap{"", 0.25, "1/16"};
  // Inputs of placement that the device column layout computes.
  double devW = 600, gridH = 400;
  // The marks that key commands read (see trkPointer).
  bool trkFlag = false, gridMark = false, headMark = false;
  song::View trkView = song::View::arr;
  std::string trkMode;
};
extern pageStT pgSt;
inline bool& pageBuilt = pgSt.pageBuilt;
inline snapChoice& noteSnap = pgSt.noteSnap;
inline double& devW = pgSt.devW;
inline double& gridH = pgSt.gridH;
inline bool& trkFlag = pgSt.trkFlag;
inline bool& gridMark = pgSt.gridMark;
inline bool& headMark = pgSt.headMark;
inline song::View& trkView = pgSt.trkView;
inline std::string& trkMode = pgSt.trkMode;
// Whether the tracker owns the keyboard now.
bool trkOwns();

}  // namespace shell
