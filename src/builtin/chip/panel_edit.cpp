// Panel editing: the lane layout, hit tests, and the presses and drags that edit the live record.
#include <algorithm>
#include <cmath>

#include "builtin/chip/device.h"

namespace chip {

namespace {
bool inRR(const std::optional<rr>& r, double x, double y) {
  return r && x >= r->x && x < r->x + r->w && y >= r->y && y < r->y + r->h;
}
bool inRR(const rr& r, double x, double y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }
}  // namespace

// Stacks four lanes, each with a 12-pixel header, its cells and an 8-pixel gap. The first has its
// header at 52 and 16 levels of 3 pixels, so its cells run from 64 to 112 and the next header
// starts at 120. The second lane's cell height is scaled so that it fills 40 pixels whatever its
// range.
void xnDev::layoutLanes() {
  lanes.clear();
  const xnKind& k = curKind();
  int64_t dHi = k.l2 ? k.l2->hi : 3;
  laneL ls[4] = {{0, 0, 15, 3, curMeta().adsr ? "adsr" : "vol"},
                 {1, 0, dHi, 40.0 / double(dHi + 1), k.l2 ? k.l2->n : "duty"},
                 {2, -12, 12, 1.5, "arp"},
                 {3, -8, 8, 2.25, "pitch"}};
  double hy = 52;
  for (auto& L : ls) {
    laneR r;
    r.L = L;
    r.hy = hy;
    r.y = hy + 12;
    r.h = double(L.hi - L.lo + 1) * L.px;
    lanes.push_back(r);
    hy = hy + 12 + r.h + 8;
  }
  tickR = {256, 32, 416, 14};
}

// The cells take presses 4 pixels beyond either side. The header strip above them moves the loop
// and end markers, and reaches further right so that an end marker at the last edge can still be
// grabbed.
std::pair<int, std::string> xnDev::laneHit(double x, double y) const {
  for (size_t i = 0; i < lanes.size(); i++) {
    const laneR& l = lanes[i];
    if (x >= l.x - 4 && x < l.x + l.w + 4 && y >= l.y && y < l.y + l.h) return {int(i), "cells"};
    if (x >= l.x - 6 && x < l.x + l.w + 30 && y >= l.hy - 2 && y < l.y) return {int(i), "loop"};
  }
  return {-1, ""};
}

// Cells outside 0 to 31 are ignored, so a drag may run past the lane's ends without harm to the
// table.
void xnDev::setCell(int lane, int c, double y) {
  if (lane < 0 || size_t(lane) >= lanes.size() || c < 0 || c > 31) return;
  const laneR& l = lanes[size_t(lane)];
  xnTable& t = p.T.at(l.L.k);
  // Rounds to the level whose cell centre is nearest: with 3-pixel levels and a top of 15, 1.5
  // pixels down gives 15 and 4.5 gives 14.
  double v = std::floor(double(l.L.hi) - ((y - l.y) - l.L.px / 2) / l.L.px + 0.5);
  if (!std::isfinite(v)) return;
  t.D[size_t(c)] = int64_t(std::clamp(v, double(l.L.lo), double(l.L.hi)));
  if (c >= t.Len) {
    // Drawing past the end lengthens the table. If the loop sat on the last cell it moves to the
    // new last one: length 4 and loop 3 become 8 and 7 when cell 7 is set. Any other loop start
    // stays put.
    bool held = t.Loop == t.Len - 1;
    t.Len = c + 1;
    if (held) t.Loop = c;
  }
}

// Maps a point to one of 32 columns and 16 levels, with 15 at the top. Points outside are clamped,
// and non-finite values become 0 before the cast to int.
std::pair<int, int> xnDev::waveCell(double x, double y) const {
  if (!waveR) return {0, 0};
  const rr& w = *waveR;
  double col = std::floor((x - w.x) / w.w * 32), lvl = std::floor(16 - 16 * (y - w.y) / w.h);
  if (!std::isfinite(col)) col = 0;
  if (!std::isfinite(lvl)) lvl = 0;
  return {int(std::clamp(col, 0.0, 31.0)), int(std::clamp(lvl, 0.0, 15.0))};
}

// Does nothing for the current chip or an unknown key. Chip and Kind are set first, because the
// rate, tone and channel count that follow are read from the new selection.
void xnDev::setChip(const std::string& key) {
  if (key == p.Chip.sv() || !metaOf(key)) return;
  p.Chip = xnKey(key);
  p.Kind = 0;
  p.Rate = curMeta().rate;
  p.Tone = curMeta().toneDef;
  int64_t n = int64_t(curKind().ch.size());
  p.Voices = p.Voices < 1 ? 1 : std::min(p.Voices, n);
  markDirty();
}

void xnDev::down(double x, double y) {
  for (auto& t : tabs)
    if (inRR(t.r, x, y)) {
      setChip(t.k);
      previewNote();
      return;
    }
  if (waveR) {
    // The box takes presses 4 pixels outside its edge; waveCell() clamps those to the border
    // cells.
    rr g{waveR->x - 4, waveR->y - 4, waveR->w + 8, waveR->h + 8};
    if (inRR(g, x, y)) {
      // Drawing a wave only makes sense for a kind that uses one, so a press here selects the
      // first kind marked for drawing, or kind 0 if there is none.
      const auto& ks = curMeta().kinds;
      int64_t k = 0;
      for (size_t i = 0; i < ks.size(); i++)
        if (ks[i].draw) {
          k = int64_t(i);
          break;
        }
      p.Kind = k;
      auto [c, l] = waveCell(x, y);
      p.Wave[size_t(c)] = l;
      drag = dragT{"wave"};
      drag->last = c;
      drag->ly = y;
      audition();
      markDirty();
      return;
    }
  }
  for (size_t i = 0; i < kindRs.size(); i++)
    if (inRR(kindRs[i], x, y)) {
      p.Kind = int64_t(i);
      int64_t n = int64_t(curKind().ch.size());
      p.Voices = p.Voices < 1 ? 1 : std::min(p.Voices, n);
      markDirty();
      previewNote();
      return;
    }
  if (x >= tickR.x && x < tickR.x + tickR.w && y >= tickR.y - 4 && y < tickR.y + tickR.h + 2) {
    drag = dragT{"rate"};
    // The rate drag is relative: dragMove() works from this start point and value, where 400
    // pixels are one whole unit, so the press alone changes nothing.
    drag->x0 = x;
    drag->u0 = tiles[0].get ? tiles[0].get() : 0;
    return;
  }
  if (inRR(outR, x, y)) {
    drag = dragT{"out"};
    dragMove(x, y);
    return;
  }
  auto [li, what] = laneHit(x, y);
  if (li < 0) return;
  const laneR& l = lanes[size_t(li)];
  double f = (x - l.x) / 13;
  if (what == "cells") {
    int c = int(std::floor(f));
    setCell(li, c, y);
    drag = dragT{"cells"};
    drag->li = li;
    drag->last = c;
    drag->ly = y;
    audition();
  } else {
    const xnTable& t = p.T.at(l.L.k);
    int g = int(std::clamp(std::floor(f + 0.5), 0.0, 32.0));
    // The press grabs whichever marker is nearer. On a tie, a press at or right of the loop start
    // takes the end, so a length 8, loop 4 table pressed at 6 moves its length.
    double dl = std::fabs(double(g - t.Len)), dp = std::fabs(double(g - t.Loop));
    drag = dragT{"loop"};
    drag->li = li;
    drag->end = dl < dp || (dl == dp && x >= l.x + 13 * double(t.Loop));
    dragMove(x, y);
  }
  markDirty();
}

void xnDev::dragMove(double x, double y) {
  if (!drag) return;
  dragT& g = *drag;
  if (g.kind == "out" && outR) {
    double v = std::clamp((x - outR->x - 8) / (outR->w - 16), 0.0, 1.0);
    if (!std::isfinite(v)) v = 0;
    if (isSid()) {
      double target = 20 * std::pow(1000.0, v);
      int best = 0;
      double be = 1e300;
      // Searches the cutoff register in steps of 8 for the frequency closest to the pointer's,
      // comparing logarithms so that the match is even in pitch across the box. The far right end
      // stores 1, which paintOutputViews() shows as the filter being off.
      for (int r = 0; r <= 2040; r += 8) {
        double e = std::fabs(std::log(std::max(30.0, xnSidF0(sidModel(), r)) / target));
        if (e < be) be = e, best = r;
      }
      p.Tone = v > 0.985 ? 1 : best / 2047.0;
    } else {
      p.Out = v;
    }
  } else if (g.kind == "rate") {
    if (tiles[0].set) tiles[0].set(g.u0 + (x - g.x0) / 400);
  } else if (g.kind == "wave" && waveR) {
    int c = waveCell(x, y).first;
    int a = std::min(g.last, c), b = std::max(g.last, c);
    // Fills every column between the last pointer position and this one along a straight line, so
    // a fast drag leaves no gaps. From column 3 to 7, column 5 takes the height halfway. The t = 1
    // case avoids dividing by zero within one column.
    for (int i = a; i <= b; i++) {
      double t = c == g.last ? 1 : double(i - g.last) / double(c - g.last);
      p.Wave[size_t(i)] = waveCell(x, g.ly + (y - g.ly) * t).second;
    }
    g.last = c;
    g.ly = y;
  } else if (g.kind == "cells" && size_t(g.li) < lanes.size()) {
    int e = int(std::floor((x - lanes[size_t(g.li)].x) / 13));
    int a = std::min(g.last, e), b = std::max(g.last, e);
    for (int i = a; i <= b; i++) {
      double t = e == g.last ? 1 : double(i - g.last) / double(e - g.last);
      setCell(g.li, i, g.ly + (y - g.ly) * t);
    }
    g.last = e;
    g.ly = y;
  } else if (g.kind == "loop" && size_t(g.li) < lanes.size()) {
    const laneR& l = lanes[size_t(g.li)];
    xnTable& t = p.T.at(l.L.k);
    double gf = std::floor(0.5 + (x - l.x) / 13);
    // The position is clamped before the cast, as converting a huge double to an integer is
    // undefined.
    int64_t gi = std::isfinite(gf) ? int64_t(std::clamp(gf, -64.0, 64.0)) : 0;
    if (g.end) {
      t.Len = std::clamp<int64_t>(gi, 1, 32);
      // Keeps the loop start inside the table: with loop 6, shortening the length to 4 pulls it
      // back to 3.
      t.Loop = std::min(t.Loop, t.Len - 1);
    } else {
      t.Loop = gi < 0 ? 0 : std::min(gi, t.Len - 1);
    }
  }
  markDirty();
}

// The audition note is read from the drag, so it must be stopped before the drag is cleared. A
// negative value means there is no note to stop.
void xnDev::up() {
  if (drag && drag->aud >= 0) stopNote(drag->aud);
  drag.reset();
}

void xnDev::dblclick(double x, double y) {
  auto [li, what] = laneHit(x, y);
  if (li < 0 || what != "cells") return;
  int k = lanes[size_t(li)].L.k;
  // Copies the whole default table, so length and loop go back along with the values.
  p.T.at(k) = xnDefault().T.at(k);
  markDirty();
}

std::string xnDev::cursorAt(double x, double y) const {
  auto [li, what] = laneHit(x, y);
  if (li >= 0) return what == "cells" ? "crosshair" : "ew-resize";
  if (inRR(waveR, x, y)) return "crosshair";
  if (inRR(tickR, x, y) || inRR(outR, x, y)) return "ew-resize";
  for (auto& r : kindRs)
    if (inRR(r, x, y)) return "pointer";
  for (auto& t : tabs)
    if (inRR(t.r, x, y)) return "pointer";
  return "default";
}

// After a chip change the snapshot can still describe the former chip. Until the keys match, the
// views show placeholders instead of misreading its registers.
bool xnDev::isLive() const { return snap.key == p.Chip.sv(); }

bool xnDev::sounding() const {
  if (!isLive() || !snap.has) return false;
  if (snap.vol > 0) return true;
  // On the SID chips the channel's own level may still be above zero when the snapshot's volume is
  // 0, and that counts as sounding.
  return isSid() && snap.ch >= 0 && size_t(snap.ch) < snap.chs.size() && snap.chs[size_t(snap.ch)].v > 0;
}

}  // namespace chip
