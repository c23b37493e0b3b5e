// The modulator column left of the rack and the block tray right of it: card and tile geometry,
// their states and colours, the wire discs' colours and rings, and the hits they register.
// Main thread.
#include <algorithm>
#include <cmath>

#include "builtin/blocks/blocks.h"

namespace blocks {

// Three parameters give 94. The 14 per row must match the row step in modCards and paintMods.
double modCardH(const xwNode& b) {
  const xwDef* d = xwFind(b.T);
  return 52 + 14 * double(d ? d->ps.size() : 0);
}

xwNodeP modByID(const xwState& s, const std::string& id) {
  for (auto& m : s.Mods)
    if (m && m->ID == id) return m;
  return nullptr;
}

// Needs v.roomForBlock to be set for this paint. f returns the y below the last group, from which
// paintTray takes the height of its frame.
std::vector<xwTile> trayTiles(const xwState& s, xwView& v, double& f) {
  std::vector<xwTile> out;
  f = 40;
  bool modsFull = s.Mods.size() >= 4;
  for (auto& row : xwTrayRows) {
    for (size_t i = 0; i < row.size(); i++) {
      xwTile t;
      t.t = row[i];
      t.x = 696 + 98 * double(i % 2);
      t.y = f + 28 * double(i / 2);
      t.disabled = xwIsMod(t.t) ? modsFull : !v.roomForBlock;
      t.hot = !t.disabled && v.hover && v.hover->kind == "tile" && v.hover->k == t.t;
      // Outline, face and name are palette indexes, not bar slot codes.
      t.outline = t.disabled ? 4 : t.hot ? 6 : 8;
      t.face = t.disabled ? 4 : 5;
      t.name = t.disabled ? 9 : 5;
      // A disabled tile registers no hit, so the pointer can't find it.
      if (!t.disabled) {
        xwHit h;
        h.kind = "tile";
        h.k = t.t;
        addHit(v, h, t.x, t.y, 90, 24);
      }
      out.push_back(t);
    }
    // The row count is rounded up: five tiles fill three rows and move f by 12 + 84 = 96.
    f += 12 + 28 * double((row.size() + 1) / 2);
  }
  return out;
}

// Stacks the cards with gaps of 8 and registers their hits. The card's own hit goes first, so the
// bars and values added after it win in hitAt.
std::vector<xwModCard> modCards(const xwRack& r, xwView& v, double now, const std::map<std::string, double>& bornAt) {
  std::vector<xwModCard> out;
  double y = 40;
  for (auto& m : r.st.Mods) {
    if (!m) continue;
    xwModCard c;
    c.n = m;
    c.y = y;
    c.h = modCardH(*m);
    auto born = bornAt.find(m->ID);
    bool hov = v.hover && v.hover->kind == "card" && v.hover->id == m->ID;
    bool wireHov = false;
    if (v.hover && (v.hover->kind == "plug" || v.hover->kind == "pamt"))
      for (auto& p : r.st.Plugs) wireHov = wireHov || (p.M == m->ID && v.hover->id == p.M && v.hover->k == p.B + "." + p.K);
    // now and the birth times are in seconds; a new card stays lit for 0.6 s.
    c.lit = (born != bornAt.end() && now - born->second < 0.6) || hov || wireHov;
    xwHit card;
    card.kind = "card";
    card.id = m->ID;
    addHit(v, card, 16, y, 96, c.h);
    if (m->T == "steps") {
      xwHit bars;
      bars.kind = "bars";
      bars.id = m->ID;
      bars.bbx = 24, bars.bby = y + 22, bars.bbw = 80, bars.bbh = 24;
      addHit(v, bars, 24, y + 22, 80, 24);
    }
    const xwDef* d = xwFind(m->T);
    for (size_t j = 0; d && j < d->ps.size(); j++) {
      double ry = y + 62 + 14 * double(j);
      const std::string& k = d->ps[j].k;
      bool hot = v.hover && v.hover->kind == "val" && v.hover->id == m->ID && v.hover->k == k;
      int bar = r.slotOf(m->ID, k);
      // Codes from 100 up mean the colour of bar slot code - 100, lower ones a palette index.
      // Hover wins over a bar binding.
      c.valSlot.push_back(hot ? 6 : bar >= 0 ? 100 + bar : 5);
      xwHit val;
      val.kind = "val";
      val.id = m->ID;
      val.k = k;
      addHit(v, val, 20, ry - 11, 88, 14);
    }
    out.push_back(std::move(c));
    y += c.h + 8;
  }
  return out;
}

// Returns the same kind of code as valSlot, or -1 when the source modulator is gone, in which case
// paintPlug draws nothing.
int plugColor(const xwRack& r, const xwView& v, const xwPlug& p, bool dragging) {
  if (!modByID(r.st, p.M)) return -1;
  bool hot = v.hover && ((v.hover->kind == "plug" && v.hover->id == p.M && v.hover->k == p.B + "." + p.K) ||
                         (v.hover->kind == "card" && v.hover->id == p.M));
  if (hot || dragging) return 6;
  // A wire just pulled from a modulator has no target block yet, so there is no binding to look
  // up.
  if (!p.B.empty()) {
    int bar = r.slotOf(p.B, p.K);
    if (bar >= 0) return 100 + bar;
  }
  return 5;
}

double plugRing(const xwRack& r, const xwPlug& p) {
  auto m = modByID(r.st, p.M);
  if (!m) return 0;
  double c = std::min(1.0, r.levelOf(p.M));
  auto it = r.levels.find(p.M);
  // The cv of these two swings around zero, so -1 gives an empty ring, 0 half a ring and 1 a full
  // one.
  if ((m->T == "lfo" || m->T == "random") && it != r.levels.end()) c = 0.5 * (it->second.cv + 1);
  return c;
}

}  // namespace blocks
