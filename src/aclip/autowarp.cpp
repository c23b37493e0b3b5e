// Automatic warp: the clip's onsets folded to the song tempo, a downbeat, one marker per beat
// that has a hit near it, and the clip length in whole bars.
#include <algorithm>
#include <cmath>

#include "aclip/aclip.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "stretch/stretch.h"

namespace aclip {

namespace {

// The strongest onset within r of t (the first on ties, strength above 0), or -1.
int strongest(const stretch::onsetList& o, double t, double r) {
  auto lo = std::lower_bound(o.t.begin(), o.t.end(), t - r);
  int best = -1;
  for (auto it = lo; it != o.t.end() && *it <= t + r; ++it) {
    size_t k = size_t(it - o.t.begin());
    if (std::fabs(*it - t) > r || !(o.s[k] > 0)) continue;
    if (best < 0 || o.s[k] > o.s[size_t(best)]) best = int(k);
  }
  return best;
}

// The time of the first sample louder than -60 dB on any channel; the length when none is.
double firstSound(const wa::AudioBuffer& b) {
  size_t first = size_t(b.Length());
  for (const auto& ch : b.Ch)
    for (size_t j = 0; j < std::min(first, ch.size()); j++)
      if (std::fabs(ch[j]) > 1e-3f) {
        first = j;
        break;
      }
  return double(first) / b.SampleRate;
}

// The frame where the hit found at t starts. The detector's hops are 256 frames and its windows
// 512, so it names the hop whose window first takes in the attack: 5 to 11 ms before the attack
// at 48 kHz. A marker there played every hit but a loop's first (which sits on the audio's first
// frame) that much late, a flam on each pass's downbeat. The attack is where a short window's
// first-difference energy rises most against the window before it.
double attackAt(const wa::AudioBuffer& b, double t) {
  const double R = b.SampleRate;
  const int64_t L = b.Length(), w = std::max<int64_t>(16, int64_t(std::llround(R / 750)));
  const int64_t c = int64_t(std::llround(t * R));
  const int64_t lo = std::max<int64_t>(w + 1, c - int64_t(R / 200)), hi = std::min<int64_t>(L - w, c + int64_t(R / 60));
  if (lo >= hi) return t;
  // Prefix sums of the energy, so each candidate costs two look-ups.
  std::vector<double> pre(size_t(hi + w - (lo - w - 1) + 1), 0.0);
  const int64_t base = lo - w - 1;
  for (int64_t j = base + 1; j < hi + w; j++) {
    double e = 0;
    for (const auto& ch : b.Ch) {
      if (j >= int64_t(ch.size())) continue;
      const double d = double(ch[size_t(j)]) - double(ch[size_t(j - 1)]);
      if (std::isfinite(d)) e += d * d;
    }
    pre[size_t(j - base)] = pre[size_t(j - base - 1)] + e;
  }
  auto sum = [&](int64_t a, int64_t z) { return pre[size_t(z - 1 - base)] - pre[size_t(a - 1 - base)]; };
  int64_t best = -1;
  double top = 0;
  for (int64_t j = lo; j < hi; j++) {
    const double rise = sum(j, j + w) - sum(j - w, j);
    if (rise > top) top = rise, best = j;
  }
  return best < 0 ? t : double(best) / R;
}

}  // namespace

double clipQpb(const Clip& c) {
  using namespace song;
  for (size_t i = 0; i < tracks.size() && i < places.size(); i++) {
    if (!tracks[i]) continue;
    for (auto& p : places[i])
      if (p && slotClip(*tracks[i], p->slot).get() == &c) return sigAt(p->bar).qpb;
  }
  return songDen > 0 ? 4.0 * songNum / songDen : 4;
}

std::vector<song::warpPt> autoMarks(const stretch::onsetList& o, double D, double bpm, double heard) {
  std::vector<song::warpPt> w;
  if (!(o.period > 0) || o.t.size() < 2 || !(D > 0) || !(bpm > 0)) return w;
  double P = o.period;
  const double T = 60 / bpm;
  while (P > std::sqrt(2.0) * T) P /= 2;
  while (P < T / std::sqrt(2.0)) P *= 2;
  // The downbeat: of the onsets in the first two periods, the one whose later beats line up with
  // the strongest hits.
  double t1 = o.t[0], bestScore = -INFINITY;
  for (size_t i = 0; i < o.t.size() && o.t[i] <= o.t[0] + 2 * P; i++) {
    double score = o.s[i];
    for (int64_t k = 1; o.t[i] + double(k) * P < D; k++) {
      int j = strongest(o, o.t[i] + double(k) * P, 0.1 * P);
      if (j >= 0) score += o.s[size_t(j)];
    }
    if (score > bestScore) bestScore = score, t1 = o.t[i];
  }
  w.push_back({t1, 0});
  // One marker per beat with a hit near where it is due; a gap keeps the later beats' numbers.
  for (int64_t n = 1;; n++) {
    const song::warpPt last = w.back();
    const double tau = last.s + P * (double(n) - last.b);
    if (tau >= D - 0.1 * P) break;
    int j = strongest(o, tau, 0.2 * P);
    if (j >= 0 && o.t[size_t(j)] > last.s + 0.25 * P) w.push_back({o.t[size_t(j)], double(n)});
  }
  const song::warpPt last = w.back();
  if (D - last.s > 0.01) w.push_back({D, std::floor((last.b + (D - last.s) / P) * 1e4 + 0.5) / 1e4});
  // The beats before the downbeat keep their audio: a hit due a whole number of beats earlier
  // gets its marker, and sound of a beat or more before the first marker (a loop's first hit at
  // its very first frame, which the detector cannot see) gets whole beats of its own. Beats then
  // count from the first marker, so no sound of the clip lies before its start; silence before
  // the first hit stays out, as the first hit starts the bar.
  for (int64_t n = 1;; n++) {
    const song::warpPt first = w.front();
    const double tau = first.s - P * (double(n) + first.b);
    if (tau < -0.25 * P) break;
    int j = strongest(o, tau, 0.2 * P);
    if (j >= 0 && o.t[size_t(j)] < first.s - 0.25 * P) w.insert(w.begin(), {o.t[size_t(j)], -double(n)});
  }
  if (const double k = std::floor((w.front().s - std::max(0.0, heard)) / P + 0.25); k >= 1)
    w.insert(w.begin(), {std::max(0.0, w.front().s - k * P), w.front().b - k});
  if (const double b0 = w.front().b; b0 != 0)
    for (auto& m : w) m.b -= b0;
  return w;
}

bool autoWarp(Clip& c) {
  if (!c.audio || !(c.audio->SampleRate > 0) || c.audio->Length() <= 0) return false;
  const double D = double(c.audio->Length()) / c.audio->SampleRate;
  auto o = stretch::onsets(c.audio->Ch, c.audio->SampleRate);
  // Markers go on the attacks, not on the detector's hops; one that would pass a neighbour stays.
  for (size_t k = 0; k < o.t.size(); k++) {
    const double a = attackAt(*c.audio, o.t[k]);
    if ((k == 0 || a > o.t[k - 1]) && (k + 1 == o.t.size() || a < o.t[k + 1])) o.t[k] = a;
  }
  auto w = autoMarks(o, D, song::safeBpm(), firstSound(*c.audio));
  if (w.size() < 2) return false;
  if (!c.a) c.a = std::make_shared<AudioEdit>();
  c.a->warp = std::move(w);
  c.a->fit = c.a->rev = false;
  c.q = warpLen(c.a->warp.back().b, clipQpb(c));
  return true;
}

double warpLen(double lastBeat, double Q) {
  if (!(Q > 0)) Q = 4;
  return std::max(Q, std::ceil((lastBeat - 0.1) / Q) * Q);
}

}  // namespace aclip
