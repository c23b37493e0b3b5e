// The three-curtain synth's processor: voices from a pool of eight, one table rebuild a quantum
// by inverse FFT, 60 ms crossfades, detuned stereo readers, the cross-fed soft clip and the
// Householder delay network. Audio thread after construction; allocates nothing there.
#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "builtin/additive/curtain_synth.h"

namespace additive {

namespace {

// Adds gl[f] times a layer's table value at phase ph[f] (read between neighbours from both
// tables and crossfaded by m[f]) into acc[f], for n frames. Every frame stands alone, so the
// frames go four at a time where the processor can; the same float and double operations in
// the same order either way, so the sums are the same to the bit.
void readPlain(const float* TA, const float* TB, const double* ph, const float* m, const double* gl, double* acc,
               int from, int n) {
  for (int f = from; f < n; f++) {
    double t = 1024 * ph[f];
    int ti = int(t);
    int s = ti & 1023, s1 = (s + 1) & 1023;
    float fr = float(t - ti);
    float av = TA[s] + fr * (TA[s1] - TA[s]);
    float bv = TB[s] + fr * (TB[s1] - TB[s]);
    acc[f] += gl[f] * (av + m[f] * (bv - av));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_CURTAIN_AVX2 1
// No fused multiply-adds here: they would round differently from readPlain.
__attribute__((target("avx2"))) void readAvx2(const float* TA, const float* TB, const double* ph, const float* m,
                                              const double* gl, double* acc, int n) {
  const __m256d k1024 = _mm256_set1_pd(1024);
  const __m128i mask = _mm_set1_epi32(1023), one = _mm_set1_epi32(1);
  int f = 0;
  for (; f + 4 <= n; f += 4) {
    const __m256d t = _mm256_mul_pd(k1024, _mm256_loadu_pd(ph + f));
    const __m128i ti = _mm256_cvttpd_epi32(t);
    const __m128 fr = _mm256_cvtpd_ps(_mm256_sub_pd(t, _mm256_cvtepi32_pd(ti)));
    const __m128i s = _mm_and_si128(ti, mask), s1 = _mm_and_si128(_mm_add_epi32(s, one), mask);
    const __m128 a0 = _mm_i32gather_ps(TA, s, 4), a1 = _mm_i32gather_ps(TA, s1, 4);
    const __m128 b0 = _mm_i32gather_ps(TB, s, 4), b1 = _mm_i32gather_ps(TB, s1, 4);
    const __m128 av = _mm_add_ps(a0, _mm_mul_ps(fr, _mm_sub_ps(a1, a0)));
    const __m128 bv = _mm_add_ps(b0, _mm_mul_ps(fr, _mm_sub_ps(b1, b0)));
    const __m128 v = _mm_add_ps(av, _mm_mul_ps(_mm_loadu_ps(m + f), _mm_sub_ps(bv, av)));
    _mm256_storeu_pd(acc + f, _mm256_add_pd(_mm256_loadu_pd(acc + f), _mm256_mul_pd(_mm256_loadu_pd(gl + f), _mm256_cvtps_pd(v))));
  }
  // Plain code after wide code with the upper halves dirty runs several times slower.
  _mm256_zeroupper();
  readPlain(TA, TB, ph, m, gl, acc, f, n);
}

const bool haveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// A phase brought into [0, 1); an infinite one (or the 1 that a tiny negative one rounds to)
// starts the cycle again.
double wrap(double p) {
  p -= std::floor(p);
  return p >= 0 && p < 1 ? p : 0;
}

void readLayer(const float* TA, const float* TB, const double* ph, const float* m, const double* gl, double* acc, int n) {
#if defined(QV_CURTAIN_AVX2)
  if (haveAvx2) return readAvx2(TA, TB, ph, m, gl, acc, n);
#endif
  readPlain(TA, TB, ph, m, gl, acc, 0, n);
}

}  // namespace

const std::array<float, 1024>& xoCos() {
  static const std::array<float, 1024> t = [] {
    std::array<float, 1024> c{};
    for (int i = 0; i < 1024; i++) c[size_t(i)] = float(std::cos(2 * std::numbers::pi * i / 1024));
    return c;
  }();
  return t;
}

const std::array<int, 64>& xoPhases() {
  static const std::array<int, 64> t = [] {
    // From a fixed seed: phases of the system's randomness sounded a little different in every run
    // of the program, and so did its exports.
    std::mt19937_64 g(0x5eed0c3a1e5ull);
    std::uniform_real_distribution<double> u(0, 1);
    std::array<int, 64> p{};
    for (auto& x : p) x = int(std::floor(1024 * u(g)));
    return p;
  }();
  return t;
}

void xoDrifted(const curtains& s, const std::array<double, 3>& q, double c, curtains& out) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 48; j++) {
      double x = q[size_t(i)] + j, fl = std::floor(x);
      double ph = x - fl;
      int k = int(std::fmod(fl, 48.0));
      if (k < 0) k += 48;
      const curtain& r = s[size_t(i)];
      double v = r[size_t(k)] * (1 - ph) + ph * r[size_t((k + 1) % 48)];
      out[size_t(i)][size_t(j)] = float((0.8 + 0.2 * std::sin(2 * i + 0.5 * c + 0.4 * j)) * v);
    }
}

xoProc::xoProc(double sampleRate, uint64_t seed) : sr(sampleRate > 0 ? sampleRate : 48000), rng(seed) {
  xoCos();
  xoPhases();
  for (auto& c : E) c.fill(0.3f);
  const double cents[3] = {3, 9, 6};
  for (int i = 0; i < 3; i++) dfl[size_t(i)] = std::exp2(cents[i] / 1200);
  const int lens[4] = {2203, 3181, 4409, 5303};
  for (int k = 0; k < 4; k++) dl[size_t(k)].b.assign(size_t(lens[k]), 0.f);
  pool.resize(8);
  voices.reserve(8);
  free.reserve(8);
  for (auto& v : pool) free.push_back(&v);
  q.reserve(256);
  run.reserve(256);
  fft = wa::NewRFFT(1024);
  fre.assign(513, 0.f);
  fim.assign(513, 0.f);
}

void xoProc::fresh(uint64_t seed) {
  q.clear();
  run.clear();
  voices.clear();
  free.clear();
  for (auto& v : pool) {
    v.n = v.vel = v.f = v.e = 0;
    v.sid = 0;
    v.rel = false;
    for (auto& l : v.layers) l.m = 1, l.pl = l.pr = 0;
    free.push_back(&v);
  }
  rr = n = 0;
  hp = 0, bt = 0, bs = 0, bm = 1;
  amp = {};
  for (auto& d : dl) {
    std::fill(d.b.begin(), d.b.end(), 0.f);
    d.w = 0;
    d.lp = 0;
  }
  rng.seed(seed);
  // The motion starts again from the curtains as they will stand: a running morph is done.
  clk = 0, dq = {}, at = -1;
  if (morphing) S = mTo, morphing = false;
  curtainsNow();
}

void xoProc::curtainsNow() {
  if (!moving || at == clk) return;
  at = clk;
  if (morphing) {
    double mu = std::clamp((clk - mT) / 0.8, 0.0, 1.0), s = (3 - 2 * mu) * mu * mu;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 48; j++) {
        float a = mFrom[size_t(i)][size_t(j)], b = mTo[size_t(i)][size_t(j)];
        S[size_t(i)][size_t(j)] = a + float(s) * (b - a);
      }
    if (mu >= 1) S = mTo, morphing = false;
  }
  xoDrifted(S, dq, clk, E);
}

void xoProc::send(double now, const xoMsg& m) {
  if (now < m.at) q.push_back(m);
  else handle(m);
}

void xoProc::handle(const xoMsg& m) {
  switch (m.t) {
    case xoKind::p:
      ta = m.ta;
      tr = m.tr;
      space = m.space;
      break;
    case xoKind::on:
      if (std::isfinite(m.n) && std::fabs(m.n) < 1000 && std::isfinite(m.v)) on(m.id, m.n, m.v);
      break;
    case xoKind::off:
      for (auto* v : voices)
        if (v->n == m.n && v->sid == m.id) v->rel = true;
      break;
    case xoKind::env:
      E = m.e;
      ratio = m.ratio;
      lvl = m.lvl;
      moving = morphing = false;
      break;
    case xoKind::src:
      ratio = m.ratio;
      lvl = m.lvl;
      if (std::isfinite(m.drift)) drift = std::clamp(m.drift, 0.0, 1.0);
      if (m.glide && moving) {
        curtainsNow();
        mFrom = S, mTo = m.e, mT = clk;
        morphing = true;
      } else if (!(morphing && m.e == mTo)) {
        // The same curtains again (a settle) leave a morph running; new ones end it.
        S = m.e;
        morphing = false;
      }
      moving = true;
      at = -1;
      curtainsNow();
      break;
    case xoKind::bend:
      // Mended: a bend from near the largest double to near its negative made the glide's step
      // infinite, and the glide then stood at not-a-number for good, every later table silent.
      // A hundred octaves either way is past anything heard, and the glide's sums stay finite.
      if (std::isfinite(m.n)) bt = std::clamp(m.n, -1200.0, 1200.0);
      break;
    case xoKind::panic:
      q.clear();
      for (auto* v : voices) v->rel = true;
      break;
    default:
      break;
  }
}

void xoProc::on(int64_t id, double note, double vel) {
  for (auto* v : voices)
    if (v->n == note) v->rel = true;
  xoVoice* v;
  if (voices.size() >= 8) {
    v = voices.front();
    voices.erase(voices.begin());
  } else {
    v = free.back();
    free.pop_back();
  }
  v->n = note;
  v->vel = vel;
  v->sid = id;
  v->f = 440 * std::exp2((note - 69) / 12);
  v->e = 0;
  v->rel = false;
  curtainsNow();
  std::uniform_real_distribution<double> u(0, 1);
  for (int l = 0; l < 3; l++) {
    xoLayer& L = v->layers[size_t(l)];
    L.m = 1;
    L.pl = u(rng);
    L.pr = u(rng);
    build(*v, l, L.B);
    L.A = L.B;
  }
  voices.push_back(v);
}

void xoProc::build(const xoVoice& v, int l, std::array<float, 1024>& dst) {
  builds++;
  double F = bm * v.f * ratio[size_t(l)];
  double lim = std::min(12000.0, 0.45 * sr);
  int N = F > 0 && std::isfinite(F) ? int(std::min(48.0, std::floor(lim / F))) : 0;
  std::fill(fre.begin(), fre.end(), 0.f);
  std::fill(fim.begin(), fim.end(), 0.f);
  if (N < 1) {
    dst.fill(0.f);
    return;
  }
  const curtain& c = E[size_t(l)];
  // ln i and i^0.6 of the 48 harmonics, made once.
  static const std::array<std::array<double, 49>, 2> lt = [] {
    std::array<std::array<double, 49>, 2> t{};
    for (int i = 1; i <= 48; i++) t[0][size_t(i)] = std::log(double(i)), t[1][size_t(i)] = std::pow(double(i), 0.6);
    return t;
  }();
  const double lF = std::log(F / 60), k47 = 47 / std::log(200.0);
  double sum = 0;
  for (int i = 1; i <= N; i++) {
    double g = k47 * (lF + lt[0][size_t(i)]), h = 0;
    if (g >= 0) {
      int k = std::min(46, int(std::floor(g)));
      double ph = std::min(1.0, g - k);
      h = c[size_t(k)] + ph * (c[size_t(k) + 1] - c[size_t(k)]);
    }
    double ci = h * h / lt[1][size_t(i)];
    if (l == 0 && i == 1) ci = std::max(ci, 0.25);
    amp[size_t(i)] = ci;
    sum += ci * ci;
  }
  double norm = std::max(0.15, std::sqrt(sum));
  const auto& cs = xoCos();
  const auto& ph = xoPhases();
  for (int i = 1; i <= N; i++) {
    float a = float(amp[size_t(i)] / norm);
    if (!(a >= 0.0001f)) continue;
    int o = ph[size_t(i)];
    fre[size_t(i)] = 512 * a * cs[size_t(o)];
    fim[size_t(i)] = 512 * a * cs[size_t((o - 256 + 1024) % 1024)];
  }
  fft->Inverse(fre.data(), fim.data(), dst.data());
}

void xoProc::Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) {
  if (out.empty() || out[0].n < 2) return;
  render(out[0][0], out[0][1], 128, time);
}

void xoProc::render(float* L, float* R, int frames, double time) {
  double end = time + 128 / sr;
  run.clear();
  size_t k = 0;
  for (auto& m : q) {
    if (m.at <= end) run.push_back(m);
    else q[k++] = m;
  }
  q.resize(k);
  for (auto& m : run) handle(m);
  run.clear();

  int nv = int(voices.size());
  if (nv > 0) {
    for (int c = 0; c < 3 * nv; c++) {
      int64_t idx = rr % (3 * nv);
      rr++;
      xoLayer& Ly = voices[size_t(idx / 3)]->layers[size_t(idx % 3)];
      if (Ly.m >= 1) {
        curtainsNow();
        std::swap(Ly.A, Ly.B);
        build(*voices[size_t(idx / 3)], int(idx % 3), Ly.B);
        Ly.m = 0;
        break;
      }
    }
  }
  const double a = 1 - std::exp(-1 / (std::max(1e-6, ta) * sr)), r = 1 - std::exp(-1 / (std::max(1e-6, tr) * sr));
  const double bg = 1 - std::exp(-1 / (0.005 * sr)), xf = 1 / (0.06 * sr);
  // The voices add into the mix a layer at a time over a stretch of frames, each frame's sum in
  // the order of a frame-by-frame loop (voices, then their layers), so the mix is the same to
  // the bit: a layer's phases and crossfade are stepped first (its step worked out once while
  // the bend rests), then its table reads run over the frames side by side.
  constexpr int span = 128;
  std::array<double, span> bmF, lsF, rsF;
  std::array<std::array<double, span>, 8> gV;
  std::array<double, 8> eV, vgV;
  std::array<std::array<double, span>, 3> glF, phL, phR;
  std::array<std::array<float, span>, 3> mF;
  for (int f0 = 0; f0 < frames; f0 += span) {
    const int nf = std::min(span, frames - f0);
    const bool steady = bs == bt;
    for (int f = 0; f < nf; f++) {
      if (bs != bt) {
        bs += (bt - bs) * bg;
        if (std::fabs(bt - bs) < 0.00001) bs = bt;
        bm = std::exp2(bs / 12);
      }
      bmF[size_t(f)] = bm;
    }
    std::fill(lsF.begin(), lsF.begin() + nf, 0.0);
    std::fill(rsF.begin(), rsF.begin() + nf, 0.0);
    // The envelopes of all voices side by side: each is a chain of dependent steps.
    const size_t nvc = std::min(voices.size(), gV.size());
    for (size_t i = 0; i < nvc; i++) eV[i] = voices[i]->e, vgV[i] = 0.4 + 0.6 * voices[i]->vel;
    for (int f = 0; f < nf; f++)
      for (size_t i = 0; i < nvc; i++) {
        eV[i] += voices[i]->rel ? r * (0 - eV[i]) : a * (1 - eV[i]);
        gV[i][size_t(f)] = vgV[i] * eV[i] * 0.1;
      }
    for (size_t i = 0; i < nvc; i++) {
      xoVoice* v = voices[i];
      v->e = eV[i];
      // The three layers' phases and crossfades side by side, then their reads.
      double M[3], pl[3], pr[3], stepL0[3], stepR0[3];
      for (int l = 0; l < 3; l++) {
        const xoLayer& Ly = v->layers[size_t(l)];
        M[l] = Ly.m, pl[l] = Ly.pl, pr[l] = Ly.pr;
        const double d0 = bmF[0] * v->f * ratio[size_t(l)] / sr;
        stepL0[l] = d0 * dfl[size_t(l)], stepR0[l] = d0 / dfl[size_t(l)];
      }
      for (int f = 0; f < nf; f++)
        for (int l = 0; l < 3; l++) {
          mF[size_t(l)][size_t(f)] = float(M[l]);
          if (M[l] < 1) M[l] = std::min(1.0, M[l] + xf);
          glF[size_t(l)][size_t(f)] = gV[i][size_t(f)] * lvl[size_t(l)];
          phL[size_t(l)][size_t(f)] = pl[l];
          phR[size_t(l)][size_t(f)] = pr[l];
          double stepL = stepL0[l], stepR = stepR0[l];
          if (!steady) {
            double d = bmF[size_t(f)] * v->f * ratio[size_t(l)] / sr;
            stepL = d * dfl[size_t(l)];
            stepR = d / dfl[size_t(l)];
          }
          pl[l] += stepL;
          pr[l] += stepR;
          // A ratio below 0 runs a reader backwards, and a huge one steps past any integer:
          // both come back into [0, 1), where the table read stays defined.
          if (!(pl[l] >= 0 && pl[l] < 1)) pl[l] = wrap(pl[l]);
          if (!(pr[l] >= 0 && pr[l] < 1)) pr[l] = wrap(pr[l]);
        }
      for (int l = 0; l < 3; l++) {
        xoLayer& Ly = v->layers[size_t(l)];
        Ly.m = M[l], Ly.pl = pl[l], Ly.pr = pr[l];
        readLayer(Ly.A.data(), Ly.B.data(), phL[size_t(l)].data(), mF[size_t(l)].data(), glF[size_t(l)].data(),
                  lsF.data(), nf);
        readLayer(Ly.A.data(), Ly.B.data(), phR[size_t(l)].data(), mF[size_t(l)].data(), glF[size_t(l)].data(),
                  rsF.data(), nf);
      }
    }
    for (int fi = 0; fi < nf; fi++) {
      const int f = f0 + fi;
      const double ls = lsF[size_t(fi)], rs = rsF[size_t(fi)];
      double Lc = std::tanh(0.8 * ls + 0.2 * rs), Rc = std::tanh(0.8 * rs + 0.2 * ls);
      double mid = 0.5 * (Lc + Rc);
      hp += 0.02 * (mid - hp);
      double x = mid - hp;
      double o[4], S = 0;
      for (int j = 0; j < 4; j++) {
        o[j] = dl[size_t(j)].b[size_t(dl[size_t(j)].w)];
        S += o[j];
      }
      for (int j = 0; j < 4; j++) {
        xoDl& d = dl[size_t(j)];
        d.lp += 0.4 * (0.86 * (o[j] - 0.5 * S) + x - d.lp);
        d.b[size_t(d.w)] = float(d.lp);
        d.w = (d.w + 1) % int64_t(d.b.size());
      }
      float lo = float(std::tanh(Lc + 0.5 * space * (o[2] + o[0])));
      float ro = float(std::tanh(Rc + 0.5 * space * (o[3] + o[1])));
      L[f] = std::isfinite(lo) ? lo : 0.f;
      R[f] = std::isfinite(ro) ? ro : 0.f;
    }
  }
  double sum = 0;
  for (size_t i = voices.size(); i-- > 0;) {
    xoVoice* v = voices[i];
    sum += v->e;
    if (v->rel && v->e < 0.0002) {
      free.push_back(v);
      voices.erase(voices.begin() + long(i));
    }
  }
  // The motion runs on the frames rendered: 3 x speed x drift^2 bins a second.
  const double dt = frames / sr;
  clk += dt;
  for (int i = 0; i < 3; i++) dq[size_t(i)] += 3 * xoSpeeds[size_t(i)] * drift * drift * dt;
  n += frames;
  if (n >= 1024) {
    n = 0;
    mail.Put(xoSeen{sum, clk, dq});
  }
}

}  // namespace additive
