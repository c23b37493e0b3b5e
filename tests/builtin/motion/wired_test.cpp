// The modulation effects in the running program: added to a channel from the picker's "motion"
// section through the effect bar's add button, heard through the export's taps, back from a saved
// project with the same settings, and removed without leaving nodes or timers behind; the
// chorus's wheels turn while its channel is silent.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <mutex>

#include "audio/audio.h"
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

// The chorus's stage in the running program, its channel selected, the song stopped and nothing
// sounding: the wheels turn on the panel's clock, and the processor's reports keep setting them
// back on its own phases, which run on while the audio renders.
TEST_F(Booted, TheChorusWheelsTurnWhileItsChannelIsSilent) {
  const int k = channel("aurora");
  ASSERT_GE(k, 0);
  auto t = tracks[size_t(k)];
  auto d = addFromPicker(*t, "xc-3", "motion");
  ASSERT_TRUE(d && d->inst);
  song::selectTrack(k);
  auto c = motion::xc3Of(*d->inst);
  ASSERT_TRUE(c);
  pageFrames(g, in, 10);
  // A second of frames on a deadline of real time: the shown phase moves, frame after frame.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int moved = 0, frames = 0;
  auto ph = c->ph;
  while (frames < 60 && std::chrono::steady_clock::now() < until) {
    pageFrames(g, in, 1);
    frames++;
    moved += c->ph != ph;
    ph = c->ph;
  }
  EXPECT_EQ(frames, 60);
  EXPECT_GT(moved, 50) << "the wheels turn over silence";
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
  // The riser's clip plays bars 22 and 23 while its volume lane rises from 0.4 to the strip's
  // level: its second bar is where it is heard at a level.
  auto with = stem(t, 23, 23, 0.2);
  fl->inst->setParams(objOf(R"({"bypass":true})"));
  auto without = stem(t, 23, 23, 0.2);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_FALSE(with.empty());
  EXPECT_GT(dbfs(with), -40);
  EXPECT_GT(dbfs(without), -40);
  EXPECT_GT(maxDiff(with, without), 1e-3);
}

// The demo's other flangers, each fed by its channel's own instrument where its clips play (the
// pad's chords swell in over their first bar).
TEST_F(Booted, ThePercFlockAndPadSoundThroughTheirFlangers) {
  struct Case {
    const char* name;
    int from, to;
  } cases[] = {{"perc", 8, 9}, {"flock", 40, 41}, {"pad", 56, 58}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = track(c.name);
    ASSERT_TRUE(t && t->inst && t->instDev);
    EXPECT_NE(t->instDev->code, "pick");
    devices::DeviceP fl;
    for (auto& d : t->fx)
      if (d->code == "xf-1") fl = d;
    ASSERT_TRUE(fl && fl->inst) << "the flanger is made from the demo's settings";
    auto with = stem(t, c.from, c.to, 0.2);
    fl->inst->setParams(objOf(R"({"bypass":true})"));
    auto without = stem(t, c.from, c.to, 0.2);
    fl->inst->setParams(objOf(R"({"bypass":false})"));
    ASSERT_EQ(with.size(), without.size());
    ASSERT_FALSE(with.empty());
    // The percussion leaves gaps between its hits: heard, not at a level.
    EXPECT_GT(dbfs(with), -60) << "the instrument is heard through the flanger";
    EXPECT_GT(dbfs(without), -60);
    EXPECT_GT(maxDiff(with, without), 1e-3) << "the flanger changes the sound";
  }
}

// Two flangers synced "on the bar" on two channels of the playing song sweep as one: each locks
// its phase to the playback position the transport reports for its own channel.
TEST_F(Booted, TwoFlangersOnTheBarStayInPhaseWhileTheSongPlays) {
  auto a = track("aurora"), b = track("perc");
  ASSERT_TRUE(a && b);
  auto fa = addFromPicker(*a, "xf-1", "motion");
  ASSERT_TRUE(fa && fa->inst);
  devices::DeviceP fb;
  for (auto& d : b->fx)
    if (d->code == "xf-1") fb = d;
  ASSERT_TRUE(fb && fb->inst);
  // One bar a cycle; the two differ in everything but the sweep's timing.
  fa->inst->setParams(objOf(R"({"sync":true,"restart":1,"rate":0.5,"depth":0.8})"));
  fb->inst->setParams(objOf(R"({"sync":true,"restart":1,"rate":0.5,"depth":0.3,"feedback":0.7})"));
  auto da = motion::xf1Of(*fa->inst), db = motion::xf1Of(*fb->inst);
  ASSERT_TRUE(da && db);
  EXPECT_EQ(da->tileText(0), "1 bar");
  EXPECT_EQ(db->tileText(0), "1 bar");
  // Both channels play their clips from bar 8.
  song::play(8, true, false);
  struct seen {
    double a, b;
  };
  std::vector<seen> looks;
  const double until = ui::now() + 10000;
  while (looks.size() < 8 && ui::now() < until) {
    pageFrames(g, in, 1);
    std::lock_guard<std::mutex> hold(audio::outLock);
    const auto &pa = *da->proc, &pb = *db->proc;
    if (!pa.playing || !pb.playing || !pa.sync || !pb.sync || pa.abpm <= 0 || pb.abpm <= 0) continue;
    if (!looks.empty() && std::fabs(pa.ph - looks.back().a) < 0.05) continue;
    looks.push_back({pa.ph, pb.ph});
  }
  song::stop();
  ASSERT_GE(looks.size(), 8u) << "both flangers lock while the song plays";
  // The transport reports a channel's position by the sixteenth it last heard, held at that
  // sixteenth's end until the main thread hears the next one; the flanger passes over a look
  // that lags a little, but a main thread stalled for longer (a loaded machine) can hand one
  // flanger a late anchor for a moment. Most looks agree exactly: free sweeps started apart would
  // differ by anything.
  int same = 0;
  std::string diffs;
  for (const auto& l : looks) {
    // A whole number of cycles apart at most (each counts from its own clip's start).
    double d = l.a - l.b;
    d -= std::round(d);
    same += std::fabs(d) < 0.001;
    diffs += std::to_string(d) + " ";
  }
  EXPECT_GE(same, int(looks.size()) / 2) << "phase differences in cycles (a bar, 2 s): " << diffs;
}
