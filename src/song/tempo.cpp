// The tempo map: the tempo lane, seconds between song positions, the typed tempo, lane polylines.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/jobs.h"
#include "base/toast.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/kit.h"

namespace song {


namespace {

// Ceiling on the loops that walk the lane a sixteenth at a time, so a huge range still ends.
constexpr int MaxPieces = 1 << 20;

// Integer division: 7/8 gives 14 steps, 1/32 gives 0 and is raised to 1, so callers can divide by
// the result.
int stepsIn(int bar) {
  Sig s = sigAt(bar);
  int n = 16 * s.num / s.den;
  return n < 1 ? 1 : n;
}

// Rounds down to the sixteenth grid: 1.3 becomes 1.25. The 1e-9 keeps a position a rounding error
// below a grid line from falling into the sixteenth before.
double sixteenthStart(double q) { return std::floor(4 * q + 1e-9) * 0.25; }

// Song position (quarters) past which the lane's tempo no longer changes.
double laneEndQ(const Lane& l) { return barPosQ(l.pts.back().t); }

}  // namespace

// A lane returned here has at least one point, which laneEndQ relies on when it reads the last
// one.
const Lane* tempoLane() {
  if (!songTrack) return nullptr;
  for (auto& l : songTrack->lanes)
    if (l.k == "tempo") return !l.pts.empty() && !l.over ? &l : nullptr;
  return nullptr;
}

// 0 maps to 60 bpm, 0.5 to 130 and 1 to 200.
double tempoOf(double v) { return std::min(200.0, std::max(60.0, 60 + 140 * v)); }

double safeBpm() {
  if (!std::isfinite(bpm)) return 140;
  // An outside clock may lead the song up to 400 bpm; the song's own tempo stops at 300.
  return std::clamp(bpm, 20.0, clockFollow ? 400.0 : 300.0);
}

double tempoAt(double x) {
  if (const Lane* l = tempoLane()) return tempoOf(valAt(l->pts, x));
  return safeBpm();
}

// Out-of-range tempos are clamped, not refused; false means only that v was not finite.
bool setBpm(double v) {
  if (!std::isfinite(v)) return false;
  v = std::round(std::clamp(v, 20.0, 300.0) * 100) / 100;
  if (clockFollow) {
    // The incoming clock leads: the tempo becomes the one to return to when it stops.
    if (hooks.clockRestore) hooks.clockRestore(v);
    return true;
  }
  baseBpm = v;
  // While the lane drives, bpm holds the lane's value, so the new tempo waits in baseBpm until
  // laneRelease.
  if (!laneDriving) bpm = v;
  return true;
}

void songStep() {
  const Lane* l = tempoLane();
  if (isPlaying && songMode && l && !clockFollow) {
    // Taken only on the first driven step: after that bpm is the lane's own value and would
    // overwrite the tempo to return to.
    if (!laneDriving) baseBpm = bpm;
    laneDriving = true;
    // Positions count in bars: step 4 of 16 in bar 2 is 2.25.
    bpm = tempoAt(arrBar + double(stepInBar) / stepsIn(arrBar));
    return;
  }
  laneRelease();
}

void laneRelease() {
  if (laneDriving && baseBpm > 0 && !clockFollow) bpm = baseBpm;
  laneDriving = false;
}

// Steps are scheduled ahead of the clock, so bpm can already belong to a later step; the position
// hook, when it answers, is preferred.
double liveBPM() {
  if (!songMode || !tempoLane() || clockFollow) return bpm;
  double pos = 0;
  if (hooks.songPos && hooks.songPos(pos)) return tempoAt(pos);
  return bpm;
}

std::string tempoText() {
  if (clockFollow) return "ext " + std::to_string(clockBpm);
  return numText(std::round(liveBPM() * 100) / 100) + " bpm";
}

// Returns the message to show, empty when there is none. A number out of range is still applied:
// 500 sets 300 and returns the range note.
std::string tempoTyped(const std::string& text) {
  if (clockFollow) return "the tempo follows the midi clock";
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  std::string s = trim(text);
  if (s.empty()) return "";
  if (s.size() > 2 && s.compare(s.size() - 3, 3, "bpm") == 0) s = trim(s.substr(0, s.size() - 3));
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing must reach the end of the text, so "128x" is refused; from_chars also accepts "inf"
  // and "nan", hence the finite check.
  bool ok = !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v) && v > 0;
  if (!ok) return "type a tempo, like 128 or 92.5";
  std::string note;
  if (v < 20 || v > 300) note = "the tempo goes from 20 to 300 bpm";
  setBpm(v);
  base::changeMark = true;
  return note;
}

void typeTempo(ui::El& el) {
  if (clockFollow) {
    base::notice("the tempo follows the midi clock");
    return;
  }
  double k = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  double x = el.ax / k, y = (el.ay + el.ak * el.R.H / 2) / k - 10;
  ui::showRename(
      numText(std::round(bpm * 100) / 100),
      [](bool commit, const std::string& text) {
        if (!commit || text.empty()) return;
        std::string note = tempoTyped(text);
        if (!note.empty()) base::notice(note);
      },
      x, y, std::max(72.0, el.R.W * el.ak / k));
}

double spqAt(double q) { return 60 / tempoAt(qBar(sixteenthStart(q))); }

double qSecsMap(bool useLane, double a, double b) {
  if (b < a) return -qSecsMap(useLane, b, a);
  const Lane* l = useLane ? tempoLane() : nullptr;
  if (!l) return 60 * (b - a) / safeBpm();
  // Past the last point the tempo is constant: the rest is one product.
  const double end = std::max(a, std::min(b, sixteenthStart(laneEndQ(*l)) + 0.25));
  double sum = 0;
  int n = 0;
  // The first piece may be partial: from 0.1 it runs to 0.25, then by whole sixteenths.
  while (a < end - 1e-9 && n++ < MaxPieces) {
    double e = std::min(end, sixteenthStart(a) + 0.25);
    sum += spqAt(a) * (e - a);
    a = e;
  }
  if (a < b - 1e-9) sum += spqAt(a) * (b - a);
  return sum;
}

double qSecs(double a, double b) {
  bool lane = isPlaying && songMode && tempoLane() && !clockFollow;
  return qSecsMap(lane, a, b);
}

// The inverse of qSecsMap for secs of zero or more, walking the same sixteenths.
double qAfterMap(bool useLane, double a, double secs) {
  const Lane* l = useLane ? tempoLane() : nullptr;
  if (!l) return a + safeBpm() * secs / 60;
  const double end = sixteenthStart(laneEndQ(*l)) + 0.25;
  for (int n = 0; n < MaxPieces && secs > 1e-9; n++) {
    double d = spqAt(a);
    if (a >= end) return a + secs / d;
    double e = sixteenthStart(a) + 0.25;
    // The remainder ends inside this sixteenth: at 120 bpm, 0.05 s left moves 0.1 quarters on.
    if ((e - a) * d >= secs) return a + secs / d;
    secs -= d * (e - a);
    a = e;
  }
  return a;
}

double stepSecs(int bar, int step) { return 15 / tempoAt(bar + double(step) / stepsIn(bar)); }

// Both bars are included; one 4/4 bar at 120 bpm is 16 steps of 0.125 s, so 2 s.
double songSecs(int first, int last) {
  first = std::clamp(first, 0, Bars - 1);
  last = std::clamp(last, 0, Bars - 1);
  double sum = 0;
  for (int b = first; b <= last; b++) {
    int s = stepsIn(b);
    for (int i = 0; i < s; i++) sum += stepSecs(b, i);
  }
  return sum;
}

std::string tempoMapSig() {
  const Lane* l = tempoLane();
  if (!l) return "";
  double x = 0;
  // The weighted sum alone lets opposite moves of two points cancel, so the exact point values
  // are hashed in as well.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  };
  int k = 1;
  for (auto& p : l->pts) {
    // Weighting by k makes the order of the points count.
    x += p.v * k * 3.14159 + 1.618 * p.t * k;
    if (p.h) x += k * 7.77;
    mix(&p.t, sizeof p.t);
    mix(&p.v, sizeof p.v);
    unsigned char hb = p.h ? 1 : 0;
    mix(&hb, 1);
    k++;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "map/%.12g/%zu/%016llx", x, l->pts.size(), (unsigned long long)h);
  return buf;
}

// Time runs along y and value along x; points are appended to out, which is not cleared.
void lanePath(std::vector<ptXY>& out, const std::vector<AutoPt>& pts, const std::function<double(double)>& xOf,
              const std::function<double(double)>& yOf, double top, double bottom) {
  if (pts.empty()) return;
  out.push_back({xOf(pts.front().v), top});
  for (size_t i = 0; i < pts.size(); i++) {
    // A held point keeps its value until the next one's time, so a corner is added there before
    // the jump.
    if (i > 0 && pts[i - 1].h) out.push_back({xOf(pts[i - 1].v), yOf(pts[i].t)});
    out.push_back({xOf(pts[i].v), yOf(pts[i].t)});
  }
  out.push_back({xOf(pts.back().v), bottom});
}

}  // namespace song
