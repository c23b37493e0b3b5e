// The additive instruments through the booted program: the demo's "sub", "arp" and "aurora"
// channels get their devices from the real wiring with the demo's settings, sound, and come back
// byte for byte from a saved project; a new channel of either kind takes its nickname.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "boot.h"
#include "builtin/additive/additive_bass.h"
#include "builtin/additive/curtain_synth.h"
#include "audio/mixer.h"
#include "devices/patches.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"

namespace {

song::TrackP channel(const std::string& name) {
  for (auto& t : song::tracks)
    if (t->name == name) return t;
  return nullptr;
}

std::string saved(const song::Track& t) {
  return t.inst && t.inst->getParams ? base::toJSON(base::Value(t.inst->getParams())) : "";
}

// A fresh instance of the kind on its own offline context with the settings, a chord played
// into it: the level of the second after the start.
double soundOf(devices::InstP (*create)(devices::Host&), const std::string& settings) {
  auto [v, ok] = base::parseJSON(settings);
  EXPECT_TRUE(ok);
  auto ac = wa::NewOffline(2, 48000, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.preset = v.objP();
  ac->Begin(&h);
  auto in = create(h);
  ac->End();
  for (double n : {41.0, 48.0, 53.0}) in->trigger(n, 0.8, 0.02, 0.6);
  auto b = ac->StartRendering();
  double s = 0;
  for (float x : b->Ch[0]) s += double(x) * x;
  return std::sqrt(s / double(b->Ch[0].size()));
}

TEST(AdditiveWired, TheDemosChannelsPlayTheFamilyAndComeBackFromASavedProject) {
  shell::game g;
  plat::headless::Input in;
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in, true);
  auto sub = channel("sub"), arp = channel("arp"), aurora = channel("aurora");
  ASSERT_TRUE(sub && arp && aurora) << "the demo song is open";
  ASSERT_TRUE(sub->inst && arp->inst && aurora->inst);
  auto bass = additive::xr2Of(*sub->inst);
  ASSERT_TRUE(bass) << "du-2 is registered and made by the channel";
  ASSERT_TRUE(additive::xr2Of(*arp->inst));
  ASSERT_TRUE(additive::xo3Of(*aurora->inst));
  // The demo's older keys: one voice with glide is legato, 60 ms of glide is 0.540.
  EXPECT_EQ(bass->ui.mode, 2);
  EXPECT_EQ(bass->ui.voices, 1);
  EXPECT_NEAR(bass->ui.glide, 0.540, 0.001);
  EXPECT_EQ(bass->ui.wave, 0);
  EXPECT_GT(soundOf(additive::xr2Create, saved(*sub)), 0.005);
  EXPECT_GT(soundOf(additive::xr2Create, saved(*arp)), 0.005);
  EXPECT_GT(soundOf(additive::xo3Create, saved(*aurora)), 0.002);

  // The kick link: picked on the bar's sidechain button, kept through a factory patch.
  auto drums = channel("drums");
  ASSERT_TRUE(drums);
  bass->link->set(drums);
  ASSERT_TRUE(bass->linked());
  EXPECT_TRUE(bass->proc && bass->scBtn);
  const std::string* pt = devices::embeddedPatches("du-2");
  ASSERT_TRUE(pt);
  auto ps = devices::parseFactory(*pt);
  ASSERT_EQ(ps.size(), 48u);
  sub->inst->setParams(*devices::overDefaults(*sub->instDev, *ps[1].params));
  EXPECT_TRUE(bass->linked()) << "loading a patch keeps the link";
  EXPECT_EQ(bass->ui.slope, 24);
  EXPECT_EQ(bass->ui.acc, 0.9);
  auto withLink = sub->inst->getParams();
  EXPECT_EQ(withLink->Str("sc").first, "drums");
  EXPECT_TRUE(withLink->Has("scid"));

  const std::string before[3] = {saved(*sub), saved(*arp), saved(*aurora)};
  const std::string path = tempHome() + "/additive.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  sub = channel("sub"), arp = channel("arp"), aurora = channel("aurora");
  ASSERT_TRUE(sub && arp && aurora);
  EXPECT_EQ(saved(*sub), before[0]);
  // Reopened, the link finds its channel again by id within its half-second watch.
  for (int i = 0; i < 40 && !additive::xr2Of(*sub->inst)->linked(); i++) pageFrames(g, in, 1);
  EXPECT_TRUE(additive::xr2Of(*sub->inst)->linked());
  EXPECT_EQ(additive::xr2Of(*sub->inst)->link->ref.lock(), channel("drums"));
  EXPECT_EQ(saved(*arp), before[1]);
  EXPECT_EQ(saved(*aurora), before[2]);

  // A new channel of each kind is named after it.
  song::clearProject();
  for (int i = int(song::tracks.size()); i < 2; i++) song::addChannel(i, false);
  song::bSwapSource(*song::tracks[0], "du-2");
  song::bSwapSource(*song::tracks[1], "xo-3");
  EXPECT_TRUE(additive::xr2Of(*song::tracks[0]->inst));
  EXPECT_TRUE(additive::xo3Of(*song::tracks[1]->inst));
  song::releaseClaim();
  plat::headless::stop();
}

}  // namespace
