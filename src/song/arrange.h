// The arranger's model: positions and snap, what a channel plays from its blocks, splits and draw
// copies, range copy and paste, joining blocks into one clip, the block menu's actions and the bar
// ruler's markers.
//
// Design note. A block (`Placement`) starts at `barQ(bar) + in` quarters and lasts `plen`; a
// channel's blocks are one list in `places`, and every lookup takes the first match in list order.
// User placements go through `setPosQ` (0.0001-beat grid, no start after the line of bar 103);
// pieces that an edit cuts from an existing block keep their exact end and clip position and may
// start inside bar 103 (`pieceAt`), so cutting never changes what plays outside the cut. Every edit
// here leaves no two blocks of a channel overlapping by more than `Eps`.
//
// The painters and pointer handlers of the arranger live in the views library above; they call
// these operations with canvas positions already turned into beats (`qAtY`). Notices go through
// base::notice, the undo history learns of discrete edits through base::changeMark, and the audio
// join reads the audio clip subsystem through `song::hooks` (an unset play plan means "not ready").
// Main thread only, like the song model.
#pragma once
#include "song/menurow.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "song/bars.h"
#include "song/song.h"

namespace song {

// One row of a menu these operations describe; the shell turns rows into its menu items and adds
// key labels. A row with an action runs it through the matching `...Act` or `...Pick`.

// ---- positions and snap (song/arrange.cpp) ----


struct snapChoice {
  const char* key;
  const char* label;
};
// The four choices in menu order.
extern const std::vector<snapChoice> snapChoices;

// The snap grid step in beats at a bar.
double gridAt(int bar);
// Snaps a song position to the grid of its bar (mode < 0 floors, 0 rounds, > 0 ceils), never past
// the next bar line; with alt, to 0.0001 beats.
double snapArr(bool alt, int mode, double q);
// A block's start in quarters.
double posQ(const Placement& p);
// Sets the block's bar and in from a position, clamped to bar 0 .. the line of bar 103.
void setPosQ(Placement& p, double q);
// Positions a piece cut from an existing block: like setPosQ, but the start may lie inside bar 103
// and never rounds to before q (so the piece cannot overlap what it was cut against). False when
// it would start at bar 104 or later.
bool pieceAt(Placement& p, double q);
// The channel's first block covering the position.
PlacementP placeAtQ(int row, double q);
// The channel's block that sounds at the scheduler's current step.
PlacementP arrPlace(int row);

// A block move in progress: the block, its channel, the position under the pointer at the press
// and the block's start then.
struct mvT {
  PlacementP p;
  int ti = -1;
  double q0 = 0, s0 = 0;
};
// Places a moving block for a pointer at canvas y; within 3 px of the press it goes back exactly.
void mvTo(const mvT& m, bool alt, double y);

// The packed block key of the freeze renderer: bar × KeyBar + `in` in 64th notes. Keys are never
// saved, so the factor is wide enough for the longest bar a loaded signature can make.
constexpr int64_t KeyBar = int64_t(1) << 16;
int64_t packKey(const Placement& p);
double keyBar(int64_t key);

// A position as bar.beat.sixteenth, 1-based.
std::string qLabel(double q);

// The snap button's text, tooltip and menu rows.
std::string snapText();
extern const char* const snapTip;
std::vector<menuRow> snapRows();
// A menu choice: a known key becomes the snap setting.
void snapPick(const std::string& act);

// Reads the song map and the arranger snap from a loaded project record.
void songLoad(const base::Obj& project);

// ---- split, draw copies and block actions (song/blocks.cpp) ----

// Cuts block b of channel i in two at q; the new tail goes to the list's end and is selected.
// Nothing when q lies within Eps of either end.
void splitPlace(int i, const PlacementP& b, double q);
// Cuts the notes of a clip at the given indices at q (both parts at least a 64th of a beat), then
// puts the notes in the editors' order; returns how many were cut. `sel`, when it holds one flag
// per note, marks the selected notes: a selected note's tail is selected too, and the flags follow
// the new order.
int splitNotes(Clip& c, const std::vector<size_t>& which, double q, std::vector<char>* sel = nullptr);
// The split command in the arranger. `pointer` is (channel index, pointer position in beats) when
// the pointer is over a channel column of the arranger canvas that is not a folded group.
void arrSplit(std::optional<std::pair<int, double>> pointer);
// The playhead position in beats.
double playQ();

// The copy painting of a press on an empty spot.
struct arrPaintT {
  int ti = -1;
  double q0 = 0, L = 0, off = 0, ln = 0;
  int slot = 0;
  std::vector<PlacementP> made;
};
void arrPaintStart(int ti, const PlacementP& first);
// A pointer move at canvas y during a painting; false when no painting runs.
bool arrPaintMove(double y, bool alt);
bool arrPaintUp();
// The draw button's tooltip, with the key of "drawMode" when one is bound.
std::string drawTip(const std::string& key);

// Takes the selected block out of its channel and clears the selection.
void removeSel();
// The delete command on the selected block: removeSel and the edit mark; false without one.
bool delBlock();
// The duplicate command on the selected block: a copy right after it, snapped up to the grid.
// False when there is no selected block with a clip (the command goes on to the clip).
bool dupBlock();

// The block menu's context: channel, block, bar row and the snapped position under the pointer.
struct arrCtxT {
  int ti = -1;
  PlacementP p;
  int row = 0;
  double q = 0;
};
// "split at …", "reset length" and "delete block", in menu order.
std::vector<menuRow> blockRows(const arrCtxT& c);
// Runs "split", "reset" or "delblock"; false for another action.
bool blockAct(const arrCtxT& c, const std::string& act);

// ---- range copy and paste (song/range.cpp) ----

struct rangeItem {
  int64_t id = 0;
  int slot = 0, rel = 0;
  double off = 0, ln = 0, in = 0, xf = 0;
};
void copyRange(bool cut);
void pasteRange();
// Clears bars from..to (inclusive) of one channel, keeping the parts outside.
void cutOut(int i, int from, int to);

// ---- joining blocks (song/join.cpp) ----

// The blocks the join command would join, of one channel; empty when there are fewer than two.
std::pair<int, std::vector<PlacementP>> joinSet();
void arrJoin();
// The joined clip of blocks in start order spanning a..b, or none and the message to show.
std::pair<ClipP, std::string> joinClip(int i, const std::vector<PlacementP>& blocks, double a, double b);
// The rendered audio of the blocks into the clip: "" or why it could not be made.
std::string joinAudio(int i, const std::vector<PlacementP>& blocks, Clip& out, double a);
// The largest joined audio buffer, in bytes; a longer join gives a notice instead.
extern size_t joinMaxBytes;

// ---- the bar ruler's markers (song/ruler.cpp) ----

int rulerRow(double y);
struct markDragT {
  locMarkP m;
  int row0 = 0;
  bool moved = false;
};

// What the arranger keeps between gestures, as one record with its defaults: a test starts from
// a started program's in one assignment. The names below are its fields under the names the
// program uses.
struct arrPageT {
  // The arranger snap key: "bar", "beat", "8" or "16"; anything else behaves as "bar".
  std::string arrSnap = "bar";
  // The draw tool switch and the painting under way.
  bool drawOn = false;
  std::optional<arrPaintT> arrPaint;
  // The range clipboard, its length in bars and where the last paste went.
  std::vector<rangeItem> rangeClip;
  int rangeLen = 0, pastePos = 0;
  std::optional<markDragT> markDrag;
  // The pointer's y over the ruler, -1 when it is elsewhere.
  double rulerHoverY = -1;
};
extern arrPageT arrPg;
inline std::string& arrSnap = arrPg.arrSnap;
inline bool& drawOn = arrPg.drawOn;
inline std::optional<arrPaintT>& arrPaint = arrPg.arrPaint;
inline std::vector<rangeItem>& rangeClip = arrPg.rangeClip;
inline int& rangeLen = arrPg.rangeLen;
inline int& pastePos = arrPg.pastePos;
inline std::optional<markDragT>& markDrag = arrPg.markDrag;
inline double& rulerHoverY = arrPg.rulerHoverY;
std::string rulerTip();
// A left press at ruler (x, y): true when it starts a marker drag (the press goes no further).
bool rulerDown(double x, double y);
void rulerMove(double y);
// The release (cancel: no click) of a marker drag.
void rulerUp(bool cancel);
// The ruler menu of a bar: markers, time signature (submenu "sig", rows from `sigItems`) and the
// tempo lane, whose row reads "remove automation: tempo" when `tempoLane` is set. The "prev" and
// "next" rows want the keys of "prevMarker" and "nextMarker" on their right.
std::vector<menuRow> rulerRows(int bar, bool tempoLane);
// Runs a ruler menu action on a bar ("add", "ren", "delm", "prev", "next", "delsig"); the mark to
// open the rename field on ("add" and "ren"), else null. "tempo" belongs to the automation code.
locMarkP rulerAct(int bar, const std::string& act);
// A finished rename of a mark: lower case, trimmed; empty keeps the old name.
void markRenamed(const locMarkP& m, const std::string& text);

}  // namespace song
