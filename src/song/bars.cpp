// Bars, time signatures and locator marks: the bar-start table and the "songMap" project object.
#include "song/bars.h"

#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "song/hooks.h"
#include "song/transport.h"

namespace song {

// The names in bars.h are references into this one object, so assigning a fresh value to it resets
// the fields and keeps those references valid.
timelineStateT tline;
int sigVersion = 0;

const std::vector<std::pair<int, int>> sigChoices = {
    {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {3, 8},
    {5, 8}, {6, 8}, {7, 8}, {9, 8}, {12, 8}, {5, 16}, {7, 16},
};

namespace {

// The table holds the starts of bars 0 to 105; positions past it are extrapolated with the
// signature at bar 105.
constexpr int TableBars = 106;
// Loaded numerators beyond this would overflow the step arithmetic of a bar.
constexpr int MaxNum = 256;

// The bar starts together with the values they were built from; barTab rebuilds when one of these
// differs.
struct tableT {
  bool ok = false;
  int num = 0, den = 0, ver = -1;
  std::vector<double> q;
} table;

// A number truncated toward zero when it lies in lo..hi; nothing otherwise (also not a number).
std::optional<int> truncIn(double x, double lo, double hi) {
  // Tested before the conversion because a huge double does not fit an int, and negated so that
  // NaN fails too. The margin of one lets 256.7 through to become 256, while 0.9 with lo 1 becomes
  // 0 and is refused below.
  if (!(x >= lo - 1 && x <= hi + 1)) return std::nullopt;
  double t = std::trunc(x);
  if (t < lo || t > hi) return std::nullopt;
  return int(t);
}

// floor(x) as a bar index, limited far outside the arrangement so it stays an int.
int floorBar(double x) {
  // Clamping would let NaN through, and converting it to int is undefined.
  if (!(x == x)) return 0;
  return int(std::clamp(std::floor(x), -1e6, 1e6));
}

void markEdit() { base::changeMark = true; }

}  // namespace

bool denOK(int den) { return den == 2 || den == 4 || den == 8 || den == 16; }

// Needs sigMarks in ascending bar order, as sigClean leaves them. With a 4/4 song and a 3/4 mark
// at bar 4, bar 3 gives 4/4 and bar 4 onward gives 3/4.
Sig sigAt(int bar) {
  int num = songNum, den = songDen;
  for (auto& m : sigMarks) {
    if (m.bar > bar) break;
    num = m.num;
    den = m.den;
  }
  return sigOf(num, den);
}

const std::vector<double>& barTab() {
  // A changed song signature is noticed by value, but changed marks only through sigVersion, so
  // code that edits sigMarks must end with sigClean.
  if (table.ok && table.num == songNum && table.den == songDen && table.ver == sigVersion) return table.q;
  table.ok = true;
  table.num = songNum;
  table.den = songDen;
  table.ver = sigVersion;
  table.q.assign(TableBars, 0);
  for (int i = 1; i < TableBars; i++) table.q[size_t(i)] = table.q[size_t(i - 1)] + sigAt(i - 1).qpb;
  return table.q;
}

double barQ(int bar) {
  const auto& t = barTab();
  // Bars before the song run back from 0 at one fixed length, the same one qBar divides by, so the
  // two stay inverse there.
  if (bar < 0) return bar * SIG().qpb;
  if (bar < TableBars) return t[size_t(bar)];
  return t[TableBars - 1] + double(bar - (TableBars - 1)) * sigAt(TableBars - 1).qpb;
}

double barPosQ(double x) {
  int b = floorBar(x);
  return barQ(b) + (x - b) * sigAt(b).qpb;
}

// The inverse of barPosQ. In plain 4/4 the search for q = 10 stops at the first start above it, 12
// (bar 3), so the result is 2 + (10 - 8) / 4 = 2.5.
double qBar(double q) {
  const auto& t = barTab();
  const double last = t[TableBars - 1];
  auto beyond = [&] { return (TableBars - 1) + (q - last) / sigAt(TableBars - 1).qpb; };
  if (q <= 0) return q / SIG().qpb;
  if (q >= last) return beyond();
  int lo = 0, hi = TableBars;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    // The tolerance puts a position that rounding left a hair under a bar start into that bar.
    if (q + 1e-9 < t[size_t(mid)])
      hi = mid;
    else
      lo = mid + 1;
  }
  // Just below the last bar start: measured from it, like every other bar start.
  if (lo >= TableBars) return beyond();
  int i = lo - 1;
  return i + (q - t[size_t(i)]) / (t[size_t(lo)] - t[size_t(i)]);
}

double qAtY(double y) { return barPosQ(std::max(0.0, (y - 4) / 28)); }

double laneSnap(double x) {
  int b = floorBar(x);
  Sig s = sigAt(b);
  // Sixteenths in this bar: 12 for 3/4, 14 for 7/8. In 3/4, x = 2.3 gives floor(3.6 + 0.5) = 4,
  // hence 2 + 4/12; the last half step rounds up to the next bar.
  int steps = 16 * s.num / s.den;
  if (steps < 1) steps = 1;
  return b + std::floor(steps * (x - b) + 0.5) / steps;
}

std::string posStr(int bar, int step) {
  int den = songMode ? sigAt(bar).den : songDen;
  // Sixteenths per beat. With denominator 8 this is 2, so bar 2, step 5 reads "3.3.2".
  int k = den > 0 ? 16 / den : 1;
  if (k < 1) k = 1;
  if (step < 0) step = 0;
  return std::to_string(bar + 1) + "." + std::to_string(step / k + 1) + "." + std::to_string(step % k + 1);
}

std::string setSig(int num, int den) {
  if (!denOK(den)) return "the denominator must be 2, 4, 8 or 16";
  if (num < 1) num = 1;
  // A numerator out of range is clamped here, whereas setSigMark refuses it.
  if (num > 2 * den) num = 2 * den;
  if (num == songNum && den == songDen) return "";
  // The old bar length, taken before songNum and songDen change, since the clips' bar counts are
  // derived from it.
  const double L = 4.0 * songNum / songDen;
  for (auto& t : tracks) {
    if (!t) continue;
    // Counts the clip's old bars, rounded up and at least one, then gives it as many new ones: 8
    // quarters in 4/4 are 2 bars, which become 6 quarters in 3/4. The 1e-6 stops a rounding error
    // from adding a bar.
    for (auto& c : t->slots)
      if (c) c->q = num * std::max(1.0, std::ceil(c->q / L - 1e-6)) * 4 / den;
  }
  songNum = num;
  songDen = den;
  // Every clip changed length: the undo history must see it.
  markEdit();
  return "";
}

std::string setSigMark(int bar, int num, int den) {
  // Marks start at bar 1; the signature of bar 0 is the song's own.
  if (bar < 1) return setSig(num, den);
  if (!denOK(den)) return "the denominator must be 2, 4, 8 or 16";
  if (num < 1 || num > MaxNum) return "the numerator must be 1 to " + std::to_string(MaxNum);
  sigMarks.erase(std::remove_if(sigMarks.begin(), sigMarks.end(), [bar](const sigMark& m) { return m.bar == bar; }),
                 sigMarks.end());
  sigMarks.push_back({bar, num, den});
  // Also drops the new mark if it only repeats the signature already in force, so choosing that
  // one removes the change.
  sigClean();
  return "";
}

void delSigMark(int bar) {
  sigMarks.erase(std::remove_if(sigMarks.begin(), sigMarks.end(), [bar](const sigMark& m) { return m.bar == bar; }),
                 sigMarks.end());
  sigClean();
}

// Leaves the marks ascending, one per bar, each a real change of signature. The sort is stable so
// that, of several marks at a bar, the one added last wins.
void sigClean() {
  std::stable_sort(sigMarks.begin(), sigMarks.end(), [](const sigMark& a, const sigMark& b) { return a.bar < b.bar; });
  std::vector<sigMark> out;
  out.reserve(sigMarks.size());
  // The signature in force before the bar of the last kept mark, so that a later mark at the
  // same bar that restores it removes the change instead of keeping a redundant mark.
  std::pair<int, int> before{songNum, songDen}, run{songNum, songDen};
  for (auto& m : sigMarks) {
    if (m.bar < 1 || m.bar > Bars - 1) continue;
    std::pair<int, int> s{m.num, m.den};
    if (!out.empty() && out.back().bar == m.bar) {
      if (s == before) {
        out.pop_back();
        run = before;
      } else {
        out.back() = m;
        run = s;
      }
      continue;
    }
    if (s == run) continue;
    before = run;
    out.push_back(m);
    run = s;
  }
  sigMarks = std::move(out);
  // Makes barTab rebuild on its next call.
  sigVersion++;
  markEdit();
}

std::string barStartText(int bar) {
  std::string s = std::to_string(bar + 1);
  s += ".1.1";
  return s;
}

std::string sigText(int num, int den) { return std::to_string(num) + "/" + std::to_string(den); }

std::vector<sigItem> sigItems(int bar) {
  Sig cur = sigAt(bar);
  std::vector<sigItem> out;
  out.reserve(sigChoices.size());
  for (auto [n, d] : sigChoices) out.push_back({sigText(n, d), n == cur.num && d == cur.den, n, d});
  return out;
}

void markClean() {
  std::stable_sort(locMarks.begin(), locMarks.end(),
                   [](const locMarkP& a, const locMarkP& b) { return a->bar < b->bar; });
  std::vector<locMarkP> out;
  for (auto& m : locMarks) {
    if (!m || m->bar < 0 || m->bar > Bars - 1) continue;
    // The first mark added at a bar wins, unlike signature marks, where the last does.
    if (!out.empty() && out.back()->bar == m->bar) continue;
    out.push_back(m);
  }
  locMarks = std::move(out);
  markEdit();
}

std::string markFree() {
  // Takes the lowest free number, so a gap left by a deleted mark is filled again.
  for (int k = 1;; k++) {
    std::string n = "marker " + std::to_string(k);
    bool used = false;
    for (auto& m : locMarks)
      if (m && m->name == n) used = true;
    if (!used) return n;
  }
}

int markTarget(int dir) {
  // During playback a pending jump counts as the current place, so repeated jumps step onward from
  // its target.
  int ref = isPlaying ? (jumpBar >= 0 ? jumpBar : heardBar) : startBar;
  int found = -1;
  if (dir < 0) {
    // Relies on ascending order: the last match is the nearest mark before ref. A mark at ref
    // itself is skipped in both directions.
    for (auto& m : locMarks)
      if (m && m->bar < ref) found = m->bar;
  } else if (dir > 0) {
    for (auto& m : locMarks)
      if (m && m->bar > ref) return m->bar;
  }
  return found;
}

void markJump(int dir) {
  int bar = markTarget(dir);
  if (bar < 0) return;
  if (isPlaying) {
    resumeAt(bar);
  } else {
    startBar = bar;
    posText = barStartText(bar);
  }
  if (hooks.arrShowBar) hooks.arrShowBar(bar);
}

base::ObjP songMapJSON() {
  auto o = base::newObj();
  auto sigs = std::make_shared<base::List>();
  for (auto& m : sigMarks) {
    auto e = base::newObj();
    e->Set("bar", double(m.bar));
    e->Set("num", double(m.num));
    e->Set("den", double(m.den));
    sigs->push_back(base::Value(e));
  }
  auto marks = std::make_shared<base::List>();
  for (auto& m : locMarks) {
    if (!m) continue;
    auto e = base::newObj();
    e->Set("bar", double(m->bar));
    e->Set("name", m->name);
    marks->push_back(base::Value(e));
  }
  o->Set("sigs", base::Value(sigs));
  o->Set("marks", base::Value(marks));
  return o;
}

namespace {
const base::List* listAt(const base::Obj& o, const std::string& k) {
  const base::Value* v = o.find(k);
  if (!v) return nullptr;
  auto* l = std::get_if<base::ListP>(&v->v);
  return l && *l ? l->get() : nullptr;
}
const base::Obj* objOf(const base::Value& v) {
  auto* o = std::get_if<base::ObjP>(&v.v);
  return o && *o ? o->get() : nullptr;
}
// A missing or non-numeric field reads as 0, which songMapLoad then refuses for a numerator or
// denominator.
double numAt(const base::Obj& o, const std::string& k) {
  const base::Value* v = o.find(k);
  if (!v) return 0;
  return numOf(*v).value_or(0);
}
}  // namespace

// Replaces both lists; one absent from the object ends up empty.
void songMapLoad(const base::Obj& o) {
  locMarks.clear();
  if (auto* l = listAt(o, "marks"))
    for (auto& e : *l) {
      const base::Obj* r = objOf(e);
      if (!r) continue;
      auto m = std::make_shared<locMark>();
      // Bars far outside the arrangement are dropped by cleaning; keep them out of the int.
      auto bar = truncIn(numAt(*r, "bar"), -1e6, 1e6);
      if (!bar) continue;
      m->bar = *bar;
      const base::Value* n = r->find("name");
      if (n)
        if (auto* s = std::get_if<std::string>(&n->v)) m->name = *s;
      locMarks.push_back(m);
    }
  markClean();
  sigMarks.clear();
  if (auto* l = listAt(o, "sigs"))
    for (auto& e : *l) {
      const base::Obj* r = objOf(e);
      if (!r) continue;
      auto bar = truncIn(numAt(*r, "bar"), -1e6, 1e6);
      auto num = truncIn(numAt(*r, "num"), 1, MaxNum);
      auto den = truncIn(numAt(*r, "den"), 1, 16);
      if (!bar || !num || !den || !denOK(*den)) continue;
      sigMarks.push_back({*bar, *num, *den});
    }
  // Cleaning compares the marks with songNum and songDen, so the song signature must be set before
  // this load, or the wrong marks count as redundant.
  sigClean();
}

clipMeter ceMeter() {
  clipMeter m;
  if (selTrack < 0 || selTrack >= int(tracks.size())) return m;
  PlacementP blk;
  // The selected block decides if it plays the selected slot; otherwise the earliest block of that
  // slot on the track does.
  if (selPlace.ti == selTrack && selPlace.p && selPlace.p->slot == selSlot) blk = selPlace.p;
  if (!blk && selTrack < int(places.size()))
    for (auto& p : places[size_t(selTrack)])
      if (p && p->slot == selSlot && (!blk || p->bar < blk->bar)) blk = p;
  if (!blk) return m;
  // Where the clip's time 0 falls in the song: in 4/4, a block at bar 2 with in 0 and off 1 gives
  // 8 + 0 - 1 = 7.
  m.s = std::max(0.0, barQ(blk->bar) + blk->in - blk->off);
  m.bar = floorBar(1e-6 + qBar(m.s));
  return m;
}

// Takes c in quarters from the clip's start. In 4/4 with s = 0, c = 5.5 lies 1.5 quarters into
// song bar 1, giving bar 2, beat 2, off 0.5 and end 6.
clipMeter::atT clipMeter::at(double c) const {
  atT r;
  double p = s + c;
  int d = floorBar(1e-6 + qBar(p));
  int den = sigAt(d).den;
  double u = std::max(0.0, p - barQ(d));
  double g = 4.0 / den;
  double y = std::floor(1e-6 + u / g);
  r.bar = d - bar + 1;
  r.beat = int(std::min(y, 1e6)) + 1;
  r.len = g;
  r.off = u - g * y;
  // Returned in clip time, like c, and not past the start of the next bar.
  r.end = std::min(barQ(d) + g * (y + 1), barQ(d + 1)) - s;
  return r;
}

// Describes the start bar only; a later signature change inside the clip is seen through at().
double clipMeter::qpb() const { return sigAt(bar).qpb; }

}  // namespace song
