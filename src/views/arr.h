// The arranger: its painter, block geometry, the playhead follow, the bar ruler's painting, and
// the listeners of the arranger canvas and of the ruler column beside it.
//
// Design note. The arranger canvas (`ge.arrC`, shared with the clip editor, which routes its own
// events while the view is "clip") shows 104 bar rows of 28 px under a 4 px margin, a 36 px bar
// ruler, the video column and the song lanes, then one column per shown channel, with the
// horizontal geometry of views/geom.h. The ruler column (`ge.ruler`) is a copy of the ruler that
// stays at the scroller's left edge. The block model (snap, moves, splits, copies, ranges, joins)
// is the song's (song/arrange.h); what is here turns canvas points into beats and blocks, keeps
// the gesture records (move, resize, loop paint, punch paint, lane point drag, marker drag) while
// a press lasts, and paints. A gesture record exists from its press to its release or cancel;
// `moving` tells the undo watcher to wait while a block move is under way. Painting changes
// nothing but the canvas and scroller sizes, reuses one point buffer for lane paths and skips
// what cannot be shown (blocks at bar 104 or later, rows past a channel's column, positions that
// are not finite). Main thread only.
#pragma once
#include <optional>
#include <string>

#include "song/arrange.h"
#include "views/geom.h"

namespace ui {
struct Ctx;
struct Ev;
}  // namespace ui

namespace views {

// Canvas height: a 4 px margin and 104 rows of 28 px.
constexpr double arrH = 2916;

struct geoT {
  double x = 0, y = 0, w = 0, h = 0;
};
// Where block p of channel i is drawn; false for a block that is not drawn (a bar of 104 or
// later, a position that is not finite, a channel without a column of its own).
bool blockGeo(int i, const song::Placement& p, geoT& g);
// The rows of a block (y and h of `geoT`) whether or not its channel has a column of its own (the
// members of a folded group share one).
bool blockRows(int i, const song::Placement& p, geoT& g);

// Paints the whole arranger canvas; sizes it and the scroller.
void drawArr(ui::Ctx& c);
// The ruler column's copy of the ruler; drawn by `drawSticky` while the view is "arr".
void drawRulerCol(ui::Ctx& c);
// Scrolls the arranger so that the playing bar stays in view; once a frame.
void follow();

// The text cut at its end until it fits the width (at least one character is kept).
std::string fitText(const std::string& s, double w);
// A bar's ruler label at row top y: the marker, the signature change or the bar number.
void rulerLabel(ui::Ctx& c, int bar, const std::string& colour, double y);
// The locator lines across the arranger, from x 32 to w.
void drawMarks(ui::Ctx& c, double w);
// The slot letter of a clip row: "a" for row 0 and on by code point, as UTF-8.
std::string slotLetter(int row);

// ---- hit tests (canvas coordinates) ----

struct arrHitT {
  int row = 0;   // bar row 0..103
  int col = -2;  // channel; -1 the bar ruler, -2 no column
  double x = 0;
};
arrHitT arrHit(double x, double y);
struct laneHitT {
  laneCol col;
  double x = 0, y = 0;
  int pt = -1;  // index of the point under the pointer in the lane, -1 for none
};
std::optional<laneHitT> laneHit(double x, double y);
song::PlacementP placeAtY(int i, double y);
// "top", "bottom" or "" for a point on a block.
std::string edgeAt(int i, const song::Placement& p, double y);

// ---- gestures ----

// A block resize: channel, block, which edge, the block's bar, in, off and length at the press.
struct rsT {
  int ti = -1;
  song::PlacementP p;
  bool top = false;
  int bar0 = 0;
  double in0 = 0, off0 = 0, ln0 = 0;
  bool moved = false;
};
// A song-lane point drag: the lane column and the point's index.
struct ldT {
  laneCol col;
  int pt = -1;
};
// The arranger's gestures and marks, as one record with its defaults: a test resets them in one
// assignment. The names below are its fields under the names the program uses.
struct arrState {
  std::optional<song::mvT> arrMv;
  std::optional<rsT> arrRs;
  std::optional<int> loopPaint;   // the bar where a loop paint began
  std::optional<int> punchPaint;  // the bar where a punch paint began
  std::optional<ldT> laneDrag;
  // The lane point under the pointer, for highlighting (lane null for none).
  ldT hoverPt;
  // The interface time of the last manual scroll of the arranger, when the page does not keep it.
  double arrManualAt = -1e18;
};
extern arrState arrSt;
inline std::optional<song::mvT>& arrMv = arrSt.arrMv;
inline std::optional<rsT>& arrRs = arrSt.arrRs;
inline std::optional<int>& loopPaint = arrSt.loopPaint;
inline std::optional<int>& punchPaint = arrSt.punchPaint;
inline std::optional<ldT>& laneDrag = arrSt.laneDrag;
inline ldT& hoverPt = arrSt.hoverPt;
inline double& arrManualAt = arrSt.arrManualAt;

// A block move is under way (the undo watcher waits).
bool moving();

void arrDown(ui::Ev& e);
void arrMove(ui::Ev& e);
void arrUp();
void arrHover(ui::Ev& e);
// Puts the dragged lane point at a canvas position.
void lanePlace(const ui::Ev& e, double x, double y);
// The resize step for a canvas y, and its end.
void rsSnap(bool alt, double y);
void rsUp();

// The split command in the arranger: at the snapped pointer when it is over a channel column of
// the canvas, else at the playhead.
void splitCmd();

// Opens the rename field over a marker's row of the ruler column.
void renameMark(const song::locMarkP& m);
// The ruler menu of a bar at a window position.
void rulerMenu(int bar, double x, double y);

// Installs the arranger's listeners on the arranger canvas and the ruler column; once, after
// `ge` is filled (the clip editor adds its own to the same canvas).
void bindArr();

}  // namespace views
