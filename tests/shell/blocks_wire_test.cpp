// The block synth in the running program: the picker's "vo-24" card makes it on a new channel
// named "modulo", whose clip is heard through the export engine and silent when muted, and a
// saved project brings it back with the same settings; values dragged on its stage and on its bar
// slots undo. No demo channel plays it.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/blocks/blocks.h"
#include "edit/edit.h"
#include "devices/keys.h"
#include "devices/patches.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "base/jobs.h"
#include "ui/ui.h"

namespace {

using song::tracks;
using Booted = DemoBoot;

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

TEST_F(Booted, TheBlockSynthsCardAClipMuteAndASavedProject) {
  for (auto& t : tracks) EXPECT_NE(t->dev, "vo-24") << t->name;
  // The demo's "lead" clip, kept for the new channel.
  song::ClipP lead;
  if (auto lt = track("lead"))
    for (auto& c : lt->slots)
      if (c && !c->isAudio && !c->notes.empty() && !lead) lead = std::make_shared<song::Clip>(*c);
  ASSERT_TRUE(lead) << "the demo's lead channel has a note clip";
  devices::Inst* made = fromCard("vo-24");
  ASSERT_TRUE(made);
  auto& t = *tracks[0];
  EXPECT_EQ(t.name, "modulo");
  EXPECT_EQ(t.dev, "vo-24");
  auto d = blocks::xwOf(*made);
  ASSERT_TRUE(d) << "the card makes the block synth, not a stand-in";
  pageFrames(g, in, 2);

  song::ClipP c = clipOnFirstSlot(t, {{0, 3, 48}, {0, 3, 55}, {0, 3, 60}, {0, 3, 64}});
  auto heard = stem(0, 0, 1);
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(dbfs(heard), -45);
  EXPECT_LT(peakOf(heard), 1.0);
  for (float v : heard) ASSERT_TRUE(std::isfinite(v));

  // The lead clip copied onto the channel plays too.
  t.slots.assign(1, lead);
  int bars = std::max(1, int(std::ceil(lead->q / 4)));
  auto led = stem(0, 0, bars);
  ASSERT_FALSE(led.empty());
  EXPECT_GT(dbfs(led), -45);
  EXPECT_LT(peakOf(led), 1.0);

  t.mute = true;
  song::updateGains();
  auto muted = stem(0, 0, bars);
  // Only the first milliseconds of the channel gain's 10 ms glide to 0 pass.
  EXPECT_LT(dbfs(muted), dbfs(led) - 40);
  std::vector<float> late(muted.begin() + long(muted.size() / 4), muted.end());
  EXPECT_LT(peakOf(late), 1e-6);
  t.mute = false;
  song::updateGains();

  // The patch header's random runs the device's own randomize; back brings the rack back; the
  // automation keys follow the new rack.
  ASSERT_TRUE(t.instDev);
  const std::string before = text(t.inst->getParams());
  d->view.scrollGoal = d->view.scrollY = 150;
  devices::devRandomize(*t.instDev);
  EXPECT_NE(text(t.inst->getParams()), before);
  EXPECT_EQ(d->view.scrollGoal, 0) << "the new rack glides back to its top";
  EXPECT_EQ(t.instDev->patch, "random");
  std::vector<std::string> keys = devices::autoKeys(*t.instDev);
  for (auto& k : d->flatKeys()) EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  devices::devBack(*t.instDev);
  EXPECT_EQ(text(t.inst->getParams()), before);

  // A value turned on a bar slot by injected events marks the project changed, and undo
  // brings it back.
  song::histTick(true);
  bool f = false;
  auto cut = [&] { return d->rack.st.Voice[1]->get("cut", f); };
  const double cut0 = cut();
  auto slot = d->slots[0];
  ASSERT_GT(slot->ak, 0) << "the bar is laid out";
  auto ev = [&](const char* name, double dx) {
    ui::Ev e = ui::ui.ev(name);
    e.X = slot->ax + 10 * slot->ak + dx;
    e.Y = slot->ay + 5 * slot->ak;
    ui::ui.dispatch(e, slot, false);
  };
  base::changeMark = false;
  ev("pointerdown", 0);
  ev("pointermove", 40 * slot->ak);
  ev("pointerup", 40 * slot->ak);
  slot->ReleaseCapture();  // as the interface does after a release
  EXPECT_NE(cut(), cut0);
  EXPECT_TRUE(base::changeMark) << "the edit marks the project changed";
  song::histTick(false);
  ASSERT_TRUE(song::canUndo());
  song::undo();
  d = blocks::xwOf(*t.inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rack.st.Voice[1]->get("cut", f), cut0) << "undo brings the value back";

  // A value dragged on the panel's stage by injected pointer events marks the project changed,
  // and undo brings it back through the snapshot that holds the automated key: the filter's
  // "cut" has a lane, so undo leaves it where the automation put it.
  {
    const std::string fid = d->rack.st.Voice[1]->ID;
    const std::string cutKey = fid + ".cut";
    int idx = -1;
    const auto& devs = song::devsOf(t);
    for (size_t i = 0; i < devs.size(); i++)
      if (devs[i].get() == t.instDev.get()) idx = int(i);
    ASSERT_GE(idx, 0);
    t.lanes.push_back(song::Lane{.d = idx, .k = cutKey, .pts = {}});
    pageFrames(g, in, 2);
    song::histTick(true);
    const blocks::xwHit* res = nullptr;
    for (auto& h : d->view.hits)
      if (h.kind == "val" && h.id == fid && h.k == "res") res = &h;
    ASSERT_TRUE(res) << "the stage was painted in the page";
    ui::El& st = *d->stage;
    ASSERT_GT(st.ak, 0);
    double x = st.ax + (res->x0 + res->x1) / 2 * st.ak, y = st.ay + (res->y0 + res->y1) / 2 * st.ak;
    bool ff = false;
    auto val = [&](const char* k) { return d->rack.st.Voice[1]->get(k, ff); };
    const double res0 = val("res");
    base::changeMark = false;
    ui::ui.pointerMove(x, y);
    ui::ui.buttons |= 1;
    ui::ui.pointerDown(0);
    for (int i = 1; i <= 4; i++) ui::ui.pointerMove(x + 10 * i * st.ak, y);
    ui::ui.buttons &= ~1;
    ui::ui.pointerUp(0);
    EXPECT_NEAR(val("res"), res0 + 0.2, 1e-9) << "40 px at 200 px for the range";
    EXPECT_TRUE(base::changeMark) << "the drag marks the project changed";
    // The automation moves "cut" meanwhile.
    auto moved = base::newObj();
    moved->Set(cutKey, 0.9);
    t.inst->setParams(*moved);
    EXPECT_EQ(val("cut"), 0.9);
    song::histTick(false);
    ASSERT_TRUE(song::canUndo());
    song::undo();
    d = blocks::xwOf(*t.inst);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rack.st.Voice[1]->get("res", ff), res0) << "undo brings the dragged value back";
    EXPECT_EQ(d->rack.st.Voice[1]->get("cut", ff), 0.9) << "and leaves the automated key as it is";
    t.lanes.pop_back();
  }

  // The roll draws glides between overlapping notes from the instrument's glide: "fold bass"
  // glides 0.1 s, "string and saw" none.
  song::Clip legato;
  legato.q = 4;
  for (double n : {40.0, 47.0}) {
    song::Note nt;
    nt.t = n == 40 ? 0 : 1, nt.d = 2, nt.n = n;
    legato.notes.push_back(nt);
  }
  std::vector<edit::rollBend> bends;
  t.inst->preset(0);
  edit::rollBends(&legato, t.inst->glide(), 120, bends);
  EXPECT_TRUE(bends.empty());
  t.inst->preset(3);
  EXPECT_NEAR(t.inst->glide(), 0.1, 1e-12);
  edit::rollBends(&legato, t.inst->glide(), 120, bends);
  EXPECT_EQ(bends.size(), 1u);

  t.inst->preset(2);
  const std::string saved = text(t.inst->getParams());
  const double level = dbfs(stem(0, 0, bars));
  const std::string path = tempHome() + "/blocks.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  EXPECT_EQ(tracks[0]->dev, "vo-24");
  ASSERT_TRUE(tracks[0]->inst && blocks::xwOf(*tracks[0]->inst));
  EXPECT_EQ(text(tracks[0]->inst->getParams()), saved);
  EXPECT_NEAR(dbfs(stem(0, 0, bars)), level, 0.5) << "the reopened channel sounds the same";
}

}  // namespace
