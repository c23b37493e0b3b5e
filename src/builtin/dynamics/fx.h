// What the dynamics devices share on the main thread: the sidechain tie, the step grid, the keyed
// processors' hand-over and the stage texts; the frame helpers come from the framework.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/devices.h"
#include "builtin/dynamics/dynamics.h"
#include "devices/frames.h"
#include "devices/shell.h"
#include "audio/mixer.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace dyn {

// The frame helpers of the framework, under the names the devices here use.
using devices::backList;
using devices::bindShell;
using devices::clampUnit;
using devices::frameShell;
using devices::frameShow;
using devices::fxOps;
using devices::kitInst;
using devices::loadParams;
using devices::mkParam;
using devices::numAt;
using devices::opsOf;
using devices::presetOf;
using devices::scButton;
using devices::scWire;
using devices::setOps;
using devices::shellCore;
using devices::stageEvents;
using devices::stageKeys;
using devices::stageState;
using devices::unitAt;

}  // namespace dyn

namespace dyn {

// The step grid of the gate and the filter: step 0 falls on beat 0 of what the channel plays, or
// on context time 0 while it is stopped. Main thread.
struct stepClock {
  wa::ContextP ac;
  std::function<double()> bpm, beat;
  std::function<bool()> playing;
  double lastT0 = -1;
  void from(const devices::Host& h) {
    ac = h.ac, bpm = h.bpm, beat = h.beat, playing = h.playing;
  }
  // (t0, step length) in seconds; a tempo of 0 or less (or not a number) counts as 120.
  std::pair<double, double> now() const {
    double b = bpm ? bpm() : 120;
    if (!(b > 0) || !std::isfinite(b)) b = 120;
    double step = 60 / b / 4, t0 = 0;
    if (playing && playing()) {
      double bt = beat ? beat() : 0;
      if (std::isfinite(bt)) t0 = ac->CurrentTime() - 4 * bt * step;
    }
    return {t0, step};
  }
  // True when the grid moved by more than 2 ms since the last look.
  bool moved() {
    double t0 = now().first;
    if (std::abs(t0 - lastT0) <= 0.002) return false;
    lastT0 = t0;
    return true;
  }
};

// Installs a whole settings record in a keyed processor (p, ok, on, sc, t0, step) at the start of
// the next quantum.
template <class P, class R>
void sendKeyed(wa::Context& ac, const std::shared_ptr<P>& proc, const R& rec, bool on, bool sc,
               std::pair<double, double> clk) {
  auto p = proc;
  R r = rec;
  ac.Send([p, r, on, sc, clk] {
    p->p = r;
    p->ok = true;
    p->on = on;
    p->sc = sc;
    p->t0 = clk.first;
    p->step = clk.second;
  });
}

// The 25 ms watcher of a keyed device: keeps its sidechain link and its step grid current.
template <class D>
void watchKeyed(devices::Host& h, const std::shared_ptr<D>& d, void (D::*apply)()) {
  std::weak_ptr<D> wd = d;
  h.timers.push_back(ui::setIntervalQuiet([wd, apply] {
    auto s = wd.lock();
    if (!s) return;
    s->sc->watch();
    if (s->clk.moved()) ((*s).*apply)();
  }, 25));
}

}  // namespace dyn

namespace dyn {

// "632" below 1 kHz, "1.0k" up to 10 kHz, "10k" above: the frequency texts of every stage.
std::string hzText(double f);
// "+1.8", "-0.5": one decimal with the sign always shown (0 reads "+0.0").
std::string signed1(double v);
// printf into a short text.
std::string fmtS(const char* f, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dyn
