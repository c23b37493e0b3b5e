// The bottom row of the panel: the chip output scopes, the channel table and tuning line, the
// output stage's response and the detune of each key.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/chip/device.h"
#include "ui/keep.h"
#include "ui/kit.h"

namespace chip {

namespace {

// Negative values print as 0, since the cast to unsigned would otherwise turn them into a long run
// of f. The digit count is a minimum width and not a cut: 0x1a3 at 2 digits still prints 1a3.
// Clamping it to 16 keeps the text inside the buffer.
std::string hexDigits(int64_t v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*llx", std::clamp(digits, 1, 16), (unsigned long long)std::max<int64_t>(v, 0));
  return b;
}

std::string oneDecimal(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

}  // namespace

// Finds the first upward crossing of the mean, so a steady tone is drawn from the same phase on
// each paint and the trace holds still. The bound on j leaves the 220 samples that the scope draws
// after the trigger. With no crossing, or fewer than 222 samples, the trace starts at 0.
size_t scopeTrigger(std::span<const float> x) {
  if (x.empty()) return 0;
  double mean = 0;
  for (float v : x) mean += v;
  mean /= double(x.size());
  for (size_t j = 1; j + 220 < x.size(); j++)
    if (x[j - 1] - mean < 0 && x[j] - mean >= 0) return j;
  return 0;
}

bool xnDev::chActive(int64_t c) const { return std::find(snap.act.begin(), snap.act.end(), c) != snap.act.end(); }

std::string xnDev::tuningLine() const {
  // Both frequencies must be above zero before the logarithm of their ratio is taken; otherwise
  // the line falls back to the general formula below.
  if (sounding() && snap.fi > 0 && snap.hz > 0) {
    xnTune t = xnTuneOf(p.Chip.sv(), curKind().id, 0, 0, false, snap.m);
    // Turns a register width in bits into hex digits, rounding up: 11 bits give 3 digits and 16
    // give 4. A width of 0 takes the full 8 digits.
    int digits = t.w == 0 ? 8 : std::max<int>(1, int((t.w + 3) / 4));
    // There are 1200 cents to an octave, so 441 hz against an ideal 440 is 3.93 and prints as +4.
    // Only the plus sign is added by hand, as to_string writes the minus itself.
    double cents = 1200 * std::log2(snap.hz / snap.fi);
    std::string c = (cents >= 0 ? "+" : "") + std::to_string(int64_t(std::floor(cents + 0.5)));
    return "$" + hexDigits(snap.P, digits) + "  " + oneDecimal(snap.fi) + " > " + oneDecimal(snap.hz) + " hz  " + c + " ct";
  }
  return std::string("note = clock / ") + curMeta().pit + " register";
}

// The table has room for eight rows. A chip with more channels lists just those of the current
// kind, and a smaller one lists them all.
std::vector<int> xnDev::tableChannels() const {
  const xnMeta& m = curMeta();
  if (m.chans.size() > 8) return curKind().ch;
  std::vector<int> v;
  for (size_t i = 0; i < m.chans.size(); i++) v.push_back(int(i));
  return v;
}

// Gives a dash for both texts when the snapshot belongs to another chip or has no such channel.
// drawOutputViews() hashes these same texts into its key, so a changed period or pitch repaints
// the table.
std::pair<std::string, std::string> xnDev::channelTexts(int c) const {
  bool known = isLive() && c >= 0 && size_t(c) < snap.chs.size();
  if (!known) return {"-", "-"};
  std::string_view k = p.Chip.sv();
  int digits = (isSid() || k == "gen" || k == "snes") ? 4 : k == "tia" ? 2 : 3;
  return {"$" + hexDigits(snap.chs[size_t(c)].p, digits), xnKhz(snap.chs[size_t(c)].hz)};
}

// Bit 0 is left and bit 1 is right, so 3 reads "lr" and 2 reads "-r". An empty result tells the
// painter to draw nothing.
std::string xnDev::panText(int c) const {
  if (p.Chip.sv() != "gb" || !isLive() || c < 0 || size_t(c) >= snap.chs.size()) return "";
  int64_t pan = snap.chs[size_t(c)].pan;
  return std::string(pan & 1 ? "l" : "-") + (pan & 2 ? "r" : "-");
}

// Multiplies the gains of the first-order sections at 61 frequencies spaced evenly in pitch from
// 20 hz to 20 khz; i = 20 is 200 hz. The results are panel y positions: 348 is 0 dB, each dB is
// 1.8 pixels, and the clamp keeps the curve between 326.4 and 412.8.
std::vector<double> xnDev::stageCurve() const {
  const xnOutSpec& o = curMeta().out;
  std::vector<double> ys;
  for (int i = 0; i <= 60; i++) {
    double f = 20 * std::pow(1000.0, i / 60.0), g = 1;
    // p.Out scales the high-pass corner, so at 0 the corner is 0 hz and the section passes
    // everything.
    for (double c : o.hp) g *= f / std::sqrt(f * f + (c * p.Out) * (c * p.Out));
    if (o.cap > 0) g *= f / std::sqrt(f * f + (28 * p.Out) * (28 * p.Out));
    for (double c : o.lp) {
      // The low-pass corner slides geometrically from 21600 hz at p.Out = 0 down to c at 1. For c
      // = 5400 and p.Out = 0.5 it is 5400 * 2 = 10800.
      double cut = std::min(21600.0, c * std::pow(21600 / c, 1 - p.Out));
      g *= cut / std::sqrt(f * f + cut * cut);
    }
    ys.push_back(348 - 1.8 * std::clamp(20 * std::log10(g), -36.0, 12.0));
  }
  return ys;
}

// Repeats the corner formulas of stageCurve(), so a change to one must be made in the other or the
// captions will disagree with the curve. The order counts too, because the painter puts the first
// two captions on their own line.
std::vector<std::string> xnDev::stageCaptions() const {
  const xnOutSpec& o = curMeta().out;
  std::vector<std::string> v;
  for (double c : o.hp) v.push_back("hp " + xnKhz(c * p.Out));
  if (o.cap > 0) v.push_back("cap " + xnKhz(28 * p.Out));
  for (double c : o.lp) v.push_back("lp " + xnKhz(std::min(21600.0, c * std::pow(21600 / c, 1 - p.Out))));
  return v;
}

// Compares what the chip can really play with equal temperament (note 69 = 440 hz) for an octave
// of keys, both ends included. Noise and non-finite results count as 0, since a clamp alone would
// let a NaN through to the drawing.
std::array<double, 13> xnDev::detune() const {
  std::array<double, 13> d{};
  double oct = sh ? sh->oct : 0;
  for (int k = 0; k < 13; k++) {
    double note = baseNote() + 12 * oct + k;
    xnTune t = xnTuneOf(p.Chip.sv(), curKind().id, 0, 0, p.Tone >= 0.5, note);
    double cents = t.nz ? 0 : 1200 * std::log2(t.hz / (440 * std::pow(2.0, (note - 69) / 12)));
    d[size_t(k)] = std::clamp(std::isfinite(cents) ? cents : 0.0, -50.0, 50.0);
  }
  return d;
}

// outR is set on each call, outside the kept part, because down() and cursorAt() test it even when
// nothing is repainted.
void xnDev::drawOutputViews(ui::Ctx& c) {
  outR = rr{568, 310, 128, 128};
  // The scopes, the channel table, the output stage and the detune row stand while what they
  // show does: over silence the scopes are flat and the channel rows at rest.
  const bool live = isLive();
  // The key has to cover everything paintOutputViews() reads. A value that is drawn but not mixed
  // in here would leave an old picture standing after it changes.
  uint64_t k = xnPalKey(ui::keyStr(0x6f75747075747376ull, std::string(p.Chip.sv())));
  k = ui::sigMix(ui::sigMix(ui::sigMix(k, live), sounding()), uint64_t(p.Kind));
  k = ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(k, p.Out), p.Tone), baseNote()), sh ? sh->oct : 0), snap.n);
  if (live) {
    k = ui::keyBytes(k, snap.pre.data(), sizeof snap.pre);
    k = ui::keyBytes(k, snap.post.data(), sizeof snap.post);
  }
  for (int ch : tableChannels()) {
    bool known = live && size_t(ch) < snap.chs.size();
    k = ui::sigMix(ui::sigMix(k, known), uint64_t(known ? snap.chs[size_t(ch)].v : 0));
    k = ui::sigMix(k, known && chActive(ch));
    auto [reg, hz] = channelTexts(ch);
    k = ui::keyStr(ui::keyStr(ui::keyStr(k, reg), hz), panText(ch));
  }
  k = ui::keyStr(k, tuningLine());
  ui::keepPart(c, kept.outs, k, [&] { paintOutputViews(c); });
}

void xnDev::paintOutputViews(ui::Ctx& c) {
  const xnMeta& m = curMeta();
  // chip output scopes
  c.box("", ui::pal[8], 16, 310, 232, 128, 2);
  ui::kitText(c, "chip dac", ui::pal[9], 24, 325);
  ui::kitText(c, "after " + std::string(m.out.name) + " out", ui::pal[9], 24, 388);
  // Spreads 220 samples over 216 pixels, centred on their mean so that a constant offset does not
  // push the trace off its middle line. With the gain of 1.4, a swing of about 0.71 already
  // reaches the edge and is clamped there. An empty span draws a flat, dim line.
  auto scope = [&](std::span<const float> x, const std::string& col, double y, double h) {
    std::vector<ui::pt> pts;
    if (x.empty()) {
      pts = {{24, y + h / 2}, {240, y + h / 2}};
    } else {
      double mean = 0;
      for (float v : x) mean += v;
      mean /= double(x.size());
      size_t j = scopeTrigger(x);
      for (size_t k = 0; k < 220 && j + k < x.size(); k++)
        pts.push_back({24 + 216.0 * double(k) / 219, y + h / 2 - (h / 2) * std::clamp(1.4 * (x[j + k] - mean), -1.0, 1.0)});
    }
    ui::kitLine(c, pts, x.empty() ? ui::pal[8] : col, 1);
  };
  if (isLive()) {
    scope(snap.pre, ui::pal[5], 330, 44);
    scope(snap.post, ui::pal[6], 394, 36);
  } else {
    scope({}, "", 330, 44);
    scope({}, "", 394, 36);
  }
  // channel table
  ui::kitText(c, "channels", ui::pal[9], 264, 321);
  ui::kitText(c, "reg", ui::pal[9], 336, 321);
  ui::kitText(c, "hz", ui::pal[9], 424, 321, "right");
  ui::kitText(c, "level", ui::pal[9], 436, 321);
  auto chs = tableChannels();
  // The row height shrinks as rows are added, so the last of eight sits at 338 + 7 * 12 = 422,
  // clear of the tuning line at 434.
  double rh = chs.size() <= 4 ? 20 : chs.size() <= 6 ? 16 : 12;
  const auto& mine = curKind().ch;
  for (size_t i = 0; i < chs.size(); i++) {
    int ch = chs[i];
    double y = 338 + double(i) * rh;
    bool known = isLive() && size_t(ch) < snap.chs.size();
    int64_t v = known ? snap.chs[size_t(ch)].v : 0;
    // The level alone is not enough: the channel must also be in the snapshot's active list to
    // take the playing colour. Other sounding channels still show their level, in the plainer one.
    bool playing = known && v > 0 && chActive(ch);
    bool isMine = std::find(mine.begin(), mine.end(), ch) != mine.end();
    ui::kitText(c, m.chans[size_t(ch)], playing ? ui::pal[3] : isMine ? ui::pal[6] : ui::pal[5], 264, y);
    auto [reg, hz] = channelTexts(ch);
    ui::kitText(c, reg, ui::pal[5], 336, y);
    ui::kitText(c, hz, ui::pal[5], 424, y, "right");
    for (int b = 0; b < 16; b++) {
      bool on = known && b < v;
      const std::string& col = on ? (playing ? ui::pal[3] : ui::pal[5]) : ui::pal[8];
      c.box(on ? col : "", col, 436 + 6 * b, y - 9, 5, 10, 1);
    }
    std::string pan = panText(ch);
    if (!pan.empty()) ui::kitText(c, pan, ui::pal[1], 540, y);
  }
  ui::kitText(c, tuningLine(), sounding() ? ui::pal[6] : ui::pal[9], 264, 434);
  // output stage
  c.box("", ui::pal[8], 568, 310, 128, 128, 2);
  ui::kitText(c, "out " + std::string(m.out.name), ui::pal[9], 576, 325);
  ui::kitLine(c, {{576, 348}, {688, 348}}, ui::pal[4], 1);
  auto ys = stageCurve();
  std::vector<ui::pt> curve;
  for (int i = 0; i <= 60; i++) curve.push_back({576 + 112.0 * i / 60, ys[size_t(i)]});
  bool sidFilter = isSid() && p.Tone < 0.99;
  if (sidFilter) {
    // The tone control maps to the 11-bit cutoff register, 0 to 2047, and the frequency is held at
    // 30 hz or more, which also keeps the division by fc sound.
    double fc = std::max(30.0, xnSidF0(sidModel(), std::floor(std::clamp(p.Tone, 0.0, 1.0) * 2047 + 0.5)));
    double Q = 0.707 + (sidModel() == 6581 ? 0.8 : 1.0) * 10 / 15;
    std::vector<ui::pt> sc;
    for (int i = 0; i <= 60; i++) {
      double f = 20 * std::pow(1000.0, i / 60.0), v = f / fc;
      // Magnitude of a second-order low-pass. At f = fc it equals Q, which is why the dot below
      // sits at 20 * log10(Q); for the 6581, Q is 1.24, or about 1.9 dB.
      double g = 1 / std::sqrt((1 - v * v) * (1 - v * v) + (v / Q) * (v / Q));
      sc.push_back({576 + 112.0 * i / 60, 348 - 1.8 * std::clamp(20 * std::log10(g), -36.0, 12.0)});
    }
    ui::kitLine(c, sc, ui::pal[1], 1.5);
    // The inverse of the curve's frequency spacing: a cutoff of 200 hz lands a third of the way
    // across, at x = 613.3.
    double cx = 576 + 112 * std::log(fc / 20) / std::log(1000.0), cy = 348 - 1.8 * std::clamp(20 * std::log10(Q), -36.0, 12.0);
    c.circleFill(ui::pal[7], cx, cy, 3);
    c.circleStroke(ui::pal[1], cx, cy, 3, 1.5);
  }
  ui::kitLine(c, curve, ui::pal[6], 1.5);
  auto caps = stageCaptions();
  std::string first, rest;
  // Captions 0 and 1 go on the first line and the others on the second, with a space before each
  // one that does not open a line.
  for (size_t i = 0; i < caps.size(); i++) (i < 2 ? first : rest) += (i == 0 || i == 2 ? "" : " ") + caps[i];
  ui::kitText(c, first, ui::pal[9], 576, 418);
  if (!rest.empty())
    ui::kitText(c, rest, ui::pal[9], 576, 431);
  else if (isSid())
    ui::kitText(c, sidFilter ? "sid lp res a" : "sid filter off", sidFilter ? ui::pal[1] : ui::pal[9], 576, 431);
  // detune per key
  ui::kitText(c, "detune per key", ui::pal[9], 712, 321);
  ui::kitLine(c, {{712, 382}, {852, 382}}, ui::pal[8], 1);
  auto dt = detune();
  double oct = sh ? sh->oct : 0;
  for (int k = 0; k < 13; k++) {
    double note = baseNote() + 12 * oct + k, x = 712 + k * 140.0 / 13 + 1, v = dt[size_t(k)];
    bool now = sounding() && note == snap.n;
    const std::string& col = now ? ui::pal[3] : ui::pal[5];
    // Bars are one pixel per cent, so under 1 cent a box would have almost no height and a line
    // stands in for it. A key at +20 fills from 362 to 382, and one at -20 from 382 to 402.
    if (std::fabs(v) < 1)
      ui::kitLine(c, {{x, 382}, {x + 140.0 / 13 - 3, 382}}, col, now ? 2 : 1);
    else
      c.box("", col, x, std::min(382.0, 382 - v), 140.0 / 13 - 2, std::fabs(v), 1);
  }
  ui::kitText(c, "+50", ui::pal[9], 852, 334, "right");
  ui::kitText(c, "-50", ui::pal[9], 852, 434, "right");
  if (curKind().noise) ui::kitText(c, "noise: no pitch", ui::pal[9], 712, 434);
}

}  // namespace chip
