// Wave tables from Fourier coefficients (through the inverse real FFT) and the per-context cache.
#include "wa/wave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/context.h"
#include "wa/fft.h"
#include "wa/vmath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wa {

int waveSize(double sr) {
  if (sr <= 24000) return 2048;
  if (sr <= 88200) return 4096;
  return 8192;
}

PeriodicWave::Pick PeriodicWave::tables(double f) const {
  const double a = f == 0 ? 0.5 : std::fabs(f) / lowest;
  double x = 1 + std::log2(a) * 1200 / cents;
  if (!(x >= 0)) x = 0;  // also a NaN
  if (x > ranges - 1) x = ranges - 1;
  const int d = int(x);
  const int fewer = d < ranges - 1 ? d + 1 : d;
  return {tabs[size_t(d)], tabs[size_t(fewer)], float(x - d), pairs[size_t(d)]};
}

namespace {

// bands() for n frequencies; written branch-free so that the compiler runs it a register of
// lanes at a time (and inlined into an AVX2 form below).
//
// x = 1 + k·log2(|f| / lowest) with k = 1200 / cents = 3 splits into an integer part 3·e + Ki
// from the exponent e of |f| and Ki = floor(K), K = 1 − 3·log2(lowest), and a small part
// y = 3·log2(m) + Kf, Kf = K − Ki, from its mantissa m in [√½, √2), computed in floats with
// log2(m) = 2s(1 + s²/3 + s⁴/5 + s⁶/7) / ln 2, s = (m − 1) / (m + 1) (|s| < 0.172: within 3e-8), so
// that the crossfade keeps a float's resolution of a number below 4.
inline __attribute__((always_inline)) void bandsBody(const double* f, int n, int32_t* band, float* frac, int Ki,
                                                     float Kf, int last) {
  for (int i = 0; i < n; i++) {
    // Far below the lowest table every frequency takes table 0 (0 Hz and a NaN too, as tables()
    // has them), far above the top the last one: |f| is held inside a float's normal range.
    double gd = std::fabs(f[i]);
    gd = !(gd >= 0x1p-20) ? 0x1p-20 : gd;
    gd = gd > 0x1p40 ? 0x1p40 : gd;
    const float g = float(gd);
    uint32_t bits;
    std::memcpy(&bits, &g, 4);
    int32_t e = int32_t(bits >> 23) - 127;
    uint32_t mb = (bits & 0x7fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &mb, 4);
    const bool high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    e = high ? e + 1 : e;
    const float s = (m - 1) / (m + 1), s2 = s * s;
    const float l2 = 2.88539008f * s * (1 + s2 * (0.333333333f + s2 * (0.2f + s2 * 0.142857143f)));
    const float y = 3 * l2 + Kf;  // in [-1.5, 2.5)
    const float yf = y < 0 ? (y < -1 ? -2.0f : -1.0f) : (y < 1 ? 0.0f : (y < 2 ? 1.0f : 2.0f));
    int32_t d = 3 * e + Ki + int32_t(yf);
    float u = y - yf;
    u = d < 0 ? 0.0f : u;
    d = d < 0 ? 0 : d;
    u = d >= last ? 0.0f : u;
    d = d >= last ? last : d;
    band[i] = d;
    frac[i] = u;
  }
}

#if defined(__x86_64__)
// bandsBody eight frequencies at a time, the same operations lane by lane (so the same bits).
#define QV_AVX2 __attribute__((target("avx2")))
QV_AVX2 inline __m128 bandG(__m256d x) {
  __m256d a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  a = _mm256_max_pd(a, _mm256_set1_pd(0x1p-20));  // a NaN takes the second operand: table 0
  a = _mm256_min_pd(a, _mm256_set1_pd(0x1p40));
  return _mm256_cvtpd_ps(a);
}
QV_AVX2 void bandsAvx2(const double* f, int n, int32_t* band, float* frac, int Ki, float Kf, int last) {
  const __m256 one = _mm256_set1_ps(1), half = _mm256_set1_ps(0.5f);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(last);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 g = _mm256_set_m128(bandG(_mm256_loadu_pd(f + i + 4)), bandG(_mm256_loadu_pd(f + i)));
    const __m256i bits = _mm256_castps_si256(g);
    __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffff)),
                                                   _mm256_set1_epi32(0x3f800000)));
    const __m256 high = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
    m = _mm256_blendv_ps(m, _mm256_mul_ps(m, half), high);
    e = _mm256_sub_epi32(e, _mm256_castps_si256(high));  // the mask is -1: one more
    const __m256 s = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one)), s2 = _mm256_mul_ps(s, s);
    __m256 p = _mm256_add_ps(_mm256_set1_ps(0.2f), _mm256_mul_ps(s2, _mm256_set1_ps(0.142857143f)));
    p = _mm256_add_ps(_mm256_set1_ps(0.333333333f), _mm256_mul_ps(s2, p));
    p = _mm256_add_ps(one, _mm256_mul_ps(s2, p));
    const __m256 l2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.88539008f), s), p);
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(3), l2), _mm256_set1_ps(Kf));
    const __m256 yf = _mm256_floor_ps(y);
    const __m256i e3 = _mm256_add_epi32(_mm256_slli_epi32(e, 1), e);
    __m256i d = _mm256_add_epi32(_mm256_add_epi32(e3, _mm256_set1_epi32(Ki)), _mm256_cvttps_epi32(yf));
    __m256 u = _mm256_sub_ps(y, yf);
    u = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(zero, d)), u);
    d = _mm256_max_epi32(d, zero);
    u = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(d, _mm256_sub_epi32(top, _mm256_set1_epi32(1)))), u);
    d = _mm256_min_epi32(d, top);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(band + i), d);
    _mm256_storeu_ps(frac + i, u);
  }
  bandsBody(f + i, n - i, band + i, frac + i, Ki, Kf, last);
}
#undef QV_AVX2
#endif

}  // namespace

void PeriodicWave::bands(const double* f, int n, int32_t* band, float* frac) const {
  if (cents != 400 || ranges < 1) {
    for (int i = 0; i < n; i++) {
      const Pick p = tables(f[i]);
      band[i] = int32_t((p.pair - pairStore.data()) / pairStride);
      frac[i] = p.frac;
    }
    return;
  }
  const int Ki = bandKi;
  const float Kf = bandKf;
#if defined(__x86_64__)
  if (cpuAvx2) {
    bandsAvx2(f, n, band, frac, Ki, Kf, ranges - 1);
    return;
  }
#endif
  bandsBody(f, n, band, frac, Ki, Kf, ranges - 1);
}

std::shared_ptr<PeriodicWave> buildWave(std::span<const float> real, std::span<const float> imag, double sr,
                                        bool normalise) {
  auto w = std::make_shared<PeriodicWave>();
  const int n = waveSize(sr);
  w->size = n;
  w->ranges = int(3 * std::log2(double(n)) + 0.5);
  w->lowest = sr * 0.5 / (n / 2);
  const double bk = 1 - 3 * std::log2(w->lowest), bkf = std::floor(bk);
  w->bandKi = int(bkf);
  w->bandKf = float(bk - bkf);
  const size_t K = std::min({real.size(), imag.size(), size_t(n / 2)});

  // Each table is the inverse transform of its harmonics: with bin h = (n/2)(r[h] − j·m[h]) the
  // inverse gives Σ m[h]·sin(2πhk/n) + r[h]·cos(2πhk/n).
  Rfft fft(n);
  std::vector<float> re(size_t(n / 2 + 1)), im(size_t(n / 2 + 1));
  std::vector<int> built;  // harmonic count of each stored table
  w->tabs.resize(size_t(w->ranges));
  std::vector<size_t> which(size_t(w->ranges));
  for (int t = 0; t < w->ranges; t++) {
    const size_t H = std::min(K, size_t(std::pow(2.0, -t * 400.0 / 1200) * (n / 2)) + 1);
    auto it = std::find(built.begin(), built.end(), int(H));
    if (it != built.end()) {
      which[size_t(t)] = size_t(it - built.begin());
      continue;
    }
    std::fill(re.begin(), re.end(), 0.0f);
    std::fill(im.begin(), im.end(), 0.0f);
    const float half = float(n / 2);
    for (size_t h = 1; h < H; h++) {
      // a coefficient that is not a number (a broken preset) counts as 0
      re[h] = std::isfinite(real[h]) ? half * real[h] : 0.0f;
      im[h] = std::isfinite(imag[h]) ? -half * imag[h] : 0.0f;
    }
    // One sample past the end repeats the first, so that a read of a sample and the next never
    // wraps its index (the oscillator's table read relies on it).
    std::vector<float> tab(size_t(n) + 1, 0.0f);
    if (H > 1) fft.inverse(re.data(), im.data(), tab.data());
    tab[size_t(n)] = tab[0];
    which[size_t(t)] = w->store.size();
    w->store.push_back(std::move(tab));
    built.push_back(int(H));
  }
  for (int t = 0; t < w->ranges; t++) w->tabs[size_t(t)] = w->store[which[size_t(t)]].data();

  if (normalise) {
    float p = 0;
    for (float v : w->store[which[0]]) p = std::max(p, std::fabs(v));
    if (p > 0 && std::isfinite(p)) {
      const float s = 1 / p;
      for (auto& tab : w->store)
        for (float& v : tab) v *= s;
    }
  }
  // Each table side by side with the next one's samples, sample by sample (see Pick::pair).
  w->pairStride = 2 * (n + 1);
  w->pairStore.assign(size_t(w->pairStride) * size_t(w->ranges), 0.0f);
  w->pairs.resize(size_t(w->ranges));
  for (int t = 0; t < w->ranges; t++) {
    const float* a = w->tabs[size_t(t)];
    const float* b = w->tabs[size_t(std::min(t + 1, w->ranges - 1))];
    float* p = w->pairStore.data() + size_t(t) * size_t(w->pairStride);
    for (int i = 0; i <= n; i++) {
      p[2 * i] = a[i];
      p[2 * i + 1] = b[i];
    }
    w->pairs[size_t(t)] = p;
  }
  return w;
}

std::shared_ptr<PeriodicWave> makeBasic(std::string_view type, double sr) {
  const size_t n = size_t(waveSize(sr));
  std::vector<float> r(n / 2, 0.0f), m(n / 2, 0.0f);
  for (size_t h = 1; h < n / 2; h++) {
    const double hd = double(h);
    if (type == "square") {
      m[h] = h % 2 ? float(4 / (M_PI * hd)) : 0.0f;
    } else if (type == "sawtooth") {
      m[h] = float((h % 2 ? 2 : -2) / (M_PI * hd));
    } else if (type == "triangle") {
      if (h % 2) m[h] = float((h % 4 == 1 ? 8 : -8) / (M_PI * M_PI * hd * hd));
    } else {
      m[h] = h == 1 ? 1.0f : 0.0f;
    }
  }
  return buildWave(r, m, sr, true);
}

PeriodicWaveP Context::CreatePeriodicWave(std::span<const float> real, std::span<const float> imag) {
  return buildWave(real, imag, SampleRate, true);
}

PeriodicWaveP Context::waveFor(std::string_view name) {
  // Only the four basic names are kept apart; every other name plays (and shares) the sine.
  const std::string_view key =
      name == "square" || name == "sawtooth" || name == "triangle" ? name : std::string_view("sine");
  {
    std::lock_guard<std::mutex> g(wavesMu);
    auto it = waves.find(key);
    if (it != waves.end()) return it->second;
  }
  // Built outside the lock: a sawtooth takes a while, and another type may be asked meanwhile.
  PeriodicWaveP w = makeBasic(key, SampleRate);
  std::lock_guard<std::mutex> g(wavesMu);
  // emplace keeps another thread's wave when it stored one first
  return waves.emplace(std::string(key), w).first->second;
}

}  // namespace wa
