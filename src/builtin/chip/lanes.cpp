// The frame-table lanes and the tick strip: cells, loop brackets, the driver's and the panel's
// positions, captions and the volume lane's envelope curve.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/chip/device.h"
#include "builtin/chip/models.h"
#include "ui/keep.h"
#include "ui/kit.h"

namespace chip {

namespace {
// Draws the tick strip and, under it, one lane per frame table. For each lane drawLanes keeps two
// parts under keys, the cells with their bracket and the range labels with the volume curve, and
// paints the position marker and caption afresh. While the device sounds, positions come from the
// driver's snapshot; over silence they come from the panel's frame counter. drawCell chooses
// between a duty picture, a bar around a zero line and a bar from the floor.
const int nesDuty[4][8] = {{0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 1, 1, 1, 1}};
const int gbDuty[4][8] = {{0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}};
}  // namespace

// The level-2 value in force: the driver's while sounding, otherwise the Duty table's entry at the
// frame counter's position. Clamping to the kind's range turns 7 into 3 where hi is 3, and yields
// 0 for a kind without a level-2 setting.
int64_t xnDev::l2Now() const {
  const xnKind& k = curKind();
  int64_t hi = k.l2 ? k.l2->hi : 0;
  int64_t v = sounding() ? snap.val[1] : p.T.Duty.D[size_t(tblPos(p.T.Duty, int64_t(std::trunc(frames)) % 64))];
  return std::clamp<int64_t>(v, 0, hi);
}

// Returns the caption together with the levels the chip can really play, on a 0..15 scale. An
// empty curve means the table's values need no overlay.
std::pair<std::string, std::vector<double>> xnDev::volCaption() const {
  const xnKind& k = curKind();
  std::vector<double> curve;
  if (curMeta().adsr) {
    xnADSR a = xnFitADSR(p.T, p.Rate);
    curve = xnSidCurve(a, 32, p.Rate);
    return {"a" + std::to_string(a.A) + " d" + std::to_string(a.D) + " s" + std::to_string(a.S) + " r" + std::to_string(a.R), curve};
  }
  std::string_view vq = k.vq;
  if (vq == "on/off") {
    for (auto v : p.T.Vol.D) curve.push_back(v > 0 ? 15 : 0);
    return {"on / off only", curve};
  }
  if (vq == "4 levels") {
    // The four steps are 0, 25, 50 and 100 % of 15, so a table value of 6 is drawn at 7.5.
    for (auto v : p.T.Vol.D) curve.push_back(v <= 0 ? 0 : v <= 4 ? 3.75 : v <= 9 ? 7.5 : 15);
    return {"nr32 0 25 50 100", curve};
  }
  return {std::string_view(k.vtxt).empty() ? "4 bit" : k.vtxt, curve};
}

// A loop that starts on the last step merely holds it and gets no label: Len 16 with Loop 15 gives
// false. A one-step table counts as looping even though its loop start is also its last step.
bool xnDev::loopText(int lane) const {
  const xnTable& t = p.T.at(lane);
  return t.Loop < t.Len - 1 || t.Len == 1;
}

std::string xnDev::laneCaption(int lane) const {
  const xnKind& k = curKind();
  if (lane == 0) return volCaption().first;
  if (lane == 1) {
    if (!k.l2) return "not on this channel";
    int64_t v = l2Now();
    if (k.l2->names.empty()) return std::to_string(v);
    // A value beyond the list of names shows the last name; l2Now has already ruled out negative
    // ones.
    return k.l2->names[size_t(std::min<int64_t>(v, int64_t(k.l2->names.size()) - 1))];
  }
  if (lane == 2) return "";
  return std::string("1 = ") + curMeta().pit + " step";
}

void xnDev::drawLanes(ui::Ctx& c) {
  const xnKind& k = curKind();
  // tick strip: the marks stand, the frame position steps with the counter
  const rr& s = tickR;
  uint64_t tk = xnPalKey(ui::keyNum(ui::keyNum(ui::keyNum(0x7469636b73747270ull, s.x), s.y), s.w));
  ui::keepPart(c, kept.ticks, ui::keyNum(tk, p.Rate), [&] {
    ui::kitText(c, "tick", ui::pal[0], 216, s.y + 11);
    for (int l = 0; l <= 32; l++) ui::kitLine(c, {{s.x + 13 * l, s.y + 4}, {s.x + 13 * l, s.y + (l % 4 == 0 ? 12 : 8)}}, ui::pal[0], 1);
    char ms[48];
    // A rate of 60 gives 16.7 ms.
    std::snprintf(ms, sizeof ms, "%.1f ms per frame", 1000 / p.Rate);
    ui::kitText(c, ms, ui::pal[9], s.x + s.w, s.y + 11, "right");
  });
  // The strip has 32 cells, so the counter wraps at 32 here, while table positions below are
  // looked up from a count that wraps at 64. Frame 40 marks cell 8.
  int64_t fp = int64_t(std::trunc(frames)) % 32;
  ui::kitLine(c, {{s.x + 13.0 * double(fp), s.y + 1}, {s.x + 13.0 * double(fp) + 13, s.y + 1}}, ui::pal[0], 2);

  auto [volCap, curve] = volCaption();
  bool snd = sounding();
  // Both lists are indexed by lane and grow together, so testing one is enough.
  if (kept.cells.size() < lanes.size()) kept.cells.resize(lanes.size()), kept.ends.resize(lanes.size());
  for (size_t li = 0; li < lanes.size(); li++) {
    const laneR& L = lanes[li];
    const xnTable& T = p.T.at(L.L.k);
    bool none = L.L.k == 1 && !k.l2;
    // -1 matches no cell, so nothing is lit over silence and the key stays the same from frame to
    // frame.
    int64_t q = snd ? snap.cur[li] : -1;
    int64_t r = tblPos(T, int64_t(std::trunc(frames)) % 64);
    bool signedLane = L.L.lo < 0;
    // A signed lane has one row per value, and its zero line runs through the middle of row 0:
    // with hi 12 and 4 px rows it is 50 px below the top. Other lanes stand on the floor.
    double y0 = signedLane ? L.y + (double(L.L.hi) + 0.5) * L.L.px : L.y + L.h;
    // The lane's cells, bracket and label stand while its table does and no driver position is
    // lit in it; the panel's position marker under the cells and the level-2 caption, which follow
    // the frame counter over silence, are drawn afresh.
    uint64_t lk = xnPalKey(ui::keyStr(ui::keyStr(0x6c616e6563656c6cull, std::string(p.Chip.sv())), L.L.label));
    lk = ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(lk, L.x), L.y), L.w), L.h), L.hy);
    lk = ui::keyNum(ui::sigMix(ui::sigMix(ui::sigMix(lk, uint64_t(L.L.k)), uint64_t(L.L.lo)), uint64_t(L.L.hi)), L.L.px);
    lk = ui::sigMix(ui::sigMix(ui::sigMix(lk, none), uint64_t(q)), loopText(L.L.k));
    lk = ui::keyBytes(ui::sigMix(ui::sigMix(lk, uint64_t(T.Len)), uint64_t(T.Loop)), T.D.data(), sizeof(T.D[0]) * T.D.size());
    // drawCell picks its duty style by this name, so a change of kind has to reach the key.
    lk = ui::keyStr(lk, k.l2 ? std::string(k.l2->n) : std::string());
    ui::keepPart(c, kept.cells[li], lk, [&] {
      ui::kitText(c, L.L.label, none ? ui::pal[9] : ui::pal[5], 216, L.y + 11);
      // The bracket runs from the loop's first step to the end of the table: Loop 4 and Len 8 span
      // 52 to 104 px from the lane's left edge.
      double lx = L.x + 13.0 * double(T.Loop), ex = L.x + 13.0 * double(T.Len);
      ui::kitLine(c, {{lx, L.hy + 9}, {lx, L.hy + 3}, {ex, L.hy + 3}, {ex, L.hy + 9}}, ui::pal[5], 1);
      if (loopText(L.L.k)) ui::kitText(c, "loop", ui::pal[9], ex + 4, L.hy + 9);
      if (signedLane) ui::kitLine(c, {{L.x, y0}, {L.x + L.w, y0}}, ui::pal[4], 1);
      for (int X = 0; X < 32; X++) drawCell(c, L, T, X, X == q, none, signedLane, y0);
    });
    // The marker lies under the cells, clear of them: drawn after them, it paints the same pixels.
    if (!snd && r >= 0 && r < 32) {
      double cx = L.x + 13.0 * double(r);
      ui::kitLine(c, {{cx + 3, L.y + L.h + 4}, {cx + 10, L.y + L.h + 4}}, ui::pal[6], 1);
    }
    std::string cap = L.L.k == 0 ? volCap : laneCaption(L.L.k);
    if (!cap.empty()) ui::kitText(c, cap, ui::pal[9], L.x + L.w, L.hy + 9, "right");
    uint64_t ek = ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(lk, 0x656e6473), L.L.k == 0 ? double(curve.size()) : -1), L.x), L.y);
    // A fitted envelope also depends on the rate, which the cells' key does not hold, so the
    // curve's own values go in.
    if (L.L.k == 0) ek = ui::keyBytes(ek, curve.data(), curve.size() * sizeof(double));
    ui::keepPart(c, kept.ends[li], ek, [&] {
      if (L.L.k == 0 && !curve.empty()) {
        std::vector<ui::pt> pts;
        for (size_t i = 0; i < 32 && i < curve.size(); i++) {
          double yy = (L.y + L.h) - L.h * curve[i] / 15;
          pts.push_back({L.x + 13.0 * double(i), yy});
          pts.push_back({L.x + 13.0 * double(i + 1), yy});
        }
        ui::kitLine(c, pts, ui::pal[6], 1);
      }
      ui::kitText(c, (signedLane ? "+" : "") + std::to_string(L.L.hi), ui::pal[9], L.x + L.w + 6, L.y + 9);
      ui::kitText(c, std::to_string(L.L.lo), ui::pal[9], L.x + L.w + 6, L.y + L.h);
    });
  }
}

// Draws step X of a table. The driver's cell is lit first of all; after that a lane the kind does
// not use and steps past Len are dimmed.
void xnDev::drawCell(ui::Ctx& c, const laneR& L, const xnTable& T, int X, bool cur, bool none, bool signedLane,
                     double y0) {
  const xnKind& k = curKind();
  double cx = L.x + 13.0 * X;
  // Values above the range are drawn as its top; there is no lower limit here.
  double v = double(std::min(T.D[size_t(X)], L.L.hi));
  const std::string& col = cur ? ui::pal[3] : none ? ui::pal[8] : X < T.Len ? ui::pal[5] : ui::pal[8];
  double lw = cur ? 2 : 1;
  if (L.L.k == 1 && k.l2 && std::string_view(k.l2->n) == "duty") {
    double top = L.y + (double(L.L.hi) - v) * L.L.px;
    c.box("", col, cx + 1, top + 1, 11, L.L.px - 2, 1);
    // The duty tables have four rows, so this test also keeps the row index in range.
    if (X < T.Len && v < 4 && v >= 0) {
      const int(*row)[8] = p.Chip.sv() == "nes" ? nesDuty : gbDuty;
      std::vector<ui::pt> w;
      // The wave keeps 3 px clear of the cell's top and bottom edges.
      double lo = top + L.L.px - 3, hi = lo - (L.L.px - 6);
      for (int i = 0; i < 8; i++) {
        double yy = row[int(v)][i] ? hi : lo;
        w.push_back({cx + 3 + 7.0 * i / 8, yy});
        w.push_back({cx + 3 + 7.0 * (i + 1) / 8, yy});
      }
      ui::kitLine(c, w, cur ? ui::pal[3] : ui::pal[5], 1);
    }
  } else if (signedLane) {
    double top = L.y + (double(L.L.hi) - v) * L.L.px;
    if (v == 0)
      ui::kitLine(c, {{cx + 3, y0}, {cx + 10, y0}}, col, lw);
    else
      c.box("", col, cx + 2, std::min(top, y0), 9, std::fabs(y0 - top) + (v < 0 ? L.L.px : 0), 1);
  } else {
    // A level-2 lane adds one so that its value 0 still shows a box; a volume of 0 becomes a flat
    // line.
    double n = v - double(L.L.lo) + (L.L.k == 1 ? 1 : 0);
    if (L.L.px * n <= 0)
      ui::kitLine(c, {{cx + 3, L.y + L.h - 1}, {cx + 10, L.y + L.h - 1}}, col, lw);
    else
      c.box("", col, cx + 2, L.y + L.h - L.L.px * n, 9, L.L.px * n, 1);
  }
}

}  // namespace chip
