// MIDI output through the fake ports: names, the helpers, the send order, note counts, panics,
// the time map, idle closing and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "midi/fixture.h"

namespace {

using qvtest::MidiFix;
using Out = MidiFix;
using V = std::vector<std::string>;

TEST(MidiNames, SequencerPortsReadAsThePickersShowThem) {
  struct Case {
    const char* client;
    const char* port;
    const char* want;
  } cases[] = {
      {"VirMIDI 0-0", "VirMIDI 0-0     ", "VirMIDI 0-0"},  // kernel padding, port starts with client
      {"Keystation", "Keystation MIDI 1", "Keystation MIDI 1"},
      {"FLUID Synth (123)", "Synth input port (123:0)", "FLUID Synth (123) Synth input port (123:0)"},
      {"  ", "  ", "midi device"},
      {"Box", "", "Box"},
  };
  for (auto& c : cases) EXPECT_EQ(midi::seqName(c.client, c.port), c.want) << c.client << "|" << c.port;
  EXPECT_EQ(midi::numberApart({"", "", "x", "x", "x 2"}), (V{"midi device", "midi device 2", "x", "x 2", "x 2 2"}));
}

TEST(MidiNames, LowNameCountsCharactersNotBytes) {
  EXPECT_EQ(midi::lowName("Synth", 8), "synth");
  EXPECT_EQ(midi::lowName(std::string(30, 'A'), 24), std::string(23, 'a') + ".");
  EXPECT_EQ(midi::lowName(std::string(30, 'A'), 32), std::string(30, 'a'));
  // Twenty "é" (two bytes each): sixteen characters keep 15 whole ones.
  std::string e;
  for (int i = 0; i < 20; i++) e += "\xc3\xa9";
  EXPECT_EQ(midi::lowName(e, 16), e.substr(0, 30) + ".");
}

TEST(MidiNames, BendAndVelocityMapping) {
  struct Case {
    double range, pitch, extra;
    int key, bend;
  } cases[] = {
      {2, 60, 0, 60, 8192},   {2, 60.5, 0, 61, 6144}, {2, -3, 0, 0, 0},      {2, 200, 0, 127, 16383},
      {12, 60, 1, 60, 8875},  {2, 59.5, 0, 60, 6144}, {48, 60, 0, 60, 8192}, {2, NAN, 0, 60, 8192},
  };
  for (auto& c : cases) {
    auto [k, b] = midi::moBendBy(c.range, c.pitch, c.extra);
    EXPECT_EQ(k, c.key) << c.pitch;
    EXPECT_EQ(b, c.bend) << c.pitch;
  }
  EXPECT_EQ(midi::moVel(0), 1);
  EXPECT_EQ(midi::moVel(1), 127);
  EXPECT_EQ(midi::moVel(0.5), 64);
  EXPECT_EQ(midi::moVel(NAN), 1);
  EXPECT_EQ(midi::moVel(1e300), 127);
}

TEST_F(Out, NothingQueuesBeforeTheOutputStarts) {
  fp->outs = {"a"};
  midi::moQueue("a", {0x90, 60, 100}, 0);
  midi::moRaw("a", {0xF0, 1, 0xF7});
  advance(1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Out, EqualTimesKeepArrivalOrderAndRawGoesAfterWhatIsDue) {
  outputs();
  midi::moQueue("a", {0xB0, 1, 1}, 0.5);
  midi::moQueue("a", {0xB0, 1, 2}, 0.5);
  midi::moQueue("a", {0xB0, 1, 3}, 1.0);
  clock += 600'000'000;
  midi::moRaw("a", {0xB0, 1, 9});
  midi::moPass(clock);
  EXPECT_EQ(sent(), (V{"b0 01 01", "b0 01 02", "b0 01 09"}));
  advance(0.5);
  EXPECT_EQ(sent(), (V{"b0 01 03"}));
}

TEST_F(Out, OverlappingNotesOfOneKeyNeitherCutShortNorHang) {
  outputs();
  for (auto b : {std::vector<uint8_t>{0x90, 60, 100}, {0x90, 60, 90}, {0x80, 60, 0}, {0x80, 60, 0}}) {
    midi::moQueue("a", b, 0);
    advance(0.01);
  }
  EXPECT_EQ(sent(), (V{"90 3c 64", "80 3c 00", "90 3c 5a", "80 3c 00"}));
  // A note-on of velocity 0 is a note-off: it ends the count and goes out as it is.
  midi::moQueue("a", {0x91, 62, 100}, 0);
  midi::moQueue("a", {0x91, 62, 0}, 0);
  advance(0.01);
  EXPECT_EQ(sent(), (V{"91 3e 64", "91 3e 00"}));
  std::lock_guard<std::mutex> l(midi::out.mu);
  EXPECT_TRUE(midi::out.held.empty());
}

TEST_F(Out, PanicOfOnePortAndChannelSilencesExactlyWhatSounds) {
  outputs();
  midi::moQueue("a", {0x90, 64, 100}, 0);
  midi::moQueue("a", {0x90, 60, 100}, 0);
  midi::moQueue("a", {0x92, 70, 100}, 0);
  midi::moQueue("b", {0x90, 60, 100}, 0);
  advance(0.001);
  sent();
  midi::moQueue("a", {0xF8}, 1.0);
  midi::moQueue("a", {0x80, 64, 0}, 1.0);
  midi::moQueue("a", {0xE0, 0, 64}, 1.0);
  midi::moQueue("a", {0x91, 50, 100}, 1.0);
  const uint64_t epoch = midi::moEpoch();
  midi::moPanic("a", 0);
  EXPECT_EQ(midi::moEpoch(), epoch + 1);
  advance(0.001);
  EXPECT_EQ(sent(), (V{"80 3c 00", "80 40 00", "b0 7b 00"}));
  advance(1.0);
  EXPECT_EQ(sent(), (V{"f8", "91 32 64"}));
  // Stop: every port and channel that sounded gets All Notes Off, nothing more.
  midi::moStop();
  advance(0.001);
  EXPECT_EQ(sent(), (V{"81 32 00", "82 46 00", "80 3c 00", "b0 7b 00", "b1 7b 00", "b2 7b 00", "b0 7b 00"}));
}

TEST_F(Out, APanicRightAfterAnotherKeepsItsNoteOffs) {
  outputs();
  midi::moQueue("a", {0x90, 60, 100}, 0);
  advance(0.001);
  sent();
  midi::moPanic("", -1);
  midi::moPanic("a", 0);
  advance(0.001);
  EXPECT_EQ(sent(), (V{"80 3c 00", "b0 7b 00", "b0 7b 00"}));
}

TEST_F(Out, LongMessagesGoWholeAndShortOnesOfMoreThanThreeBytesAreRefused) {
  outputs();
  std::vector<uint8_t> big(1 << 20, 0x11);
  big.front() = 0xF0;
  big.back() = 0xF7;
  midi::moRaw("a", big);
  midi::moQueue("a", {0x90, 1, 2, 3}, 0);
  advance(0.001);
  auto s = sentFull();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].b, big);
}

// The time map by itself, stamp by stamp: where it puts context time 10.5 s (ms from now, with
// 20 ms of output latency) after each callback's stamp (ms from now, all at context time 10 s).
TEST_F(Out, TimeMapEasesTowardsEachNewStampAndTakesAJumpAtOnce) {
  outputs();
  audio::outNow.delay = 0.02;
  auto wallOf = [&](double t) { return double(midi::moWall(t) - clock) / 1e6; };
  // Without a stamp, a time is placed from now and the context's own clock.
  EXPECT_NEAR(wallOf(0.5), 520, 1e-6);
  EXPECT_NEAR(wallOf(0), 0, 1e-9);
  EXPECT_NEAR(wallOf(-1), 0, 1e-9);
  struct Step {
    const char* what;
    double stampMs;  // NAN: no new callback
    double want;
  } steps[] = {
      {"a first stamp is taken at once", -5, -5 + 520},
      {"the same stamp read again moves nothing", NAN, -5 + 520},
      {"a new one 4 ms off moves it 5 % of the way", -1, -4.8 + 520},
      {"one 20 ms off still eases", 15.2, -3.8 + 520},
      {"one more than 20 ms off is taken at once", 16.3, 16.3 + 520},
      {"back within 20 ms it eases again", 6.3, 15.8 + 520},
  };
  for (const Step& s : steps) {
    if (!std::isnan(s.stampMs)) qvtest::callbackAt(clock + int64_t(std::llround(s.stampMs * 1e6)), 10.0);
    EXPECT_NEAR(wallOf(10.5), s.want, 1e-6) << s.what;
  }
  // A stamp older than 250 ms counts as stopped audio.
  clock += 300'000'000;
  EXPECT_NEAR(wallOf(0.5), 520, 1e-6);
  // The delay compensation and the clock offset move every timed message; a huge time converts
  // without overflow.
  song::pdcTotal = 4800;
  EXPECT_NEAR(wallOf(0.5), 520 + 4800 / song::ac->SampleRate * 1e3, 1e-6);
  song::pdcTotal = 0;
  setting("clockOffset", base::Value(-10.0));
  EXPECT_NEAR(wallOf(0.5), 510, 1e-6);
  EXPECT_GT(midi::moWall(1e300), clock);
}

// An output callback every 128 frames whose stamps jitter by up to ±5 ms: clock times placed by
// the map keep their 20.833 ms intervals within 1 ms rms of the exact map's (which has none), where
// a map read off the last stamp alone shows the jitter; audio that goes on 50 ms later moves the
// sends with it at once.
TEST_F(Out, AJitteredStampLeavesClockIntervalsEven) {
  outputs();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> jit(-5'000'000, 5'000'000);
  const double blk = 128.0 / 48000, sd = 60.0 / 120 / 4;
  const int64_t start = clock;
  std::vector<double> mapped, naive;
  double next = 0.1;
  int64_t lastNs = 0;
  double lastT = 0;
  for (int b = 0; b * blk < 10; b++) {
    const double t = b * blk;
    clock = start + int64_t(t * 1e9);
    // Callbacks come one after another, however far off their instants.
    lastNs = std::max(lastNs + 200'000, clock + jit(rng));
    lastT = t;
    qvtest::callbackAt(lastNs, t);
    // The transport's steps, 100 ms ahead, each placing its six clocks.
    for (; next < t + 0.1; next += sd)
      for (int j = 0; j < 6; j++) {
        const double tc = next + j * sd / 6;
        mapped.push_back(double(midi::moWall(tc) - start) / 1e6);
        naive.push_back((double(lastNs) + 1e9 * (tc - lastT) - double(start)) / 1e6);
      }
  }
  // The clocks of one step share one reading of the map: its movement shows between steps.
  auto rms = [](const std::vector<double>& w) {
    double s = 0;
    int n = 0;
    for (size_t i = 6; i < w.size(); i += 6, n++) s += std::pow(w[i] - w[i - 1] - 125.0 / 6, 2);
    return std::sqrt(s / n);
  };
  ASSERT_GT(mapped.size(), 400u);
  EXPECT_LE(rms(mapped), 1.0);
  EXPECT_GT(rms(naive), 3.0) << "the stamps do jitter";
  // The audio 50 ms later than it was: the sends jump with it at once (by the jitter the map had
  // smoothed, more or less), and callbacks on the new timing keep them there.
  const double before = double(midi::moWall(next + 5) - start) / 1e6;
  clock = lastNs + 50'000'000;
  qvtest::callbackAt(clock, lastT);
  const double jumped = double(midi::moWall(next + 5) - start) / 1e6 - before;
  EXPECT_NEAR(jumped, 50, 5.5) << "at once";
  qvtest::callbacks(clock, clock + 4'000'000'000, lastT, 5'333'333);
  clock += 4'000'000'000;
  EXPECT_NEAR(double(midi::moWall(next + 5) - start) / 1e6 - before, jumped, 0.01) << "four seconds on";
}

TEST_F(Out, IdlePortsCloseAndReopenOnTheNextMessage) {
  outputs();
  midi::moQueue("a", {0x90, 60, 1}, 0);
  advance(0.001);
  EXPECT_EQ(fp->opens, 1);
  clock += 7'000'000'000;
  midi::moScan();
  EXPECT_EQ(fp->closes, 1);
  midi::moQueue("a", {0x80, 60, 0}, 0);
  advance(0.001);
  EXPECT_EQ(fp->opens, 2);
  // A port kept in use stays open.
  for (int i = 0; i < 8; i++) {
    clock += 1'000'000'000;
    midi::moUse("a");
    midi::moScan();
  }
  EXPECT_EQ(fp->closes, 1);
}

TEST_F(Out, PortsThatGoAwayDropTheirMessagesAndComeBack) {
  outputs({"", "", "synth"});
  EXPECT_EQ(midi::moPorts(), (V{"midi device", "midi device 2", "synth"}));
  EXPECT_TRUE(midi::moHas("midi device 2"));
  midi::moQueue("synth", {0x90, 60, 1}, 0);
  advance(0.001);
  fp->outs = {"", ""};
  midi::moScan();
  EXPECT_FALSE(midi::moHas("synth"));
  midi::moQueue("synth", {0x80, 60, 0}, 0);
  midi::moQueue("nobody", {0x80, 60, 0}, 0);
  advance(0.001);
  fp->outs = {"", "", "synth"};
  midi::moScan();
  midi::moQueue("synth", {0x90, 61, 1}, 0);
  advance(0.001);
  EXPECT_EQ(sent(), (V{"90 3c 01", "90 3d 01"}));
}

TEST_F(Out, FlushWaitsForRawMessagesOnly) {
  outputs();
  midi::moQueue("a", {0xF8}, 5.0);
  midi::moRaw("a", {0xB0, 1, 1});
  midi::moFlush(200);
  EXPECT_EQ(sent(), (V{"b0 01 01"}));
  EXPECT_EQ(queued().size(), 1u);
}

// A fresh song with output "a" on fake ports whose sends take `cost` ns, and the scheduler
// thread started.
midi::FakePorts* threadedPorts(int64_t cost = 0) {
  qvtest::resetSong();
  base::settings = base::defaults();
  midi::midiReset();
  midi::out.clock = nullptr;
  auto p = std::make_unique<midi::FakePorts>();
  auto* fp = p.get();
  fp->outs = {"a"};
  fp->sendCost = cost;
  midi::usePorts(std::move(p));
  qvtest::endCallbacks(audio::wallNs());
  midi::initMidiOut();
  return fp;
}

// The scheduler thread itself: timed messages leave in order, near their instants.
TEST(OutThread, TheSchedulerThreadSendsInTimeOrder) {
  auto* fp = threadedPorts();
  ASSERT_TRUE(midi::moThreaded());
  for (int i = 9; i >= 0; i--) midi::moQueue("a", {0xB0, 1, uint8_t(i)}, 0.005 * (i + 1));
  const int64_t t0 = midi::moNow();
  std::vector<midi::FakePorts::Sent> got;
  while (got.size() < 10 && midi::moNow() - t0 < 20'000'000'000) {
    for (auto& s : fp->take()) got.push_back(s);
    std::this_thread::yield();
  }
  ASSERT_EQ(got.size(), 10u);
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].b[2], i);
  for (size_t i = 1; i < got.size(); i++) EXPECT_GE(got[i].ns, got[i - 1].ns);
  midi::midiReset();
}

// Sends that take 50 ms each (a slow driver, or a busy machine stretching the send path), clocks
// 100 ms apart: each next clock is slept to as its instant, not 50 ms past it. The machine may
// wake the thread late now and then, never on every one of the clocks.
TEST(OutThread, ASlowSendDoesNotMakeTheNextMessageLate) {
  constexpr int64_t Cost = 50'000'000, Gap = 100'000'000;
  auto* fp = threadedPorts(Cost);
  ASSERT_TRUE(midi::moThreaded());
  constexpr int N = 10;
  const int64_t t0 = midi::moNow() + 200'000'000;
  for (int i = 0; i < N; i++) {
    midi::moEv e;
    e.wall = t0 + i * Gap;
    e.port = "a";
    e.b = {0xF8};
    e.n = 1;
    midi::moPush(e);
  }
  std::vector<midi::FakePorts::Sent> got;
  while (got.size() < N && midi::moNow() - t0 < 60'000'000'000) {
    for (auto& s : fp->take()) got.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(got.size(), size_t(N));
  int64_t least = INT64_MAX;
  for (int i = 1; i < N; i++) {
    EXPECT_GE(got[size_t(i)].ns, t0 + i * Gap) << "never early";
    least = std::min(least, got[size_t(i)].ns - (t0 + i * Gap));
  }
  EXPECT_LT(least, Cost) << "the least lateness of the clocks after the first";
  midi::midiReset();
}

}  // namespace
