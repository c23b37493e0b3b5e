// The panel painter: the chip tabs, kind cards, wave box, tick strip, frame-table lanes, output
// box and the live registers, recording the zones the editing listeners test.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/chip/device.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace chip {

// Folds the palette and font size into a key, so that parts kept by keepPart() are redrawn when
// the theme or text size changes.
uint64_t xnPalKey(uint64_t h) {
  for (const auto& col : ui::pal) h = ui::keyStr(h, col);
  return ui::keyNum(h, ui::uiKit.fontSize);
}

void xnDev::paint(ui::Ctx& c, double w, double h) {
  settle();
  if (w <= 0) return;
  if (sh) {
    sh->base = baseNote();
    if (sh->keys) {
      // b is the note of the lowest key shown. A key counts as down while its held count is above
      // zero.
      int64_t b = int64_t(std::trunc(12 * sh->oct + sh->base));
      for (int k = 0; k < 13; k++) {
        auto it = heldKeys.find(k + b);
        sh->keys->dn[size_t(k)] = it != heldKeys.end() && it->second > 0;
      }
    }
  }
  double t = ui::now() / 1000;
  // The step is capped at 0.1 s, so after a long gap between paints a rate of 60 advances 6 frames
  // at most. The first paint advances none.
  double dt = lastPaint > 0 ? std::min(0.1, std::max(0.0, t - lastPaint)) : 0;
  lastPaint = t;
  int64_t f0 = int64_t(std::trunc(frames));
  frames += p.Rate * dt;
  // Steps a 15-bit shift register once for each whole frame passed; the new top bit is bit 0 xor
  // bit 1.
  for (int64_t f = f0; f < int64_t(std::trunc(frames)); f++) lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 1)) & 1) << 14);
  if (proc) proc->copySnap(snap);
  layoutLanes();

  const xnMeta& m = curMeta();
  const xnKind& k = curKind();

  // chip tabs, by measured label widths; their drawing stands while the chip does
  tabs.clear();
  // The hit zones are rebuilt on each paint and must advance exactly as the drawing below does, by
  // label width plus 12. The final tx also tells the status text where the tabs end.
  double tx = 16;
  for (auto& mt : chipTable()) {
    double tw = ui::textW(mt.label, ui::defaultFont);
    tabs.push_back({{tx - 4, 6, tw + 8, 22}, mt.key});
    tx += tw + 12;
  }
  ui::keepPart(c, kept.tabs, xnPalKey(ui::keyStr(0x7461627370616e65ull, std::string(p.Chip.sv()))), [&] {
    double x = 16;
    for (auto& mt : chipTable()) {
      double tw = ui::textW(mt.label, ui::defaultFont);
      bool sel = p.Chip.sv() == mt.key;
      if (sel) {
        c.FillStyle = ui::pal[6];
        c.FillRect(x, 25, tw, 1);
      }
      ui::kitText(c, mt.label, sel ? ui::pal[6] : ui::pal[5], x, 20);
      x += tw + 12;
    }
  });
  char num[8];
  std::snprintf(num, sizeof num, "%04d", int(int64_t(std::trunc(frames)) % 10000));
  std::string status = std::string(m.chip) + "  " + m.mhz + " mhz  frame " + num;
  if (w - 16 - ui::textW(status, ui::defaultFont) < tx) status = std::string(m.mhz) + " mhz";
  ui::kitText(c, status, ui::pal[9], w - 16, 20, "right");
  lastStatus = status;

  drawKinds(c);
  drawLanes(c);
  drawRegs(c, 712);
  drawOutputViews(c);
}

}  // namespace chip
