// The granular synth in the running program: the demo song's "flock" channel plays it (its panel
// never painted; its stem through the export engine's taps sounds, and is silent without the
// kind); the picker's "flock" card makes it on a new channel whose typing row and clip are
// heard; a saved project brings its values back byte for byte, and from the same seed its stem is
// the same as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "audio/audio.h"
#include "base/json.h"
#include "base/random.h"
#include "builtin/granular/granular.h"
#include "devices/devices.h"
#include "song/project.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

// The flock scattered from a seed at the panel's field, its birds sent: the grains' places from
// here on depend on the seed alone.
void seedFlock(granular::xbDev& d) {
  base::rndSeed(5);
  d.scatterFlock();
  d.sendBirds();
}

TEST_F(Booted, TheDemosFlockSounds) {
  struct {
    const char* name;
    int from, to;
  } chans[] = {{"flock", 40, 42}};
  for (auto& c : chans) {
    int k = channel(c.name);
    ASSERT_GE(k, 0) << c.name;
    ASSERT_TRUE(tracks[size_t(k)]->inst) << c.name;
    ASSERT_TRUE(granular::xbOf(*tracks[size_t(k)]->inst)) << c.name << " plays the real device";
    auto s = stem(k, c.from, c.to);
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_GT(dbfs(s), -40) << c.name;
    EXPECT_LT(peakOf(s), 1.0) << c.name;
  }
}

TEST_F(Booted, WithoutTheKindTheDemosFlockIsSilent) {
  int k = channel("flock");
  ASSERT_GE(k, 0);
  auto def = withoutKind(k, "xb-24");
  EXPECT_TRUE(!tracks[size_t(k)]->inst || !granular::xbOf(*tracks[size_t(k)]->inst));
  EXPECT_LT(dbfs(stem(k, 40, 42)), -60) << "only the effects' own floor is left";
  devices::registerKind(def);
}

TEST_F(Booted, TheFlockCardAClipAndASavedProject) {
  devices::Inst* made = fromCard("xb-24");
  ASSERT_TRUE(made);
  ASSERT_TRUE(granular::xbOf(*made)) << "the flock card makes the granular synth";
  pageFrames(g, in, 2);
  chordOnFirstSlot(*tracks[0]);
  tracks[0]->inst->setParams(*base::parseJSON(R"({"p":[0.7,0.3,0.45,0.1],"kind":2})").first.objP());
  // A key of its typing row is heard at the live output; what it leaves in the synth reaches no
  // stem after it. (The flock flies on while the page paints, so it is placed after the key.)
  EXPECT_GT(heldKeyLevel(g, in, granular::xbOf(*made)->sh->keys->keys, 12), -50) << "the typing row sounds";
  seedFlock(*granular::xbOf(*made));
  auto heard = stem(0, 0, 1);
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(dbfs(heard), -40);
  EXPECT_LT(peakOf(heard), 1.0);

  const std::string saved = text(tracks[0]->inst->getParams());
  const std::string path = tempHome() + "/flock.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  ASSERT_TRUE(tracks[0]->inst && granular::xbOf(*tracks[0]->inst));
  EXPECT_EQ(text(tracks[0]->inst->getParams()), saved);
  seedFlock(*granular::xbOf(*tracks[0]->inst));
  EXPECT_LT(largestGap(stem(0, 0, 1), heard), 1e-6) << "from the same seed the reopened clip sounds the same";
}

// The demo's flock exported right after a key of its typing row was held, then exported again:
// the same bytes.
TEST_F(Booted, AnExportOfTheFlockAfterLivePlayEqualsTheNext) {
  auto ch = track("flock");
  ASSERT_TRUE(ch && ch->inst && granular::xbOf(*ch->inst));
  EXPECT_GT(heldKeyLevel(g, in, granular::xbOf(*ch->inst)->sh->keys->keys, 12), -50) << "the typing row sounds";
  std::string st1, st2;
  const auto first = exported(ch, 40, 40, st1);
  const auto second = exported(ch, 40, 40, st2);
  ASSERT_GT(first.size(), 44u) << st1;
  EXPECT_TRUE(first == second) << "the export right after live play and the next one part";
}

}  // namespace
