// The piano roll: geometry, painting, the hit test, the pointer gestures of its tools and the glide
// display.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/jobs.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "song/bars.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace edit {

namespace {

// Key and value of the one row list viewRows keeps. Every field but rows belongs to the key; range
// is only the address of the instrument's notes, compared for identity.
struct rowsCache {
  const Track* t = nullptr;
  const Clip* c = nullptr;
  const void* range = nullptr;
  bool fold = false, grid = false, valid = false;
  int edo = 0;
  size_t n = 0;
  uint64_t hash = 0;
  ceRows rows;
};
rowsCache rc;

// Folds the raw bits of the pitches, in clip order, into one number, so a changed pitch rebuilds
// the rows while a changed start or length does not. No clip gives the bare seed.
uint64_t pitchHash(const Clip* c) {
  uint64_t h = 1469598103934665603ull;
  if (!c) return h;
  for (const Note& n : c->notes) {
    uint64_t b;
    static_assert(sizeof b == sizeof n.n);
    std::memcpy(&b, &n.n, sizeof b);
    h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

void fill(ui::Ctx& x, const std::string& col, double px, double py, double w, double h) {
  x.FillStyle = col;
  x.FillRect(px, py, w, h);
}

// A note's start, length and pitch as they were at the press. rollMove works out each new position
// from these, so rounding never adds up over a long drag.
struct rollOrig {
  uint64_t id = 0;
  double t = 0, d = 0, p = 0;
};

// The state of one gesture from press to release. rollDown picks the kind, and rollMove and rollUp
// branch on it. Notes are kept by id and looked up again on each move, because the clip's note
// list can change in between.
struct rollDragT {
  std::string kind;
  uint64_t note = 0;
  double grab = 0;
  long k0 = 0;
  double x0 = 0, y0 = 0;
  // far latches once the pointer has travelled 4 pixels, so a drag may return to its origin. moved
  // means an edit was applied, which is how rollUp tells a drag from a click.
  bool moved = false, far = false;
  std::vector<rollOrig> group;
  rollOrig anchor;
  bool copy = false;
  // orig is the selection from before a Shift copy, put back if the copy is never moved. seen
  // holds the notes a mute stroke has already treated.
  std::unordered_set<uint64_t> orig, seen;
  // b0 depends on the kind: the pressed beat for the ruler, the last beat for a scrub, the first
  // note's start for paint. val is the mute value of the stroke, negative until the first note
  // decides it.
  double b0 = 0, val = -1;
};

struct rollBoxT {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The selection a Shift box adds to; empty for a plain box.
  std::unordered_set<uint64_t> base;
};

struct rollSliceT {
  double b = 0;
  int r0 = 0, r1 = 0;
};

std::optional<rollDragT> rollDrag;
std::optional<rollBoxT> rollBox;
std::optional<rollSliceT> rollSlice;

// Scratch of the painter, kept between frames so that painting allocates nothing once warm.
std::vector<char> hotRows;
// Unlike the other buffers this one carries a result from frame to frame: it is current as long as
// bc matches the clip.
std::vector<rollBend> bends;
// Indexed by note, with -1 for none: where the curve into a note ends, and where the first curve
// out of it starts.
std::vector<double> intoT1, outT0;
std::vector<ui::pt> poly;
std::vector<std::pair<double, size_t>> order;
std::vector<double> tree;

// The theme's slots as colours and bytes, read once a frame: a note's colour is then arithmetic.
struct palBytes {
  int b[18][3];
  void read() {
    for (size_t i = 0; i < 18; i++) {
      ui::rgba c = ui::parseColor(ui::pal[i]);
      b[i][0] = int(std::lround(c.r * 255)), b[i][1] = int(std::lround(c.g * 255)), b[i][2] = int(std::lround(c.b * 255));
    }
  }
};
palBytes PB;

struct rgb3 {
  int r, g, b;
};

// The same rounding as the kit's colour mix: per channel half up, clamped to 0..255.
rgb3 mix3(rgb3 a, const int* to, double t) {
  // For example p = 200, q = 100 and t = 0.15 give floor(185.5) = 185.
  auto ch = [t](int p, int q) {
    double v = std::floor(0.5 + p + t * (q - p));
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
  };
  return {ch(a.r, to[0]), ch(a.g, to[1]), ch(a.b, to[2])};
}

ui::rgba asRGBA(rgb3 c) { return {float(c.r / 255.0), float(c.g / 255.0), float(c.b / 255.0), 1}; }

rgb3 slot3(int i) { return {PB.b[i][0], PB.b[i][1], PB.b[i][2]}; }

// ceNoteFill in bytes.
rgb3 noteRGB(const Note& n, bool anySel) {
  bool selected = anySel && n.id && ce.sel.count(n.id);
  // Slot 0 marks a selected note, slot 5 the others while a selection exists, and slot 6 any note
  // when nothing is selected.
  rgb3 c = slot3(selected ? 0 : anySel ? 5 : 6);
  double p = noteChance(n);
  // The mix starts at 0.15, so even a chance just below 1 shows; a chance of 0.5 mixes 0.425 of
  // the way to slot 7. Muting is then mixed on top.
  if (p < 1) c = mix3(c, PB.b[7], 0.15 + 0.55 * (1 - p));
  if (n.m > 0) c = mix3(c, PB.b[7], 0.75);
  return c;
}

// Applies the context's scale and offset by hand and passes two corners, not a size, to devRect.
// The colour goes in as numbers, with no text to parse for each note.
void fillC(ui::Ctx& x, ui::rgba c, double px, double py, double w, double h) {
  x.devRect(x.k * px + x.tx, x.k * py + x.ty, x.k * (px + w) + x.tx, x.k * (py + h) + x.ty, c);
}

// The glide curves of the clip as last worked out, kept while the notes, glide and tempo stay.
struct bendCache {
  const Clip* c = nullptr;
  size_t n = 0;
  uint64_t hash = 0;
  double glide = 0, bpm = 0;
  bool valid = false;
};
bendCache bc;

// Covers just what rollBends reads: start, length, pitch and mute of each note, and the clip's
// length. A change of velocity or chance therefore keeps the curves.
uint64_t noteHash(const Clip& c) {
  uint64_t h = 1469598103934665603ull;
  auto mixIn = [&h](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    h = (h ^ b) * 1099511628211ull;
  };
  for (const Note& n : c.notes) {
    mixIn(n.t);
    mixIn(n.d);
    mixIn(n.n);
    mixIn(n.m);
  }
  mixIn(c.q);
  return h;
}

// Where a note is painted: its left edge, width, top and row.
struct placed {
  double px = 0, w = 0, py = 0;
  int row = -1;
};

// Zero stands for no grid in all the gesture code, so holding Alt switches snapping off.
double rollSnapQ(const ui::Ev& e) { return e.Alt ? 0 : snapQ(); }
// Rounds to the nearest grid line: beat 0.4 on a grid of 0.25 gives 0.5.
double rollSnap(double b, double s) { return s != 0 ? s * std::floor(b / s + 0.5) : b; }

ui::El* canvas() { return hooks.canvas ? hooks.canvas() : nullptr; }

}  // namespace

// Returns a reference into the single cache entry. A later call with another track, clip or fold
// rewrites the same object, so copy the rows if they must outlive that.
const ceRows& viewRows(const Track* t, const Clip* c, bool fold) {
  const void* range = t && t->inst ? t->inst->notes.get() : nullptr;
  int edo = c ? c->edo : 0;
  size_t n = c ? c->notes.size() : 0;
  bool grid = t && t->grid;
  uint64_t h = pitchHash(c);
  if (!rc.valid || rc.t != t || rc.c != c || rc.range != range || rc.fold != fold || rc.edo != edo || rc.n != n ||
      rc.hash != h || rc.grid != grid) {
    rc.rows = buildRows(t, c, fold);
    rc.t = t;
    rc.c = c;
    rc.range = range;
    rc.fold = fold;
    rc.edo = edo;
    rc.n = n;
    rc.hash = h;
    rc.grid = grid;
    rc.valid = true;
  }
  return rc.rows;
}

void clipGeoOf(clipGeo& g, bool fold) {
  g.t = ceTrack();
  g.c = selClip();
  g.rp = &viewRows(g.t, g.c.get(), fold);
}

namespace {

// The horizontal part of the geometry, which needs no rows: (fit width, columns).
std::pair<double, int> rollCols(const Clip* c) {
  int cols = 16;
  if (c) {
    // Four columns to a beat, so a clip of 4 beats has 16; a very short clip still gets one.
    cols = int(std::max(1.0, std::floor(c->q * 4 + 0.5)));
    rollClampZoom(*c);
  }
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  double paneW = sc ? sc->R.W : 1440;
  // The key column takes 64 pixels and the right margin 16: a pane of 1440 with 16 columns gives
  // 85. Widths under 16 keep their fraction, since cutting 1.7 down to 1 would leave much of the
  // pane empty.
  double w = std::max(1.0, (paneW - 64 - 16) / cols);
  if (w >= 16) w = std::floor(w);
  return {w, cols};
}

}  // namespace

// The same column width as in rollGeom, without the cost of looking up the rows.
double rollCW() { return rollCols(selClip().get()).first * ce.zoom; }

rollGeo rollGeom() {
  rollGeo g;
  clipGeoOf(g, ce.fold);
  const ceRows& r = g.rows();
  // Finer tunings get lower rows, but never under 8 pixels before zoom: 24 steps give floor(9.8 +
  // 0.5) = 10, while 53 steps would give 4 and are raised to 8.
  double base = r.drum ? 24 : r.folded ? 20 : r.edo == 12 ? 14 : std::max(8.0, std::floor(168.0 / r.edo * 1.4 + 0.5));
  g.rh = base * ce.vzoom;
  auto [w, cols] = rollCols(g.c.get());
  g.cols = cols;
  g.cw = w * ce.zoom;
  // Uses the unzoomed width w, not cw: the canvas keeps its size when zoomed, and off says which
  // part of the clip it shows.
  g.W = 16 + g.cols * w + 64;
  g.H = 8 + double(r.list.size()) * g.rh + 24;
  g.off = ce.off;
  return g;
}

// Turns an event into canvas coordinates, row and beat. Nothing is clamped: the row is negative
// over the ruler and can lie past the last one, so callers test onRow before they index the list.
rollP rollPos(const rollGeo& g, ui::Ev& e) {
  rollP p;
  ui::El* cv = canvas();
  ui::pt l = cv ? cv->Local(e) : ui::pt{e.X, e.Y};
  p.x = l.x;
  p.y = l.y;
  p.row = int(std::floor((p.y - 24) / g.rh));
  p.beat = g.beat(p.x);
  return p;
}

// Finds the note under a point and the part that was hit: "l" or "r" for an end that resizes,
// empty for the body. The pointer into the clip's notes holds only until the list changes.
std::pair<Note*, std::string> rollHit(const rollGeo& g, int row, double x, double, double beat) {
  if (!g.c || row < 0 || size_t(row) >= g.rows().list.size() || x < 64) return {nullptr, ""};
  Clip& c = *g.c;
  // Six pixels expressed in beats, as a beat is 4 * cw pixels wide: with cw = 15 it is 0.1. Half
  // of it is allowed as slack outside each end of the note.
  double h = 6 / (4 * g.cw);
  // Goes backwards because rollDraw paints forwards, so where notes overlap the one on top is hit.
  for (size_t i = c.notes.size(); i-- > 0;) {
    Note& n = c.notes[i];
    if (!(n.t < c.q) || !(n.t - h / 2 <= beat && beat <= n.t + n.d + h / 2)) continue;
    if (g.rows().find(n.n) != row) continue;
    // Above 16 pixels both 6-pixel handles fit with some body left between them. A narrower note
    // has no left handle, and only its last quarter resizes, so it can still be moved.
    if (4 * g.cw * n.d > 16) {
      if (beat - n.t < h) return {&n, "l"};
      if (n.t + n.d - beat < h) return {&n, "r"};
      return {&n, ""};
    }
    return {&n, beat > n.t + 0.75 * n.d ? "r" : ""};
  }
  return {nullptr, ""};
}

// Lists the curves to draw: each unmuted note is paired with the latest-starting earlier note that
// still sounds when it begins. The indices in out refer to the clip's note list, so they expire
// when that list changes.
void rollBends(const Clip* c, double gl, double bpm, std::vector<rollBend>& out) {
  out.clear();
  if (!c || c->isAudio || !(gl > 0) || !(bpm > 0)) return;
  order.clear();
  for (size_t i = 0; i < c->notes.size(); i++)
    if (c->notes[i].m == 0 && c->notes[i].t < c->q) order.push_back({c->notes[i].t, i});
  // Ties keep the clip order, as a stable sort by start would.
  std::sort(order.begin(), order.end());
  size_t n = order.size();
  if (!n) return;
  // A max tree over the ends finds the last earlier note still sounding in O(log n).
  size_t sz = 1;
  while (sz < n) sz *= 2;
  // Node 1 is the root and leaf i sits at sz + i. Unused leaves keep -1e300, which no real
  // threshold lies below, so the search skips them.
  tree.assign(2 * sz, -1e300);
  for (size_t i = 0; i < n; i++) {
    const Note& x = c->notes[order[i].second];
    tree[sz + i] = x.t + x.d;
  }
  for (size_t i = sz; i-- > 1;) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
  // The rightmost position below lim whose end exceeds thr, or -1.
  auto last = [&](size_t lim, double thr) -> long {
    if (!lim) return -1;
    size_t node = 1, lo = 0, hi = sz;
    std::vector<double>& T = tree;
    // Iterative descent preferring the right half.
    long found = -1;
    struct fr {
      size_t node, lo, hi;
    };
    // Each level pops one node and pushes two, so the stack grows by at most one per level. The
    // depth is the logarithm of the note count, hence 64 is enough.
    fr stack[64];
    int sp = 0;
    stack[sp++] = {node, lo, hi};
    while (sp) {
      fr f = stack[--sp];
      // Drops a subtree that begins at or past lim, or in which no note ends late enough.
      if (f.lo >= lim || T[f.node] <= thr) continue;
      if (f.hi - f.lo == 1) {
        found = long(f.lo);
        break;
      }
      size_t mid = (f.lo + f.hi) / 2;
      // The left half is pushed first so that the right half is popped first; the first leaf
      // reached is then the rightmost match.
      stack[sp++] = {2 * f.node, f.lo, mid};
      stack[sp++] = {2 * f.node + 1, mid, f.hi};
    }
    return found;
  };
  // Counts the notes that start clearly before the current one. It only moves forward because
  // order is sorted, and the 1e-6 margin keeps notes of one chord from gliding into each other.
  size_t p = 0;
  for (size_t k = 0; k < n; k++) {
    const Note& b = c->notes[order[k].second];
    while (p < n && order[p].first < b.t - 1e-6) p++;
    // A note ending exactly where the next begins does not count as sounding: 0 to 1 followed by a
    // start at 1 gives no curve, 0 to 1.5 does.
    long j = last(std::min(p, k), b.t + 1e-6);
    if (j < 0) continue;
    const Note& a = c->notes[order[size_t(j)].second];
    if (std::fabs(a.n - b.n) < 1e-6) continue;
    // The glide time is in seconds and becomes beats here: 0.1 at 120 bpm is 0.2 beats. It is cut
    // at the length of the note it leads into.
    out.push_back({order[size_t(j)].second, order[k].second, b.t, b.t + std::min(gl * bpm / 60, b.d)});
  }
}

// Gives the height of a pitch that may lie between rows, which run from high to low. With rows at
// 62 and 60, pitch 61 lands at position 0.5; pitches beyond either end stick to the outer row.
double rollPitchY(const ceRows& rows, double rh, double pitch) {
  double pos = 0;
  const auto& l = rows.list;
  if (l.empty() || pitch >= l.front().n) {
    pos = 0;
  } else {
    size_t i = 1;
    while (i < l.size() && l[i].n > pitch) i++;
    if (i >= l.size()) {
      pos = double(l.size() - 1);
    } else {
      double a = l[i - 1].n, b = l[i].n;
      pos = double(i - 1) + (a - pitch) / (a - b);
    }
  }
  // The middle of a note's box, which starts 2 pixels into its row and is rh - 5 high, so a curve
  // meets the notes it joins.
  return 24 + pos * rh + 2 + (rh - 5) / 2;
}

// Paints from back to front: keys, range, grid lines, ruler, notes, curves, then the box, the
// slice line and the playhead. Without a clip it still draws a grid 4 beats long.
void rollDraw(ui::Ctx& x) {
  rollGeo g = rollGeom();
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  ceCanvas(x, g.W, g.H);
  const ceRows& rows = g.rows();
  Clip* c = g.c.get();
  ceHot(c, rows, hotRows);
  ceKeys(x, rows, hotRows, g.rh, g.W - 80);
  x.Save();
  // Keeps notes that are scrolled out to the left from painting over the key column.
  x.ClipRect(64, 0, std::max(0.0, g.W - 15 - 64), g.H);
  double rowsH = double(rows.list.size()) * g.rh;
  double q = c ? c->q : 4;
  if (ce.rng) {
    fill(x, ui::mix(ui::pal[0], ui::pal[7], 0.8), g.x(ce.rngA), 24, g.x(ce.rngB) - g.x(ce.rngA), rowsH);
    fill(x, ui::pal[0], g.x(ce.rngA), 0, g.x(ce.rngB) - g.x(ce.rngA), 4);
  }
  double s = snapQ();
  // Grid lines are left out when closer than 4 pixels, or when the step is not finer than a
  // quarter beat times the zoom.
  if (s > 0 && 4 * s * g.cw >= 4 && s < 0.25 * ce.zoom)
    for (int k = 1; k * s < q; k++) fill(x, ui::pal[14], std::floor(g.x(k * s) + 0.5), 24, 1, rowsH);
  if (g.cw >= 4)
    for (int j = 0; j < g.cols; j++) fill(x, ui::pal[13], std::floor(g.x(j / 4.0) + 0.5), 24, 1, rowsH);
  ceRuler(x, g.x(0), 4 * g.cw, q, 24, rowsH);
  if (c && g.t && g.t->inst && g.t->inst->glide && !rows.drum) {
    double gl = g.t->inst->glide(), bpm = song::safeBpm();
    uint64_t h = noteHash(*c);
    if (!bc.valid || bc.c != c || bc.n != c->notes.size() || bc.hash != h || bc.glide != gl || bc.bpm != bpm) {
      rollBends(c, gl, bpm, bends);
      bc = {c, c->notes.size(), h, gl, bpm, true};
    }
  } else {
    // The cached key goes with the curves, so switching the glide back on works them out again.
    bends.clear();
    bc.valid = false;
  }
  bool anySel = !ce.sel.empty();
  PB.read();
  if (c) {
    size_t n = c->notes.size();
    if (!bends.empty()) {
      intoT1.assign(n, -1);
      outT0.assign(n, -1);
      for (const rollBend& b : bends) {
        if (b.a >= n || b.b >= n) continue;
        intoT1[b.b] = b.t1;
        // One held note can be the source of several curves. For a note from 0 to 4 with others
        // starting at 1 and 2, the solid part ends at 1.
        if (outT0[b.a] < 0 || b.t0 < outT0[b.a]) outT0[b.a] = b.t0;
      }
    }
    // Only what the pane shows is drawn.
    double vy0 = -1e300, vy1 = 1e300;
    // One row of slack above and below, so notes cut by the pane's edge are still drawn.
    if (sc) {
      vy0 = sc->SY - g.rh;
      vy1 = sc->SY + sc->R.H + g.rh;
    }
    double vx1 = g.W - 15;
    // Places note i and returns false if it can't be seen. The cheap horizontal tests come first,
    // so a row is looked up only for notes within the pane's width.
    auto where = [&](size_t i, placed& p) {
      const Note& nt = c->notes[i];
      if (!(nt.t < c->q)) return false;
      p.px = g.x(nt.t) + 1;
      if (p.px > vx1) return false;
      p.w = std::max(3.0, 4 * g.cw * nt.d - 2);
      if (p.px + p.w < 64) return false;
      p.row = rows.find(nt.n);
      if (p.row < 0) return false;
      p.py = 24 + p.row * g.rh + 2;
      return !(p.py > vy1 || p.py + g.rh - 5 < vy0);
    };
    rgb3 seven = slot3(7);
    for (size_t i = 0; i < n; i++) {
      const Note& nt = c->notes[i];
      placed pl;
      if (!where(i, pl)) continue;
      double px = pl.px, w = pl.w, py = pl.py, h = g.rh - 5;
      rgb3 col3 = noteRGB(nt, anySel);
      ui::rgba col = asRGBA(col3);
      bool glides = !bends.empty() && (intoT1[i] >= 0 || outT0[i] >= 0);
      if (glides) {
        // The whole box is painted faintly, then the part between the incoming and the outgoing
        // curve in full colour. If the curves meet or overlap, no solid part remains.
        fillC(x, asRGBA(mix3(col3, PB.b[7], 0.7)), px, py, w, h);
        double a = intoT1[i] >= 0 ? std::max(px, g.x(intoT1[i]) + 1) : px;
        double b = outT0[i] >= 0 ? std::min(px + w, g.x(outT0[i]) + 1) : px + w;
        if (b > a) fillC(x, col, a, py, b - a, h);
      } else {
        fillC(x, col, px, py, w, h);
      }
      if (nt.m > 0) x.box("", ui::pal[5], px, py, w, h, 2);
      int reps = noteReps(nt);
      // Thin dividers between repeats: a 30-pixel note with 3 repeats gets lines at 10 and 20.
      for (int k = 1; k < reps; k++) fillC(x, asRGBA(seven), std::floor(px + w * k / reps + 0.5), py, 1, h);
    }
    // Curves come after all the notes, or a later note's box would cover them. The line is as
    // thick as a note is high, so it looks like a continuation of the bar.
    if (!bends.empty()) {
      double lw = x.LineWidth;
      std::string cap = x.LineCap, join = x.LineJoin;
      x.LineWidth = g.rh - 5;
      x.LineCap = "butt";
      x.LineJoin = "round";
      for (const rollBend& b : bends) {
        const Note& A = c->notes[b.a];
        const Note& B = c->notes[b.b];
        double ya = rollPitchY(rows, g.rh, A.n), yb = rollPitchY(rows, g.rh, B.n);
        double x0 = g.x(b.t0) + 1, x1 = g.x(b.t1) + 1, w = x1 - x0;
        // One segment for every 2 pixels and at least 8: a 50-pixel curve gets 25.
        int segs = std::max(8, int(std::ceil(w / 2)));
        poly.clear();
        // One extra pixel at each end overlaps the flat bars and hides the seam.
        poly.push_back({x0 - 1, ya});
        for (int i = 0; i <= segs; i++) {
          double u = double(i) / segs;
          // The blend is level at both ends and halfway at u = 0.5, so the curve leaves and
          // reaches the notes without a kink.
          poly.push_back({x0 + w * u, ya + (yb - ya) * u * u * (3 - 2 * u)});
        }
        poly.push_back({x1 + 1, yb});
        x.strokePoly(poly, false, ceNoteFill(B, anySel));
      }
      x.LineWidth = lw;
      x.LineCap = cap;
      x.LineJoin = join;
    }
  }
  if (rollBox)
    x.box("", ui::pal[6], std::min(rollBox->x0, rollBox->x1), std::min(rollBox->y0, rollBox->y1),
          std::fabs(rollBox->x1 - rollBox->x0) + 1, std::fabs(rollBox->y1 - rollBox->y0) + 1, 2);
  // Both end rows are included, hence the + 1, and r1 may lie above r0.
  if (rollSlice)
    fill(x, ui::pal[3], std::floor(g.x(rollSlice->b) + 0.5), 24 + std::min(rollSlice->r0, rollSlice->r1) * g.rh, 1,
         g.rh * (std::abs(rollSlice->r1 - rollSlice->r0) + 1));
  if (auto [on, beat] = cePlayBeat(c); on) fill(x, ui::pal[3], std::floor(g.x(beat) + 0.5), 20, 1, rowsH + 4);
  x.Restore();
}

namespace {

void startBox(double px, double py, bool keep) {
  rollBoxT b;
  b.x0 = b.x1 = px;
  b.y0 = b.y1 = py;
  if (keep) b.base = ce.sel;
  rollBox = std::move(b);
}

// Snapshots the selected notes. rollMove relies on the order staying fixed, as it pairs notes with
// this list by index.
std::vector<rollOrig> rollGroup(Clip& c) {
  std::vector<rollOrig> out;
  for (Note* n : ceSelected(c)) out.push_back({n->id, n->t, n->d, n->n});
  return out;
}

// Accepts a missing note, so callers can pass a hit result straight on. The pointer must not be
// used after the call.
void rollErase(Clip& c, Note* n) {
  if (!n) return;
  ceRemove(c, {n->id});
  base::changeMark = true;
}

void rollMuteAt(Clip&, Note* n) {
  if (!n || !rollDrag || rollDrag->seen.count(n->id)) return;
  rollDrag->seen.insert(n->id);
  // The first note touched sets the value for the whole stroke: if it was unmuted every note is
  // muted, if fully muted every note is unmuted.
  if (rollDrag->val < 0) rollDrag->val = 1 - std::min(1.0, n->m);
  n->m = rollDrag->val;
  base::changeMark = true;
}

void rollBoxSelect(const rollGeo& g) {
  if (!rollBox || !g.c) return;
  double bx0 = std::min(rollBox->x0, rollBox->x1), bx1 = std::max(rollBox->x0, rollBox->x1);
  double by0 = std::min(rollBox->y0, rollBox->y1), by1 = std::max(rollBox->y0, rollBox->y1);
  // Starts again from the base set on each move, so notes drop out of the selection when the box
  // shrinks.
  std::unordered_set<uint64_t> s = rollBox->base;
  for (const Note& n : g.c->notes) {
    double x0 = g.x(n.t), x1 = x0 + std::max(3.0, 4 * g.cw * n.d);
    if (!(x0 <= bx1 && x1 >= bx0)) continue;
    int row = g.rows().find(n.n);
    if (row < 0) continue;
    double y0 = 24 + row * g.rh, y1 = y0 + g.rh;
    if (x0 <= bx1 && x1 >= bx0 && y0 <= by1 && y1 >= by0) s.insert(n.id);
  }
  ce.sel = std::move(s);
}

}  // namespace

bool rollGesture() { return rollDrag.has_value(); }

// Abandons the gesture without the finishing steps of rollUp. Note changes that rollMove has
// already made stay in the clip.
void rollDrop() {
  rollDrag.reset();
  rollBox.reset();
  rollSlice.reset();
}

// Chooses the kind of gesture. The order of the tests is the precedence: ruler, keys, right
// button, Ctrl, the tool, and last the note or empty spot under the pointer.
void rollDown(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok) return;
  rollGeo g = rollGeom();
  Clip& c = *ed.c;
  rollP p = rollPos(g, e);
  ui::El* cv = canvas();
  double s = rollSnapQ(e);
  bool ctrl = e.Ctrl || e.Meta;
  // With capture, moves keep arriving when the pointer leaves the canvas; rollMove ignores moves
  // that come without it.
  auto grab = [&] {
    if (cv) cv->SetCapture();
    ce.busy = true;
  };
  if (p.y < 24 && p.x >= 64 && e.Button == 0) {
    grab();
    double b = std::clamp(rollSnap(p.beat, s), 0.0, c.q);
    ce.rng = true;
    ce.rngA = ce.rngB = b;
    rollDrag = rollDragT{};
    rollDrag->kind = "ruler";
    rollDrag->b0 = b;
    return;
  }
  if (!p.onRow(g)) return;
  grab();
  const ceRow& row = g.rows().list[size_t(p.row)];
  rollDrag = rollDragT{};
  rollDragT& d = *rollDrag;
  d.x0 = p.x;
  d.y0 = p.y;
  if (p.x < 64) {
    ceHear(*ed.t, row.n);
    d.kind = "keys";
    return;
  }
  // A press past the clip's end starts no gesture. d refers into rollDrag, so nothing may touch it
  // after the reset.
  if (p.beat >= c.q) {
    rollDrag.reset();
    return;
  }
  auto [hit, zone] = rollHit(g, p.row, p.x, p.y, p.beat);
  if (e.Button == 2) {
    if (ctrl || ce.tool == "zoom") {
      startBox(p.x, p.y, false);
      d.kind = "zoom";
      // For a zoom, copy means the right button: rollUp then zooms out on a click instead of in.
      d.copy = true;
    } else {
      rollErase(c, hit);
      d.kind = "erase";
    }
    return;
  }
  if (ctrl) {
    if (hit) {
      // Toggles the note: erase returns 0 if it was not selected, and then it is added.
      if (!ce.sel.erase(hit->id)) ce.sel.insert(hit->id);
      d.kind = "none";
    } else {
      startBox(p.x, p.y, e.Shift);
      d.kind = "box";
    }
    return;
  }
  const std::string& tool = ce.tool;
  if (tool == "mute") {
    // The kind and the fresh val of -1 must be in place first, as rollMuteAt reads rollDrag.
    d.kind = "mute";
    rollMuteAt(c, hit);
    return;
  }
  if (tool == "zoom") {
    startBox(p.x, p.y, false);
    d.kind = "zoom";
    return;
  }
  if (tool == "slice") {
    rollSlice = rollSliceT{rollSnap(p.beat, s), p.row, p.row};
    d.kind = "slice";
    return;
  }
  if (tool == "delete") {
    rollErase(c, hit);
    d.kind = "erase";
    return;
  }
  if (tool == "select" && !hit) {
    startBox(p.x, p.y, e.Shift);
    d.kind = "box";
    return;
  }
  if (tool == "playback") {
    d.kind = "scrub";
    d.b0 = p.beat;
    ceScrub(*ed.t, c, true, p.beat, p.beat);
    return;
  }
  if (hit) {
    uint64_t id = hit->id;
    // Pressing a note outside the selection selects it alone; pressing one inside keeps the group,
    // so all of it moves.
    if (!ce.sel.count(id)) ce.sel = {id};
    if (e.Shift) {
      // Saved before cloning, because afterwards ce.sel holds the copies, which rollUp removes if
      // the drag never moves. From here on id names the copy of the pressed note.
      d.orig = ce.sel;
      id = ceClone(c, id);
      d.copy = true;
      d.kind = "move";
      base::changeMark = true;
    } else {
      d.kind = zone.empty() ? "move" : zone;
    }
    d.note = id;
    d.group = rollGroup(c);
    for (auto& o : d.group)
      if (o.id == id) d.anchor = o;
    // The distance from the note's start to the pointer, so the note does not jump to the pointer
    // when the drag begins.
    d.grab = p.beat - d.anchor.t;
    d.k0 = row.k;
    ceHear(*ed.t, d.anchor.p);
    return;
  }
  if (tool != "draw" && tool != "paint" && tool != "select") return;
  // Rounds down, so the note starts in the cell under the pointer: beat 0.45 on a grid of 0.25
  // gives 0.25, where the nearest line would be 0.5.
  double start = s > 0 ? s * std::floor(p.beat / s + 1e-6) : p.beat;
  Note* n = ceAdd(c, g.rows(), start, ce.noteLen, row.n, 0.9);
  ce.sel = {n->id};
  d.note = n->id;
  ceHear(*ed.t, n->n);
  base::changeMark = true;
  if (tool == "paint") {
    d.kind = "paint";
    d.b0 = n->t;
  } else {
    d.kind = "len";
  }
}

// Carries out the gesture chosen by rollDown. The geometry is taken afresh each time, since an
// edit can change the rows.
void rollMove(ui::Ev& e) {
  ui::El* cv = canvas();
  if (!rollDrag || (cv && !cv->HasCapture())) return;
  rollGeo g = rollGeom();
  if (!g.c) return;
  Clip& c = *g.c;
  rollDragT& d = *rollDrag;
  rollP p = rollPos(g, e);
  double s = rollSnapQ(e);
  // The shortest length a resize may leave: one grid step, or 1/32 beat without a grid.
  double m = s > 0 ? s : 1.0 / 32;
  double f = std::clamp(p.beat, 0.0, c.q);
  const std::string& k = d.kind;
  if (k == "box" || k == "zoom") {
    if (rollBox) {
      rollBox->x1 = p.x;
      rollBox->y1 = p.y;
    }
    if (k == "box") rollBoxSelect(g);
    return;
  }
  if (k == "mute") {
    if (p.onRow(g)) rollMuteAt(c, rollHit(g, p.row, p.x, p.y, p.beat).first);
    return;
  }
  if (k == "ruler") {
    double b = std::clamp(rollSnap(p.beat, s), 0.0, c.q);
    ce.rngA = std::min(d.b0, b);
    ce.rngB = std::max(d.b0, b);
    ce.sel = {};
    // Selects notes that start inside the range, its end excluded: for 1 to 2, a note at 2 stays
    // out.
    for (Note& n : c.notes)
      if (ce.rngA - 1e-6 <= n.t && n.t < ce.rngB - 1e-6) ce.sel.insert(song::noteId(n));
    return;
  }
  Track* t = ceTrack();
  if (k == "scrub") {
    if (t) ceScrub(*t, c, false, d.b0, f);
    d.b0 = f;
    return;
  }
  if (k == "slice") {
    if (rollSlice) {
      rollSlice->b = std::clamp(rollSnap(p.beat, s), 0.0, c.q);
      if (p.onRow(g)) rollSlice->r1 = p.row;
    }
    return;
  }
  if (k == "erase") {
    if (p.onRow(g)) rollErase(c, rollHit(g, p.row, p.x, p.y, p.beat).first);
    return;
  }
  if (k == "paint") {
    if (!p.onRow(g) || p.x < 64) return;
    Note* first = noteById(c, d.note);
    if (!first) return;
    // Length and velocity are copied out before ceAdd changes the note list.
    double L = first->d, vel = first->v;
    // Slots are as long as the first note and counted from its start, in both directions: from 1
    // with length 0.5, beat 2.3 falls in the slot at 2 and beat 0.8 in the one at 0.5.
    double qq = r4(d.b0 + L * std::floor((p.beat - d.b0) / L + 1e-6));
    if (qq < 0 || qq >= c.q - 1e-6) return;
    // Skips a taken slot, so several moves within one slot add one note.
    if (!ceAt(c, g.rows(), p.row, qq, qq + 1e-4).empty()) return;
    Note* n = ceAdd(c, g.rows(), qq, L, g.rows().list[size_t(p.row)].n, vel);
    ce.sel.insert(n->id);
    if (t) ceHear(*t, n->n);
    base::changeMark = true;
    return;
  }
  if (k == "move" || k == "l" || k == "r") {
    if (!d.far && std::hypot(p.x - d.x0, p.y - d.y0) < 4) return;
    d.far = true;
    std::unordered_map<uint64_t, size_t> at;
    at.reserve(d.group.size());
    for (size_t i = 0; i < d.group.size(); i++) at[d.group[i].id] = i;
    // Runs parallel to d.group, filled in one pass over the clip; an entry stays null if its note
    // is gone.
    std::vector<Note*> ns(d.group.size(), nullptr);
    for (Note& n : c.notes)
      if (auto it = at.find(n.id); it != at.end()) ns[it->second] = &n;
    const rollOrig& A = d.anchor;
    if (k == "l") {
      // One shift for the whole group, limited by its tightest note: none may start before 0 or
      // get shorter than m. A note at 1 with length 1 and m = 0.25 allows -1 to 0.75. Start and
      // length change by opposite amounts, so the end stays put.
      double gg = rollSnap(f, s) - A.t;
      for (auto& o : d.group) gg = std::min(std::max(gg, -o.t), std::max(0.0, o.d - m));
      for (size_t i = 0; i < ns.size(); i++)
        if (ns[i]) {
          ns[i]->t = r4(d.group[i].t + gg);
          ns[i]->d = r4(d.group[i].d - gg);
        }
      d.moved = true;
    } else if (k == "r") {
      double end = std::min(c.q, rollSnap(f, s));
      // Unlike the left edge, each note is limited on its own, so one at the clip's end does not
      // stop the others.
      double delta = end - (A.t + A.d);
      for (size_t i = 0; i < ns.size(); i++)
        if (ns[i]) ns[i]->d = r4(std::max(m, std::min(c.q - d.group[i].t, d.group[i].d + delta)));
      d.moved = true;
    } else {
      double gg = f - d.grab - A.t;
      // Snaps the distance and not the position, so a note keeps its offset from the grid: from
      // 0.1, a drag of 0.23 on a grid of 0.25 ends at 0.35.
      if (s > 0) gg = s * std::floor(gg / s + 0.5);
      long dk = p.onRow(g) ? g.rows().list[size_t(p.row)].k - d.k0 : 0;
      for (auto& o : d.group) gg = std::min(std::max(gg, -o.t), std::max(0.0, c.q - o.d - o.t));
      double u = g.rows().unit();
      // If any note would leave the pitch range, the whole group keeps its pitches and so its
      // intervals.
      for (auto& o : d.group)
        if (!g.rows().fits(o.p + double(dk) * u)) dk = 0;
      bool changed = false;
      for (size_t i = 0; i < ns.size(); i++) {
        if (!ns[i]) continue;
        double nt = r4(d.group[i].t + gg), np = g.rows().snap(d.group[i].p + double(dk) * u);
        if (nt != ns[i]->t || np != ns[i]->n) changed = true;
        ns[i]->t = nt;
        ns[i]->n = np;
      }
      if (changed) {
        d.moved = true;
        if (Note* pn = noteById(c, d.note); pn && t && pn->n != ce.hearN) ceHear(*t, pn->n);
      }
    }
    if (d.moved) base::changeMark = true;
    return;
  }
  if (k == "len") {
    if (!d.far && std::fabs(p.x - d.x0) < 4) return;
    d.far = true;
    Note* n = noteById(c, d.note);
    if (!n) return;
    // Rounds up to the end of the cell under the pointer: 0.6 on a grid of 0.25 gives 0.75. The
    // 1e-6 keeps a beat just over a line from taking another step.
    double end = s > 0 ? s * std::ceil(f / s - 1e-6) : f;
    n->d = r4(std::max(m, std::min(c.q - n->t, end - n->t)));
    d.moved = true;
    base::changeMark = true;
  }
}

// Finishes the gesture. Sorting waits until now; stepsCell depends on it, because it searches the
// notes in start order.
void rollUp() {
  ClipP c = selClip();
  if (rollDrag && c) {
    rollDragT& d = *rollDrag;
    const std::string& k = d.kind;
    if (k == "l" || k == "paint") {
      ceSort(*c);
    } else if (k == "r" || k == "len") {
      // The length just set becomes the length of the next note drawn.
      if (Note* n = noteById(*c, d.note)) ce.noteLen = n->d;
    } else if (k == "move") {
      // A press without a drag: an unmoved copy is removed and the old selection returns, and a
      // plain click on a group narrows it to the one note.
      if (!d.moved) {
        if (d.copy) {
          std::unordered_set<uint64_t> copies = ce.sel;
          ceRemove(*c, copies);
          ce.sel = d.orig;
        } else {
          ce.sel = {d.note};
        }
      }
      ceSort(*c);
    } else if (k == "zoom" && rollBox) {
      rollGeo g = rollGeom();
      double b = g.beat(std::min(rollBox->x0, rollBox->x1)), e = g.beat(std::max(rollBox->x0, rollBox->x1));
      double wpx = std::fabs(rollBox->x1 - rollBox->x0);
      // A box too narrow to be meant as a range counts as a click, which zooms by 2 or 0.5 around
      // the beat.
      if ((e - b) * 4 * g.cw > 2 && wpx > 4)
        rollZoomTo(std::max(0.0, b), std::min(c->q, e));
      else
        rollZoomAt(b, d.copy ? 0.5 : 2);
    } else if (k == "ruler") {
      if (ce.rngB - ce.rngA < 1e-6) {
        ce.rng = false;
        ce.rngA = ce.rngB = 0;
      }
    } else if (k == "slice" && rollSlice) {
      rollGeo g = rollGeom();
      ceSlice(*c, g.rows(), rollSlice->r0, rollSlice->r1, rollSlice->b);
    }
  }
  rollBox.reset();
  rollSlice.reset();
  rollDrag.reset();
  ceQuiet();
}

void rollDbl(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok) return;
  rollGeo g = rollGeom();
  rollP p = rollPos(g, e);
  auto [hit, zone] = rollHit(g, p.row, p.x, p.y, p.beat);
  if (!hit) return;
  // A note already in the selection keeps the whole group selected when the dialog opens.
  if (!ce.sel.count(hit->id)) ce.sel = {hit->id};
  if (hooks.ntOpen) hooks.ntOpen("props");
}

void rollHover(ui::Ev& e) {
  ui::El* cv = canvas();
  if (!cv) return;
  rollGeo g = rollGeom();
  rollP p = rollPos(g, e);
  const std::string& t = ce.tool;
  std::string cur;
  if (!g.c || p.x < 64) {
    cur = "";
  } else if (p.y < 24) {
    cur = "ew-resize";
  } else if (t == "draw" || t == "paint" || t == "select") {
    auto [hit, zone] = p.onRow(g) ? rollHit(g, p.row, p.x, p.y, p.beat) : std::pair<Note*, std::string>{};
    cur = !hit ? "crosshair" : zone.empty() ? "pointer" : "ew-resize";
  } else if (t == "slice") {
    cur = "ns-resize";
  } else if (t == "delete") {
    cur = "not-allowed";
  } else if (t == "playback") {
    cur = "pointer";
  } else {
    cur = "crosshair";
  }
  cv->Cursor = cur;
}

void rollWheel(ui::Ev& e) {
  if (hooks.mainView && hooks.mainView() != song::View::clip) return;
  // A view name that viewOf does not know is handled as the roll.
  if (ce.view != "roll" && viewOf(ce.view)) return;
  Track* t = ceTrack();
  ClipP c = selClip();
  if (!t || !c || t->audio) return;
  rollGeo g = rollGeom();
  rollP p = rollPos(g, e);
  bool ctrl = e.Ctrl || e.Meta;
  if (ctrl && e.Alt) {
    // The factors are inverses, 0.8 * 1.25 = 1, so a step back undoes a step forward.
    if (e.Step != 0) rollVZoom(e.Step > 0 ? 0.8 : 1.25, p.y);
    e.Prevent();
  } else if (ctrl) {
    if (e.Step < 0) rollZoomAt(p.beat, 1.25);
    if (e.Step > 0) rollZoomAt(p.beat, 0.8);
    // Prevent is called only where the wheel was used here; a plain wheel turn passes through
    // untouched.
    e.Prevent();
  } else if (ce.zoom > 1 && (e.Shift || e.DX != 0)) {
    double dpx = e.DX != 0 ? e.DX : e.DY;
    // Pixels become beats: 120 pixels at cw = 15 pan by 2.
    rollPan(dpx / (4 * g.cw));
    e.Prevent();
  }
}

}  // namespace edit
