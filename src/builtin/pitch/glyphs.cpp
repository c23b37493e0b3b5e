// The tuner's large note display: seven-segment characters drawn with straight strokes, and a
// spelled note name with its octave composed from them.
#include <cmath>
#include <string>

#include "builtin/pitch/pitch.h"

namespace pitch {

namespace {
// Segments: a top, b upper right, c lower right, d bottom, e lower left, f upper left, g middle.
// A constant table, so it stands before any device exists.
struct seg {
  char ch;
  const char* on;
};
constexpr seg kSegs[] = {{'a', "abcdeg"}, {'b', "cdefg"},  {'c', "deg"},   {'d', "bcdeg"},   {'e', "abdefg"},
                         {'f', "aefg"},   {'g', "abcdfg"}, {'0', "abcdef"}, {'1', "bc"},     {'2', "abdeg"},
                         {'3', "abcdg"},  {'4', "bcfg"},   {'5', "acdfg"},  {'6', "acdefg"}, {'7', "abc"},
                         {'8', "abcdefg"}, {'9', "abcdfg"}, {'-', "g"}};
}  // namespace

std::string_view xt53Segs(char ch) {
  for (const seg& s : kSegs)
    if (s.ch == ch) return s.on;
  return {};
}

double xt53Glyph(devices::fxD& d, char ch, const std::string& col, double x, double y, double h, double lw) {
  const double w = std::round(0.55 * h), m = std::round(0.5 * h), p = lw / 2;
  if (ch == '#') {
    const double e = std::round(0.9 * h), t = e / 3;
    d.line(x + t, y, x + t, y + e, col, lw);
    d.line(x + 2 * t, y, x + 2 * t, y + e, col, lw);
    d.line(x, y + t, x + e, y + t, col, lw);
    d.line(x, y + 2 * t, x + e, y + 2 * t, col, lw);
    return e;
  }
  if (ch == '^') {
    d.poly({x, y + h / 2, x + h / 2, y, x + h, y + h / 2}, col, lw);
    return h;
  }
  if (ch == 'v') {
    d.poly({x, y, x + h / 2, y + h / 2, x + h, y}, col, lw);
    return h;
  }
  for (char s : xt53Segs(ch)) {
    switch (s) {
      case 'a': d.line(x - p, y, x + w + p, y, col, lw); break;
      case 'b': d.line(x + w, y - p, x + w, y + m + p, col, lw); break;
      case 'c': d.line(x + w, y + m - p, x + w, y + h + p, col, lw); break;
      case 'd': d.line(x - p, y + h, x + w + p, y + h, col, lw); break;
      case 'e': d.line(x, y + m - p, x, y + h + p, col, lw); break;
      case 'f': d.line(x, y - p, x, y + m + p, col, lw); break;
      default: d.line(x - p, y + m, x + w + p, y + m, col, lw); break;
    }
  }
  return w;
}

void xt53Note(devices::fxD& d, const upName& n, int64_t oct, const std::string& col, double x, double y, double s) {
  const double g = std::round(0.4 * s);
  for (int i = 0; i < std::abs(n.up); i++) x += xt53Glyph(d, n.up > 0 ? '^' : 'v', col, x, y, 0.6 * g, 2) + 4;
  x += xt53Glyph(d, n.l, col, x, y, s, 2) + 8;
  double ax = x;
  for (int i = 0; i < std::abs(n.sh); i++)
    ax += (n.sh > 0 ? xt53Glyph(d, '#', col, ax, y, 0.5 * g, 2) : xt53Glyph(d, 'b', col, ax, y, g, 2)) + 4;
  for (char ch : std::to_string(oct)) x += xt53Glyph(d, ch, col, x, y + s - g, g, 2) + 4;
}

}  // namespace pitch
