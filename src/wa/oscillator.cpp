// The start and stop record shared by sources, and the wave-table oscillator.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/sources.h"
#include "wa/vmath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wa {

// ---- start, stop and the end of a source ----

SourceNode::SourceNode(Context& c, Kind k) : AudioNode(c, k, 0, 1), sr(c.SampleRate) {}

bool SourceNode::start(double when) {
  if (started) return false;
  started = true;
  startAt = std::isnan(when) ? 0 : std::max(0.0, when);
  // A start in the past starts now: the frames before it are none the source missed.
  nextF = ctx ? ctx->frameHere() : 0;
  return true;
}

void SourceNode::stop(double when) { stopAt = std::isnan(when) ? 0 : std::max(0.0, when); }

bool SourceNode::Ended() {
  if (!ctx) return true;
  return over.load(std::memory_order_acquire);
}

void SourceNode::finish() {
  if (ended) return;
  ended = true;
  over.store(true, std::memory_order_release);
  ctx->addEnding(this);  // from any rendering thread; never waits
  // Moved, not copied: queuing the callback allocates nothing here.
  if (OnEnded) ctx->Post(std::move(OnEnded));
  OnEnded = nullptr;
}

int64_t SourceNode::frameAt(double t) const {
  const double v = t * sr;
  if (!(v < 9e18)) return INT64_MAX;  // +infinity: never
  if (v <= 0) return 0;
  // A time computed as k / rate lands a hair beside frame k; it means frame k.
  const double r = std::nearbyint(v);
  if (std::fabs(v - r) <= 1e-6 + v * 1e-15) return int64_t(r);
  return int64_t(std::ceil(v));
}

int64_t SourceNode::quantumFrame() const { return std::llround(quantumTime() * sr); }

int64_t SourceNode::skipped(int64_t F0, int64_t sF) {
  const int64_t from = std::max(nextF, sF);
  nextF = F0 + Quantum;
  return F0 > from ? F0 - from : 0;
}

// ---- oscillator ----

OscillatorNode::OscillatorNode(Context& c, PeriodicWaveP w)
    : SourceNode(c, Kind::Oscillator), Frequency(*this, c, 440, 0, 0), Detune(*this, c, 0, 0, 0), wave(std::move(w)) {
  addParam(Frequency);
  addParam(Detune);
  tailQ = -1;
}

OscillatorP Context::CreateOscillator() {
  PeriodicWaveP w = waveFor("sine");  // outside the graph lock
  EditLock g(*this);
  auto n = std::shared_ptr<OscillatorNode>(new OscillatorNode(*this, std::move(w)));
  adopt(n, false);
  return n;
}

void OscillatorNode::SetType(std::string_view name) {
  if (!ctx) return;
  PeriodicWaveP w = ctx->waveFor(name);
  std::string t(name);
  auto g = edit();
  type.swap(t);
  // The old wave goes back with the operation and is released on the main thread (the context's
  // cache still holds it).
  g.run([this, w = std::move(w)]() mutable {
    wave.swap(w);
    pickOk = false;
  });
}

void OscillatorNode::SetPeriodicWave(PeriodicWaveP w) {
  if (!ctx || !w) return;
  std::string t = "custom";
  auto g = edit();
  type.swap(t);
  g.run([this, w = std::move(w)]() mutable {
    wave.swap(w);
    pickOk = false;
  });
}

std::string OscillatorNode::Type() {
  if (!ctx) return type;
  auto g = edit();
  return type;
}

void OscillatorNode::Start(double when) {
  if (!ctx) return;
  auto g = edit();
  if (startCalled) return;
  startCalled = true;
  g.run([this, when] { start(when); });
}

void OscillatorNode::Stop(double when) {
  if (!ctx) return;
  auto g = edit();
  g.run([this, when] { stop(when); });
}

namespace {

// The read of n frames at a steady increment, with the phase as a 64-bit fraction of the period:
// frame j's phase is then the start plus j increments, exact in integers, so that no frame
// waits for the one before it (as a running sum of doubles would). Over a minute it drifts from
// the running sum of doubles by less than 1e-9 samples. The fractional position keeps 24 bits, a
// float's resolution. It relies on a table size that is a power of two and on each table's extra
// sample that repeats the first.
struct Steady {
  alignas(32) int32_t at[Quantum];
  alignas(32) float u[Quantum];
};

#if defined(__x86_64__)
#define QV_AVX2 __attribute__((target("avx2")))
// The low halves of two registers of four 64-bit lanes, in order: eight 32-bit lanes.
QV_AVX2 inline __m256i lowHalves(__m256i a, __m256i b) {
  const __m256 p = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(p), _MM_SHUFFLE(3, 1, 2, 0));
}
// Frames [0, n - n % 8) of positions, eight at a time, from phase q: the same integer steps.
// Returns the frames done.
QV_AVX2 int positionsAvx2(Steady& s, uint64_t q, uint64_t step, int hi, int lo, int n) {
  __m256i a = _mm256_add_epi64(_mm256_set1_epi64x(int64_t(q)),
                               _mm256_setr_epi64x(0, int64_t(step), int64_t(2 * step), int64_t(3 * step)));
  const __m256i four = _mm256_set1_epi64x(int64_t(4 * step)), frac = _mm256_set1_epi64x(0xffffff);
  const __m128i vhi = _mm_cvtsi32_si128(hi), vlo = _mm_cvtsi32_si128(lo);
  const __m256 unit = _mm256_set1_ps(0x1p-24f);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i b = _mm256_add_epi64(a, four);
    _mm256_store_si256(reinterpret_cast<__m256i*>(s.at + j), lowHalves(_mm256_srl_epi64(a, vhi), _mm256_srl_epi64(b, vhi)));
    const __m256i f = lowHalves(_mm256_and_si256(_mm256_srl_epi64(a, vlo), frac), _mm256_and_si256(_mm256_srl_epi64(b, vlo), frac));
    _mm256_store_ps(s.u + j, _mm256_mul_ps(_mm256_cvtepi32_ps(f), unit));
    a = _mm256_add_epi64(b, four);
  }
  return j;
}
#undef QV_AVX2
#endif

double positions(Steady& s, int size, double ph, double inc, int n) {
  const int bits = std::countr_zero(unsigned(size));
  double r = ph / size, d = inc / size;
  r -= std::floor(r);
  d -= std::floor(d);
  uint64_t q = uint64_t(r * 0x1p64);
  const uint64_t step = uint64_t(d * 0x1p64);
  const int hi = 64 - bits, lo = hi - 24;
  int j = 0;
#if defined(__x86_64__)
  if (cpuAvx2) {
    j = positionsAvx2(s, q, step, hi, lo, n);
    q += uint64_t(j) * step;
  }
#endif
  for (; j < n; j++) {
    s.at[j] = int32_t(q >> hi);
    s.u[j] = float(int32_t((q >> lo) & 0xffffff)) * 0x1p-24f;
    q += step;
  }
  return double(q) * 0x1p-64 * size;
}

// Frames [j, n), one by one.
void readFrames(const Steady& s, const PeriodicWave::Pick& pk, float* y, int j, int n) {
  const float* A = pk.more;
  const float* B = pk.fewer;
  for (; j < n; j++) {
    const int32_t i = s.at[j];
    const float v1 = A[i] + s.u[j] * (A[i + 1] - A[i]);
    const float v2 = B[i] + s.u[j] * (B[i + 1] - B[i]);
    y[j] = v1 + pk.frac * (v2 - v1);
  }
}

#if defined(__x86_64__)
// Eight frames at a time on a processor with AVX2 (chosen once, see cpuAvx2), the same operations
// as readFrames lane by lane (no fused multiply-add), so the same bits: each 128-bit half of a
// register holds one frame's (more, fewer, more', fewer'); the halves hold frames j + 2k and
// j + 2k + 1 until the last step puts them back in order. Returns the frames done.
#define QV_AVX2 __attribute__((target("avx2")))
// Two frames' loads, one in each half.
QV_AVX2 inline __m256 twoFrames(const float* T, int32_t a, int32_t b) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(T + 2 * a)), _mm_loadu_ps(T + 2 * b), 1);
}
// Frames (j, j + 2 | j + 1, j + 3) of four frames' loads, each as a (more, fewer) pair.
QV_AVX2 inline __m256 fourFrames(__m256 l0, __m256 l1, __m256 u) {
  const __m256 a = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(l0), _mm256_castps_pd(l1)));
  const __m256 b = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(l0), _mm256_castps_pd(l1)));
  return _mm256_add_ps(a, _mm256_mul_ps(u, _mm256_sub_ps(b, a)));
}
// Eight frames from two fourFrames: each (more, fewer) pair crossfaded by fr (its lanes in the
// pairs' order), stored to y in frame order.
QV_AVX2 inline void eightFrames(__m256 v0, __m256 v1, __m256 fr, float* y) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256 more = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 fewer = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 out = _mm256_add_ps(more, _mm256_mul_ps(fr, _mm256_sub_ps(fewer, more)));
  _mm256_storeu_ps(y, _mm256_permutevar8x32_ps(out, order));
}
QV_AVX2 int readAvx2(const Steady& s, const PeriodicWave::Pick& pk, float* y, int n) {
  const float* T = pk.pair;
  const __m256 fr = _mm256_set1_ps(pk.frac);
  const __m256i uLo = _mm256_setr_epi32(0, 0, 2, 2, 1, 1, 3, 3), uHi = _mm256_setr_epi32(4, 4, 6, 6, 5, 5, 7, 7);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const int32_t* at = s.at + j;
    const __m256 u = _mm256_loadu_ps(s.u + j);
    const __m256 v0 = fourFrames(twoFrames(T, at[0], at[1]), twoFrames(T, at[2], at[3]), _mm256_permutevar8x32_ps(u, uLo));
    const __m256 v1 = fourFrames(twoFrames(T, at[4], at[5]), twoFrames(T, at[6], at[7]), _mm256_permutevar8x32_ps(u, uHi));
    eightFrames(v0, v1, fr, y + j);
  }
  return j;
}
#undef QV_AVX2
#endif

// Returns the phase after the n frames written to y.
double steadyRead(const PeriodicWave::Pick& pk, int size, double ph, double inc, float* y, int n) {
  Steady s;
  ph = positions(s, size, ph, inc, n);
  int j = 0;
#if defined(__x86_64__)
  if (cpuAvx2) j = readAvx2(s, pk, y, n);
#endif
#if defined(__SSE2__)
  // Four frames at a time, the same operations as readFrames lane by lane: one load from the
  // interleaved tables brings a sample and the next of both (more, fewer, more', fewer').
  const float* T = pk.pair;
  const __m128 fr = _mm_set1_ps(pk.frac);
  for (; j + 4 <= n; j += 4) {
    const __m128 l0 = _mm_loadu_ps(T + 2 * s.at[j]), l1 = _mm_loadu_ps(T + 2 * s.at[j + 1]);
    const __m128 l2 = _mm_loadu_ps(T + 2 * s.at[j + 2]), l3 = _mm_loadu_ps(T + 2 * s.at[j + 3]);
    const __m128 u = _mm_loadu_ps(s.u + j);
    const __m128 a01 = _mm_movelh_ps(l0, l1), b01 = _mm_movehl_ps(l1, l0);
    const __m128 a23 = _mm_movelh_ps(l2, l3), b23 = _mm_movehl_ps(l3, l2);
    const __m128 v01 = _mm_add_ps(a01, _mm_mul_ps(_mm_unpacklo_ps(u, u), _mm_sub_ps(b01, a01)));
    const __m128 v23 = _mm_add_ps(a23, _mm_mul_ps(_mm_unpackhi_ps(u, u), _mm_sub_ps(b23, a23)));
    const __m128 more = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 fewer = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(y + j, _mm_add_ps(more, _mm_mul_ps(fr, _mm_sub_ps(fewer, more))));
  }
#endif
  readFrames(s, pk, y, j, n);
  return ph;
}

// ---- a steady frequency on one table ----

// A read of one table: at each frame a sample and the next of T, at[j] and at[j] + 1, and the
// position u[j] between them (the operations of readFrames without the crossfade).
inline __attribute__((always_inline)) void oneBody(const int32_t* at, const float* u, const float* T, float* y, int j,
                                                   int n) {
  for (; j < n; j++) {
    const int32_t i = at[j];
    y[j] = T[i] + u[j] * (T[i + 1] - T[i]);
  }
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void oneAvx2(const int32_t* at, const float* u, const float* T, float* y, int n) {
  int j = 0;
  // Each frame's sample and the next in one 64-bit load (gathers are slower on many processors).
  auto two = [T](int32_t i) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(T + i))); };
  for (; j + 8 <= n; j += 8) {
    const int32_t* a8 = at + j;
    const __m128 p01 = _mm_movelh_ps(two(a8[0]), two(a8[1])), p23 = _mm_movelh_ps(two(a8[2]), two(a8[3]));
    const __m128 p45 = _mm_movelh_ps(two(a8[4]), two(a8[5])), p67 = _mm_movelh_ps(two(a8[6]), two(a8[7]));
    const __m256 lo = _mm256_set_m128(p45, p01), hi = _mm256_set_m128(p67, p23);
    const __m256 a = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), b = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(y + j, _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(u + j), _mm256_sub_ps(b, a))));
  }
  oneBody(at, u, T, y, j, n);
}
#endif
void readOne(const int32_t* at, const float* u, const float* T, float* y, int n) {
#if defined(__x86_64__)
  if (cpuAvx2) return oneAvx2(at, u, T, y, n);
#endif
  oneBody(at, u, T, y, 0, n);
}

// Returns the phase after the n frames written to y.
double steadyOne(const float* T, int size, double ph, double inc, float* y, int n) {
  Steady s;
  ph = positions(s, size, ph, inc, n);
  readOne(s.at, s.u, T, y, n);
  return ph;
}

// ---- a frequency that moves frame by frame ----

// Per frame: the offset of the frame's sample pair in PeriodicWave::pairStore (its band's pair
// and its phase index; where the block reads one table, the sample's index in it), the position
// between the sample and the next, and the crossfade.
struct Varied {
  alignas(32) int32_t off[Quantum];
  alignas(32) float u[Quantum];
  alignas(32) float fr[Quantum];
};

// Frames [j, n), one by one: the operations of readFrames.
void readVariedFrames(const Varied& v, const float* P, float* y, int j, int n) {
  for (; j < n; j++) {
    const float* T = P + v.off[j];
    const float u = v.u[j];
    const float v1 = T[0] + u * (T[2] - T[0]);
    const float v2 = T[1] + u * (T[3] - T[1]);
    y[j] = v1 + v.fr[j] * (v2 - v1);
  }
}

#if defined(__x86_64__)
#define QV_AVX2 __attribute__((target("avx2")))
// readAvx2 with a base and a crossfade for each frame. Returns the frames done.
QV_AVX2 int readVariedAvx2(const Varied& v, const float* P, float* y, int n) {
  const __m256i uLo = _mm256_setr_epi32(0, 0, 2, 2, 1, 1, 3, 3), uHi = _mm256_setr_epi32(4, 4, 6, 6, 5, 5, 7, 7);
  const __m256i unorder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const int32_t* o = v.off + j;
    const __m256 u = _mm256_load_ps(v.u + j);
    const __m256 fr = _mm256_permutevar8x32_ps(_mm256_load_ps(v.fr + j), unorder);
    const __m256 l0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(P + o[0])), _mm_loadu_ps(P + o[1]), 1);
    const __m256 l1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(P + o[2])), _mm_loadu_ps(P + o[3]), 1);
    const __m256 l2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(P + o[4])), _mm_loadu_ps(P + o[5]), 1);
    const __m256 l3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(P + o[6])), _mm_loadu_ps(P + o[7]), 1);
    const __m256 v0 = fourFrames(l0, l1, _mm256_permutevar8x32_ps(u, uLo));
    const __m256 v1 = fourFrames(l2, l3, _mm256_permutevar8x32_ps(u, uHi));
    eightFrames(v0, v1, fr, y + j);
  }
  return j;
}
#undef QV_AVX2
#endif

// A frame's step of the phase in units of 2^-64 of a period, from its increment in samples of the
// table: the increment's periods less the nearest whole number (|r| <= 1/2), rounded to 2^-51 of
// a period through the constant 1.5·2^52 (whose addition rounds to a whole number any value below
// 2^51 in magnitude), then scaled up.
constexpr double kMagic = 0x1.8p52;
inline uint64_t stepOf(double inc, double invSize) {
  double r = inc * invSize;
  r -= (r + kMagic) - kMagic;
  const double t = r * 0x1p51 + kMagic;
  int64_t b, m;
  std::memcpy(&b, &t, 8);
  std::memcpy(&m, &kMagic, 8);
  return uint64_t(b - m) << 13;
}

#if defined(__x86_64__)
#define QV_AVX2 __attribute__((target("avx2")))
QV_AVX2 inline __m256i stepsOf(const double* inc, __m256d invSize) {
  const __m256d M = _mm256_set1_pd(kMagic);
  __m256d r = _mm256_mul_pd(_mm256_loadu_pd(inc), invSize);
  r = _mm256_sub_pd(r, _mm256_sub_pd(_mm256_add_pd(r, M), M));
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(0x1p51)), M);
  return _mm256_slli_epi64(_mm256_sub_epi64(_mm256_castpd_si256(t), _mm256_castpd_si256(M)), 13);
}
// The phases of four frames before their steps (a running sum from q), and q after them.
QV_AVX2 inline __m256i phasesOf(__m256i st, __m256i& q) {
  const __m256i z = _mm256_setzero_si256();
  __m256i a = _mm256_add_epi64(st, _mm256_blend_epi32(_mm256_permute4x64_epi64(st, _MM_SHUFFLE(2, 1, 0, 0)), z, 0x03));
  a = _mm256_add_epi64(a, _mm256_blend_epi32(_mm256_permute4x64_epi64(a, _MM_SHUFFLE(1, 0, 0, 0)), z, 0x0f));
  const __m256i at = _mm256_add_epi64(q, _mm256_sub_epi64(a, st));
  q = _mm256_add_epi64(q, _mm256_permute4x64_epi64(a, _MM_SHUFFLE(3, 3, 3, 3)));
  return at;
}
// The scalar loop of variedRead for frames [0, n - n % 8), eight at a time: the same integers.
// Returns the frames done; q is the phase after them.
QV_AVX2 int phasesAvx2(const double* inc, const int32_t* band, int n, uint64_t& q, double invSize, int32_t stride,
                       int scale, int hi, int lo, Varied& v) {
  const __m128i vscale = _mm_cvtsi32_si128(scale);
  const __m256d inv = _mm256_set1_pd(invSize);
  const __m128i vhi = _mm_cvtsi32_si128(hi), vlo = _mm_cvtsi32_si128(lo);
  const __m256i frac = _mm256_set1_epi64x(0xffffff), vstride = _mm256_set1_epi32(stride);
  const __m256 unit = _mm256_set1_ps(0x1p-24f);
  __m256i Q = _mm256_set1_epi64x(int64_t(q));
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i a = phasesOf(stepsOf(inc + j, inv), Q);
    const __m256i b = phasesOf(stepsOf(inc + j + 4, inv), Q);
    const __m256i at = lowHalves(_mm256_srl_epi64(a, vhi), _mm256_srl_epi64(b, vhi));
    const __m256i bd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(band + j));
    _mm256_store_si256(reinterpret_cast<__m256i*>(v.off + j),
                       _mm256_add_epi32(_mm256_mullo_epi32(bd, vstride), _mm256_sll_epi32(at, vscale)));
    const __m256i f = lowHalves(_mm256_and_si256(_mm256_srl_epi64(a, vlo), frac), _mm256_and_si256(_mm256_srl_epi64(b, vlo), frac));
    _mm256_store_ps(v.u + j, _mm256_mul_ps(_mm256_cvtepi32_ps(f), unit));
  }
  q = uint64_t(_mm256_extract_epi64(Q, 0));
  return j;
}
// freqs() four frames at a time: the same operations. Returns the frames done.
QV_AVX2 int freqsAvx2(const float* fv, double k, double perHz, double* f, double* inc, int n, double lim, bool& ok,
                      double* span) {
  const __m256d sign = _mm256_set1_pd(-0.0), L = _mm256_set1_pd(lim), K = _mm256_set1_pd(k), P = _mm256_set1_pd(perHz);
  __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  __m256d lo = _mm256_set1_pd(INFINITY), hi = _mm256_setzero_pd();
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d fr = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(fv + j)), K), in = _mm256_mul_pd(P, fr);
    _mm256_storeu_pd(f + j, fr);
    _mm256_storeu_pd(inc + j, in);
    all = _mm256_and_pd(all, _mm256_cmp_pd(_mm256_andnot_pd(sign, in), L, _CMP_LT_OQ));
    const __m256d a = _mm256_andnot_pd(sign, fr);
    lo = _mm256_min_pd(lo, a);
    hi = _mm256_max_pd(hi, a);
  }
  ok = _mm256_movemask_pd(all) == 0xf;
  alignas(32) double l4[4], h4[4];
  _mm256_store_pd(l4, lo);
  _mm256_store_pd(h4, hi);
  span[0] = std::min(std::min(l4[0], l4[1]), std::min(l4[2], l4[3]));
  span[1] = std::max(std::max(h4[0], h4[1]), std::max(h4[2], h4[3]));
  return j;
}
// True when every |inc[j]| is below lim (false for a NaN).
QV_AVX2 bool incsOkAvx2(const double* inc, int n, double lim) {
  const __m256d sign = _mm256_set1_pd(-0.0), L = _mm256_set1_pd(lim);
  __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  int j = 0;
  for (; j + 4 <= n; j += 4) all = _mm256_and_pd(all, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(inc + j)), L, _CMP_LT_OQ));
  bool ok = _mm256_movemask_pd(all) == 0xf;
  for (; j < n; j++) ok &= std::fabs(inc[j]) < lim;
  return ok;
}
#undef QV_AVX2
#endif

// The frequency and increment of each frame for a steady detune factor k; true when every
// |inc[j]| is below lim (false for a NaN).
// The least and the greatest |f[j]| of n >= 1 go to span[0] and span[1].
bool freqs(const float* fv, double k, double perHz, double* f, double* inc, int n, double lim, double* span) {
  int j = 0;
  bool ok = true;
  span[0] = INFINITY;
  span[1] = 0;
#if defined(__x86_64__)
  if (cpuAvx2) j = freqsAvx2(fv, k, perHz, f, inc, n, lim, ok, span);
#endif
  for (; j < n; j++) {
    f[j] = double(fv[j]) * k;
    inc[j] = perHz * f[j];
    ok &= std::fabs(inc[j]) < lim;
    span[0] = std::min(span[0], std::fabs(f[j]));
    span[1] = std::max(span[1], std::fabs(f[j]));
  }
  return ok;
}

// The read of n frames whose increments inc[j] (samples of the table per frame) move: the phase as
// in positions(), a 64-bit fraction of the period, each frame's step rounded to 2^-51 of a period
// (the running sum of doubles it stands for rounds to about as much at a phase of the table's
// size); each frame's band from PeriodicWave::bands. False, with nothing written, when an
// increment is not a finite number or beyond a million periods a frame: those frames go the
// frame-by-frame way. Otherwise returns the phase after the n frames in ph.
// `known`: the caller found every increment usable already.
// span: the least and the greatest |f[j]| where the caller found them already, else null.
bool variedRead(const PeriodicWave& w, const double* f, const double* inc, double& ph, float* y, int n, bool known,
                const double* span) {
  const double size = w.size, lim = size * 1e6;
  if (!known) {
    bool ok = true;
#if defined(__x86_64__)
    if (cpuAvx2)
      ok = incsOkAvx2(inc, n, lim);
    else
#endif
      for (int j = 0; j < n; j++) ok &= std::fabs(inc[j]) < lim;  // false for a NaN too
    if (!ok) return false;
  }
  Varied v;
  int32_t band[Quantum];
  // Where every frequency of the block lies in bands that read one and the same table (a wave
  // with few harmonics, below the band where its top harmonic reaches half the rate) the
  // crossfade cannot change a sample: the block reads that table with none, the same result.
  // Table choice rises with |f|, so the bands of the lowest and the highest tell.
  double fl = span ? span[0] : std::fabs(f[0]), fh = span ? span[1] : fl;
  for (int j = 1; !span && j < n; j++) {
    fl = std::min(fl, std::fabs(f[j]));
    fh = std::max(fh, std::fabs(f[j]));
  }
  const auto bandOf = [&w](double x) { return int32_t((w.tables(x).pair - w.pairStore.data()) / w.pairStride); };
  const int32_t dl = bandOf(fl), dh = bandOf(fh);
  const float* one = nullptr;
  if (w.tabs[size_t(dl)] == w.tabs[size_t(std::min(dh + 1, w.ranges - 1))]) {
    one = w.tabs[size_t(dl)];
    std::fill(band, band + n, 0);
  } else {
    w.bands(f, n, band, v.fr);
  }
  const double invSize = 1 / size;
  const int bits = std::countr_zero(unsigned(w.size));
  const int hi = 64 - bits, lo = hi - 24;
  double r0 = ph * invSize;
  r0 -= std::floor(r0);
  uint64_t q = uint64_t(r0 * 0x1p64);
  // Offsets into the pairs, or (one table) sample indices.
  const int32_t stride = one ? 0 : w.pairStride, scale = one ? 0 : 1;
  int j = 0;
#if defined(__x86_64__)
  if (cpuAvx2) j = phasesAvx2(inc, band, n, q, invSize, stride, scale, hi, lo, v);
#endif
  for (; j < n; j++) {
    v.off[j] = band[j] * stride + (int32_t(q >> hi) << scale);
    v.u[j] = float(int32_t((q >> lo) & 0xffffff)) * 0x1p-24f;
    q += stepOf(inc[j], invSize);
  }
  ph = double(q) * 0x1p-64 * size;
  if (one) {
    readOne(v.off, v.u, one, y, n);
    return true;
  }
  const float* P = w.pairStore.data();
  j = 0;
#if defined(__x86_64__)
  if (cpuAvx2) j = readVariedAvx2(v, P, y, n);
#endif
  readVariedFrames(v, P, y, j, n);
  return true;
}

}  // namespace

void OscillatorNode::process() {
  Buf& o = out[0];
  o.N = 0;
  if (ended || !started) return;
  const int64_t F0 = quantumFrame();
  const int64_t sF = frameAt(startAt), eF = frameAt(stopAt);
  if (sF >= F0 + Quantum || F0 >= eF) {
    if (F0 >= eF) finish();
    return;
  }
  const int first = int(std::max<int64_t>(0, sF - F0));
  const int end = int(std::min<int64_t>(Quantum, eF - F0));
  o.N = 1;
  float* y = o.C[0];

  const PeriodicWave& w = *wave;
  const double size = w.size;
  const int64_t mask = w.size - 1;
  const double perHz = size / sr;
  auto wrap = [size](double p) { return p >= size || p < 0 ? p - size * std::floor(p / size) : p; };
  double ph = phase;
  const float* fv = Frequency.values();
  const float* dv = Detune.values();
  // Parameters not rendered since the frequency was last found steady still hold it (the wave
  // too, while pickOk): their lines of memory are left alone.
  const bool held = pickOk && pickRun == paramsRun && pickRun != 0;
  const double f0 = held ? pickF : double(fv[0]) * (dv[0] != 0 ? std::exp2(double(dv[0]) / 1200) : 1.0);
  const double inc0 = held ? pickInc : perHz * f0;
  // Mended: an oscillator that nothing pulled for a while (behind a closed gain) came back with
  // the phase it had when the pull stopped. It moves on by the frames it missed, at the frequency
  // it has now.
  if (const int64_t gap = skipped(F0, sF); gap > 0 && std::isfinite(inc0)) ph = wrap(ph + inc0 * double(gap));
  // The block read takes a steady increment below a million periods a sample (any musical
  // frequency); stranger ones go frame by frame below.
  if (held || (Frequency.isConstant() && Detune.isConstant() && std::isfinite(inc0) && std::fabs(inc0) < size * 1e6)) {
    // The table choice (a logarithm) is held while the frequency and the wave stay.
    if (!pickOk || f0 != pickF) {
      pick = w.tables(f0);
      pickF = f0;
      pickOk = true;
    }
    pickRun = paramsRun;
    pickInc = inc0;
    if (first > 0 || end < Quantum) std::memset(y, 0, sizeof o.C[0]);
    // One table where the crossfade leaves one (none, or two equal tables: the same samples).
    ph = pick.frac == 0 || pick.more == pick.fewer ? steadyOne(pick.more, w.size, ph, inc0, y + first, end - first)
                                                   : steadyRead(pick, w.size, ph, inc0, y + first, end - first);
  } else {
    std::memset(y, 0, sizeof o.C[0]);
    // The frequency of every frame, then the read of them all at once.
    int n = end - first;
    alignas(32) double f[Quantum], inc[Quantum];
    bool known = false;
    double span[2];
    if (Detune.isConstant()) {
      known = freqs(fv + first, dv[0] != 0 ? std::exp2(double(dv[0]) / 1200) : 1.0, perHz, f, inc, n, size * 1e6, span);
      if (!known) n = 0;  // an increment the block read does not take: frame by frame below
    } else {
      for (int j = 0; j < n; j++) f[j] = double(dv[first + j]) * (M_LN2 / 1200);
      exps(f, f, n);
      for (int j = 0; j < n; j++) f[j] = double(fv[first + j]) * (dv[first + j] != 0 ? f[j] : 1.0);
      for (int j = 0; j < n; j++) inc[j] = perHz * f[j];
    }
    if (n > 0 && variedRead(w, f, inc, ph, y + first, n, known, known ? span : nullptr)) {
      phase = ph;
      if (!(end == Quantum && F0 + Quantum < eF)) finish();
      return;
    }
    for (int j = first; j < end; j++) {
      const double f = double(fv[j]) * (dv[j] != 0 ? std::exp2(double(dv[j]) / 1200) : 1.0);
      const double inc = perHz * f;
      if (!std::isfinite(inc)) continue;  // a frame of silence; the phase stands
      const PeriodicWave::Pick pk = w.tables(f);
      const int64_t ip = int64_t(ph);
      const int64_t i = ip & mask, k = (ip + 1) & mask;
      const float u = float(ph - double(ip));
      const float v1 = pk.more[i] + u * (pk.more[k] - pk.more[i]);
      const float v2 = pk.fewer[i] + u * (pk.fewer[k] - pk.fewer[i]);
      y[j] = v1 + pk.frac * (v2 - v1);
      ph = wrap(ph + inc);
    }
  }
  phase = ph;
  if (!(end == Quantum && F0 + Quantum < eF)) finish();
}

}  // namespace wa

namespace wa {

bool SourceNode::freshGoesOn() {
  nextF = ctx ? ctx->frameHere() : 0;
  if (ended || !started) return true;
  if (std::isfinite(stopAt)) {
    finish();
    return false;
  }
  return true;
}

void OscillatorNode::fresh() {
  if (freshGoesOn()) phase = 0;
}

}  // namespace wa
