// The additive bass's rendering: due messages, the kick follower and its pitch, the voices in
// 32-frame blocks (phasor partials, ladder, sub), then drive, ping-pong echo, the low mono fold
// and the ceiling; every 1024 frames a visual record to the panel. Audio thread; allocates nothing.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/additive/additive_bass.h"
#include "devices/helpers.h"

namespace additive {

namespace {
constexpr double pi = std::numbers::pi;

// Turns the listed partials of unison copy j over b frames, adding each one's level-ramped sine
// into dst, then renormalises their phasors.
void spin(xrVoice& v, int j, const int* idx, int n, int b, float* dst) {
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
  for (; g < n; g++) {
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
}  // namespace

double xrProc::adaa(int ch, double x) {
  double prev = dp[size_t(ch)];
  dp[size_t(ch)] = x;
  if (std::fabs(x - prev) < 1e-5) return std::tanh((x + prev) / 2);
  return (xrLcosh(x) - xrLcosh(prev)) / (x - prev);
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
    const double subStep = 0.5 * v.fq / sr;
    for (int k = 0; k < b; k++) {
      double yl = xrLadder(v.L, p.slope, ol[size_t(k)], G, kf);
      double yr = xrLadder(v.R, p.slope, orr[size_t(k)], G, kf);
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
