// Vector glyphs: the small pictograms of buttons, stroked from a few lines, arcs and rectangles.
//
// Every glyph draws in a 16 x 16 box of interface pixels (x right, y down) in the one colour it is
// given; one-pixel strokes lie on half units so they cover whole pixels at scale 1. The caller sets
// up the box (a button moves the origin, sets a line width of 1, square caps and mitre joins and
// restores the state afterwards), so glyphs follow the theme, the zoom and the device scale without
// any image. A glyph leaves the stroke (and, when it fills, the fill) style at its colour, and
// `gArc` replaces the context's current path.
// Main thread only.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace ui {

struct Ctx;

using GlyphFn = std::function<void(Ctx&, const std::string&)>;

// An open polyline through x0, y0, x1, y1, ...; a trailing odd value is ignored.
void gl(Ctx& c, const std::string& color, std::initializer_list<double> xy);
void gl(Ctx& c, const std::string& color, const std::vector<double>& xy);
// The same polyline closed (outline only).
void gPoly(Ctx& c, const std::string& color, std::initializer_list<double> xy);
// An arc of radius r around (cx, cy) from a0 to a1 (radians, clockwise on screen), stroked.
void gArc(Ctx& c, const std::string& color, double cx, double cy, double r, double a0, double a1);

void gKeys(Ctx& c, const std::string& color);     // piano roll
void gSteps(Ctx& c, const std::string& color);    // step grid
void gTable(Ctx& c, const std::string& color);    // tracker
void gShuffle(Ctx& c, const std::string& color);  // randomize
void gUndo(Ctx& c, const std::string& color);     // back
void gPower(Ctx& c, const std::string& color);    // bypass
void gStop(Ctx& c, const std::string& color);     // tape stop
void gMetro(Ctx& c, const std::string& color);    // metronome
void gSnow(Ctx& c, const std::string& color);     // freeze
void gFolder(Ctx& c, const std::string& color);   // load
void gReverse(Ctx& c, const std::string& color);  // fit
void gTrash(Ctx& c, const std::string& color);    // clear
void gPlus(Ctx& c, const std::string& color);
void gMinus(Ctx& c, const std::string& color);
void gRepeat(Ctx& c, const std::string& color);   // loop
void gPrev(Ctx& c, const std::string& color);
void gEvolve(Ctx& c, const std::string& color);
void gNext(Ctx& c, const std::string& color);

}  // namespace ui
