// Images on the one renderer: render-target textures, views, triangles, copies and pixel access.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "plat/internal.h"

namespace plat {

namespace detail {

uint64_t pixelSum(const uint8_t* px, size_t n) {
  // Four lanes over 8-byte words, so the folds do not wait on one another; each shifts as it
  // mixes, so no bit of a word is lost to the others.
  constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
  auto mix = [](uint64_t h, uint64_t x) {
    h = (h ^ x) * K;
    return h ^ (h >> 29);
  };
  uint64_t l[4] = {K, K * 3, K * 5, K * 7};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t x[4];
    std::memcpy(x, px + i, 32);
    for (int j = 0; j < 4; j++) l[j] = mix(l[j], x[j]);
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, px + i, 8);
    l[0] = mix(l[0], x);
  }
  uint64_t t = 0;
  std::memcpy(&t, px + i, n - i);
  return mix(mix(mix(mix(mix(l[0], l[1]), l[2]), l[3]), t), n);
}

Gfx gfx;

namespace {

constexpr int maxSide = 16384;
Impl* roots = nullptr;  // every live root image, for the renderer's arrival and departure
Image* theScreen = nullptr;
uint64_t presentedGen = ~uint64_t(0);
uint64_t presents = 0, partialShown = 0;

// Whether the window's back buffer still holds the last presented picture after a present (a
// swap that copies keeps it, one that flips does not). Looked at after the first whole presents:
// a row of the window read back must equal the screen's, and differ from that of the probe
// before, so a picture two swaps old cannot pass for it.
struct Keeping {
  int seen = 0;
  bool failed = false;
  std::vector<uint8_t> row, shown, before;
};
Keeping keeps;
constexpr int keepProbes = 3;
std::vector<SDL_Rect> presentParts;

// Reused by drawTriangles and the straight-alpha copies, so steady drawing does not allocate.
std::vector<float> xyBuf, uvBuf;
std::vector<SDL_Color> colorBuf;
std::vector<uint8_t> pixelBuf;

void link(Impl* r) {
  r->next = roots;
  if (roots) roots->prev = r;
  roots = r;
}

void unlink(Impl* r) {
  if (r->prev)
    r->prev->next = r->next;
  else if (roots == r)
    roots = r->next;
  if (r->next) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
}

void release(Impl* r) {
  if (--r->refs == 0) delete r;
}

Uint8 to8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return Uint8(v * 255 + 0.5f);
}

bool usable(const Impl* q) { return q && !q->root->dead && q->w > 0 && q->h > 0; }

// The view's rectangle cut to its root's current bounds (a screen can shrink under a view).
bool area(const Impl* q, SDL_Rect& out) {
  SDL_Rect a{q->x, q->y, q->w, q->h}, b{0, 0, q->root->w, q->root->h};
  return SDL_IntersectRect(&a, &b, &out) == SDL_TRUE;
}

bool clipArea(const Impl* q, const ClipRect& c, SDL_Rect& out) {
  if (!area(q, out)) return false;
  if (c.w < 0) return true;
  long long cx = (long long)q->x + c.x, cy = (long long)q->y + c.y;
  if (c.h < 0 || cx > maxSide || cy > maxSide) return false;
  long long x0 = std::max<long long>(cx, out.x), y0 = std::max<long long>(cy, out.y);
  long long x1 = std::min<long long>(cx + c.w, out.x + out.w);
  long long y1 = std::min<long long>(cy + c.h, out.y + out.h);
  if (x1 <= x0 || y1 <= y0) return false;
  out = {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
  return true;
}

// SDL's int results: 0 is success.
bool ok(int rc, const char* what) {
  if (rc == 0) return true;
  warnOnce(what);
  return false;
}

// Every draw sets its target and clip rectangle first: SDL keeps them between calls.
bool prepare(SDL_Texture* t, const SDL_Rect* clip) {
  if (SDL_SetRenderTarget(gfx.r, t) != 0) {
    warnOnce("an image cannot be drawn into");
    return false;
  }
  return ok(SDL_RenderSetClipRect(gfx.r, clip), "a clip rectangle cannot be set");
}

SDL_Texture* newTexture(int w, int h, int access) {
  SDL_Texture* t = SDL_CreateTexture(gfx.r, SDL_PIXELFORMAT_RGBA32, access, w, h);
  if (!t) {
    warnOnce("an image texture cannot be made");
    return nullptr;
  }
  // Nearest sampling keeps glyphs and pixel art sharp at fractional positions.
  ok(SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest), "an image's sampling cannot be set");
  return t;
}

// SDL queues draws (a clear among them) until it must flush, but writes texels at once: a draw into
// the texture still waiting in the queue would land after the texels and overwrite them. So the
// queue goes first.
bool upload(SDL_Texture* t, const SDL_Rect* a, const void* px, int pitch) {
  SDL_RenderFlush(gfx.r);
  if (SDL_UpdateTexture(t, a, px, pitch) == 0) return true;
  warnOnce("an image's pixels cannot be written");
  return false;
}

bool target(SDL_Texture* t) {
  if (SDL_SetRenderTarget(gfx.r, t) != 0) {
    warnOnce("an image cannot be drawn into");
    return false;
  }
  return true;
}

bool clearTexture(SDL_Texture* t) {
  return target(t) && ok(SDL_SetRenderDrawColor(gfx.r, 0, 0, 0, 0), "a colour cannot be set") &&
         ok(SDL_RenderClear(gfx.r), "an image cannot be cleared");
}

// Gives the root its texture once a renderer exists, moving any pixels kept in memory into it. A
// held root has none and needs none: its null texture targets the renderer's own surface.
bool ensureTexture(Impl* r) {
  if (r->tex || r->surf) return true;
  if (!gfx.r || r->dead || r->w <= 0 || r->h <= 0) return false;
  if (r->w > gfx.maxW || r->h > gfx.maxH) {
    warnOnce("an image is larger than the renderer allows");
    return false;
  }
  SDL_Texture* t = newTexture(r->w, r->h, SDL_TEXTUREACCESS_TARGET);
  if (!t) return false;
  bool moved = r->mem.empty() ? clearTexture(t) : upload(t, nullptr, r->mem.data(), r->w * 4);
  if (!moved) {
    warnOnce("an image's pixels cannot be moved to the renderer");
    SDL_DestroyTexture(t);
    return false;
  }
  r->tex = t;
  std::vector<uint8_t>().swap(r->mem);
  return true;
}

void dropStraight(Impl* r) {
  if (r->straight) SDL_DestroyTexture(r->straight);
  r->straight = nullptr;
  if (r->shadow) SDL_DestroyTexture(r->shadow);
  r->shadow = nullptr;
}

// A held root's pixels once the renderer has run the draws it queued into them.
uint8_t* heldPixels(Impl* r) {
  SDL_RenderFlush(gfx.r);
  return static_cast<uint8_t*>(r->surf->pixels);
}

// Rows of a held root's rectangle (inside its bounds) copied to or from rows of `pitch` bytes.
void heldRead(Impl* r, const SDL_Rect& a, uint8_t* out, size_t pitch) {
  const uint8_t* px = heldPixels(r);
  size_t sp = size_t(r->surf->pitch);
  for (int y = 0; y < a.h; y++)
    std::memcpy(out + size_t(y) * pitch, px + size_t(a.y + y) * sp + size_t(a.x) * 4, size_t(a.w) * 4);
}

void heldWrite(Impl* r, const SDL_Rect& a, const uint8_t* in, size_t pitch) {
  uint8_t* px = heldPixels(r);
  size_t sp = size_t(r->surf->pitch);
  for (int y = 0; y < a.h; y++)
    std::memcpy(px + size_t(a.y + y) * sp + size_t(a.x) * 4, in + size_t(y) * pitch, size_t(a.w) * 4);
}

// The renderer samples only textures: a held root drawn from is copied into one.
SDL_Texture* shadowOf(Impl* r) {
  if (r->shadow && r->shadowGen == r->gen) return r->shadow;
  if (!r->shadow) r->shadow = newTexture(r->w, r->h, SDL_TEXTUREACCESS_STATIC);
  if (!r->shadow || !upload(r->shadow, nullptr, heldPixels(r), r->surf->pitch)) return nullptr;
  r->shadowGen = r->gen;
  return r->shadow;
}

bool readTexture(Impl* r, const SDL_Rect& a, uint8_t* out, int pitch) {
  if (!target(r->tex)) return false;
  if (SDL_RenderReadPixels(gfx.r, &a, SDL_PIXELFORMAT_RGBA32, out, pitch) != 0) {
    warnOnce("an image's pixels cannot be read");
    return false;
  }
  return true;
}

// Before a texture exists, the pixels live in memory.
uint8_t* memory(Impl* r) {
  if (r->mem.empty()) r->mem.assign(size_t(r->w) * size_t(r->h) * 4, 0);
  return r->mem.data();
}

// A rectangle of the root's pixels (inside its bounds) into packed rows, from the texture or from
// memory.
bool readArea(Impl* r, const SDL_Rect& a, uint8_t* out) {
  if (r->surf) {
    heldRead(r, a, out, size_t(a.w) * 4);
    return true;
  }
  if (r->tex) return readTexture(r, a, out, a.w * 4);
  for (int y = 0; y < a.h; y++) {
    uint8_t* to = out + size_t(y) * a.w * 4;
    if (r->mem.empty())
      std::memset(to, 0, size_t(a.w) * 4);
    else
      std::memcpy(to, &r->mem[(size_t(a.y + y) * r->w + a.x) * 4], size_t(a.w) * 4);
  }
  return true;
}

// Packed rows of `pitch` bytes into a rectangle of the root's pixels (inside its bounds).
void writeArea(Impl* r, const SDL_Rect& a, const uint8_t* in, int pitch) {
  if (a.w <= 0 || a.h <= 0) return;
  if (r->surf) {
    heldWrite(r, a, in, size_t(pitch));
    return;
  }
  if (ensureTexture(r)) {
    upload(r->tex, &a, in, pitch);
    return;
  }
  uint8_t* m = memory(r);
  for (int y = 0; y < a.h; y++)
    std::memcpy(m + (size_t(a.y + y) * r->w + a.x) * 4, in + size_t(y) * pitch, size_t(a.w) * 4);
}

// Rows per band of the scaled reads and writes: the two bands in flight of a wide screen stay in
// the shared cache between their read, their filtering and their write, and are few enough that
// handing them to the crew costs little.
int bandRows(int w) { return std::max(2, (1 << 20) / std::max(1, w * 4)); }

// A band: rows [from, from + have) of the image pass through a buffer, and the rows [lo, hi) of
// the filtering need just those.
struct Band {
  int from, have, lo, hi;
};
std::vector<Band> plan;
std::vector<uint8_t> bandBuf[2];

// The bands of `plan` in turn through two buffers: `fill`(i, buffer) brings band i in and
// `drain`(i, buffer) takes it out, on the main thread (they talk to the renderer), while the crew
// runs `row`(i, buffer, y) over the band's rows, and `side`(i, buffer) beside them when there is
// one. So band i is filtered while band i + 1 comes in and band i - 1 goes out. False, with no
// drain after it, when a fill failed.
template <class Fill, class Row, class Drain, class Side>
bool banded(size_t bytes, Fill fill, Row row, Drain drain, Side* side) {
  struct Piece {
    Row* row;
    Side* side;
    int band;
    uint8_t* buf;
    int lo, hi;
  };
  auto run = [](void* c) {
    auto* p = static_cast<Piece*>(c);
    for (int y = p->lo; y < p->hi; y++) (*p->row)(p->band, p->buf, y);
  };
  auto runSide = [](void* c) {
    auto* p = static_cast<Piece*>(c);
    (*p->side)(p->band, p->buf);
  };
  // Two pieces a worker, so a worker the system holds back delays only part of a band: the others
  // and the waiting main thread take the rest.
  constexpr int most = 8;
  Piece pieces[2][most + 1];
  Batch batch[2];
  for (auto& b : bandBuf)
    if (b.size() < bytes) b.resize(bytes);
  int n = int(plan.size());
  for (int i = 0; i < n; i++) {
    int s = i % 2;
    uint8_t* buf = bandBuf[s].data();
    if (!fill(i, buf)) {
      crewWait(batch[0]);
      crewWait(batch[1]);
      return false;
    }
    const Band& b = plan[size_t(i)];
    int parts = std::clamp((b.hi - b.lo) / 8, 1, std::max(1, std::min(most, 2 * crewSize())));
    for (int k = 0; k < parts; k++) {
      pieces[s][k] = {&row, side, i, buf, b.lo + (b.hi - b.lo) * k / parts, b.lo + (b.hi - b.lo) * (k + 1) / parts};
      crewPost(batch[s], run, &pieces[s][k]);
    }
    if (side) {
      pieces[s][most] = {&row, side, i, buf, 0, 0};
      crewPost(batch[s], runSide, &pieces[s][most]);
    }
    if (i > 0) {
      crewWait(batch[1 - s]);
      drain(i - 1, bandBuf[1 - s].data());
    }
  }
  if (n > 0) {
    crewWait(batch[(n - 1) % 2]);
    drain(n - 1, bandBuf[(n - 1) % 2].data());
  }
  return true;
}

// The renderer has no premultiplied blend: draw the source from a copy with its colour divided by
// its alpha, which straight-alpha blending turns back into the same result. The copy is redone
// only after the source changed.
SDL_Texture* straightCopy(Impl* r) {
  if (r->straight && r->straightGen == r->gen) return r->straight;
  size_t n = size_t(r->w) * size_t(r->h) * 4;
  pixelBuf.resize(n);
  SDL_Rect all{0, 0, r->w, r->h};
  if (!readArea(r, all, pixelBuf.data())) return nullptr;
  for (size_t i = 0; i < n; i += 4) {
    unsigned a = pixelBuf[i + 3];
    if (a == 0) {
      pixelBuf[i] = pixelBuf[i + 1] = pixelBuf[i + 2] = 0;
    } else if (a < 255) {
      for (int c = 0; c < 3; c++)
        pixelBuf[i + c] = Uint8(std::min(255u, (pixelBuf[i + c] * 255u + a / 2) / a));
    }
  }
  if (!r->straight) r->straight = newTexture(r->w, r->h, SDL_TEXTUREACCESS_STATIC);
  if (!r->straight) return nullptr;
  if (!upload(r->straight, nullptr, pixelBuf.data(), r->w * 4)) return nullptr;
  r->straightGen = r->gen;
  return r->straight;
}

void resizeRoot(Impl* r, int w, int h) {
  willChange(r);
  if (theScreen && r == theScreen->impl()) forgetScreen();
  if (r->tex) {
    SDL_Texture* t = newTexture(w, h, SDL_TEXTUREACCESS_TARGET);
    if (!t) return;
    if (!clearTexture(t)) {
      SDL_DestroyTexture(t);
      return;
    }
    SDL_Rect keep{0, 0, std::min(w, r->w), std::min(h, r->h)};
    if (!prepare(t, nullptr) ||
        !ok(SDL_SetTextureBlendMode(r->tex, SDL_BLENDMODE_NONE), "a blend mode cannot be set") ||
        !ok(SDL_RenderCopy(gfx.r, r->tex, &keep, &keep), "the screen cannot keep its picture")) {
      SDL_DestroyTexture(t);
      return;
    }
    SDL_DestroyTexture(r->tex);
    r->tex = t;
  } else if (!r->mem.empty()) {
    std::vector<uint8_t> m(size_t(w) * size_t(h) * 4, 0);
    int cw = std::min(w, r->w), ch = std::min(h, r->h);
    for (int y = 0; y < ch; y++)
      std::memcpy(&m[size_t(y) * w * 4], &r->mem[size_t(y) * r->w * 4], size_t(cw) * 4);
    r->mem.swap(m);
  }
  dropStraight(r);
  r->w = w;
  r->h = h;
  r->gen++;
}

// Checks a draw of `s` (null for none) into `q`: both images usable with textures, the clip
// `cl` in the target root's pixels. False when nothing is to be drawn.
bool check(const Impl* q, const Impl* s, const ClipRect& clip, SDL_Rect& cl) {
  if (!usable(q) || !clipArea(q, clip, cl) || (s && !usable(s))) return false;
  Impl* r = q->root;
  Impl* sr = s ? s->root : nullptr;
  if (sr == r) {
    warnOnce("an image cannot be drawn into itself");
    return false;
  }
  if (!gfx.r) {
    warnOnce("drawing before the renderer exists is skipped");
    return false;
  }
  return ensureTexture(r) && (!sr || ensureTexture(sr));
}

}  // namespace

bool premultipliedColours(const Impl* sr, Blend blend) {
  return blend == Blend::Premultiplied && sr && gfx.customBlend;
}

bool ensureRootTexture(Impl* r) { return ensureTexture(r); }

bool readRoot(Impl* r, const SDL_Rect& a, uint8_t* out) { return readArea(r, a, out); }

void writeRoot(Impl* r, const SDL_Rect& a, const uint8_t* in, int pitch) { writeArea(r, a, in, pitch); }

bool bindDraw(Impl* r, Impl* sr, Blend blend, const SDL_Rect& cl, SDL_Texture*& tex,
              bool& premultiply) {
  tex = sr ? (sr->surf ? shadowOf(sr) : sr->tex) : nullptr;
  if (sr && !tex) return false;
  SDL_BlendMode mode = blend == Blend::Copy ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
  // Colours stay straight alpha in every blend; a premultiplied source needs them premultiplied.
  premultiply = false;
  if (blend == Blend::Premultiplied && sr) {
    if (gfx.customBlend) {
      mode = premultipliedBlend();
      premultiply = true;
    } else {
      tex = straightCopy(sr);
      if (!tex) return false;
    }
  }
  if (tex) {
    // A sampling change reaches the driver at once, past the renderer's queue of draws, and
    // moves its bound texture: set it only when it differs, after the queue has run.
    const SDL_ScaleMode want = sr->smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    SDL_ScaleMode have = SDL_ScaleModeNearest;
    if (SDL_GetTextureScaleMode(tex, &have) != 0 || have != want) {
      SDL_RenderFlush(gfx.r);
      ok(SDL_SetTextureScaleMode(tex, want), "an image's sampling cannot be set");
    }
  }
  return prepare(r->tex, &cl) && ok(tex ? SDL_SetTextureBlendMode(tex, mode)
                                        : SDL_SetRenderDrawBlendMode(gfx.r, mode),
                                    "a blend mode cannot be set");
}

void runTriangles(SDL_Texture* tex, const float* xy, const SDL_Color* col, const float* uv, int nv,
                  const uint32_t* idx, int ni, Blend blend) {
  // SDL's software path draws two untextured triangles that form a rectangle as a blended
  // rectangle even when told to copy; one triangle a call keeps it from pairing them.
  int per = gfx.software && !tex && blend == Blend::Copy ? 3 : ni;
  for (int i = 0; i < ni; i += per) {
    int rc = SDL_RenderGeometryRaw(gfx.r, tex, xy, int(sizeof(float) * 2), col, int(sizeof(SDL_Color)),
                                   tex ? uv : nullptr, int(sizeof(float) * 2), nv, idx + i, per, 4);
    if (rc != 0) {
      warnOnce("triangles cannot be drawn");
      break;
    }
  }
}

void runCopy(SDL_Texture* tex, const SDL_Rect& from, const SDL_FRect& to, const uint8_t mod[4]) {
  // The modulation stays on the texture, so it is put back for the next user.
  if (ok(SDL_SetTextureColorMod(tex, mod[0], mod[1], mod[2]), "a colour scale cannot be set") &&
      ok(SDL_SetTextureAlphaMod(tex, mod[3]), "a colour scale cannot be set"))
    ok(SDL_RenderCopyF(gfx.r, tex, &from, &to), "an image cannot be drawn");
  SDL_SetTextureColorMod(tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(tex, 255);
}

int64_t copyKept(Impl* r, Impl* sr, Blend blend, const SDL_Rect& cl, const SDL_Rect& from, const SDL_FRect& to,
                 const uint8_t mod[4]) {
  if (!gfx.r || !(gfx.software || gfx.softGL) || !sr || !sr->kept || sr->copyGen != sr->gen || sr->smooth ||
      sr->copy.size() != size_t(sr->w) * size_t(sr->h) * 4 || blend != Blend::Copy || (!r->tex && !r->surf))
    return -1;
  if ((mod[0] & mod[1] & mod[2] & mod[3]) != 255) return -1;
  if (to.w != float(from.w) || to.h != float(from.h) || to.x != std::floor(to.x) || to.y != std::floor(to.y) ||
      std::fabs(to.x) > 65536.f || std::fabs(to.y) > 65536.f)
    return -1;
  const SDL_Rect at{int(to.x), int(to.y), from.w, from.h}, bounds{0, 0, r->w, r->h};
  SDL_Rect a, b;
  if (SDL_IntersectRect(&at, &cl, &a) != SDL_TRUE || SDL_IntersectRect(&a, &bounds, &b) != SDL_TRUE) return 0;
  const size_t pitch = size_t(sr->w) * 4;
  const uint8_t* px = sr->copy.data() + size_t(from.y + b.y - at.y) * pitch + size_t(from.x + b.x - at.x) * 4;
  writeArea(r, b, px, int(pitch));
  return int64_t(b.w) * b.h;
}

void runFill(const SDL_Rect& a, const uint8_t c[4]) {
  if (ok(SDL_SetRenderDrawBlendMode(gfx.r, SDL_BLENDMODE_NONE), "a blend mode cannot be set") &&
      ok(SDL_SetRenderDrawColor(gfx.r, c[0], c[1], c[2], c[3]), "a colour cannot be set"))
    ok(SDL_RenderFillRect(gfx.r, &a), "an image cannot be filled");
}

namespace {

// Keeps what the renderer cannot place on the pixel grid from reaching its integer rasteriser.
float sane(float f) { return std::isfinite(f) ? std::clamp(f, -65536.f, 65536.f) : 0.f; }

}  // namespace

SDL_BlendMode premultipliedBlend() {
  return SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
                                    SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
                                    SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
}

void attachRenderer(SDL_Renderer* r) {
  gfx = Gfx{};
  gfx.r = r;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) == 0) {
    if (info.max_texture_width > 0) gfx.maxW = std::min(maxSide, info.max_texture_width);
    if (info.max_texture_height > 0) gfx.maxH = std::min(maxSide, info.max_texture_height);
    gfx.software = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    gfx.opengl = info.name && SDL_strcmp(info.name, "opengl") == 0;
    if (info.name && SDL_strncmp(info.name, "opengl", 6) == 0 && SDL_GL_GetCurrentContext()) {
      // The renderer's context is current once it is made.
      using GetString = const unsigned char* (*)(unsigned);
      auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
      const unsigned char* name = get ? get(0x1F01) : nullptr;  // GL_RENDERER
      for (const char* cpu : {"llvmpipe", "softpipe", "swrast"})
        if (name && SDL_strstr(reinterpret_cast<const char*>(name), cpu)) gfx.softGL = true;
    }
  }
  if (SDL_Texture* t =
          SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 1, 1)) {
    gfx.customBlend = SDL_SetTextureBlendMode(t, premultipliedBlend()) == 0;
    SDL_DestroyTexture(t);
  }
  SDL_ClearError();
  presentedGen = ~uint64_t(0);
  keeps = {};
  clearShown(true);
}

// A held root keeps its surface, which outlives the renderer drawing into it.
void detachRenderer() {
  if (!gfx.r) return;
  for (Impl* r = roots; r; r = r->next) {
    if (r->tex) {
      std::vector<uint8_t> m(size_t(r->w) * size_t(r->h) * 4, 0);
      SDL_Rect all{0, 0, r->w, r->h};
      if (readTexture(r, all, m.data(), r->w * 4)) r->mem.swap(m);
      SDL_DestroyTexture(r->tex);
      r->tex = nullptr;
    }
    dropStraight(r);
  }
  SDL_SetRenderTarget(gfx.r, nullptr);
  gfx = Gfx{};
}

Image* screenImage() { return theScreen; }

namespace {

// In headless mode the screen is the surface the software renderer draws into, so the blur and the
// tests reach its pixels without the renderer's copy out and back in (two full-screen copies a
// frame on a large screen). The renderer's target is fixed when it is made: a new size takes a new
// surface and a new renderer, every other image waiting in memory meanwhile. A screen that cannot
// have one keeps its old size and picture.
void holdScreen(Impl* r, int w, int h) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* nr = s ? SDL_CreateSoftwareRenderer(s) : nullptr;
  if (!nr) {
    warnOnce("the headless screen cannot take its new size");
    if (s) SDL_FreeSurface(s);
    return;
  }
  for (int y = 0; y < h; y++) std::memset(static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch, 0, size_t(w) * 4);
  if (gfx.r) SDL_RenderFlush(gfx.r);
  // Every texture root comes into memory, a textured screen among them.
  detachRenderer();
  SDL_Rect keep{0, 0, std::min(w, r->w), std::min(h, r->h)};
  uint8_t* to = static_cast<uint8_t*>(s->pixels);
  if (r->surf) {
    const uint8_t* from = static_cast<const uint8_t*>(r->surf->pixels);
    for (int y = 0; y < keep.h; y++)
      std::memcpy(to + size_t(y) * s->pitch, from + size_t(y) * r->surf->pitch, size_t(keep.w) * 4);
  } else if (!r->mem.empty()) {
    for (int y = 0; y < keep.h; y++)
      std::memcpy(to + size_t(y) * s->pitch, &r->mem[size_t(y) * r->w * 4], size_t(keep.w) * 4);
  }
  std::vector<uint8_t>().swap(r->mem);
  forgetScreen();
  if (hl.renderer) SDL_DestroyRenderer(hl.renderer);
  if (hl.surface) SDL_FreeSurface(hl.surface);
  hl.renderer = nr;
  hl.surface = s;
  r->surf = s;
  r->w = w;
  r->h = h;
  r->gen++;
  attachRenderer(nr);
}

}  // namespace

void sizeScreen(int w, int h) {
  w = std::clamp(w, 1, maxSide);
  h = std::clamp(h, 1, maxSide);
  if (!theScreen) theScreen = new Image(w, h);
  Impl* r = theScreen->impl();
  if (hl.on) {
    if (!r->surf || r->w != w || r->h != h) holdScreen(r, w, h);
    return;
  }
  if (r->w != w || r->h != h) resizeRoot(r, w, h);
}

void dropScreen() {
  forgetScreen();
  delete theScreen;
  theScreen = nullptr;
  presentedGen = ~uint64_t(0);
}

bool screenChanged() { return theScreen && theScreen->impl()->gen != presentedGen; }

namespace {

void probeKeeping(Impl* r) {
  if (keeps.failed || keeps.seen >= keepProbes) return;
  int ow = 0, oh = 0;
  if (SDL_GetRendererOutputSize(gfx.r, &ow, &oh) != 0 || ow < r->w || oh < r->h) return;
  SDL_Rect band{0, r->h / 2, r->w, 1};
  keeps.row.resize(size_t(r->w) * 4);
  keeps.shown.resize(size_t(r->w) * 4);
  if (!readTexture(r, band, keeps.row.data(), r->w * 4) || !target(nullptr) ||
      SDL_RenderReadPixels(gfx.r, &band, SDL_PIXELFORMAT_RGBA32, keeps.shown.data(), r->w * 4) != 0) {
    SDL_ClearError();
    keeps.failed = true;
    return;
  }
  if (keeps.shown != keeps.row) {
    keeps.failed = true;
    return;
  }
  if (keeps.row != keeps.before) keeps.seen++;
  keeps.before = keeps.row;
}

}  // namespace

void joinParts(std::vector<SDL_Rect>& parts) {
  // The pixels a join may add: a 128-pixel square, about what a round trip costs in copying.
  constexpr int64_t slack = 128 * 128;
  auto area = [](const SDL_Rect& q) { return int64_t(q.w) * q.h; };
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < parts.size() && !joined; i++)
      for (size_t j = i + 1; j < parts.size() && !joined; j++) {
        SDL_Rect u;
        SDL_UnionRect(&parts[i], &parts[j], &u);
        if (area(u) > area(parts[i]) + area(parts[j]) + slack) continue;
        parts[i] = u;
        parts.erase(parts.begin() + long(j));
        joined = true;
      }
  }
}

void presentScreen() {
  if (!gfx.r) return;
  Impl* r = theScreen ? theScreen->impl() : nullptr;
  // A held screen is the renderer's own target: nothing to show it on.
  if (r && r->surf) return;
  if (r && !ensureTexture(r)) return;
  int ow = 0, oh = 0;
  bool covers = r && SDL_GetRendererOutputSize(gfx.r, &ow, &oh) == 0 && r->w >= ow && r->h >= oh;
  bool parts = r && covers && gfx.opengl && !keeps.failed && keeps.seen >= keepProbes &&
               shownDamage(presentParts);
  // Joined before the screen's texture is drawn into the back buffer: a joined box is drawn
  // whole from the screen, which holds every pixel of it.
  if (parts) joinParts(presentParts);
  if (!prepare(nullptr, nullptr)) return;
  // A screen that covers the window leaves nothing to clear.
  if (!covers && (!ok(SDL_SetRenderDrawColor(gfx.r, 0, 0, 0, 255), "a colour cannot be set") ||
                  !ok(SDL_RenderClear(gfx.r), "the window cannot be cleared")))
    return;
  if (r) {
    if (!ok(SDL_SetTextureBlendMode(r->tex, SDL_BLENDMODE_NONE), "a blend mode cannot be set")) return;
    if (parts) {
      for (const SDL_Rect& q : presentParts)
        if (!ok(SDL_RenderCopy(gfx.r, r->tex, &q, &q), "the screen cannot be shown")) return;
    } else {
      // At its own size: after a resize the window can be exposed before the screen follows it.
      SDL_Rect at{0, 0, r->w, r->h};
      if (!ok(SDL_RenderCopy(gfx.r, r->tex, nullptr, &at), "the screen cannot be shown")) return;
    }
    presentedGen = r->gen;
  }
  // The parts alone reach the window where the driver can copy them without a swap.
  if (!parts || !copyToWindow(presentParts, ow, oh)) SDL_RenderPresent(gfx.r);
  clearShown(false);
  presents++;
  partialShown += parts;
  if (r && gfx.opengl && !parts) probeKeeping(r);
}

uint64_t presentCount() { return presents; }
uint64_t partialPresents() { return partialShown; }

}  // namespace detail

using detail::gfx;
using Impl = Image::Impl;

bool pixelsInMemory() { return gfx.r && (gfx.software || gfx.softGL); }

Image::Image(int w, int h) : p(new Impl) {
  p->root = p;
  p->uid = detail::newUid();
  p->w = std::clamp(w, 0, detail::maxSide);
  p->h = std::clamp(h, 0, detail::maxSide);
  detail::link(p);
}

Image::Image(Impl* q) : p(q) {}

Image::~Image() {
  if (p->root == p) {
    detail::willChange(p);
    if (p->tex) SDL_DestroyTexture(p->tex);
    p->tex = nullptr;
    detail::dropStraight(p);
    std::vector<uint8_t>().swap(p->mem);
    p->surf = nullptr;
    p->dead = true;
    detail::unlink(p);
    detail::release(p);
  } else {
    Impl* r = p->root;
    delete p;
    detail::release(r);
  }
}

int Image::width() const { return p->w; }
int Image::height() const { return p->h; }

std::unique_ptr<Image> Image::sub(int x, int y, int w, int h) {
  auto* q = new Impl;
  q->root = p->root;
  p->root->refs++;
  long long x0 = std::max<long long>((long long)p->x + x, p->x);
  long long y0 = std::max<long long>((long long)p->y + y, p->y);
  long long x1 = std::min<long long>((long long)p->x + x + std::max(w, 0), (long long)p->x + p->w);
  long long y1 = std::min<long long>((long long)p->y + y + std::max(h, 0), (long long)p->y + p->h);
  x0 = std::min<long long>(x0, (long long)p->x + p->w);
  y0 = std::min<long long>(y0, (long long)p->y + p->h);
  q->x = int(x0);
  q->y = int(y0);
  q->w = int(std::max<long long>(0, x1 - x0));
  q->h = int(std::max<long long>(0, y1 - y0));
  return std::unique_ptr<Image>(new Image(q));
}

void Image::clear() { fill({0, 0, 0, 0}); }

void Image::setSmooth(bool on) {
  if (p && p->root) p->root->smooth = on;
}

bool Image::smooth() const { return p && p->root && p->root->smooth; }

bool Image::direct() const { return p && !p->root->dead && p->root->surf; }

void Image::setAddOnly(bool on) {
  if (p && p->root) p->root->addOnly = on;
}

bool Image::addOnly() const { return p && p->root && p->root->addOnly; }

void Image::setKept(bool on) {
  if (!p || !p->root) return;
  Impl* r = p->root;
  if (r->kept == on) return;
  r->kept = on;
  // The copy starts with the next whole write.
  std::vector<uint8_t>().swap(r->copy);
  r->copyGen = ~uint64_t(0);
}

bool Image::kept() const { return p && p->root && p->root->kept; }

void Image::renew() {
  if (!p || !p->root) return;
  Impl* r = p->root;
  // The promise lapses for this change: a frame still drawing from the old pixels runs first.
  bool was = r->addOnly;
  r->addOnly = false;
  detail::willChange(r);
  r->addOnly = was;
  r->renewed++;
  r->gen++;
}

void Image::fill(Color c) {
  SDL_Rect a;
  if (!detail::usable(p) || !detail::area(p, a)) return;
  Impl* r = p->root;
  Uint8 cr = detail::to8(c.r), cg = detail::to8(c.g), cb = detail::to8(c.b), ca = detail::to8(c.a);
  detail::willChange(r);
  if (detail::ensureTexture(r)) {
    const uint8_t px[4] = {cr, cg, cb, ca};
    if (detail::recording(r)) {
      detail::recordFill(a, px);
      return;
    }
    if (!detail::prepare(r->tex, &a)) return;
    detail::runFill(a, px);
  } else {
    if (r->mem.empty() && (cr | cg | cb | ca) == 0) return;
    uint8_t* m = detail::memory(r);
    for (int y = a.y; y < a.y + a.h; y++) {
      uint8_t* row = m + (size_t(y) * r->w + a.x) * 4;
      for (int x = 0; x < a.w; x++) {
        row[x * 4] = cr;
        row[x * 4 + 1] = cg;
        row[x * 4 + 2] = cb;
        row[x * 4 + 3] = ca;
      }
    }
  }
  r->gen++;
}

namespace detail {
namespace {

// The vertices of a batch as the renderer takes them: positions and texture positions finite
// and within +-65536, colours in bytes (premultiplied by `k`'s choice). Written as selects, so
// the loop runs in vector lanes; the same values as `sane` and `to8` for every input.
inline float saneV(float f) {
  float c = std::min(std::max(f, -65536.f), 65536.f);
  uint32_t b;
  std::memcpy(&b, &c, 4);
  b &= std::fabs(f) <= std::numeric_limits<float>::max() ? ~0u : 0u;  // NaN and infinities: 0
  std::memcpy(&c, &b, 4);
  return c;
}

inline uint32_t to8V(float v) {
  float c = std::min(std::max(0.f, v), 1.f);  // NaN: 0
  return uint32_t(int(c * 255 + 0.5f));
}

void convertVertices(const Vertex* v, int nv, float ox, float oy, bool premultiply, float* xy, SDL_Color* col,
                     float ext[4]) {
  float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
  for (int i = 0; i < nv; i++) {
    const Vertex& q = v[i];
    float x = saneV(q.x + ox), y = saneV(q.y + oy);
    xy[size_t(i) * 2] = x;
    xy[size_t(i) * 2 + 1] = y;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
    float k = premultiply ? q.a : 1.f;
    uint32_t c = to8V(q.r * k) | to8V(q.g * k) << 8 | to8V(q.b * k) << 16 | to8V(q.a) << 24;
    std::memcpy(&col[size_t(i)], &c, 4);
  }
  ext[0] = x0;
  ext[1] = y0;
  ext[2] = x1;
  ext[3] = y1;
}

void convertUv(const Vertex* v, int nv, float su, float sv, float iw, float ih, float* uv) {
  for (int i = 0; i < nv; i++) {
    uv[size_t(i) * 2] = saneV((v[i].u + su) * iw);
    uv[size_t(i) * 2 + 1] = saneV((v[i].v + sv) * ih);
  }
}

}  // namespace
}  // namespace detail

void Image::drawTriangles(const Vertex* v, int nv, const uint32_t* idx, int ni, const Image* src,
                          Blend blend, ClipRect clip, uint64_t same) {
  ni -= ni % 3;
  if (!v || !idx || nv <= 0 || ni <= 0) return;
  uint32_t top = 0;
  for (int i = 0; i < ni; i++) top = std::max(top, idx[i]);
  if (top >= uint32_t(nv)) {
    detail::warnOnce("triangles with an index past their vertices were not drawn");
    return;
  }
  const Impl* s = src ? src->p : nullptr;
  SDL_Rect cl;
  if (!detail::check(p, s, clip, cl)) return;
  Impl* r = p->root;
  Impl* sr = s ? s->root : nullptr;
  detail::willRead(sr);
  detail::willChange(r);
  bool rec = detail::recording(r);
  SDL_Texture* tex = nullptr;
  bool premultiply = detail::premultipliedColours(sr, blend);
  if (!rec && !detail::bindDraw(r, sr, blend, cl, tex, premultiply)) return;
  bool textured = rec ? sr != nullptr : tex != nullptr;

  float ox = float(p->x), oy = float(p->y);
  float su = 0, sv = 0, iw = 0, ih = 0;
  if (textured) {
    su = float(s->x);
    sv = float(s->y);
    iw = 1.f / float(sr->w);
    ih = 1.f / float(sr->h);
  }
  float ext[4];
  auto& xy = detail::xyBuf;
  auto& uv = detail::uvBuf;
  auto& col = detail::colorBuf;
  if (rec) {
    // Most of a playing page is drawn as it was: a batch of the last frame's input is recorded
    // again from what the last frame made of it.
    const float place[4] = {ox, oy, su, sv};
    const uint64_t key = same ? detail::batchKeyOf(same, true, nv, ni, sr, place, premultiply, blend, cl)
                              : detail::batchKey(v, nv, idx, ni, sr, place, premultiply, blend, cl);
    if (detail::recordKept(key, sr, nv, ni, textured)) {
      if (detail::checkingKept()) {
        xy.resize(size_t(nv) * 2);
        col.resize(size_t(nv));
        uv.resize(size_t(nv) * 2);
        detail::convertVertices(v, nv, ox, oy, premultiply, xy.data(), col.data(), ext);
        if (textured) detail::convertUv(v, nv, su, sv, iw, ih, uv.data());
        detail::keptMatches(xy.data(), col.data(), uv.data(), idx, ext);
      }
      return;
    }
    // Written straight into the recorder's lists.
    detail::TriangleRoom w = detail::roomForTriangles(nv, ni, textured);
    detail::convertVertices(v, nv, ox, oy, premultiply, w.xy, w.col, ext);
    if (textured) detail::convertUv(v, nv, su, sv, iw, ih, w.uv);
    std::memcpy(w.idx, idx, size_t(ni) * sizeof *idx);
    detail::recordRoom(sr, blend, cl, ext, nv, ni, textured, key);
    return;
  }
  xy.resize(size_t(nv) * 2);
  col.resize(size_t(nv));
  detail::convertVertices(v, nv, ox, oy, premultiply, xy.data(), col.data(), ext);
  if (textured) {
    uv.resize(size_t(nv) * 2);
    detail::convertUv(v, nv, su, sv, iw, ih, uv.data());
  }
  detail::runTriangles(tex, xy.data(), col.data(), textured ? uv.data() : nullptr, nv, idx, ni, blend);
  r->gen++;
}

void Image::drawImage(const Image& src, double tx, double ty, Color scale, Blend blend,
                      ClipRect clip) {
  drawScaled(src, tx, ty, src.width(), src.height(), scale, blend, clip);
}

void Image::drawScaled(const Image& src, double x, double y, double w, double h, Color scale,
                       Blend blend, ClipRect clip) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w <= 0 ||
      h <= 0)
    return;
  const Impl* s = src.p;
  SDL_Rect from, cl;
  if (!detail::usable(s) || !detail::area(s, from) || !detail::check(p, s, clip, cl)) return;
  Impl* r = p->root;
  Impl* sr = s->root;
  detail::willRead(sr);
  detail::willChange(r);
  bool rec = detail::recording(r);
  SDL_Texture* tex = nullptr;
  bool premultiply = detail::premultipliedColours(sr, blend);
  if (!rec && !detail::bindDraw(r, sr, blend, cl, tex, premultiply)) return;
  float k = premultiply ? std::clamp(scale.a, 0.f, 1.f) : 1.f;
  // A view cut by its root's bounds keeps its scale: the part that is left lands where it would.
  double kx = w / s->w, ky = h / s->h;
  SDL_FRect to{float(x + p->x + (from.x - s->x) * kx), float(y + p->y + (from.y - s->y) * ky),
               float(from.w * kx), float(from.h * ky)};
  to.x = detail::sane(to.x);
  to.y = detail::sane(to.y);
  to.w = detail::sane(to.w);
  to.h = detail::sane(to.h);
  const uint8_t mod[4] = {detail::to8(scale.r * k), detail::to8(scale.g * k), detail::to8(scale.b * k),
                          detail::to8(scale.a)};
  if (rec) {
    detail::recordCopy(sr, blend, cl, from, to, mod);
    return;
  }
  if (detail::copyKept(r, sr, blend, cl, from, to, mod) < 0) detail::runCopy(tex, from, to, mod);
  r->gen++;
}

void Image::writePixels(const uint8_t* rgba) {
  SDL_Rect a;
  if (!rgba || !detail::usable(p) || !detail::area(p, a)) return;
  Impl* r = p->root;
  // Mended: pixels equal to those the last whole write left were written again as new ones, so
  // every draw from the image ran and the screen was shown again for the same picture (a view
  // that refills its picture on every frame). Now they leave the image as it is.
  uint64_t sum = 0;
  const bool whole = p == r;
  if (whole) {
    sum = detail::pixelSum(rgba, size_t(r->w) * size_t(r->h) * 4);
    if (r->wroteGen == r->gen && r->wroteHash == sum) return;
  }
  detail::willRead(r);
  detail::willChange(r);
  int pitch = p->w * 4;
  const uint8_t* from = rgba + (size_t(a.y - p->y) * p->w + (a.x - p->x)) * 4;
  // A kept root's copy follows a write that covers it whole, or a part of it while it holds the rest.
  const bool follows = r->kept && (r->copyGen == r->gen || (a.w == r->w && a.h == r->h));
  if (follows) {
    r->copy.resize(size_t(r->w) * size_t(r->h) * 4);
    for (int y = 0; y < a.h; y++)
      std::memcpy(&r->copy[(size_t(a.y + y) * r->w + a.x) * 4], from + size_t(y) * pitch, size_t(a.w) * 4);
  }
  if (r->surf) {
    detail::heldWrite(r, a, from, size_t(pitch));
  } else if (detail::ensureTexture(r)) {
    detail::upload(r->tex, &a, from, pitch);
  } else {
    uint8_t* m = detail::memory(r);
    for (int y = 0; y < a.h; y++)
      std::memcpy(m + (size_t(a.y + y) * r->w + a.x) * 4, from + size_t(y) * pitch,
                  size_t(a.w) * 4);
  }
  r->gen++;
  if (follows) r->copyGen = r->gen;
  if (whole) {
    r->wroteHash = sum;
    r->wroteGen = r->gen;
  }
}

void Image::readPixelsScaled(uint8_t* rgba, int w, int h, uint8_t* whole) const {
  if (!rgba || w <= 0 || h <= 0) return;
  SDL_Rect a;
  Impl* r = p->root;
  if (p->w <= 0 || p->h <= 0 || r->dead || !detail::area(p, a)) {
    std::memset(rgba, 0, size_t(w) * size_t(h) * 4);
    if (whole && p->w > 0 && p->h > 0) std::memset(whole, 0, size_t(p->w) * size_t(p->h) * 4);
    return;
  }
  detail::willRead(r);
  if (a.w != p->w || a.h != p->h) {
    // Part of the view lies off its root: stretch the whole view as read, with its transparent rest.
    std::vector<uint8_t> all;
    if (!whole) all.resize(size_t(p->w) * size_t(p->h) * 4);
    uint8_t* in = whole ? whole : all.data();
    readPixels(in);
    stretchPixels(in, p->w, p->h, rgba, w, h);
    return;
  }
  if (r->surf) {
    // Filtered straight from the screen's rows, by the crew.
    size_t sp = size_t(r->surf->pitch);
    const uint8_t* at = detail::heldPixels(r) + size_t(a.y) * sp + size_t(a.x) * 4;
    detail::stretchRows(at, a.w, a.h, sp, rgba, w, h, size_t(w) * 4, 256, 0, 0, 0, 0);
    if (whole) detail::heldRead(r, a, whole, size_t(a.w) * 4);
    return;
  }
  detail::stretchSetUp(a.w, a.h, w, h);
  int band = detail::bandRows(a.w);
  size_t pitch = size_t(a.w) * 4;
  // Each band starts at the first source row its first destination row needs and takes every
  // destination row whose two source rows it holds.
  auto& plan = detail::plan;
  plan.clear();
  for (int y = 0; y < h;) {
    int base = detail::stretchRow0(y), have = std::min(band, a.h - base), y1 = y + 1;
    while (y1 < h && detail::stretchRow1(y1) < base + have) y1++;
    plan.push_back({base, have, y, y1});
    y = y1;
  }
  // The rows a band holds up to where the next one starts go to `whole`, each once.
  auto copyRows = [&](int i, uint8_t* buf) {
    const detail::Band& b = plan[size_t(i)];
    int end = size_t(i + 1) < plan.size() ? std::min(b.from + b.have, plan[size_t(i) + 1].from) : b.from + b.have;
    std::memcpy(whole + size_t(b.from) * pitch, buf, size_t(end - b.from) * pitch);
  };
  auto* keepRows = whole ? &copyRows : nullptr;
  bool ok = detail::banded(
      size_t(band) * pitch,
      [&](int i, uint8_t* buf) {
        const detail::Band& b = plan[size_t(i)];
        return detail::readArea(r, {a.x, a.y + b.from, a.w, b.have}, buf);
      },
      [&](int i, uint8_t* buf, int y) {
        int base = plan[size_t(i)].from;
        detail::stretchRow(y, buf + size_t(detail::stretchRow0(y) - base) * pitch,
                           buf + size_t(detail::stretchRow1(y) - base) * pitch, rgba + size_t(y) * size_t(w) * 4,
                           256, 0, 0);
      },
      [](int, uint8_t*) {}, keepRows);
  // Rows that no destination row needs (before the first band or past the last, or between the
  // bands of a large shrink) are read for `whole` on their own.
  if (ok && whole && !plan.empty() && plan[0].from > 0)
    ok = detail::readArea(r, {a.x, a.y, a.w, plan[0].from}, whole);
  for (size_t i = 0; ok && whole && i < plan.size(); i++) {
    int from = plan[i].from + plan[i].have, to = i + 1 < plan.size() ? plan[i + 1].from : a.h;
    if (to > from) ok = detail::readArea(r, {a.x, a.y + from, a.w, to - from}, whole + size_t(from) * pitch);
  }
  if (!ok) std::memset(rgba, 0, size_t(w) * size_t(h) * 4);
  if (!ok && whole) std::memset(whole, 0, pitch * size_t(a.h));
}

void Image::writePixelsScaled(const uint8_t* rgba, int w, int h, float alpha, ClipRect keep,
                              const uint8_t* under) {
  SDL_Rect a;
  unsigned mod = detail::opacityByte(alpha);
  if (!rgba || w <= 0 || h <= 0 || mod == 0 || !detail::usable(p) || !detail::area(p, a)) return;
  Impl* r = p->root;
  detail::willRead(r);
  detail::willChange(r);
  int vw = p->w, vh = p->h;
  int kx0 = 0, kx1 = 0, ky0 = 0, ky1 = 0;
  if (keep.w > 0 && keep.h > 0) {
    kx0 = int(std::clamp<long long>(keep.x, 0, vw));
    kx1 = int(std::clamp<long long>((long long)keep.x + keep.w, 0, vw));
    ky0 = int(std::clamp<long long>(keep.y, 0, vh));
    ky1 = int(std::clamp<long long>((long long)keep.y + keep.h, 0, vh));
  }
  if (a.w != vw || a.h != vh) {
    // Part of the view lies off its root: do it on the whole view, whose rest is not written.
    std::vector<uint8_t> all(size_t(vw) * size_t(vh) * 4);
    if (under && mod < 256)
      std::memcpy(all.data(), under, all.size());
    else
      readPixels(all.data());
    stretchPixels(rgba, w, h, all.data(), vw, vh, alpha, keep);
    writePixels(all.data());
    return;
  }
  if (r->surf) {
    // In place: a blend takes the pixels underneath where they are (`under` holds the same), and
    // the kept part is never touched.
    size_t sp = size_t(r->surf->pitch);
    uint8_t* at = detail::heldPixels(r) + size_t(a.y) * sp + size_t(a.x) * 4;
    detail::stretchRows(rgba, w, h, size_t(w) * 4, at, vw, vh, sp, mod, kx0, kx1, ky0, ky1);
    r->gen++;
    return;
  }
  if (mod >= 256) under = nullptr;
  detail::stretchSetUp(w, h, vw, vh);
  int band = detail::bandRows(vw);
  size_t pitch = size_t(vw) * 4, spitch = size_t(w) * 4;
  auto& plan = detail::plan;
  plan.clear();
  for (int y0 = 0; y0 < vh; y0 += band) plan.push_back({y0, std::min(band, vh - y0), y0, std::min(vh, y0 + band)});
  // A failed read stops the bands; those written before it still count as a change.
  detail::banded(
      size_t(band) * pitch,
      [&](int i, uint8_t* buf) {
        // A blend needs the pixels that are there (read back unless given); a copy does not.
        const detail::Band& b = plan[size_t(i)];
        return mod >= 256 || under || detail::readArea(r, {a.x, a.y + b.from, vw, b.have}, buf);
      },
      [&](int i, uint8_t* buf, int y) {
        bool hole = y >= ky0 && y < ky1;
        uint8_t* to = buf + size_t(y - plan[size_t(i)].from) * pitch;
        if (under) std::memcpy(to, under + size_t(y) * pitch, pitch);
        detail::stretchRow(y, rgba + size_t(detail::stretchRow0(y)) * spitch,
                           rgba + size_t(detail::stretchRow1(y)) * spitch, to, mod, hole ? kx0 : 0, hole ? kx1 : 0);
      },
      [&](int i, uint8_t* b) {
        // The kept part is left out: it holds what is there already.
        int y0 = plan[size_t(i)].from, n = plan[size_t(i)].have;
        SDL_Rect rows{a.x, a.y + y0, vw, n};
        int h0 = std::clamp(ky0, y0, y0 + n), h1 = std::clamp(ky1, y0, y0 + n);
        if (h1 <= h0 || kx1 <= kx0) {
          detail::writeArea(r, rows, b, int(pitch));
          return;
        }
        detail::writeArea(r, {a.x, a.y + y0, vw, h0 - y0}, b, int(pitch));
        detail::writeArea(r, {a.x, a.y + h0, kx0, h1 - h0}, b + size_t(h0 - y0) * pitch, int(pitch));
        detail::writeArea(r, {a.x + kx1, a.y + h0, vw - kx1, h1 - h0},
                          b + size_t(h0 - y0) * pitch + size_t(kx1) * 4, int(pitch));
        detail::writeArea(r, {a.x, a.y + h1, vw, y0 + n - h1}, b + size_t(h1 - y0) * pitch, int(pitch));
      },
      static_cast<void (*)(int, uint8_t*)>(nullptr));
  r->gen++;
}

void Image::readPixels(uint8_t* rgba) const {
  if (!rgba || p->w <= 0 || p->h <= 0) return;
  size_t n = size_t(p->w) * size_t(p->h) * 4;
  SDL_Rect a;
  Impl* r = p->root;
  if (r->dead || !detail::area(p, a)) {
    std::memset(rgba, 0, n);
    return;
  }
  detail::willRead(r);
  if (a.w != p->w || a.h != p->h) std::memset(rgba, 0, n);
  int pitch = p->w * 4;
  uint8_t* to = rgba + (size_t(a.y - p->y) * p->w + (a.x - p->x)) * 4;
  if (r->surf) {
    detail::heldRead(r, a, to, size_t(pitch));
  } else if (r->tex) {
    if (!detail::readTexture(r, a, to, pitch)) std::memset(rgba, 0, n);
  } else if (!r->mem.empty()) {
    for (int y = 0; y < a.h; y++)
      std::memcpy(to + size_t(y) * pitch, &r->mem[(size_t(a.y + y) * r->w + a.x) * 4],
                  size_t(a.w) * 4);
  } else {
    std::memset(rgba, 0, n);
  }
}

}  // namespace plat
