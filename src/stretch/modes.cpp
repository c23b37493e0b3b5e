// The stretch settings' key, the mode dispatcher, the linear resampler, the beats mode's cut
// finders and the time-domain modes: WSOLA (tones), slices (beats) and grains (texture).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stretch/stretch.h"
#include "stretch/work.h"

namespace stretch {

// Turns audio channels into a longer or shorter copy at a clamped ratio, with the algorithm chosen
// by the settings. stretchMode is the entry: it finds cuts for the beats mode when none are given,
// runs the chosen renderer and, if asked, corrects the formants of the result. The renderers first
// pass their input through clean, which gives all channels the first one's length, by zero padding
// or cutting, and turns NaN and infinity into 0, so later loops can index channels alike. The
// target length is outLen, and no changing state is kept between calls.
chans clean(const chans& x, int64_t& L) {
  L = x.empty() ? 0 : int64_t(x[0].size());
  chans y(x.size(), std::vector<float>(size_t(L), 0.f));
  for (size_t c = 0; c < x.size(); c++) {
    const size_t n = std::min(size_t(L), x[c].size());
    for (size_t j = 0; j < n; j++) y[c][j] = std::isfinite(x[c][j]) ? x[c][j] : 0.f;
  }
  return y;
}

// NaN and minus infinity give 1 and plus infinity gives 4, so the divisions by the ratio further
// on never meet zero.
double clampRatio(double r) { return std::isfinite(r) ? std::clamp(r, 0.25, 4.0) : (r > 0 ? 4.0 : 1.0); }

// Rounds toward zero: 1001 frames at 1.5 give 1501.
int64_t outLen(int64_t L, double r) { return int64_t(double(L) * r); }

// A pitch within 0.003 of 1 counts as unchanged, which spares the formant pass and keeps the pitch
// out of the key.
bool stOpt::formants() const { return (mode == mTones || mode == mComplex) && fk && std::fabs(pitch - 1) > 0.003; }

// Settings that differ only in a field the mode's branch leaves out share a key. Tones with
// formants kept at pitch 1.5 gives t|f1.5000.
std::string stOpt::key() const {
  char b[160];
  if (mode == mBeats && gran < 1)
    std::snprintf(b, sizeof b, "b0|%s", fade ? "true" : "false");
  else if (mode == mBeats)
    std::snprintf(b, sizeof b, "b%d|%s|%.4f|%.4f", gran, fade ? "true" : "false", g0, gl);
  else if (mode == mTexture)
    std::snprintf(b, sizeof b, "x%.1f|%.3f", grain, flux);
  else if (mode == mRepitch)
    std::snprintf(b, sizeof b, "r");
  else
    std::snprintf(b, sizeof b, "%s", mode == mComplex ? "c" : "t");
  std::string k = b;
  if (formants()) {
    std::snprintf(b, sizeof b, "|f%.4f", pitch);
    k += b;
  }
  return k;
}

chans resampleTo(const chans& in, int64_t n) {
  n = std::max<int64_t>(n, 0);
  int64_t L = 0;
  chans x = clean(in, L);
  chans y(x.size(), std::vector<float>(size_t(n), 0.f));
  if (L <= 0 || n == 0) return y;
  // Stepping by L / n from frame 0 keeps every position below L: 4 frames to 8 gives a step of 0.5
  // and a last position of 3.5, which has no right neighbour and so repeats the last frame.
  const double step = double(L) / double(n);
  for (size_t c = 0; c < x.size(); c++)
    for (int64_t j = 0; j < n; j++) {
      const double p = step * double(j);
      const int64_t i = int64_t(p);
      const double f = p - double(i);
      y[c][size_t(j)] = i + 1 < L ? float(x[c][size_t(i)] * (1 - f) + x[c][size_t(i + 1)] * f) : x[c][size_t(L - 1)];
    }
  return y;
}

// Turns detected onsets into slice starts (c) and the hits they protect (a), index for index.
// Frame 0 is present even for empty input.
cutList onsetCuts(const chans& in, double sr) {
  int64_t L = 0;
  chans x = clean(in, L);
  cutList out;
  out.c = {0};
  out.a = {0};
  if (L <= 0 || !(sr > 0)) return out;
  const auto o = onsets(x, sr);
  const int64_t gap = int64_t(0.01 * sr), pre = int64_t(0.005 * sr);
  for (double t : o.t) {
    // An onset time is only as fine as the detector's hop, so the hit is searched for in the next
    // 768 frames: the first frame where some channel reaches 30% of the peak there.
    const int64_t e = int64_t(t * sr), f = std::min<int64_t>(e + 768, L);
    double peak = 0;
    for (auto& ch : x)
      for (int64_t j = e; j < f; j++) peak = std::max(peak, double(std::fabs(ch[size_t(j)])));
    int64_t hit = e;
    bool found = false;
    for (int64_t j = e; j < f && !found; j++)
      for (auto& ch : x)
        if (double(std::fabs(ch[size_t(j)])) >= 0.3 * peak) {
          hit = j, found = true;
          break;
        }
    // The cut sits 5 ms ahead of the hit so that the slice's fade-in ends before the attack. At 48
    // kHz a hit at 10000 gives cut 9760 and anchor 10000.
    const int64_t c = std::max<int64_t>(0, hit - pre);
    // Keeps the cuts rising and at least 10 ms apart. Frame 0 counts too, so a hit very close to
    // the start adds no cut.
    if (c - out.c.back() >= gap && c < L) {
      out.c.push_back(c);
      out.a.push_back(hit);
    }
  }
  return out;
}

cutList beatCuts(const chans& x, int gran, double sr, double g0, double gl) {
  if (gran == 0 || !(gl > 0.0001) || !(sr > 0) || !std::isfinite(g0) || !std::isfinite(gl)) return onsetCuts(x, sr);
  const int64_t L = x.empty() ? 0 : int64_t(x[0].size());
  cutList out;
  out.c = {0};
  const double s = gl * sr;
  const int64_t gap = int64_t(0.01 * sr);
  // Moves the grid's origin into the first step, for negative g0 as well. With g0 0.6 s, gl 0.25 s
  // and 48 kHz, s is 12000 and 28800 becomes 4800, so the cuts are 0, 4800, 16800 and so on.
  double e = g0 * sr - s * std::floor(g0 * sr / s);
  for (; e < double(L); e += s) {
    const int64_t f = int64_t(std::llround(e));
    if (f - out.c.back() >= gap && f < L) out.c.push_back(f);
  }
  out.a = out.c;
  return out;
}

// Overlap-adds frames at a fixed output hop, each taken near its nominal source place where the
// waveform best continues the frame before. Input too short for a 16-frame window comes back
// cleaned but at its own length.
chans wsola(const chans& in, double r, double sr) {
  r = clampRatio(r);
  int64_t L = 0;
  chans x = clean(in, L);
  if (!(sr > 0) || x.empty()) return x;
  int64_t N = int64_t(0.04 * sr) & ~int64_t(1);
  if (L < 2 * N) N = (L / 2) & ~int64_t(1);
  if (N < 16) return x;
  const int64_t Hs = N / 2, Lout = outLen(L, r), D = int64_t(0.012 * sr);
  const double Ha = double(Hs) / r;
  // The guide is padded by the frame and the search radius on both sides, so that reads outside
  // the audio need no test.
  const int64_t pad = N + D + 8;
  std::vector<float> g(size_t(L + 2 * pad), 0.f);
  // One guide summed from all channels gives one offset per frame for all of them, which keeps the
  // phase between channels.
  for (auto& ch : x)
    for (int64_t j = 0; j < L; j++) g[size_t(j + pad)] += ch[size_t(j)];
  auto at = [&](int64_t i) { return i < -pad || i >= L + pad ? 0.f : g[size_t(i + pad)]; };
  std::vector<float> w(static_cast<size_t>(N));
  // This Hann window overlapped by half sums to 1, so the output needs no normalising.
  for (int64_t k = 0; k < N; k++) w[size_t(k)] = float(0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(N)));
  auto score = [&](int64_t c, int64_t T, int64_t s) {
    double num = 0, en = 0;
    for (int64_t j = 0; j < N / 2; j += s) {
      const double a = at(c + j);
      num += a * at(T + j);
      en += a * a;
    }
    // Dividing by the candidate's energy stops loud passages from winning by level alone. The
    // target's energy is the same for all candidates and can be left out; 1e-9 covers silence.
    return num / std::sqrt(1e-9 + en);
  };
  chans y(x.size(), std::vector<float>(size_t(std::max<int64_t>(Lout, 0)), 0.f));
  int64_t prev = 0;
  for (int64_t i = 0;; i++) {
    const int64_t G = i * Hs - N / 2;
    if (G >= Lout) break;
    // Counted from i and not from the last pick, so search offsets do not add up into drift.
    const int64_t P = int64_t(std::round(double(i) * Ha)) - N / 2;
    int64_t pick = P;
    if (i > 0) {
      // Where the previous frame would go on in the source; a candidate resembling this stretch
      // overlaps it in phase.
      const int64_t T = prev + Hs;
      double best = -INFINITY;
      int64_t cs = P;
      // Coarse pass: every fourth offset on every second sample. The pass after it tries the 3
      // offsets on both sides at full resolution, and must beat the coarse score.
      for (int64_t d = -D; d <= D; d += 4) {
        const double v = score(P + d, T, 2);
        if (v > best) best = v, cs = P + d;
      }
      pick = cs;
      for (int64_t d = -3; d <= 3; d++) {
        const double v = score(cs + d, T, 1);
        if (v > best) best = v, pick = cs + d;
      }
    }
    prev = pick;
    const int64_t k0 = std::max<int64_t>({0, -G, -pick}), k1 = std::min<int64_t>({N, Lout - G, L - pick});
    for (size_t c = 0; c < x.size(); c++)
      for (int64_t k = k0; k < k1; k++) y[c][size_t(G + k)] += w[size_t(k)] * x[c][size_t(pick + k)];
  }
  return y;
}

// Plays slices at their original speed and moves only their starts. A slice too long for its room
// is cut short; one too short is followed by silence or by a loop of its tail.
chans beatsStretch(const chans& in, const std::vector<int64_t>& cuts, const std::vector<int64_t>& anch, bool fade,
                   double r, double sr) {
  r = clampRatio(r);
  int64_t L = 0;
  chans x = clean(in, L);
  const int64_t Lout = outLen(L, r);
  std::vector<std::vector<double>> y(x.size(), std::vector<double>(size_t(std::max<int64_t>(Lout, 0)), 0.0));
  auto done = [&] {
    chans o(y.size());
    for (size_t c = 0; c < y.size(); c++) o[c].assign(y[c].begin(), y[c].end());
    return o;
  };
  if (L <= 0 || !(sr > 0)) return done();
  // No cuts is one slice from the start.
  static const std::vector<int64_t> zero{0};
  const auto& C = cuts.empty() ? zero : cuts;
  const auto& A = cuts.empty() ? zero : anch;
  const int64_t F = std::max<int64_t>(8, int64_t(0.004 * sr)), u = int64_t(0.01 * sr);
  const size_t S = C.size();
  auto nearest = [](double v) { return int64_t(std::round(v)); };
  auto anchorOf = [&](size_t i) { return i < A.size() ? A[i] : C[i]; };
  // Places the slice so that its anchor, not its start, lands on the scaled time. Cut 9760 with
  // anchor 10000 at ratio 1.5 starts at 14760, which puts the hit at 15000.
  auto place = [&](size_t i) { return i == 0 ? int64_t(0) : C[i] + nearest(double(anchorOf(i)) * r) - anchorOf(i); };
  // Adds source frame s × gain into output frame o on every channel.
  auto put = [&](int64_t s, int64_t o, double gain) {
    // Fades may run past either end of the source or the output; those frames are dropped here.
    if (s < 0 || o < 0 || s >= L || o >= Lout) return;
    for (size_t c = 0; c < x.size(); c++) y[c][size_t(o)] += gain * x[c][size_t(s)];
  };
  for (size_t i = 0; i < S; i++) {
    const int64_t a = std::clamp<int64_t>(C[i], 0, L), b = i + 1 < S ? std::clamp<int64_t>(C[i + 1], 0, L) : L;
    const int64_t n = b - a, m = place(i), l = i + 1 < S ? place(i + 1) : Lout;
    if (l - m <= 0 || n <= 0) continue;
    // The first slice has no predecessor to crossfade with, so it starts at full gain.
    const int64_t o = i == 0 ? 0 : F;
    auto fin = [&](int64_t k) { return k < o ? double(k) / double(o) : 1.0; };
    if (n >= l - m) {
      // Runs F frames into the next slice, whose fade-in rises as this one falls, so the two gains
      // sum to 1. At ratio 1 both read the same source frames and the input is restored.
      const int64_t c = F + (l - m);
      for (int64_t k = 0; k < c; k++) put(a + k, m + k, fin(k) * (k >= c - F ? double(c - k) / double(F) : 1.0));
      continue;
    }
    const int64_t v = std::min(u, n / 4);
    if (fade || n < 128 || v < 8) {
      const int64_t fl = std::min(u, n / 3);
      for (int64_t k = 0; k < n; k++) {
        const int64_t s = a + k;
        put(s, m + k, fin(k) * (fl > 0 && s >= b - fl ? double(b - s) / double(fl) : 1.0));
      }
      continue;
    }
    for (int64_t k = 0; k < n; k++) put(a + k, m + k, fin(k) * (k >= n - v ? double(n - k) / double(v) : 1.0));
    // Loops the second half, so the attack is not repeated. With n 4800 and v 480, g is 2400 and
    // passes read from 1920 frames into the slice; a pass lasts 2880 and starts every 2400,
    // leaving 480 to crossfade.
    const int64_t g = n / 2, from = b - g - v;
    for (int64_t w = m + n - v; w < l; w += g) {
      // The pass that reaches the next slice is trimmed to end F frames after its start, matching
      // that slice's fade-in.
      const bool last = w + v + g >= l + F;
      const int64_t len = last ? l + F - w : v + g, fo = last ? F : v;
      for (int64_t k = 0; k < len; k++) {
        const double gi = k < v ? double(k) / double(v) : 1.0;
        const double go = k >= len - fo ? double(len - k) / double(fo) : 1.0;
        put(from + k, w + k, gi * go);
      }
      if (last) break;
    }
  }
  return done();
}

namespace {

// The texture mode's fixed-seed generator: the same render of the same input on any machine.
struct rng {
  uint64_t s = 1;
  double next() {
    s += 0x9e3779b97f4a7c15ULL;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Keeps the top 53 bits, which a double holds exactly, so the result is at least 0 and below
    // 1.
    return double(z >> 11) * 0x1.0p-53;
  }
};

}  // namespace

chans grainStretch(const chans& in, double r, double sr, double q, double phi) {
  r = clampRatio(r);
  int64_t L = 0;
  chans x = clean(in, L);
  const int64_t Lout = outLen(L, r);
  const double qs = std::isfinite(q) && q > 0 ? std::min(q, 1e4) : 80;
  const int64_t N = std::min<int64_t>(L & ~int64_t(1), int64_t(qs / 1000 * (sr > 0 ? sr : 0)) & ~int64_t(1));
  if (N < 16) return resampleTo(x, Lout);
  const double fl = std::isfinite(phi) ? std::clamp(phi, 0.0, 1.0) : 0.0;
  std::vector<double> w(static_cast<size_t>(N)), ws(static_cast<size_t>(Lout), 0.0);
  for (int64_t k = 0; k < N; k++) w[size_t(k)] = 0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(N));
  std::vector<std::vector<double>> y(x.size(), std::vector<double>(size_t(Lout), 0.0));
  rng g;
  const int64_t hop = std::max<int64_t>(1, N / 4);
  for (int64_t o = -N / 2; o < Lout; o += hop) {
    const double u = g.next();
    // The grain's centre is mapped back to the source and scattered by up to fl grain lengths.
    // With N 3840, ratio 2 and no scatter, output 9600 has centre 11520, source centre 5760 and
    // start 3840.
    int64_t s = int64_t(std::round((2 * u - 1) * fl * double(N) + double(o + N / 2) / r)) - N / 2;
    // Holds the grain inside the audio; the source reads below have no bounds test.
    s = std::min(s, L - N);
    if (s < 1) s = 0;
    const int64_t k0 = std::max<int64_t>(0, -o), k1 = std::min<int64_t>(N, Lout - o);
    for (int64_t k = k0; k < k1; k++) {
      ws[size_t(o + k)] += w[size_t(k)];
      for (size_t c = 0; c < x.size(); c++) y[c][size_t(o + k)] += w[size_t(k)] * x[c][size_t(s + k)];
    }
  }
  chans out(x.size(), std::vector<float>(size_t(Lout)));
  // Fewer grains overlap at the start: for N a multiple of 4 the windows sum to 1.5 at frame 0 and
  // to 2 further on, and the division evens this out.
  for (size_t c = 0; c < x.size(); c++)
    for (int64_t j = 0; j < Lout; j++) out[c][size_t(j)] = float(y[c][size_t(j)] / std::max(ws[size_t(j)], 0.05));
  return out;
}

chans stretchMode(const chans& x, const stOpt& o, double ratio, double sr) {
  ratio = clampRatio(ratio);
  chans y;
  switch (o.mode) {
    case mBeats: {
      // Cuts supplied in the settings are used with their own anchors and bypass detection.
      if (o.cuts.empty()) {
        auto c = beatCuts(x, o.gran, sr, o.g0, o.gl);
        y = beatsStretch(x, c.c, c.a, o.fade, ratio, sr);
      } else {
        y = beatsStretch(x, o.cuts, o.anch, o.fade, ratio, sr);
      }
      break;
    }
    case mTexture:
      y = grainStretch(x, ratio, sr, o.grain, o.flux);
      break;
    case mComplex:
      y = pvStretch(x, ratio, sr);
      break;
    case mRepitch:
      y = resampleTo(x, outLen(x.empty() ? 0 : int64_t(x[0].size()), ratio));
      break;
    default:
      y = wsola(x, ratio, sr);
      break;
  }
  // Runs on the stretched audio, so it works on the final length and leaves it unchanged.
  if (o.formants()) return formantKeep(y, sr, o.pitch);
  return y;
}

}  // namespace stretch
