// The input rings, the choice of input channels, recording readers and when the capture stream opens.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/backend.h"
#include "fixture.h"
#include "song/song.h"

namespace {

using namespace std::chrono_literals;

TEST(InputChannels, PickLabelAndOptions) {
  struct Case {
    std::string chans;
    int n;
    std::pair<int, int> pick;
  };
  std::vector<Case> cases = {
      {"3/4", 2, {0, -1}}, {"3/4", 4, {2, 3}}, {"3", 2, {0, -1}}, {"", 2, {0, -1}},
      {"2", 2, {1, -1}},   {"1/9", 4, {0, -1}}, {"x/2", 4, {0, -1}}, {"2/x", 4, {1, -1}},
      {"0", 4, {0, -1}},   {"-1", 4, {0, -1}},  {"2x", 4, {0, -1}},
  };
  for (auto& c : cases) EXPECT_EQ(audio::inPick(c.chans, c.n), c.pick) << c.chans << " of " << c.n;
  EXPECT_EQ(audio::inLabel(""), "mono 1");
  EXPECT_EQ(audio::inLabel("1/2"), "stereo 1/2");
  EXPECT_EQ(audio::inLabel("3"), "mono 3");
  EXPECT_EQ(audio::inOpts(5), (std::vector<std::string>{"1", "2", "3", "4", "5", "1/2", "3/4"}));
  EXPECT_EQ(audio::inOpts(1), (std::vector<std::string>{"1"}));
  auto rec = base::newObj();
  rec->Set("input", "3/4");
  rec->Set("monitor", 1.0);
  std::string in = "x", mon = "x";
  audio::inLoad(in, mon, *rec);
  EXPECT_EQ(in, "3/4");
  EXPECT_EQ(mon, "");
}

TEST(InputChannels, UndoPutsBackEveryChannelsPickAndMonitor) {
  auto keep = song::tracks;
  song::tracks.clear();
  for (int i = 0; i < 4; i++) {
    song::tracks.push_back(std::make_shared<song::Track>());
    song::tracks.back()->inCh = "9";
    song::tracks.back()->mon = "in";
  }
  auto rec = [](base::Value in, base::Value mon) {
    auto r = base::newObj();
    r->Set("input", in);
    r->Set("monitor", mon);
    return base::Value(r);
  };
  auto snap = base::newObj();
  auto io = base::newList();
  io->push_back(rec("1/2", "auto"));
  io->push_back(base::Value(3.0));  // not a record: the channel gets the empty one
  io->push_back(rec(2.0, "off"));   // a value that is not a text counts as missing
  snap->Set("io", io);
  audio::inRestore(*snap);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& t : song::tracks) got.push_back({t->inCh, t->mon});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"1/2", "auto"}, {"", ""}, {"", "off"}, {"9", "in"}}));
  // A snapshot without an "io" list changes nothing.
  snap->Set("io", "x");
  audio::inRestore(*snap);
  EXPECT_EQ(song::tracks[0]->inCh, "1/2");
  song::tracks = keep;
}

// A capture source the test drives: the opening announces the input like a real one.
struct FakeIn {
  int ch = 2;
  int opened = 0, closed = 0;
  bool dead = false;
  std::string fail;  // when set, opening fails with it
  std::vector<std::string> devs;
  std::pair<audio::inStreamP, std::string> open(const std::string& dev, int frames) {
    devs.push_back(dev);
    if (!fail.empty()) return {nullptr, fail};
    opened++;
    audio::inSetup(ch, 48000, 0.01);
    auto s = std::make_shared<audio::inStream>();
    s->driver = "pulse";
    s->ch = ch;
    s->rate = 48000;
    s->frames = frames;
    s->lat = 0.01;
    s->close = [this] { closed++; };
    s->dead = [this] { return dead; };
    return {s, ""};
  }
};

struct Input : AudioFixture {
  FakeIn src;
  bool monitoring = false;
  void SetUp() override {
    AudioFixture::SetUp();
    audio::st.inOpenHook = [this](const std::string& d, int f) { return src.open(d, f); };
    audio::inMonNeeded = [this] { return monitoring; };
    audio::inMonTick = nullptr;
    audio::inMonLine = nullptr;
  }
  void TearDown() override {
    audio::inCloseCur();
    audio::inMonNeeded = nullptr;
    audio::st.recReadHook = nullptr;
    AudioFixture::TearDown();
  }
  // Pushes n frames whose channel j of frame i is base + i + 1000 * j, as the capture thread would.
  static std::vector<float> block(int n, int c, float base, float chStep = 1000) {
    std::vector<float> b(size_t(n) * size_t(c));
    for (int i = 0; i < n; i++)
      for (int j = 0; j < c; j++) b[size_t(i * c + j)] = base + float(i) + chStep * float(j);
    return b;
  }
  static void push(int n, int c, float base, float chStep = 1000) {
    auto b = block(n, c, base, chStep);
    audio::inPush(b.data(), n, c);
  }
  // Pins the wall-clock to context-time mapping at t seconds now: an output's callback at t, as
  // the clock sees it, on a context of its own (its first stamp starts the clock at t).
  static void at(double t) {
    auto c = wa::NewContext(48000);
    audio::outSetCtx(c);
    const int64_t now = audio::wallNs();
    audio::outStampSet(now, t);
    audio::outStampKeep(now, t, c.get(), true);
  }
  // Pushes an armed block with the clock pinned at t and returns the context time the input took
  // for it. The wall clock runs on between the pinning and the push reading it (a preempted test
  // thread, or a large block copied into the monitor ring first), so gaps are checked against the
  // times the input really saw; those must lie between t and t plus the time the push took.
  static double pushAt(double t, const std::vector<float>& b, int c) {
    at(t);
    const int64_t w0 = audio::outStampNs.load();
    audio::inPush(b.data(), int(b.size() / size_t(c)), c);
    const double took = double(audio::wallNs() - w0) * 1e-9;
    const double seen = audio::recLastT.load();
    EXPECT_GE(seen, t);
    EXPECT_LE(seen, t + took);
    return seen;
  }
  // The silence due before a block of n frames stamped `now` after a block stamped `last`.
  static int64_t gapFrames(double last, double now, int n, double rate = 48000) {
    return std::llround((now - n / rate - last) * rate);
  }
};

TEST_F(Input, MonitorRingKeepsEveryChannelAndWraps) {
  src.ch = 3;
  monitoring = true;
  audio::inSync();
  ASSERT_TRUE(audio::inCur);
  float* ring = audio::monRing.load();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(audio::inWidth.load(), 3);
  EXPECT_EQ(audio::inBlock.load(), 0);
  int64_t m = audio::monTotal.load();
  push(100, 3, 0);
  EXPECT_EQ(audio::monTotal.load(), m + 100);
  EXPECT_EQ(audio::inBlock.load(), 100);
  auto frame = [&](int64_t k) { return ring + 3 * (k % audio::monFrames); };
  EXPECT_EQ(frame(m + 42)[0], 42);
  EXPECT_EQ(frame(m + 42)[2], 2042);
  // A block wider than the ring keeps the first channels only.
  push(10, 5, 7);
  EXPECT_EQ(frame(m + 100)[2], 2007);
  // Many blocks: the oldest frames are overwritten, the newest are in place.
  for (int i = 0; i < 40; i++) push(1000, 3, float(i * 1000));
  int64_t t = audio::monTotal.load();
  EXPECT_EQ(frame(t - 1)[0], 39999);
  EXPECT_EQ(frame(t - audio::monFrames)[0], 39999 - audio::monFrames + 1);
}

TEST_F(Input, CaptureOpensWhileNeededAndFallsBackToTheDefault) {
  audio::inSync();
  EXPECT_EQ(src.opened, 0);  // nothing needs it
  EXPECT_EQ(audio::inLine(), "closed until a channel records or monitors");
  monitoring = true;
  audio::inTick();
  EXPECT_EQ(src.opened, 1);
  EXPECT_EQ(audio::inLine(), "pulse \u00b7 2 inputs \u00b7 48000 hz \u00b7 in 21 ms");
  monitoring = false;
  audio::inTick();
  EXPECT_EQ(src.closed, 1);
  EXPECT_FALSE(audio::inCur);
  // A chosen device that fails: the default one plays, with one notice.
  base::settings->Set("inDevice", "mic2");
  monitoring = true;
  src.devs.clear();
  audio::st.inOpenHook = [this](const std::string& d, int f) {
    if (d != "mic2") return src.open(d, f);
    src.devs.push_back(d);
    return std::pair<audio::inStreamP, std::string>{nullptr, "input device not found"};
  };
  audio::inApply();
  EXPECT_EQ(src.devs, (std::vector<std::string>{"mic2", "default"}));
  EXPECT_EQ(base::noticeText, "input device not found. using the system default");
  ASSERT_TRUE(audio::inCur);
  EXPECT_EQ(audio::inCurDev, "mic2");
  base::notice("");
  audio::inCloseCur();
  audio::inSync();
  EXPECT_EQ(base::noticeText, "");  // shown once
}

TEST_F(Input, FailedOpeningIsRetriedAfterTwoSeconds) {
  src.fail = "device did not open";
  monitoring = true;
  audio::inTick();
  EXPECT_EQ(src.devs.size(), 1u);
  EXPECT_EQ(audio::inLine(), "device did not open");
  for (int i = 0; i < 19; i++) audio::inTick();
  EXPECT_EQ(src.devs.size(), 1u);
  src.fail.clear();
  audio::inTick();
  EXPECT_EQ(src.opened, 1);
}

TEST_F(Input, DeadStreamIsClosedWithinASecond) {
  monitoring = true;
  audio::inTick();
  ASSERT_EQ(src.opened, 1);
  src.dead = true;
  int ticks = 0;
  while (src.closed == 0 && ticks < 20) {
    audio::inTick();
    ticks++;
  }
  EXPECT_EQ(src.closed, 1);
  EXPECT_LE(ticks, 10);
  // The same tick reopens it, since it is still needed.
  EXPECT_EQ(src.opened, 2);
}

TEST_F(Input, RecordingTakesThePickedChannels) {
  struct Case {
    std::string chans;
    int ch;
    float left0, right0;  // expected first samples; right NaN for mono
    bool stereo;
  };
  std::vector<Case> cases = {
      {"", 2, 0, 0, false},        {"2", 2, 1000, 0, false},
      {"2", 1, 0, 0, false},  // only one input to choose from: input 1
      {"1/2", 2, 0, 1000, true},   {"3/4", 4, 2000, 3000, true},
      {"2/3", 2, 1000, 0, false},  // the right index is beyond the input: mono of input 2
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.chans + " of " + std::to_string(c.ch));
    src.ch = c.ch;
    audio::inCloseCur();
    auto [stop, err] = audio::inRecStart(c.chans);
    ASSERT_TRUE(stop) << err;
    at(10);
    push(300, c.ch, 0);
    audio::recTake t = stop();
    ASSERT_EQ(t.ch.size(), c.stereo ? 2u : 1u);
    ASSERT_EQ(t.ch[0].size(), 300u);
    EXPECT_EQ(t.ch[0][0], c.left0);
    EXPECT_EQ(t.ch[0][5], c.left0 + 5);
    if (c.stereo) {
      EXPECT_EQ(t.ch[1][7], c.right0 + 7);
    }
    EXPECT_EQ(t.rate, 48000);
    EXPECT_FALSE(audio::inRec);
  }
  // Input 2 of a block that has one channel records silence.
  src.ch = 2;
  {
    auto [stop, err] = audio::inRecStart("2");
    ASSERT_TRUE(stop);
    push(20, 1, 3);
    auto t = stop();
    ASSERT_EQ(t.ch[0].size(), 20u);
    EXPECT_EQ(t.ch[0][4], 0);
  }
  // Stereo with the right index beyond the block copies the left sample.
  src.ch = 4;
  audio::inCloseCur();
  auto [stop, err] = audio::inRecStart("1/4");
  ASSERT_TRUE(stop);
  std::vector<float> b(2 * 10, 5.0f);
  audio::inPush(b.data(), 10, 2);  // a 2-channel block
  auto t = stop();
  ASSERT_EQ(t.ch.size(), 2u);
  EXPECT_EQ(t.ch[1][3], 5.0f);
}

TEST_F(Input, OneRecordingAtATimeAndOnlyWithAnInput) {
  auto [stop, err] = audio::inRecStart("");
  ASSERT_TRUE(stop);
  auto second = audio::inRecStart("");
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.second, "the input is recording");
  stop();
  EXPECT_EQ(src.closed, 1);  // nothing else needs the input
  audio::st.inOpenHook = [](const std::string&, int) {
    return std::pair<audio::inStreamP, std::string>{nullptr, "input device not found"};
  };
  auto none = audio::inRecStart("");
  EXPECT_FALSE(none.first);
  EXPECT_EQ(none.second, "no input");
  EXPECT_FALSE(audio::inRec);
  // The stop function of a microphone take gives one array.
  audio::st.inOpenHook = [this](const std::string& d, int f) { return src.open(d, f); };
  auto [mic, e2] = audio::micStart();
  ASSERT_TRUE(mic);
  push(50, 2, 1);
  auto t = mic();
  ASSERT_EQ(t.ch.size(), 1u);
  EXPECT_EQ(t.ch[0].size(), 50u);
}

TEST_F(Input, RestartDuringARecordingBecomesSilence) {
  audio::micReset();
  auto [stop, err] = audio::inRecStart("1");
  ASSERT_TRUE(stop);
  auto b = block(480, 2, 1);
  const double last = pushAt(10, b, 2);
  // The input reopens; its first block starts 0.5 s after the last one ended.
  audio::inSetup(2, 48000, 0.01);
  const int64_t gap = gapFrames(last, pushAt(10.5 + 480.0 / 48000, b, 2), 480);
  auto t = stop();
  ASSERT_EQ(t.ch.size(), 1u);
  const auto& x = t.ch[0];
  ASSERT_EQ(x.size(), size_t(480 + gap + 480));
  for (int64_t i = 0; i < 480; i++) {
    ASSERT_EQ(x[size_t(i)], float(i + 1)) << i;
    ASSERT_EQ(x[size_t(480 + gap + i)], float(i + 1)) << i;
  }
  for (int64_t i = 480; i < 480 + gap; i++) ASSERT_EQ(x[size_t(i)], 0) << i;
  // The first block's time is marked.
  EXPECT_TRUE(audio::micSet.load());
  EXPECT_EQ(audio::micN.load(), 480);
  audio::micReset();
}

TEST_F(Input, LongGapIsCutAtTenMinutes) {
  auto [stop, err] = audio::inRecStart("1");
  ASSERT_TRUE(stop) << err;
  auto b = block(10, 2, 1);
  pushAt(10, b, 2);
  audio::inSetup(2, 48000, 0.01);
  pushAt(5000, b, 2);
  auto t = stop();
  EXPECT_EQ(t.ch[0].size(), size_t(10 + 600 * 48000 + 10));
}

TEST_F(Input, ReaderThatFellBehindKeepsTheGapAndTheNewestFrames) {
  auto [stop, err] = audio::inRecStart("1");
  ASSERT_TRUE(stop) << err;
  const int n = 300000;  // more than the record ring in one go
  auto big = block(n, 2, 1);
  const double last = pushAt(10, block(100, 2, 1), 2);
  audio::inSetup(2, 48000, 0.01);
  const int64_t gap = gapFrames(last, pushAt(10.25 + n / 48000.0, big, 2), n);
  auto t = stop();
  const auto& x = t.ch[0];
  const int64_t R = audio::recFrames;
  // The drain runs on its own clock: the first 100 frames are there when it took them before the
  // big block overwrote them, and gone when it had not. Either way the gap and the newest frames
  // that the ring still held follow, exactly.
  const int64_t head = int64_t(x.size()) - gap - R;
  ASSERT_TRUE(head == 0 || head == 100) << "take of " << x.size() << " frames, gap " << gap;
  for (int64_t i = head; i < head + gap; i++) ASSERT_EQ(x[size_t(i)], 0) << i;
  for (int64_t i = 0; i < R; i++) ASSERT_EQ(x[size_t(head + gap + i)], float(n - R + 1 + i)) << i;
}

// The input laps the reader while the reader is about to copy a piece it has already chosen: the
// slots of that piece may hold newer frames by the time they are copied. Whatever the lap reached
// is dropped as if the reader had fallen behind, so the take holds every frame it keeps in order,
// the restart's silence in its place, and nothing newer in the place of something older.
TEST_F(Input, ReaderLappedWhileCopyingDropsWhatWasOverwritten) {
  const int64_t R = audio::recFrames, P = audio::recPiece, a = 20000;
  struct Case {
    const char* name;
    int64_t b;     // frames the input pushes while the reader waits
    int when;      // the reader's piece (1-based) before whose copy the input laps it
    bool restart;  // the input reopens between the two blocks
  };
  const std::vector<Case> cases = {
      {"fills the ring exactly: nothing lost", R - a, 1, false},
      {"one frame past the ring", R - a + 1, 1, false},
      {"over the head of the piece", R - a + 4000, 1, false},
      {"over the whole piece and into the next", R - a + 15000, 1, false},
      {"over everything pushed before and over its own start", R + 30000, 1, false},
      {"at the second piece: the first, checked before, stays", R - a + 12000, 2, false},
      {"after a restart, over the head of the first block", R - a + 4000, 1, true},
      {"after a restart, past the first block", R - a + 25000, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    int64_t gap = 0;
    std::atomic<bool> lapped{false};
    // The drain task pushes the lapping block itself, from inside the reader: the stop function
    // disarms the ring before its own last read, so the lap has to come while the drain runs.
    audio::st.recReadHook = [&] {
      if (++calls != c.when) return;
      if (c.restart) {
        // The first block is published, and with it the time the input took for it.
        const double last = audio::recLastT.load();
        audio::inSetup(2, 48000, 0.01);
        const auto b = block(int(c.b), 2, float(a + 1));
        gap = gapFrames(last, pushAt(10.25 + double(c.b) / 48000, b, 2), int(c.b));
        EXPECT_GT(gap, 0);
      } else {
        push(int(c.b), 2, float(a + 1));
      }
      lapped.store(true);
    };
    auto [stop, err] = audio::inRecStart("1");
    ASSERT_TRUE(stop) << err;
    // Frame k is worth k + 1, so silence cannot pass for a frame. Not pushAt: the drain task may
    // push the second block before this thread reads the time back.
    at(10);
    push(int(a), 2, 1);
    for (int i = 0; i < 2000 && !lapped.load(); i++) std::this_thread::sleep_for(5ms);
    auto t = stop();
    audio::st.recReadHook = nullptr;
    ASSERT_TRUE(lapped.load()) << "the drain task never reached the piece";
    // Kept: the pieces checked before the lap, then everything from the oldest frame the lap left
    // in the ring; the silence of a restart goes in before the first kept frame after it.
    const int64_t total = a + c.b, s = P * (c.when - 1), lo = std::max(s, total - R);
    std::vector<float> want;
    auto keep = [&](int64_t from, int64_t to) {
      for (int64_t k = from; k < to; k++) want.push_back(float(k + 1));
    };
    keep(0, s);
    keep(lo, a);
    want.insert(want.end(), size_t(gap), 0.0f);
    keep(std::max(lo, a), total);
    const auto& x = t.ch[0];
    ASSERT_EQ(x.size(), want.size());
    const auto bad = std::mismatch(x.begin(), x.end(), want.begin());
    ASSERT_TRUE(bad.first == x.end()) << "frame " << (bad.first - x.begin()) << " is " << *bad.first
                                      << ", wanted " << *bad.second;
  }
}

TEST_F(Input, DrainKeepsUpWithMoreThanTheRingHolds) {
  auto [stop, err] = audio::inRecStart("1");
  at(10);
  const int blocks = 700, n = 480;  // 336000 frames, more than the ring's 262144
  std::thread capture([&] {
    for (int b = 0; b < blocks; b++) {
      push(n, 2, float(b * n));
      std::this_thread::sleep_for(1ms);
    }
  });
  capture.join();
  auto t = stop();
  ASSERT_EQ(t.ch[0].size(), size_t(blocks * n));
  for (size_t i = 0; i < t.ch[0].size(); i++) ASSERT_EQ(t.ch[0][i], float(i)) << i;
}

}  // namespace
