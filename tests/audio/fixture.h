// Shared pieces of the audio tests: a pinned clock, fresh settings and output state, signal sources.
#pragma once
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/backend.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/toast.h"
#include "ui/timers.h"
#include "wa/context.h"
#include "wa/processor.h"

// How a thread of this process is scheduled: its policy, real-time priority and nice value.
struct ThreadSched {
  int policy = -1, prio = 0, nice = 0;
  bool operator==(const ThreadSched&) const = default;
};
inline ThreadSched schedOf(int tid) {
  ThreadSched s;
  s.policy = sched_getscheduler(tid);
  sched_param p{};
  if (sched_getparam(tid, &p) == 0) s.prio = p.sched_priority;
  errno = 0;
  s.nice = getpriority(PRIO_PROCESS, id_t(tid));
  return s;
}
inline std::ostream& operator<<(std::ostream& o, const ThreadSched& s) {
  return o << "{policy " << s.policy << ", priority " << s.prio << ", nice " << s.nice << "}";
}
// What the status line's priority part says the threads hold, as a thread's scheduling.
inline ThreadSched schedSaid(const std::string& line, int baseNice) {
  auto num = [&](const char* prefix) { return std::stoi(line.substr(std::string(prefix).size())); };
  if (line.rfind("real-time priority ", 0) == 0) return {SCHED_FIFO, num("real-time priority "), baseNice};
  if (line.rfind("nice ", 0) == 0) return {SCHED_OTHER, 0, num("nice ")};
  return {SCHED_OTHER, 0, baseNice};
}

// Capabilities belong to a thread, and the threads it starts later inherit them: a test gives one
// up on its own thread to play a user without it. Only capabilities of the first word of the sets
// (below 32) are handled.
inline bool setCap(int cap, bool on) {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2] = {};
  if (syscall(SYS_capget, &h, d) != 0) return false;
  const uint32_t bit = 1u << (cap % 32);
  if (on && !(d[0].permitted & bit)) return false;
  d[0].effective = on ? d[0].effective | bit : d[0].effective & ~bit;
  return syscall(SYS_capset, &h, d) == 0;
}
inline bool holdsCap(int cap) {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2] = {};
  return syscall(SYS_capget, &h, d) == 0 && (d[0].effective & (1u << (cap % 32)));
}

// Whether a thread of this process may take SCHED_FIFO at the priority.
inline bool fifoAllowed(int prio) {
  bool ok = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = prio;
    ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  }).join();
  return ok;
}

// Waits until cond holds or the time is up; returns whether it held.
template <class F>
bool waitUntil(F cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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
    audio::st = {};
    audio::outFadeTo.store(0);
    audio::exportMute.store(false);
    audio::st.outListHook = [] { return std::vector<audio::outDev>{}; };
    // The default jack server runs, unless a test starts real ones.
    audio::st.jackServersHook = [] { return std::vector<std::string>{"default"}; };
    audio::jackForgetServers();
    audio::dlgAudioOpen = [] { return false; };
    audio::dlgRebuild = nullptr;
    audio::dlgSettings = nullptr;
  }
  void TearDown() override {
    // Outputs a test leaves open are let go without closing: their hold on the workers goes too.
    audio::rtDrop();
    audio::st = {};
    audio::jackForgetServers();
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
