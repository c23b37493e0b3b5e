// Randomize: a new chip, kind and frame tables drawn from named shapes that suit the kind, on the
// process's random source.
#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "builtin/chip/device.h"

namespace chip {

namespace {

double u() { return base::rnd(); }
// Both ends are included: for 2 to 5, u() = 0.99 gives 2 + 3 = 5. The min keeps the result at b
// should u() ever reach 1.
int64_t pickN(int64_t a, int64_t b) { return a + std::min<int64_t>(b - a, int64_t(std::floor(u() * double(b - a + 1)))); }
// Each entry is equally likely, so repeating one in the list raises its weight: in {"hit", "hit",
// "echo", "stab"}, "hit" comes up half the time.
template <class T>
T pick(std::initializer_list<T> l) {
  size_t i = std::min(l.size() - 1, size_t(std::floor(u() * double(l.size()))));
  return *(l.begin() + ptrdiff_t(i));
}

xnTable tbl(const std::vector<int64_t>& c, int64_t loop) { return xnTbl(c, int64_t(c.size()), loop); }
constexpr int64_t last = -1;

// Gives m rounded points with both ends included: 2 to 10 in 5 points is 2, 4, 6, 8, 10. The max
// keeps m = 1 from dividing by zero, and the result is then just a.
std::vector<int64_t> ramp(double a, double b, int64_t m) {
  std::vector<int64_t> c;
  for (int64_t i = 0; i < m; i++) c.push_back(int64_t(std::floor(a + double(i) * (b - a) / double(std::max<int64_t>(m - 1, 1)) + 0.5)));
  return c;
}

// Semitone offsets from the played note, cycled by arpShape().
const std::vector<std::vector<int64_t>> chordList = {{0, 4, 7},     {0, 3, 7},     {0, 7, 12}, {0, 12},
                                                     {0, 4, 7, 12}, {0, 5, 7},     {12, 0},    {0, 3, 7, 10},
                                                     {0, 4, 7, 11}, {0, 7}};

}  // namespace

// Picks a named shape and builds its levels. Kinds with an "on/off" volume get nothing but 0 and
// 15. Noise draws from a shorter list, without the sustained and looping shapes.
xnTable volShape(const xnKind& k, std::string_view chip) {
  if (std::string_view(k.vq) == "on/off") {
    int w = int(pickN(0, 2));
    if (w == 0) return tbl({15}, 0);
    if (w == 1) return tbl({15, 15, 15, 15, 15, 15, 0}, last);
    return tbl({15, 15, 15, 0, 15, 15, 0}, 0);
  }
  std::string s;
  if (k.noise)
    s = pick<const char*>({"hit", "hit", "echo", "stab"});
  else if (chip == "6581" || chip == "8580")
    s = pick<const char*>({"pluck", "pluck", "swell", "organ", "hit"});
  else
    s = pick<const char*>({"pluck", "pluck", "swell", "echo", "trem", "stab", "organ"});
  std::vector<int64_t> c;
  if (s == "hit") {
    // Falls by 1.5 to 4 a cell. At 2.5 the cells are 15, 13, 10, 8, 5, 3 and then 0 to the end.
    double d = 1.5 + 2.5 * u();
    for (int i = 0; i < 12; i++) {
      int64_t v = int64_t(std::floor(15 - i * d + 0.5));
      c.push_back(v < 1 ? 0 : v);
    }
    return tbl(c, last);
  }
  if (s == "echo") {
    // Four decays of 3 to 6 cells, each starting lower than the one before, then a closing 0. The
    // longest is 25 cells, within the 32 a table holds.
    int64_t m = 3 + pickN(0, 3);
    for (int L : {15, 9, 5, 2})
      for (int64_t j = 0; j < m; j++) {
        int64_t v = int64_t(std::floor(L * (1 - double(j) / double(m)) + 0.5));
        c.push_back(v < 1 ? 0 : v);
      }
    c.push_back(0);
    return tbl(c, last);
  }
  if (s == "stab") return tbl({15, 15, 8 + pickN(0, 4), 0}, last);
  if (s == "pluck") {
    double w = 0.4 + 1.2000000000000002 * u();
    // f is the level the pluck settles on, 3 to 9, so the note goes on sounding while it is held.
    int64_t f = 3 + pickN(0, 6);
    for (int i = 0; i < 16; i++) c.push_back(std::max(f, int64_t(std::floor(15 - i * w + 0.5))));
    return tbl(c, last);
  }
  if (s == "swell") {
    int64_t m = 5 + pickN(0, 14);
    for (int64_t i = 0; i <= m; i++) c.push_back(int64_t(std::floor(3 + 12.0 * double(i) / double(m) + 0.5)));
    return tbl(c, last);
  }
  if (s == "organ") return tbl({10 + pickN(0, 5)}, 0);
  // The remaining shape is the tremolo. Its levels are a + 9 and b + 3, and as b is at most a + 4
  // the second is always at least 2 lower. The loop starts at cell 2, so the opening 15, 14 is
  // heard once.
  int64_t a = pickN(0, 6), b = pickN(0, a + 4), k2 = 2 + pickN(0, 2);
  c = {15, 14};
  for (int64_t i = 0; i < k2; i++) c.push_back(a + 9);
  for (int64_t i = 0; i < k2; i++) c.push_back(b + 3);
  return tbl(c, 2);
}

// Chooses by the name of the kind's second lane, because the same number means something different
// in each. A kind without that lane, or with a name not handled here, gets a single 0.
xnTable dutyShape(const xnKind& k, std::string_view chip) {
  if (!k.l2) return tbl({0}, last);
  std::string_view n = k.l2->n, id = k.id;
  if (n == "mix") {
    if (u() < 0.6) return tbl({0}, last);
    if (pickN(0, 1) == 0) return tbl({1 + pickN(0, 2)}, last);
    int64_t a = 1 + pickN(0, 2), b = 1 + pickN(0, 2);
    return tbl({a, b, 0}, last);
  }
  if (n == "echo") return tbl({u() < 0.65 ? 1 : 0}, last);
  if (n == "mode") return tbl({u() < 0.75 ? 0 : 1}, last);
  if (n == "wave") {
    if (u() < 0.3) return tbl({0}, last);
    return tbl({0, 1 + pickN(0, 2)}, last);
  }
  if (n == "audc") return tbl({pickN(0, k.l2->hi)}, last);
  if (n == "duty") {
    std::string s = pick<const char*>({"static", "static", "alt", "sweep", "attack"});
    if (s == "static") return tbl({pickN(0, 3)}, last);
    std::vector<int64_t> c;
    if (s == "sweep") {
      int64_t r = 1 + pickN(0, 2);
      // The list stops at 1 because the loop returns to 0 by itself; another 0 would hold that
      // step twice as long.
      for (int64_t v : {0, 1, 2, 3, 2, 1})
        for (int64_t i = 0; i < r; i++) c.push_back(v);
      return tbl(c, 0);
    }
    if (s == "alt") {
      int64_t a = pickN(0, 3), b = pickN(0, 2), r = 1 + pickN(0, 2);
      for (int64_t i = 0; i < r; i++) c.push_back(a);
      // b + 1 is 1 to 3, so modulo 4 the second value never equals the first and the alternation
      // can always be heard.
      for (int64_t i = 0; i < r; i++) c.push_back((a + b + 1) % 4);
      return tbl(c, 0);
    }
    int64_t a = pickN(0, 1), b = pickN(0, 1), e = 2 + pickN(0, 1);
    return tbl({a, b, e}, last);
  }
  if (n == "clock") {
    if (u() < 0.7 || id == "periodic") return tbl({3}, last);
    return tbl({pickN(0, 2)}, last);
  }
  if (n == "depth") return tbl({1 + pickN(0, 2)}, last);
  if (n == "mixer") {
    if (id == "noise") return pickN(0, 1) == 0 ? tbl({2}, last) : tbl({2, 2, 1}, last);
    switch (pickN(0, 3)) {
      case 0:
      case 1:
        return tbl({0}, last);
      case 2:
        return tbl({1, 0}, last);
      default:
        return tbl({2, 1, 0}, last);
    }
  }
  if (n == "ratio") {
    if (id == "ring") return tbl({1 + pickN(0, 14)}, last);
    // A rise of 8 to 24 cells from 0-4 up to 8-15. Half the time it is followed by its mirror
    // image and looped; that can reach 48 cells, so the tail is cut at 32.
    int64_t a = pickN(0, 4), b = pickN(0, 7), m = 8 + pickN(0, 16);
    auto c = ramp(double(a), double(b + 8), m);
    if (u() < 0.5) return tbl(c, last);
    std::vector<int64_t> d = c;
    for (auto it = c.rbegin(); it != c.rend(); ++it) d.push_back(*it);
    if (d.size() > 32) d.resize(32);
    return tbl(d, 0);
  }
  if (n == "shape") return tbl({pickN(0, 3)}, last);
  if (n == "width") {
    if (chip == "gb") return tbl({u() < 0.8 ? 0 : 1}, last);
    int64_t a = pickN(0, 5), b = pickN(0, 6), m = 6 + pickN(0, 9);
    auto c = ramp(double(a + 1), double(b + 9), m);
    // Mirrors the ramp without its two end cells, so neither is doubled when the table loops. The
    // longest is 15 + 13 = 28 cells, so no trimming is needed.
    for (int64_t i = m - 2; i >= 1; i--) c.push_back(c[size_t(i)]);
    return tbl(c, 0);
  }
  if (n == "bright") {
    if (u() < 0.5) return tbl({5 + pickN(0, 7)}, last);
    int64_t a = pickN(0, 5), b = pickN(0, 6), m = 4 + pickN(0, 12);
    return tbl(ramp(double(a + 10), double(b + 2), m), last);
  }
  return tbl({0}, last);
}

xnTable arpShape(const xnKind& k) {
  std::string s = k.noise ? pick<const char*>({"none", "drum", "drum"})
                          : pick<const char*>({"none", "none", "chord", "chord", "chord", "drum", "oct"});
  if (s == "none") return tbl({0}, last);
  if (s == "oct") return tbl({12, 12, 0}, 0);
  std::vector<int64_t> c;
  if (s == "chord") {
    const auto& ch = chordList[size_t(pickN(0, int64_t(chordList.size()) - 1))];
    int64_t r = pick<int64_t>({1, 1, 2});
    for (int64_t v : ch)
      for (int64_t i = 0; i < r; i++) c.push_back(v);
    return tbl(c, 0);
  }
  // The drum starts 6 to 12 semitones up and drops 1 to 4 a cell for at most 6 cells, then rests
  // on the played note. From 8 with drops of 3 it runs 8, 5, 2, 0.
  int64_t st = 6 + pickN(0, 6), kk = 3 + pickN(0, 3);
  while (kk > 0 && st > 0) {
    c.push_back(st);
    st = std::max<int64_t>(0, st - 1 - pickN(0, 3));
    kk--;
  }
  c.push_back(0);
  return tbl(c, last);
}

xnTable pitShape() {
  std::string s = pick<const char*>({"none", "none", "vib", "vib", "drop", "bend"});
  if (s == "none") return tbl({0}, last);
  std::vector<int64_t> c;
  if (s == "vib") {
    // Up to 16 cells of steady pitch come first, then one triangle cycle. The loop starts at e, so
    // the delay is not repeated. For depth 2 over 8 cells the cycle is 0, 1, 2, 1, 0, -1, -2, -1.
    int64_t e = pickN(0, 16);
    for (int64_t i = 0; i < e; i++) c.push_back(0);
    int64_t pp = pick<int64_t>({4, 6, 8});
    int64_t a = 1 + pickN(0, 2);
    for (int64_t j = 0; j < pp; j++) {
      double h = double(j) / double(pp);
      double t = h < 0.25 ? 4 * h : h < 0.75 ? 2 - 4 * h : 4 * h - 4;
      c.push_back(int64_t(std::floor(double(a) * t + 0.5)));
    }
    return tbl(c, std::min<int64_t>(e, 31));
  }
  if (s == "drop") {
    int64_t m = 6 + pickN(0, 10);
    double sl = 0.3 + 0.7 * u();
    // The slide stops at -8, the bottom of the pitch lane.
    for (int64_t i = 0; i < m; i++) c.push_back(std::max<int64_t>(-8, -int64_t(std::floor(double(i) * sl + 0.5))));
    return tbl(c, last);
  }
  return tbl({-6, -4, -2, -1, 0}, last);
}

std::array<int64_t, 32> waveShape() {
  std::array<int64_t, 32> w{};
  std::string s = pick<const char*>({"harm", "harm", "steps", "saw"});
  if (s == "harm") {
    // Sums six harmonics with random phases and mostly falling weights. Dividing by the peak M
    // makes the loudest sample touch 0 or 15 whatever the weights were, and M = 0 is replaced so
    // that silence does not divide by zero.
    double A[6] = {1, 0.8 * u(), 0.6 * u(), 0.5 * u(), 0.4 * u(), 0.3 * u()};
    double ph[6];
    for (double& x : ph) x = 2 * M_PI * u();
    double e[32], M = 0;
    for (int i = 0; i < 32; i++) {
      e[i] = 0;
      for (int j = 0; j < 6; j++) e[i] += A[j] * std::sin(ph[j] + 2 * M_PI * (j + 1) * i / 32);
      M = std::max(M, std::fabs(e[i]));
    }
    if (M == 0) M = 1;
    for (int i = 0; i < 32; i++) w[size_t(i)] = std::clamp<int64_t>(int64_t(std::floor(7.5 + 7.5 * e[i] / M + 0.5)), 0, 15);
  } else if (s == "steps") {
    // The step count always divides 32, so the steps fill the wave exactly: 4 steps hold 8 samples
    // each.
    int64_t k = pick<int64_t>({2, 4, 8});
    for (int64_t g = 0; g < k; g++) {
      int64_t v = pickN(0, 15);
      for (int64_t i = 0; i < 32 / k; i++) w[size_t(g * (32 / k) + i)] = v;
    }
  } else {
    int64_t m = pick<int64_t>({1, 2});
    // With m = 1 each level lasts two samples, 0, 0, 1, 1 up to 15, 15; with m = 2 there are two
    // ramps of 16 samples.
    for (int64_t i = 0; i < 32; i++) w[size_t(i)] = ((m * i) % 32) / 2;
  }
  return w;
}

// Keeps to the positions that suit each chip's control: thirds for "gb", sevenths for "gen". For
// the SID chips 1 leaves the filter off, and otherwise the cutoff setting lies between 0.15 and
// 0.7.
double tonePick(std::string_view c) {
  if (c == "nes" || c == "pce") return u() < 0.7 ? 0.5 : u();
  if (c == "gb") return double(pick<int64_t>({0, 1, 1, 2, 3, 3})) / 3;
  if (c == "6581" || c == "8580") return u() < 0.3 ? 1 : 0.15 + 0.5499999999999999 * u();
  if (c == "sms") return u() < 0.7 ? 1 : 0;
  if (c == "tia") return double(pick<int64_t>({0, 1, 1}));
  if (c == "gen") return double(pick<int64_t>({0, 0, 2, 3})) / 7;
  if (c == "snes") return u() < 0.7 ? 0.3 + 0.5 * u() : 0;
  return 0.6 * u();
}

xnPatch randomPatch() {
  xnPatch p = xnDefault();
  const char* key = pick<const char*>({"nes", "nes", "snes", "snes", "gen", "gen", "gb", "6581", "8580", "tia", "pce", "ay", "sms"});
  p.Chip = xnKey(key);
  // The result of metaOf() is dereferenced at once, so a key added to the list above must also
  // exist in the chip table.
  const xnMeta& m = *metaOf(key);
  int64_t K = int64_t(m.kinds.size());
  int64_t slot = pickN(0, K + 1);  // 0, 0, 0, 1, 2, ..., K - 1
  p.Kind = slot < 3 ? 0 : slot - 2;
  const xnKind& k = kindOf(m, p.Kind);
  p.T.Vol = volShape(k, key);
  p.T.Duty = dutyShape(k, key);
  p.T.Arp = arpShape(k);
  p.T.Pit = pitShape();
  p.Wave = waveShape();
  if (u() < 0.75) {
    p.Rate = m.rate;
  } else {
    // r is 50 for a chip that runs at 60 and 60 for any other, so it never repeats the chip's own
    // rate.
    double r = m.rate != 60 ? 60 : 50;
    p.Rate = pick<double>({r, 30, 120, 240});
  }
  p.Tone = tonePick(key);
  double o = u();
  p.Out = o >= 0.85 ? 0.3 + 0.6000000000000001 * u() : 1;
  int64_t n = int64_t(k.ch.size());
  // An arpeggio already spreads the chord over time, so it gets one voice, as does a kind with one
  // channel. Otherwise the count is 2 to n.
  p.Voices = (n == 1 || p.T.Arp.Len > 1) ? 1 : 2 + pickN(0, n - 2);
  return p;
}

void xnDev::randomize() {
  p = randomPatch();
  markDirty();
  settle();
  // A demo is played only when nothing else is playing; an unset playingF counts as not playing.
  if (!(playingF && playingF())) playDemo(32);
}

}  // namespace chip
