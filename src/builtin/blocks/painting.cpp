// The stage painter of the block synth: the summary line, the keys and mix bars, every card of
// the rack with its values and sockets, the drop gap, scroll shadows and thumb, the modulator
// column, the tray, the ghost of a live gesture and the bar slots' texts. It registers the hits
// and sockets the pointer code reads until the next paint and never changes the rack. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "builtin/blocks/blocks.h"
#include "ui/kit.h"
#include "ui/scroll.h"
#include "ui/timers.h"

namespace blocks {

namespace {

const std::string black = "#000000";
// Takes palette indexes only. Codes from 100 up, and -1, must be sorted out by the caller first,
// as paintPlug and paintMods do.
const std::string& P(int i) { return ui::pal[size_t(i)]; }

// Called before strokes because dashed leaves the cap at "butt"; without the reset the next line
// would lose its end pixels.
void setPen(ui::Ctx& c) {
  c.LineWidth = 1;
  c.LineCap = "square";
  c.LineJoin = "miter";
}

void line(ui::Ctx& c, double x0, double y0, double x1, double y1, const std::string& col) {
  // The half pixel puts the stroke on pixel centres, and the square caps add the ends: a line from
  // 10 to 14 covers five pixels.
  setPen(c);
  c.strokePoly({{std::round(x0) + 0.5, std::round(y0) + 0.5}, {std::round(x1) + 0.5, std::round(y1) + 0.5}}, false, col);
}

void path(ui::Ctx& c, const std::vector<std::pair<double, double>>& p, const std::string& col, bool closed = false) {
  if (p.size() < 2) return;
  // A path of whole-pixel, axis-aligned segments is drawn as its segments, each a 1-pixel line
  // with square caps: the same pixels, crisp, since such lines cover whole pixels.
  bool square = !closed;
  for (size_t i = 1; square && i < p.size(); i++)
    square = (p[i].first == p[i - 1].first || p[i].second == p[i - 1].second) && p[i].first == std::round(p[i].first) &&
             p[i].second == std::round(p[i].second) && p[0].first == std::round(p[0].first) &&
             p[0].second == std::round(p[0].second);
  if (square) {
    for (size_t i = 1; i < p.size(); i++) line(c, p[i - 1].first, p[i - 1].second, p[i].first, p[i].second, col);
    return;
  }
  // Slanted, fractional or closed shapes are stroked in one go, unrounded, so that curves stay
  // smooth and their corners join.
  std::vector<ui::pt> q;
  q.reserve(p.size());
  for (auto& [x, y] : p) q.push_back({x + 0.5, y + 0.5});
  setPen(c);
  c.strokePoly(q, closed, col);
}

void box(ui::Ctx& c, const std::string& fill, const std::string& stroke, double x, double y, double w, double h,
         double r) {
  // Only the corner is rounded; width and height pass unchanged, so a box keeps its size while it
  // moves.
  c.box(fill, stroke, std::round(x), std::round(y), w, h, r);
}

// Writes a text at a rounded position and records it in the view (what the tests read).
void text(xwView& v, ui::Ctx& c, const std::string& s, const std::string& col, double x, double y,
          const char* align = "left") {
  x = std::round(x), y = std::round(y);
  v.texts.push_back({s, col, x, y});
  ui::kitText(c, s, col, x, y, align);
}

// A 1-pixel line cut into dashes of length `dash` every `dash + gap`, the first starting
// (phase mod period) - period along it, each clipped to the line's ends.
void dashed(ui::Ctx& c, double x0, double y0, double x1, double y1, double dash, double gap, double phase,
            const std::string& col) {
  x0 += 0.5, y0 += 0.5, x1 += 0.5, y1 += 0.5;
  double L = std::hypot(x1 - x0, y1 - y0);
  // A line without length would divide by zero below.
  if (!(L > 0)) return;
  double per = dash + gap;
  double r = std::fmod(phase, per);
  // fmod keeps the sign of the phase, so a negative one is lifted into 0 to per.
  if (r < 0) r += per;
  double ux = (x1 - x0) / L, uy = (y1 - y0) / L;
  setPen(c);
  c.LineCap = "butt";
  // With dash 4, gap 4 and phase 10, r is 2: the first dash at -6 falls outside and the next
  // covers 2 to 6. A growing phase thus moves the dashes from the first point towards the second.
  for (double s = r == 0 ? 0 : r - per; s < L; s += per) {
    double a = std::max(0.0, s), b = std::min(L, s + dash);
    if (b <= a) continue;
    c.strokePoly({{x0 + ux * a, y0 + uy * a}, {x0 + ux * b, y0 + uy * b}}, false, col);
  }
}

void dashedRect(ui::Ctx& c, double x, double y, double w, double h, const std::string& col) {
  x = std::round(x), y = std::round(y);
  // Subtracting 1 keeps the far sides inside the given width and height. The four sides run round
  // the box, each starting with a dash at its corner.
  double r = x + w - 1, b = y + h - 1;
  dashed(c, x, y, r, y, 2, 4, 0, col);
  dashed(c, r, y, r, b, 2, 4, 0, col);
  dashed(c, r, b, x, b, 2, 4, 0, col);
  dashed(c, x, b, x, y, 2, 4, 0, col);
}

// Draws a notch 4 deep in the top edge and a tab of the same size below the bottom edge, both from
// x + 16 to x + 40. The bottom line lies at y + h, the top row of the next card, so stacked cards
// interlock.
void cardOutline(ui::Ctx& c, double x, double y, double w, double h, const std::string& col) {
  x = std::round(x), y = std::round(y);
  path(c,
       {{x, y}, {x + 16, y}, {x + 16, y + 4}, {x + 40, y + 4}, {x + 40, y}, {x + w - 1, y}, {x + w - 1, y + h},
        {x + 40, y + h}, {x + 40, y + h + 4}, {x + 16, y + h + 4}, {x + 16, y + h}, {x, y + h}, {x, y}},
       col);
}

void chainLine(ui::Ctx& c, double x, double y, double h, bool lit, double now) {
  // The phase moves the dashes down by 40 pixels a second, five periods of 8.
  if (lit) dashed(c, x + 8, y + 8, x + 8, y + h - 4, 4, 4, 40 * now, P(3));
  else line(c, x + 8, y + 8, x + 8, y + h - 4, P(4));
}

// The card's animated y: a stored value moves by k of the way and snaps within 0.5.
double glideY(std::map<std::string, double>& shown, const std::string& key, double target, double k) {
  auto it = shown.find(key);
  // A key seen for the first time starts at its target, so a new card appears in place and doesn't
  // slide in from elsewhere.
  if (it == shown.end()) {
    shown[key] = target;
    return target;
  }
  double& y = it->second;
  y += k * (target - y);
  if (std::fabs(target - y) < 0.5) y = target;
  return y;
}

// Scales the channels from 0..1 to 0..255, so 0.5 becomes 128. The alpha comes from a alone; one
// held in col is dropped.
std::string rgbaText(const std::string& col, double a) {
  ui::rgba c = ui::parseColor(col);
  char b[64];
  std::snprintf(b, sizeof b, "rgba(%d,%d,%d,%.4f)", int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                int(std::lround(c.b * 255)), std::clamp(a, 0.0, 1.0));
  return b;
}

bool hoverIs(const xwView& v, const char* kind) { return v.hover && v.hover->kind == kind; }

}  // namespace

// An index out of range takes the nearest slot's colour instead of reading past the array.
std::string xwDev::barColor(int i) const { return slotColors[size_t(std::clamp(i, 0, 3))]; }

// Draws the steps that blockFace returns, in their order. The same routine serves cards,
// modulators, tray tiles and ghosts, which differ in rectangle and colour.
void xwDev::paintFace(ui::Ctx& c, const xwNode& b, const std::string& col, double x, double y, double w, double h,
                      double now) {
  xwFaceLive live;
  if (auto it = rack.levels.find(b.ID); it != rack.levels.end()) {
    live.level = it->second.lv, live.cv = it->second.cv, live.ph = it->second.ph;
    // Set only when levels exist for this id, so a face can tell a level of zero from no report at
    // all.
    live.reported = true;
  }
  for (auto& op : blockFace(b, live, x, y, w, h, now, xwSampleOutline())) {
    // A negative slot means the caller's colour; others are palette indexes.
    const std::string& k = op.slot < 0 ? col : P(op.slot);
    switch (op.k) {
      case xwFaceOp::line:
        if (op.pts.size() == 2) line(c, op.pts[0].first, op.pts[0].second, op.pts[1].first, op.pts[1].second, k);
        break;
      case xwFaceOp::path: path(c, op.pts, k); break;
      case xwFaceOp::closed: path(c, op.pts, k, true); break;
      case xwFaceOp::box:
        // For box and fill the second point is the size, not the opposite corner.
        if (op.pts.size() == 2) box(c, "", k, op.pts[0].first, op.pts[0].second, op.pts[1].first, op.pts[1].second, op.r);
        break;
      case xwFaceOp::fill:
        if (op.pts.size() == 2 && op.pts[1].first > 0 && op.pts[1].second > 0)
          box(c, k, "", op.pts[0].first, op.pts[0].second, op.pts[1].first, op.pts[1].second, op.r);
        break;
      case xwFaceOp::dot:
        if (!op.pts.empty()) c.circleFill(k, op.pts[0].first, op.pts[0].second, op.r);
        break;
      case xwFaceOp::ring:
        if (!op.pts.empty()) c.circleStroke(k, op.pts[0].first, op.pts[0].second, op.r, 1);
        break;
    }
  }
}

// x and y give the start of the text's baseline, and lw is the label's width, after which the
// value begins.
void xwDev::valueCell(ui::Ctx& c, const xwNode& b, const std::string& k, const std::string& label,
                      const std::string& txt, bool dim, double x, double y, double w, double lw) {
  int bar = rack.slotOf(b.ID, k);
  // The drag is tested besides the hover so that the value stays highlighted when the pointer
  // leaves the cell during the gesture.
  bool hot = (view.hover && view.hover->kind == "val" && view.hover->id == b.ID && view.hover->k == k) ||
             (drag && drag->kind == "val" && drag->h.id == b.ID && drag->h.k == k);
  if (!label.empty()) text(view, c, label, dim ? P(8) : P(9), x, y);
  // Dimming comes first, then hover or drag, then the bar slot's colour.
  const std::string& col = dim ? P(8) : hot ? P(6) : bar >= 0 ? slotColors[size_t(bar)] : P(5);
  text(view, c, txt, col, x + lw, y);
  xwHit h;
  h.kind = "val";
  h.id = b.ID;
  h.k = k;
  h.it = nullptr;
  // The hit is 15 high, the same as the line step in blockCells, so wrapped lines have touching
  // but not overlapping hits.
  addHit(view, h, x - 2, y - 11, w + 4, 15);
}

// Draws the disc, the glyph for its source's type and the level ring, centred on x and y. It
// registers no hit, so it also serves the wire in the hand.
void xwDev::paintPlug(ui::Ctx& c, const xwPlug& p, bool dragging, double x, double y) {
  auto src = modByID(rack.st, p.M);
  if (!src) return;
  int slot = plugColor(rack, view, p, dragging);
  if (slot < 0) return;
  const std::string& col = slot >= 100 ? slotColors[size_t(slot - 100)] : P(slot);
  c.circleFill(col, x, y, 9);
  // the modulator's glyph
  const std::string& t = src->T;
  if (t == "env") path(c, {{x - 6, y + 4}, {x - 3, y - 5}, {x + 1, y}, {x + 6, y + 4}}, black);
  else if (t == "lfo")
    path(c, plotCurve([](double u) { return std::sin(2 * std::numbers::pi * u); }, x - 6, y - 4, 12, 8), black);
  else if (t == "random")
    path(c, {{x - 6, y + 2}, {x - 2, y + 2}, {x - 2, y - 4}, {x + 2, y - 4}, {x + 2, y + 4}, {x + 6, y + 4}}, black);
  else
    for (int i = 0; i < 3; i++) box(c, black, "", x - 6 + 5 * i, y + 4 - 3 * (i + 1), 3, 3 * (i + 1), 0);
  double ring = plugRing(rack, p);
  if (ring > 0.01) {
    std::vector<std::pair<double, double>> arc;
    for (int i = 0; i <= 24; i++) {
      // The arc starts at the top and runs clockwise: a ring of 0.25 ends at three o'clock.
      double a = -std::numbers::pi / 2 + 2 * std::numbers::pi * ring * i / 24;
      arc.push_back({x + 13 * std::cos(a), y + 13 * std::sin(a)});
    }
    path(c, arc, P(5));
  }
}

// y comes separately because the shown position glides and scrolls while card.y is the layout's
// target. A ghost is drawn without hits, wires or socket records, so it can't catch the pointer.
void xwDev::paintBlock(ui::Ctx& c, const xwLB& card, bool ghost, double y, double now) {
  const xwNode& b = *card.it;
  double x = card.x, w = card.w;
  xwCells cells = card.c ? *card.c : blockCells(b, w);
  double h = cells.h;
  bool hov = view.hover && view.hover->kind == "block" && view.hover->it == card.it;
  auto born = view.bornAt.find(b.ID);
  bool hi = ghost || hov || (born != view.bornAt.end() && now - born->second < 0.6);
  // Inset by 1 to leave room for the outline. The fill also hides the tab of the card above, whose
  // place this card's notch then redraws.
  box(c, black, "", x + 1, y + 1, w - 2, h - 2, 0);
  cardOutline(c, x, y, w, h, hi ? P(6) : P(8));
  if (!ghost && !card.fixed) {
    xwHit hb;
    hb.kind = "block";
    hb.id = b.ID;
    hb.it = card.it;
    hb.arr = card.arr;
    hb.idx = card.idx;
    hb.bx = x, hb.by = y, hb.w = w;
    // Registered before the values, plugs and amounts, so those win where they overlap the card.
    addHit(view, hb, x, y, w, h);
  }
  bool unfed = std::find(rack.unfed.begin(), rack.unfed.end(), b.ID) != rack.unfed.end();
  chainLine(c, x, y, h, !ghost && !unfed && rack.isLit(b.ID), now);
  const std::string& nameCol = unfed ? P(8) : P(5);
  paintFace(c, b, nameCol, x + cells.ix, y + cells.iy, cells.iw, cells.ih, now);
  std::string title = b.T;
  // Only cards in the voice section show the count; blockCells has measured the title with " x8".
  if (card.sect == 'v' && (b.T == "delay" || b.T == "verb" || b.T == "chorus"))
    title += " x" + std::to_string(polyCount(rack.st));
  text(view, c, title, nameCol, x + cells.nx, y + cells.ny);
  for (auto& v : cells.vals) {
    // Ghost values are written directly, because valueCell would register hits for them.
    if (ghost) {
      if (!v.s1.empty()) text(view, c, v.s1, P(9), x + v.x, y + v.y);
      text(view, c, v.s2, P(5), x + v.x + v.w1, y + v.y);
    } else {
      valueCell(c, b, v.k, v.s1, v.s2, unfed, x + v.x, y + v.y, v.w, v.w1);
    }
  }
  auto target = ghost ? std::nullopt : dropSocket(rack.st, view, drag);
  // The wire in the hand is left out of its socket below, so the socket looks free while paintRack
  // draws the disc at the pointer.
  int dragged = drag && drag->live && drag->kind == "plug" ? drag->plug : -1;
  for (auto& s : cells.socks) {
    double cx = x + s.cx, cy = y + s.cy;
    int wire = -1;
    if (!ghost) {
      // Should several plugs name the same socket, the last one is shown.
      for (size_t i = 0; i < rack.st.Plugs.size(); i++)
        if (int(i) != dragged && rack.st.Plugs[i].B == b.ID && rack.st.Plugs[i].K == s.k) wire = int(i);
      // Positions are stored as painted, with the scroll already taken off, and wire is -1 for a
      // socket that shows none.
      view.socks.push_back({b.ID, s.k, cx, cy, card.sect, wire});
    }
    bool isTarget = target && target->n == b.ID && target->k == s.k;
    c.circleStroke(isTarget ? P(6) : P(9), cx, cy, 11, 1);
    if (wire >= 0) {
      const xwPlug& p = rack.st.Plugs[size_t(wire)];
      paintPlug(c, p, false, cx, cy);
      xwHit hp;
      hp.kind = "plug";
      hp.id = p.M;
      hp.k = p.B + "." + p.K;
      hp.plug = wire;
      addHit(view, hp, cx - 11, cy - 11, 22, 22);
      std::string amt = xwSpct(p.Amt);
      double tw = labelW(amt);
      bool hot = (view.hover && view.hover->kind == "pamt" && view.hover->plug == wire) ||
                 (drag && drag->kind == "pamt" && drag->h.plug == wire);
      text(view, c, amt, hot ? P(6) : P(5), cx, cy + 21, "center");
      xwHit ha = hp;
      ha.kind = "pamt";
      // The amount's hit begins one pixel above the disc's lower edge. Being registered later, it
      // wins in that overlap.
      addHit(view, ha, cx - tw / 2 - 2, cy + 10, tw + 4, 15);
    } else {
      text(view, c, s.k, isTarget ? P(6) : P(9), cx, cy + 21, "center");
    }
  }
}

// A placed split draws its frame and its empty columns only, since the cards inside have their own
// entries in the layout. A ghost has no such entries and paints its content itself, calling this
// again for nested splits.
void xwDev::paintSplit(ui::Ctx& c, const xwLB& card, bool ghost, double y, double now) {
  double x = card.x, w = card.w, h = card.h;
  bool hov = view.hover && view.hover->kind == "block" && view.hover->it == card.it;
  auto born = view.bornAt.find(card.it->ID);
  bool hi = ghost || hov || (born != view.bornAt.end() && now - born->second < 0.6);
  box(c, black, "", x + 1, y + 1, w - 2, h - 2, 0);
  cardOutline(c, x, y, w, h, hi ? P(6) : P(8));
  // Three short lines fill the 12 pixels between the top edge and the columns.
  for (double gy : {3.0, 6.0, 9.0}) line(c, x + w / 2 - 8, y + gy, x + w / 2 + 8, y + gy, hi ? P(6) : P(9));
  if (!ghost) {
    xwHit hb;
    hb.kind = "block";
    hb.id = card.it->ID;
    hb.it = card.it;
    hb.arr = card.arr;
    hb.idx = card.idx;
    hb.bx = x, hb.by = y, hb.w = w;
    addHit(view, hb, x, y, w, h);
  }
  // Ghosts nested in a ghost don't set colW, so it is worked out from the width here.
  double colW = card.colW > 0 ? card.colW : splitColW(w);
  // The columns are placed from x again, with the same 8 and 16 as in the layout.
  double colX[2] = {x + 8, x + 16 + colW};
  for (int k = 0; k < 2; k++) {
    bool empty = size_t(k) >= card.it->Cols.size() || card.it->Cols[size_t(k)].empty();
    // A column about to receive the block gets no empty frame, because paintRack draws the drop
    // gap there.
    bool receives = drag && drag->slot && size_t(k) < card.it->Cols.size() &&
                    drag->slot->arr == &card.it->Cols[size_t(k)];
    if (empty && !receives)
      dashedRect(c, colX[k], y + 12, colW, 32, drag && drag->live && drag->kind == "move" ? P(9) : P(4));
    if (ghost && !empty) {
      double cy = y + 12;
      for (auto& b : card.it->Cols[size_t(k)]) {
        if (!b) continue;
        xwLB g;
        g.it = b;
        g.x = colX[k], g.w = colW;
        g.sect = card.sect;
        if (b->T == "split") {
          g.split = true;
          g.h = splitH(*b, colW);
          paintSplit(c, g, true, cy, now);
        } else {
          g.c = blockCells(*b, colW);
          g.h = g.c->h;
          paintBlock(c, g, true, cy, now);
        }
        // Advances by the heights that splitH adds up, so the content fits the ghost's frame.
        cy += g.h;
      }
    }
  }
}

// a is the y of the keys bar and b that of the mix bar. Both glide, so the arm on the left
// stretches with the voice chain between them.
void xwDev::paintKeysMix(ui::Ctx& c, double a, double b, double now) {
  box(c, black, "", 129, a + 1, 550, 34, 0);
  box(c, black, "", 129, b + 1, 550, 26, 0);
  box(c, black, "", 129, a + 1, 22, b - a, 0);
  // One outline joins both bars and the arm. Its tab at 168 to 192 fits the notch of voice cards
  // at x = 152, and the one at 144 to 168 fits shared cards at x = 128.
  path(c,
       {{128, a}, {679, a}, {679, a + 36}, {192, a + 36}, {192, a + 40}, {168, a + 40}, {168, a + 36}, {152, a + 36},
        {152, b}, {679, b}, {679, b + 28}, {168, b + 28}, {168, b + 32}, {144, b + 32}, {144, b + 28}, {128, b + 28},
        {128, a}},
       P(5));
  for (int i = 0; i < 13; i++) {
    int note = 48 + i;
    int pc = note % 12;
    bool held = false;
    for (double n : rack.heldNotes)
      if (std::isfinite(n) && ((int64_t(std::round(n)) % 12) + 12) % 12 == pc) held = true;
    bool blackKey = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
    double kx = 144 + 14 * i, ky = a + 7;
    if (held) box(c, P(3), "", kx, ky, 12, 22, 2);
    else if (blackKey) box(c, P(4), "", kx, ky, 12, 22, 2);
    else box(c, "", P(5), kx, ky, 12, 22, 2);
    xwHit h;
    h.kind = "key";
    h.note = note;
    addHit(view, h, kx, ky, 12, 22);
  }
  if (rack.st.Keys) {
    xwCells kc = blockCells(*rack.st.Keys, 552);
    double x = 342;
    // Only the texts and widths of the cells are used; they are set in one row with gaps of 16,
    // ignoring the line breaks of blockCells.
    for (auto& v : kc.vals) {
      valueCell(c, *rack.st.Keys, v.k, v.s1, v.s2, false, x, a + 22, v.w, v.w1);
      x += v.w + 16;
    }
  }
  int pc = polyCount(rack.st);
  for (int i = 0; i < pc; i++) {
    // Dots run from right to left, filled for the sounding voices and hollow for the rest.
    double dx = 664 - 12 * i, dy = a + 18;
    if (i < rack.voiceCount) c.circleFill(P(3), dx, dy, 3);
    else c.circleStroke(P(9), dx, dy, 3, 1);
  }
  // Without a mix node its bar keeps the outline, but has no name, face or values.
  if (!rack.st.Mix) return;
  const xwNode& m = *rack.st.Mix;
  bool dim = std::find(rack.unfed.begin(), rack.unfed.end(), m.ID) != rack.unfed.end();
  const std::string& nameCol = dim ? P(8) : P(5);
  chainLine(c, 128, b, 28, !dim && rack.isLit(m.ID), now);
  paintFace(c, m, nameCol, 144, b + 7, 48, 14, now);
  text(view, c, "mix", nameCol, 204, b + 18);
  xwCells mc = blockCells(m, 552);
  double x = 240;
  for (auto& v : mc.vals) {
    valueCell(c, m, v.k, v.s1, v.s2, dim, x, b + 18, v.w, v.w1);
    x += v.w + 16;
  }
}

// modCards has already registered the hits and chosen the colours; this adds what depends on the
// live gesture.
void xwDev::paintMods(ui::Ctx& c, double now) {
  for (auto& card : modCards(rack, view, now, view.bornAt)) {
    const xwNode& m = *card.n;
    bool lit = card.lit || (drag && drag->live && drag->kind == "plug" && drag->mod == m.ID);
    box(c, black, lit ? P(6) : P(8), 16, card.y, 96, card.h, 4);
    text(view, c, m.T, P(5), 24, card.y + 16);
    paintFace(c, m, P(5), 24, card.y + 22, 80, 24, now);
    const xwDef* d = xwFind(m.T);
    auto vals = xwValues(m);
    for (size_t j = 0; d && j < d->ps.size(); j++) {
      // Must be the same formula as in modCards, or the text would leave its hit.
      double ry = card.y + 62 + 14 * double(j);
      int s = j < card.valSlot.size() ? card.valSlot[j] : 5;
      // A value being dragged stays highlighted even when the pointer has left it.
      if (drag && drag->kind == "val" && drag->h.id == m.ID && drag->h.k == d->ps[j].k) s = 6;
      text(view, c, d->ps[j].k, P(9), 24, ry);
      text(view, c, xwShow(*d, j, vals), s >= 100 ? slotColors[size_t(s - 100)] : P(s), 104, ry, "right");
    }
  }
}

void xwDev::paintTray(ui::Ctx& c, double now) {
  double f = 40;
  for (auto& t : trayTiles(rack.st, view, f)) {
    box(c, "", P(t.outline), t.x, t.y, 90, 24, 2);
    auto it = tray.find(t.t);
    // Types with a sample node in tray show its face; the rest get a bare split node.
    if (it != tray.end()) paintFace(c, *it->second, P(t.face), t.x + 6, t.y + 6, 22, 12, now);
    else {
      xwNode s;
      s.T = "split";
      paintFace(c, s, P(t.face), t.x + 6, t.y + 6, 22, 12, now);
    }
    text(view, c, t.t, P(t.name), t.x + 34, t.y + 16);
  }
  // The frame appears when something already in the rack is dragged over the tray. From x = 688
  // on, dropSlot offers no place either.
  bool ofRack = drag && drag->live &&
                ((drag->kind == "move" && !drag->isNew) || drag->kind == "plug");
  if (ofRack && view.px >= 688) box(c, "", P(6), 690, 36, 200, f - 40, 4);
}

// The order matters: the records of the last paint are cleared, the scroll moves, the layout
// follows, and the live gesture is painted last so that it lies on top.
void xwDev::paintRack(ui::Ctx& c) {
  double W = surf.w;
  if (!(W > 0)) return;
  view.viewH = surf.h;
  double now = ui::now() / 1000;
  double dt = view.painted ? std::clamp(now - view.prevPaint, 0.0, 0.05) : 0;
  // The same time constant as in scrollStep, so cards and scrolling glide alike. The first paint
  // gives k = 0.
  double k = 1 - std::exp(-dt / 0.04);
  view.hits.clear();
  view.socks.clear();
  view.texts.clear();
  // Must be set before dropSlot and trayTiles run, since both read it.
  view.roomForBlock = blockCount(rack.st) < 32;
  syncDrag();

  for (auto& w : placeWords(rack, view)) {
    bool hot = !w.id.empty() && view.hover && view.hover->kind == "word" && view.hover->id == w.id;
    text(view, c, w.text, w.id.empty() ? P(9) : hot ? P(6) : P(5), w.x, 22);
  }

  scrollStep(rack.st, view, now - view.prevPaint, now * 1000);
  // Updated only after dt and scrollStep have used the earlier value.
  view.prevPaint = now;
  // Autoscroll may have moved the landing place of a block being moved.
  if (drag && drag->live && drag->kind == "move") drag->slot = view.drag.slot;
  // Computed after scrollStep, which may have changed the slot and with it the place of the gap.
  xwLayout L = rackLayout(rack.st, view, true);
  // One rounded offset for all cards keeps them on whole pixels and at steady distances while
  // scrolling.
  double s = std::round(view.scrollY);

  c.Save();
  c.ClipRect(120, 32, 568, std::max(0.0, view.viewH - 32));
  // Hits registered until this is reset belong to the scrolled area; the modulators and the tray
  // lie outside it.
  view.clip = true;
  std::string keysId = rack.st.Keys ? rack.st.Keys->ID : "keys";
  std::string mixId = rack.st.Mix ? rack.st.Mix->ID : "mix";
  double ky = glideY(view.shownY, keysId, L.keysY, k);
  double my = glideY(view.shownY, mixId, L.mixY, k);
  paintKeysMix(c, std::round(ky) - s, std::round(my) - s, now);
  for (auto& card : L.blocks) {
    // The glide comes before the visibility test, so cards out of sight keep moving to their
    // places.
    double y = std::round(glideY(view.shownY, card.it->ID, card.y, k)) - s;
    // A card that is skipped registers no hits or sockets either.
    if (y > view.viewH || y + card.h < 32) continue;
    if (card.split) paintSplit(c, card, false, y, now);
    else paintBlock(c, card, false, y, now);
  }
  if (L.gap) {
    double gy = glideY(view.shownY, "gap", L.gap->Y, k);
    dashedRect(c, L.gap->X, std::round(gy) - s + 2, L.gap->W, L.gap->H - 4, P(9));
  } else {
    // Forgetting the old position lets the next gap open at its target instead of sliding from the
    // last one.
    view.shownY.erase("gap");
  }
  view.clip = false;
  c.Restore();

  // The shadows show where more content lies above or below, and vanish within a pixel of either
  // end.
  if (s > 1) c.fillGrad("rgba(0,0,0,1)", "rgba(0,0,0,0)", 120, 32, 568, 32, 0);
  if (s < view.scrollMax - 1) c.fillGrad("rgba(0,0,0,0)", "rgba(0,0,0,1)", 120, view.viewH - 32, 568, 32, 0);
  if (view.scrollMax > 0) {
    bool active = hoverIs(view, "sbar") || (drag && drag->kind == "sbar");
    double a = ui::barAlpha(active, view.scrollSeen);
    auto th = scrollThumb(view);
    if (th) {
      if (a > 0) box(c, rgbaText(P(12), a), "", 686, th->first, 4, th->second, 2);
      xwHit h;
      h.kind = "sbar";
      // The hit is 12 wide around a thumb of 4 and stays active while the thumb is faded out.
      addHit(view, h, 682, th->first, 12, th->second);
    }
  }

  paintMods(c, now);
  paintTray(c, now);

  if (drag && drag->live) {
    double px = view.px, py = view.py;
    if (drag->kind == "move" && drag->item) {
      // The ghost takes the width of its landing place, such as 528 in the voice chain, so its
      // values wrap as they will after the drop.
      double w = drag->slot ? drag->slot->w : drag->w0;
      double gx = std::clamp(px - drag->offX, 0.0, std::max(0.0, 898 - w));
      double gy = py - drag->offY;
      xwLB g;
      g.it = drag->item;
      g.x = gx, g.w = w;
      g.sect = drag->slot && drag->slot->arr == &rack.st.Shared ? 's' : 'v';
      if (drag->item->T == "split") {
        g.split = true;
        g.colW = splitColW(w);
        g.h = splitH(*drag->item, w);
        paintSplit(c, g, true, gy, now);
      } else {
        g.c = blockCells(*drag->item, w);
        g.h = g.c->h;
        paintBlock(c, g, true, gy, now);
      }
    } else if (drag->kind == "plug") {
      xwPlug p;
      // A wire already in the rack keeps its target and amount; a new one knows only its source.
      if (drag->plug >= 0 && size_t(drag->plug) < rack.st.Plugs.size()) p = rack.st.Plugs[size_t(drag->plug)];
      else p.M = drag->mod;
      paintPlug(c, p, true, px, py);
    } else if (drag->kind == "newmod") {
      box(c, black, P(6), px - 20, py - 12, 40, 24, 2);
      auto it = tray.find(drag->t);
      if (it != tray.end()) paintFace(c, *it->second, P(5), px - 14, py - 6, 28, 12, now);
    }
  }

  // Brings the four bar slots' texts up to date, with a placeholder when a slot is unbound or its
  // block no longer exists.
  for (int i = 0; i < 4; i++) {
    std::string t = "\xc2\xb7";
    auto& bind = rack.st.Bar[size_t(i)];
    if (bind)
      if (auto b = rack.blockByID(bind->ID)) {
        std::string v = rack.xwFmt(*b, bind->K);
        // As in blockCells, the parameter's name goes in front only if the value's text lacks it.
        t = v.find(bind->K) != std::string::npos ? v : bind->K + " " + v;
      }
    slotTexts[size_t(i)] = t;
    if (slots[size_t(i)] && slots[size_t(i)]->S != t) slots[size_t(i)]->S = t;
  }
}

}  // namespace blocks
