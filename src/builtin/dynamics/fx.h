// What the dynamics devices share on the main thread: the sidechain tie, the step grid, the keyed
// processors' hand-over and the stage texts; the frame helpers come from the framework.
#pragma once
#include <cmath>
#include <deque>
#include <tuple>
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

// The rhythm grid a keyed processor is given: step 0 at context time t0, steps of `step` seconds,
// and where the grid moves next as the transport has scheduled it.
struct gridLine {
  double t0 = 0, step = 0.125;
  gridAhead ahead;
};

// The step grid of the gate and the filter: step 0 falls on beat 0 of what the channel plays, or
// on context time 0 while it is stopped. Main thread.
struct stepClock {
  wa::ContextP ac;
  std::function<double()> bpm, beat;
  std::function<bool()> playing;
  std::function<std::vector<devices::playStep>()> steps;
  gridLine last;
  bool looked = false;
  void from(const devices::Host& h) {
    ac = h.ac, bpm = h.bpm, beat = h.beat, playing = h.playing, steps = h.steps;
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
  // The grid now and its moves on the steps scheduled ahead of the clock. Each step gives the grid
  // its place: t0 = the step's time less its play position, or 0 where the channel does not play.
  // Mended: the grid moved only when the 25 ms look saw a clip start or stop, and the install
  // took effect at the next quantum, so where it moved depended on when the interface looked
  // (a pump run of 1024 frames later in some exports than in others: a gate on the lo-fi keys
  // cut the wash for 75 ms in one export and not in the next). A move foreseen on a scheduled
  // step now falls on that step's time.
  gridLine line() const {
    gridLine g;
    std::tie(g.t0, g.step) = now();
    if (!steps || !ac) return g;
    const std::vector<devices::playStep> s = steps();
    const double c = ac->CurrentTime(), st = g.step;
    auto placed = [st](const devices::playStep& x) { return x.on ? x.at - 4 * x.beat * st : 0.0; };
    double moved = g.t0;
    for (const auto& x : s)
      if (x.at <= c && std::isfinite(x.beat)) g.t0 = moved = placed(x);  // reached, heard or not
    for (const auto& x : s) {
      if (x.at <= c || !std::isfinite(x.beat) || g.ahead.n == int(g.ahead.c.size())) continue;
      const double t0 = placed(x);
      if (std::abs(t0 - moved) <= 0.002) continue;
      g.ahead.c[size_t(g.ahead.n++)] = {x.at, t0};
      moved = t0;
    }
    return g;
  }
  // True when the grid, or a move of it ahead, changed by more than 2 ms since the last look
  // (every look then installs it again).
  bool moved() {
    const gridLine g = line();
    bool m = !looked || std::abs(g.t0 - last.t0) > 0.002 || g.ahead.n != last.ahead.n;
    for (int k = 0; !m && k < g.ahead.n; k++) {
      const auto &a = g.ahead.c[size_t(k)], &b = last.ahead.c[size_t(k)];
      m = a.at != b.at || std::abs(a.t0 - b.t0) > 0.002;
    }
    if (!m) return false;
    looked = true;
    last = g;
    return true;
  }
};

// Installs a whole settings record in a keyed processor (p, ok, on, sc, t0, step and the grid's
// moves ahead) at the start of the next quantum.
template <class P, class R>
void sendKeyed(wa::Context& ac, const std::shared_ptr<P>& proc, const R& rec, bool on, bool sc, const gridLine& g) {
  auto p = proc;
  R r = rec;
  ac.Send([p, r, on, sc, g] {
    p->p = r;
    p->ok = true;
    p->on = on;
    p->sc = sc;
    p->t0 = g.t0;
    p->step = g.step;
    p->ahead = g.ahead;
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
