// The drum synth in the running program: the demo song's "drums" and "perc" channels play it, and
// their stems through the export engine's taps sound; the step strip of a booted channel writes
// the clip the grid shows.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/drums/drum_panel.h"
#include "builtin/drums/drums.h"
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
  // The stem of one channel over bars [a, b] through the export's taps.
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
double peakOf(const std::vector<float>& x) {
  double p = 0;
  for (float v : x) p = std::max(p, double(std::fabs(v)));
  return p;
}

TEST_F(Booted, TheDemosDrumChannelsSound) {
  int dr = channel("drums"), pc = channel("perc");
  ASSERT_GE(dr, 0);
  ASSERT_GE(pc, 0);
  for (int c : {dr, pc}) {
    ASSERT_TRUE(tracks[size_t(c)]->inst) << "di-8 is registered";
    auto d = drums::devOf(*tracks[size_t(c)]->inst);
    ASSERT_TRUE(d);
    ASSERT_TRUE(tracks[size_t(c)]->inst->notes);
    EXPECT_EQ(tracks[size_t(c)]->inst->notes->names.size(), 8u) << "a drum-grid channel";
  }
  auto half = stem(dr, 24, 25);  // "half"
  ASSERT_FALSE(half.empty());
  EXPECT_GT(dbfs(half), -40);
  EXPECT_LT(peakOf(half), 1.0);
  auto toms = stem(pc, 41, 42);  // "toms"
  ASSERT_FALSE(toms.empty());
  EXPECT_GT(dbfs(toms), -40);
  EXPECT_LT(peakOf(toms), 1.0);
}

TEST_F(Booted, StepsPressedOnTheStripWriteTheClip) {
  int dr = channel("drums");
  ASSERT_GE(dr, 0);
  auto d = drums::devOf(*tracks[size_t(dr)]->inst);
  ASSERT_TRUE(d && d->panel);
  song::ClipP c = d->host.clip ? d->host.clip() : nullptr;
  ASSERT_TRUE(c) << "the channel's current clip";
  auto& p = *d->panel;
  drums::stripUpdate(p, *d);
  int edits = 0;
  size_t before = c->notes.size();
  // a step of the cow row, empty in the demo: on, then off again
  drums::setStep(p, *d, 7, 5, true);
  ASSERT_EQ(c->notes.size(), before + 1);
  EXPECT_EQ(c->notes.back().n, 7);
  EXPECT_EQ(c->notes.back().t, 1.25);
  EXPECT_EQ(c->notes.back().d, 0.25);
  drums::setStep(p, *d, 7, 5, false);
  EXPECT_EQ(c->notes.size(), before);
  (void)edits;
}

}  // namespace
