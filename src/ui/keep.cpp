// Kept parts: capturing a painter's batches and sending them again.
#include "ui/keep.h"

#include <functional>
#include <unordered_map>
#include <utility>

#include "ui/batch.h"
#include "ui/kit.h"

namespace ui {

bool keepOn = true;
bool keepCheck = false;
keepCounts keepStats;

uint64_t keyBytes(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  h = sigMix(h, n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, b + i, 8);
    h = sigMix(h, w);
  }
  uint64_t w = 0;
  if (i < n) std::memcpy(&w, b + i, n - i);
  return sigMix(h, w);
}

keptPart& partOf(const void* owner) {
  // Widgets come and go with the page; past this many, the parts of those gone are let go with
  // the rest, which only paint afresh once.
  static std::unordered_map<const void*, keptPart> parts;
  if (parts.size() >= 4096 && !parts.count(owner)) parts.clear();
  return parts[owner];
}

uint64_t upKey(uint64_t h) {
  const skinCols& k = skinCol;
  const std::string* in[] = {&uiKit.skin, &pal[4], &k.upTop, &k.upBot, &k.hi, &k.edge, &k.rim};
  for (const std::string* s : in) h = keyStr(h, *s);
  return h;
}

uint64_t textKey(uint64_t h, const std::string& s, const Font& f, const std::string& col, const std::string& align,
                 double x, double w, double h2) {
  h = keyStr(keyStr(keyStr(h, s), col), align);
  h = keyNum(keyNum(keyNum(keyNum(keyNum(h, f.Size), f.Spacing), x), w), h2);
  return sigMix(h, uint64_t(f.Mono) | uint64_t(f.Med) << 1);
}

namespace detail {

bool capturing = false;

namespace {

keptPart fresh;
std::function<void(const Ctx&)> outer;  // the context's own flush watcher while a part records
bool liveBefore = false;
uint32_t atlasGen = 0;
size_t depth = 0;

uint64_t stateKey(const Ctx& c, uint64_t h) {
  h = sigMix(h, uint64_t(c.clip.x0) ^ (uint64_t(c.clip.y0) << 32));
  h = sigMix(h, uint64_t(c.clip.x1) ^ (uint64_t(c.clip.y1) << 32));
  h = sigMix(h, uint64_t(c.sw) ^ (uint64_t(c.sh) << 32));
  h = keyNum(keyNum(keyNum(h, c.k), c.tx), c.ty);
  h = keyNum(h, c.LineWidth);
  h = keyStr(keyStr(h, c.FillStyle), c.StrokeStyle);
  h = keyStr(keyStr(keyStr(h, c.LineCap), c.LineJoin), c.TextAlign);
  h = keyNum(keyNum(h, c.Font.Size), c.Font.Spacing);
  h = sigMix(h, uint64_t(c.Font.Mono) | uint64_t(c.Font.Med) << 1 | uint64_t(c.page) << 8 |
                    uint64_t(atlas::gen()) << 24);
  return sigMix(h, c.stack.size());
}

// Field by field, so that the strings keep their storage and a frame allocates nothing.
void saveState(ctxState& s, const Ctx& c) {
  s.clip = c.clip;
  s.fill = c.FillStyle;
  s.stroke = c.StrokeStyle;
  s.lw = c.LineWidth;
  s.lineCap = c.LineCap;
  s.join = c.LineJoin;
  s.align = c.TextAlign;
  s.font = c.Font;
  s.k = c.k;
  s.tx = c.tx;
  s.ty = c.ty;
}

bool sameState(const ctxState& a, const ctxState& b) {
  return a.clip == b.clip && a.fill == b.fill && a.stroke == b.stroke && a.lw == b.lw && a.lineCap == b.lineCap &&
         a.join == b.join && a.align == b.align && a.font == b.font && a.k == b.k && a.tx == b.tx && a.ty == b.ty;
}

bool samePart(const keptPart& a, const keptPart& b) {
  if (a.segs.size() != b.segs.size() || a.vs.size() != b.vs.size() || a.is.size() != b.is.size()) return false;
  for (size_t n = 0; n < a.segs.size(); n++) {
    const keptSeg &x = a.segs[n], &y = b.segs[n];
    if (!(x.clip == y.clip) || x.page != y.page || x.nv != y.nv || x.ni != y.ni) return false;
  }
  if (!a.vs.empty() && std::memcmp(a.vs.data(), b.vs.data(), a.vs.size() * sizeof(plat::Vertex)) != 0) return false;
  if (!a.is.empty() && std::memcmp(a.is.data(), b.is.data(), a.is.size() * sizeof(uint32_t)) != 0) return false;
  return a.endPage == b.endPage && sameState(a.end, b.end);
}

void send(Ctx& c, const keptPart& p) {
  size_t v = 0, i = 0;
  for (const keptSeg& s : p.segs) {
    c.setClip(s.clip.x0, s.clip.y0, s.clip.x1, s.clip.y1);
    c.usePage(s.page);
    if (c.onFlush) {
      // A watcher sees the batch where a flush shows it.
      std::memcpy(static_cast<void*>(c.vs.grow(s.nv)), p.vs.data() + v, s.nv * sizeof(plat::Vertex));
      std::memcpy(c.is.grow(s.ni), p.is.data() + i, s.ni * sizeof(uint32_t));
      c.flush();
    } else if (c.screen && !c.clip.empty() && s.ni) {
      // What the flush would hand over, straight from where it was kept.
      c.watchVerts(p.vs.data() + v, s.nv);
      c.screen->drawTriangles(p.vs.data() + v, int(s.nv), p.is.data() + i, int(s.ni), atlas::page(s.page),
                              plat::Blend::SourceOver, c.clipRect(), s.h);
    }
    v += s.nv;
    i += s.ni;
  }
  const ctxState& e = p.end;
  c.setClip(e.clip.x0, e.clip.y0, e.clip.x1, e.clip.y1);
  c.usePage(p.endPage);
  c.FillStyle = e.fill;
  c.StrokeStyle = e.stroke;
  c.LineWidth = e.lw;
  c.LineCap = e.lineCap;
  c.LineJoin = e.join;
  c.TextAlign = e.align;
  c.Font = e.font;
  c.setTransform(e.k, e.tx, e.ty);
}

}  // namespace

bool keepBegin(Ctx& c, keptPart& p, uint64_t& key) {
  c.flush();
  key = stateKey(c, key);
  if (!p.ok || p.key != key) return false;
  if (!keepCheck) {
    send(c, p);
    keepStats.sent++;
  }
  return true;
}

void keepCapture(Ctx& c, keptPart&, uint64_t, bool) {
  capturing = true;
  fresh.vs.clear();
  fresh.is.clear();
  fresh.segs.clear();
  liveBefore = c.live;
  c.live = false;
  atlasGen = atlas::gen();
  depth = c.stack.size();
  outer = std::move(c.onFlush);
  c.onFlush = [](const Ctx& x) {
    if (outer) outer(x);
    fresh.segs.push_back({x.clip, x.page, uint32_t(x.vs.size()), uint32_t(x.is.size())});
    fresh.vs.insert(fresh.vs.end(), x.vs.begin(), x.vs.end());
    fresh.is.insert(fresh.is.end(), x.is.begin(), x.is.end());
  };
}

void keepEnd(Ctx& c, keptPart& p, uint64_t key, bool check) {
  c.flush();
  c.onFlush = std::move(outer);
  outer = nullptr;
  capturing = false;
  saveState(fresh.end, c);
  fresh.endPage = c.page;
  const bool ok = !c.live && atlas::gen() == atlasGen && c.stack.size() == depth;
  c.live = c.live || liveBefore;
  if (check) {
    keepStats.checked++;
    if (!samePart(fresh, p)) keepStats.wrong++;
  }
  keepStats.painted++;
  // Copied, not swapped: both keep their storage, and painting a part again allocates nothing
  // once it has been as large before.
  p.vs = fresh.vs;
  p.is = fresh.is;
  p.segs = fresh.segs;
  // Hashed once here, so that the screen's recorder need not read a sent part's batches again.
  size_t v = 0, i = 0;
  for (keptSeg& s : p.segs) {
    uint64_t h = keyBytes(0x51ED27u, p.vs.data() + v, s.nv * sizeof(plat::Vertex));
    h = keyBytes(h, p.is.data() + i, s.ni * sizeof(uint32_t));
    s.h = h ? h : 1;
    v += s.nv;
    i += s.ni;
  }
  saveState(p.end, c);
  p.endPage = fresh.endPage;
  p.key = key;
  p.ok = ok;
}

}  // namespace detail

}  // namespace ui
