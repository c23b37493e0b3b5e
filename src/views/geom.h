// The horizontal geometry the two song views share, the grid's hit tests, the clip thumbnail,
// the blink phase, the 1 px outline and the switch of the lower pane.
//
// Design note. Both views show the channels as 124 px columns side by side after a 36 px left
// column (and a 44 px video column while a video is loaded), with the automation lanes as narrow
// columns between them: first the song lanes, then after each channel column its own lanes. A
// folded group shows as one column, that of its first channel, without lanes. Everything is
// recomputed from the song on each call: `colX` runs once per column and lane per painted frame,
// so it walks the channel list without allocating, and `laneCols` fills one reused buffer.
// Main thread only.
#pragma once
#include <string>
#include <vector>

#include "song/song.h"

namespace ui {
struct Ctx;
struct El;
struct Ev;
}  // namespace ui

namespace views {

// The views' own settings beside their geometry (`ge`), as one record with its defaults so a
// test resets them in one assignment; the names below are its fields.
struct viewsStateT {
  bool lanesOn = true;  // the lanes switch of the view header; while off no lane column exists
  double unfold = 0;    // the guided tour's unfold progress 0..1 of the selected channel's folded lanes
  // The current view of the lower pane and the one before it.
  song::View view = song::View::arr, prevView = song::View::arr;
  double colorAtX = 0, colorAtY = 0;  // where the last menu with a colour list opened
};
extern viewsStateT vst;
inline bool& lanesOn = vst.lanesOn;
inline double& unfold = vst.unfold;
inline song::View& view = vst.view;
inline song::View& prevView = vst.prevView;

// Width of one channel column and of the gap after it.
constexpr double colW = 120, colPitch = 124;
// Grid row height and cell height.
constexpr double rowH = 44, cellH = 40;

// One visible lane column: left edge and drawn width in canvas pixels, the lane and its owner
// (the master track for song lanes).
struct laneCol {
  double x = 0, w = 0;
  song::Lane* lane = nullptr;
  song::Track* t = nullptr;
};

// The channel at an index, null outside the list.
song::Track* trackAt(int i);
// The interface zoom (1 when unknown).
double zoom();
// Whether the channel has a column of its own (not a later member of a folded group).
bool shown(int i);
// The lane's drawn width on its owner.
double laneW(const song::Track& owner, const song::Lane& l);
// Total width of the channel's lane columns including their gaps.
double lanesW(const song::Track& t);
// Left edge of channel column n; with n = the channel count, the whole width.
double colX(int n);
// Every visible lane column, left to right; valid until the next call.
const std::vector<laneCol>& laneCols();
// The channel column under canvas x: -1 left of 32, -2 for none.
int colAt(double x);

struct hitT {
  int col = -2;
  bool slot = false;  // kind "slot"; otherwise "none"
  int row = 0;
  double cx = 0, cy = 0;  // position in the cell
};
// The point of a pointer event on a canvas, in its own pixels.
void canvasPt(const ui::El& canvas, const ui::Ev& e, double& x, double& y);
// The grid hit test of a pointer event on the grid canvas.
hitT launchHit(const ui::El& canvas, const ui::Ev& e);
// The same for a canvas point.
hitT hitAt(double x, double y);

// A clip thumbnail: time runs down from y to y + h.
void preview(ui::Ctx& c, const song::Track& t, const song::Clip* k, const std::string& colour,
             double x, double y, double w, double h);
// Keys for kept parts (ui/keep.h): what `preview` draws a clip from, and what every part of the
// views reads besides its own inputs (the palette and the kit).
uint64_t previewKey(uint64_t h, const song::Track& t, const song::Clip* k);
uint64_t lookKey();
// The blink phase: on for 250 ms, off for 250 ms, on the interface clock.
bool blink();
// A 1 px rounded outline on whole pixels.
void rectS(ui::Ctx& c, const std::string& colour, double x, double y, double w, double h);
// Switches the lower pane to "arr", "clip" or "mix"; "clip" without a selected clip gives "arr".
void setView(song::View v);
// The current view (the page's when it keeps one).
song::View curView();

// The sizes `layout` computes: the device column's width (360..900), the device scale (width over
// 900) and the grid pane's height, in interface pixels.
extern double devColW, devK, gridPaneH;
// Recomputes them for the window, zoom and browser, resizes the device frames to the new scale and
// shows only the selected channel's chain; its devices resize at the next frame.
void layout();

}  // namespace views
