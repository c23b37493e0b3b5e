// Follow actions and the clip's extra saved keys.
#include "song/follow.h"

#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "song/bars.h"
#include "song/groove.h"
#include "song/transport.h"

namespace song {

namespace {
// Empty and "none" both mean no action.
bool set(const std::string& a) { return !a.empty() && a != "none"; }
// Halves go away from zero, so 2.5 gives 3. The clamp keeps the cast in range, and NaN or infinity
// gives 0.
int64_t roundAway(double x) { return std::isfinite(x) ? int64_t(std::llround(std::clamp(x, -1e15, 1e15))) : 0; }
}  // namespace

// With both actions "none", hasFollow stays false and nothing is saved until one is picked.
followT followDefault() { return followT{"linked", 1, 0, "none", "none", 100}; }

bool hasFollow(const Clip& c) { return c.fa && !c.fa->mode.empty() && (set(c.fa->a) || set(c.fa->b)); }

// Counts in sixteenths, four to each unit of c.q. Modes other than "end" and "linked", the empty
// one included, use the bars and beats fields.
int64_t followSteps(const Clip& c) {
  const followT f = c.fa ? *c.fa : followT{};
  if (f.mode == "end") {
    double a = c.q;
    if (c.audio) {
      // Trimmed seconds at the clip's playback rate (transposing plays faster or slower).
      double in = c.a ? c.a->in : 0, out = c.a && c.a->hasOut ? c.a->out : c.audio->Duration();
      // 4 s of audio with semi at 12 and st unset plays at rate 2 and lasts 2 s, which at 120 bpm
      // is 4 beats or 16 steps.
      double rate = c.a && !c.a->st ? std::pow(2.0, c.a->semi / 12) : 1;
      a = std::min(a, std::max(0.0, out - in) / rate * bpm / 60);
    } else {
      double last = 0;
      for (auto& n : c.notes)
        if (n.m == 0) last = std::max(last, n.t + n.d);
      // With no note whose m is 0, the full clip length stands.
      if (last > 0) a = std::min(a, last);
    }
    // The small subtraction stops a rounding error from adding a step: 16.0000001 stays 16, while
    // 15.6 still goes up to 16.
    double s = std::ceil(4 * a - 0.000001);
    return std::isfinite(s) ? std::max<int64_t>(1, int64_t(std::clamp(s, 1.0, 1e15))) : 1;
  }
  if (f.mode == "linked") return roundAway(4 * c.q);
  // In 3/4, 2 bars and 1 beat give 4 + 24 = 28 steps.
  return roundAway(f.beats * 16 / songDen + f.bars * 16.0 * songNum / songDen);
}

// In song mode with signature changes, "time" is summed bar by bar from the bar noted at launch.
// Two bars from a 4/4 bar followed by a 3/4 bar give 16 + 12 = 28 steps. Other cases use
// followSteps.
int64_t followDue(const Launched& l, const Clip& c) {
  if (songMode && l.at && c.fa && c.fa->mode == "time" && !sigMarks.empty()) {
    double bars = std::clamp(c.fa->bars, 0.0, 64.0);
    int whole = int(bars);
    double sum = 0;
    int bar = l.bar;
    for (int i = 0; i < whole; i++, bar++) {
      Sig s = sigAt(bar);
      sum += 16 * s.num / std::max(1, s.den);
    }
    Sig s = sigAt(bar);
    // A fraction of a bar and the beats are measured in the signature of the bar after the whole
    // ones.
    sum += (16 * s.num / std::max(1, s.den)) * (bars - whole) + (16.0 / s.den) * c.fa->beats;
    return roundAway(sum);
  }
  return followSteps(c);
}

// The run reaches from c both ways to the nearest empty slot or the end of the column. Neighbours
// wrap inside it.
int followPick(const Track& t, int c, const std::string& action) {
  auto& sl = t.slots;
  auto filled = [&](int i) { return i >= 0 && size_t(i) < sl.size() && sl[size_t(i)]; };
  int first = c, last = c;
  while (filled(first - 1)) first--;
  while (filled(last + 1)) last++;
  // With three slots, 0.5 gives trunc(1.5) = 1, the middle one. The tiny subtraction keeps a
  // product that reaches 3 from picking past the run; trunc still turns a slightly negative value
  // into 0.
  if (action == "any") return first + int(std::trunc((last - first + 1) * sng.followRandom() - 0.000000001));
  if (action == "other") {
    if (first == last) return c;
    // Draws from one slot fewer, then steps over c. In a run 2 to 5 with c = 3, a draw of 3
    // becomes 4 and 4 becomes 5.
    int k = first + int(std::trunc((last - first) * sng.followRandom() - 0.000000001));
    return k >= c ? k + 1 : k;
  }
  if (action == "last") return last;
  if (action == "next") return last >= c + 1 ? c + 1 : first;
  if (action == "previous") return c - 1 >= first ? c - 1 : last;
  if (action == "first") return first;
  if (action == "again") return c;
  if (action == "stop") return -2;
  return -1;
}

// Must run on each step: both the launch and the due time are matched by equality, so a skipped
// step would miss them.
void followStep() {
  for (auto& tp : tracks) {
    Track& ch = *tp;
    if (!ch.launched) continue;
    Launched& l = *ch.launched;
    // Notes the bar where the clip really starts, which followDue needs to walk the signatures.
    if (!l.at && globalStep == l.start) {
      l.bar = arrBar;
      l.st = stepInBar;
      l.at = true;
    }
    // A channel with something queued takes no follow action.
    if (ch.queued != -1) continue;
    if (l.slot < 0 || size_t(l.slot) >= ch.slots.size()) continue;
    const ClipP& clip = ch.slots[size_t(l.slot)];
    if (!clip || !hasFollow(*clip)) continue;
    int64_t n = followDue(l, *clip);
    if (n <= 0 || globalStep - l.start != n) continue;
    double r = sng.followRandom();
    // With pa at 70, a draw of 0.5 picks a (70 > 50) and 0.8 picks b. At 0, b is picked for any
    // draw from 0 up.
    const std::string& act = clip->fa->pa > 100 * r ? clip->fa->a : clip->fa->b;
    int target = followPick(ch, l.slot, act);
    if (target == -2) {
      ch.launched.reset();
      ch.stopped = true;
    } else if (target >= 0 && size_t(target) < ch.slots.size() && ch.slots[size_t(target)]) {
      // A new record restarts the count from this step, also when "again" picks the same slot.
      Launched nl;
      nl.slot = target;
      nl.start = globalStep;
      ch.launched = nl;
      ch.stopped = false;
    }
  }
}

base::Value followJSON(const Clip& c) {
  if (!hasFollow(c)) return base::Undef{};
  auto o = base::newObj();
  o->Set("t", c.fa->mode);
  o->Set("bars", c.fa->bars);
  o->Set("beats", c.fa->beats);
  o->Set("a", c.fa->a);
  o->Set("b", c.fa->b);
  o->Set("p", c.fa->pa);
  return o;
}

// Without an "fa" record the clip keeps what it has. Unknown modes become "linked"; missing or
// non-finite numbers take their defaults.
void followFrom(Clip& c, const base::Obj& clipObj) {
  auto [rec, ok] = clipObj.Rec("fa");
  if (!ok) return;
  const auto& o = rec;  // a plain name: lambdas below capture it
  followT f;
  auto [m, mOk] = o->Str("t");
  f.mode = mOk && (m == "time" || m == "linked" || m == "end") ? m : "linked";
  auto num = [&](const char* k, double def) {
    auto [x, has] = o->Num(k);
    return has && std::isfinite(x) ? x : def;
  };
  // A file's bar count drives a loop over bars: it is held to what the dialog can set.
  f.bars = std::clamp(num("bars", 0), 0.0, 64.0);
  // The limit comes from songNum, so the song's signature has to be set before its clips are read.
  f.beats = std::clamp(num("beats", 0), 0.0, double(std::max(0, songNum - 1)));
  auto txt = [&](const char* k) {
    auto [x, has] = o->Str(k);
    return has ? x : std::string("none");
  };
  f.a = txt("a");
  f.b = txt("b");
  f.pa = std::clamp(num("p", 100), 0.0, 100.0);
  c.fa = std::make_shared<followT>(f);
}

void clipExtra(const Clip& c, base::Obj& out) {
  out.Set("fa", followJSON(c));
  if (grooveOf(c)) {
    auto gv = base::newObj();
    gv->Set("id", c.gv.id);
    gv->Set("t", c.gv.t);
    gv->Set("v", c.gv.v);
    out.Set("gv", base::Value(gv));
  } else {
    out.Set("gv", base::Undef{});
  }
}

void clipExtraFrom(Clip& c, const base::Obj& clipObj) {
  followFrom(c, clipObj);
  grooveUseFrom(c, clipObj);
}

std::string barsBeats(double bars, double beats) {
  std::string s;
  if (bars > 0) {
    int64_t b = int64_t(std::min(bars, 1e15));
    s = std::to_string(b) + " bar" + (b == 1 ? "" : "s");
  }
  if (beats > 0) {
    int64_t b = int64_t(std::min(beats, 1e15));
    s += (s.empty() ? "" : " ") + std::to_string(b) + " beat" + (b == 1 ? "" : "s");
  }
  return s.empty() ? "0 beats" : s;
}

namespace {
struct split {
  int64_t bars, beats, rest;
};
// Uses the song's own signature. In 4/4, 23 steps split into 1 bar, 1 beat and 3 left over. The
// minimum of 1 keeps both divisors above zero.
split splitSteps(int64_t n) {
  int64_t spb = std::max<int64_t>(1, 16 * songNum / std::max(1, songDen));
  int64_t beat = std::max<int64_t>(1, 16 / std::max(1, songDen));
  split s{};
  s.bars = n / spb;
  s.beats = (n - s.bars * spb) / beat;
  s.rest = n - s.bars * spb - s.beats * beat;
  return s;
}
}  // namespace

std::string followTimeText(const Clip& c) {
  split s = splitSteps(followSteps(c));
  std::string t = barsBeats(double(s.bars), double(s.beats));
  if (s.rest > 0) t += " " + std::to_string(s.rest) + "/16";
  return t;
}

// Actions with no chance of being picked are left out. For a "next" at 70 and b "stop" after one
// bar it reads "after 1 bar: next 70%, stop 30%".
std::string followLine(const Clip& c) {
  if (!hasFollow(c)) return "no follow action. pick action a or b";
  split s = splitSteps(followSteps(c));
  std::string t = "after " + barsBeats(double(s.bars), double(s.beats)) + ": ";
  const followT& f = *c.fa;
  bool wroteA = false;
  if (set(f.a) && f.pa > 0) {
    t += f.a + " " + std::to_string(std::lround(f.pa)) + "%";
    wroteA = true;
  }
  if (set(f.b) && f.pa < 100) t += std::string(wroteA ? ", " : "") + f.b + " " + std::to_string(std::lround(100 - f.pa)) + "%";
  return t;
}

void followNormalise(followT& f) {
  f.bars = std::clamp(std::round(std::isfinite(f.bars) ? f.bars : 0), 0.0, 64.0);
  f.beats = std::clamp(std::round(std::isfinite(f.beats) ? f.beats : 0), 0.0, double(std::max(0, songNum - 1)));
  // A time of zero would never fire, since followStep ignores counts below 1.
  if (f.bars == 0 && f.beats == 0) f.beats = 1;
  f.pa = std::clamp(std::round(std::isfinite(f.pa) ? f.pa : 100), 0.0, 100.0);
}

}  // namespace song
