// Exports repeat: the booted demo exported twice, and once more after playing live, writes the
// same bytes every time, the mix and every stem.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "boot.h"
#include "export/export.h"
#include "media/export.h"
#include "mod/mod.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Where two files of 24-bit stereo frames part: the frame and how far, in steps of the last bit.
std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) i++;
  if (i == a.size()) return "";
  size_t frames = 0, worst = 0;
  const size_t head = 44;
  for (size_t k = head; k + 2 < a.size(); k += 3) {
    auto s = [](const std::vector<uint8_t>& x, size_t at) {
      int32_t v = int32_t(uint32_t(x[at]) << 8 | uint32_t(x[at + 1]) << 16 | uint32_t(x[at + 2]) << 24) >> 8;
      return v;
    };
    int32_t d = std::abs(s(a, k) - s(b, k));
    if (d) frames++;
    worst = std::max(worst, size_t(d));
  }
  return "from frame " + std::to_string(i < head ? 0 : (i - head) / 6) + ", " + std::to_string(frames) +
         " samples differ, by up to " + std::to_string(worst);
}

struct Repeat : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir;
  int from = 24, to = 25;  // the bars exported, 0-based
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    ASSERT_GE(song::tracks.size(), 10u) << "the demo song is open";
    std::string t = (fs::temp_directory_path() / "qv-repeat-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    exporter::hooks.folder = [this] { return dir; };
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    exporter::hooks.folder = nullptr;
    song::releaseClaim();
    plat::headless::stop();
    ui::fixedNow = -1;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // One export of two bars where every part of the demo plays, through the page's pump; the
  // files it wrote by name, each moved out of the folder so the next export takes the same names.
  // Frames of the page with its output running, as it runs before and between exports (768
  // frames of sound each).
  void idle(int frames) {
    std::vector<float> buf(2 * 768);
    for (int i = 0; i < frames; i++) {
      pageFrames(g, in, 1);
      audio::outRender(buf.data(), buf.size());
    }
  }
  std::map<std::string, std::vector<uint8_t>> exportOnce() {
    exporter::ex.what = "both";
    exporter::ex.range = "custom";
    exporter::ex.from = from, exporter::ex.to = to;
    exporter::ex.fmt = "wav";
    exporter::ex.bits = 24;
    exporter::ex.tail = 0.5;
    exporter::ex.chans.reset();
    exporter::runExport();
    EXPECT_TRUE(media::exporting);
    exportFrames(g, in, 20000);
    EXPECT_FALSE(media::exporting);
    std::map<std::string, std::vector<uint8_t>> out;
    for (auto& f : exporter::ex.files) {
      out[f.name] = readAll(dir + "/" + f.name);
      fs::remove(dir + "/" + f.name);
    }
    EXPECT_EQ(out.size(), song::tracks.size() + 1) << exporter::ex.status;
    return out;
  }
  static void same(const std::map<std::string, std::vector<uint8_t>>& a,
                   const std::map<std::string, std::vector<uint8_t>>& b, const std::string& when) {
    ASSERT_EQ(a.size(), b.size()) << when;
    for (auto& [name, bytes] : a) {
      auto it = b.find(name);
      ASSERT_NE(it, b.end()) << name << " " << when;
      // The mix too, from its first frame: the bus compressor starts fresh with the captures.
      EXPECT_TRUE(bytes == it->second) << name << " " << when << ": " << firstDifference(bytes, it->second);
    }
  }
};

TEST_F(Repeat, TheDemoExportsTheSameBytesTwiceAndAfterPlayingLive) {
  idle(20);
  const auto first = exportOnce();
  pageFrames(g, in, 5);
  const auto second = exportOnce();
  same(first, second, "exported again");

  // A few seconds of live playback elsewhere in the song, rendered as the output renders it, and
  // stopped while the reverbs, delays and held notes still ring.
  song::play(40, true);
  idle(200);
  song::stop();
  pageFrames(g, in, 2);
  const auto third = exportOnce();
  same(first, third, "exported after playing live");
}

// The song's times are seconds on the context's clock, which runs from the program's start: the
// same export must round them the same way however long the program has been open (there an
// LFO's sync to the song and what it moved had parted in their last bits, a step of the 24-bit
// output from some second on). The clock is moved on as a long session moves it, and the export
// made at the start is made again.
TEST_F(Repeat, TheDemoExportsTheSameBytesHoweverLongTheProgramHasRun) {
  idle(20);
  const auto first = exportOnce();
  const double sr = song::ac->SampleRate;
  struct Open {
    const char* name;
    double secs;  // where the clock stands, as after that long a session
  };
  for (const Open& o : {Open{"open for an hour", 3600 + 0.3141}, Open{"open for nine minutes", 547.77},
                        Open{"open for two days", 2 * 86400 + 17.9}}) {
    {
      std::lock_guard<std::mutex> hold(audio::outLock);
      song::ac->Rebase(std::llround(o.secs * sr));
    }
    idle(5);
    same(first, exportOnce(), o.name);
  }
}

// The demo's tempo moves from bar 101 on, and the devices that follow it (the echo on "perc", the
// stereo delay on "vox") must take it on the same rendered samples in every export: their watch
// of the tempo is due on the end of a run of quanta every 1.6 s, and had fired a run apart from
// one export to the next. And the pad's filter must start from the same cutoff: its LFO ran free
// while the song stood, and what it made of the first bar came from where the last export had
// left it.
TEST_F(Repeat, TheDemoExportsTheSameBytesOverItsTempoChange) {
  from = 99, to = 101;
  idle(20);
  const auto first = exportOnce();
  pageFrames(g, in, 5);
  same(first, exportOnce(), "exported again");
}

// An LFO runs free while the song stands, so where its wave is when an export starts depends on
// how long the program idled. What the devices settle with at the first bar must not: the pad's
// LFO, synced to the song, gives the same value to its filter's cutoff however long the output
// idled before (the filter held that value through the first quanta, into its state and the
// reverb's tail).
TEST_F(Repeat, TheModulatorsSettleTheSameHoweverLongTheyRanFree) {
  from = to = 99;
  song::TrackP pad;
  for (auto& t : song::tracks)
    if (t->name == "pad") pad = t;
  ASSERT_TRUE(pad);
  const mod::modSrc* lfo = nullptr;
  for (auto& d : pad->fx)
    if (d->code == "xl-6")
      for (auto& src : mod::modSourcesOf(d->inst.get())) lfo = src.get();
  ASSERT_TRUE(lfo) << "the pad's LFO";
  std::vector<double> vals;
  for (int frames : {5, 61, 233}) {
    idle(frames);
    exporter::ex.what = "mix";
    exporter::ex.range = "custom";
    exporter::ex.from = from, exporter::ex.to = to;
    exporter::runExport();
    ASSERT_TRUE(media::exporting);
    vals.push_back(lfo->val);
    exporter::ex.cancel = true;
    exportFrames(g, in, 20000);
    ASSERT_FALSE(media::exporting);
    pageFrames(g, in, 2);
  }
  EXPECT_EQ(vals[0], vals[1]);
  EXPECT_EQ(vals[0], vals[2]);
}

}  // namespace
