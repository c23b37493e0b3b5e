// The note clipboard, the quick note commands and the selection kept across undo and reload.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "base/toast.h"
#include "edit/edit.h"

namespace edit {

namespace {

// Edits a clip's notes as whole commands: copying, pasting and duplicating through the note store
// in `ce`, and reshaping notes against the grid or their neighbours. A command returns false when
// it finds nothing to work on; one that moves or adds notes sorts the clip again before setting
// the change mark. Copy leaves the notes, their span and the next paste position in `ce`, where
// paste picks them up. The last part records the selection by track, slot, index and value, so
// that it can be found again in a clip object that has replaced the old one.
constexpr double shortest = 1.0 / 64;

void edited() { base::changeMark = true; }

}  // namespace

bool ceCopy(Clip& c, bool cut) {
  std::vector<Note*> s = ceSelected(c);
  if (s.empty()) return false;
  double lo = s[0]->t, hi = s[0]->t + s[0]->d;
  for (Note* n : s) {
    lo = std::min(lo, n->t);
    hi = std::max(hi, n->t + n->d);
  }
  double g = ceGrid();
  // The block starts on the grid line at or before the first note and spans whole grid steps, so a
  // paste on the grid keeps each note's offset. With a grid of 0.25 and notes from 1.3 to 2.1,
  // base is 1.25, the span 1 and the next paste position 2.25.
  double base = g * std::floor(1e-6 + lo / g);
  ce.copySpan = std::max(g, g * std::ceil((hi - base) / g - 1e-6));
  ce.copied.clear();
  for (Note* n : s) {
    Note x = *n;
    x.t -= base;
    x.id = 0;
    ce.copied.push_back(x);
  }
  ce.pasteAt = base + ce.copySpan;
  if (cut) {
    ceDeleteSel(c);
    // After a cut the gap itself is the paste position, so an immediate paste refills it.
    ce.pasteAt = base;
    edited();
  }
  return true;
}

bool cePaste(Clip& c, const ceRows& rows, double pos) {
  if (ce.copied.empty()) return false;
  if (pos < 0) pos = ce.pasteAt;
  // A position at or past the clip end wraps to the start, so repeated pastes walk through the
  // clip and begin again.
  if (pos >= c.q - 1e-6) pos = 0;
  ce.sel = {};
  for (const Note& x : ce.copied) {
    double t = r4(pos + x.t);
    if (t >= c.q - 1e-6 || (rows.drum && !rows.fits(x.n))) continue;
    Note n = x;
    n.t = t;
    n.n = rows.snap(x.n);
    // A note reaching over the clip end is cut there: length 1 at 3.5 in a clip of 4 becomes 0.5.
    n.d = r4(std::min(x.d, c.q - t));
    ce.sel.insert(song::freshId(n));
    c.notes.push_back(n);
  }
  ceSort(c);
  ce.pasteAt = pos + ce.copySpan;
  edited();
  return true;
}

bool ceDuplicate(Clip& c, const ceRows& rows) {
  // The destructor runs on every return path and puts the clipboard back, so duplicating borrows
  // it without losing what was copied before.
  struct keep {
    std::vector<Note> copied = ce.copied;
    double span = ce.copySpan, at = ce.pasteAt;
    ~keep() {
      ce.copied = std::move(copied);
      ce.copySpan = span;
      ce.pasteAt = at;
    }
  } back;
  if (!ceCopy(c, false)) return false;
  double end = ce.pasteAt + ce.copySpan;
  if (end > c.q + 1e-6) {
    double B = QPB();
    if (ce.pasteAt >= 16 * B - 1e-6) {
      base::notice("the clip is at its longest, 16 bars. the copy does not fit");
      return true;
    }
    // The clip grows by whole bars, up to 16, and never shrinks: with 4 beats to the bar, an end
    // at 6 makes it 8 long. What still sticks out past the limit is dropped or trimmed by cePaste.
    c.q = std::max(c.q, std::min(16 * B, B * std::ceil(end / B - 1e-6)));
  }
  return cePaste(c, rows, ce.pasteAt);
}

bool ceQuantize(Clip& c, double g) {
  if (c.notes.empty()) return false;
  if (!(g > 0)) g = 0.25;
  for (Note* n : ceTargets(c)) {
    double b = g * std::floor(0.5 + n->t / g);
    // Rounding up can land on the clip end, where no note may start, so the last grid line inside
    // is used. In a clip of 4 with grid 0.25, a note at 3.9 rounds to 4 and is put at 3.75.
    if (b >= c.q - 1e-6) b = g * std::floor(1e-6 + (c.q - shortest) / g);
    n->t = r4(std::max(0.0, b));
    n->d = r4(std::max(shortest, std::min(n->d, c.q - n->t)));
  }
  ceSort(c);
  edited();
  return true;
}

bool ceLegato(Clip& c) {
  if (c.notes.empty()) return false;
  std::vector<Note*> ts = ceTargets(c);
  std::vector<double> starts;
  starts.reserve(ts.size());
  for (Note* n : ts) starts.push_back(n->t);
  std::sort(starts.begin(), starts.end());
  for (Note* n : ts) {
    // The search skips starts equal to the note's own, so the notes of a chord all reach to the
    // next chord. Starts 0, 0, 1 and 2.5 give lengths 1, 1 and 1.5; the last note keeps its
    // length.
    auto it = std::upper_bound(starts.begin(), starts.end(), n->t + 1e-6);
    if (it != starts.end()) n->d = r4(std::max(shortest, *it - n->t));
  }
  edited();
  return true;
}

bool ceChop(Clip& c, double g) {
  if (c.notes.empty()) return false;
  if (!(g > 0)) g = 0.25;
  bool wasSel = !ceSelected(c).empty();
  std::vector<Note> pieces;
  for (Note* n : ceTargets(c)) {
    double a = n->t, b = n->t + n->d;
    bool first = true;
    while (a < b - shortest) {
      // Cuts fall on grid lines, not at equal distances from the note's start: with grid 0.25, a
      // note from 0.1 to 0.6 becomes 0.1 to 0.25, 0.25 to 0.5 and 0.5 to 0.6. The next line joins
      // a remainder under 1/64 to the piece before it.
      double e = std::min(b, g * (1 + std::floor(1e-6 + a / g)));
      if (b - e < shortest) e = b;
      double len = r4(e - a);
      if (first) {
        n->d = len;
        first = false;
      } else {
        Note x = *n;
        x.t = r4(a);
        x.d = len;
        song::freshId(x);
        // New pieces wait in their own list, because growing `c.notes` here could move the notes
        // that the loop's pointers refer to.
        pieces.push_back(x);
      }
      a = e;
    }
  }
  for (Note& x : pieces) {
    if (wasSel) ce.sel.insert(x.id);
    c.notes.push_back(x);
  }
  ceSort(c);
  edited();
  return true;
}

bool ceGlue(Clip& c, const ceRows& rows) {
  if (c.notes.empty()) return false;
  std::vector<Note*> heads(rows.list.size(), nullptr);
  std::unordered_set<uint64_t> gone;
  for (Note* n : ceTargets(c)) {
    int r = rows.find(n->n);
    if (r < 0) continue;
    Note*& h = heads[size_t(r)];
    // Touching or overlapping notes of a row merge into its current head. A head from 0 to 1
    // followed by a note from 1 to 1.5 becomes 1.5 long; a note lying wholly inside leaves the
    // length alone.
    if (h && n->t <= h->t + h->d + 1e-6) {
      h->d = r4(std::max(h->d, n->t + n->d - h->t));
      gone.insert(n->id);
    } else {
      h = n;
    }
  }
  // Removal waits until the loop is done, since `heads` and the targets point into the note list.
  ceRemove(c, gone);
  edited();
  return true;
}

std::optional<ceKeepT> ceKeepTake() {
  std::optional<ceKeepT> k;
  if (ClipP c = ce.clip.lock()) {
    for (auto& t : song::tracks) {
      for (size_t s = 0; s < t->slots.size() && !k; s++)
        if (t->slots[s] == c) {
          k = ceKeepT{};
          k->t = t;
          k->slot = int(s);
        }
      if (k) break;
    }
    if (k) {
      k->n = c->notes.size();
      for (size_t i = 0; i < c->notes.size(); i++)
        if (c->notes[i].id && ce.sel.count(c->notes[i].id)) {
          k->idx.push_back(i);
          k->vals.push_back({c->notes[i].t, c->notes[i].n});
        }
    }
  }
  const auto& sp = song::selPlace;
  if (sp.p && sp.ti >= 0 && size_t(sp.ti) < song::tracks.size()) {
    // A selected place is kept even when no clip was found. The track then stays null, and
    // ceKeepApply skips the clip part.
    if (!k) k = ceKeepT{};
    k->pt = song::tracks[size_t(sp.ti)];
    k->pbar = sp.p->bar;
    k->pslot = sp.p->slot;
    k->poff = sp.p->off;
  }
  return k;
}

void ceKeepApply(const std::optional<ceKeepT>& k) {
  if (!k) return;
  auto chan = [](const song::TrackP& t) {
    for (size_t i = 0; i < song::tracks.size(); i++)
      if (t && song::tracks[i] == t) return int(i);
    return -1;
  };
  if (int ti = chan(k->pt); ti >= 0 && size_t(ti) < song::places.size())
    for (auto& p : song::places[size_t(ti)])
      if (p && p->bar == k->pbar && p->slot == k->pslot && p->off == k->poff) {
        song::selPlace = {ti, p};
        break;
      }
  int ti = chan(k->t);
  if (ti >= 0 && k->slot >= 0 && size_t(k->slot) < k->t->slots.size())
    if (ClipP c = k->t->slots[size_t(k->slot)]; c && c != ce.clip.lock()) {
      ce.clip = c;
      ce.sel = {};
      song::noteIds(c->notes);
      // With an unchanged note count the indices still apply; otherwise notes are matched by start
      // and exact pitch, and those not found drop out of the selection.
      if (c->notes.size() == k->n) {
        for (size_t i : k->idx)
          if (i < c->notes.size()) ce.sel.insert(c->notes[i].id);
      } else {
        // The notes are in start order: the first candidate is found by a binary search.
        auto& ns = c->notes;
        for (auto [t, n] : k->vals) {
          auto it = std::lower_bound(ns.begin(), ns.end(), t - 1e-6, [](const Note& x, double v) { return x.t < v; });
          for (; it != ns.end() && it->t <= t + 1e-6; ++it)
            if (it->n == n) {
              ce.sel.insert(it->id);
              break;
            }
        }
      }
    }
  // A time range that now begins at or past the clip end has nothing left to cover.
  if (ClipP c = ce.clip.lock(); c && ce.rng && ce.rngA >= c->q) {
    ce.rng = false;
    ce.rngA = ce.rngB = 0;
  }
}

namespace {
std::optional<ceKeepT> kept;
}

void ceKeep() { kept = ceKeepTake(); }
void ceKeepApply() {
  ceKeepApply(kept);
  kept.reset();
}

}  // namespace edit
