// The console chip synth in the running program: the family registers at start, the picker's card
// builds the device on a new channel named "chip", the demo's lead phrase copied to it sounds
// through the export engine and falls silent when muted, a tile gesture is a project change that
// undo takes back, and a saved project brings back the same settings and sound.
#include <gtest/gtest.h>

#include "builtin/chip/device.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"

namespace {

using Booted = DemoBoot;

song::TrackP byName(const std::string& n) {
  for (auto& t : song::tracks)
    if (t->name == n) return t;
  return nullptr;
}

std::string params(const song::Track& t) {
  return t.inst && t.inst->getParams ? base::toJSON(base::Value(t.inst->getParams())) : "";
}

TEST_F(Booted, TheChipSynthPlaysAChannel) {
  auto def = devices::findDef("xn-2");
  ASSERT_TRUE(def && def->create) << "registered by the family at start";
  for (auto& t : song::tracks) EXPECT_NE(t->dev, "xn-2") << t->name << ": no demo channel plays it";
  auto lead = byName("lead");
  ASSERT_TRUE(lead);
  int L = channel("lead");

  // A new channel at the end, its instrument picked from the picker's card.
  size_t n = song::tracks.size();
  song::addChannel(int(n), false);
  pageFrames(g, in, 1);
  ASSERT_EQ(song::tracks.size(), n + 1);
  auto t = song::tracks[n];
  ASSERT_TRUE(t->instDev && t->instDev->code == "pick") << "a new channel shows the picker";
  const auto& codes = chan::cardCodes();
  auto at = std::find(codes.begin(), codes.end(), "xn-2");
  ASSERT_NE(at, codes.end());
  ui::El& body = *t->instDev->inst->bar->body;
  size_t idx = size_t(at - codes.begin());
  ASSERT_LT(idx, body.Kids.size());
  ui::Ev click = ui::ui.ev("click");
  ui::ui.dispatch(click, body.Kids[idx], true);
  pageFrames(g, in, 2);
  t = song::tracks[n];
  ASSERT_TRUE(t->inst);
  auto d = chip::xnDevOf(*t->inst);
  ASSERT_TRUE(d) << "the card builds the real device";
  EXPECT_EQ(t->name, "chip");

  // The lead's clips and blocks, copied over.
  t->slots.clear();
  for (auto& c : lead->slots) t->slots.push_back(song::copyClip(c));
  ASSERT_LT(size_t(L), song::places.size());
  while (song::places.size() <= n) song::places.emplace_back();
  song::places[n].clear();
  for (auto& b : song::places[size_t(L)]) song::places[n].push_back(std::make_shared<song::Placement>(*b));
  auto s = stem(t, 60, 62);
  ASSERT_FALSE(s.empty());
  double level = dbfs(s);
  EXPECT_GT(level, -45);
  EXPECT_LT(peakOf(s), 1.0);

  t->mute = true;
  song::updateGains();
  auto quiet = stem(t, 60, 62);
  EXPECT_LT(dbfs(quiet), -100) << "muted, the channel is silent";
  t->mute = false;
  song::updateGains();

  // A tile drag is a project change; undo takes it back.
  song::histTick(true);
  const std::string before = params(*t);
  ui::Txt& tick = *d->sh->vals[0];
  ui::Ev dn = ui::ui.ev("pointerdown");
  dn.X = 10, dn.Y = 10, dn.Button = 0;
  ui::ui.dispatch(dn, d->sh->vals[0], false);
  ui::Ev mv = ui::ui.ev("pointermove");
  mv.X = 90, mv.Y = 10;
  ui::ui.dispatch(mv, d->sh->vals[0], false);
  ui::Ev up = ui::ui.ev("pointerup");
  ui::ui.dispatch(up, d->sh->vals[0], false);
  pageFrames(g, in, 2);
  EXPECT_NE(tick.S, "tick 60 hz ntsc");
  EXPECT_NE(params(*t), before);
  song::histTick(true);
  ASSERT_TRUE(song::canUndo());
  song::undo();
  pageFrames(g, in, 2);
  t = byName("chip");
  ASSERT_TRUE(t);
  EXPECT_EQ(params(*t), before);

  // Saved and opened again: the same settings, the same sound within half a decibel.
  const std::string saved = params(*t);
  const std::string path = tempHome() + "/chip.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  t = byName("chip");
  ASSERT_TRUE(t && t->inst);
  EXPECT_TRUE(chip::xnDevOf(*t->inst));
  EXPECT_EQ(params(*t), saved);
  auto again = stem(t, 60, 62);
  EXPECT_NEAR(dbfs(again), level, 0.5);
}

}  // namespace
