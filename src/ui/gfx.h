// The 2D drawing context: canvas-like painting turned into batched, anti-aliased triangles.
//
// Design note. Every painter draws through a `Ctx`. Shapes are converted to device pixels
// (device = k * user + translation) and appended as coloured triangles to one batch; edges off
// the pixel grid get a one-pixel fringe whose outer vertices have alpha 0, so anti-aliasing is
// geometry and the engine only interpolates colours. Text is drawn from a shared glyph atlas
// (fonts.cpp): glyph quads go into the same batch, and every triangle samples the atlas page
// the batch is bound to (shapes sample a white block that each page keeps at its corner). So a
// batch reaches the engine as one indexed-triangle draw, and only a change of clip rectangle, of
// atlas page or of target, an explicit `flush`, or the end of the frame ends it.
//
// The draw signature. While `sigOn` is set, everything drawn is folded into `sig` so that the
// frame painter can recognise an unchanged layer. The fold follows the batches a painter asked
// for, not the engine draws: drawing text closes the signed part of the batch exactly as a flush
// would (clip key, vertices, indices counted from the part's first vertex), then folds the text
// itself; glyph quads are never folded. Equal drawing thus gives equal signatures however the
// triangles were merged, and moving a vertex by 1/16 device pixel or changing a colour by one
// 8-bit step changes the signature.
//
// Files: gfx.cpp (colours, clipping, state, batch, signature, rectangles, paths), poly.cpp
// (filling and stroking), fonts.cpp (faces, shaping, caches, text), atlas.cpp (the glyph atlas),
// skin.cpp (shading by skin); kit.h holds the palette that painters take their colours from.
// Main thread only, under the interface lock; nothing here is locked.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "plat/plat.h"
#include "ui/ui.h"

namespace ui {

// A colour as four floats, nominally 0..1 but never clamped; straight alpha.
struct rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const rgba&) const = default;
};

// Reads "#rrggbb" (later characters ignored) and "rgba(r, g, b, a)" with channels 0..255 and
// alpha 0..1; anything else is opaque black. Cached per text.
rgba parseColor(const std::string& s);

// A text style. `Med` picks the Medium face unless `Mono` is set; everything else is Regular.
struct Font {
  bool Mono = false;
  double Size = 11;     // interface pixels
  double Spacing = 0;   // extra advance per character, as a fraction of Size
  bool Med = false;
  bool operator==(const Font&) const = default;
};
// Regular at 11 pixels: what a context starts with and `reset` restores.
extern const Font defaultFont;

struct subpath {
  std::vector<pt> p;
  bool closed = false;
};

// A rectangle of whole device pixels; the maximum edges are exclusive.
struct devBox {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const devBox&) const = default;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct ctxState {
  devBox clip;
  std::string fill, stroke;
  double lw = 1;
  std::string lineCap, join, align;
  Font font;
  double k = 1, tx = 0, ty = 0;
};

// Shapes flush the batch first when it holds more vertices than this.
constexpr size_t flushAt = 60000;

// A growable list of plain records that `grow` extends without initialising, since every new
// element is written at once; its storage is kept across `clear`.
template <class T>
class batchList {
 public:
  batchList() = default;
  batchList(const batchList&) = delete;
  batchList& operator=(const batchList&) = delete;
  ~batchList() { ::operator delete(p); }
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  size_t capacity() const { return cap; }
  T* data() { return p; }
  const T* data() const { return p; }
  T& operator[](size_t i) { return p[i]; }
  const T& operator[](size_t i) const { return p[i]; }
  T* begin() { return p; }
  T* end() { return p + n; }
  const T* begin() const { return p; }
  const T* end() const { return p + n; }
  T& back() { return p[n - 1]; }
  void clear() { n = 0; }
  // Room for k more elements at the end, left unwritten; returns the first of them.
  T* grow(size_t k) {
    if (n + k > cap) reserve(std::max(cap * 2, n + k + 1024));
    T* r = p + n;
    n += k;
    return r;
  }
  void push_back(const T& v) { *grow(1) = v; }
  void resize(size_t k) {
    if (k > n) grow(k - n);
    n = k;
  }
  void reserve(size_t k) {
    if (k <= cap) return;
    T* q = static_cast<T*>(::operator new(k * sizeof(T)));
    if (n) std::memcpy(static_cast<void*>(q), static_cast<const void*>(p), n * sizeof(T));
    ::operator delete(p);
    p = q;
    cap = k;
  }

 private:
  static_assert(std::is_trivially_copyable_v<T>);
  T* p = nullptr;
  size_t n = 0, cap = 0;
};

struct Ctx {
  plat::Image* screen = nullptr;  // the target; null draws nowhere (batches still form)
  devBox clip;
  double k = 1, tx = 0, ty = 0;
  std::string FillStyle, StrokeStyle;
  double LineWidth = 1;
  std::string LineCap = "butt";    // "butt", "square" or "round"
  std::string LineJoin = "miter";  // kept and restored; strokes always mitre
  std::string TextAlign = "left";  // "left", "center" or "right"
  ui::Font Font = defaultFont;
  // The current path: the first `pathLen` slots; the slots after them keep their storage.
  std::vector<subpath> path;
  size_t pathLen = 0;
  std::vector<ctxState> stack;
  batchList<plat::Vertex> vs;
  batchList<uint32_t> is;
  std::vector<pt> tmp, tmp2;
  bool gradOn = false;
  double gy0 = 0, gy1 = 0;
  rgba gc0, gc1;
  bool sigOn = false;
  bool live = false;  // a painter drew what the signature cannot see
  uint64_t sig = 0;
  // Watches every batch just before it goes to the engine (tests and benchmarks).
  std::function<void(const Ctx&)> onFlush;
  // While `watch` is not empty, what is drawn from vertex `watchFrom` of the batch on (and every
  // batch and image after it) is checked against it: `reached` tells whether any of it, within
  // its clip, fell inside. The page painter watches what it paints after a panel it leaves out.
  devBox watch;
  size_t watchFrom = 0;
  bool reached = false;

  Ctx();
  ~Ctx();
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // Binds the context to a target for a frame: clip to its bounds, empty stack, identity
  // transform. `beginSize` binds to no image of the given size (drawing is only batched).
  void begin(plat::Image& target);
  void beginSize(int w, int h);
  // Flushes and points the context at another target without touching the state.
  void retarget(plat::Image& target);
  void reset();

  void setClip(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
  void setTransform(double scale, double x, double y) {
    k = scale;
    tx = x;
    ty = y;
  }
  void ClipRect(double x, double y, double w, double h);
  void ClearRect(double, double, double, double) {}
  void Save();
  void Restore();

  // Appends one vertex (device pixels); returns its index. Does not test the flush threshold.
  uint32_t vert(double x, double y, float r, float g, float b, float a, float f);
  // Flushes when the batch holds more than `flushAt` vertices; painters that build their own
  // triangles call it once before adding them.
  void room();
  void devRect(double x0, double y0, double x1, double y1, const rgba& c);
  void FillRect(double x, double y, double w, double h);
  void StrokeRect(double x, double y, double w, double h);

  void BeginPath() { pathLen = 0; }
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void ClosePath();
  void Rect(double x, double y, double w, double h);
  void Arc(double cx, double cy, double r, double a0, double a1);
  std::vector<pt>& arcPts(std::vector<pt>& list, double cx, double cy, double r, double a0,
                          double a1);
  void QuadraticCurveTo(double cpx, double cpy, double x, double y);
  void RoundRect(double x, double y, double w, double h, double r);
  void Stroke();
  void Fill();
  // The points in device pixels, near-duplicates dropped; valid until the next call.
  std::vector<pt>& dev(const std::vector<pt>& p);
  void flush();

  // Polygons (poly.cpp).
  void fillPoly(const std::vector<pt>& p, float r, float g, float b, float a);
  void strokePoly(const std::vector<pt>& p, bool closed, const std::string& color);
  void fillBand(const std::vector<pt>& p, bool vertical, const std::string& color, double bx,
                double by);
  void circleFill(const std::string& color, double cx, double cy, double r);
  void circleStroke(const std::string& color, double cx, double cy, double r, double width);
  void box(const std::string& fill, const std::string& stroke, double x, double y, double w,
           double h, double r);
  void fringe(const std::vector<pt>& d, rgba c, double o, double inset, double outset);
  void earClip(const std::vector<pt>& d, rgba c, double o);

  // Text (fonts.cpp).
  void drawText(const std::string& s, const ui::Font& f, const std::string& color,
                const std::string& align, double x, double y);
  void FillText(const std::string& s, double x, double y);
  void domText(const std::string& s, const ui::Font& f, const std::string& color,
               const std::string& align, double x, double y, double w, double h);
  // Draws an image directly (above the batch so far), clipped; `live` is the painter's call.
  void drawImage(const plat::Image& img, double dx, double dy, plat::Color scale = {1, 1, 1, 1},
                 plat::Blend blend = plat::Blend::SourceOver);

  // Shading by the current skin (skin.cpp).
  void bev(const std::string& light, const std::string& dark, double x, double y, double w,
           double h);
  void fillGrad(const std::string& top, const std::string& bottom, double x, double y, double w,
                double h, double r);
  void shade(double x, double y, double w, double h);
  void raise(const std::string& top, const std::string& bottom, const std::string& outline,
             double x, double y, double w, double h, double r);
  void up(const std::string& outline, double x, double y, double w, double h, double r);
  void pad(const std::string& outline, double x, double y, double w, double h, double r);
  void cap(const std::string& color, double x, double y, double w, double h, double r);
  void down(const std::string& outline, double x, double y, double w, double h, double r);
  void ghost(double x, double y, double w, double h, double r);
  void screwAt(double x, double y, double angle);
  void plate(const std::string& kind, double x, double y, double w, double h, double r);
  void pop(double x, double y, double w, double h, double r);
  void rule(double x, double y, double w);
  void scrollShade(const El& e);

  // The clip as the engine takes it.
  plat::ClipRect clipRect() const;

  // The rest is for the drawing files themselves.
  subpath& newSub();
  subpath* lastSub() { return pathLen ? &path[pathLen - 1] : nullptr; }
  plat::Vertex* grow(size_t n);
  void foldBatch();
  void usePage(int p);
  // Checks n vertices drawn within the clip against `watch`; `watchBatch` the batch from
  // `watchFrom` on.
  void watchVerts(const plat::Vertex* v, size_t n);
  void watchBatch();
  std::vector<pt> pts;         // points of the shapes built here (rectangle outlines, lines)
  std::vector<uint32_t> work;  // the ear clipper's working list
  std::vector<pt> dirs;        // unit directions of a polygon's edges
  int page = 0;      // the atlas page the batch samples
  size_t lv0 = 0;    // first vertex the signature has not folded
  size_t li0 = 0;    // first index the signature has not folded
  int64_t sw = 0, sh = 0;  // bounds of the bound target
};

std::unique_ptr<Ctx> newCtx();

// One damage-limited frame of the screen (plat::screenFrameBegin): what the context draws while
// it lives reaches the screen only on the tiles where it differs from the last frame. A frame
// paints what it shows from an opaque background up.
struct screenFrame {
  explicit screenFrame(Ctx& c);
  ~screenFrame();
  screenFrame(const screenFrame&) = delete;
  screenFrame& operator=(const screenFrame&) = delete;
  Ctx& c;
};

// Folds vertices into a signature as a flush does.
uint64_t sigVerts(uint64_t h, const plat::Vertex* v, size_t n);
// One mixing step of the signature.
inline uint64_t sigMix(uint64_t h, uint64_t x) {
  h = (h ^ x) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 31);
}

// The unit vector, or (0, 0) for a length below 1e-9.
inline pt norm(double x, double y) {
  double l = std::sqrt(x * x + y * y);
  if (l < 1e-9) return {0, 0};
  double inv = 1 / l;
  return {x * inv, y * inv};
}

// ---- fonts and text (fonts.cpp) ----

struct Face;
using FaceP = std::shared_ptr<Face>;

// One glyph of a shaped run. x, y place the glyph's origin (on the baseline) relative to the run
// origin at the top-left of the line box, device pixels; the pen moves by `step` after it.
struct glyphRec;
struct runGlyph {
  uint32_t gid = 0;
  bool ink = false;  // false for glyphs without an image (a space)
  double x = 0, y = 0, step = 0;
  bool colored = false;
  glyphRec* rec = nullptr;  // the face's images of this glyph (the run keeps its face alive)
};

// Reads both built-in faces. "" on success, else "jetbrains mono regular: " and the reason; a
// broken Medium face is replaced by Regular.
std::string loadFonts();
// Loads the faces from other bytes instead, emptying every cache (tests of broken data).
std::string loadFontsFrom(const uint8_t* regular, size_t nregular, const uint8_t* medium,
                          size_t nmedium);
// The cached face for the font's weight at a device size (quantised to 1/8 pixel); null for a
// size that rounds to nothing.
FaceP faceF(const Font& f, double px);
// Text width in interface pixels (cached).
double textW(const std::string& s, const Font& f);
// The shaped glyphs of a text (cached).
const std::vector<runGlyph>& runOf(const FaceP& fc, const std::string& s, bool spaced,
                                   double extra);
// Ascent and descent in interface pixels (descent positive).
std::pair<double, double> fontMetrics(const Font& f);
// The face's pixel size.
double faceSize(const Face& fc);
// Code points of a UTF-8 text; a byte that starts no valid sequence counts as one.
size_t utf8Count(const std::string& s);

}  // namespace ui
