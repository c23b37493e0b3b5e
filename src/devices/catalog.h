// The effect catalogue: category, description and words of each built-in effect and note device,
// the category order of the effect picker, and the small line drawings (glyphs) stored as path
// texts in a subset of the SVG path syntax and flattened into polylines once per key.
// Main thread only (the tables are filled before the first frame).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "ui/ui.h"

namespace devices {

struct fxInfo {
  std::string cat, desc, tags;
};
// The entry of a code; an empty one for a code that is not in the catalogue.
const fxInfo& fxInfoOf(const std::string& code);
// Category key and heading, in picker order.
const std::vector<std::pair<std::string, std::string>>& fxCats();
// Every glyph key and its path text, in table order.
const std::vector<std::pair<std::string, std::string>>& fxGlyphs();
bool hasGlyph(const std::string& key);

using polyline = std::vector<ui::pt>;
// Flattens one path text; a text that breaks off gives the polylines finished before the break.
std::vector<polyline> svgPolys(const std::string& path);
// The flattened drawing of a key, made on first use and kept.
const std::vector<polyline>& fxGlyphPts(const std::string& key);
// Draws the glyph's 24 x 16 box centred in the rectangle, stroked with a line width that is not
// scaled.
void fxGlyphDraw(ui::Ctx& c, const std::string& key, const std::string& color, double x, double y,
                 double w, double h, double lw);
// How many keys have been flattened (each key once).
size_t glyphFlattens();

}  // namespace devices
