// The modelled piano's processor: messages, courses found by pitch, the hand-over of table
// bundles, hammer strikes, dampers and pedal, the coupled phasor strings, the oscillator budget,
// the board, the delay network, the noises and the panel's record. Audio thread after
// construction; Process allocates and frees nothing.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "builtin/keyboards/piano.h"
#include "song/transport.h"

namespace keyboards {

namespace {
constexpr double pi = std::numbers::pi;
constexpr size_t queueCap = 4096;
constexpr int bufN = 512;
}  // namespace

xkProc::xkProc(double sampleRate) : sr(sampleRate > 0 ? sampleRate : 48000) {
  q.reserve(queueCap);
  cs.resize(88);
  for (int i = 0; i < 88; i++) {
    xkCourse& c = cs[size_t(i)];
    c.c = i;
    c.n = i + 21;
    c.contact = 1;
    c.K = 1;
    c.gl = c.gr = 1;
  }
  for (auto& h : hits) h.F.assign(4096, 0.f);
  ev.reserve(25);
  kicks.reserve(17);
  bd.hpA = 0.99;
  bd.lpA = 0.5;
  for (auto& l : fd) l.fill(0.f);
}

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
  seedR = 0x2545F491u;
  cnt = 0;
}

double xkProc::noise() {
  uint32_t x = seedR;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  seedR = x;
  return double(x) / 4294967296.0;
}

void xkProc::send(const xkMsg& m, double now) {
  if (now < m.at) {
    if (song::qPushRT(q, m, [](const xkMsg& x) { return x.at; })) return;
  }
  handle(m);
}

xkCourse* xkProc::courseFor(double pitch) {
  if (!std::isfinite(pitch) || std::fabs(pitch) > 1e6) return nullptr;
  double r = std::round(pitch);
  double cand[3] = {r, 0, 0};
  // The nearer neighbour first; r - 1 first when both are equally near.
  if (std::fabs(r + 1 - pitch) < std::fabs(r - 1 - pitch)) cand[1] = r + 1, cand[2] = r - 1;
  else cand[1] = r - 1, cand[2] = r + 1;
  xkCourse* kept = nullptr;
  for (double c : cand) {
    if (std::fabs(c - pitch) > 1.000000001) continue;
    if (c < 21 || c > 108) continue;
    xkCourse& k = cs[size_t(int(c) - 21)];
    if (k.held && k.pitch != pitch) {
      if (!kept) kept = &k;
      continue;
    }
    return &k;
  }
  return kept;
}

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
  c.bRat = 0;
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
    if (c.tune != 0 && (c.held || c.energy > 0 || c.hammer)) {
      tables(c);
      continue;
    }
    c.tune = 0;
    const int U = c.U, M = c.M;
    static_cast<xkTab&>(c) = b.c[size_t(c.c)];
    c.bRat = 0;
    if (c.U != U || c.M != M) c.wr.fill(0), c.wi.fill(0), c.xr.fill(0), c.xi.fill(0);
  }
  bd = b.bd;
  for (int l = 0; l < 8; l++)
    if (fdI[size_t(l)] >= bd.fdL[size_t(l)]) fdI[size_t(l)] = 0;
  used.fetch_add(1, std::memory_order_relaxed);  // a counter for tests
  // Release: every read of the bundle above happens before the main thread may refill it.
  b.busy.store(0, std::memory_order_release);
}

void xkProc::handle(const xkMsg& m) {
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
        c->held = false;
        addEv(0, 1, 90 + c->c, 1, 0.003 * P->Noise, 0.012);
      }
      break;
    case xkK::demo:
      demo = std::isfinite(m.v) ? std::clamp(m.v, 0.0, 1.0) : 0;
      break;
    case xkK::hold:
      hold = std::isfinite(m.v) ? std::clamp(m.v, 0.0, 1.0) : 0;
      break;
    case xkK::panic:
      q.clear();
      demo = 0;
      for (auto& c : cs) c.held = false;
      break;
    default:
      break;
  }
}

void xkProc::addEv(int typ, int dest, double f, double qf, double amp, double decay) {
  if (!(amp >= 1e-6)) return;
  f = std::min(f, 0.45 * sr);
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
  e.im = 1;
  if (typ == 1) {
    double r = std::exp(-pi * (f / qf) / sr);
    e.a1 = -2 * r * std::cos(2 * pi * f / sr);
    e.a2 = r * r;
    e.amp = 2 * amp * (1 - r);
  }
  if (ev.size() > 23) ev.erase(ev.begin());
  ev.push_back(&e);
}

void xkProc::strike(xkCourse& c, double vel) {
  const double k = c.n;
  const double v = std::isfinite(vel) ? std::clamp(vel, 0.02, 1.0) : 0.02;
  xkHit& h = hits[size_t(hitI)];
  hitI = (hitI + 1) % 32;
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
  const double b = std::exp2(1.5 * (0.45 - P->Hard)) * gain;
  std::array<double, 80> a{};
  int top = 0;
  for (int i = 0; i < c.K; i++) {
    c.wk[size_t(i)] = c.phi[size_t(i)] * b;
    double w = 2 * pi * c.freq[size_t(i)] * tau;
    a[size_t(i)] = c.phi[size_t(i)] * b * std::pow(1 + w * w, -e);
    if (std::fabs(a[size_t(i)]) > 3e-6) top = i + 1;
  }
  for (int i = c.K; i < 80; i++) c.wk[size_t(i)] = 0;
  c.kHold = std::max(4, top);
  c.kLim = std::max(c.kLim, c.kHold);
  const double pg = k < 76 ? 0.8 * std::min(1.0, (76 - k) / 40) * v : 0;
  const double lg = k <= 51 ? (52 - k) * 0.07 * v * v * b / 31 : 0;
  static const int pairs[8][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {1, 3}, {3, 4}, {4, 4}};
  for (int m = 0; m < 10; m++) {
    if (c.xf[size_t(m)] == 0) {
      c.xw[size_t(m)] = 0;
      continue;
    }
    double g = m < 8 ? pg * a[size_t(pairs[m][0] - 1)] * a[size_t(pairs[m][1] - 1)] / std::max(b, 1e-4)
               : m == 8 ? lg
                        : lg / 2;
    double w = 2 * pi * c.xf[size_t(m)] * tau;
    c.xw[size_t(m)] = g / std::max(std::pow(1 + w * w, -e), 0.03);
    if (std::fabs(g) > 1e-6) c.xOn = true;
  }
  h.p = xkPulse{h.F.data(), pu.n, 0};
  c.hammer = &h.p;
  c.struck = true;
  h.k = xkKick{h.F.data(), pu.n, 0,
               (P->Noise + 0.6) * (0.05 + 0.12 * (k - 21) / 87) * std::pow(v, 1.2) * 2 * b * pu.sum / pu.peak};
  if (kicks.size() > 15) kicks.erase(kicks.begin());
  kicks.push_back(&h.k);
  const double nv = P->Noise * v * v;
  addEv(1, 0, 1500 + 4000 * P->Hard, 1.2, 0.012 * nv * (P->Hard > 0.85 ? 4 : 1), 0.002 + 0.003 * (1 - P->Hard));
  addEv(1, 1, 140 + 60 * P->Board, 1.4, 0.05 * nv, 0.018);
  auto kn = xkLawKnock(k);
  double L = kn[3] * std::pow(v, 2.2) * (0.5 + 1.9 * P->Noise);
  addEv(1, 1, kn[0], kn[1], L, kn[2]);
  addEv(1, 1, 2.6 * kn[0], 1.6, 0.5 * L, 0.25 * kn[2]);
  // Relaxed stores, then a release increment: a reader that acquires the new sequence number
  // sees the three fields of this strike.
  hitN.store(int64_t(k), std::memory_order_relaxed);
  hitV.store(std::bit_cast<int64_t>(v), std::memory_order_relaxed);
  hitH.store(std::bit_cast<int64_t>(P->Hard), std::memory_order_relaxed);
  hitSeq.fetch_add(1, std::memory_order_release);
}

void xkProc::pedalNoise(bool down) {
  addEv(0, 1, down ? 55 : 48, 1, 0.03 * P->Noise, 0.06);
  if (!down) return;
  addEv(1, 0, 900, 0.7, 0.006 * P->Noise, 0.22);
  for (auto& c : cs) {
    for (int i = 0; i < 4; i++) c.wi[size_t(i)] += 3e-5 * (0.2 + P->Noise) * (2 * noise() - 1);
    c.energy = std::max(c.energy, 1e-11);
  }
}

void xkProc::damperNoise(xkCourse& c) {
  addEv(1, 1, std::min(4000.0, 2.5 * c.f0), 3, (0.3 + P->Noise) * std::min(0.03, 0.06 * std::sqrt(c.energy)), 0.04);
}

void xkProc::bendTab(xkCourse& c, int np, int ns) {
  if (c.bRat == bR && c.bK >= np && c.bM >= ns) return;
  for (int j = 0; j < ns; j++)
    for (int i = 0; i < np; i++) {
      size_t w = size_t(j * 80 + i);
      double th = 2 * pi * std::min(std::exp2(c.cents[size_t(j)] / 1200) * bR * c.freq[size_t(i)], 0.49 * sr) / sr;
      c.bw[w] = std::cos(th);
      c.bs[w] = std::sin(th);
    }
  for (int m = 0; m < 10; m++) {
    double r = m < 8 ? bR : std::sqrt(bR);
    double th = 2 * pi * std::min(r * c.xf[size_t(m)], 0.49 * sr) / sr;
    c.bxc[size_t(m)] = std::cos(th);
    c.bxs[size_t(m)] = std::sin(th);
  }
  c.bRat = bR;
  c.bK = np;
  c.bM = ns;
}

void xkProc::runCourse(xkCourse& c, int nb, double x) {
  const bool h0 = c.hammer != nullptr;
  if (h0) {
    xkPulse& p = *c.hammer;
    for (int i = 0; i < nb; i++) F[size_t(i)] = p.i < p.n ? p.F[p.i++] : 0.f;
    if (p.i >= p.n) c.hammer = nullptr;
  }
  const bool idle = !h0 && !c.struck;
  const int ns = idle ? 1 : c.M;
  const bool fr = c.contact < 0.97 || c.D0 == 0;
  std::array<float, bufN>& drive = drv;
  if (fr)
    for (int i = 0; i < nb; i++) drive[size_t(i)] = bPrev[size_t(i)] - c.own[size_t(i)];
  int np;
  if (idle) np = std::min(c.K, 4);
  else {
    np = c.kLim;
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
    const float* dv = fr ? drive.data() : zeros.data();
    for (int s = 0; s < nb; s++) {
      float acc = cur[s];
      for (int i = 0; i < G; i++) acc += float(re[i]);
      cur[s] = acc;
      const double dr = dv[s];
      for (int i = 0; i < 4; i++) {
        double nr = e[i] * (cw0[i] * re[i] - sw0[i] * im[i]) + md[i] * dr;
        double ni = e[i] * (sw0[i] * re[i] + cw0[i] * im[i]);
        re[i] = nr, im[i] = ni;
      }
    }
    for (int i = 0; i < G; i++) {
      c.wr[size_t(i)] = re[i], c.wi[size_t(i)] = im[i];
      const double pe = re[i] * re[i] + im[i] * im[i];
      if (pe > 1e-11) top = i + 1;
      energy += pe;
    }
  } else {
    const float* dv = fr ? drive.data() : zeros.data();
    const float* fv = h0 ? F.data() : zeros.data();
    // Four partials at a time, sample by sample: each partial's recurrence is a chain of
    // dependent steps, and four chains side by side keep the arithmetic units busy. The output
    // still adds the partials in their order.
    auto group = [&](auto nsC, int i0, int G) {
      constexpr int NS = decltype(nsC)::value;
      double re[4][NS], im[4][NS], w[NS], wA[4][NS], wm[4][NS], cwj[4][NS], swj[4][NS], lk[4][NS], e[4];
      for (int j = 0; j < NS; j++) w[j] = NS == 3 ? 1 : c.cj[size_t(j)];
      for (int q = 0; q < 4; q++) {
        const bool on = q < G;
        const size_t I = size_t(i0 + (on ? q : 0));
        const int i = i0 + q;
        const double g = c.sig[I], hw = 1 + 0.25 * (i + 1);
        const double m = on && fr && i < 4 ? 2 * x * (g + c.Rk[I]) / sr : 0;
        const double l = on && h0 ? c.wk[I] : 0;
        e[q] = on ? std::exp(-(db * hw + g) / sr) : 0;
        for (int j = 0; j < NS; j++) {
          const size_t W = size_t(j * 80) + I;
          re[q][j] = on ? c.wr[W] : 0;
          im[q][j] = on ? c.wi[W] : 0;
          wA[q][j] = on ? w[j] * c.beK[I] : 0;
          wm[q][j] = w[j] * m;
          cwj[q][j] = cw[W];
          swj[q][j] = sw[W];
          lk[q][j] = l * c.ek[W];
        }
      }
      for (int s = 0; s < nb; s++) {
        const double dr = dv[s], Fs = fv[s];
        double Sr[4], Si[4];
        for (int q = 0; q < 4; q++) {
          Sr[q] = 0, Si[q] = 0;
          for (int j = 0; j < NS; j++) Sr[q] += w[j] * re[q][j], Si[q] += w[j] * im[q][j];
        }
        float acc = cur[s];
        for (int q = 0; q < G; q++) acc += float(Sr[q]);
        cur[s] = acc;
        for (int q = 0; q < 4; q++)
          for (int j = 0; j < NS; j++) {
            double nr = e[q] * (cwj[q][j] * re[q][j] - swj[q][j] * im[q][j]) - wA[q][j] * Sr[q] + wm[q][j] * dr;
            double ni = e[q] * (swj[q][j] * re[q][j] + cwj[q][j] * im[q][j]) - wA[q][j] * Si[q] - lk[q][j] * Fs;
            re[q][j] = nr, im[q][j] = ni;
          }
      }
      for (int q = 0; q < G; q++) {
        double pe = 0;
        for (int j = 0; j < NS; j++) {
          const size_t W = size_t(j * 80 + i0 + q);
          c.wr[W] = re[q][j];
          c.wi[W] = im[q][j];
          pe += re[q][j] * re[q][j] + im[q][j] * im[q][j];
        }
        if (pe > 1e-11) top = i0 + q + 1;
        energy += pe;
      }
    };
    for (int i0 = 0; i0 < np; i0 += 4) {
      const int G = std::min(4, np - i0);
      if (ns == 2) group(std::integral_constant<int, 2>{}, i0, G);
      else group(std::integral_constant<int, 3>{}, i0, G);
    }
  }
  if (c.xOn && !idle) {
    double xe = 0;
    for (int mI = 0; mI < 10; mI++) {
      const size_t M = size_t(mI);
      if (c.xf[M] == 0) continue;
      const double e = std::exp(-(3 * db + c.xsig[M]) / sr);
      const double cc = xc[M], ss = xs[M], w = h0 ? c.xw[M] : 0;
      double re = c.xr[M], im = c.xi[M];
      for (int s = 0; s < nb; s++) {
        cur[s] += float(re);
        double Fs = h0 ? F[size_t(s)] : 0;
        double nr = e * (cc * re - ss * im);
        double ni = e * (ss * re + cc * im) - w * Fs;
        re = nr, im = ni;
      }
      c.xr[M] = re, c.xi[M] = im;
      xe += re * re + im * im;
    }
    if (xe < 1e-12 && !c.hammer) {
      c.xOn = false;
      c.xr.fill(0), c.xi.fill(0);
    }
    energy += xe;
  }
  if (!idle) {
    if (c.hammer) top = std::max(top, c.kHold);
    for (int i = top; i < c.kLim; i++)
      for (int j = 0; j < 3; j++) c.wr[size_t(j * 80 + i)] = c.wi[size_t(j * 80 + i)] = 0;
    c.kLim = top;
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
  while (!q.empty() && q.front().at <= end) {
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
  bR += (target - bR) * (1 - std::exp(-nb / (0.012 * sr)));
  if (std::fabs(bR - target) < 1e-7) bR = target;

  const double hp = std::max({hold, demo, p.Pedal});
  const double oldPed = ped;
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
  double drive = 0;
  for (size_t s = 0; s < N; s++) drive += std::fabs(bPrev[s]);
  if (osc > 1500) steal();

  int count = 0;
  for (auto& c : cs) {
    const double tg = c.held ? 0 : 1 - ped;
    const double old = c.contact;
    c.contact += (tg - c.contact) * (tg > c.contact ? 0.35 : 0.5);
    if (std::fabs(tg - c.contact) < 0.002) c.contact = tg;
    if (old < 0.5 && c.contact >= 0.5 && c.energy > 1e-6 && c.D0 > 0) damperNoise(c);
    const bool fr = c.contact < 0.97 || c.D0 == 0;
    if (c.energy > 1e-12 || c.hammer || (fr && drive / nb > 1e-6)) {
      c.awake = true;
      runCourse(c, nb, 0.1 * p.Res);
      count += c.struck ? c.M * c.kLim + (c.xOn ? 10 : 0) : 4;
      for (size_t s = 0; s < N; s++) {
        bCur[s] += c.cur[s];
        dL[s] += float(c.gl * c.cur[s]);
        dR[s] += float(c.gr * c.cur[s]);
      }
      std::swap(c.own, c.cur);
    } else if (c.awake) {
      c.own.fill(0.f);
      c.awake = false;
    }
  }
  osc = count;

  for (size_t s = 0; s < N; s++) {
    double x = double(bCur[s]) + nzB[s];
    bCur[s] = float(x);
    double in = x + kick[s];
    double bl = 0, brr = 0;
    for (size_t m = 0; m < 36; m++) {
      double y = bd.bb0[m] * (in - bx2) - bd.ba1[m] * by1[m] - bd.ba2[m] * by2[m];
      by2[m] = by1[m];
      by1[m] = y;
      bl += bd.bgL[m] * y;
      brr += bd.bgR[m] * y;
      acc[m] += std::fabs(y);
    }
    bx2 = bx1;
    bx1 = in;
    fdH = bd.fdHa * (fdH + in - fdHx);
    fdHx = in;
    double o[8], so = 0;
    for (size_t l = 0; l < 8; l++) {
      o[l] = bd.fdP[l] * fdZ[l] + (1 - bd.fdP[l]) * bd.fdG[l] * fd[l][size_t(fdI[l])];
      fdZ[l] = o[l];
      so += o[l];
    }
    double nl = 0, nr = 0;
    for (size_t l = 0; l < 8; l++) {
      fd[l][size_t(fdI[l])] = float((l % 2 == 0 ? fdH : -fdH) + o[l] - 0.25 * so);
      if (++fdI[l] >= bd.fdL[l]) fdI[l] = 0;
      if (l % 2 == 0) nl += o[l];
      else nr += o[l];
      fdE[l] += std::fabs(o[l]);
    }
    double a = double(dL[s]) + nzB[s];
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
    bdE[m] = 0.85 * bdE[m] + 0.15 * (acc[m] / nb) * (bd.bgL[m] + bd.bgR[m]);
    acc[m] = 0;
  }
  for (size_t l = 0; l < 8; l++) {
    fdV[l] = 0.85 * fdV[l] + 0.15 * 0.7 * fdE[l] / nb;
    fdE[l] = 0;
  }
  std::swap(bPrev, bCur);
  if (cnt % 4 == 3) post();
  cnt++;
}

void xkProc::post() {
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
    const int lim = std::max(4, c.kLim);
    double a[3] = {0, 0, 0};
    for (int j = 0; j < ns; j++) {
      double s = 0;
      for (int i = 0; i < lim && i < 80; i++) {
        size_t w = size_t(j * 80 + i);
        s += c.wr[w] * c.wr[w] + c.wi[w] * c.wi[w];
      }
      a[c.U == 1 ? 0 : j] += s;
    }
    for (int j = 0; j < 3; j++) o.amps[3 * ci + size_t(j)] = float(std::sqrt(a[j]));
    for (int i = 0; i < 4; i++) {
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
  o.K = f.K, o.U = f.U, o.focus = f.c, o.f0 = f.f0, o.cents = f.cents;
  for (size_t l = 0; l < 8; l++) o.fdv[l] = float(fdV[l]);
  for (size_t m = 0; m < 36; m++) o.bd[m] = float(bdE[m]);
  o.ped = ped;
  o.osc = osc;
}

xkOut xkProc::copyOut() {
  std::lock_guard<std::mutex> lk(mu);
  return o;
}

}  // namespace keyboards
