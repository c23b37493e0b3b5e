// What the slicing sampler hears in a sound: onsets, tempo, key and mode, the drum role of a hit,
// the 16-step groove, the cut into 12 pads and the pad pattern, the copy retuned to an equal
// division, and the linear rate conversion. Any thread: each function touches only its arguments.
#include <algorithm>
#include <cmath>

#include "builtin/samplers/slicer.h"
#include "devices/helpers.h"
#include "devices/shift.h"
#include "wa/fft.h"

namespace samplers {

namespace {

constexpr double pi = 3.14159265358979323846;

inline double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// The returned table is owned by the calling thread and built on first use, so the reference may
// be kept across later calls. Only 1024 and 2048 have a table: another size would land in the 2048
// one and resize it under whoever still holds that reference.
const std::vector<double>& hann(size_t n) {
  static thread_local std::vector<double> w1024, w2048;
  std::vector<double>& w = n == 1024 ? w1024 : w2048;
  if (w.size() != n) {
    w.resize(n);
    for (size_t j = 0; j < n; j++) w[j] = 0.5 - 0.5 * std::cos(2 * pi * double(j) / double(n));
  }
  return w;
}

// The windowed transform of n samples from `at` (zeros outside the sound).
void frameFFT(std::span<const float> x, int64_t at, size_t n, std::vector<double>& re, std::vector<double>& im) {
  const auto& w = hann(n);
  re.assign(n, 0);
  im.assign(n, 0);
  int64_t L = int64_t(x.size());
  for (size_t j = 0; j < n; j++) {
    int64_t i = at + int64_t(j);
    if (i >= 0 && i < L) re[j] = x[size_t(i)] * w[j];
  }
  wa::fftRadix2(re.data(), im.data(), n);
}

// Both profiles are indexed by semitones above the tonic, so entry 7 is the fifth. xsAnalyse
// rotates the chroma by each candidate tonic rather than rotating these.
const double majorP[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const double minorP[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

}  // namespace

xsAn xsAnalyse(std::span<const float> x, double r) {
  xsAn an;
  int64_t L = int64_t(x.size());
  if (!(r > 0)) r = 44100;
  // One frame per 256 samples, and at least one, so an empty sound still runs through every stage
  // and comes out with no onsets, 70 BPM, key 0 and major.
  int64_t F = std::max<int64_t>(1, L / 256);
  std::vector<double> odf(size_t(F), 0.0), re, im, m(1024, 0.0);
  double prev[24] = {0}, band[24];
  double bass[12] = {0}, chroma[12] = {0};
  double w[24];
  // The four lowest bands barely count towards an onset and the weight then climbs with frequency,
  // from about 0.32 at band 4 to 1.11 at band 23.
  for (int b = 0; b < 24; b++) w[b] = b < 4 ? 0.05 : 0.15 + b / 24.0;
  const double ln400 = std::log(400.0);
  for (int64_t i = 0; i < F; i++) {
    // Frame i ends just before sample 256 * i, so frame 0 is all zeros and frame 8 is the first to
    // lie wholly inside the sound, at samples 0 to 2047.
    frameFFT(x, 256 * i - 2048, 2048, re, im);
    std::fill(band, band + 24, 0.0);
    for (int j = 1; j < 1024; j++) {
      double P = re[size_t(j)] * re[size_t(j)] + im[size_t(j)] * im[size_t(j)];
      m[size_t(j)] = std::log(1 + 100 * std::sqrt(P));
      double h = j * r / 2048;
      // 24 bands equally wide in pitch, from 40 Hz to 400 times that. 800 Hz gives 24 * ln 20 / ln
      // 400 = 12. Bins from 16 kHz up are folded into band 23.
      if (h >= 40) band[std::min(23, int(std::floor(24 * std::log(h / 40) / ln400)))] += P;
    }
    double o = 0;
    for (int b = 0; b < 24; b++) {
      double v = std::log(1 + 1000 * band[b]);
      // Only rises in log energy add to the onset strength, so a decaying band never cancels an
      // attack in another one.
      o += std::max(0.0, v - prev[b]) * w[b];
      prev[b] = v;
    }
    if (i > 0) odf[size_t(i)] = o;
    for (int j = 2; j <= 1022; j++) {
      if (!(m[size_t(j)] >= m[size_t(j - 1)] && m[size_t(j)] >= m[size_t(j + 1)])) continue;
      double h = j * r / 2048;
      // Pitch class with C as 0: 440 Hz gives 0 + 9 = 9. Low bins go negative, so the next line
      // wraps twice: 43 Hz gives -40 + 9 = -31, then -7, then 5.
      int c = int(std::lround(12 * std::log2(h / 440))) + 9;
      c = ((c % 12) + 12) % 12;
      double e = m[size_t(j)] * m[size_t(j)];
      if (h >= 50 && h < 220) bass[c] += e;
      if (h >= 90 && h <= 900) chroma[c] += e * (h < 300 ? 1.5 : 1);
    }
  }
  double top = 0;
  for (double v : odf) top = std::max(top, v);
  // The least distance between two onsets, 60 ms in frames: 10 at 44100 Hz.
  int64_t G = int64_t(std::floor(0.06 * r / 256));
  int64_t last = -1000;
  for (int64_t k = 1; k <= F - 3; k++) {
    double sum = 0;
    // The window is the 20 frames from k - 10 to k + 9. At the ends of the sound it holds fewer,
    // yet the sum is still divided by 20, so the threshold sinks there.
    for (int64_t i = std::max<int64_t>(0, k - 10); i <= std::min(k + 10, F) - 1; i++) sum += odf[size_t(i)];
    double mean = sum / 20;
    double v = odf[size_t(k)];
    if (!(v > 1.2 * mean + 0.03 * top && v >= odf[size_t(k - 1)] && v >= odf[size_t(k + 1)])) continue;
    // The onset is placed 1433.6 samples, 0.7 of a window, after the frame's start. Frame 8 at
    // 44100 Hz gives 0.0325 s; frames 1 and 2 would fall before the sound and are clamped to 0.
    double t = std::max(0.0, (256.0 * double(k) - 2048 + 1433.6) / r);
    if (!an.onsets.empty() && k - last < G) {
      // Of two onsets that are too close the stronger one stays. The distance is then measured
      // from the survivor, which is why last moves with it.
      if (v > an.onsets.back().s) {
        an.onsets.back() = {t, v};
        last = k;
      }
    } else {
      an.onsets.push_back({t, v});
      last = k;
    }
  }
  // Autocorrelation of the onset strength at one beat and, at half weight, two beats. At 120 BPM
  // and 44100 Hz a beat is about 86.1 frames. The loop condition keeps the two-beat index below F.
  // The last factor takes off 15 % per octave of distance from 110 BPM.
  auto score = [&](double B) {
    double p = r / 256, a = p * 60 / B, s = 0;
    for (int64_t k = 0; double(k) + 2 * a < double(F); k++)
      s += odf[size_t(k)] * (odf[size_t(std::floor(double(k) + a))] + 0.5 * odf[size_t(std::floor(double(k) + 2 * a))]);
    return s * (1 - 0.15 * std::fabs(std::log2(B / 110)));
  };
  double bestF = -1, freeB = 70;
  for (int i = 0; i <= 220; i++) {
    double B = 70 + 0.5 * i;
    double s = score(B);
    if (s > bestF) bestF = s, freeB = B;
  }
  double d = double(L) / r, barB = 0, barS = -1;
  bool has = false;
  // Tempos at which the whole sound is exactly 1, 2, 4 or 8 bars of four beats. A 4 s sound gives
  // 60, 120, 240 and 480 BPM, and only 120 lies within 70 to 180.
  for (int bars : {1, 2, 4, 8}) {
    if (!(d > 0)) break;
    double B = 240.0 * bars / d;
    if (B < 70 || B > 180) continue;
    double s = score(B);
    if (!has || s > barS) barS = s, barB = B, has = true;
  }
  // A loop is usually cut to whole bars, so the bar tempo wins even with a lower score, provided
  // it exceeds half of the best free one. In silence all scores are 0 and the free tempo stays at
  // 70.
  double bpm = has && barS > 0.5 * bestF ? barB : freeB;
  while (bpm > 150) bpm /= 2;
  an.bpm = bpm;
  double cs = 0, bt = 1e-12;
  for (int c = 0; c < 12; c++) cs += chroma[c], bt += bass[c];
  double mean = cs / 12, best = -1e300;
  for (int t = 0; t < 12; t++)
    for (int mode = 0; mode < 2; mode++) {
      const double* pr = mode ? minorP : majorP;
      double s = 0;
      // The chroma deviations sum to zero, so subtracting the constant 3.7 from the profile
      // changes the score by no more than rounding. The next line adds the total chroma times the
      // share of the bass that sits on the tonic.
      for (int g = 0; g < 12; g++) s += (chroma[(g + t) % 12] - mean) * (pr[g] - 3.7);
      s += 12 * mean * bass[t] / bt;
      if (s > best) best = s, an.key = t, an.minor = mode == 1;
    }
  an.dur = d;
  return an;
}

// Returns the power of 512 bins, bin i lying at i * r / 1024 Hz. The start may lie before or
// beyond the sound, since frameFFT reads zeros there.
std::vector<double> xsBands(std::span<const float> x, int64_t start) {
  std::vector<double> re, im, p(512);
  frameFFT(x, start, 1024, re, im);
  for (size_t i = 0; i < 512; i++) p[i] = re[i] * re[i] + im[i] * im[i];
  return p;
}

// Compares three frames: at the hit, just before it, and 150 ms later. The tests at the end run in
// order, so a hit that passes as 'k' is never tried as 's' or 'h'; silence falls through to 't'.
char xsRole(std::span<const float> x, int64_t n, double r) {
  std::vector<double> cur = xsBands(x, n);
  std::vector<double> prv = n >= 1024 ? xsBands(x, n - 1024) : std::vector<double>(512, 0.0);
  std::vector<double> lat = xsBands(x, n + int64_t(std::floor(0.15 * r)));
  double low = 0, mid = 0, high = 0, cnt = 0, sc = 0, sl = 0;
  for (int i = 1; i < 512; i++) {
    double h = i * r / 1024;
    // Only power above 1.2 times the preceding frame counts, which keeps the ringing of an earlier
    // hit out of the balance of the three ranges.
    double rise = std::max(0.0, cur[size_t(i)] - 1.2 * prv[size_t(i)]);
    if (h < 150) low += rise;
    else if (h < 3000) mid += rise;
    else high += rise;
    if (h > 300 && h < 8000) cnt += 1, sc += cur[size_t(i)], sl += std::log(1e-12 + cur[size_t(i)]);
  }
  // Spectral flatness, the geometric over the arithmetic mean of the power: near 1 for even noise,
  // near 0 when a few partials dominate.
  double flat = cnt > 0 ? std::exp(sl / cnt) / (1e-12 + sc / cnt) : 0;
  double lc = 0, ll = 0;
  for (int i = 1; i < 512 && i * r / 1024 < 150; i++) lc += cur[size_t(i)], ll += lat[size_t(i)];
  double total = low + mid + high + 1e-12;
  // A 'k' needs more than half of the new energy below 150 Hz and a low end that has dropped under
  // 35 % of its power 150 ms later. A sustained bass note fails the second test.
  if (low / total > 0.5 && ll / std::max(1e-12, lc) < 0.35) return 'k';
  if (flat > 0.05 && mid / total > 0.33) return 's';
  if (high / total > 0.35 && low / total < 0.2) return 'h';
  return 't';
}

xsGroove16 xsGroove(const xsAn& a) {
  xsGroove16 g{};
  if (!(a.bpm > 0)) return g;
  double step = 60 / a.bpm / 4, strongest = 1e-6;
  for (auto& o : a.onsets) strongest = std::max(strongest, o.s);
  int count[16] = {0};
  for (auto& o : a.onsets) {
    // At 120 BPM a step is 0.125 s, so an onset at 0.27 s gives e = 2.16 and n = 2: slot 2, 0.02 s
    // late. Step 17 folds back onto slot 1, and the slot's values are averaged at the end.
    double e = o.t / step, n = roundAway(e);
    int slot = int(std::fmod(std::fmod(n, 16) + 16, 16));
    g[size_t(slot)].off += step * (e - n);
    g[size_t(slot)].vel += o.s / strongest;
    count[slot]++;
  }
  for (int i = 0; i < 16; i++)
    if (count[i]) g[size_t(i)].off /= count[i], g[size_t(i)].vel /= count[i], g[size_t(i)].has = true;
  return g;
}

xsPads xsSlice(std::span<const float> x, double rate, const xsAn& a, const std::string& mode) {
  std::vector<double> pts;
  if (mode == "grid") {
    double step = 60 / a.bpm / 4;
    // Twelve single steps cover little of a longer sound, so above 20 steps (2.5 s at 120 BPM) the
    // cuts are two steps apart.
    double stride = a.dur > 20 * step ? 2 * step : step;
    for (int i = 0; i < 12 && i * stride < a.dur - 0.02; i++) pts.push_back(i * stride);
  } else {
    for (size_t i = 0; i < a.onsets.size() && i < 12; i++) pts.push_back(std::max(0.0, a.onsets[i].t - 0.006));
  }
  // The first slice must begin at or near the start, or the sound ahead of the first onset would
  // belong to no pad. The insertion can make 13 points, hence the resize after it.
  if (pts.empty() || pts[0] > 0.02) pts.insert(pts.begin(), 0.0);
  if (pts.size() > 12) pts.resize(12);
  struct sl {
    double c, e;
    char role;
    int order;
  };
  std::vector<sl> ss;
  for (size_t i = 0; i < pts.size(); i++) {
    double e = i + 1 < pts.size() ? pts[i + 1] : a.dur;
    ss.push_back({pts[i], e, xsRole(x, int64_t(std::floor(rate * pts[i])), rate), int(i)});
  }
  if (mode == "role") {
    auto rank = [](char c) { return c == 'k' ? 0 : c == 's' ? 1 : c == 'h' ? 2 : 3; };
    // Insertion sort with a strict comparison, so slices of equal role stay in time order.
    for (size_t i = 1; i < ss.size(); i++)
      for (size_t j = i; j > 0 && rank(ss[j].role) < rank(ss[j - 1].role); j--) std::swap(ss[j], ss[j - 1]);
  }
  xsPads p{};
  for (size_t j = 0; j < 12; j++) {
    xsPad q;
    if (j < ss.size() && a.dur > 0) {
      q.start = ss[j].c / a.dur;
      q.end = ss[j].e / a.dur;
      q.role = ss[j].role;
      q.H = std::max(0.02, 0.9 * (ss[j].e - ss[j].c));
      if (q.role == 'h') q.choke = 1, q.R = 0.04;
      if (q.role == 'k') q.R = 0.2;
    } else {
      // Fills the unused pads. The role '-' is what xsPatternOf skips.
      q.start = 0.9, q.end = 1, q.gain = 0, q.role = '-';
    }
    p[j] = q;
  }
  return p;
}

xsPattern xsPatternOf(const xsPads& pads, const xsAn& a) {
  xsPattern pt;
  if (!(a.bpm > 0) || !(a.dur > 0)) {
    pt.steps = 16;
    return pt;
  }
  double step = 60 / a.bpm / 4;
  // Whole bars of 16 steps, one or two of them: 3 s at 120 BPM is 24 steps, 1.5 bars, rounded up
  // to 32.
  pt.steps = int(std::clamp(roundAway(a.dur / step / 16) * 16, 16.0, 32.0));
  for (int i = 0; i < 12; i++) {
    const xsPad& p = pads[size_t(i)];
    if (p.role == '-') continue;
    // The step comes from the pad's place in the sound, not its number, so the pattern replays the
    // loop's order even when the pads are sorted by role. Slices beyond the last step get no note.
    int s = int(roundAway(p.start * a.dur / step));
    if (s >= pt.steps) continue;
    int ln = std::max(1, int(roundAway((p.end - p.start) * a.dur / step)));
    pt.notes.push_back({s, i, ln, 0.9});
  }
  return pt;
}

// Works in overlapping frames of 2048 samples, 512 apart. A frame judged harmonic has its partials
// moved; any other is resynthesised unchanged.
std::vector<float> xsTuneTimbre(std::span<const float> x, double edo, double r) {
  int64_t L = int64_t(x.size());
  std::vector<double> out(size_t(L), 0.0);
  if (L == 0 || !(r > 0)) return std::vector<float>(size_t(L), 0.f);
  const double f = r / 2048;
  const auto& w = hann(2048);
  std::vector<double> re, im, M(1025), nre(2048), nim(2048);
  std::vector<int> peaks;
  int64_t frames = (L + 2048) / 512;
  // Fits a parabola through three magnitudes and returns the fractional bin of its top: 1, 3, 2
  // around bin b give b + 0.17. It needs a neighbour on both sides, so b must be 1 to 1023.
  auto refine = [&](int b) {
    double a = M[size_t(b - 1)], c = M[size_t(b)], d = M[size_t(b + 1)];
    double den = a - 2 * c + d;
    return den == 0 ? double(b) : b + 0.5 * (a - d) / den;
  };
  for (int64_t i = 0; i < frames; i++) {
    int64_t at = 512 * i - 2048;
    frameFFT(x, at, 2048, re, im);
    double peak = 0, energy = 0;
    for (int j = 0; j <= 1024; j++) {
      M[size_t(j)] = std::hypot(re[size_t(j)], im[size_t(j)]);
      peak = std::max(peak, M[size_t(j)]);
      energy += M[size_t(j)] * M[size_t(j)];
    }
    int b = -1;
    double bs = -1e300;
    for (int j = int(std::floor(50 / f)); j <= int(std::floor(1000 / f)) && 3 * j <= 1024; j++) {
      if (j < 0) continue;
      // The sum of logs is the product of the magnitudes at j, 2j and 3j, so a fundamental
      // outscores a lone peak without overtones. The loop bound keeps 3j inside M.
      double s = std::log(1e-9 + M[size_t(j)]) + std::log(M[size_t(2 * j)] + 1e-9) + std::log(M[size_t(3 * j)] + 1e-9);
      if (b < 0 || s > bs) bs = s, b = j;
    }
    double F0 = b >= 2 && b <= 1022 ? refine(b) * f : 0;
    double hsum = 0;
    for (int k = 1; F0 > 0 && k * F0 < r / 2 && k <= 24; k++) {
      int c = int(std::lround(k * F0 / f));
      for (int j = std::max(0, c - 1); j <= std::min(1024, c + 1); j++) hsum += M[size_t(j)] * M[size_t(j)];
    }
    // Frames count as harmonic when the bins around the first 24 multiples of F0 hold over half
    // the energy, which keeps noise and drum hits from being shifted.
    bool harm = F0 > 0 && energy > 1e-12 && hsum > 0.5 * energy;
    if (harm) {
      peaks.clear();
      for (int l = 1; l <= 1023; l++)
        if (M[size_t(l)] > M[size_t(l - 1)] && M[size_t(l)] >= M[size_t(l + 1)] && M[size_t(l)] > 0.001 * peak) peaks.push_back(l);
      std::fill(nre.begin(), nre.end(), 0.0);
      std::fill(nim.begin(), nim.end(), 0.0);
      for (size_t p = 0; p < peaks.size(); p++) {
        int l = peaks[p];
        // Each peak owns the bins up to the midpoints towards its neighbours, and the whole region
        // moves together so the partial keeps its shape.
        int lo = p == 0 ? 0 : (peaks[p - 1] + l) / 2;
        int hi = p + 1 == peaks.size() ? 1025 : (l + peaks[p + 1]) / 2;
        double A = refine(l), fa = A * f;
        double H = std::round(fa / F0), z = 0;
        // The fundamental stays put, as do peaks a quarter of F0 or more from a harmonic. With F0
        // = 200 and fa = 600, H is 3; a tuned ratio of 2.997 would give z = -0.6 Hz.
        if (H >= 2 && std::fabs(fa - H * F0) < 0.25 * F0) z = fa * devices::edoTune(H, edo) / H - fa;
        int s = int(std::lround(z / f));
        // Shifts smaller than half a bin leave s at 0 and live only in this rotation. It grows
        // with the frame's time, so that successive frames agree on the shifted frequency where
        // they overlap.
        double ph = 2 * pi * z * 512 * double(i) / r, cr = std::cos(ph), ci = std::sin(ph);
        for (int m = lo; m < hi; m++) {
          int t = m + s;
          if (t < 0 || t > 1024) continue;
          nre[size_t(t)] += re[size_t(m)] * cr - im[size_t(m)] * ci;
          nim[size_t(t)] += re[size_t(m)] * ci + im[size_t(m)] * cr;
        }
      }
      // Restores the mirrored conjugate half, without which the inverse would not be a real
      // signal.
      for (int m = 1; m <= 1023; m++) nre[size_t(2048 - m)] = nre[size_t(m)], nim[size_t(2048 - m)] = -nim[size_t(m)];
      re.swap(nre);
      im.swap(nim);
    }
    // The inverse through the forward transform of the conjugate.
    for (auto& v : im) v = -v;
    wa::fftRadix2(re.data(), im.data(), 2048);
    for (int j = 0; j < 2048; j++) {
      int64_t o = at + j;
      if (o < 0 || o >= L) continue;
      // Only the real part is needed, so the result is not conjugated back. 2048 undoes the
      // transform's scale, and 1.5 is the sum of the squared Hann windows at a quarter-window hop.
      out[size_t(o)] += re[size_t(j)] * w[size_t(j)] / 2048 / 1.5;
    }
    if (harm) {
      nre.assign(2048, 0.0);
      nim.assign(2048, 0.0);
    }
  }
  return std::vector<float>(out.begin(), out.end());
}

std::vector<float> xsResample(std::span<const float> x, double from, double to) {
  if (!(from > 0) || !(to > 0) || from == to) return std::vector<float>(x.begin(), x.end());
  double cnt = double(x.size());
  // The duration is kept: 1000 samples from 44100 to 48000 Hz become 1088.
  size_t N = size_t(std::floor(to * cnt / from));
  std::vector<float> y(N, 0.f);
  for (size_t i = 0; i < N; i++) {
    double p = from * double(i) / to;
    size_t j = size_t(p);
    // With no right neighbour the last sample is held: {0, 1} at double rate gives 0, 0.5, 1, 1.
    if (j + 1 < x.size()) y[i] = float(x[j] + (p - double(j)) * (double(x[j + 1]) - x[j]));
    else if (j < x.size()) y[i] = x[j];
  }
  return y;
}

}  // namespace samplers
