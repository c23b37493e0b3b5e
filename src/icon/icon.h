// The program's own SVG reader and rasteriser, for the logo and the window icons.
//
// Design note. The program carries its logo as a short SVG text. `Parse` reads a small subset of
// SVG (the elements svg, path, rect and circle; fill, stroke, stroke-width, fill-rule and
// transform) and reduces everything to filled polygons in the drawing's own units: curves and arcs
// are flattened, and a stroke becomes a set of small polygons (one per segment, a wedge or disc per
// joint, a disc per open end) whose union the non-zero rule fills. `Render` then only has to fill
// polygons: it counts covered sub-samples per pixel with a scan-line walk and composes the shapes
// in paint order into straight-alpha RGBA.
//
// What the subset does not know is skipped (unknown elements, attributes, commands, colour forms),
// and broken XML ends the reading quietly: the shapes before the fault are kept. Nothing here
// throws, and no input can make it crash or run away (non-finite numbers are dropped, arc
// flattening is bounded).
//
// Pure functions; safe from any thread. Depends on nothing of the rest of the program.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace icon {

struct pt {
  double x = 0, y = 0;
};

// One subpath: its points and whether it was closed.
struct sub {
  std::vector<pt> p;
  bool closed = false;
};

// One filled layer: polygons (each implicitly closed), the fill rule and a straight-alpha colour.
struct shape {
  std::vector<std::vector<pt>> polys;
  bool evenodd = false;
  std::array<double, 4> col{0, 0, 0, 1};  // red, green, blue, alpha, each 0..1
};

// An N x N picture: straight-alpha RGBA bytes, rows top to bottom.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  // Red, green, blue and alpha of one pixel; transparent outside.
  std::array<uint8_t, 4> at(int x, int y) const;
};

struct Drawing {
  std::vector<shape> shapes;  // in paint order
  double size = 1024;         // the view box width: 0..size maps to the whole image on both axes
  // N x N pixels; sizes up to 128 take 8 x 8 samples a pixel, larger ones 4 x 4.
  Image Render(int n) const;
};

// An affine map (x, y) -> (a x + c y + e, b x + d y + f).
struct mat {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  pt apply(pt p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // This map after o: (m * o)(p) = m(o(p)).
  mat operator*(const mat& o) const;
  // The linear scale factor, for stroke widths.
  double scale() const;
};

// Straight-alpha colour, 0..1 a channel.
struct colour {
  double r = 0, g = 0, b = 0, a = 1;
};

// ok, when given, says whether the whole text was read: false for broken or truncated XML (the
// shapes before the fault are still returned).
Drawing Parse(std::string_view svg, bool* ok = nullptr);

// The numbers of a list such as "10-5,.5.5 1e3"; a malformed number reads 0.
std::vector<double> nums(std::string_view s);
// "translate(..) scale(..) rotate(..) matrix(..)", the first function outermost.
mat parseTransform(std::string_view s);
// "#rgb" and "#rrggbb"; "" and "none" give no colour (false); any other text is opaque black.
std::pair<colour, bool> parseColor(std::string_view s);
// Appends the flattened elliptical arc from (x1, y1) to (x2, y2) after its start point.
void arcTo(std::vector<pt>& out, bool large, bool sweep, double x1, double y1, double rx,
           double ry, double phi, double x2, double y2);
// The subpaths of path data (commands M L H V C Q A Z, absolute and relative).
std::vector<sub> parsePath(std::string_view d);
// A rectangle with corners of radius r (capped at half the shorter side), as one closed subpath.
sub rectPath(double x, double y, double w, double h, double r);
// Reverses the polygon in place when its shoelace sum is negative, so all pieces wind alike.
void ccw(std::vector<pt>& p);
// A 28-point polygon around (cx, cy).
std::vector<pt> disc(double cx, double cy, double r);
// The polygons whose union is the stroke of a subpath of half width hw: round joins at real
// corners, round caps at open ends.
std::vector<std::vector<pt>> strokePolys(const std::vector<pt>& p, bool closed, double hw);

// The built-in logo: a dark rounded square with an orange disc, a light triangle and a light block.
extern const std::string_view logo;

}  // namespace icon
