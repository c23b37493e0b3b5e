// The look of the interface: the theme table, the palette, colour mixing and the skins.
//
// Design note. `uiKit.theme(id, contrast)` picks a row of `themes` and recomputes the 18 slots
// of `pal` from its five colours, scaled by the contrast and tinted by the skin (`surfaces`
// also derives the skin colours `skinCol` that the shading operations of the drawing context
// read). Painters read palette slots at paint time, or keep a reference to a slot or an accessor
// such as `cLine`, so a new look shows on the next frame without telling anyone.
// Main thread only.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace ui {

struct theme {
  std::string id, label, group;  // group: "base", "dark" or "light"
  std::string bg, fg, a1, a2, a4;
};
// 35 rows; the first ("dark") stands in for an unknown id.
extern const std::vector<theme> themes;

struct kit {
  double fontSize = 11;
  double zoom = 1;
  std::string themeId = "dark";
  double contrast = 1;
  std::string skin = "flat";
  // Applies a look; set `skin` first. An unknown theme id paints as "dark" (the id is kept), an
  // unknown skin becomes "flat".
  void theme(const std::string& id, double contrast);
  // Sets the panel base and backdrop slots and the skin colours for the theme row.
  void surfaces(const ui::theme& row);
};
extern kit uiKit;

// The palette: one long-lived array, so references to its slots stay valid.
extern std::array<std::string, 18> pal;
inline const std::string& cA1() { return pal[0]; }
inline const std::string& cA2() { return pal[1]; }
inline const std::string& cA3() { return pal[2]; }
inline const std::string& cA4() { return pal[3]; }
inline const std::string& cLine() { return pal[5]; }
inline const std::string& cWhite() { return pal[6]; }
inline const std::string& cMute() { return pal[9]; }

struct rgb3 {
  double r = 0, g = 0, b = 0;  // 0..255
};
// "#rrggbb" to its channels; a pair that is no hexadecimal number reads 0.
rgb3 hexRGB(const std::string& s);
// "#" and six lower-case digits, cached.
std::string hexOf(int r, int g, int b);
// Colour a moved toward b by the fraction t (not clamped; the channels are).
std::string mix(const std::string& a, const std::string& b, double t);
double jsRound(double x);

// ---- skins ----

struct skinRow {
  std::string id, label;
};
// "flat", "soft", "rack", "bevel", in this order.
extern const std::vector<skinRow> skins;
// The id when it names a skin, else "flat".
std::string skinOf(const std::string& s);

// Colours the shaded skins derive from the panel base; empty where a skin does not use one.
struct skinCols {
  std::string upTop, upBot, hi, edge, rim, padTop, padBot, wellShade, wellHi, wellEdge, plateHi,
      plateLow, plateEdge, ruleDark, ruleLight, popFill, screw;
};
extern skinCols skinCol;

double lum(const std::string& c);
// Face top, face bottom, light and dark of a coloured cap; cached per colour until the next look.
struct capCols {
  std::string top, bot, light, dark;
};
const capCols& capOf(const std::string& c);

}  // namespace ui
