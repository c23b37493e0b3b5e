// The note clip editor: one state record, the note model, commands, the lane and the piano roll.
//
// Design note. `ce` is the one editor state of the run (nothing of it is saved). Notes are the
// clip's own values; the editor knows them by their unsaved id (song::noteId), so the selection,
// a gesture in progress and the lane drag hold ids, never addresses: an id that no note of the
// clip carries any more is simply not found. Every operation here takes the clip it edits, works
// through the model (model.cpp: rows, sort, add, nudge, retune), and leaves the notes sorted by
// `ceSort`. Commands (clip.cpp: clipboard and quick commands; time.cpp: zoom and time tools) are
// reached from keys (keys.cpp), menus and the piano roll's gestures (roll.cpp). The frame
// (frame.cpp) decides which clip is edited and draws what the views share; the lane (lane.cpp)
// shows one value per note under them. The views other than the piano roll, the step grid
// (steps.cpp) and the tracker (tracker.cpp, its keys in trkkeys.cpp), sit in one table (`views`)
// that the frame and the keys dispatch through. Main thread only.
#pragma once
#include "seam/seam.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "song/song.h"

namespace ui {
struct Ctx;
struct Ev;
struct El;
}  // namespace ui

namespace edit {

using song::Clip;
using song::ClipP;
using song::Note;
using song::Track;

// ---- rounding and tuning ----

double r4(double x);
double jsRound(double x);
// The division of a clip, made safe: 0, or anything outside 5..1000, counts as 12.
int edoOf(int e);
int clipEdo(const Clip* c);
long edoStepOf(double n, int e);
double edoPitch(long k, int e);
double edoSnap(double n, int e);
extern const int tunings[8];

struct keyInfo {
  std::string cls, name;
};
const std::vector<keyInfo>& keyMap(int e);
struct stepName {
  std::string name, cls;
  bool oct = false;
};
stepName edoStepName(long k, int e);

// ---- rows ----

struct ceRow {
  double n = 60;
  long k = 0;
  std::string name, cls;
  bool oct = false;
};

struct ceRows {
  bool drum = false;
  int edo = 12;
  bool folded = false;
  std::vector<ceRow> list;
  int lo = 0, hi = 127;
  // Unfolded rows are one per step from `top` down (pads: up from `lo`), so a pitch's row is
  // computed, not searched.
  bool uniform = false;
  long top = 0;
  double unit() const { return drum ? 1 : 12.0 / edo; }
  int find(double n) const;
  size_t searchRow(double n) const;
  double snap(double n) const;
  bool fits(double n) const;
};

// Pitched rows never leave this range, so saving and loading never moves a note.
constexpr double pitchLo = 0, pitchHi = 127;

ceRows buildRows(const Track* t, const Clip* c, bool fold);

// ---- the editor state ----

struct laneMode {
  std::string kind = "vel";  // "vel", "chance", "reps", "auto"
  devices::DeviceP d;
  std::string k;
};

struct trkState {
  int row = 0, col = 0, field = 0, oct = 4, keyBase = 0;
  double vel = 0.9;
  std::string typed;
  int anchor = 0;
  bool rowSel = false;
};
// The cursor part of the tracker state goes back to the top left; octave, key base and velocity stay.
void trkReset();

struct ceStateT {
  std::string view = "roll";
  std::weak_ptr<Clip> clip;
  std::unordered_set<uint64_t> sel;
  bool fold = false;
  laneMode lane;
  double noteLen = 0.25;
  bool busy = false;
  std::vector<Note> copied;
  double copySpan = 0, pasteAt = 0;
  double hearN = 0;
  bool hearing = false;
  std::string tool = "draw";
  bool typing = false;
  double zoom = 1, off = 0, vzoom = 1;
  bool rng = false;
  double rngA = 0, rngB = 0;
};
extern ceStateT ce;

struct laneDragT {
  bool notes = false;
  int a = -1;   // index of the clip automation entry being edited
  int pt = -1;  // index of the dragged point in it
};

// The grid of the clip page: a number of beats, or "bar", "beat", "off".
struct gridT {
  double q = 0.25;
  std::string word;
};

// What the editor keeps beside `ce`, as one record with its defaults: a test starts from a
// started program's in one assignment. The names below are its fields under the names the
// program uses.
struct editStateT {
  trkState trk;
  std::optional<laneDragT> laneDrag;
  gridT noteGrid;
};
extern editStateT edSt;
inline trkState& trk = edSt.trk;
inline std::optional<laneDragT>& laneDrag = edSt.laneDrag;
inline gridT& noteGrid = edSt.noteGrid;
double snapQ();
double ceGrid();
double QPB();

// ---- hooks the shell fills ----

// What the editor needs of layers above it. Unset members are skipped: no menu opens, no dialog,
// no audio editor painting. Main thread only.
struct Hooks {
  // The note tools dialog on a tool key; false when no tool has it.
  base::Seam<bool(const std::string&)> ntOpen{"shell", "edit.hooks.ntOpen"};
  // Makes an element a number drag field: value getter, setter, step per pixel.
  base::Seam<void(ui::El&, std::function<double()>, std::function<void(double)>, double)> dragNum{"shell", "edit.hooks.dragNum"};
  // The display text of the key bound to a command ("" when none).
  base::Seam<std::string(const std::string&)> keyLabel{"shell", "edit.hooks.keyLabel"};
  // The command bound to a key in a scope ("" when none).
  base::Seam<std::string(ui::Ev&, const std::string&)> scopeCmd{"shell", "edit.hooks.scopeCmd"};
  // Menus: the items as (label, act, right, header, disabled); the action gets `act`.
  struct item {
    std::string label, act, right;
    bool header = false, disabled = false, sep = false;
  };
  base::Seam<void(const std::vector<item>&, std::function<void(const std::string&)>, double, double)> openMenu{"shell", "edit.hooks.openMenu"};
  // The audio clip editor paints the pane for audio channels.
  base::Seam<void(ui::Ctx&, const Clip*)> drawAudEdit{"audioedit", "edit.hooks.drawAudEdit"};
  // Automatable parameters of the channel for the lane menu; empty until automation lands.
  base::Seam<std::vector<laneMode>(Track&)> rackParams{"record", "edit.hooks.rackParams"};
  // The editor's canvases and their scroller (the page builds them).
  base::Seam<ui::El*()> canvas{"shell", "edit.hooks.canvas"}, laneCanvas{"shell", "edit.hooks.laneCanvas"}, scroller{"shell", "edit.hooks.scroller"};
  // The current main view ("clip" for the clip page).
  base::Seam<song::View()> mainView{"shell", "edit.hooks.mainView"};
  // Places the page as the coming frame will: a view just switched still has the last view's
  // sizes (the scroller's height without the lane strip) until then.
  base::Seam<void()> place{"shell", "edit.hooks.place"};
  // The short name of a device code as menus and labels show it; unset: the code itself.
  base::Seam<std::string(const std::string&)> plugShort{"plugins", "edit.hooks.plugShort"};
  // The display name of a device's parameter key; unset: the key itself.
  base::Seam<std::string(const devices::DeviceP&, const std::string&)> keyName{"devices", "edit.hooks.keyName"};
  // The position of a key in its device's automation key list, -1 when the device holds no
  // state for it; unset: read from the device's key states.
  base::Seam<int(const devices::DeviceP&, const std::string&)> keySlot{"tests", "edit.hooks.keySlot"};
};
extern Hooks hooks;

// One view of the notes other than the piano roll, by name.
struct viewT {
  std::function<void(ui::Ctx&)> draw;
  std::function<void(ui::Ev&)> down, move, hover;
  std::function<void()> up;
  std::function<bool(ui::Ev&)> key;
  std::function<ceRows(const Track*, const Clip*)> rows;
  std::function<double()> grid;
  std::function<std::pair<double, double>()> axis;
  std::function<bool(const std::string&)> command;  // edit commands offered to the view first
  std::function<void()> center;
};
extern std::vector<std::pair<std::string, viewT>> views;
const viewT* viewOf(const std::string& name);

// ---- the model (main thread) ----

void ceSort(Clip& c);
int noteIndex(const Clip& c, uint64_t id);
Note* noteById(Clip& c, uint64_t id);
Note* ceAdd(Clip& c, const ceRows& rows, double start, double len, double pitch, double vel);
std::vector<Note*> ceAt(Clip& c, const ceRows& rows, int row, double from, double to);
std::vector<Note*> ceSelected(Clip& c);
std::vector<Note*> ceTargets(Clip& c);
void ceRemove(Clip& c, const std::unordered_set<uint64_t>& ids);
void ceDeleteSel(Clip& c);
uint64_t ceClone(Clip& c, uint64_t grabbed);
bool ceNudge(Clip& c, const ceRows& rows, double steps, double beats);
bool ceTunable(const Clip& c);
void ceRetune(Clip& c, int delta);
void ceHear(Track& t, double pitch);
void ceQuiet();
void ceBlip(Track& t, double pitch);
double noteChance(const Note& n);
int noteReps(const Note& n);

// ---- clipboard and quick commands ----

bool ceCopy(Clip& c, bool cut);
bool cePaste(Clip& c, const ceRows& rows, double pos);
bool ceDuplicate(Clip& c, const ceRows& rows);
bool ceQuantize(Clip& c, double g);
bool ceLegato(Clip& c);
bool ceChop(Clip& c, double g);
bool ceGlue(Clip& c, const ceRows& rows);

struct ceKeepT {
  song::TrackP t;
  int slot = -1;
  size_t n = 0;
  std::vector<size_t> idx;
  std::vector<std::pair<double, double>> vals;
  song::TrackP pt;
  int pbar = 0, pslot = 0;
  double poff = 0;
};
std::optional<ceKeepT> ceKeepTake();
void ceKeepApply(const std::optional<ceKeepT>& k);
// Keeps the clip editor's selection across a restore of the song, and applies it again.
void ceKeep();
void ceKeepApply();

// ---- navigation and time tools ----

void rollClampZoom(const Clip& c);
void rollZoomAt(double beat, double factor);
void rollZoomTo(double from, double to);
void rollPan(double beats);
void rollVZoom(double factor, double y);
bool ceInsertTime(Clip& c);
bool ceDeleteTime(Clip& c);
void ceShiftAuto(Clip& c, double from, double by);
void ceSlice(Clip& c, const ceRows& rows, int ra, int rb, double x);
void ceScrub(Track& t, const Clip& c, bool point, double b, double cc);
void toolMenu(double x, double y);
void toolAct(const std::string& act);

// ---- frame ----

struct editable {
  Track* t = nullptr;
  ClipP c;
  bool ok = false;
};
editable ceEditable();
Track* ceTrack();
ClipP selClip();
void ceSync(const ClipP& c);
void setClipView(const std::string& v);
void ceEndGesture();
// The project is cleared: gestures dropped, the audition ended, no clip, no selection, the
// tracker's cursor at the top left.
void projectCleared();
// The split and join commands on the clip page (splitjoin.cpp).
void ceSplitCmd();
void ceJoinCmd();
std::pair<bool, double> cePlayBeat(const Clip* c);
std::pair<double, double> ceTimeAxis();
void ceRuler(ui::Ctx& x, double x0, double ppb, double len, double y, double h);
// Bars between ruler labels: the first power of two that puts them 36 pixels apart, for a bar of
// L quarters (the signature at the clip's first bar).
int rulerStep(double L, double ppb);
void ceKeys(ui::Ctx& x, const ceRows& rows, const std::vector<char>& hot, double rh, double w);
void ceHot(const Clip* c, const ceRows& rows, std::vector<char>& hot);
std::string ceNoteFill(const Note& n, bool anySel);
void ceNoteMarks(ui::Ctx& x, const Note& n, double px, double py, double w, double h);
void drawClipEditor(ui::Ctx& x);
void ceDown(ui::Ev& e);
void ceMove(ui::Ev& e);
void ceUp();
void ceHover(ui::Ev& e);
void ceCenter();
void ceCenterNow();
// Sizes the notes canvas and the scroller's content to a view's W x H and enters the canvas.
void ceCanvas(ui::Ctx& x, double W, double H);
// Scrolls the pane to the middle of the clip's rows (or pitch 60, or the first pad).
void ceCenterRows(const ceRows& rows, const Clip& c, double rh, double W, double H);

// ---- keys and commands ----

bool ceKey(ui::Ev& e);
bool ceCommand(const std::string& cmd);
bool rollToolKey(const ui::Ev& e);
void rollPick(const std::string& name);
extern const std::vector<std::pair<std::string, std::string>> rollTools;

// ---- lane ----

double laneVal(const laneMode& m, const Note& n);
void laneSet(const laneMode& m, Note& n, double x);
std::string ceLaneColor();
std::string laneLabel();
// An automation lane's parameter value now as a whole percentage ("" for the note kinds).
std::string laneValText();
void laneCheck(Track& t);
std::vector<laneMode> rackParams(Track& t);
void laneMenu(double x, double y);
void laneAction(const std::string& act, const std::vector<laneMode>& rack);
void laneNotes(Clip& c, double x, double v);
void ceLanePlace(Clip& c, double beat, double v);
void drawLane(ui::Ctx& x);
void laneDown(ui::Ev& e);
void laneMove(ui::Ev& e);
void laneUp();
void laneDbl(ui::Ev& e);
int laneAuto(const Clip& c);

// ---- what the three note views' geometries share ----

// The channel and clip a note view shows, its rows and its canvas size.
struct clipGeo {
  Track* t = nullptr;
  ClipP c;
  // The rows as the views show them; kept by the editor until the clip, channel or fold changes.
  const ceRows* rp = nullptr;
  const ceRows& rows() const { return *rp; }
  double W = 0, H = 0;
};
// The edited channel and the selected clip with their rows (folded or not).
void clipGeoOf(clipGeo& g, bool fold);

// ---- piano roll ----

struct rollGeo : clipGeo {
  double rh = 14, cw = 1, off = 0;
  int cols = 16;
  double x(double b) const { return 64 + 4 * cw * (b - off); }
  double beat(double px) const { return (px - 64) / (4 * cw) + off; }
};
rollGeo rollGeom();
// The piano roll's pixels per sixteenth.
double rollCW();
// The rows of the channel and clip with the fold flag, built again only when they may differ.
const ceRows& viewRows(const Track* t, const Clip* c, bool fold);
struct rollP {
  int row = -1;
  double x = 0, y = 0, beat = 0;
  bool onRow(const rollGeo& g) const { return row >= 0 && size_t(row) < g.rows().list.size(); }
};
rollP rollPos(const rollGeo& g, ui::Ev& e);
std::pair<Note*, std::string> rollHit(const rollGeo& g, int row, double x, double y, double beat);
void rollDraw(ui::Ctx& x);
void rollDown(ui::Ev& e);
void rollMove(ui::Ev& e);
void rollUp();
void rollDbl(ui::Ev& e);
void rollHover(ui::Ev& e);
void rollWheel(ui::Ev& e);
struct rollBend {
  size_t a = 0, b = 0;  // positions in the clip's notes: the earlier note and the one glided into
  double t0 = 0, t1 = 0;
};
void rollBends(const Clip* c, double g, double bpm, std::vector<rollBend>& out);
double rollPitchY(const ceRows& rows, double rh, double pitch);
bool rollGesture();
// Drops the roll's drag, box and slice without their release action.
void rollDrop();

// Binds the lane canvas's pointer listeners (the page builds the canvas).
void bindLane(ui::El& lane);

// ---- step grid (steps.cpp) ----

// The step length in beats: the grid clamped to 1/8..1, a quarter beat with the grid off.
double stepRes();
struct stepsGeo : clipGeo {
  double res = 0.25, rh = 22, cw = 22;
  int cols = 16;
  double x(double b) const { return 64 + cw * b / res; }
};
stepsGeo stepsGeom();
struct stepsP {
  stepsGeo g;
  int j = -1, row = -1;
  bool edge = false;
  double x = 0, y = 0;
  bool inGrid() const { return j >= 0 && j < g.cols && row >= 0 && size_t(row) < g.rows().list.size(); }
};
stepsP stepsPos(ui::Ev& e);
// The notes of a cell by id, in clip order.
std::vector<uint64_t> stepsCell(const stepsGeo& g, int j, int row);
bool stepsOnGrid(const stepsGeo& g, const Note& n, int j);
void stepsDraw(ui::Ctx& x);
void stepsDown(ui::Ev& e);
void stepsPaint(const stepsGeo& g, int j, int row);
void stepsMove(ui::Ev& e);
void stepsUp();
// Drops the step grid's drag without its release action.
void stepsDrop();
void stepsHover(ui::Ev& e);
viewT stepsView();

// ---- tracker (tracker.cpp, trkkeys.cpp) ----

// The row length in beats: the grid clamped to 1/16..1, a quarter beat with the grid off.
double trkRes();
struct trkVoicesT {
  std::vector<int> voice;  // per note of the clip, -1 for notes at or after the clip end
  int count = 0;
};
// Spreads overlapping notes over voices, keeping the voices the program-wide memory holds.
trkVoicesT trkVoices(const Clip& c, double res);
// Program-wide note -> voice memory; a note typed into a column is entered here first.
void trkRemember(uint64_t id, int voice);
size_t trkMemoSize();
struct trkColT {
  bool fx = false;
  int voice = 0;
  int a = -1;  // index of the clip automation entry shown
  bool add = false;
  double x = 0, w = 0;
};
struct trkGeo : clipGeo {
  double res = 0.25, rh = 18, ch = 7;
  int n = 1;
  int voices = 0;     // voices in use; one more note column is shown
  int nNote = 0, nFx = 0;
  const std::vector<int>* voice = nullptr;  // per note of the clip
  // The columns are laid out evenly, so they are computed, not kept: a chord of many notes has as
  // many columns.
  int cols() const { return c ? nNote + nFx + 1 : 0; }
  trkColT col(int k) const;
  double fieldX(const trkColT& col, int f) const;
  double rowY(int i) const { return 24 + i * 18.0; }
  // The note of a voice starting in a row, and the one sounding across the row's start; -1 none.
  int noteAt(int v, int i) const;
  int heldAt(int v, int i) const;
  // The first usable point of an effect column in a row, -1 none.
  int autoPt(const trkColT& col, int i) const;
  // The first column whose hit band holds x, -1 none.
  int colAt(double x) const;
};
trkGeo trkGeom();
void trkClamp(const trkGeo& g);
std::string trkName(const trkGeo& g, double pitch);
std::string trkFieldText(const trkGeo& g, const Note& n, int field);
// An effect column's header: device code, a space and the key's name, cut to 8 bytes on a
// character boundary.
std::string trkFxLabel(const trkGeo& g, const song::ClipAuto& a);
// A row's label ("1.1", "1.1.2") and whether a beat or a bar starts in it, from the clip's meter.
struct trkRowT {
  std::string label;
  bool beat = false, bar = false;
};
trkRowT trkRowInfo(const trkGeo& g, int i);
// The header's text: "pads", or "oct " with the octave and the key base.
std::string trkHeader(const trkGeo& g);
void trkDraw(ui::Ctx& x);
void trkFollow(const trkGeo& g);
struct trkHitT {
  int row = 0, col = -1, field = 0;
  bool found = false;
};
trkHitT trkHit(const trkGeo& g, double x, double y);
void trkDown(ui::Ev& e);
void trkSelectRows(const trkGeo& g);
void trkAddMenu(ui::Ev& e);
void trkFxMenu(ui::Ev& e, int a);
void trkCenter();
viewT trkView();

// Keyboard entry.
bool trkKey(ui::Ev& e);
bool trkRun(const std::string& id, ui::Ev& e, const trkGeo& g);
struct keyStepT {
  int step = 0;
  bool note = false;
};
keyStepT trkKeyStep(const std::string& key, int base);
std::pair<bool, double> trkPitchOfKey(const trkGeo& g, int step);
void trkCommit(const trkGeo& g);
bool trkAdjust(const trkGeo& g, int delta);
void trkClear(const trkGeo& g);
void trkNoteOff(const trkGeo& g, int voice);
void trkMoveCur(const trkGeo& g, int dr, int df);
bool trkOctRow(const std::string& id, int E, bool drum);
bool liveMove(ui::Ev& e, int E, bool drum);
bool trkCommand(const std::string& cmd);

}  // namespace edit
