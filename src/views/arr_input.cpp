// The arranger's listeners: hit tests, block moves and resizes, draw-tool copies, loop and punch
// painting in the ruler, song-lane points, double clicks, menus, drops, cursors and the marker
// drag of the ruler column.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/jobs.h"
#include "song/bars.h"
#include "song/clipops.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/timers.h"
#include "views/actions.h"
#include "views/arr.h"
#include "views/grid.h"
#include "views/hooks.h"

namespace views {

// Turns pointer events on the arranger canvas and the ruler column into edits of the song model. A
// press goes through the hit tests in a fixed order (video column, song lanes, ruler, blocks,
// empty cells) and may leave a gesture record in `arrSt`; moves feed that record, and a release or
// cancel clears it. The ruler column shares the ruler press, `arrMove` and `arrUp` with the
// canvas, so a loop or punch paint behaves alike in both. Block gestures hold shared pointers, so
// `inRow` is asked whether the block is still in its channel before a move or release is applied.
// The canvas also serves the clip editor, hence the checks of the current view.
arrState arrSt;

namespace {

bool arrView() { return curView() == song::View::arr; }
bool videoCol(double x) { return hooks.videoOn && hooks.videoOn() && x >= 36 && x < 76; }
bool inFolded(int i) {
  song::Track* t = trackAt(i);
  return t && t->grp && t->grp->fold;
}

void pt(const ui::Ev& e, double& x, double& y) {
  if (ge.arrC)
    canvasPt(*ge.arrC, e, x, y);
  else
    x = y = 0;
}

// Row tops are at 4 + 28 * row, so y 60 gives (60 - 4) / 28 = row 2. The negated test sends the
// top margin, points above it and NaN to row 0; points below the canvas end in the last bar.
int rowOf(double y) {
  double r = std::floor((y - 4) / 28);
  if (!(r > 0)) return 0;
  return int(std::min(r, double(song::Bars - 1)));
}

// Compares the pointer itself, not the contents: an equal copy of the block does not count, and a
// null block or a channel out of range is simply not found.
bool inRow(int i, const song::PlacementP& p) {
  if (!p || i < 0 || size_t(i) >= song::places.size()) return false;
  const auto& r = song::places[size_t(i)];
  return std::find(r.begin(), r.end(), p) != r.end();
}

void capture() {
  if (ge.arrC) ge.arrC->SetCapture();
}

void selectBlock(int i, const song::PlacementP& p) {
  song::selPlace = {i, p};
  song::selectSlot(i, p->slot);
}

// The ruler press shared by the arranger canvas and the ruler column: play from the bar numbers,
// punch one bar with Shift, else paint the loop.
void rulerPress(int row, double x, bool shift) {
  // The strip left of x 22 holds the bar numbers and starts playback; it is tested first, so Shift
  // makes no difference there.
  if (x < 22) {
    song::resumeAt(row);
  } else if (shift) {
    song::punchA = song::punchB = row;
    song::punchOn = true;
    punchPaint = row;
  } else {
    song::loopA = song::loopB = row;
    loopPaint = row;
  }
}

// Stably re-sorts a lane's points by time and returns where point k went.
int sortLane(song::Lane& l, int k) {
  // Sorts indices rather than points so that point k can be followed. With times 5, 2, 2 and k = 0
  // the order becomes 1, 2, 0 and the result is 2. Points at equal times keep their order; a k
  // outside the lane gives -1.
  std::vector<size_t> ix(l.pts.size());
  std::iota(ix.begin(), ix.end(), size_t(0));
  std::stable_sort(ix.begin(), ix.end(), [&l](size_t a, size_t b) { return l.pts[a].t < l.pts[b].t; });
  std::vector<song::AutoPt> out;
  out.reserve(ix.size());
  int at = -1;
  for (size_t n = 0; n < ix.size(); n++) {
    out.push_back(l.pts[ix[n]]);
    if (int(ix[n]) == k) at = int(n);
  }
  l.pts = std::move(out);
  return at;
}

// The first block the draw tool paints: the selected row of the selected channel when it holds
// a clip, else the channel's first row with one.
int drawRow(int i) {
  song::Track* t = trackAt(i);
  if (!t) return -1;
  if (i == song::selTrack && song::slotClip(*t, song::selSlot)) return song::selSlot;
  for (size_t r = 0; r < t->slots.size(); r++)
    if (t->slots[r]) return int(r);
  return -1;
}

void menuAt(ui::Ev& e) {
  if (!arrView()) return;
  double x, y;
  pt(e, x, y);
  if (videoCol(x)) {
    e.Prevent();
    if (hooks.vidMenu) hooks.vidMenu(e.X, e.Y);
    return;
  }
  // A lane takes the click even when no point is near, so the channel tests below do not run for
  // it.
  if (auto lh = laneHit(x, y)) {
    if (lh->pt >= 0) {
      e.Prevent();
      if (hooks.lanePtMenu) hooks.lanePtMenu(*lh->col.t, *lh->col.lane, lh->pt, e.X, e.Y);
    }
    return;
  }
  arrHitT h = arrHit(x, y);
  if (h.col < 0) return;
  // Must come before `placeAtY`: channels of a folded group have no column of their own, so their
  // blocks would not be found and the group menu would not open.
  if (inFolded(h.col)) {
    e.Prevent();
    if (hooks.groupMenu) hooks.groupMenu(h.col, e.X, e.Y);
    return;
  }
  song::PlacementP b = placeAtY(h.col, y);
  if (!b) return;
  e.Prevent();
  song::selPlace = {h.col, b};
  // `arrCtx` is filled only around the `clipMenu` call and then emptied, so a clip menu opened
  // elsewhere is not taken for a block's. What the menu needs later must be taken from it during
  // the call.
  arrCtx = {h.col, b, h.row, song::snapArr(e.Alt, 0, song::qAtY(y))};
  clipMenu(h.col, b->slot, e.X, e.Y);
  arrCtx = {};
}

void dbl(ui::Ev& e) {
  if (!arrView()) return;
  double x, y;
  pt(e, x, y);
  if (videoCol(x)) {
    if (hooks.vidShow) hooks.vidShow();
    return;
  }
  if (auto lh = laneHit(x, y)) {
    song::Lane& l = *lh->col.lane;
    if (lh->pt >= 0 && !l.fold) {
      l.pts.erase(l.pts.begin() + lh->pt);
      base::changeMark = true;
    }
    // After an erase the old index would name the next point or none, so the highlight is dropped
    // until the next hover.
    hoverPt = {};
    return;
  }
  arrHitT h = arrHit(x, y);
  if (h.col == -1) {
    song::loopA = 0;
    song::loopB = song::Bars - 1;
    return;
  }
  if (h.col < 0) return;
  if (inFolded(h.col)) {
    song::tracks[size_t(h.col)]->grp->fold = false;
    base::changeMark = true;
    // Focusing is put off through `ui::raf`, after the group has been opened; the index is copied
    // because `h` is gone by then.
    int c = h.col;
    ui::raf([c] { song::focusChannel(c); });
    return;
  }
  if (song::PlacementP b = placeAtY(h.col, y)) {
    song::selectSlot(h.col, b->slot);
    setView(song::View::clip);
  }
}

void drop(ui::Ev& e) {
  e.Prevent();
  song::Track* t = trackAt(song::selTrack);
  if (e.Drops.empty() || !t || !t->audio || !hooks.loadAudios) return;
  // The selected slot is passed on when it holds a clip, otherwise the first empty one. If no
  // empty slot is found the row stays 0.
  int row = 0;
  if (song::slotClip(*t, song::selSlot)) {
    row = song::selSlot;
  } else {
    for (size_t r = 0; r < t->slots.size(); r++)
      if (!t->slots[r]) {
        row = int(r);
        break;
      }
  }
  hooks.loadAudios(e.Drops, song::selTrack, row);
}

// ---- the ruler column ----

void rulerPt(const ui::Ev& e, double& x, double& y) {
  if (ge.ruler)
    canvasPt(*ge.ruler, e, x, y);
  else
    x = y = 0;
}

void rulerDown(ui::Ev& e) {
  if (e.Button != 0) return;
  double x, y;
  rulerPt(e, x, y);
  rulerPress(rowOf(y), x, e.Shift);
  if (ge.ruler) ge.ruler->SetCapture();
}

}  // namespace

// Walks the columns from left to right. Hidden channels take no width, and a channel's lanes lie
// between its column and the next, so a point over lanes or in a gap ends with column -2.
arrHitT arrHit(double x, double y) {
  arrHitT h;
  h.row = rowOf(y);
  h.x = x;
  // Written as a negation so that NaN lands here too; it is then told apart from the ruler and
  // gives no column.
  if (!(x >= 32)) {
    h.col = std::isnan(x) ? -2 : -1;
    return h;
  }
  double c = colX(0);
  for (size_t i = 0; i < song::tracks.size(); i++) {
    if (!shown(int(i))) continue;
    if (c - 4 <= x && x < c + colW) {
      h.col = int(i);
      return h;
    }
    c += colPitch + lanesW(*song::tracks[i]);
  }
  return h;
}

// An empty result means no lane at all, while `pt` -1 means a lane without a point in reach. A
// folded lane reports -1 because its points cannot be grabbed.
std::optional<laneHitT> laneHit(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  for (const auto& lc : laneCols()) {
    if (x < lc.x || x > lc.x + lc.w) continue;
    laneHitT h{lc, x, y, -1};
    if (!lc.lane->fold) {
      // The nearest point under 9 px wins; at equal distance the earlier one is kept.
      double best = 9;
      const auto& ps = lc.lane->pts;
      for (size_t n = 0; n < ps.size(); n++) {
        // Values run between 8 px insets: in a lane 40 px wide, 0.5 lies at 8 + 0.5 * 24 = 20 px.
        // `lanePlace` inverts this, so both must change together.
        const double px = lc.x + 8 + ps[n].v * (lc.w - 16), py = 4 + 28 * ps[n].t;
        const double d = std::hypot(x - px, y - py);
        if (d < best) {
          best = d;
          h.pt = int(n);
        }
      }
    }
    return h;
  }
  return std::nullopt;
}

song::PlacementP placeAtY(int i, double y) {
  if (i < 0 || size_t(i) >= song::places.size() || !std::isfinite(y)) return nullptr;
  song::Track* t = trackAt(i);
  if (!t) return nullptr;
  for (auto& p : song::places[size_t(i)]) {
    // Blocks whose slot is empty are not painted, so they must not be hit either.
    if (!p || p->slot < 0 || size_t(p->slot) >= t->slots.size() || !t->slots[size_t(p->slot)]) continue;
    geoT g;
    // The 5 px below the block make the outer half of `edgeAt`'s bottom grip reachable. A one-bar
    // block on bar 0 spans 4 to 28 and answers up to 33, while the next answers from 31; in
    // between, the first in the channel's list wins.
    if (blockGeo(i, *p, g) && g.y - 1 <= y && y <= g.y + g.h + 5) return p;
  }
  return nullptr;
}

std::string edgeAt(int i, const song::Placement& p, double y) {
  geoT g;
  if (!blockGeo(i, p, g)) return "";
  // The bottom edge is tested first and so wins on short blocks: on one 8 px high, only the first
  // 3 px are left for the top edge.
  if (std::fabs(y - (g.y + g.h)) <= 5) return "bottom";
  if (g.y <= y && y <= g.y + 4) return "top";
  return "";
}

bool moving() { return arrMv.has_value(); }

void lanePlace(const ui::Ev& e, double x, double y) {
  if (!laneDrag || !laneDrag->col.lane) return;
  song::Lane& l = *laneDrag->col.lane;
  if (laneDrag->pt < 0 || size_t(laneDrag->pt) >= l.pts.size()) return;
  double t = ui::clampF((y - 4) / 28, 0, 104);
  if (!e.Alt) t = song::laneSnap(t);
  const laneCol& c = laneDrag->col;
  // A lane of 16 px or less has no room between its insets; the test avoids dividing by zero or a
  // negative width.
  const double v = c.w > 16 ? ui::clampF((x - c.x - 8) / (c.w - 16), 0, 1) : 0;
  song::AutoPt& p = l.pts[size_t(laneDrag->pt)];
  p.t = t;
  p.v = v;
  // Sorting may move the point past its neighbours, so the record takes the new index; with the
  // old one the next move would drag another point.
  laneDrag->pt = sortLane(l, laneDrag->pt);
}

void rsSnap(bool alt, double y) {
  if (!arrRs || !arrRs->p) return;
  rsT& r = *arrRs;
  song::Placement& p = *r.p;
  // Computed from the values at the press, not the current ones, so repeated moves do not add up
  // rounding or drift.
  const double s0 = song::barQ(r.bar0) + r.in0;
  const double m = alt ? 0.0625 : song::gridAt(r.bar0);
  const double at = song::snapArr(alt, 0, song::qAtY(y));
  if (r.top) {
    // Keeps the start at or after the song's start and at least one step before the old end. With
    // s0 16, ln0 8, m 1 and the pointer at 30, n is min(30, 23) = 23; the offset then grows by 7
    // and the length shrinks to 1.
    const double n = std::max(0.0, std::min(at, s0 + r.ln0 - m));
    song::setPosQ(p, n);
    // The stored start may round; the end and the clip's timing stay where they were.
    const double d = song::posQ(p) - s0;
    p.off = r.off0 + d;
    p.ln = std::max(m, r.ln0 - d);
    song::normOff(r.ti, p);
  } else {
    // The song's end is applied last and outranks the minimum length: a block starting 0.5 before
    // the end gets 0.5 even when the step is 1.
    p.ln = std::min(std::max(m, at - s0), song::barQ(song::Bars) - s0);
  }
  r.moved = true;
}

void rsUp() {
  if (!arrRs) return;
  rsT r = std::move(*arrRs);
  arrRs.reset();
  if (!inRow(r.ti, r.p)) return;
  // A press on an edge without a move only selects; the block is not inserted again.
  if (r.moved) song::insertPlace(r.ti, r.p);
  song::selPlace = {r.ti, r.p};
}

void arrDown(ui::Ev& e) {
  if (e.Button != 0 || !arrView()) return;
  double x, y;
  pt(e, x, y);
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  if (videoCol(x)) {
    if (hooks.vidLaneDown) hooks.vidLaneDown(e, x, y);
    return;
  }
  if (auto lh = laneHit(x, y)) {
    song::Lane& l = *lh->col.lane;
    if (hooks.focusLane) hooks.focusLane(*lh->col.t, l);
    // The first press on a folded lane only opens it; no drag starts and no point is added.
    if (l.fold) {
      l.fold = false;
      return;
    }
    capture();
    int k = lh->pt;
    if (k < 0) {
      l.pts.push_back({});
      k = int(l.pts.size()) - 1;
    }
    // Must be set before `lanePlace`, which finds the new point through it and updates its index
    // after sorting. An existing point is not placed here, so a plain click leaves it where it is.
    laneDrag = ldT{lh->col, k};
    if (lh->pt < 0) lanePlace(e, x, y);
    return;
  }
  arrHitT h = arrHit(x, y);
  if (h.col == -2) return;
  if (h.col == -1) {
    rulerPress(h.row, x, e.Shift);
    capture();
    return;
  }
  if (inFolded(h.col)) return;
  const int ch = h.col;
  song::PlacementP b = placeAtY(ch, y);
  if (b) {
    std::string edge = edgeAt(ch, *b, y);
    const double ln0 = song::plen(ch, *b);
    // A block whose length is not finite has no end to resize from, so a press on its edge falls
    // through to a move.
    if (!edge.empty() && std::isfinite(ln0)) {
      arrRs = rsT{ch, b, edge == "top", b->bar, b->in, std::isfinite(b->off) ? b->off : 0, ln0, false};
      selectBlock(ch, b);
      capture();
      return;
    }
    selectBlock(ch, b);
  } else if (!song::drawOn) {
    song::selPlace = {};
    song::chanSel.clear();
    song::pickTrack(ch);
    return;
  } else {
    const int row = drawRow(ch);
    // Without a clip in the channel there is nothing to draw.
    if (row < 0) return;
    auto p = std::make_shared<song::Placement>();
    p->slot = row;
    song::setPosQ(*p, song::snapArr(e.Alt, -1, song::qAtY(y)));
    song::insertPlace(ch, p);
    selectBlock(ch, p);
    // The first copy is already in place; `arrPaintMove` handles the rest of the drag, so no move
    // record is made.
    song::arrPaintStart(ch, p);
    capture();
    return;
  }
  arrMv = song::mvT{b, ch, song::qAtY(y), song::posQ(*b)};
  capture();
}

// Also runs for plain hovering, when no record exists, and for the ruler column's moves. The point
// is measured on the arranger canvas even then; loop and punch painting use only its y.
void arrMove(ui::Ev& e) {
  double x, y;
  pt(e, x, y);
  if (!std::isfinite(y)) return;
  if (punchPaint) {
    const int r = rowOf(y);
    // Min and max let the paint run upwards: begun on bar 5 with the pointer on bar 2, it covers 2
    // to 5.
    song::punchA = std::min(*punchPaint, r);
    song::punchB = std::max(*punchPaint, r);
    return;
  }
  if (song::arrPaintMove(y, e.Alt)) return;
  if (hooks.vidLaneMove && hooks.vidLaneMove(e, x, y)) return;
  if (laneDrag) {
    lanePlace(e, x, y);
    return;
  }
  if (arrRs) {
    rsSnap(e.Alt, y);
    return;
  }
  if (loopPaint) {
    const int r = rowOf(y);
    song::loopA = std::min(*loopPaint, r);
    song::loopB = std::max(*loopPaint, r);
    return;
  }
  if (arrMv && inRow(arrMv->ti, arrMv->p)) song::mvTo(*arrMv, e.Alt, y);
}

// Cancelled presses end here as well, so a cancelled move or resize keeps the position it had
// reached.
void arrUp() {
  if (hooks.vidLaneUp && hooks.vidLaneUp()) base::changeMark = true;
  song::arrPaintUp();
  if (punchPaint) {
    punchPaint.reset();
    base::changeMark = true;
  }
  loopPaint.reset();
  laneDrag.reset();
  rsUp();
  if (arrMv) {
    song::mvT m = std::move(*arrMv);
    // Cleared before the model is touched, so `moving` is already false when the block is
    // inserted. There is no moved flag as for resizes: a plain click on a block inserts it again
    // too.
    arrMv.reset();
    if (inRow(m.ti, m.p)) {
      song::insertPlace(m.ti, m.p);
      song::selPlace = {m.ti, m.p};
    }
  }
}

void arrHover(ui::Ev& e) {
  // While a press holds the canvas, its cursor and highlight stay as they are.
  if (!ge.arrC || ge.arrC->HasCapture()) return;
  hoverPt = {};
  ge.arrC->Cursor = "";
  double x, y;
  pt(e, x, y);
  if (hooks.vidLaneHover && hooks.vidLaneHover(e, x, y)) return;
  if (auto lh = laneHit(x, y)) {
    if (lh->pt >= 0) hoverPt = ldT{lh->col, lh->pt};
    ge.arrC->Cursor = "crosshair";
    return;
  }
  if (arrRs || arrMv) return;
  arrHitT h = arrHit(x, y);
  if (h.col < 0 || inFolded(h.col)) return;
  if (song::PlacementP b = placeAtY(h.col, y))
    ge.arrC->Cursor = edgeAt(h.col, *b, y).empty() ? "move" : "ns-resize";
}

void splitCmd() {
  std::optional<std::pair<int, double>> at;
  const ui::ElP& cv = ge.arrC;
  if (cv && ui::ui.hover && (ui::ui.hover == cv || cv->Contains(ui::ui.hover.get())) && cv->ak != 0) {
    // From window to canvas: subtract the origin, divide by the scale. With ax 100 and ak 2, a
    // pointer at 300 is at x 100. The test above keeps a zero scale out.
    const double x = (ui::ui.px - cv->ax) / cv->ak, y = (ui::ui.py - cv->ay) / cv->ak;
    arrHitT h = arrHit(x, y);
    if (h.col >= 0 && !inFolded(h.col)) at = std::pair<int, double>{h.col, song::qAtY(y)};
  }
  song::arrSplit(at);
}

void renameMark(const song::locMarkP& m) {
  if (!m) return;
  const double z = zoom();
  const double ax = ge.ruler ? ge.ruler->ax / z : 0, ay = ge.ruler ? ge.ruler->ay / z : 0;
  // The marker may be removed while the field is open; the weak pointer then yields null and the
  // text is dropped.
  std::weak_ptr<song::locMark> w = m;
  ui::showRename(m->name, [w](bool commit, const std::string& text) {
    if (auto m = w.lock(); m && commit) song::markRenamed(m, text);
  }, ax + 2, ay + 4 + 28.0 * m->bar + 2, 128);
}

void rulerMenu(int bar, double x, double y) {
  if (!hooks.openMenu) return;
  if (hooks.setSub) {
    MRows sig;
    for (auto& s : song::sigItems(bar)) {
      MItem it;
      it.label = s.label;
      if (s.on) it.right = "on";
      // Copied because `s` refers to a row of a list that is gone when the item runs.
      const int num = s.num, den = s.den;
      it.run = [bar, num, den] { song::setSigMark(bar, num, den); };
      sig.push_back(std::move(it));
    }
    hooks.setSub("sig", std::move(sig));
  }
  bool tempo = false;
  if (song::songTrack)
    for (auto& l : song::songTrack->lanes) tempo = tempo || l.k == "tempo";
  MRows rows;
  for (auto& r : song::rulerRows(bar, tempo)) {
    MItem it;
    it.label = r.label;
    it.act = r.act;
    it.header = r.header;
    it.sep = r.sep;
    it.sub = r.sub;
    // Without its hook the tempo row is shown but disabled; the callback checks the hook again
    // before calling it.
    it.disabled = r.disabled || (r.act == "tempo" && !hooks.tempoAuto);
    if (hooks.keyLabel && r.act == "prev") it.right = hooks.keyLabel("prevMarker");
    if (hooks.keyLabel && r.act == "next") it.right = hooks.keyLabel("nextMarker");
    rows.push_back(std::move(it));
  }
  hooks.openMenu(std::move(rows), [bar](const std::string& a) {
    if (a == "tempo") {
      if (hooks.tempoAuto) hooks.tempoAuto();
      return;
    }
    // An action that returns a marker leads straight into its rename field.
    if (song::locMarkP m = song::rulerAct(bar, a)) renameMark(m);
  }, x, y);
}

void bindArr() {
  if (ge.arrC) {
    ui::El& cv = *ge.arrC;
    cv.Listen("dragover", [](ui::Ev& e) { e.Prevent(); });
    cv.Listen("drop", drop);
    cv.Listen("pointerdown", arrDown);
    // The move comes first so that the hover sees the positions it left; during a captured press
    // the hover returns at once.
    cv.Listen("pointermove", [](ui::Ev& e) {
      if (!arrView()) return;
      arrMove(e);
      arrHover(e);
    });
    for (const char* n : {"pointerup", "pointercancel"})
      cv.Listen(n, [](ui::Ev&) {
        if (arrView()) arrUp();
      });
    cv.Listen("dblclick", dbl);
    cv.Listen("contextmenu", menuAt);
  }
  if (ui::El* r = ge.ruler.get()) {
    r->TitleFn = song::rulerTip;
    // A press on a marker's name drags the marker; the ruler's own press does not run then.
    r->Capture("pointerdown", [](ui::Ev& e) {
      if (e.Button != 0) return;
      double x, y;
      rulerPt(e, x, y);
      if (song::rulerDown(x, y)) {
        e.Stop();
        if (ge.ruler) ge.ruler->SetCapture();
      }
    });
    r->Listen("pointerdown", rulerDown);
    r->Listen("pointermove", [](ui::Ev& e) {
      double x, y;
      rulerPt(e, x, y);
      song::rulerMove(y);
      // `rulerMove` runs for plain hovering too; while a marker is dragged the move goes no
      // further, so no other gesture reacts to it.
      if (!song::markDrag) arrMove(e);
    });
    r->Listen("pointerleave", [](ui::Ev&) { song::rulerHoverY = -1; });
    r->Listen("pointerup", [](ui::Ev&) {
      song::rulerUp(false);
      arrUp();
    });
    // Only the marker drag is told that the press was cancelled; `arrUp` ends a loop or punch
    // paint the same way in both cases.
    r->Listen("pointercancel", [](ui::Ev&) {
      song::rulerUp(true);
      arrUp();
    });
    r->Listen("dblclick", [](ui::Ev&) {
      song::loopA = 0;
      song::loopB = song::Bars - 1;
    });
    r->Listen("contextmenu", [](ui::Ev& e) {
      e.Prevent();
      double x, y;
      rulerPt(e, x, y);
      rulerMenu(rowOf(y), e.X, e.Y);
    });
  }
}

}  // namespace views
