// The rack's layout on the stage: the cells of a card (values, lines, sockets, face and name),
// the placed cards of the chains and splits, drop slots, scrolling and the hit registry. Main
// thread; everything is computed anew from the rack at each use.
#include <algorithm>
#include <cmath>

#include "builtin/blocks/blocks.h"
#include "ui/gfx.h"

namespace blocks {

namespace {
const ui::Font labelFont{false, 11, 0, false};
}

double labelW(const std::string& text) { return ui::textW(text, labelFont); }

// Positions are relative to the card's top-left corner, so they serve placed cards and ghosts
// alike. An unknown type returns before anything is filled in.
xwCells blockCells(const xwNode& b, double w) {
  xwCells c;
  const xwDef* d = xwFind(b.T);
  if (!d) return c;
  std::vector<std::string> mods;
  for (auto& in : d->ins)
    if (!in.audio) mods.push_back(in.k);
  double i = double(mods.size());
  std::string title = b.T;
  // The width is measured with a fixed " x8" whatever count is painted, so the face beside a
  // narrow title doesn't shift when the voice count changes.
  if (b.T == "delay" || b.T == "verb" || b.T == "chorus") title += " x8";
  double tw = labelW(title);
  bool narrow = w < 360;
  double dx = narrow ? 16 : 116;
  auto vals = xwValues(b);
  // Values wrap before the sockets: a 552 wide card with two of them has 552 - 116 - 84 = 352
  // pixels for values, one without any has 428.
  double room = mods.empty() ? w - dx - 8 : w - dx - (40 * i + 4);
  double run = 0;
  int line = 0;
  for (size_t k = 0; k < d->ps.size(); k++) {
    xwCellV v;
    v.k = d->ps[k].k;
    v.s2 = xwShow(*d, k, vals);
    // The name is left out when the shown value already contains it.
    v.s1 = v.s2.find(v.k) != std::string::npos ? "" : v.k + " ";
    v.w1 = v.s1.empty() ? 0 : labelW(v.s1);
    v.w = std::ceil(v.w1 + labelW(v.s2));
    // The test for run > 0 lets a value wider than the room stand alone on a line instead of
    // leaving an empty line before it.
    if (run > 0 && run + v.w > room) {
      run = 0;
      line++;
    }
    v.x = dx + run;
    v.line = line;
    v.y = 33 + 15 * line;
    run += v.w + 16;
    c.vals.push_back(std::move(v));
  }
  // line is the index of the last line, so one line gives 44 and three give 74.
  c.h = 44 + 15 * line;
  // Sockets are aligned to the right edge in order: with w = 552 and two of them the centres lie
  // at 488 and 528.
  for (size_t k = 0; k < mods.size(); k++) c.socks.push_back({mods[k], w - 24 - 40 * (i - double(k) - 1), 16});
  if (narrow) {
    c.ix = 16 + tw + 8, c.iy = 7, c.iw = 36, c.ih = 14;
    c.nx = 16, c.ny = 18;
  } else {
    c.ix = 16, c.iy = 8, c.iw = 88, c.ih = c.h - 16;
    c.nx = 116, c.ny = 18;
  }
  return c;
}

// Uses the same minimum of 36 and margins of 12 + 4 as placer::chain, so change both together. An
// empty split is 52 high.
double splitH(const xwNode& s, double w) {
  double tall = 0;
  for (auto& col : s.Cols) {
    double sum = 0;
    for (auto& b : col)
      if (b) sum += blockCells(*b, splitColW(w)).h;
    tall = std::max(tall, sum);
  }
  return std::max(36.0, tall) + 12 + 4;
}

double blockH(const xwNode& b, double w) { return b.T == "split" ? splitH(b, w) : blockCells(b, w).h; }

namespace {

struct placer {
  xwLayout& L;
  const xwView& v;
  bool gap;
  // Places one list from y downwards and returns the y below its last card; a split calls it again
  // for its columns.
  double chain(const std::vector<xwNodeP>& list, char sect, double x, double w, double y) {
    // p also takes the value list.size(), so that a gap can open after the last card or in an
    // empty list.
    for (size_t p = 0; p <= list.size(); p++) {
      // The slot is matched by the list's address and not by its content, so it must come from the
      // same state that is being laid out.
      if (gap && v.drag.live && v.drag.slot && v.drag.slot->arr == &list && v.drag.slot->i == int(p) && v.drag.blk) {
        double h = blockH(*v.drag.blk, w);
        L.gap = ui::Rect{x, y, w, h};
        y += h;
      }
      if (p == list.size()) break;
      const xwNodeP& b = list[p];
      // A null entry takes no space but still counts, so idx remains a true position in the list.
      if (!b) continue;
      xwLB c;
      c.it = b;
      c.arr = &list;
      c.idx = int(p);
      c.x = x, c.y = y, c.w = w;
      c.sect = sect;
      if (b->T == "split") {
        c.split = true;
        c.colW = splitColW(w);
        c.colX[0] = x + 8;
        c.colX[1] = x + 16 + c.colW;
        // The split is remembered by index because the nested calls add to L.blocks and could
        // invalidate a reference. Pushing it before its columns also makes it paint beneath their
        // cards.
        size_t at = L.blocks.size();
        L.blocks.push_back(c);
        double tall = 0;
        for (int k = 0; k < 2 && k < int(b->Cols.size()); k++)
          tall = std::max(tall, chain(b->Cols[size_t(k)], sect, c.colX[k], c.colW, y + 12) - (y + 12));
        L.blocks[at].h = std::max(36.0, tall) + 12 + 4;
        y += L.blocks[at].h;
      } else {
        c.c = blockCells(*b, w);
        c.h = c.c->h;
        L.blocks.push_back(std::move(c));
        y += L.blocks.back().h;
      }
    }
    return y;
  }
};

}  // namespace

xwLayout rackLayout(const xwState& s, const xwView& v, bool withGap) {
  xwLayout L;
  placer p{L, v, withGap};
  L.keysY = 40;
  L.mixY = p.chain(s.Voice, 'v', 152, 528, 76);
  // Both chains end at x = 680. The 28 is the height of the mix bar, so with an empty voice chain
  // mixY is 76 and the shared chain starts at 104.
  double y = p.chain(s.Shared, 's', 128, 552, L.mixY + 28);
  if (s.Out) {
    xwLB c;
    c.it = s.Out;
    c.idx = -1;
    c.x = 128, c.y = y, c.w = 552;
    c.sect = 's';
    // paintBlock registers no block hit for a fixed card, so it can't be picked up like the
    // others.
    c.fixed = true;
    c.c = blockCells(*s.Out, 552);
    c.h = c.c->h;
    L.blocks.push_back(std::move(c));
    y += L.blocks.back().h;
  }
  L.bottom = y;
  return L;
}

int blockCount(const xwState& s) { return int(xwBlocksIn(s.Voice).size() + xwBlocksIn(s.Shared).size()); }

// y is in layout coordinates, so the caller adds the scroll offset to the pointer's y. The result
// points into the state's own list.
std::optional<xwSlot> dropSlot(const xwState& s, const xwView& v, double x, double y) {
  if (x >= 688 || x < 80) return std::nullopt;
  if (v.drag.isNew && !v.roomForBlock) return std::nullopt;
  xwLayout L = rackLayout(s, v, true);
  const std::vector<xwNodeP>* arr = nullptr;
  double w = 0;
  bool dragSplit = v.drag.blk && v.drag.blk->T == "split";
  // A dragged split skips the columns, so a split can't land inside another one.
  if (!dragSplit)
    for (auto& c : L.blocks) {
      if (!c.split) continue;
      for (int k = 0; k < 2 && k < int(c.it->Cols.size()); k++)
        if (c.colX[k] <= x && x <= c.colX[k] + c.colW && c.y + 12 <= y && y <= c.y + c.h) {
          arr = &c.it->Cols[size_t(k)];
          w = c.colW;
        }
    }
  if (!arr) {
    // The border between the chains is the middle of the 28 high mix bar.
    if (y < L.mixY + 14) arr = &s.Voice, w = 528;
    else arr = &s.Shared, w = 552;
  }
  int idx = 0;
  for (auto& c : L.blocks)
    if (c.arr == arr && c.y + c.h / 2 < y) idx = std::max(idx, c.idx + 1);
  return xwSlot{arr, idx, w};
}

// Moves the goal only and lets scrollStep glide there. An unknown id changes nothing.
void scrollToBlock(const xwState& s, xwView& v, const std::string& id) {
  xwLayout L = rackLayout(s, v, false);
  for (auto& c : L.blocks) {
    if (c.it->ID != id) continue;
    // A card at 300 with the goal at 280 would show at 20, under the header, so the goal becomes
    // 244 and the card lands at 56.
    if (c.y - v.scrollGoal < 44) v.scrollGoal = c.y - 56;
    else if (c.y + c.h - v.scrollGoal > v.viewH - 12) v.scrollGoal = c.y + c.h - v.viewH + 24;
    v.scrollGoal = std::clamp(v.scrollGoal, 0.0, std::max(0.0, L.bottom + 16 - v.viewH));
    return;
  }
}

xwHit& addHit(xwView& v, xwHit h, double x, double y, double w, double hh) {
  h.x0 = x, h.y0 = y, h.x1 = x + w, h.y1 = y + hh;
  // Hits made while the clip is on are marked, so that hitAt can ignore their scrolled-out parts.
  h.st = v.clip;
  v.hits.push_back(std::move(h));
  return v.hits.back();
}

const xwHit* hitAt(const xwView& v, double x, double y) {
  // Searches backwards, so what was registered later wins: a value is found before the card it
  // lies on.
  for (auto it = v.hits.rbegin(); it != v.hits.rend(); ++it) {
    if (it->st && (y < 32 || y > v.viewH)) continue;
    if (it->x0 <= x && x <= it->x1 && it->y0 <= y && y <= it->y1) return &*it;
  }
  return nullptr;
}

void scrollStep(const xwState& s, xwView& v, double dt, double nowMs) {
  // The first paint has no earlier time to compare with and gets no step; later steps are capped
  // at 0.05 s, so a long pause causes no jump.
  dt = v.painted ? std::clamp(dt, 0.0, 0.05) : 0;
  v.painted = true;
  xwLayout L = rackLayout(s, v, true);
  v.scrollMax = std::max(0.0, L.bottom + 16 - v.viewH);
  if (v.drag.live && v.drag.block && inRack(v, v.px, v.py)) {
    double over = v.py < 64 ? v.py - 64 : v.py > v.viewH - 32 ? v.py - (v.viewH - 32) : 0;
    if (over != 0) {
      // The speed grows with the distance past the edge zone: 10 pixels over gives 160 pixels a
      // second.
      v.scrollGoal = std::clamp(v.scrollGoal + 16 * over * dt, 0.0, v.scrollMax);
      // The rack moves under a resting pointer, so the landing place must be found again.
      v.drag.slot = dropSlot(s, v, v.px, v.py + v.scrollY);
    }
  }
  v.scrollGoal = std::clamp(v.scrollGoal, 0.0, v.scrollMax);
  if (std::fabs(v.scrollGoal - v.scrollY) >= 0.5) v.scrollSeen = nowMs;
  // The exponential makes the glide independent of the frame rate: two half steps cover the same
  // way as one whole step.
  v.scrollY += (1 - std::exp(-dt / 0.04)) * (v.scrollGoal - v.scrollY);
  if (std::fabs(v.scrollGoal - v.scrollY) < 0.5) v.scrollY = v.scrollGoal;
}

std::optional<std::pair<double, double>> scrollThumb(const xwView& v) {
  if (!(v.scrollMax > 0)) return std::nullopt;
  double T = v.viewH - 32;
  // With viewH = 432 and scrollMax = 400, T is 400 and the thumb 196 high; its top then runs from
  // 36 to 232. The minimum of 24 keeps it easy to grab in a long rack.
  double L = std::max(24.0, (T - 8) * T / (T + v.scrollMax));
  double top = 36 + (v.scrollY / v.scrollMax) * (T - 8 - L);
  return std::pair{top, L};
}

}  // namespace blocks
