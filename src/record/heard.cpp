// Heard time: wall clock to audio time, the heard instant, the step audible at a time, and the
// small helpers every recorder shares (whole bars, the EDO of a new clip, loop recording).
#include <algorithm>
#include <cmath>

#include "audio/audio.h"
#include "base/settings.h"
#include "record/recording.h"
#include "song/bars.h"

namespace record {

Hooks hooks;

// One instant is one audio time: events stamped alike (keys let go together, handled one after
// another) must land together, though the output's callback may move the wall-to-audio stamp
// between the calls. The last answer is kept per thread for that.
double acAt(int64_t wallNs) {
  thread_local int64_t lastWall = 0;
  thread_local double lastAt = 0;
  if (wallNs != 0 && wallNs == lastWall) return lastAt;
  lastAt = audio::acAt(wallNs);
  lastWall = wallNs;
  return lastAt;
}

double pdcSecs() {
  if (!song::ac || !(song::ac->SampleRate > 0)) return 0;
  return song::pdcTotal / song::ac->SampleRate;
}

namespace {

// The figure the open output reports now, 0 when it has none that makes sense.
double latRaw(const audio::outStream& o) {
  double l = o.lat ? o.lat() : o.info.delay;
  return std::isfinite(l) && l > 0 ? l : 0;
}

constexpr int64_t latGapNs = 5000000, latKeepNs = 4000000000;
// The fewest readings followed, and how fast the figure may move: a share of the clock's advance.
constexpr int latLeast = 8;
constexpr double latPace = 0.02;

// The followed figure at a wall instant, its clock time ac; an instant before the one the figure
// was last brought up to gets the figure as it stands.
double latAt(int64_t wall, double ac) {
  latState& L = heardLat;
  audio::outStreamP o = audio::outCur;
  if (!o) {
    L = {};
    return 0;
  }
  if (L.of != o.get() || L.wall == 0) {
    // A new output: the figure it reported as it opened, until readings of its own are followed.
    L = {};
    L.of = o.get();
    const double d = o->info.delay;
    L.est = std::isfinite(d) && d > 0 ? d : latRaw(*o);
    L.wall = wall;
    L.ac = ac;
  }
  if (wall < L.wall) return L.est;
  if (L.n == 0 || wall - L.ns[(L.n - 1) % latState::Keep] >= latGapNs) {
    const int i = L.n++ % latState::Keep;
    L.ns[i] = wall;
    L.v[i] = latRaw(*o);
  }
  double kept[latState::Keep];
  int m = 0;
  for (int k = 0; k < std::min(L.n, latState::Keep); k++) {
    const int i = (L.n - 1 - k) % latState::Keep;
    if (wall - L.ns[i] > latKeepNs) break;
    kept[m++] = L.v[i];
  }
  // Too few readings of late (a pause in the playing) say too little: the figure stands.
  if (m >= latLeast) {
    std::sort(kept, kept + m);
    const int cut = m / 5;
    double sum = 0;
    for (int k = cut; k < m - cut; k++) sum += kept[k];
    const double want = sum / (m - 2 * cut), most = latPace * std::max(0.0, ac - L.ac);
    L.est = std::clamp(want, L.est - most, L.est + most);
  }
  L.wall = wall;
  L.ac = ac;
  return L.est;
}

}  // namespace

double outLat() {
  const int64_t now = audio::wallNs();
  return latAt(now, acAt(now));
}

// The output's delay estimate moves with its callbacks as well: keys let go together end together
// only if the whole heard time of their one stamp is kept, not only its audio time.
double heardAt(int64_t wallNs) {
  thread_local int64_t lastWall = 0;
  thread_local double last = 0;
  if (wallNs != 0 && wallNs == lastWall) return last;
  const double ac = acAt(wallNs);
  last = ac - latAt(wallNs, ac) - pdcSecs();
  lastWall = wallNs;
  return last;
}

double heardNow() { return heardAt(audio::wallNs()); }

namespace {

heard of(const song::visEntry& e) {
  heard h;
  h.found = true;
  h.time = e.time;
  h.bar = e.bar;
  h.step = e.step;
  h.arrBar = e.arrBar;
  h.src = e.src;
  h.g = e.g;
  return h;
}

}  // namespace

heard heardStep(double x) {
  const song::visEntry* pick = nullptr;
  if (song::heardHas) {
    pick = &song::heardCur;
    // The current step may already be past x (the press was heard a step or two before the
    // painter popped the next one): the log holds the steps before it.
    if (pick->time > x) {
      for (size_t i = song::heardLog.size(); i-- > 0;) {
        const song::visEntry& e = song::heardLog[i];
        if (e.g > song::heardCur.g || e.src.size() != song::tracks.size() || e.time > x) continue;
        pick = &e;
        break;
      }
    }
  }
  for (const song::visEntry& e : song::visQueue) {
    if (e.time > x) break;
    pick = &e;
  }
  if (pick) return of(*pick);
  // A press just before the first step sounds belongs to that step.
  if (!song::visQueue.empty() && song::visQueue.front().time - x < 0.15) return of(song::visQueue.front());
  return {};
}

double barsFrom(int b, double q, double tol) {
  const double q0 = song::barQ(b);
  int i = 0;
  while (i < 65536) {
    double len = song::barQ(b + i + 1) - song::barQ(b + i);
    if (!((song::barQ(b + i + 1) - q0) + tol * len < q)) break;
    i++;
  }
  return song::barQ(b + i + 1) - q0;
}

int liveEdo(const song::Track& t) {
  if (t.grid) return 12;
  int i = song::indexOf(&t);
  if (i >= 0 && i == song::selTrack) {
    if (song::ClipP c = song::slotClip(t, song::selSlot)) return c->edo == 0 ? 12 : c->edo;
  }
  double e = base::mirror.clipEdo;
  return std::isfinite(e) && e >= 5 && e <= 1000 ? int(e) : 12;
}

bool loopRecOn() { return song::isPlaying && song::songMode && song::loopOn && song::loopB >= song::loopA; }

}  // namespace record
