// The drum synth in the running program: the demo song's "drums" and "perc" channels play it, and
// their stems through the export engine's taps sound; the step strip of a booted channel writes
// the clip the grid shows.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/drums/drum_panel.h"
#include "builtin/drums/drums.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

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
