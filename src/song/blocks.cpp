// Arranger block commands: split (blocks and notes), draw-tool copies, duplicate and delete of the
// selected block, and the block menu's actions.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/jobs.h"
#include "base/toast.h"
#include "song/arrange.h"
#include "song/transport.h"

namespace song {

namespace {

// Rounds to four decimals, halves upward: 1.23456 gives floor(12346.1) / 10000 = 1.2346.
double round4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }

// Whether the block is still one of the channel's (a menu or gesture may outlive it).
bool inRow(int i, const PlacementP& p) {
  if (!p || i < 0 || i >= int(places.size())) return false;
  const Row& r = places[size_t(i)];
  return std::find(r.begin(), r.end(), p) != r.end();
}

// The stable order of the note editors: by start (within Eps equal), equal starts highest first.
std::vector<size_t> noteOrder(const std::vector<Note>& ns) {
  // Only indices are sorted, so the one order can rearrange both the notes and a parallel list
  // such as the selection flags.
  std::vector<size_t> ix(ns.size());
  std::iota(ix.begin(), ix.end(), size_t(0));
  std::stable_sort(ix.begin(), ix.end(), [&](size_t a, size_t b) { return ns[a].t < ns[b].t; });
  // A run is measured from its first note, not from neighbour to neighbour, so near-equal starts
  // can't chain into one long run. A tolerance inside a single comparator would not be the strict
  // ordering that the sort requires.
  for (size_t a = 0; a < ix.size();) {
    size_t b = a + 1;
    while (b < ix.size() && ns[ix[b]].t - ns[ix[a]].t <= Eps) b++;
    std::stable_sort(ix.begin() + long(a), ix.begin() + long(b), [&](size_t x, size_t y) { return ns[x].n > ns[y].n; });
    a = b;
  }
  return ix;
}

// The index list must hold each index of v exactly once: elements are moved out, so a repeated
// index would yield a moved-from value and an absent one would lose its element.
template <class T>
void permute(std::vector<T>& v, const std::vector<size_t>& ix) {
  std::vector<T> out;
  out.reserve(v.size());
  for (size_t i : ix) out.push_back(std::move(v[i]));
  v = std::move(out);
}

}  // namespace

void sortNotes(std::vector<Note>& ns) { permute(ns, noteOrder(ns)); }

// B stays as the head and a new placement becomes the tail. The length comes from plen because ln
// can be 0 after a reset. A block at 0 of length 16 with off 2, cut at 6, keeps ln 6; its tail
// starts at 6 with ln 10 and off 8, before normOff. Cuts within Eps of either end change nothing.
void splitPlace(int i, const PlacementP& B, double q) {
  if (!inRow(i, B) || !std::isfinite(q)) return;
  const double s = posQ(*B), L = plen(i, *B), e = s + L;
  const double r = q - s;
  if (r <= Eps || r >= L - Eps) return;
  auto N = std::make_shared<Placement>();
  N->slot = B->slot;
  N->xf = B->xf;
  if (!pieceAt(*N, q)) return;
  // The tail starts where its rounded position puts it; the head ends there, so the two meet.
  const double n = posQ(*N);
  if (n - s <= Eps || e - n <= Eps) return;
  N->ln = e - n;
  N->off = B->off + (n - s);
  normOff(i, *N);
  B->ln = n - s;
  places[size_t(i)].push_back(N);
  // This stays last: B may be a reference to selPlace.p, as in arrSplit, and would name the tail
  // from here on.
  selPlace = {i, N};
}

// The indices refer to the list as passed in, so tails are appended and sorting waits until the
// loop is over. An index given twice splits its note once, because the shortened head already ends
// at q.
int splitNotes(Clip& c, const std::vector<size_t>& which, double q, std::vector<char>* sel) {
  if (!std::isfinite(q)) return 0;
  if (sel && sel->size() != c.notes.size()) sel = nullptr;
  const double qr = round4(q);
  const double m = 1.0 / 64;
  int count = 0;
  for (size_t k : which) {
    if (k >= c.notes.size()) continue;
    Note n = c.notes[k];
    // Both parts must last at least 1/64, give or take 1e-9: a note at 1 lasting 2 can be cut from
    // 1.015625 to 2.984375.
    if (!(n.t + m - 1e-9 < q && q < n.t + n.d - m + 1e-9)) continue;
    Note tail = n;
    tail.t = qr;
    tail.d = round4(n.t + n.d - q);
    c.notes[k].d = round4(q - n.t);
    c.notes.push_back(tail);
    if (sel) sel->push_back((*sel)[k]);
    count++;
  }
  if (count > 0) {
    auto ix = noteOrder(c.notes);
    permute(c.notes, ix);
    if (sel) permute(*sel, ix);
  }
  return count;
}

double playQ() {
  if (isPlaying && songMode) return barQ(arrBar) + Step * stepInBar;
  return barQ(startBar);
}

// The pointer goes first, then the selected block at the playhead, then whatever block the
// playhead crosses in that channel. A block found under the pointer ends the search even if
// splitPlace declines the cut.
void arrSplit(std::optional<std::pair<int, double>> pointer) {
  if (pointer) {
    auto [ti, raw] = *pointer;
    double q = snapArr(false, 0, raw);
    if (PlacementP b = placeAtQ(ti, q)) {
      splitPlace(ti, b, q);
      return;
    }
  }
  const double p = playQ();
  if (inRow(selPlace.ti, selPlace.p)) {
    double s = posQ(*selPlace.p), e = s + plen(selPlace.ti, *selPlace.p);
    if (p > s + Eps && p < e - Eps) {
      splitPlace(selPlace.ti, selPlace.p, p);
      return;
    }
  }
  int ch = selPlace.p ? selPlace.ti : selTrack;
  if (PlacementP b = placeAtQ(ch, p)) {
    splitPlace(ch, b, p);
    return;
  }
  base::notice("no block under the mouse or the playhead");
}

// ---- draw-tool copies ----

void arrPaintStart(int ti, const PlacementP& first) {
  if (!first) return;
  arrPaintT a;
  a.ti = ti;
  a.q0 = posQ(*first);
  a.L = plen(ti, *first);
  a.off = first->off;
  a.ln = first->ln;
  a.slot = first->slot;
  // The original block is entry 0; arrPaintMove keeps at least one entry, so it is never erased.
  a.made = {first};
  arrPaint = std::move(a);
}

bool arrPaintMove(double y, bool alt) {
  if (!arrPaint) return false;
  arrPaintT& a = *arrPaint;
  // A length below a 64th (a damaged file can hold 1e-5) would paint millions of copies at once.
  if (!(a.L >= 1.0 / 64) || !std::isfinite(a.L) || a.ti < 0 || a.ti >= int(places.size())) return true;
  const double snapped = snapArr(alt, 1, qAtY(y));
  // Counts the blocks needed to reach the pointer, the original included: from 0 with length 4, a
  // pointer at 10 gives ceil(2.5) = 3, at 0, 4 and 8. The small subtraction stops rounding noise
  // at an exact end from adding one more.
  double want = std::ceil((snapped - a.q0) / a.L - 0.000001);
  const double last = barQ(Bars - 1) + Eps;
  // The last copy starts no later than the line of bar 103.
  want = std::min(want, std::floor((last - a.q0) / a.L) + 1);
  // The test comes before the cast, since converting a negative double to size_t is undefined;
  // dragging above the start gives 1.
  size_t d = want >= 1 ? size_t(want) : 1;
  while (d > 1 && a.q0 + double(d - 1) * a.L > last) d--;
  Row& r = places[size_t(a.ti)];
  while (a.made.size() < d) {
    auto p = std::make_shared<Placement>();
    p->slot = a.slot;
    p->off = a.off;
    p->ln = a.ln;
    // Each position is computed from q0, so rounding of stored positions does not add up along the
    // row.
    setPosQ(*p, a.q0 + double(a.made.size()) * a.L);
    r.push_back(p);
    a.made.push_back(p);
  }
  while (a.made.size() > d) {
    // A copy of the pointer is needed, as pop_back destroys the entry that the erase compares
    // with.
    PlacementP p = a.made.back();
    a.made.pop_back();
    std::erase(r, p);
  }
  return true;
}

bool arrPaintUp() {
  if (!arrPaint) return false;
  arrPaintT a = std::move(*arrPaint);
  // Moving out of an optional leaves it engaged, so only the reset ends the gesture.
  arrPaint.reset();
  for (size_t k = 1; k < a.made.size(); k++) trimPlaces(a.ti, a.made[k]);
  if (!a.made.empty()) selPlace = {a.ti, a.made.back()};
  base::changeMark = true;
  return true;
}

std::string drawTip(const std::string& key) {
  std::string s = "draw: drag down from an empty spot to paint copies of the clip, one after another";
  if (!key.empty()) s += ". key: " + key;
  return s;
}

// ---- the selected block ----

void removeSel() {
  if (selPlace.p && selPlace.ti >= 0 && selPlace.ti < int(places.size())) std::erase(places[size_t(selPlace.ti)], selPlace.p);
  selPlace = {};
}

bool delBlock() {
  if (!selPlace.p) return false;
  removeSel();
  base::changeMark = true;
  return true;
}

// False means no valid selection. True means the command was handled, even when the clip is gone
// or the copy would start past the last bar and nothing is added.
bool dupBlock() {
  if (!inRow(selPlace.ti, selPlace.p)) return false;
  const int ti = selPlace.ti;
  const PlacementP& b = selPlace.p;
  if (ti >= int(tracks.size()) || !slotClip(*tracks[size_t(ti)], b->slot)) return true;
  double start = snapArr(false, 1, posQ(*b) + plen(ti, *b));
  // The 1e-9 makes a start just short of a bar line by rounding count as on it.
  if (std::floor(qBar(start) + 1e-9) >= Bars) return true;
  auto c = std::make_shared<Placement>(*b);
  c->recd = false;
  setPosQ(*c, start);
  insertPlace(ti, c);
  selPlace = {ti, c};
  return true;
}

// ---- the block menu ----

std::vector<menuRow> blockRows(const arrCtxT& c) {
  std::vector<menuRow> out;
  if (!c.p) return out;
  const double s = posQ(*c.p), L = plen(c.ti, *c.p);
  // The flag uses the same limits as splitPlace, so it is set just where a cut would be too near
  // an end or outside.
  out.push_back(mRow("split at " + qLabel(c.q), "split", !(s + Eps < c.q && c.q < s + L - Eps)));
  out.push_back(mRow("reset length", "reset", c.p->ln == 0 && c.p->off == 0));
  out.push_back(mRow("delete block", "delblock"));
  return out;
}

// Only an unknown action returns false; a known one whose block has left the row returns true and
// does nothing.
bool blockAct(const arrCtxT& c, const std::string& act) {
  if (act != "split" && act != "reset" && act != "delblock") return false;
  if (!inRow(c.ti, c.p)) return true;
  if (act == "split") {
    splitPlace(c.ti, c.p, c.q);
  } else if (act == "reset") {
    c.p->ln = 0;
    c.p->off = 0;
    insertPlace(c.ti, c.p);
  } else {
    // Deletion goes through the selection, so whatever was selected before is deselected too.
    selPlace = {c.ti, c.p};
    removeSel();
    base::changeMark = true;
  }
  return true;
}

}  // namespace song
