// The drawing context: colours, clipping, saved state, the triangle batch and its signature,
// rectangles and path building.
#include "ui/gfx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "ui/batch.h"

namespace ui {

const Font defaultFont{true, 11, 0, false};

bool wideVectors = true;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr uint64_t K = 0x9E3779B97F4A7C15ull;

std::unordered_map<std::string, rgba>& colorCache() {
  static std::unordered_map<std::string, rgba> m;
  return m;
}

constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number as the colour reader takes it; anything unreadable counts 0.
double number(std::string s) {
  size_t a = s.find_first_not_of(" \t\n\r\f\v");
  if (a == std::string::npos) return 0;
  size_t b = s.find_last_not_of(" \t\n\r\f\v");
  s = s.substr(a, b - a + 1);
  const char* p = s.c_str();
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end != p + s.size()) return 0;
  // strtod also reads hexadecimal floats and names such as "inf"; the reader wants decimals.
  for (char c : s)
    if (!(c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9')))
      return 0;
  return v;
}

// Each byte's value as a hexadecimal digit, or -1.
struct hexTable {
  int8_t v[256];
  constexpr hexTable() : v() {
    for (int c = 0; c < 256; c++) v[c] = int8_t(hexDigit(char(c)));
  }
};
constexpr hexTable hexOf;

// Each 8-bit channel value as the colour reader gives it, v / 255 (constant, so colours read
// while other files start up find it filled).
struct unitTable {
  float v[256];
  constexpr unitTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = float(i) / 255.f;
  }
};
constexpr unitTable unitOf;

rgba readColor(const std::string& s) {
  const rgba black{0, 0, 0, 1};
  if (s.size() >= 7 && s[0] == '#') {
    // Painters name colours this way every draw: the six digits are read without a branch each.
    uint32_t n = 0;
    int bad = 0;
    for (int i = 1; i <= 6; i++) {
      int d = hexOf.v[uint8_t(s[size_t(i)])];
      bad |= d;
      n = n * 16 + uint32_t(d & 15);
    }
    if (bad < 0) n = 0;
    return {unitOf.v[(n >> 16) & 255], unitOf.v[(n >> 8) & 255], unitOf.v[n & 255], 1};
  }
  if (s.size() >= 5 && s.compare(0, 5, "rgba(") == 0) {
    std::string body = s.substr(5);
    if (!body.empty() && body.back() == ')') body.pop_back();
    std::array<double, 4> v{};
    int parts = 0;
    size_t from = 0;
    while (true) {
      size_t comma = body.find(',', from);
      std::string part = body.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      if (parts < 4) v[size_t(parts)] = number(part);
      parts++;
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (parts != 4) return black;
    return {float(v[0]) / 255.f, float(v[1]) / 255.f, float(v[2]) / 255.f, float(v[3])};
  }
  return black;
}

// Largest arc step for a device radius: a chord strays at most 0.2 device pixels. Kept in a
// small direct-mapped table, since painters draw the same few radii every frame.
double arcStep(double R) {
  struct entry {
    double r = -1, step = 0;
  };
  static std::array<entry, 256> table;
  uint64_t bits;
  std::memcpy(&bits, &R, sizeof bits);
  entry& e = table[size_t((bits * K) >> 56)];
  if (e.r == R) return e.step;
  double err = std::min(0.9, 0.2 / R);
  e.r = R;
  e.step = 2 * (pi / 2 - std::asin(1 - err));
  return e.step;
}

// Unit-circle points of an arc subdivision, (cos, sin) of a0 + j * s / n for j = 0..n. Painters
// draw the same corners and circles every frame, so the tables are kept (direct-mapped).
const std::vector<pt>& unitArc(double a0, double s, int n) {
  struct entry {
    double a0 = 0, s = 0;
    int n = -1;
    std::vector<pt> cs;
  };
  static std::array<entry, 128> table;
  uint64_t b0, b1;
  std::memcpy(&b0, &a0, sizeof b0);
  std::memcpy(&b1, &s, sizeof b1);
  uint64_t h = ((b0 * K) ^ (b1 * 0xC2B2AE3D27D4EB4Full) ^ uint64_t(n)) * K;
  entry& e = table[size_t(h >> 57)];
  if (e.n == n && e.a0 == a0 && e.s == s) return e.cs;
  e.a0 = a0;
  e.s = s;
  e.n = n;
  e.cs.resize(size_t(n) + 1);
  for (int j = 0; j <= n; j++) {
    double a = a0 + j * s / n;
    e.cs[size_t(j)] = {std::cos(a), std::sin(a)};
  }
  return e.cs;
}

uint64_t clipKey(const devBox& c) {
  return (uint64_t(c.x0) << 48) | ((uint64_t(c.y0) & 0xFFFF) << 32) |
         ((uint64_t(c.x1) & 0xFFFF) << 16) | (uint64_t(c.y1) & 0xFFFF);
}

}  // namespace

rgba parseColor(const std::string& s) {
  if (s.size() >= 7 && s[0] == '#') {
    // Painters name a few colours over and over: the first eight bytes (the seventh character
    // and the terminator at the least) key a small direct-mapped table of what they read as.
    struct entry {
      uint64_t key = 0;  // never a text's bytes, which start with '#'
      rgba c;
    };
    static std::array<entry, 64> table;
    uint64_t key;
    std::memcpy(&key, s.c_str(), sizeof key);
    entry& e = table[size_t((key * K) >> 58)];
    if (e.key != key) e = {key, readColor(s)};
    return e.c;
  }
  auto& cache = colorCache();
  auto it = cache.find(s);
  if (it != cache.end()) return it->second;
  rgba c = readColor(s);
  if (cache.size() > 4096) cache.clear();
  cache.emplace(s, c);
  return c;
}

uint64_t sigVerts(uint64_t h, const plat::Vertex* v, size_t n) {
  auto byte = [](float c) { return uint64_t(truncI(double(c * 255.f + 0.5f))) & 0xFF; };
  for (size_t i = 0; i < n; i++) {
    uint64_t X = uint64_t(truncI(double(v[i].x * 16.f + 0.5f))) & 0xFFFFFFFFull;
    uint64_t Y = uint64_t(truncI(double(v[i].y * 16.f + 0.5f))) & 0xFFFFFFFFull;
    uint64_t p = X | (Y << 32);
    uint64_t q = byte(v[i].r) | (byte(v[i].g) << 8) | (byte(v[i].b) << 16) | (byte(v[i].a) << 24);
    uint64_t t = (h ^ p) * K;
    h = (t ^ (t >> 31) ^ q) * K;
  }
  return h;
}

// ---- the context record ----

Ctx::Ctx() { atlas::enroll(this); }
Ctx::~Ctx() { atlas::leave(this); }

std::unique_ptr<Ctx> newCtx() { return std::make_unique<Ctx>(); }

screenFrame::screenFrame(Ctx& ctx) : c(ctx) {
  c.flush();
  plat::screenFrameBegin();
}

// Out of memory while the frame's last triangles are recorded, they are lost, not the program:
// an exception leaving a destructor ends the process past every failure guard.
screenFrame::~screenFrame() {
  try {
    c.flush();
  } catch (...) {
    c.vs.clear();
    c.is.clear();
    c.lv0 = c.li0 = 0;
  }
  try {
    plat::screenFrameEnd();
  } catch (...) {
  }
}

void Ctx::begin(plat::Image& target) {
  flush();
  screen = &target;
  sw = target.width();
  sh = target.height();
  clip = {0, 0, sw, sh};
  stack.clear();
  k = 1;
  tx = ty = 0;
}

void Ctx::beginSize(int w, int h) {
  flush();
  screen = nullptr;
  sw = std::max(0, w);
  sh = std::max(0, h);
  clip = {0, 0, sw, sh};
  stack.clear();
  k = 1;
  tx = ty = 0;
}

void Ctx::retarget(plat::Image& target) {
  flush();
  screen = &target;
  sw = target.width();
  sh = target.height();
  clip = {0, 0, sw, sh};
}

void Ctx::reset() {
  LineWidth = 1;
  LineCap = "butt";
  LineJoin = "miter";
  TextAlign = "left";
  Font = defaultFont;
}

// ---- clipping and saved state ----

void Ctx::setClip(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  devBox c{std::max<int64_t>(x0, 0), std::max<int64_t>(y0, 0), std::min(x1, sw), std::min(y1, sh)};
  if (c == clip) return;
  flush();
  clip = c;
}

plat::ClipRect Ctx::clipRect() const {
  if (clip.empty()) return {0, 0, 0, 0};
  return {int(clip.x0), int(clip.y0), int(clip.x1 - clip.x0), int(clip.y1 - clip.y0)};
}

void Ctx::ClipRect(double x, double y, double w, double h) {
  int64_t x0 = truncI(std::floor(k * x + tx + 0.001)), x1 = truncI(std::ceil(k * (x + w) + tx - 0.001));
  int64_t y0 = truncI(std::floor(k * y + ty + 0.001)), y1 = truncI(std::ceil(k * (y + h) + ty - 0.001));
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  setClip(std::max(x0, clip.x0), std::max(y0, clip.y0), std::min(x1, clip.x1), std::min(y1, clip.y1));
}

void Ctx::Save() {
  stack.push_back({clip, FillStyle, StrokeStyle, LineWidth, LineCap, LineJoin, TextAlign, Font, k,
                   tx, ty});
}

void Ctx::Restore() {
  if (stack.empty()) return;
  ctxState s = std::move(stack.back());
  stack.pop_back();
  if (!(s.clip == clip)) {
    flush();
    clip = s.clip;
  }
  FillStyle = std::move(s.fill);
  StrokeStyle = std::move(s.stroke);
  LineWidth = s.lw;
  LineCap = std::move(s.lineCap);
  LineJoin = std::move(s.join);
  TextAlign = std::move(s.align);
  Font = s.font;
  k = s.k;
  tx = s.tx;
  ty = s.ty;
}

// ---- the batch ----

plat::Vertex* Ctx::grow(size_t n) { return vs.grow(n); }

uint32_t Ctx::vert(double x, double y, float r, float g, float b, float a, float f) {
  uint32_t i = uint32_t(vs.size());
  putV(*this, *grow(1), x, y, rgba{r, g, b, a}, f);
  return i;
}

// Counts the whole batch: text folds the batch into the signature as it goes (`lv0`), but its
// vertices stay in the batch until the flush.
void Ctx::room() {
  if (vs.size() > flushAt) flush();
}

void Ctx::foldBatch() {
  if (is.size() == li0) return;
  if (sigOn) {
    uint64_t h = sigMix(sig, clipKey(clip));
    h = sigVerts(h, vs.data() + lv0, vs.size() - lv0);
    uint64_t base = lv0;
    size_t i = li0;
    for (; i + 1 < is.size(); i += 2)
      h = sigMix(h, (uint64_t(is[i]) - base) | ((uint64_t(is[i + 1]) - base) << 32));
    if (i < is.size()) h = sigMix(h, uint64_t(is[i]) - base);
    sig = h;
  }
  lv0 = vs.size();
  li0 = is.size();
}

void Ctx::watchVerts(const plat::Vertex* v, size_t n) {
  if (watch.empty() || n == 0 || clip.empty()) return;
  float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
  for (size_t i = 1; i < n; i++) {
    x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
    y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
  }
  // The pixels the triangles may touch (their centres inside), within the clip.
  const double l = std::max(double(clip.x0), std::floor(double(x0))), r = std::min(double(clip.x1), std::ceil(double(x1)));
  const double t = std::max(double(clip.y0), std::floor(double(y0))), b = std::min(double(clip.y1), std::ceil(double(y1)));
  if (std::max(l, double(watch.x0)) < std::min(r, double(watch.x1)) &&
      std::max(t, double(watch.y0)) < std::min(b, double(watch.y1)))
    reached = true;
}

void Ctx::watchBatch() {
  if (!watch.empty() && vs.size() > watchFrom) watchVerts(vs.data() + watchFrom, vs.size() - watchFrom);
  watchFrom = vs.size();
}

void Ctx::flush() {
  foldBatch();
  if (!watch.empty()) watchBatch();
  watchFrom = 0;
  if (is.empty()) return;
  if (onFlush) onFlush(*this);
  if (screen && !clip.empty()) {
    const plat::Image* src = atlas::page(page);
    screen->drawTriangles(vs.data(), int(vs.size()), is.data(), int(is.size()), src,
                          plat::Blend::SourceOver, clipRect());
  }
  vs.clear();
  is.clear();
  lv0 = li0 = 0;
}

void Ctx::usePage(int p) {
  if (p == page) return;
  flush();
  page = p;
}

void Ctx::drawImage(const plat::Image& img, double dx, double dy, plat::Color scale,
                    plat::Blend blend) {
  flush();
  if (!watch.empty()) {
    const float x = float(dx), y = float(dy), w = float(img.width()), h = float(img.height());
    const plat::Vertex corners[2] = {{x, y, 0, 0, 1, 1, 1, 1}, {x + w, y + h, 0, 0, 1, 1, 1, 1}};
    watchVerts(corners, 2);
  }
  if (screen && !clip.empty()) screen->drawImage(img, dx, dy, scale, blend, clipRect());
}

// ---- rectangles ----

void Ctx::devRect(double x0, double y0, double x1, double y1, const rgba& c) {
  double L = std::min(x0, x1), R = std::max(x0, x1), T = std::min(y0, y1), B = std::max(y0, y1);
  if (R < double(clip.x0) - 1 || L > double(clip.x1) + 1 || B < double(clip.y0) - 1 ||
      T > double(clip.y1) + 1)
    return;
  room();
  const double l = roundD(L), r = roundD(R), t = roundD(T), m = roundD(B);
  if (std::fabs(L - l) <= 0.002 && std::fabs(R - r) <= 0.002 && std::fabs(T - t) <= 0.002 &&
      std::fabs(B - m) <= 0.002) {
    wholeQuad(*this, l, t, r, m, c);
    return;
  }
  uint32_t b = uint32_t(vs.size());
  float f = 1;
  // One axis: inner and outer edges of the ramp, and the alpha of a sliver.
  auto axis = [&f](double lo, double hi, double& in0, double& in1, double& out0, double& out1) {
    if (nearWhole(lo) && nearWhole(hi)) {
      in0 = out0 = lo;
      in1 = out1 = hi;
      return;
    }
    double w = hi - lo;
    if (w >= 1) {
      in0 = lo + 0.5;
      in1 = hi - 0.5;
    } else {
      in0 = in1 = (lo + hi) / 2;
      f *= float(w);
    }
    out0 = lo - 0.5;
    out1 = hi + 0.5;
  };
  double il, ir, ol, orr, it, ib, ot, ob;
  axis(L, R, il, ir, ol, orr);
  axis(T, B, it, ib, ot, ob);
  plat::Vertex* v = grow(8);
  const __m128 in = flatColor(c, f), out = flatColor(c, 0);
  const bool grad = gradOn;
  putPair(*this, grad, v[0], _mm_setr_pd(il, it), c, f, in);
  putPair(*this, grad, v[1], _mm_setr_pd(ir, it), c, f, in);
  putPair(*this, grad, v[2], _mm_setr_pd(ir, ib), c, f, in);
  putPair(*this, grad, v[3], _mm_setr_pd(il, ib), c, f, in);
  putPair(*this, grad, v[4], _mm_setr_pd(ol, ot), c, 0, out);
  putPair(*this, grad, v[5], _mm_setr_pd(orr, ot), c, 0, out);
  putPair(*this, grad, v[6], _mm_setr_pd(orr, ob), c, 0, out);
  putPair(*this, grad, v[7], _mm_setr_pd(ol, ob), c, 0, out);
  alignas(16) static constexpr uint32_t tris[32] = {0, 1, 2, 0, 2, 3, 4, 5, 1, 4, 1, 0, 5, 6, 2, 5,
                                                    2, 1, 6, 7, 3, 6, 3, 2, 7, 4, 0, 7, 0, 3, 0, 0};
  uint32_t* w = is.grow(30);
  const __m128i at = _mm_set1_epi32(int(b));
  for (int i = 0; i < 28; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i),
                     _mm_add_epi32(at, _mm_load_si128(reinterpret_cast<const __m128i*>(tris + i))));
  w[28] = b + tris[28];
  w[29] = b + tris[29];
}

void Ctx::FillRect(double x, double y, double w, double h) {
  devRect(k * x + tx, k * y + ty, k * (x + w) + tx, k * (y + h) + ty, parseColor(FillStyle));
}

void Ctx::StrokeRect(double x, double y, double w, double h) {
  pts.clear();
  pts.push_back({x, y});
  pts.push_back({x + w, y});
  pts.push_back({x + w, y + h});
  pts.push_back({x, y + h});
  strokePoly(pts, true, StrokeStyle);
}

// ---- paths ----

subpath& Ctx::newSub() {
  if (pathLen < path.size()) {
    subpath& s = path[pathLen++];
    s.p.clear();
    s.closed = false;
    return s;
  }
  path.emplace_back();
  pathLen++;
  return path.back();
}

void Ctx::MoveTo(double x, double y) { newSub().p.push_back({x, y}); }

void Ctx::LineTo(double x, double y) {
  subpath* s = lastSub();
  if (s && !s->closed)
    s->p.push_back({x, y});
  else
    newSub().p.push_back({x, y});
}

void Ctx::ClosePath() {
  if (subpath* s = lastSub()) s->closed = true;
}

void Ctx::Rect(double x, double y, double w, double h) {
  subpath& s = newSub();
  s.p.push_back({x, y});
  s.p.push_back({x + w, y});
  s.p.push_back({x + w, y + h});
  s.p.push_back({x, y + h});
  s.closed = true;
}

std::vector<pt>& Ctx::arcPts(std::vector<pt>& list, double cx, double cy, double r, double a0,
                             double a1) {
  double s = std::clamp(a1 - a0, -2 * pi, 2 * pi);
  if (!(s == s)) s = 0;
  double R = std::max(k * r, 0.5);
  if (!(R == R)) R = 0.5;
  double n0 = -floorD(-(std::fabs(s) / arcStep(R)));  // the ceiling
  int n = int(std::clamp(n0 == n0 ? n0 : 4.0, 4.0, 400.0));
  if (list.capacity() - list.size() < size_t(n) + 1) {
    std::vector<pt> grown;
    grown.reserve(list.size() + size_t(n) + 65);
    grown.assign(list.begin(), list.end());
    list.swap(grown);
  }
  for (const pt& u : unitArc(a0, s, n)) list.push_back({cx + r * u.x, cy + r * u.y});
  return list;
}

void Ctx::Arc(double cx, double cy, double r, double a0, double a1) {
  if (r < 0) r = 0;
  subpath* s = lastSub();
  if (!s || s->closed) s = &newSub();
  arcPts(s->p, cx, cy, r, a0, a1);
  if (std::fabs(a1 - a0) >= 2 * pi - 1e-9 && s->p.size() > 1) {
    pt f = s->p.front(), l = s->p.back();
    if (std::hypot(f.x - l.x, f.y - l.y) <= 1e-6) {
      s->p.pop_back();
      s->closed = true;
    }
  }
}

void Ctx::QuadraticCurveTo(double cpx, double cpy, double x, double y) {
  if (!pathLen) newSub().p.push_back({cpx, cpy});
  subpath& s = path[pathLen - 1];
  pt p0 = s.p.empty() ? pt{cpx, cpy} : s.p.back();
  for (int i = 1; i <= 16; i++) {
    double t = i / 16.0, u = 1 - t;
    s.p.push_back({u * u * p0.x + 2 * u * t * cpx + t * t * x, u * u * p0.y + 2 * u * t * cpy + t * t * y});
  }
}

void Ctx::RoundRect(double x, double y, double w, double h, double r) {
  double q = std::min({r, w / 2, h / 2});
  if (!(q > 0)) {
    Rect(x, y, w, h);
    return;
  }
  subpath& s = newSub();
  arcPts(s.p, x + w - q, y + q, q, -pi / 2, 0);
  arcPts(s.p, x + w - q, y + h - q, q, 0, pi / 2);
  arcPts(s.p, x + q, y + h - q, q, pi / 2, pi);
  arcPts(s.p, x + q, y + q, q, pi, 3 * pi / 2);
  s.closed = true;
}

void Ctx::Stroke() {
  for (size_t i = 0; i < pathLen; i++) strokePoly(path[i].p, path[i].closed, StrokeStyle);
}

void Ctx::Fill() {
  rgba c = parseColor(FillStyle);
  for (size_t i = 0; i < pathLen; i++) fillPoly(path[i].p, c.r, c.g, c.b, c.a);
}

namespace {

// Appends device points to `out` through `m` (its slots already there), dropping each point
// within 1e-4 of the one kept before it in both coordinates.
struct devWriter {
  pt* o;
  size_t m = 0;
  __m128d K, T;
  void put(__m128d user) {
    const __m128d d = _mm_add_pd(_mm_mul_pd(user, K), T);
    if (m) {
      const __m128d mag = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
      const __m128d diff = _mm_and_pd(_mm_sub_pd(d, loadPt(o[m - 1])), mag);
      if (_mm_movemask_pd(_mm_cmple_pd(diff, _mm_set1_pd(1e-4))) == 3) return;
    }
    storePt(o[m++], d);
  }
  // A point known to lie beyond 1e-4 of the one before it.
  void putApart(__m128d user) { storePt(o[m++], _mm_add_pd(_mm_mul_pd(user, K), T)); }
};

// Both device edges of a box's axis inside the range where its outline's arithmetic stays exact
// enough for `roundRectDev`'s shortcut; false for NaN.
inline bool plainSpan(double a, double b) { return std::fabs(a) < 16384 && std::fabs(b) < 16384; }

[[gnu::noinline]] void devGrow(std::vector<pt>& t, size_t n) {
  if (t.capacity() < n) {
    std::vector<pt> fresh;
    fresh.reserve(2 * n + 64);
    t.swap(fresh);
  }
  t.resize(n);
}

// Room for n points in the scratch list, which keeps its storage from call to call.
inline devWriter devStart(Ctx& c, size_t n) {
  std::vector<pt>& t = c.tmp;
  if (t.size() < n) devGrow(t, n);
  return {t.data(), 0, _mm_set1_pd(c.k), _mm_setr_pd(c.tx, c.ty)};
}

std::vector<pt>& devEnd(Ctx& c, const devWriter& w) {
  c.tmp.resize(w.m);
  return c.tmp;
}

}  // namespace

std::vector<pt>& Ctx::dev(const std::vector<pt>& p) {
  devWriter w = devStart(*this, p.size());
  for (const pt& q : p) w.put(loadPt(q));
  return devEnd(*this, w);
}

std::vector<pt>& roundRectDev(Ctx& c, double x, double y, double w, double h, double r, bool* plain) {
  if (plain) *plain = false;
  const double q = std::min({r, w / 2, h / 2});
  if (!(q > 0)) {
    const pt p[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    devWriter o = devStart(c, 4);
    for (const pt& u : p) o.put(loadPt(u));
    return devEnd(c, o);
  }
  // The corners as `RoundRect` adds them, each an arc through `arcPts`: its sweep, its count of
  // segments for the device radius, and its unit points.
  struct corner {
    double a0, s;
  };
  static const std::array<corner, 4> corners = [] {
    const double a[5] = {-pi / 2, 0, pi / 2, pi, 3 * pi / 2};
    std::array<corner, 4> cs;
    for (int i = 0; i < 4; i++) cs[size_t(i)] = {a[i], std::clamp(a[i + 1] - a[i], -2 * pi, 2 * pi)};
    return cs;
  }();
  // Unit points of the small counts, kept per corner; larger counts come from `unitArc`.
  static std::array<std::array<std::vector<pt>, 61>, 4> kept;
  // A quarter arc up to a device radius of 10 takes the least count, 4: the step there is at
  // least 0.4006, above a quarter of the sweep (0.3927), and it only grows as the radius shrinks.
  static const bool quarters = std::all_of(corners.begin(), corners.end(),
                                           [](const corner& k) { return std::fabs(k.s) <= 1.5708; });
  double R = std::max(c.k * q, 0.5);
  if (!(R == R)) R = 0.5;
  const bool least = quarters && R <= 10;
  if (least && c.k * q >= 0.01 && plainSpan(c.k * x + c.tx, c.k * (x + w) + c.tx) &&
      plainSpan(c.k * y + c.ty, c.k * (y + h) + c.ty)) {
    // Most boxes of a page: four segments a corner, a device radius of at least 0.01, on a
    // positive scale, well inside the device range. Two points of one arc then lie at least
    // 0.0027 apart on one axis, far beyond the 1e-4 within which a point is dropped, so only the
    // first point of each corner is tested. Every turn of the outline goes the same way by at
    // least sin(pi/16) times its two edges (at least 7e-8, each edge above 1e-4 once dropping is
    // done; the turn test's tolerance is 1e-9), and the coordinates stay small enough that the
    // area's rounding cannot reach its sign: the outline is convex and positively oriented.
    static const std::array<std::array<pt, 5>, 4> u4 = [] {
      std::array<std::array<pt, 5>, 4> t;
      for (size_t i = 0; i < 4; i++) {
        const std::vector<pt>& u = unitArc(corners[i].a0, corners[i].s, 4);
        std::copy(u.begin(), u.end(), t[i].begin());
      }
      return t;
    }();
    const double cx[4] = {x + w - q, x + w - q, x + q, x + q};
    const double cy[4] = {y + q, y + h - q, y + h - q, y + q};
    devWriter o = devStart(c, 20);
    const __m128d Q = _mm_set1_pd(q);
    for (size_t i = 0; i < 4; i++) {
      const __m128d C = _mm_setr_pd(cx[i], cy[i]);
      const pt* u = u4[i].data();
      o.put(_mm_add_pd(C, _mm_mul_pd(Q, loadPt(u[0]))));
      for (size_t j = 1; j <= 4; j++) o.putApart(_mm_add_pd(C, _mm_mul_pd(Q, loadPt(u[j]))));
    }
    if (plain) *plain = true;
    return devEnd(c, o);
  }
  const double step = least ? 0 : arcStep(R);
  int ns[4];
  size_t total = 0;
  for (size_t i = 0; i < 4; i++) {
    if (least) {
      ns[i] = 4;
    } else if (i && corners[i].s == corners[i - 1].s) {
      ns[i] = ns[i - 1];
    } else {
      double n0 = -floorD(-(std::fabs(corners[i].s) / step));  // the ceiling
      ns[i] = int(std::clamp(n0 == n0 ? n0 : 4.0, 4.0, 400.0));
    }
    total += size_t(ns[i]) + 1;
  }
  const double cx[4] = {x + w - q, x + w - q, x + q, x + q};
  const double cy[4] = {y + q, y + h - q, y + h - q, y + q};
  devWriter o = devStart(c, total);
  const __m128d Q = _mm_set1_pd(q);
  for (size_t i = 0; i < 4; i++) {
    const int n = ns[i];
    const pt* u;
    if (n <= 64) {
      std::vector<pt>& v = kept[i][size_t(n - 4)];
      if (v.empty()) v = unitArc(corners[i].a0, corners[i].s, n);
      u = v.data();
    } else {
      u = unitArc(corners[i].a0, corners[i].s, n).data();
    }
    const __m128d C = _mm_setr_pd(cx[i], cy[i]);
    for (int j = 0; j <= n; j++) o.put(_mm_add_pd(C, _mm_mul_pd(Q, loadPt(u[j]))));
  }
  return devEnd(c, o);
}

}  // namespace ui
