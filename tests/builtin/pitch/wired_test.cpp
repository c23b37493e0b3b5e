// The pitch effects in the running program: added to a channel from the picker's "pitch" section
// through the effect bar's add button, heard through the export's taps, back from a saved project
// with the same settings, removed without leaving nodes or timers behind, and on the demo song's
// channels.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "audio/mixer.h"
#include "builtin/pitch/pitch.h"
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

TEST_F(Booted, TheTunerIsPickedPassesTheSoundIsSavedAndRemoved) {
  auto t = track("aurora");
  ASSERT_TRUE(t && t->inst) << "the demo's aurora channel plays an instrument";
  auto d = addFromPicker(*t, "xt-53", "pitch");
  ASSERT_TRUE(d && d->inst);
  EXPECT_EQ(d->code, "xt-53");
  // Each render starts fresh, as an export does: the channel's dust then crackles the same way
  // both times, and the renders differ by the tuner alone.
  exporter::freshStart(*song::ac);
  auto through = stem(t, 2, 3, 0.2);
  d->inst->setParams(objOf(R"({"bypass":true})"));
  exporter::freshStart(*song::ac);
  auto dry = stem(t, 2, 3, 0.2);
  ASSERT_FALSE(through.empty());
  ASSERT_EQ(through.size(), dry.size());
  EXPECT_GT(rms(through), 1e-3) << "not silent";
  // The level stays.
  EXPECT_NEAR(20 * std::log10(rms(through) / rms(dry)), 0, 1.5);
  d->inst->setParams(objOf(R"({"bypass":false,"state":"{\"View\":0,\"Mute\":true}"})"));
  EXPECT_EQ(rms(stem(t, 2, 3, 0.2)), 0) << "muted, the channel is silent";
  d->inst->setParams(objOf(R"({"a":0.6,"edo":0.75,"state":"{\"View\":1,\"Mute\":false}"})"));

  t = reopened("aurora", "xt-53", "pitch.quorvane");
  ASSERT_TRUE(t);
  addedAndRemovedLeaveNothing(*t, "xt-53");
}

TEST_F(Booted, TheDemosLeadSoundsTheSameThroughItsTuner) {
  auto t = track("lead");
  ASSERT_TRUE(t);
  devices::DeviceP tu;
  for (auto& d : t->fx)
    if (d->code == "xt-53") tu = d;
  ASSERT_TRUE(tu && tu->inst) << "the tuner is made from the demo's settings";
  auto d = pitch::xt53Of(*tu->inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ps[2].V, 0.3);
  // The hook plays from bar 60 of the arrangement.
  // The lead's synth starts its notes at free phases, so no two renders match to the bit; the
  // tuner's own pass-through is compared bit for bit in the tuner's tests. Here: the same level
  // through it as without it.
  auto with = stem(t, 62, 64, 0.2);
  ASSERT_GT(rms(with), 1e-3) << "the lead is heard";
  tu->inst->setParams(objOf(R"({"bypass":true})"));
  auto without = stem(t, 62, 64, 0.2);
  ASSERT_EQ(with.size(), without.size());
  EXPECT_NEAR(20 * std::log10(rms(with) / rms(without)), 0, 1.5) << "the tuner leaves the lead's level as it is";
}

TEST_F(Booted, TheDemosVoxRetunesToFMinorAndItsDelayIsCompensated) {
  auto t = track("vox");
  ASSERT_TRUE(t);
  devices::DeviceP rt;
  for (auto& d : t->fx)
    if (d->code == "xk-7") rt = d;
  ASSERT_TRUE(rt && rt->inst) << "the retune is made from the demo's settings";
  auto d = pitch::xk7Of(*rt->inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->fr->vals[0]->S, "key f");
  EXPECT_EQ(d->fr->vals[3]->S, "speed 0ms");
  EXPECT_EQ(d->rec.Scale, 1);
  EXPECT_EQ(d->rec.St, pitch::scaleMask(12, 1)) << "f minor, from the scale";
  EXPECT_EQ(d->sent.key, 5);

  // The channel's compensation follows the retune's delay within the 100 ms look.
  ASSERT_TRUE(t->pdc);
  ui::fixedNow = ui::now();
  ui::fixedNow += 150;
  pageFrames(g, in, 2);
  const int before = t->pdc->lat;
  EXPECT_GE(before, 1884);
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, d->fr->extra[0], false);
  EXPECT_TRUE(d->rec.Low);
  ui::fixedNow += 110;
  pageFrames(g, in, 2);
  EXPECT_EQ(t->pdc->lat, before - (1884 - 958));
}

}  // namespace
