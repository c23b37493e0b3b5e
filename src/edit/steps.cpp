// The step grid: one cell per step and row, clicked and painted on or off, tied over later steps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/jobs.h"
#include "edit/edit.h"
#include "song/bars.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace edit {

namespace {

// The state of one stroke on the grid. The mode is fixed at the press, so a stroke either adds
// notes or removes them. note is used by "tie" alone.
struct stepDragT {
  std::string mode;  // "keys", "none", "tie", "on", "off"
  uint64_t note = 0;
  std::unordered_set<uint64_t> done;  // cells visited, as step << 32 | row
};
std::optional<stepDragT> stepDrag;

ui::El* canvas() { return hooks.canvas ? hooks.canvas() : nullptr; }
ui::El* scroller() { return hooks.scroller ? hooks.scroller() : nullptr; }

void rect(ui::Ctx& x, ui::rgba c, double px, double py, double w, double h) {
  x.devRect(x.k * px + x.tx, x.k * py + x.ty, x.k * (px + w) + x.tx, x.k * (py + h) + x.ty, c);
}

ui::rgba slot(int i) { return ui::parseColor(ui::pal[size_t(i)]); }

// A note's three colours (cell, tie bar, velocity bar) depend only on its selection, chance and
// mute: worked out once per kind a frame, so thousands of notes cost no colour texts.
struct noteCols {
  ui::rgba fill, tie, cell;
};
std::unordered_map<uint64_t, noteCols> colMemo;

// Looks up the colours by kind of note. anySel is not part of the key, so it must stay the same
// until colMemo is next cleared, which stepsDraw does each frame.
const noteCols& colsOf(const Note& n, bool anySel) {
  bool sel = anySel && n.id && ce.sel.count(n.id);
  double p = noteChance(n);
  uint64_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  // The two lowest bits of the chance make room for the selected and muted flags. Chances that
  // differ only in those bits share an entry, a difference far too small to see.
  uint64_t key = (bits & ~uint64_t(3)) ^ (sel ? 1 : 0) ^ (n.m > 0 ? 2 : 0);
  auto it = colMemo.find(key);
  if (it != colMemo.end()) return it->second;
  // A bare note with just the fields the key covers. The id is kept only for a selected note, so
  // that ceNoteFill finds it in the selection.
  Note k;
  k.p = n.p;
  k.m = n.m;
  k.id = sel ? n.id : 0;
  std::string f = ceNoteFill(k, anySel);
  noteCols c{ui::parseColor(f), ui::parseColor(ui::mix(f, ui::pal[7], 0.5)), ui::parseColor(ui::mix(f, ui::pal[7], 0.7))};
  return colMemo.emplace(key, c).first->second;
}

uint64_t cellKey(int j, int row) { return uint64_t(uint32_t(j)) << 32 | uint32_t(row); }

}  // namespace

// The snap grid held between 1/8 and 1 beat, so a grid of 1/32 gives cells of 1/8. With snapping
// off a cell is a quarter beat.
double stepRes() {
  double s = snapQ();
  if (!(s > 0)) return 0.25;
  return std::clamp(s, 1.0 / 8, 1.0);
}

stepsGeo stepsGeom() {
  stepsGeo g;
  clipGeoOf(g, ce.fold);
  g.res = stepRes();
  const ceRows& r = g.rows();
  // A begun step counts as a full column: 4.1 beats at 0.25 make 17. The 1e-6 stops rounding noise
  // from adding a column, and the cap on the length keeps the number within an int.
  if (g.c) g.cols = int(std::max(1.0, std::ceil(std::min(g.c->q, 1e6) / g.res - 1e-6)));
  g.rh = r.drum ? 28 : r.edo <= 24 || r.folded ? 22 : 16;
  ui::El* sc = scroller();
  double paneW = sc ? sc->R.W : 1440;
  // Columns fill the pane but never go below 22 pixels, so a long clip makes the grid wider than
  // the pane.
  g.cw = std::max(22.0, std::floor((paneW - 64 - 16) / g.cols));
  g.W = 16 + g.cols * g.cw + 64;
  g.H = 8 + double(r.list.size()) * g.rh + 24;
  return g;
}

stepsP stepsPos(ui::Ev& e) {
  stepsP p;
  p.g = stepsGeom();
  ui::El* cv = canvas();
  ui::pt l = cv ? cv->Local(e) : ui::pt{e.X, e.Y};
  p.x = l.x;
  p.y = l.y;
  double j = std::floor((p.x - 64) / p.g.cw), row = std::floor((p.y - 24) / p.g.rh);
  // Clamped while still a double, since converting a value out of int range is undefined. -1 and
  // the count itself stand for outside the grid.
  p.j = int(std::clamp(j, -1.0, double(p.g.cols)));
  p.row = int(std::clamp(row, -1.0, double(p.g.rows().list.size())));
  // The last 28 per cent of a cell is the handle for tying: in a 50-pixel cell, from 36 on.
  p.edge = p.x - 64 - p.j * p.g.cw > 0.72 * p.g.cw;
  return p;
}

// Collects the ids of the notes that start in a cell; a note held over from an earlier step is not
// found. The window lies 1e-6 early, so at 0.25 cell 1 runs from 0.249999 to 0.499999 and takes in
// a note stored a hair before its line.
std::vector<uint64_t> stepsCell(const stepsGeo& g, int j, int row) {
  std::vector<uint64_t> out;
  if (!g.c) return out;
  Clip& c = *g.c;
  double from = j * g.res - 1e-6, to = (j + 1) * g.res - 1e-6;
  // The notes are in start order (within the sort's 1e-6): a search finds the first candidate.
  auto it = std::partition_point(c.notes.begin(), c.notes.end(), [&](const Note& n) { return n.t < from - 2e-6; });
  // The order is exact only to about 1e-6, so the scan runs slightly past the window and the inner
  // test decides.
  for (; it != c.notes.end() && it->t < to + 2e-6; ++it)
    if (from <= it->t && it->t < to && it->t < c.q && g.rows().find(it->n) == row) out.push_back(song::noteId(*it));
  return out;
}

// Tells a note placed on the step from one that merely starts inside the cell. A click removes the
// first kind and selects the second.
bool stepsOnGrid(const stepsGeo& g, const Note& n, int j) { return std::fabs(n.t - j * g.res) < 0.001; }

void stepsDraw(ui::Ctx& x) {
  stepsGeo g = stepsGeom();
  ui::El* sc = scroller();
  ceCanvas(x, g.W, g.H);
  const ceRows& rows = g.rows();
  Clip* c = g.c.get();
  static std::vector<char> hot;
  ceHot(c, rows, hot);
  ceKeys(x, rows, hot, g.rh, g.cw * g.cols);
  size_t nr = rows.list.size();
  // Only the cells the pane shows are painted.
  int j0 = 0, j1 = g.cols, r0 = 0, r1 = int(nr);
  if (sc) {
    // One extra column on each side covers cells cut by the pane's edge: scrolled to 564 with
    // 50-pixel cells, painting starts at column 9.
    j0 = std::clamp(int(std::floor((sc->SX - 64) / g.cw)) - 1, 0, g.cols);
    j1 = std::clamp(int(std::ceil((sc->SX + sc->R.W - 64) / g.cw)) + 1, j0, g.cols);
    r0 = std::clamp(int(std::floor((sc->SY - 24) / g.rh)) - 1, 0, int(nr));
    r1 = std::clamp(int(std::ceil((sc->SY + sc->R.H - 24) / g.rh)) + 1, r0, int(nr));
  }
  auto [playing, pb] = cePlayBeat(c);
  song::clipMeter m = song::ceMeter();
  ui::rgba s8 = slot(8), s11 = slot(11), s13 = slot(13), s3 = slot(3);
  for (int j = j0; j < j1; j++) {
    double b0 = j * g.res;
    ui::rgba col = playing && b0 <= pb && pb < (j + 1) * g.res ? s8 : m.at(b0).beat % 2 ? s13 : s11;
    double cx = 64 + j * g.cw + 2;
    for (int r = r0; r < r1; r++) rect(x, col, cx, 24 + r * g.rh + 2, g.cw - 4, g.rh - 4);
  }
  double q = c ? c->q : 4;
  ceRuler(x, 64, g.cw / g.res, q, 24, double(nr) * g.rh);
  if (c) {
    colMemo.clear();
    bool anySel = !ce.sel.empty();
    double a = g.cw - 4, b = g.rh - 4;
    double vx0 = sc ? sc->SX : -1e300, vx1 = sc ? sc->SX + sc->R.W : 1e300;
    for (const Note& n : c->notes) {
      if (!(n.t < c->q)) continue;
      int row = rows.find(n.n);
      // r0 is at least 0, so this also drops notes whose pitch has no row.
      if (row < r0 || row >= r1) continue;
      double j = std::floor(n.t / g.res + 1e-6);
      double px = 64 + j * g.cw + 2, py = 24 + row * g.rh + 2;
      double e = g.x(std::min(c->q, n.t + n.d));
      if (px > vx1 || std::max(e, px + a) < vx0) continue;
      const noteCols& k = colsOf(n, anySel);
      // A tie bar appears only if the note reaches beyond its own cell; it runs from the cell's
      // right side to just short of the note's end.
      if (px + a + 2 < e) rect(x, k.tie, px + a, py + b / 2 - 2, e - 2 - (px + a), 4);
      rect(x, k.cell, px, py, a, b);
      double vh = std::max(3.0, std::floor(b * n.v + 0.5));
      // A velocity that is not a finite number gets the smallest bar, and the line below keeps the
      // bar inside the cell.
      if (!std::isfinite(vh)) vh = 3;
      vh = std::min(vh, b);
      rect(x, k.fill, px, py + b - vh, a, vh);
      ceNoteMarks(x, n, px, py, a, b);
      double off = n.t - j * g.res;
      // Marks a start that lies off the step, at its place in the cell: 0.125 late at a resolution
      // of 0.25 sits halfway across.
      if (off > 1e-4) rect(x, s3, px + std::floor(a * off / g.res + 0.5), py, 2, 3);
    }
  }
  if (playing) rect(x, s3, std::floor(g.x(pb) + 0.5), 20, 1, double(nr) * g.rh + 4);
}

// Applies the stroke's mode to one cell. Each cell is handled once per stroke, so moving back over
// it neither adds a note again nor removes another.
void stepsPaint(const stepsGeo& g, int j, int row) {
  if (!stepDrag || !g.c || j < 0 || j >= g.cols || row < 0 || size_t(row) >= g.rows().list.size()) return;
  if (!stepDrag->done.insert(cellKey(j, row)).second) return;
  Clip& c = *g.c;
  std::vector<uint64_t> cell = stepsCell(g, j, row);
  if (stepDrag->mode == "on") {
    // An adding stroke leaves occupied cells as they are.
    if (!cell.empty()) return;
    double pitch = g.rows().list[size_t(row)].n;
    Note* n = ceAdd(c, g.rows(), j * g.res, g.res, pitch, 0.9);
    if (g.t && n) ceHear(*g.t, n->n);
    base::changeMark = true;
  } else if (stepDrag->mode == "off") {
    std::unordered_set<uint64_t> gone;
    for (uint64_t id : cell)
      if (Note* n = noteById(c, id); n && stepsOnGrid(g, *n, j)) gone.insert(id);
    if (gone.empty()) return;
    ceRemove(c, gone);
    base::changeMark = true;
  }
}

// Decides what the press does, in this order: sound a key, toggle the selection with Shift, begin
// a tie at a cell's right edge, or start a stroke.
void stepsDown(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok) return;
  stepsP p = stepsPos(e);
  const stepsGeo& g = p.g;
  if (p.row < 0 || size_t(p.row) >= g.rows().list.size()) return;
  if (ui::El* cv = canvas()) cv->SetCapture();
  ce.busy = true;
  stepDrag = stepDragT{};
  stepDragT& d = *stepDrag;
  if (p.x < 64) {
    ceHear(*ed.t, g.rows().list[size_t(p.row)].n);
    d.mode = "keys";
    return;
  }
  if (p.j < 0 || p.j >= g.cols) {
    d.mode = "none";
    return;
  }
  std::vector<uint64_t> cell = stepsCell(g, p.j, p.row);
  if (e.Shift) {
    for (uint64_t id : cell)
      if (!ce.sel.erase(id)) ce.sel.insert(id);
    d.mode = "none";
    return;
  }
  if (p.edge && !cell.empty()) {
    d.mode = "tie";
    d.note = cell.front();
    return;
  }
  // An empty cell starts an adding stroke, and a cell with a note on the step a removing one. A
  // cell holding only notes off the step gets them selected and is not painted. The mode must be
  // settled before stepsPaint, which reads it.
  d.mode = "on";
  bool onLine = false;
  for (uint64_t id : cell)
    if (Note* n = noteById(*ed.c, id); n && stepsOnGrid(g, *n, p.j)) onLine = true;
  if (onLine) {
    d.mode = "off";
  } else if (!cell.empty()) {
    ce.sel = {cell.begin(), cell.end()};
    d.mode = "none";
    return;
  }
  stepsPaint(g, p.j, p.row);
}

void stepsMove(ui::Ev& e) {
  ui::El* cv = canvas();
  if (!stepDrag || (cv && !cv->HasCapture())) return;
  stepsP p = stepsPos(e);
  const stepsGeo& g = p.g;
  if (!g.c) return;
  stepDragT& d = *stepDrag;
  if (d.mode == "on" || d.mode == "off") {
    stepsPaint(g, p.j, p.row);
  } else if (d.mode == "tie") {
    Note* n = noteById(*g.c, d.note);
    if (!n) return;
    double q = g.c->q;
    // The end is the right side of the cell under the pointer, but at least half a step after the
    // start; the length is then rounded to whole steps. At 0.25, a note at 1 dragged into cell 6
    // ends at 1.75 and is 0.75 long.
    double end = std::max(n->t + g.res / 2, std::min(q, (p.j + 1) * g.res));
    double steps = std::max(1.0, std::round((end - n->t) / g.res));
    double len = r4(std::min(q - n->t, steps * g.res));
    // Moves within the same cell change nothing and so mark nothing.
    if (len != n->d) {
      n->d = len;
      base::changeMark = true;
    }
  }
}

// Forgets the stroke without taking over the tied length, as stepsUp does. Edits already made
// stay.
void stepsDrop() { stepDrag.reset(); }

void stepsUp() {
  if (stepDrag && stepDrag->mode == "tie")
    if (ClipP c = selClip())
      if (Note* n = noteById(*c, stepDrag->note)) ce.noteLen = n->d;
  stepDrag.reset();
  ceQuiet();
}

void stepsHover(ui::Ev& e) {
  ui::El* cv = canvas();
  if (!cv) return;
  stepsP p = stepsPos(e);
  std::string cur;
  // The resize cursor shows only where stepsDown would begin a tie: at the edge of a cell that
  // holds a note.
  if (p.g.c && p.x >= 64 && p.inGrid())
    cur = p.edge && !stepsCell(p.g, p.j, p.row).empty() ? "ew-resize" : "pointer";
  cv->Cursor = cur;
}

namespace {

void stepsCenter() {
  ClipP c = selClip();
  if (!c) return;
  stepsGeo g = stepsGeom();
  ceCenterRows(g.rows(), *c, g.rh, g.W, g.H);
}

}  // namespace

viewT stepsView() {
  viewT v;
  v.draw = stepsDraw;
  v.down = stepsDown;
  v.move = stepsMove;
  v.hover = stepsHover;
  v.up = stepsUp;
  v.rows = [](const Track* t, const Clip* c) { return viewRows(t, c, ce.fold); };
  v.grid = stepRes;
  v.axis = [] {
    stepsGeo g = stepsGeom();
    // The left edge of beat 0 and the pixels per beat: 50-pixel cells at 0.25 give 200.
    return std::pair<double, double>{64, g.cw / g.res};
  };
  v.center = stepsCenter;
  return v;
}

}  // namespace edit
