// The edit record's beat and source-time mapping, warp marker operations, the clip's fade gain
// and the two edit entry points.
#include <algorithm>
#include <cmath>

#include "aclip/aclip.h"
#include "song/bars.h"
#include "song/transport.h"

namespace aclip {

namespace {

// Maps a clip's beats to seconds in its source and back, edits the warp markers that bend this
// mapping, and computes fade gain. With audio and at least two markers the mapping is linear
// between neighbours; otherwise it is one straight line through the trim, rate and tempo. The
// lookups binary-search the markers, so both source times and beats have to rise through the list.
// The edit entry points ask for new renders, then detach the selected channel's cursor.
double bpm() { return song::safeBpm(); }

bool hasAudio(const Clip& c) { return c.audio && c.audio->SampleRate > 0 && c.audio->Length() > 0; }

// Returns a reference in both cases, so a clip without an edit record shares one static empty
// list.
const std::vector<song::warpPt>& marks(const Clip& c) {
  static const std::vector<song::warpPt> none;
  return c.a ? c.a->warp : none;
}

double round4(double x) { return std::floor(x * 1e4 + 0.5) / 1e4; }

// The segment holding beat x: the first k that is the second-to-last index or whose next
// marker's beat is at least x (beats rise with the list, so a binary search finds it).
size_t segByBeat(const std::vector<song::warpPt>& w, double x) {
  // The first and last markers are left out of the search, so the result runs from 0 to size - 2
  // and k + 1 is a valid index. The list needs at least two markers. With beats 0, 4, 8, beat 4
  // gives segment 0 and beat 5 gives segment 1.
  auto it = std::lower_bound(w.begin() + 1, w.end() - 1, x, [](const song::warpPt& p, double v) { return p.b < v; });
  return size_t(it - w.begin()) - 1;
}

size_t segBySrc(const std::vector<song::warpPt>& w, double s) {
  auto it = std::lower_bound(w.begin() + 1, w.end() - 1, s, [](const song::warpPt& p, double v) { return p.s < v; });
  return size_t(it - w.begin()) - 1;
}

}  // namespace

bool warped(const Clip& c) { return hasAudio(c) && marks(c).size() >= 2; }

std::pair<bool, double> aSrcAt(const Clip& c, double x) {
  if (!hasAudio(c) || !std::isfinite(x)) return {false, 0};
  const auto& w = marks(c);
  if (w.size() >= 2) {
    if (x < w.front().b - 1e-9 || x > w.back().b + 1e-9) return {false, 0};
    size_t k = segByBeat(w, x);
    const auto &p = w[k], &n = w[k + 1];
    if (std::fabs(n.b - p.b) < 1e-9) return {true, p.s};
    // With markers at 1 s on beat 0 and 3 s on beat 4, beat 1 gives 1 + 2 * 1 / 4 = 1.5 s.
    return {true, p.s + (n.s - p.s) * (x - p.b) / (n.b - p.b)};
  }
  const aInfo a = song::aGet(c);
  if (x < 0) return {false, 0};
  double t = a.i + a.rate * x * 60 / bpm();
  if (t >= a.o) return {false, 0};
  // Mirrored after the trim test, so for a reversed clip the trim points count from the start of
  // the reversed audio.
  if (a.rev) t = a.dur - t;
  return {true, t};
}

// The inverse of aSrcAt but without its range checks: a time outside the markers or the trim is
// extrapolated along the nearest segment or the straight line.
double aBeatOf(const Clip& c, double s) {
  const auto& w = marks(c);
  if (hasAudio(c) && w.size() >= 2) {
    size_t k = segBySrc(w, s);
    const auto &p = w[k], &n = w[k + 1];
    if (std::fabs(n.s - p.s) < 1e-9) return p.b;
    return p.b + (n.b - p.b) * (s - p.s) / (n.s - p.s);
  }
  const aInfo a = song::aGet(c);
  return bpm() / 60 * ((a.rev ? a.dur - s : s) - a.i) / a.rate;
}

std::pair<double, double> aSpan(const Clip& c) {
  if (warped(c)) return {marks(c).front().b, marks(c).back().b};
  return {0, song::aGet(c).ln * bpm() / 60};
}

void warpStart(Clip& c) {
  if (!c.a) c.a = std::make_shared<AudioEdit>();
  if (warped(c)) return;
  const aInfo a = song::aGet(c);
  c.a->rev = false;
  // Two markers at the trim ends; a length of 2 s at 120 bpm puts the second on beat 4.
  c.a->warp = {{a.i, 0}, {a.o, a.ln * bpm() / 60}};
}

// Returns the marker's index, or -1 where the beat has no audio. A marker within 1 ms of the
// source time is returned instead of adding another.
int warpAdd(Clip& c, double x) {
  if (!hasAudio(c)) return -1;
  auto [found, t] = aSrcAt(c, x);
  if (!found) return -1;
  warpStart(c);
  auto& w = c.a->warp;
  for (size_t k = 0; k < w.size(); k++)
    if (std::fabs(w[k].s - t) <= 0.001) return int(k);
  w.push_back({t, x});
  std::stable_sort(w.begin(), w.end(), [](const song::warpPt& p, const song::warpPt& q) { return p.s < q.s; });
  for (size_t k = 0; k < w.size(); k++)
    if (w[k].s == t) return int(k);
  return -1;
}

// Moves only the beat and keeps the source time. The marker stays 1/64 beat from its neighbours,
// the first stops at beat 0 and the last has no upper limit. Between neighbours on beats 1 and 2,
// a move to 3 ends on 1.9844.
void warpMove(Clip& c, int k, double x) {
  if (!c.a || k < 0 || size_t(k) >= c.a->warp.size() || !std::isfinite(x)) return;
  auto& w = c.a->warp;
  const double lo = k == 0 ? 0 : w[size_t(k) - 1].b + 1.0 / 64;
  const double hi = size_t(k) + 1 < w.size() ? w[size_t(k) + 1].b - 1.0 / 64 : INFINITY;
  // Neighbours closer than 1/32 beat leave no room: the marker stays where it is.
  if (lo > hi) return;
  w[size_t(k)].b = round4(std::clamp(x, lo, hi));
}

void warpRemove(Clip& c, int k) {
  if (!c.a || k < 0 || size_t(k) >= c.a->warp.size()) return;
  auto& w = c.a->warp;
  w.erase(w.begin() + k);
  // One marker alone defines no segment, so the clip goes back to the straight mapping.
  if (w.size() < 2) w.clear();
}

double fadeGain(const Clip& c, const aInfo& a, double x, double s0, double s1) {
  const int fic = c.a ? c.a->fic : 0, foc = c.a ? c.a->foc : 0;
  const double l = 60 / bpm();
  double g = 1;
  if (a.fi > 0) {
    // Positions are in beats and fades in seconds: at 120 bpm, half a beat into a 1 s fade gives u
    // = 0.25. Where both fades overlap, their gains multiply.
    double u = (x - s0) * l / a.fi;
    if (u < 1) g = song::fadeCurve(fic, u);
  }
  if (a.fo > 0) {
    double v = (s1 - x) * l / a.fo;
    if (v < 1) g *= song::fadeCurve(foc, v);
  }
  return g;
}

song::ClipP selClip() {
  using namespace song;
  if (selTrack < 0 || size_t(selTrack) >= tracks.size() || !tracks[size_t(selTrack)]) return nullptr;
  return slotClip(*tracks[size_t(selTrack)], selSlot);
}

namespace {

// The selected channel's cursor lets go of the clip, so the next step starts it afresh.
void detach(const Clip& c) {
  using namespace song;
  if (selTrack < 0 || size_t(selTrack) >= tracks.size() || !tracks[size_t(selTrack)]) return;
  auto& cur = tracks[size_t(selTrack)]->cur;
  if (cur && cur->clip.get() == &c) cur->clip = nullptr;
}

}  // namespace

bool aEdit(const std::function<void(AudioEdit&, const aInfo&)>& f) {
  song::ClipP c = selClip();
  if (!c || !c->audio) return false;
  if (!c->a) c->a = std::make_shared<AudioEdit>();
  // The callback gets the record to change along with the values resolved before the change.
  f(*c->a, song::aGet(*c));
  if (song::hooks.stretchWarm) song::hooks.stretchWarm(*c);
  detach(*c);
  return true;
}

void audTouch(Clip& c) {
  warpWarm(c);
  detach(c);
}

}  // namespace aclip
