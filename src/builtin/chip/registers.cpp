// The register view: each chip's register layout, the values in hexadecimal with a flash on
// change, the registers the tone control writes, and the bits of the current channel's control
// register.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/chip/device.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace chip {

namespace {

// Includes both ends: range(0, 4) is five registers.
std::vector<size_t> range(size_t a, size_t b) {
  std::vector<size_t> v;
  for (size_t i = a; i <= b; i++) v.push_back(i);
  return v;
}

// The width is a minimum and is raised to 1 if it is 0; negative values print as 0.
std::string hex(int64_t v, int d) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*llx", std::max(1, d), (unsigned long long)std::max<int64_t>(v, 0));
  return b;
}

// Reads 0 outside the span, so xnRegBits() can index by channel without checking the size first.
int64_t at(std::span<const int64_t> r, int64_t i) { return i >= 0 && size_t(i) < r.size() ? r[size_t(i)] : 0; }

}  // namespace

// A register outside the snapshot prints dashes of about its own width, so the layout keeps its
// shape while the chip is not live.
std::string regText(std::span<const int64_t> regs, size_t i, int d) {
  if (i < regs.size()) return hex(regs[i], d);
  return d < 2 ? "-" : "--";
}

// The numbers in the rows are positions in snap.regs, not addresses. A third value in a row is its
// own column pitch, and rows without one use cellW. toneRegs lists the positions that drawRegs()
// shows in the tone colour.
regLayout xnRegLayout(std::string_view k) {
  regLayout L;
  if (k == "gb") {
    L.title = "regs $ff10";
    L.rows = {{"ff10", range(0, 4)},  {"ff15", range(5, 9)},        {"ff1a", range(10, 14)},      {"ff1f", range(15, 19)},
              {"ff24", {20, 21, 22}}, {"ff30", range(32, 39), 14}, {"ff38", range(40, 47), 14}};
    L.toneRegs = {21};
  } else if (k == "nes") {
    L.title = "regs $4000";
    L.rows = {{"4000", range(0, 3)},   {"4004", range(4, 7)},   {"4008", range(8, 11)},
              {"400c", range(12, 15)}, {"4010", range(16, 19)}, {"4014", range(20, 23)}};
    L.toneRegs = {1, 5};
  } else if (k == "pce") {
    L.title = "regs psg";
    for (size_t c = 0; c < 6; c++) L.rows.push_back({"ch " + std::to_string(c + 1), range(4 * c, 4 * c + 3)});
    L.rows.push_back({"nz", {24, 25}});
    L.rows.push_back({"lfo", {31}});
    L.toneRegs = {3, 7, 11, 15, 19, 23};
  } else if (k == "sms") {
    L.title = "regs sn76489";
    L.rows = {{"ch 1", {0, 1}}, {"ch 2", {2, 3}}, {"ch 3", {4, 5}}, {"nz", {6, 7}}};
    L.digits = 0;
    L.cellW = 30;
    // Positions 0, 2 and 4 hold the tone periods and need three digits; the odd ones and the noise
    // register need one.
    L.digitsOf = [](size_t i) { return (i % 2 == 1 || i == 6) ? 1 : 3; };
  } else if (k == "tia") {
    L.title = "regs $15";
    L.rows = {{"audc", {0, 1}}, {"audf", {2, 3}}, {"audv", {4, 5}}};
  } else if (k == "gen") {
    L.title = "regs ym2612";
    // Each channel takes 8 positions, of which the first 7 are shown. The psg values follow from
    // 48 on, in pairs of three digits and one.
    for (size_t c = 0; c < 6; c++) L.rows.push_back({"fm " + std::to_string(c + 1), range(8 * c, 8 * c + 6)});
    L.rows.push_back({"psg", range(48, 51), 26});
    L.rows.push_back({"psg", range(52, 55), 26});
    L.cellW = 17;
    L.digitsOf = [](size_t i) { return i < 48 ? 2 : (i % 2 == 1 ? 1 : 3); };
  } else if (k == "6581" || k == "8580") {
    L.title = "regs $d400";
    // Position i is address $d400 + i, so 27 is $d41b. Each of the three voices has 7 registers.
    L.rows = {{"d400", range(0, 6)}, {"d407", range(7, 13)}, {"d40e", range(14, 20)}, {"d415", range(21, 24)}, {"d41b", {27, 28}}};
    L.cellW = 16;
    L.toneRegs = {21, 22, 23};
  } else if (k == "snes") {
    L.title = "regs s-dsp";
    for (size_t v = 0; v < 8; v++) L.rows.push_back({"v" + std::to_string(v), range(8 * v, 8 * v + 6)});
    L.rows.push_back({"echo", range(64, 68)});
    L.cellW = 17;
    L.toneRegs = {66, 67, 68};
  } else {
    // Any key not named above ends up here, with the 14-register layout.
    L.title = "regs r0-r13";
    L.rows = {{"r0", {0, 1}}, {"r2", {2, 3}}, {"r4", {4, 5}}, {"r6", {6, 7}}, {"r8", {8, 9, 10}}, {"r11", {11, 12, 13}}};
    L.toneRegs = {6};
  }
  return L;
}

// Gives the control byte of channel F, a label for it and a legend with one character per bit,
// highest bit first. drawRegs() relies on that order when it pairs bits and letters.
regBits xnRegBits(std::string_view k, std::span<const int64_t> r, int64_t F) {
  auto h4 = [](int64_t v) { return hex(v, 4); };
  if (k == "nes") {
    if (F == 0 || F == 1) return {at(r, 4 * F), h4(0x4000 + 4 * F), "ddlcvvvv"};
    if (F == 2) return {at(r, 8), "4008", "crrrrrrr"};
    return {at(r, 12), "400c", "--lcvvvv"};
  }
  if (k == "gb") {
    // Picks the volume register of each channel: positions 2, 7, 12 and 17, which are ff12, ff17,
    // ff1c and ff21.
    int64_t rr = F == 0 ? 2 : F == 1 ? 7 : F == 2 ? 12 : 17;
    return {at(r, rr), h4(0xff10 + rr), F == 2 ? "-vv-----" : "vvvvappp"};
  }
  if (k == "6581" || k == "8580") return {at(r, 7 * F + 4), h4(0xd404 + 7 * F), "nsptxrcg"};
  // Rebuilds the byte that would set the attenuation: bits 7 and 4 set, the channel in bits 5 and
  // 6, the level in the low four. Channel 2 at level 3 gives 0xd3.
  if (k == "sms") return {at(r, 2 * F + 1) | (F << 5) | 0x90, "att " + std::to_string(F + 1), "1cc1aaaa"};
  if (k == "tia") return {at(r, F), "audc" + std::to_string(F), "----dddd"};
  if (k == "pce") return {at(r, 4 * F + 2), "ctl " + std::to_string(F + 1), "o--vvvvv"};
  if (k == "gen") {
    if (F < 6) return {at(r, 8 * F + 2), "b0 fm" + std::to_string(F + 1), "--fffaaa"};
    int64_t G = std::min<int64_t>(F, 9);
    // Channels 6 to 9 are the psg's four. Their attenuations sit at the odd positions 49 to 55, so
    // F = 6 reads 2 * 6 + 37 = 49.
    return {((G - 6) << 5) | (at(r, 2 * G + 37) & 15) | 0x90, "psg att", "1cc1aaaa"};
  }
  if (k == "snes") return {at(r, 8 * F + 5), "adsr1 v" + std::to_string(F), "edddaaaa"};
  return {at(r, 7), "r7", "iinnnttt"};
}

void xnDev::drawRegs(ui::Ctx& c, double x) {
  std::string_view key = p.Chip.sv();
  // The layout is rebuilt only when the chip changes, as it allocates a vector for each row.
  if (regLayoutOf != key) regLayoutNow = xnRegLayout(key), regLayoutOf = std::string(key);
  const regLayout& L = regLayoutNow;
  bool live = isLive();
  std::span<const int64_t> regs = live ? std::span<const int64_t>(snap.regs) : std::span<const int64_t>();
  double t = ui::now();
  // The change memory belongs to this panel: another panel's registers never make these flash.
  for (size_t j = 0; j < regs.size(); j++)
    if (j >= regPrev.size() || regs[j] != regPrev[j]) regChanged[j] = t;
  // Must follow the comparison above, or no change would ever be seen. While the chip is not live
  // this empties the memory, so the whole view flashes once when it returns.
  regPrev.assign(regs.begin(), regs.end());
  auto flashing = [&](size_t i) {
    auto ch = regChanged.find(i);
    return ch != regChanged.end() && ch->second > 0 && t - ch->second < 160;
  };
  // The view stands while the registers, their flashes and the bits shown do.
  uint64_t k = xnPalKey(ui::keyNum(ui::keyStr(0x7265677376696577ull, std::string(key)), x));
  k = ui::keyBytes(ui::sigMix(ui::sigMix(k, live), sounding()), regs.data(), regs.size() * sizeof(int64_t));
  // The flash states are part of the key, so the view is repainted when a flash runs out as well
  // as when a value changes.
  for (auto& row : L.rows)
    for (size_t i : row.idx) k = ui::sigMix(k, flashing(i));
  // With no note in the snapshot, the bits shown are those of the current kind's first channel.
  int64_t F = snap.has ? snap.ch : (curKind().ch.empty() ? 0 : curKind().ch[0]);
  k = ui::sigMix(k, uint64_t(F));
  ui::keepPart(c, kept.regs, k, [&] {
    ui::kitText(c, L.title, ui::pal[9], x, 43);
    double y = 62;
    for (auto& row : L.rows) {
      ui::kitText(c, row.lab, ui::pal[9], x, y);
      double pitch = row.pitch > 0 ? row.pitch : L.cellW;
      for (size_t j = 0; j < row.idx.size(); j++) {
        size_t i = row.idx[j];
        int d = L.digitsOf ? L.digitsOf(i) : L.digits;
        bool tone = std::find(L.toneRegs.begin(), L.toneRegs.end(), i) != L.toneRegs.end();
        // The tone colour takes precedence, so registers written by the tone control do not flash.
        ui::kitText(c, regText(regs, i, d), tone ? ui::pal[1] : flashing(i) ? ui::pal[6] : ui::pal[5], x + 32 + double(j) * pitch, y);
      }
      y += 16;
    }
    if (!live || regs.empty()) return;
    regBits b = xnRegBits(key, regs, F);
    ui::kitText(c, b.label + " bits", ui::pal[9], x, y + 8);
    bool snd = sounding();
    for (int j = 0; j < 8; j++) {
      // Cell 0 shows bit 7, so 0x90 lights cells 0 and 3.
      bool on = (b.value >> (7 - j)) & 1;
      c.box(on ? (snd ? ui::pal[6] : ui::pal[5]) : "", ui::pal[5], x + 17 * j, y + 16, 14, 12, 1);
      if (size_t(j) < b.legend.size()) ui::kitText(c, std::string(1, b.legend[size_t(j)]), ui::pal[9], x + 17 * j + 7, y + 41, "center");
    }
  });
}

}  // namespace chip
