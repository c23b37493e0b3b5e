// The HuC6280's six wave channels: 32-sample waves, noise on channels 5 and 6, the LFO from
// channel 2 onto channel 1, per-channel balance and the master balance.
#include <algorithm>
#include <cmath>

#include "builtin/chip/models.h"

namespace chip {

namespace {

// w holds 5-bit samples and starts at 16, next to the 15.5 midpoint that lvl subtracts. bal
// carries left in its high nibble and right in its low one.
struct xnPceC {
  int per = 256, pos = 0;
  double next = 0;
  int vol = 0;
  bool on = false;
  int bal = 255;
  bool noise = false;
  int nf = 0, lfsr = 1, nb = 0;
  std::array<int, 32> w;
  xnPceC() { w.fill(16); }
};

// One entry per 1.5 dB step; 92 cover the largest index, 31 + 30 + 30 = 91.
const std::array<double, 92>& attGain() {
  static const auto t = [] {
    std::array<double, 92> g{};
    for (int i = 0; i < 92; i++) g[size_t(i)] = std::pow(10.0, -1.5 * i / 20);
    return g;
  }();
  return t;
}

// Only channels that are on produce events. run steps the earliest one and mixes again, while
// write changes state at cur. drive puts pitch and balance in place before the level register,
// which starts the channel.
class xnPCE final : public xnBase {
 public:
  explicit xnPCE(double sr) : xnBase(sr, 3579545, true) {}

  double stepTime(int i) const {
    const xnPceC& x = c[i];
    if (x.noise) return (32 - x.nf) * 64.0;
    int p = x.per;
    // Channel 1's current sample bends channel 0's period, scaled by 1, 16 or 256. With lfo 2,
    // sample 20 and period 300 the result is 364. Negative sums wrap into 12 bits below.
    if (i == 0 && lfo > 0) p = (x.per + ((c[1].w[size_t(c[1].pos)] - 16) * (1 << (4 * (lfo - 1))))) & 0xFFFF;
    int qv = p & 0xFFF;
    // Period 0 counts as the longest, 4096.
    if (qv == 0) qv = 4096;
    return std::max(qv, 4);
  }
  double lvl(int i, bool left) const {
    const xnPceC& x = c[i];
    if (!x.on || x.vol == 0) return 0;
    // Noise swings over the full range, 0 or 31.
    double s = x.noise ? 31.0 * x.nb : x.w[size_t(x.pos)];
    int B = left ? (x.bal >> 4) & 15 : x.bal & 15;
    int M = left ? (master >> 4) & 15 : master & 15;
    // Attenuation in 1.5 dB steps: 1.5 (31 − vol) + 3 (15 − B) + 3 (15 − M).
    return attGain()[(31 - x.vol) + 2 * (15 - B) + 2 * (15 - M)] * (s - 15.5) / 15.5;
  }
  void mix(double t) {
    double l = 0, r = 0;
    for (int i = 0; i < 6; i++) l += lvl(i, true), r += lvl(i, false);
    emit(t, 0.25 * l, 0.25 * r);
  }
  void run(double t) override {
    t = std::max(t, cur);
    for (;;) {
      int e = -1;
      for (int i = 0; i < 6; i++)
        if (c[i].on && (e < 0 || c[i].next < c[e].next)) e = i;
      // With every channel off there is nothing to step, and time simply moves on to t.
      if (e < 0 || t < c[e].next) break;
      xnPceC& x = c[e];
      double et = x.next;
      if (x.noise) {
        x.lfsr = (((x.lfsr ^ (x.lfsr >> 1)) & 1) << 14) | (x.lfsr >> 1);
        x.nb = x.lfsr & 1;
      } else {
        x.pos = (x.pos + 1) & 31;
      }
      x.next += stepTime(e);
      mix(et);
    }
    cur = t;
  }
  void write(int64_t addr, int64_t value) override {
    if (addr < 0 || addr > 31) return;
    int v = int(value & 255);
    regs[size_t(addr)] = v;
    if (addr < 24) {
      xnPceC& x = c[addr / 4];
      switch (addr & 3) {
        case 0:
          x.per = (x.per & 0xF00) | v;
          break;
        case 1:
          x.per = ((v << 8) & 0xFFF) | (x.per & 0xFF);
          break;
        case 2:
          // next is not advanced while a channel is off, so it is set again from cur. Otherwise
          // run would play all the steps missed in between. The test needs the old x.on, so it
          // comes first.
          if ((v & 0x80) && !x.on) x.next = cur + stepTime(int(addr / 4));
          x.on = v & 0x80;
          x.vol = v & 31;
          break;
        default:
          x.bal = v;
      }
    } else if (addr == 24 || addr == 25) {
      // Registers 24 and 25 belong to channels 4 and 5.
      xnPceC& x = c[addr - 20];
      x.noise = v & 0x80;
      x.nf = v & 31;
    } else if (addr == 30) {
      master = v;
    } else if (addr == 31) {
      lfo = v & 3;
    }
    mix(cur);
  }
  void global(const xnPatch& p, std::string_view) override {
    wc(30, 255);
    double tone = std::isfinite(p.Tone) ? std::clamp(p.Tone, 0.0, 1.0) : 0.5;
    // Right goes in the low nibble and left in the high. Tone 0.25 gives 8 and 15, or 0xF8, and
    // 0.5 gives full level on both sides.
    panB = int(std::floor(15 * std::min(1.0, 2 * tone) + 0.5)) |
           (int(std::floor(15 * std::min(1.0, 2 * (1 - tone)) + 0.5)) << 4);
  }
  xnTune drive(int ch, std::string_view kind, const xnSt& st0, bool, const xnPatch& p) override {
    xnSt st = cleanSt(st0);
    if (waveDirty) {
      for (auto& x : c)
        for (int i = 0; i < 32; i++) x.w[size_t(i)] = int(std::clamp<int64_t>(2 * std::clamp<int64_t>(p.Wave[size_t(i)], 0, 15) + 1, 0, 31));
      waveDirty = false;
    }
    xnTune tune = xnTuneOf("pce", kind, st.pit, 0, false, st.m);
    if (ch < 0 || ch > 5) return tune;
    if (kind == "noise") {
      if (ch >= 4) wc(ch + 20, tune.P | 0x80);
    } else {
      if (ch >= 4) wc(ch + 20, 0);
      wc(4 * ch, tune.P & 255);
      wc(4 * ch + 1, (tune.P >> 8) & 15);
      if (kind == "lfo fm") {
        // Channel 1 becomes the modulator at the same period. The value 128 switches it on at
        // volume 0, so its wave position moves but nothing is heard.
        wc(31, st.l2 & 3);
        wc(4, tune.P & 255);
        wc(5, (tune.P >> 8) & 15);
        wc(6, 128);
      }
    }
    wc(4 * ch + 3, panB);
    // Volumes 1 to 15 become the odd levels 3 to 31, which view halves back.
    wc(4 * ch + 2, st.vol > 0 ? ((2 * st.vol + 1) | 0x80) : 0);
    return tune;
  }
  void mute(int ch) override {
    if (ch < 0 || ch > 5) return;
    wc(4 * ch + 2, 0);
    // Channel 0 may be using channel 1 as its modulator, so both the LFO and that channel stop
    // with it.
    if (ch == 0) {
      wc(31, 0);
      wc(6, 0);
    }
  }
  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 6) buf.resize(6);
    for (int i = 0; i < 6; i++) {
      const xnPceC& x = c[i];
      xnChView v{};
      if (x.noise) {
        v.p = x.nf;
        // This is the rate at which the noise register shifts, not a pitch.
        v.hz = 3579545.0 / (64.0 * std::max(32 - x.nf, 1));
      } else {
        v.p = x.per;
        v.hz = 3579545.0 / (32.0 * std::max(x.per, 1));
      }
      v.v = x.on ? x.vol >> 1 : 0;
      v.pan = 3;
      buf[size_t(i)] = v;
    }
    return {buf.data(), 6};
  }
  xnExtra extra() override { return {c[5].lfsr, 15, true}; }
  std::span<const int64_t> regList() const override { return regs; }

  std::array<int64_t, 32> regs{};
  xnPceC c[6];
  int master = 255, lfo = 0, panB = 255;
};

}  // namespace

xnChipP newXnPCE(double sr) { return std::make_unique<xnPCE>(sr); }

}  // namespace chip
