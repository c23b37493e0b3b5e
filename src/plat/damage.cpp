// Damage-limited screen frames: the screen's draws recorded, hashed into tiles, compared with the
// last frame's and run only where tiles changed; batches kept from the last frame when their input
// is the same; the whole-frame check and the shown rectangles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "plat/internal.h"

namespace plat {
namespace detail {
namespace {

// The side of a hashed tile in pixels. Smaller tiles redraw less round what moves (a play line
// takes a column of them, a meter a few); a tile's column and row are a byte each in the folds,
// so a screen wider or taller than 256 tiles takes larger ones (`sideFor`).
int baseSide = 32;
int tileSide = 32;  // the side of the open frame's tiles
// More rectangles than this are merged: every draw that reaches a rectangle is one more call,
// while a merge takes in the tiles between them, which are drawn and shown again for nothing (a
// moving picture on one side of the page and meters on the other took in the page between).
constexpr size_t mostRects = 32;
// The rectangles shown since the last present, past which the window is shown whole.
constexpr size_t mostShown = 2 * mostRects;

// A growing list of plain records whose new elements are left unwritten: the recorder's lists
// are refilled every frame, and clearing or zeroing them would cost as much as the fill.
template <class T>
class List {
 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ~List() { ::operator delete(p); }
  size_t size() const { return n; }
  T* data() { return p; }
  T& operator[](size_t i) { return p[i]; }
  const T& operator[](size_t i) const { return p[i]; }
  void clear() { n = 0; }
  void swap(List& o) {
    std::swap(p, o.p);
    std::swap(n, o.n);
    std::swap(cap, o.cap);
  }
  void shrink(size_t k) { n = k < n ? k : n; }
  // Room for k more elements, unwritten; the first of them.
  T* grow(size_t k) {
    if (n + k > cap) {
      size_t c = std::max(cap * 2, n + k + 4096);
      T* q = static_cast<T*>(::operator new(c * sizeof(T)));
      if (n) std::memcpy(static_cast<void*>(q), static_cast<const void*>(p), n * sizeof(T));
      ::operator delete(p);
      p = q;
      cap = c;
    }
    T* r = p + n;
    n += k;
    return r;
  }

 private:
  T* p = nullptr;
  size_t n = 0, cap = 0;
};

struct Op {
  enum Kind : uint8_t { Tris, Copy, Fill };
  Kind kind = Tris;
  Blend blend = Blend::SourceOver;
  Impl* src = nullptr;     // a held root, or none
  SDL_Rect clip{}, box{};  // screen pixels: the draw's clip, and what it can touch inside it
  uint64_t hash = 0;
  uint32_t v0 = 0, nv = 0, i0 = 0, ni = 0;
  uint32_t u0 = 0;  // the first texture position, when textured
  uint32_t f0 = 0, nf = 0;  // its folds into the tile hashes, in `Recorder::folds`
  uint64_t key = 0;         // its input, when it may be kept for the next frame; else 0
  bool textured = false;
  SDL_Rect from{};
  SDL_FRect to{};
  uint8_t mod[4] = {};  // colour scale of a copy, colour of a fill
};

// One fold of a draw into the hashes of a run of tiles (first and last column and row, a byte
// each), as `tileOp` made it.
struct Fold {
  uint32_t at = 0;
  uint64_t h = 0;
};

// The last frame's batches of triangles, by their input: a batch drawn again from the same input
// is recorded again from here, its conversion and its tile folds with it, instead of being made
// again. Their data stays where it was recorded: the recorder's lists outlive the frame, and are
// compacted into the spare ones here when most of what they hold is no longer kept.
struct Kept {
  std::vector<Op> ops;
  List<float> xy, uv;
  List<SDL_Color> col;
  List<uint32_t> idx;
  List<uint64_t> vh;
  List<uint32_t> triTiles;
  List<Fold> folds;
  std::vector<uint64_t> keys;   // open addressing, 0 empty
  std::vector<uint32_t> which;  // the op of each key
  int tw = 0, th = 0;           // the tiles its folds were made for
  int64_t hits = 0, bad = 0;    // this frame's kept batches, and those unlike a fresh recording
};

// A part of a redrawn rectangle and the first draw that reaches it (those before are hidden under
// a draw that replaces its pixels).
struct Piece {
  SDL_Rect r{};
  uint32_t from = 0;
  size_t rect = 0;
};

struct Recorder {
  std::vector<Piece> pieces;
  std::vector<SDL_Rect> uncovered;  // the parts of a redrawn rectangle no cover has taken yet
  int depth = 0;
  bool open = false, early = false;
  uint64_t frame = 0;  // numbers the frames, so a root's `frameRef` names the one that samples it
  std::vector<Op> ops;
  List<float> xy, uv;
  List<SDL_Color> col;
  List<uint32_t> idx;
  List<uint64_t> vh;  // each recorded vertex's hash
  // Each recorded triangle's tiles (first and last column and row, a byte each; ~0 for none),
  // which rectangle each tile is redrawn in, and the triangles each rectangle takes of a batch.
  List<uint32_t> triTiles;
  List<Fold> folds;
  Kept kept;
  std::vector<int16_t> tileRect;
  std::vector<std::vector<uint32_t>> part;
  std::vector<uint32_t> partLast;
  // The tile hashes of the last drawn frame and the screen size they belong to.
  std::vector<uint64_t> last, cur;
  int lastW = 0, lastH = 0;
  int tw = 0, th = 0;  // the open frame's tiles across and down
  bool wholeNext = true;
  std::vector<uint8_t> hit;
  std::vector<SDL_Rect> rects;
  FrameDamage report;
  bool checkOn = false, checkSynced = false;
  std::unique_ptr<Image> checkImg;
  std::vector<uint8_t> pa, pb;
  std::vector<SDL_Rect> shown;
  bool shownWhole = true;
};

int sideFor(int w, int h) {
  int t = baseSide;
  while ((w + t - 1) / t > 256 || (h + t - 1) / t > 256) t *= 2;
  return t;
}

// The tiles of a screen of w x h; their hashes, and the batches kept for their folds, are of the
// tiles they were made for, and a change of side leaves none.
void sideOf(int w, int h);

Recorder& rec() {
  // Never destroyed: images that outlive main (static ones) still ask it at exit.
  static Recorder* r = new Recorder;
  return *r;
}

uint64_t uidCount = 0;

constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
constexpr uint64_t tileSeed = 0x243F6A8885A308D3ull;

inline uint64_t mix(uint64_t h, uint64_t x) {
  h = (h ^ x) * K;
  return h ^ (h >> 29);
}

uint64_t mixBytes(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, b + i, 8);
    h = mix(h, x);
  }
  uint64_t t = 0;
  std::memcpy(&t, b + i, n - i);
  return mix(h, t ^ (uint64_t(n) << 40));
}

uint64_t rectKey(const SDL_Rect& r) {
  return (uint64_t(uint16_t(r.x)) << 48) | (uint64_t(uint16_t(r.y)) << 32) |
         (uint64_t(uint16_t(r.w)) << 16) | uint64_t(uint16_t(r.h));
}

// What a draw samples: the root, its pixels' generation (for an add-only root, its renewals),
// its size and sampling.
uint64_t sourceKey(const Impl* s) {
  if (!s) return 0;
  uint64_t h = mix(s->uid, s->addOnly ? s->renewed : s->gen);
  return mix(h, (uint64_t(s->addOnly) << 62) | (uint64_t(s->smooth) << 61) | (uint64_t(s->w) << 20) | uint64_t(s->h));
}

Impl* screenRoot() {
  Image* s = screenImage();
  return s ? s->impl() : nullptr;
}

void hold(Op& o, Impl* s) {
  o.src = s;
  if (!s) return;
  s->refs++;
  s->frameRef = rec().frame;
}

void forgetKept() {
  Kept& k = rec().kept;
  k.ops.clear();
  k.keys.clear();
  k.which.clear();
  k.tw = k.th = 0;
}

void sideOf(int w, int h) {
  const int t = sideFor(w, h);
  if (t == tileSide) return;
  tileSide = t;
  forgetKept();
  rec().wholeNext = true;
}

void releaseOps() {
  Recorder& R = rec();
  for (Op& o : R.ops)
    if (o.src && --o.src->refs == 0) delete o.src;
  R.ops.clear();
  forgetKept();
  R.xy.clear();
  R.uv.clear();
  R.col.clear();
  R.idx.clear();
  R.vh.clear();
  R.triTiles.clear();
  R.folds.clear();
}

void indexKept() {
  Kept& k = rec().kept;
  size_t n = 64;
  while (n < 2 * k.ops.size()) n *= 2;
  k.keys.assign(n, 0);
  k.which.resize(n);
  for (uint32_t i = 0; i < k.ops.size(); i++) {
    uint64_t key = k.ops[i].key;
    if (!key) continue;
    size_t j = size_t(key) & (n - 1);
    while (k.keys[j] && k.keys[j] != key) j = (j + 1) & (n - 1);
    if (k.keys[j]) continue;  // the same input twice: either copy is the same
    k.keys[j] = key;
    k.which[j] = i;
  }
}

// Moves the kept batches' data to the front of fresh lists, dropping what no kept batch uses.
void compact() {
  Recorder& R = rec();
  Kept& k = R.kept;
  k.xy.clear();
  k.uv.clear();
  k.col.clear();
  k.idx.clear();
  k.vh.clear();
  k.triTiles.clear();
  k.folds.clear();
  for (Op& o : k.ops) {
    if (o.kind != Op::Tris) continue;
    const size_t n = o.nv, m = o.ni, t = m / 3;
    const uint32_t v0 = uint32_t(k.col.size()), i0 = uint32_t(k.idx.size()), f0 = uint32_t(k.folds.size());
    std::memcpy(k.xy.grow(n * 2), &R.xy[size_t(o.v0) * 2], n * 2 * sizeof(float));
    std::memcpy(static_cast<void*>(k.col.grow(n)), &R.col[o.v0], n * sizeof(SDL_Color));
    std::memcpy(k.vh.grow(n), &R.vh[o.v0], n * sizeof(uint64_t));
    if (o.textured) {
      const uint32_t u0 = uint32_t(k.uv.size() / 2);
      std::memcpy(k.uv.grow(n * 2), &R.uv[size_t(o.u0) * 2], n * 2 * sizeof(float));
      o.u0 = u0;
    }
    std::memcpy(k.idx.grow(m), &R.idx[o.i0], m * sizeof(uint32_t));
    std::memcpy(k.triTiles.grow(t), &R.triTiles[o.i0 / 3], t * sizeof(uint32_t));
    std::memcpy(static_cast<void*>(k.folds.grow(o.nf)), &R.folds[o.f0], size_t(o.nf) * sizeof(Fold));
    o.v0 = v0;
    o.i0 = i0;
    o.f0 = f0;
  }
  R.xy.swap(k.xy);
  R.uv.swap(k.uv);
  R.col.swap(k.col);
  R.idx.swap(k.idx);
  R.vh.swap(k.vh);
  R.triTiles.swap(k.triTiles);
  R.folds.swap(k.folds);
}

// The ended frame's draws become the ones the next frame may record again.
void keepOps() {
  Recorder& R = rec();
  Kept& k = R.kept;
  size_t live = 0;
  for (Op& o : R.ops) {
    if (o.src && --o.src->refs == 0) delete o.src;
    o.src = nullptr;  // a batch recorded again holds the root its caller names
    live += o.nv;
  }
  k.ops.swap(R.ops);
  R.ops.clear();
  k.tw = R.tw;
  k.th = R.th;
  if (R.col.size() > 2 * live + 65536) compact();
  indexKept();
}

const Op* keptOp(uint64_t key) {
  const Kept& k = rec().kept;
  if (k.keys.empty()) return nullptr;
  const size_t m = k.keys.size() - 1;
  for (size_t j = size_t(key) & m;; j = (j + 1) & m) {
    if (k.keys[j] == key) return &k.ops[k.which[j]];
    if (!k.keys[j]) return nullptr;
  }
}

// The box of floating-point extents cut to the clip; false when nothing is left.
bool boxOf(float x0, float y0, float x1, float y1, const SDL_Rect& clip, SDL_Rect& out) {
  // A pixel is drawn when its centre is inside, so one pixel round the extents is enough.
  auto lo = [](float v) { return int(std::clamp(std::floor(v) - 1.f, -70000.f, 70000.f)); };
  auto hi = [](float v) { return int(std::clamp(std::ceil(v) + 1.f, -70000.f, 70000.f)); };
  SDL_Rect b{lo(x0), lo(y0), 0, 0};
  b.w = hi(x1) - b.x;
  b.h = hi(y1) - b.y;
  return b.w > 0 && b.h > 0 && SDL_IntersectRect(&b, &clip, &out) == SDL_TRUE;
}

// `copied`, when given, adds the pixels a copy of a kept image wrote as they are.
bool runOp(const Op& o, Impl* target, const SDL_Rect& clip, int64_t* copied = nullptr) {
  Recorder& R = rec();
  SDL_Texture* tex = nullptr;
  bool pm = false;
  switch (o.kind) {
    case Op::Fill:
      if (!bindDraw(target, nullptr, Blend::Copy, clip, tex, pm)) return false;
      runFill(o.box, o.mod);
      return true;
    case Op::Copy:
      if (const int64_t n = copyKept(target, o.src, o.blend, clip, o.from, o.to, o.mod); n >= 0) {
        if (copied) *copied += n;
        return true;
      }
      if (!bindDraw(target, o.src, o.blend, clip, tex, pm)) return false;
      runCopy(tex, o.from, o.to, o.mod);
      return true;
    case Op::Tris:
      if (!bindDraw(target, o.src, o.blend, clip, tex, pm)) return false;
      runTriangles(tex, &R.xy[size_t(o.v0) * 2], &R.col[o.v0], o.textured ? &R.uv[size_t(o.u0) * 2] : nullptr,
                   int(o.nv), &R.idx[o.i0], int(o.ni), o.blend);
      return true;
  }
  return false;
}

// One fold into a run of tiles (first and last column and row, a byte each).
inline void foldInto(Recorder& R, uint32_t at, uint64_t h) {
  const int tx0 = int(at & 255), ty0 = int(at >> 8 & 255), tx1 = int(at >> 16 & 255), ty1 = int(at >> 24);
  const size_t tw = size_t(R.tw);
  for (int y = ty0; y <= ty1; y++)
    for (int x = tx0; x <= tx1; x++) {
      uint64_t& t = R.cur[size_t(y) * tw + size_t(x)];
      t = mix(t, h);
    }
}

// Folds a draw into the hashes of the tiles it can touch, while its data is fresh: a batch of
// triangles triangle by triangle, so a batch that spans the page changes only the tiles where
// its triangles changed. A batch's folds are logged, for a copy of it in the next frame.
void tileOp(Op& o) {
  Recorder& R = rec();
  const int tw = R.tw, th = R.th;
  auto into = [&](const SDL_Rect& b, uint64_t h) {
    int x0 = std::max(0, b.x / tileSide), y0 = std::max(0, b.y / tileSide);
    int x1 = std::min(tw - 1, (b.x + b.w - 1) / tileSide);
    int y1 = std::min(th - 1, (b.y + b.h - 1) / tileSide);
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) {
        uint64_t& t = R.cur[size_t(y) * tw + x];
        t = mix(t, h);
      }
  };
  if (o.kind != Op::Tris) {
    into(o.box, o.hash);
    return;
  }
  const float* xy = &R.xy[size_t(o.v0) * 2];
  const uint64_t* vh = &R.vh[o.v0];
  const uint32_t* ix = &R.idx[o.i0];
  o.f0 = uint32_t(R.folds.size());
  o.nf = 0;
  if (R.triTiles.size() < (o.i0 + o.ni) / 3) R.triTiles.grow((o.i0 + o.ni) / 3 - R.triTiles.size());
  {
    // A batch that lies inside one tile goes there whole, in one fold.
    const int tx = o.box.x / tileSide, ty = o.box.y / tileSide;
    if ((o.box.x + o.box.w - 1) / tileSide == tx && (o.box.y + o.box.h - 1) / tileSide == ty) {
      uint64_t h = o.hash;
      for (uint32_t i = 0; i < o.ni; i++) h = mix(h, vh[ix[i]]);
      uint64_t& t = R.cur[size_t(ty) * tw + tx];
      t = mix(t, h);
      const uint32_t one = uint32_t(tx) | uint32_t(ty) << 8 | uint32_t(tx) << 16 | uint32_t(ty) << 24;
      std::fill_n(&R.triTiles[o.i0 / 3], o.ni / 3, one);
      *R.folds.grow(1) = {one, h};
      o.nf = 1;
      return;
    }
  }
  // Most triangles are a pixel or two of fringe inside one tile: the pixels a triangle can
  // touch (one round its extents, as `boxOf`) are found in whole numbers, positions being
  // within +-65536 once drawn. Two triangles on a shared edge (a, b, c then a, c, d: the quads
  // of boxes and strokes) go in as one piece over the four corners' extents; their tiles are
  // the same or more, never fewer. Pieces in a row that reach the same tiles are chained and
  // folded into those tiles once, when the run ends.
  const int cx0 = o.clip.x, cy0 = o.clip.y, cx1 = o.clip.x + o.clip.w, cy1 = o.clip.y + o.clip.h;
  auto lo = [](float v) { return int(v + 65536.f) - 65537; };  // floor - 1
  auto hi = [](float v) { return int(v + 65536.f) - 65534; };  // past ceil + 1
  uint32_t* tt = &R.triTiles[o.i0 / 3];
  uint32_t runAt = ~0u;
  uint64_t run = 0;
  auto fold = [&](uint32_t at, uint64_t h) {
    foldInto(R, at, h);
    *R.folds.grow(1) = {at, h};
  };
  const uint32_t n = o.ni - o.ni % 3;
  for (uint32_t i = 0; i < n;) {
    const uint32_t a = ix[i], b = ix[i + 1], c = ix[i + 2];
    const bool quad = i + 6 <= n && ix[i + 3] == a && ix[i + 4] == c;
    const uint32_t d = quad ? ix[i + 5] : c;
    const float ax = xy[a * 2], bx = xy[b * 2], cx = xy[c * 2], dx = xy[d * 2];
    const float ay = xy[a * 2 + 1], by = xy[b * 2 + 1], cy = xy[c * 2 + 1], dy = xy[d * 2 + 1];
    int x0 = std::max(cx0, lo(std::min(std::min(ax, dx), std::min(bx, cx))));
    int x1 = std::min(cx1, hi(std::max(std::max(ax, dx), std::max(bx, cx))));
    int y0 = std::max(cy0, lo(std::min(std::min(ay, dy), std::min(by, cy))));
    int y1 = std::min(cy1, hi(std::max(std::max(ay, dy), std::max(by, cy))));
    const uint32_t k = i / 3;
    i += quad ? 6 : 3;
    if (x1 <= x0 || y1 <= y0) {
      tt[k] = ~0u;
      if (quad) tt[k + 1] = ~0u;
      continue;
    }
    uint64_t h = mix(mix(mix(o.hash, vh[a]), vh[b] * K), vh[c]);
    if (quad) h = mix(h, vh[d] ^ K);
    const int tx0 = x0 / tileSide, tx1 = (x1 - 1) / tileSide, ty0 = y0 / tileSide, ty1 = (y1 - 1) / tileSide;
    const uint32_t at = uint32_t(tx0) | uint32_t(ty0) << 8 | uint32_t(tx1) << 16 | uint32_t(ty1) << 24;
    tt[k] = at;
    if (quad) tt[k + 1] = at;
    if (at == runAt) {
      run = mix(run, h);
      continue;
    }
    if (runAt != ~0u) fold(runAt, run);
    runAt = at;
    run = h;
  }
  if (runAt != ~0u) fold(runAt, run);
  o.nf = uint32_t(R.folds.size()) - o.f0;
}

void push(Op& o) {
  Recorder& R = rec();
  o.hash = mix(mix(mix(o.hash, uint64_t(o.kind) | (uint64_t(o.blend) << 8)), rectKey(o.clip)), sourceKey(o.src));
  R.ops.push_back(o);
  tileOp(R.ops.back());
}

// Runs every recorded draw now, whole: the frame reads or writes the screen's pixels, or changes
// what a recorded draw samples.
void runEarly() {
  Recorder& R = rec();
  Impl* s = screenRoot();
  bool any = false;
  if (s)
    for (const Op& o : R.ops) any = runOp(o, s, o.clip) || any;
  if (any) s->gen++;
  releaseOps();
  R.early = true;
  R.wholeNext = true;
  R.checkSynced = false;
  R.shownWhole = true;
}

// Rectangles (in tiles) that cover the damaged tiles and nothing twice.
void coverTiles(int tw, int th) {
  Recorder& R = rec();
  auto& rs = R.rects;
  rs.clear();
  for (int y = 0; y < th; y++) {
    for (int x = 0; x < tw;) {
      if (!R.hit[size_t(y) * tw + x]) {
        x++;
        continue;
      }
      int x0 = x;
      while (x < tw && R.hit[size_t(y) * tw + x]) x++;
      // A run under one of the last row's with the same extent lengthens it.
      bool grown = false;
      for (SDL_Rect& q : rs)
        if (q.x == x0 && q.w == x - x0 && q.y + q.h == y) {
          q.h++;
          grown = true;
          break;
        }
      if (!grown) rs.push_back({x0, y, x - x0, 1});
    }
  }
  auto area = [](const SDL_Rect& q) { return int64_t(q.w) * q.h; };
  while (rs.size() > mostRects) {
    size_t bi = 0, bj = 1;
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < rs.size(); i++)
      for (size_t j = i + 1; j < rs.size(); j++) {
        SDL_Rect u;
        SDL_UnionRect(&rs[i], &rs[j], &u);
        int64_t extra = area(u) - area(rs[i]) - area(rs[j]);
        if (extra < best) {
          best = extra;
          bi = i;
          bj = j;
        }
      }
    SDL_Rect u;
    SDL_UnionRect(&rs[bi], &rs[bj], &u);
    rs.erase(rs.begin() + ptrdiff_t(bj));
    rs.erase(rs.begin() + ptrdiff_t(bi));
    // The union takes in whatever it overlaps, so no pixel is drawn twice.
    for (bool again = true; again;) {
      again = false;
      for (size_t i = 0; i < rs.size(); i++)
        if (SDL_HasIntersection(&u, &rs[i])) {
          SDL_UnionRect(&u, &rs[i], &u);
          rs.erase(rs.begin() + ptrdiff_t(i));
          again = true;
          break;
        }
    }
    rs.push_back(u);
  }
}

void syncCheck(Impl* s) {
  Recorder& R = rec();
  if (!R.checkOn || !s) return;
  if (!R.checkImg || R.checkImg->width() != s->w || R.checkImg->height() != s->h) {
    R.checkImg = std::make_unique<Image>(s->w, s->h);
    R.checkSynced = false;
  }
  if (R.checkSynced) return;
  Impl* c = R.checkImg->impl();
  if (!ensureRootTexture(c)) return;
  SDL_Rect all{0, 0, s->w, s->h};
  R.pa.resize(size_t(s->w) * size_t(s->h) * 4);
  if (!readRoot(s, all, R.pa.data())) return;
  writeRoot(c, all, R.pa.data(), s->w * 4);
  R.checkSynced = true;
}

// The frame painted whole into the check image and compared with the screen.
int64_t checkFrame(Impl* s) {
  Recorder& R = rec();
  if (!R.checkOn || !R.checkSynced || !R.checkImg) return -1;
  Impl* c = R.checkImg->impl();
  for (const Op& o : R.ops) runOp(o, c, o.clip);
  SDL_Rect all{0, 0, s->w, s->h};
  size_t n = size_t(s->w) * size_t(s->h) * 4;
  R.pa.resize(n);
  R.pb.resize(n);
  if (!readRoot(s, all, R.pa.data()) || !readRoot(c, all, R.pb.data())) return -1;
  int64_t bad = 0;
  for (size_t i = 0; i < n; i += 4)
    if (std::memcmp(&R.pa[i], &R.pb[i], 4) != 0) bad++;
  return bad;
}

// The pixels a draw replaces whole, whatever was under them: a fill, or a copy that replaces
// (its interior pixels; an edge that falls inside a pixel blends). Empty for any other draw.
SDL_Rect coverOf(const Op& o) {
  SDL_Rect c{0, 0, 0, 0};
  if (o.blend != Blend::Copy || o.kind == Op::Tris) return c;
  SDL_Rect in = o.box;
  if (o.kind == Op::Copy) {
    const int x0 = int(std::ceil(o.to.x)), y0 = int(std::ceil(o.to.y));
    const int x1 = int(std::floor(o.to.x + o.to.w)), y1 = int(std::floor(o.to.y + o.to.h));
    if (x1 <= x0 || y1 <= y0) return c;
    in = {x0, y0, x1 - x0, y1 - y0};
  }
  SDL_Rect a;
  if (SDL_IntersectRect(&in, &o.clip, &a) == SDL_TRUE && SDL_IntersectRect(&a, &o.box, &c) == SDL_TRUE) return c;
  return SDL_Rect{0, 0, 0, 0};
}

// Cuts the redrawn rectangles into pieces, each with the first draw it needs: where a later draw
// that replaces whole pixels covers part of a rectangle, the draws before it are hidden there and
// are not run (an animated picture drawn opaque over a panel redraws itself alone). The draws are
// taken from the last back; each cover takes what it reaches of the parts still open, when that is
// a quarter of the part or a tile's worth, and leaves the rest open for the draws before it. A
// picture sent as several images covers a rectangle with several of them.
void hideUnderCovers() {
  Recorder& R = rec();
  R.pieces.clear();
  auto area = [](const SDL_Rect& r) { return int64_t(r.w) * r.h; };
  const int64_t tile = int64_t(tileSide) * tileSide;
  // Open parts past this many are left to every draw: each part is one more call of each draw
  // that reaches it.
  constexpr size_t mostOpen = 64;
  std::vector<SDL_Rect>& open = R.uncovered;
  for (size_t k = 0; k < R.rects.size(); k++) {
    open.assign(1, R.rects[k]);
    for (uint32_t i = uint32_t(R.ops.size()); i-- > 0 && !open.empty() && open.size() <= mostOpen;) {
      const Op& o = R.ops[i];
      if (o.blend != Blend::Copy || o.kind == Op::Tris) continue;
      const SDL_Rect c = coverOf(o);
      if (c.w <= 0 || c.h <= 0) continue;
      for (size_t j = 0; j < open.size();) {
        const SDL_Rect q = open[j];
        SDL_Rect in;
        if (SDL_IntersectRect(&c, &q, &in) != SDL_TRUE || (area(in) * 4 < area(q) && area(in) < tile)) {
          j++;
          continue;
        }
        R.pieces.push_back({in, i, k});
        open[j] = open.back();
        open.pop_back();
        const int qx1 = q.x + q.w, qy1 = q.y + q.h, ix1 = in.x + in.w, iy1 = in.y + in.h;
        const SDL_Rect rest[4] = {{q.x, q.y, q.w, in.y - q.y},
                                  {q.x, iy1, q.w, qy1 - iy1},
                                  {q.x, in.y, in.x - q.x, in.h},
                                  {ix1, in.y, qx1 - ix1, in.h}};
        // The rest lies outside this cover: the parts after j are not cut by it again.
        for (const SDL_Rect& r : rest)
          if (r.w > 0 && r.h > 0) open.push_back(r);
      }
    }
    // Parts left open side by side along a whole edge join again (the strips beside a column of
    // covers become one), so the draws under them run once for them all.
    for (bool joined = true; joined;) {
      joined = false;
      for (size_t a = 0; a < open.size() && !joined; a++)
        for (size_t b = a + 1; b < open.size() && !joined; b++) {
          SDL_Rect& p = open[a];
          const SDL_Rect& q = open[b];
          const bool column = p.x == q.x && p.w == q.w && (p.y + p.h == q.y || q.y + q.h == p.y);
          const bool row = p.y == q.y && p.h == q.h && (p.x + p.w == q.x || q.x + q.w == p.x);
          if (!column && !row) continue;
          SDL_UnionRect(&p, &q, &p);
          open.erase(open.begin() + ptrdiff_t(b));
          joined = true;
        }
    }
    for (const SDL_Rect& q : open) R.pieces.push_back({q, 0, k});
  }
}

// The pixels of a draw's box inside the clip it runs with.
double reach(const SDL_Rect& box, const SDL_Rect& clip) {
  SDL_Rect a;
  return SDL_IntersectRect(&box, &clip, &a) == SDL_TRUE ? double(a.w) * a.h : 0;
}

// The area of the triangles (indices into xy) inside a rectangle: each one cut to it edge by
// edge, the area of what is left.
double reach(const float* xy, const uint32_t* idx, size_t ni, const SDL_Rect& r) {
  double sum = 0;
  const double lim[4] = {double(r.x), double(r.y), double(r.x + r.w), double(r.y + r.h)};
  std::vector<std::array<double, 2>> p, q;
  for (size_t t = 0; t + 3 <= ni; t += 3) {
    p.clear();
    for (size_t j = 0; j < 3; j++) {
      const float* v = xy + size_t(idx[t + j]) * 2;
      p.push_back({double(v[0]), double(v[1])});
    }
    for (int e = 0; e < 4 && !p.empty(); e++) {
      const int ax = e % 2;
      const bool low = e < 2;
      auto in = [&](const std::array<double, 2>& v) {
        return low ? v[size_t(ax)] >= lim[e] : v[size_t(ax)] <= lim[e];
      };
      q.clear();
      for (size_t j = 0; j < p.size(); j++) {
        const auto& a = p[j];
        const auto& b = p[(j + 1) % p.size()];
        if (in(a)) q.push_back(a);
        if (in(a) != in(b)) {
          const double f = (lim[e] - a[size_t(ax)]) / (b[size_t(ax)] - a[size_t(ax)]);
          q.push_back({a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1])});
        }
      }
      p.swap(q);
    }
    double a2 = 0;
    for (size_t j = 0; j < p.size(); j++) {
      const auto& a = p[j];
      const auto& b = p[(j + 1) % p.size()];
      a2 += a[0] * b[1] - b[0] * a[1];
    }
    sum += std::fabs(a2) / 2;
  }
  return sum;
}

void endFrame() {
  Recorder& R = rec();
  R.open = false;
  Impl* s = screenRoot();
  FrameDamage d;
  if (!s) {
    releaseOps();
    R.report = d;
    return;
  }
  int W = s->w, H = s->h;
  sideOf(W, H);
  int tw = (W + tileSide - 1) / tileSide, th = (H + tileSide - 1) / tileSide;
  d.of = tw * th;
  if (R.early) {
    d.whole = d.early = true;
    d.tiles = d.of;
    d.rects = 1;
    d.area = int64_t(W) * H;
    R.report = d;
    return;
  }
  d.draws = int(R.ops.size());
  if (R.ops.empty()) {
    // Nothing drawn leaves the picture, and the last hashes still describe it.
    R.report = d;
    return;
  }
  if (R.tw != tw || R.th != th) {
    // The screen changed size within the frame: its tiles are counted again.
    R.tw = tw;
    R.th = th;
    R.cur.assign(size_t(d.of), tileSeed);
    for (Op& o : R.ops) tileOp(o);
  }
  bool whole = R.wholeNext || R.lastW != W || R.lastH != H || R.last.size() != R.cur.size() || win.clearEveryFrame;
  R.hit.assign(size_t(d.of), 0);
  for (size_t i = 0; i < R.cur.size(); i++)
    if (whole || R.cur[i] != R.last[i]) {
      R.hit[i] = 1;
      d.tiles++;
    }
  d.whole = d.tiles == d.of;
  coverTiles(tw, th);
  SDL_Rect screenBox{0, 0, W, H};
  for (SDL_Rect& q : R.rects) {
    SDL_Rect px{q.x * tileSide, q.y * tileSide, q.w * tileSide, q.h * tileSide};
    SDL_IntersectRect(&px, &screenBox, &q);
    d.area += int64_t(q.w) * q.h;
  }
  d.rects = int(R.rects.size());
  R.tileRect.assign(size_t(d.of), -1);
  for (size_t k = 0; k < R.rects.size(); k++) {
    const SDL_Rect& q = R.rects[k];
    for (int y = q.y / tileSide; y * tileSide < q.y + q.h; y++)
      for (int x = q.x / tileSide; x * tileSide < q.x + q.w; x++) R.tileRect[size_t(y) * tw + x] = int16_t(k);
  }
  if (R.part.size() < R.rects.size()) R.part.resize(R.rects.size());
  R.partLast.assign(R.rects.size(), ~0u);
  hideUnderCovers();
  double drawn = 0;
  for (uint32_t oi = 0; oi < uint32_t(R.ops.size()); oi++) {
    const Op& o = R.ops[oi];
    bool touches = false;
    for (const SDL_Rect& q : R.rects) touches = touches || SDL_HasIntersection(&o.box, &q);
    if (!touches) continue;
    if (o.kind != Op::Tris) {
      for (const Piece& q : R.pieces) {
        SDL_Rect c;
        if (oi >= q.from && SDL_HasIntersection(&o.box, &q.r) && SDL_IntersectRect(&o.clip, &q.r, &c) == SDL_TRUE &&
            runOp(o, s, c, &d.copied)) {
          d.ran++;
          if (R.checkOn) drawn += reach(o.box, c);
        }
      }
      continue;
    }
    // Each rectangle takes only the batch's triangles that reach it, in their order: the rest
    // would cost the renderer their set-up and be clipped away.
    for (size_t k = 0; k < R.rects.size(); k++) R.part[k].clear();
    const uint32_t* tt = &R.triTiles[o.i0 / 3];
    const uint32_t* ix = &R.idx[o.i0];
    for (uint32_t t = 0; t < o.ni / 3; t++) {
      uint32_t b = tt[t];
      if (b == ~0u) continue;
      int tx0 = int(b & 255), ty0 = int(b >> 8 & 255), tx1 = int(b >> 16 & 255), ty1 = int(b >> 24);
      for (int y = ty0; y <= ty1; y++)
        for (int x = tx0; x <= tx1; x++) {
          int k = R.tileRect[size_t(y) * tw + x];
          if (k < 0 || R.partLast[size_t(k)] == o.i0 + t) continue;
          R.partLast[size_t(k)] = o.i0 + t;
          R.part[size_t(k)].insert(R.part[size_t(k)].end(), ix + t * 3, ix + t * 3 + 3);
        }
    }
    for (const Piece& q : R.pieces) {
      SDL_Rect c;
      const size_t k = q.rect;
      if (oi < q.from || R.part[k].empty() || SDL_IntersectRect(&o.clip, &q.r, &c) != SDL_TRUE) continue;
      SDL_Texture* tex = nullptr;
      bool pm = false;
      if (!bindDraw(s, o.src, o.blend, c, tex, pm)) continue;
      runTriangles(tex, &R.xy[size_t(o.v0) * 2], &R.col[o.v0], o.textured ? &R.uv[size_t(o.u0) * 2] : nullptr,
                   int(o.nv), R.part[k].data(), int(R.part[k].size()), o.blend);
      d.ran++;
      if (R.checkOn) drawn += reach(&R.xy[size_t(o.v0) * 2], R.part[k].data(), R.part[k].size(), c);
    }
  }
  if (d.ran) s->gen++;
  if (R.checkOn) d.drawn = int64_t(std::llround(drawn));
  if (!R.shownWhole) {
    if (d.whole || R.shown.size() + R.rects.size() > mostShown)
      R.shownWhole = true;
    else
      R.shown.insert(R.shown.end(), R.rects.begin(), R.rects.end());
  }
  d.mismatch = checkFrame(s);
  R.last.swap(R.cur);
  R.lastW = W;
  R.lastH = H;
  R.wholeNext = false;
  d.kept = int(R.kept.hits);
  d.keptWrong = int(R.kept.bad);
  keepOps();
  R.report = d;
}

}  // namespace

uint64_t newUid() { return ++uidCount; }

void willChange(Impl* r) {
  if (!r) return;
  Recorder& R = rec();
  if (r == screenRoot()) {
    if (!R.open || R.early) {
      R.wholeNext = true;
      R.checkSynced = false;
      R.shownWhole = true;
    }
    return;
  }
  if (R.open && !R.early && r->frameRef == R.frame && !r->addOnly) runEarly();
}

void willRead(Impl* r) {
  Recorder& R = rec();
  if (r && R.open && !R.early && r == screenRoot()) runEarly();
}

bool recording(const Impl* r) {
  const Recorder& R = rec();
  return R.open && !R.early && r && r == screenRoot();
}

TriangleRoom roomForTriangles(int nv, int ni, bool textured) {
  Recorder& R = rec();
  TriangleRoom w;
  w.xy = R.xy.grow(size_t(nv) * 2);
  w.col = R.col.grow(size_t(nv));
  w.uv = textured ? R.uv.grow(size_t(nv) * 2) : nullptr;
  w.idx = R.idx.grow(size_t(ni));
  return w;
}

void recordRoom(Impl* sr, Blend blend, const SDL_Rect& cl, const float ext[4], int nv, int ni, bool textured,
                uint64_t key) {
  Recorder& R = rec();
  Op o;
  o.kind = Op::Tris;
  o.key = key;
  o.blend = blend;
  o.clip = cl;
  o.v0 = uint32_t(R.col.size() - size_t(nv));
  o.nv = uint32_t(nv);
  o.i0 = uint32_t(R.idx.size() - size_t(ni));
  o.ni = uint32_t(ni);
  o.u0 = textured ? uint32_t(R.uv.size() / 2 - size_t(nv)) : 0;
  o.textured = textured;
  if (!boxOf(ext[0], ext[1], ext[2], ext[3], cl, o.box)) {
    R.xy.shrink(size_t(o.v0) * 2);
    R.col.shrink(o.v0);
    if (textured) R.uv.shrink(size_t(o.u0) * 2);
    R.idx.shrink(o.i0);
    return;
  }
  // Each triangle goes into the tiles it touches, so a batch that spans the page changes only
  // the tiles where its triangles changed: the vertices are hashed once here.
  const float* xy = &R.xy[size_t(o.v0) * 2];
  const float* uv = textured ? &R.uv[size_t(o.u0) * 2] : nullptr;
  const SDL_Color* col = &R.col[o.v0];
  uint64_t* vh = R.vh.grow(size_t(nv));
  for (int i = 0; i < nv; i++) {
    uint64_t p, q = 0;
    uint32_t c;
    std::memcpy(&p, xy + size_t(i) * 2, 8);
    if (uv) std::memcpy(&q, uv + size_t(i) * 2, 8);
    std::memcpy(&c, col + i, 4);
    vh[i] = mix(mix(p * K, q), c);
  }
  hold(o, sr);
  push(o);
}

uint64_t batchKey(const Vertex* v, int nv, const uint32_t* idx, int ni, const Impl* sr, const float place[4],
                  bool premultiply, Blend blend, const SDL_Rect& cl) {
  static_assert(sizeof(Vertex) == 32 && std::is_trivially_copyable_v<Vertex>);
  // Eight lanes over the vertices' words (two vertices at a time) and two over the indices, so
  // the folds do not wait on one another; every lane shifts as it mixes, so no bit of a word is
  // lost to the others.
  uint64_t l[8] = {K, K * 3, K * 5, K * 7, K * 9, K * 11, K * 13, K * 15};
  uint64_t e = K * 17, f = K * 19;
  const auto* w = reinterpret_cast<const unsigned char*>(v);
  int i = 0;
  for (; i + 2 <= nv; i += 2, w += 64) {
    uint64_t x[8];
    std::memcpy(x, w, 64);
    for (int j = 0; j < 8; j++) l[j] = mix(l[j], x[j]);
  }
  if (i < nv) {
    uint64_t x[4];
    std::memcpy(x, w, 32);
    for (int j = 0; j < 4; j++) l[j] = mix(l[j], x[j]);
  }
  for (i = 0; i + 4 <= ni; i += 4) {
    uint64_t x[2];
    std::memcpy(x, idx + i, 16);
    e = mix(e, x[0]);
    f = mix(f, x[1]);
  }
  for (; i < ni; i++) e = mix(e, idx[i]);
  uint64_t h = tileSeed;
  for (uint64_t x : l) h = mix(h, x);
  h = mix(mix(h, e), f);
  return batchKeyOf(h, false, nv, ni, sr, place, premultiply, blend, cl);
}

uint64_t batchKeyOf(uint64_t content, bool given, int nv, int ni, const Impl* sr, const float place[4],
                    bool premultiply, Blend blend, const SDL_Rect& cl) {
  uint64_t p[2];
  std::memcpy(p, place, 16);
  uint64_t h = mix(sourceKey(sr), content);
  h = mix(mix(mix(h, p[0]), p[1]), rectKey(cl));
  h = mix(h, uint64_t(uint32_t(nv)) | uint64_t(uint32_t(ni)) << 32);
  h = mix(h, uint64_t(premultiply) | uint64_t(uint8_t(blend)) << 8 | uint64_t(sr != nullptr) << 16 |
                 uint64_t(given) << 24);
  return h ? h : 1;
}

bool recordKept(uint64_t key, Impl* sr, int nv, int ni, bool textured) {
  Recorder& R = rec();
  Kept& k = R.kept;
  if (k.tw != R.tw || k.th != R.th) return false;
  const Op* q = keptOp(key);
  if (!q || q->nv != uint32_t(nv) || q->ni != uint32_t(ni) || q->textured != textured) return false;
  // Its data, triangles' tiles and folds are still in the lists, where the last frame left them.
  Op o = *q;
  for (uint32_t j = 0; j < o.nf; j++) foldInto(R, R.folds[o.f0 + j].at, R.folds[o.f0 + j].h);
  hold(o, sr);
  R.ops.push_back(o);
  k.hits++;
  return true;
}

bool checkingKept() { return rec().checkOn; }

void keptMatches(const float* xy, const SDL_Color* col, const float* uv, const uint32_t* idx, const float ext[4]) {
  Recorder& R = rec();
  if (R.ops.empty()) return;
  const Op& o = R.ops.back();
  const size_t n = o.nv, m = o.ni;
  SDL_Rect box{};
  bool same = boxOf(ext[0], ext[1], ext[2], ext[3], o.clip, box) && std::memcmp(&box, &o.box, sizeof box) == 0 &&
              std::memcmp(xy, &R.xy[size_t(o.v0) * 2], n * 2 * sizeof(float)) == 0 &&
              std::memcmp(col, &R.col[o.v0], n * sizeof(SDL_Color)) == 0 &&
              std::memcmp(idx, &R.idx[o.i0], m * sizeof(uint32_t)) == 0 &&
              (!o.textured || std::memcmp(uv, &R.uv[size_t(o.u0) * 2], n * 2 * sizeof(float)) == 0);
  if (!same) R.kept.bad++;
}

void recordCopy(Impl* sr, Blend blend, const SDL_Rect& cl, const SDL_Rect& from, const SDL_FRect& to,
                const uint8_t mod[4]) {
  Op o;
  o.kind = Op::Copy;
  o.blend = blend;
  o.clip = cl;
  // A copy whose edges fall on whole pixels draws exactly the pixels inside them: its box takes no
  // rim, so a picture on the tile grid reaches only its own tiles.
  const float ex[4] = {to.x, to.y, to.x + to.w, to.y + to.h};
  bool whole = true;
  for (float e : ex) whole = whole && std::fabs(e) < 65536.f && e == std::floor(e);
  if (whole) {
    const SDL_Rect b{int(ex[0]), int(ex[1]), int(ex[2]) - int(ex[0]), int(ex[3]) - int(ex[1])};
    if (b.w <= 0 || b.h <= 0 || SDL_IntersectRect(&b, &cl, &o.box) != SDL_TRUE) return;
  } else if (!boxOf(to.x, to.y, to.x + to.w, to.y + to.h, cl, o.box)) {
    return;
  }
  o.from = from;
  o.to = to;
  std::memcpy(o.mod, mod, 4);
  uint64_t h = mixBytes(rectKey(from), &to, sizeof to);
  uint32_t m;
  std::memcpy(&m, mod, 4);
  o.hash = mix(h, m);
  hold(o, sr);
  push(o);
}

void recordFill(const SDL_Rect& a, const uint8_t c[4]) {
  Op o;
  o.kind = Op::Fill;
  o.blend = Blend::Copy;
  o.clip = o.box = a;
  std::memcpy(o.mod, c, 4);
  uint32_t m;
  std::memcpy(&m, c, 4);
  o.hash = m;
  push(o);
}

void forgetScreen() {
  Recorder& R = rec();
  releaseOps();
  forgetKept();
  R.last.clear();
  R.wholeNext = true;
  R.checkSynced = false;
  R.checkImg.reset();
  R.shownWhole = true;
}

bool shownDamage(std::vector<SDL_Rect>& out) {
  const Recorder& R = rec();
  if (R.shownWhole) return false;
  out = R.shown;
  return true;
}

void clearShown(bool whole) {
  Recorder& R = rec();
  R.shown.clear();
  R.shownWhole = whole;
}

}  // namespace detail

void screenFrameBegin() {
  using namespace detail;
  Recorder& R = rec();
  if (R.depth++ > 0) return;
  Impl* s = screenRoot();
  // Without a renderer or a screen the draws go where they would; the next frame is whole.
  if (!gfx.r || !s || !ensureRootTexture(s)) {
    R.wholeNext = true;
    return;
  }
  R.open = true;
  R.early = false;
  R.frame++;
  R.kept.hits = R.kept.bad = 0;
  sideOf(s->w, s->h);
  R.tw = (s->w + tileSide - 1) / tileSide;
  R.th = (s->h + tileSide - 1) / tileSide;
  R.cur.assign(size_t(R.tw) * size_t(R.th), tileSeed);
  syncCheck(s);
}

void screenFrameEnd() {
  using namespace detail;
  Recorder& R = rec();
  if (R.depth == 0) return;
  if (--R.depth > 0) return;
  if (R.open) endFrame();
}

bool inScreenFrame() { return detail::rec().open; }

namespace detail {

void setTileSide(int px) {
  baseSide = std::max(8, px);
  Recorder& R = rec();
  if (R.open) return;  // the open frame keeps its tiles; the next one takes the new side
  sideOf(R.lastW, R.lastH);
}

int tileSideNow() { return tileSide; }

}  // namespace detail

void redrawWhole() {
  detail::rec().wholeNext = true;
  detail::rec().shownWhole = true;
}

FrameDamage frameDamage() { return detail::rec().report; }

void checkFrameDamage(bool on) {
  detail::Recorder& R = detail::rec();
  R.checkOn = on;
  R.checkSynced = false;
  if (!on) R.checkImg.reset();
}

}  // namespace plat
