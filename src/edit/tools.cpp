/*
 * Changes a clip's notes in place through a toolRun, which carries the note list, the target
 * positions, copies of the targets and the parameter values. toolMake fills the run, one tool
 * function edits, appends or flags notes, and toolDone then drops the flagged ones and renumbers
 * the result. Until toolDone runs, the list does not shrink or reorder, so positions in `tg` and
 * `out` stay valid. Random tools seed the run's generator before they draw from it.
 */
#include "edit/tools.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "song/transport.h"

namespace edit {

namespace {

// Half away from zero, as the tool values are read.
double rnd(double x) { return std::round(x); }

// The lower bound wins when the bounds cross, because the max is taken last: clampLo(0.5, 1, 0.2)
// gives 1.
double clampLo(double x, double lo, double hi) { return std::max(lo, std::min(hi, x)); }

// Shortest note length in beats; toolFit also keeps starts this far before the clip end, so there
// is room for it.
constexpr double minLen = 1.0 / 64;

// Both ends are included, and a NaN pitch fails the comparisons.
bool pitchOk(const toolRun& r, double p) {
  if (r.rows.drum) return p >= r.rows.lo && p <= r.rows.hi;
  return p >= pitchLo && p <= pitchHi;
}

double snapPitch(const toolRun& r, double p) { return r.rows.drum ? rnd(p) : edoSnap(p, r.rows.edo); }

Note& at(toolRun& r, size_t i) { return (*r.notes)[i]; }

// Only flags the note, since erasing it would shift the positions held in `tg` and `out`. `gone`
// stays empty until the first removal, which toolDone takes to mean there is nothing to compact.
void remove(toolRun& r, size_t i) {
  if (r.gone.size() < r.notes->size()) r.gone.resize(r.notes->size(), 0);
  r.gone[i] = 1;
}

}  // namespace

// The top 53 bits scaled by 2^-53 fit a double exactly, so the result cannot round up to 1.
double seededGen::u() { return double(g() >> 11) * 0x1.0p-53; }

// No number is drawn when n is 1 or less. The min catches a product that rounds up to n.
int seededGen::intn(int n) { return n <= 1 ? 0 : std::min(n - 1, int(u() * n)); }

// The run keeps pointers to `notes` and `gen`, so both must outlive it, and the positions in `tg`
// must exist in `notes`.
toolRun toolMake(std::vector<Note>& notes, double q, const ceRows& rows, std::vector<size_t> tg,
                 std::vector<double> v, toolGen& gen) {
  toolRun r;
  r.notes = &notes;
  r.q = q;
  r.rows = rows;
  r.tg = std::move(tg);
  // orig[k] belongs to the note at tg[k]; toolLfo and toolProps rely on this pairing.
  for (size_t i : r.tg) r.orig.push_back(notes[i]);
  r.v = std::move(v);
  r.gen = &gen;
  return r;
}

double gridLen(int i, double bar) {
  static const double len[] = {0.0625, 0.125, 0.25, 0.5, 1, 2};
  if (i >= 0 && i < 6) return len[i];
  return bar;
}

// b counts row steps and is rounded first, so a shift of 0.4 steps adds nothing.
double toolShift(const toolRun& r, double a, double b) {
  double p = a + rnd(b) * r.rows.unit();
  p = snapPitch(r, p);
  // A pitch that would leave the rows keeps where it was, so no tool loses a note to the edge.
  return pitchOk(r, p) ? p : a;
}

// Appending may move the note storage, so a Note reference taken before this call must not be used
// after it. The negated tests also refuse a NaN start.
long toolAdd(toolRun& r, double t, double l, double n, double v) {
  if (!(t >= 0) || !(t < r.q - 1e-6)) return -1;
  double p = snapPitch(r, n);
  if (!std::isfinite(p) || !pitchOk(r, p)) return -1;
  Note x;
  // In a clip of 4 beats, a note at 3.5 asked to last 1 beat gets 0.5.
  x.d = r4(clampLo(l, minLen, r.q - t));
  x.t = r4(t);
  x.n = p;
  x.v = clampLo(v, 0.01, 1);
  x.p = x.r = x.m = 0;
  r.notes->push_back(x);
  r.out.push_back(r.notes->size() - 1);
  r.hasOut = true;
  return long(r.notes->size() - 1);
}

// The start is settled first because the room left for the length depends on it.
void toolFit(const toolRun& r, Note& n) {
  n.t = r4(clampLo(n.t, 0, r.q - minLen));
  n.d = r4(clampLo(n.d, minLen, r.q - n.t));
}

// Starts are compared with the first note of the group, not the previous one, so close notes
// cannot chain: 0, 0.00006 and 0.00012 give two chords.
std::vector<std::vector<size_t>> chordsOf(const toolRun& r, const std::vector<size_t>& idx) {
  std::vector<size_t> s = idx;
  const auto& ns = *r.notes;
  std::stable_sort(s.begin(), s.end(), [&](size_t a, size_t b) { return ns[a].t < ns[b].t; });
  std::vector<std::vector<size_t>> out;
  for (size_t i : s) {
    if (out.empty() || std::abs(ns[i].t - ns[out.back().front()].t) >= 1e-4) out.emplace_back();
    out.back().push_back(i);
  }
  return out;
}

void toolRandomize(toolRun& r) {
  toolGen& gen = *r.gen;
  gen.seed(int64_t(rnd(r.v[0])));
  double dp = r.v[1], dt = r.v[2], dv = r.v[3], dl = r.v[4], nn = r.v[5];
  // Each target takes four draws whatever the amounts are, so changing one amount leaves the
  // random factors of the others as they were.
  for (size_t i : r.tg) {
    Note& n = at(r, i);
    n.n = toolShift(r, n.n, dp * (2 * gen.u() - 1));
    n.t += r.g * dt * (2 * gen.u() - 1) / 100;
    n.v = clampLo(n.v + dv * (2 * gen.u() - 1) / 100, 0.01, 1);
    n.d *= 1 + dl * (2 * gen.u() - 1) / 100;
    toolFit(r, n);
  }
  // From here on, empty grid positions are filled, nn being the chance in percent. Without it the
  // result is simply the targets.
  if (!(nn > 0)) return;
  std::vector<double> pool;
  for (size_t i : r.tg) pool.push_back(at(r, i).n);
  if (r.tg.empty())
    for (const auto& row : r.rows.list)
      if (r.rows.drum || std::abs(row.n - 60) < 12) pool.push_back(row.n);
  double a = r.rng ? std::min(r.rngA, r.rngB) : 0, b = r.rng ? std::max(r.rngA, r.rngB) : r.q;
  r.hasOut = true;
  // The targets go in first; toolAdd appends the new positions after them.
  r.out = r.tg;
  if (!(r.g > 0)) return;
  // Starts in order, so each grid position asks a sorted set instead of every note.
  std::multiset<double> starts;
  for (const auto& n : *r.notes) starts.insert(n.t);
  auto taken = [&](double e) {
    auto it = starts.lower_bound(e - 1e-4);
    return it != starts.end() && *it <= e + 1e-4 && std::abs(*it - e) < 1e-4;
  };
  // Begins at the first grid line not before a; the 1e-6 keeps a line that rounding put just below
  // it.
  for (double k = std::ceil(a / r.g - 1e-6);; k += 1) {
    double e = k * r.g;
    if (!(e < b - 1e-6)) break;
    // Drawn before the tests, so an occupied position uses up a number too.
    double u = gen.u();
    if (!(100 * u < nn) || pool.empty() || taken(e)) continue;
    double p = pool[size_t(gen.intn(int(pool.size())))];
    long j = toolAdd(r, e, r.g, p, 0.5 + 0.5 * gen.u());
    if (j >= 0) starts.insert(at(r, size_t(j)).t);
  }
}

// Spreads the notes of a chord over time by pitch order. The curve value becomes an exponent: 0
// gives 1, an even spread, and 100 gives about 4.48, which bunches the notes near the start.
void toolStrum(toolRun& r) {
  double time = r.v[0], e = std::exp(1.5 * r.v[1] / 100), tilt = r.v[3];
  int dir = int(r.v[2]);
  bool keep = int(r.v[4]) == 0;
  auto chords = chordsOf(r, r.tg);
  for (size_t ci = 0; ci < chords.size(); ci++) {
    auto ch = chords[ci];
    size_t k = ch.size();
    if (k < 2) continue;
    std::stable_sort(ch.begin(), ch.end(), [&](size_t a, size_t b) { return at(r, a).n < at(r, b).n; });
    for (size_t j = 0; j < k; j++) {
      // Runs from 0 for the lowest note to 1 for the highest; chords under two notes were skipped,
      // so k - 1 is not zero. With time 10 and an even curve, three notes start 0, 0.05 and 0.1
      // beats late.
      double p = double(j) / double(k - 1);
      if (dir == 1 || (dir == 2 && ci % 2 == 1)) p = 1 - p;
      Note& n = at(r, ch[j]);
      double end = n.t + n.d;
      n.t += time / 100 * std::pow(p, e);
      if (keep) n.d = end - n.t;
      n.v = clampLo((1 + tilt / 100 * (p - 0.5)) * n.v, 0.01, 1);
      toolFit(r, n);
    }
  }
}

void toolArpeggiate(toolRun& r) {
  int pat = int(r.v[0]);
  double h = gridLen(int(r.v[1]), r.bar), gate = r.v[2];
  int range = std::max(1, int(rnd(r.v[3])));
  r.hasOut = true;
  auto chords = chordsOf(r, r.tg);
  for (const auto& ch : chords) {
    double start = at(r, ch.front()).t, end = start, vel = 0;
    std::vector<double> ps;
    for (size_t i : ch) {
      end = std::max(end, at(r, i).t + at(r, i).d);
      vel += at(r, i).v;
    }
    vel /= double(ch.size());
    // Drum rows repeat the same pads instead of rising by octaves.
    for (int o = 0; o < range; o++)
      for (size_t i : ch) ps.push_back(at(r, i).n + (r.rows.drum ? 0 : 12.0 * o));
    std::sort(ps.begin(), ps.end());
    std::vector<double> seq = ps;
    if (pat == 1) std::reverse(seq.begin(), seq.end());
    // Walks back down without the two end notes, so they do not sound twice: pitches 0 1 2 3
    // become 0 1 2 3 2 1.
    if (pat == 2)
      for (size_t m = ps.size(), j = m >= 2 ? m - 2 : 0; m >= 3 && j >= 1; j--) seq.push_back(ps[j]);
    // Seeding per chord keeps one chord's random order independent of how many draws earlier
    // chords made.
    r.gen->seed(int64_t(std::trunc(start * 1000)) + 7);
    size_t count = 0;
    // Counting steps keeps the times exact where adding h again and again would drift.
    // Steps past the clip end would all be refused; a long note must not make them one by one.
    double stop = std::min(end, r.q);
    for (double t = start; t < stop - 1e-6 && h > 0; count++, t = start + double(count) * h) {
      double p = pat == 3 ? ps[size_t(r.gen->intn(int(ps.size())))] : seq[count % seq.size()];
      toolAdd(r, t, std::min(h * gate / 100, end - t), p, vel);
    }
  }
  for (size_t i : r.tg) remove(r, i);
}

void toolQuantize(toolRun& r) {
  double a = gridLen(int(r.v[0]), r.bar), amt = r.v[1], swing = r.v[3];
  bool toGrid = int(r.v[2]) == 1;
  for (size_t i : r.tg) {
    Note& n = at(r, i);
    double s = n.t, c = rnd(s / a), line = a * c;
    // Odd grid lines come later by up to half a step: a grid of 0.25 with swing 50 moves them
    // 0.0625.
    if (std::fmod(std::abs(c), 2) == 1) line += a * swing / 100 * 0.5;
    n.t = s + (line - s) * amt / 100;
    // The end is rounded from the old start s, since n.t has already moved, and at least one grid
    // step remains.
    if (toGrid) n.d = std::max(a, a * rnd((s + n.d) / a) - n.t);
    toolFit(r, n);
  }
}

void toolChop(toolRun& r) {
  double a = gridLen(int(r.v[0]), r.bar), gate = r.v[1], ramp = r.v[3];
  int skip = int(rnd(r.v[2]));
  r.hasOut = true;
  for (size_t i : r.tg) {
    // A copy, because toolAdd may reallocate the list while the pieces are being added.
    Note src = at(r, i);
    double s = src.t, end = src.t + src.d;
    double P = std::max(1.0, std::ceil((end - s) / a - 1e-6));
    double f = s;
    for (int num = 1; f < end - minLen && f < r.q - 1e-6; num++) {
      // Cuts fall on the clip's grid, not at steps from the note's start: a note from 0.1 to 0.6
      // on a 0.25 grid is cut at 0.25 and 0.5.
      double pe = std::min(a * (1 + std::floor(1e-6 + f / a)), end);
      if (!(skip >= 2 && num % skip == 0)) {
        double vel = (1 + ramp / 100 * ((num - 1) / std::max(1.0, P - 1) - 0.5)) * src.v;
        long j = toolAdd(r, f, gate / 100 * (pe - f), src.n, vel);
        if (j >= 0) {
          Note& x = at(r, size_t(j));
          x.p = src.p;
          x.r = src.r;
          x.m = src.m;
        }
      }
      f = pe;
    }
  }
  for (size_t i : r.tg) remove(r, i);
}

void toolArticulate(toolRun& r) {
  bool set = int(r.v[0]) == 1;
  double scale = r.v[1], to = gridLen(int(r.v[2]), r.bar);
  bool cut = int(r.v[3]) == 1;
  for (size_t i : r.tg) {
    Note& n = at(r, i);
    n.d = set ? to : n.d * scale / 100;
  }
  if (cut) {
    // Starts per row, sorted: the next note on a row is one search away.
    std::unordered_map<int, std::vector<double>> byRow;
    // Indexes the whole clip, so notes that are not targets also cut a target short.
    for (const auto& n : *r.notes) byRow[r.rows.find(n.n)].push_back(n.t);
    for (auto& [row, ts] : byRow) std::sort(ts.begin(), ts.end());
    for (size_t i : r.tg) {
      Note& n = at(r, i);
      const auto& ts = byRow[r.rows.find(n.n)];
      // Looks just past the note's own start, so neither the note itself nor one starting with it
      // counts as the next.
      auto it = std::upper_bound(ts.begin(), ts.end(), n.t + 1e-6);
      if (it != ts.end() && *it < n.t + n.d) n.d = *it - n.t;
    }
  }
  for (size_t i : r.tg) toolFit(r, at(r, i));
}

void toolLimit(toolRun& r) {
  double lo = std::min(r.v[0], r.v[1]), hi = std::max(r.v[0], r.v[1]);
  int mode = int(r.v[2]);
  double vmin = std::max(0.01, r.v[3] / 100), vmax = std::max(0.01, r.v[4] / 100);
  // Folding by octaves needs a range of an octave; in a narrower one a pitch might have no octave
  // inside, so it is clamped instead. In 60 to 72, a pitch of 50 folds to 62.
  bool fold = mode == 0 && !r.rows.drum && hi - lo >= 11.999999;
  for (size_t i : r.tg) {
    Note& n = at(r, i);
    if (n.n < lo - 1e-6 || n.n > hi + 1e-6) {
      if (mode == 2) {
        remove(r, i);
      } else {
        if (fold) {
          while (n.n < lo - 1e-6) n.n += 12;
          while (n.n > hi + 1e-6) n.n -= 12;
        } else {
          n.n = clampLo(n.n, lo, hi);
        }
        n.n = snapPitch(r, n.n);
      }
    }
    n.v = clampLo(n.v, vmin, vmax);
  }
}

void toolScaleLevels(toolRun& r) {
  bool chance = int(r.v[0]) == 1, scale = int(r.v[1]) == 1;
  double from = r.v[2], to = r.v[3], rand = r.v[4];
  r.gen->seed(11);
  if (r.tg.empty()) return;
  double lo = at(r, r.tg[0]).t, hi = lo;
  for (size_t i : r.tg) lo = std::min(lo, at(r, i).t), hi = std::max(hi, at(r, i).t);
  for (size_t i : r.tg) {
    Note& n = at(r, i);
    // Position between the first and last target start; 0 when they coincide, which gives the
    // `from` level.
    double c = hi > lo ? (n.t - lo) / (hi - lo) : 0;
    double lv = (from + (to - from) * c) / 100;
    if (scale) lv *= chance ? (n.p > 0 && n.p < 1 ? n.p : 1) : n.v;
    lv = clampLo(lv + rand / 100 * (2 * r.gen->u() - 1), 0.01, 1);
    if (chance)
      song::setChance(n, lv);
    else
      n.v = lv;
  }
}

void toolFlip(toolRun& r) {
  if (r.tg.empty()) return;
  int mode = int(r.v[0]);
  const Note& f = at(r, r.tg[0]);
  double t0 = f.t, t1 = f.t + f.d, p0 = f.n, p1 = f.n;
  // The bounds are complete before a note moves, as each mirrored value depends on them. In a span
  // of 0 to 4, a note from 0 to 1 lands at 3.
  for (size_t i : r.tg) {
    const Note& n = at(r, i);
    t0 = std::min(t0, n.t), t1 = std::max(t1, n.t + n.d), p0 = std::min(p0, n.n), p1 = std::max(p1, n.n);
  }
  for (size_t i : r.tg) {
    Note& n = at(r, i);
    if (mode != 1) n.t = t0 + t1 - (n.t + n.d);
    if (mode != 0) {
      double p = snapPitch(r, p0 + p1 - n.n);
      if (!r.rows.drum || pitchOk(r, p)) n.n = p;
    }
    toolFit(r, n);
  }
}

void toolLfo(toolRun& r) {
  int target = int(r.v[0]), shape = int(r.v[1]);
  double rate = r.v[2], amt = r.v[3], center = r.v[4], phase = r.v[5];
  r.gen->seed(5);
  // One random value per cycle number, shared by the notes in that cycle.
  std::unordered_map<double, double> cyc;
  for (size_t k = 0; k < r.tg.size(); k++) {
    const Note& o = r.orig[k];
    Note& n = at(r, r.tg[k]);
    // Counts cycles, with rate per bar and phase in percent: rate 2 in a 4 beat bar puts beat 1 at
    // 0.5.
    double x = rate * o.t / (r.bar > 0 ? r.bar : 4) + phase / 100;
    double cy = std::floor(x), ph = x - cy, f = 0;
    switch (shape) {
      case 0: f = std::sin(2 * M_PI * ph); break;
      case 1: f = 1 - 4 * std::abs(ph - 0.5); break;
      case 2: f = ph < 0.5 ? 1 : -1; break;
      case 3: f = 2 * ph - 1; break;
      default: {
        auto it = cyc.find(cy);
        if (it == cyc.end()) it = cyc.emplace(cy, 2 * r.gen->u() - 1).first;
        f = it->second;
      }
    }
    if (target == 1)
      n.n = toolShift(r, o.n, f * amt / 100 * 12 / r.rows.unit());
    else if (target == 2)
      song::setChance(n, clampLo(center / 100 + f * amt / 200, 0.05, 1));
    else
      n.v = clampLo(center / 100 + f * amt / 200, 0.01, 1);
  }
}

void toolClaw(toolRun& r) {
  int keep = int(rnd(r.v[0])), drop = int(rnd(r.v[1])), off = int(rnd(r.v[2]));
  std::vector<std::vector<size_t>> units;
  if (int(r.v[3]) == 0)
    units = chordsOf(r, r.tg);
  else
    for (size_t i : r.tg) units.push_back({i});
  // With keep 2 and drop 1, units 0 and 1 stay and unit 2 goes; an offset of 1 drops unit 1 first.
  // The loop's per > 0 test avoids a modulo by zero.
  int per = keep + drop;
  for (size_t u = 0; u < units.size() && per > 0; u++)
    if (int((u + size_t(std::max(0, off))) % size_t(per)) >= keep)
      for (size_t i : units[u]) remove(r, i);
  r.hasOut = true;
  r.out.clear();
  for (size_t i : r.tg)
    if (i >= r.gone.size() || !r.gone[i]) r.out.push_back(i);
}

void toolProps(toolRun& r) {
  if (r.tg.empty()) return;
  const Note& ref = r.orig[0];
  // Fields left as the dialog opened them are not written, so targets with differing values keep
  // their own.
  auto changed = [&](size_t k) { return k >= r.opened.size() || r.v[k] != r.opened[k]; };
  for (size_t k = 0; k < r.tg.size(); k++) {
    const Note& o = r.orig[k];
    Note& n = at(r, r.tg[k]);
    // Pitch and start move by the first target's change: typing 64 over its 60 takes another note
    // from 67 to 71.
    n.n = toolShift(r, o.n, (r.v[0] - ref.n) / r.rows.unit());
    n.t = o.t + r.v[1] - ref.t;
    if (changed(2)) n.d = r.v[2];
    if (changed(3)) n.v = r.v[3] / 100;
    if (changed(4)) song::setChance(n, r.v[4] / 100);
    if (changed(5)) n.r = r.v[5] < 2 ? 0 : std::min(8.0, r.v[5]);
    if (changed(6)) n.m = r.v[6];
    toolFit(r, n);
  }
}

std::vector<size_t> toolDone(toolRun& r) {
  std::vector<size_t> res = r.hasOut ? r.out : r.tg;
  auto& ns = *r.notes;
  if (r.gone.empty()) return res;
  r.gone.resize(ns.size(), 0);
  // Maps old positions to new ones, SIZE_MAX marking a removed note. Removing note 1 of 5 turns
  // results 0, 1, 4 into 0, 3.
  std::vector<size_t> to(ns.size(), SIZE_MAX);
  size_t w = 0;
  for (size_t i = 0; i < ns.size(); i++) {
    if (r.gone[i]) continue;
    to[i] = w;
    if (w != i) ns[w] = ns[i];
    w++;
  }
  ns.resize(w);
  std::vector<size_t> kept;
  for (size_t i : res)
    if (i < to.size() && to[i] != SIZE_MAX) kept.push_back(to[i]);
  // A second call then removes nothing more, but `tg` and `out` still hold old positions; use the
  // returned ones.
  r.gone.clear();
  return kept;
}

}  // namespace edit
