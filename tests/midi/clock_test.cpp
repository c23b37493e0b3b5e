// MIDI clock out and in on the fake ports: positions, clocks, lead-in and halt; tempo fit,
// following, phase, outside starts and song positions; the settings rows and bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "midi/fixture.h"
#include "song/bars.h"
#include "ui/timers.h"

namespace {

using qvtest::MidiFix;
using V = std::vector<std::string>;

base::Value texts(std::vector<std::string> v) {
  auto l = base::newList();
  for (auto& s : v) l->push_back(base::Value(s));
  return base::Value(l);
}

struct ClockOut : MidiFix {
  void SetUp() override {
    MidiFix::SetUp();
    outputs({"drum", "seq"});
    setting("clockOut", texts({"drum"}));
    song::bpm = 120;
  }
  // The queued messages other than clocks, with their offsets in ms.
  std::vector<std::pair<double, std::string>> marks() {
    std::vector<std::pair<double, std::string>> r;
    for (auto& q : queued())
      if (q.second != "f8") r.push_back(q);
    return r;
  }
};

TEST_F(ClockOut, FirstStepSendsPositionThenStartOrContinue) {
  struct Case {
    const char* name;
    bool songMode;
    int bar, step;
    std::vector<std::pair<double, std::string>> want;
  } cases[] = {
      {"the clip grid always starts at 0", false, 2, 0, {{998, "f2 00 00"}, {999, "fa"}}},
      {"the arrangement from its first bar starts", true, 0, 0, {{998, "f2 00 00"}, {999, "fa"}}},
      {"the arrangement from its third bar continues at 32", true, 2, 0, {{998, "f2 20 00"}, {999, "fb"}}},
      {"a step inside the bar counts", true, 2, 3, {{998, "f2 23 00"}, {999, "fb"}}},
  };
  for (auto& c : cases) {
    midi::moDrop([](const midi::moEv&) { return false; });
    song::songMode = c.songMode;
    song::globalStep = 0;
    song::arrBar = c.bar;
    song::stepInBar = c.step;
    midi::clockStep(1.0);
    auto m = marks();
    ASSERT_EQ(m.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < m.size(); i++) {
      EXPECT_NEAR(m[i].first, c.want[i].first, 1e-3) << c.name;
      EXPECT_EQ(m[i].second, c.want[i].second) << c.name;
    }
  }
}

TEST_F(ClockOut, SixClocksAStepTwentyPointEightMillisecondsApart) {
  song::globalStep = 5;
  song::stepInBar = 5;
  midi::clockStep(1.0);
  auto q = queued();
  ASSERT_EQ(q.size(), 6u);
  for (size_t j = 0; j < 6; j++) {
    EXPECT_EQ(q[j].second, "f8");
    EXPECT_NEAR(q[j].first, 1000 + j * 125.0 / 6, 1e-3);
  }
}

TEST_F(ClockOut, ALoopBackSendsThePositionOfItsBarWithoutStop) {
  song::songMode = true;
  song::globalStep = 0;
  song::arrBar = 7;
  midi::clockStep(0.5);
  midi::moDrop([](const midi::moEv&) { return false; });
  song::globalStep = 16;
  song::arrBar = 3;
  song::stepInBar = 0;
  midi::clockStep(1.0);
  EXPECT_EQ(marks(), (std::vector<std::pair<double, std::string>>{{999, "f2 30 00"}}));
  // The next bar in order sends none.
  midi::moDrop([](const midi::moEv&) { return false; });
  song::arrBar = 4;
  midi::clockStep(3.0);
  EXPECT_TRUE(marks().empty());
}

TEST_F(ClockOut, ACountInLeadsInWithClocks) {
  midi::clockLead(1.0, 3.0);
  auto q = queued();
  ASSERT_EQ(q.size(), 96u);
  EXPECT_NEAR(q.back().first, 3000 - 20.8333, 1e-3);
  EXPECT_NEAR(q.front().first, 1000, 1e-3);
  midi::moDrop([](const midi::moEv&) { return false; });
  midi::clockLead(3.0, 1.0);
  midi::clockLead(NAN, 1.0);
  EXPECT_TRUE(queued().empty());
}

TEST_F(ClockOut, StopSendsStopToStartedPortsAndDropsTheirClocks) {
  midi::clockHalt(true);  // nothing was started
  advance(0.001);
  EXPECT_TRUE(sent().empty());
  song::globalStep = 0;
  midi::clockStep(1.0);
  midi::moQueue("drum", {0x90, 60, 1}, 2.0);
  midi::clockHalt(true);
  advance(0.001);
  EXPECT_EQ(sent(), (V{"fc"}));
  EXPECT_EQ(queued().size(), 1u) << "the note stays";
  midi::clockHalt(true);
  advance(0.001);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ClockOut, NoClockGoesBackToTheClockInputOrDuringAnExport) {
  setting("clockOut", texts({"drum", "seq"}));
  setting("clockIn", base::Value("seq"));
  EXPECT_EQ(midi::clockPorts(), (V{"drum"}));
  media::exporting = true;
  midi::clockStep(1.0);
  EXPECT_TRUE(queued().empty());
  media::exporting = false;
  ui::fixedNow = 100;
  midi::clockStep(1.0);
  EXPECT_TRUE(queued().empty());
}

TEST_F(ClockOut, BadSettingsAreIgnored) {
  setting("clockOut", base::Value("drum"));
  EXPECT_TRUE(midi::clk.list.empty());
  auto many = base::newList();
  for (int i = 0; i < 10000; i++) many->push_back(base::Value(double(i)));
  many->push_back(base::Value(""));
  many->push_back(base::Value("seq"));
  setting("clockOut", base::Value(many));
  EXPECT_EQ(midi::clk.list, (V{"seq"}));
  // The settings keep a stored offset whole; the clock holds it within a second either way.
  struct {
    base::Value v;
    double want;
  } offsets[] = {{base::Value(NAN), 0},    {base::Value("10"), 0},  {base::Value(1e300), 1},
                 {base::Value(-1e9), -1}, {base::Value(-50.0), -0.05}, {base::Value(100.0), 0.1}};
  for (auto& o : offsets) {
    setting("clockOffset", o.v);
    EXPECT_DOUBLE_EQ(midi::out.offset, o.want) << base::toJSON(o.v);
  }
}

TEST(ClockRows, OffsetLabelsAndChooserText) {
  EXPECT_EQ(midi::clockOffsetLabel(0), "0 ms");
  EXPECT_EQ(midi::clockOffsetLabel(-5), "5 ms earlier");
  EXPECT_EQ(midi::clockOffsetLabel(75), "75 ms later");
  EXPECT_EQ(midi::clockOffsetLabel(NAN), "0 ms");
  EXPECT_EQ(midi::clockOutText({}), "off");
  EXPECT_EQ(midi::clockOutText({std::string(30, 'X')}), std::string(27, 'x') + ".");
  EXPECT_EQ(midi::clockOutText({"a", "b"}), "2 ports");
}

TEST_F(ClockOut, ChooserMenuTogglesPortsInMenuOrder) {
  std::vector<std::string> order;
  auto rows = midi::clockOutItems({"gone", "seq"}, order);
  EXPECT_EQ(order, (V{"drum", "seq", "gone"}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].label, "off");
  EXPECT_FALSE(rows[0].on);
  EXPECT_EQ(rows[2].label, "seq");
  EXPECT_TRUE(rows[2].on);
  EXPECT_EQ(rows[3].label, "gone (not connected)");
  EXPECT_EQ(midi::clockOutPick({"gone", "seq"}, order, "0"), (V{"drum", "seq", "gone"}));
  EXPECT_EQ(midi::clockOutPick({"gone", "seq"}, order, "1"), (V{"gone"}));
  EXPECT_EQ(midi::clockOutPick({"gone", "seq"}, order, "-"), V{});
  EXPECT_EQ(midi::clockOutPick({"seq"}, order, "9"), (V{"seq"}));
  EXPECT_EQ(midi::clockOutPick({"seq"}, order, "1x"), (V{"seq"}));
  fp->outs.clear();
  midi::moScan();
  rows = midi::clockOutItems({}, order);
  EXPECT_EQ(rows.back().label, "no midi outputs found");
  EXPECT_TRUE(rows.back().disabled);
}

// ---- clock in ----

struct ClockIn : MidiFix {
  int64_t at = 0;
  void SetUp() override {
    MidiFix::SetUp();
    setting("clockIn", base::Value("ext"));
    song::bpm = song::baseBpm = 100;
    at = clock;
  }
  // n clocks at the tempo, arriving from the clock's time on; the clock ends at the last one.
  void clocks(int n, double bpm, const std::string& port = "ext") {
    const double iv = 60 / bpm / 24;
    for (int i = 0; i < n; i++) {
      midi::midiSys(port, 0xF8, 0, 0, at);
      clock = at;
      at += int64_t(iv * 1e9);
    }
  }
};

TEST_F(ClockIn, FollowsFromTheTwelfthClock) {
  clocks(11, 120);
  midi::clockInPoll();
  EXPECT_FALSE(midi::clockFollowing());
  clocks(1, 120);
  midi::clockInPoll();
  ASSERT_TRUE(midi::clockFollowing());
  EXPECT_NEAR(midi::cin.bpm, 120, 1e-4);
  EXPECT_NEAR(song::bpm, 120, 1e-4);
  EXPECT_TRUE(song::clockFollow);
  EXPECT_EQ(midi::tempoTitle(), "tempo from the midi clock of ext: 120.0 bpm");
  EXPECT_EQ(midi::cin.restore, 100);
  // A tempo set while the clock leads becomes the tempo to return to.
  song::hooks.clockRestore = midi::cinSetBpm;
  song::setBpm(90);
  EXPECT_EQ(midi::cin.restore, 90);
  EXPECT_NEAR(song::bpm, 120, 1e-4);
}

// The poll's 20 ms timer wakes the program only while clocks come from the chosen port.
TEST_F(ClockIn, ThePollsTimerRunsOnlyWhileClocksCome) {
  auto live = [] {
    for (auto& t : ui::timers)
      if (!t.dead && midi::clk.pollTimer != 0 && t.id == midi::clk.pollTimer) return true;
    return false;
  };
  outputs();
  EXPECT_FALSE(live()) << "the chosen port sends nothing";
  clocks(30, 120, "other");
  base::drainMain();
  EXPECT_FALSE(live()) << "clocks from another port";
  clocks(24, 120);
  base::drainMain();
  ASSERT_TRUE(live()) << "the first clock starts it";
  midi::clockInPoll();
  ASSERT_TRUE(midi::clockFollowing());
  EXPECT_TRUE(live()) << "while the clock leads";
  clock += 600'000'000;
  midi::clockInPoll();
  EXPECT_FALSE(midi::clockFollowing());
  EXPECT_FALSE(live()) << "quiet past the gap: following ends and the timer stops";
  clocks(1, 120);
  base::drainMain();
  EXPECT_TRUE(live()) << "the next clock starts it again";
  setting("clockIn", base::Value("none"));
  midi::clockInPoll();
  EXPECT_FALSE(live()) << "no clock input chosen";
}

// A fit within 1 % of the held tempo is what the jitter of single clocks makes: a tenth of the way
// per poll. A fit further off is a real change, taken at once.
TEST_F(ClockIn, SmallChangesEaseInLargeOnesAreTaken) {
  clocks(24, 120);
  midi::clockInPoll();
  struct Case {
    double held, want;
  } cases[] = {{119, 119.1}, {121, 120.9}, {115, 120}, {125, 120}, {150, 120}};
  for (auto& c : cases) {
    midi::cin.bpm = c.held;
    midi::clockInPoll();
    EXPECT_NEAR(midi::cin.bpm, c.want, 1e-4) << c.held;
  }
}

TEST_F(ClockIn, AGapEndsFollowing) {
  struct Case {
    double outside, want;
  } cases[] = {{150, 150}, {250, 100}};
  for (auto& c : cases) {
    SetUp();
    clocks(24, c.outside);
    midi::clockInPoll();
    ASSERT_TRUE(midi::clockFollowing());
    clock += 600'000'000;
    midi::clockInPoll();
    EXPECT_FALSE(midi::clockFollowing());
    EXPECT_FALSE(song::clockFollow);
    EXPECT_NEAR(song::bpm, c.want, 1e-6) << c.outside;
    TearDown();
  }
}

TEST_F(ClockIn, OtherPortsChangeNothing) {
  clocks(30, 120, "other");
  midi::clockInPoll();
  EXPECT_FALSE(midi::clockFollowing());
  EXPECT_EQ(song::bpm, 100);
}

TEST_F(ClockIn, TempoStaysWithinItsRangeWhileTheClockLeads) {
  clocks(40, 390);
  midi::clockInPoll();
  ASSERT_TRUE(midi::clockFollowing());
  EXPECT_NEAR(song::safeBpm(), 390, 0.5) << "the song paces a fast clock";
  SetUp();
  clocks(40, 450);
  midi::clockInPoll();
  EXPECT_FALSE(midi::clockFollowing());
}

TEST_F(ClockIn, PhaseLateOwnClockPlaysFaster) {
  clocks(24, 120);
  midi::clockInPoll();
  song::isPlaying = true;
  {
    std::lock_guard<std::mutex> l(midi::cin.mu);
    midi::cin.run = true;
  }
  // Own steps 10 ms later than the outside clock's (heard) times: the song speeds up, by at most 5 %.
  // The output calls back steadily, time 0 at the clock's instant.
  qvtest::callbacks(clock - 1'000'000'000, clock + 1'500'000'000, -1.0);
  midi::cin.steps.clear();
  for (int g = 0; g < 8; g++) midi::cin.steps.push_back({g, 0.010 + g * 0.125, 0.125});
  for (int k = 0; k < 48; k++) {
    std::lock_guard<std::mutex> l(midi::cin.mu);
    midi::cin.ticks.push_back({k, clock + int64_t(k * 0.125 / 6 * 1e9)});
  }
  // The fit keeps reading 120 from the last 24 clocks.
  {
    std::lock_guard<std::mutex> l(midi::cin.mu);
    midi::cin.times.clear();
    for (int i = 0; i < 24; i++) midi::cin.times.push_back(clock - int64_t((23 - i) * 0.125 / 6 * 1e9));
  }
  midi::clockInPoll();
  EXPECT_GT(midi::cin.phase, 0);
  EXPECT_GT(song::bpm, 120);
  EXPECT_LE(song::bpm, 120 * 1.05 + 1e-9);
  // An error of half a second or more is not folded in.
  double before = midi::cin.phase;
  {
    std::lock_guard<std::mutex> l(midi::cin.mu);
    midi::cin.ticks.push_back({0, clock - 700'000'000});
  }
  midi::clockInPoll();
  EXPECT_EQ(midi::cin.phase, before);
  song::isPlaying = false;
}

TEST_F(ClockIn, OutsideStartPlaysOnTheOutsideGrid) {
  song::bpm = 120;
  qvtest::callbacks(clock - 1'000'000'000, clock + 100'000'000, -1.0);
  // The earliest reachable time here is 15 ms (no audio has played, no output buffer).
  struct Case {
    double lateMs;
    double first, second;
    int step;
  } cases[] = {{50, 0.015, -0.035 + 0.125, 0}, {200, -0.185 + 0.25, -0.185 + 0.375, 2}};
  for (auto& c : cases) {
    song::stop();
    int64_t arrival = clock + int64_t((0.015 - c.lateMs / 1000) * 1e9);
    midi::extGo(0, arrival);
    ASSERT_TRUE(song::isPlaying) << c.lateMs;
    ASSERT_GE(song::visQueue.size(), 1u);
    EXPECT_NEAR(song::visQueue[0].time, c.first, 1e-9) << c.lateMs;
    EXPECT_EQ(song::visQueue[0].step, c.step) << c.lateMs;
    if (song::visQueue.size() > 1) {
      EXPECT_NEAR(song::visQueue[1].time, c.second, 1e-9) << c.lateMs;
    }
    EXPECT_EQ(song::extFirstTime, 0);
    EXPECT_EQ(song::extStartStep, 0);
  }
  song::stop();
}

TEST_F(ClockIn, ContinueAfterASongPositionStartsAtItsBar) {
  song::bpm = 120;
  qvtest::callbacks(clock, clock + 100'000'000, 0);
  midi::midiSys("ext", 0xF2, 64, 0, clock + 50'000'000);
  midi::midiSys("ext", 0xFB, 0, 0, clock + 50'000'000);
  base::drainMain();
  ASSERT_TRUE(song::isPlaying);
  ASSERT_FALSE(song::visQueue.empty());
  EXPECT_EQ(song::visQueue[0].arrBar, 4);
  EXPECT_EQ(song::visQueue[0].step, 0);
  midi::midiSys("ext", 0xFC, 0, 0, clock);
  base::drainMain();
  EXPECT_FALSE(song::isPlaying);
}

TEST_F(ClockIn, SongPositionWhileStoppedMovesThePositionText) {
  struct Case {
    int pos;
    const char* want;
    int bar;
  } cases[] = {{5, "1.2.2", 0}, {20, "2.2.1", 1}, {16383, "104.4.4", 103}};
  for (auto& c : cases) {
    midi::extMove(c.pos, clock, false);
    EXPECT_EQ(song::posText, c.want) << c.pos;
    EXPECT_EQ(song::startBar, c.bar) << c.pos;
  }
  auto [bar, six] = midi::sppSong(1 << 20);
  EXPECT_EQ(bar, song::Bars - 1);
  EXPECT_LT(six, 16);
}

// An outside clock as it arrives: stretches of steady tempo whose clocks come a little early or
// late, polled every 20 ms as the timer does. The followed tempo keeps still on a jittering clock
// and follows a real change within two beats of it; while both sides play, the own steps laid on
// the outside beat stay in phase with it, the song tempo nudged by no more than the jitter
// warrants; a Stop and a Continue from a song position leave the followed tempo as it was.
TEST_F(ClockIn, FollowsTheOutsideTempoSteadilyAndAChangeWithinTwoBeats) {
  struct Stretch {
    double bpm;
    int beats;
  };
  struct Case {
    const char* name;
    std::vector<Stretch> v;
    double jitter;     // the most a clock comes early or late, in seconds
    bool playing;      // both sides play, the own steps on the outside beat
    bool stopAndGo;    // a Stop after the first stretch, a Continue from bar 3 after the second
    double tol;        // how far the followed tempo may be off the outside one, in bpm
  };
  const Case cases[] = {
      {"a steady clock", {{120, 12}}, 0, true, false, 0.01},
      {"a clock jittering by 2 ms", {{120, 12}}, 0.002, true, false, 0.25},
      {"a clock jittering by 5 ms", {{120, 12}}, 0.005, true, false, 0.25},
      {"a step to 140", {{120, 6}, {140, 6}}, 0.001, false, false, 0.25},
      {"a step down to 100", {{120, 6}, {100, 6}}, 0.001, false, false, 0.25},
      {"a stop and a continue, the clock running on", {{120, 4}, {120, 4}, {120, 4}}, 0.002, false, true, 0.25},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    // The output calls back steadily all along, time 0 at the first clock's instant.
    qvtest::callbacks(clock - 1'000'000'000, clock + 8'000'000'000, -1.0);
    const int64_t t0 = clock;
    // The clocks' arrivals: the beat as the outside keeps it, each clock off it by up to the
    // jitter, scattered.
    struct tickT {
      int64_t ideal, wall;
      size_t stretch;
    };
    std::vector<tickT> ticks;
    double w = 0;
    for (size_t s = 0; s < k.v.size(); s++)
      for (int i = 0; i < 24 * k.v[s].beats; i++) {
        const uint32_t h = uint32_t(ticks.size()) * 2654435761u;
        const double off = k.jitter * (double(h >> 8) / double(1 << 23) - 1);
        ticks.push_back({t0 + int64_t(w * 1e9), t0 + int64_t((w + off) * 1e9), s});
        w += 60 / k.v[s].bpm / 24;
      }
    if (k.playing) {
      song::isPlaying = true;
      std::lock_guard<std::mutex> l(midi::cin.mu);
      midi::cin.run = true;
    }
    // The own steps, on the outside's beat: a step every six clocks.
    for (size_t i = 0; k.playing && i < ticks.size(); i += 6)
      midi::cin.steps.push_back({int64_t(i / 6), double(ticks[i].ideal - t0) / 1e9, 15.0 / k.v[0].bpm});
    int64_t poll = t0 + 20000000, going = 0;
    size_t at = 0;
    int checked = 0;
    for (const tickT& tk : ticks) {
      if (k.stopAndGo && at == 24 * size_t(k.v[0].beats)) midi::midiSys("ext", 0xFC, 0, 0, tk.wall);
      if (k.stopAndGo && at == 24 * size_t(k.v[0].beats + k.v[1].beats)) {
        midi::midiSys("ext", 0xF2, 32, 0, tk.wall);
        midi::midiSys("ext", 0xFB, 0, 0, tk.wall);
        going = tk.wall;
      }
      midi::midiSys("ext", 0xF8, 0, 0, tk.wall);
      at++;
      for (; poll <= tk.wall; poll += 20000000) {
        clock = poll;
        base::drainMain();
        midi::clockInPoll();
        // From two beats into each stretch on, the followed tempo is the stretch's.
        const Stretch& now = k.v[tk.stretch];
        size_t first = 0;
        while (ticks[first].stretch != tk.stretch) first++;
        if (at < first + 48) continue;
        checked++;
        ASSERT_TRUE(midi::clockFollowing()) << "at clock " << at;
        ASSERT_NEAR(midi::cin.bpm, now.bpm, k.tol) << "the followed tempo at clock " << at;
        if (k.playing) {
          ASSERT_NEAR(midi::cin.phase, 0, 0.001) << "the phase at clock " << at;
          ASSERT_NEAR(song::bpm, now.bpm, now.bpm * 0.001 + k.tol) << "the song's tempo at clock " << at;
        } else {
          ASSERT_NEAR(song::bpm, now.bpm, k.tol + 0.01) << "the song's tempo at clock " << at;
        }
      }
    }
    EXPECT_GT(checked, 50);
    if (k.stopAndGo) {
      ASSERT_TRUE(song::isPlaying) << "the Continue plays";
      EXPECT_EQ(song::arrBar, 2) << "from the song position";
      // Its first step where the Continue was heard (no step of it has been scheduled: the
      // offline context has not moved).
      EXPECT_NEAR(song::nextStepTime, double(going - t0) / 1e9, 1e-6);
    }
    if (k.stopAndGo) song::stop();
    song::isPlaying = false;
    TearDown();
  }
}

// The output's callbacks as a loaded machine delivers them, every 1024 frames: on time, one of
// them 12 ms late (just before a poll reads the clock), or each off its instant by up to 2.5 ms
// either way. The audio's time goes on evenly all the while, and so do the outside clock's heard
// times: the followed phase of own steps laid on them, the first step of a Start heard at any
// instant and the instant a message 100 ms ahead is sent at all stay where the audio's time puts
// them (the latest callback's stamp alone is off by as much as that callback).
TEST_F(ClockIn, CallbackTimingMovesNeitherThePhaseNorAStartNorASend) {
  const int64_t every = 21'333'333;
  struct Case {
    const char* name;
    std::function<int64_t(int)> late;  // ns off its instant, callback k
  };
  const Case cases[] = {
      {"on time", [](int) { return int64_t(0); }},
      {"one callback 12 ms late", [](int k) { return k == 120 ? int64_t(12'000'000) : 0; }},
      {"jittering by 2.5 ms",
       [](int k) {
         const uint32_t h = uint32_t(k + 1) * 2654435761u;
         return int64_t(2.5e6 * (double(h >> 8) / double(1 << 23) - 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool start : {false, true}) {
      SetUp();
      const int64_t t0 = clock, from = t0 - 1'000'000'000, end = t0 + 3'000'000'000;
      auto exact = [&](int64_t wall) { return double(wall - t0) / 1e9; };
      // The callbacks' instants, time 0 at t0; the ones behind a late one come back to back.
      std::vector<std::pair<int64_t, double>> cb;
      for (int k = 0; from + k * every <= end; k++) {
        const int64_t due = from + k * every;
        const int64_t w = std::max(due + c.late(k), cb.empty() ? INT64_MIN : cb.back().first + 200'000);
        cb.push_back({w, exact(due)});
      }
      // Own steps on the outside clock's heard beat, as in time with it as they can be.
      if (!start) {
        song::isPlaying = true;
        std::lock_guard<std::mutex> l(midi::cin.mu);
        midi::cin.run = true;
        for (int g = 0; g < 40; g++) midi::cin.steps.push_back({g, g * 0.125, 0.125});
      }
      size_t next = 0;
      int64_t tick = t0;
      double phaseMost = 0, startMost = 0, sendMost = 0;
      for (int64_t now = from; now <= end; now += 1'000'000) {
        clock = now;
        for (; next < cb.size() && cb[next].first <= now; next++) qvtest::callbackAt(cb[next].first, cb[next].second);
        // A message due 100 ms from now leaves at its instant of the audio's time. Messages go out
        // all along (the map they are timed by eases towards each new stamp it reads, from the
        // first one it read, taken as it was).
        const double tq = exact(now) + 0.1;
        const double sendOff = std::fabs(double(midi::moWall(tq) - t0) / 1e6 - 1e3 * tq);
        if (now < t0) continue;
        sendMost = std::max(sendMost, sendOff);
        for (; !start && tick <= now; tick += 20'833'333) midi::midiSys("ext", 0xF8, 0, 0, tick);
        if (start && now >= t0 + 100'000'000 && (now - t0) % 5'000'000 == 0) {
          // A Start heard half a millisecond ago plays its first step then (scheduled already
          // when it is due within the look-ahead of the offline context, which has not moved).
          song::stop();
          midi::extGo(0, now - 500'000);
          ASSERT_TRUE(song::isPlaying);
          const double first = song::visQueue.empty() ? song::nextStepTime : song::visQueue[0].time;
          startMost = std::max(startMost, 1e3 * std::fabs(first - exact(now - 500'000)));
        }
        if (!start && (now - t0) % 20'000'000 == 0) {
          base::drainMain();
          midi::clockInPoll();
          if (now >= t0 + 1'000'000'000) {
            ASSERT_TRUE(midi::clockFollowing());
            phaseMost = std::max(phaseMost, 1e3 * std::fabs(midi::cin.phase));
          }
        }
      }
      if (start) {
        EXPECT_LE(startMost, 1.0) << "the farthest a Start's first step was off, in ms";
      } else {
        EXPECT_LE(phaseMost, 1.0) << "the farthest the followed phase was off, in ms";
      }
      EXPECT_LE(sendMost, 1.0) << "the farthest a send was off, in ms";
      song::stop();
      song::isPlaying = false;
      TearDown();
    }
  }
}

TEST(ClockInMaths, PeriodIsTheLeastSquaresSlope) {
  EXPECT_EQ(midi::cinPeriod({}), 0);
  EXPECT_EQ(midi::cinPeriod({5}), 0);
  std::vector<int64_t> t;
  for (int i = 0; i < 24; i++) t.push_back(1000 + i * 20'833'333 + (i % 2 ? 300'000 : -300'000));
  EXPECT_NEAR(midi::cinPeriod(t), 0.0208333, 2e-5);
}

}  // namespace
