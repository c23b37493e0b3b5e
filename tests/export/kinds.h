// Pieces of the export tests that the export benchmark shares: deterministic noise, a convolver
// effect, and the reference render (the export's taps on an offline context, driven as the song
// tests drive it; on the booted program's real-time context, the export's own start and pump).
// No test framework here.
#pragma once
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "devices/devices.h"
#include "export/export.h"
#include "export/internal.h"
#include "song/hooks.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace xkinds {

// Deterministic noise in -1..1.
inline float noise(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return float(int32_t(s)) / 2147483648.0f;
}

// An effect of one convolver with a decaying stereo noise response of `secs` seconds.
inline void registerRoom(const std::string& code, double secs, double decay) {
  devices::registerKind(devices::DevDef{code, "effect", "room", 900, 300, false, [secs, decay](devices::Host& h) {
    wa::Context* c = h.ac.get();
    const int n = int(secs * c->SampleRate);
    auto ir = wa::CreateBuffer(2, n, c->SampleRate);
    uint32_t s = 11;
    for (int k = 0; k < 2; k++)
      for (int j = 0; j < n; j++) ir->Ch[size_t(k)][size_t(j)] = noise(s) * float(std::exp(-decay * j / n));
    auto cv = c->CreateConvolver();
    cv->SetBuffer(ir);
    auto i = std::make_shared<devices::Inst>();
    i->input = cv;
    i->output = cv;
    return i;
  }});
}

// The targets of the current export options with taps armed as an export arms them, and the
// range played from the context's clock. Each tap's lists have room for the whole capture, or for
// `room` frames when given (a caller that empties them as it goes).
inline std::vector<exporter::exTarget> armOffline(size_t room = 0) {
  using namespace exporter;
  wa::Context& c = *song::ac;
  auto targets = exTargets();
  auto sink = c.CreateGain();
  sink->Gain.SetValue(0);
  sink->Connect(c.Destination());
  auto [a, b] = exRange();
  const double secs = song::songSecs(a, b), lat = song::pdcTotal / c.SampleRate;
  const double start = c.CurrentTime() + 0.06, t0 = start + lat, t1 = t0 + secs + ex.tail;
  const size_t want = room ? room : recTap::reserveFor(t0, t1, c.SampleRate);
  for (auto& t : targets) {
    t.tap = std::make_shared<recTap>();
    t.tap->sr = c.SampleRate;
    t.tap->L.reserve(want);
    t.tap->R.reserve(want);
    t.proc = c.CreateProcessor(t.tap, 1, {1});
    t.proc->KeepAlive();
    t.node->Connect(t.proc);
    t.proc->Connect(sink);
  }
  c.Do([&] {
    for (auto& t : targets) {
      t.tap->t0 = t0 + t.lag / c.SampleRate;
      t.tap->t1 = t1 + t.lag / c.SampleRate;
      t.tap->on = true;
    }
  });
  song::extFirstTime = start;
  song::play(a, true);
  song::extFirstTime = 0;
  song::exportEnd = start + secs;
  return targets;
}

// Renders armed targets offline in 1024-frame steps until every tap is done, the transport ticked
// and the graph drained after each step. Before each step `each` (when given) sees every tap, on
// the render's side of the graph's hold.
inline void runOffline(std::vector<exporter::exTarget>& targets,
                       const std::function<void(size_t, exporter::recTap&)>& each = nullptr) {
  wa::Context& c = *song::ac;
  // RenderRange copies only into frames the buffer holds: a one-frame buffer keeps nothing.
  auto tiny = wa::CreateBuffer(2, 1, c.SampleRate);
  int64_t f = std::llround(c.CurrentTime() * c.SampleRate);
  // The bus compressor starts fresh at the quantum holding the captures' first frame, as the
  // export's pump has it.
  const double from = targets.empty() ? -1 : targets[0].tap->t0 - targets[0].lag / c.SampleRate;
  bool busFresh = from < 0;
  // The transport's automation step runs by the page's clock: here that clock follows the render,
  // so a slow machine renders the same automation as a fast one.
  const double was = ui::fixedNow, base = ui::now(), t0 = c.CurrentTime();
  for (;;) {
    ui::fixedNow = base + (c.CurrentTime() - t0) * 1000;
    bool all = true;
    c.Do([&] {
      for (size_t i = 0; i < targets.size(); i++) {
        all = all && targets[i].tap->done;
        if (each) each(i, *targets[i].tap);
      }
    });
    if (all) break;
    if (busFresh) {
      c.RenderRange(*tiny, f, f + 1024);
    } else {
      for (int64_t q = f; q < f + 1024; q += wa::Quantum) {
        if (!busFresh && c.CurrentTime() + wa::Quantum / c.SampleRate > from) {
          busFresh = true;
          c.Fresh(song::busComp);
        }
        c.RenderRange(*tiny, q, q + wa::Quantum);
      }
    }
    f += 1024;
    song::hearUpTo(c.CurrentTime());
    song::tick();
    c.Drain();
  }
  ui::fixedNow = was;
  song::exportEnd = 0;
  song::stop();
}

// The targets of the current export options rendered on the booted program's real-time context
// as the export menu renders them, each tap holding its whole capture. A real-time context renders
// only through Render: the output thread is held off the graph (`audio::exportMute`, under the
// output's lock) from the start on, the graph renders unheard to the export's start grid, every
// device and node starts fresh there, and the export's own pump renders the range. So what live
// play left in the devices, and what the output thread would render meanwhile, reach no stem.
inline std::vector<exporter::exTarget> renderLive() {
  using namespace exporter;
  wa::Context& c = *song::ac;
  song::resume();
  if (song::isPlaying) song::stop();
  auto targets = exTargets();
  std::erase_if(targets, [](const exTarget& t) { return !t.node; });
  auto [a, b] = exRange();
  audio::pdcSync();
  const double secs = song::songSecs(a, b), lat = std::max(0, song::pdcTotal) / c.SampleRate;
  const double tail = std::max(0.0, ex.tail);
  // Tagged, so that the capture processors leave the always-run list afterwards.
  static const char owner = 0;
  c.Begin(&owner);
  auto sink = c.CreateGain();
  sink->Gain.SetValue(0);
  sink->Connect(c.Destination());
  for (auto& t : targets) {
    t.tap = std::make_shared<recTap>();
    t.tap->sr = c.SampleRate;
    t.proc = c.CreateProcessor(t.tap, 1, {1});
    t.proc->KeepAlive();
  }
  c.End();
  double start = 0;
  audio::exportMute.store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(audio::outLock);
    start = startOnGrid(c, a);
    const double t0 = start + lat, t1 = t0 + secs + tail;
    for (auto& t : targets) {
      t.tap->L.reserve(recTap::reserveFor(t0, t1, c.SampleRate));
      t.tap->R.reserve(recTap::reserveFor(t0, t1, c.SampleRate));
      t.node->Connect(t.proc);
      t.proc->Connect(sink);
    }
    c.Do([&] {
      for (auto& t : targets) {
        t.tap->t0 = t0 + t.lag / c.SampleRate;
        t.tap->t1 = t1 + t.lag / c.SampleRate;
        t.tap->on = true;
      }
    });
    waitForWork(c, true);
    const double first = song::extFirstTime;
    song::extFirstTime = start;
    song::play(a, true, false);
    song::extFirstTime = first;
    song::exportEnd = start + secs;
  }
  int lag = 0;
  for (auto& t : targets) lag = std::max(lag, t.lag);
  startPump(start + lat + lag / c.SampleRate + secs + tail, start + lat);
  for (;;) {
    bool all = true;
    c.Do([&] {
      for (auto& t : targets) all = all && t.tap->done;
    });
    if (all || !ex.pump) break;
    ex.pump();
  }
  stopPump();
  waitForWork(c, false);
  song::exportEnd = 0;
  song::stop();
  {
    std::lock_guard<std::mutex> hold(audio::outLock);
    backToLive(c);
  }
  audio::exportMute.store(false, std::memory_order_relaxed);
  c.Do([&] {
    for (auto& t : targets) t.tap->on = false;
  });
  for (auto& t : targets) {
    t.node->Disconnect(t.proc);
    t.proc->Disconnect();
  }
  sink->Disconnect();
  c.Drop(&owner);
  c.ForgetOwner(&owner);
  return targets;
}

// The reference render: the targets armed, rendered whole (on a real-time context, as an export
// renders them).
inline std::vector<exporter::exTarget> renderOffline() {
  if (!song::ac->Offline()) return renderLive();
  auto targets = armOffline();
  runOffline(targets);
  return targets;
}

}  // namespace xkinds
