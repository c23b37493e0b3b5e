// The toast notice.
#include "shell/notice.h"

#include "shell/shell.h"
#include "ui/timers.h"

namespace shell {

static std::string text;
static double shownAt = 0;

void notice(const std::string& msg) {
  text = msg;
  shownAt = ui::now();
  quietFrames = 0;
}

std::string noticeText() { return ui::now() - shownAt < 6000 ? text : ""; }

}  // namespace shell
