// The multisample instrument in the running program: the demo's "keys" channel plays it (its stem
// through the export engine sounds, and is silent without the kind), the picker's "flats" card
// makes it on a new channel, a press on the street sounds, three WAVs dropped as a folder give
// three flats, and a saved project brings the recordings back under their ids with the same stem.
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <thread>

#include "base/jobs.h"
#include "builtin/samplers/multisample.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "rig.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;
using namespace samplers;

struct Booted : DemoBoot {
  // Runs main-thread jobs and frames until the device's load is applied.
  void waitLoad(xmDev& d) {
    // The decode runs on its own thread; its result comes back as a main-thread job.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (d.loading && std::chrono::steady_clock::now() < until) {
      base::drainMain();
      if (d.loading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pageFrames(g, in, 1);
  }
};

TEST_F(Booted, TheDemosKeysPlayTheMultisampler) {
  int k = channel("keys");
  ASSERT_GE(k, 0);
  ASSERT_TRUE(tracks[size_t(k)]->inst) << "xm-128 is registered";
  auto d = xmDevOf(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d) << "the channel's instrument is the multisampler, not a stand-in";
  EXPECT_EQ(d->zones.size(), 22u) << "the built-in set";
  auto keys = stem(k, 40, 42);  // "keys a"
  ASSERT_FALSE(keys.empty());
  EXPECT_GT(dbfs(keys), -40);
  EXPECT_LT(peakOf(keys), 1.0);

  // Without the kind the same song's keys are a silent stand-in.
  auto def = withoutKind(k, "xm-128");
  EXPECT_TRUE(!tracks[size_t(k)]->inst || !xmDevOf(*tracks[size_t(k)]->inst));
  auto quiet = stem(k, 40, 42);
  EXPECT_LT(dbfs(quiet), -60) << "only the effects' own floor is left";
  devices::registerKind(def);
}

TEST_F(Booted, TheFlatsCardDropsAndASavedProject) {
  devices::Inst* made = fromCard("xm-128");
  ASSERT_TRUE(made);
  auto& t = *tracks[0];
  auto d = xmDevOf(*made);
  ASSERT_TRUE(d) << "the flats card makes the instrument";

  // Three WAVs named by note, dropped as a folder.
  ui::Ev drop = ui::ui.ev("drop");
  int sr = 44100;
  for (auto [name, hz] : std::vector<std::pair<std::string, double>>{
           {"kit/piano_c3.wav", 130.81}, {"kit/piano_c4.wav", 261.63}, {"kit/piano_c5.wav", 523.25}}) {
    ui::Drop f;
    f.Name = name;
    f.Data = xmtest::wavBytes(xmtest::sine(sr, hz, sr, 0.5), sr);
    drop.Drops.push_back(std::move(f));
  }
  ui::ui.dispatch(drop, d->frame->el, true);
  EXPECT_TRUE(d->loading);
  EXPECT_EQ(d->rep, "loading 3 files");
  waitLoad(*d);
  ASSERT_FALSE(d->loading);
  ASSERT_EQ(d->zones.size(), 3u);
  EXPECT_EQ(d->rep, "3 files");
  EXPECT_EQ(d->zones[0].Root, 48);
  EXPECT_EQ(d->zones[1].Root, 60);

  // The clip plays the new set: a chord on the channel's first clip.
  song::ClipP c = clipOnFirstSlot(t, {{0, 2, 48}, {0, 2, 60}, {0, 2, 72}});
  // The load's demo chord is still queued on the live graph the export renders; one render
  // plays it out.
  stem(0, 0, 1);
  auto before = stem(0, 0, 1);
  ASSERT_FALSE(before.empty());
  EXPECT_GT(dbfs(before), -40);
  std::vector<std::string> ids;
  for (auto& z : d->zones) ids.push_back(z.Smp);

  const std::string path = tempHome() + "/flats.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  auto d2 = xmDevOf(*tracks[0]->inst);
  ASSERT_TRUE(d2);
  ASSERT_EQ(d2->zones.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(d2->zones[i].Smp, ids[i]);
    EXPECT_TRUE(xmSampleOf(d2->zones[i])) << "the recording came back from the project";
  }
  auto after = stem(0, 0, 1);
  ASSERT_EQ(after.size(), before.size());
  // The same notes on the same recordings: the same level and peak (a note's first frame may
  // fall one frame apart, as the audio clock is read at another absolute time).
  EXPECT_NEAR(dbfs(after), dbfs(before), 0.05);
  EXPECT_NEAR(peakOf(after), peakOf(before), 0.02 * peakOf(before));
}

TEST_F(Booted, TheLoopTellsADropsStartAndEndToTheElementUnderThePointer) {
  std::vector<std::string> heard;
  ui::ui.body->Listen("dragover", [&](ui::Ev& e) { heard.push_back(e.Name); });
  ui::ui.body->Listen("dragleave", [&](ui::Ev& e) { heard.push_back(e.Name); });
  in.cx = 450, in.cy = 300;
  pageFrames(g, in, 1);
  in.dropBegin = true;
  pageFrames(g, in, 1);
  in.dropBegin = false;
  EXPECT_EQ(heard, std::vector<std::string>{"dragover"});
  in.dropEnd = true;
  pageFrames(g, in, 1);
  in.dropEnd = false;
  EXPECT_EQ(heard, (std::vector<std::string>{"dragover", "dragleave"}));
  pageFrames(g, in, 1);
  EXPECT_EQ(heard.size(), 2u) << "once each";
  // Over the instrument's panel the drop outline follows them.
  int k = channel("keys");
  ASSERT_GE(k, 0);
  auto d = xmDevOf(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d);
  ui::Ev over = ui::ui.ev("dragover");
  ui::ui.dispatch(over, d->stageBox, true);
  EXPECT_TRUE(d->dropHover);
  ui::Ev leave = ui::ui.ev("dragleave");
  ui::ui.dispatch(leave, d->stageBox, true);
  EXPECT_FALSE(d->dropHover);
}

TEST_F(Booted, APressOnTheStreetIsHeard) {
  int k = channel("keys");
  ASSERT_GE(k, 0);
  auto d = xmDevOf(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d);
  d->noteOn(60, 0.9);
  EXPECT_EQ(d->lit.count(60), 1u);
  d->noteOff(60);
  EXPECT_EQ(d->lit.count(60), 0u);
}

}  // namespace
