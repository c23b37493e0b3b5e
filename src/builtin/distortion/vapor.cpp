// The vapor tape's processor: an 8 s tape loop read back by a two-tap pitch shifter with wow,
// flutter and drift, a tape stop that slows the taps with the tape, and the haze stage; and the
// generated response of its wash room. `Process` runs on the audio thread and allocates nothing.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"
#include "wa/buffer.h"

namespace distortion {

xj2Proc::xj2Proc(double sampleRate, uint64_t seed) : sr(sampleRate), g(seed) {
  N = std::max<int64_t>(1, int64_t(std::floor(8 * sr)));
  b[0].assign(size_t(N), 0.f);
  b[1].assign(size_t(N), 0.f);
}

void xj2Proc::fresh(uint64_t seed) {
  for (auto& x : b) std::fill(x.begin(), x.end(), 0.f);
  w = 0;
  ph = t = 0;
  v = spin = 1;
  stopped = false;
  lp = {};
  hs = dr = dtg = 0;
  drT = 0;
  g = rng(seed);
}

void xj2Proc::read(double p, double& c0, double& c1) const {
  const double fl = std::floor(p), f = p - fl;
  const int64_t k = ((int64_t(fl) % N) + N) % N, k2 = (k + 1) % N;
  c0 = b[0][size_t(k)] + f * (b[0][size_t(k2)] - b[0][size_t(k)]);
  c1 = b[1][size_t(k)] + f * (b[1][size_t(k2)] - b[1][size_t(k)]);
}

void xj2Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n < 1) return;
  const wa::Port& o = out[0];
  const int F = wa::Quantum;
  const int chans = std::min(o.n, 2);
  const wa::Port* ip = in.empty() || in[0].n < 1 ? nullptr : &in[0];
  auto inAt = [&](int j, int i) -> float { return ip ? ip->ch[ip->n > 1 ? j : 0][i] : 0.f; };

  if (!on) {
    for (int j = 0; j < chans; j++)
      for (int i = 0; i < F; i++) o.ch[j][i] = inAt(j, i);
    return;
  }
  const double hz = 1600 + 15000 * (1 - haze) * (1 - haze);
  const double kh = 1 - std::exp(-2 * M_PI * hz / sr), a = 1 + 3 * haze, ra = 1 / std::sqrt(a);
  const double e = std::max(1.0, std::floor(0.06 * sr));
  const double ratio = std::exp2(-7 * slow / 12);
  // The wow and flutter sines turn as phasors from their exact values at the quantum's first
  // sample.
  const double t1 = t + 1 / sr, ww = 2 * M_PI * 0.55, wf = 2 * M_PI * 6.1;
  double wS = std::sin(ww * t1), wC = std::cos(ww * t1), fS = std::sin(wf * t1), fC = std::cos(wf * t1);
  const double dwS = std::sin(ww / sr), dwC = std::cos(ww / sr), dfS = std::sin(wf / sr), dfC = std::cos(wf / sr);

  for (int i = 0; i < F; i++) {
    b[0][size_t(w)] = inAt(0, i);
    b[1][size_t(w)] = inAt(1, i);
    t += 1 / sr;
    if (--drT <= 0) {
      drT = int64_t(std::floor(0.4 * sr));
      dtg = 2 * g.U() - 1;
    }
    dr += (dtg - dr) * 0.00002;
    const double m = 0.0028 * (wS + 1) + 0.0012 * (dr + 1) + 0.00035 * (fS + 1);
    const double nwS = wS * dwC + wC * dwS, nfS = fS * dfC + fC * dfS;
    wC = wC * dwC - wS * dwS, wS = nwS;
    fC = fC * dfC - fS * dfS, fS = nfS;
    const double D = m * sr * wow;

    // While stopping the two taps stay and slow with the tape, so the pitch falls from where it
    // was and the read never jumps; the fade silences the last 75 ms.
    double gain = 0.72, speed;
    if (stop) {
      v = std::max(0.0, v - 1 / (0.9 * sr));
      gain *= std::min(1.0, 12 * v);
      speed = v * spin * ratio;
      stopped = true;
    } else {
      if (stopped) stopped = false, v = 1, spin = 0.2;
      spin = std::min(1.0, spin + 1 / (0.45 * sr));
      speed = spin * ratio;
    }
    ph += (1 - speed) / e;
    if (ph >= 1) ph -= 1;
    if (ph < 0) ph += 1;
    double c0 = 0, c1 = 0;
    // The second tap, half a window on, weighs sin(pi (ph + 0.5)) = |cos(pi ph)|.
    const double w0 = std::sin(M_PI * ph), w1 = std::fabs(std::cos(M_PI * ph));
    for (int j = 0; j < 2; j++) {
      double pj = ph + 0.5 * j;
      pj -= std::floor(pj);
      const double wt = j ? w1 : w0;
      double r0, r1;
      read(double(w) - (64 + e * pj + D), r0, r1);
      c0 += wt * r0, c1 += wt * r1;
    }
    c0 *= gain, c1 *= gain;
    hs += 0.5 * ((2 * g.U() - 1) * haze * 0.012 - hs);
    const double c[2] = {c0, c1};
    for (int j = 0; j < 2; j++) {
      const double y = std::tanh(c[j] * a);
      lp[size_t(2 * j)] += (y * ra + hs - lp[size_t(2 * j)]) * kh;
      lp[size_t(2 * j + 1)] += (lp[size_t(2 * j)] - lp[size_t(2 * j + 1)]) * kh;
      if (j < chans) o.ch[j][i] = float(lp[size_t(2 * j + 1)]);
    }
    w = (w + 1) % N;
  }
}

wa::BufferP xj2Response(double sr, rng& g) {
  const int L = std::max(1, int(std::floor(5.5 * sr)));
  auto buf = wa::CreateBuffer(2, L, sr);
  for (int ch = 0; ch < 2; ch++) {
    double e = 0;
    auto& d = buf->Ch[size_t(ch)];
    for (int j = 0; j < L; j++) {
      const double tau = j / sr;
      e += (2 * g.U() - 1 - e) * (0.5 - 0.4 * tau / 5.5);
      d[size_t(j)] = float(std::exp(-1.25 * tau) * e * std::min(1.0, 30 * tau));
    }
  }
  return buf;
}

}  // namespace distortion
