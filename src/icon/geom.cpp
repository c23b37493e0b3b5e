// Reading numbers, transforms, colours and path data, and turning shapes and strokes into polygons.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "icon/icon.h"

namespace icon {

namespace {
constexpr double pi = std::numbers::pi;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text as one number; anything else (a lone sign, a point, a unit) reads 0. Numbers too
// large for a double read 0 as well, so later arithmetic stays finite.
double whole(std::string_view s) {
  // std::from_chars accepts a minus but no leading plus, so one plus is taken off first; a second
  // one reads 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars also succeeds on a mere prefix, so the end check is what makes "5px" read 0 instead
  // of 5.
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

mat translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
// The first column is where (1, 0) lands: at 90 degrees that is (0, 1), a clockwise turn on a
// picture whose y runs down.
mat rotate(double deg) {
  double a = deg * pi / 180, c = std::cos(a), s = std::sin(a);
  return {c, s, -s, c, 0, 0};
}

pt lerp(pt a, pt b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
}  // namespace

// The offset of o passes through this map's linear part before e and f are added. A translation by
// 10 times a scale of 2 takes (1, 0) to (2, 0) and then to (12, 0).
mat mat::operator*(const mat& o) const {
  return {a * o.a + c * o.b, b * o.a + d * o.b,       a * o.c + c * o.d,
          b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
}

// The root of the absolute determinant is a mean factor: scales of 2 and 8 give 4, a rotation
// gives 1, and a mirroring does not turn it negative.
double mat::scale() const { return std::sqrt(std::fabs(a * d - b * c)); }

// One left-to-right scan: "10-5,.5.5 1e3" gives 10, -5, 0.5, 0.5 and 1000.
std::vector<double> nums(std::string_view s) {
  std::vector<double> out;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (!(digit(c) || c == '.' || c == '+' || c == '-')) {
      i++;  // separators and anything else
      continue;
    }
    size_t b = i;
    if (c == '+' || c == '-') i++;
    bool dot = false;
    // A second point or a sign ends the number; the next one starts there.
    while (i < n && (digit(s[i]) || (s[i] == '.' && !dot))) {
      if (s[i] == '.') dot = true;
      i++;
    }
    // An exponent belongs to the number only when a digit follows it. In "2em" the scan stops
    // before the e, so 2 is kept and the letters are skipped as separators.
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      size_t j = i + 1;
      if (j < n && (s[j] == '+' || s[j] == '-')) j++;
      if (j < n && digit(s[j])) {
        while (j < n && digit(s[j])) j++;
        i = j;
      }
    }
    // A malformed number is still pushed, as 0, so the values after it keep their positions in the
    // list.
    out.push_back(whole(s.substr(b, i - b)));
  }
  return out;
}

// Each function is multiplied on the right, so the last one in the text acts on a point first. An
// unknown name or too few arguments leaves the map as it was, and a missing parenthesis ends the
// reading with what was built so far.
mat parseTransform(std::string_view s) {
  mat m;
  size_t pos = 0;
  for (;;) {
    size_t open = s.find('(', pos);
    if (open == std::string_view::npos) break;
    size_t close = s.find(')', open);
    if (close == std::string_view::npos) break;
    std::string_view name = trim(s.substr(pos, open - pos));
    std::vector<double> a = nums(s.substr(open + 1, close - open - 1));
    pos = close + 1;
    if (name == "translate" && a.size() >= 1) {
      m = m * translate(a[0], a.size() >= 2 ? a[1] : 0);
    } else if (name == "scale" && a.size() >= 1) {
      double sy = a.size() >= 2 ? a[1] : a[0];
      m = m * mat{a[0], 0, 0, sy, 0, 0};
    } else if (name == "rotate" && a.size() >= 1) {
      // With a centre given, the centre moves to the origin, the turn happens there, and it moves
      // back: 90 degrees about (10, 0) takes (11, 0) to (10, 1).
      if (a.size() >= 3)
        m = m * translate(a[1], a[2]) * rotate(a[0]) * translate(-a[1], -a[2]);
      else
        m = m * rotate(a[0]);
    } else if (name == "matrix" && a.size() >= 6) {
      m = m * mat{a[0], a[1], a[2], a[3], a[4], a[5]};
    }
  }
  return m;
}

std::pair<colour, bool> parseColor(std::string_view s) {
  s = trim(s);
  if (s.empty() || s == "none") return {{}, false};
  colour black{0, 0, 0, 1};
  if (s.front() != '#' || (s.size() != 7 && s.size() != 4)) return {black, true};
  int d[6] = {};
  for (size_t i = 1; i < s.size(); i++)
    if ((d[i - 1] = hexDigit(s[i])) < 0) return {black, true};
  if (s.size() == 7) return {{(d[0] * 16 + d[1]) / 255.0, (d[2] * 16 + d[3]) / 255.0,
                              (d[4] * 16 + d[5]) / 255.0, 1},
                             true};
  // Dividing by 15 equals doubling the digit: 8 / 15 is the same as 0x88 / 255.
  return {{d[0] / 15.0, d[1] / 15.0, d[2] / 15.0, 1}, true};
}

void arcTo(std::vector<pt>& out, bool large, bool sweep, double x1, double y1, double rx,
           double ry, double phi, double x2, double y2) {
  bool finite = std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) &&
                std::isfinite(y2) && std::isfinite(rx) && std::isfinite(ry) && std::isfinite(phi);
  // With a zero radius the arc becomes a straight line to its end. Equal end points fix no
  // ellipse, so the point is merely repeated.
  if (!finite || rx == 0 || ry == 0 || (x1 == x2 && y1 == y2)) {
    out.push_back({x2, y2});
    return;
  }
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  double ph = phi * pi / 180, cp = std::cos(ph), sp = std::sin(ph);
  double hx = (x1 - x2) / 2, hy = (y1 - y2) / 2;
  // Half the chord, turned into the ellipse's own axes, so that the radii apply directly.
  double xp = cp * hx + sp * hy, yp = -sp * hx + cp * hy;
  double lam = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  // Above 1 the radii are too short to span the chord, and both grow until they just do: a chord
  // of 10 with radii of 3 gives 25/9, a factor of 5/3 and radii of 5.
  if (lam > 1) {
    double k = std::sqrt(lam);
    rx *= k;
    ry *= k;
  }
  double num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  double den = rx * rx * yp * yp + ry * ry * xp * xp;
  // After such growth num is about zero and rounding may push it below, so the sign is tested
  // before the root.
  double root = num > 0 && den > 0 ? std::sqrt(num / den) : 0;
  // Two centres fit, one on each side of the chord; the flags pick one through the sign.
  if (large == sweep) root = -root;
  double cxp = root * rx * yp / ry, cyp = -root * ry * xp / rx;
  double cx = cp * cxp - sp * cyp + (x1 + x2) / 2, cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
  double ux = (xp - cxp) / rx, uy = (yp - cyp) / ry;
  double vx = (-xp - cxp) / rx, vy = (-yp - cyp) / ry;
  double t1 = std::atan2(uy, ux);
  // The signed angle from start to end as seen from the centre. It comes out between -pi and pi,
  // and the full turn below puts it on the side that sweep asks for: -pi/2 with sweep set becomes
  // 3 pi/2.
  double dt = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!sweep && dt > 0)
    dt -= 2 * pi;
  else if (sweep && dt < 0)
    dt += 2 * pi;
  // The angle over which a chord stays within 0.02 units of the circle.
  double step = 2 * (pi / 2 - std::asin(1 - std::min(0.5, 0.02 / std::max(rx, ry))));
  // A quarter turn at radius 100 has a step of about 0.04 radians and so takes 40 chords.
  double segs = std::ceil(std::fabs(dt) / step);
  // Huge radii make the step vanish; a bound keeps such input from eating the memory.
  if (!(segs <= 16384)) segs = 16384;
  // The negated comparison above also catches infinity and NaN, so this cast stays in range.
  int n = std::max(4, int(segs));
  for (int i = 1; i < n; i++) {
    double t = t1 + dt * i / n;
    out.push_back({cx + rx * cp * std::cos(t) - ry * sp * std::sin(t),
                   cy + rx * sp * std::cos(t) + ry * cp * std::sin(t)});
  }
  // The exact end point is stored, not a computed one, so the next segment joins without a
  // rounding gap.
  out.push_back({x2, y2});
}

std::vector<sub> parsePath(std::string_view d) {
  std::vector<sub> out;
  sub cur;
  pt c, start;
  // A subpath of a single point has nothing to draw and is dropped.
  auto keepOpen = [&] {
    if (cur.p.size() > 1) out.push_back({cur.p, false});
    cur.p.clear();
  };
  size_t i = 0, n = d.size();
  // The letter e is no command here, because it may be the exponent of a number.
  auto isCmd = [](char ch) { return letter(ch) && ch != 'e' && ch != 'E'; };
  while (i < n && !isCmd(d[i])) i++;
  while (i < n) {
    char cmd = d[i];
    size_t j = i + 1;
    while (j < n && !isCmd(d[j])) j++;
    std::vector<double> a = nums(d.substr(i + 1, j - i - 1));
    i = j;
    bool rel = cmd >= 'a' && cmd <= 'z';
    char up = rel ? char(cmd - 'a' + 'A') : cmd;
    auto at = [&](double x, double y) { return rel ? pt{c.x + x, c.y + y} : pt{x, y}; };
    switch (up) {
      case 'M':
        for (size_t k = 0; k + 1 < a.size(); k += 2) {
          pt p = at(a[k], a[k + 1]);
          // Only the first pair starts a subpath; further pairs are lines, and relative ones count
          // from the point before: "m10 0 5 0" gives (10, 0) and (15, 0).
          if (k == 0) {
            keepOpen();
            start = p;
          }
          cur.p.push_back(p);
          c = p;
        }
        break;
      case 'L':
        for (size_t k = 0; k + 1 < a.size(); k += 2) {
          c = at(a[k], a[k + 1]);
          cur.p.push_back(c);
        }
        break;
      case 'H':
        for (double x : a) {
          c = {rel ? c.x + x : x, c.y};
          cur.p.push_back(c);
        }
        break;
      case 'V':
        for (double y : a) {
          c = {c.x, rel ? c.y + y : y};
          cur.p.push_back(c);
        }
        break;
      case 'C':
        for (size_t k = 0; k + 5 < a.size(); k += 6) {
          // All three points are taken relative to the curve's start, so c must not move until the
          // curve is done.
          pt p0 = c, p1 = at(a[k], a[k + 1]), p2 = at(a[k + 2], a[k + 3]),
             p3 = at(a[k + 4], a[k + 5]);
          // Repeated interpolation gives the curve point at t. Counting starts at 1 because the
          // start point is already in the list.
          for (int s = 1; s <= 48; s++) {
            double t = s / 48.0;
            pt q0 = lerp(p0, p1, t), q1 = lerp(p1, p2, t), q2 = lerp(p2, p3, t);
            cur.p.push_back(lerp(lerp(q0, q1, t), lerp(q1, q2, t), t));
          }
          c = p3;
        }
        break;
      case 'Q':
        for (size_t k = 0; k + 3 < a.size(); k += 4) {
          pt p0 = c, p1 = at(a[k], a[k + 1]), p2 = at(a[k + 2], a[k + 3]);
          for (int s = 1; s <= 32; s++) {
            double t = s / 32.0;
            cur.p.push_back(lerp(lerp(p0, p1, t), lerp(p1, p2, t), t));
          }
          c = p2;
        }
        break;
      case 'A':
        for (size_t k = 0; k + 6 < a.size(); k += 7) {
          pt e = at(a[k + 5], a[k + 6]);
          arcTo(cur.p, a[k + 3] != 0, a[k + 4] != 0, c.x, c.y, a[k], a[k + 1], a[k + 2], e.x,
                e.y);
          c = e;
        }
        break;
      case 'Z':
        if (cur.p.size() > 1) out.push_back({cur.p, true});
        // Drawing may go on after Z without an M, so the next subpath begins with the old start.
        // If an M does follow, keepOpen drops this lone point.
        cur.p.assign(1, start);
        c = start;
        break;
      default:
        break;  // S, T and the rest are not part of the subset
    }
  }
  keepOpen();
  return out;
}

sub rectPath(double x, double y, double w, double h, double r) {
  r = std::min(r, std::min(w, h) / 2);
  sub s;
  s.closed = true;
  // Written as a negation so that NaN gets plain corners too, as do zero and negative radii.
  if (!(r > 0)) {
    s.p = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    return s;
  }
  s.p = {{x + r, y}, {x + w - r, y}};
  arcTo(s.p, false, true, x + w - r, y, r, r, 0, x + w, y + r);
  s.p.push_back({x + w, y + h - r});
  arcTo(s.p, false, true, x + w, y + h - r, r, r, 0, x + w - r, y + h);
  s.p.push_back({x + r, y + h});
  arcTo(s.p, false, true, x + r, y + h, r, r, 0, x, y + h - r);
  s.p.push_back({x, y + r});
  // This arc ends exactly on the first point, which is then listed twice; strokePolys drops the
  // repeat for closed paths.
  arcTo(s.p, false, true, x, y + r, r, r, 0, x + r, y);
  return s;
}

void ccw(std::vector<pt>& p) {
  // Twice the signed area: the square (0,0), (1,0), (1,1), (0,1) sums to 2 and stays as it is.
  // Under the non-zero rule, overlapping pieces that wind in opposite directions would cancel and
  // leave holes.
  double sum = 0;
  for (size_t i = 0; i < p.size(); i++) {
    const pt& a = p[i];
    const pt& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  if (sum < 0) std::reverse(p.begin(), p.end());
}

// The angle rises from point to point, so for a positive radius the winding already agrees with
// ccw.
std::vector<pt> disc(double cx, double cy, double r) {
  std::vector<pt> p(28);
  for (int i = 0; i < 28; i++)
    p[size_t(i)] = {cx + r * std::cos(2 * pi * i / 28), cy + r * std::sin(2 * pi * i / 28)};
  return p;
}

std::vector<std::vector<pt>> strokePolys(const std::vector<pt>& pts, bool closed, double hw) {
  std::vector<std::vector<pt>> out;
  // A closed path may repeat its first point at the end; that would add a segment of no length.
  std::vector<pt> q = pts;
  if (closed && q.size() > 1 && q.front().x == q.back().x && q.front().y == q.back().y)
    q.pop_back();
  // A stroke of no width paints nothing.
  if (q.size() < 2 || !(hw > 0)) return out;
  size_t n = q.size(), segs = closed ? n : n - 1;
  struct seg {
    pt nrm;
    bool shortSeg;
  };
  std::vector<seg> sg(segs);
  for (size_t i = 0; i < segs; i++) {
    pt a = q[i], b = q[(i + 1) % n];
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    sg[i].shortSeg = !(len >= 1e-9);
    if (sg[i].shortSeg) continue;
    // The normal is scaled to the half width: a horizontal segment with hw 2 gets (0, 2), and its
    // quad reaches 2 to either side.
    sg[i].nrm = {-dy / len * hw, dx / len * hw};
    pt nn = sg[i].nrm;
    std::vector<pt> quad = {{a.x + nn.x, a.y + nn.y},
                            {b.x + nn.x, b.y + nn.y},
                            {b.x - nn.x, b.y - nn.y},
                            {a.x - nn.x, a.y - nn.y}};
    ccw(quad);
    out.push_back(std::move(quad));
  }
  auto joint = [&](size_t i, const seg& in, const seg& o) {
    pt p = q[i];
    // The dot product over hw squared is the cosine of the turn. Below 0.955, a turn of more than
    // about 17 degrees, a disc rounds the corner; a segment too short to have a direction gets one
    // as well.
    if (in.shortSeg || o.shortSeg ||
        (in.nrm.x * o.nrm.x + in.nrm.y * o.nrm.y) / (hw * hw) < 0.955) {
      out.push_back(disc(p.x, p.y, hw));
      return;
    }
    // For a slight turn a thin triangle on each side closes the gap, without working out which
    // side is the outer one.
    std::vector<pt> t1 = {p, {p.x + in.nrm.x, p.y + in.nrm.y}, {p.x + o.nrm.x, p.y + o.nrm.y}};
    std::vector<pt> t2 = {p, {p.x - in.nrm.x, p.y - in.nrm.y}, {p.x - o.nrm.x, p.y - o.nrm.y}};
    ccw(t1);
    ccw(t2);
    out.push_back(std::move(t1));
    out.push_back(std::move(t2));
  };
  if (closed) {
    // Point 0 takes the last segment as its incoming one, which closes the ring.
    for (size_t i = 0; i < n; i++) joint(i, sg[(i + n - 1) % n], sg[i]);
  } else {
    for (size_t i = 1; i + 1 < n; i++) joint(i, sg[i - 1], sg[i]);
    out.push_back(disc(q[0].x, q[0].y, hw));
    out.push_back(disc(q[n - 1].x, q[n - 1].y, hw));
  }
  return out;
}

}  // namespace icon
