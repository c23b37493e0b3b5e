// The modulation effects in the running program: added to a channel from the picker's "motion"
// section through the effect bar's add button, heard through the export's taps, back from a saved
// project with the same settings, and removed without leaving nodes or timers behind.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "builtin/motion/motion.h"
#include "chan/chan.h"
#include "devices/pickers.h"
#include "export/export.h"
#include "export/kinds.h"
#include "shell/demo_boot.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/timers.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

TEST_F(Booted, EachMotionEffectIsPickedHeardSavedAndRemoved) {
  const char* codes[] = {"xc-3", "xr-1", "xf-1", "xf-6"};
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    auto t = track("aurora");
    ASSERT_TRUE(t && t->inst) << "the demo's aurora channel plays an instrument";
    auto d = addFromPicker(*t, code, "motion");
    ASSERT_TRUE(d && d->inst);
    EXPECT_EQ(d->code, code);
    d->inst->setParams(objOf(R"({"mix":0.9,"depth":1})"));
    auto wet = stem(t, 2, 3, 0.2);
    d->inst->setParams(objOf(R"({"bypass":true})"));
    auto dry = stem(t, 2, 3, 0.2);
    ASSERT_EQ(wet.size(), dry.size());
    ASSERT_FALSE(wet.empty());
    EXPECT_GT(rms(wet), 1e-3) << "not silent";
    EXPECT_GT(maxDiff(wet, dry), 1e-3) << "the effect changes the sound";
    d->inst->setParams(objOf(R"({"bypass":false,"rate":0.61})"));

    // Saved and reopened, the effect comes back with the same settings; added and removed a
    // hundred times, it leaves nothing behind.
    t = reopened("aurora", code, "motion.quorvane");
    ASSERT_TRUE(t);
    addedAndRemovedLeaveNothing(*t, code);
  }
}

}  // namespace

TEST_F(Booted, TheDemosRiserSoundsThroughItsFlanger) {
  auto t = track("riser");
  ASSERT_TRUE(t);
  devices::DeviceP fl;
  for (auto& d : t->fx)
    if (d->code == "xf-1") fl = d;
  ASSERT_TRUE(fl && fl->inst) << "the flanger is made from the demo's settings";
  auto d = motion::xf1Of(*fl->inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->delay, 0.4);
  EXPECT_EQ(d->ps[1].V, 0.9);
  auto with = stem(t, 22, 24, 0.2);
  fl->inst->setParams(objOf(R"({"bypass":true})"));
  auto without = stem(t, 22, 24, 0.2);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_FALSE(with.empty());
  EXPECT_GT(dbfs(with), -40);
  EXPECT_GT(dbfs(without), -40);
  EXPECT_GT(maxDiff(with, without), 1e-3);
  // The demo's other flangers sit on their channels too.
  for (const char* name : {"perc", "flock", "pad"}) {
    auto c = track(name);
    ASSERT_TRUE(c) << name;
    bool has = false;
    for (auto& x : c->fx) has = has || (x->code == "xf-1" && x->inst);
    EXPECT_TRUE(has) << name;
  }
}
