// The processor of the wavetable synth: message queue, voices, oscillators, filter, envelopes,
// LFOs, modulation and the visual record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builtin/synths/svf.h"
#include "builtin/synths/synthkit.h"
#include "builtin/synths/wavetable.h"

namespace synths {

namespace {

constexpr double pi = std::numbers::pi;

double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }  // NaN gives 0

// The LFO phase after a quantum; true when it wrapped (a new held value is due).
bool advance(double& ph, double step) {
  ph += step;
  if (!std::isfinite(ph)) {
    ph = 0;
    return false;
  }
  if (ph < 1) return false;
  ph -= std::floor(ph);
  return true;
}

// One sample of an envelope: attack, decay, sustain, release. True once a release has faded
// below 1e-5, which ends a voice for envelope 1.
inline bool envStep(int& st, double& lv, double atk, double dc, double sus, double rel) {
  switch (st) {
    case 0:
      lv += atk;
      if (lv >= 1) lv = 1, st = 1;
      return false;
    case 1:
      lv += (sus - lv) * dc;
      if (lv - sus < .0005) st = 2;
      return false;
    case 2: lv = sus; return false;
    default: lv -= lv * rel; return lv < .00001;
  }
}

}  // namespace

double xzTanh(double x) {
  double a = std::fabs(x);
  if (!(a < 9.1)) return std::isnan(x) ? x : std::copysign(1.0, x);  // 1 - tanh(9.1) < 2.6e-8
  // e = exp(-2a) = 2^y, split into 2^k and 2^f with |f| <= .5; the series of 2^f to the ninth
  // term is good to 2e-10, which (1 - e) / (1 + e) turns into an error far below 1e-7.
  double y = -2.8853900817779268 * a;
  double k = std::nearbyint(y);
  double f = (y - k) * 0.69314718055994531;
  double p = 1 + f * (1 + f * (1.0 / 2 + f * (1.0 / 6 + f * (1.0 / 24 + f * (1.0 / 120 + f * (1.0 / 720 + f * (1.0 / 5040 + f * (1.0 / 40320))))))));
  uint64_t bits = uint64_t(int64_t(k) + 1023) << 52;
  double s;
  std::memcpy(&s, &bits, sizeof s);
  double e = p * s;
  return std::copysign((1 - e) / (1 + e), x);
}

namespace {

void tanhsPlain(double* x, int n) {
  for (int i = 0; i < n; i++) x[i] = xzTanh(x[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_TANH_AVX2 1
// xzTanh in four lanes: the same operations in the same order (no fused multiply-adds, which
// AVX2 alone does not enable), the ends of the range and NaN blended in afterwards, so each lane
// gives what the scalar form gives.
__attribute__((target("avx2"))) inline __m256d tanh4(__m256d v) {
  const __m256d absM = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d signM = _mm256_castsi256_pd(_mm256_set1_epi64x(int64_t(0x8000000000000000ULL)));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d a = _mm256_and_pd(v, absM);
  const __m256d sg = _mm256_and_pd(v, signM);
  const __m256d y = _mm256_mul_pd(_mm256_set1_pd(-2.8853900817779268), a);
  const __m256d k = _mm256_round_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d f = _mm256_mul_pd(_mm256_sub_pd(y, k), _mm256_set1_pd(0.69314718055994531));
  __m256d p = _mm256_mul_pd(f, _mm256_set1_pd(1.0 / 40320));
  p = _mm256_mul_pd(f, _mm256_add_pd(_mm256_set1_pd(1.0 / 5040), p));
  p = _mm256_mul_pd(f, _mm256_add_pd(_mm256_set1_pd(1.0 / 720), p));
  p = _mm256_mul_pd(f, _mm256_add_pd(_mm256_set1_pd(1.0 / 120), p));
  p = _mm256_mul_pd(f, _mm256_add_pd(_mm256_set1_pd(1.0 / 24), p));
  p = _mm256_mul_pd(f, _mm256_add_pd(_mm256_set1_pd(1.0 / 6), p));
  p = _mm256_mul_pd(f, _mm256_add_pd(_mm256_set1_pd(1.0 / 2), p));
  p = _mm256_mul_pd(f, _mm256_add_pd(one, p));
  p = _mm256_add_pd(one, p);
  // 2^k from the exponent field; a lane outside the range makes nonsense here and is replaced.
  const __m256i ki = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
  const __m256d s = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(ki, _mm256_set1_epi64x(1023)), 52));
  const __m256d e = _mm256_mul_pd(p, s);
  const __m256d r = _mm256_or_pd(_mm256_and_pd(_mm256_div_pd(_mm256_sub_pd(one, e), _mm256_add_pd(one, e)), absM), sg);
  const __m256d big = _mm256_blendv_pd(_mm256_or_pd(one, sg), v, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
  return _mm256_blendv_pd(big, r, _mm256_cmp_pd(a, _mm256_set1_pd(9.1), _CMP_LT_OQ));
}

__attribute__((target("avx2"))) void tanhsAvx2(double* x, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(x + i, tanh4(_mm256_loadu_pd(x + i)));
  _mm256_zeroupper();
  for (; i < n; i++) x[i] = xzTanh(x[i]);
}
#endif

using TanhsFn = void (*)(double*, int);
const TanhsFn tanhsBest = [] {
#if defined(QV_TANH_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return TanhsFn(tanhsAvx2);
#endif
  return TanhsFn(tanhsPlain);
}();

}  // namespace

void xzTanhs(double* x, int n) { tanhsBest(x, n); }

namespace {

// One unison voice's quantum into the voice's sums: at each phase, the two neighbouring samples
// of both frames read and mixed (the frame difference in floats, as the tables hold them).
void oscPlain(const float* t0, const float* t1, double w, double gl, double gr, const double* phs, double* bl,
              double* br, int n) {
  for (int s = 0; s < n; s++) {
    const double ph = phs[s];
    int j = int(ph), j2 = (j + 1) & (xzLen - 1);
    double u = ph - j;
    double a = t0[j] + u * (t0[j2] - t0[j]);
    double c = t1[j] + u * (t1[j2] - t1[j]);
    double x = a + w * (c - a);
    bl[s] += gl * x;
    br[s] += gr * x;
  }
}

// The drive's plain form from sample `from` on: the oscillators' sums from 0, in order, then
// pre, tanh and post.
void drivePlain(const xzOscRun* os, int no, double pre, double post, double* bl, double* br, int n, int from) {
  for (int s = from; s < n; s++) {
    double l = 0, r = 0;
    for (int k = 0; k < no; k++) {
      const xzOscRun& o = os[k];
      oscPlain(o.t0, o.t1, o.w, o.gl, o.gr, o.phs + s, &l, &r, 1);
    }
    bl[s] = post * xzTanh(pre * l);
    br[s] = post * xzTanh(pre * r);
  }
}

#if defined(QV_TANH_AVX2)
// Four neighbouring pairs t[j], t[j + 1] of a frame, each read as one 8-byte load, split into the
// four first and the four second samples. Cheaper than two gathers where gathers are slow.
__attribute__((target("avx2"))) inline void pairs(const float* t, int j0, int j1, int j2, int j3, __m128& a,
                                                  __m128& b) {
  const __m128 p0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + j0)));
  const __m128 p1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + j1)));
  const __m128 p2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + j2)));
  const __m128 p3 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + j3)));
  const __m128 lo = _mm_unpacklo_ps(p0, p1), hi = _mm_unpacklo_ps(p2, p3);
  a = _mm_movelh_ps(lo, hi);
  b = _mm_movehl_ps(hi, lo);
}

// One oscillator's four samples from phases s .. s + 3, as oscPlain reads and mixes them. The
// neighbours come in pairs, except where a phase sits in the frame's last sample (its neighbour is
// the first): that group gathers.
__attribute__((target("avx2"))) inline __m256d read4(const float* t0, const float* t1, __m256d W, const double* phs) {
  const __m128i one = _mm_set1_epi32(1), wrap = _mm_set1_epi32(xzLen - 1);
  const __m256d ph = _mm256_loadu_pd(phs);
  const __m128i j = _mm256_cvttpd_epi32(ph);
  const __m256d u = _mm256_sub_pd(ph, _mm256_cvtepi32_pd(j));
  __m128 a0, a1, c0, c1;
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(j, wrap))) == 0) {
    const int j0 = _mm_cvtsi128_si32(j), j1 = _mm_extract_epi32(j, 1), j2 = _mm_extract_epi32(j, 2),
              j3 = _mm_extract_epi32(j, 3);
    pairs(t0, j0, j1, j2, j3, a0, a1);
    pairs(t1, j0, j1, j2, j3, c0, c1);
  } else {
    const __m128i j2 = _mm_and_si128(_mm_add_epi32(j, one), wrap);
    a0 = _mm_i32gather_ps(t0, j, 4), a1 = _mm_i32gather_ps(t0, j2, 4);
    c0 = _mm_i32gather_ps(t1, j, 4), c1 = _mm_i32gather_ps(t1, j2, 4);
  }
  const __m256d a = _mm256_add_pd(_mm256_cvtps_pd(a0), _mm256_mul_pd(u, _mm256_cvtps_pd(_mm_sub_ps(a1, a0))));
  const __m256d c = _mm256_add_pd(_mm256_cvtps_pd(c0), _mm256_mul_pd(u, _mm256_cvtps_pd(_mm_sub_ps(c1, c0))));
  return _mm256_add_pd(a, _mm256_mul_pd(W, _mm256_sub_pd(c, a)));
}

// One oscillator's quantum into the sums, four samples at a time: added to what they hold, or
// (First) to 0, which is what a cleared sum would hold.
template <bool First>
__attribute__((target("avx2"))) inline int oscLanes(const float* t0, const float* t1, double w, double gl, double gr,
                                                    const double* phs, double* bl, double* br, int n) {
  const __m256d W = _mm256_set1_pd(w), GL = _mm256_set1_pd(gl), GR = _mm256_set1_pd(gr);
  int s = 0;
  for (; s + 4 <= n; s += 4) {
    const __m256d x = read4(t0, t1, W, phs + s);
    const __m256d l0 = First ? _mm256_setzero_pd() : _mm256_loadu_pd(bl + s);
    const __m256d r0 = First ? _mm256_setzero_pd() : _mm256_loadu_pd(br + s);
    _mm256_storeu_pd(bl + s, _mm256_add_pd(l0, _mm256_mul_pd(GL, x)));
    _mm256_storeu_pd(br + s, _mm256_add_pd(r0, _mm256_mul_pd(GR, x)));
  }
  return s;
}

// The same, four phases at a time; the same operations in the same order for each sample, so
// the same bits.
__attribute__((target("avx2"))) void oscAvx2(const float* t0, const float* t1, double w, double gl, double gr,
                                             const double* phs, double* bl, double* br, int n) {
  const int s = oscLanes<false>(t0, t1, w, gl, gr, phs, bl, br, n);
  // The compiler leaves the upper halves dirty on a tail call; the plain code after this (ours and
  // the callers') would then pay for every instruction.
  _mm256_zeroupper();
  oscPlain(t0, t1, w, gl, gr, phs + s, bl + s, br + s, n - s);
}

// A voice's oscillators and drive: the first oscillator writes the sums (from 0), the others add
// in order, then each sum is driven, shaped and scaled in one pass. Each sample takes the
// operations of oscPlain in turn and then of the drive, in their order, so the bits of the plain
// form. Passes rather than one loop over everything: a tanh's long chain is hidden only behind the
// short bodies of its neighbours.
__attribute__((target("avx2"))) void driveAvx2(const xzOscRun* os, int no, double pre, double post, double* bl,
                                               double* br, int n) {
  const int m = n & ~3;
  if (no == 0) {
    for (int s = 0; s < m; s += 4) _mm256_storeu_pd(bl + s, _mm256_setzero_pd()), _mm256_storeu_pd(br + s, _mm256_setzero_pd());
  }
  for (int k = 0; k < no; k++) {
    const xzOscRun& o = os[k];
    if (k == 0) oscLanes<true>(o.t0, o.t1, o.w, o.gl, o.gr, o.phs, bl, br, m);
    else oscLanes<false>(o.t0, o.t1, o.w, o.gl, o.gr, o.phs, bl, br, m);
  }
  const __m256d Pre = _mm256_set1_pd(pre), Post = _mm256_set1_pd(post);
  for (int s = 0; s < m; s += 4) {
    _mm256_storeu_pd(bl + s, _mm256_mul_pd(Post, tanh4(_mm256_mul_pd(Pre, _mm256_loadu_pd(bl + s)))));
    _mm256_storeu_pd(br + s, _mm256_mul_pd(Post, tanh4(_mm256_mul_pd(Pre, _mm256_loadu_pd(br + s)))));
  }
  _mm256_zeroupper();
  drivePlain(os, no, pre, post, bl, br, n, m);
}
#endif

using OscFn = void (*)(const float*, const float*, double, double, double, const double*, double*, double*, int);
const OscFn oscBest = [] {
#if defined(QV_TANH_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return OscFn(oscAvx2);
#endif
  return OscFn(oscPlain);
}();


using DriveFn = void (*)(const xzOscRun*, int, double, double, double*, double*, int);
const DriveFn driveBest = [] {
#if defined(QV_TANH_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return DriveFn(driveAvx2);
#endif
  return DriveFn([](const xzOscRun* os, int no, double pre, double post, double* bl, double* br, int n) {
    drivePlain(os, no, pre, post, bl, br, n, 0);
  });
}();

}  // namespace

void xzOscMix(const float* t0, const float* t1, double w, double gl, double gr, const double* phs, double* bl,
              double* br, int n, bool plain) {
  (plain ? oscPlain : oscBest)(t0, t1, w, gl, gr, phs, bl, br, n);
}

void xzDrive(const xzOscRun* os, int no, double pre, double post, double* bl, double* br, int n, bool plain) {
  if (plain) drivePlain(os, no, pre, post, bl, br, n, 0);
  else driveBest(os, no, pre, post, bl, br, n);
}

xzProc::xzProc(double sampleRate, uint64_t seed) : sr(sampleRate), gen(seed) {
  vs.reserve(MaxVoices);
  free.reserve(MaxVoices);
  for (auto& v : pool) free.push_back(&v);
  q.reserve(1024);
  vL.assign(wa::Quantum, 0.0);
  vR.assign(wa::Quantum, 0.0);
}

void xzProc::fresh(uint64_t seed) {
  for (auto& m : q)
    if (m.t == msgT::sound || m.t == msgT::table) handle(m);
  q.clear();
  vs.clear();
  free.clear();
  for (auto& v : pool) {
    v = xzVoice{};
    free.push_back(&v);
  }
  gph[0] = gph[1] = gsh[0] = gsh[1] = 0;
  cnt = 0;
  lastF = bt = bs = 0;
  bm = 1;
  gen.seed(seed);
}

void xzProc::send(xzMsg& m, double now) {
  if (!queueLater(q, m, now)) handle(m);
}

void xzProc::release(xzVoice& v, bool kill) {
  v.st1 = v.st2 = 3;
  if (kill) v.kill = true;
}

// The old sound goes back with the message and is freed where the message is, off this thread.
void xzProc::takeSound(xzMsg& m) {
  std::swap(p, m.p);
  if (!p) return;
  // The envelopes' steps follow from the sound alone: worked out once here, not every quantum.
  const xzP& P = *p;
  env.atk1 = 1 / (std::max(.0005, P.e1.a) * sr), env.atk2 = 1 / (std::max(.0005, P.e2.a) * sr);
  env.dc1 = 1 - std::exp(-4.6 / (P.e1.d * sr)), env.dc2 = 1 - std::exp(-4.6 / (P.e2.d * sr));
  env.rc1 = 1 - std::exp(-4.6 / (P.e1.r * sr)), env.rc2 = 1 - std::exp(-4.6 / (P.e2.r * sr));
  env.fade = 1 - std::exp(-1 / (.004 * sr));
}

void xzProc::off(double note) {
  noteOffVoices(vs, note, [this](xzVoice& v) { release(v, false); });
}

void xzProc::table(const xzMsg& m) {
  if (m.o == 0 || m.o == 1) tab[size_t(m.o)] = m.d;
}

void xzProc::bend(const xzMsg& m) {
  if (std::isfinite(m.n)) bt = m.n;
}

void xzProc::panic() {
  q.clear();
  for (auto* v : vs) release(*v, true);
}

bool xzPlayable(double note, double vel) { return notePlayable(note, vel); }

namespace {
const uniPan panTable = [] {
  uniPan p;
  for (int u = 2; u <= 5; u++)
    for (int k = 0; k < u; k++) {
      double b = 2.0 * k / (u - 1) - 1;
      double th = pi / 4 * (1 + .8 * b);
      p.c[u][k] = std::cos(th), p.s[u][k] = std::sin(th);
    }
  return p;
}();
}  // namespace

const uniPan& uniPans() { return panTable; }

void xzProc::on(double note, double vel) {
  if (!xzPlayable(note, vel)) return;
  double f = 440 * std::exp2((note - 69) / 12);
  int poly = p ? std::clamp(p->poly, 1, 8) : 8;
  double glide = p ? p->glide : 0;
  auto active = [](const xzVoice* v) { return v->st1 != 3; };
  if (poly == 1) {
    for (size_t i = vs.size(); i-- > 0;)
      if (active(vs[i])) {
        xzVoice& v = *vs[i];
        v.n = note, v.vel = vel, v.ft = f;
        if (glide <= 0) v.f = f;
        lastF = f;
        return;
      }
  }
  int live = int(std::count_if(vs.begin(), vs.end(), active));
  for (size_t i = 0; i < vs.size() && live >= poly; i++)
    if (active(vs[i])) {
      release(*vs[i], true);
      live--;
    }
  while (vs.size() > 20) {
    free.push_back(vs.front());
    vs.erase(vs.begin());
  }
  double start = glide > 0 && lastF > 0 ? lastF : f;
  lastF = f;
  xzVoice* v = free.back();
  free.pop_back();
  *v = xzVoice{};
  v->n = note, v->vel = vel, v->f = start, v->ft = f;
  v->lsh[0] = rnd();
  v->lsh[1] = rnd();
  int uni[2] = {p ? p->a.uni : 1, p ? p->b.uni : 1};
  for (int o = 0; o < 2; o++)
    if (uni[o] > 1)
      for (double& ph : v->ph[o]) ph = rnd() * 2048;
  vs.push_back(v);
}

void xzProc::Process(std::span<const wa::Port>, std::span<const wa::Port> outputs, double t) {
  if (outputs.empty() || outputs[0].n < 2) return;
  const int n = wa::Quantum;
  drainDue(q, t + n / sr, [this](xzMsg& m) { handle(m); });
  if (!p) return;
  double bOld = bm;
  if (bt != bs) {
    bs += (bt - bs) * (1 - std::exp(-n / (.006 * sr)));
    if (std::fabs(bt - bs) < 1e-5) bs = bt;
    bm = std::exp2(bs / 12);
  }
  for (int i = 0; i < 2; i++)
    if (advance(gph[i], p->l[size_t(i)].hz * n / sr)) gsh[i] = rnd();
  float* L = outputs[0][0];
  float* R = outputs[0][1];
  voiceRound(vs, free, [&](xzVoice& v) { voice(v, L, R, n, bOld, bm); }, [this](xzVoice& v) { release(v, false); });
  if (++cnt % 6 != 0) return;
  xzVis vis;
  const xzVoice* shown = shownVoice(vs);
  if (shown) {
    vis.src = {shown->src[0], shown->src[1], shown->src[2]};
    vis.ph = {shown->lp[0], shown->lp[1]};
  } else {
    vis.src = {0, xzLfoV(p->l[0].shape, gph[0], gsh[0]), xzLfoV(p->l[1].shape, gph[1], gsh[1])};
    vis.ph = {gph[0], gph[1]};
  }
  for (size_t i = 0; i < vs.size() && i < 20; i++) {
    const xzVoice& v = *vs[i];
    vis.vs[i] = {double(v.st1), v.e1, double(v.st2), v.e2};
    vis.n = int(i) + 1;
  }
  mail.Put(vis);
}

namespace {

// What a voice's last pass needs: both envelopes' steps (the release one already chosen for a
// killed voice) and the filter's coefficients.
struct xzOutK {
  double atk1, atk2, dc1, dc2, s1, s2, rel1, rel2, a1, a2, a3, k;
};

// The envelopes, the filter and the voice's gain, sample by sample into the output; Mode 1 band,
// 2 high, anything else low. The filter runs both channels side by side in one pair of lanes: the
// same operations in the same order as one channel alone, so the same bits. Ends the voice once
// envelope 1 has faded, or when its sound runs away (the filter's memory then cleared).
template <int Mode>
void xzOut(xzVoice& v, const xzOutK& K, const double* bl, const double* br, float* outL, float* outR, int n) {
  int st1 = v.st1, st2 = v.st2;
  double e1 = v.e1, e2 = v.e2;
#if defined(__SSE2__)
  const svfLanes c = svfLanesOf(K.a1, K.a2, K.a3, K.k);
  const __m128d absM = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)), big = _mm_set1_pd(1e6);
  __m128d ic1 = _mm_set_pd(v.z[2], v.z[0]), ic2 = _mm_set_pd(v.z[3], v.z[1]);
  for (int s = 0; s < n; s++) {
    if (envStep(st1, e1, K.atk1, K.dc1, K.s1, K.rel1)) {
      v.done = true;
      break;
    }
    envStep(st2, e2, K.atk2, K.dc2, K.s2, K.rel2);
    const __m128d in = _mm_loadh_pd(_mm_load_sd(bl + s), br + s);
    const __m128d y = svfPairStep<Mode>(c, in, ic1, ic2);
    const __m128d o = _mm_mul_pd(y, _mm_set1_pd(v.vel * e1 * .3));
    if (_mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(o, absM), big)) != 3) {
      ic1 = ic2 = _mm_setzero_pd();
      v.done = true;
      break;
    }
    // Both channels rounded to floats at once, as each alone would be.
    const __m128 f = _mm_cvtpd_ps(o);
    outL[s] += _mm_cvtss_f32(f);
    outR[s] += _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
  }
  _mm_storel_pd(v.z, ic1), _mm_storeh_pd(v.z + 2, ic1);
  _mm_storel_pd(v.z + 1, ic2), _mm_storeh_pd(v.z + 3, ic2);
#else
  double z0 = v.z[0], z1 = v.z[1], z2 = v.z[2], z3 = v.z[3];
  for (int s = 0; s < n; s++) {
    if (envStep(st1, e1, K.atk1, K.dc1, K.s1, K.rel1)) {
      v.done = true;
      break;
    }
    envStep(st2, e2, K.atk2, K.dc2, K.s2, K.rel2);
    double out[2];
    double* zz[2][2] = {{&z0, &z1}, {&z2, &z3}};
    const double in[2] = {bl[s], br[s]};
    for (int c = 0; c < 2; c++) {
      double& ic1 = *zz[c][0];
      double& ic2 = *zz[c][1];
      double x = in[c];
      double v3 = x - ic2, v1 = K.a1 * ic1 + K.a2 * v3, v2 = ic2 + K.a2 * ic1 + K.a3 * v3;
      ic1 = 2 * v1 - ic1;
      ic2 = 2 * v2 - ic2;
      out[c] = Mode == 1 ? v1 : Mode == 2 ? x - K.k * v1 - v2 : v2;
    }
    double gain = v.vel * e1 * .3;
    double l = out[0] * gain, r = out[1] * gain;
    if (!(std::fabs(l) < 1e6 && std::fabs(r) < 1e6)) {
      z0 = z1 = z2 = z3 = 0;
      v.done = true;
      break;
    }
    outL[s] += float(l);
    outR[s] += float(r);
  }
  v.z[0] = z0, v.z[1] = z1, v.z[2] = z2, v.z[3] = z3;
#endif
  v.st1 = st1, v.st2 = st2, v.e1 = e1, v.e2 = e2;
}

}  // namespace

namespace {

// One unison oscillator of a voice's quantum: its two frames, frame mix and gains, and its phase
// walk (phase, increment and the increment's step, which glides the bend over the quantum).
struct uniRun {
  const float *t0, *t1;
  double w, gl, gr, ph, inc, dP;
  int o, k;
};

// One step of a phase walk, for the plain walks and the vector walks' rare second wrap.
inline void walkWrap(double& ph) {
  ph -= 2048;
  if (ph >= 2048) ph -= 2048 * std::floor(ph / 2048);
}

// The phase walks of U oscillators side by side: each step needs the one before, so one walk
// alone waits on its additions, while U of them fill each other's waits. Each walk takes the same
// steps as on its own, so the same bits.
template <int U>
void walksPlain(double* ph0, const double* inc0, const double* dP0, double (*phs)[wa::Quantum], int n) {
  double ph[U], inc[U], dP[U];
  for (int k = 0; k < U; k++) ph[k] = ph0[k], inc[k] = inc0[k], dP[k] = dP0[k];
  for (int s = 0; s < n; s++)
    for (int k = 0; k < U; k++) {
      phs[k][s] = ph[k];
      inc[k] += dP[k];
      ph[k] += inc[k];
      if (ph[k] >= 2048) walkWrap(ph[k]);
    }
  for (int k = 0; k < U; k++) ph0[k] = ph[k];
}

void walksPlainOf(double* ph, const double* inc, const double* dP, int u, double (*phs)[wa::Quantum], int n) {
  switch (u) {
    case 1: walksPlain<1>(ph, inc, dP, phs, n); break;
    case 2: walksPlain<2>(ph, inc, dP, phs, n); break;
    case 3: walksPlain<3>(ph, inc, dP, phs, n); break;
    default: walksPlain<4>(ph, inc, dP, phs, n); break;
  }
}

#if defined(QV_TANH_AVX2)
// Up to four walks in the lanes of one vector (the lanes past u walk from 0 by 0, unstored): the
// same additions lane by lane; a wrap blends in the lane's phase less 2048, as the plain step
// subtracts it, and the rare phase still past the end after that takes the plain step's floor.
__attribute__((target("avx2"))) inline void walkStep(__m256d& ph, __m256d& inc, __m256d dP) {
  const __m256d top = _mm256_set1_pd(2048);
  inc = _mm256_add_pd(inc, dP);
  ph = _mm256_add_pd(ph, inc);
  const __m256d over = _mm256_cmp_pd(ph, top, _CMP_GE_OQ);
  if (_mm256_movemask_pd(over) == 0) return;
  ph = _mm256_blendv_pd(ph, _mm256_sub_pd(ph, top), over);
  if (_mm256_movemask_pd(_mm256_cmp_pd(ph, top, _CMP_GE_OQ)) == 0) return;
  alignas(32) double x[4];
  _mm256_store_pd(x, ph);
  for (double& p : x)
    if (p >= 2048) p -= 2048 * std::floor(p / 2048);
  ph = _mm256_load_pd(x);
}

__attribute__((target("avx2"))) void walksAvx2(double* ph0, const double* inc0, const double* dP0, int u,
                                               double (*phs)[wa::Quantum], int n) {
  alignas(32) double a[4] = {}, b[4] = {}, c[4] = {};
  for (int k = 0; k < u; k++) a[k] = ph0[k], b[k] = inc0[k], c[k] = dP0[k];
  __m256d ph = _mm256_load_pd(a), inc = _mm256_load_pd(b);
  const __m256d dP = _mm256_load_pd(c);
  int s = 0;
  for (; s + 4 <= n; s += 4) {
    // Four steps, then the four phases of each walk gathered from the four vectors.
    const __m256d p0 = ph;
    walkStep(ph, inc, dP);
    const __m256d p1 = ph;
    walkStep(ph, inc, dP);
    const __m256d p2 = ph;
    walkStep(ph, inc, dP);
    const __m256d p3 = ph;
    walkStep(ph, inc, dP);
    const __m256d t0 = _mm256_unpacklo_pd(p0, p1), t1 = _mm256_unpackhi_pd(p0, p1);
    const __m256d t2 = _mm256_unpacklo_pd(p2, p3), t3 = _mm256_unpackhi_pd(p2, p3);
    const __m256d q[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                          _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    for (int k = 0; k < u; k++) _mm256_storeu_pd(phs[k] + s, q[k]);
  }
  for (; s < n; s++) {
    _mm256_store_pd(a, ph);
    for (int k = 0; k < u; k++) phs[k][s] = a[k];
    walkStep(ph, inc, dP);
  }
  _mm256_store_pd(a, ph);
  for (int k = 0; k < u; k++) ph0[k] = a[k];
  _mm256_zeroupper();
}
#endif

using WalksFn = void (*)(double*, const double*, const double*, int, double (*)[wa::Quantum], int);
const WalksFn walksBest = [] {
#if defined(QV_TANH_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return WalksFn(walksAvx2);
#endif
  return WalksFn(walksPlainOf);
}();

}  // namespace

void xzWalks(double* ph, const double* inc, const double* dP, int u, double (*phs)[wa::Quantum], int n, bool plain) {
  u = std::clamp(u, 0, 4);
  if (u == 0) return;
  (plain ? walksPlainOf : walksBest)(ph, inc, dP, u, phs, n);
}

void xzProc::voice(xzVoice& v, float* outL, float* outR, int n, double bOld, double bNew) {
  const xzP& P = *p;
  for (int i = 0; i < 2; i++) {
    const xzLfoP& l = P.l[size_t(i)];
    if (l.trig) {
      if (advance(v.lfoPh[i], l.hz * n / sr)) v.lsh[i] = rnd();
      v.src[i + 1] = xzLfoV(l.shape, v.lfoPh[i], v.lsh[i]);
      v.lp[i] = v.lfoPh[i];
    } else {
      v.src[i + 1] = xzLfoV(l.shape, gph[i], gsh[i]);
      v.lp[i] = gph[i];
    }
  }
  v.src[0] = v.e2;
  double tg[9];
  for (int d = 0; d < 9; d++) {
    double x = P.base[size_t(d)];
    for (int s = 0; s < 3; s++) x += v.src[s] * P.mat[size_t(s)][size_t(d)];
    tg[d] = clamp01(x);
  }
  if (v.ft != v.f) {
    double c = P.glide > 0 ? 1 - std::exp(-n / (P.glide * sr / 3)) : 1;
    v.f = v.f * std::pow(v.ft / v.f, c);
    if (!(std::fabs(v.f / v.ft - 1) >= .0001)) v.f = v.ft;
  }

  const double top = .45 * sr;
  // Every unison oscillator of both first gets its frames, gains and phase walk; the walks then
  // run side by side, and the reads and mixes go in the order the sums have always taken.
  uniRun us[10];
  double phs[10][wa::Quantum];
  int nu = 0;
  for (int o = 0; o < 2; o++) {
    const float* tb = tab[size_t(o)];
    const xzOscP& op = o ? P.b : P.a;
    double pos = tg[3 * o], det = tg[3 * o + 1], lvl = tg[3 * o + 2];
    if (!tb || lvl < .001) continue;
    int r0 = int(63 * pos), r1 = std::min(r0 + 1, 63);
    double w = 63 * pos - r0;
    double depth = v.depth[o].of(det, [det] { return 60 * std::pow(det, 1.5); });
    int uni = std::clamp(op.uni, 1, 5);
    double g = lvl / std::sqrt(double(uni));
    for (int k = 0; k < uni; k++) {
      double b = uni < 2 ? 0 : 2.0 * k / (uni - 1) - 1;
      const double at = op.oct + depth * b / 1200;
      double ratio = v.ratio[o][k].of(at, [at] { return std::exp2(at); });
      double F = std::clamp(ratio * v.f * bNew, 0.0, top), F0 = std::clamp(ratio * v.f * bOld, 0.0, top);
      if (!(F >= 0)) F = 0;
      if (!(F0 >= 0)) F0 = 0;
      uniRun& u = us[nu++];
      u.o = o, u.k = k, u.w = w;
      const double pe = 2048 * F / sr;
      u.inc = 2048 * F0 / sr, u.dP = (pe - u.inc) / n;
      const int lev = int(v.lev[o][k].of(F, [this, F] {
        return F > 0 ? std::clamp(int(std::ceil(std::log2(2048 * F / sr))), 0, 10) : 0;
      }));
      u.gl = g, u.gr = g;
      if (uni > 1) {
        u.gl = uniPans().c[uni][k] * g * std::numbers::sqrt2;
        u.gr = uniPans().s[uni][k] * g * std::numbers::sqrt2;
      }
      u.t0 = tb + (size_t(lev) * xzFrames + size_t(r0)) * xzLen;
      u.t1 = tb + (size_t(lev) * xzFrames + size_t(r1)) * xzLen;
      u.ph = v.ph[o][k];
      if (!(u.ph >= 0 && u.ph < 2048)) u.ph = 0;
    }
  }
  for (int i = 0; i < nu; i += 4) {
    const int u = std::min(4, nu - i);
    double ph[4], inc[4], dP[4];
    for (int k = 0; k < u; k++) ph[k] = us[i + k].ph, inc[k] = us[i + k].inc, dP[k] = us[i + k].dP;
    xzWalks(ph, inc, dP, u, phs + i, n);
    for (int k = 0; k < u; k++) us[i + k].ph = ph[k];
  }
  xzOscRun rd[10];
  for (int i = 0; i < nu; i++) {
    const uniRun& u = us[i];
    rd[i] = {u.t0, u.t1, u.w, u.gl, u.gr, phs[i]};
    v.ph[u.o][u.k] = u.ph;
  }

  const double kf = v.f * bNew / 261.6, key = P.key;
  double cutoff = 20 * std::pow(1000.0, tg[6]) * v.keyed.of(kf, key, [kf, key] { return std::pow(kf, key); });
  if (!(cutoff <= top)) cutoff = top;
  if (!(cutoff >= 0)) cutoff = 0;
  double g = std::tan(pi * cutoff / sr), k = 2 - 1.96 * tg[7];
  double pre = 1 + 12 * tg[8], post = 1 / (1 + 1.5 * tg[8]);
  double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
  // The oscillators' sums and the drive do not depend on the filter state, so the whole quantum
  // goes through them at once, in one pass.
  double* bl = vL.data();
  double* br = vR.data();
  xzDrive(rd, nu, pre, post, bl, br, n);

  const envSteps& E = env;
  const double s1 = P.e1.s, s2 = P.e2.s;
  const xzOutK K{E.atk1, E.atk2, E.dc1, E.dc2, s1, s2, v.kill ? E.fade : E.rc1, v.kill ? E.fade : E.rc2, a1, a2, a3, k};
  if (P.mode == 1) xzOut<1>(v, K, bl, br, outL, outR, n);
  else if (P.mode == 2) xzOut<2>(v, K, bl, br, outL, outR, n);
  else xzOut<0>(v, K, bl, br, outL, outR, n);
}

}  // namespace synths
