// The keyboard instruments in the running program: the demo's "pad" channel plays "ro-6" (its
// stem through the export engine sounds, and is silent without the kind), the picker's "pads"
// card makes it on a new channel whose clip is heard, and a saved project brings its settings
// back byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/keyboards/keyboards.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "export/export.h"
#include "export/kinds.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;
using namespace keyboards;

using Booted = DemoBoot;

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

TEST_F(Booted, TheDemosPadPlaysThePad) {
  int k = channel("pad");
  ASSERT_GE(k, 0);
  ASSERT_TRUE(tracks[size_t(k)]->inst);
  auto d = xp6Of(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d) << "the channel's instrument is the pad, not a stand-in";
  EXPECT_EQ(text(tracks[size_t(k)]->inst->getParams()), R"({"spread":0.5,"swell":0.6,"air":0.5,"drift":0.45})");
  // Through the channel's band filter and mix the pad sits low (about -58 dBFS over these
  // bars), far above the silence of the stand-in checked below.
  auto s = stem(k, 56, 72);
  ASSERT_FALSE(s.empty());
  EXPECT_GT(dbfs(s), -65);
  EXPECT_LT(peakOf(s), 1.0);
  for (float v : s) ASSERT_TRUE(std::isfinite(v));

  // Without the kind the same song's pad is a silent stand-in.
  auto def = withoutKind(k, "ro-6");
  EXPECT_TRUE(!tracks[size_t(k)]->inst || !xp6Of(*tracks[size_t(k)]->inst));
  auto quiet = stem(k, 56, 60);
  EXPECT_LT(dbfs(quiet), -60) << "only the effects' own floor is left";
  devices::registerKind(def);
}

TEST_F(Booted, ThePadsCardAClipAndASavedProject) {
  devices::Inst* made = fromCard("ro-6");
  ASSERT_TRUE(made);
  auto& t = *tracks[0];
  auto d = xp6Of(*made);
  ASSERT_TRUE(d) << "the pads card makes the pad";
  pageFrames(g, in, 2);

  // A chord on the channel's first clip is heard.
  song::ClipP c = clipOnFirstSlot(t, {{0, 3, 48}, {0, 3, 55}, {0, 3, 64}});
  auto heard = stem(0, 0, 1);
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(dbfs(heard), -40);
  EXPECT_LT(peakOf(heard), 1.0);

  auto s = base::newObj();
  s->Set("spread", 0.83), s->Set("swell", 0.21), s->Set("air", 0.66), s->Set("drift", 0.07);
  t.inst->setParams(*s);
  const std::string saved = text(t.inst->getParams());
  const std::string path = tempHome() + "/pads.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  ASSERT_TRUE(tracks[0]->inst && xp6Of(*tracks[0]->inst));
  EXPECT_EQ(text(tracks[0]->inst->getParams()), saved);
}

}  // namespace
