// The note model under every view: rows, tuning, the note order and the elementary edits.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/jobs.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "song/bars.h"

namespace edit {

// Holds the pitch arithmetic, the row lists and the basic note edits that the views build on. A
// pitch is turned into a whole step counted from 60 and back again, and buildRows makes rows from
// those steps or from an instrument's pads. Edits take such rows to snap and bound pitches, keep
// notes sorted with ceSort, and refer to notes by id, because sorting and adding move them in
// memory. The selection in ce is a set of these ids, shared by the edits here.
const int tunings[8] = {12, 17, 19, 22, 24, 31, 41, 53};

// Four decimals, so repeated edits do not pile up rounding noise in times and pitches.
double r4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }
// Halves go up, unlike std::round: -2.5 gives -2, not -3.
double jsRound(double x) { return std::floor(x + 0.5); }

// A division from a file is a whole number without a range; one row per step of anything
// outside 5..1000 would be meaningless or unbounded.
int edoOf(int e) { return e >= 5 && e <= 1000 ? e : 12; }
int clipEdo(const Clip* c) { return c ? edoOf(c->edo) : 12; }

// Pitch 67 is step 7 in 12 divisions and round(11.08) = 11 in 19. The clamp comes before the cast,
// since converting an out-of-range double to long is undefined.
long edoStepOf(double n, int e) {
  double s = std::round((n - 60) * e / 12);
  return long(std::clamp(s, -1e9, 1e9));
}
// The way back: step 11 of 19 is 60 + 132/19 = 66.9474.
double edoPitch(long k, int e) { return r4(60 + 12.0 * double(k) / e); }
double edoSnap(double n, int e) { return edoPitch(edoStepOf(n, e), e); }

namespace {

// The nearest step inside the pitch range, so that no edit leaves a note where loading would move it.
double pitchSnap(double n, int e) {
  n = std::clamp(std::isfinite(n) ? n : 60.0, pitchLo, pitchHi);
  // Rounding to a step can land just outside the range, so the loops below walk back inside.
  long k = edoStepOf(n, e);
  while (edoPitch(k, e) > pitchHi) k--;
  while (edoPitch(k, e) < pitchLo) k++;
  return edoPitch(k, e);
}

}  // namespace

// Built once per division. The returned reference stays valid because a std::map does not move its
// entries when others are added.
const std::vector<keyInfo>& keyMap(int e) {
  static std::map<int, std::vector<keyInfo>> cache;
  e = edoOf(e);
  auto it = cache.find(e);
  if (it != cache.end()) return it->second;
  static const char* names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  std::vector<keyInfo> m(size_t(e), keyInfo{"micro", ""});
  for (int i = 0; i < 12; i++) {
    // Spreads the twelve names over e steps: in 19, c# goes to round(1.58) = 2. Below 12 divisions
    // several names meet on a step and the first one keeps it.
    long s = long(std::round(i * double(e) / 12)) % e;
    if (!m[size_t(s)].name.empty()) continue;
    bool black = i == 1 || i == 3 || i == 6 || i == 8 || i == 10;
    m[size_t(s)] = {black ? "black" : "white", names[i]};
  }
  return cache.emplace(e, std::move(m)).first->second;
}

stepName edoStepName(long k, int e) {
  e = edoOf(e);
  // C++ remainders keep the sign, so the second step makes them positive: k = -1 in 12 gives 11,
  // which is b.
  long j = ((k % e) + e) % e;
  const keyInfo& ki = keyMap(e)[size_t(j)];
  stepName s{ki.name.empty() ? "." + std::to_string(j) : ki.name, ki.cls, false};
  if (j == 0) {
    // Step 0 is pitch 60 and reads c4; floor makes step -12 read c3.
    s.name += std::to_string(long(std::floor(double(k) / e)) + 4);
    s.oct = true;
  }
  return s;
}

int ceRows::find(double n) const {
  if (list.empty() || !std::isfinite(n)) return -1;
  // Half a row's spacing, plus a little for rounding, still counts as on the row.
  double tol = unit() / 2 + 1e-6;
  size_t lo = 0;
  if (uniform) {
    // Any integer next to the nearest row will do: its neighbours are checked below.
    double k = drum ? std::floor(n + 0.5) - this->lo : double(top) - std::floor((n - 60) * edo / 12 + 0.5);
    // Checked while still a double, since a large or negative value must not reach the cast to
    // size_t.
    if (k < -1 || k > double(list.size())) return -1;
    lo = size_t(std::max(0.0, k));
  } else {
    lo = searchRow(n);
  }
  int best = -1;
  double bd = 0;
  size_t from = lo > 0 ? lo - 1 : 0, to = std::min(list.size(), lo + 2);
  for (size_t i = from; i < to; i++) {
    double d = std::fabs(list[i].n - n);
    // On a tie the earlier row in the list wins.
    if (d <= tol && (best < 0 || d < bd)) {
      best = int(i);
      bd = d;
    }
  }
  return best;
}

size_t ceRows::searchRow(double n) const {
  // Rows run by pitch, down for pitched rows and up for pads: a binary search finds the neighbours.
  bool down = list.size() > 1 && list.front().n > list.back().n;
  // Ends on the first row not before n, or on list.size() when n lies past the last row; find
  // bounds its window for that.
  size_t lo = 0, hi = list.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    bool before = down ? list[mid].n > n : list[mid].n < n;
    if (before)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

double ceRows::snap(double n) const {
  if (drum) return std::clamp(std::round(std::isfinite(n) ? n : 0.0), pitchLo, pitchHi);
  return pitchSnap(n, edo);
}

// Pads are held to their own rows, while snap allows the full pitch range, so ceNudge asks here
// before it moves anything.
bool ceRows::fits(double n) const {
  if (drum) {
    double r = std::round(n);
    return lo <= r && r <= hi;
  }
  return n >= pitchLo - 1e-6 && n <= pitchHi + 1e-6;
}

ceRows buildRows(const Track* t, const Clip* c, bool fold) {
  ceRows r;
  const devices::NoteRange* nr = t && t->inst && t->inst->notes ? t->inst->notes.get() : nullptr;
  if (t && t->grid && nr) {
    r.drum = true;
    r.edo = 12;
    r.lo = std::clamp(nr->lo, 0, 127);
    // The upper end is held at or above the lower, so a reversed range still gives one row.
    r.hi = std::clamp(nr->hi, r.lo, 127);
    r.uniform = true;
    r.list.reserve(size_t(r.hi - r.lo + 1));
    for (int p = r.lo; p <= r.hi; p++) {
      // Names count from the instrument's own lowest note, before clamping, so they stay with
      // their pads.
      size_t i = size_t(p - nr->lo);
      r.list.push_back({double(p), p, i < nr->names.size() ? nr->names[i] : std::to_string(p), "pad", false});
    }
  } else {
    int e = clipEdo(c);
    r.edo = e;
    double plo = nr ? std::clamp(double(nr->lo), pitchLo, pitchHi) : 24;
    double phi = nr ? std::clamp(double(nr->hi), plo, pitchHi) : 96;
    long klo = edoStepOf(plo, e), khi = edoStepOf(phi, e);
    // Notes outside the instrument's range widen the list, so they still get a row.
    if (c)
      for (const Note& n : c->notes) {
        if (!std::isfinite(n.n)) continue;
        long k = edoStepOf(std::clamp(n.n, pitchLo, pitchHi), e);
        klo = std::min(klo, k);
        khi = std::max(khi, k);
      }
    r.list.reserve(size_t(khi - klo + 1));
    r.uniform = true;
    // With uniform rows, find works out an index from the top step without searching.
    r.top = khi;
    for (long k = khi; k >= klo; k--) {
      stepName s = edoStepName(k, e);
      r.list.push_back({edoPitch(k, e), k, s.name, s.cls, s.oct});
    }
  }
  if (fold && c && !c->notes.empty()) {
    double half = r.unit() / 2;
    std::vector<char> keep(r.list.size(), 0);
    // Each note marks the rows around it; a row is kept when strictly within half a unit.
    for (const Note& n : c->notes) {
      int i = r.find(n.n);
      if (i < 0) continue;
      for (int j = std::max(0, i - 1); j <= std::min(int(r.list.size()) - 1, i + 1); j++)
        if (std::fabs(r.list[size_t(j)].n - n.n) < half) keep[size_t(j)] = 1;
    }
    std::vector<ceRow> kept;
    for (size_t i = 0; i < r.list.size(); i++)
      if (keep[i]) kept.push_back(r.list[i]);
    // If no note marked a row, the full list stays. A folded list has gaps, so uniform is cleared
    // and find switches to the binary search.
    if (!kept.empty()) {
      r.list = std::move(kept);
      r.folded = true;
      r.uniform = false;
    }
  }
  return r;
}

void ceSort(Clip& c) {
  // Times within 1e-6 count as equal and then the higher pitch comes first. The stable sort leaves
  // equal notes in their old order.
  std::stable_sort(c.notes.begin(), c.notes.end(), [](const Note& a, const Note& b) {
    if (a.t < b.t - 1e-6) return true;
    if (b.t < a.t - 1e-6) return false;
    return a.n > b.n;
  });
}

int noteIndex(const Clip& c, uint64_t id) {
  if (!id) return -1;
  for (size_t i = 0; i < c.notes.size(); i++)
    if (c.notes[i].id == id) return int(i);
  return -1;
}

// The pointer holds until c.notes grows, shrinks or is sorted.
Note* noteById(Clip& c, uint64_t id) {
  int i = noteIndex(c, id);
  return i < 0 ? nullptr : &c.notes[size_t(i)];
}

Note* ceAdd(Clip& c, const ceRows& rows, double start, double len, double pitch, double vel) {
  Note n;
  // The start leaves room for the shortest note, 1/64, and the length is cut at the clip's end: in
  // a clip of 4, start 3.9 with length 1 becomes 0.1.
  n.t = r4(std::clamp(start, 0.0, std::max(0.0, c.q - 1.0 / 64)));
  n.d = r4(std::clamp(len, 1.0 / 64, std::max(1.0 / 64, c.q - n.t)));
  n.n = rows.snap(pitch);
  n.v = std::clamp(vel, 0.01, 1.0);
  n.p = n.r = n.m = 0;
  uint64_t id = song::freshId(n);
  c.notes.push_back(n);
  ceSort(c);
  // Sorting has moved the note, so it is found again by id.
  return noteById(c, id);
}

// The span includes from and excludes to, shifted by 1e-6 for rounding. A negative row accepts
// notes on any pitch.
std::vector<Note*> ceAt(Clip& c, const ceRows& rows, int row, double from, double to) {
  std::vector<Note*> out;
  for (Note& n : c.notes)
    if (from - 1e-6 <= n.t && n.t < to - 1e-6 && n.t < c.q && (row < 0 || rows.find(n.n) == row)) out.push_back(&n);
  return out;
}

std::vector<Note*> ceSelected(Clip& c) {
  std::vector<Note*> out;
  if (ce.sel.empty()) return out;
  for (Note& n : c.notes)
    if (n.id && ce.sel.count(n.id)) out.push_back(&n);
  return out;
}

// With nothing selected, the edit applies to the whole clip.
std::vector<Note*> ceTargets(Clip& c) {
  std::vector<Note*> out = ceSelected(c);
  if (!out.empty()) return out;
  out.reserve(c.notes.size());
  for (Note& n : c.notes) out.push_back(&n);
  return out;
}

void ceRemove(Clip& c, const std::unordered_set<uint64_t>& ids) {
  if (ids.empty()) return;
  std::erase_if(c.notes, [&](const Note& n) { return n.id && ids.count(n.id); });
  for (uint64_t id : ids) ce.sel.erase(id);
}

void ceDeleteSel(Clip& c) {
  // ceRemove erases from ce.sel while it walks ids, so it must be given a copy.
  std::unordered_set<uint64_t> s = ce.sel;
  ceRemove(c, s);
  ce.sel = {};
}

uint64_t ceClone(Clip& c, uint64_t grabbed) {
  std::vector<Note> copies;
  uint64_t got = 0;
  // Copies are gathered first because adding to c.notes could invalidate the pointers from
  // ceSelected. The selection then passes to the copies; the result is the grabbed note's copy, or
  // 0 if it was not selected.
  for (Note* n : ceSelected(c)) {
    Note x = *n;
    song::freshId(x);
    if (n->id == grabbed) got = x.id;
    copies.push_back(x);
  }
  ce.sel = {};
  for (Note& x : copies) {
    ce.sel.insert(x.id);
    c.notes.push_back(x);
  }
  return got;
}

bool ceNudge(Clip& c, const ceRows& rows, double steps, double beats) {
  std::vector<Note*> s = ceSelected(c);
  if (s.empty()) return false;
  // Tests the whole selection before moving it, so a chord keeps its shape or stays put. A blocked
  // move still returns true.
  for (Note* n : s) {
    double t = n->t + beats, end = n->t + n->d;
    if (t < -1e-6 || t > c.q - 1e-6) return true;
    // Stops a note that ends inside the clip from being pushed over the end; one that already
    // hangs over may still move.
    if (beats > 0 && end <= c.q + 1e-6 && end + beats > c.q + 1e-6) return true;
    if (steps != 0 && !rows.fits(rows.drum ? std::round(n->n + steps) : n->n + steps * rows.unit())) return true;
  }
  for (Note* n : s) {
    n->t = r4(n->t + beats);
    if (steps != 0) n->n = rows.drum ? rows.snap(n->n + steps) : rows.snap(n->n + steps * rows.unit());
  }
  ceSort(c);
  base::changeMark = true;
  return true;
}

bool ceTunable(const Clip& c) {
  editable e = ceEditable();
  return e.ok && e.c.get() == &c && !e.t->grid;
}

void ceRetune(Clip& c, int delta) {
  if (!ceTunable(c)) return;
  int cur = 0, e = clipEdo(&c);
  for (int i = 0; i < 8; i++)
    if (tunings[i] == e) cur = i;
  // Wraps both ways: -1 from 12 gives index 7, which is 53. A division outside the list starts
  // from the first entry.
  int nc = tunings[((cur + delta) % 8 + 8) % 8];
  // 12 is stored as 0, which edoOf reads back as 12.
  c.edo = nc == 12 ? 0 : nc;
  for (Note& n : c.notes) n.n = pitchSnap(n.n, nc);
  base::changeMark = true;
}

namespace {

bool canHear(const Track& t) { return t.inst && !t.frozen && !t.freezing; }

}  // namespace

void ceHear(Track& t, double pitch) {
  if (!canHear(t)) return;
  // The previous preview note is released first, since hearN can remember just one.
  if (ce.hearing && t.inst->noteOff) t.inst->noteOff(ce.hearN);
  if (t.inst->noteOn) t.inst->noteOn(pitch, 0.9);
  ce.hearN = pitch;
  ce.hearing = true;
}

void ceQuiet() {
  Track* t = ceTrack();
  if (ce.hearing && t && t->inst && t->inst->noteOff) t->inst->noteOff(ce.hearN);
  ce.hearing = false;
}

void ceBlip(Track& t, double pitch) {
  if (!canHear(t) || !t.inst->trigger || !song::ac) return;
  // 15 / bpm is a sixteenth note in seconds: 0.125 at 120.
  t.inst->trigger(pitch, 0.9, song::ac->CurrentTime() + 0.01, 15 / song::safeBpm());
}

// A chance of 0 means unset and reads as 1, like values outside the open range 0 to 1.
double noteChance(const Note& n) { return n.p > 0 && n.p < 1 ? n.p : 1; }
// Unset or below 2 is a single hit; 2.4 gives 2 and 12 gives 8.
int noteReps(const Note& n) { return n.r < 2 ? 1 : int(std::min(8.0, std::round(n.r))); }

}  // namespace edit
