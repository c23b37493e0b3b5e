// The back-ends against real sound servers started here: jackd with its dummy driver, pulseaudio
// with null devices, sdl's dummy driver, and alsa's null and file devices.
#include <errno.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/thread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "audio/backend.h"
#include "fixture.h"
#include "servers.h"
#include "wa/sched.h"

namespace {

using namespace std::chrono_literals;
using namespace servers;
namespace fs = std::filesystem;

// Whether the period of x from frame i on is the period before it given again: jack leaves a
// client's port buffer as it was when the client misses a cycle, so at an xrun the reader can get
// the last period twice.
bool givenTwice(const std::vector<float>& x, size_t i, size_t period) {
  return period && i >= period && i + period <= x.size() &&
         std::equal(x.begin() + long(i), x.begin() + long(i + period), x.begin() + long(i - period));
}

// Checks that the samples are the ramp the graph plays: after the fade-in every non-silent frame
// is one more than the one before (a server underrun may leave a hole, never a step back). With a
// period, a whole period given twice (see givenTwice) passes too and is counted in repeats.
void expectRamp(const std::vector<float>& x, size_t minFrames, size_t period = 0, int* repeats = nullptr) {
  size_t first = 0;
  while (first < x.size() && x[first] == 0) first++;
  first += 1024;  // past the fade-in
  ASSERT_LT(first + minFrames, x.size()) << "too little sound reached the device";
  size_t steps = 0, ones = 0;
  float prev = x[first];
  for (size_t i = first + 1; i < x.size(); i++) {
    if (x[i] == 0) continue;  // silence before a restart or after closing
    // A float ramp counts whole frames only up to 2^24; a device without a clock (the file
    // device, with the test thread starved) can get that far.
    if (x[i] >= 16777216.0f) break;
    if (x[i] <= prev && i >= first + period && givenTwice(x, i, period)) {
      if (repeats) ++*repeats;
      i += period - 1;
      continue;
    }
    steps++;
    if (x[i] == prev + 1) ones++;
    ASSERT_GT(x[i], prev) << "frame " << i << " went back";
    prev = x[i];
  }
  EXPECT_GE(double(ones), 0.95 * double(steps));
}

struct Jack : AudioFixture {
  JackServer server;
  std::unique_ptr<Graph> g;

  void SetUp() override {
    AudioFixture::SetUp();
    audio::st.outListHook = nullptr;
    audio::st.jackServersHook = nullptr;
    setenv("JACK_DEFAULT_SERVER", serverName().c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    reclaimDeadServers();
    std::string err = server.start(serverName(), false);
    if (!err.empty()) {
      if (onPath("jackd")) FAIL() << err;
      GTEST_SKIP() << err << " (jackd is not installed)";
    }
    g = std::make_unique<Graph>();
    audio::outSetCtx(g->ctx);
    base::settings->Set("driver", "jack:default");
    base::settings->Set("buffer", 256.0);
  }
  void TearDown() override {
    audio::inCloseCur();
    if (audio::outCur) {
      audio::outCur->close();
      audio::outCur = nullptr;
    }
    server.stop();
    AudioFixture::TearDown();
  }
};

// A jack client of the test's own: records one port, or plays a ramp into another.
struct Probe {
  jack_client_t* c = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  std::vector<float> got = std::vector<float>(48000 * 4);
  std::atomic<size_t> n{0};
  // The next ramp value: written by the process thread, read by the test (relaxed: a lone count).
  std::atomic<int64_t> ramp{1};
  // Set by the process thread once the cycle it runs in carries the output port's connection:
  // jack_connect returns before the server's process graph has it, so the cycles just after it
  // may still give the other end silence.
  std::atomic<bool> wired{false};
  // Cycles the server reported late (xruns): a busy machine makes them, and a cycle a client
  // missed is gone for good.
  std::atomic<int> xruns{0};
  static int process(jack_nframes_t k, void* u) {
    auto* p = static_cast<Probe*>(u);
    if (p->in) {
      auto* b = static_cast<float*>(jack_port_get_buffer(p->in, k));
      size_t at = p->n.load(std::memory_order_relaxed);
      size_t m = std::min<size_t>(k, p->got.size() - at);
      std::copy(b, b + m, p->got.begin() + long(at));
      p->n.store(at + m, std::memory_order_release);
    }
    if (p->out) {
      auto* b = static_cast<float*>(jack_port_get_buffer(p->out, k));
      int64_t r = p->ramp.load(std::memory_order_relaxed);
      for (jack_nframes_t i = 0; i < k; i++) b[i] = float(r++);
      p->ramp.store(r, std::memory_order_relaxed);
      if (jack_port_connected(p->out) > 0) p->wired.store(true, std::memory_order_release);
    }
    return 0;
  }
  bool open(bool record, bool play) {
    jack_status_t st;
    c = jack_client_open("probe", JackNoStartServer, &st);
    if (!c) return false;
    if (record) in = jack_port_register(c, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (play) out = jack_port_register(c, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(c, process, this);
    jack_set_xrun_callback(
        c,
        [](void* u) {
          static_cast<Probe*>(u)->xruns.fetch_add(1, std::memory_order_relaxed);
          return 0;
        },
        this);
    return jack_activate(c) == 0;
  }
  std::vector<float> take() {
    size_t k = n.load(std::memory_order_acquire);
    return std::vector<float>(got.begin(), got.begin() + long(k));
  }
  ~Probe() {
    if (c) {
      jack_deactivate(c);
      jack_client_close(c);
    }
  }
};

TEST_F(Jack, PlaysTheGraphInOrderAndClosesCleanly) {
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "jack") << audio::outNow.note << "\njackd said: " << server.proc.tail();
  EXPECT_EQ(audio::outNow.frames, 256);
  EXPECT_GT(audio::outNow.delay, 0);
  EXPECT_EQ(audio::outNow.note, "");
  EXPECT_NE(audio::outLine().find("48000 hz \u00b7 256 samples"), std::string::npos);
  EXPECT_NE(audio::outLine().find("\u00b7 jack \u00b7"), std::string::npos);
  Probe rec;
  ASSERT_TRUE(rec.open(true, false));
  ASSERT_EQ(jack_connect(rec.c, "quorvane:out_1", "probe:in"), 0);
  ASSERT_TRUE(waitUntil([&] { return rec.n.load() >= 48000 / 2; }, 20000ms));
  int repeats = 0;
  expectRamp(rec.take(), 12000, size_t(jack_get_buffer_size(rec.c)), &repeats);
  // The server tells its clients of an xrun a moment after the cycle it was late in.
  EXPECT_TRUE(waitUntil([&] { return repeats <= rec.xruns.load(); }, 2000ms))
      << repeats << " periods played twice, " << rec.xruns.load() << " xruns";
  auto c = audio::outCur;
  audio::outCur = nullptr;
  c->close();
  EXPECT_EQ(jack_port_by_name(rec.c, "quorvane:out_1"), nullptr);
  int calls = g->proc->calls.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g->proc->calls.load(), calls);  // nothing renders after closing
}

TEST_F(Jack, InputsFillTheRingsWithoutACaptureStream) {
  audio::st.inOpenHook = [](const std::string&, int) {
    return std::pair<audio::inStreamP, std::string>{nullptr, "not used with jack inputs"};
  };
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "jack") << audio::outNow.note << "\njackd said: " << server.proc.tail();
  int nin = 0;
  ASSERT_TRUE(audio::asioInputs(&nin));
  EXPECT_EQ(nin, 2);
  EXPECT_EQ(audio::inWidth.load(), 2);
  EXPECT_EQ(audio::inChans(), 2);
  EXPECT_EQ(audio::asioInText(), "jack: capture_1, capture_2");
  EXPECT_EQ(audio::inLabelAt("1/2"), "stereo 1/2 \u00b7 capture_1 + capture_2");
  EXPECT_EQ(audio::inLine().rfind("jack \u00b7 2 inputs \u00b7 48000 hz \u00b7 in ", 0), 0u);
  // A ramp played into the client's second input comes back as the recorded right channel.
  Probe gen;
  ASSERT_TRUE(gen.open(false, true));
  ASSERT_EQ(jack_connect(gen.c, "probe:out", "quorvane:in_2"), 0);
  ASSERT_TRUE(waitUntil([&] { return gen.wired.load(std::memory_order_acquire); }, 20000ms));
  int64_t m0 = audio::monTotal.load();
  auto [stop, err] = audio::inRecStart("1/2");
  ASSERT_TRUE(stop) << err;
  EXPECT_FALSE(audio::inCur);
  ASSERT_TRUE(waitUntil([&] { return audio::recTotal.load() > 0 && gen.ramp.load() > 48000 / 2; }, 20000ms));
  std::this_thread::sleep_for(100ms);
  auto t = stop();
  EXPECT_GT(audio::monTotal.load(), m0);
  ASSERT_EQ(t.ch.size(), 2u);
  ASSERT_GT(t.ch[1].size(), 4800u);
  for (float x : t.ch[0]) ASSERT_EQ(x, 0.0f);  // the dummy driver captures silence
  // The ramp comes back whole, but for whole periods the server itself dropped or gave twice at
  // an xrun it reported (the machine, not the rings). Anything else lost, repeated or reordered
  // fails.
  const size_t period = jack_get_buffer_size(gen.c);
  const std::vector<float>& x = t.ch[1];
  int skips = 0;
  for (size_t i = 1; i < x.size(); i++) {
    const float step = x[i] - x[i - 1];
    if (step == 1) continue;
    if (step < 1 && givenTwice(x, i, period)) {
      skips++;
      i += period - 1;
      continue;
    }
    const float lost = step - 1;
    ASSERT_TRUE(lost > 0 && std::fmod(lost, float(period)) == 0) << "at frame " << i << ": step " << step;
    skips++;
  }
  // The server tells its clients of an xrun a moment after the cycle it was late in.
  EXPECT_TRUE(waitUntil([&] { return skips <= gen.xruns.load(); }, 2000ms))
      << skips << " periods missing or twice, " << gen.xruns.load() << " xruns";
}

TEST_F(Jack, KilledServerIsNoticedAndTheOutputFallsBack) {
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "jack") << audio::outNow.note << "\njackd said: " << server.proc.tail();
  audio::outTick();
  server.kill();
  EXPECT_TRUE(waitUntil([] { return audio::outCur->dead(); }, 1500ms))
      << "the dead server was not noticed within the watcher's second";
  auto t0 = std::chrono::steady_clock::now();
  audio::outTick();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  EXPECT_EQ(audio::outNow.driver, "system");
  EXPECT_NE(audio::outNow.note, "");
  EXPECT_FALSE(audio::asioInputs());
  advance(310);
  EXPECT_EQ(base::noticeText, "the audio output did not open. sound plays on the default output");
  int calls = g->proc->calls.load();
  EXPECT_TRUE(waitUntil([&] { return g->proc->calls.load() > calls + 10; }, 5000ms));
}

// Ticks the output's watcher (and the timers of the restarts it asks for, on the pinned clock)
// until cond holds, for up to limit of real time; whether it came to hold.
template <class F>
bool tickUntil(AudioFixture& f, F cond, std::chrono::milliseconds limit) {
  return waitUntil(
      [&] {
        audio::outTick();
        f.advance(1000);
        if (cond()) return true;
        std::this_thread::sleep_for(100ms);
        return false;
      },
      limit);
}

// A jack server that ends, stopped or killed, and starts again under its name: the output plays
// on the stand-in meanwhile and goes back to jack by itself once the server runs.
TEST_F(Jack, AServerThatEndsAndStartsAgainIsPlayedAgain) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    audio::outStart();
    ASSERT_EQ(audio::outNow.driver, "jack") << audio::outNow.note << "\njackd said: " << server.proc.tail();
    if (killed) {
      server.kill();
      ASSERT_TRUE(waitUntil([&] { return !server.proc.alive(); }, 5000ms));
    } else {
      server.proc.stop();
    }
    ASSERT_TRUE(tickUntil(*this, [] { return audio::outNow.driver == "system"; }, 20000ms))
        << audio::outNow.driver;
    // No restarts while the server is away.
    for (int i = 0; i < 3; i++) {
      audio::outTick();
      advance(1000);
      EXPECT_FALSE(audio::outPending);
    }
    ASSERT_EQ(server.start(serverName(), false), "");
    ASSERT_TRUE(tickUntil(*this, [] { return audio::outNow.driver == "jack"; }, 30000ms))
        << audio::outNow.driver << ": " << audio::outNow.note;
    Probe rec;
    ASSERT_TRUE(rec.open(true, false));
    ASSERT_EQ(jack_connect(rec.c, "quorvane:out_1", "probe:in"), 0);
    EXPECT_TRUE(waitUntil([&] { return rec.n.load() >= 48000 / 4; }, 20000ms)) << "the graph plays on jack again";
  }
}

TEST_F(Jack, ListsTheRunningServersAndPlaysANamedOne) {
  audio::jackForgetServers();
  auto names = [] {
    std::vector<std::string> l;
    for (auto& d : audio::asioDrivers()) l.push_back(d.name + "=" + d.clsid);
    return l;
  };
  // Servers of other programs may run beside the test's own.
  auto has = [&](const std::string& e) {
    auto l = names();
    return std::find(l.begin(), l.end(), e) != l.end();
  };
  EXPECT_TRUE(has("jack=default"));  // the server libjack picks, shown as plain "jack"
  JackServer other;
  const std::string n2 = serverName("n");
  std::string err = other.start(n2, false);
  ASSERT_EQ(err, "");
  audio::jackForgetServers();
  EXPECT_TRUE(has("jack " + n2 + "=" + n2));
  EXPECT_TRUE(has("jack=default"));
  base::settings->Set("driver", "jack:" + n2);
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "jack " + n2) << audio::outNow.note;
  jack_status_t st;
  jack_client_t* c = jack_client_open("lister", jack_options_t(JackNoStartServer | JackServerName), &st, n2.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_NE(jack_port_by_name(c, "quorvane:out_1"), nullptr);
  jack_client_close(c);
  audio::outCur->close();
  audio::outCur = nullptr;
  // A server that was killed is not listed, though its socket is still there.
  other.kill();
  ASSERT_TRUE(waitUntil([&] { return !other.proc.alive(); }, 5000ms));
  audio::jackForgetServers();
  EXPECT_FALSE(has("jack " + n2 + "=" + n2));
  EXPECT_TRUE(has("jack=default"));
}

// The threads that render follow the jack client thread's real-time priority when the server
// runs real-time; otherwise they take what the limits allow, as with any other output. Where the
// rights are missing (no CAP_SYS_NICE, no real-time limit) the output plays all the same, at the
// best the limits give, and says so.
TEST_F(Jack, RenderThreadsFollowTheClientThreadsPriority) {
  struct Row {
    const char* name;
    bool rt, refused;
  };
  const Row rows[] = {
      {"server without real-time", false, false},
      {"real-time server", true, false},
      {"real-time server, rights refused", true, true},
  };
  const bool hadCap = holdsCap(CAP_SYS_NICE);
  rlimit rtOld{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &rtOld), 0);
  bool serverRt = false;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.rt != serverRt) {
      server.stop();
      std::string err = server.start(serverName(), r.rt);
      ASSERT_EQ(err, "");
      serverRt = r.rt;
    }
    if (r.refused) {
      // The jack client's thread is made by this one as the output opens, so it is refused too.
      if (hadCap) {
        ASSERT_TRUE(setCap(CAP_SYS_NICE, false));
      }
      rlimit none = rtOld;
      none.rlim_cur = 0;
      ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    }
    audio::outStart();
    ASSERT_EQ(audio::outNow.driver, "jack") << audio::outNow.note << "\njackd said: " << server.proc.tail();
    // The first quantum makes the render workers; each runs its start hook.
    const int calls = g->proc->calls.load();
    ASSERT_TRUE(waitUntil([&] { return g->proc->calls.load() > calls + 4; }, 20000ms)) << "the output plays";
    const int n = wa::poolWorkers();
    ASSERT_TRUE(waitUntil([&] { return int(audio::rtWorkerTids().size()) == n; }, 10000ms));
    // What jack gives its clients' threads, asked through a client of the test's own.
    jack_status_t st;
    jack_client_t* c = jack_client_open("asker", JackNoStartServer, &st);
    ASSERT_NE(c, nullptr);
    const int jackPrio = jack_is_realtime(c) ? jack_client_real_time_priority(c) : 0;
    jack_client_close(c);
    EXPECT_EQ(jackPrio > 0, r.rt);
    const std::string line = audio::rtLine();
    if (r.refused) {
      EXPECT_EQ(line.rfind("real-time priority ", 0), std::string::npos) << line;
    } else {
      if (jackPrio > 0 && fifoAllowed(jackPrio)) {
        EXPECT_EQ(line, "real-time priority " + std::to_string(jackPrio));
      }
      if (!r.rt && fifoAllowed(1)) {
        EXPECT_EQ(line.rfind("real-time priority ", 0), 0u) << line;
      }
    }
    EXPECT_NE(audio::outLine().find(line), std::string::npos);
    const ThreadSched want = schedSaid(line, getpriority(PRIO_PROCESS, 0));
    for (int t : audio::rtWorkerTids()) EXPECT_EQ(schedOf(t), want) << "worker " << t;
    ASSERT_NE(audio::rtRenderTid(), 0);
    EXPECT_EQ(schedOf(audio::rtRenderTid()).policy, want.policy) << "the jack process thread";
    EXPECT_EQ(schedOf(audio::rtRenderTid()).prio, want.prio) << "the jack process thread";
    audio::outCur->close();
    audio::outCur = nullptr;
    for (int t : audio::rtWorkerTids()) EXPECT_EQ(schedOf(t).policy, SCHED_OTHER) << "worker " << t;
    if (r.refused) {
      setrlimit(RLIMIT_RTPRIO, &rtOld);
      if (hadCap) setCap(CAP_SYS_NICE, true);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// pulse

// The player (sdl) plays through sdl's own pulse driver here, as a user's does: sdl's audio starts
// afresh in each test, on that test's server.
struct Pulse : AudioFixture {
  Child server;
  std::string dir;
  std::unique_ptr<Graph> g;

  void SetUp() override {
    AudioFixture::SetUp();
    audio::sdlReset();
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    audio::st.outListHook = nullptr;
    dir = tempDir("qvpulse");
    ASSERT_NO_FATAL_FAILURE(start());
    g = std::make_unique<Graph>();
    audio::outSetCtx(g->ctx);
  }
  // Starts the server (again) on the test's socket, until it lists its devices.
  void start() {
    if (!startPulse(server, dir).empty()) {
      if (onPath("pulseaudio")) FAIL() << "pulseaudio is installed but could not be started";
      GTEST_SKIP() << "pulseaudio is not installed";
    }
    bool up = waitUntil(
        [&] {
          if (!server.alive()) return true;
          std::vector<audio::paDev> l;
          return audio::paList(0, l) && !l.empty();
        },
        10000ms);
    if (!up || !server.alive()) FAIL() << "the pulse server did not start: " << server.tail();
  }
  void TearDown() override {
    audio::inCloseCur();
    if (audio::outCur) {
      audio::outCur->close();
      audio::outCur = nullptr;
    }
    audio::sdlReset();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    server.stop();
    unsetenv("PULSE_SERVER");
    if (!dir.empty()) fs::remove_all(dir);
    AudioFixture::TearDown();
  }
};

// The left channel of half a second of what reaches a sink, read from its monitor by a client of
// the test's own.
void hear(const char* monitor, std::vector<float>& left) {
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, 48000, 2};
  int perr = 0;
  pa_simple* mon = pa_simple_new(nullptr, "probe", PA_STREAM_RECORD, monitor, "probe", &ss, nullptr, nullptr, &perr);
  ASSERT_NE(mon, nullptr) << pa_strerror(perr);
  std::vector<float> st(2 * 48000 / 2);
  ASSERT_EQ(pa_simple_read(mon, st.data(), st.size() * 4, &perr), 0);
  pa_simple_free(mon);
  left.clear();
  for (size_t i = 0; i < st.size(); i += 2) left.push_back(st[i]);
}

// The playback streams a client has on the server, by the names of their sinks.
std::vector<std::string> streamsOf(const std::string& app) {
  std::map<std::string, std::string> sinks;
  std::istringstream sl(pactl("list short sinks"));
  for (std::string k; std::getline(sl, k);) {
    std::istringstream w(k);
    std::string idx, name;
    w >> idx >> name;
    sinks[idx] = name;
  }
  std::vector<std::string> out;
  std::istringstream in(pactl("list sink-inputs"));
  std::string sinkIdx;
  for (std::string l; std::getline(in, l);) {
    if (l.find("Sink:") != std::string::npos) sinkIdx = l.substr(l.find("Sink:") + 6);
    if (l.find("application.name = \"" + app + "\"") != std::string::npos) out.push_back(sinks[sinkIdx]);
  }
  return out;
}

TEST_F(Pulse, ListsTheServersDevices) {
  audio::outScan();
  bool sink = false;
  for (auto& d : audio::outDevs)
    if (d.id == "qvnull") sink = d.pa == "qvnull" && !d.name.empty();
  EXPECT_TRUE(sink);
  audio::inScan();
  ASSERT_EQ(audio::inDevs.size(), 1u);  // the sink's monitor is not an input
  EXPECT_EQ(audio::inDevs[0].id, "qvsrc");
  EXPECT_EQ(audio::inDevs[0].ch, 2);
  EXPECT_EQ(audio::inDefN, 2);
}

TEST_F(Pulse, SharedOutputPlaysInOrderAndCapturesFromTheServer) {
  base::settings->Set("outDevice", "qvnull");
  base::settings->Set("driver", "shared");
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "pulse") << audio::outNow.note;
  EXPECT_GT(audio::outNow.frames, 0);
  EXPECT_GT(audio::outNow.delay, 0);
  std::vector<float> left;
  ASSERT_NO_FATAL_FAILURE(hear("qvnull.monitor", left));
  expectRamp(left, 10000);
  // The same sound captured through the input path: the monitor as the input device.
  base::settings->Set("inDevice", "qvnull.monitor");
  auto [stop, err] = audio::inRecStart("1/2");
  ASSERT_TRUE(stop) << err;
  ASSERT_TRUE(audio::inCur);
  EXPECT_EQ(audio::inCur->driver, "pulse");
  EXPECT_EQ(audio::inCur->ch, 2);
  EXPECT_EQ(audio::inLine().rfind("pulse \u00b7 2 inputs \u00b7 48000 hz \u00b7 in ", 0), 0u);
  ASSERT_TRUE(waitUntil([] { return audio::recTotal.load() > 0; }, 5000ms));
  const int64_t r0 = audio::recTotal.load();
  ASSERT_TRUE(waitUntil([&] { return audio::recTotal.load() > r0 + 48000 / 2; }, 20000ms));
  auto t = stop();
  EXPECT_FALSE(audio::inCur);  // nothing else needs it
  ASSERT_EQ(t.ch.size(), 2u);
  expectRamp(t.ch[0], 10000);
  auto c = audio::outCur;
  audio::outCur = nullptr;
  c->close();
  int calls = g->proc->calls.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g->proc->calls.load(), calls);
}

TEST_F(Pulse, NullSourceCapturesSilenceAndAMissingSourceFailsClearly) {
  auto [s, err] = audio::inOpen("qvsrc", 512);
  ASSERT_TRUE(s) << err;
  const int64_t m0 = audio::monTotal.load();
  EXPECT_TRUE(waitUntil([&] { return audio::monTotal.load() > m0 + 4800; }, 10000ms));
  EXPECT_FALSE(s->dead());
  s->close();
  auto [none, e2] = audio::inOpen("nothere", 512);
  EXPECT_FALSE(none);
  EXPECT_EQ(e2, "input device not found");
}

// A source that delivers nothing for three seconds (suspended here, as a source that posts long
// blocks is between two of them) keeps its capture stream: opened anew in the middle of a take,
// the take lost what the old stream held.
TEST_F(Pulse, ACaptureStreamOutlastsThreeSecondsWithoutData) {
  auto [s, err] = audio::inOpen("qvsrc", 512);
  ASSERT_TRUE(s) << err;
  int64_t m0 = audio::monTotal.load();
  ASSERT_TRUE(waitUntil([&] { return audio::monTotal.load() > m0 + 4800; }, 10000ms));
  pactl("suspend-source qvsrc 1");
  const auto until = std::chrono::steady_clock::now() + 3s;
  bool dead = false;
  while (std::chrono::steady_clock::now() < until && !dead) {
    dead = s->dead();
    std::this_thread::sleep_for(50ms);
  }
  pactl("suspend-source qvsrc 0");
  EXPECT_FALSE(dead) << "taken for dead while the source was quiet";
  m0 = audio::monTotal.load();
  EXPECT_TRUE(waitUntil([&] { return audio::monTotal.load() > m0 + 4800; }, 10000ms)) << "no data after the pause";
  EXPECT_FALSE(s->dead());
  s->close();
}

// The server is killed under the output, the chosen sink's stream or the player's (which plays
// on the server's default sink): nothing can play until it is back, the player needing the same
// server, and then the output comes back by itself and sounds on the sink.
TEST_F(Pulse, AKilledServerTakesTheOutputAndGivesItBackWhenItReturns) {
  struct Row {
    const char* dev;
    const char* driver;
  };
  for (Row r : {Row{"qvnull", "pulse"}, Row{"default", "system"}}) {
    SCOPED_TRACE(r.dev);
    base::settings->Set("outDevice", r.dev);
    audio::outStart();
    ASSERT_EQ(audio::outNow.driver, r.driver) << audio::outNow.note;
    ASSERT_TRUE(waitUntil([] { return streamsOf("quorvane") == std::vector<std::string>{"qvnull"}; }, 5000ms))
        << pactl("list sink-inputs");
    server.kill(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !server.alive(); }, 5000ms));
    EXPECT_TRUE(waitUntil([] { return audio::outCur && audio::outCur->dead && audio::outCur->dead(); }, 5000ms))
        << "the output did not notice";
    audio::outTick();
    EXPECT_EQ(audio::outNow.driver, "");
    EXPECT_EQ(audio::outNow.note, "no sound output");
    EXPECT_EQ(audio::outMissing, std::string(r.dev) != "default");  // the sink went with its server
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(tickUntil(*this, [&] { return audio::outNow.driver == r.driver; }, 30000ms))
        << audio::outNow.driver << ": " << audio::outNow.note;
    EXPECT_TRUE(waitUntil([] { return streamsOf("quorvane") == std::vector<std::string>{"qvnull"}; }, 5000ms))
        << pactl("list sink-inputs");
    std::vector<float> left;
    ASSERT_NO_FATAL_FAILURE(hear("qvnull.monitor", left));
    expectRamp(left, 10000);
  }
}

// A null sink "qvtwo" on the test's server; the module's number as pactl gives it.
std::string loadSinkTwo() {
  return pactl("load-module module-null-sink sink_name=qvtwo rate=48000 format=float32le channels=2");
}

// Sink "qvtwo" made and chosen, the output started on it.
void chooseSinkTwo(std::string& mod) {
  mod = loadSinkTwo();
  ASSERT_NE(std::atoi(mod.c_str()), 0) << mod;
  base::settings->Set("outDevice", "qvtwo");
  base::settings->Set("driver", "shared");
  audio::outScan();
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "pulse") << audio::outNow.note;
}

// The chosen sink goes and comes back: the output notices the loss, falls back, and returns to
// the sink once it is listed again (the server must not move the stream elsewhere).
TEST_F(Pulse, AChosenSinkThatGoesAndComesBackIsTakenBack) {
  std::string mod;
  ASSERT_NO_FATAL_FAILURE(chooseSinkTwo(mod));
  ASSERT_TRUE(waitUntil([] { return sinkOf("quorvane") == "qvtwo"; }, 5000ms)) << pactl("list sink-inputs");
  pactl("unload-module " + std::to_string(std::atoi(mod.c_str())));
  EXPECT_TRUE(waitUntil([] { return audio::outCur && audio::outCur->dead && audio::outCur->dead(); }, 5000ms))
      << "the stream went with its sink; now on " << sinkOf("quorvane");
  audio::outTick();
  EXPECT_TRUE(audio::outMissing);
  mod = loadSinkTwo();
  ASSERT_NE(std::atoi(mod.c_str()), 0) << mod;
  audio::outTick();
  advance(1000);  // the restart waits for the fade out
  EXPECT_FALSE(audio::outMissing);
  EXPECT_EQ(audio::outNow.driver, "pulse") << audio::outNow.note;
  EXPECT_TRUE(waitUntil([] { return sinkOf("quorvane") == "qvtwo"; }, 5000ms)) << pactl("list sink-inputs");
}

// sdl's devices that are open, playing or paused (a paused one keeps its stream on the server).
int sdlDevicesOpen() {
  int n = 0;
  for (SDL_AudioDeviceID id = 1; id < 64; id++) n += SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED;
  return n;
}

// While the chosen sink is away the output falls back to the sdl player; once the sink is back the
// player is closed, not paused: a paused player keeps a silent stream on the default sink until
// the program ends. (The stand-in plays on this server through sdl's pulse driver, and the streams
// below show it.)
TEST_F(Pulse, TheStandInPlayerIsClosedWhenTheChosenSinkReturns) {
  std::string mod;
  ASSERT_NO_FATAL_FAILURE(chooseSinkTwo(mod));
  pactl("unload-module " + std::to_string(std::atoi(mod.c_str())));
  ASSERT_TRUE(waitUntil([] { return audio::outCur && audio::outCur->dead && audio::outCur->dead(); }, 5000ms));
  audio::outTick();
  ASSERT_EQ(audio::outNow.driver, "system");
  EXPECT_EQ(sdlDevicesOpen(), 1) << "the player stands in";
  mod = loadSinkTwo();
  ASSERT_NE(std::atoi(mod.c_str()), 0) << mod;
  audio::outTick();
  advance(1000);  // the restart waits for the fade out
  ASSERT_EQ(audio::outNow.driver, "pulse") << audio::outNow.note;
  EXPECT_EQ(sdlDevicesOpen(), 0) << "the stand-in is closed";
  EXPECT_TRUE(waitUntil([] { return streamsOf("quorvane") == std::vector<std::string>{"qvtwo"}; }, 5000ms))
      << pactl("list sink-inputs");
}

// ---------------------------------------------------------------------------------------------
// the engine's player and alsa

TEST_F(AudioFixture, PlayerPullsTheGraphAndStopsOnClose) {
  Graph g;
  audio::outSetCtx(g.ctx);
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "system");
  EXPECT_EQ(audio::outNow.frames, 1920);
  EXPECT_DOUBLE_EQ(audio::outNow.delay, 0.06);
  int c0 = g.proc->calls.load();
  ASSERT_TRUE(waitUntil([&] { return g.proc->calls.load() > c0 + 20; }, 10000ms));
  audio::outCur->close();
  int c1 = g.proc->calls.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(g.proc->calls.load(), c1);
  // Reopening opens the player anew, with the buffer asked for now.
  base::settings->Set("buffer", 2048.0);
  audio::outStart();
  EXPECT_EQ(audio::outNow.frames, 4096);
  EXPECT_TRUE(waitUntil([&] { return g.proc->calls.load() > c1 + 10; }, 10000ms));
  audio::outCur->close();
  audio::outCur = nullptr;
}

TEST_F(AudioFixture, AlsaLowLatencyAndExclusiveOnSoftwareDevices) {
  Graph g;
  audio::outSetCtx(g.ctx);
  audio::outFadeTo.store(1);
  std::string dir = tempDir("qvalsa");
  struct Case {
    std::string drv, driver;
  };
  for (Case c : {Case{"exclusive", "alsa exclusive"}, Case{"low", "alsa"}}) {
    SCOPED_TRACE(c.drv);
    const std::string file = dir + "/" + c.drv + ".raw";
    // alsa's file device writes the stream it is given to a file (through its null device).
    auto [s, err] = audio::outOpen("file:FILE=" + file + ",FORMAT=raw", c.drv, 256);
    if (!s) GTEST_SKIP() << "alsa's file device did not open: " << err;
    EXPECT_EQ(s->info.driver, c.driver);
    EXPECT_GT(s->info.frames, 0);
    int c0 = g.proc->calls.load();
    EXPECT_TRUE(waitUntil([&] { return g.proc->calls.load() > c0 + 200; }, 10000ms));
    s->close();
    EXPECT_FALSE(s->dead());
    std::string bytes;
    {
      std::ifstream f2(file, std::ios::binary);
      bytes.assign((std::istreambuf_iterator<char>(f2)), {});
    }
    std::vector<float> st(bytes.size() / 4), left;
    std::memcpy(st.data(), bytes.data(), st.size() * 4);
    for (size_t i = 0; i < st.size(); i += 2) left.push_back(st[i]);
    expectRamp(left, 4096);
  }
  auto [none, err] = audio::outOpen("nosuchalsadevice", "exclusive", 256);
  EXPECT_FALSE(none);
  EXPECT_EQ(err, "device not found");
  fs::remove_all(dir);
}

// A server a test started goes with the test: killed mid-run (its ctest stopped, a crash), the
// test leaves no server to hold its name or its memory in the next run.
TEST(Child, EndsWithTheProcessThatStartedIt) {
  const std::string dir = tempDir("qvchild");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    Child c;
    pid_t got = c.start({"sleep", "30"}, {}, dir + "/sleep.log") ? c.pid : -1;
    if (write(p[1], &got, sizeof got) != sizeof got) _exit(1);
    raise(SIGKILL);  // as ctest stops a test: no destructor runs
  }
  close(p[1]);
  pid_t server = -1;
  ASSERT_EQ(read(p[0], &server, sizeof server), ssize_t(sizeof server));
  close(p[0]);
  int st = 0;
  waitpid(test, &st, 0);
  ASSERT_GT(server, 0) << "the child started";
  // Gone, or a zombie its new parent has yet to reap.
  auto gone = [&] {
    if (::kill(server, 0) != 0) return true;
    std::ifstream f("/proc/" + std::to_string(server) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    size_t k = stat.rfind(')');
    return k == std::string::npos || (k + 2 < stat.size() && stat[k + 2] == 'Z');
  };
  bool ended = false;
  for (int i = 0; i < 500 && !(ended = gone()); i++) std::this_thread::sleep_for(10ms);
  if (!ended) ::kill(server, SIGKILL);
  EXPECT_TRUE(ended) << "the child outlived the process that started it";
  fs::remove_all(dir);
}

}  // namespace
