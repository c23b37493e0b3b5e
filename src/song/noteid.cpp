// Note identity while editing, and the repair of notes read from files and undo snapshots.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "song/song.h"

namespace song {

namespace {

uint64_t lastNoteId = 0;

// Twice the longest clip the editors make (16 bars of 16/2): nothing longer can come from here.
constexpr double maxNoteQ = 1024;
// The shortest note as stored (1/64 quarter, rounded to 1e-4).
constexpr double minNoteD = 0.0156;

}  // namespace

uint64_t freshId(Note& n) { return n.id = ++lastNoteId; }

uint64_t noteId(Note& n) { return n.id ? n.id : freshId(n); }

void noteIds(std::vector<Note>& notes) {
  std::unordered_set<uint64_t> seen;
  seen.reserve(notes.size());
  for (Note& n : notes)
    if (!n.id || !seen.insert(n.id).second) seen.insert(freshId(n));
}

bool noteCheck(Note& n) {
  if (!std::isfinite(n.t) || !std::isfinite(n.d) || !std::isfinite(n.n) || !std::isfinite(n.v)) return false;
  n.t = std::clamp(n.t, 0.0, maxNoteQ);
  n.d = std::clamp(n.d, minNoteD, maxNoteQ);
  n.v = std::clamp(n.v, 0.0, 1.0);
  n.n = std::clamp(n.n, 0.0, 127.0);
  // Chance is written only inside 0..1 and means "always" elsewhere; repeats and mute only count
  // above their thresholds, so a negative or broken value means the same as 0.
  if (!(n.p > 0 && n.p < 1)) n.p = 0;
  if (!std::isfinite(n.r) || n.r < 0) n.r = 0;
  if (!std::isfinite(n.m) || n.m < 0) n.m = 0;
  return true;
}

}  // namespace song
