// The main page and the frame painter.
#include "shell/page.h"

#include "base/jobs.h"
#include "shell/shell.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace shell {

bool pageBuilt = false;
double lastActivity = 0;
int quietFrames = 0;
bool asleep = false;

void buildPage() {
  ui::ui.body->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[17];
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  pageBuilt = true;
}

void trkPointer(ui::Ev&) {}
void slotPointer(ui::Ev&) {}

void wake() {
  asleep = false;
  quietFrames = 0;
  base::changeMark = true;
  lastActivity = ui::now();
}

void calmWake() { quietFrames = 0; }

bool frame() {
  ui::ui.layoutDone();
  ui::ui.tick();
  ui::ui.paint(*ctx, *ui::ui.body);
  ui::ui.paint(*ctx, *ui::ui.top);
  ui::ui.paintOvers(*ctx);
  ui::ui.paintRing(*ctx);
  quietFrames++;
  return true;
}

}  // namespace shell
