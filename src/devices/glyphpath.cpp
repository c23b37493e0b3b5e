// The glyph path flattener: a subset of the SVG path syntax into polylines. It needs nothing but
// the point type, so the fuzz target builds it alone.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "devices/catalog.h"

namespace devices {

namespace {

// The reader of one path text: separators are the space and the comma only.
struct pathReader {
  // The text is held by reference, so it must outlive the reader; svgPolys needs both only for the
  // one call.
  const std::string& s;
  size_t i = 0;

  void skip() {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) i++;
  }
  bool atNumber() {
    skip();
    if (i >= s.size()) return false;
    char c = s[i];
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
  }
  // One number: sign, digits, at most one point; no exponent. False when none is there.
  bool number(double& out) {
    skip();
    // The place after the separators, kept so that a failed read, such as a sign with no digits,
    // can put i back.
    size_t b = i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    double v = 0, scale = 1;
    bool digits = false, dot = false;
    for (; i < s.size(); i++) {
      char c = s[i];
      if (c >= '0' && c <= '9') {
        digits = true;
        if (dot) {
          scale /= 10;
          // Each digit after the point weighs a tenth of the one before: "1.25" goes 1, 1.2, 1.25.
          v += (c - '0') * scale;
        } else {
          v = v * 10 + (c - '0');
        }
      } else if (c == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
    }
    if (!digits) {
      i = b;
      return false;
    }
    out = neg ? -v : v;
    return true;
  }
  bool flag(double& out) { return number(out); }
};

// Turns the end points into a centre and two angles, then steps the angle between them. `cur` must
// already end in p0, since only the points after it are added.
void arcPoints(polyline& cur, ui::pt p0, double rx, double ry, bool large, bool sweep, ui::pt p1) {
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // The centre form divides by both radii and needs two distinct ends; otherwise a straight step
  // to p1 stands in.
  if (rx == 0 || ry == 0 || (p0.x == p1.x && p0.y == p1.y)) {
    cur.push_back(p1);
    return;
  }
  double dx = (p0.x - p1.x) / 2, dy = (p0.y - p1.y) / 2;
  double lam = dx * dx / (rx * rx) + dy * dy / (ry * ry);
  bool scaled = lam > 1;
  // The radii are too short for the chord, and lam is the square of the missing factor. Radii of 1
  // over a chord from 0,0 to 10,0 give lam = 25, so both grow to 5.
  if (scaled) {
    double r = std::sqrt(lam);
    rx *= r;
    ry *= r;
  }
  double num = rx * rx * ry * ry - rx * rx * dy * dy - ry * ry * dx * dx;
  double den = rx * rx * dy * dy + ry * ry * dx * dx;
  // Scaled radii fit the chord exactly: the centre is its midpoint, whatever rounding leaves in
  // the radicand.
  double root = scaled || den <= 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two ellipses of these radii pass through both ends, with centres mirrored about the chord's
  // midpoint; the flags pick one by the sign of the root.
  if (large == sweep) root = -root;
  double cxp = root * rx * dy / ry, cyp = -root * ry * dx / rx;
  double cx = cxp + (p0.x + p1.x) / 2, cy = cyp + (p0.y + p1.y) / 2;
  double a0 = std::atan2((dy - cyp) / ry, (dx - cxp) / rx);
  double a1 = std::atan2((-dy - cyp) / ry, (-dx - cxp) / rx);
  double da = a1 - a0;
  // Both angles lie within -pi..pi, so one turn is enough to give da the sign the sweep asks for:
  // from 3 to -3 is -6, which becomes about 0.28.
  if (sweep && da < 0) da += 2 * std::numbers::pi;
  if (!sweep && da > 0) da -= 2 * std::numbers::pi;
  double segs = std::max(8.0, 12 * std::fabs(da));
  if (!std::isfinite(segs)) segs = 8;
  // A bound keeps a broken radius from asking for millions of points.
  int n = int(std::min(segs, 4096.0));
  for (int k = 1; k <= n; k++) {
    double a = a0 + da * k / n;
    cur.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

std::vector<polyline> svgPolys(const std::string& path) {
  std::vector<polyline> out;
  polyline cur;
  ui::pt p{0, 0}, start{0, 0}, lastC2{0, 0};
  bool lastCubic = false;
  pathReader r{path};
  char cmd = 0;
  auto finish = [&] {
    // A lone point draws nothing and is dropped. The clear below matters because a moved-from
    // vector has no promised content.
    if (cur.size() >= 2) out.push_back(std::move(cur));
    cur.clear();
  };
  auto add = [&](ui::pt q) {
    // The pen position goes in only with the first drawn point, so moves alone leave no polyline,
    // and drawing can go on after Z without a new M.
    if (cur.empty()) cur.push_back(p);
    cur.push_back(q);
  };
  auto bezier = [&](ui::pt p1, ui::pt p2, ui::pt p3) {
    if (cur.empty()) cur.push_back(p);
    for (int k = 1; k <= 12; k++) {
      double t = k / 12.0, u = 1 - t;
      // p is the curve's start here and must not change until the loop ends; at k = 12 t is
      // exactly 1 and the point is p3.
      cur.push_back({u * u * u * p.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                     u * u * u * p.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
    lastC2 = p2;
    p = p3;
  };
  for (;;) {
    r.skip();
    if (r.i >= path.size()) break;
    char c = path[r.i];
    bool isCmd = std::string_view("MmLlHhVvCcSsAaZz").find(c) != std::string_view::npos;
    if (isCmd) {
      cmd = c;
      r.i++;
    } else if (!(cmd && cmd != 'Z' && cmd != 'z' && r.atNumber())) {
      // A letter we do not draw, a stray character, or numbers with no command: stop here.
      return out;
    }
    bool rel = cmd >= 'a';
    char up = char(rel ? cmd - 32 : cmd);
    double v[7];
    auto read = [&](int n) {
      for (int k = 0; k < n; k++)
        if (!r.number(v[k])) return false;
      return true;
    };
    bool wasCubic = lastCubic;
    // Cleared on each command, so S mirrors a control point only directly after C or S.
    lastCubic = false;
    switch (up) {
      case 'Z':
        if (!cur.empty()) cur.push_back(start);
        finish();
        p = start;
        break;
      case 'M':
        if (!read(2)) return out;
        finish();
        p = rel ? ui::pt{p.x + v[0], p.y + v[1]} : ui::pt{v[0], v[1]};
        start = p;
        // Further pairs after a move are lines: "M 0 0 5 5" moves to 0,0 and draws to 5,5.
        cmd = rel ? 'l' : 'L';
        break;
      case 'L':
        if (!read(2)) return out;
        {
          ui::pt q = rel ? ui::pt{p.x + v[0], p.y + v[1]} : ui::pt{v[0], v[1]};
          add(q);
          p = q;
        }
        break;
      case 'H':
        if (!read(1)) return out;
        {
          ui::pt q{rel ? p.x + v[0] : v[0], p.y};
          add(q);
          p = q;
        }
        break;
      case 'V':
        if (!read(1)) return out;
        {
          ui::pt q{p.x, rel ? p.y + v[0] : v[0]};
          add(q);
          p = q;
        }
        break;
      case 'C':
        if (!read(6)) return out;
        {
          double ox = rel ? p.x : 0, oy = rel ? p.y : 0;
          bezier({ox + v[0], oy + v[1]}, {ox + v[2], oy + v[3]}, {ox + v[4], oy + v[5]});
          lastCubic = true;
        }
        break;
      case 'S':
        if (!read(4)) return out;
        {
          double ox = rel ? p.x : 0, oy = rel ? p.y : 0;
          // With the pen at 10,0 and lastC2 at 8,3 the mirrored point is 12,-3.
          ui::pt p1 = wasCubic ? ui::pt{2 * p.x - lastC2.x, 2 * p.y - lastC2.y} : p;
          bezier(p1, {ox + v[0], oy + v[1]}, {ox + v[2], oy + v[3]});
          lastCubic = true;
        }
        break;
      case 'A':
        if (!read(7)) return out;
        {
          ui::pt q = rel ? ui::pt{p.x + v[5], p.y + v[6]} : ui::pt{v[5], v[6]};
          if (cur.empty()) cur.push_back(p);
          bool ok = true;
          for (double x : v) ok = ok && finite(x);
          if (ok)
            arcPoints(cur, p, v[0], v[1], v[3] != 0, v[4] != 0, q);
          else
            cur.push_back(q);
          p = q;
        }
        break;
    }
  }
  finish();
  return out;
}

}  // namespace devices
