// The splash screen's animation contract, its shared state and its drawing helpers.
//
// Design note. While the program starts, the splash frame (splash.cpp) paints one of 17 small
// animations under the title, the byline, the version and a progress bar. An animation is a
// constructor that builds its own state from the surface size (`spW` x `spH`, interface pixels)
// and returns the callbacks of `splashT`; it reads the pointer from the one shared `spMouse`
// record and the splash time from `spNow`. The about page replays the same animations on a
// surface of its own size through the same contract. Animations paint with fixed colours, never
// the theme's, and draw short lines through one colour-batched segment list (`spSeg`, `spFlush`)
// so that hundreds of segments cost one stroke per colour.
//
// Files: splash.cpp (the frame, the step pump, input, title, logo), sphelp.cpp (helpers),
// spfields.cpp (warp, phyllotaxis, kaleidoscope, interference), splattice.cpp (lattice,
// kirigami), spboot.cpp (boot log), spmock.cpp (the mock song, clip grid, arrangement),
// spflow.cpp (contour, flock, truchet), spcharge.cpp (dipole, character field), spsort.cpp
// (sorting bars, isometric blocks, Penrose tiling). Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/gfx.h"

namespace screens {

// An animation's callbacks; any may be missing.
struct splashT {
  // Paints a frame: t seconds since the splash's first frame, dt the frame step (0.001..0.05).
  std::function<void(ui::Ctx&, double t, double dt)> draw;
  // A left-button press at (x, y) on the surface.
  std::function<void(double x, double y)> down;
  // The press ended, or the pointer left the surface.
  std::function<void()> up;
  // Wheel movement: 100 a notch, positive towards the user.
  std::function<void(double dy)> wheel;
};
using splashCtor = splashT (*)();

// The pointer over the surface, interface pixels.
struct spMouseT {
  double x = 0, y = 0;
  double lx = 0, ly = 0;
  double vx = 0, vy = 0;
  bool in = false, lin = false;
  bool down = false;
};

// The segment batch: the first `n` colour texts in first-use order since the last flush, each
// with its segments (four numbers each). Slots past `n` keep their storage for the next frame.
struct spBatchT {
  std::vector<std::string> order;
  std::vector<std::vector<double>> segs;  // parallel to order
  size_t n = 0;
  size_t last = 0;  // the slot of the latest segment
};

// What the splash keeps on the main thread, as one record with its defaults (a test resets it in
// one assignment); the names below are its fields under the names the program uses.
struct splashStateT {
  spMouseT spMouse;
  // The surface size, read by constructors and on every frame.
  double spW = 900, spH = 600;
  // The splash time of the latest frame, seconds.
  double spNow = 0;
  // The picked index, kept after the splash for the about page.
  int splashPicked = 0;
  spBatchT spBatch;
  // Called with the batch just before `spFlush` strokes it (tests look at what is drawn); unset
  // in the program.
  std::function<void(const spBatchT&)> flushTap;
};
extern splashStateT spl;
inline spMouseT& spMouse = spl.spMouse;
inline double& spW = spl.spW;
inline double& spH = spl.spH;
inline double& spNow = spl.spNow;
inline int& splashPicked = spl.splashPicked;
inline spBatchT& spBatch = spl.spBatch;

// The 17 constructors in pick order.
extern const std::vector<splashCtor> splashTable;
// Draws an index uniformly from the table with the process's random source.
int splashPick();
// The running animation (the about page and tests replace it).
splashT& splashAnim();

splashT spWarp();
splashT spPhyllo();
splashT spKaleido();
splashT spInterference();
splashT spContour();
splashT spFlock();
splashT spTruchet();
splashT spDipole();
splashT spAscii();
splashT spSort();
splashT spBlocks();
splashT spPenrose();
splashT spLattice();
splashT spKirigami();
splashT spBoot();
splashT spGrid();
splashT spArrange();

// The boot log's line j of column c: its time stamp and its message.
std::string bootStamp(int64_t j, int c);
std::string bootMessage(int64_t j, int c);

// ---- the frame's pieces, shared with the about page ----

// Paints one frame of the animation inside `safely`. Whatever it throws or leaves behind, the
// context's saved states, clip and drawing state come back as they were before the call.
void spRunDraw(ui::Ctx& c, const splashT& a, double t, double dt);
// "rgba(R,G,B,A.AA)" for a colour text at opacity a.
std::string spAlpha(const std::string& colour, double a);
// The logo centred on the surface at opacity a; nothing when its drawing text does not parse or
// draws nothing.
void spLogo(ui::Ctx& c, double a);
// Makes the title's shadow match the scale (device pixels per interface pixel) and surface size.
void spPrepTitle(double scale);
// The shadow, title, byline and version; the progress bar too when p >= 0.
void spDrawTitle(ui::Ctx& c, double p);
// Drops the cached title shadow (the splash's end).
void spDropTitle();

// ---- helpers ----

double spClamp(double x, double lo, double hi);
double spNoise(double a, double b, double c);
double spHash(double x);
void spSeg(const std::string& colour, double x1, double y1, double x2, double y2);
void spFlush(ui::Ctx& c, double width);
void spRing(ui::Ctx& c, const std::string& colour, double x, double y, double r);
// Adds a closed subpath through the flat list of points x0, y0, x1, y1, ...
void spPoly(ui::Ctx& c, const double* pts, size_t n);
inline void spPoly(ui::Ctx& c, std::initializer_list<double> pts) { spPoly(c, pts.begin(), pts.size()); }

struct spMaskT {
  std::vector<uint8_t> px;  // w x h straight-alpha RGBA
  int w = 0, h = 0;
  // Where the w x h box sits on a surface of W x H device pixels; everything outside it is
  // transparent. W = 0: the box is the whole surface.
  int x0 = 0, y0 = 0, W = 0, H = 0;
};
// The text rendered alone in white at the given scale, kept as the box around it on the surface.
spMaskT spMask(const std::string& text, const ui::Font& f, const std::string& align, double x,
               double y, double scale);
// Multiplies the shadow grid (cols x rows cells, 1 = no shadow) by the blurred mask coverage.
void spBlur(const spMaskT& m, int b, int cols, int rows, double power, std::vector<double>& shadow,
            double sigma);
// The text `passes` times in black, then once in its colour.
void spGlow(ui::Ctx& c, const std::string& text, const ui::Font& f, const std::string& colour,
            const std::string& align, int passes, double x, double y);

// A press that starts a timed effect (a ripple, a wave, a ring): where and when it began.
struct spPress {
  bool on = false;
  double x = 0, y = 0, t = 0;
  void start(double px, double py) {
    on = true;
    x = px;
    y = py;
    t = spNow;
  }
  // Ends the effect at the first frame more than `life` seconds after the press.
  void expire(double now, double life) {
    if (on && now - t > life) on = false;
  }
};

// A filled square centred on (x, y) with side s.
inline void spDot(ui::Ctx& c, double x, double y, double s) { c.FillRect(x - s / 2, y - s / 2, s, s); }
// Moves the context's drawing by (dx, dy) interface pixels.
inline void spShift(ui::Ctx& c, double dx, double dy) {
  c.tx += c.k * dx;
  c.ty += c.k * dy;
}


// The character field's grid on a surface of w x h interface pixels: 18-pixel rows that cover
// it, 12-pixel columns that fit.
struct spCellsT {
  int rows = 0, cols = 0;
};
spCellsT spAsciiCells(double w, double h);

}  // namespace screens
