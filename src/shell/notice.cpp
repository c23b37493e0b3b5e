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

namespace {

// The interface font is 11 px JetBrains Mono, whose every glyph advances 600 of 1000 units.
constexpr double monoAdvance = 11 * 0.6;

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

double midiTxtNaturalW(const std::string& text) { return double(codePoints(text)) * monoAdvance; }

void drawMidiTxt(ui::Ctx& c, double x, double y, double w, double h) {
  const std::string& t = midiTxtText();
  if (t.empty() || w <= 0 || h <= 0) return;
  // Until the text face is in, the status shows as a bar of the text's width on its baseline.
  double tw = std::min(w, midiTxtNaturalW(t));
  c.FillStyle = ui::pal[size_t(midiTxtSlot())];
  c.FillRect(x, y + h / 2 + 3, tw, 2);
}

}  // namespace shell
