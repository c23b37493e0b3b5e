// The export engine: ranges, targets and names, starting, stopping, and what stays as it was.
#include <signal.h>
#include <sys/wait.h>

#include "alloc_count.h"
#include "export/fixture.h"
#include "lone_fork.h"

using namespace xtest;
using exporter::ex;

namespace {

using EngineTest = ExportTest;

TEST_F(EngineTest, NamesFollowTheProjectAndTheChannels) {
  struct Case {
    std::string project, target, fmt, file;
  };
  const std::vector<Case> cases = {
      {"song", "song mix", "wav", "song-mix.wav"},
      {"demo", "demo 01 lead  vox", "flac", "demo-01-lead-vox.flac"},
      {"x", "x 03 a/b", "aif", "x-03-a-b.aif"},
      {"x", "  ", "ogg", "export.ogg"},
  };
  for (auto& c : cases) EXPECT_EQ(exporter::fileNameOf(c.target, c.fmt), c.file) << c.target;
  const std::vector<std::pair<std::string, std::string>> bases = {
      {"demo", "demo"}, {"  my  song!! ", "my-song"}, {"", "project"}, {"?!*", "project"}, {"a_b-c 2", "a_b-c-2"},
      {"caf\xc3\xa9 du soir", "caf-du-soir"}, {"\xc3\xa9\xc3\xa9", "project"}};
  for (auto& [name, base] : bases) {
    song::projectName = name;
    EXPECT_EQ(exporter::fileBase(), base) << name;
  }
}

TEST_F(EngineTest, TargetsByWhatAndPicks) {
  auto a = qvtest::addTrack("lead  vox", "");
  auto b = qvtest::addTrack("bass", "");
  song::buildTrack(*a);
  song::buildTrack(*b);
  auto names = [] {
    std::vector<std::string> n;
    for (auto& t : exporter::exTargets()) n.push_back(t.name);
    return n;
  };
  ex.what = "mix";
  EXPECT_EQ(names(), std::vector<std::string>{"demo mix"});
  ex.what = "stems";
  EXPECT_EQ(names(), (std::vector<std::string>{"demo 01 lead  vox", "demo 02 bass"}));
  ex.what = "both";
  ex.chans = std::map<int64_t, bool>{{b->id, true}};
  EXPECT_EQ(names(), (std::vector<std::string>{"demo mix", "demo 02 bass"}));
  // The mix records the bus compressor's output, a stem its channel's last node.
  auto t = exporter::exTargets();
  EXPECT_EQ(t[0].node, song::busComp);
  EXPECT_EQ(t[1].node, wa::NodeP(b->pdc->pdo));
  ex.what = "stems";
  ex.chans = std::map<int64_t, bool>{{a->id, false}};
  EXPECT_TRUE(names().empty());
  // Nothing to export: nothing starts.
  exporter::runExport();
  EXPECT_FALSE(media::exporting);
  EXPECT_FALSE(exporter::ex.pump);
}

TEST_F(EngineTest, Ranges) {
  struct Case {
    std::string range;
    int from, to, a, b;
  };
  song::loopA = 4;
  song::loopB = 7;
  for (auto& c : std::vector<Case>{{"loop", 0, 0, 4, 7}, {"custom", 7, 2, 2, 7}, {"", 3, 3, 3, 3}, {"song", 9, 9, 0, 0}}) {
    ex.range = c.range;
    ex.from = c.from;
    ex.to = c.to;
    EXPECT_EQ(exporter::exRange(), std::make_pair(c.a, c.b)) << c.range;
  }
  // "song" reaches the last bar a block covers.
  auto t = qvtest::addTrack("a", "");
  song::buildTrack(*t);
  t->slots[0] = qvtest::clipOfLen(8);  // two bars
  song::place(0, 0, 5);
  ex.range = "song";
  EXPECT_EQ(exporter::exRange(), std::make_pair(0, 6));
  ex.tail = 2;
  EXPECT_NEAR(exporter::exSecs(), song::songSecs(0, 6) + 2, 1e-9);
}

TEST_F(EngineTest, SettingsGiveTheDefaults) {
  auto s = base::newObj();
  exporter::exApplySettings(*s);
  EXPECT_EQ(ex.what, "mix");
  EXPECT_EQ(ex.fmt, "wav");
  EXPECT_EQ(ex.bits, 24);
  EXPECT_EQ(ex.tail, 2);
  s->Set("exWhat", "both");
  s->Set("exFmt", "flac");
  s->Set("exBits", 16.0);
  s->Set("exTail", 4.0);
  exporter::exApplySettings(*s);
  EXPECT_EQ(ex.what, "both");
  EXPECT_EQ(ex.fmt, "flac");
  EXPECT_EQ(ex.bits, 16);
  EXPECT_EQ(ex.tail, 4);
}

// What an export leaves behind when it ends: the flags, the pin, the transport and the graph.
// Nodes nothing reaches are freed by a drain after a graph change, and by every 32nd drain.
size_t settledNodes() {
  for (int i = 0; i < 33; i++) song::ac->Drain();
  return song::ac->NodeCount();
}

struct Before {
  size_t nodes = settledNodes();
  double pin = ui::fixedNow, adv = advanced;
  void same() const {
    EXPECT_EQ(settledNodes(), nodes);
    // Only the driver's own steps of the interface clock after the pump has gone.
    EXPECT_EQ(ui::fixedNow, pin + (advanced - adv));
    EXPECT_FALSE(media::exporting);
    EXPECT_FALSE(audio::exportMute.load());
    EXPECT_FALSE(exporter::ex.pump);
    EXPECT_FALSE(song::isPlaying);
    EXPECT_EQ(song::exportEnd, 0);
    EXPECT_FALSE(exporter::waitsForWork(*song::ac));
  }
};

TEST_F(EngineTest, StartShowsTheRangeAndSetsTheFlags) {
  buildSong({});
  ex.range = "custom";
  ex.from = 7;
  ex.to = 2;
  song::ac->Resume();
  exporter::runExport();
  EXPECT_TRUE(media::exporting);
  EXPECT_TRUE(audio::exportMute.load());
  EXPECT_TRUE(song::isPlaying);
  EXPECT_TRUE(exporter::ex.pump);
  EXPECT_GT(song::exportEnd, 0);
  EXPECT_EQ(ex.status, "rendering bars 3-8");
  EXPECT_EQ(ex.progress, 0);
  EXPECT_EQ(exporter::waitsForWork(*song::ac), exporter::waitSwitchBuilt);
  // A second start while one runs changes nothing.
  auto hook = exporter::ex.pump.target<void (*)()>();
  exporter::runExport();
  EXPECT_EQ(exporter::ex.pump.target<void (*)()>(), hook);
}

TEST_F(EngineTest, PreparingAudioWaitsAndStartsLater) {
  buildSong({});
  std::function<void()> later;
  exporter::hooks.exportWait = [&](std::function<void()> then) {
    later = std::move(then);
    return true;
  };
  exporter::runExport();
  EXPECT_FALSE(exporter::ex.pump);
  ASSERT_TRUE(later);
  exporter::hooks.exportWait = nullptr;
  later();
  EXPECT_TRUE(exporter::ex.pump);
}

// Stop at any moment leaves nothing written and everything as it was.
TEST_F(EngineTest, StopAtAnyMomentLeavesNothing) {
  // Clips without notes: no note makes nodes of its own, so the node count must come back.
  buildSong({});
  for (auto& t : song::tracks) t->slots[0]->notes.clear();
  ex.what = "both";
  ex.range = "custom";
  ex.from = ex.to = 0;
  song::ac->Resume();
  // WAV is encoded after the render; FLAC while it renders, its header written last.
  const std::vector<std::pair<std::string, std::string>> moments = {
      {"wav", "first step"}, {"wav", "encoding"}, {"wav", "writing"},
      {"flac", "first step"}, {"flac", "encoding"}, {"flac", "writing"}};
  for (const auto& [fmt, when] : moments) {
    SCOPED_TRACE(fmt + " " + when);
    ex.fmt = fmt;
    Before before;
    std::atomic<bool> held{false}, go{false};
    if (when == "writing")
      exporter::hooks.wrote = [&](const std::string&, int64_t) {
        held = true;
        while (!go) std::this_thread::yield();
      };
    exporter::runExport();
    ASSERT_TRUE(media::exporting);
    if (when == "first step") {
      exporter::ex.pump();
      ex.cancel = true;
    } else {
      while (exporter::ex.pump) exporter::ex.pump();
      while (media::exporting && !exporter::saving()) {
        ui::fixedNow += 100;
        advanced += 100;
        ui::runTimers();
      }
      ASSERT_TRUE(exporter::saving());
      if (when == "writing") {
        // The writer runs on its own thread, which a busy machine can keep waiting for seconds.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!held && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(held || when != "writing") << "the writer never wrote: " << ex.status;
      ex.cancel = true;
      ui::fixedNow += 100;
      advanced += 100;
      ui::runTimers();  // the poll passes the stop on
      go = true;
    }
    finishExport();
    exporter::hooks.wrote = nullptr;
    EXPECT_EQ(ex.status, "cancelled");
    EXPECT_EQ(ex.progress, 0);
    EXPECT_TRUE(ex.files.empty());
    EXPECT_TRUE(listing(dir).empty());
    before.same();
    ex.cancel = false;
  }
}

TEST_F(EngineTest, FinishedExportLeavesTheGraphAsBefore) {
  buildSong({});
  for (auto& t : song::tracks) t->slots[0]->notes.clear();
  ex.what = "both";
  ex.range = "custom";
  ex.from = ex.to = 0;
  song::ac->Resume();
  Before before;
  exporter::runExport();
  finishExport();
  EXPECT_EQ(ex.status, "saved 4 files");
  EXPECT_EQ(ex.progress, 1);
  before.same();
}

// The capture processors allocate nothing where the graph renders.
TEST_F(EngineTest, CapturesAllocateNothingOnTheAudioSide) {
  buildSong({.convolver = false, .pdc = 0, .channels = 4});
  for (auto& t : song::tracks) t->slots[0]->notes.clear();
  ex.what = "both";
  ex.range = "custom";
  ex.from = 0;
  ex.to = 1;
  song::ac->Resume();
  exporter::runExport();
  // The first quanta after the taps joined replan the graph, which is the engine's own business.
  exporter::ex.pump();
  qvtest::allocNew = 0;
  qvtest::countRendering = true;
  while (exporter::ex.pump) exporter::ex.pump();
  qvtest::countRendering = false;
  EXPECT_EQ(qvtest::allocNew.load(), 0);
  finishExport();
  EXPECT_EQ(ex.status, "saved 5 files");
}

TEST_F(EngineTest, ProgressRisesToOne) {
  buildSong({});
  ex.range = "custom";
  ex.from = ex.to = 0;
  song::ac->Resume();
  exporter::runExport();
  double last = 0;
  bool rose = false;
  while (exporter::ex.pump) {
    exporter::ex.pump();
    EXPECT_GE(ex.progress, last);
    rose = rose || (ex.progress > 0 && ex.progress < 1);
    last = ex.progress;
  }
  finishExport();
  EXPECT_EQ(ex.progress, 1);
  EXPECT_EQ(ex.status, "saved 1 file");
}

// A process killed while it writes leaves neither a file under a final name nor a temporary one.
TEST_F(EngineTest, KilledMidWriteLeavesNoHalfFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = qvtest::forkAlone();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    buildSong({});
    ex.what = "both";
    ex.range = "custom";
    ex.from = 0;
    ex.to = 3;
    exporter::hooks.wrote = [&](const std::string&, int64_t) {
      char c = 1;
      (void)!write(fds[1], &c, 1);
      for (;;) pause();
    };
    song::ac->Resume();
    exporter::runExport();
    finishExport();
    _exit(3);  // never reached: the hook holds the writer
  }
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1) << "the child never wrote";
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_TRUE(listing(dir).empty()) << *listing(dir).begin();
}

}  // namespace

// A capture holds exactly the frames from its start to its end, wherever the context's clock
// stands: the seconds an export computes its start and end in round differently at different
// clock values, and a capture that ends on a quantum's edge must not end a quantum early or late
// there; nor may it run on to the end of the quantum that holds its last frame (the files came
// out up to two quanta longer than the range and the tail).
TEST(Capture, LengthFollowsTheFramesWhereverTheClockIs) {
  const double sr = 48000;
  std::vector<float> l(wa::Quantum, 0.5f), r(wa::Quantum, -0.5f);
  wa::Port p;
  p.ch[0] = l.data(), p.ch[1] = r.data(), p.n = 2;
  const std::vector<wa::Port> in{p};
  for (int64_t g = 0; g < 600; g++) {
    const int64_t grid = g * exporter::StartGrid;
    // Starts half a quantum in and on an edge; ends on an edge or inside a quantum.
    for (auto [lat, len] : {std::pair{64, 120000}, {0, 120000}, {64, 120037}, {0, 120037}}) {
      exporter::recTap tap;
      tap.sr = sr;
      const double start = double(grid) / sr + 0.06;  // as an export sets them
      tap.t0 = start + lat / sr;
      tap.t1 = tap.t0 + len / sr;
      const int64_t from = grid + 2880 + lat, end = from + len;
      const size_t want = size_t(end - from);
      tap.L.reserve(exporter::recTap::reserveFor(tap.t0, tap.t1, sr));
      tap.R.reserve(tap.L.capacity());
      tap.on = true;
      for (int64_t q = grid; !tap.done && q < end + 4 * wa::Quantum; q += wa::Quantum) tap.Process(in, {}, double(q) / sr);
      ASSERT_TRUE(tap.done) << "at frame " << grid;
      ASSERT_EQ(tap.L.size(), want) << "at frame " << grid << ", " << lat << " frames in";
      EXPECT_EQ(tap.lost, 0);
    }
  }
}
