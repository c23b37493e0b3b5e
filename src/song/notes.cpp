// The note player of one step: chance, repeats, mute, swing or groove, sustain and tuning.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "base/random.h"
#include "base/settings.h"
#include "devices/devices.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/transport.h"

namespace song {


namespace {
// Plays the notes that start within one sixteenth of a clip. playStepNotes filters them by mute,
// live notes and chance, works out start and end in seconds, and triggers the instrument once per
// repeat. While it runs, stepEdo holds the clip's tuning, which inEdo then reports ahead of any
// other source. songDraw and seedSongDraws share one generator, so reseeding it repeats the draws.
std::mt19937_64& drawGen() {
  static std::mt19937_64 g{uint64_t(base::rndInt(int64_t(1) << 62))};
  return g;
}
}  // namespace

// The top 53 bits fit a double exactly, so the result is at least 0 and below 1.
double songDraw() { return double(drawGen()() >> 11) * 0x1.0p-53; }
void seedSongDraws(uint64_t seed) { drawGen().seed(seed); }

namespace {

// fmod keeps the sign, so -3 gives -1 and needs the fabs.
bool odd(double k) { return std::fabs(std::fmod(k, 2.0)) == 1.0; }

}  // namespace

void playStepNotes(const devices::InstP& head, const Clip& clip, bool oddStep, double s0, double T, double spq,
                   double swingSecs) {
  stepEdo = clip.edo > 0 ? clip.edo : 12;
  // The destructor clears stepEdo on every way out, the early return included.
  struct Back {
    ~Back() { stepEdo = 0; }
  } back;
  if (!head || !head->trigger) return;

  const grooveT* groove = grooveOf(clip);
  // A groove replaces swing; the two are not added.
  if (groove) swingSecs = 0;
  const ClipAuto* sus = nullptr;
  for (auto& a : clip.autos)
    if (a.k == "sustain" && !a.pts.empty()) {
      sus = &a;
      break;
    }
  auto timeOf = [&](double u) {
    // Counts sixteenths from s0, so an odd k flips the step's parity. From an even step, an end
    // one sixteenth later falls on an odd step and gets the swing delay.
    double k = std::floor((u - s0) * 4 + 0.000001);
    bool swung = odd(k) != oddStep;
    return T + (u - s0) * spq + (swung ? swingSecs : 0);
  };

  for (const Note& n : clip.notes) {
    // The same tolerance at both edges puts a note at 0.25 into the step from 0.25, not also into
    // the one from 0.
    if (!(s0 - 0.000001 <= n.t && playFrom - 0.000001 <= n.t && n.t < s0 + 0.25 - 0.000001 && n.t < clip.q)) continue;
    if (n.m > 0) continue;
    // A damaged note would hand the instrument times or pitches it cannot use.
    if (!std::isfinite(n.d) || !std::isfinite(n.n) || !std::isfinite(n.v)) continue;
    double start = T + std::max(0.0, n.t - s0) * spq + (oddStep ? swingSecs : 0);
    if (auto it = n.id ? liveNoteEnd.find(n.id) : liveNoteEnd.end(); it != liveNoteEnd.end()) {
      if (it->second >= start) continue;
      liveNoteEnd.erase(it);
    }
    double p = n.p > 0 && n.p < 1 ? n.p : 1;
    if (p < 1 && !(sng.chanceDraw() < p)) continue;
    // A repeat value of 2.6 plays 3 times; anything below 2 plays once.
    int count = !(n.r >= 2) ? 1 : int(std::min(8.0, std::round(n.r)));
    double u = n.t + n.d;
    double v = sus && hooks.exprSusEnd ? hooks.exprSusEnd(*sus, u, clip.q) : u;
    double end = timeOf(v > u ? v : u) - 0.000001;
    double vel = n.v;
    if (groove) {
      grooveHit h = grooveNote(clip, *groove, n, start, end, T, 0.25 * spq);
      start = h.start;
      end = h.end;
      vel = h.vel;
    }
    double piece = (n.d / count) * spq;
    for (int j = 0; j < count; j++) {
      double sj = start + j * piece;
      // The last repeat runs to the note's real end, which sustain, swing or groove may have
      // moved, and lasts at least 2 ms.
      double dur = j < count - 1 ? piece : std::max(0.002, end - sj);
      head->trigger(n.n, vel, sj, dur);
    }
  }
}

void setChance(Note& n, double x) {
  if (!(x == x)) return;
  double c = std::round(std::clamp(x, 0.05, 1.0) * 100) / 100;
  // A full chance is stored as 0, which playStepNotes reads as always.
  n.p = c >= 1 ? 0 : c;
}

int inEdo(const Track& t) {
  if (stepEdo > 0) return stepEdo;
  if (t.grid) return 12;
  if (indexOf(&t) == selTrack)
    if (ClipP c = slotClip(t, selSlot)) return c->edo > 0 ? c->edo : 12;
  return edoSetting();
}

int edoSetting() {
  if (base::settings) {
    const base::Value* v = base::settings->find("clipEdo");
    if (auto e = v ? numOf(*v) : std::nullopt; e && *e >= 5 && *e <= 1000) return int(*e);
  }
  return 12;
}

std::string edoName(int e, double x) {
  if (!std::isfinite(x) || std::fabs(x) > 1e6) return "";
  static const char* names[] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  if (e <= 0) e = 12;
  if (e == 12) {
    long c = std::lround(x);
    long m = ((c % 12) + 12) % 12;
    std::string s = names[m];
    if (s.size() == 1) s += "-";
    s += std::to_string(long(std::floor(double(c) / 12)) - 1);
    if (std::fabs(x - double(c)) > 0.001) s += "~";
    return s;
  }
  // Steps count from pitch 60 in octave 4. In 19 steps, pitch 67 gives 11.08, so "4:11", and a "~"
  // since that step lies at 66.9474.
  long c = std::lround(e * (x - 60) / 12);
  long oct = long(std::floor(double(c) / e)) + 4;
  long st = ((c % e) + e) % e;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", oct, st);
  std::string s = buf;
  double back = std::round((60 + 12.0 * double(c) / e) * 10000) / 10000;
  if (std::fabs(back - x) > 0.001) s += "~";
  return s;
}

}  // namespace song
