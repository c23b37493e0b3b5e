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

std::string saved(const devices::Device& d) {
  return d.inst && d.inst->getParams ? base::toJSON(base::Value(d.inst->getParams())) : "";
}

double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

TEST_F(Booted, EachMotionEffectIsPickedHeardSavedAndRemoved) {
  const char* codes[] = {"xc-3", "xr-1", "xf-1", "xf-6"};
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    auto t = track("aurora");
    ASSERT_TRUE(t && t->inst) << "the demo's aurora channel plays an instrument";
    auto d = addFromPicker(*t, code, "motion");
    ASSERT_TRUE(d && d->inst);
    EXPECT_EQ(d->code, code);
    d->inst->setParams(*base::parseJSON(R"({"mix":0.9,"depth":1})").first.objP());
    auto wet = stem(t, 2, 3, 0.2);
    d->inst->setParams(*base::parseJSON(R"({"bypass":true})").first.objP());
    auto dry = stem(t, 2, 3, 0.2);
    ASSERT_EQ(wet.size(), dry.size());
    ASSERT_FALSE(wet.empty());
    EXPECT_GT(rms(wet), 1e-3) << "not silent";
    double diff = 0;
    for (size_t i = 0; i < wet.size(); i++) diff = std::max(diff, double(std::fabs(wet[i] - dry[i])));
    EXPECT_GT(diff, 1e-3) << "the effect changes the sound";
    d->inst->setParams(*base::parseJSON(R"({"bypass":false,"rate":0.61})").first.objP());

    // Saved and reopened, the effect comes back with the same settings.
    std::string before = saved(*d);
    const std::string path = tempHome() + "/motion.quorvane";
    ASSERT_TRUE(shell::saveTo(path));
    song::replaceProject(path);
    t = track("aurora");
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->fx.empty());
    EXPECT_EQ(t->fx.back()->code, code);
    EXPECT_EQ(saved(*t->fx.back()), before);

    // Added and removed a hundred times, nothing stays behind.
    pageFrames(g, in, 2);
    song::ac->Drain();
    size_t nodes = song::ac->NodeCount(), timers = ui::timers.size(), n = t->fx.size();
    for (int k = 0; k < 100; k++) {
      chan::fxAdd(*t, code, false);
      ASSERT_EQ(t->fx.size(), n + 1);
      chan::fxAct(*t, int(n), "del");
      ASSERT_EQ(t->fx.size(), n);
    }
    pageFrames(g, in, 2);
    song::ac->Drain();
    // The reopened project's old nodes may still be going: nothing of the hundred stays behind.
    EXPECT_LE(song::ac->NodeCount(), nodes);
    EXPECT_LE(ui::timers.size(), timers) << "no timer of the removed effects runs on";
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
  fl->inst->setParams(*base::parseJSON(R"({"bypass":true})").first.objP());
  auto without = stem(t, 22, 24, 0.2);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_FALSE(with.empty());
  EXPECT_GT(dbfs(with), -40);
  EXPECT_GT(dbfs(without), -40);
  double diff = 0;
  for (size_t i = 0; i < with.size(); i++) diff = std::max(diff, double(std::fabs(with[i] - without[i])));
  EXPECT_GT(diff, 1e-3);
  // The demo's other flangers sit on their channels too.
  for (const char* name : {"perc", "flock", "pad"}) {
    auto c = track(name);
    ASSERT_TRUE(c) << name;
    bool has = false;
    for (auto& x : c->fx) has = has || (x->code == "xf-1" && x->inst);
    EXPECT_TRUE(has) << name;
  }
}
