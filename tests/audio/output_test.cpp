// Choosing the output, its fallbacks and notices, the render callback's fades and dropouts, and the
// watcher's rules.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>
#include <thread>

#include "fixture.h"

#include "alloc_count.h"
#include "wa/sched.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>

using qvtest::allocCountStart;
using qvtest::allocCountStop;

namespace {

using namespace std::chrono_literals;

struct Output : AudioFixture {
  FakeOut fake, player;
  // What the fake back-ends answer per device|driver; a missing entry fails with "device not found".
  std::map<std::string, std::string> refuse;
  std::set<std::string> opens;
  bool playerOpens = true;
  std::unique_ptr<Graph> g;

  void SetUp() override {
    AudioFixture::SetUp();
    g = std::make_unique<Graph>(48000, 1.0f);
    audio::outSetCtx(g->ctx);
    audio::st.outOpenHook = [this](const std::string& d, const std::string& r, int f) {
      std::string key = d + "|" + r;
      tries.push_back(key + "|" + std::to_string(f));
      if (d == "default" && r == "shared") return std::pair<audio::outStreamP, std::string>{nullptr, ""};
      if (opens.count(key)) return std::pair{fake.make(r == "jack:default" ? "jack" : "pulse", f, 0.02), std::string()};
      auto it = refuse.find(key);
      return std::pair<audio::outStreamP, std::string>{nullptr, it != refuse.end() ? it->second : "device not found"};
    };
    audio::st.playerHook = [this](int f) -> audio::outStreamP {
      if (!playerOpens) return nullptr;
      int n = std::max(2 * f, 1920);
      return player.make("system", n, 1.5 * n / 48000);
    };
  }
  void want(const std::string& dev, const std::string& drv, double buf = 512) {
    base::settings->Set("outDevice", dev);
    base::settings->Set("driver", drv);
    base::settings->Set("buffer", buf);
  }
};

TEST_F(Output, FallbacksAndTheirNotices) {
  struct Case {
    const char* dev;
    const char* drv;
    bool listed;
    bool playerOk;
    std::vector<std::string> tries;
    std::string driver, note, notice;
  };
  const std::string gone = "the audio output is not there. sound plays on the default output";
  const std::string refused = "the audio output did not open. sound plays on the default output";
  std::vector<Case> cases = {
      {"default", "shared", false, true, {"default|shared|512"}, "system", "", ""},
      {"default", "exclusive", false, true, {"default|exclusive|512", "default|shared|512"},
       "system", "exclusive mode not available", refused},
      {"usb", "shared", false, true, {"usb|shared|512", "default|shared|512"}, "system",
       "device not found", gone},
      // A listed device that refuses is not reported as missing.
      {"usb", "low", true, true, {"usb|low|512", "default|shared|512"}, "system",
       "device runs at 44100 hz", refused},
      {"default", "shared", false, false, {"default|shared|512"}, "", "no sound output",
       "no sound output. pick an output in settings, audio"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.dev) + "|" + c.drv);
    SetUp();
    refuse["default|exclusive"] = "exclusive mode not available";
    refuse["usb|low"] = "device runs at 44100 hz";
    if (c.listed) audio::st.outListHook = [] { return std::vector<audio::outDev>{{"usb", "usb", "", "hw:CARD=U,DEV=0"}}; };
    playerOpens = c.playerOk;
    want(c.dev, c.drv);
    audio::outStart();
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(audio::outNow.driver, c.driver);
    EXPECT_EQ(audio::outNow.note, c.note);
    EXPECT_EQ(audio::outMissing, std::string(c.dev) == "usb" && !c.listed);
    EXPECT_EQ(base::noticeText, "");  // notices wait 300 ms
    advance(310);
    EXPECT_EQ(base::noticeText, c.notice);
    if (c.driver.empty()) {
      EXPECT_EQ(audio::outLine(), "no sound output");
    }
    TearDown();
  }
}

TEST_F(Output, SameFailureTwiceShowsOneNotice) {
  refuse["default|exclusive"] = "exclusive mode not available";
  want("default", "exclusive");
  audio::outStart();
  advance(310);
  EXPECT_NE(base::noticeText, "");
  base::notice("");
  audio::outStart();
  advance(310);
  EXPECT_EQ(base::noticeText, "");
  EXPECT_EQ(player.closed, 1);  // the second start closed the first output
  // A start that needed no notice lets the same failure notice again.
  opens.insert("default|exclusive");
  audio::outStart();
  opens.clear();
  audio::outStart();
  advance(310);
  EXPECT_NE(base::noticeText, "");
}

TEST_F(Output, WantedOutputFromSettings) {
  struct Case {
    base::Value dev, drv, buf;
    std::string want;
  };
  std::vector<Case> cases = {
      {"", "shared", 512.0, "default|shared|512"},
      {"usb", "low", 256.0, "usb|low|256"},
      {"usb", "exclusive", 300.0, "usb|exclusive|512"},
      {"usb", "jack:default", 2048.0, "usb|jack:default|2048"},
      {"usb", "jack:elsewhere", 64.0, "usb|shared|64"},
      {"usb", "asio:{x}", "big", "usb|shared|512"},
      {1.0, true, base::Null{}, "default|shared|512"},
  };
  for (auto& c : cases) {
    base::settings->Set("outDevice", c.dev);
    base::settings->Set("driver", c.drv);
    base::settings->Set("buffer", c.buf);
    audio::want w = audio::outWant();
    EXPECT_EQ(w.dev + "|" + w.drv + "|" + std::to_string(w.frames), c.want);
  }
}

// Renders n frames and returns them.
std::vector<float> render(size_t frames) {
  std::vector<float> b(2 * frames);
  audio::outRender(b.data(), b.size());
  return b;
}

TEST_F(Output, FadesTakeEightMilliseconds) {
  audio::outFadeTo.store(1);
  render(1024);  // whatever the fade was, it is at 1 now
  auto b = render(256);
  EXPECT_FLOAT_EQ(b[0], 1.0f);
  audio::outFadeTo.store(0);
  b = render(512);
  const float step = 1.0f / 384;
  EXPECT_NEAR(b[0], 1 - step, 1e-5);
  EXPECT_NEAR(b[1], 1 - step, 1e-5);
  EXPECT_NEAR(b[2 * 99], 1 - 100 * step, 1e-4);
  EXPECT_NEAR(b[2 * 382], step, 1e-4);
  for (size_t i = 2 * 384; i < b.size(); i++) ASSERT_EQ(b[i], 0.0f) << i;
  b = render(256);
  for (float x : b) ASSERT_EQ(x, 0.0f);
  audio::outFadeTo.store(1);
  b = render(512);
  EXPECT_NEAR(b[0], step, 1e-5);
  EXPECT_NEAR(b[2 * 383], 1.0f, 1e-4);
  EXPECT_FLOAT_EQ(b[2 * 500], 1.0f);
}

TEST_F(Output, SilentWhileExportingOrWhileTheExportHoldsTheLock) {
  audio::outFadeTo.store(1);
  render(1024);
  audio::exportMute.store(true);
  int before = g->proc->calls.load();
  auto b = render(512);
  for (float x : b) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(g->proc->calls.load(), before);
  audio::exportMute.store(false);
  {
    std::lock_guard<std::mutex> hold(audio::outLock);
    std::thread t([&] { b = render(512); });
    t.join();  // the callback did not wait for the lock
  }
  for (float x : b) ASSERT_EQ(x, 0.0f);
  b = render(512);
  EXPECT_FLOAT_EQ(b[600], 1.0f);
}

TEST_F(Output, StampsTheContextTimeOfEachCallback) {
  render(1024);
  int64_t w = audio::outStampNs.load();
  double t = audio::outStampT.load();
  EXPECT_NEAR(double(w), double(audio::wallNs()), 1e9);
  EXPECT_NEAR(audio::acAt(w + 10000000), t + 0.01, 1e-9) << "inside the callback's 1024 frames";
  EXPECT_NEAR(audio::acAt(w + 100000000), t + 0.1, 1e-9);
  // Far from the stamp the time stands 0.25 s on until the next callback: the context's own clock
  // (where that callback begins) would put an instant before the ones given meanwhile.
  EXPECT_NEAR(audio::acAt(w + 2000000000), t + 0.25, 1e-9);
}

// A callback that comes late (a busy machine, an output that restarts) begins where the context's
// clock stood: an instant read before it never gets a later time than one read after it, or
// events handled one after another would be recorded in the wrong order.
TEST_F(Output, ALaterInstantNeverGetsAnEarlierTime) {
  render(1024);
  std::vector<double> seen;
  for (int i = 0; i < 3; i++) {
    // The next callback is due 21 ms on and comes 60 ms or more on.
    std::this_thread::sleep_for(60ms);
    seen.push_back(audio::acAt(audio::wallNs()));
    render(1024);
    seen.push_back(audio::acAt(audio::wallNs()));
  }
  for (size_t i = 1; i < seen.size(); i++) EXPECT_LE(seen[i - 1], seen[i]) << i << ": " << ::testing::PrintToString(seen);
}

// A frame held back on a busy machine handles a key long after its stamp: the instant is placed
// from the callback just before it, as it was while that callback was the latest, not from the
// context's clock at the frame.
TEST_F(Output, AnInstantLongBeforeTheLatestCallbackIsPlacedFromTheOneBeforeIt) {
  struct seenT {
    int64_t w;
    double t, at;
  };
  std::vector<seenT> seen;
  render(1024);  // the context runs from its first callback on
  for (int i = 0; i < 3; i++) {
    // Callbacks further apart than the history keeps them.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    render(1024);
    const int64_t w = audio::outStampNs.load();
    ASSERT_NE(w, 0) << "a running context's callback";
    seen.push_back({w, audio::outStampT.load(), audio::acAt(w + 2000000)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  render(1024);
  const int64_t last = audio::outStampNs.load();
  for (auto& s : seen) {
    ASSERT_GT(last - s.w, 250000000);
    EXPECT_DOUBLE_EQ(audio::acAt(s.w + 2000000), s.at);
    // The clock eases toward the callbacks' times (these came faster than they rendered, or
    // slower on a busy machine), never further than 0.25 s from them.
    EXPECT_NEAR(s.at, s.t + 0.002, 0.26);
  }
  // Stamps of another context place nothing in this one.
  auto other = std::make_unique<Graph>(48000, 1.0f);
  audio::outSetCtx(other->ctx);
  EXPECT_DOUBLE_EQ(audio::acAt(seen[0].w + 2000000), other->ctx->CurrentTime());
  audio::outSetCtx(g->ctx);
}

// The clock instants are placed by, fed callbacks of made-up timing: each instant is asked for
// while the latest callback before it is the newest, as a key handled at once would be. However
// the callbacks come, an instant never gets an earlier time than one before it, nor another time
// when asked again later; the clock moves on smoothly (a context that rendered outside the
// callbacks aside), runs ahead of the context's time by no more than the callbacks were late, and
// ends on that time at the context's own pace.
TEST_F(Output, InstantsFollowOneClockThatNeverStepsBack) {
  struct call {
    int64_t ns;
    double t;
    bool running = true;
  };
  struct calls {
    std::vector<call> v;
    size_t burst0 = 0;  // the last burst's first call
    int64_t w = 0;
    double t = 0;
    // n callbacks `period` s apart that render `audio` s each, in bursts of `burst` calls 0.5 ms
    // apart.
    calls& every(int n, double period, double audio, int burst = 1) {
      for (int i = 0; i < n; i++) {
        burst0 = v.size();
        for (int b = 0; b < burst; b++) {
          v.push_back({w + b * 500000, t});
          t += audio / burst;
        }
        w += int64_t(period * 1e9);
      }
      return *this;
    }
    calls& pause(double s) {
      w += int64_t(s * 1e9);
      return *this;
    }
    // n callbacks of a suspended context.
    calls& quiet(int n, double period) {
      for (int i = 0; i < n; i++) {
        v.push_back({w, t, false});
        w += int64_t(period * 1e9);
      }
      return *this;
    }
    // The context rendered s seconds outside the callbacks.
    calls& skip(double s) {
      t += s;
      return *this;
    }
  };
  struct Case {
    const char* name;
    calls c;
    double pace;  // the context's, at the end
    double lead;  // the most the clock may be ahead of the context's time at a callback
    bool jumps;
  };
  const double small = 64 / 48000.0;
  const Case cases[] = {
      {"callbacks on time", calls().every(100, 0.04, 0.04), 1, 1e-6, false},
      {"one callback 120 ms late", calls().every(25, 0.04, 0.04).pause(0.12).every(100, 0.04, 0.04), 1, 0.121, false},
      {"callbacks slower than they render", calls().every(100, 0.05, 0.04), 0.8, 0.02, false},
      {"callbacks in bursts", calls().every(150, 0.02, 0.02, 4), 1, 1e-6, false},
      {"small buffers", calls().every(1500, small, small), 1, 1e-6, false},
      {"an output that paused", calls().every(25, 0.04, 0.04).pause(2).every(150, 0.04, 0.04), 1, 0.251, false},
      {"an output that stalls again and again",
       calls().every(25, 0.04, 0.04).every(10, 0.5, 0.04).every(150, 0.04, 0.04), 1, 0.251, false},
      {"a suspended context", calls().every(25, 0.04, 0.04).quiet(50, 0.04).every(100, 0.04, 0.04), 1, 1e-6, false},
      {"a render between callbacks", calls().every(25, 0.04, 0.04).skip(5).every(100, 0.04, 0.04), 1, 1e-6, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A context of its own, its callbacks well after any real one.
    auto gg = std::make_unique<Graph>(48000, 1.0f);
    audio::outSetCtx(gg->ctx);
    const int64_t base = audio::wallNs() + 1000000000000;
    std::vector<std::pair<int64_t, double>> asked;
    const auto& v = k.c.v;
    for (size_t i = 0; i < v.size(); i++) {
      audio::outStampKeep(base + v[i].ns, v[i].t, gg->ctx.get(), v[i].running);
      if (v[i].running) {
        EXPECT_LE(audio::acAt(base + v[i].ns) - v[i].t, k.lead) << "ahead at " << v[i].ns / 1e9 << " s";
      }
      const int64_t to = i + 1 < v.size() ? v[i + 1].ns : v[i].ns + 100000000;
      for (int64_t w = v[i].ns; w < to; w += 1000000) {
        const double at = audio::acAt(base + w);
        if (!asked.empty()) {
          ASSERT_GE(at, asked.back().second) << "an instant " << (w - asked.back().first) / 1e6 << " ms later, "
                                             << (asked.back().second - at) * 1e3 << " ms earlier, at " << w / 1e9 << " s";
          if (!k.jumps) {
            ASSERT_LE(at - asked.back().second, 0.004) << "a step at " << w / 1e9 << " s";
          }
        }
        asked.emplace_back(w, at);
      }
    }
    for (auto [w, at] : asked) ASSERT_EQ(audio::acAt(base + w), at) << "asked again at " << w / 1e9 << " s";
    const call& z = v[k.c.burst0];
    EXPECT_NEAR(audio::acAt(base + z.ns), z.t, 0.002) << "the clock meets the context's time";
    const double second = audio::acAt(base + z.ns) - audio::acAt(base + z.ns - 1000000000);
    EXPECT_NEAR(second, k.pace, 0.01) << "the clock's pace";
  }
  audio::outSetCtx(g->ctx);
}

TEST_F(Output, RenderCallbackAndInputPushAllocateNothing) {
  audio::outFadeTo.store(1);
  audio::inSetup(2, 48000, 0);
  std::vector<float> out(2 * 4096), in(2 * 512, 0.25f);
  render(4096);  // the first quanta may size the graph's own buffers
  int made = -1;
  std::thread t([&] {
    allocCountStart();
    audio::recArmed.store(1);
    for (int i = 0; i < 50; i++) {
      audio::outRender(out.data(), out.size());
      audio::outFadeTo.store(i % 2);
      audio::inPush(in.data(), 512, 2);
    }
    audio::recArmed.store(0);
    made = allocCountStop();
  });
  t.join();
  EXPECT_EQ(made, 0);
}

struct SlowProc : wa::Proc {
  void Process(std::span<const wa::Port>, std::span<const wa::Port>, double) override {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
    while (std::chrono::steady_clock::now() < end) {
    }
  }
};

TEST_F(Output, CountsACallbackSlowerThanItsBufferAsADropout) {
  auto ctx = wa::NewContext(48000);
  ctx->CreateProcessor(std::make_shared<SlowProc>(), 0, {2})->Connect(ctx->Destination());
  ctx->Resume();
  audio::outSetCtx(ctx);
  int64_t d = audio::outDrops.load();
  render(128);  // 2.7 ms of audio took at least 8 ms
  EXPECT_EQ(audio::outDrops.load(), d + 1);
  audio::outSetCtx(g->ctx);
  d = audio::outDrops.load();
  render(4096);  // a fast graph: no dropout
  EXPECT_EQ(audio::outDrops.load(), d);
}

// With no output open, renders that take longer than their audio (called by hand, no callback to
// play late) raise no buffer and fade nothing out.
TEST_F(Output, DropoutsWithNoOutputOpenRaiseNothing) {
  playerOpens = false;
  want("default", "shared");
  audio::outStart();
  ASSERT_FALSE(audio::outCur);
  for (int i = 0; i < 12; i++) {
    audio::outDrops.fetch_add(2);
    audio::outTick();
  }
  EXPECT_FALSE(audio::outPending);
  EXPECT_EQ(base::settings->Num("buffer").first, 512);
  EXPECT_EQ(audio::outFadeTo.load(), 1);
}

TEST_F(Output, DropoutsInThreeSecondsRaiseTheBuffer) {
  opens.insert("usb|shared");
  audio::st.outListHook = [] { return std::vector<audio::outDev>{{"usb", "usb", "usb", ""}}; };
  want("usb", "shared");
  audio::outStart();
  ASSERT_EQ(audio::outNow.frames, 512);
  for (int i = 0; i < 3; i++) audio::outTick();  // grace ticks ignore dropouts
  EXPECT_EQ(audio::outGrace, 0);
  auto tickWith = [](int drops) {
    audio::outDrops.fetch_add(drops);
    audio::outTick();
  };
  // Dropouts within two seconds only: no raise.
  tickWith(1);
  tickWith(5);
  for (int i = 0; i < 8; i++) tickWith(0);
  EXPECT_FALSE(audio::outPending);
  tickWith(1);
  tickWith(0);
  tickWith(2);
  EXPECT_FALSE(audio::outPending);
  tickWith(1);
  EXPECT_TRUE(audio::outPending);
  EXPECT_EQ(base::settings->Num("buffer").first, 1024);
  EXPECT_EQ(base::noticeText, "buffer 1024");
  EXPECT_EQ(audio::outFadeTo.load(), 0);
  tries.clear();
  advance(2000.0 * 512 / 48000 + 31);
  EXPECT_FALSE(audio::outPending);
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_EQ(tries[0], "usb|shared|1024");
  EXPECT_EQ(audio::outFadeTo.load(), 1);
}

TEST_F(Output, RaiseStepsFromWhatTheOutputReports) {
  audio::outStart();  // the player: 1920 frames
  ASSERT_EQ(audio::outNow.frames, 1920);
  audio::outRaise();
  EXPECT_EQ(base::settings->Num("buffer").first, 2048);
  advance(200);
  audio::outNow.frames = 2048;
  base::notice("");
  audio::outRaise();
  EXPECT_EQ(base::settings->Num("buffer").first, 2048);
  EXPECT_EQ(base::noticeText, "");
  EXPECT_FALSE(audio::outPending);
}

TEST_F(Output, RaiseUpdatesTheOpenDialogsCopy) {
  auto copy = base::newObj();
  audio::dlgSettings = [copy] { return copy; };
  audio::outStart();
  audio::outNow.frames = 256;
  audio::outRaise();
  EXPECT_EQ(copy->Num("buffer").first, 512);
}

TEST_F(Output, RestartWaitsWhileTheOutputIsBusy) {
  opens.insert("default|jack:default");
  want("default", "jack:default");
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "jack");
  fake.busy = true;
  audio::outRestart();
  audio::outRestart();  // ignored while one is pending
  advance(1000);
  EXPECT_TRUE(audio::outPending);
  EXPECT_EQ(fake.closed, 0);
  audio::outTick();  // the watcher does nothing meanwhile
  fake.busy = false;
  advance(200);
  EXPECT_FALSE(audio::outPending);
  EXPECT_EQ(fake.closed, 1);
}

TEST_F(Output, WatcherReopensADeadOutputAtOnce) {
  opens.insert("default|low");
  want("default", "low");
  audio::outStart();
  tries.clear();
  fake.dead = true;
  audio::outTick();
  EXPECT_EQ(fake.closed, 1);
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_EQ(tries[0], "default|low|512");
}

TEST_F(Output, WatcherFollowsTheReportedDelay) {
  int rebuilt = 0;
  audio::dlgRebuild = [&] { rebuilt++; };
  fake.lat = 0.035;
  opens.insert("default|jack:default");
  want("default", "jack:default");
  audio::outStart();
  rebuilt = 0;
  audio::outTick();
  EXPECT_DOUBLE_EQ(audio::outNow.delay, 0.035);
  EXPECT_EQ(rebuilt, 1);
  audio::outTick();
  EXPECT_EQ(rebuilt, 1);
}

// The settings name a jack server that ends and starts again: only running servers are driver
// choices, so the watcher follows the server with no change of the settings, once each way.
TEST_F(Output, WatcherFollowsAJackServerThatEndsAndStartsAgain) {
  std::vector<std::string> running = {"default"};
  audio::st.jackServersHook = [&] { return running; };
  audio::jackForgetServers();
  opens.insert("default|jack:default");
  want("default", "jack:default");
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "jack");
  // The server ends: its client dies while the list of a moment ago still names it.
  running.clear();
  opens.clear();
  refuse["default|jack:default"] = "driver did not start: no server running";
  fake.dead = true;
  tries.clear();
  audio::outTick();
  EXPECT_EQ(tries, (std::vector<std::string>{"default|jack:default|512", "default|shared|512"}));
  EXPECT_EQ(audio::outNow.driver, "system");
  fake.dead = false;
  // The stand-in plays on: not restarted once the list forgets the server.
  for (int i = 0; i < 5; i++) {
    audio::outTick();
    advance(1000);
  }
  EXPECT_EQ(tries.size(), 2u);
  // The server runs again (the list looked at anew): the watcher goes back to it.
  running = {"default"};
  opens.insert("default|jack:default");
  audio::jackForgetServers();
  audio::outTick();
  EXPECT_TRUE(audio::outPending);
  advance(2000.0 * 1920 / 48000 + 31);
  EXPECT_EQ(audio::outNow.driver, "jack");
  EXPECT_EQ(tries.back(), "default|jack:default|512");
  // A running server that refuses is not tried again on every tick.
  opens.clear();
  refuse["default|jack:default"] = "the driver does not run at 48000 hz";
  fake.dead = true;
  audio::outTick();
  fake.dead = false;
  ASSERT_EQ(audio::outNow.driver, "system");
  const size_t n = tries.size();
  for (int i = 0; i < 5; i++) {
    audio::jackForgetServers();
    audio::outTick();
    advance(1000);
  }
  EXPECT_EQ(tries.size(), n);
}

// With nothing playing (the sound server took the player with it) the watcher tries the output
// again, on the next tick and then after gaps that double up to 8 ticks, until something plays;
// then it leaves it, and a later loss starts from the short gap again. A missing device waits for
// the list.
TEST_F(Output, WithNothingPlayingTheWatcherTriesAgain) {
  playerOpens = false;
  std::vector<int> at;  // the ticks that tried
  auto ticks = [&](int from, int to) {
    for (int i = from; i <= to; i++) {
      const size_t n = tries.size();
      audio::outTick();
      if (tries.size() > n) at.push_back(i);
      EXPECT_FALSE(audio::outPending);
    }
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    audio::outStart();
    ASSERT_FALSE(audio::outCur);
    at.clear();
    ticks(1, 32);
    EXPECT_EQ(at, (std::vector<int>{1, 2, 4, 8, 16, 24, 32}));
    playerOpens = true;
    ticks(33, 40);
    EXPECT_EQ(at.back(), 40);
    EXPECT_EQ(audio::outNow.driver, "system");
    ticks(41, 45);
    EXPECT_EQ(at.back(), 40);
    playerOpens = false;
  }
  playerOpens = false;
  want("usb", "shared");
  audio::outStart();
  ASSERT_TRUE(audio::outMissing);
  ASSERT_FALSE(audio::outCur);
  tries.clear();
  for (int i = 0; i < 3; i++) audio::outTick();
  EXPECT_TRUE(tries.empty());
}

TEST_F(Output, MissingDeviceIsTakenBackWhenItReappears) {
  want("usb", "shared");
  audio::outStart();
  ASSERT_TRUE(audio::outMissing);
  audio::outTick();
  EXPECT_FALSE(audio::outPending);
  audio::st.outListHook = [] { return std::vector<audio::outDev>{{"usb", "usb", "usb", ""}}; };
  opens.insert("usb|shared");
  audio::outTick();
  EXPECT_TRUE(audio::outPending);
  advance(2000.0 * 1920 / 48000 + 31);
  EXPECT_EQ(audio::outNow.driver, "pulse");
  EXPECT_FALSE(audio::outMissing);
}

TEST_F(Output, ListedDeviceThatRefusedIsRetriedWhenTheListChanges) {
  std::vector<audio::outDev> l = {{"usb", "usb", "usb", ""}};
  audio::st.outListHook = [&] { return l; };
  refuse["usb|shared"] = "device did not open";
  want("usb", "shared");
  audio::outStart();
  ASSERT_FALSE(audio::outMissing);
  for (int i = 0; i < 5; i++) audio::outTick();
  EXPECT_FALSE(audio::outPending);  // no restart on every tick
  l.push_back({"hdmi", "hdmi", "hdmi", ""});
  audio::outTick();
  EXPECT_TRUE(audio::outPending);
}

TEST_F(Output, ApplyRestartsOnlyForAChange) {
  audio::outStart();
  audio::outApply();
  EXPECT_FALSE(audio::outPending);
  base::settings->Set("buffer", 256.0);
  audio::outApply();
  EXPECT_TRUE(audio::outPending);
}

TEST_F(Output, LineShowsRateBufferLatencyDriverDropoutsAndPriority) {
  audio::outStart();
  int64_t d = audio::outDrops.load();
  const std::string prio = audio::rtLine();
  EXPECT_TRUE(prio.rfind("real-time priority ", 0) == 0 || prio.rfind("nice ", 0) == 0 ||
              prio == "normal priority")
      << prio;
  EXPECT_EQ(audio::outLine(), "48000 hz \u00b7 1920 samples \u00b7 60 ms \u00b7 system \u00b7 " +
                                  std::to_string(d) + " dropouts \u00b7 " + prio);
}

TEST_F(Output, DriverChoicesNameTheRunningJackServers) {
  struct Case {
    std::vector<std::string> running;
    std::vector<std::string> modes;
    std::vector<std::string> labels;  // of the jack entries
  };
  std::vector<Case> cases = {
      {{}, {"low", "exclusive"}, {}},
      {{"default"}, {"low", "exclusive", "jack:default"}, {"jack"}},
      // Named servers follow the default one, in the order of their names.
      {{"studio", "default", "live"},
       {"low", "exclusive", "jack:default", "jack:live", "jack:studio"},
       {"jack", "jack live", "jack studio"}},
  };
  for (auto& c : cases) {
    audio::st.jackServersHook = [&] { return c.running; };
    audio::jackForgetServers();
    auto m = audio::outModes();
    EXPECT_EQ(m, c.modes);
    std::vector<std::string> labels;
    for (size_t i = 2; i < m.size(); i++) labels.push_back(audio::outModeLabel(m[i]));
    EXPECT_EQ(labels, c.labels);
    // A stored server that does not run counts as the shared output and is reported at start.
    base::settings->Set("driver", "jack:studio");
    base::notice("");
    audio::asioBoot();
    const bool runs = std::count(c.running.begin(), c.running.end(), "studio") > 0;
    EXPECT_EQ(audio::outWant().drv, runs ? "jack:studio" : "shared");
    EXPECT_EQ(base::noticeText, runs ? "" : "jack server not found. using pulse");
  }
  EXPECT_EQ(audio::outModeLabel("shared"), "pulse");
  EXPECT_EQ(audio::outModeLabel("low"), "alsa");
  EXPECT_EQ(audio::outModeLabel("exclusive"), "alsa exclusive");
  EXPECT_EQ(audio::asioLabel("jack:elsewhere"), "jack:elsewhere");
}

TEST_F(Output, JackServerListIsKeptForTwoSeconds) {
  int looks = 0;
  audio::st.jackServersHook = [&] {
    looks++;
    return std::vector<std::string>{"default"};
  };
  audio::jackForgetServers();
  for (int i = 0; i < 5; i++) audio::asioDrivers();
  EXPECT_EQ(looks, 1);
}

// What the output's threads ask for under the limits a user may have.
TEST(OutputPriority, WantedSchedulingFollowsTheLimits) {
  const int top = sched_get_priority_max(SCHED_FIFO);
  struct Case {
    int backend;
    bool priv;
    long long rt, nice;
    int base;
    audio::rtWant want;
  };
  std::vector<Case> cases = {
      {70, false, 0, 0, 0, {70, 0}},     // a real-time jack server's client priority
      {0, true, 0, 0, 0, {top - 1, -20}},  // privileged: no limit binds
      {0, false, -1, -1, 0, {top - 1, -20}},
      {0, false, 95, 0, 0, {94, 0}},  // the audio group's usual limit
      {0, false, 1, 0, 0, {1, 0}},
      {0, false, 0, 30, 0, {0, -10}},
      {0, false, 0, 50, 0, {0, -20}},
      {0, false, 0, 10, 5, {0, 5}},  // nice 10 is allowed but is no gain over 5
      {0, false, 0, 0, 3, {0, 3}},
  };
  for (auto& c : cases)
    EXPECT_EQ(audio::rtWanted(c.backend, c.priv, c.rt, c.nice, c.base), c.want)
        << c.backend << " " << c.priv << " " << c.rt << " " << c.nice << " " << c.base;
}

// The test's main thread, which starts the output, gives up CAP_SYS_NICE to play an unprivileged
// user.
bool setNiceCap(bool on) { return setCap(CAP_SYS_NICE, on); }
bool holdsNiceCap() { return holdsCap(CAP_SYS_NICE); }

// The address sanitizer answers memory locks with success and locks nothing: there only the
// output's own record of it can be checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kernelLocks = false;
#else
constexpr bool kernelLocks = true;
#endif

// The process's locked memory in kB (VmLck).
long lockedKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmLck: %ld", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// The line the output should show for the limits in force on this thread.
std::string expectedLine(bool priv) {
  rlimit rt{}, ni{};
  getrlimit(RLIMIT_RTPRIO, &rt);
  getrlimit(RLIMIT_NICE, &ni);
  auto lim = [](const rlimit& r) { return r.rlim_cur == RLIM_INFINITY ? -1LL : (long long)r.rlim_cur; };
  auto w = audio::rtWanted(0, priv, lim(rt), lim(ni), getpriority(PRIO_PROCESS, 0));
  if (w.fifo > 0 && fifoAllowed(w.fifo)) return "real-time priority " + std::to_string(w.fifo);
  if (w.nice < getpriority(PRIO_PROCESS, 0)) return "nice " + std::to_string(w.nice);
  return "normal priority";
}

TEST_F(Output, WorkersRunRealTimeWhileAnOutputPlaysAndNormallyAfter) {
  const int n = wa::poolWorkers();
  if (n == 0) GTEST_SKIP() << "no render workers with this few processors";
  ASSERT_TRUE(waitUntil([&] { return int(audio::rtWorkerTids().size()) == n; }, 10000ms))
      << "not every worker ran its start hook";
  const std::vector<int> tids = audio::rtWorkerTids();
  std::vector<ThreadSched> before;
  for (int t : tids) before.push_back(schedOf(t));
  const bool hadCap = holdsNiceCap();
  rlimit rtOld{}, niceOld{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &rtOld), 0);
  ASSERT_EQ(getrlimit(RLIMIT_NICE, &niceOld), 0);
  struct Row {
    const char* name;
    bool priv;
    long long rtLimit, niceLimit;  // -2: as the test found them
    const char* line;              // what the output must say; null: as the limits in force say
  };
  const Row rows[] = {
      {"privileged", true, -2, -2, nullptr},
      {"unprivileged", false, -2, -2, nullptr},
      // A user whose limits allow neither (the limits are only lowered: raising a hard one
      // takes a capability a test may not have).
      {"real-time and nice refused", false, 0, 0, "normal priority"},
  };
  std::string left;  // rows that cannot run here
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.priv != hadCap && !setNiceCap(r.priv)) {
      left += std::string(left.empty() ? "" : ", ") + r.name;
      continue;
    }
    auto setLimit = [](int res, long long v, const rlimit& old) {
      if (v == -2) return true;
      rlimit l = old;
      l.rlim_cur = std::min(rlim_t(v), old.rlim_cur);
      return setrlimit(res, &l) == 0;
    };
    if (!setLimit(RLIMIT_RTPRIO, r.rtLimit, rtOld) || !setLimit(RLIMIT_NICE, r.niceLimit, niceOld)) {
      setrlimit(RLIMIT_RTPRIO, &rtOld);
      setrlimit(RLIMIT_NICE, &niceOld);
      if (hadCap) setNiceCap(true);
      left += std::string(left.empty() ? "" : ", ") + r.name;
      continue;
    }
    const std::string line = r.line ? r.line : expectedLine(r.priv);
    if (r.line) { EXPECT_EQ(expectedLine(r.priv), line) << "the limits set are not in force"; }
    audio::outStart();
    EXPECT_EQ(audio::rtLine(), line);
    EXPECT_NE(audio::outLine().find(" \u00b7 " + line), std::string::npos) << audio::outLine();
    for (size_t i = 0; i < tids.size(); i++)
      EXPECT_EQ(schedOf(tids[i]), schedSaid(line, before[i].nice)) << "worker " << tids[i];
    // The back-end's own thread takes the same at its next callback.
    ThreadSched own;
    std::thread([&] {
      audio::rtFollow();
      own = schedOf(audio::rtRenderTid());
    }).join();
    EXPECT_EQ(own, schedSaid(line, before[0].nice));
    audio::outCur->close();
    audio::outCur = nullptr;
    for (size_t i = 0; i < tids.size(); i++) EXPECT_EQ(schedOf(tids[i]), before[i]) << "worker " << tids[i];
    setrlimit(RLIMIT_RTPRIO, &rtOld);
    setrlimit(RLIMIT_NICE, &niceOld);
    if (hadCap) setNiceCap(true);
  }
  if (!left.empty()) GTEST_SKIP() << "left out here (no capability to set them up): " << left;
}

// While an output plays the process's memory stays locked in RAM where no limit applies; under a
// limit nothing is locked (locking what comes later would make allocations fail at the limit).
// Unlocked again when the output stops.
TEST_F(Output, MemoryIsLockedWhileAnOutputPlaysWhereNoLimitApplies) {
  const bool hadCap = holdsCap(CAP_IPC_LOCK);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &old), 0);
  const bool canFree = hadCap || old.rlim_cur == RLIM_INFINITY;
  for (bool free : {true, false}) {
    SCOPED_TRACE(free ? "no limit" : "under a limit");
    if (free && !canFree) continue;
    if (!free) {
      rlimit l = old;
      if (l.rlim_cur == RLIM_INFINITY) l.rlim_cur = 64 << 20;
      ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &l), 0);
      setCap(CAP_IPC_LOCK, false);
    }
    audio::outStart();
    ASSERT_NE(audio::outCur, nullptr);
    EXPECT_EQ(audio::rtMemoryLocked(), free);
    if (kernelLocks) { EXPECT_EQ(lockedKb() > 0, free) << lockedKb() << " kB locked"; }
    audio::outCur->close();
    audio::outCur = nullptr;
    EXPECT_FALSE(audio::rtMemoryLocked());
    if (kernelLocks) { EXPECT_EQ(lockedKb(), 0); }
  }
  setrlimit(RLIMIT_MEMLOCK, &old);
  if (hadCap) setCap(CAP_IPC_LOCK, true);
  if (!canFree) GTEST_SKIP() << "memory may not be locked here: only the refusal was checked";
}

// The sdl player's reader renders what the device asks for with the array it was given at
// opening, also when the device asks for more than that.
TEST_F(Output, PlayerReaderNeverGrowsItsArray) {
  audio::outFadeTo.store(1);
  render(1024);
  audio::sdlSizeBuffer(2 * 128);
  std::vector<uint8_t> dev(8 * 1000, 0xEE);
  size_t got = 0;
  int made = -1;
  std::thread t([&] {
    allocCountStart();
    got = audio::sdlRead(dev.data(), dev.size() - 3);  // a ragged tail is left as it is
    made = allocCountStop();
  });
  t.join();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(got, 8u * 999);
  std::vector<float> f(2 * 999);
  std::memcpy(f.data(), dev.data(), f.size() * 4);
  for (size_t i = 0; i < f.size(); i++) ASSERT_EQ(f[i], 1.0f) << i;
  EXPECT_EQ(dev[8 * 999], 0xEE);
}

// The program's end closes the output, and a restart timer or a watcher tick that comes after it
// (the ticker can still run them) opens nothing: an output thread then rendered from buffers the
// exit had freed.
TEST_F(Output, NothingOpensAfterTheEnd) {
  opens.insert("default|low");
  want("default", "low");
  audio::outStart();
  ASSERT_EQ(audio::outNow.driver, "pulse");
  audio::outRestart();
  audio::audioQuit();
  EXPECT_EQ(fake.closed, 1);
  EXPECT_EQ(audio::outCur, nullptr);
  tries.clear();
  advance(1000);
  audio::outTick();
  audio::outStart();
  EXPECT_TRUE(tries.empty());
  EXPECT_EQ(audio::outCur, nullptr);
  EXPECT_EQ(audio::sdlOpen(256), nullptr);
  audio::outEnded = false;
  audio::outPending = false;
}

}  // namespace
