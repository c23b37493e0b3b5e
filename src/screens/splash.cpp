// The splash screen behind which start-up runs.
#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace screens {

int stepsRun = 0;
std::deque<std::function<void()>> startSteps;
bool splashOn = false;
Hooks hooks;
static double splashAt = 0;

void pickSplash() {
  splashOn = true;
  splashAt = ui::now();
}

void splashStep() {
  if (!startSteps.empty()) {
    auto step = std::move(startSteps.front());
    startSteps.pop_front();
    stepsRun++;
    // A step that fails (say, on a broken project named on the command line) is reported and
    // start-up goes on with the next one, rather than ending the process.
    ui::safely(step);
    return;
  }
  if (ui::now() - splashAt < 5000) return;
  splashOn = false;
  if (hooks.splashEnd) hooks.splashEnd();
}

void splashDraw(ui::Ctx& c) {
  if (!c.screen) return;
  double W = c.screen->width(), H = c.screen->height();
  // Start-up applies the stored look in its second step; until then the palette's first values
  // paint the splash.
  c.FillStyle = ui::pal[7];
  c.FillRect(0, 0, W, H);
  int left = int(startSteps.size());
  double p = stepsRun + left > 0 ? double(stepsRun) / (stepsRun + left) : 1;
  double bw = W * 0.5, bx = (W - bw) / 2, by = H * 0.75;
  c.FillStyle = ui::pal[8];
  c.FillRect(bx, by, bw, 4);
  c.FillStyle = ui::pal[5];
  c.FillRect(bx, by, bw * p, 4);
}

void splashInput(bool, bool, double, double, double) {}

}  // namespace screens
