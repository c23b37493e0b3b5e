// The string machine and bowed string's processor: the shared-clock machine voices, the bowed
// waveguide string, the ensemble and the visual record. Audio thread after construction; it
// allocates nothing there.
#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "builtin/keyboards/strings.h"
#include "song/transport.h"

namespace keyboards {

namespace {

// One full turn in radians; phases here run from 0 to 1 and are multiplied by this only where a
// sine or a filter coefficient needs it.
constexpr double tau = 2 * std::numbers::pi;
constexpr size_t queueCap = 4096, heldCap = 256;

double frac(double x) { return x - std::floor(x); }

// Polynomial correction for a unit-phase edge, where `dt` is the phase step per frame. It goes
// from 0 up to 1 just before the wrap and from -1 back to 0 just after, so added to a square's
// rise from -1 to 1 it makes both sides meet at 0. With dt = 0.01 and x = 0.005, u = 0.5 and the
// result is -0.25.
double blep(double x, double dt) {
  if (x < dt) {
    double u = x / dt;
    return 2 * u - u * u - 1;
  }
  if (x > 1 - dt) {
    double u = (x - 1) / dt;
    return u * u + 2 * u + 1;
  }
  return 0;
}

// The machine voices' band-limited squares (the fundamental and two octaves up) for n voices at
// the shared clock s0. The vector form does the plain form's operations in their order, each
// branch of the edge's polynomial computed and the taken one kept, so both give the same bits.
void squaresPlain(const double* fs, size_t n, double s0, double bR, double* out) {
  for (size_t i = 0; i < n; i++) {
    // `fs` holds cycles per frame, so the phase comes straight from the shared clock and no voice
    // stores one. The bend scales the step `d` used for the edge width.
    double M = frac(fs[i] * s0), d = fs[i] * bR;
    double smp = xe4Sq(M, d) + 0.5 * xe4Sq(frac(2 * M), 2 * d);
    // The top square joins only while its own frequency is under 0.45 of the sample rate: at 48000
    // Hz, for notes below 5400 Hz.
    if (4 * d < 0.45) smp += 0.25 * xe4Sq(frac(4 * M), 4 * d);
    out[i] = smp;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline __m256d frac4(__m256d x) { return _mm256_sub_pd(x, _mm256_floor_pd(x)); }

// Both branches are computed and masked. The final blend lets `lo` win over `hi`, as the early
// return in `blep` does. The target names avx2 without fma, since a fused multiply-add rounds once
// and could break the bit match with the plain form.
__attribute__((target("avx2"))) inline __m256d blep4(__m256d x, __m256d dt) {
  const __m256d one = _mm256_set1_pd(1), two = _mm256_set1_pd(2);
  const __m256d lo = _mm256_cmp_pd(x, dt, _CMP_LT_OQ), hi = _mm256_cmp_pd(x, _mm256_sub_pd(one, dt), _CMP_GT_OQ);
  const __m256d u = _mm256_div_pd(x, dt), v = _mm256_div_pd(_mm256_sub_pd(x, one), dt);
  const __m256d a = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(two, u), _mm256_mul_pd(u, u)), one);
  const __m256d b = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(v, v), _mm256_mul_pd(two, v)), one);
  return _mm256_blendv_pd(_mm256_and_pd(b, hi), a, lo);
}

__attribute__((target("avx2"))) inline __m256d sq4(__m256d p, __m256d dt) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d s = _mm256_blendv_pd(_mm256_set1_pd(-1), _mm256_set1_pd(1), _mm256_cmp_pd(p, half, _CMP_LT_OQ));
  return _mm256_sub_pd(_mm256_add_pd(s, blep4(p, dt)), blep4(frac4(_mm256_add_pd(p, half)), dt));
}

__attribute__((target("avx2"))) void squaresAvx2(const double* fs, size_t n, double s0, double bR, double* out) {
  const __m256d S0 = _mm256_set1_pd(s0), BR = _mm256_set1_pd(bR), two = _mm256_set1_pd(2), four = _mm256_set1_pd(4);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d f = _mm256_loadu_pd(fs + i);
    const __m256d M = frac4(_mm256_mul_pd(f, S0)), d = _mm256_mul_pd(f, BR);
    __m256d smp = _mm256_add_pd(sq4(M, d), _mm256_mul_pd(_mm256_set1_pd(0.5),
                                                         sq4(frac4(_mm256_mul_pd(two, M)), _mm256_mul_pd(two, d))));
    const __m256d d4 = _mm256_mul_pd(four, d);
    const __m256d third = _mm256_add_pd(smp, _mm256_mul_pd(_mm256_set1_pd(0.25), sq4(frac4(_mm256_mul_pd(four, M)), d4)));
    smp = _mm256_blendv_pd(smp, third, _mm256_cmp_pd(d4, _mm256_set1_pd(0.45), _CMP_LT_OQ));
    _mm256_storeu_pd(out + i, smp);
  }
  // Clears the upper register halves before ordinary SSE code runs again, then the plain form
  // takes the last zero to three voices. With n = 6 the loop does voices 0 to 3 and the tail does
  // 4 and 5.
  _mm256_zeroupper();
  squaresPlain(fs + i, n - i, s0, bR, out + i);
}
#endif

using SquaresFn = void (*)(const double*, size_t, double, double, double*);
// Picked once during static initialization, so the audio loop pays only for an indirect call. The
// CPU data is set up explicitly before it is queried.
const SquaresFn squaresBest = [] {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SquaresFn(squaresAvx2);
#endif
  return SquaresFn(squaresPlain);
}();

}  // namespace

// Reads `d` frames back with linear interpolation; delay 0 is the slot just before `w`. A negative
// or NaN delay becomes 0. With n = 8, w = 2 and d = 3.25, i wraps from -2 to 6, j is 5, and the
// result lies a quarter of the way from b[6] to b[5].
double xt9Line::read(double d) const {
  const size_t n = b.size();
  if (n < 2) return 0;
  // A delay past the ring (or not a number) reads its far end rather than wrapping round it.
  if (!(d >= 0)) d = 0;
  // Stopping at n - 2 leaves room for the older neighbour `j` and means that one addition of n is
  // enough to wrap `i`.
  if (d > double(n - 2)) d = double(n - 2);
  double fl = std::floor(d);
  ptrdiff_t i = ptrdiff_t(w) - ptrdiff_t(fl) - 1;
  if (i < 0) i += ptrdiff_t(n);
  ptrdiff_t j = i - 1;
  if (j < 0) j = ptrdiff_t(n) - 1;
  double bi = b[size_t(i)], bj = b[size_t(j)];
  return bi + (bj - bi) * (d - fl);
}

void xt9Line::clear() {
  std::fill(b.begin(), b.end(), 0.f);
  w = 0;
}

// Coefficients of a trapezoidal state-variable filter. The tangent prewarps the centre frequency,
// so `f` must stay below half of `sr`; `Q` must not be zero.
xe4Svf newXe4Svf(double f, double Q, double sr) {
  xe4Svf s;
  double g = std::tan(std::numbers::pi * f / sr);
  s.k = 1 / Q;
  s.a1 = 1 / (1 + g * (g + s.k));
  s.a2 = g * s.a1;
  s.a3 = g * s.a2;
  return s;
}

// The rising edge is at phase 0 and the falling one at 0.5, so the second correction is the first
// shifted by half a cycle and subtracted. At p = 0 the naive 1 and the correction -1 give 0, the
// middle of the edge.
double xe4Sq(double p, double dt) {
  double s = p < 0.5 ? 1 : -1;
  return s + blep(p, dt) - blep(frac(p + 0.5), dt);
}

// Reserves and sizes the buffers up front so that the audio thread need not. The starting period
// is that of note 48, since (48 - 69) / 12 = -1.75: about 367 frames at 48000 Hz.
xe4Proc::xe4Proc(double sampleRate) : sr(sampleRate > 0 ? sampleRate : 48000) {
  q.reserve(queueCap);
  held.reserve(heldCap);
  neck.size(8192);
  br.size(8192);
  bbd.size(4096);
  dvr.assign(4096, 0.f);
  bor.assign(4096, 0.f);
  per = perT = sr / (440 * std::exp2(-1.75));
  const double fq[4][2] = {{275, 3}, {470, 2.5}, {1100, 2}, {2800, 1.6}};
  for (size_t i = 0; i < 4; i++) body[i] = newXe4Svf(fq[i][0], fq[i][1], sr);
}

// Returns the sound state to its start while `p` and `ok` survive. Clearing the vectors keeps
// their capacity, so later pushes still have their reserved room. `handT` = -1 puts the last hand
// movement outside the 0.07 s window even at time 0.
void xe4Proc::fresh() {
  const xe4P keep = p;
  const bool wasOk = ok;
  q.clear();
  held.clear();
  Sw = 0, bR = 1, bT = 0;
  nv = 0;
  vp = {};
  neck.clear(), br.clear(), bbd.clear();
  per = perT = sr / (440 * std::exp2(-1.75));
  bowN = 48, brY = 0, vel = 0, dir = 1, sp = 0.5, gate = 0, hand = 0, handT = -1;
  vph = vibD = noteT = 0;
  for (auto& b : body) b.c1 = b.c2 = 0;
  mLp = mHp = wL = wR = th = ph = 0;
  std::fill(dvr.begin(), dvr.end(), 0.f);
  std::fill(bor.begin(), bor.end(), 0.f);
  ri = 0;
  snap = {};
  want = false;
  stb = cyc = rmsB = rmsM = lastDv = 0;
  agc = 1;
  p = keep;
  ok = wasOk;
}

// A message for later is queued. If the queue does not take it, it is applied at once, early
// rather than lost.
void xe4Proc::send(const xe4Msg& m, double now) {
  if (now < m.at) {
    if (song::qPushRT(q, m, [](const xe4Msg& x) { return x.at; })) return;
  }
  handle(m);
}

// Sets only the target period; `Process` glides `per` towards it. A different note restarts the
// vibrato delay, while the same note leaves vibrato running. Note 57 is 220 Hz, a period of about
// 218 frames at 48000 Hz.
void xe4Proc::setBow(double n) {
  if (n != bowN) {
    vibD = 0;
    noteT = 0;
  }
  bowN = n;
  perT = sr / (440 * std::exp2((n - 69) / 12));
}

// The first `nv` entries of `vs` are indices into `vp`. When they are full, the quietest voice is
// taken over in place, so `nv` and the order stay as they are; otherwise the first free slot is
// appended.
void xe4Proc::addVoice(double n, double v) {
  int slot = -1;
  if (nv >= vs.size()) {
    size_t best = 0;
    for (size_t i = 1; i < nv; i++)
      if (vp[size_t(vs[i])].env < vp[size_t(vs[best])].env) best = i;
    slot = vs[best];
  } else {
    for (size_t i = 0; i < vp.size(); i++)
      if (!vp[i].on) {
        slot = int(i);
        break;
      }
    if (slot < 0) return;
    vs[nv++] = slot;
  }
  xe4Voice& x = vp[size_t(slot)];
  x.n = n;
  x.f = 440 * std::exp2((n - 69) / 12);
  x.env = 0;
  x.g = 1;
  x.vel = v;
  x.c = 1;
  x.on = true;
}

void xe4Proc::handle(const xe4Msg& m) {
  switch (m.t) {
    case xe4K::on: {
      bool found = false;
      for (size_t i = 0; i < nv; i++) {
        xe4Voice& x = vp[size_t(vs[i])];
        if (x.n == m.n) {
          x.g = 1;
          // Counts presses of one note on one voice. Two ons and one off leave c = 1 and the voice
          // sounding; the second off releases it.
          x.c += 1;
          x.vel = m.v;
          found = true;
          break;
        }
      }
      if (!found) addVoice(m.n, m.v);
      // The held list is reserved; past its room the oldest entry gives way (it only names the
      // note the bow falls back to).
      if (held.size() >= held.capacity()) held.erase(held.begin());
      held.push_back(m.n);
      setBow(m.n);
      break;
    }
    case xe4K::off: {
      for (size_t i = 0; i < nv; i++) {
        xe4Voice& x = vp[size_t(vs[i])];
        if (x.n == m.n) {
          x.c -= 1;
          if (x.c <= 0) {
            x.c = 0;
            x.g = 0;
          }
          break;
        }
      }
      // Searches from the newest entry, so a note pressed twice loses one press only. The bow then
      // returns to the latest note still held; with none left it keeps its pitch and the string
      // rings out there.
      for (size_t i = held.size(); i-- > 0;)
        if (held[i] == m.n) {
          held.erase(held.begin() + ptrdiff_t(i));
          if (!held.empty()) setBow(held.back());
          break;
        }
      break;
    }
    case xe4K::hand:
      hand = m.v;
      // `cur` is the start of the latest quantum, the same time base `Process` compares against.
      // The message's note counts only when no key is held, so keys keep the pitch.
      handT = cur;
      sp = m.sp;
      if (m.hasN && held.empty()) setBow(m.n);
      break;
    case xe4K::panic:
      q.clear();
      held.clear();
      // Voices are released, not cut: they fade and `Process` frees their slots later.
      for (size_t i = 0; i < nv; i++) {
        vp[size_t(vs[i])].g = 0;
        vp[size_t(vs[i])].c = 0;
      }
      break;
  }
}

// Builds the string's shape at 48 points by a running sum over the two travelling waves, reading
// the neck line up to the bow point and the bridge line beyond it. The straight line subtracted at
// the end removes the accumulated drift, so the last point is exactly 0.
void xe4Proc::capture(double lb, double ln, double pos) {
  const double xb = 1 - pos;
  double sum = 0;
  std::array<double, 48> s{};
  for (int i = 0; i < 48; i++) {
    double x = i / 47.0;
    if (x < xb) {
      double d = ln * (xb - x) / xb;
      sum += neck.read(std::clamp(d / 2, 0.0, ln - 1)) + neck.read(std::clamp(ln - d / 2, 0.0, ln - 1));
    } else {
      double d = lb * (x - xb) / pos;
      sum -= br.read(std::clamp(d / 2, 0.0, lb - 1)) + br.read(std::clamp(lb - d / 2, 0.0, lb - 1));
    }
    s[size_t(i)] = sum;
  }
  for (int i = 0; i < 48; i++) snap[size_t(i)] = float(s[size_t(i)] - s[47] * i / 47.0);
}

void xe4Proc::Process(std::span<const wa::Port>, std::span<const wa::Port> outs, double t) {
  cur = t;
  const int N = wa::Quantum;
  const double end = t + N / sr;
  // Everything due by the end of this quantum takes effect at its first frame. Each message is
  // copied and removed before handling because a panic clears `q` itself.
  while (!q.empty() && q.front().at <= end) {
    xe4Msg m = q.front();
    q.erase(q.begin());
    handle(m);
  }
  if (!ok || outs.empty() || outs[0].n < 2) return;
  float* L = outs[0][0];
  float* R = outs[0][1];

  // One-pole coefficient for a time constant in seconds: after `tc` a smoothed value has covered
  // about 63% of its way.
  auto c = [this](double tc) { return 1 - std::exp(-1 / (tc * sr)); };
  // The hand counts as bowing for 0.07 s after its last message; after that, held keys drive the
  // bow again.
  const bool active = (t - handT < 0.07) || !held.empty();
  const bool handOn = t - handT < 0.07;
  const double cV = c(0.014), cG = active ? c(0.03) : c(0.008), cP = c(0.025), cA = c(0.12), cR = c(0.8),
               cB = c(0.006);
  // Moving the bow position from 0 to 1 lowers the machine voices' cutoff from about 8485 to 1500
  // Hz.
  const double fc = 1500 * std::exp2(2.5 * (1 - p.Pos));
  const double tone = 1 - std::exp(-tau * fc / sr);
  const double hpC = 1 - std::exp(-tau * 160 / sr);
  const double wC = 1 - std::exp(-tau * 6500 / sr);
  const double wet = std::min(1.0, 2 * p.Ens);
  const double pos = 0.03 + 0.3 * p.Pos;
  const double slope = 5 - 4 * p.Pres;
  const double travel = 0.12 + 0.55 * p.Speed;
  const double bowV = 0.04 + 0.22 * p.Speed;
  const double slowR = 0.45 + 0.35 * p.Ens, slowD = 0.001 * (0.3 + 2.7 * p.Ens) * sr;
  const double fastR = 5.6 + 0.8 * p.Ens, fastD = 0.001 * (0.12 + 0.38 * p.Ens) * sr;
  noteT += N / sr;
  const double vibT = (noteT > 0.35 && active) ? 0.0032 : 0;
  {
    // Compacts `vs` in place, dropping released voices that have faded out. The release only
    // approaches 0, hence the threshold: from 1 it takes about 7.4 s. This must precede the loop
    // that fills `fsv`, whose entries follow the order of `vs`.
    size_t w = 0;
    for (size_t i = 0; i < nv; i++) {
      xe4Voice& x = vp[size_t(vs[i])];
      if (x.g == 0 && x.env < 0.0001) x.on = false;
      else vs[w++] = vs[i];
    }
    nv = w;
  }
  const double bendT = std::exp2(bT / 12);
  const double E = 0.6 - 2205 / sr;
  const double hDrive = std::clamp(0.38 * hand, -0.32, 0.32);
  double sI2 = 0, sM2 = 0;
  double lb = 0, ln = 0;
  // The ensemble oscillators' sines at the first frame's (advanced) phases and their per-frame
  // turn; each quantum starts again from the exact phases.
  const double sSr = std::sin(tau * slowR / sr), cSr = std::cos(tau * slowR / sr);
  const double sFr = std::sin(tau * fastR / sr), cFr = std::cos(tau * fastR / sr);
  double sT = std::sin(tau * (th + slowR / sr)), cT = std::cos(tau * (th + slowR / sr));
  double sF = std::sin(tau * (ph + fastR / sr)), cF = std::cos(tau * (ph + fastR / sr));

  // Room for 32 voices, so `nv` must never exceed that.
  std::array<double, 32> fsv, sqv;
  for (size_t i = 0; i < nv; i++) fsv[i] = vp[size_t(vs[i])].f / sr;

  for (int f = 0; f < N; f++) {
    double drive;
    if (handOn) {
      drive = hDrive;
    } else {
      drive = dir * bowV;
      if (active) {
        // Without a hand the bow strokes by itself, turning at either end. At Speed 0.5 it travels
        // 0.395 a second, about 2.5 s a stroke. `vel` is smoothed below, so a turn passes through
        // zero instead of jumping.
        sp += dir * travel / sr;
        if (sp >= 1) {
          dir = -1;
          sp = 1;
        } else if (sp <= 0) {
          dir = 1;
          sp = 0;
        }
      }
    }
    vel += cV * (drive - vel);
    gate += cG * ((active ? 1.0 : 0.0) - gate);
    per += cP * (perT - per);
    bR += cB * (bendT - bR);
    vibD += (vibT - vibD) * 0.00005;
    vph += 5.3 / sr;
    if (vph >= 1) vph -= 1;

    // The loop length in frames, shortened by 1.24 to allow for the delay the loop adds elsewhere.
    // The clamp keeps reads inside the 8192-frame lines. `pos` then splits it between the bridge
    // and neck sides.
    double Lp = std::clamp(per / bR * (1 + vibD * std::sin(tau * vph)) - 1.24, 4.0, 8192.0 - 8);
    lb = pos * Lp;
    ln = Lp - lb;
    // Both waves arriving at the bow are read before either line is written, so each side uses the
    // same frame's state.
    double A = br.read(std::max(0.0, lb - 1));
    double a = -neck.read(std::max(0.0, ln - 1));
    brY = (1 - E) * A + E * brY;
    // Less is lost per reflection as the gate closes (0.95 bowed, 0.99 released), so the string
    // rings on after the bow lifts.
    double r = 0.95 + 0.04 * (1 - gate);
    double dv = vel - (a - r * brY);
    const double fb = 0.75 + std::fabs(slope * dv), fb2 = fb * fb;
    // Friction: full grip while |slope * dv| is at most 0.25, then falling with the fourth power.
    // At 1.25 the base is 2 and F is 1/16.
    double F = std::min(1.0, 1 / (fb2 * fb2));
    double qj = gate * dv * F;
    neck.write(qj - r * brY);
    br.write(qj + a);
    lastDv = dv;

    double I = 0.35 * A;
    for (size_t i = 0; i < 4; i++) {
      xe4Svf& s = body[i];
      // One step of each body resonator; `v1` is its band-pass output, and multiplying by `k`
      // gives it unit gain at the centre before the weight `bg`.
      double v3 = A - s.c2;
      double v1 = s.a1 * s.c1 + s.a2 * v3;
      double v2 = s.c2 + s.a2 * s.c1 + s.a3 * v3;
      s.c1 = 2 * v1 - s.c1;
      s.c2 = 2 * v2 - s.c2;
      I += bg[i] * s.k * v1;
    }
    I *= 0.3;

    const double s0 = Sw;
    // The clock accumulates the bend ratio, so a changing bend alters speed without a jump in any
    // voice's phase.
    Sw += bR;
    double J = 0;
    (plain ? squaresPlain : squaresBest)(fsv.data(), nv, s0, bR, sqv.data());
    for (size_t i = 0; i < nv; i++) {
      xe4Voice& x = vp[size_t(vs[i])];
      if (x.g > 0) x.env += (1 - x.env) * cA;
      else x.env -= x.env * cR;
      J += x.vel * x.env * sqv[i];
    }
    mLp += (J - mLp) * tone;
    mHp += (mLp - mHp) * hpC;
    double m = 0.075 * (mLp - mHp);

    // `agc` scales only the bowed signal, bringing its level closer to the machine's before the
    // blend.
    double x = (1 - p.Blend) * m + p.Blend * agc * I;
    bbd.write(x);
    sI2 += I * I;
    sM2 += m * m;

    th += slowR / sr;
    if (th >= 1) th -= 1;
    ph += fastR / sr;
    if (ph >= 1) ph -= 1;
    // The taps sit a third of a cycle apart: their sines by angle addition from one sine and
    // cosine of each oscillator, which turn by a fixed step a frame (set exactly at each quantum).
    const double ss = sT, sc = cT, fs = sF, fcs = cF;
    {
      const double a = sT * cSr + cT * sSr, b = cT * cSr - sT * sSr;
      sT = a, cT = b;
      const double e = sF * cFr + cF * sFr, f2 = cF * cFr - sF * sFr;
      sF = e, cF = f2;
    }
    const double c3 = -0.5, s3 = 0.86602540378443864676;
    const double sl[3] = {ss, ss * c3 + sc * s3, ss * c3 - sc * s3};
    const double fa[3] = {fs, fs * c3 + fcs * s3, fs * c3 - fcs * s3};
    double tk[3];
    // Three modulated taps around 6 ms. At 48000 Hz and full Ens the swing is 144 + 24 frames
    // around 288, so the delay stays between 120 and 456.
    for (int j = 0; j < 3; j++) tk[j] = bbd.read(std::max(0.0, 0.006 * sr + slowD * sl[j] + fastD * fa[j]));
    // The middle tap is common to both sides, while the outer ones differ and give the width.
    // Dividing by 1.6 undoes the sum of the weights.
    wL += wC * ((tk[0] + 0.6 * tk[1]) / 1.6 - wL);
    wR += wC * ((0.6 * tk[1] + tk[2]) / 1.6 - wR);
    L[f] = float(0.8 * std::tanh(1.2 * ((1 - 0.85 * wet) * x + wet * wL)));
    R[f] = float(0.8 * std::tanh(1.2 * ((1 - 0.85 * wet) * x + wet * wR)));

    dvr[ri] = float(dv);
    bor[ri] = float(A);
    ri = (ri + 1) % 4096;
    cyc += 1;
    if (cyc >= per) cyc -= per;
    // Takes at most one snapshot a quantum, when the position in the period reaches `stb`. As
    // `stb` creeps forward between quanta, the shape appears to move in slow motion.
    if (want && std::floor(cyc) == std::floor(stb * per)) {
      capture(lb, ln, pos);
      want = false;
    }
  }

  rmsB += (sI2 / N - rmsB) * 0.02;
  rmsM += (sM2 / N - rmsM) * 0.05;
  // The gain holds below an RMS of 0.002, so silence does not wind it up. An RMS of 0.03 aims for
  // sqrt(0.12 / 0.03) = 2, approached by 1% a quantum.
  if (std::sqrt(rmsB) > 0.002) agc += (std::clamp(std::sqrt(0.12 / std::sqrt(rmsB)), 0.4, 3.0) - agc) * 0.01;
  fill();
  stb += 0.045 * N / 640;
  if (stb >= 1) stb -= 1;
  want = true;
}

void xe4Proc::fill() {
  xe4Out& s = spare;
  const double span = std::min(4000.0, per);
  for (int k = 0; k < 48; k++) {
    // Spreads 48 points over the latest period, oldest first, k = 47 being the newest frame. The
    // double modulo keeps the index positive: ri = 10 with an offset of 366 gives -357, which
    // becomes 3739.
    ptrdiff_t idx = ptrdiff_t(ri) - ptrdiff_t(std::floor((47 - k) / 47.0 * span)) - 1;
    idx = ((idx % 4096) + 4096) % 4096;
    s.path[size_t(k)] = dvr[size_t(idx)];
    s.wave[size_t(k)] = bor[size_t(idx)];
    s.bk[size_t(k)] = float(bbd.read(0.012 * sr * k / 47));
  }
  s.nv = nv;
  // `spare` is reused, so entries from `nv` on may hold earlier voices; only the first `nv` count.
  for (size_t i = 0; i < nv; i++) {
    const xe4Voice& x = vp[size_t(vs[i])];
    s.vs[i] = {x.n, x.env, x.g};
  }
  s.th = th, s.ph = ph, s.sp = sp, s.vel = vel, s.gate = gate, s.dv = lastDv;
  s.str = snap;
  s.lvB = std::sqrt(rmsB);
  s.lvM = std::sqrt(rmsM);
  s.bowN = bowN;
  s.dir = dir;
  // The panel holds the lock only while it copies; when it does, this quantum's record waits in
  // the spare and the next quantum publishes a newer one.
  std::unique_lock<std::mutex> lk(mu, std::try_to_lock);
  if (!lk.owns_lock()) {
    missed.fetch_add(1, std::memory_order_relaxed);  // a counter for tests; orders nothing
    return;
  }
  o = s;
}

// May wait for the lock; the audio side only tries it, so a copy in progress costs it a record and
// never a delay.
xe4Out xe4Proc::copyOut() {
  std::lock_guard<std::mutex> lk(mu);
  return o;
}

}  // namespace keyboards
