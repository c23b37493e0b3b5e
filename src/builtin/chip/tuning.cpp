// Note tuning for the ten chips and the shared chip tables (noise lists, attenuation, cutoff curves).
#include <algorithm>
#include <cmath>

#include "builtin/chip/chip.h"
#include "builtin/chip/models.h"

namespace chip {

// Turns a note number and a pitch offset into the register value a chip needs, together with the
// frequency that value really gives. xnTuneOf picks a formula by chip key and kind, limits the
// result to the register's range and works hz out from the limited value, so rounding and clamping
// show in it. The tables serve these formulas and the chip code that indexes them, and cleanSt
// limits a note's state before it is used for tuning.
const double snAtt[16] = {1,
                          0.7943282347242815,
                          0.6309573444801932,
                          0.5011872336272722,
                          0.3981071705534972,
                          0.31622776601683794,
                          0.251188643150958,
                          0.19952623149688797,
                          0.15848931924611134,
                          0.12589254117941673,
                          0.1,
                          0.07943282347242814,
                          0.06309573444801933,
                          0.05011872336272722,
                          0.039810717055349734,
                          0};
const int nesNoise[16] = {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068};
// Entry 0 is zero, so an index has to be at least 1 before anything is divided by its entry.
const int dspRates[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
                          64,  48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1};
// AUDC 15 plays the 5-bit sequence gated by the divide-by-6 counter: 93 clocks a cycle per AUDF
// step, the same as AUDC 14 (the chip's step agrees).
const int tiaDiv[16] = {1, 15, 465, 465, 2, 2, 31, 31, 511, 31, 31, 1, 6, 6, 93, 93};

namespace {
const int tiaPure[] = {12, 4, 6, 14};
const int tiaBuzz[] = {1, 2, 3, 15};
const int tiaNoise[] = {8, 7, 9};
const int gbDiv[8] = {8, 16, 32, 48, 64, 80, 96, 112};
}  // namespace

// Any kind other than buzz or noise falls to the pure list. The lists differ in length, so an
// index has to be clamped to the returned size.
std::span<const int> tiaClass(std::string_view kind) {
  if (kind == "buzz") return tiaBuzz;
  if (kind == "noise") return tiaNoise;
  return tiaPure;
}

// Halves round upward: 2.5 gives 3 and -2.5 gives -2. NaN and both infinities give lo.
int64_t rndClamp(double v, int64_t lo, int64_t hi) {
  if (!std::isfinite(v)) return lo;
  v = std::floor(v + 0.5);
  if (v < double(lo)) return lo;
  if (v > double(hi)) return hi;
  return int64_t(v);
}

namespace {
// Drops the fraction where rndClamp rounds, so callers floor beforehand. The limits are tested
// before the cast, which would be undefined for NaN or a huge value.
int64_t clampD(double v, int64_t lo, int64_t hi) {
  if (!std::isfinite(v)) return lo;
  if (v < double(lo)) return lo;
  if (v > double(hi)) return hi;
  return int64_t(v);
}
}  // namespace

const std::vector<xnNz>& gbNoiseList() {
  static const std::vector<xnNz> list = [] {
    std::vector<xnNz> all;
    for (int s = 0; s <= 13; s++)
      for (int r = 0; r < 8; r++) all.push_back({r + 16 * s, 4194304.0 / (gbDiv[r] * std::pow(2.0, s))});
    // The stable sort leaves equal rates in ascending code order, so the lowest code survives the
    // filter below. Codes 1 and 16 both give 262144 Hz, and code 1 stays.
    std::stable_sort(all.begin(), all.end(), [](const xnNz& a, const xnNz& b) { return a.hz > b.hz; });
    std::vector<xnNz> out;
    for (auto& e : all)
      if (out.empty() || out.back().hz != e.hz) out.push_back(e);
    return out;
  }();
  return list;
}

// A positive pit raises the pitch in every chip's branch: it is subtracted where the register
// holds a period and added where a larger value means a higher frequency. An unknown key gets
// register 0 and the plain note frequency.
xnTune xnTuneOf(std::string_view key, std::string_view kind, int64_t pit, int64_t l2, bool alt, double m) {
  xnTune r;
  double f = 440 * std::pow(2.0, (m - 69) / 12);
  double pd = double(pit);
  if (key == "nes") {
    r.w = 11;
    if (kind == "pulse" || kind == "triangle") {
      double div = kind == "pulse" ? 16 : 32;
      // The chip divides by P + 1, hence the - 1; the + 0.5 rounds. For a 440 Hz pulse, 254.23 - 1
      // + 0.5 floors to 253, which sounds at about 440.4 Hz.
      r.P = clampD(std::floor(1789773 / (div * f) - 1 + 0.5) - pd, 0, 2047);
      r.hz = 1789773 / (div * double(r.P + 1));
    } else {
      // P is an index into nesNoise, where lower means faster. Two pit steps move it by one: pit 1
      // and pit 2 both subtract 1.
      r.P = clampD(std::floor(15 - (m - 48) + 0.5) - std::floor((pd + 1) / 2), 0, 15);
      r.hz = 1789773.0 / nesNoise[r.P];
      r.w = 4;
      r.nz = true;
    }
  } else if (key == "gb") {
    if (kind == "pulse" || kind == "wave") {
      double num = kind == "pulse" ? 131072 : 65536;
      r.P = clampD(pd + std::floor(2048 - num / f + 0.5), 0, 2047);
      r.hz = num / double(2048 - r.P);
      r.w = 11;
    } else {
      auto& list = gbNoiseList();
      size_t j = 0;
      double best = 1e300;
      double tgt = 16 * f;
      if (std::isfinite(tgt) && tgt > 0)
        for (size_t i = 0; i < list.size(); i++) {
          // The logarithm measures distance as a ratio, so an octave too high counts the same as
          // an octave too low.
          double e = std::fabs(std::log(list[i].hz / tgt));
          if (e < best) best = e, j = i;
        }
      // The list runs from high to low rates, so subtracting pit raises the rate.
      int64_t idx = clampD(double(j) - pd, 0, int64_t(list.size()) - 1);
      r.P = list[size_t(idx)].code;
      r.hz = list[size_t(idx)].hz;
      r.w = 8;
      r.nz = true;
    }
  } else if (key == "pce") {
    if (kind != "noise") {
      r.P = clampD(std::floor(3579545 / (32 * f) + 0.5) - pd, 4, 4095);
      r.hz = 3579545 / (32 * double(r.P));
      r.w = 12;
    } else {
      r.P = clampD(pd + std::floor((m - 36) / 2 + 10 + 0.5), 0, 31);
      r.hz = 3579545 / (64 * double(std::max<int64_t>(1, 32 - r.P)));
      r.w = 5;
      r.nz = true;
    }
  } else if (key == "sms" || (key == "gen" && (kind == "psg" || kind == "psg noise"))) {
    std::string_view k = kind == "psg" ? "square" : kind == "psg noise" ? "white" : kind;
    if (key == "gen") alt = false;
    r.w = 10;
    if (k == "square") {
      r.P = clampD(std::floor(3579545 / (32 * f) + 0.5) - pd, 1, 1023);
      r.hz = 3579545 / (32 * double(r.P));
    } else if (k == "periodic") {
      // Periodic noise circulates a single set bit that returns after 15 or 16 shifts, so the
      // pitch is lower by that factor. At 440 Hz with 16, P becomes 16 and hz about 437.
      double Lz = alt ? 15 : 16;
      r.P = clampD(std::floor(3579545 / (32 * Lz * f) + 0.5) - pd, 1, 1023);
      r.hz = 3579545 / (32 * Lz * double(r.P));
    } else {
      r.P = clampD(std::floor(3579545 / (1024 * f) + 0.5) - pd, 1, 1023);
      r.hz = 3579545 / (32 * double(r.P));
      r.nz = true;
    }
  } else if (key == "tia") {
    auto cls = tiaClass(kind);
    int64_t i = std::clamp<int64_t>(l2, 0, int64_t(cls.size()) - 1);
    double D = tiaDiv[cls[size_t(i)]];
    // The divider counts P + 1 steps, hence the - 1. At 440 Hz with D = 6 the rounded 12 becomes P
    // = 11, about 436 Hz.
    r.P = clampD(std::floor(31399.51754385965 / (D * f) + 0.5) - pd - 1, 0, 31);
    r.hz = 31399.51754385965 / (D * double(r.P + 1));
    r.w = 5;
    r.nz = kind == "noise";
  } else if (key == "gen") {
    int bl = 7;
    double v7 = 0;
    // Takes the lowest block whose number fits 11 bits, which gives the finest pitch steps. At 440
    // Hz block 3 needs 2165, too large, so block 4 with 1083 is used. If none fits, block 7 stays
    // and the number is limited to 2047.
    for (int b = 0; b <= 7; b++) {
      double v = std::floor(std::pow(2.0, 21 - b) * f / 53267.041666666664 + 0.5);
      if (b == 7) v7 = v;
      if (v < 2048) {
        bl = b;
        v7 = v;
        break;
      }
    }
    // pit is added after the block is chosen, so a large offset stops at 0 or 2047 instead of
    // moving to another block.
    int64_t fnum = clampD(v7 + pd, 0, 2047);
    r.P = fnum + 2048 * bl;
    r.fn = fnum;
    r.b = bl;
    r.hz = std::pow(2.0, bl - 1) * 53267.041666666664 * double(fnum) / 1048576.0;
    r.w = 14;
  } else if (key == "6581" || key == "8580") {
    r.P = clampD(std::floor(16777216 * f / 1022727 + 0.5) + 16 * pd, 0, 65535);
    r.hz = 1022727 * double(r.P) / 16777216;
    r.w = 16;
  } else if (key == "snes") {
    if (kind != "noise") {
      double E = kind == "wave" ? 32 : 64;
      r.P = clampD(std::floor(E * f * 4096 / 32000 + 0.5) + 4 * pd, 1, 16383);
      r.hz = 32000 * double(r.P) / (4096 * E);
      r.w = 14;
    } else {
      // The lower limit is 1 because dspRates[0] is zero and the next line divides by the entry.
      r.P = clampD(pd + std::floor((m - 36) / 2 + 12 + 0.5), 1, 31);
      r.hz = 32000.0 / dspRates[r.P];
      r.w = 5;
      r.nz = true;
    }
  } else if (key == "ay") {
    double E = (l2 & 1) ? 512 : 256;
    if (kind == "tone") {
      r.P = clampD(std::floor(894886 / (16 * f) + 0.5) - pd, 1, 4095);
      r.hz = 894886 / (16 * double(r.P));
      r.w = 12;
    } else if (kind == "noise") {
      r.P = clampD(std::floor(894886 / (512 * f) + 0.5) - pd, 1, 31);
      r.hz = 894886 / (16 * double(r.P));
      r.w = 5;
      r.nz = true;
    } else if (kind == "buzzer") {
      r.P = clampD(std::floor(894886 / (E * f) + 0.5) - pd, 1, 65535);
      r.hz = 894886 / (E * double(r.P));
      r.w = 16;
    } else {
      double g = std::floor(894886 / (E * f) + 0.5) - pd;
      // The tone period is a fixed multiple of the envelope period, which keeps the two locked at
      // one frequency. The limits 127 and 255 keep P within 12 bits: 32 * 127 = 4064 and 16 * 255
      // = 4080. At 440 Hz with an even l2, gi is 8 and P is 128. The negated test sends NaN to 1
      // as well.
      int64_t gi = !(g > 0) ? 1 : clampD(g, 1, (l2 & 1) ? 127 : 255);
      r.P = ((l2 & 1) ? 32 : 16) * gi;
      r.EP = gi;
      r.hz = 894886 / (E * double(gi));
      r.w = 12;
    }
  } else {
    r.P = 0;
    r.hz = std::isfinite(f) ? f : 0;
    r.w = 8;
  }
  return r;
}

namespace {
struct pt {
  double x, hz;
};
// Points must stay in ascending x, since xnSidF0 stops at the first one not below its input. The
// fall from 6000 to 4600 between 1023 and 1024 makes this curve non-monotonic.
const pt curve6581[] = {{0, 220},     {128, 230},   {256, 250},   {384, 300},   {512, 420},   {640, 780},
                        {768, 1600},  {832, 2300},  {896, 3200},  {960, 4300},  {992, 5000},  {1008, 5400},
                        {1016, 5700}, {1023, 6000}, {1024, 4600}, {1032, 4800}, {1056, 5300}, {1088, 6000},
                        {1120, 6600}, {1152, 7200}, {1280, 9500}, {1408, 12000}, {1536, 14500}, {1664, 16000},
                        {1792, 17100}, {1920, 17700}, {2047, 18000}};
const pt curve8580[] = {{0, 0},      {128, 800},   {256, 1600},  {384, 2500},  {512, 3300},  {640, 4100},
                        {768, 4800}, {896, 5600},  {1024, 6500}, {1152, 7500}, {1280, 8400}, {1408, 9200},
                        {1536, 9800}, {1664, 10500}, {1792, 11000}, {1920, 11700}, {2047, 12500}};
}  // namespace

// Interpolates linearly between neighbouring points: x = 320 on the 6581 curve lies halfway from
// 250 to 300 and gives 275. Any model other than 6581 uses the 8580 curve, and input past the end
// or not finite gives the last point.
double xnSidF0(int model, double x) {
  std::span<const pt> c = model == 6581 ? std::span<const pt>(curve6581) : std::span<const pt>(curve8580);
  if (!std::isfinite(x)) return c.back().hz;
  for (size_t i = 1; i < c.size(); i++)
    if (c[i].x >= x) {
      if (c[i].x == c[i - 1].x) return c[i].hz;
      double t = (x - c[i - 1].x) / (c[i].x - c[i - 1].x);
      return c[i - 1].hz + t * (c[i].hz - c[i - 1].hz);
    }
  return c.back().hz;
}

// Works on a copy and leaves m as it came, so a non-finite note reaches xnTuneOf, where clampD
// turns the result into the lower limit.
xnSt cleanSt(const xnSt& st) {
  xnSt s = st;
  s.vol = std::clamp<int64_t>(s.vol, 0, 15);
  s.l2 = std::clamp<int64_t>(s.l2, 0, 15);
  s.pit = std::clamp<int64_t>(s.pit, -(int64_t(1) << 20), int64_t(1) << 20);
  return s;
}

}  // namespace chip
