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

std::vector<std::string> wrapText(const std::string& t, const ui::Font& f, double w) {
  std::vector<std::string> out;
  std::string line;
  auto fits = [&](const std::string& s) { return ui::textW(s, f) <= w; };
  // A word too long for a line on its own goes in pieces, whole code points each.
  auto place = [&](const std::string& word) {
    std::string rest = word;
    while (!rest.empty()) {
      std::string join = line.empty() ? rest : line + " " + rest;
      if (fits(join)) {
        line = join;
        return;
      }
      if (!line.empty()) {
        out.push_back(line);
        line.clear();
        continue;
      }
      size_t cut = 0;
      for (size_t i = 1; i <= rest.size(); i++) {
        if (i < rest.size() && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80) continue;
        if (!fits(rest.substr(0, i))) break;
        cut = i;
      }
      if (cut == 0)  // not even one character fits: one a line
        for (cut = 1; cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80;) cut++;
      out.push_back(rest.substr(0, cut));
      rest.erase(0, cut);
    }
  };
  size_t i = 0;
  while (i <= t.size()) {
    size_t j = t.find(' ', i);
    if (j == std::string::npos) j = t.size();
    if (j > i) place(t.substr(i, j - i));
    i = j + 1;
  }
  if (!line.empty()) out.push_back(line);
  return out;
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
