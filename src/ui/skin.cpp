// Skins: the colours each one derives from the theme, and the shading operations of the drawing
// context that draw controls, fields, plates, pop-ups and separators in the current skin.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ui/batch.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace ui {

// Draws raised, sunken, plate and pop-up shapes in one of four looks, using shades derived from
// the theme. `kit::surfaces` prepares the shared state (`skinCol`, `pal[16]`, `pal[17]`) and the
// `Ctx` operations read it, each choosing its branch through `cur()`. A new skin name therefore
// needs `surfaces` to run before the next drawing, or new shapes get the old colours. `up` and
// `pad` share `raise`, while `cap` builds similar shapes from a single colour through a cache. The
// flat look takes its colours from `pal` or the caller and never from `skinCol`.
const std::vector<skinRow> skins = {
    {"flat", "flat"}, {"soft", "soft raised"}, {"rack", "hardware rack"}, {"bevel", "classic bevel"}};

skinCols skinCol;

namespace {

const std::string W = "#ffffff", B = "#000000";

std::unordered_map<std::string, capCols>& capCache() {
  static std::unordered_map<std::string, capCols> m;
  return m;
}

enum class Sk { flat, soft, rack, bevel };

// A name that matches none of the three shaded skins counts as flat, so drawing works even before
// the name has been checked by `skinOf`.
Sk cur() {
  const std::string& s = uiKit.skin;
  if (s == "soft") return Sk::soft;
  if (s == "rack") return Sk::rack;
  if (s == "bevel") return Sk::bevel;
  return Sk::flat;
}

// The outline a caller asked for, or none when it asked for the skin's own (slot 4) or nothing.
bool ownOutline(const std::string& outline) { return !outline.empty() && outline != pal[4]; }

}  // namespace

std::string skinOf(const std::string& s) {
  for (auto& k : skins)
    if (k.id == s) return s;
  return "flat";
}

// Weighted brightness on the 0 to 255 scale of the channels; the weights add up to 1, so white
// gives 255. It is used to tell dark themes from light ones.
double lum(const std::string& c) {
  rgb3 v = hexRGB(c);
  return 0.2126 * v.r + 0.7152 * v.g + 0.0722 * v.b;
}

// The result refers into the cache and dies when `surfaces` clears it, so callers should copy what
// they keep. As an example of the shades, "#2D6FD6" moved 22 % towards white is "#5b8fdf".
const capCols& capOf(const std::string& c) {
  auto& m = capCache();
  auto it = m.find(c);
  if (it != m.end()) return it->second;
  capCols v{mix(c, W, 0.22), mix(c, B, 0.16), mix(c, W, 0.55), mix(c, B, 0.5)};
  return m.emplace(c, std::move(v)).first->second;
}

void kit::surfaces(const ui::theme& row) {
  // How far the plate colour moves from background to foreground. For rack with "#000000" and
  // "#F2F2F0", 242 * 0.085 rounds to 21 and 240 * 0.085 to 20, giving "#151514"; flat uses 0 and
  // keeps the background.
  double tint = skin == "rack" ? 0.085 : skin == "soft" ? 0.065 : skin == "bevel" ? 0.11 : 0;
  const std::string c = mix(row.bg, row.fg, tint);
  pal[16] = c;
  // The two shaded skins with plates get a darker ground behind them: half way to black when the
  // text is at least as bright as the background (a dark theme), but only 16 % on a light theme.
  if (skin == "rack" || skin == "soft")
    pal[17] = mix(row.bg, B, lum(row.fg) >= lum(row.bg) ? 0.5 : 0.16);
  else
    pal[17] = c;
  // Cached shades depend on the cap colour alone, so clearing costs only a recomputation; it stops
  // colours of earlier themes from piling up.
  capCache().clear();
  // The lists below fill the fields by position, so a field added or moved in `skinCols` means
  // changing each list. Flat matches no branch and leaves the strings empty.
  skinCols s;
  auto w = [&](double t) { return mix(c, W, t); };
  auto b = [&](double t) { return mix(c, B, t); };
  if (skin == "rack") {
    s = {w(0.2),  w(0.05), w(0.36), b(0.85), b(0.55), w(0.3),  w(0.12), mix(row.bg, B, 0.6),
         w(0.22), b(0.8),  w(0.24), b(0.6),  b(0.85), b(0.7),  w(0.16), w(0.05),
         w(0.26)};
  } else if (skin == "soft") {
    s = {w(0.13), w(0.04), w(0.24), b(0.7),  "",      w(0.22), w(0.1), mix(row.bg, B, 0.55),
         w(0.1),  b(0.6),  w(0.1),  "",      b(0.55), b(0.5),  w(0.07), w(0.05),
         ""};
  } else if (skin == "bevel") {
    s = {w(0.05), "",     w(0.3), b(0.8), b(0.35), w(0.16), "",      "",      w(0.28),
         b(0.8),  "",     "",     "",     b(0.8),  w(0.3),  w(0.05), ""};
  }
  skinCol = std::move(s);
}

// ---- shading operations ----

void Ctx::bev(const std::string& light, const std::string& dark, double x, double y, double w,
              double h) {
  // The four strips meet without overlapping: light owns the top right and bottom left corners,
  // dark the bottom right. A translucent colour would otherwise show double at the corners.
  FillStyle = light;
  FillRect(x, y, w, 1);
  FillRect(x, y + 1, 1, h - 1);
  FillStyle = dark;
  FillRect(x + 1, y + h - 1, w - 1, 1);
  FillRect(x + w - 1, y + 1, 1, h - 2);
}

void Ctx::fillGrad(const std::string& top, const std::string& bottom, double x, double y, double w,
                   double h, double r) {
  // The gradient ends are stored in transformed coordinates, hence `k` and `ty`. `gradOn` must be
  // switched off again after the box, or later shapes would be shaded too.
  gradOn = true;
  gy0 = k * y + ty;
  gy1 = k * (y + h) + ty;
  gc0 = parseColor(top);
  gc1 = parseColor(bottom);
  // An empty fill is how this code asks `box` for an outline alone, so an empty top colour is
  // replaced to keep the fill.
  box(top.empty() ? "#000000" : top, "", x, y, w, h, r);
  gradOn = false;
}

void Ctx::shade(double x, double y, double w, double h) {
  Sk s = cur();
  if (s != Sk::soft && s != Sk::rack) return;
  room();
  // The shadow is a dark inner rectangle fading to nothing 28 units further out, pushed downwards.
  // For a 100 by 50 box at 0,0 the inner one spans 8 to 92 and 18 to 52, the outer one -20 to 120
  // and -10 to 80.
  double ix0 = x + 8, iy0 = y + 18, ix1 = x + w - 8, iy1 = y + h + 2;
  double ox0 = ix0 - 28, oy0 = iy0 - 28, ox1 = ix1 + 28, oy1 = iy1 + 28;
  // Index of the first new vertex, read before `grow` adds eight; the triangle table counts from
  // it. Vertices 0 to 3 are the inner corners and 4 to 7 the outer ones.
  uint32_t b = uint32_t(vs.size());
  const double xs[8] = {ix0, ix1, ix1, ix0, ox0, ox1, ox1, ox0};
  const double ys[8] = {iy0, iy0, iy1, iy1, oy0, oy0, oy1, oy1};
  plat::Vertex* v = grow(8);
  for (int i = 0; i < 8; i++)
    putV(*this, v[i], k * xs[i] + tx, k * ys[i] + ty, rgba{0, 0, 0, i < 4 ? 0.55f : 0.f}, 1);
  // Two triangles fill the inner rectangle and two more cover each of the four sides between inner
  // and outer.
  static constexpr uint32_t tris[30] = {0, 1, 2, 0, 2, 3, 4, 5, 1, 4, 1, 0, 5, 6, 2,
                                        5, 2, 1, 6, 7, 3, 6, 3, 2, 7, 4, 0, 7, 0, 3};
  for (uint32_t t : tris) is.push_back(b + t);
}

void Ctx::raise(const std::string& top, const std::string& bottom, const std::string& outline,
                double x, double y, double w, double h, double r) {
  const skinCols& c = skinCol;
  // The rack face is shorter than the control so that the rim shows as a lip below it: height 24
  // leaves 2 units, height 32 leaves 3.
  double h2 = h >= 32 ? h - 3 : h - 2;
  switch (cur()) {
    case Sk::rack:
      box(c.rim, "", x, y, w, h, 2);
      fillGrad(top, bottom, x, y, w, h2, 2);
      if (w - 4 > 0) {
        FillStyle = c.hi;
        FillRect(x + 2, y + 1, w - 4, 1);
      }
      box("", c.edge, x, y, w, h, 2);
      // The caller's outline follows the face, not the full height, so the lip stays visible under
      // it.
      if (ownOutline(outline)) box("", outline, x, y, w, h2, 2);
      break;
    case Sk::soft: {
      double q = r + 2;
      fillGrad(top, bottom, x, y, w, h, q);
      if (w - 2 * q > 0) {
        FillStyle = c.hi;
        FillRect(x + q, y + 1, w - 2 * q, 1);
      }
      box("", ownOutline(outline) ? outline : c.edge, x, y, w, h, q);
      break;
    }
    case Sk::bevel:
      FillStyle = top;
      FillRect(x, y, w, h);
      bev(c.hi, c.edge, x, y, w, h);
      // The light side of this inner bevel has the colour of the face and disappears into it; only
      // the dark inner lines at the bottom and right show.
      bev(top, c.rim, x + 1, y + 1, w - 2, h - 2);
      if (ownOutline(outline)) box("", outline, x, y, w, h, 0);
      break;
    case Sk::flat:
      break;
  }
}

void Ctx::up(const std::string& outline, double x, double y, double w, double h, double r) {
  if (cur() == Sk::flat) {
    box("", outline.empty() ? pal[4] : outline, x, y, w, h, r);
    return;
  }
  raise(skinCol.upTop, skinCol.upBot, outline, x, y, w, h, r);
}

void Ctx::pad(const std::string& outline, double x, double y, double w, double h, double r) {
  if (cur() == Sk::flat) {
    if (r > 2) {
      box(pal[4], "", x, y, w, h, r);
    } else {
      FillStyle = pal[4];
      FillRect(x, y, w, h);
    }
    if (ownOutline(outline)) box("", outline, x, y, w, h, r);
    return;
  }
  // An empty bottom colour means an even face, so the top colour serves for both ends of the
  // gradient.
  raise(skinCol.padTop, skinCol.padBot.empty() ? skinCol.padTop : skinCol.padBot, outline, x, y, w,
        h, r);
}

void Ctx::cap(const std::string& color, double x, double y, double w, double h, double r) {
  Sk s = cur();
  if (s == Sk::flat) {
    box(color, "", x, y, w, h, r);
    return;
  }
  const capCols& c = capOf(color);
  // The cap colours may be dropped by a later look change; keep them for this call.
  const capCols cc = c;
  if (s == Sk::rack) {
    double h2 = h >= 32 ? h - 3 : h - 2;
    // The lip under a rack cap comes from the cap's own dark shade rather than the common rim, so
    // it keeps the hue.
    box(cc.dark, "", x, y, w, h, 2);
    fillGrad(cc.top, cc.bot, x, y, w, h2, 2);
    if (w - 4 > 0) {
      FillStyle = cc.light;
      FillRect(x + 2, y + 1, w - 4, 1);
    }
    box("", skinCol.edge, x, y, w, h, 2);
  } else if (s == Sk::soft) {
    double q = r + 2;
    fillGrad(cc.top, cc.bot, x, y, w, h, q);
    if (w - 2 * q > 0) {
      FillStyle = cc.light;
      FillRect(x + q, y + 1, w - 2 * q, 1);
    }
    box("", skinCol.edge, x, y, w, h, q);
  } else {
    FillStyle = color;
    FillRect(x, y, w, h);
    bev(cc.light, cc.dark, x, y, w, h);
  }
}

void Ctx::down(const std::string& outline, double x, double y, double w, double h, double r) {
  // Flat draws only an outline here and leaves the ground as it is; the other skins fill the well
  // with `pal[7]` first.
  const skinCols& c = skinCol;
  switch (cur()) {
    case Sk::flat:
      box("", outline.empty() ? pal[4] : outline, x, y, w, h, r);
      break;
    case Sk::rack:
      box(pal[7], "", x, y, w, h, 2);
      // A shadow under the top edge that ends in the fill colour, so its lower end leaves no line.
      // It is a third of the height but at most 7: height 12 gives 4, height 30 gives 7. Lower
      // wells go without.
      if (h >= 12) fillGrad(c.wellShade, pal[7], x + 1, y + 1, w - 2, std::min(7.0, h / 3), 0);
      box("", c.wellEdge, x, y, w, h, 2);
      if (w >= 48 && h >= 32) box("", c.wellEdge, x + 1, y + 1, w - 2, h - 2, 1);
      if (w - 4 > 0) {
        FillStyle = c.wellHi;
        FillRect(x + 2, y + h - 1, w - 4, 1);
      }
      if (ownOutline(outline)) box("", outline, x, y, w, h, 2);
      break;
    case Sk::soft: {
      double q = r + 2;
      box(pal[7], "", x, y, w, h, q);
      // The strip has square corners, so it starts half a corner radius in from each side.
      if (h >= 12) fillGrad(c.wellShade, pal[7], x + q / 2, y + 1, w - q, std::min(5.0, h / 3), 0);
      if (ownOutline(outline)) {
        box("", outline, x, y, w, h, q);
        // In this skin a caller's outline replaces both the well edge and the light line at the
        // bottom; rack draws it on top of them instead.
        break;
      }
      box("", c.wellEdge, x, y, w, h, q);
      if (w - 2 * q > 0) {
        FillStyle = c.wellHi;
        FillRect(x + q, y + h - 1, w - 2 * q, 1);
      }
      break;
    }
    case Sk::bevel:
      FillStyle = pal[7];
      FillRect(x, y, w, h);
      // The dark shade goes in as the light one and the reverse, which turns the bevel inwards.
      bev(c.wellEdge, c.wellHi, x, y, w, h);
      if (ownOutline(outline)) box("", outline, x, y, w, h, 0);
      break;
  }
}

void Ctx::ghost(double x, double y, double w, double h, double r) {
  switch (cur()) {
    case Sk::rack:
      box("", skinCol.ruleDark, x, y, w, h, 2);
      break;
    case Sk::soft:
      box("", skinCol.ruleDark, x, y, w, h, r + 2);
      break;
    case Sk::bevel:
      box("", skinCol.rim, x, y, w, h, 0);
      break;
    case Sk::flat:
      box("", pal[10], x, y, w, h, r);
      break;
  }
}

void Ctx::screwAt(double x, double y, double angle) {
  circleFill(skinCol.screw, x, y, 3.5);
  circleStroke(skinCol.plateEdge, x, y, 3.5, 1);
  // Line cap and join belong to the whole context, so they are put back afterwards for the caller.
  // The slot is 4.8 long, centred on the screw, and `angle` is in radians.
  std::string oldCap = LineCap, oldJoin = LineJoin;
  LineCap = "square";
  LineJoin = "miter";
  double c = std::cos(angle), s = std::sin(angle);
  pts.clear();
  pts.push_back({x - 2.4 * c, y - 2.4 * s});
  pts.push_back({x + 2.4 * c, y + 2.4 * s});
  strokePoly(pts, false, skinCol.plateEdge);
  LineCap = std::move(oldCap);
  LineJoin = std::move(oldJoin);
}

void Ctx::plate(const std::string& kind, double x, double y, double w, double h, double r) {
  const skinCols& c = skinCol;
  switch (cur()) {
    case Sk::rack:
      box(pal[16], "", x, y, w, h, 3);
      if (w - 4 > 0) {
        FillStyle = c.plateHi;
        FillRect(x + 2, y + 1, w - 4, 1);
      }
      FillStyle = c.ruleLight;
      // This line ends at `y + h - 3`, exactly where the two-unit low band starts, so the two do
      // not overlap.
      FillRect(x + 1, y + 2, 1, h - 5);
      FillStyle = c.plateLow;
      FillRect(x + 2, y + h - 3, w - 4, 2);
      box("", c.plateEdge, x, y, w, h, 3);
      // Screws need the kind "dev" and enough room; the different angles keep the four from
      // looking stamped.
      if (kind == "dev" && w >= 240 && h >= 120) {
        screwAt(x + 9, y + 9, 0.6);
        screwAt(x + w - 9, y + 9, 2.2);
        screwAt(x + 9, y + h - 10, 1.4);
        screwAt(x + w - 9, y + h - 10, 0.2);
      }
      break;
    case Sk::soft: {
      double q = kind == "pane" ? 4 : r + 2;
      box(pal[16], "", x, y, w, h, q);
      if (w - 2 * q > 0) {
        FillStyle = c.plateHi;
        FillRect(x + q, y + 1, w - 2 * q, 1);
      }
      box("", c.plateEdge, x, y, w, h, q);
      break;
    }
    case Sk::bevel:
      FillStyle = pal[16];
      FillRect(x, y, w, h);
      // Two bevels of opposite direction, one inside the other, read as a groove around the plate.
      bev(c.wellEdge, c.hi, x, y, w, h);
      bev(c.hi, c.wellEdge, x + 1, y + 1, w - 2, h - 2);
      break;
    case Sk::flat:
      box(pal[7], pal[4], x, y, w, h, r);
      break;
  }
}

void Ctx::pop(double x, double y, double w, double h, double r) {
  const skinCols& c = skinCol;
  switch (cur()) {
    case Sk::rack:
      // The shadow has to come first: its dark middle lies under the pop-up, and the body drawn
      // next covers it up to the rim.
      shade(x, y, w, h);
      box(c.popFill, "", x, y, w, h, 3);
      if (w - 4 > 0) {
        FillStyle = c.plateHi;
        FillRect(x + 2, y + 1, w - 4, 1);
      }
      FillStyle = c.plateLow;
      FillRect(x + 2, y + h - 3, w - 4, 2);
      box("", c.plateEdge, x, y, w, h, 3);
      break;
    case Sk::soft: {
      shade(x, y, w, h);
      double q = r + 2;
      box(c.popFill, "", x, y, w, h, q);
      if (w - 2 * q > 0) {
        FillStyle = c.hi;
        FillRect(x + r + 2, y + 1, w - 2 * q, 1);
      }
      box("", c.plateEdge, x, y, w, h, q);
      break;
    }
    case Sk::bevel:
      FillStyle = c.popFill;
      FillRect(x, y, w, h);
      bev(c.hi, c.edge, x, y, w, h);
      bev(c.popFill, c.rim, x + 1, y + 1, w - 2, h - 2);
      break;
    case Sk::flat:
      box(pal[14], pal[8], x, y, w, h, r);
      break;
  }
}

// Flat uses one row and the other skins two, a dark one with a light one below, so a layout has to
// leave 2 units. A width of zero or less draws nothing.
void Ctx::rule(double x, double y, double w) {
  if (w <= 0) return;
  if (cur() == Sk::flat) {
    FillStyle = pal[4];
    FillRect(x, y, w, 1);
    return;
  }
  FillStyle = skinCol.ruleDark;
  FillRect(x, y, w, 1);
  FillStyle = skinCol.ruleLight;
  FillRect(x, y + 1, w, 1);
}

void Ctx::scrollShade(const El& e) {
  if (cur() == Sk::flat) return;
  // The strip grows with the distance scrolled, up to 20 units: `SY` 5 gives 0.25 and a strip 5
  // high. The bottom one shrinks the same way near the end, and content that fits gets neither.
  // Coordinates are those of `e` itself.
  double top = std::min(1.0, e.SY / 20);
  if (top > 0) fillGrad("rgba(0,0,0,.6)", "rgba(0,0,0,0)", 0, 0, e.R.W, 20 * top, 0);
  double m = std::max(0.0, e.CH - e.R.H);
  double bot = std::min(1.0, (m - e.SY) / 20);
  if (bot > 0) fillGrad("rgba(0,0,0,0)", "rgba(0,0,0,.6)", 0, e.R.H - 20 * bot, e.R.W, 20 * bot, 0);
}

}  // namespace ui
