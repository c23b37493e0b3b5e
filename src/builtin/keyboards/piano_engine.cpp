// The modelled piano's processor: messages, courses found by pitch, the hand-over of table
// bundles, hammer strikes, dampers and pedal, the coupled phasor strings, the oscillator budget,
// the board, the delay network, the noises and the panel's record. Audio thread after
// construction; Process allocates and frees nothing.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "builtin/keyboards/piano.h"
#include "song/transport.h"

namespace keyboards {

namespace {
constexpr double pi = std::numbers::pi;
constexpr size_t queueCap = 4096;
// Upper bound on a quantum: Process returns early when nb is larger, which keeps every loop over
// the fixed work arrays within their size.
constexpr int bufN = 512;

// The strings' recurrences, several partials side by side. Every lane does the operations of the
// plain form in their order (no fused multiply-adds: AVX2 alone does not enable them), and the
// output adds the partials in their order, so the vector kernels give the plain kernels' bits.

// One course's single slot (a free string, not struck): four partials and no coupling.
struct xkIdle {
  // Four lanes are always computed, so the lanes from G on must hold zeros; idleIn clears all four
  // before it fills the first G.
  double re[4], im[4], e[4], cw[4], sw[4], md[4];
  int G = 0;
  // Borrowed pointers: dv is the drive and cur the output, each read or written for nb samples.
  // What they point to must stay untouched until the kernel has run.
  const float* dv = nullptr;
  float* cur = nullptr;
};

// A group of up to eight partials of one course, structure of arrays: [slot][lane].
struct xkLanes {
  // The alignment is needed by the aligned loads and stores in lanesAvx2T. Lanes past the group's
  // last partial are zeroed by runCourse, since the kernels compute them as well.
  alignas(32) double re[3][8], im[3][8], wA[3][8], wm[3][8], cw[3][8], sw[3][8], lk[3][8], e[8];
  double w[3];
};

// Couples NS slots per partial: the weighted sum Sr, Si over the slots is taken first and then
// subtracted from each slot in proportion to wA. The output is that sum before the step, so a
// strike or drive at sample s is first heard at s + 1.
template <int NS>
void lanesPlainT(xkLanes& g, int G, int nb, const float* dv, const float* fv, float* cur) {
  // Four chains side by side keep the arithmetic units busy; the second four follow, which adds
  // to cur in the same order as eight at once.
  for (int h = 0; h < G; h += 4) {
    const int Gh = std::min(4, G - h);
    double re[4][NS], im[4][NS];
    for (int q = 0; q < 4; q++)
      for (int j = 0; j < NS; j++) re[q][j] = g.re[j][h + q], im[q][j] = g.im[j][h + q];
    for (int s = 0; s < nb; s++) {
      const double dr = dv[s], Fs = fv[s];
      double Sr[4], Si[4];
      for (int q = 0; q < 4; q++) {
        Sr[q] = 0, Si[q] = 0;
        for (int j = 0; j < NS; j++) Sr[q] += g.w[j] * re[q][j], Si[q] += g.w[j] * im[q][j];
      }
      // The running sum is a float and each partial is rounded to float before it is added. The
      // vector form does exactly the same; summing in double here would change the low bits and
      // break the match between the two.
      float acc = cur[s];
      for (int q = 0; q < Gh; q++) acc += float(Sr[q]);
      cur[s] = acc;
      for (int q = 0; q < 4; q++)
        for (int j = 0; j < NS; j++) {
          const int L = h + q;
          // Both new values need the old re and im, hence the temporaries: writing nr back first
          // would feed the rotated real part into ni.
          double nr = g.e[L] * (g.cw[j][L] * re[q][j] - g.sw[j][L] * im[q][j]) - g.wA[j][L] * Sr[q] + g.wm[j][L] * dr;
          double ni = g.e[L] * (g.sw[j][L] * re[q][j] + g.cw[j][L] * im[q][j]) - g.wA[j][L] * Si[q] - g.lk[j][L] * Fs;
          re[q][j] = nr, im[q][j] = ni;
        }
    }
    for (int q = 0; q < 4; q++)
      for (int j = 0; j < NS; j++) g.re[j][h + q] = re[q][j], g.im[j][h + q] = im[q][j];
  }
}

void lanesPlain(xkLanes& g, int ns, int G, int nb, const float* dv, const float* fv, float* cur) {
  // Any ns other than 2 runs as three slots, so a single slot must not come here; runCourse sends
  // that case to the one-slot kernel.
  if (ns == 2) lanesPlainT<2>(g, G, nb, dv, fv, cur);
  else lanesPlainT<3>(g, G, nb, dv, fv, cur);
}

// One slot, up to four partials, no coupling.
void onePlain(double* re, double* im, const double* e, const double* cw, const double* sw, const double* md, int G,
              int nb, const float* dv, float* cur) {
  // Sums the first G real parts into the output, then steps all four lanes. The drive enters only
  // the real part, while a hammer force in the other kernels enters the imaginary part.
  for (int s = 0; s < nb; s++) {
    float acc = cur[s];
    for (int i = 0; i < G; i++) acc += float(re[i]);
    cur[s] = acc;
    const double dr = dv[s];
    for (int i = 0; i < 4; i++) {
      double nr = e[i] * (cw[i] * re[i] - sw[i] * im[i]) + md[i] * dr;
      double ni = e[i] * (sw[i] * re[i] + cw[i] * im[i]);
      re[i] = nr, im[i] = ni;
    }
  }
}

// The two courses run one after the other here. That gives the same result as side by side because
// neither reads the other's state, drive or output.
void twoPlain(xkIdle& a, xkIdle& b, int nb) {
  onePlain(a.re, a.im, a.e, a.cw, a.sw, a.md, a.G, nb, a.dv, a.cur);
  onePlain(b.re, b.im, b.e, b.cw, b.sw, b.md, b.G, nb, b.dv, b.cur);
}

// The extra modes, up to twelve lanes (G used), each struck by the force w * F.
void modesPlain(double* re, double* im, const double* e, const double* cc, const double* ss, const double* w, int G,
                int nb, const float* fv, float* cur) {
  // Runs mode by mode where the vector form runs sample by sample. Each cur[s] still receives mode
  // 0, then 1, and so on, so the float additions happen in the same order.
  for (int m = 0; m < G; m++) {
    double r = re[m], i = im[m];
    for (int s = 0; s < nb; s++) {
      cur[s] += float(r);
      double Fs = fv[s];
      double nr = e[m] * (cc[m] * r - ss[m] * i);
      double ni = e[m] * (ss[m] * r + cc[m] * i) - w[m] * Fs;
      r = nr, i = ni;
    }
    re[m] = r, im[m] = i;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_XK_AVX2 1
__attribute__((target("avx2"))) inline __m256d bc(double v) { return _mm256_set1_pd(v); }

template <int NS>
__attribute__((target("avx2"))) void lanesAvx2T(xkLanes& g, int G, int nb, const float* dv, const float* fv,
                                                float* cur) {
  __m256d re[2][NS], im[2][NS], cw[2][NS], sw[2][NS], wA[2][NS], wm[2][NS], lk[2][NS], e[2], w[NS];
  // The loads below fetch both halves of the group even when G is 4 or less; the second half is
  // then stored back unchanged, so its contents must at least be initialised.
  for (int j = 0; j < NS; j++) w[j] = bc(g.w[j]);
  for (int h = 0; h < 2; h++) {
    e[h] = _mm256_load_pd(g.e + 4 * h);
    for (int j = 0; j < NS; j++) {
      re[h][j] = _mm256_load_pd(g.re[j] + 4 * h), im[h][j] = _mm256_load_pd(g.im[j] + 4 * h);
      cw[h][j] = _mm256_load_pd(g.cw[j] + 4 * h), sw[h][j] = _mm256_load_pd(g.sw[j] + 4 * h);
      wA[h][j] = _mm256_load_pd(g.wA[j] + 4 * h), wm[h][j] = _mm256_load_pd(g.wm[j] + 4 * h);
      lk[h][j] = _mm256_load_pd(g.lk[j] + 4 * h);
    }
  }
  // One vector of four lanes is enough up to G = 4; G = 5 already needs the second, whose three
  // spare lanes are computed but left out of the sum.
  const int H = G > 4 ? 2 : 1;
  alignas(32) float o[8];
  for (int s = 0; s < nb; s++) {
    const __m256d dr = bc(double(dv[s])), Fs = bc(double(fv[s]));
    for (int h = 0; h < H; h++) {
      __m256d Sr = _mm256_setzero_pd(), Si = _mm256_setzero_pd();
      for (int j = 0; j < NS; j++) {
        Sr = _mm256_add_pd(Sr, _mm256_mul_pd(w[j], re[h][j]));
        Si = _mm256_add_pd(Si, _mm256_mul_pd(w[j], im[h][j]));
      }
      _mm_store_ps(o + 4 * h, _mm256_cvtpd_ps(Sr));
      for (int j = 0; j < NS; j++) {
        // a and b are the rotated real and imaginary parts, both taken from the old values before
        // either is overwritten, in the same order of operations as the plain form.
        const __m256d a = _mm256_sub_pd(_mm256_mul_pd(cw[h][j], re[h][j]), _mm256_mul_pd(sw[h][j], im[h][j]));
        const __m256d b = _mm256_add_pd(_mm256_mul_pd(sw[h][j], re[h][j]), _mm256_mul_pd(cw[h][j], im[h][j]));
        re[h][j] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(e[h], a), _mm256_mul_pd(wA[h][j], Sr)),
                                 _mm256_mul_pd(wm[h][j], dr));
        im[h][j] = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(e[h], b), _mm256_mul_pd(wA[h][j], Si)),
                                 _mm256_mul_pd(lk[h][j], Fs));
      }
    }
    float acc = cur[s];
    for (int q = 0; q < G; q++) acc += o[q];
    cur[s] = acc;
  }
  for (int h = 0; h < 2; h++)
    for (int j = 0; j < NS; j++) _mm256_store_pd(g.re[j] + 4 * h, re[h][j]), _mm256_store_pd(g.im[j] + 4 * h, im[h][j]);
  // Clears the upper register halves, so that SSE code run afterwards doesn't pay a transition
  // penalty.
  _mm256_zeroupper();
}

__attribute__((target("avx2"))) void lanesAvx2(xkLanes& g, int ns, int G, int nb, const float* dv, const float* fv,
                                               float* cur) {
  if (ns == 2) lanesAvx2T<2>(g, G, nb, dv, fv, cur);
  else lanesAvx2T<3>(g, G, nb, dv, fv, cur);
}

__attribute__((target("avx2"))) void oneAvx2(double* re, double* im, const double* e, const double* cw,
                                             const double* sw, const double* md, int G, int nb, const float* dv,
                                             float* cur) {
  // Unaligned loads, since the callers' arrays are plain doubles with no alignment beyond their
  // own.
  __m256d r = _mm256_loadu_pd(re), i = _mm256_loadu_pd(im);
  const __m256d E = _mm256_loadu_pd(e), C = _mm256_loadu_pd(cw), S = _mm256_loadu_pd(sw), D = _mm256_loadu_pd(md);
  alignas(16) float o[4];
  for (int s = 0; s < nb; s++) {
    _mm_store_ps(o, _mm256_cvtpd_ps(r));
    float acc = cur[s];
    for (int q = 0; q < G; q++) acc += o[q];
    cur[s] = acc;
    const __m256d dr = bc(double(dv[s]));
    // The new real part waits in nr because the imaginary update on the next statement still needs
    // the old r.
    const __m256d nr = _mm256_add_pd(_mm256_mul_pd(E, _mm256_sub_pd(_mm256_mul_pd(C, r), _mm256_mul_pd(S, i))),
                                     _mm256_mul_pd(D, dr));
    i = _mm256_mul_pd(E, _mm256_add_pd(_mm256_mul_pd(S, r), _mm256_mul_pd(C, i)));
    r = nr;
  }
  _mm256_storeu_pd(re, r), _mm256_storeu_pd(im, i);
  _mm256_zeroupper();
}

// Two courses' single slots at once, each lane the operations of oneAvx2 (so of onePlain).
__attribute__((target("avx2"))) void twoAvx2(xkIdle& a, xkIdle& b, int nb) {
  __m256d r[2] = {_mm256_loadu_pd(a.re), _mm256_loadu_pd(b.re)}, i[2] = {_mm256_loadu_pd(a.im), _mm256_loadu_pd(b.im)};
  const __m256d E[2] = {_mm256_loadu_pd(a.e), _mm256_loadu_pd(b.e)}, C[2] = {_mm256_loadu_pd(a.cw), _mm256_loadu_pd(b.cw)};
  const __m256d S[2] = {_mm256_loadu_pd(a.sw), _mm256_loadu_pd(b.sw)}, D[2] = {_mm256_loadu_pd(a.md), _mm256_loadu_pd(b.md)};
  xkIdle* const w[2] = {&a, &b};
  alignas(16) float o[2][4];
  // The two courses' steps alternate within a sample, so the processor can overlap two independent
  // chains of dependent operations. Their dv and cur buffers must be different ones.
  for (int s = 0; s < nb; s++) {
    for (int h = 0; h < 2; h++) {
      _mm_store_ps(o[h], _mm256_cvtpd_ps(r[h]));
      const __m256d dr = bc(double(w[h]->dv[s]));
      const __m256d nr = _mm256_add_pd(
          _mm256_mul_pd(E[h], _mm256_sub_pd(_mm256_mul_pd(C[h], r[h]), _mm256_mul_pd(S[h], i[h]))), _mm256_mul_pd(D[h], dr));
      i[h] = _mm256_mul_pd(E[h], _mm256_add_pd(_mm256_mul_pd(S[h], r[h]), _mm256_mul_pd(C[h], i[h])));
      r[h] = nr;
    }
    for (int h = 0; h < 2; h++) {
      float acc = w[h]->cur[s];
      for (int q = 0; q < w[h]->G; q++) acc += o[h][q];
      w[h]->cur[s] = acc;
    }
  }
  for (int h = 0; h < 2; h++) _mm256_storeu_pd(w[h]->re, r[h]), _mm256_storeu_pd(w[h]->im, i[h]);
  _mm256_zeroupper();
}

__attribute__((target("avx2"))) void modesAvx2(double* re, double* im, const double* e, const double* cc,
                                               const double* ss, const double* w, int G, int nb, const float* fv,
                                               float* cur) {
  __m256d r[3], i[3], E[3], C[3], S[3], W[3];
  // Loads twelve lanes whatever G is, so every array passed in must be twelve long; runCourse
  // passes zeroed arrays of that size for its ten possible modes.
  for (int h = 0; h < 3; h++) {
    r[h] = _mm256_loadu_pd(re + 4 * h), i[h] = _mm256_loadu_pd(im + 4 * h);
    E[h] = _mm256_loadu_pd(e + 4 * h), C[h] = _mm256_loadu_pd(cc + 4 * h);
    S[h] = _mm256_loadu_pd(ss + 4 * h), W[h] = _mm256_loadu_pd(w + 4 * h);
  }
  // Rounds up to whole vectors: G = 10 gives 3, G = 4 gives 1, and G = 0 gives none, which leaves
  // the output as it was.
  const int H = (G + 3) / 4;
  alignas(16) float o[12];
  for (int s = 0; s < nb; s++) {
    const __m256d Fs = bc(double(fv[s]));
    for (int h = 0; h < H; h++) {
      _mm_store_ps(o + 4 * h, _mm256_cvtpd_ps(r[h]));
      const __m256d nr = _mm256_mul_pd(E[h], _mm256_sub_pd(_mm256_mul_pd(C[h], r[h]), _mm256_mul_pd(S[h], i[h])));
      i[h] = _mm256_sub_pd(_mm256_mul_pd(E[h], _mm256_add_pd(_mm256_mul_pd(S[h], r[h]), _mm256_mul_pd(C[h], i[h]))),
                           _mm256_mul_pd(W[h], Fs));
      r[h] = nr;
    }
    float acc = cur[s];
    for (int q = 0; q < G; q++) acc += o[q];
    cur[s] = acc;
  }
  for (int h = 0; h < 3; h++) _mm256_storeu_pd(re + 4 * h, r[h]), _mm256_storeu_pd(im + 4 * h, i[h]);
  _mm256_zeroupper();
}
#endif


// The board's 36 resonators over a quantum: bl and br get the two sums of their outputs, each
// summed in four lanes (resonator m in lane m % 4) and the lanes added as (0 + 1) + (2 + 3), so the
// plain and the vector form give the same bits; acc gathers each resonator's magnitude.
struct xkBoardRun {
  // Passed by value, but its pointers and references reach the caller's state, so what the kernels
  // write back at their end lasts into the next quantum. Each pointer must cover 36 doubles.
  double* y1;
  double* y2;
  double* acc;
  double& x1;
  double& x2;
};

void boardPlain(const xkBd& bd, xkBoardRun r, const double* in, double* bl, double* br, int nb) {
  std::array<double, 36> y1, y2, ac;
  std::copy_n(r.y1, 36, y1.begin()), std::copy_n(r.y2, 36, y2.begin()), std::copy_n(r.acc, 36, ac.begin());
  double x1 = r.x1, x2 = r.x2;
  for (int s = 0; s < nb; s++) {
    double sl[4] = {}, sr[4] = {};
    for (size_t m = 0; m < 36; m++) {
      // A two-pole resonator fed with the input minus the input two samples ago. That difference
      // cancels a constant input and one alternating at half the sample rate, so neither builds up
      // in the board.
      double y = bd.bb0[m] * (in[s] - x2) - bd.ba1[m] * y1[m] - bd.ba2[m] * y2[m];
      y2[m] = y1[m];
      y1[m] = y;
      sl[m % 4] += bd.bgL[m] * y;
      sr[m % 4] += bd.bgR[m] * y;
      ac[m] += std::fabs(y);
    }
    x2 = x1;
    x1 = in[s];
    bl[s] = (sl[0] + sl[1]) + (sl[2] + sl[3]);
    br[s] = (sr[0] + sr[1]) + (sr[2] + sr[3]);
  }
  std::copy_n(y1.begin(), 36, r.y1), std::copy_n(y2.begin(), 36, r.y2), std::copy_n(ac.begin(), 36, r.acc);
  r.x1 = x1, r.x2 = x2;
}

#if defined(QV_XK_AVX2)
__attribute__((target("avx2"))) void boardAvx2(const xkBd& bd, xkBoardRun r, const double* in, double* bl,
                                               double* br, int nb) {
  __m256d y1[9], y2[9], ac[9];
  for (int h = 0; h < 9; h++)
    y1[h] = _mm256_loadu_pd(r.y1 + 4 * h), y2[h] = _mm256_loadu_pd(r.y2 + 4 * h), ac[h] = _mm256_loadu_pd(r.acc + 4 * h);
  // All bits but the sign: the AND further down gives the absolute value, as fabs does in the
  // plain form.
  const __m256d absM = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  double x1 = r.x1, x2 = r.x2;
  alignas(32) double ol[4], orr[4];
  for (int s = 0; s < nb; s++) {
    const __m256d d = bc(in[s] - x2);
    __m256d sl = _mm256_setzero_pd(), sr = _mm256_setzero_pd();
    for (int h = 0; h < 9; h++) {
      const __m256d y = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_loadu_pd(bd.bb0.data() + 4 * h), d),
                                                    _mm256_mul_pd(_mm256_loadu_pd(bd.ba1.data() + 4 * h), y1[h])),
                                      _mm256_mul_pd(_mm256_loadu_pd(bd.ba2.data() + 4 * h), y2[h]));
      y2[h] = y1[h];
      y1[h] = y;
      sl = _mm256_add_pd(sl, _mm256_mul_pd(_mm256_loadu_pd(bd.bgL.data() + 4 * h), y));
      sr = _mm256_add_pd(sr, _mm256_mul_pd(_mm256_loadu_pd(bd.bgR.data() + 4 * h), y));
      ac[h] = _mm256_add_pd(ac[h], _mm256_and_pd(y, absM));
    }
    x2 = x1;
    x1 = in[s];
    _mm256_store_pd(ol, sl), _mm256_store_pd(orr, sr);
    bl[s] = (ol[0] + ol[1]) + (ol[2] + ol[3]);
    br[s] = (orr[0] + orr[1]) + (orr[2] + orr[3]);
  }
  for (int h = 0; h < 9; h++)
    _mm256_storeu_pd(r.y1 + 4 * h, y1[h]), _mm256_storeu_pd(r.y2 + 4 * h, y2[h]), _mm256_storeu_pd(r.acc + 4 * h, ac[h]);
  r.x1 = x1, r.x2 = x2;
  _mm256_zeroupper();
}
#endif

// One set of interchangeable routines. The plain and vector members must give the same bits, so a
// change to the arithmetic or the order of additions in one has to be made in its counterpart too.
struct xkKernels {
  void (*lanes)(xkLanes&, int, int, int, const float*, const float*, float*);
  void (*one)(double*, double*, const double*, const double*, const double*, const double*, int, int, const float*,
              float*);
  void (*modes)(double*, double*, const double*, const double*, const double*, const double*, int, int, const float*,
                float*);
  void (*board)(const xkBd&, xkBoardRun, const double*, double*, double*, int);
  void (*two)(xkIdle&, xkIdle&, int);
  int width;  // partials per group
};

const xkKernels plainKernels{lanesPlain, onePlain, modesPlain, boardPlain, twoPlain, 4};
// Chosen once during static initialisation. plainKernels stands earlier in this same file, so it
// is ready when the lambda returns it.
const xkKernels bestKernels = [] {
#if defined(QV_XK_AVX2)
  // Needed before the feature query because this runs during static initialisation, possibly ahead
  // of the runtime's own detection.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return xkKernels{lanesAvx2, oneAvx2, modesAvx2, boardAvx2, twoAvx2, 8};
#endif
  return plainKernels;
}();

// A free string's quantum (not struck: one slot, at most four partials) before and after its
// recurrence, so that two of them can run side by side.
void idleIn(xkProc& P, xkCourse& c, int nb, double x, xkIdle& r, float* drive) {
  // contact is 1 with the damper fully down and 0 with it lifted. Below 0.97, or on a course whose
  // D0 is 0, the string can be driven by the others.
  const bool fr = c.contact < 0.97 || c.D0 == 0;
  if (fr)
    for (int i = 0; i < nb; i++) drive[i] = P.bPrev[size_t(i)] - c.own[size_t(i)];
  // The drive is last quantum's sum of all the courses less this course's own share, so a string
  // doesn't excite itself. Using the previous quantum also makes the result independent of the
  // order in which the courses run.
  const int np = std::min(c.K, 4);
  std::fill(c.cur.begin(), c.cur.begin() + nb, 0.f);
  // The square makes a half-lifted damper much weaker: contact 0.5 leaves a quarter of D0.
  const double db = c.contact * c.contact * c.D0;
  const double* cw = c.cw.data();
  const double* sw = c.sw.data();
  // At exactly 1 the unbent tables serve as they are; otherwise the bent ones are refreshed for
  // one slot.
  if (P.bR != 1) {
    P.bendTab(c, np, 1);
    cw = c.bw.data(), sw = c.bs.data();
  }
  // The single slot stands for all three, so its drive carries the sum of their coupling weights.
  const double cj3 = c.cj[0] + c.cj[1] + c.cj[2];
  for (int i = 0; i < 4; i++) r.re[i] = r.im[i] = r.e[i] = r.cw[i] = r.sw[i] = r.md[i] = 0;
  r.G = np;
  for (int i = 0; i < r.G; i++) {
    const size_t I = size_t(i);
    // The damper bites harder on higher partials: the factor hw runs from 1.25 for the first to 2
    // for the fourth.
    const double g = c.sig[I], hw = 1 + 0.25 * (i + 1);
    // The drive grows with the partial's own decay rate. At resonance a phasor settles near half
    // the drive gain divided by its loss per sample, so with the damper up the rate cancels and
    // slow and fast partials respond about equally.
    const double m = fr ? 2 * x * (g + c.Rk[I]) / P.sr : 0;
    // Rk joins the decay here because a single slot has no coupling term; the grouped slots in
    // runCourse leave it out of the exponent and lose energy through wA instead.
    r.e[i] = std::exp(-(db * hw + g + c.Rk[I]) / P.sr);
    r.cw[i] = cw[I], r.sw[i] = sw[I];
    r.md[i] = m * cj3;
    r.re[i] = c.wr[I], r.im[i] = c.wi[I];
  }
  r.dv = fr ? drive : P.zeros.data();
  r.cur = c.cur.data();
}

void idleOut(xkCourse& c, const xkIdle& r) {
  double energy = 0;
  for (int i = 0; i < r.G; i++) {
    c.wr[size_t(i)] = r.re[i], c.wi[size_t(i)] = r.im[i];
    energy += r.re[i] * r.re[i] + r.im[i] * r.im[i];
  }
  c.energy = energy;
  // Below this energy the string counts as silent. Zeroing the state ends the endless decay and
  // lets Process put the course to sleep unless something else drives it.
  if (energy < 1e-14 && !c.hammer) {
    if (energy > 0) c.wr.fill(0), c.wi.fill(0);
    c.energy = 0;
    c.kLim = 0;
  }
}

}  // namespace

// A rate that is zero, negative or not a number falls back to 48000, as the test fails for all
// three.
xkProc::xkProc(double sampleRate) : sr(sampleRate > 0 ? sampleRate : 48000) {
  q.reserve(queueCap);
  cs.resize(88);
  for (int i = 0; i < 88; i++) {
    xkCourse& c = cs[size_t(i)];
    c.c = i;
    // Course 0 is note 21 and course 87 is note 108; courseFor and courseHolding index with the
    // same offset.
    c.n = i + 21;
    c.contact = 1;
    c.K = 1;
    c.gl = c.gr = 1;
  }
  // Each hit owns a force buffer for the life of the processor, so strike can write a new pulse
  // without allocating.
  for (auto& h : hits) h.F.assign(4096, 0.f);
  // One more than the 24 events addEv lets live at once, so push_back doesn't reallocate; kicks
  // has the same margin over its 16.
  ev.reserve(25);
  kicks.reserve(17);
  bd.hpA = 0.99;
  bd.lpA = 0.5;
  for (auto& l : fd) l.fill(0.f);
}

// Returns the processor to silence but keeps the settings P, the loaded tables and each course's
// tune, so it can play on without a new settings message.
void xkProc::fresh() {
  q.clear();
  hold = demo = ped = 0;
  for (xkCourse& c : cs) {
    c.wr.fill(0), c.wi.fill(0), c.wk.fill(0);
    c.xr.fill(0), c.xi.fill(0), c.xw.fill(0);
    c.xOn = c.held = c.struck = c.awake = false;
    c.contact = 1, c.energy = 0;
    c.hammer = nullptr;
    c.own.fill(0.f), c.cur.fill(0.f);
    c.bw.fill(0), c.bs.fill(0), c.bxc.fill(0), c.bxs.fill(0);
  }
  for (auto* a : {&bPrev, &bCur, &dL, &dR, &nzB, &nzD, &drv, &F, &kick}) a->fill(0.f);
  ev.clear();
  // The list holds pointers into hits, so it is emptied along with the records it points at.
  kicks.clear();
  for (xkHit& h : hits) h.p = {}, h.k = {}, h.C = nullptr;
  hitI = 0;
  evs = {};
  evI = 0;
  by1.fill(0), by2.fill(0), bdE.fill(0), acc.fill(0);
  bx1 = bx2 = 0;
  for (auto& l : fd) l.fill(0.f);
  fdI.fill(0);
  fdZ.fill(0), fdE.fill(0), fdV.fill(0);
  fdH = fdHx = hl = hr = hxl = hxr = ll = lr = 0;
  // A fixed seed makes the noises repeat exactly from one fresh start to the next.
  seedR = 0x2545F491u;
  // The bend at rest: a glide still on its way back from live play would tune the first notes.
  bT = 0, bR = 1;
  cnt = 0;
  loud = false;
}

// A 32-bit xorshift. Its state must not become zero, which would map to zero for ever; from the
// nonzero seed it doesn't, so the result lies strictly between 0 and 1.
double xkProc::noise() {
  uint32_t x = seedR;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  seedR = x;
  return double(x) / 4294967296.0;
}

void xkProc::send(const xkMsg& m, double now) {
  // A message that is due is handled at once, a later one is queued by time. If the push does not
  // succeed, the message is handled early rather than lost.
  if (now < m.at) {
    if (song::qPushRT(q, m, [](const xkMsg& x) { return x.at; })) return;
  }
  handle(m);
}

// Finds a course for a pitch that need not be whole, trying the nearest first and going at most
// one semitone away. For 60.4 that is 60, then 61; 59 is 1.4 away and is skipped. If all are held
// at other pitches, the nearest of them is taken over.
xkCourse* xkProc::courseFor(double pitch) {
  if (!std::isfinite(pitch) || std::fabs(pitch) > 1e6) return nullptr;
  double r = std::round(pitch);
  double cand[3] = {r, 0, 0};
  // The nearer neighbour first; r - 1 first when both are equally near.
  if (std::fabs(r + 1 - pitch) < std::fabs(r - 1 - pitch)) cand[1] = r + 1, cand[2] = r - 1;
  else cand[1] = r - 1, cand[2] = r + 1;
  xkCourse* kept = nullptr;
  for (double c : cand) {
    // The small excess over 1 lets a neighbour exactly one semitone away survive rounding.
    if (std::fabs(c - pitch) > 1.000000001) continue;
    if (c < 21 || c > 108) continue;
    xkCourse& k = cs[size_t(int(c) - 21)];
    // A course held at this very pitch is not busy: it falls through and is struck again.
    if (k.held && k.pitch != pitch) {
      if (!kept) kept = &k;
      continue;
    }
    return &k;
  }
  return kept;
}

// Tries the candidates in the order courseFor uses, so a release reaches the course its note was
// given. The pitch must equal the one in the note-on exactly; otherwise the result is null and the
// release does nothing.
xkCourse* xkProc::courseHolding(double pitch) {
  if (!std::isfinite(pitch) || std::fabs(pitch) > 1e6) return nullptr;
  double r = std::round(pitch);
  double cand[3] = {r, 0, 0};
  if (std::fabs(r + 1 - pitch) < std::fabs(r - 1 - pitch)) cand[1] = r + 1, cand[2] = r - 1;
  else cand[1] = r - 1, cand[2] = r + 1;
  for (double c : cand) {
    if (std::fabs(c - pitch) > 1.000000001 || c < 21 || c > 108) continue;
    xkCourse& k = cs[size_t(int(c) - 21)];
    if (k.held && k.pitch == pitch) return &k;
  }
  return nullptr;
}

void xkProc::tables(xkCourse& c) {
  const int U = c.U, M = c.M;
  xkTable(c, *P, c.n, c.c, offs, offs2, sr, c.tune);
  // Marks the bent tables as stale: bR comes from exp2 and is above zero, so it can't equal 0 and
  // bendTab will rebuild.
  c.bRat = 0;
  // With another number of strings or slots the old state no longer lines up with the new
  // coefficients, so it is silenced instead of being reinterpreted.
  if (c.U != U || c.M != M) {
    c.wr.fill(0), c.wi.fill(0), c.xr.fill(0), c.xi.fill(0);
  }
}

void xkProc::useTabs(xkTabs& b) {
  tk = b.key;
  hasTk = true;
  offs = b.offs;
  offs2 = b.offs2;
  for (auto& c : cs) {
    // A detuned course that is held or still sounding keeps its own pitch, so its table is
    // computed here from the new settings. Silent ones drop back to tune 0 and are retuned by
    // their next note-on.
    if (c.tune != 0 && (c.held || c.energy > 0 || c.hammer)) {
      tables(c);
      continue;
    }
    c.tune = 0;
    const int U = c.U, M = c.M;
    // Assigns only the table part of the course; what is held, ringing or being struck carries on
    // with the new coefficients.
    static_cast<xkTab&>(c) = b.c[size_t(c.c)];
    c.bRat = 0;
    if (c.U != U || c.M != M) c.wr.fill(0), c.wi.fill(0), c.xr.fill(0), c.xi.fill(0);
  }
  bd = b.bd;
  // A delay line may have become shorter, so a position past its new end is moved to 0 before
  // Process indexes with it.
  for (int l = 0; l < 8; l++)
    if (fdI[size_t(l)] >= bd.fdL[size_t(l)]) fdI[size_t(l)] = 0;
  used.fetch_add(1, std::memory_order_relaxed);  // a counter for tests
  // Release: every read of the bundle above happens before the main thread may refill it.
  b.busy.store(0, std::memory_order_release);
}

void xkProc::handle(const xkMsg& m) {
  // Settings are handled ahead of the null check below because they are what makes P valid; until
  // the first one arrives, the other messages are ignored.
  if (m.t == xkK::p) {
    if (!m.p) return;
    P = m.p;
    if (m.tb) useTabs(*m.tb);
    else if (!hasTk || !(xkTableKey(*P) == tk)) {
      // The device sends a bundle with every new table key; without one the old tables stay
      // (building 88 of them here would stall the quantum).
      unbuilt.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  if (!P) return;
  switch (m.t) {
    case xkK::on: {
      xkCourse* c = courseFor(m.n);
      if (!c) return;
      // The distance from the course's own note becomes its tune in cents: pitch 60.4 on course 60
      // gives 40. The table is rebuilt only when this moves by more than 0.01 cent, so repeating a
      // note costs nothing extra.
      double d = m.n - c->n;
      if (std::fabs(100 * d - c->tune) > 0.01) {
        c->tune = 100 * d;
        tables(*c);
      }
      c->held = true;
      c->pitch = m.n;
      strike(*c, m.v);
      focus = c->c;
      break;
    }
    case xkK::off:
      if (xkCourse* c = courseHolding(m.n)) {
        // The string isn't cut here: Process sees held go false and lets the damper down over the
        // next quanta, unless the pedal keeps it up.
        c->held = false;
        addEv(0, 1, 90 + c->c, 1, 0.003 * P->Noise, 0.012);
      }
      break;
    case xkK::demo:
      // A value that isn't finite counts as pedal up, since clamp would pass a NaN through into
      // ped and so into every damper.
      demo = std::isfinite(m.v) ? std::clamp(m.v, 0.0, 1.0) : 0;
      break;
    case xkK::hold:
      hold = std::isfinite(m.v) ? std::clamp(m.v, 0.0, 1.0) : 0;
      break;
    // Drops pending messages and releases the keys, after which the strings die away under their
    // dampers. hold is left alone, so a pedal that is down goes on sustaining.
    case xkK::panic:
      q.clear();
      demo = 0;
      for (auto& c : cs) c.held = false;
      break;
    default:
      break;
  }
}

// Starts a short noise: typ 1 is random noise through a resonator, any other typ a decaying
// sinusoid. dest 1 goes to the bridge noise nzB, which reaches the board and, a quantum later, the
// free strings; dest 0 goes straight to the output.
void xkProc::addEv(int typ, int dest, double f, double qf, double amp, double decay) {
  // Written as a negation so that a NaN amplitude is turned away too.
  if (!(amp >= 1e-6)) return;
  f = std::min(f, 0.45 * sr);
  // Slots are reused in a ring of 64 while at most the newest 24 are listed, so a slot has left ev
  // long before it comes round again.
  xkEv& e = evs[size_t(evI)];
  evI = (evI + 1) % 64;
  e = xkEv{};
  e.typ = typ;
  e.amp = amp;
  e.dec = std::exp(-1 / (sr * decay));
  e.dest = dest;
  e.c = std::cos(2 * pi * f / sr);
  e.s = std::sin(2 * pi * f / sr);
  e.re = 0;
  // Starting at im = 1 makes the output a cosine, so the thump begins at nearly its full level.
  e.im = 1;
  if (typ == 1) {
    double r = std::exp(-pi * (f / qf) / sr);
    e.a1 = -2 * r * std::cos(2 * pi * f / sr);
    e.a2 = r * r;
    // A narrower band has r closer to 1 and a higher gain at its centre; the factor 1 - r lowers
    // the input to make up for it.
    e.amp = 2 * amp * (1 - r);
  }
  // The front is the oldest event; dropping it keeps the list at 24 or fewer.
  if (ev.size() > 23) ev.erase(ev.begin());
  ev.push_back(&e);
}

// Prepares a blow without moving the string: it computes the force pulse, the weight wk of each
// partial and the weights xw of the extra modes. runCourse then feeds the pulse through those
// weights, so a string still ringing is struck on top of its motion.
void xkProc::strike(xkCourse& c, double vel) {
  const double k = c.n;
  const double v = std::isfinite(vel) ? std::clamp(vel, 0.02, 1.0) : 0.02;
  xkHit& h = hits[size_t(hitI)];
  hitI = (hitI + 1) % 32;
  // The slot may still be in use by the course it last struck; that course is detached before the
  // buffer is overwritten.
  if (h.C && h.C->hammer == &h.p) h.C->hammer = nullptr;
  // The hit's kick reads the same buffer: it goes with the hit.
  for (size_t i = 0; i < kicks.size(); i++)
    if (kicks[i] == &h.k) {
      kicks.erase(kicks.begin() + ptrdiff_t(i));
      break;
    }
  h.C = &c;
  xkPulseInfo pu = xkHammerF(h.F.data(), k, v, P->Hard, sr);
  const double tau = pu.tau, e = pu.e;
  const double gain = xkLawGain(k) * (0.03 + 0.97 * std::pow(v, 1.8));
  // Levels out hardness: 0.45 is neutral, and Hard = 1 gives 2 to the power -0.825, about 0.56, of
  // the gain.
  const double b = std::exp2(1.5 * (0.45 - P->Hard)) * gain;
  std::array<double, 80> a{};
  int top = 0;
  for (int i = 0; i < c.K; i++) {
    c.wk[size_t(i)] = c.phi[size_t(i)] * b;
    double w = 2 * pi * c.freq[size_t(i)] * tau;
    // Estimates how strongly the partial will sound once the pulse's own low-pass has acted. wk
    // stays unfiltered because the pulse does that filtering itself; applying it there too would
    // count it twice.
    a[size_t(i)] = c.phi[size_t(i)] * b * std::pow(1 + w * w, -e);
    if (std::fabs(a[size_t(i)]) > 3e-6) top = i + 1;
  }
  for (int i = c.K; i < 80; i++) c.wk[size_t(i)] = 0;
  // kHold is the number of partials worth running for this blow. runCourse doesn't trim below it
  // while the hammer is in contact, as the upper partials start from nothing.
  c.kHold = std::max(4, top);
  // Taking the maximum keeps higher partials that still ring from an earlier, harder blow.
  c.kLim = std::max(c.kLim, c.kHold);
  // Full up to note 36, falling to nothing at 76: note 56 gets half, that is 0.4 * v.
  const double pg = k < 76 ? 0.8 * std::min(1.0, (76 - k) / 40) * v : 0;
  // Reaches only up to note 51. At note 21 the 31 cancels, leaving 0.07 * v * v * b.
  const double lg = k <= 51 ? (52 - k) * 0.07 * v * v * b / 31 : 0;
  // Partial numbers counted from 1, hence the - 1 in the lookups. Each of the first eight modes
  // takes the product of two partials' levels, so it grows faster than the partials when the blow
  // gets harder.
  static const int pairs[8][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {1, 3}, {3, 4}, {4, 4}};
  for (int m = 0; m < 10; m++) {
    // A frequency of 0 marks a mode this course doesn't have; runCourse skips it by the same test.
    if (c.xf[size_t(m)] == 0) {
      c.xw[size_t(m)] = 0;
      continue;
    }
    double g = m < 8 ? pg * a[size_t(pairs[m][0] - 1)] * a[size_t(pairs[m][1] - 1)] / std::max(b, 1e-4)
               : m == 8 ? lg
                        : lg / 2;
    double w = 2 * pi * c.xf[size_t(m)] * tau;
    // Divides out the low-pass the pulse will apply at the mode's frequency, so the mode ends up
    // near level g. The floor of 0.03 limits that boost to about 33 times.
    c.xw[size_t(m)] = g / std::max(std::pow(1 + w * w, -e), 0.03);
    if (std::fabs(g) > 1e-6) c.xOn = true;
  }
  h.p = xkPulse{h.F.data(), pu.n, 0};
  c.hammer = &h.p;
  c.struck = true;
  // Sends the same force pulse to the board as a knock, read at its own position. The factor in
  // the note runs from 0.05 at 21 to 0.17 at 108.
  h.k = xkKick{h.F.data(), pu.n, 0,
               (P->Noise + 0.6) * (0.05 + 0.12 * (k - 21) / 87) * std::pow(v, 1.2) * 2 * b * pu.sum / pu.peak};
  if (kicks.size() > 15) kicks.erase(kicks.begin());
  kicks.push_back(&h.k);
  const double nv = P->Noise * v * v;
  addEv(1, 0, 1500 + 4000 * P->Hard, 1.2, 0.012 * nv * (P->Hard > 0.85 ? 4 : 1), 0.002 + 0.003 * (1 - P->Hard));
  addEv(1, 1, 140 + 60 * P->Board, 1.4, 0.05 * nv, 0.018);
  auto kn = xkLawKnock(k);
  // The law's four values are used as frequency, resonance, decay time and level. The second event
  // adds a shorter, weaker one at 2.6 times the frequency.
  double L = kn[3] * std::pow(v, 2.2) * (0.5 + 1.9 * P->Noise);
  addEv(1, 1, kn[0], kn[1], L, kn[2]);
  addEv(1, 1, 2.6 * kn[0], 1.6, 0.5 * L, 0.25 * kn[2]);
  // Relaxed stores, then a release increment: a reader that acquires the new sequence number
  // sees the three fields of this strike.
  hitN.store(int64_t(k), std::memory_order_relaxed);
  // The doubles travel as their bit patterns in integer atomics; a reader has to bit_cast them
  // back.
  hitV.store(std::bit_cast<int64_t>(v), std::memory_order_relaxed);
  hitH.store(std::bit_cast<int64_t>(P->Hard), std::memory_order_relaxed);
  hitSeq.fetch_add(1, std::memory_order_release);
}

void xkProc::pedalNoise(bool down) {
  addEv(0, 1, down ? 55 : 48, 1, 0.03 * P->Noise, 0.06);
  if (!down) return;
  addEv(1, 0, 900, 0.7, 0.006 * P->Noise, 0.22);
  for (auto& c : cs) {
    // Gives each string a tiny random push as the dampers leave it.
    for (int i = 0; i < 4; i++) c.wi[size_t(i)] += 3e-5 * (0.2 + P->Noise) * (2 * noise() - 1);
    // Lifts the energy above the 1e-12 at which Process runs a course; without it a sleeping
    // string would hold the push without sounding.
    c.energy = std::max(c.energy, 1e-11);
  }
}

void xkProc::damperNoise(xkCourse& c) {
  // The square root turns energy into amplitude, so a louder string gives a louder contact noise,
  // up to the cap of 0.03.
  addEv(1, 1, std::min(4000.0, 2.5 * c.f0), 3, (0.3 + P->Noise) * std::min(0.03, 0.06 * std::sqrt(c.energy)), 0.04);
}

void xkProc::bendTab(xkCourse& c, int np, int ns) {
  // The tables are kept while the ratio is unchanged and they already cover as many partials and
  // slots as are asked for. During a glide bR changes each quantum, so they are rebuilt each time.
  if (c.bRat == bR && c.bK >= np && c.bM >= ns) return;
  for (int j = 0; j < ns; j++)
    for (int i = 0; i < np; i++) {
      size_t w = size_t(j * 80 + i);
      // Combines the slot's detuning in cents with the bend, and stops just short of half the
      // sample rate, where a phasor would otherwise fold back to a lower pitch.
      double th = 2 * pi * std::min(std::exp2(c.cents[size_t(j)] / 1200) * bR * c.freq[size_t(i)], 0.49 * sr) / sr;
      c.bw[w] = std::cos(th);
      c.bs[w] = std::sin(th);
    }
  for (int m = 0; m < 10; m++) {
    // The last two modes follow the bend by its square root: an octave up, bR = 2, raises them by
    // a factor of 1.41.
    double r = m < 8 ? bR : std::sqrt(bR);
    double th = 2 * pi * std::min(r * c.xf[size_t(m)], 0.49 * sr) / sr;
    c.bxc[size_t(m)] = std::cos(th);
    c.bxs[size_t(m)] = std::sin(th);
  }
  c.bRat = bR;
  c.bK = np;
  c.bM = ns;
}

// Runs one course for a quantum: reads the hammer pulse, steps the partials in groups, then the
// extra modes, and finally trims what has died away. x scales how strongly the other strings drive
// this one. The result is left in c.cur for Process to add up.
void xkProc::runCourse(xkCourse& c, int nb, double x) {
  const xkKernels& kernels = plain ? plainKernels : bestKernels;
  // Taken before the pulse is read, because the pulse may end in this quantum and clear c.hammer
  // while its last samples in F still have to strike.
  const bool h0 = c.hammer != nullptr;
  if (h0) {
    xkPulse& p = *c.hammer;
    // Past the end of the pulse the force is padded with zeros, so F is valid for the whole
    // quantum.
    for (int i = 0; i < nb; i++) F[size_t(i)] = p.i < p.n ? p.F[p.i++] : 0.f;
    if (p.i >= p.n) c.hammer = nullptr;
  }
  const bool idle = !h0 && !c.struck;
  if (idle) {
    xkIdle r;
    idleIn(*this, c, nb, x, r, drv.data());
    kernels.one(r.re, r.im, r.e, r.cw, r.sw, r.md, r.G, nb, r.dv, r.cur);
    idleOut(c, r);
    return;
  }
  const int ns = idle ? 1 : c.M;
  const bool fr = c.contact < 0.97 || c.D0 == 0;
  std::array<float, bufN>& drive = drv;
  if (fr)
    for (int i = 0; i < nb; i++) drive[size_t(i)] = bPrev[size_t(i)] - c.own[size_t(i)];
  int np;
  if (idle) np = std::min(c.K, 4);
  else {
    np = c.kLim;
    // The drive from the other strings acts on the first four partials, so they must run even when
    // trimming has brought kLim below 4.
    if (fr) np = std::max(np, 4);
    np = std::min(np, c.K);
  }
  std::fill(c.cur.begin(), c.cur.begin() + nb, 0.f);
  const double db = c.contact * c.contact * c.D0;
  const double* cw = c.cw.data();
  const double* sw = c.sw.data();
  const double* xc = c.xc.data();
  const double* xs = c.xs.data();
  if (bR != 1) {
    bendTab(c, np, ns);
    cw = c.bw.data(), sw = c.bs.data(), xc = c.bxc.data(), xs = c.bxs.data();
  }
  float* cur = c.cur.data();
  double energy = 0;
  int top = 0;
  if (ns == 1) {
    // One slot, at most four partials: side by side, sample by sample (see the grouped slots
    // below); the output adds them in their order.
    const double cj3 = c.cj[0] + c.cj[1] + c.cj[2];
    double re[4] = {}, im[4] = {}, e[4] = {}, cw0[4] = {}, sw0[4] = {}, md[4] = {};
    const int G = std::min(np, 4);
    for (int i = 0; i < G; i++) {
      const size_t I = size_t(i);
      const double g = c.sig[I], hw = 1 + 0.25 * (i + 1);
      const double m = fr ? 2 * x * (g + c.Rk[I]) / sr : 0;
      e[i] = std::exp(-(db * hw + g + c.Rk[I]) / sr);
      cw0[i] = cw[I], sw0[i] = sw[I];
      md[i] = m * cj3;
      re[i] = c.wr[I], im[i] = c.wi[I];
    }
    kernels.one(re, im, e, cw0, sw0, md, G, nb, fr ? drive.data() : zeros.data(), cur);
    for (int i = 0; i < G; i++) {
      c.wr[size_t(i)] = re[i], c.wi[size_t(i)] = im[i];
      const double pe = re[i] * re[i] + im[i] * im[i];
      if (pe > 1e-11) top = i + 1;
      energy += pe;
    }
  } else {
    const float* dv = fr ? drive.data() : zeros.data();
    const float* fv = h0 ? F.data() : zeros.data();
    // A group of partials side by side, sample by sample: each partial's recurrence is a chain of
    // dependent steps, and several chains side by side keep the arithmetic units busy.
    const int Wd = kernels.width;
    xkLanes g;
    // Three slots are summed with weight 1, two with their coupling weights; the same weights
    // enter wA and wm below.
    for (int j = 0; j < 3; j++) g.w[j] = ns == 3 ? 1 : c.cj[size_t(j)];
    for (int i0 = 0; i0 < np; i0 += Wd) {
      const int G = std::min(Wd, np - i0);
      for (int q = 0; q < Wd; q++) {
        const bool on = q < G;
        // Spare lanes borrow the group's first index to stay inside the tables, and their
        // coefficients are then set to zero. With np = 10 and width 8 the second group has G = 2,
        // and lanes 2 to 7 read index 8.
        const size_t I = size_t(i0 + (on ? q : 0));
        const int i = i0 + q;
        const double gs = c.sig[I], hw = 1 + 0.25 * (i + 1);
        const double m = on && fr && i < 4 ? 2 * x * (gs + c.Rk[I]) / sr : 0;
        const double l = on && h0 ? c.wk[I] : 0;
        g.e[q] = on ? std::exp(-(db * hw + gs) / sr) : 0;
        for (int j = 0; j < ns; j++) {
          const size_t W = size_t(j * 80) + I;
          g.re[j][q] = on ? c.wr[W] : 0;
          g.im[j][q] = on ? c.wi[W] : 0;
          g.wA[j][q] = on ? g.w[j] * c.beK[I] : 0;
          g.wm[j][q] = g.w[j] * m;
          g.cw[j][q] = on ? cw[W] : 0;
          g.sw[j][q] = on ? sw[W] : 0;
          g.lk[j][q] = l * c.ek[W];
        }
      }
      kernels.lanes(g, ns, G, nb, dv, fv, cur);
      for (int q = 0; q < G; q++) {
        double pe = 0;
        for (int j = 0; j < ns; j++) {
          const size_t W = size_t(j * 80 + i0 + q);
          c.wr[W] = g.re[j][q];
          c.wi[W] = g.im[j][q];
          pe += g.re[j][q] * g.re[j][q] + g.im[j][q] * g.im[j][q];
        }
        // Remembers the highest partial still above the threshold; everything over it is dropped
        // at the end of the quantum.
        if (pe > 1e-11) top = i0 + q + 1;
        energy += pe;
      }
    }
  }
  if (c.xOn && !idle) {
    // The modes that sound, side by side; the output adds them in their order.
    double re[12] = {}, im[12] = {}, e[12] = {}, cc[12] = {}, ss[12] = {}, w[12] = {};
    int mk[10], G = 0;
    for (int mI = 0; mI < 10; mI++) {
      const size_t M = size_t(mI);
      // Packs the modes this course has into neighbouring lanes; mk keeps each lane's mode number
      // for writing the state back.
      if (c.xf[M] == 0) continue;
      e[G] = std::exp(-(3 * db + c.xsig[M]) / sr);
      cc[G] = xc[M], ss[G] = xs[M], w[G] = h0 ? c.xw[M] : 0;
      re[G] = c.xr[M], im[G] = c.xi[M];
      mk[G++] = mI;
    }
    kernels.modes(re, im, e, cc, ss, w, G, nb, h0 ? F.data() : zeros.data(), cur);
    double xe = 0;
    for (int q = 0; q < G; q++) {
      const size_t M = size_t(mk[q]);
      c.xr[M] = re[q], c.xi[M] = im[q];
      xe += re[q] * re[q] + im[q] * im[q];
    }
    // Not while the hammer is on the string: the modes may not have risen yet and would be
    // switched off too soon.
    if (xe < 1e-12 && !c.hammer) {
      c.xOn = false;
      c.xr.fill(0), c.xi.fill(0);
    }
    energy += xe;
  }
  if (!idle) {
    if (c.hammer) top = std::max(top, c.kHold);
    // The dropped partials are zeroed, so that a later blow raising kLim again starts them from
    // rest and not from a stale phase.
    for (int i = top; i < c.kLim; i++)
      for (int j = 0; j < 3; j++) c.wr[size_t(j * 80 + i)] = c.wi[size_t(j * 80 + i)] = 0;
    c.kLim = top;
    // Hands a nearly silent string back to the cheap single-slot form. That form runs the first
    // four partials of slot 0, so these are kept and all the rest is cleared.
    if (!c.hammer && c.struck && energy < 1e-9) {
      c.struck = false;
      for (int j = 0; j < 3; j++)
        for (int i = j == 0 ? 4 : 0; i < 80; i++) c.wr[size_t(j * 80 + i)] = c.wi[size_t(j * 80 + i)] = 0;
      c.xOn = false;
      c.xr.fill(0), c.xi.fill(0);
    }
  }
  c.energy = energy;
  if (energy < 1e-14 && !c.hammer) {
    if (energy > 0) c.wr.fill(0), c.wi.fill(0);
    c.energy = 0;
    c.kLim = 0;
  }
}

// Takes partials from the quietest struck course that has no hammer on it, again and again until
// the count is within 1500. With kLim = 48 and M = 3 it keeps 28 partials and frees 60
// oscillators. Courses down to 4 partials are passed over, so each round makes progress.
void xkProc::steal() {
  for (int round = 0; round < 40 && osc > 1500; round++) {
    xkCourse* best = nullptr;
    for (auto& c : cs)
      if (c.struck && !c.hammer && c.kLim > 4 && (!best || c.energy < best->energy)) best = &c;
    if (!best) return;
    int old = best->kLim, nw = std::max(4, int(std::floor(0.6 * old)));
    osc -= best->M * (old - nw);
    for (int i = nw; i < old; i++)
      for (int j = 0; j < 3; j++) best->wr[size_t(j * 80 + i)] = best->wi[size_t(j * 80 + i)] = 0;
    best->kLim = nw;
  }
}

void xkProc::Process(std::span<const wa::Port>, std::span<const wa::Port> outs, double t) {
  const int nb = wa::Quantum;
  const double end = t + nb / sr;
  // Messages due anywhere in this quantum take effect at its start. This comes before the check of
  // P, so that the first settings message can get through.
  while (!q.empty() && q.front().at <= end) {
    // Copied and removed before it is handled, because a panic message clears the queue.
    xkMsg m = q.front();
    q.erase(q.begin());
    handle(m);
  }
  if (!P || nb > bufN || outs.empty() || outs[0].n < 2) return;
  float* OL = outs[0][0];
  float* OR = outs[0][1];
  const xkP& p = *P;

  // Within an octave either way (the device keeps bends there; see its bend).
  const double target = std::exp2((std::isfinite(bT) ? std::clamp(bT, -12.0, 12.0) : 0) / 12);
  // Glides with a time constant of 12 ms. The snap that follows makes bR exactly equal to the
  // target, which the bR != 1 tests and bendTab's cache rely on.
  bR += (target - bR) * (1 - std::exp(-nb / (0.012 * sr)));
  if (std::fabs(bR - target) < 1e-7) bR = target;

  // The three pedal sources don't add up: the deepest one counts.
  const double hp = std::max({hold, demo, p.Pedal});
  const double oldPed = ped;
  // Covers 30 percent of the remaining way each quantum: from 0 towards 1 it reaches 0.3, then
  // 0.51, so the pedal noise comes in the second quantum.
  ped += (hp - ped) * 0.3;
  if (std::fabs(hp - ped) < 0.002) ped = hp;
  if (oldPed < 0.5 && ped >= 0.5) pedalNoise(true);
  else if (oldPed >= 0.5 && ped < 0.5) pedalNoise(false);

  const size_t N = size_t(nb);
  std::fill_n(bCur.begin(), N, 0.f);
  std::fill_n(dL.begin(), N, 0.f);
  std::fill_n(dR.begin(), N, 0.f);
  std::fill_n(nzB.begin(), N, 0.f);
  std::fill_n(nzD.begin(), N, 0.f);
  std::fill_n(kick.begin(), N, 0.f);

  // The noisy events draw from one shared generator, so the order of this loop decides which event
  // gets which numbers.
  for (size_t k = ev.size(); k-- > 0;) {
    xkEv& e = *ev[k];
    float* dst = e.dest == 1 ? nzB.data() : nzD.data();
    for (int s = 0; s < nb; s++) {
      if (e.typ == 1) {
        double y = e.amp * (2 * noise() - 1) - e.a1 * e.y1 - e.a2 * e.y2;
        dst[s] += float(y);
        e.amp *= e.dec;
        e.y2 = e.y1;
        e.y1 = y;
      } else {
        double re = e.c * e.re - e.s * e.im;
        double im = e.s * e.re + e.c * e.im;
        e.re = re, e.im = im;
        dst[s] += float(e.amp * im);
        e.amp *= e.dec;
      }
    }
  }
  {
    // Closes the gaps in place and keeps the order, which addEv relies on when it drops the front
    // as the oldest. Shrinking doesn't allocate.
    size_t w = 0;
    for (size_t k = 0; k < ev.size(); k++)
      if (ev[k]->amp >= 1e-6) ev[w++] = ev[k];
    ev.resize(w);
  }
  for (size_t k = kicks.size(); k-- > 0;) {
    xkKick& kk = *kicks[k];
    for (int s = 0; s < nb && kk.i < kk.n; s++) kick[size_t(s)] += float(kk.F[kk.i++] * kk.g);
  }
  {
    size_t w = 0;
    for (size_t k = 0; k < kicks.size(); k++)
      if (kicks[k]->i < kicks[k]->n) kicks[w++] = kicks[k];
    kicks.resize(w);
  }
  // The mean of this over the quantum decides below whether undamped silent strings have anything
  // to respond to.
  double drive = 0;
  for (size_t s = 0; s < N; s++) drive += std::fabs(bPrev[s]);
  // Uses the count from the last quantum, so the load can go over the budget for one quantum after
  // a dense chord.
  if (osc > 1500) steal();

  // Free strings run in pairs (each pair side by side where the kernels allow); the output still
  // adds the courses in their order.
  const xkKernels& kernels = plain ? plainKernels : bestKernels;
  std::array<xkCourse*, 88> ran;
  size_t nRan = 0;
  xkCourse* wait = nullptr;
  xkIdle idle[2];
  int count = 0;
  for (auto& c : cs) {
    // A held key lifts its damper fully; otherwise the pedal sets it, so ped = 0.4 aims at a
    // contact of 0.6.
    const double tg = c.held ? 0 : 1 - ped;
    const double old = c.contact;
    // The damper comes down a little more slowly (0.35 per quantum) than it lifts (0.5).
    c.contact += (tg - c.contact) * (tg > c.contact ? 0.35 : 0.5);
    if (std::fabs(tg - c.contact) < 0.002) c.contact = tg;
    if (old < 0.5 && c.contact >= 0.5 && c.energy > 1e-6 && c.D0 > 0) damperNoise(c);
    const bool fr = c.contact < 0.97 || c.D0 == 0;
    if (c.energy > 1e-12 || c.hammer || (fr && drive / nb > 1e-6)) {
      c.awake = true;
      if (!c.hammer && !c.struck) {
        // The first free string waits in idle[0] for a partner. Each of the two has its own drive
        // buffer, since idle[0] still points to its drive while the second is being prepared.
        idleIn(*this, c, nb, 0.1 * p.Res, idle[wait ? 1 : 0], idleDrv[wait ? 1 : 0].data());
        if (wait) {
          kernels.two(idle[0], idle[1], nb);
          idleOut(*wait, idle[0]);
          idleOut(c, idle[1]);
          wait = nullptr;
        } else {
          wait = &c;
        }
      } else {
        runCourse(c, nb, 0.1 * p.Res);
      }
      // A waiting string is listed before its output exists, which is why the adding up is left
      // until the leftover below has run.
      ran[nRan++] = &c;
    } else if (c.awake) {
      // A sleeping course gives the bridge nothing, so its old output is cleared; otherwise it
      // would be subtracted from the drive when the course wakes.
      c.own.fill(0.f);
      c.awake = false;
    }
  }
  if (wait) {
    kernels.one(idle[0].re, idle[0].im, idle[0].e, idle[0].cw, idle[0].sw, idle[0].md, idle[0].G, nb, idle[0].dv,
                idle[0].cur);
    idleOut(*wait, idle[0]);
  }
  for (size_t k = 0; k < nRan; k++) {
    xkCourse& c = *ran[k];
    // Counts the running oscillators for the budget: a struck course with 3 slots, kLim = 20 and
    // its extra modes makes 70, a free string 4.
    count += c.struck ? c.M * c.kLim + (c.xOn ? 10 : 0) : 4;
    for (size_t s = 0; s < N; s++) {
      bCur[s] += c.cur[s];
      dL[s] += float(c.gl * c.cur[s]);
      dR[s] += float(c.gr * c.cur[s]);
    }
    // Only the quantum's part of either is ever read.
    std::swap_ranges(c.own.begin(), c.own.begin() + nb, c.cur.begin());
  }
  osc = count;

  std::array<double, bufN> bIn, bOL, bOR;
  for (size_t s = 0; s < N; s++) {
    double x = double(bCur[s]) + nzB[s];
    // The bridge noise stays in bCur and so drives the free strings in the next quantum; the kick
    // is added for the board alone.
    bCur[s] = float(x);
    bIn[s] = x + kick[s];
  }
  (plain ? plainKernels : bestKernels).board(bd, {by1.data(), by2.data(), acc.data(), bx1, bx2}, bIn.data(), bOL.data(), bOR.data(), nb);
  for (size_t s = 0; s < N; s++) {
    const double in = bIn[s], bl = bOL[s], brr = bOR[s];
    // A one-pole high-pass on the input, so that a constant offset doesn't circulate in the delay
    // lines.
    fdH = bd.fdHa * (fdH + in - fdHx);
    fdHx = in;
    double o[8], so = 0;
    for (size_t l = 0; l < 8; l++) {
      // Each line's output is the delayed sample times its gain, smoothed by a one-pole low-pass,
      // so high frequencies fade faster.
      o[l] = bd.fdP[l] * fdZ[l] + (1 - bd.fdP[l]) * bd.fdG[l] * fd[l][size_t(fdI[l])];
      fdZ[l] = o[l];
      so += o[l];
    }
    double nl = 0, nr = 0;
    for (size_t l = 0; l < 8; l++) {
      // Subtracting a quarter of the sum from each of the eight lines is a Householder reflection
      // (2 / 8 = 0.25). It mixes them without changing their total energy, so the decay is set by
      // fdG and fdP. Another factor or number of lines would upset that balance.
      fd[l][size_t(fdI[l])] = float((l % 2 == 0 ? fdH : -fdH) + o[l] - 0.25 * so);
      if (++fdI[l] >= bd.fdL[l]) fdI[l] = 0;
      // Even lines feed the left side and odd ones the right, which makes the two outputs differ.
      if (l % 2 == 0) nl += o[l];
      else nr += o[l];
      fdE[l] += std::fabs(o[l]);
    }
    double a = double(dL[s]) + nzB[s];
    // The strings' direct sound takes a high-pass and then a low-pass on each side, apart from the
    // board's path.
    hl = bd.hpA * (hl + a - hxl);
    hxl = a;
    ll += bd.lpA * (hl - ll);
    double ar = double(dR[s]) + nzB[s];
    hr = bd.hpA * (hr + ar - hxr);
    hxr = ar;
    lr += bd.lpA * (hr - lr);
    OL[s] = float(0.11 * (0.9 * (bl + 0.7 * nl) + 0.5 * ll + nzD[s]));
    OR[s] = float(0.11 * (0.9 * (brr + 0.7 * nr) + 0.5 * lr + nzD[s]));
  }
  for (size_t m = 0; m < 36; m++) {
    // Smoothed levels for the panel; the sums gathered over the quantum start again at zero.
    bdE[m] = 0.85 * bdE[m] + 0.15 * (acc[m] / nb) * (bd.bgL[m] + bd.bgR[m]);
    acc[m] = 0;
  }
  for (size_t l = 0; l < 8; l++) {
    fdV[l] = 0.85 * fdV[l] + 0.15 * 0.7 * fdE[l] / nb;
    fdE[l] = 0;
  }
  // This quantum's bridge signal becomes the drive for the next one.
  std::swap(bPrev, bCur);
  // Comes before the report: a count that is 15 modulo 16 is also 3 modulo 4, so each report
  // covers the four posts up to and including this quantum.
  if (cnt % 4 == 3) post();
  if (cnt % 16 == 15) {
    mail.Put(xkReport{loud});
    loud = false;
  }
  cnt++;
}

void xkProc::post() {
  // The audio thread must not wait for a reader, so when the record is locked this update is
  // skipped and the panel keeps the previous one.
  std::unique_lock<std::mutex> lk(mu, std::try_to_lock);
  if (!lk.owns_lock()) return;
  o.live = true;
  o.amps.fill(0.f);
  for (auto& c : cs) {
    const size_t ci = size_t(c.c);
    o.dmp[ci] = float(c.contact);
    for (int i = 0; i < 4; i++) o.shp[4 * ci + size_t(i)] = 0;
    if (c.energy <= 0) continue;
    const int ns = c.struck ? c.M : 1;
    // Free strings may have kLim = 0 while their first four partials move, so at least four are
    // read.
    const int lim = std::max(4, c.kLim);
    double a[3] = {0, 0, 0};
    for (int j = 0; j < ns; j++) {
      double s = 0;
      for (int i = 0; i < lim && i < 80; i++) {
        size_t w = size_t(j * 80 + i);
        s += c.wr[w] * c.wr[w] + c.wi[w] * c.wi[w];
      }
      // With a single string all slots belong to it and add up in its first entry; otherwise each
      // slot is a string of its own.
      a[c.U == 1 ? 0 : j] += s;
    }
    for (int j = 0; j < 3; j++) o.amps[3 * ci + size_t(j)] = float(std::sqrt(a[j]));
    for (int i = 0; i < 4; i++) {
      // The slots are added as phasors before the magnitude is taken, so strings in opposite phase
      // cancel, as they do at the bridge.
      double sr2 = 0, si2 = 0;
      for (int j = 0; j < 3; j++) {
        sr2 += c.cj[size_t(j)] * c.wr[size_t(j * 80 + i)];
        si2 += c.cj[size_t(j)] * c.wi[size_t(j * 80 + i)];
      }
      o.shp[4 * ci + size_t(i)] = float(std::hypot(sr2, si2));
    }
  }
  const xkCourse& f = cs[size_t(std::clamp(focus, 0, 87))];
  double env = 0;
  o.fk.fill(0.f), o.rat.fill(0.f), o.t60.fill(0.f);
  for (int i = 0; i < f.K; i++) {
    const size_t I = size_t(i);
    o.rat[I] = float(f.ratio[I]);
    // 6.91 is the natural logarithm of 1000, the fall of 60 dB: a decay rate of 2 per second gives
    // about 3.5 s. The damper's present contact is included.
    o.t60[I] = float(6.91 / (f.D0 * f.contact * f.contact * (1 + 0.25 * (i + 1)) + f.sig[I]));
    double sr2 = 0, si2 = 0;
    for (int j = 0; j < 3; j++) {
      sr2 += f.cj[size_t(j)] * f.wr[size_t(j * 80) + I];
      si2 += f.cj[size_t(j)] * f.wi[size_t(j * 80) + I];
    }
    double m = std::hypot(sr2, si2);
    o.fk[I] = float(m);
    env += m * m;
  }
  o.env = std::sqrt(env);
  // Sounding for the panel: a string it draws moving (its level scale starts at 0.0004) or a focus
  // level above the history's floor of -90 dB.
  bool on = o.env > 3.2e-5;
  for (float a : o.amps) on = on || a > 0.0004f;
  loud = loud || on;
  o.K = f.K, o.U = f.U, o.focus = f.c, o.f0 = f.f0, o.cents = f.cents;
  for (size_t l = 0; l < 8; l++) o.fdv[l] = float(fdV[l]);
  for (size_t m = 0; m < 36; m++) o.bd[m] = float(bdE[m]);
  o.ped = ped;
  o.osc = osc;
}

// For other threads than the audio one, since it waits for the lock. While it copies, post finds
// the mutex taken and skips its turn, so the copy is of one complete record.
xkOut xkProc::copyOut() {
  std::lock_guard<std::mutex> lk(mu);
  return o;
}

}  // namespace keyboards
