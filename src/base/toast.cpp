// The toast notice and the status text beside it.
#include "base/toast.h"

#include "base/hooks.h"
#include "ui/timers.h"

namespace base {

std::string noticeText;
int64_t noticeSeq = 0;
std::string midiStatus = "midi off";

void notice(const std::string& text) {
  repaint();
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
  repaint();
  ++noticeSeq;
}

void setMidiStatus(const std::string& text) {
  if (text == midiStatus) return;
  midiStatus = text;
  repaint();
}

const std::string& midiTxtText() { return noticeText.empty() ? midiStatus : noticeText; }

int midiTxtSlot() { return noticeText.empty() ? 5 : 3; }

}  // namespace base
