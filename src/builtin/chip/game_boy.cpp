// The Game Boy's sound unit: two pulses (the first with sweep), the wave channel, the noise, the
// 512 Hz frame sequencer and the stereo routing and master volume.
#include <algorithm>
#include <cmath>

#include "builtin/chip/models.h"

namespace chip {

namespace {

// The rows are high for 1, 2, 4 and 6 of the 8 steps.
const int duty[4][8] = {{0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}};
const int ndiv[8] = {8, 16, 32, 48, 64, 80, 96, 112};
// High nibble left, low nibble right, one bit per channel. 0xDE puts channel 0 left, channel 1
// right and the other two on both sides.
const int routing[4] = {0xF0, 0xFF, 0x0F, 0xDE};
const int waveView[4] = {0, 15, 7, 3};

struct xnGbC {
  bool on = false, dac = false;
  int vol = 0, eVol = 0, eUp = 0, ePer = 0, eT = 0, len = 0, lenEn = 0, freq = 0;
  double next = 0;
  int pos = 0, duty = 0, code = 0, lfsr = 0x7FFF, sh = 0, w = 0, dv = 0;
  int swPer = 0, swNeg = 0, swSh = 0, swT = 0;
  bool swEn = false;
  int shadow = 0;
};

// Runs on events in clock units: run takes whichever comes first, a channel step or a frame
// sequencer tick, and emits a new level through mix. Register writes take effect at cur, so time
// must be run up to a change before it is written.
class xnGB final : public xnBase {
 public:
  explicit xnGB(double sr) : xnBase(sr, 4194304, true) {
    wf(0xFF26, 128);
    wf(0xFF24, 119);
    wf(0xFF25, 255);
  }

  // Clocks per step, not per cycle: a pulse has 8 steps and the wave 32. The floor of 16 bounds
  // how many events the highest pitches cause.
  double period(int i) const {
    const xnGbC& x = c[i];
    if (i < 2) return std::max(4 * (2048 - x.freq), 16);
    if (i == 2) return std::max(2 * (2048 - x.freq), 16);
    return double(ndiv[x.dv]) * double(1 << x.sh);
  }
  int dig(int i) const {
    const xnGbC& x = c[i];
    if (i < 2) return duty[x.duty][x.pos] ? x.vol : 0;
    if (i == 2) {
      if (x.code == 0) return 0;
      int b = int(regs[size_t(0x20 + x.pos / 2)]);
      // Two samples share a byte, high nibble first. Codes 1, 2 and 3 then play at full, half and
      // quarter level.
      int nib = (x.pos & 1) ? (b & 15) : (b >> 4);
      return nib >> (x.code - 1);
    }
    return (x.lfsr & 1) ? 0 : x.vol;
  }
  void mix(double t) {
    double l = 0, r = 0;
    for (int i = 0; i < 4; i++) {
      // A powered DAC maps 0 to 15 onto 1 to -1, so a stopped channel still adds 1 while an
      // unpowered one adds nothing.
      if (!c[i].dac) continue;
      double a = c[i].on ? dig(i) : 0;
      double v = 1 - a / 7.5;
      if (pan & (1 << (4 + i))) l += v;
      if (pan & (1 << i)) r += v;
    }
    // At full master volume each channel weighs 8/32, so four of them stay within 1.
    emit(t, l * (((mvol >> 4) & 7) + 1) / 32.0, r * ((mvol & 7) + 1) / 32.0);
  }

  int sweepCalc(int sh) const {
    int d = sh >> c[0].swSh;
    return c[0].swNeg ? sh - d : sh + d;
  }
  // Called every 8192 clocks, 512 times a second: lengths count on even steps, the sweep on 2 and
  // 6, and envelopes on 7.
  void frameSeq() {
    if ((fsS & 1) == 0)
      for (auto& x : c)
        if (x.lenEn && x.len > 0) {
          x.len--;
          if (x.len == 0) x.on = false;
        }
    if (fsS == 2 || fsS == 6) {
      xnGbC& x = c[0];
      int was = x.swT;
      x.swT--;
      // Testing the old count lets a timer at 0 expire as well as one at 1.
      if (was <= 1) {
        x.swT = x.swPer ? x.swPer : 8;
        if (x.swEn && x.swPer) {
          int nw = sweepCalc(x.shadow);
          if (nw >= 2048) {
            x.on = false;
          } else if (x.swSh) {
            x.freq = x.shadow = nw;
            // The next sweep value is tested at once, so the channel can stop one sweep early,
            // after its new frequency is stored.
            if (sweepCalc(nw) >= 2048) x.on = false;
          }
        }
      }
    }
    if (fsS == 7)
      for (int i : {0, 1, 3}) {
        xnGbC& x = c[i];
        if (!x.ePer) continue;
        int was = x.eT;
        x.eT--;
        if (was <= 1) {
          x.eT = x.ePer;
          x.vol = std::clamp(x.vol + (x.eUp ? 1 : -1), 0, 15);
        }
      }
    fsS = (fsS + 1) & 7;
    fsN += 8192;
  }

  void run(double t) override {
    double reach = std::max(t, cur);
    for (;;) {
      int e = -1;
      // Starting from the sequencer's time with a strict comparison lets the sequencer go first on
      // a tie, then the lowest channel.
      double et = fsN;
      for (int i = 0; i < 4; i++)
        if (c[i].next < et) e = i, et = c[i].next;
      if (et > reach) break;
      if (e < 0) {
        frameSeq();
      } else {
        xnGbC& x = c[e];
        if (e < 2)
          x.pos = (x.pos + 1) & 7;
        else if (e == 2)
          x.pos = (x.pos + 1) & 31;
        else {
          int bit = (x.lfsr ^ (x.lfsr >> 1)) & 1;
          // The new bit enters at bit 14, which the shift has just cleared. With w set it also
          // replaces bit 6, which shortens the sequence.
          x.lfsr = (x.lfsr >> 1) + bit * 16384;
          if (x.w) x.lfsr = (x.lfsr & ~64) | (bit << 6);
        }
        // The period is read afresh at each step, so a new frequency starts once the step in
        // progress ends.
        x.next += period(e);
        // A channel without a powered DAC adds nothing, whatever its steps.
        if (!x.dac) continue;
      }
      mix(et);
    }
    cur = reach;
  }

  void trigger(int i) {
    xnGbC& x = c[i];
    x.on = x.dac;
    // A length still running is kept; only an expired one is refilled.
    if (x.len == 0) x.len = i == 2 ? 256 : 64;
    x.next = cur + period(i);
    if (i != 2) {
      x.vol = x.eVol;
      x.eT = x.ePer ? x.ePer : 8;
    }
    if (i == 3) x.lfsr = 0x7FFF;
    if (i == 2) x.pos = 0;
    if (i == 0) {
      x.shadow = x.freq;
      x.swT = x.swPer ? x.swPer : 8;
      x.swEn = x.swPer > 0 || x.swSh > 0;
      // An upward sweep may overflow at the trigger itself: frequency 1500 with shift 1 gives
      // 2250, and the channel is off at once. This must follow the line that switches it on.
      if (x.swSh && sweepCalc(x.shadow) >= 2048) x.on = false;
    }
  }

  void write(int64_t addr, int64_t value) override {
    if (addr < 0xFF10 || addr > 0xFF3F) return;
    int v = int(value & 255);
    regs[size_t(addr - 0xFF10)] = v;
    switch (addr) {
      case 0xFF10:
        c[0].swPer = (v >> 4) & 7, c[0].swNeg = (v >> 3) & 1, c[0].swSh = v & 7;
        break;
      case 0xFF11:
      case 0xFF16: {
        xnGbC& x = c[addr == 0xFF11 ? 0 : 1];
        x.duty = v >> 6, x.len = 64 - (v & 63);
        break;
      }
      case 0xFF12:
      case 0xFF17:
      case 0xFF21: {
        xnGbC& x = c[addr == 0xFF12 ? 0 : addr == 0xFF17 ? 1 : 3];
        // The DAC is powered by any of the top five bits. The new volume waits in eVol until a
        // trigger copies it.
        x.eVol = v >> 4, x.eUp = (v >> 3) & 1, x.ePer = v & 7, x.dac = (v & 0xF8) != 0;
        if (!x.dac) x.on = false;
        break;
      }
      case 0xFF13:
      case 0xFF18:
      case 0xFF1D: {
        xnGbC& x = c[addr == 0xFF13 ? 0 : addr == 0xFF18 ? 1 : 2];
        x.freq = (x.freq & 0x700) | v;
        break;
      }
      case 0xFF14:
      case 0xFF19:
      case 0xFF1E: {
        int i = addr == 0xFF14 ? 0 : addr == 0xFF19 ? 1 : 2;
        xnGbC& x = c[i];
        // The high frequency bits must be in place before trigger, which takes the period and the
        // sweep's starting point from freq.
        x.freq = (x.freq & 0xFF) | ((v & 7) << 8);
        x.lenEn = (v >> 6) & 1;
        if (v & 0x80) trigger(i);
        break;
      }
      case 0xFF1A:
        c[2].dac = (v >> 7) & 1;
        if (!c[2].dac) c[2].on = false;
        break;
      case 0xFF1B:
        c[2].len = 256 - v;
        break;
      case 0xFF1C:
        c[2].code = (v >> 5) & 3;
        break;
      case 0xFF20:
        c[3].len = 64 - (v & 63);
        break;
      case 0xFF22:
        c[3].sh = v >> 4, c[3].w = (v >> 3) & 1, c[3].dv = v & 7;
        break;
      case 0xFF23:
        c[3].lenEn = (v >> 6) & 1;
        if (v & 0x80) trigger(3);
        break;
      case 0xFF24:
        mvol = v;
        break;
      case 0xFF25:
        pan = v;
        break;
      default:
        break;
    }
    // Emits the level again, so a change is heard now and not at the next step.
    mix(cur);
  }

  void global(const xnPatch& p, std::string_view) override {
    wc(0xFF26, 0x80);
    wc(0xFF24, 0x77);
    wc(0xFF10, 0);
    double tone = std::isfinite(p.Tone) ? p.Tone : 0;
    // Tone 0 is left, 1/3 both sides, 2/3 right and 1 the split routing.
    int a = int(std::clamp(std::floor(3 * std::clamp(tone, -1.0, 2.0) + 0.5), 0.0, 3.0));
    wc(0xFF25, routing[a]);
  }

  xnTune drive(int ch, std::string_view kind, const xnSt& st0, bool trig, const xnPatch& p) override {
    xnSt st = cleanSt(st0);
    xnTune tune = xnTuneOf("gb", kind, st.pit, 0, false, st.m);
    int P = int(tune.P);
    // Volume 12 gives 0xC0, a steady level as the envelope period is 0. Volume 0 gives 8, which is
    // silent but keeps the DAC powered.
    int env = st.vol > 0 ? int(16 * st.vol) : 8;
    int hi = P >> 8;
    if (kind == "wave") {
      if (waveDirty) {
        // Clearing the DAC bit also stops the channel, so a reloaded wave has to be triggered
        // again.
        wf(0xFF1A, 0);
        for (int i = 0; i < 16; i++) {
          int a = int(p.Wave[size_t(2 * i)] & 15), b = int(p.Wave[size_t(2 * i + 1)] & 15);
          wf(0xFF30 + i, 16 * a + b);
        }
        wf(0xFF1A, 0x80);
        waveDirty = false;
        trig = true;
      }
      wc(0xFF1A, 0x80);
      // The wave has three audible levels: volumes 1 to 4 play at a quarter, 5 to 9 at half, and
      // the rest at full.
      int code = st.vol == 0 ? 0 : st.vol <= 4 ? 3 : st.vol <= 9 ? 2 : 1;
      wc(0xFF1C, 32 * code);
      wc(0xFF1D, P & 255);
      if (trig)
        wf(0xFF1E, hi + 0x80);
      else
        wc(0xFF1E, hi);
    } else if (kind == "pulse") {
      int b = ch == 1 ? 0xFF16 : 0xFF11;
      wc(b, 64 * (st.l2 % 4));
      // A volume change needs a retrigger, since the running volume is loaded only there. The
      // envelope byte goes first so that the trigger picks it up.
      bool changed = trig || shadow(b + 1) != env;
      if (changed) wf(b + 1, env);
      wc(b + 2, P & 255);
      if (changed)
        wf(b + 3, hi + 0x80);
      else
        wc(b + 3, hi);
    } else {
      bool changed = trig || shadow(0xFF21) != env;
      if (changed) wf(0xFF21, env);
      wc(0xFF22, P + 8 * (st.l2 % 2));
      if (changed) wf(0xFF23, 0x80);
    }
    return tune;
  }

  void mute(int ch) override {
    if (ch == 0 || ch == 1) {
      int b = ch == 1 ? 0xFF16 : 0xFF11;
      wf(b + 1, 8);
      // The trigger loads volume 0. This register also holds the high frequency bits, so they are
      // written back unchanged.
      wf(b + 3, ((c[ch].freq >> 8) & 7) + 0x80);
    } else if (ch == 2) {
      wc(0xFF1C, 0);
    } else if (ch == 3) {
      wf(0xFF21, 8);
      wf(0xFF23, 0x80);
    }
  }

  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 4) buf.resize(4);
    for (int i = 0; i < 4; i++) {
      xnChView v{};
      const xnGbC& x = c[i];
      if (i < 3) {
        v.p = x.freq;
        // One cycle is 8 steps of 4 clocks or 32 steps of 2, hence 4194304 divided by 32 or by 64.
        v.hz = (i < 2 ? 131072.0 : 65536.0) / (2048 - x.freq);
      } else {
        v.p = regs[0x12];
        v.hz = 4194304.0 / (ndiv[x.dv] * double(1 << x.sh));
      }
      v.v = (!x.on || !x.dac) ? 0 : i == 2 ? waveView[x.code] : x.vol;
      // Here right is 2 and left is 1.
      v.pan = 2 * ((pan >> i) & 1) + ((pan >> (4 + i)) & 1);
      buf[size_t(i)] = v;
    }
    return {buf.data(), 4};
  }
  xnExtra extra() override { return {c[3].lfsr, 15, true}; }
  std::span<const int64_t> regList() const override { return regs; }

  std::array<int64_t, 48> regs{};
  xnGbC c[4];
  double fsN = 8192;
  int fsS = 0;
  int pan = 255, mvol = 119;
};

}  // namespace

xnChipP newXnGB(double sr) { return std::make_unique<xnGB>(sr); }

}  // namespace chip
