// Shared pieces of the audio tests: a pinned clock, fresh settings and output state, signal sources.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/toast.h"
#include "ui/timers.h"
#include "wa/context.h"
#include "wa/processor.h"

// A source whose every sample is its frame number (both channels), counting its quanta.
struct RampProc : wa::Proc {
  std::atomic<int64_t> frame{0};
  std::atomic<int> calls{0};
  float level = -1;  // a fixed level instead of the ramp when 0 or more
  void Process(std::span<const wa::Port>, std::span<const wa::Port> outs, double) override {
    int64_t f = frame.load(std::memory_order_relaxed);
    for (int i = 0; i < wa::Quantum; i++) {
      float v = level >= 0 ? level : float(f + i);
      outs[0][0][i] = v;
      outs[0][1][i] = v;
    }
    frame.store(f + wa::Quantum, std::memory_order_relaxed);
    calls.fetch_add(1, std::memory_order_relaxed);
  }
};

// A running real-time context at the rate whose destination plays a RampProc.
struct Graph {
  wa::ContextP ctx;
  std::shared_ptr<RampProc> proc;
  explicit Graph(double rate = 48000, float level = -1) {
    ctx = wa::NewContext(rate);
    proc = std::make_shared<RampProc>();
    proc->level = level;
    auto node = ctx->CreateProcessor(proc, 0, {2});
    node->Connect(ctx->Destination());
    ctx->Resume();
  }
};

// A stand-in output that records how it is used.
struct FakeOut {
  bool dead = false, busy = false;
  double lat = -1;
  int closed = 0;
  audio::outStreamP make(const std::string& driver, int frames, double delay) {
    auto s = std::make_shared<audio::outStream>();
    s->info = {driver, frames, delay, ""};
    s->dead = [this] { return dead; };
    s->busy = [this] { return busy; };
    if (lat >= 0) s->lat = [this] { return lat; };
    s->close = [this] { closed++; };
    return s;
  }
};

struct AudioFixture : ::testing::Test {
  // Every opening attempt: device|driver|frames.
  std::vector<std::string> tries;

  void SetUp() override {
    tries.clear();
    ui::fixedNow = 1000;
    ui::timers.clear();
    base::settings = base::newObj();
    base::settings->Set("outDevice", "default");
    base::settings->Set("driver", "shared");
    base::settings->Set("buffer", 512.0);
    base::settings->Set("inDevice", "default");
    base::notice("");
    audio::outCur = nullptr;
    audio::outNow = {};
    audio::outKey.clear();
    audio::outMissing = false;
    audio::outNote.clear();
    audio::outPending = false;
    audio::outGrace = 0;
    audio::outDevs.clear();
    audio::outFadeTo.store(0);
    audio::exportMute.store(false);
    audio::outOpenHook = nullptr;
    audio::playerHook = nullptr;
    audio::outListHook = [] { return std::vector<audio::outDev>{}; };
    audio::inOpenHook = nullptr;
    audio::dlgAudioOpen = [] { return false; };
    audio::dlgRebuild = nullptr;
    audio::dlgSettings = nullptr;
  }
  void TearDown() override {
    audio::outCur = nullptr;
    audio::outOpenHook = nullptr;
    audio::playerHook = nullptr;
    audio::inOpenHook = nullptr;
    ui::timers.clear();
    ui::fixedNow = -1;
  }
  // Moves the pinned clock on and runs what became due, in steps so chained timers run too.
  void advance(double ms) {
    double end = ui::fixedNow + ms;
    while (ui::fixedNow < end) {
      ui::fixedNow = std::min(end, ui::fixedNow + 10);
      ui::runTimers();
    }
  }
};
