// The SID in its two revisions: three voices with envelopes, the filter, four-times oversampling
// and the decimator; the envelope fit to a volume table and the panel's curve and shape.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "builtin/chip/models.h"

namespace chip {

namespace {

// Synthesises three SID voices and their filter at four times the output rate and filters the
// result down. drive and global turn notes into register writes, and write decodes these into
// voice and filter state. run produces oversamples up to a given time, so a later write is heard
// only from there on, and read completes the block and decimates it. begin has to open each block,
// because it rewinds the buffer index and its time origin. The free functions at the end fit an
// envelope to a volume table and draw curves and shapes with the same waveform and envelope steps.
const int ratePer[16] = {9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251};
// Milliseconds for the whole rise. They go with the cycle counts above: 255 steps of 9 cycles take
// about 2.2 ms, listed as 2.
const double attackMs[16] = {2, 8, 16, 24, 38, 56, 68, 80, 100, 250, 500, 800, 1000, 3000, 5000, 8000};
const double decayMs[16] = {6, 24, 48, 72, 114, 168, 204, 240, 300, 750, 1500, 2400, 3000, 9000, 15000, 24000};

// The number of rate periods per downward step. It grows as the level falls, which bends the
// linear countdown into an approximately exponential one.
int expPeriod(int env) {
  if (env >= 1 && env <= 6) return 30;
  if (env >= 7 && env <= 14) return 16;
  if (env >= 15 && env <= 26) return 8;
  if (env >= 27 && env <= 54) return 4;
  if (env >= 55 && env <= 93) return 2;
  return 1;
}

}  // namespace

// Phase acc is 24 bits wide. st is 0 for attack, 1 for decay and sustain, 2 for release. rc counts
// cycles, ec counts rate periods against ep. hz freezes the envelope at zero until the gate next
// rises, so a finished voice does not wrap round to 255.
struct xnSidV {
  int64_t acc = 0, freq = 0, pw = 0, ctl = 0, lfsr = 0x7FFFF8;
  bool msbr = false;
  int env = 0, st = 2, rc = 0, ec = 0, ep = 1;
  bool hz = true;
  int a = 0, d = 0, s = 0, r = 0;
};

namespace {

// The waveform and envelope steps, inlined into the oversampling loop.
[[gnu::always_inline]] inline int64_t sidWave(int64_t ctl, int64_t acc, int64_t pw, int64_t srcAcc, int64_t lfsr, bool m6) {
  if (ctl < 16) return 0;
  // Starts with all bits set because selected waveforms are combined by AND.
  int64_t t = 4095;
  int n = 0;
  if (ctl & 0x10) {
    n++;
    int64_t x = acc;
    // The triangle folds the upper half of the phase back by inverting it. With the ring bit set,
    // the source voice's top bit takes part in that choice, so the source flips the triangle.
    // Without it, phase 0x400000 gives 2048, and both 0x7FFFFF and 0x800000 give the peak 4095.
    bool inv = ((acc >> 23) & 1) ^ (((ctl >> 2) & 1) & ((srcAcc >> 23) & 1));
    if (inv) x = ~x;
    t = (x >> 11) & 0xFFF;
  }
  if (ctl & 0x20) n++, t = (acc >> 12) & t;
  if (ctl & 0x40) n++, t = ((ctl & 8) || (acc >> 12) >= pw) ? (t & 0xFFF) : 0;
  if (ctl & 0x80) {
    n++;
    // Eight scattered register bits become the top eight of the sample; its low four bits stay
    // zero.
    int64_t nz = (((lfsr >> 22) & 1) << 11) | (((lfsr >> 20) & 1) << 10) | (((lfsr >> 16) & 1) << 9) |
                 (((lfsr >> 13) & 1) << 8) | (((lfsr >> 11) & 1) << 7) | (((lfsr >> 7) & 1) << 6) |
                 (((lfsr >> 4) & 1) << 5) | (((lfsr >> 2) & 1) << 4);
    t &= nz;
  }
  // When waveforms are combined on the 6581, a bit survives only next to another set bit: 0110
  // stays as it is, 0101 becomes 0.
  if (m6 && n >= 2) t = t & ((t >> 1) | (t << 1));
  return t & 0xFFF;
}

// Advances the envelope by n cycles but takes at most one step per call, so n should not exceed
// the shortest period, 9. At 48000 Hz gen passes 5 or 6, and xnSidCurve passes 8.
[[gnu::always_inline]] inline void sidEnv(xnSidV& v, int n) {
  if (v.hz) return;
  int p = ratePer[v.st == 0 ? v.a : v.st == 1 ? v.d : v.r];
  int c = v.rc + n;
  bool reached = false;
  // A step needs the counter to cross the period from below. If a faster rate is chosen while the
  // counter is already past the new period, it must first run up to 0x8000 and wrap before the
  // next step comes.
  if (v.rc < p && c >= p) {
    reached = true;
    v.rc = c - p;
  } else if (c < 0x8000) {
    v.rc = c;
  } else if (c - 0x8000 >= p) {
    reached = true;
    v.rc = c - p - 0x8000;
  } else {
    v.rc = c - 0x8000;
  }
  if (!reached) return;
  if (v.st == 0) {
    v.ec = 0;
    int was = v.env;
    v.env = (v.env + 1) & 0xFF;
    // The rise from 254 to 255 ends the attack, and the next step already uses the decay rate.
    if (was == 254) v.st = 1;
  } else {
    v.ec++;
    if (v.ec >= v.ep) {
      v.ec = 0;
      // Sustain holds only at exact equality, with s scaled to the 8-bit range (15 becomes 255). A
      // level below it goes on falling to zero.
      if (!(v.st == 1 && v.env == v.s * 17)) v.env = (v.env - 1) & 0xFF;
      if (v.env == 0) v.hz = true;
    }
  }
  // The period is refreshed only after a step, from the level just reached.
  v.ep = expPeriod(v.env);
}

}  // namespace

// An ordinary function around the inlined step, used where speed matters less, as in extra and
// xnSidShape.
int64_t xnSidWave(int64_t ctl, int64_t acc, int64_t pw, int64_t srcAcc, int64_t lfsr, bool m6) {
  return sidWave(ctl, acc, pw, srcAcc, lfsr, m6);
}

void xnSidEnv(xnSidV& v, int n) { sidEnv(v, n); }

// Builds a low-pass from a sinc under a Blackman window; fc is a fraction of the sampling rate.
// The taps are divided by their sum so a steady signal passes unchanged. n must be at least 2, as
// n - 1 is a divisor. The special case for the middle tap is needed only for odd n.
std::vector<double> xnFirLP(int n, double fc) {
  std::vector<double> h(static_cast<size_t>(n), 0.0);
  double sum = 0;
  for (int i = 0; i < n; i++) {
    double e = i - (n - 1) / 2.0;
    double s = std::fabs(e) > 1e-9 ? std::sin(2 * M_PI * fc * e) / (M_PI * e) : 2 * fc;
    double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / (n - 1)) + 0.08 * std::cos(4 * M_PI * i / (n - 1));
    h[size_t(i)] = s * w;
    sum += h[size_t(i)];
  }
  for (auto& x : h) x /= sum;
  return h;
}

namespace {

class xnSID final : public xnChip {
 public:
  xnSID(int model_, double sr_) : sr(sr_), osr(4 * sr_), model(model_), m6(model_ == 6581) {
    dcyc = clock / osr;
    // Room for 4 x 4098 oversamples, matching the limit in read.
    ob.assign(16392, 0);
    zero = m6 ? 896 : 2048;
    vdc = m6 ? 522240 : 0;
    mdc = m6 ? -0.11 : 0;
    auto hv = xnFirLP(96, std::min(20000.0, 0.45 * sr) / osr);
    // The window's cosines leave the two halves a rounding apart: the decimator uses one half.
    for (size_t j = 0; j < 48; j++) h[j] = h[95 - j] = hv[j];
    // No register byte equals -1, so the first wc to each address always gets through.
    sh.fill(-1);
    ad.Sr = 240;
    key = m6 ? "6581" : "8580";
    coef();
    chipsMade.fetch_add(1, std::memory_order_relaxed);
  }

  // Derives the filter coefficients from cutoff and resonance, so it must follow each change of fc
  // or res. The upper limit keeps the tangent away from its pole at half the oversampling rate. k
  // is the damping: 1.414 at resonance 0, about 0.586 at 15 on the 8580.
  void coef() {
    double f = xnSidF0(model, double(fc));
    f = std::max(30.0, f);
    f = std::min(f, 0.45 * osr);
    double g = std::tan(M_PI * f / osr);
    k = 1 / (0.707 + res * (m6 ? 0.8 : 1.0) / 15);
    a1 = 1 / (1 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
  }

  // Oversamples up to index `to` of `ob`. The voices and the filter run on local copies, so the
  // stores into `ob` cannot make the compiler reload them every step.
  template <bool M6>
  void gen(int to) {
    xnSidV v[3];
    std::copy(vs, vs + 3, v);
    double c1 = ic1, c2 = ic2, cy = cyc;
    const double A1 = a1, A2 = a2, A3 = a3, K = k, dc = dcyc, VOL = vol, MDC = mdc;
    const int64_t VDC = vdc, Z = zero;
    const int fl = filt, md = mode;
    double* out = ob.data();
    int i = si;
    // One oversample of the three voices: the filter's input and the direct sum.
    auto voices = [&]() __attribute__((always_inline)) {
      // Whole cycles are used now and the fraction is carried over. At 48000 Hz one oversample
      // lasts about 5.33 cycles, so the steps run 5, 5, 5, 6 and no time is lost.
      double c = dc + cy;
      int b = int(c);
      cy = c - b;
      for (auto& x : v) {
        if (x.ctl & 8) {
          x.acc = 0;
          x.msbr = false;
          continue;
        }
        int64_t n = x.acc + int64_t(b) * x.freq;
        x.msbr = ((n >> 23) & 1) && !((x.acc >> 23) & 1);
        int64_t old = x.acc;
        x.acc = n & 0xFFFFFF;
        // The noise register shifts when phase bit 19 goes from 0 to 1, so the noise follows the
        // voice's frequency.
        if (!((old >> 19) & 1) && ((n >> 19) & 1)) {
          int64_t l = x.lfsr;
          x.lfsr = ((l << 1) & 0x7FFFFF) | (((l >> 17) ^ (l >> 22)) & 1);
        }
      }
      // Sync needs its own loop after all three phases have moved, otherwise a voice could see its
      // source before the source has advanced. Voice 0 follows 2, 1 follows 0 and 2 follows 1.
      for (int n = 0; n < 3; n++) {
        xnSidV& x = v[n];
        const xnSidV& s = v[(n + 2) % 3];
        // Restarts the voice at the phase it would have reached since its source wrapped, not at
        // zero. A source 3000 past the wrap at frequency 1000 means 3 cycles, so the phase becomes
        // 3 times the voice's own frequency. The zero test protects the division.
        if ((x.ctl & 2) && s.msbr && s.freq != 0) x.acc = (((s.acc & 0x7FFFFF) / s.freq) * x.freq) & 0xFFFFFF;
      }
      double in = 0, direct = 0;
      for (int n = 0; n < 3; n++) {
        xnSidV& x = v[n];
        sidEnv(x, b);
        // At level 0 the waveform carries nothing: only the voice's DC term is left.
        int64_t w = x.env ? sidWave(x.ctl, x.acc, x.pw, v[(n + 2) % 3].acc, x.lfsr, M6) : Z;
        double y = double(VDC + (w - Z) * x.env) * (1 / 522240.0);
        // Each of the low three bits sends one voice into the filter. Mode bit 7 silences the
        // third voice only on the direct path; routed to the filter it would still be heard.
        if (fl & (1 << n))
          in += y;
        else if (!(n == 2 && (md & 0x80)))
          direct += y;
      }
      return std::pair<double, double>{in, direct};
    };
    if constexpr (M6) {
      // On the 6581 the voices run a few oversamples ahead of the filter, their sums waiting in
      // a small ring: its filter is a long chain of dependent steps (two divisions), and a step
      // of it that waits on the same oversample's voices holds everything behind it up.
      constexpr int ahead = 16, ring = 2 * ahead - 1;
      double fin[2 * ahead], fdir[2 * ahead];
      auto voices6 = [&]() __attribute__((always_inline)) {
        auto [in, direct] = voices();
        // Soft limiting of the filter input: 2.5 comes out as about 1.92, while small values pass
        // almost unchanged.
        return std::pair<double, double>{in / (1 + 0.12 * std::fabs(in)), direct};
      };
      auto filter = [&](int k) __attribute__((always_inline)) {
        const double in = fin[k & ring];
        // One step of a state-variable filter: c1 and c2 are its two memories, v1 the band-pass
        // and v2 the low-pass output. The mode bits add low, band and high-pass together, so
        // several may be on at once.
        double v3 = in - c2;
        double v1 = A1 * c1 + A2 * v3;
        double v2 = c2 + A2 * c1 + A3 * v3;
        c1 = 2 * v1 - c1;
        c2 = 2 * v2 - c2;
        c1 = c1 / (1 + 0.06 * std::fabs(c1));
        double fo = 0;
        if (md & 0x10) fo += v2;
        if (md & 0x20) fo += v1;
        if (md & 0x40) fo += in - K * v1 - v2;
        out[k] = VOL * (MDC + fdir[k & ring] + fo) * (1 / 45.0);
      };
      // Fills the ring before the filter starts. The limit at to keeps a short request from
      // running the voices too far.
      for (int k = si; k < std::min(to, si + ahead); k++) std::tie(fin[k & ring], fdir[k & ring]) = voices6();
      for (; i + ahead < to; i++) {
        // Slot i + 16 is written before slot i is read, which is no conflict in a ring of 32.
        std::tie(fin[(i + ahead) & ring], fdir[(i + ahead) & ring]) = voices6();
        filter(i);
      }
      // The voices have already reached to; only the waiting sums are left to filter. Voices and
      // filter thus end at the same oversample, and the state saved below is consistent.
      for (; i < to; i++) filter(i);
    } else {
      // The 8580's filter has no divisions: its chain is short, and running ahead cost more.
      for (; i < to; i++) {
        auto [in, direct] = voices();
        double v3 = in - c2;
        double v1 = A1 * c1 + A2 * v3;
        double v2 = c2 + A2 * c1 + A3 * v3;
        c1 = 2 * v1 - c1;
        c2 = 2 * v2 - c2;
        double fo = 0;
        if (md & 0x10) fo += v2;
        if (md & 0x20) fo += v1;
        if (md & 0x40) fo += in - K * v1 - v2;
        out[i] = VOL * (MDC + direct + fo) * (1 / 45.0);
      }
    }
    si = i;
    std::copy(v, v + 3, vs);
    ic1 = c1, ic2 = c2, cyc = cy;
  }
  void gen(int to) {
    // Makes it harmless to ask again for a range that run has already produced.
    if (si >= to) return;
    if (m6)
      gen<true>(to);
    else
      gen<false>(to);
  }

  xnADSR* adsr() override { return &ad; }
  void begin() override {
    t0 = cur;
    si = 0;
  }
  double clockHz() const override { return clock; }
  double curT() const override { return cur; }
  bool isStereo() const override { return false; }
  void setWaveDirty() override {}
  void run(double t) override {
    t = std::max(t, cur);
    // The small addition stops rounding from dropping an oversample that ends exactly at t. The
    // limit keeps gen inside the buffer.
    int n = int(std::min<double>(std::floor((t - t0) / dcyc + 1e-6), double(ob.size())));
    gen(n);
    cur = t;
  }
  void read(double* L, double* R, int n) override {
    n = std::clamp(n, 0, 4098);
    // Produces whatever the calls to run have not yet covered.
    gen(4 * n);
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < 4; j++) {
        rp = (rp + 1) % 96;
        // Each value is stored twice, 96 apart, so the latest 96 are always contiguous from rp + 1
        // and the loop below needs no wrap.
        ring[size_t(rp)] = ring[size_t(rp + 96)] = ob[size_t(4 * i + j)];
      }
      // The taps are symmetric (h[j] = h[95 - j]): 48 products of pair sums, in four partial sums
      // so the loop vectorises.
      const double* x = ring.data() + rp + 1;
      // These sums hide the filter coefficients of the same names inside this loop.
      double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      for (int j = 0; j < 48; j += 4) {
        a0 += h[size_t(j)] * (x[j] + x[95 - j]);
        a1 += h[size_t(j + 1)] * (x[j + 1] + x[94 - j]);
        a2 += h[size_t(j + 2)] * (x[j + 2] + x[93 - j]);
        a3 += h[size_t(j + 3)] * (x[j + 3] + x[92 - j]);
      }
      L[i] = R[i] = (a0 + a1) + (a2 + a3);
    }
  }
  // Accepts 25 registers from 0xD400, seven for each voice and then four shared ones; other
  // addresses are ignored. Values are cut to a byte.
  void write(int64_t addr, int64_t value) override {
    int64_t o = addr - 0xD400;
    if (o < 0 || o > 24) return;
    int64_t v = value & 255;
    regs[size_t(o)] = v;
    if (o < 21) {
      xnSidV& x = vs[o / 7];
      switch (o % 7) {
        case 0:
          x.freq = (x.freq & 0xFF00) | v;
          break;
        case 1:
          x.freq = (v << 8) | (x.freq & 0xFF);
          break;
        case 2:
          x.pw = (x.pw & 0xF00) | v;
          break;
        case 3:
          x.pw = ((v & 15) << 8) | (x.pw & 0xFF);
          break;
        case 4: {
          bool was = x.ctl & 1, now = v & 1;
          x.ctl = v;
          // Only a rising gate starts the attack, and it climbs from the current level instead of
          // from zero. Writing the same gate again changes nothing.
          if (!was && now) x.st = 0, x.hz = false;
          if (was && !now) x.st = 2;
          break;
        }
        case 5:
          x.a = int(v >> 4), x.d = int(v & 15);
          break;
        default:
          x.s = int(v >> 4), x.r = int(v & 15);
      }
    } else if (o == 21) {
      // The 11-bit cutoff is split over two registers, three low bits here and eight high bits in
      // the next.
      fc = (fc & 0x7F8) | (v & 7);
      coef();
    } else if (o == 22) {
      fc = (v << 3) | (fc & 7);
      coef();
    } else if (o == 23) {
      res = int(v >> 4), filt = int(v & 15);
      coef();
    } else {
      mode = int(v & 0xF0), vol = int(v & 15);
    }
  }
  // Skips a write that would not change the register. sh remembers what was last sent, so code
  // that calls write directly bypasses this memory.
  void wc(int64_t addr, int64_t value) {
    int64_t& s = sh[size_t(addr & 127)];
    if (s == value) return;
    s = value;
    write(addr, value);
  }
  void wf(int64_t addr, int64_t value) {
    sh[size_t(addr & 127)] = value;
    write(addr, value);
  }
  void global(const xnPatch& p, std::string_view kind) override {
    double tone = std::isfinite(p.Tone) ? std::clamp(p.Tone, 0.0, 1.0) : 0.45;
    int c = int(std::floor(2047 * tone + 0.5));
    bool r = kind == "ring" || kind == "sync";
    // A tone of 0.45 gives cutoff 921, sent as 1 here and 115 in the next register (115 x 8 + 1).
    wc(0xD415, c & 7);
    wc(0xD416, c >> 3);
    // 167 filters all three voices and 161 only the first, both with resonance 10. From 0.99
    // upwards nothing is routed to the filter.
    wc(0xD417, tone >= 0.99 ? 0 : r ? 161 : 167);
    // For ring and sync the third voice serves as modulator, so bit 7 keeps it out of the direct
    // sum. The rest is volume 15, plus low-pass when the filter is in use.
    wc(0xD418, (r ? 128 : 0) | (tone < 0.99 ? 31 : 15));
  }
  static int64_t waveBits(std::string_view kind, int64_t l2) {
    static const int saw[4] = {0x20, 0x30, 0x60, 0x70}, tri[4] = {0x10, 0x50, 0x30, 0x70},
                     nz[4] = {0x80, 0x40, 0x20, 0x10};
    int i = int(l2 & 3);
    if (kind == "saw") return saw[i];
    if (kind == "tri") return tri[i];
    if (kind == "noise") return nz[i];
    if (kind == "pulse") return 0x40;
    if (kind == "ring") return 0x14;
    return 0x22;
  }
  xnTune drive(int ch, std::string_view kind, const xnSt& st0, bool trig, const xnPatch&) override {
    xnSt st = cleanSt(st0);
    xnTune tune = xnTuneOf(key, kind, st.pit, 0, false, st.m);
    if (ch < 0 || ch > 2) return tune;
    int64_t bits = waveBits(kind, st.l2);
    int64_t P = tune.P, f = P;
    int64_t base = 0xD400 + 7 * ch;
    if (kind == "ring" || kind == "sync") {
      // The second oscillator's ratio rises in quarters: selector 4 doubles the frequency. For
      // ring the third voice takes this value. For sync it keeps the note's pitch, and the first
      // voice runs at the faster rate while being restarted by it.
      int64_t m = rndClamp(double(P) * (1 + 0.25 * double(st.l2)), 0, 65535);
      if (kind == "ring") {
        wc(0xD40E, m & 255), wc(0xD40F, m >> 8), wc(0xD412, 0x10);
      } else {
        wc(0xD40E, P & 255), wc(0xD40F, P >> 8), wc(0xD412, 0x20);
        f = m;
      }
    }
    wc(base, f & 255);
    wc(base + 1, f >> 8);
    // Selectors 0 to 15 give widths from 128 to 3968 out of 4096, which avoids both silent
    // extremes.
    int64_t pw = kind == "pulse" ? st.l2 * 256 + 128 : 2048;
    wc(base + 2, pw & 255);
    wc(base + 3, pw >> 8);
    // The envelope rates go in before the gate. The forced write clears the gate bit, so the wc
    // that follows makes a rising edge; without it, a note after a held note would not start a new
    // attack.
    if (trig) {
      wf(base + 5, ad.Ad & 255);
      wf(base + 6, ad.Sr & 255);
      wf(base + 4, bits);
    }
    wc(base + 4, bits | (st.gate ? 1 : 0));
    return tune;
  }
  void mute(int ch) override {
    if (ch < 0 || ch > 2) return;
    int64_t a = 0xD404 + 7 * ch;
    int64_t s = sh[size_t(a & 127)];
    // Clears only the gate and leaves the waveform bits, so the release stays audible. A register
    // never written counts as 0.
    wc(a, (s < 0 ? 0 : s) & ~int64_t(1));
  }
  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 3) buf.resize(3);
    for (int n = 0; n < 3; n++)
      buf[size_t(n)] = {vs[n].freq, vs[n].env >> 4, clock * double(vs[n].freq) / 16777216.0, 0, vs[n].env};
    return {buf.data(), 3};
  }
  // Also refreshes registers 27 and 28, the third voice's output and envelope. write cannot reach
  // these two, so they are only as recent as the last call here.
  xnExtra extra() override {
    const xnSidV& v = vs[2];
    regs[27] = xnSidWave(v.ctl, v.acc, v.pw, vs[1].acc, v.lfsr, m6) >> 4;
    regs[28] = v.env;
    return {vs[0].lfsr, 23, true};
  }
  std::span<const int64_t> regList() const override { return regs; }

  double sr, clock = 1022727, osr, dcyc, cyc = 0, cur = 0, t0 = 0;
  int si = 0;
  std::vector<double> ob;
  std::array<int64_t, 29> regs{};
  std::array<int64_t, 128> sh;
  xnSidV vs[3];
  int64_t fc = 0;
  int res = 0, filt = 0, mode = 0, vol = 0;
  double ic1 = 0, ic2 = 0;
  int model;
  bool m6;
  int64_t zero, vdc;
  double mdc;
  std::array<double, 96> h{};
  std::array<double, 192> ring{};
  int rp = 0;
  xnADSR ad;
  double k = 0, a1 = 0, a2 = 0, a3 = 0;
  std::string_view key;
};

// Compares by ratio, not by difference: 4.5 ms picks 8 over 2 from the attack table, although 2 is
// nearer in milliseconds. Input below 1 or not finite counts as 1, which keeps the logarithm
// finite.
int nearestMs(const double* table, double ms) {
  int best = 0;
  double be = 1e300;
  double m = std::max(1.0, std::isfinite(ms) ? ms : 1.0);
  for (int i = 0; i < 16; i++) {
    double e = std::fabs(std::log(table[i] / m));
    if (e < be) be = e, best = i;
  }
  return best;
}

// Guards both the pointer and the contents of curveCache.
std::mutex curveMu;
std::map<std::tuple<int64_t, int64_t, int64_t, int>, std::vector<double>>* curveCache = nullptr;

}  // namespace

// Takes the peak of the first 12 cells as the end of the attack, the loop cell as sustain, and the
// first cell at or below it as the end of the decay. The default volume table at rate 60 has its
// peak at cell 0 and reaches 6 at cell 14, so A = 0 and S = 6. The estimated decay of 560 ms picks
// 750, so D and R are 9.
xnADSR xnFitADSR(const xnT& T, double rate) {
  if (!(rate >= 12)) rate = 12;
  if (rate > 240) rate = 240;
  const xnTable& V = T.Vol;
  int n = int(std::clamp<int64_t>(V.Len, 1, 32));
  auto D = [&](int i) { return double(std::clamp<int64_t>(V.D[size_t(i)], -1000000, 1000000)); };
  int a = 0;
  double b = D(0);
  for (int i = 1; i < std::min(n, 12); i++)
    if (D(i) > b) b = D(i), a = i;
  double c = D(int(std::clamp<int64_t>(V.Loop, 0, n - 1)));
  xnADSR r;
  r.S = int64_t(std::clamp(std::floor(0.5 + 15 * c / std::max(b, 1.0)), 0.0, 15.0));
  r.A = a == 0 ? 0 : nearestMs(attackMs, a * 1000 / rate);
  int i = n - 1;
  for (int j = a; j < n - 1; j++)
    if (D(j) <= c) {
      i = j;
      break;
    }
  r.D = i == a ? 0 : nearestMs(decayMs, (1.2 + 3.0 * double(r.S) / 15) * (i - a) * 1000 / rate);
  // A sustained note gets a release of at least 4, however short the decay; with no sustain the
  // release follows the decay.
  r.R = (r.S != 0 && r.D < 4) ? 4 : r.D;
  r.Ad = r.A * 16 + r.D;
  r.Sr = r.S * 16 + r.R;
  return r;
}

// Simulates one attack and decay with the gate held, giving one level from 0 to 15 per frame. The
// cache key uses the packed Ad and Sr but the simulation uses the four separate values, so both
// must agree, as xnFitADSR leaves them.
std::vector<double> xnSidCurve(const xnADSR& a, int count, double rate) {
  if (!(rate >= 1) || !std::isfinite(rate)) rate = 60;
  count = std::clamp(count, 0, 4096);
  auto key = std::make_tuple(a.Ad, a.Sr, int64_t(rate), count);
  std::lock_guard<std::mutex> g(curveMu);
  if (!curveCache) curveCache = new std::map<std::tuple<int64_t, int64_t, int64_t, int>, std::vector<double>>();
  if (auto it = curveCache->find(key); it != curveCache->end()) return it->second;
  xnSidV v;
  v.env = 0, v.ep = 1, v.st = 0, v.hz = false;
  v.a = int(a.A & 15), v.d = int(a.D & 15), v.s = int(a.S & 15), v.r = int(a.R & 15);
  std::vector<double> out;
  double acc = 0;
  for (int f = 0; f < count; f++) {
    acc += 1022727 / rate;
    // Runs in steps of 8 cycles and keeps the remainder for the next frame, so the frames stay in
    // time with the clock.
    while (acc >= 8) {
      xnSidEnv(v, 8);
      acc -= 8;
    }
    out.push_back(v.env / 17.0);
  }
  (*curveCache)[key] = out;
  return out;
}

std::vector<double> xnSidShape(std::string_view kind, int64_t l2, int model, int count) {
  (void)model;  // the panel draws every SID picture as the 6581 combines its waveforms
  static const int saw[4] = {0x20, 0x30, 0x60, 0x70}, tri[4] = {0x10, 0x50, 0x30, 0x70}, nz[4] = {0x80, 0x40, 0x20, 0x10};
  int i = int(l2 & 3);
  int64_t bits = kind == "saw" ? saw[i] : kind == "tri" ? tri[i] : kind == "noise" ? nz[i] : kind == "pulse" ? 0x40 : kind == "ring" ? 0x14 : 0x22;
  int64_t pw = kind == "pulse" ? l2 * 256 + 128 : 2048;
  double c = 1 + 0.25 * double(l2);
  int64_t reg = 8388600;
  std::vector<double> out;
  for (int k = 0; k < count; k++) {
    double e = double(k) / count;
    // The phase of the faster oscillator within the period, starting again at zero for each
    // picture. Sync draws this phase itself, while ring uses it only as the source that flips the
    // triangle.
    double frac = e * c - std::floor(e * c);
    int64_t phase = kind == "sync" ? int64_t(std::floor(frac * 16777216)) : int64_t(std::floor(e * 16777216));
    int64_t src = kind == "ring" ? int64_t(std::floor(frac * 16777216)) : 0;
    if (bits & 0x80)
      for (int s = 0; s < 3; s++) reg = ((reg << 1) & 0x7FFFFF) | (((reg >> 17) ^ (reg >> 22)) & 1);
    out.push_back(double(xnSidWave(bits, phase, pw, src, reg, true)) / 4095);
  }
  return out;
}

void initSidCache() {
  std::lock_guard<std::mutex> g(curveMu);
  if (!curveCache) curveCache = new std::map<std::tuple<int64_t, int64_t, int64_t, int>, std::vector<double>>();
}

// Any model number other than 6581 is built as the 8580.
xnChipP newXnSID(int model, double sr) { return std::make_unique<xnSID>(model == 6581 ? 6581 : 8580, sr); }

}  // namespace chip
