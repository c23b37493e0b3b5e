// The clip grid: the upper pane's canvases, their three painters and their listeners.
//
// Design note. The page makes the canvases and scrollers and hands them over in one record
// (`gridEls`) before `bindGrid` installs the listeners; the views keep no elements of their own.
// Painting reads the song every frame and changes it in two ways only: the grid's row count
// grows (never shrinks) to the highest used row + 9, and every channel's slot list is padded to
// it. The pointer gestures (header drag, lane resize and close, clip drag) are single records
// that exist while the gesture lasts; `dragging` tells the undo watcher to wait while a clip drag
// is under way. Files: grid_paint.cpp, grid_input.cpp. Main thread only.
#pragma once
#include <optional>
#include <string>

#include "ui/ui.h"
#include "views/geom.h"

namespace ui {
struct Ctx;
}

namespace views {

struct gridEls {
  ui::ElP head, grid, foot;             // header, grid and footer canvases
  ui::ElP scene, stopC, timing, ruler;  // the sticky canvases
  ui::ElP headWrap, gridScroll, footWrap, arrScroll, arrC;
};

// Headers, cells, lane strips and footer; updates the row count.
void drawLaunch(ui::Ctx& c);
// The scene column, stop corner and launch timing corner.
void drawSticky(ui::Ctx& c);
// The level bars over the headers.
void drawLevels(ui::Ctx& c);
// The group band's height: 22 when any channel has a group.
double bandH();
// The launch timing's short and long labels ("" for a value outside the table).
std::string timingShort(const std::string& v);
std::string timingLong(const std::string& v);

// Installs every listener of the grid canvases; once, after `ge` is filled.
void bindGrid();

// The clip drag: from the press on a clip body to its release or cancel.
struct dragT {
  int ti = 0, slot = 0;
  double x0 = 0, y0 = 0;
  bool on = false;
  int row = -1;
  int toTi = -1, toSl = 0;
  bool alt = false;
  std::string ghost;
};
// A clip drag is under way (the undo watcher waits).
bool dragging();
void endDrag(bool commit);

// The header gestures.
struct hdrDragT {
  int ti = 0, a = 0, b = 0;
  double x0 = 0, x = 0;
  bool on = false;
};

// The grid's elements and gestures, as one record: a test resets them in one assignment. The
// names below are its fields under the names the program uses.
// A press on a lane's close mark, waiting for its release.
struct laneXT {
  song::Track* t = nullptr;
  song::Lane* l = nullptr;
  double rx = 0;
};

struct gridState {
  gridEls ge;
  std::optional<dragT> clipDrag;
  std::optional<hdrDragT> hdrDrag;
  // A lane column being resized, and a close press; both point into a channel's lanes.
  std::optional<laneCol> laneSize;
  std::optional<laneXT> laneClose;
};
extern gridState gridSt;
inline gridEls& ge = gridSt.ge;
inline std::optional<dragT>& clipDrag = gridSt.clipDrag;
inline std::optional<hdrDragT>& hdrDrag = gridSt.hdrDrag;

// The name under a header point; the rename field over a channel's name.
bool onHeadName(int i, double x, double y);
void startRename(int i);

}  // namespace views
