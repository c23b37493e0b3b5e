// The chip table, the chip factory, the sound record's builders and the family's start-up.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "builtin/chip/chip.h"
#include "builtin/chip/device.h"
#include "builtin/chip/models.h"

namespace chip {

// Keeps one table row per sound chip and turns a key string into a running chip object. chipTable
// builds the rows on first use, metaOf finds a row by its key, kindOf picks a sound kind inside a
// row, and xnMakeChip constructs the emulator for the same keys. xnTbl, xnInit and xnDefault build
// the default patch from literal tables. registerChip fills the lookup tables first and registers
// the device after them. A key longer than the xnKey array is cut so that the array's last byte is
// not written.
xnKey::xnKey(std::string_view s) {
  size_t n = std::min(s.size(), c.size() - 1);
  std::memcpy(c.data(), s.data(), n);
}

// strnlen bounds the scan by the array size, so the view ends inside the array even if no zero
// byte is found.
std::string_view xnKey::sv() const { return std::string_view(c.data(), strnlen(c.data(), c.size())); }

// Copies up to 32 cells and pads the rest of D with the last one copied, so reading past Len still
// gives the final value. A negative loop means "stay on the last cell": 16 cells with loop -1 give
// Loop 15. An empty table becomes one cell long, with a negative loop turned into 0.
xnTable xnTbl(std::span<const int64_t> cells, int64_t n, int64_t loop) {
  xnTable t;
  if (n <= 0 || cells.empty()) {
    t.Len = 1;
    t.Loop = loop < 0 ? 0 : loop;
    return t;
  }
  n = std::min<int64_t>(n, 32);
  int64_t last = 0;
  for (int64_t i = 0; i < 32; i++) {
    // A count larger than the span is tolerated: once the cells run out, last keeps its value and
    // fills the remaining entries.
    if (i < n && size_t(i) < cells.size()) last = cells[size_t(i)];
    t.D[size_t(i)] = last;
  }
  t.Len = n;
  t.Loop = loop < 0 ? n - 1 : loop;
  return t;
}

// Overwrites the whole patch first, so nothing of its earlier content survives the reset.
void xnInit(xnPatch& p) {
  p = xnPatch{};
  static const int64_t wave[32] = {8, 11, 13, 14, 15, 15, 14, 13, 11, 9, 8, 7, 7, 8, 9, 10,
                                   10, 9, 8, 6, 4, 3, 2, 2, 3, 4, 5, 5, 4, 3, 2, 4};
  std::copy(std::begin(wave), std::end(wave), p.Wave.begin());
  static const int64_t vol[] = {15, 14, 12, 11, 10, 9, 9, 8, 8, 8, 7, 7, 7, 7, 6, 6};
  static const int64_t duty[] = {2, 2, 1, 1};
  static const int64_t arp[] = {0};
  // Thirteen zeros, then one swing up and down. With loop 12 the repeating part is cells 12 to 19
  // (0, 1, 2, 1, 0, -1, -2, -1), so the pitch is steady first and wavers afterwards.
  static const int64_t pit[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, -1, -2, -1};
  p.T.Vol = xnTbl(vol, 16, -1);
  p.T.Duty = xnTbl(duty, 4, 2);
  p.T.Arp = xnTbl(arp, 1, -1);
  p.T.Pit = xnTbl(pit, 20, 12);
}

xnPatch xnDefault() {
  xnPatch p;
  xnInit(p);
  return p;
}

namespace {

// Level-2 selectors, shared by the kinds that name them.
const xnL2 l2Duty{"duty", 3, {"12.5", "25", "50", "75"}};
// In these selectors the number is the highest value, not the count: 1 goes with two labels, 3
// with four. Those going up to 15 have an empty label list.
const xnL2 l2NesNoise{"mode", 1, {"long", "93"}};
const xnL2 l2Echo{"echo", 1, {"dry", "echo on"}};
const xnL2 l2Bright{"bright", 15, {}};
const xnL2 l2GbNoise{"width", 1, {"15", "7"}};
const xnL2 l2Width{"width", 15, {}};
// The label order of the two mixes and of l2SidWave has to match the control bits listed in
// sid.cpp, where the selector value indexes the saw, tri and nz arrays directly.
const xnL2 l2SawMix{"mix", 3, {"saw", "+tri", "+pul", "+p+t"}};
const xnL2 l2TriMix{"mix", 3, {"tri", "+pul", "+saw", "+all"}};
const xnL2 l2SidWave{"wave", 3, {"noise", "pulse", "saw", "tri"}};
const xnL2 l2Ratio{"ratio", 15, {}};
const xnL2 l2Pure{"audc", 3, {"c div6", "4 div2", "6 div31", "e div93"}};
const xnL2 l2Buzz{"audc", 3, {"1 poly4", "2 div31", "3 p5p4", "f p5d6"}};
const xnL2 l2TiaNoise{"audc", 2, {"8 poly9", "7 poly5", "9 poly5"}};
const xnL2 l2Depth{"depth", 3, {"off", "x1", "x16", "x256"}};
const xnL2 l2Mixer{"mixer", 2, {"t", "t+n", "n"}};
const xnL2 l2Shape{"shape", 3, {"8", "a", "c", "e"}};
const xnL2 l2Clock{"clock", 3, {"512", "1k", "2k", "ch3"}};

std::vector<int> upto(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; i++) v.push_back(i);
  return v;
}

// Both SID rows call this, so their kinds cannot drift apart. Ring and sync are offered on channel
// 0 alone because playing them also takes over the registers of voice 3.
std::vector<xnKind> sidKinds() {
  return {{"pulse", {0, 1, 2}, &l2Width, "12 bit pw", "", ""},
          {"saw", {0, 1, 2}, &l2SawMix, "combined", "", ""},
          {"tri", {0, 1, 2}, &l2TriMix, "combined", "", ""},
          {"noise", {0, 1, 2}, &l2SidWave, "wave table", "", "", false, true},
          {"ring", {0}, &l2Ratio, "by voice 3", "", ""},
          {"sync", {0}, &l2Ratio, "to voice 3", "", ""}};
}

// The order of kinds within a row is significant, since kindOf selects them by position. The kind
// names matter too: the chips compare them as strings in drive. Rows point at the l2 constants
// above, which live as long as the program.
std::vector<xnMeta> buildTable() {
  std::vector<xnMeta> t;
  t.push_back({"nes", "nes", "2a03", "nes ntsc", "1.789773", 60, 3.2, 150, "period", false, false,
               {"pulse 1", "pulse 2", "triangle", "noise"},
               {{"pulse", {0, 1}, &l2Duty, "4 duties", "", ""},
                {"triangle", {2}, nullptr, "32 steps", "on/off", "", true},
                {"noise", {3}, &l2NesNoise, "15 bit", "", "", false, true}},
               0.5, 1.0 / 14, {"nes", {90, 440}, {14000}, 0}});
  t.push_back({"snes", "snes", "s-dsp", "snes", "1.024000", 60, 1.6, 120, "pitch", false, false,
               {"voice 1", "voice 2", "voice 3", "voice 4", "voice 5", "voice 6", "voice 7", "voice 8"},
               {{"wave", upto(8), &l2Echo, "brr sample", "", "vol x8", false, false, true},
                {"saw", upto(8), &l2Echo, "brr 64", "", "vol x8"},
                {"organ", upto(8), &l2Echo, "brr 64", "", "vol x8"},
                {"noise", upto(8), nullptr, "15 bit lfsr", "", "vol x8", false, true}},
               0.5, 0.05, {"snes", {16}, {16000}, 0}});
  t.push_back({"gen", "genesis", "ym2612 + sn76489", "genesis", "7.670454", 60, 2.2, 140, "fnum", false, false,
               {"fm 1", "fm 2", "fm 3", "fm 4", "fm 5", "fm 6", "psg 1", "psg 2", "psg 3", "noise"},
               {{"fm bass", upto(6), &l2Bright, "alg 4", "", "carrier tl", true},
                {"fm brass", upto(6), &l2Bright, "alg 3", "", "carrier tl"},
                {"fm piano", upto(6), &l2Bright, "alg 4", "", "carrier tl"},
                {"fm bell", upto(6), &l2Bright, "alg 4", "", "carrier tl"},
                {"psg", {6, 7, 8}, nullptr, "sn76489", "", ""},
                {"psg noise", {9}, nullptr, "lfsr", "", "", false, true}},
               0, 1.0 / 7, {"model 1", {5}, {3390}, 0}});
  t.push_back({"gb", "game boy", "dmg", "game boy", "4.194304", 60, 0.95, 132, "freq", true, false,
               {"pulse 1", "pulse 2", "wave", "noise"},
               {{"pulse", {0, 1}, &l2Duty, "4 duties", "", ""},
                {"wave", {2}, nullptr, "32 x 4 bit", "4 levels", "", false, false, true},
                {"noise", {3}, &l2GbNoise, "15 bit", "", "", false, true}},
               1.0 / 3, 1.0 / 3, {"dmg", {}, {}, 0.999958}});
  t.push_back({"6581", "c64", "sid 6581", "c64 ntsc", "1.022727", 60, 1.6, 125, "freq x16", false, true,
               {"voice 1", "voice 2", "voice 3"}, sidKinds(), 0.45, 0.02, {"c64", {16}, {16000}, 0}});
  t.push_back({"8580", "c64c", "sid 8580", "c64c ntsc", "1.022727", 60, 1.15, 125, "freq x16", false, true,
               {"voice 1", "voice 2", "voice 3"}, sidKinds(), 0.45, 0.02, {"c64c", {16}, {16000}, 0}});
  t.push_back({"tia", "atari 2600", "tia", "atari 2600", "0.031400", 60, 0.95, 130, "audf", false, false,
               {"audio 0", "audio 1"},
               {{"pure", {0, 1}, &l2Pure, "square", "", ""},
                {"buzz", {0, 1}, &l2Buzz, "poly", "", "", true},
                {"noise", {0, 1}, &l2TiaNoise, "9 bit lfsr", "", "", false, true}},
               1, 1, {"tv rf", {20}, {9000}, 0}});
  t.push_back({"pce", "turbografx", "huc6280", "turbografx-16", "3.579545", 60, 1.4, 136, "period", true, false,
               {"ch 1", "ch 2", "ch 3", "ch 4", "ch 5", "ch 6"},
               {{"wave", upto(6), nullptr, "32 x 5 bit", "", "5 bit log", false, false, true},
                {"noise", {4, 5}, nullptr, "ch 5 6", "", "", false, true},
                {"lfo fm", {0}, &l2Depth, "ch 2 mods ch 1", "", ""}},
               0.5, 1.0 / 14, {"tg-16", {15}, {18000}, 0}});
  t.push_back({"ay", "intellivision", "ay-3-8914", "intellivision", "0.894886", 60, 1.5, 136, "period", false, false,
               {"tone a", "tone b", "tone c"},
               {{"tone", {0, 1, 2}, &l2Mixer, "12 bit", "", ""},
                {"noise", {0}, &l2Mixer, "17 bit lfsr", "", "", false, true},
                {"buzzer", {0}, &l2Shape, "env as wave", "on/off", "", true},
                {"buzz+tone", {0}, &l2Shape, "env + tone", "on/off", "", true}},
               0.25, 1.0 / 31, {"intv", {15}, {}, 0}});
  t.push_back({"sms", "colecovision", "sn76489a", "colecovision", "3.579545", 60, 1.8, 140, "period", false, false,
               {"tone 1", "tone 2", "tone 3", "noise"},
               {{"square", {0, 1, 2}, nullptr, "10 bit", "", ""},
                {"white", {3}, &l2Clock, "lfsr", "", "", false, true},
                {"periodic", {3}, &l2Clock, "16 step", "", "", true}},
               1, 1, {"coleco", {15}, {}, 0}});
  return t;
}

// A function-local static is constructed at the first call, so the vector exists whatever the
// initialisation order of other globals.
std::vector<xnMeta>& table() {
  static std::vector<xnMeta> t;
  return t;
}

}  // namespace

// After the first call the vector is not changed again, so the pointers handed out by metaOf and
// the references from kindOf stay valid.
const std::vector<xnMeta>& chipTable() {
  if (table().empty()) table() = buildTable();
  return table();
}

// Gives null for an unknown key, unlike xnMakeChip, which falls back to a chip; callers have to
// test the result.
const xnMeta* metaOf(std::string_view key) {
  for (auto& m : chipTable())
    if (key == m.key) return &m;
  return nullptr;
}

// Out-of-range indices are clamped: with the three kinds of the nes row, 7 gives index 2 and -1
// gives index 0. The row must have at least one kind.
const xnKind& kindOf(const xnMeta& m, int64_t k) {
  int64_t n = int64_t(m.kinds.size());
  if (k < 0) k = 0;
  if (k > n - 1) k = n - 1;
  return m.kinds[size_t(k)];
}

xnChipP xnMakeChip(std::string_view key, double sr) {
  // Written as a negated comparison so that NaN, for which each ordered comparison is false, also
  // ends up at 48000; isfinite then catches infinity.
  if (!(sr > 0) || !std::isfinite(sr)) sr = 48000;
  if (key == "nes") return newXnNES(sr);
  if (key == "gb") return newXnGB(sr);
  if (key == "sms") return newXnSN(sr);
  if (key == "tia") return newXnTIA(sr);
  if (key == "pce") return newXnPCE(sr);
  if (key == "gen") return newXnGEN(sr);
  if (key == "snes") return newXnSNES(sr);
  if (key == "6581") return newXnSID(6581, sr);
  if (key == "8580") return newXnSID(8580, sr);
  // Serves "ay" and also any key not matched above, so the result does not depend on the key being
  // known.
  return newXnAY(sr);
}

// Building the shared tables here keeps that work away from the first note. The SID curve cache
// and the Gaussian table are also created on demand by their users, so for these two the call is
// early rather than required.
void initTables() {
  initTia();
  initSidCache();
  initFmPresets();
  initSnesGauss();
  chipTable();
  stepKernel();
  gbNoiseList();
}

// The tables come first, so that they are ready by the time the device can be used.
void registerChip() {
  initTables();
  registerDevice();
}

}  // namespace chip
