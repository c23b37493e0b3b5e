// The stroke helpers and the eighteen glyph painters.
#include "ui/glyphs.h"

#include <cmath>
#include <numbers>

#include "ui/gfx.h"

namespace ui {

namespace {

// Turns fixed coordinates in the 16 x 16 box into strokes and a few filled rectangles. The
// painters pass point lists to `gl` or `gPoly`, which differ only in the closed flag they hand to
// `strokeXY`; curves go through `gArc` and the context's path instead. Calls within a painter run
// in paint order, so a later stroke lies over an earlier fill.
constexpr double pi = std::numbers::pi;
constexpr double deg = pi / 180;

// Shared by gl and gPoly, so stroking a glyph allocates nothing once it has grown.
std::vector<pt> glyphPts;

// Rebuilds the shared point list on each call, so its contents last only until the next stroke.
// The bound `i + 1 < n` keeps the pair read inside the array: 5 values give 2 points, and 0 or 1
// give none.
void strokeXY(Ctx& c, const std::string& color, const double* xy, size_t n, bool closed) {
  glyphPts.clear();
  for (size_t i = 0; i + 1 < n; i += 2) glyphPts.push_back({xy[i], xy[i + 1]});
  c.StrokeStyle = color;
  c.strokePoly(glyphPts, closed, color);
}

void fill(Ctx& c, const std::string& color, double x, double y, double w, double h) {
  c.FillStyle = color;
  c.FillRect(x, y, w, h);
}

}  // namespace

void gl(Ctx& c, const std::string& color, std::initializer_list<double> xy) {
  strokeXY(c, color, xy.begin(), xy.size(), false);
}

void gl(Ctx& c, const std::string& color, const std::vector<double>& xy) {
  strokeXY(c, color, xy.data(), xy.size(), false);
}

void gPoly(Ctx& c, const std::string& color, std::initializer_list<double> xy) {
  strokeXY(c, color, xy.begin(), xy.size(), true);
}

void gArc(Ctx& c, const std::string& color, double cx, double cy, double r, double a0, double a1) {
  c.StrokeStyle = color;
  c.BeginPath();
  c.Arc(cx, cy, r, a0, a1);
  // Stops at `pathLen`, not `path.size()`: the slots beyond it can still hold points of earlier,
  // longer paths, which would be stroked too.
  for (size_t i = 0; i < c.pathLen; i++) c.strokePoly(c.path[i].p, c.path[i].closed, color);
}

void gKeys(Ctx& c, const std::string& col) {
  gPoly(c, col, {2.5, 2.5, 14.5, 2.5, 14.5, 13.5, 2.5, 13.5});
  for (double x : {5.5, 8.5, 11.5}) {
    gl(c, col, {x, 8.5, x, 13.5});
    // The filled key is centred on the divider and ends at y = 8.5, where the divider starts; for
    // x = 5.5 it spans 4.5 to 6.5.
    fill(c, col, x - 1, 2.5, 2, 6);
  }
}

void gSteps(Ctx& c, const std::string& col) {
  const double xs[4] = {1.5, 5.5, 9.5, 13.5};
  const double ys[2] = {3.5, 9.5};
  const bool lit[2][4] = {{true, false, true, false}, {false, true, false, true}};
  for (int r = 0; r < 2; r++)
    for (int i = 0; i < 4; i++) {
      double x = xs[i], y = ys[r], w = i == 3 ? 1.5 : 2;
      // Half a unit more on each side reaches the outer edge of a one-unit outline: the cell at
      // 1.5, 2 wide, is filled from 1 to 4.
      if (lit[r][i]) fill(c, col, x - 0.5, y - 0.5, w + 1, 4);
      gPoly(c, col, {x, y, x + w, y, x + w, y + 3, x, y + 3});
    }
}

void gTable(Ctx& c, const std::string& col) {
  gPoly(c, col, {1.5, 2.5, 14.5, 2.5, 14.5, 13.5, 1.5, 13.5});
  for (double y : {5.5, 8.5, 11.0}) gl(c, col, {1.5, y, 14.5, y});
  for (double x : {5.5, 10.0}) gl(c, col, {x, 2.5, x, 13.5});
}

void gShuffle(Ctx& c, const std::string& col) {
  gl(c, col, {2.5, 4.5, 5, 4.5, 10, 11.5, 13.5, 11.5});
  gl(c, col, {2.5, 11.5, 5, 11.5, 10, 4.5, 13.5, 4.5});
  gl(c, col, {11.5, 2.5, 13.5, 4.5, 11.5, 6.5});
  gl(c, col, {11.5, 9.5, 13.5, 11.5, 11.5, 13.5});
}

void gUndo(Ctx& c, const std::string& col) {
  gl(c, col, {4.5, 6.5, 9.5, 6.5});
  // Runs clockwise from (9.5, 6.5) through (12.5, 9.5) to (9.5, 12.5), joining the ends of the two
  // horizontal lines.
  gArc(c, col, 9.5, 9.5, 3, -pi / 2, pi / 2);
  gl(c, col, {9.5, 12.5, 6, 12.5});
  gl(c, col, {7, 4, 4.5, 6.5, 7, 9});
}

void gPower(Ctx& c, const std::string& col) {
  // Sweeps 290 degrees clockwise through the bottom, leaving a 70 degree gap centred on the top
  // for the vertical bar.
  gArc(c, col, 8, 8.5, 5, -55 * deg, 235 * deg);
  gl(c, col, {8, 2.5, 8, 8});
}

void gStop(Ctx& c, const std::string& col) {
  gPoly(c, col, {4.5, 4.5, 11.5, 4.5, 11.5, 11.5, 4.5, 11.5});
}

void gMetro(Ctx& c, const std::string& col) {
  gPoly(c, col, {6.5, 2.5, 9.5, 2.5, 12.5, 13.5, 3.5, 13.5});
  gl(c, col, {8, 11, 12.5, 4.5});
}

void gSnow(Ctx& c, const std::string& col) {
  for (double a : {90.0, 30.0, 150.0}) {
    double ca = std::cos(a * deg), sa = std::sin(a * deg);
    gl(c, col, {8 - 6 * ca, 8 - 6 * sa, 8 + 6 * ca, 8 + 6 * sa});
    // Each diameter has two ends, so both directions get a pair of twigs. For a = 90 and out = 90
    // the twigs start at (8, 11.6) and end near (9.4, 13) and (6.6, 13), short of the tip at (8,
    // 14).
    for (double out : {a + 180, a}) {
      double o = out * deg;
      double bx = 8 + 3.6 * std::cos(o), by = 8 + 3.6 * std::sin(o);
      for (double turn : {45.0, -45.0}) {
        double t = o + turn * deg;
        gl(c, col, {bx, by, bx + 2 * std::cos(t), by + 2 * std::sin(t)});
      }
    }
  }
}

void gFolder(Ctx& c, const std::string& col) {
  gPoly(c, col, {1.5, 3.5, 6, 3.5, 7.5, 5, 14.5, 5, 14.5, 12.5, 1.5, 12.5});
}

void gReverse(Ctx& c, const std::string& col) { gPoly(c, col, {11, 3.5, 4, 8, 11, 12.5}); }

void gTrash(Ctx& c, const std::string& col) {
  gl(c, col, {3.5, 4.5, 12.5, 4.5});
  gl(c, col, {6.5, 4.5, 6.5, 2.5, 9.5, 2.5, 9.5, 4.5});
  // Left open because the lid line at y = 4.5 already closes the top.
  gl(c, col, {4.5, 4.5, 5.5, 13.5, 10.5, 13.5, 11.5, 4.5});
  gl(c, col, {7, 7, 7, 11});
  gl(c, col, {9, 7, 9, 11});
}

void gPlus(Ctx& c, const std::string& col) {
  gl(c, col, {8, 3.5, 8, 12.5});
  gl(c, col, {3.5, 8, 12.5, 8});
}

void gMinus(Ctx& c, const std::string& col) { gl(c, col, {3.5, 8, 12.5, 8}); }

void gRepeat(Ctx& c, const std::string& col) {
  gl(c, col, {3.5, 8, 3.5, 4.5, 12.5, 4.5});
  gl(c, col, {10.5, 2.5, 12.5, 4.5, 10.5, 6.5});
  // This half and its arrowhead are the upper ones turned 180 degrees about (8, 8), so moving a
  // point above needs the matching change here.
  gl(c, col, {12.5, 8, 12.5, 11.5, 3.5, 11.5});
  gl(c, col, {5.5, 9.5, 3.5, 11.5, 5.5, 13.5});
}

void gPrev(Ctx& c, const std::string& col) { gl(c, col, {10, 3.5, 5.5, 8, 10, 12.5}); }

void gNext(Ctx& c, const std::string& col) { gl(c, col, {6, 3.5, 10.5, 8, 6, 12.5}); }

void gEvolve(Ctx& c, const std::string& col) {
  gl(c, col, {2.5, 10.5, 5, 8, 7.5, 9.5, 10, 6.5, 13.5, 6.5});
  gl(c, col, {11, 4, 13.5, 6.5, 11, 9});
}

}  // namespace ui
