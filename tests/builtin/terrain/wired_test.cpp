// The wave-terrain synth in the running program: the demo song's "orbit" channel plays it, and
// its stem through the export engine's taps sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "builtin/terrain/terrain.h"
#include "export/export.h"
#include "export/kinds.h"
#include "shell/boot.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

struct Booted : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  int channel(const std::string& name) {
    for (size_t i = 0; i < tracks.size(); i++)
      if (tracks[i]->name == name) return int(i);
    return -1;
  }
  std::vector<float> stem(int ch, int a, int b) {
    exporter::ex = {};
    exporter::ex.what = "stems";
    exporter::ex.range = "custom";
    exporter::ex.from = a, exporter::ex.to = b;
    exporter::ex.tail = 0.5;
    std::map<int64_t, bool> pick;
    for (auto& t : tracks) pick[t->id] = t == tracks[size_t(ch)];
    exporter::ex.chans = pick;
    auto targets = xkinds::renderOffline();
    for (auto& t : targets)
      if (t.name.find(tracks[size_t(ch)]->name) != std::string::npos) return t.tap->L;
    return {};
  }
};

double dbfs(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return x.empty() ? -400 : 10 * std::log10(s / double(x.size()) + 1e-40);
}

TEST_F(Booted, TheDemosOrbitChannelSounds) {
  int k = channel("orbit");
  ASSERT_GE(k, 0);
  ASSERT_TRUE(tracks[size_t(k)]->inst);
  auto d = terrain::xl3Of(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d) << "the channel plays the real device";
  EXPECT_EQ(d->ui.size, 0.5);
  EXPECT_EQ(d->ui.shape, 0.25);
  auto s = stem(k, 24, 40);
  ASSERT_FALSE(s.empty());
  EXPECT_GT(dbfs(s), -45);
  double peak = 0;
  for (float v : s) peak = std::max(peak, double(std::fabs(v)));
  EXPECT_LT(peak, 1.0);
}

}  // namespace
