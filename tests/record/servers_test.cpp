// Audio recording through real sound servers, to the sample: jackd with its dummy driver, where a
// player made of two probe clients hears the program's clicks and answers each one into its
// input as a musician would, and a pulseaudio null sink whose monitor is the input.
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/servers.h"
#include "rec_fixture.h"

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// Clicks a jack client hears and the answers it plays. The hearing client's input takes the
// program's output; the playing client's output feeds the program's input, so the server runs
// the player, then the program, then the hearer in every cycle (no feedback loop). An answer to
// a click first sounding at port frame F is played at F + PL + CL: the click leaves the physical
// output PL frames after its port frame, the player plays at once, and the physical input
// delivers that CL frames later.
struct Player {
  static constexpr int Max = 64;
  jack_client_t* hear = nullptr;
  jack_client_t* play = nullptr;
  jack_port_t* ear = nullptr;
  jack_port_t* hand = nullptr;
  int64_t delay = 0;  // PL + CL
  // Click onsets in port frames, written by the hearer and read by the player (release/acquire
  // on the count publishes the frame).
  std::array<std::atomic<int64_t>, Max> onset{};
  std::atomic<int> heard{0};
  int played = 0;      // player thread only
  int64_t quiet = 1 << 20;  // hearer thread only: frames of silence before the current frame
  std::atomic<int> xruns{0};

  static int hearCycle(jack_nframes_t n, void* u) {
    auto* p = static_cast<Player*>(u);
    const auto* b = static_cast<const float*>(jack_port_get_buffer(p->ear, n));
    const int64_t f0 = jack_last_frame_time(p->hear);
    for (jack_nframes_t i = 0; i < n; i++) {
      if (b[i] != 0) {
        // A click's first frame is its own zero crossing (sin 0): it started the frame before.
        const int k = p->heard.load(std::memory_order_relaxed);
        if (p->quiet > 100 && k < Max) {
          p->onset[size_t(k)].store(f0 + int64_t(i) - 1, std::memory_order_relaxed);
          p->heard.store(k + 1, std::memory_order_release);
        }
        p->quiet = 0;
      } else {
        p->quiet++;
      }
    }
    return 0;
  }
  static int playCycle(jack_nframes_t n, void* u) {
    auto* p = static_cast<Player*>(u);
    auto* b = static_cast<float*>(jack_port_get_buffer(p->hand, n));
    std::fill(b, b + n, 0.0f);
    const int64_t f0 = jack_last_frame_time(p->play);
    const int k = p->heard.load(std::memory_order_acquire);
    while (p->played < k) {
      const int64_t at = p->onset[size_t(p->played)].load(std::memory_order_relaxed) + p->delay;
      if (at >= f0 + int64_t(n)) break;
      // Answer j carries j + 1, so each one can be told apart in the take.
      if (at >= f0) b[at - f0] = float(p->played + 1);
      p->played++;
    }
    return 0;
  }
  std::string open(const std::string& out, const std::string& in) {
    jack_status_t st;
    hear = jack_client_open("hearer", JackNoStartServer, &st);
    play = jack_client_open("player", JackNoStartServer, &st);
    if (!hear || !play) return "the probe clients could not open";
    ear = jack_port_register(hear, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    hand = jack_port_register(play, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_latency_range_t pl{0, 0}, cl{0, 0};
    jack_port_t* po = jack_port_by_name(hear, "system:playback_1");
    jack_port_t* pi = jack_port_by_name(hear, "system:capture_1");
    if (!po || !pi) return "the server has no physical ports";
    jack_port_get_latency_range(po, JackPlaybackLatency, &pl);
    jack_port_get_latency_range(pi, JackCaptureLatency, &cl);
    delay = int64_t(pl.max) + int64_t(cl.max);
    jack_set_process_callback(hear, hearCycle, this);
    jack_set_process_callback(play, playCycle, this);
    jack_set_xrun_callback(
        hear,
        [](void* u) {
          static_cast<Player*>(u)->xruns.fetch_add(1, std::memory_order_relaxed);
          return 0;
        },
        this);
    if (jack_activate(hear) != 0 || jack_activate(play) != 0) return "the probe clients could not start";
    if (jack_connect(hear, out.c_str(), "hearer:in") != 0) return "could not connect " + out;
    if (jack_connect(play, "player:out", in.c_str()) != 0) return "could not connect " + in;
    return "";
  }
  ~Player() {
    for (jack_client_t* c : {hear, play})
      if (c) {
        jack_deactivate(c);
        jack_client_close(c);
      }
  }
};

// A song on a running context that a sound server drives, and the main thread's part of it.
struct LiveRec : RecTest {
  void SetUp() override {}
  // Runs the main thread's part (the transport's tick, the heard steps) until the context has
  // played to time t, or the limit passes.
  bool pumpTo(double t, std::chrono::milliseconds limit = 60000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (song::ac->CurrentTime() < t) {
      if (std::chrono::steady_clock::now() > end) return false;
      song::hearUpTo(song::acNow());
      song::tick();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  song::TrackP voice() {
    auto t = chan("voice", "");
    t->audio = true;
    t->inCh = "1";
    return t;
  }
};

// The recording fixture on jack.
struct JackRec : LiveRec {
  servers::JackServer server;

  // Starts the server with the dummy driver's extra arguments, the program's client on it and a
  // fresh song at 120 bpm with one armed audio channel; "" when all is up.
  std::string start(const std::vector<std::string>& pace) {
    fresh(wa::Quantum);
    song::startAudio(wa::NewContext(Rate));
    song::masterGain->Disconnect();
    song::masterGain->Connect(song::ac->Destination());
    base::settings = base::newObj();
    base::settings->Set("driver", "jack:default");
    base::settings->Set("buffer", 256.0);
    audio::st = {};
    audio::jackForgetServers();
    audio::st.inOpenHook = [](const std::string&, int) {
      return std::pair<audio::inStreamP, std::string>{nullptr, "not used with jack inputs"};
    };
    setenv("JACK_DEFAULT_SERVER", servers::serverName().c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    servers::reclaimDeadServers();
    std::string err = server.start(servers::serverName(), false, pace);
    if (!err.empty()) return err;
    audio::outStart();
    if (audio::outNow.driver != "jack") return "the output is " + audio::outNow.driver + ": " + audio::outNow.note;
    song::resume();
    return "";
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    record::aud = {};
    audio::inCloseCur();
    if (audio::outCur) {
      audio::outCur->close();
      audio::outCur = nullptr;
    }
    audio::rtDrop();
    audio::st.inOpenHook = nullptr;
    audio::jackForgetServers();
    server.stop();
    RecTest::TearDown();
  }
};

// Where each answer the take holds sits and what it carries.
std::vector<std::pair<int64_t, float>> answers(const std::vector<float>& x) {
  std::vector<std::pair<int64_t, float>> v;
  for (size_t i = 0; i < x.size(); i++)
    if (x[i] != 0) v.emplace_back(int64_t(i), x[i]);
  return v;
}

constexpr int64_t Beat = 24000;  // a quarter at 120 bpm, 48 kHz

// Record pressed while stopped with the metronome on and a bar of count-in: the four count-in
// answers fall before the take, and every answer after the bar line sits on its beat's frame
// (frame 0 is the bar line), at the dummy's default pace and at its real-time pace, with and
// without a latent effect's compensation. A cycle lost to an xrun moves the server's frames
// against the program's, so a run with one is tried again.
TEST_F(JackRec, AnswersToTheClicksLandOnTheirBeats) {
  struct Case {
    std::vector<std::string> pace;
    int pdc;
  };
  for (const Case& k : std::vector<Case>{{{}, 0}, {{"-w", "5333"}, 0}, {{"-w", "5333"}, 256}, {{}, 256}}) {
    const std::string what = (k.pace.empty() ? "default pace" : "-w 5333") + std::string(", pdc ") + std::to_string(k.pdc);
    bool clean = false;
    for (int attempt = 0; attempt < 3 && !clean; attempt++) {
      TearDown();
      std::string err = start(k.pace);
      if (!err.empty()) {
        if (servers::onPath("jackd")) FAIL() << what << ": " << err << "\n" << server.proc.tail();
        GTEST_SKIP() << err << " (jackd is not installed)";
      }
      Player p;
      ASSERT_EQ(p.open("quorvane:out_1", "quorvane:in_1"), "") << what;
      ASSERT_GT(p.delay, 0) << what;
      auto t = voice();
      song::pdcTotal = k.pdc;
      base::mirror.metro = true;
      base::mirror.countIn = 1;
      const double t0 = song::ac->CurrentTime();
      const int xr0 = p.xruns.load();
      record::audRecToggle(*t);
      ASSERT_TRUE(record::aud.on) << what;
      // A bar of count-in, then one bar and a half of the take.
      ASSERT_TRUE(pumpTo(t0 + 2.0 + 3.2)) << what;
      record::audRecToggle(*t);
      song::stop();
      const int xr = p.xruns.load() - xr0;
      ASSERT_TRUE(t->slots[0]) << what;
      const song::Clip& c = *t->slots[0];
      ASSERT_TRUE(c.audio) << what;
      auto got = answers(c.audio->Ch[0]);
      // Clicks 1..4 were the count-in; 5.. are the take's beats 0.., of which the first seven
      // were answered before the stop.
      std::vector<std::pair<int64_t, float>> want;
      for (int j = 0; j < 7; j++) want.emplace_back(j * Beat, float(j + 5));
      clean = got == want;
      // Only a cycle the server reported lost excuses a miss.
      if (!clean && xr > 0) continue;
      EXPECT_EQ(got, want) << what;
      clean = true;
    }
    EXPECT_TRUE(clean) << what << ": every try lost a cycle";
  }
}

// A 2-bar loop recorded over three cycles makes one clip of three takes; take k holds the answers
// of its own cycle on the same frames as the others.
TEST_F(JackRec, LoopCyclesBecomeTakesToTheSample) {
  bool clean = false;
  for (int attempt = 0; attempt < 3 && !clean; attempt++) {
    TearDown();
    std::string err = start({"-w", "5333"});
    if (!err.empty()) {
      if (servers::onPath("jackd")) FAIL() << err << "\n" << server.proc.tail();
      GTEST_SKIP() << err << " (jackd is not installed)";
    }
    Player p;
    ASSERT_EQ(p.open("quorvane:out_1", "quorvane:in_1"), "");
    auto t = voice();
    song::loopOn = true;
    song::loopA = 0;
    song::loopB = 1;
    base::mirror.metro = true;
    base::mirror.countIn = 0;
    const double t0 = song::ac->CurrentTime();
    const int xr0 = p.xruns.load();
    record::audRecToggle(*t);
    ASSERT_TRUE(record::aud.on);
    ASSERT_TRUE(pumpTo(t0 + 11.9));
    record::audRecToggle(*t);
    song::stop();
    const bool lost = p.xruns.load() > xr0;
    ASSERT_TRUE(t->slots[0]);
    const song::Clip& c = *t->slots[0];
    std::vector<std::vector<std::pair<int64_t, float>>> got, want(3);
    // A take holds what its pass recorded: the whole cycle, and the last up to the stop (11.9 s
    // of 12).
    const int n = record::takeCount(c);
    for (int k = 0; k < n; k++) {
      const auto& ch = c.tk->list[size_t(k)]->b->Ch[0];
      if (k + 1 < n)
        EXPECT_EQ(ch.size(), size_t(8 * Beat)) << "take " << k;
      else
        EXPECT_TRUE(ch.size() > size_t(7 * Beat) && ch.size() <= size_t(8 * Beat)) << "take " << k << ": " << ch.size();
      got.push_back(answers(ch));
    }
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < 8; j++) want[size_t(k)].emplace_back(j * Beat, float(8 * k + j + 1));
    clean = got == want && c.q == 8;
    if (!clean && lost) continue;
    EXPECT_EQ(got, want);
    EXPECT_DOUBLE_EQ(c.q, 8);
    clean = true;
  }
  EXPECT_TRUE(clean) << "every try lost a cycle";
}

// The server killed in the middle of a take: what came is kept and the stop returns.
TEST_F(JackRec, AKilledServerKeepsWhatCame) {
  std::string err = start({"-w", "5333"});
  if (!err.empty()) {
    if (servers::onPath("jackd")) FAIL() << err << "\n" << server.proc.tail();
    GTEST_SKIP() << err << " (jackd is not installed)";
  }
  auto t = voice();
  song::loopOn = false;
  const double t0 = song::ac->CurrentTime();
  record::audRecToggle(*t);
  ASSERT_TRUE(record::aud.on);
  ASSERT_TRUE(pumpTo(t0 + 1.0));
  server.kill();
  std::this_thread::sleep_for(100ms);
  const auto a = std::chrono::steady_clock::now();
  record::audRecToggle(*t);
  EXPECT_LT(std::chrono::steady_clock::now() - a, 10s);
  EXPECT_FALSE(record::aud.on);
  ASSERT_TRUE(t->slots[0]);
  ASSERT_TRUE(t->slots[0]->audio);
  // Everything from the bar line (0.06 s after the start) to the kill.
  EXPECT_GE(t->slots[0]->audio->Length(), int64_t(0.8 * Rate));
}

// pulseaudio: a null sink whose monitor is the input. The server's latencies are estimates, so
// the bar line's click has to land within 2 ms of the take's first frame.
struct PulseRec : LiveRec {
  servers::Child server;
  std::string dir;

  // Starts the server (with the extra modules given) and the program's output on its null sink,
  // recording from `input`.
  std::string start(const std::vector<std::string>& extra = {}, const std::string& input = "qvnull.monitor") {
    fresh(wa::Quantum);
    song::startAudio(wa::NewContext(Rate));
    song::masterGain->Disconnect();
    song::masterGain->Connect(song::ac->Destination());
    base::settings = base::newObj();
    base::settings->Set("outDevice", "qvnull");
    base::settings->Set("driver", "shared");
    base::settings->Set("buffer", 512.0);
    base::settings->Set("inDevice", input);
    audio::st = {};
    dir = servers::tempDir("qvpulse");
    std::string err = servers::startPulse(server, dir, extra);
    if (!err.empty()) return err;
    bool up = waitUntil(
        [&] {
          if (!server.alive()) return true;
          std::vector<audio::paDev> l;
          return audio::paList(0, l) && !l.empty();
        },
        10000ms);
    if (!up || !server.alive()) return "the pulse server did not start: " + server.tail();
    audio::outStart();
    if (audio::outNow.driver != "pulse") return "the output is " + audio::outNow.driver + ": " + audio::outNow.note;
    song::resume();
    return "";
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    record::aud = {};
    audio::inCloseCur();
    if (audio::outCur) {
      audio::outCur->close();
      audio::outCur = nullptr;
    }
    audio::rtDrop();
    server.stop();
    unsetenv("PULSE_SERVER");
    if (!dir.empty()) servers::fs::remove_all(dir);
    dir.clear();
    RecTest::TearDown();
  }
};

// Where the click sits in x: the shift in frames (-limit..limit) at which the click's shape
// matches best.
int64_t clickAt(const std::vector<float>& x, const std::vector<float>& click, int64_t limit) {
  int64_t best = 0;
  double top = -1;
  for (int64_t d = -limit; d <= limit; d++) {
    double s = 0;
    for (int64_t i = std::max<int64_t>(0, d); i < int64_t(x.size()) && i - d < int64_t(click.size()); i++)
      s += double(x[size_t(i)]) * click[size_t(i - d)];
    if (s > top) {
      top = s;
      best = d;
    }
  }
  return best;
}

TEST_F(PulseRec, TheBarLineClickLandsOnTheTakesFirstFrame) {
  std::string err = start();
  if (!err.empty()) {
    if (servers::onPath("pulseaudio")) FAIL() << err;
    GTEST_SKIP() << err << " (pulseaudio is not installed)";
  }
  auto t = voice();
  t->inCh = "1/2";
  song::loopOn = false;
  base::mirror.metro = true;
  base::mirror.countIn = 1;
  // The output plays for a moment before the press, as it does once the program is up.
  ASSERT_TRUE(pumpTo(0.5));
  const double t0 = song::ac->CurrentTime();
  record::audRecToggle(*t);
  ASSERT_TRUE(record::aud.on);
  ASSERT_TRUE(pumpTo(t0 + 2.0 + 1.0));
  record::audRecToggle(*t);
  ASSERT_TRUE(t->slots[0]);
  ASSERT_TRUE(t->slots[0]->audio);
  const auto& x = t->slots[0]->audio->Ch[0];
  ASSERT_GT(x.size(), size_t(Rate / 2));
  auto b = record::metroBuf(1568, Rate);
  EXPECT_LE(std::abs(clickAt(std::vector<float>(x.begin(), x.begin() + 6000), b->Ch[0], 2000)), int64_t(0.002 * Rate));
}

// The longest run of digital silence in x[from, to) and the largest step between neighbouring
// samples there.
std::pair<int64_t, float> holeAndStep(const std::vector<float>& x, size_t from, size_t to) {
  int64_t run = 0, worst = 0;
  float step = 0;
  for (size_t j = from; j < to && j < x.size(); j++) {
    run = x[j] == 0 ? run + 1 : 0;
    worst = std::max(worst, run);
    if (j > from) step = std::max(step, std::fabs(x[j] - x[j - 1]));
  }
  return {worst, step};
}

// A loop of one bar recorded from a 0.5 sine at 440 Hz over several passes, stopped in the
// middle of one. The server's sine source delivers two seconds at a time. Every take holds the
// sine without a hole and steps no more than the sine does; the comp likewise, but for its seams,
// where the equal-power fade of two passes in phase may rise to 1.41 times the sine.
TEST_F(PulseRec, LoopTakesOfASineHaveNoClickAndNoHole) {
  std::string err = start({"-L", "module-sine-source source_name=qvsine rate=48000 frequency=440"}, "qvsine");
  if (!err.empty()) {
    if (servers::onPath("pulseaudio")) FAIL() << err;
    GTEST_SKIP() << err << " (pulseaudio is not installed)";
  }
  auto t = voice();
  song::loopOn = true;
  song::loopA = 0;
  song::loopB = 0;
  ASSERT_TRUE(pumpTo(0.5));
  const double t0 = song::ac->CurrentTime();
  record::audRecToggle(*t);
  ASSERT_TRUE(record::aud.on);
  ASSERT_TRUE(pumpTo(t0 + 9.3));
  record::audRecToggle(*t);
  song::stop();
  ASSERT_TRUE(t->slots[0]);
  const song::Clip& c = *t->slots[0];
  ASSERT_GE(record::takeCount(c), 3);
  const float own = float(0.5 * 2 * M_PI * 440 / Rate) * 1.001f;
  for (int k = 0; k < record::takeCount(c); k++) {
    const auto& ch = c.tk->list[size_t(k)]->b->Ch[0];
    auto [hole, step] = holeAndStep(ch, 0, ch.size());
    EXPECT_LT(hole, int64_t(0.001 * Rate)) << "take " << k + 1;
    EXPECT_LE(step, own) << "take " << k + 1;
  }
  const auto& x = c.audio->Ch[0];
  size_t last = x.size();
  while (last > 0 && x[last - 1] == 0) last--;
  auto [hole, step] = holeAndStep(x, 0, last);
  EXPECT_LT(hole, int64_t(0.001 * Rate)) << "the comp";
  EXPECT_LE(step, own * float(std::sqrt(2.0))) << "the comp";
}

}  // namespace
