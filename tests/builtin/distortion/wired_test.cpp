// The distortion effects in the running program: added to a channel from the picker's "color"
// section through the effect bar's add button, heard through the export's taps, back from a saved
// project with the same settings, and removed without leaving nodes or timers behind; the demo's
// sub channel through its fattener and its phone button.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "audio/mixer.h"
#include "builtin/distortion/distortion.h"
#include "chan/chan.h"
#include "devices/keys.h"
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

TEST_F(Booted, TheFattenerIsPickedHeardSavedAndRemoved) {
  auto t = track("sub");
  ASSERT_TRUE(t && t->inst) << "the demo's sub channel plays an instrument";
  // The sub plays from bar 24 on.
  auto d = addFromPicker(*t, "xg-1", "color");
  ASSERT_TRUE(d && d->inst);
  EXPECT_EQ(d->code, "xg-1");
  d->inst->setParams(objOf(R"({"fat":0.9,"color":0.7,"notes":1})"));
  auto wet = stem(t, 24, 25, 0.2);
  d->inst->setParams(objOf(R"({"bypass":true})"));
  auto dry = stem(t, 24, 25, 0.2);
  ASSERT_EQ(wet.size(), dry.size());
  ASSERT_FALSE(wet.empty());
  EXPECT_GT(rms(wet), 1e-3) << "not silent";
  EXPECT_GT(maxDiff(wet, dry), 1e-3) << "the effect changes the sound";
  d->inst->setParams(objOf(R"({"bypass":false,"duck":0.3})"));

  // Saved and reopened, the effect comes back with the same settings; added and removed a
  // hundred times, it leaves nothing behind.
  t = reopened("sub", "xg-1", "distortion.quorvane");
  ASSERT_TRUE(t);
  addedAndRemovedLeaveNothing(*t, "xg-1");
}

}  // namespace

TEST_F(Booted, TheDemosSubSoundsThroughItsFattener) {
  auto t = track("sub");
  ASSERT_TRUE(t);
  devices::DeviceP fg;
  for (auto& d : t->fx)
    if (d->code == "xg-1") fg = d;
  ASSERT_TRUE(fg && fg->inst) << "the fattener is made from the demo's settings";
  EXPECT_TRUE(fg->absent.empty()) << fg->absent;
  auto d = distortion::xg1Of(*fg->inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ps[0].V, 0.45);
  EXPECT_EQ(d->ps[1].V, 0.3);
  // The sub's "fat" lane names a key of the device.
  bool key = false;
  for (auto& k : devices::autoKeys(*fg)) key = key || k == "fat";
  EXPECT_TRUE(key) << "fat is automatable";
  auto with = stem(t, 24, 26, 0.2);
  fg->inst->setParams(objOf(R"({"bypass":true})"));
  auto without = stem(t, 24, 26, 0.2);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_FALSE(with.empty());
  EXPECT_GT(dbfs(with), -50);
  EXPECT_GT(dbfs(without), -50);
  EXPECT_GT(maxDiff(with, without), 1e-3);

  fg->inst->setParams(objOf(R"({"bypass":false})"));

  // The phone button flips the master bus's check and lights with it, bypassed or not.
  const bool was = audio::phoneOn;
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, d->phoneB, false);
  EXPECT_EQ(audio::phoneOn, !was);
  fg->inst->draw();
  EXPECT_EQ(d->phoneB->On, audio::phoneOn);
  audio::phoneSet(was);
  fg->inst->draw();
  EXPECT_EQ(d->phoneB->On, was);
  EXPECT_FALSE(d->bypass);
}
