// Audio analysis for audio-to-MIDI conversion: decimation, the YIN pitch track, flux onsets and
// their refinement, melody segmentation, drum hits and polyphonic pitches.
#include "stretch/analysis.h"
#include "wa/fft.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace stretch {

namespace {

// The block with every non-finite sample as 0 (a copy only when one is found).
const std::vector<float>& finite(const std::vector<float>& x, std::vector<float>& keep) {
  // The first bad sample triggers a copy into keep, so clean input costs only a scan. The result
  // may refer to either argument, so both must outlive it.
  for (float v : x)
    if (!std::isfinite(v)) {
      keep = x;
      for (float& w : keep)
        if (!std::isfinite(w)) w = 0;
      return keep;
    }
  return x;
}

// Rates an analysis can size its windows from.
bool saneRate(double r) { return r > 0 && r <= 1e7; }

void report(const progressFn& p, double x) {
  if (p) p(x);
}

}  // namespace

// ---- helpers ----

double median(std::vector<double> v) {
  // The vector is taken by value, so sorting leaves the caller's order alone. An even count
  // averages the middle two: 60, 61, 63, 64 gives 62.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Maps a level to a velocity by its distance below ref in decibels. Half of ref with a range of 36
// gives 1 - 6.02 / 36, about 0.83. Zero, negative or NaN levels end at the floor of 0.15.
double velDb(double level, double ref, double range) {
  if (!(level > 0) || !(ref > 0)) return 0.15;
  const double v = 1 + 20 * std::log10(level / ref) / range;
  return std::isfinite(v) ? std::clamp(v, 0.15, 1.0) : 0.15;
}

// Periodic form: the divisor is n, not n - 1, so four points give 0, 0.5, 1, 0.5.
std::vector<double> hann(int n) {
  std::vector<double> w(static_cast<size_t>(std::max(0, n)));
  for (int i = 0; i < n; i++) w[size_t(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
  return w;
}

// 440 Hz gives 69 and 880 Hz gives 81, with fractions kept. hz must be positive, as 0 gives minus
// infinity.
double hzToNote(double hz) { return 12 * std::log2(hz / 440) + 69; }

// Smallest power of two not below x, so 1764 gives 2048. Zero, negative and NaN give 1, and the
// bound at 2^30 keeps the shift from overflowing.
int pow2(double x) {
  int p = 1;
  while (p < x && p < (1 << 30)) p <<= 1;
  return p;
}

// ---- melody ----

decimated decimate(const std::vector<float>& x, double rate, double target) {
  // The factor is a whole number, so the result only comes near target: 44100 towards 11000 gives
  // c = 4 and a rate of 11025. Callers must go on with the returned rate.
  const double cf = rate / target;
  const int c = saneRate(rate) && std::isfinite(cf) && cf < 1e6 ? int(cf) : 0;
  // Below a factor of 2, or with an unusable rate, samples and rate come back unchanged. Callers
  // therefore still have to test the rate themselves.
  if (c < 2) return {x, rate};
  const int taps = 16 * c + 1;
  // Cutoff as a fraction of the input rate, just under the new Nyquist limit of 0.5 / c. With c =
  // 4 at 44100 Hz it is about 4961 Hz against 5512.5 Hz.
  const double fc = 0.45 / c;
  std::vector<double> h(static_cast<size_t>(taps));
  double sum = 0;
  for (int i = 0; i < taps; i++) {
    const int g = i - 8 * c;
    // Windowed sinc; the centre tap is set to its limit because the formula would divide 0 by 0
    // there.
    double v = g == 0 ? 2 * fc : std::sin(2 * M_PI * fc * g) / (M_PI * g);
    v *= 0.5 - 0.5 * std::cos(2 * M_PI * i / (16.0 * c));
    h[size_t(i)] = v;
    sum += v;
  }
  // Scaling the taps to a sum of 1 keeps the level of low frequencies, which the later loudness
  // gates compare.
  for (auto& v : h) v /= sum;
  const int64_t L = int64_t(x.size()), n = L / c;
  decimated d;
  d.rate = rate / c;
  d.x.resize(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; j++) {
    // Starting 8c samples early puts the filter's centre on input sample c * j, so output times
    // are not delayed.
    const int64_t from = int64_t(c) * (j - 8);
    double acc = 0;
    // Taps that fall outside the input are skipped, which treats the signal as zero beyond both
    // ends.
    const int k0 = int(std::max<int64_t>(0, -from)), k1 = int(std::min<int64_t>(taps, L - from));
    for (int k = k0; k < k1; k++) acc += h[size_t(k)] * x[size_t(from + k)];
    d.x[size_t(j)] = float(acc);
  }
  return d;
}

pitchTrack trackPitch(const std::vector<float>& in, const progressFn& progress, double rate, double lo, double hi,
                      double threshold, double maxDiff, double silenceDb) {
  std::vector<float> keep;
  // Bad samples must go before filtering, since a single NaN would spread through the sum of every
  // output its taps reach.
  const decimated dd = decimate(finite(in, keep), rate, 11000);
  const std::vector<float>& x = dd.x;
  const double R = dd.rate;
  pitchTrack out;
  if (!saneRate(R) || !(lo > 0) || !(hi > lo)) return out;
  // Shortest and longest period in samples. At 11025 Hz, 80 to 1000 Hz gives lags 11 to 137. The
  // minimum of 2 keeps the read at k - 1 below on a computed entry.
  const int L0 = std::max(2, int(R / hi)), L1 = int(R / lo);
  int W = int(0.04 * R);
  // The window has to cover the longest period. At 11025 Hz it is normally 441 samples, but a lo
  // of 20 Hz raises it to 553.
  if (W < L1 + 2) W = L1 + 2;
  const int H = std::max(1, int(0.01 * R));
  // The real hop after rounding, 110 / 11025 or about 9.98 ms, so that durations built from it
  // agree with the frame times.
  out.hop = H / R;
  out.win = W / R;
  const int64_t len = int64_t(x.size());
  if (len < int64_t(L1) + W + 3) return out;
  // The last frame reads up to W + L1 + 1 samples past its start, for the lag L1 + 2. The count
  // stops where that would leave the buffer.
  const int64_t count = (len - L1 - W - 2) / H + 1;
  out.f.resize(static_cast<size_t>(count));
  std::vector<double> d(static_cast<size_t>(L1 + 3)), dn(static_cast<size_t>(L1 + 3));
  for (int64_t i = 0; i < count; i++) {
    if (i % 64 == 0) report(progress, double(i) / double(count));
    pitchFrame& f = out.f[size_t(i)];
    const float* s = x.data() + i * H;
    f.t = (double(i) * H + W / 2.0) / R;
    double ss = 0;
    for (int l = 0; l < W; l++) ss += double(s[l]) * s[l];
    f.rms = std::sqrt(ss / W);
    if (f.rms < 0.00001) continue;
    double cum = 0;
    // Two lags more than the longest period are computed, because the walk to a minimum and the
    // interpolation look at k + 1.
    for (int k = 1; k <= L1 + 2; k++) {
      double a = 0;
      for (int l = 0; l < W; l++) {
        const double e = double(s[l]) - s[l + k];
        a += e * e;
      }
      d[size_t(k)] = a;
      cum += a;
      // Dividing by the running mean of the differences makes the thresholds independent of
      // loudness. It is 1 at lag 1 for any changing signal and nears 0 at a true period; a
      // constant signal gives 1, meaning no period.
      dn[size_t(k)] = cum > 0 ? a * k / cum : 1;
    }
    int k = -1;
    // The first dip under the threshold wins, not the deepest one: twice the period fits just as
    // well and would report an octave too low. From there the inner loop walks down to the bottom
    // of that dip.
    for (int q = L0; q < L1 + 2; q++)
      if (dn[size_t(q)] < threshold) {
        k = q;
        while (k + 1 <= L1 + 2 && dn[size_t(k + 1)] < dn[size_t(k)]) k++;
        break;
      }
    // With no dip under the threshold the lowest point overall is tried, and maxDiff then decides
    // whether it is good enough.
    if (k < 0) {
      k = L0;
      for (int q = L0; q <= L1 + 1; q++)
        if (dn[size_t(q)] < dn[size_t(k)]) k = q;
    }
    if (k > L1 || dn[size_t(k)] > maxDiff) continue;
    const double E = dn[size_t(k - 1)], D = dn[size_t(k)], F = dn[size_t(k + 1)];
    double lag = k;
    // Parabola through the three points around the minimum. With 0.3, 0.1, 0.2 at lags 99 to 101
    // the shift is 0.1 / 0.6, so the lag is 100.17. The test on curvature avoids dividing by zero
    // on a flat stretch.
    if (E - 2 * D + F > 0) lag += std::clamp((E - F) / (2 * (E - 2 * D + F)), -1.0, 1.0);
    f.hz = R / lag;
    f.n = hzToNote(f.hz);
    f.conf = 1 - D;
    f.voiced = true;
  }
  double top = 0;
  for (auto& f : out.f) top = std::max(top, f.rms);
  // The gate is relative to the loudest frame, so it can only be applied once every frame is
  // measured. A silenceDb of 40 drops frames under 1% of it.
  const double gate = top * std::pow(10.0, -silenceDb / 20);
  for (auto& f : out.f)
    if (f.rms < gate) f.voiced = false;
  // Smoothing reads this untouched copy, so an already smoothed frame does not influence the next.
  // A lone jump such as 60, 60, 72, 60, 60 becomes 60.
  std::vector<double> raw(out.f.size());
  for (size_t j = 0; j < out.f.size(); j++) raw[j] = out.f[j].n;
  for (size_t j = 0; j < out.f.size(); j++) {
    if (!out.f[j].voiced) continue;
    std::vector<double> near;
    for (size_t q = j >= 2 ? j - 2 : 0; q <= j + 2 && q < out.f.size(); q++)
      if (out.f[q].voiced) near.push_back(raw[q]);
    out.f[j].n = median(near);
    // Recomputed so that hz and n still describe the same pitch after smoothing.
    out.f[j].hz = 440 * std::pow(2.0, (out.f[j].n - 69) / 12);
  }
  return out;
}

std::vector<double> fluxOnsets(const std::vector<float>& in, double rate) {
  std::vector<double> out;
  std::vector<float> keep;
  const std::vector<float>& x = finite(in, keep);
  if (!saneRate(rate)) return out;
  // 44100 Hz gives N = 2048 and a hop of 512; the transform needs a power of two.
  const int N = pow2(double(int(0.04 * rate))), hop = N / 4;
  if (hop < 1 || int64_t(x.size()) < 2 * int64_t(N)) return out;
  std::vector<int> edges;
  for (int k = 0;; k++) {
    // 2·√2^k, exact at the powers of two.
    const double e = std::ldexp(k % 2 ? std::sqrt(2.0) : 1.0, k / 2 + 1);
    const int ie = int(e);
    if (ie >= N / 2) break;
    // Truncation can repeat an edge (2 and 2.83 both give 2), which would make an empty band. The
    // edges run 2, 4, 5, 8, 11, 16 and so on.
    if (edges.empty() || ie != edges.back()) edges.push_back(ie);
  }
  edges.push_back(N / 2);
  const size_t bands = edges.size() - 1;
  const int64_t frames = (int64_t(x.size()) - N) / hop + 1;
  const std::vector<double> w = hann(N);
  std::vector<std::vector<double>> en(static_cast<size_t>(frames), std::vector<double>(bands));
  std::vector<double> re(static_cast<size_t>(N)), im(static_cast<size_t>(N));
  double emax = 0;
  for (int64_t j = 0; j < frames; j++) {
    for (int i = 0; i < N; i++) {
      re[size_t(i)] = x[size_t(j * hop + i)] * w[size_t(i)];
      im[size_t(i)] = 0;
    }
    wa::fftRadix2(re, im);
    for (size_t b = 0; b < bands; b++) {
      double e = 0;
      for (int k = edges[b]; k < edges[b + 1]; k++) e += re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)];
      en[size_t(j)][b] = e;
      emax = std::max(emax, e);
    }
  }
  if (!(emax > 0)) return out;
  std::vector<double> flux(static_cast<size_t>(frames), 0.0), prev(bands), lev(bands);
  for (int64_t j = 0; j < frames; j++) {
    // Decibels against the loudest band energy of the whole clip. The floor at -60 keeps tiny
    // changes in near silence from counting as rises, and the small addend keeps the logarithm
    // finite.
    for (size_t b = 0; b < bands; b++) lev[b] = std::max(-60.0, 10 * std::log10(en[size_t(j)][b] / emax + 1e-12));
    if (j > 0) {
      double f = 0;
      // Only rises count: a band going from -60 to -20 adds 40, while a decaying one adds nothing
      // to cancel it.
      for (size_t b = 0; b < bands; b++) f += std::max(0.0, lev[b] - prev[b]);
      flux[size_t(j)] = f;
    }
    prev = lev;
  }
  const double fmax = *std::max_element(flux.begin(), flux.end());
  if (!(fmax > 0)) return out;
  for (auto& f : flux) f /= fmax;
  // Smallest distance between onsets in hops: at 44100 Hz, 0.03 * 44100 / 512 truncates to 2,
  // about 23 ms.
  const int64_t G = std::max<int64_t>(1, int64_t(0.03 * rate / hop));
  int64_t last = -1;
  for (int64_t k = 1; k < frames; k++) {
    bool peak = true;
    for (int64_t q = std::max<int64_t>(0, k - 2); q <= std::min(frames - 1, k + 2); q++)
      if (flux[size_t(q)] > flux[size_t(k)]) peak = false;
    if (!peak) continue;
    double s = 0;
    int cnt = 0;
    for (int64_t q = std::max<int64_t>(0, k - 8); q <= std::min(frames - 1, k + 8); q++, cnt++) s += flux[size_t(q)];
    // The peak must stand out from its surroundings, up to 8 frames either side. A local mean of
    // 0.2 asks for at least 0.34.
    if (flux[size_t(k)] < 1.3 * s / cnt + 0.08) continue;
    if (last >= 0 && k - last < G) continue;
    last = k;
    // The onset is placed 85% into the frame, so this is an estimate; noteOnsets refines it
    // against the waveform.
    out.push_back((double(k) * hop + 0.85 * N) / rate);
  }
  return out;
}

// Looks for the start of the rise within 30 ms of T, in blocks of about 1 ms, and returns T itself
// whenever no clear rise is found.
double refineOnset(const std::vector<float>& x, double rate, double T) {
  if (!saneRate(rate) || !std::isfinite(T)) return T;
  const int64_t B = std::max<int64_t>(1, int64_t(0.001 * rate));
  const int64_t L = int64_t(x.size());
  const int64_t s0 = std::max<int64_t>(0, int64_t((T - 0.03) * rate));
  const int64_t s1 = std::min<int64_t>(L, int64_t((T + 0.03) * rate));
  const int64_t nb = s1 > s0 ? (s1 - s0) / B : 0;
  if (nb < 8) return T;
  std::vector<double> env(static_cast<size_t>(nb)), env2(static_cast<size_t>(nb));
  for (int64_t i = 0; i < nb; i++) {
    double m = 0;
    for (int64_t j = s0 + i * B; j < s0 + (i + 1) * B; j++) {
      const float v = x[size_t(j)];
      if (std::isfinite(v)) m = std::max(m, double(std::fabs(v)));
    }
    env[size_t(i)] = m;
  }
  for (int64_t j = 0; j < nb; j++) {
    double m = 0;
    // Holding the maximum of the last 8 blocks bridges the zero crossings of low tones. It looks
    // only backwards, so a rise is not moved earlier.
    for (int64_t q = std::max<int64_t>(0, j - 7); q <= j; q++) m = std::max(m, env[size_t(q)]);
    env2[size_t(j)] = m;
  }
  // The peak search begins 12 ms before T, so a louder end of the previous note further back is
  // not taken for this one.
  const int64_t st = std::clamp<int64_t>(int64_t((T - 0.012) * rate - double(s0)) / B, 0, nb - 1);
  int64_t pk = st;
  for (int64_t j = st; j < nb; j++)
    if (env2[size_t(j)] > env2[size_t(pk)]) pk = j;
  double low = env2[0];
  for (int64_t j = 0; j <= pk; j++) low = std::min(low, env2[size_t(j)]);
  const double high = env2[size_t(pk)];
  // The peak must exceed 1.5 times the lowest level before it. With 0.2 rising to 0.28 the
  // estimate is kept.
  if (1.5 * low >= high) return T;
  // The onset is where the envelope passes a quarter of the rise, walking back from the peak: 0.1
  // to 0.9 gives a mark of 0.3.
  const double m = low + 0.25 * (high - low);
  int64_t b = pk;
  while (b > 0 && env2[size_t(b - 1)] >= m) b--;
  return double(s0 + b * B) / rate;
}

std::vector<double> noteOnsets(const std::vector<float>& x, double rate) {
  std::vector<double> o = fluxOnsets(x, rate);
  for (auto& t : o) t = refineOnset(x, rate, t);
  // Refinement moves onsets independently and can swap close neighbours; segmentPitch walks the
  // list once and needs it ascending.
  std::stable_sort(o.begin(), o.end());
  return o;
}

std::vector<anaNote> segmentPitch(const std::vector<pitchFrame>& f, const std::vector<double>& onsets, double hop,
                                  double win) {
  (void)win;
  std::vector<anaNote> notes;
  double P = 0;
  for (auto& x : f) P = std::max(P, x.rms);
  if (!(P > 0)) return notes;
  struct seg {
    size_t a = 0, z = 0;
    std::vector<double> ns;
    double pk = 0;
  };
  std::optional<seg> cur;
  auto emit = [&] {
    if (!cur) return;
    // The end is the last matching frame plus one hop. Runs shorter than 50 ms are dropped, but
    // the segment is cleared either way.
    const double start = f[cur->a].t, dur = f[cur->z].t + hop - start;
    if (dur >= 0.05) notes.push_back({start, dur, median(cur->ns), velDb(cur->pk, P, 36)});
    cur.reset();
  };
  bool passed = false;
  int dev = 0, unv = 0;
  size_t c = 0, oi = 0;
  for (size_t i = 0; i < f.size(); i++) {
    // Onsets are used up as the frames pass them. The flag survives unvoiced frames, so an onset
    // in a gap still acts on the next voiced one.
    while (oi < onsets.size() && onsets[oi] <= f[i].t) {
      oi++;
      passed = true;
    }
    if (f[i].voiced) {
      unv = 0;
      // An onset splits a held pitch, which is how repeated notes are told apart. One within the
      // first two frames after the start belongs to the current note and is ignored.
      if (cur && passed && i > cur->a + 2) emit();
      passed = false;
      if (!cur) {
        cur = seg{i, i, {f[i].n}, f[i].rms};
        dev = 0;
      } else if (std::fabs(f[i].n - median(cur->ns)) <= 0.6) {
        // Within 0.6 semitone of the note's median the frame joins it, and earlier deviating
        // frames are forgiven.
        cur->ns.push_back(f[i].n);
        cur->z = i;
        cur->pk = std::max(cur->pk, f[i].rms);
        dev = 0;
      } else {
        // Remembers where the deviation began, so that a new note can start there and not where it
        // was confirmed.
        if (dev == 0) c = i;
        dev++;
        if (dev > 2) {
          std::vector<double> ns;
          double pk = 0;
          for (size_t q = c; q <= i; q++)
            if (f[q].voiced) {
              ns.push_back(f[q].n);
              pk = std::max(pk, f[q].rms);
            }
          const auto [mn, mx] = std::minmax_element(ns.begin(), ns.end());
          // Three deviating frames that agree are a new note: after 60, the pitches 62.0, 62.1,
          // 62.2 close the old note and open one at the first of them. The old note's end already
          // lies before c.
          if (*mx - *mn < 0.6) {
            emit();
            cur = seg{c, i, ns, pk};
            dev = 0;
          } else {
            // The pitch is still gliding, so the count restarts from this frame and the old note
            // stays open without growing.
            c = i;
            dev = 1;
          }
        }
      }
    } else if (cur) {
      unv++;
      // Up to two unvoiced frames are bridged; the third ends the note at its last matching frame.
      if (unv > 2) emit();
    }
  }
  emit();
  return snapOnsets(std::move(notes), onsets, 0.05, 0.03);
}

std::vector<anaNote> snapOnsets(std::vector<anaNote> notes, const std::vector<double>& onsets, double before,
                                double after) {
  for (auto& n : notes) {
    const double end = n.t + n.d;
    int best = -1;
    for (size_t k = 0; k < onsets.size(); k++) {
      const double o = onsets[k];
      if (o < n.t - before || o > n.t + after) continue;
      if (best < 0 || std::fabs(o - n.t) < std::fabs(onsets[size_t(best)] - n.t)) best = int(k);
    }
    // The end stays fixed while the start moves: a note at 1.00 lasting 0.20 with an onset at 0.97
    // becomes 0.97 lasting 0.23. An onset that would leave 20 ms or less is not used.
    if (best >= 0 && onsets[size_t(best)] < end - 0.02) {
      n.t = onsets[size_t(best)];
      n.d = end - n.t;
    }
  }
  // Moved starts can overtake each other, and melodyNotes compares neighbours in time order.
  std::stable_sort(notes.begin(), notes.end(), [](const anaNote& a, const anaNote& b) { return a.t < b.t; });
  return notes;
}

std::vector<anaNote> melodyNotes(const std::vector<float>& in, const progressFn& progress, double rate, double lo,
                                 double hi, double threshold, double maxDiff, double silenceDb) {
  std::vector<float> keep;
  const std::vector<float>& x = finite(in, keep);
  const pitchTrack tr = trackPitch(x, [&](double p) { report(progress, p * 0.9); }, rate, lo, hi, threshold, maxDiff,
                                   silenceDb);
  // Onsets come from the full-rate signal and pitches from the decimated one; both are in seconds,
  // so they can be combined.
  std::vector<anaNote> notes = segmentPitch(tr.f, noteOnsets(x, rate), tr.hop, tr.win);
  for (size_t i = 0; i + 1 < notes.size(); i++) {
    anaNote &a = notes[i], &b = notes[i + 1];
    // Snapping can make a note run into its successor, so it is cut there, unless that would leave
    // 20 ms or less.
    if (a.t + a.d > b.t && b.t - a.t > 0.02) a.d = b.t - a.t;
  }
  return notes;
}

// ---- drum hits ----

bool hitFeatures(const std::vector<float>& x, double rate, double T, const std::vector<double>& win, hitF& out) {
  const int A = int(win.size());
  const int64_t L = int64_t(x.size());
  // Starting 2 ms early keeps the attack inside the window. The second window ends exactly here
  // and holds what sounded before.
  const int64_t j = int64_t((T - 0.002) * rate);
  std::vector<double> ar(static_cast<size_t>(A)), ai(static_cast<size_t>(A)), br(static_cast<size_t>(A)), bi(static_cast<size_t>(A));
  for (int i = 0; i < A; i++) {
    const int64_t p = j + i, q = j - A + i;
    ar[size_t(i)] = p >= 0 && p < L ? x[size_t(p)] * win[size_t(i)] : 0;
    br[size_t(i)] = q >= 0 && q < L ? x[size_t(q)] * win[size_t(i)] : 0;
  }
  wa::fftRadix2(ar, ai);
  wa::fftRadix2(br, bi);
  double low = 0, mid = 0, high = 0, total = 0, wsum = 0;
  for (int k = 1; k < A / 2; k++) {
    const double after = ar[size_t(k)] * ar[size_t(k)] + ai[size_t(k)] * ai[size_t(k)];
    const double before = br[size_t(k)] * br[size_t(k)] + bi[size_t(k)] * bi[size_t(k)];
    // Only energy that grew counts, so the ringing of an earlier hit does not colour this one.
    const double r = std::max(0.0, after - before), f = k * rate / A;
    (f < 150 ? low : f < 5000 ? mid : high) += r;
    total += r;
    wsum += f * r;
  }
  // Nothing grew in any bin: out is left untouched, and the divisions below would have no valid
  // divisor.
  if (!(total > 0)) return false;
  double pk = 0;
  for (int64_t p = std::max<int64_t>(0, j); p < j + int64_t(0.03 * rate) && p < L; p++)
    pk = std::max(pk, double(std::fabs(x[size_t(p)])));
  out = {T, pk, low / total, mid / total, high / total, wsum / total};
  return true;
}

std::vector<drumHit> drumHits(const std::vector<float>& in, const progressFn& progress, double rate) {
  std::vector<float> keep;
  const std::vector<float>& x = finite(in, keep);
  std::vector<drumHit> out;
  if (!saneRate(rate)) return out;
  const std::vector<double> on = noteOnsets(x, rate);
  const std::vector<double> win = hann(pow2(double(int(0.04 * rate))));
  std::vector<hitF> fs;
  for (size_t i = 0; i < on.size(); i++) {
    report(progress, double(i) / double(on.size()));
    hitF h;
    if (hitFeatures(x, rate, on[i], win, h)) fs.push_back(h);
  }
  double P = 0;
  for (auto& h : fs) P = std::max(P, h.pk);
  for (auto& h : fs) {
    const double v = velDb(h.pk, P, 30);
    if (h.lo >= 0.35) {
      // A hit with enough low energy can carry one more kind at the same time: shares 0.4, 0.25,
      // 0.35 give kinds 0 and 2. The shares sum to 1, so all three cannot occur together.
      out.push_back({h.t, 0, v});
      if (h.mi >= 0.5) out.push_back({h.t, 1, v});
      if (h.h >= 0.3) out.push_back({h.t, 2, v});
    } else {
      out.push_back({h.t, h.h >= 0.45 || h.cent >= 5000 ? 2 : 1, v});
    }
  }
  return out;
}

// ---- polyphonic pitches ----

polyTrack polyFrames(const std::vector<float>& in, int most, const progressFn& progress, double rate, double lo,
                     double hi, double floorDb) {
  std::vector<float> keep;
  const decimated dd = decimate(finite(in, keep), rate, 11000);
  const std::vector<float>& x = dd.x;
  const double R = dd.rate;
  polyTrack out;
  if (!saneRate(R) || !(lo > 0) || !(hi > lo)) return out;
  // The window is zero-padded to twice its length for finer bins: at 11025 Hz X is 2048 and the
  // bins lie 2.7 Hz apart.
  const int X = pow2(double(int(0.17 * R))), N2 = 2 * X;
  const int H = std::max(1, int(0.01 * R));
  out.hop = H / R;
  if (int64_t(x.size()) < X) return out;
  const int64_t count = (int64_t(x.size()) - X) / H + 1;
  struct specPeak {
    double f = 0, a = 0, o = 0;
  };
  std::vector<std::vector<specPeak>> peaks(static_cast<size_t>(count));
  std::vector<double> wmax(static_cast<size_t>(count), 0.0);
  const std::vector<double> win = hann(X);
  std::vector<double> re(static_cast<size_t>(N2)), im(static_cast<size_t>(N2)), mag(static_cast<size_t>(X + 1));
  double V = 0;
  // The limits keep j - 2 and j + 2 inside mag.
  const int j0 = std::max(2, int(lo * N2 / R - 1)), j1 = std::min(int(0.48 * N2), X - 2);
  for (int64_t i = 0; i < count; i++) {
    if (i % 64 == 0) report(progress, 0.8 * double(i) / double(count));
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    for (int k = 0; k < X; k++) re[size_t(k)] = x[size_t(i * H + k)] * win[size_t(k)];
    wa::fftRadix2(re, im);
    double w = 0;
    for (int k = 0; k <= X; k++) {
      mag[size_t(k)] = std::hypot(re[size_t(k)], im[size_t(k)]);
      w = std::max(w, mag[size_t(k)]);
    }
    wmax[size_t(i)] = w;
    V = std::max(V, w);
    if (!(w > 0)) continue;
    auto& ps = peaks[size_t(i)];
    for (int j = j0; j <= j1; j++) {
      const double m = mag[size_t(j)];
      // A peak must lie within 40 dB of the frame's strongest bin. The comparison is strict on the
      // left only, so two equal bins give one peak.
      if (m < w / 100 || !(m > mag[size_t(j - 1)]) || !(m >= mag[size_t(j + 1)]) || !(m > mag[size_t(j - 2)]) ||
          !(m >= mag[size_t(j + 2)]))
        continue;
      // Parabola through the log magnitudes. Logs of -1, 0, -0.5 give p = 0.17, towards the larger
      // neighbour, and a height of 1.02 times the middle bin.
      const double Lm = std::log(1e-12 + mag[size_t(j - 1)]), M = std::log(m), Lp = std::log(mag[size_t(j + 1)] + 1e-12);
      const double E = Lm - 2 * M + Lp;
      const double p = E < 0 ? std::clamp(0.5 * (Lm - Lp) / E, -0.5, 0.5) : 0;
      const double a = std::exp(M - 0.25 * (Lm - Lp) * p);
      // Both amplitudes start equal; a is reduced as pitches are taken, while o keeps the original
      // for comparison.
      ps.push_back({(j + p) * R / N2, a, a});
    }
    if (ps.size() > 40) {
      std::vector<size_t> idx(ps.size());
      std::iota(idx.begin(), idx.end(), 0);
      std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return ps[a].a > ps[b].a; });
      idx.resize(40);
      // After picking the 40 strongest, sorting the indices restores the frequency order.
      std::sort(idx.begin(), idx.end());
      std::vector<specPeak> kept;
      for (size_t k : idx) kept.push_back(ps[k]);
      ps = std::move(kept);
    }
  }
  out.f.resize(static_cast<size_t>(count));
  // The floor refers to the loudest bin of the whole clip, which is why choosing pitches needs a
  // second pass.
  const double candFloor = V * std::pow(10.0, -floorDb / 20);
  for (int64_t j = 0; j < count; j++) {
    if (j % 64 == 0) report(progress, 0.8 + 0.2 * double(j) / double(count));
    polyFrame& fr = out.f[size_t(j)];
    fr.t = (double(j) * H + X / 2.0) / R;
    std::vector<specPeak> cand;
    for (auto& p : peaks[size_t(j)])
      if (p.a >= candFloor) cand.push_back(p);
    const double w = wmax[size_t(j)];
    std::vector<double> chosen;
    double first = 0;
    while (int(fr.ps.size()) < most) {
      int best = -1;
      double bestS = 0;
      for (size_t q = 0; q < cand.size(); q++) {
        const specPeak& c = cand[q];
        if (c.f < lo || c.f > hi || c.a < std::pow(10.0, -1.3) * w) continue;
        bool harm = false;
        for (double F0 : chosen) {
          const double G = std::round(c.f / F0);
          // A candidate near a multiple of a chosen pitch is skipped when under 60% of it is left.
          // With 100 Hz chosen, a peak at 301 Hz reduced from 1.0 to 0.5 is its third harmonic; at
          // 0.7 it may be a note of its own.
          if (G >= 2 && std::fabs(c.f / (G * F0) - 1) < 0.03 && c.a < 0.6 * c.o) harm = true;
        }
        if (harm) continue;
        double S = 0;
        for (int h = 1; h <= 10; h++) {
          double m = 0;
          for (auto& o : cand)
            if (std::fabs(o.f / (h * c.f) - 1) < 0.03) m = std::max(m, o.a);
          // The score adds the strongest peak near each of ten harmonics, weighted 1, 0.86, 0.74
          // and so on, so a true fundamental gains from its overtones.
          S += std::pow(0.86, h - 1) * m;
        }
        if (best < 0 || S > bestS) best = int(q), bestS = S;
      }
      // Further pitches must reach 12% of the first one's score.
      if (best < 0 || (!fr.ps.empty() && bestS < 0.12 * first)) break;
      const double F = cand[size_t(best)].f;
      if (fr.ps.empty()) first = bestS;
      fr.ps.push_back({hzToNote(F), bestS});
      chosen.push_back(F);
      // Copied before the loop, which brings this very peak to 0 and so keeps it from being chosen
      // again. Harmonics lose 1, 0.9, 0.81 and so on of this amount.
      double amt = cand[size_t(best)].a;
      for (int h = 1; h <= 10; h++) {
        for (auto& o : cand)
          if (std::fabs(o.f / (h * F) - 1) < 0.03) o.a = std::max(0.0, o.a - amt);
        amt *= 0.9;
      }
    }
  }
  return out;
}

std::vector<anaNote> polyNotes(const std::vector<float>& in, int most, const progressFn& progress, double rate,
                               double lo, double hi, double shortest, double floorDb) {
  std::vector<float> keep;
  const std::vector<float>& x = finite(in, keep);
  const polyTrack tr = polyFrames(x, most, [&](double p) { report(progress, p * 0.9); }, rate, lo, hi, floorDb);
  struct trk {
    size_t a = 0, z = 0;
    std::vector<double> ns;
    double sal = 0;
    bool used = false;
  };
  std::vector<trk> active, done;
  for (size_t j = 0; j < tr.f.size(); j++) {
    // A track takes at most one peak per frame; new tracks start as used, so a later peak of the
    // same frame cannot join them.
    for (auto& l : active) l.used = false;
    for (const polyPeak& p : tr.f[j].ps) {
      int best = -1;
      double bd = 0;
      for (size_t q = 0; q < active.size(); q++) {
        if (active[q].used) continue;
        const auto& ns = active[q].ns;
        // Comparing with the last 8 pitches lets a track follow a slow drift.
        const size_t from = ns.size() > 8 ? ns.size() - 8 : 0;
        const double dist = std::fabs(p.n - median(std::vector<double>(ns.begin() + long(from), ns.end())));
        if (best < 0 || dist < bd) best = int(q), bd = dist;
      }
      if (best >= 0 && bd < 0.5) {
        trk& l = active[size_t(best)];
        l.ns.push_back(p.n);
        l.z = j;
        l.used = true;
        l.sal += p.a;
      } else {
        active.push_back({j, j, {p.n}, p.a, true});
      }
    }
    for (size_t q = 0; q < active.size();) {
      // Two missing frames are bridged: a track last seen in frame 10 is closed at frame 13 if
      // still absent.
      if (active[q].z + 3 <= j) {
        done.push_back(std::move(active[q]));
        active.erase(active.begin() + long(q));
      } else {
        q++;
      }
    }
  }
  for (auto& l : active) done.push_back(std::move(l));
  std::vector<anaNote> notes;
  std::vector<double> mean;
  for (auto& l : done) {
    const double start = tr.f[l.a].t, dur = tr.f[l.z].t + tr.hop - start;
    if (dur < shortest) continue;
    notes.push_back({start, dur, median(l.ns), 0});
    // Kept parallel to notes, so it must be filled only for notes that pass the length test.
    mean.push_back(l.sal / double(l.ns.size()));
  }
  const double top = mean.empty() ? 0 : *std::max_element(mean.begin(), mean.end());
  for (size_t k = 0; k < notes.size(); k++) notes[k].v = velDb(mean[k], top, 30);
  // Tracks were collected in the order they ended; snapOnsets also sorts them by start.
  return snapOnsets(std::move(notes), noteOnsets(x, rate), 0.06, 0.06);
}

}  // namespace stretch
