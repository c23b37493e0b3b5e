// The AY sound generator: three tones, the 17-bit noise and the envelope generator.
#include <algorithm>
#include <cmath>

#include "builtin/chip/models.h"

namespace chip {

namespace {

// Models a sound chip as sixteen masked registers feeding three tones, one shared noise source and
// one shared envelope, all timed in chip ticks. drive turns a frame's note into register writes
// through the base's shadow, and write stores each value and emits the resulting level at the
// current time. run then steps from one due event to the next, emitting after each, until the
// requested time. Writes land at cur, so the chip has to be run up to a frame's time before that
// frame is written.
const int masks[16] = {255, 15, 255, 15, 255, 15, 31, 255, 31, 31, 31, 255, 255, 15, 255, 255};
const double ayLevels[16] = {0,
                             0.00999465934234,
                             0.0144502937362,
                             0.0210574502174,
                             0.0307011520562,
                             0.0455481803616,
                             0.0644998855573,
                             0.107362478065,
                             0.126588845655,
                             0.20498970016,
                             0.292210269322,
                             0.372838941024,
                             0.492530708782,
                             0.635324635691,
                             0.805584802014,
                             1.0};
// All four have bit 3 set and bit 0 clear, so the envelope repeats instead of holding: 8 falls, 12
// rises, 10 and 14 alternate.
const int ayShapes[4] = {8, 10, 12, 14};

class xnAY final : public xnBase {
 public:
  explicit xnAY(double sr) : xnBase(sr, 111860.75, false) {
    R = {255, 15, 255, 15, 255, 15, 31, 63, 0, 0, 0, 255, 255, 0, 0, 0};
  }

  // The floor of 1 keeps run finite: a zero period would leave the event time where it is and the
  // loop would never end.
  int64_t tper(int ch) const { return std::max<int64_t>(R[size_t(2 * ch)] | (R[size_t(2 * ch + 1)] << 8), 1); }
  int64_t eper() const { return std::max<int64_t>(R[11] | (R[12] << 8), 1); }
  int envVal() const { return eh ? ef : eu ? es : 31 - es; }
  double lvl(int ch) const {
    // A set mixer bit holds that gate open, so with both bits set the channel puts out its level
    // or the envelope unbroken.
    bool toneOk = t[size_t(ch)] || (R[7] >> ch & 1);
    bool noiseOk = nb || (R[7] >> (3 + ch) & 1);
    if (!(toneOk && noiseOk)) return 0;
    int64_t A = R[size_t(8 + ch)];
    if (A & 16) return ayLevels[envVal() >> 1];
    return ayLevels[A & 15];
  }
  void mix(double tm) { emit(tm, (lvl(0) + lvl(1) + lvl(2)) / 3, 0); }

  void envClock() {
    if (eh) return;
    es++;
    if (es < 32) return;
    int64_t s = R[13];
    bool cont = s & 8, hold = s & 1, alt = s & 2;
    if (!cont) {
      eh = true, ef = 0;
    } else if (hold) {
      eh = true;
      // Shape 13 rises without alternating and holds 31; shape 9 falls and holds 0.
      ef = (alt != eu) ? 31 : 0;
    } else {
      if (alt) eu = !eu;
      es = 0;
    }
  }

  void run(double tm) override {
    tm = std::max(tm, cur);
    for (;;) {
      int e = 0;
      for (int i = 1; i < 5; i++)
        if (nx[size_t(i)] < nx[size_t(e)]) e = i;
      double et = nx[size_t(e)];
      if (tm < et) break;
      if (e < 3) {
        t[size_t(e)] ^= 1;
        nx[size_t(e)] += double(tper(e));
      } else if (e == 3) {
        // The output bit is read before the shift. From the seed 1, nb becomes 0 and the feedback
        // makes the register 65536.
        nb = (lfsr >> 1) & 1;
        lfsr = (((lfsr ^ (lfsr >> 3)) & 1) << 16) | (lfsr >> 1);
        nx[3] += 2.0 * double(std::max<int64_t>(R[6] & 31, 1));
      } else {
        envClock();
        nx[4] += double(eper());
      }
      mix(et);
    }
    cur = tm;
  }

  void write(int64_t addr, int64_t value) override {
    if (addr < 0 || addr > 15) return;
    R[size_t(addr)] = value & masks[addr];
    if (addr == 13) {
      es = 0, eh = false, eu = (value >> 2) & 1;
      // The first step is scheduled from the period registers, so 11 and 12 must be written before
      // 13.
      nx[4] = cur + double(eper());
    }
    mix(cur);
  }

  void global(const xnPatch& p, std::string_view kind) override {
    if (kind != "tone") return;
    double tone = std::isfinite(p.Tone) ? std::clamp(p.Tone, 0.0, 1.0) : 0;
    wc(6, int64_t(std::floor(31 * tone + 0.5)));
  }

  // Mixer bits switch sources off: tone alone on channel 1, starting from 63, gives 61 and keeps
  // the other channels' bits.
  void setMix(int ch, bool tone, bool noise) {
    int64_t v = R[7] & ~((1 << ch) | (8 << ch));
    if (!tone) v |= 1 << ch;
    if (!noise) v |= 8 << ch;
    wc(7, v & 63);
  }
  void setPer(int ch, int64_t P) {
    wc(2 * ch, P & 255);
    wc(2 * ch + 1, (P >> 8) & 15);
  }

  xnTune drive(int ch, std::string_view kind, const xnSt& st0, bool trig, const xnPatch&) override {
    xnSt st = cleanSt(st0);
    xnTune tune = xnTuneOf("ay", kind, st.pit, st.l2, false, st.m);
    if (ch < 0 || ch > 2) return tune;
    if (kind == "tone" || kind == "noise") {
      if (kind == "tone") {
        setPer(ch, tune.P);
      } else {
        setPer(ch, xnTuneOf("ay", "tone", st.pit, 0, false, st.m).P);
        wc(6, tune.P);
      }
      // Selector 0 is tone alone, 1 is both and 2 is noise alone.
      setMix(ch, st.l2 != 2, st.l2 > 0);
      wc(8 + ch, st.vol);
    } else {
      int64_t s = ayShapes[st.l2 & 3];
      int64_t ep = kind == "buzzer" ? tune.P : tune.EP;
      wc(11, ep & 255);
      wc(12, (ep >> 8) & 255);
      // Writing register 13 restarts the envelope, so an unchanged shape is written only on a
      // trigger, and then forced, because the shadow would swallow it.
      if (trig || s != R[13]) wf(13, s);
      bool withTone = kind == "buzz+tone";
      if (withTone) setPer(ch, tune.P);
      setMix(ch, withTone, false);
      wc(8 + ch, st.vol > 0 ? 16 : 0);
    }
    return tune;
  }
  void mute(int ch) override {
    if (ch >= 0 && ch <= 2) wc(8 + ch, 0);
  }

  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 3) buf.resize(3);
    for (int ch = 0; ch < 3; ch++) {
      int64_t pp = tper(ch);
      int64_t A = R[size_t(8 + ch)];
      bool off = (R[7] >> ch & 1) && (R[7] >> (3 + ch) & 1);
      int64_t v = (A & 16) ? (envVal() >> 1) : (off ? 0 : (A & 15));
      // The tone flips once per period, so a cycle takes two: 127 gives 111860.75 / 254, about
      // 440.4 Hz.
      buf[size_t(ch)] = {pp, v, clock * 8 / (16.0 * double(pp)), 0, (A >> 4) & 1};
    }
    return {buf.data(), 3};
  }
  xnExtra extra() override { return {lfsr, 17, true}; }
  std::span<const int64_t> regList() const override { return R; }

  std::array<int64_t, 16> R{};
  std::array<int, 3> t{};
  // Next due ticks: tones at 0 to 2, noise at 3, envelope at 4.
  std::array<double, 5> nx{};
  int nb = 1;
  int64_t lfsr = 1;
  int es = 0;
  bool eu = false, eh = false;
  int ef = 0;
};

}  // namespace

xnChipP newXnAY(double sr) { return std::make_unique<xnAY>(sr); }

}  // namespace chip
