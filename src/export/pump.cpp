// The fast render pump: renders the live graph from the main thread for up to 30 ms of wall time
// per painted frame, on a virtual clock that the transport, automation and timers follow.
#include <chrono>
#include <cmath>
#include <mutex>

#include "audio/audio.h"
#include "export/internal.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace exporter {

double pinOutside = -1;
namespace {
// The reading holdClock pinned, until startPump takes it (-1: none).
double heldAt = -1;
}  // namespace

namespace {

struct Pump {
  double end = 0;
  std::vector<float> scratch = std::vector<float>(2048);
  // The context time of the last automation frame: counted on the rendered audio, not on the
  // interface clock, so that automation steps fall on the same samples however long the painter
  // waits between two pump steps.
  double lastAuto = -1e300;
  unsigned batches = 0;  // runs of the loop below (8 quanta each) so far
  // The interface clock of the rendered audio (ms), -1 before the first step. It runs on from
  // step to step and stands still between them, so the transport's timers and the automation
  // fall on the same samples however long the painter takes between two steps.
  double virt = -1;
  // What it counts from: a whole millisecond, and the context frame of the first step. Counted
  // from there in one sum, rather than step by step, a timer due on the very end of a run of
  // quanta (a 50 ms watch of the tempo meets the 1024-frame runs every 1.6 s at 48 kHz) is due
  // there in every export: summed per step, the clock's last bit there depended on where the
  // painter's steps had ended, and a device took the new tempo one run earlier in one export
  // than in the next.
  double origin = -1;
  int64_t frame0 = 0;
  // Until the captures begin the master bus hears only what the fresh start left: the first
  // quanta of devices settling, tails a device had scheduled. The captured stems start clean at
  // `from`, but the bus compressor would carry that prelude into the mix through its detector
  // (its release takes up to a second, and its attack decisions amplify the smallest difference),
  // so it starts fresh again at the quantum holding the first captured frame.
  double from = -1;
  bool busFresh = false;
};
std::shared_ptr<Pump> pump;

using wall = std::chrono::steady_clock;
constexpr auto Budget = std::chrono::milliseconds(30);

void step() {
  std::shared_ptr<Pump> p = pump;  // a timer inside may remove the pump
  if (!p || !song::ac) return;
  wa::Context& c = *song::ac;
  if (hooks.wake) hooks.wake();
  song::resume();
  const auto w0 = wall::now();
  if (p->origin < 0) {
    p->origin = p->virt >= 0 ? p->virt : std::ceil(ui::now());
    p->frame0 = std::llround(c.CurrentTime() * c.SampleRate);
  }
  // What the audio side posted runs here, as in the main tick; a failing closure must not leave
  // the clock pinned. The collector's look for nodes to free goes over the whole graph, and the
  // transport's notes change the graph (and so call for a look) in most runs of 8 quanta: the
  // drain right after every 8th run's quanta looks (they have taken up the edits before them,
  // which freeing waits for), every 64 quanta; the main tick looks as well.
  const std::function<void()> drain = [&c] { c.Drain(); };
  const std::function<void()> drainQuick = [&c] { c.Drain(false); };
  while (pump == p && wall::now() - w0 < Budget && c.CurrentTime() < p->end + 0.5) {
    // The quanta of a run render as an offline render's do (RenderHere): the sources that finish
    // end on the quantum an offline render ends them (rendering on, they would feed silence that
    // keeps the nodes after them rendering a tail an offline render has already ended, a
    // difference in the last bit), and the graph the transport just changed gets its parallel
    // plan at the next quantum. So a run needs no drain between its quanta, and the pool's
    // workers keep its regions from quantum to quantum. Until the bus compressor has started
    // fresh, a run renders quantum by quantum, so that it starts on the right one.
    {
      std::lock_guard<std::mutex> hold(audio::outLock);
      if (p->busFresh || p->from < 0) {
        c.RenderHere(p->scratch.data(), p->scratch.size());
      } else {
        for (size_t at = 0; at < p->scratch.size(); at += 2 * wa::Quantum) {
          if (!p->busFresh && c.CurrentTime() + wa::Quantum / c.SampleRate > p->from) {
            p->busFresh = true;
            c.Fresh(song::busComp);
          }
          c.RenderHere(p->scratch.data() + at, 2 * wa::Quantum);
        }
      }
    }
    ui::safely(p->batches % 8 == 0 ? drain : drainQuick);
    p->batches++;
    drainCaptures();
    const double t = c.CurrentTime();
    p->virt = ui::fixedNow = p->origin + 1000.0 * double(std::llround(t * c.SampleRate) - p->frame0) / c.SampleRate;
    song::hearUpTo(t);
    if (song::isPlaying) song::tick();
    if (t - p->lastAuto >= 0.016) {
      p->lastAuto = t;
      if (song::hooks.autoFrame) ui::safely(song::hooks.autoFrame);
    }
    ui::runTimers();
    // What the transport's step posted or let go of is taken up before the next run.
    ui::safely(drainQuick);
  }
  // Until the export ends (stopPump) the clock stays where the rendered audio is, and no timer
  // runs between two steps at a moment of the song that depends on the painter.
  if (pump == p && p->virt >= 0) ui::fixedNow = p->virt;
  if (hooks.repaint) hooks.repaint();
}

}  // namespace

double holdClock() {
  if (heldAt < 0) {
    pinOutside = ui::fixedNow;
    // A whole millisecond, which the export's clock counts on from (see Pump::origin).
    heldAt = std::ceil(ui::now());
    ui::fixedNow = heldAt;
  }
  return heldAt;
}

void releaseClock() {
  if (heldAt < 0) return;
  heldAt = -1;
  ui::fixedNow = pinOutside;
}

void startPump(double end, double from) {
  pump = std::make_shared<Pump>();
  pump->end = end;
  pump->from = from;
  if (heldAt >= 0) {
    pump->virt = heldAt;
    heldAt = -1;
  } else {
    pinOutside = ui::fixedNow;
  }
  // The interval timers (a device's watch of the tempo, the transport's step) start their
  // periods with the render: left where they were, they would fall on rendered samples that
  // depend on how long the program had been open, and a device that picks up the tempo there
  // would change its delay a quantum earlier or later in one export than in the next.
  const double at = pump->virt >= 0 ? pump->virt : ui::now();
  for (auto& tm : ui::timers)
    if (tm.every > 0 && !tm.dead) tm.at = at + tm.every;
  if (pump->virt >= 0) ui::fixedNow = pump->virt;
  ex.pump = step;
}

void stopPump() {
  const double virt = pump ? pump->virt : -1;
  pump.reset();
  ex.pump = nullptr;
  ui::fixedNow = pinOutside;
  // Timers set on the virtual clock keep their distance from the real one.
  const double late = virt >= 0 ? virt - ui::now() : 0;
  if (late > 0)
    for (auto& tm : ui::timers) tm.at -= late;
}

}  // namespace exporter
