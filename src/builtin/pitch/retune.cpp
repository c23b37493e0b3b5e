// The retune's sound: the shared detector reads the voice once per hop, the nearest allowed step
// of the tuning sets a smoothed pitch offset, and pitch-synchronous overlap-add lays two-period
// Hann grains at the corrected period, read at a rate that keeps or moves the formants. The output
// is delayed by a fixed latency so that grains can reach a period ahead. Audio thread.
#include <cmath>
#include <limits>

#include "builtin/pitch/pitch.h"

namespace pitch {

namespace {
// The frequency of step 0. A voice at 440 Hz is log2(440 / 16.3516) = 4.75 octaves above it, which
// analyze() turns into step 57 with 12 divisions.
constexpr double kC0 = 16.351597831287414;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

int64_t xk7Hop(bool low, double sr) {
  return low ? std::max<int64_t>(64, int64_t(std::floor(0.0027 * sr + 0.5)))
             : std::max<int64_t>(128, int64_t(std::floor(0.0053 * sr + 0.5)));
}

// At 48 kHz this gives 1852 + 32 = 1884 samples, about 39 ms, or 926 + 32 = 958, about 20 ms, in
// low mode. The device reports the same figure, so both must keep using this function.
int64_t xk7Latency(bool low, double sr) { return int64_t(std::ceil(2.7 * sr / (low ? 140.0 : 70.0))) + 32; }

// Both detectors are built here so that reset(), which Process calls on a mode change, only
// switches a pointer. NaN in the pitch histories marks a hop without a voice.
xk7Proc::xk7Proc(double sampleRate) : sr(sampleRate) {
  yN = newYin(sr, 70, 1000, 1);
  yL = newYin(sr, 140, 1000, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::fill(hin.begin(), hin.end(), nan);
  std::fill(hout.begin(), hout.end(), nan);
  std::fill(sIn.begin(), sIn.end(), nan);
  std::fill(sOut.begin(), sOut.end(), nan);
  reset(false);
}

// The sample count n runs on across a mode change, and marks, analyses and grain position restart
// relative to it. The output ring is cleared because grains are already summed into it ahead of
// the read point.
void xk7Proc::reset(bool lo) {
  low = lo;
  y = lo ? &yL : &yN;
  const double b = lo ? 140 : 70;
  tmax = sr / b;
  tu = std::round(sr * 0.004);
  L = xk7Latency(lo, sr);
  hop = xk7Hop(lo, sr);
  c = 0, anW = 0, anC = 0, mkW = 0, mkC = 0;
  mkNext = double(n);
  sc = double(n - L);
  off = 0, held = 0, tgt = -1;
  std::fill(out.begin(), out.end(), 0.f);
}

// Marks are scanned from the newest back and their positions only grow, so the scan can stop two
// longest periods before x. With no marks the result is unvoiced, at x itself, with the default
// period tu.
xk7Proc::near xk7Proc::nearest(double x) const {
  double best = std::numeric_limits<double>::infinity();
  near r{false, x, tu};
  for (int k = 0; k < mkC; k++) {
    const xk7Mk& m = mk[size_t((mkW - 1 - k + 512) % 256)];
    if (std::fabs(m.pos - x) < best) best = std::fabs(m.pos - x), r = {m.voiced, m.pos, m.T};
    if (m.pos < x - 2 * tmax) break;
  }
  return r;
}

void xk7Proc::analyze() {
  const int64_t F = int64_t(y->fr.size());
  for (int64_t k = 0; k < F; k++) {
    const int64_t i = at(n - F + 1 + k);
    y->fr[size_t(k)] = (in[size_t(i)] + in[size_t(kRing + i)]) * 0.5f;
  }
  const yinRes r = y->run();
  const bool voiced = r.f > 0 && r.c > 0.6 && r.rms > 0.003;
  const double dt = double(hop) / sr, decay = std::exp(-dt / 0.05);
  double ratio = 1, period = tu;
  float pin = std::numeric_limits<float>::quiet_NaN(), pout = pin;
  int64_t shown = -1;
  if (voiced) {
    const int64_t g = std::max<int64_t>(1, std::min<int64_t>(p.edo, 53));
    const double x = double(g) * std::log2(r.f / kC0);
    auto state = [&](int64_t i) { return p.st[size_t((((i - p.key) % g) + g) % g)]; };
    const int64_t fx = int64_t(std::floor(x));
    int64_t z = -1;
    double h = std::numeric_limits<double>::infinity();
    bool any = false;
    // An octave to each side reaches all steps of the scale, so nothing is found only when all are
    // left out. The strict comparison gives a tie to the lower step.
    for (int64_t i = fx - g; i <= fx + g + 1; i++)
      if (state(i) != 0 && std::fabs(double(i) - x) < h) h = std::fabs(double(i) - x), z = i, any = true;
    if (!any) {
      off *= decay;
      tgt = -1;
    } else {
      // The old target is kept until another step is nearer by 0.2 of a step, which stops flutter
      // between two. With neighbours 57 and 58, a voice rising from 57 changes target at 57.6, not
      // 57.5.
      if (tgt >= 0 && state(tgt) != 0 && std::fabs(x - double(tgt)) < h + 0.2) z = tgt;
      held = z == tgt ? held + dt : 0;
      tgt = z;
      double l = state(z) == 2 ? 0 : double(z) - x;
      l = std::clamp(l, -3.0 * double(g) / 12, 3.0 * double(g) / 12);
      // Humanize slows the pull on held notes: nothing is added for the first 0.12 s, the full
      // amount from 0.42 s. At human 0.5 and 0.27 s held, 0.5 * 0.6 * 0.5 adds 0.15 s.
      const double m = p.tau + p.human * 0.6 * std::clamp((held - 0.12) / 0.3, 0.0, 1.0);
      if (m < 0.0001) off = l;
      else off += (l - off) * (1 - std::exp(-dt / m));
      shown = z;
    }
    ratio = std::exp2(off / double(g));
    period = std::min(tmax, sr / r.f);
    pout = float(x + off);
    pin = float(x);
  } else {
    off *= decay;
    held = 0;
    tgt = -1;
  }
  // The result is dated at the centre of its frame, not at its end, so marks and grains look it up
  // by the time it describes.
  an[size_t(anW)] = {double(n) - double(F) * 0.5, ratio, period, voiced};
  anW = (anW + 1) % 128;
  anC = std::min(128, anC + 1);
  hin[size_t(hw)] = pin;
  hout[size_t(hw)] = pout;
  htg[size_t(hw)] = int16_t(std::clamp<int64_t>(shown, -1, 32767));
  hw = (hw + 1) % 1024;
}

// Lays one grain centred on sc and moves sc on by one corrected period. The pitch comes from the
// spacing alone; with keep at 1 the rate rr is 1 and the waveform inside the grain is unchanged,
// with keep at 0 it is read at the full ratio.
void xk7Proc::grain(int64_t count) {
  const double s = sc;
  double ratio = 1;
  bool aVoiced = false;
  for (int k = 0; k < anC; k++) {
    const xk7An& a = an[size_t((anW - 1 - k + 256) % 128)];
    if (a.t <= s) {
      ratio = a.ratio, aVoiced = a.voiced;
      break;
    }
  }
  const near m = nearest(s);
  if (!m.voiced || !aVoiced) ratio = 1;
  const double T = m.T, q = m.pos;
  const double rr = std::pow(ratio, 1 - p.keep);
  // Samples before count have already been played and cleared; adding to them would leave remains
  // for the ring's next lap.
  const int64_t j0 = std::max(int64_t(std::ceil(s - T)), count), j1 = int64_t(std::floor(s + T));
  for (int64_t j = j0; j <= j1; j++) {
    const double w = 0.5 + 0.5 * std::cos(kPi * (double(j) - s) / T);
    // Stopping at n - 1 keeps the second interpolation point, one sample later, within what has
    // been written.
    const double u = std::min(double(n - 1), q + (double(j) - s) * rr);
    const double fu = std::floor(u);
    const int64_t i0 = at(int64_t(fu)), i1 = at(int64_t(fu) + 1), o = at(j);
    // Grains T / ratio apart overlap about ratio times as densely as grains T apart, so the gain
    // is divided by ratio to hold the level.
    const float gain = float(w / ratio), fr = float(u - fu);
    for (int64_t ch = 0; ch < 2; ch++) {
      const float a = in[size_t(ch * kRing + i0)], b = in[size_t(ch * kRing + i1)];
      out[size_t(ch * kRing + o)] += gain * (a + (b - a) * fr);
    }
  }
  // The step of at least one sample guarantees that the loop in Process ends.
  sc = s + std::max(1.0, T / ratio);
}

void xk7Proc::Process(std::span<const wa::Port> ins, std::span<const wa::Port> outs, double) {
  if (outs.empty() || outs[0].n == 0) return;
  const wa::Port& o = outs[0];
  const wa::Port* ip = ins.empty() || ins[0].n == 0 ? nullptr : &ins[0];
  if (p.edo == 0) {
    if (!ip) return;
    for (int i = 0; i < o.n; i++) std::copy_n(ip->ch[std::min(i, ip->n - 1)], wa::Quantum, o.ch[i]);
    return;
  }
  if (p.low != low) reset(p.low);
  for (int i = 0; i < wa::Quantum; i++) {
    const float a = ip ? ip->ch[0][i] : 0.f;
    const float b = ip && ip->n > 1 ? ip->ch[1][i] : a;
    const int64_t w = at(n);
    in[size_t(w)] = a;
    in[size_t(kRing + w)] = b;
    if (++c >= hop) {
      c = 0;
      analyze();
    }
    if (anC > 0) {
      const double e = an[size_t((anW + 127) % 128)].t;
      // Marks are placed only up to the time of the newest analysis, each one period after the
      // last, using the newest analysis that is not later than the mark.
      while (e >= mkNext) {
        bool v = false;
        double T = tu;
        for (int k = 0; k < anC; k++) {
          const xk7An& q = an[size_t((anW - 1 - k + 256) % 128)];
          if (q.t <= mkNext) {
            v = q.voiced, T = q.T;
            break;
          }
        }
        if (!v) T = tu;
        mk[size_t(mkW)] = {mkNext, T, v};
        mkW = (mkW + 1) % 256;
        mkC = std::min(256, mkC + 1);
        mkNext += T;
      }
    }
    // A grain reaches back at most tmax from its centre, so after the loop below no later grain
    // can still add to sample op.
    const int64_t op = n - L;
    while (double(op) + 1 >= sc - tmax) grain(op);
    const int64_t k = at(op);
    const float l = out[size_t(k)], r = out[size_t(kRing + k)];
    out[size_t(k)] = 0, out[size_t(kRing + k)] = 0;
    // When switched off, the undelayed input goes out while the engine keeps running, which
    // matches the zero latency the device reports then.
    o.ch[0][i] = p.on ? l : a;
    if (o.n > 1) o.ch[1][i] = p.on ? r : b;
    n++;
  }
  // The audio thread tries the lock once and never waits. If the panel holds it, want stays set
  // and the next call tries again.
  if (want.load(std::memory_order_acquire)) {
    bool free = false;
    // acquire: the panel's last read of the snapshot happens before this copy overwrites it.
    if (mu.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      std::copy(hin.begin(), hin.end(), sIn.begin());
      std::copy(hout.begin(), hout.end(), sOut.begin());
      std::copy(htg.begin(), htg.end(), sTg.begin());
      sW = hw;
      want.store(false, std::memory_order_relaxed);
      // release: the copy is complete before the panel can take the lock.
      mu.store(false, std::memory_order_release);
    }
  }
}

}  // namespace pitch
