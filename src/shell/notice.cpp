// The status widget of the transport bar: the notice or the MIDI status in the mono face.
#include "shell/notice.h"

#include <algorithm>

#include "ui/gfx.h"
#include "ui/kit.h"

namespace shell {

double midiTxtFitW(double natural, double over) { return std::max(48.0, natural - over); }

double midiTxtNaturalW(const std::string& text) {
  ui::Font mono;
  mono.Mono = true;
  return ui::textW(text, mono);
}

std::string fitText(const std::string& t, const ui::Font& f, double w) {
  if (ui::textW(t, f) <= w) return t;
  // Drop whole code points from the end until the text and its ellipsis fit.
  std::string s = t;
  while (!s.empty()) {
    size_t cut = s.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
    s.resize(cut);
    if (ui::textW(s + "\u2026", f) <= w) return s + "\u2026";
  }
  return "";
}

void drawMidiTxt(ui::Ctx& c, double x, double y, double w, double h) {
  const std::string& t = base::midiTxtText();
  if (t.empty() || w <= 0 || h <= 0) return;
  ui::Font mono;
  mono.Mono = true;
  // The baseline that centres 11-pixel mono text (ascent 11.2, descent 3.3) in the box.
  c.drawText(fitText(t, mono, w), mono, ui::pal[size_t(base::midiTxtSlot())], "left", x, y + h / 2 + 4);
}

}  // namespace shell
