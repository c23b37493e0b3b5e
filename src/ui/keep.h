// Kept parts: what a painter drew, kept under a key of its inputs and sent again unchanged while
// the key stays equal.
//
// Design note. A part starts and ends with a flush, so its batches hold nothing else and are the
// same whether the part is painted or sent from what was kept: the engine and the screen recorder
// see the same draws either way, and the frame equals a full paint as long as the key holds every
// input the painter reads. The key given by the caller covers the painter's own inputs; the part
// adds what the context brings in (clip, transform, styles, font, atlas page and generation, the
// target's bounds). A sent batch carries the hash of its vertices and indices, made once when the
// part was painted, which the screen's recorder takes for its own. A part that draws an image,
// sets `live` or runs while the signature is on is painted and never kept. With `keepCheck` set
// every kept part is painted afresh as well and compared with what was kept (`keepStats.wrong`),
// which is how tests find a key missing an input.
// Main thread only.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ui/gfx.h"

namespace ui {

struct keptSeg {
  devBox clip;
  int page = 0;
  uint32_t nv = 0, ni = 0;
  uint64_t h = 0;  // of its vertices and indices, handed to the screen with them
};

struct keptPart {
  uint64_t key = 0;
  bool ok = false;
  std::vector<plat::Vertex> vs;
  std::vector<uint32_t> is;
  std::vector<keptSeg> segs;
  ctxState end;  // the context's state after the painter
  int endPage = 0;
};

// Off paints every part afresh (a full paint to compare with).
extern bool keepOn;
// Also paints each kept part afresh and counts those unlike what was kept.
extern bool keepCheck;
struct keepCounts {
  int64_t sent = 0, painted = 0;
  int64_t checked = 0, wrong = 0;  // kept parts painted afresh by the check, and those unlike it
};
extern keepCounts keepStats;

// Key helpers for callers.
uint64_t keyBytes(uint64_t h, const void* p, size_t n);
inline uint64_t keyStr(uint64_t h, const std::string& s) { return keyBytes(h, s.data(), s.size()); }
inline uint64_t keyNum(uint64_t h, double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return sigMix(h, b);
}

// The part kept for `owner` (a widget that has no room of its own for one). Owners are never
// told apart by anything but their address: the key decides what a part may send, so a part
// found again under a reused address is only painted afresh.
keptPart& partOf(const void* owner);
// What `Ctx::up` reads besides its arguments: the skin and the colours it shades with.
uint64_t upKey(uint64_t h);
// Keys of a text a widget paints: the text, its font and colour, alignment and box.
uint64_t textKey(uint64_t h, const std::string& s, const Font& f, const std::string& col, const std::string& align,
                 double x, double w, double h2);

// Paints `paint` as one part under `key`, or sends what the part kept for an equal key.
template <class F>
void keepPart(Ctx& c, keptPart& p, uint64_t key, F&& paint);

namespace detail {
extern bool capturing;
bool keepBegin(Ctx& c, keptPart& p, uint64_t& key);  // true: sent from what was kept
void keepCapture(Ctx& c, keptPart& p, uint64_t key, bool check);
void keepEnd(Ctx& c, keptPart& p, uint64_t key, bool check);
}  // namespace detail

template <class F>
void keepPart(Ctx& c, keptPart& p, uint64_t key, F&& paint) {
  if (c.sigOn || c.gradOn || detail::capturing) {
    p.ok = false;
    paint();
    return;
  }
  if (!keepOn) {
    // Ends its batches where a kept part ends them, so that both reach the engine alike.
    p.ok = false;
    c.flush();
    paint();
    c.flush();
    return;
  }
  const bool hit = detail::keepBegin(c, p, key);
  if (hit && !keepCheck) return;
  detail::keepCapture(c, p, key, hit);
  paint();
  detail::keepEnd(c, p, key, hit);
}

}  // namespace ui
