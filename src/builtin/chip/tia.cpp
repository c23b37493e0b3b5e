// The TIA's two audio channels: dividers, the 31-step gate and the 4-, 5- and 9-bit sequences.
#include <algorithm>
#include <cmath>

#include "builtin/chip/models.h"

namespace chip {

// Steps two channels once per tick, about 31,400 times a second, and emits their combined level.
// initTia has to fill the bit sequences first, which newXnTIA sees to. drive turns a note into
// values for six registers, laid out as two waveforms, two dividers and two volumes; stepCh and
// level read them on each tick.
std::array<uint8_t, 15> poly4;
std::array<uint8_t, 31> poly5;
std::array<uint8_t, 511> poly9;

namespace {

std::array<uint8_t, 31> div31;

template <size_t N>
void lfsrSeq(std::array<uint8_t, N>& out, int n, int tap) {
  // Starting from all ones avoids the zero state, which would repeat forever. poly4 begins 1 1 1 1
  // 0 0 0 1.
  int reg = (1 << n) - 1;
  for (size_t i = 0; i < N; i++) {
    out[i] = uint8_t(reg & 1);
    reg = ((((reg ^ (reg >> tap)) & 1) << (n - 1)) | (reg >> 1));
  }
}

struct xnTiaC {
  int cnt = 1, p4 = 0, p5 = 0, p9 = 0, bit = 0;
};

class xnTIA final : public xnBase {
 public:
  explicit xnTIA(double sr) : xnBase(sr, 31399.51754385965, false) {}

  void stepCh(int i) {
    xnTiaC& c = ch[i];
    int a = int(regs[size_t(i)] & 15), f = int(regs[size_t(2 + i)] & 31);
    // Waveforms 0 and 11 hold the output high and leave the divider stopped.
    if (a == 0 || a == 11) {
      c.bit = 1;
      return;
    }
    c.cnt -= 1;
    if (c.cnt >= 1) return;
    c.cnt = ((a & 12) == 12 ? 3 : 1) * (f + 1);
    c.p5 = (c.p5 + 1) % 31;
    // p5 has already advanced here, so a closed gate opens again on a later step instead of
    // sticking.
    if (a & 2) {
      bool pass = (a & 1) ? poly5[size_t(c.p5)] : div31[size_t(c.p5)];
      if (!pass) return;
    }
    if (a & 4) {
      c.bit ^= 1;
    } else if (!(a & 8)) {
      c.p4 = (c.p4 + 1) % 15;
      c.bit = poly4[size_t(c.p4)];
    } else if (a == 8) {
      c.p9 = (c.p9 + 1) % 511;
      c.bit = poly9[size_t(c.p9)];
    } else {
      c.bit = poly5[size_t(c.p5)];
    }
  }
  double level() const {
    int s = (ch[0].bit ? int(regs[4] & 15) : 0) + (ch[1].bit ? int(regs[5] & 15) : 0);
    double lin = s / 30.0;
    // Dividing by 1 - exp(-2.5) makes the curve reach 1 at the largest sum, 30. A sum of 15 gives
    // about 0.78, against 0.5 on the linear scale.
    double curve = s > 0 ? (1 - std::exp(-s / 12.0)) / (1 - std::exp(-2.5)) : 0;
    return lin + comp * (curve - lin);
  }
  void run(double t) override {
    t = std::max(t, cur);
    while (t >= next) {
      stepCh(0);
      stepCh(1);
      emit(next, level(), 0);
      next += 1;
    }
    cur = t;
  }
  void write(int64_t addr, int64_t value) override {
    if (addr < 0 || addr > 5) return;
    regs[size_t(addr)] = value & 255;
    emit(cur, level(), 0);
  }
  void global(const xnPatch& p, std::string_view) override { comp = p.Tone >= 0.5 ? 1 : 0; }
  xnTune drive(int c, std::string_view kind, const xnSt& st0, bool, const xnPatch&) override {
    xnSt st = cleanSt(st0);
    auto cls = tiaClass(kind);
    // xnTuneOf clamps the same index the same way, so the period it returns fits the waveform
    // chosen here.
    int audc = cls[size_t(std::clamp<int64_t>(st.l2, 0, int64_t(cls.size()) - 1))];
    xnTune tune = xnTuneOf("tia", kind, st.pit, st.l2, false, st.m);
    if (c < 0 || c > 1) return tune;
    wc(c, audc);
    wc(c + 2, tune.P);
    wc(c + 4, st.vol);
    return tune;
  }
  void mute(int c) override {
    if (c >= 0 && c <= 1) wc(c + 4, 0);
  }
  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 2) buf.resize(2);
    for (int i = 0; i < 2; i++) {
      int64_t f = regs[size_t(2 + i)] & 31;
      buf[size_t(i)] = {f, regs[size_t(4 + i)] & 15, 31399.51754385965 / (tiaDiv[regs[size_t(i)] & 15] * double(f + 1)),
                        0, 0};
    }
    return {buf.data(), 2};
  }
  xnExtra extra() override {
    int64_t v = 0;
    for (int i = 0; i < 9; i++) v |= int64_t(poly9[size_t((ch[0].p9 + i) % 511)]) << i;
    return {v, 9, true};
  }
  std::span<const int64_t> regList() const override { return regs; }

  std::array<int64_t, 6> regs{};
  xnTiaC ch[2];
  double next = 1;
  int comp = 0;
};

}  // namespace

void initTia() {
  lfsrSeq(poly4, 4, 1);
  lfsrSeq(poly5, 5, 2);
  lfsrSeq(poly9, 9, 4);
  div31.fill(0);
  // The ones lie 13 and 18 steps apart, so waveform 6 toggles twice per 31 steps. div31[0] also
  // tells newXnTIA that the tables are built.
  div31[0] = div31[13] = 1;
}

xnChipP newXnTIA(double sr) {
  if (!div31[0]) initTia();
  return std::make_unique<xnTIA>(sr);
}

}  // namespace chip
