// The pump on the live graph: its files equal an offline render of the same song byte for byte,
// whatever the renderer and the machine do meanwhile; its virtual clock and the timers after it.
#include "export/fixture.h"
#include "media/codec.h"
#include "wa/convolver.h"

using namespace xtest;
using exporter::ex;

namespace {

// Where two files' samples part, for the failure message.
std::string sampleDiff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  media::pcm a, b;
  if (!media::decodePCM(media::byteView(got.data(), got.size()), a).empty() ||
      !media::decodePCM(media::byteView(want.data(), want.size()), b).empty() || a.ch.size() != b.ch.size())
    return ": not comparable";
  std::string out;
  for (size_t k = 0; k < a.ch.size(); k++) {
    if (a.ch[k].size() != b.ch[k].size()) return ": lengths " + std::to_string(a.ch[k].size()) + ", " + std::to_string(b.ch[k].size());
    size_t first = a.ch[k].size(), count = 0;
    float worst = 0;
    for (size_t j = 0; j < a.ch[k].size(); j++)
      if (a.ch[k][j] != b.ch[k][j]) {
        first = std::min(first, j);
        count++;
        worst = std::max(worst, std::fabs(a.ch[k][j] - b.ch[k][j]));
      }
    if (count)
      out += "; channel " + std::to_string(k) + ": " + std::to_string(count) + " samples from " + std::to_string(first) +
             ", worst " + std::to_string(worst * 8388608) + " steps";
  }
  return out;
}

struct EqCase {
  bool parallel, busy, convolver;
  int pdc;
  std::string fmt;
};
std::ostream& operator<<(std::ostream& o, const EqCase& c) {
  return o << (c.parallel ? "parallel" : "serial") << (c.busy ? " busy" : "") << (c.convolver ? " convolver" : "")
           << " pdc " << c.pdc << " " << c.fmt;
}

struct EqualTest : ::testing::TestWithParam<EqCase> {
  std::string dir;
  void SetUp() override {
    dir = freshDir("pump");
    ui::fixedNow = 5000;
  }
  void TearDown() override {
    qvtest::resetSong();
    ui::fixedNow = -1;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void options(const EqCase& c) {
    ex.what = "both";
    ex.fmt = c.fmt;
    ex.bits = 24;
    ex.range = "custom";
    ex.from = 0;
    ex.to = 1;
    ex.tail = c.convolver ? 2 : 0.5;
  }
};

// Spins every processor while it lives, so render and convolution workers come late.
struct Busy {
  std::atomic<bool> stop{false};
  std::vector<std::thread> th;
  explicit Busy(bool on) {
    if (!on) return;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); i++)
      th.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Busy() {
    stop = true;
    for (auto& t : th) t.join();
  }
};

TEST_P(EqualTest, FilesEqualTheOfflineRender) {
  const EqCase c = GetParam();
  if (c.convolver && !exporter::waitSwitchBuilt)
    GTEST_SKIP() << "the graph engine has no switch yet under which the convolver waits for its late "
                    "blocks in a real-time context; a pumped render would drop them";
  const SongShape shape{.convolver = c.convolver, .pdc = c.pdc, .channels = 3};

  // The live run: a real-time context that an output renders nonstop, before and during the export.
  std::vector<exporter::exFile> files;
  {
    auto rt = wa::NewContext(48000);
    resetOn(rt);
    exporter::hooks.folder = [this] { return dir; };
    buildSong(shape);
    options(c);
    if (!c.parallel) wa::Sched::setSerial(*rt, true);
    rt->Resume();
    {
      // The room's response is built in the background; the song is open with it in place before
      // the output starts, as the offline render has it from its first frame. (Until a response
      // arrives the node puts out no channels, and with it in place channels of silence, which
      // the nodes after it, such as the return's compressor, take differently.)
      std::vector<float> one(2 * wa::Quantum);
      rt->SetWaitForWork(true);
      rt->Render(one.data(), one.size());
      rt->SetWaitForWork(false);
    }
    FakeOutput out(rt);
    while (rt->CurrentTime() < 0.5) std::this_thread::yield();
    Busy busy(c.busy);
    exporter::runExport();
    finishExport();
    ASSERT_EQ(ex.status, "saved " + std::to_string(1 + song::tracks.size()) + " files");
    files = ex.files;
    // The output played silence all along the export.
    EXPECT_GT(out.calls.load(), 0);
  }

  // The reference: the same song on an offline context, driven as the song tests drive it up to
  // the frame at which the live export started (times are absolute: the same clock values give
  // the same arithmetic).
  const int64_t from = std::llround((exporter::lastStart - 0.06) * 48000);
  resetOn(wa::NewOffline(2, int64_t(48000) * 600, 48000));
  if (!c.parallel) wa::Sched::setSerial(*song::ac, true);
  buildSong(shape);
  options(c);
  auto tiny = wa::CreateBuffer(2, 1, 48000);
  for (int64_t f = 0; f < from; f += 128) song::ac->RenderRange(*tiny, f, f + 128);
  ASSERT_EQ(std::llround(song::ac->CurrentTime() * 48000), from);
  // There the export started fresh: so does the reference.
  exporter::freshStart(*song::ac);
  auto caps = offlineCaptures();
  ASSERT_EQ(caps.size(), files.size());
  for (size_t i = 0; i < caps.size(); i++) {
    SCOPED_TRACE(caps[i].first);
    EXPECT_EQ(files[i].name, caps[i].first);
    std::vector<uint8_t> want;
    ASSERT_EQ(exporter::encodeAs(c.fmt, 24, 48000, caps[i].second, want), "");
    auto got = readAll(dir + "/" + files[i].name);
    EXPECT_TRUE(got == want) << "the file differs from the offline render's (" << got.size() << " against "
                             << want.size() << " bytes)" << sampleDiff(got, want);
    // Something sounded: equal silence would prove nothing.
    float peak = 0;
    for (float x : caps[i].second[0]) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);
  }
}

INSTANTIATE_TEST_SUITE_P(Renders, EqualTest,
                         ::testing::Values(EqCase{true, false, false, 0, "flac"}, EqCase{false, false, false, 0, "wav"},
                                           EqCase{true, false, false, 300, "flac"}, EqCase{true, true, false, 300, "flac"},
                                           EqCase{true, false, true, 300, "flac"}, EqCase{false, false, true, 0, "flac"},
                                           EqCase{true, true, true, 300, "flac"}, EqCase{false, true, true, 300, "wav"}));

struct PumpTest : ExportTest {
  void SetUp() override {
    ExportTest::SetUp();
    song::ac->Resume();
  }
};

// The clock is pinned to the rendered audio while the export runs, between steps too (a timer then
// falls on the same moment of the song however long the painter waits); once the export's pump
// stops, the pin outside comes back and a timer set 100 ms after the last pinned time falls due
// 100 ms after that, however far the virtual clock ran.
TEST_F(PumpTest, TimersComeBackToTheRealClock) {
  buildSong({});
  ex.range = "custom";
  ex.from = 0;
  ex.to = 3;
  int64_t later = 0;
  double lastPin = -1, realBefore = 0;
  std::vector<double> pins;
  // Runs in every pass of the step (every 1024 frames): re-arms a 100 ms timeout from the pinned now.
  int64_t every = ui::setInterval([&] {
    lastPin = ui::now();
    pins.push_back(lastPin);
    ui::clearTimeout(later);
    later = ui::setTimeout([] {}, 100);
  }, 1);
  bool counted = false;
  song::hooks.countIn = [&](double) {
    counted = true;
    return 1.0;
  };
  exporter::runExport();
  EXPECT_FALSE(counted) << "no count-in while exporting";
  realBefore = ui::fixedNow;
  exporter::ex.pump();
  ui::clearInterval(every);
  // A busy machine may leave the step time for one render only.
  ASSERT_FALSE(pins.empty());
  EXPECT_GT(lastPin, realBefore + 20) << "the step ran ahead of the clock";
  for (size_t i = 1; i < pins.size(); i++) EXPECT_GT(pins[i], pins[i - 1]);
  EXPECT_EQ(ui::fixedNow, lastPin) << "between steps the clock stays on the rendered audio";
  auto it = std::find_if(ui::timers.begin(), ui::timers.end(), [&](const ui::jsTimer& t) { return t.id == later; });
  ASSERT_NE(it, ui::timers.end());
  EXPECT_NEAR(it->at, lastPin + 100, 1e-6);
  // The position display follows the virtual clock: once the rendered audio reaches the first
  // scheduled position (a busy machine may have left the step above one pass, short of it).
  for (int i = 0; i < 1000 && !song::heardAny && exporter::ex.pump; i++) exporter::ex.pump();
  EXPECT_TRUE(song::heardAny);
  const int64_t last = ui::setTimeout([] {}, 100);
  exporter::stopPump();
  EXPECT_EQ(ui::fixedNow, realBefore) << "the pin outside the export is restored";
  it = std::find_if(ui::timers.begin(), ui::timers.end(), [&](const ui::jsTimer& t) { return t.id == last; });
  ASSERT_NE(it, ui::timers.end());
  EXPECT_NEAR(it->at, realBefore + 100, 1e-6);
}

// An interval timer falls on the same rendered frames in every export, however long the program
// had run before it and wherever the painter's steps end: a 50 ms watch (as a device watches the
// tempo) is due on the very end of a run of quanta every 1.6 s at 48 kHz, and there it had fired
// one run earlier or later from one export to the next.
TEST_F(PumpTest, AnIntervalFallsOnTheSameFramesWhereverTheStepsEnd) {
  buildSong({});
  ex.range = "custom";
  ex.from = 0;
  ex.to = 2;
  ex.tail = 0;
  struct Case {
    const char* name;
    double clock;  // the pinned clock when the export starts (ms)
    int every;     // a step ends after this many timer passes at most (0: only the budget ends it)
  };
  const Case cases[] = {{"at once", 5000, 0},
                        {"a fraction of a millisecond later", 5000.3, 0},
                        {"after an hour, short steps", 3600000 + 0.7071, 4},
                        {"after nine minutes, steps of odd lengths", 547770.123, 7},
                        {"after two days, steps of other lengths", 2 * 86400000 + 17.9, 11}};
  std::vector<int64_t> want;
  for (const Case& k : cases) {
    ui::fixedNow = k.clock;
    std::vector<int64_t> frames;
    int passes = 0;
    bool endStep = false;
    // The frames while the pump renders; the writer's time after it follows the real clock.
    const int64_t watch = ui::setIntervalQuiet([&] {
      if (ex.pump) frames.push_back(std::llround(song::ac->CurrentTime() * 48000));
    }, 50);
    // A pass of the step's timers that takes the step's whole budget, so the step ends there.
    const int64_t ender = ui::setIntervalQuiet([&] {
      if (!k.every || ++passes % k.every) return;
      endStep = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(31);
      while (std::chrono::steady_clock::now() < until) {
      }
    }, 1);
    exporter::runExport();
    finishExport();
    ui::clearInterval(watch);
    ui::clearInterval(ender);
    ASSERT_EQ(ex.status, "saved 1 file") << k.name;
    ASSERT_GT(frames.size(), 100u) << k.name;
    if (k.every) {
      EXPECT_TRUE(endStep) << k.name;
    }
    if (want.empty()) {
      want = frames;
      continue;
    }
    size_t at = 0;
    while (at < want.size() && at < frames.size() && want[at] == frames[at]) at++;
    EXPECT_TRUE(frames == want) << k.name << ": parted at the timer's pass " << at << " of " << want.size();
  }
}

// The pump stops rendering 0.5 s of audio past the capture end.
TEST_F(PumpTest, StopsHalfASecondPastTheEnd) {
  buildSong({});
  ex.range = "custom";
  ex.from = ex.to = 0;
  ex.tail = 0;
  const double end = double(exporter::FreshAt) / 48000 + 0.06 + song::songSecs(0, 0);
  exporter::runExport();
  for (int i = 0; i < 10000 && exporter::ex.pump; i++) {
    exporter::ex.pump();
    EXPECT_LT(song::ac->CurrentTime(), end + 0.5 + 1024 / 48000.0 + 1e-9);
  }
  finishExport();
  EXPECT_EQ(ex.status, "saved 1 file");
}

}  // namespace
