// The booted demo's exported mix lines up with its stems: the master bus's look-ahead delays the
// mix, and the mix file must still start on the stems' first frame and keep its whole tail; every
// file is as long as the range and the tail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boot.h"
#include "export/export.h"
#include "export_run.h"
#include "media/export.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

namespace fs = std::filesystem;

struct MixStems : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    ASSERT_GE(song::tracks.size(), 10u) << "the demo song is open";
    std::string t = (fs::temp_directory_path() / "qv-mixstems-XXXXXX").string();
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
  // One export through the page's pump: the left channel of every file it wrote, by name.
  std::map<std::string, std::vector<double>> exportOnce(const std::string& what, int from, int to, double tail) {
    exporter::ex.what = what;
    exporter::ex.range = "custom";
    exporter::ex.from = from, exporter::ex.to = to;
    exporter::ex.fmt = "wav";
    exporter::ex.bits = 24;
    exporter::ex.tail = tail;
    exporter::ex.chans.reset();
    exporter::runExport();
    EXPECT_TRUE(media::exporting);
    for (int i = 0; i < 20000 && media::exporting; i++) {
      if (exporter::ex.pump) {
        shell::wake();
        plat::headless::step(g, in);
      } else {
        pageFrames(g, in, 1);
      }
    }
    EXPECT_FALSE(media::exporting);
    std::map<std::string, std::vector<double>> out;
    for (auto& f : exporter::ex.files) {
      double rate = 0;
      out[f.name] = qvtest::wavLeft(dir + "/" + f.name, rate);
      EXPECT_EQ(rate, song::ac->SampleRate) << f.name;
      fs::remove(dir + "/" + f.name);
    }
    return out;
  }
};

bool isMix(const std::string& name) { return name == exporter::fileNameOf(exporter::fileBase() + " mix", "wav"); }

// How far the mix is from the best multiple of the stems' sum at a lag of `lag` frames (the mix
// read `lag` frames later), in dB below the mix.
double residualDb(const std::vector<double>& mix, const std::vector<double>& sum, int lag) {
  double ms = 0, ss = 0;
  const size_t n = std::min(mix.size(), sum.size());
  for (size_t i = 0; i + size_t(std::max(lag, 0)) < n; i++) {
    ms += mix[i + size_t(lag)] * sum[i];
    ss += sum[i] * sum[i];
  }
  const double k = ss > 0 ? ms / ss : 0;
  double e = 0, m = 0;
  for (size_t i = 0; i + size_t(std::max(lag, 0)) < n; i++) {
    const double d = mix[i + size_t(lag)] - k * sum[i];
    e += d * d;
    m += mix[i + size_t(lag)] * mix[i + size_t(lag)];
  }
  return m > 0 ? 10 * std::log10(std::max(e, 1e-300) / m) : 0;
}

// The demo's first bars (quiet enough that the bus compressor holds one gain: the mix is then a
// plain multiple of the stems) from the song's start and from mid-song, exported as "mix + stems"
// and as a mix alone beside the stems alone.
TEST_F(MixStems, TheMixStartsWithTheStemsAndEveryFileHasTheRangesLength) {
  struct Case {
    const char* name;
    int from, to;
    bool apart;  // the mix and the stems from two exports
  } cases[] = {{"from the start", 0, 1, false}, {"mid-song", 2, 3, false}, {"mix alone", 0, 1, true}};
  const double tail = 0.5;
  const double sr = song::ac->SampleRate;
  ASSERT_GT(song::masterLat(), 0) << "the master bus delays the mix";
  for (const Case& c : cases) {
    std::map<std::string, std::vector<double>> files = exportOnce(c.apart ? "mix" : "both", c.from, c.to, tail);
    if (c.apart) {
      ASSERT_EQ(files.size(), 1u) << c.name;
      files.merge(exportOnce("stems", c.from, c.to, tail));
    }
    ASSERT_EQ(files.size(), song::tracks.size() + 1) << c.name << ": " << exporter::ex.status;
    const auto want = size_t(std::llround((song::songSecs(c.from, c.to) + tail) * sr));
    std::vector<double> mix, sum(want, 0.0);
    for (auto& [name, left] : files) {
      EXPECT_EQ(left.size(), want) << c.name << ": " << name;
      if (isMix(name)) {
        mix = left;
        continue;
      }
      for (size_t i = 0; i < std::min(want, left.size()); i++) sum[i] += left[i];
    }
    ASSERT_FALSE(mix.empty()) << c.name;
    double loud = 0;
    for (double v : mix) loud = std::max(loud, std::fabs(v));
    ASSERT_GT(loud, 0.01) << c.name << ": the mix sounds";
    // Sample-aligned over the whole file, its head and its tail: 24-bit rounding of fourteen
    // files leaves far less than this.
    EXPECT_LT(residualDb(mix, sum, 0), -70) << c.name << "; " << song::masterLat() << " frames later: "
                                            << residualDb(mix, sum, song::masterLat()) << " dB";
  }
}

}  // namespace
