// The distortion effects in the running program: added to a channel from the picker's "color"
// section through the effect bar's add button, heard through the export's taps, back from a saved
// project with the same settings, and removed without leaving nodes or timers behind; the demo's
// sub channel through its fattener and its phone button, its vox through the tape and its aurora
// through the dust; the dust's mail while the song plays and the vapor tape's reels; the drive and
// the crush picked, heard and saved, the drums linked through the devices' menus ducking the
// fattener and driving the dynamic drive, unlinked by the channel's deletion and relinked by undo,
// and the drive's pressure read from the channel.
#include <gtest/gtest.h>

#include <cmath>

#include "base/jobs.h"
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
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "audio/audio.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

// The demo's settings on a tape or dust device.
void padDevP(const devices::DeviceP& fx, double v0, double v1) {
  auto p = fx->inst->getParams();
  EXPECT_NEAR(p->Num(p->kv[0].K).first, v0, 1e-12) << p->kv[0].K;
  EXPECT_NEAR(p->Num(p->kv[1].K).first, v1, 1e-12) << p->kv[1].K;
}

TEST_F(Booted, TheFattenerIsPickedHeardSavedAndRemoved) {
  auto t = track("sub");
  ASSERT_TRUE(t && t->inst) << "the demo's sub channel plays an instrument";
  // The sub plays from bar 24 on.
  auto d = addFromPicker(*t, "xg-1", "color");
  ASSERT_TRUE(d && d->inst);
  EXPECT_EQ(d->code, "xg-1");
  d->inst->setParams(objOf(R"({"fat":0.9,"color":0.7,"notes":1})"));
  // Exported at once, before the delay compensation's timer has seen the new device, the stem is
  // the one exported a moment later.
  {
    std::string st1, st2;
    const auto now = exported(t, 24, 24, st1, 0.2);
    pageFrames(g, in, 10);
    const auto later = exported(t, 24, 24, st2, 0.2);
    ASSERT_GT(now.size(), 44u) << st1;
    EXPECT_TRUE(now == later) << "an export right after adding the effect and the next one part";
  }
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

namespace {

devices::DeviceP fxOf(const song::TrackP& t, const std::string& code) {
  for (auto& d : t->fx)
    if (d->code == code) return d;
  return nullptr;
}

}  // namespace

TEST_F(Booted, TheLofiEffectsArePickedHeardSavedAndRemoved) {
  // The aurora holds chords from bar 0.
  struct Case {
    const char* code;
    const char* set;
  } cases[] = {{"xc-60", R"({"warm":0.9,"age":0.8})"}, {"xn-1", R"({"dust":1,"grit":1})"},
               {"xj-2", R"({"slow":0.7,"wash":0.8})"},  {"xd-1", R"({"drive":0.9,"fold":0.6,"crush":0.4,"split":0.4})"},
               {"xb-12", R"({"clock":0.4,"bits":0.2,"jitter":0.3,"dither":1})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto t = track("aurora");
    ASSERT_TRUE(t && t->inst);
    auto d = addFromPicker(*t, c.code, "color");
    ASSERT_TRUE(d && d->inst);
    EXPECT_EQ(d->code, c.code);
    EXPECT_TRUE(d->absent.empty()) << d->absent;
    d->inst->setParams(objOf(c.set));
    auto wet = stem(t, 1, 2, 0.2);
    d->inst->setParams(objOf(R"({"bypass":true})"));
    auto dry = stem(t, 1, 2, 0.2);
    ASSERT_FALSE(wet.empty());
    EXPECT_GT(dbfs(wet), -50) << "not silent";
    EXPECT_GT(maxDiff(wet, dry), 1e-3) << "the effect changes the sound";
    d->inst->setParams(objOf(R"({"bypass":false})"));

    // Saved and reopened with the same settings; added and removed a hundred times, no node,
    // timer or mail stays behind (the vapor tape's tape and response go with it).
    t = reopened("aurora", c.code, "lofi.quorvane");
    ASSERT_TRUE(t);
    addedAndRemovedLeaveNothing(*t, c.code);
    chan::fxAct(*t, int(t->fx.size()) - 1, "del");
  }
}

TEST_F(Booted, TheDemosVoxAndAuroraSoundThroughTheTapeAndTheDust) {
  struct Case {
    const char* chan;
    const char* code;
    const char* key;
    double v0, v1;
    int from, to;
  } cases[] = {{"vox", "xc-60", "age", 0.45, 0.35, 15, 16}, {"aurora", "xn-1", "dust", 0.3, 0.35, 1, 3}};
  // The devices hold the demo's settings until the song plays: a render moves every channel's
  // automated keys (the aurora's dust lane is at 0.2 by bar 16, within the vox's range), so the
  // settings of all of them are read before the first render.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chan);
    auto t = track(c.chan);
    ASSERT_TRUE(t && t->inst);
    auto fx = fxOf(t, c.code);
    ASSERT_TRUE(fx && fx->inst) << "made from the demo's settings, no longer a stand-in";
    EXPECT_TRUE(fx->absent.empty()) << fx->absent;
    padDevP(fx, c.v0, c.v1);
    bool key = false;
    for (auto& k : devices::autoKeys(*fx)) key = key || k == c.key;
    EXPECT_TRUE(key) << c.key << " is automatable";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chan);
    auto t = track(c.chan);
    auto fx = fxOf(t, c.code);
    auto with = stem(t, c.from, c.to, 0.2);
    fx->inst->setParams(objOf(R"({"bypass":true})"));
    auto without = stem(t, c.from, c.to, 0.2);
    fx->inst->setParams(objOf(R"({"bypass":false})"));
    ASSERT_FALSE(with.empty());
    EXPECT_GT(dbfs(with), -50);
    EXPECT_GT(dbfs(without), -50);
    EXPECT_GT(maxDiff(with, without), 1e-3);
  }
}

// In the running program the vapor tape's reels turn while the song plays and stand before and
// after it, its haze drifting on the panel clock throughout; the dust's clicks reach its panel on
// the main tick while the song sounds through it.
TEST_F(Booted, TheDustsMailDrainsAndTheVaporReelsTurnWhileTheSongPlays) {
  auto t = track("aurora");
  ASSERT_TRUE(t);
  auto fx = fxOf(t, "xn-1");
  ASSERT_TRUE(fx && fx->inst);
  auto dust = distortion::xn1Of(*fx->inst);
  ASSERT_TRUE(dust);
  auto v = addFromPicker(*t, "xj-2", "color");
  ASSERT_TRUE(v && v->inst);
  auto vapor = distortion::xj2Of(*v->inst);
  ASSERT_TRUE(vapor);
  // The stage painted on its own: a canvas of a frame's size.
  vapor->cv->R = {1, 1, 864, 224};
  auto c = ui::newCtx();
  c->beginSize(900, 300);
  auto paintVapor = [&] { vapor->cv->Paint(*c, *vapor->cv); };
  auto turns = [&] {
    const double a = vapor->reelAngle, h = vapor->runT;
    ui::fixedNow += 50;
    paintVapor();
    EXPECT_GT(vapor->runT, h) << "the haze drifts";
    return vapor->reelAngle > a;
  };
  ui::fixedNow = 1000;
  paintVapor();
  EXPECT_FALSE(turns()) << "the reels stand before the song plays";

  song::play(0, true);
  std::vector<float> buf(2 * 768);
  const int64_t before = dust->mailed;
  for (int i = 0; i < 250 && dust->mailed == before; i++) {
    ui::fixedNow += 16;
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
  }
  EXPECT_GT(dust->mailed, before) << "the clicks reach the panel on the main tick";
  EXPECT_TRUE(turns()) << "the reels turn while the song sounds through the tape";
  song::stop();
  for (int i = 0; i < 60; i++) {
    ui::fixedNow += 16;
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
  }
  EXPECT_FALSE(turns()) << "the reels stand once the song stopped";
}

namespace {

// The labels a device's menu offered, and the pick: the channel named `want`.
struct menuPick {
  std::string want;
  std::vector<std::string> seen;
  std::function<void(const std::vector<std::string>&, double, double, std::function<void(int)>)> keep;
  explicit menuPick(std::string w) : want(std::move(w)) {
    keep = song::hooks.openMenu.get();
    song::hooks.openMenu.replace([this](const std::vector<std::string>& labels, double, double, std::function<void(int)> pick) {
      seen = labels;
      for (size_t i = 0; i < labels.size(); i++)
        if (labels[i] == want) pick(int(i));
    });
  }
  ~menuPick() { song::hooks.openMenu.replace(keep); }
};

devices::shRow* rowOf(devices::shLayer& sh, const std::string& label) {
  for (auto& c : sh.cells)
    for (auto& r : c.rows)
      if (r.label == label) return &r;
  return nullptr;
}

std::string linkedName(const std::shared_ptr<devices::scLink>& l) {
  auto t = l ? l->ref.lock() : nullptr;
  return t ? t->name : "";
}

}  // namespace

TEST_F(Booted, TheDrumsLinkedThroughTheMenusDuckTheFattenerAndDriveTheDrive) {
  auto sub = track("sub");
  ASSERT_TRUE(sub && sub->inst);
  auto fg = fxOf(sub, "xg-1");
  ASSERT_TRUE(fg && fg->inst);
  auto fat = distortion::xg1Of(*fg->inst);
  auto dd = addFromPicker(*sub, "xd-1", "color");
  ASSERT_TRUE(dd && dd->inst);
  auto drv = distortion::xd1Of(*dd->inst);
  ASSERT_TRUE(fat && drv);
  dd->inst->setParams(objOf(R"({"drive":0.2,"dyn":1,"pamt":0,"auto":false})"));
  fg->inst->setParams(objOf(R"({"duck":1})"));
  auto alone = stem(sub, 24, 26, 0.2);
  EXPECT_EQ(drv->sh.cells[2].rows[1].fmt(), "the input");

  {
    menuPick m("drums");
    rowOf(drv->sh, "from")->click();
    EXPECT_FALSE(m.seen.empty());
    EXPECT_EQ(m.seen[0], "none");
    rowOf(fat->sh, "channel")->click();
  }
  EXPECT_EQ(linkedName(drv->link), "drums");
  EXPECT_EQ(linkedName(fat->link), "drums");
  EXPECT_EQ(drv->sh.cells[2].rows[1].fmt(), "drums");
  pageFrames(g, in, 2);
  auto linked = stem(sub, 24, 26, 0.2);
  ASSERT_FALSE(linked.empty());
  ASSERT_FALSE(alone.empty());
  // Two renders of a channel do not line up sample for sample; its level tells. The drums duck
  // the fattener (duck 1) and lift the dynamic drive's level follower.
  EXPECT_GT(dbfs(linked), -50);
  EXPECT_GT(std::fabs(dbfs(alone) - dbfs(linked)), 0.3) << dbfs(alone) << " " << dbfs(linked);
  EXPECT_TRUE(drv->proc->scOn);
  EXPECT_TRUE(fat->proc->link);
  // The link is saved by name and id.
  auto p = dd->inst->getParams();
  EXPECT_EQ(p->Str("sc").first, "drums");
  EXPECT_TRUE(p->Num("scid").second);
  EXPECT_EQ(p->kv.back().K, "scid");

  // Deleting the drums unlinks both; undo brings the channel back and the links find it by id.
  song::histFlush();
  const int di = channel("drums");
  ASSERT_GE(di, 0);
  song::deleteChannel(di);
  base::changeMark = true;
  pageFrames(g, in, 2);
  drv->link->watch();
  fat->link->watch();
  EXPECT_EQ(linkedName(drv->link), "");
  EXPECT_EQ(linkedName(fat->link), "");
  song::histFlush();
  ASSERT_TRUE(song::canUndo());
  song::undo();
  ASSERT_GE(channel("drums"), 0) << "undo brings the drums back";
  pageFrames(g, in, 30);
  sub = track("sub");
  ASSERT_TRUE(sub);
  auto dd2 = fxOf(sub, "xd-1");
  ASSERT_TRUE(dd2 && dd2->inst);
  auto drv2 = distortion::xd1Of(*dd2->inst);
  ASSERT_TRUE(drv2);
  drv2->link->watch();
  EXPECT_EQ(linkedName(drv2->link), "drums");
  auto fg2 = fxOf(sub, "xg-1");
  ASSERT_TRUE(fg2 && fg2->inst);
  auto fat2 = distortion::xg1Of(*fg2->inst);
  fat2->link->watch();
  EXPECT_EQ(linkedName(fat2->link), "drums");
}

TEST_F(Booted, TheDrivesPressurePollReadsTheChannel) {
  auto sub = track("sub");
  ASSERT_TRUE(sub && sub->inst);
  auto dd = addFromPicker(*sub, "xd-1", "color");
  ASSERT_TRUE(dd && dd->inst);
  auto drv = distortion::xd1Of(*dd->inst);
  ASSERT_TRUE(drv);
  dd->inst->setParams(objOf(R"({"drive":0.2,"pamt":0.5,"auto":false})"));
  // Until the channel's expression state serves the hook the poll reads 0; set as that work
  // will, pressure 1 at an amount of 0.5 adds a quarter of the drive.
  drv->poll();
  pageFrames(g, in, 2);
  EXPECT_EQ(drv->proc->press, 0);
  auto keep = song::hooks.press.get();
  song::hooks.press.replace([](song::Track&) { return 1.0; });
  drv->poll();
  pageFrames(g, in, 2);
  EXPECT_EQ(drv->proc->press, 1);
  // The quiet timer polls on its own too: after 50 ms of frames the reading has been sent again.
  const int polls = drv->polls;
  for (int i = 0; i < 40 && drv->polls == polls; i++) {
    ui::fixedNow += 20;
    pageFrames(g, in, 1);
  }
  EXPECT_GT(drv->polls, polls);
  auto pressed = stem(sub, 24, 26, 0.2);
  song::hooks.press.replace(keep);
  ASSERT_FALSE(pressed.empty());
  EXPECT_GT(dbfs(pressed), -50);

}
