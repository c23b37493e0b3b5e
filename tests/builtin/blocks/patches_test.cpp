// The block synth's factory patches: each rack text reads back byte for byte and passes its own
// graph build unchanged, none repeats a built-in sound, and each auditions below full scale yet
// clearly above silence.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/patches.h"
#include "rig.h"
#include "ui/timers.h"
#include "wa/wa.h"

using namespace blockrig;

namespace {

// Renders one patch offline and returns the left channel. 96000 frames at 48000 give two seconds:
// notes 48, 53, 58 and 63 start at 0.05, 0.30, 0.55 and 0.80 s, then 60 and 64 sound together from
// 1.1 s. The instrument is created between Begin and End, and its settings go in before the first
// note.
std::vector<float> audition(const base::Obj& settings) {
  auto ac = wa::NewOffline(2, 96000, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.bpm = [] { return 120.0; };
  ac->Begin(&h);
  auto in = xw24Create(h);
  ac->End();
  in->setParams(settings);
  for (int i = 0; i < 4; i++) in->trigger(48 + 5 * i, 0.8, 0.05 + 0.25 * i, 0.4);
  in->trigger(60, 0.8, 1.1, 0.5);
  in->trigger(64, 0.8, 1.1, 0.5);
  auto b = ac->StartRendering();
  // The intervals listed in the local host are cleared here, before that host goes out of scope.
  for (auto id : h.timers) ui::clearInterval(id);
  return b->Ch[0];
}

TEST(FactoryPatches, EveryRackReadsBackAndSounds) {
  const std::string* text = devices::embeddedPatches("vo-24");
  ASSERT_TRUE(text) << "assets/patches/vo-24.json is built in";
  auto ps = devices::parseFactory(*text);
  ASSERT_EQ(ps.size(), 46u);
  std::set<std::string> types, sounds;
  for (auto& s : xwSounds) {
    xwRack r;
    sounds.insert(xwRackText(s.make(r)));
  }
  // Empty settings give the baseline that each patch is compared with further down.
  auto init = audition(base::Obj{});
  for (auto& p : ps) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(p.params->kv.size(), 1u);
    auto [t, ok] = p.params->Str("state");
    ASSERT_TRUE(ok);
    auto st = xwReadRack(t);
    ASSERT_TRUE(st);
    xwRack r;
    r.st = *st;
    r.repairRack();
    EXPECT_EQ(r.stateText(), t) << "reads back byte for byte";
    r.sendGraph();
    EXPECT_EQ(r.stateText(), t) << "its graph build prunes nothing";
    EXPECT_FALSE(sounds.count(t)) << "not a built-in sound";
    for (auto& b : r.allBlocks()) types.insert(b->T);
    auto a = audition(*p.params);
    ASSERT_TRUE(finite(a));
    EXPECT_LT(peak(a), 1.0);
    // -45 dB is an rms of about 0.0056; the tiny addend keeps the logarithm finite for a silent
    // render.
    EXPECT_GT(20 * std::log10(rms(a) + 1e-30), -45);
    double d = 0;
    for (size_t i = 0; i < a.size(); i++) d = std::max(d, double(std::fabs(a[i] - init[i])));
    EXPECT_GT(d, 1e-3) << "differs from init";
  }
  EXPECT_EQ(types.size(), 24u) << "every block type is used";
}

}  // namespace
