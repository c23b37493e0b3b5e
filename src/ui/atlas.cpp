// The glyph atlas: pages of glyph coverage packed in shelves, each with a white block for shapes,
// uploaded to the engine lazily and emptied as a whole when full.
#include <algorithm>
#include <cstring>
#include <memory>

#include "ui/batch.h"

namespace ui::atlas {

namespace {

constexpr int pad = 1;    // empty pixels between glyphs, so no sampling bleeds into a neighbour
constexpr int white = 4;  // the white block's side, at the page's top-left corner

struct shelf {
  int y = 0, h = 0, x = 0;
};

struct pageT {
  std::unique_ptr<plat::Image> img;
  std::vector<uint8_t> px;  // straight RGBA: white with the coverage as alpha
  std::vector<shelf> shelves;
  int top = 0;              // first row below the last shelf
  int dirty0 = 0, dirty1 = 0;  // rows written since the last upload
};

struct state {
  std::vector<pageT> pages;
  uint32_t gen = 1;
  std::vector<Ctx*> ctxs;
};

// Never destroyed: contexts that outlive main (static ones) still leave it at exit, and the
// engine images must not be released after the engine has gone.
state& st() {
  static state* s = new state;
  return *s;
}

void blank(pageT& p) {
  p.px.assign(size_t(pageSize) * pageSize * 4, 0);
  // Transparent texels are white too, so any filtering only ever changes the alpha.
  for (size_t i = 0; i < p.px.size(); i += 4) p.px[i] = p.px[i + 1] = p.px[i + 2] = 255;
  for (int y = 0; y < white; y++)
    for (int x = 0; x < white; x++) p.px[(size_t(y) * pageSize + size_t(x)) * 4 + 3] = 255;
  p.shelves.clear();
  p.top = white + pad;
  p.dirty0 = 0;
  p.dirty1 = pageSize;
}

pageT& addPage() {
  state& s = st();
  s.pages.emplace_back();
  pageT& p = s.pages.back();
  p.img = std::make_unique<plat::Image>(pageSize, pageSize);
  // Glyphs only ever go into empty room (the upload rewrites whole rows, with the same pixels
  // where glyphs were): a draw from the page stays what it was until the page is emptied.
  p.img->setAddOnly(true);
  blank(p);
  return p;
}

bool place(pageT& p, int w, int h, int& x, int& y) {
  for (shelf& s : p.shelves) {
    // A shelf takes glyphs up to its height that are not much lower, so short glyphs do not
    // waste tall shelves.
    if (h <= s.h && h * 4 >= s.h * 3 && s.x + w <= pageSize) {
      x = s.x;
      y = s.y;
      s.x += w + pad;
      return true;
    }
  }
  if (p.top + h > pageSize || w > pageSize) return false;
  p.shelves.push_back({p.top, h, w + pad});
  x = 0;
  y = p.top;
  p.top += h + pad;
  return true;
}

}  // namespace

const plat::Image* page(int i) {
  state& s = st();
  if (s.pages.empty()) addPage();
  if (i < 0 || size_t(i) >= s.pages.size()) i = 0;
  pageT& p = s.pages[size_t(i)];
  if (p.dirty1 > p.dirty0) {
    auto band = p.img->sub(0, p.dirty0, pageSize, p.dirty1 - p.dirty0);
    band->writePixels(p.px.data() + size_t(p.dirty0) * pageSize * 4);
    p.dirty0 = p.dirty1 = 0;
  }
  return p.img.get();
}

bool alloc(int w, int h, slot& out) {
  if (w <= 0 || h <= 0 || w > pageSize || h > pageSize - white - pad) return false;
  state& s = st();
  if (s.pages.empty()) addPage();
  for (size_t i = 0; i < s.pages.size(); i++) {
    if (place(s.pages[i], w, h, out.x, out.y)) {
      out.page = int(i);
      out.w = w;
      out.h = h;
      return true;
    }
  }
  size_t i = 0;
  if (s.pages.size() < size_t(maxPages)) {
    addPage();
    i = s.pages.size() - 1;
  } else {
    // Full: draw what refers to the old glyphs, then start over.
    for (Ctx* c : s.ctxs) c->flush();
    for (pageT& p : s.pages) {
      blank(p);
      p.img->renew();
    }
    s.gen++;
  }
  if (!place(s.pages[i], w, h, out.x, out.y)) return false;
  out.page = int(i);
  out.w = w;
  out.h = h;
  return true;
}

void put(const slot& sl, const uint8_t* cov, int pitch) {
  state& s = st();
  if (sl.page < 0 || size_t(sl.page) >= s.pages.size()) return;
  pageT& p = s.pages[size_t(sl.page)];
  for (int y = 0; y < sl.h; y++) {
    uint8_t* row = p.px.data() + (size_t(sl.y + y) * pageSize + size_t(sl.x)) * 4;
    const uint8_t* src = cov + ptrdiff_t(y) * pitch;
    for (int x = 0; x < sl.w; x++) row[x * 4 + 3] = src[x];
  }
  if (p.dirty1 <= p.dirty0) {
    p.dirty0 = sl.y;
    p.dirty1 = sl.y + sl.h;
  } else {
    p.dirty0 = std::min(p.dirty0, sl.y);
    p.dirty1 = std::max(p.dirty1, sl.y + sl.h);
  }
}

uint32_t gen() { return st().gen; }

void enroll(Ctx* c) { st().ctxs.push_back(c); }

void leave(Ctx* c) {
  auto& v = st().ctxs;
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
}

}  // namespace ui::atlas
