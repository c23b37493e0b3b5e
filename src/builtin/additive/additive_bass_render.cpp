// The additive bass's rendering: due messages, the kick follower and its pitch, the voices in
// 32-frame blocks (phasor partials, ladder, sub), then drive, ping-pong echo, the low mono fold
// and the ceiling; every 1024 frames a visual record to the panel. Audio thread; allocates nothing.
#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "builtin/additive/additive_bass.h"
#include "devices/helpers.h"

namespace additive {

namespace {
constexpr double pi = std::numbers::pi;

// The partials left over after the groups of four, one at a time.
void spinTail(xrVoice& v, int j, const int* idx, int n, int b, float* dst) {
  for (int g = 0; g < n; g++) {
    int i = idx[g];
    size_t x = size_t(j * 65 + i);
    double cs = v.c[x], sn = v.s[x];
    const double cr = v.cr[x], si = v.si[x];
    double A = v.dec[size_t(i)] * v.av[size_t(i)];
    double lev = A, step = (A * v.dk[size_t(i)] - A) / b;
    for (int k = 0; k < b; k++) {
      double ns = sn * cr + cs * si;
      cs = cs * cr - sn * si;
      sn = ns;
      dst[k] += float(sn * lev);
      lev += step;
    }
    double m = 1.5 - 0.5 * (cs * cs + sn * sn);
    v.c[x] = cs * m;
    v.s[x] = sn * m;
  }
}

// Turns the listed partials of unison copy j over b frames, adding each one's level-ramped sine
// into dst, then renormalises their phasors.
void spinPlain(xrVoice& v, int j, const int* idx, int n, int b, float* dst) {
  int g = 0;
  for (; g + 4 <= n; g += 4) {
    double c[4], s[4], cr[4], si[4], lev[4], st[4];
    size_t x[4];
    for (int u = 0; u < 4; u++) {
      int i = idx[g + u];
      x[u] = size_t(j * 65 + i);
      c[u] = v.c[x[u]], s[u] = v.s[x[u]], cr[u] = v.cr[x[u]], si[u] = v.si[x[u]];
      double A = v.dec[size_t(i)] * v.av[size_t(i)];
      lev[u] = A;
      st[u] = (A * v.dk[size_t(i)] - A) / b;
    }
    for (int k = 0; k < b; k++) {
      double sum = 0;
      for (int u = 0; u < 4; u++) {
        double ns = s[u] * cr[u] + c[u] * si[u];
        c[u] = c[u] * cr[u] - s[u] * si[u];
        s[u] = ns;
        sum += s[u] * lev[u];
        lev[u] += st[u];
      }
      dst[k] += float(sum);
    }
    for (int u = 0; u < 4; u++) {
      double m = 1.5 - 0.5 * (c[u] * c[u] + s[u] * s[u]);
      v.c[x[u]] = c[u] * m;
      v.s[x[u]] = s[u] * m;
    }
  }
  spinTail(v, j, idx + g, n - g, b, dst);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_BASS_AVX 1
// spinPlain with each group of four partials in one 256-bit vector and two groups turned side by
// side, so the eight rotations overlap instead of waiting on each other; the partials left over
// make a last, narrower group. The multiplies and adds are the plain loop's, in its order and
// without fused multiply-adds; a full group's four products are summed in the plain loop's order
// and the leftover ones added to the output one by one as spinTail does (a transpose of four
// samples at a time): the output is the plain loop's to the bit.
__attribute__((target("avx"))) void spinAvx(xrVoice& v, int j, const int* idx, int n, int b, float* dst) {
  alignas(32) double prod[2][32][4];
  for (int g = 0; g < n;) {
    int w[2] = {std::min(4, n - g), 0};
    w[1] = std::min(4, n - g - w[0]);
    const int groups = w[1] > 0 ? 2 : 1;
    __m256d c[2], s[2], cr[2], si[2], lev[2], st[2];
    size_t x[2][4];
    for (int h = 0; h < groups; h++) {
      alignas(32) double lc[4] = {}, ls[4] = {}, lcr[4] = {}, lsi[4] = {}, ll[4] = {}, lst[4] = {};
      for (int u = 0; u < w[h]; u++) {
        int i = idx[g + 4 * h + u];
        x[h][u] = size_t(j * 65 + i);
        lc[u] = v.c[x[h][u]], ls[u] = v.s[x[h][u]], lcr[u] = v.cr[x[h][u]], lsi[u] = v.si[x[h][u]];
        double A = v.dec[size_t(i)] * v.av[size_t(i)];
        ll[u] = A;
        lst[u] = (A * v.dk[size_t(i)] - A) / b;
      }
      c[h] = _mm256_load_pd(lc), s[h] = _mm256_load_pd(ls), cr[h] = _mm256_load_pd(lcr);
      si[h] = _mm256_load_pd(lsi), lev[h] = _mm256_load_pd(ll), st[h] = _mm256_load_pd(lst);
    }
    for (int k = 0; k < b; k++)
      for (int h = 0; h < groups; h++) {
        const __m256d ns = _mm256_add_pd(_mm256_mul_pd(s[h], cr[h]), _mm256_mul_pd(c[h], si[h]));
        c[h] = _mm256_sub_pd(_mm256_mul_pd(c[h], cr[h]), _mm256_mul_pd(s[h], si[h]));
        s[h] = ns;
        _mm256_store_pd(prod[h][k], _mm256_mul_pd(s[h], lev[h]));
        lev[h] = _mm256_add_pd(lev[h], st[h]);
      }
    for (int h = 0; h < groups; h++) {
      const int r = w[h];
      int k = 0;
      for (; k + 4 <= b; k += 4) {
        const __m256d r0 = _mm256_load_pd(prod[h][k]), r1 = _mm256_load_pd(prod[h][k + 1]);
        const __m256d r2 = _mm256_load_pd(prod[h][k + 2]), r3 = _mm256_load_pd(prod[h][k + 3]);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        const __m256d col[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                                _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
        __m128 d = _mm_loadu_ps(dst + k);
        if (r == 4) {
          __m256d sum = _mm256_add_pd(_mm256_setzero_pd(), col[0]);
          for (int u = 1; u < 4; u++) sum = _mm256_add_pd(sum, col[u]);
          d = _mm_add_ps(d, _mm256_cvtpd_ps(sum));
        } else {
          for (int u = 0; u < r; u++) d = _mm_add_ps(d, _mm256_cvtpd_ps(col[u]));
        }
        _mm_storeu_ps(dst + k, d);
      }
      for (; k < b; k++) {
        if (r == 4) {
          double sum = 0;
          for (int u = 0; u < 4; u++) sum += prod[h][k][u];
          dst[k] += float(sum);
        } else {
          for (int u = 0; u < r; u++) dst[k] += float(prod[h][k][u]);
        }
      }
      const __m256d m = _mm256_sub_pd(
          _mm256_set1_pd(1.5),
          _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_add_pd(_mm256_mul_pd(c[h], c[h]), _mm256_mul_pd(s[h], s[h]))));
      alignas(32) double lc[4], ls[4];
      _mm256_store_pd(lc, _mm256_mul_pd(c[h], m));
      _mm256_store_pd(ls, _mm256_mul_pd(s[h], m));
      for (int u = 0; u < r; u++) v.c[x[h][u]] = lc[u], v.s[x[h][u]] = ls[u];
    }
    g += w[0] + w[1];
  }
  // Plain code after wide code with the upper halves dirty runs several times slower.
  _mm256_zeroupper();
}

const bool haveAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();
#endif

void spin(xrVoice& v, int j, const int* idx, int n, int b, float* dst) {
#if defined(QV_BASS_AVX)
  if (haveAvx) return spinAvx(v, j, idx, n, b, dst);
#endif
  spinPlain(v, j, idx, n, b, dst);
}
#if defined(QV_BASS_AVX)
// The ladders of many channels over b frames (at most 32), four channels in the four lanes of a
// register and two registers side by side: each channel's steps are a long chain of dependent
// operations (two divisions among them), which one channel at a time leaves waiting. The lanes
// do xrLadder's operations in its order, so each channel's output is xrLadder's to the bit.
__attribute__((target("avx"))) void laddersAvx(std::array<double, 4>* const* st, const double* Gs, int chains,
                                               int64_t slope, double k, std::array<float, 32>* x, int b) {
  const __m256d c27 = _mm256_set1_pd(27), c9 = _mm256_set1_pd(9), c3 = _mm256_set1_pd(3), m3 = _mm256_set1_pd(-3);
  const __m256d one = _mm256_set1_pd(1), mone = _mm256_set1_pd(-1), vk = _mm256_set1_pd(k);
  const bool twelve = slope == 12;
  for (int c0 = 0; c0 < chains; c0 += 8) {
    const int w = std::min(8, chains - c0);
    alignas(32) double G[8] = {}, G2[8] = {}, G3[8] = {}, G1[8] = {}, den[8] = {}, s0[4][8] = {};
    for (int u = 0; u < w; u++) {
      const double g = Gs[c0 + u], g2 = g * g, g3 = g2 * g, g4 = g3 * g;
      G[u] = g, G2[u] = g2, G3[u] = g3, G1[u] = 1 - g, den[u] = 1 + k * g4;
      for (int i = 0; i < 4; i++) s0[i][u] = (*st[c0 + u])[size_t(i)];
    }
    for (int u = w; u < 8; u++) den[u] = 1;
    __m256d vG[2], vG2[2], vG3[2], vG1[2], vden[2], s[2][4];
    for (int h = 0; h < 2; h++) {
      vG[h] = _mm256_load_pd(G + 4 * h), vG2[h] = _mm256_load_pd(G2 + 4 * h), vG3[h] = _mm256_load_pd(G3 + 4 * h);
      vG1[h] = _mm256_load_pd(G1 + 4 * h), vden[h] = _mm256_load_pd(den + 4 * h);
      for (int i = 0; i < 4; i++) s[h][i] = _mm256_load_pd(s0[i] + 4 * h);
    }
    alignas(32) float in8[8] = {}, out8[8];
    for (int f = 0; f < b; f++) {
      for (int u = 0; u < w; u++) in8[u] = x[c0 + u][size_t(f)];
      for (int h = 0; h < 2; h++) {
        const __m256d xv = _mm256_cvtps_pd(_mm_load_ps(in8 + 4 * h));
        __m256d S = _mm256_add_pd(_mm256_mul_pd(vG3[h], s[h][0]), _mm256_mul_pd(vG2[h], s[h][1]));
        S = _mm256_add_pd(_mm256_add_pd(S, _mm256_mul_pd(vG[h], s[h][2])), s[h][3]);
        S = _mm256_mul_pd(vG1[h], S);
        const __m256d u = _mm256_div_pd(_mm256_sub_pd(xv, _mm256_mul_pd(vk, S)), vden[h]);
        __m256d t = _mm256_div_pd(_mm256_mul_pd(u, _mm256_add_pd(c27, _mm256_mul_pd(u, u))),
                                  _mm256_add_pd(c27, _mm256_mul_pd(_mm256_mul_pd(c9, u), u)));
        t = _mm256_blendv_pd(t, mone, _mm256_cmp_pd(u, m3, _CMP_LT_OQ));
        t = _mm256_blendv_pd(t, one, _mm256_cmp_pd(u, c3, _CMP_GT_OQ));
        __m256d in = t, y2 = t;
        for (int i = 0; i < 4; i++) {
          const __m256d d = _mm256_mul_pd(vG[h], _mm256_sub_pd(in, s[h][i]));
          const __m256d y = _mm256_add_pd(s[h][i], d);
          s[h][i] = _mm256_add_pd(y, d);
          in = y;
          if (i == 1) y2 = y;
        }
        _mm_store_ps(out8 + 4 * h, _mm256_cvtpd_ps(twelve ? y2 : in));
      }
      for (int u = 0; u < w; u++) x[c0 + u][size_t(f)] = out8[u];
    }
    for (int h = 0; h < 2; h++)
      for (int i = 0; i < 4; i++) _mm256_store_pd(s0[i] + 4 * h, s[h][i]);
    for (int u = 0; u < w; u++)
      for (int i = 0; i < 4; i++) (*st[c0 + u])[size_t(i)] = s0[i][u];
  }
  _mm256_zeroupper();
}
#endif

// Runs the ladders of `chains` channels over b frames in place: x[c] in, the ladder's output out.
void ladders(std::array<double, 4>* const* st, const double* G, int chains, int64_t slope, double k,
             std::array<float, 32>* x, int b) {
#if defined(QV_BASS_AVX)
  if (haveAvx) return laddersAvx(st, G, chains, slope, k, x, b);
#endif
  for (int c = 0; c < chains; c++)
    for (int f = 0; f < b; f++) x[c][size_t(f)] = xrLadder(*st[c], slope, x[c][size_t(f)], G[c], k);
}

}  // namespace

double xrProc::adaa(int ch, double x) {
  double prev = dp[size_t(ch)];
  dp[size_t(ch)] = x;
  if (std::fabs(x - prev) < 1e-5) return std::tanh((x + prev) / 2);
  const double lp = prev == dpX[size_t(ch)] ? dpL[size_t(ch)] : xrLcosh(prev), lx = xrLcosh(x);
  dpX[size_t(ch)] = x;
  dpL[size_t(ch)] = lx;
  return (lx - lp) / (x - prev);
}

void xrProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) {
  if (out.empty() || out[0].n < 2) return;
  const float* sc = !in.empty() && in[0].n > 0 ? in[0][0] : nullptr;
  render(out[0][0], out[0][1], sc, 128, time);
}

void xrProc::render(float* l, float* r, const float* sc, int frames, double time) {
  double end = time + frames / sr;
  run.clear();
  size_t k = 0;
  for (auto& m : q) {
    if (m.at <= end) run.push_back(m);
    else q[k++] = m;
  }
  q.resize(k);
  for (auto& m : run) handle(m);
  run.clear();

  if (p.drive != lastDrive) {
    double g = 1 + 24 * p.drive * p.drive, num = 0, den = 0;
    for (int i = 0; i < 64; i++) {
      double c = 0.3 * std::sin(2 * pi * i / 64);
      num += c * c;
      double t = std::tanh(g * c);
      den += t * t;
    }
    dcomp = den > 0 ? std::sqrt(num / den) : 1;
    dgn = g;
    lastDrive = p.drive;
  }
  for (int o = 0; o < frames; o += 32) block(l, r, sc, sc ? frames : 0, o, std::min(32, frames - o));
  dirty = false;
  post += frames;
  if (post >= 1024) {
    post = 0;
    postVis(time);
  }
}

void xrProc::postVis(double t) {
  vis.n = 0;
  for (auto* v : vs) {
    if (v->kill) continue;
    if (vis.n >= 16) break;
    xrVis& x = vis.v[size_t(vis.n++)];
    x.id = v->id;
    x.pitch = v->pitch;
    x.f = v->fq;
    x.amp = v->amp;
    x.fc = v->fc;
    x.gate = v->gate;
    x.acc = v->acc;
    for (int i = 0; i < 64; i++) {
      x.cur[size_t(i)] = float(v->dec[size_t(i) + 1] * v->av[size_t(i) + 1]);
      x.fk[size_t(i)] = float(v->fk[size_t(i) + 1]);
    }
  }
  vis.duck = duckNow;
  vis.ke = ke / std::max(0.02, kpk);
  vis.khz = khz;
  vis.t = t;
  mail.Put(vis);
}

void xrProc::block(float* L, float* R, const float* sc, int scN, int o, int b) {
  const double e150 = std::exp(-2 * pi * 150 / sr);
  const double kUp = std::exp(-1 / (0.001 * sr)), kDn = std::exp(-1 / (std::max(1e-4, p.duckRel) * sr));
  const double kPk = std::exp(-1 / (4 * sr));
  bool useDuck = p.link && sc;
  for (int i = 0; i < b; i++) {
    double s = sc && o + i < scN ? sc[o + i] : 0;
    if (!std::isfinite(s)) s = 0;
    scl[0] += (1 - e150) * (s - scl[0]);
    scl[1] += (1 - e150) * (scl[0] - scl[1]);
    double a2 = scl[1];
    double tgt = std::fabs(a2);
    double c = tgt > ke ? kUp : kDn;
    ke += (1 - c) * (tgt - ke);
    kpk = std::max(ke, kpk * kPk);
    double rel = ke / std::max(0.02, kpk);
    if (!kz.on && rel > 0.6) {
      kz.on = true;
      kz.t = 0;
      kz.n = 0;
    }
    if (kz.on) {
      kz.t += 1 / sr;
      if (kz.t > 0.09 && kz.t < 0.35) {
        bool sg = a2 > 0;
        if (kz.n == 0) {
          kz.n = 1;
          kz.t0 = kz.t;
          kz.last = sg;
        } else if (sg != kz.last) {
          kz.n++;
          kz.t1 = kz.t;
          kz.last = sg;
        }
      }
      if (kz.t >= 0.35) {
        if (kz.n > 4 && kz.t0 < kz.t1) {
          khz = 0.5 * (kz.n - 1) / (kz.t1 - kz.t0);
        }
        if (rel < 0.3) kz.on = false;
      }
    }
    duckG[size_t(i)] = float(useDuck ? 1 - p.duck * std::min(1.0, 1.2 * rel) : 1);
  }
  duckNow = duckG[size_t(b - 1)];
  std::fill(bl.begin(), bl.begin() + b, 0.f);
  std::fill(br.begin(), br.begin() + b, 0.f);

  const double fe = std::exp(-b / (sr * std::max(1e-6, p.fDec)));
  const double aStep = b / (sr * p.A + 1);
  const double Fd = std::exp(-b / (std::max(1e-6, p.D) * sr));
  const double Fr = std::exp(-b / (std::max(1e-6, p.R) * sr));
  const double Fg = std::exp(-b / (sr * std::max(0.001, p.glide)));
  int64_t totalU = 0;
  for (auto* v : vs) totalU += v->U;
  int N = int(std::clamp<int64_t>(3000 / std::max<int64_t>(1, totalU), 8, 64));
  const double kf = 3.9 * p.res;

  for (size_t vi = vs.size(); vi-- > 0;) {
    xrVoice& v = *vs[vi];
    if (v.gl && v.lf != v.lt) {
      v.lf += (v.lt - v.lf) * (1 - Fg);
      if (std::fabs(v.lt - v.lf) < 1e-5) v.lf = v.lt;
    }
    refresh(v, false, dirty);
    double e = v.amp, J;
    if (v.kill) J = e * 0.5;
    else if (!v.gate) J = e * Fr;
    else if (v.stage == 1) J = p.S + (e - p.S) * Fd;
    else {
      J = e + aStep;
      if (J >= 1) {
        J = 1;
        v.stage = 1;
      }
    }
    v.amp = J;
    v.fenv *= fe;
    double accOct = v.acc ? 2.5 * p.acc : 0, accLvl = v.acc ? 1 + 0.5 * p.acc : 1;
    double oct = (6 * p.fAmt + accOct) * v.fenv + p.vCut * (3 * v.vel - 1.5) + 3 * p.pAmt * v.press;
    v.fc = std::min(0.45 * sr, std::max(20.0, p.cutHz * std::exp2(oct)));
    double g = std::tan(pi * v.fc / sr), G = g / (1 + g);
    double level = 0.2 * (1 - p.vLvl * (1 - v.vel)) * accLvl * (1 + 0.5 * v.press);

    // The voice's place in the block (voices render from the last to the first).
    const size_t m = vs.size() - 1 - vi;
    std::array<float, 32>& ol = vo[2 * m];
    std::array<float, 32>& orr = vo[2 * m + 1];
    std::fill(ol.begin(), ol.begin() + b, 0.f);
    std::fill(orr.begin(), orr.begin() + b, 0.f);
    for (int j = 0; j < v.U; j++) {
      double t = v.U < 2 ? 0 : (2.0 * j / (v.U - 1) - 1) * p.spr;
      double ang = (t + 1) * pi / 4;
      double wl = std::sqrt(2.0) * std::cos(ang) / std::sqrt(double(v.U));
      double wr = std::sqrt(2.0) * std::sin(ang) / std::sqrt(double(v.U));
      std::fill(lo.begin(), lo.begin() + b, 0.f);
      std::fill(hi.begin(), hi.begin() + b, 0.f);
      // The partials that sound, low ones (ducked) and the rest apart, turned four at a time so
      // their rotations run side by side instead of one long chain of dependent steps.
      int nl = 0, nh = 0;
      std::array<int, 64> il{}, ih{};
      for (int i = 1; i <= N; i++) {
        double A = v.dec[size_t(i)] * v.av[size_t(i)];
        if (!(std::fabs(A) >= 2e-5)) continue;
        if (v.fk[size_t(i)] < 150) il[size_t(nl++)] = i;
        else ih[size_t(nh++)] = i;
      }
      spin(v, j, il.data(), nl, b, lo.data());
      spin(v, j, ih.data(), nh, b, hi.data());
      for (int k = 0; k < b; k++) {
        double xx = lo[size_t(k)] * duckG[size_t(k)] + hi[size_t(k)];
        ol[size_t(k)] += float(xx * wl);
        orr[size_t(k)] += float(xx * wr);
      }
    }
    for (int i = 1; i <= 64; i++) v.dec[size_t(i)] *= v.dk[size_t(i)];
    vst[2 * m] = &v.L;
    vst[2 * m + 1] = &v.R;
    vG[2 * m] = vG[2 * m + 1] = G;
    vE[m] = e;
    vJ[m] = J;
    vLvl[m] = level;
  }

  ladders(vst.data(), vG.data(), 2 * int(vs.size()), p.slope, kf, vo.data(), b);

  // A voice taken out shortens vs, but never for the voices still to mix (they sit before it).
  const size_t nv = vs.size();
  for (size_t vi = nv; vi-- > 0;) {
    xrVoice& v = *vs[vi];
    const size_t m = nv - 1 - vi;
    const double e = vE[m], J = vJ[m], level = vLvl[m];
    const std::array<float, 32>& ll = vo[2 * m];
    const std::array<float, 32>& lr = vo[2 * m + 1];
    const double subStep = 0.5 * v.fq / sr;
    for (int k = 0; k < b; k++) {
      double yl = ll[size_t(k)], yr = lr[size_t(k)];
      v.subPh += subStep;
      if (v.subPh >= 1) v.subPh -= std::floor(v.subPh);
      double sb = std::sin(2 * pi * v.subPh);
      if (p.subSq) sb = xrTanh(4 * sb);
      sb *= 0.8 * p.sub * duckG[size_t(k)];
      double env = e + (J - e) * k / b;
      bl[size_t(k)] += float(level * env * ((1 + kf / 2) * yl + sb));
      br[size_t(k)] += float(level * env * ((1 + kf / 2) * yr + sb));
    }
    if ((v.kill || !v.gate) && v.amp < 1e-4) takeOut(vi);
  }
  const int64_t len = int64_t(dl[0].size());
  int64_t d = std::llround(p.echoT * sr);
  // A slow tempo with the longest division would reach past the line: the delay stops at its end.
  d = std::clamp<int64_t>(d, 1, len - 1);
  const double w = 0.6 * p.echo;
  const double aLp = 1 - std::exp(-2 * pi * 4200 / sr), aHp = 1 - std::exp(-2 * pi * 160 / sr);
  const double e120 = 1 - std::exp(-2 * pi * 120 / sr);
  const bool drv = p.drive > 0.005;
  for (int k = 0; k < b; k++) {
    double l = bl[size_t(k)], r = br[size_t(k)];
    if (drv) {
      l = dcomp * adaa(0, dgn * l);
      r = dcomp * adaa(1, dgn * r);
    }
    int64_t ri = (len + dw - d) % len;
    double v1 = dl[0][size_t(ri)], v2 = dl[1][size_t(ri)];
    elp += (w * v2 - elp) * aLp;
    ehp += (elp - ehp) * aHp;
    dl[0][size_t(dw)] = float(0.5 * (l + r) + (elp - ehp));
    dl[1][size_t(dw)] = float(w * v1);
    dw = (dw + 1) % len;
    l += 0.7 * p.echo * v1;
    r += 0.7 * p.echo * v2;
    double side = l - r;
    hs[0] += (side / 2 - hs[0]) * e120;
    hs[1] += (hs[0] - hs[1]) * e120;
    double sd = side / 2 - hs[1], mid = (l + r) / 2;
    float ol2 = devices::xlCeil(float((mid + sd) * p.trim)), or2 = devices::xlCeil(float((mid - sd) * p.trim));
    L[o + k] = std::isfinite(ol2) ? ol2 : 0.f;
    R[o + k] = std::isfinite(or2) ? or2 : 0.f;
  }
}

}  // namespace additive
