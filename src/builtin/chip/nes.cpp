// The NES 2A03 sound: two pulses with envelope, length and sweep, the triangle, the noise, the
// frame counter and the console's non-linear mixer, stepped event by event.
#include <algorithm>
#include <cmath>

#include "builtin/chip/models.h"

namespace chip {

namespace {

// Plays the chip by jumping from one event to the next. run picks the earliest of five clocks
// (frame counter, two pulses, triangle, noise), advances that unit and lets mix emit the new
// output level. write decodes register bytes at the time the last run reached. The device side
// goes through global, drive and mute, which turn frame states into register writes, so the sound
// follows from register contents and the units' own counters.
const int duty[4][8] = {{0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 1, 1, 1, 1}};
// Indexed by the top five bits of a length write. drive adds 0xF8, which selects entry 31, a
// length of 30.
const int lenLoad[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                         12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
// Cycles from each frame step to the next; the four add up to 29830.
const int fcLen[4] = {7456, 7458, 7458, 7458};

// State of a pulse channel, reused for the noise, which leaves the duty, timer and sweep fields
// idle. V is the level itself when cv is set, otherwise the envelope's period.
struct xnNesP {
  int duty = 0, seq = 0, cv = 1, V = 0, loop = 1;
  bool start = false;
  int ediv = 0, decay = 0, len = 0, timer = 0;
  double next = 0;
  int sen = 0, sper = 0, sneg = 0, ssh = 0, sdiv = 0;
  bool srl = false;
};

class xnNES final : public xnBase {
 public:
  explicit xnNES(double sr) : xnBase(sr, 1789773, false) {
    nz.cv = 1, nz.loop = 1;
    // Enables the four channels; length counters load only for an enabled channel, so without this
    // no note would sound.
    wf(0x4015, 15);
    wf(0x4017, 64);
  }

  // The timer value the sweep aims for. Downward, pulse 0 subtracts one more than pulse 1: timer
  // 100 with shift 2 gives 74 and 75.
  int target(int i) const {
    const xnNesP& c = p[i];
    int d = c.timer >> c.ssh;
    if (c.sneg) return i == 0 ? c.timer - d - 1 : c.timer - d;
    return c.timer + d;
  }
  int pOut(int i) const {
    const xnNesP& c = p[i];
    if (c.len == 0 || c.timer < 8) return 0;
    // The target mutes the pulse even when the sweep is disabled: with shift 0 and the adding
    // direction, a timer of 1024 already reaches 2048.
    if (target(i) >= 2048) return 0;
    if (!duty[c.duty][c.seq]) return 0;
    return c.cv ? c.V : c.decay;
  }
  void mix(double t) {
    int pv = pOut(0) + pOut(1);
    // The mixer is not linear: one pulse at 15 gives about 0.149, two give about 0.258 rather than
    // double. Zero is handled apart to avoid a division by zero.
    double pulses = pv == 0 ? 0 : 95.88 / (100 + 8128.0 / pv);
    int nl = ((nlfsr & 1) == 0 && nz.len != 0) ? (nz.cv ? nz.V : nz.decay) : 0;
    double d = tri[tseq] / 8227.0 + nl / 12241.0;
    double rest = d == 0 ? 0 : 159.79 / (1 / d + 100);
    emit(t, pulses + rest, 0);
  }

  // One envelope tick. The divider counts V down to 0 before reloading, so the decay level drops
  // once in V + 1 ticks: V = 3 means every fourth. With loop set it wraps from 0 to 15.
  void env(xnNesP& c) {
    if (c.start) {
      c.start = false;
      c.ediv = c.V;
      c.decay = 15;
    } else if (c.ediv > 0) {
      c.ediv--;
    } else {
      c.ediv = c.V;
      if (c.decay > 0)
        c.decay--;
      else if (c.loop)
        c.decay = 15;
    }
  }
  void sweep(int i) {
    xnNesP& c = p[i];
    int tg = target(i);
    if (c.sdiv == 0 && c.sen && c.ssh != 0 && c.timer > 7 && tg < 2048) {
      c.timer = std::max(tg, 0);
      // Mirrors the swept timer into the register copy, so regList shows the period being played.
      regs[size_t(2 + 4 * i)] = c.timer & 255;
      regs[size_t(3 + 4 * i)] = (regs[size_t(3 + 4 * i)] & ~7) | (c.timer >> 8);
    }
    if (c.sdiv == 0 || c.srl) {
      c.sdiv = c.sper;
      c.srl = false;
    } else {
      c.sdiv--;
    }
  }
  void frameSeq() {
    env(p[0]);
    env(p[1]);
    env(nz);
    // While tctl is set the reload flag stays up, so the linear counter is reloaded on every step
    // instead of running down.
    if (trl)
      tlin = tlr;
    else if (tlin > 0)
      tlin--;
    if (!tctl) trl = false;
    // Length counters and sweeps run on every second step, at half the rate of the envelopes.
    if (fcS == 1 || fcS == 3) {
      for (auto& c : p)
        if (!c.loop && c.len > 0) c.len--;
      if (!tctl && tlen > 0) tlen--;
      if (!nz.loop && nz.len > 0) nz.len--;
      sweep(0);
      sweep(1);
    }
    fcN += fcLen[fcS];
    fcS = (fcS + 1) & 3;
  }

  void run(double t) override {
    // A time before cur does not move the clock back.
    double reach = std::max(t, cur);
    for (;;) {
      int e = 0;
      double et = fcN;
      // The comparisons are strict, so on a tie the frame counter goes first, then the units in
      // the order tested.
      if (p[0].next < et) e = 1, et = p[0].next;
      if (p[1].next < et) e = 2, et = p[1].next;
      if (tnext < et) e = 3, et = tnext;
      if (nz.next < et) e = 4, et = nz.next;
      if (et > reach) break;
      if (e == 0) {
        frameSeq();
      } else if (e <= 2) {
        xnNesP& c = p[e - 1];
        // Adding 7 modulo 8 steps backwards through the duty row.
        c.seq = (c.seq + 7) & 7;
        // Eight such steps make a period of 16 * (timer + 1) cycles: timer 253 gives about 440 Hz.
        // The floor of 7 limits how often a muted pulse wakes the loop.
        c.next += 2 * (std::max(c.timer, 7) + 1);
      } else if (e == 3) {
        // At so short a period the sequence stands still and the clock just looks again 64 cycles
        // later.
        if (ttimer < 2) {
          tnext += 64;
        } else {
          // A stopped triangle holds its current step, so its output stays at that level instead
          // of dropping to zero.
          if (tlin && tlen) tseq = (tseq + 1) & 31;
          tnext += ttimer + 1;
        }
      } else {
        int fb = (nlfsr ^ (nlfsr >> (nmode ? 6 : 1))) & 1;
        nlfsr = (nlfsr >> 1) + fb * 16384;
        nz.next += nper;
        // A noise channel without a level cannot change the output: the register only runs.
        if (nz.len == 0 || (nz.cv ? nz.V : nz.decay) == 0) continue;
      }
      mix(et);
    }
    cur = reach;
  }

  void write(int64_t addr, int64_t value) override {
    if (addr < 0x4000 || addr > 0x4017) return;
    int v = int(value & 255);
    regs[size_t(addr - 0x4000)] = v;
    switch (addr) {
      case 0x4000:
      case 0x4004: {
        xnNesP& c = p[(addr - 0x4000) / 4];
        c.duty = v >> 6, c.loop = (v >> 5) & 1, c.cv = (v >> 4) & 1, c.V = v & 15;
        break;
      }
      case 0x4001:
      case 0x4005: {
        xnNesP& c = p[(addr - 0x4000) / 4];
        c.sen = v >> 7, c.sper = (v >> 4) & 7, c.sneg = (v >> 3) & 1, c.ssh = v & 7, c.srl = true;
        break;
      }
      case 0x4002:
      case 0x4006: {
        xnNesP& c = p[(addr - 0x4000) / 4];
        c.timer = (c.timer & 0x700) | v;
        break;
      }
      case 0x4003:
      case 0x4007: {
        int i = int(addr - 0x4000) / 4;
        xnNesP& c = p[i];
        c.timer = (c.timer & 0xFF) | ((v & 7) << 8);
        // The high timer byte also loads the length, restarts the duty sequence and triggers the
        // envelope, which is why drive writes it sparingly.
        if (en & (1 << i)) c.len = lenLoad[v >> 3];
        c.seq = 0;
        c.start = true;
        break;
      }
      case 0x4008:
        tctl = v >> 7, tlr = v & 127;
        break;
      case 0x400A:
        ttimer = (ttimer & 0x700) | v;
        break;
      case 0x400B:
        ttimer = (ttimer & 0xFF) | ((v & 7) << 8);
        if (en & 4) tlen = lenLoad[v >> 3];
        trl = true;
        break;
      case 0x400C:
        nz.loop = (v >> 5) & 1, nz.cv = (v >> 4) & 1, nz.V = v & 15;
        break;
      case 0x400E:
        nmode = v >> 7;
        nper = nesNoise[v & 15];
        break;
      case 0x400F:
        if (en & 8) nz.len = lenLoad[v >> 3];
        nz.start = true;
        break;
      case 0x4015:
        en = v & 31;
        // Disabling a channel clears its length at once; enabling it again stays silent until the
        // next length load.
        if (!(en & 1)) p[0].len = 0;
        if (!(en & 2)) p[1].len = 0;
        if (!(en & 4)) tlen = 0;
        if (!(en & 8)) nz.len = 0;
        break;
      default:
        break;
    }
    mix(cur);
  }

  void global(const xnPatch& pt, std::string_view) override {
    wc(0x4015, 15);
    double tone = std::isfinite(pt.Tone) ? std::clamp(pt.Tone, 0.0, 1.0) : 0.5;
    int a = int(std::floor(14 * (tone - 0.5) + 0.5));
    // The middle setting gives 8, the subtracting direction with shift 0, whose target cannot mute
    // the pulse. Other settings enable the sweep, with a smaller shift, and so a larger bend,
    // further from the middle: tone 1 gives 0xB9 and tone 0 gives 0xB1.
    swp = a == 0 ? 8 : 0xB0 + (a > 0 ? 8 : 0) + (8 - std::abs(a));
  }

  xnTune drive(int ch, std::string_view kind, const xnSt& st0, bool trig, const xnPatch&) override {
    xnSt st = cleanSt(st0);
    xnTune tune = xnTuneOf("nes", kind, st.pit, 0, false, st.m);
    int P = int(tune.P), lo = P & 255, hi = P >> 8;
    if (ch == 0 || ch == 1) {
      int g = 4 * ch;
      // 0x30 sets the loop and constant-level bits, so the length does not run out and the low
      // four bits are the level.
      wc(0x4000 + g, st.vol + 64 * (st.l2 % 4) + 0x30);
      if (trig)
        wf(0x4001 + g, swp);
      else
        wc(0x4001 + g, swp);
      // With the period unchanged the timer is left alone, so a running sweep keeps its progress.
      if (!trig && P == dP[size_t(ch)]) return tune;
      dP[size_t(ch)] = P;
      wf(0x4002 + g, lo);
      // Rewriting the high byte restarts the duty sequence, so it is done only on a trigger or
      // when the high bits change.
      if (trig || hi != dH[size_t(ch)]) {
        dH[size_t(ch)] = hi;
        wf(0x4003 + g, hi + 0xF8);
      }
    } else if (ch == 2) {
      // The triangle has no level control: any volume above 0 plays it in full, and 0 reloads its
      // linear counter with 0.
      wc(0x4008, st.vol > 0 ? 0xFF : 0x80);
      if (trig || P != dP[2]) {
        dP[2] = P;
        wf(0x400A, lo);
        if (trig || hi != dH[2]) {
          dH[2] = hi;
          wf(0x400B, hi + 0xF8);
        }
      }
    } else if (ch == 3) {
      wc(0x400C, st.vol + 0x30);
      wc(0x400E, P + 128 * (st.l2 % 2));
      if (trig) wf(0x400F, 0xF8);
    }
    return tune;
  }

  void mute(int ch) override {
    if (ch == 0 || ch == 1)
      wc(0x4000 + 4 * ch, 0x30);
    else if (ch == 2)
      wc(0x4008, 0x80);
    else if (ch == 3)
      wc(0x400C, 0x30);
  }

  // Levels follow the same muting conditions as pOut, leaving out the momentary duty step. The
  // span points into buf, so it holds only while buf is not resized.
  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 4) buf.resize(4);
    for (int i = 0; i < 2; i++) {
      const xnNesP& c = p[i];
      buf[size_t(i)] = {c.timer, (c.len && c.timer > 7 && target(i) < 2048) ? (c.cv ? c.V : c.decay) : 0,
                        1789773.0 / (16.0 * (c.timer + 1)), 0, 0};
    }
    buf[2] = {ttimer, (tlin && tlen && ttimer > 1) ? 15 : 0, 1789773.0 / (32.0 * (ttimer + 1)), 0, 0};
    buf[3] = {regs[0x0E] & 15, nz.len ? (nz.cv ? nz.V : nz.decay) : 0, 1789773.0 / nper, 0, 0};
    return {buf.data(), 4};
  }
  xnExtra extra() override { return {nlfsr, 15, true}; }
  std::span<const int64_t> regList() const override { return regs; }

  std::array<int64_t, 24> regs{};
  xnNesP p[2];
  int tctl = 1, tlr = 0, tlin = 0;
  bool trl = false;
  int tlen = 0, ttimer = 0, tseq = 0;
  double tnext = 0;
  xnNesP nz;
  int nmode = 0, nper = 4, nlfsr = 1, en = 0;
  double fcN = 7457;
  int fcS = 0;
  // The last timer and high byte sent per channel; -1 stands for nothing sent yet.
  std::array<int, 3> dP{-1, -1, -1}, dH{-1, -1, -1};
  int swp = 8;
  static constexpr int tri[32] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                  0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

}  // namespace

xnChipP newXnNES(double sr) { return std::make_unique<xnNES>(sr); }

}  // namespace chip
