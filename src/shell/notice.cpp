// The toast notice and the status text beside it.
#include "shell/notice.h"

#include <algorithm>

#include "shell/shell.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace shell {

std::string noticeText;
int64_t noticeSeq = 0;
std::string midiStatus = "midi off";

void notice(const std::string& text) {
  quietFrames = 0;
  noticeText = text;
  int64_t n = ++noticeSeq;
  // An ordinary timer, so the cleared slot is painted even when the window is calm.
  ui::setTimeout(
      [n] {
        if (noticeSeq == n) noticeText.clear();
      },
      noticeMs);
}

void noticeProgress(const std::string& text) {
  noticeText = text;
  quietFrames = 0;
  ++noticeSeq;
}

void setMidiStatus(const std::string& text) {
  if (text == midiStatus) return;
  midiStatus = text;
  quietFrames = 0;
}

const std::string& midiTxtText() { return noticeText.empty() ? midiStatus : noticeText; }

int midiTxtSlot() { return noticeText.empty() ? 5 : 3; }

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
  const std::string& t = midiTxtText();
  if (t.empty() || w <= 0 || h <= 0) return;
  ui::Font mono;
  mono.Mono = true;
  // The baseline that centres 11-pixel mono text (ascent 11.2, descent 3.3) in the box.
  c.drawText(fitText(t, mono, w), mono, ui::pal[size_t(midiTxtSlot())], "left", x, y + h / 2 + 4);
}

}  // namespace shell
