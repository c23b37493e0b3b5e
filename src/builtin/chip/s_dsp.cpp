// The S-DSP: eight sample voices with Gaussian interpolation, the shared noise, a fixed envelope
// and the echo; samples are built from waveforms through a BRR coding pass.
#include <algorithm>
#include <cmath>

#include "builtin/chip/models.h"

namespace chip {

// Mixes eight looping sample voices, a shared noise source and an echo line into one output value
// per tick of a 32000 Hz clock. Waveforms are computed by buildPCM and passed through xnBrrInto,
// which codes and decodes them so the coding error becomes part of the sound. drive and global set
// up voices and echo, and run calls sample for each tick that is due. sample steps noise,
// envelopes, voices and echo in that order. This interpolation table has to be filled by
// initSnesGauss before sample reads it; newXnSNES sees to that.
double snesGauss[256][4];

namespace {

// Taps in units of 1/128. They add up to 128, a gain of one for a steady signal, so there the
// echo's decay is governed by efb alone.
const int echoFir[8] = {12, 33, 43, 43, 19, -2, -13, -7};

}  // namespace

// Decodes one 4-bit value: scale by the shift, halve, then add a prediction from the previous two
// outputs p1 and p2. Nibble 3 with shift 10 gives 1536; with filter 1 and p1 = 1600, the
// prediction adds 1600 - 100, for 3036. Shifts above 12 ignore the size of the nibble and keep
// only its sign.
int64_t xnBrrDec(int64_t nibble, int64_t shift, int64_t filter, int64_t p1, int64_t p2) {
  int64_t s;
  if (shift <= 12)
    s = (nibble * (int64_t(1) << shift)) >> 1;
  else
    s = nibble < 0 ? -2048 : 0;
  if (filter == 1) s += p1 + ((-p1) >> 4);
  if (filter == 2) s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
  if (filter == 3) s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
  return std::clamp<int64_t>(s, -32768, 32767);
}

// The BRR coding pass over n input values into out (at least n rounded up to 16).
int xnBrrInto(const double* x, int n, int32_t* out) {
  int len = (n + 15) / 16 * 16;
  // The last two decoded values carry over from block to block, because the decoder predicts
  // across block borders as well.
  int64_t p1 = 0, p2 = 0;
  for (int blk = 0; blk < len; blk += 16) {
    // Tries the 52 pairs of filter and shift on the block and keeps the one with the smallest
    // squared error.
    double bestErr = 1e300;
    int32_t best[16];
    int64_t bp1 = 0, bp2 = 0;
    for (int filter = 0; filter < 4; filter++)
      for (int shift = 0; shift <= 12; shift++) {
        int64_t q1 = p1, q2 = p2;
        double err = 0;
        int32_t dec[16];
        bool done = true;
        for (int i = 0; i < 16; i++) {
          // The modulo repeats the input to fill the last block, so n must not be zero; xnBrr
          // returns early on empty input for that reason.
          double xv = x[(blk + i) % n];
          int64_t u = int64_t(std::floor(14000 * xv + 0.5));
          // Decoding a zero nibble yields the prediction alone; the nibble then only has to cover
          // the difference to the target.
          int64_t t = xnBrrDec(0, shift, filter, q1, q2);
          // Inverts the decoder's scaling. For a difference of 1400, shift 8 would need 11, which
          // is clamped to 7 and decodes to 896; shift 9 gives 5 and decodes to 1280, much closer.
          double nd = std::floor(2.0 * double(u - t) / double(int64_t(1) << shift) + 0.5);
          int64_t nib = int64_t(std::clamp(nd, -8.0, 7.0));
          int64_t w = xnBrrDec(nib, shift, filter, q1, q2);
          err += double(w - u) * double(w - u);
          dec[i] = int32_t(w);
          // The history takes the decoded value, not the wanted one, so the search sees the same
          // errors as a decoder and they do not build up unnoticed.
          q2 = q1, q1 = w;
          // A pair that is already no better than the best is abandoned; its block is incomplete,
          // which is why done guards the copy below.
          if (err >= bestErr) {
            done = false;
            break;
          }
        }
        if (done && err < bestErr) {
          bestErr = err;
          std::copy(dec, dec + 16, best);
          bp1 = q1, bp2 = q2;
        }
      }
    std::copy(best, best + 16, out + blk);
    p1 = bp1, p2 = bp2;
  }
  return len;
}

std::vector<int64_t> xnBrr(const std::vector<double>& x) {
  if (x.empty()) return {};
  std::vector<int32_t> out((x.size() + 15) / 16 * 16);
  int n = xnBrrInto(x.data(), int(x.size()), out.data());
  return std::vector<int64_t>(out.begin(), out.begin() + n);
}

namespace {

struct xnSnesSrc {
  std::array<int32_t, 256> d{};
  int len = 0, L = 0, loop = 0;
  bool ok = false;
};

// Writes four equal periods and loops over the last two, so the opening block, coded without
// history, is played only once. A wave has 32 steps per period (128 samples, loop at 64), other
// kinds 64 (256 samples, loop at 128). Both lengths are multiples of 16, so no padding enters the
// loop.
void buildPCM(xnSnesSrc& s, std::string_view kind, const std::array<int64_t, 32>& wave) {
  int n = kind == "wave" ? 32 : 64;
  double x[256];
  for (int per = 0; per < 4; per++)
    for (int k = 0; k < n; k++) {
      double v = 0;
      if (kind == "saw") {
        for (int h = 1; h <= 14; h++) v += std::sin(2 * M_PI * h * k / n) / std::pow(h, 1.15);
        v *= 0.55;
      } else if (kind == "wave") {
        v = (double(std::clamp<int64_t>(wave[size_t(k)], 0, 15)) - 7.5) / 7.5;
      } else {
        const double hs[6][2] = {{1, 1.0}, {2, 0.6}, {3, 0.3}, {4, 0.5}, {6, 0.2}, {8, 0.25}};
        for (auto& h : hs) v += h[1] * std::sin(2 * M_PI * h[0] * k / n);
        v *= 0.38;
      }
      x[per * n + k] = v;
    }
  s.len = xnBrrInto(x, 4 * n, s.d.data());
  s.L = n;
  s.loop = 2 * n;
  s.ok = true;
}

// est runs 0 attack, 1 decay, 2 hold, 3 release, 4 off. pos has 12 fractional bits, so a pitch of
// 4096 advances one sample per tick. src points into the chip object and is not owned.
struct xnSnesV {
  const xnSnesSrc* src = nullptr;
  int64_t pos = 0, pitch = 0;
  int env = 0, est = 4, rc = 0, vol = 0;
  bool eon = false, non = false;
};

}  // namespace

// Samples one period from the looped part and scales it to a peak of 1. The tiny starting value of
// m keeps the division defined for a silent waveform.
std::vector<double> xnSnesShape(std::string_view kind, int n) {
  std::array<int64_t, 32> flat;
  flat.fill(8);
  xnSnesSrc s;
  buildPCM(s, kind, flat);
  std::vector<double> v;
  double m = 1e-6;
  for (int i = 0; i < n; i++) {
    v.push_back(s.d[size_t(s.loop + int(std::floor(double(s.L) * i / n)))] / 16384.0);
    m = std::max(m, std::fabs(v.back()));
  }
  for (auto& x : v) x /= m;
  return v;
}

namespace {

class xnSNES final : public xnBase {
 public:
  explicit xnSNES(double sr) : xnBase(sr, 32000, false) {
    std::array<int64_t, 32> none{};
    buildPCM(saw, "saw", none);
    buildPCM(organ, "organ", none);
    ebuf.fill(0);
  }
  // The pointer leads to a member, so rebuilding wave in place is heard at once by voices that are
  // already playing it.
  const xnSnesSrc* srcOf(std::string_view kind) const {
    if (kind == "wave") return wave.ok ? &wave : nullptr;
    if (kind == "saw") return &saw;
    return &organ;
  }

  // Attack adds 1024 per step and reaches 2047 in two steps. Decay subtracts more at higher levels
  // (8 at 2047) and holds from 1536 down. Release ignores the rate counter and drops 8 each tick,
  // so a full level is gone after 256 ticks, or 8 ms.
  void envStep(xnSnesV& v) {
    switch (v.est) {
      case 4:
      case 2:
        return;
      case 3:
        v.env -= 8;
        if (v.env <= 0) v.env = 0, v.est = 4;
        return;
      default: {
        int rate = v.est == 0 ? 31 : 23;
        if (++v.rc >= dspRates[rate]) {
          v.rc = 0;
          if (v.est == 0) {
            v.env += 1024;
            if (v.env > 2046) v.env = 2047, v.est = 1;
          } else {
            v.env -= ((v.env - 1) >> 8) + 1;
            if (v.env <= 1536) v.est = 2;
          }
        }
      }
    }
  }

  double sample() {
    if (nr > 0 && ++nc >= dspRates[nr]) {
      nc = 0;
      lfsr = (((lfsr ^ (lfsr >> 1)) & 1) << 14) | (lfsr >> 1);
    }
    double main = 0, ein = 0;
    for (auto& v : vs) {
      if (v.est == 4) continue;
      envStep(v);
      double x = 0;
      if (v.non) {
        int s = int(lfsr & 0x7FFF);
        if (s & 0x4000) s -= 0x8000;
        x = 2.0 * s / 32768;
      } else if (v.src) {
        const xnSnesSrc& s = *v.src;
        int64_t i = v.pos >> 12;
        auto at = [&](int64_t j) -> double {
          if (j < 0) return 0;
          // Neighbours beyond the end are read from the loop, so interpolation has no seam: with
          // len 256 and loop 128, index 257 reads 129.
          if (j >= s.len) j = s.loop + (j - s.len) % (s.len - s.loop);
          return s.d[size_t(j)];
        };
        const double* g = snesGauss[(v.pos >> 4) & 255];
        x = (g[0] * at(i - 1) + g[1] * at(i) + g[2] * at(i + 1) + g[3] * at(i + 2)) / 16384;
        v.pos += v.pitch;
        while ((v.pos >> 12) >= s.len) v.pos -= int64_t(s.len - s.loop) * 4096;
      }
      double y = (v.vol / 128.0) * x * (v.env / 2048.0);
      main += y;
      if (v.eon) ein += y;
    }
    if (edl == 0) return 0.5 * main;
    // Each unit of edl is 512 ticks, or 16 ms. The mask also wraps negative indices: ep = 0 with
    // edl = 1 reads slot 7680. The old value must be read before the new one is stored.
    fh[size_t(fp)] = ebuf[size_t((ep - 512 * edl) & 0x1FFF)];
    double y = 0;
    for (int i = 0; i < 8; i++) y += echoFir[i] / 128.0 * fh[size_t((i + fp + 1) & 7)];
    fp = (fp + 1) & 7;
    ebuf[size_t(ep)] = std::clamp(ein + y * efb / 128, -2.0, 2.0);
    ep = (ep + 1) & 0x1FFF;
    main += y * evol / 128;
    return 0.5 * main;
  }

  void run(double t) override {
    t = std::max(t, cur);
    while (t >= next) {
      emit(next, sample(), 0);
      next += 1;
    }
    cur = t;
  }
  void write(int64_t addr, int64_t value) override {
    if (addr >= 0 && addr < 72) regs[size_t(addr)] = value;
  }
  void global(const xnPatch& p, std::string_view) override {
    double tone = std::isfinite(p.Tone) ? std::clamp(p.Tone, 0.0, 1.0) : 0.5;
    // A tone of 0.5 gives a delay of 4 units, 1 gives 6, and anything under 0.02 switches the echo
    // off. The buffer is cleared only when the delay changes, so repeated calls do not cut off a
    // ringing echo.
    int d = tone >= 0.02 ? int(std::floor(5 * tone + 0.5)) + 1 : 0;
    if (d != edl) {
      ebuf.fill(0);
      edl = d;
    }
    efb = int(std::floor(80 * tone + 0.5));
    evol = d > 0 ? 52 : 0;
    regs[66] = edl, regs[67] = efb, regs[68] = evol;
  }
  xnTune drive(int ch, std::string_view kind, const xnSt& st0, bool trig, const xnPatch& p) override {
    xnSt st = cleanSt(st0);
    if (kind == "wave" && (waveDirty || !wave.ok)) {
      buildPCM(wave, "wave", p.Wave);
      waveDirty = false;
    }
    xnTune tune = xnTuneOf("snes", kind, st.pit, 0, false, st.m);
    if (ch < 0 || ch > 7) return tune;
    xnSnesV& v = vs[ch];
    bool noise = kind == "noise";
    if (noise) {
      // There is one noise rate for the whole chip: the last voice driven as noise sets it for the
      // others.
      nr = int(tune.P);
      v.non = true;
      v.src = nullptr;
    } else {
      v.src = srcOf(kind);
      v.non = false;
      v.pitch = tune.P;
    }
    v.vol = int(st.vol * 8);
    v.eon = !noise && (st.l2 & 1);
    // Only a trigger restarts the sample and the envelope; without it the new pitch and volume
    // apply to the note in progress.
    if (trig) v.pos = 0, v.env = 0, v.rc = 0, v.est = 0;
    int num = kind == "wave" ? 0 : kind == "saw" ? 1 : noise ? 3 : 2;
    regs[size_t(8 * ch)] = regs[size_t(8 * ch + 1)] = v.vol;
    regs[size_t(8 * ch + 2)] = v.pitch & 0xFF;
    regs[size_t(8 * ch + 3)] = (v.pitch >> 8) & 0x3F;
    regs[size_t(8 * ch + 4)] = num;
    regs[size_t(8 * ch + 5)] = 143;
    regs[size_t(8 * ch + 6)] = 224;
    regs[size_t(8 * ch + 7)] = v.env >> 4;
    int eb = 0, nb = 0;
    for (int i = 0; i < 8; i++) eb |= int(vs[i].eon) << i, nb |= int(vs[i].non) << i;
    regs[64] = eb, regs[65] = nb;
    return tune;
  }
  void mute(int ch) override {
    if (ch < 0 || ch > 7) return;
    // Starts the release instead of cutting the voice off, and leaves a voice that is already off
    // alone.
    if (vs[ch].est != 4) vs[ch].est = 3;
    regs[size_t(8 * ch)] = regs[size_t(8 * ch + 1)] = 0;
  }
  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 8) buf.resize(8);
    for (int i = 0; i < 8; i++) {
      const xnSnesV& v = vs[i];
      xnChView c{};
      if (v.non) {
        c.p = nr;
        c.hz = nr > 0 ? 32000.0 / dspRates[nr] : 0;
      } else {
        c.p = v.pitch;
        // Pitch 4096 on a 32-step period gives 1000 Hz.
        c.hz = v.src ? 32000.0 * double(v.pitch) / (4096.0 * v.src->L) : 0;
      }
      c.v = v.est == 4 ? 0 : int64_t(std::floor(0.125 * v.vol * v.env / 2047 + 0.5));
      buf[size_t(i)] = c;
    }
    return {buf.data(), 8};
  }
  xnExtra extra() override { return {lfsr, 15, true}; }
  std::span<const int64_t> regList() const override { return regs; }

  std::array<int64_t, 72> regs{};
  xnSnesSrc saw, organ, wave;
  xnSnesV vs[8];
  double next = 1;
  std::array<double, 8192> ebuf;
  int ep = 0, edl = 0, efb = 0, evol = 0;
  std::array<double, 8> fh{};
  int fp = 0;
  int nr = 0, nc = 0;
  // Must not be zero, since the feedback would then produce zeros forever.
  int64_t lfsr = 0x4000;
};

}  // namespace

void initSnesGauss() {
  for (int k = 0; k < 256; k++) {
    double t = k / 256.0;
    auto G = [](double x) { return std::exp(-x * x / 0.7688); };
    // Weights for the samples at distances 1 + t, t, 1 - t and 2 - t, divided by their sum so that
    // interpolation does not change the level. At t = 0 they are about 0.176, 0.645, 0.176 and
    // 0.004.
    double r[4] = {G(1 + t), G(t), G(1 - t), G(2 - t)};
    double s = r[0] + r[1] + r[2] + r[3];
    for (int j = 0; j < 4; j++) snesGauss[k][j] = r[j] / s;
  }
}

xnChipP newXnSNES(double sr) {
  // The second weight of row 0 is about 0.645 once filled, so zero means the table has not been
  // built yet.
  if (snesGauss[0][1] == 0) initSnesGauss();
  return std::make_unique<xnSNES>(sr);
}

}  // namespace chip
