// The kind column: one card per kind of the chip with its channel dots and a picture of its
// sound, and the wave box of the kinds that play the user wave.
#include <algorithm>
#include <cmath>

#include "builtin/chip/device.h"
#include "builtin/chip/models.h"
#include "ui/kit.h"

namespace chip {

namespace {

// Lays out and draws the kind column for the current chip. drawKinds walks the kinds from top to
// bottom, records their rectangles and folds what a card shows into a key, and drawCard paints the
// card under that key. picOf chooses the picture for both of them, and noiseBits supplies the
// shift register for cards that show one. Selected and sounding cards read the live snapshot, so
// the key and the painting have to look at the same state. steps and curve turn value lists into
// lines.
const int nesDuty[4][8] = {{0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 1, 1, 1, 1}};
// A row is picked by the level-2 value and holds the eight steps of one period. Row 0 is high for
// one step of eight (12.5 %), row 3 for six (75 %).
const int gbDuty[4][8] = {{0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}};

// Each value gives two points at the same height, so the line through them makes the vertical
// edges by itself. lo lands on y + h and hi on y, so the two must differ.
void steps(ui::Ctx& c, const std::vector<double>& v, const std::string& col, double x, double y, double w, double h,
           double lo, double hi, double lw) {
  std::vector<ui::pt> p;
  double n = double(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    double yy = y + h - h * (v[i] - lo) / (hi - lo);
    p.push_back({x + double(i) * w / n, yy});
    p.push_back({x + double(i + 1) * w / n, yy});
  }
  ui::kitLine(c, p, col, lw);
}

// Joins the values directly, with 0 at the bottom and 1 at the top. n values span n - 1 gaps,
// hence the early return below two; that also lets an FM kind without a preset draw nothing.
void curve(ui::Ctx& c, const std::vector<double>& v, const std::string& col, double x, double y, double w, double h, double lw) {
  if (v.size() < 2) return;
  std::vector<ui::pt> p;
  for (size_t i = 0; i < v.size(); i++) p.push_back({x + w * double(i) / double(v.size() - 1), y + h - h * v[i]});
  ui::kitLine(c, p, col, lw);
}

}  // namespace

// A drawable kind needs 24 px of heading, 64 of wave and 16 for the caption, which makes 104. The
// other cards shrink to 38 once the chip has more than four kinds, and drawCard moves its picture
// up for heights below 44.
double xnDev::cardH(size_t k) const {
  const xnMeta& m = curMeta();
  if (k < m.kinds.size() && m.kinds[k].draw) return 104;
  return m.kinds.size() <= 4 ? 48 : 38;
}

// Gives the register's width, its feedback taps and its present bits. Only the selected card
// follows the level-2 value; the others show the taps for 0.
xnDev::bitsT xnDev::noiseBits(const xnKind& k, bool selected) const {
  std::string_view c = p.Chip.sv(), id = k.id;
  bitsT b;
  int64_t l = selected ? l2Now() : 0;
  bool ti = p.Tone >= 0.5;
  if (c == "nes") {
    // The same taps as the NES model's noise step: bits 0 and 6 in the short mode, 0 and 1
    // otherwise.
    b.n = 15, b.taps = l != 0 ? std::vector<int>{0, 6} : std::vector<int>{0, 1};
  } else if (c == "sms" && id == "periodic") {
    b.n = ti ? 15 : 16, b.taps = {0};
  } else if (c == "sms") {
    b.n = ti ? 15 : 16, b.taps = ti ? std::vector<int>{0, 1} : std::vector<int>{0, 3};
  } else if (c == "ay") {
    b.n = 17, b.taps = {0, 3};
  } else if (isSid()) {
    // Tap 17 lies one past the highest drawn bit, 16, and drawCard clamps it to the last cell.
    b.n = 17, b.taps = {12, 17};
  } else if (c == "tia" && id == "buzz") {
    b.n = 5, b.taps = {0, 2};
  } else if (c == "tia") {
    b.n = 9, b.taps = {0, 4};
  } else if (c == "gen") {
    b.n = 16, b.taps = {0, 3};
  } else {
    b.n = 15, b.taps = {0, 1};
  }
  // A live selected card shows the chip's own register. Otherwise a periodic kind gets a single
  // bit that walks with the frame counter (frame 18 lights bit 2), and the rest show the panel's
  // own register.
  if (selected && isLive() && snap.x.ok)
    b.mask = snap.x.lfsr;
  else if (id == "periodic")
    b.mask = int64_t(1) << (int64_t(std::trunc(frames)) % 16);
  else
    b.mask = lfsr;
  return b;
}

// The first match wins, so the order matters: "pulse" becomes four duties on the NES and Game Boy
// but reaches the SID test on a SID, and "triangle" is taken before that test. Whatever matches
// nothing is shown as register bits.
xnDev::cardPic xnDev::picOf(const xnKind& kd) const {
  std::string_view id = kd.id, chip = p.Chip.sv();
  if (kd.draw) return cardPic::wave;
  if (id == "pulse" && (chip == "nes" || chip == "gb")) return cardPic::duty;
  if (id == "triangle") return cardPic::triangle;
  if (chip == "gen" && (id == "fm bass" || id == "fm brass" || id == "fm piano" || id == "fm bell")) return cardPic::fm;
  if (chip == "snes" && (id == "saw" || id == "organ")) return cardPic::sample;
  if (id == "lfo fm") return cardPic::lfo;
  if (id == "square" || id == "tone" || id == "pure" || id == "psg") return cardPic::square;
  if (isSid() && id != "noise") return cardPic::sid;
  if (id == "buzzer" || id == "buzz+tone") return cardPic::buzz;
  return cardPic::bits;
}

void xnDev::drawKinds(ui::Ctx& c) {
  const xnMeta& m = curMeta();
  kindRs.clear();
  waveR.reset();
  double y = 32;
  bool snd = sounding();
  // The list only grows. A slot left over from another chip is not mistaken for a current card,
  // because the key starts from the chip's name and the kind's id.
  if (kept.cards.size() < m.kinds.size()) kept.cards.resize(m.kinds.size());
  for (size_t k = 0; k < m.kinds.size(); k++) {
    const xnKind& kd = m.kinds[k];
    double h = cardH(k);
    kindRs.push_back({16, y, 184, h});
    bool sel = int64_t(k) == p.Kind;
    // Must cover the same area as the grid and wave in drawCard: x 24 to 192, y + 24 to y + 88.
    if (kd.draw) waveR = rr{24, y + 24, 168, 64};
    // What the card shows: a card stands while none of it changes (a noise card's bits step with
    // the frame counter, so it is drawn afresh whenever they do).
    uint64_t key = xnPalKey(ui::keyStr(ui::keyStr(0x6b696e6463617264ull, std::string(p.Chip.sv())), kd.id));
    key = ui::keyNum(ui::keyNum(ui::keyNum(key, double(k)), y), h);
    key = ui::sigMix(ui::sigMix(ui::sigMix(key, sel), snd), isLive());
    key = ui::sigMix(ui::sigMix(key, uint64_t(p.Voices)), uint64_t(sel ? l2Now() : 0));
    key = ui::keyBytes(key, p.Wave.data(), sizeof(p.Wave[0]) * p.Wave.size());
    key = ui::sigMix(key, uint64_t(isSid() ? sidModel() : 0));
    for (int ch : kd.ch) {
      // The same condition as the dot's fill in drawCard. If the two drift apart, a dot can keep
      // its old state on a kept card.
      bool fill = sel && isLive() && chActive(ch) && size_t(ch) < snap.chs.size() && snap.chs[size_t(ch)].v > 0;
      key = ui::sigMix(key, fill);
    }
    key = ui::keyNum(key, p.Tone);
    // Only cards that show the register take its bits into the key; for the others a stepping
    // register would force a redraw with no visible change.
    if (picOf(kd) == cardPic::bits) {
      const bitsT b = noiseBits(kd, sel);
      key = ui::sigMix(ui::sigMix(key, uint64_t(b.mask)), uint64_t(b.n));
      for (int t : b.taps) key = ui::sigMix(key, uint64_t(t));
    }
    ui::keepPart(c, kept.cards[k], key, [&] { drawCard(c, k, y, h, sel, snd); });
    y += h + 6;
  }
}

void xnDev::drawCard(ui::Ctx& c, size_t k, double y, double h, bool sel, bool snd) {
  const xnKind& kd = curMeta().kinds[k];
  {
    c.box("", sel ? ui::pal[6] : ui::pal[8], 16, y, 184, h, 2);
    ui::kitText(c, kd.id, sel ? ui::pal[6] : ui::pal[5], 24, y + 15);
    ui::kitText(c, kd.spec, ui::pal[9], 24 + ui::textW(std::string(kd.id) + "  ", ui::defaultFont), y + 15);
    size_t cnt = kd.ch.size();
    for (size_t mi = 0; mi < cnt; mi++) {
      int ch = kd.ch[mi];
      // Dots are set from the right edge, 12 px apart: three channels stand at 166, 178 and 190.
      double cx = 190 - 12 * double(cnt - mi - 1), cy = y + 11;
      // On the selected card the first Voices dots get the bright outline, whether or not their
      // channels sound.
      const std::string& ol = sel ? (int64_t(mi) < p.Voices ? ui::pal[3] : ui::pal[5]) : ui::pal[8];
      bool fill = sel && isLive() && chActive(ch) && size_t(ch) < snap.chs.size() && snap.chs[size_t(ch)].v > 0;
      if (fill) c.circleFill(ui::pal[3], cx, cy, 4);
      c.circleStroke(ol, cx, cy, 4, 1);
    }
    if (kd.draw) {
      for (int i = 0; i <= 4; i++) ui::kitLine(c, {{24, y + 24 + 16 * i}, {192, y + 24 + 16 * i}}, ui::pal[4], 1);
      std::vector<ui::pt> w;
      for (int i = 0; i < 32; i++) {
        // Sixteen levels share 64 px, and the half puts the line in the middle of its 4 px band:
        // level 0 at y + 86, level 15 at y + 26. The 32 samples of 5.25 px fill the 168 px width.
        double yy = (y + 88) - 64 * (double(p.Wave[size_t(i)]) + 0.5) / 16;
        w.push_back({24 + 5.25 * i, yy});
        w.push_back({24 + 5.25 * (i + 1), yy});
      }
      ui::kitLine(c, w, sel && snd ? ui::pal[3] : sel ? ui::pal[6] : ui::pal[5], sel ? 1.5 : 1);
      ui::kitText(c, p.Chip.sv() == "snes" ? "draw the brr sample" : "draw the wave ram", ui::pal[9], 24, y + h - 6);
    } else {
      double py = h < 44 ? y + 19 : y + 22;
      bool live = sel && snd;
      const std::string& P = live ? ui::pal[3] : sel ? ui::pal[6] : ui::pal[9];
      double lw = live ? 1.5 : 1;
      int64_t l = sel ? l2Now() : 0;
      std::string_view id = kd.id, chip = p.Chip.sv();
      double x = 24, wd = 184;
      const cardPic pic = picOf(kd);
      if (pic == cardPic::duty) {
        // Four small waves of two periods each, 36 px wide and 44 apart, so the last ends at 192.
        // Only the one matching the selected kind's level-2 value is lit.
        for (int i = 0; i < 4; i++) {
          std::vector<double> v;
          for (int r = 0; r < 2; r++)
            for (int s = 0; s < 8; s++) v.push_back(chip == "nes" ? nesDuty[i][s] : gbDuty[i][s]);
          bool on = sel && i == l;
          steps(c, v, on ? P : ui::pal[9], x + 44 * i, py, 36, 14, 0, 1, on ? lw : 1);
        }
      } else if (pic == cardPic::triangle) {
        std::vector<double> v;
        for (int i = 0; i < 32; i++) v.push_back(i < 16 ? 15 - i : i - 16);
        steps(c, v, P, x, py - 2, wd - 16, 18, 0, 15, lw);
      } else if (pic == cardPic::fm) {
        auto v = xnFmShape(id, sel ? l : 8, 96);
        // The shape swings between -1 and 1, while curve expects 0 to 1.
        for (auto& a : v) a = 0.5 + 0.5 * a;
        curve(c, v, P, x, py - 2, wd - 16, 18, lw);
      } else if (pic == cardPic::sample) {
        // The cache is keyed by the kind's id alone, which suffices because the shape is built
        // from nothing but the id and a fixed point count.
        auto it = shapeCache.find(std::string(id));
        if (it == shapeCache.end()) {
          auto v = xnSnesShape(id, 96);
          for (auto& a : v) a = 0.5 + 0.5 * a;
          it = shapeCache.emplace(std::string(id), v).first;
        }
        curve(c, it->second, P, x, py - 2, wd - 16, 18, lw);
      } else if (pic == cardPic::lfo) {
        std::vector<double> v;
        for (int r = 0; r < 2; r++)
          for (auto a : p.Wave) v.push_back(double(a));
        steps(c, v, P, x, py - 2, wd - 16, 18, 0, 15, lw);
      } else if (pic == cardPic::square) {
        steps(c, {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}, P, x, py, wd - 16, 14, 0, 1, lw);
      } else if (pic == cardPic::sid) {
        // Cards that are not selected have no level-2 value of their own to show, so they use a
        // fixed one per kind.
        int64_t s = sel ? l : id == "pulse" ? 8 : (id == "ring" || id == "sync") ? 6 : 0;
        curve(c, xnSidShape(id, s, sidModel(), 96), P, x, py - 2, wd - 16, 18, lw);
      } else if (pic == cardPic::buzz) {
        const std::vector<std::vector<ui::pt>> shapes = {{{0, 1}, {0.5, 0}, {0.5, 1}, {1, 0}},
                                                         {{0, 1}, {0.5, 0}, {1, 1}},
                                                         {{0, 0}, {0.5, 1}, {0.5, 0}, {1, 1}},
                                                         {{0, 0}, {0.5, 1}, {1, 0}}};
        for (int i = 0; i < 4; i++) {
          std::vector<ui::pt> pts;
          // The shapes are unit squares with y pointing up, so y = 1 lands on the top edge py.
          for (auto& u : shapes[size_t(i)]) pts.push_back({x + 44 * i + 36 * u.x, py + 14 - 14 * u.y});
          bool on = sel && i == l;
          ui::kitLine(c, pts, on ? P : ui::pal[9], on ? lw : 1);
        }
      } else {
        bitsT b = noiseBits(kd, sel);
        int n = std::min(b.n, 17);
        // Whole-pixel cells keep the boxes even: 17 bits give 9 px each, 15 give 10, 5 give 32.
        double bx = x + 4, by = py + 2, cw = std::floor((wd - 16 - 8) / n);
        const std::string& ol = sel ? ui::pal[5] : ui::pal[8];
        const std::string& fl = !sel ? ui::pal[9] : live ? ui::pal[3] : ui::pal[6];
        for (int i = 0; i < n; i++) {
          bool set = (b.mask >> i) & 1;
          // Bit 0 sits at the right end and the highest bit at the left.
          c.box(set ? fl : "", ol, bx + cw * (n - i - 1), by, cw - 2, 8, 1);
        }
        // Every branch of noiseBits sets at least one tap, so these extremes are replaced before
        // they are used as coordinates.
        double lx = 1e9, rx = -1e9;
        for (int t : b.taps) {
          double tx = bx + cw * (n - std::min(t, n - 1) - 1) + cw / 2 - 1;
          ui::kitLine(c, {{tx, by + 10}, {tx, by + 14}}, ol, 1);
          lx = std::min(lx, tx), rx = std::max(rx, tx);
        }
        if (b.taps.size() >= 2) ui::kitLine(c, {{lx, by + 14}, {rx, by + 14}}, ol, 1);
        // The feedback path: from the leftmost tap down, left past the register and up into its
        // left end, where the highest bit is.
        ui::kitLine(c, {{lx, by + 14}, {lx, by + 17}, {bx - 4, by + 17}, {bx - 4, by + 4}, {bx - 1, by + 4}}, ol, 1);
      }
    }
  }
}

}  // namespace chip
