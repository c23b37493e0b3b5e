// The FM synth in the running program: the demo song's "stabs" and "lead" channels play it, and their stems through the export engine's taps sound.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "builtin/fm/fm.h"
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

TEST_F(Booted, TheDemosFmChannelsSound) {
  struct {
    const char* name;
    int from, to;
  } chans[] = {{"stabs", 12, 14}, {"lead", 60, 62}};
  for (auto& c : chans) {
    int k = channel(c.name);
    ASSERT_GE(k, 0) << c.name;
    ASSERT_TRUE(tracks[size_t(k)]->inst) << c.name;
    ASSERT_TRUE(fm::xhOf(*tracks[size_t(k)]->inst)) << c.name << " plays the real device";
    auto s = stem(k, c.from, c.to);
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_GT(dbfs(s), -40) << c.name;
    double peak = 0;
    for (float v : s) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_LT(peak, 1.0) << c.name;
  }
}

}  // namespace
