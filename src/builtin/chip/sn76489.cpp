// The SN76489: three square tones and a noise channel, programmed by latch and data bytes.
#include <algorithm>
#include <cmath>

#include "builtin/chip/models.h"

namespace chip {

// Keeps eight registers fed by latch and data bytes and turns them into timed output levels. Even
// slots hold the three tone periods and the noise control; odd slots hold attenuations, where 15
// is silence. driveSN compares a note with the registers and sends bytes for what changed. run
// steps the counters up to a given time, and byte mixes at cur, so run has to reach the moment of
// a write first.
xnSN::xnSN(double sr) : xnBase(sr, 223721.5625, false) {
  r = {0, 15, 0, 15, 0, 15, 0, 15};
}

// Without bit 7 the byte goes to the register latched last: a tone takes it as its upper six bits,
// the others as a new value. 0x8E then 0x0F gives tone 0 the period 15 * 16 + 14 = 254.
void xnSN::byte(int64_t b) {
  b &= 255;
  if (b & 0x80) latch = int((b >> 4) & 7);
  if (latch == 6) {
    r[6] = b & 7;
    lfsr = ti ? 0x4000 : 0x8000;
  } else if (latch & 1) {
    r[size_t(latch)] = b & 15;
  } else if (b & 0x80) {
    r[size_t(latch)] = (r[size_t(latch)] & 0x3F0) | (b & 15);
  } else {
    r[size_t(latch)] = ((b << 4) & 0x3F0) | (r[size_t(latch)] & 15);
  }
  mix(cur);
}

void xnSN::setTone(int ch, int64_t period) {
  if (period == r[size_t(2 * ch)]) return;
  byte(0x80 | (ch << 5) | (period & 15));
  byte((period >> 4) & 0x3F);
}

void xnSN::mix(double t) {
  double s = 0;
  for (int n = 0; n < 3; n++) s += snAtt[r[size_t(2 * n + 1)] & 15] * o[size_t(n)];
  s += snAtt[r[7] & 15] * double(lfsr & 1);
  emit(t, 0.25 * s, 0);
}

void xnSN::run(double t) {
  t = std::max(t, cur);
  for (;;) {
    int e = 0;
    for (int i = 1; i < 4; i++)
      if (nx[size_t(i)] < nx[size_t(e)]) e = i;
    double et = nx[size_t(e)];
    if (t < et) break;
    if (e < 3) {
      int64_t per = r[size_t(2 * e)];
      if (per > 1) {
        o[size_t(e)] ^= 1;
        nx[size_t(e)] += double(per);
      } else {
        // Periods 0 and 1 hold the output high, so the attenuation alone sets the level; the 64
        // ticks only schedule the next look at the period.
        o[size_t(e)] = 1;
        nx[size_t(e)] += 64;
      }
    } else {
      int64_t rate = r[6] & 3;
      int64_t qd = rate == 3 ? r[4] : (16 << rate);
      // The minimum of 1 keeps the loop advancing when rate 3 borrows a tone 2 period of 0.
      nx[3] += double(std::max<int64_t>(qd, 1));
      nt ^= 1;
      // The register shifts on every second event, so rate 0 shifts once per 32 ticks.
      if (nt == 1) {
        int64_t fb;
        if (r[6] & 4)
          fb = ti ? ((lfsr ^ (lfsr >> 1)) & 1) : ((lfsr ^ (lfsr >> 3)) & 1);
        else
          fb = lfsr & 1;
        lfsr = (lfsr >> 1) | (fb << (ti ? 14 : 15));
      }
    }
    mix(et);
  }
  cur = t;
}

void xnSN::global(const xnPatch& p, std::string_view) {
  bool want = p.Tone >= 0.5;
  if (want != ti) {
    ti = want;
    lfsr = ti ? 0x4000 : 0x8000;
  }
}

xnTune xnSN::driveSN(int ch, std::string_view kind, int64_t pit, int64_t l2, int64_t vol, double m) {
  xnTune tune = xnTuneOf("sms", kind, pit, l2, ti, m);
  int64_t a = 15 - std::clamp<int64_t>(vol, 0, 15);
  if (kind == "square") {
    if (ch < 0 || ch > 2) return tune;
    setTone(ch, tune.P);
    if (r[size_t(2 * ch + 1)] != a) byte(0x90 | (ch << 5) | a);
  } else {
    l2 = std::clamp<int64_t>(l2, 0, 3);
    if (l2 == 3) {
      setTone(2, tune.P);
      if (r[5] != 15) byte(0xDF);
    }
    int64_t c = (kind == "white" ? 4 : 0) | (l2 & 3);
    // Any write to the noise control reseeds lfsr, so repeating an unchanged value would restart
    // the noise on each call.
    if (c != r[6]) byte(0xE0 | c);
    if (r[7] != a) byte(0xF0 | a);
  }
  return tune;
}

xnTune xnSN::drive(int ch, std::string_view kind, const xnSt& st0, bool, const xnPatch&) {
  xnSt st = cleanSt(st0);
  return driveSN(ch, kind, st.pit, st.l2, st.vol, st.m);
}

void xnSN::mute(int ch) {
  if (ch < 0 || ch > 3) return;
  if (r[size_t(2 * ch + 1)] != 15) byte(0x9F | (ch << 5));
}

void xnSN::viewInto(std::span<xnChView> out) const {
  for (int n = 0; n < 3; n++)
    out[size_t(n)] = {r[size_t(2 * n)], 15 - r[size_t(2 * n + 1)],
                      3579545.0 / (32.0 * double(std::max<int64_t>(r[size_t(2 * n)], 1))), 0, 0};
  int64_t rate = r[6] & 3;
  int64_t qd = rate == 3 ? r[4] : (16 << rate);
  out[3] = {r[6], 15 - r[7], 3579545.0 / (32.0 * double(std::max<int64_t>(qd, 1))), 0, 0};
}

std::span<xnChView> xnSN::view(std::vector<xnChView>& buf) {
  if (buf.size() < 4) buf.resize(4);
  viewInto({buf.data(), 4});
  return {buf.data(), 4};
}

xnChipP newXnSN(double sr) { return std::make_unique<xnSN>(sr); }

}  // namespace chip
