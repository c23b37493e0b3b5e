// The string machine, the modelled piano and the tonewheel organ in the booted program: the
// picker's "bowstring", "piano" and "organ" cards make them on a new channel, a clip on that channel is heard (also when the panel
// was never painted), and a saved project brings their settings back byte for byte. A press on
// one of the organ's labels keeps its settings in the device's history, which "back" restores.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/keyboards/keyboards.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "export/export.h"
#include "shell/boot.h"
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

// A chord on the first channel's first clip, placed on bar 0.
void chordClip() {
  auto& t = *tracks[0];
  song::ClipP c = clipOnFirstSlot(t, {{0, 3, 48}, {0, 3, 55}, {0, 3, 64}});
}

TEST_F(Booted, TheCardsMakeTheKeyboardsWhichSoundAndComeBack) {
  struct {
    const char* code;
    const char* card;
    bool painted;
    const char* settings;
  } cases[] = {
      {"xe-4", "bowstring", true, R"({"state":"{\"Blend\":0.8,\"Ens\":0.2,\"Speed\":0.6,\"Pres\":0.4,\"Pos\":0.5}","mood":"solo"})"},
      {"xe-4", "bowstring", false, R"({"blend":0.1})"},
      {"xk-88", "piano", true, R"({"state":"{\"Hard\":0.7,\"Detune\":0.3,\"Stiff\":0.5,\"Pedal\":0.2,\"Uni\":2,\"Strike\":0.13,\"Sustain\":0.8,\"Bright\":0.5,\"Board\":0.5,\"Noise\":0.4,\"Drift\":0.2,\"Res\":0.9,\"Room\":0.2,\"Seed\":4242,\"Arch\":\"parlor upright\"}","sustain":true})"},
      {"xk-88", "piano", false, R"({"pedal":0.4})"},
      {"xt-9", "organ", true, R"({"state":"{\"Db\":[8,8,6,8,0,0,0,0,4],\"Scan\":0.5,\"Leslie\":0.9,\"Drive\":0.6,\"Perc\":0}","style":"gospel"})"},
      {"xt-9", "organ", false, R"({"bar4":0.5,"rotor":1})"},
  };
  const auto& codes = chan::cardCodes();
  for (auto& c : cases) {
    EXPECT_EQ(song::nicknames.at(c.code), c.card) << "the picker's card of " << c.code;
    ASSERT_NE(std::find(codes.begin(), codes.end(), std::string(c.code)), codes.end());
    devices::Inst* made = fromCard(c.code);
    ASSERT_TRUE(made) << c.code;
    const std::string code = c.code;
    bool ours = code == "xe-4" ? bool(xe4Of(*made)) : code == "xk-88" ? bool(xk88Of(*made)) : bool(xt9Of(*made));
    ASSERT_TRUE(ours) << "the card makes " << c.code << ", not a stand-in";
    EXPECT_EQ(tracks[0]->name, c.card) << "the new channel takes the card's name";
    if (c.painted) pageFrames(g, in, 2);
    chordClip();
    auto heard = stem(0, 0, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_GT(dbfs(heard), -45) << c.code << (c.painted ? " painted" : " never painted");
    EXPECT_LT(peakOf(heard), 1.0);
    for (float v : heard) ASSERT_TRUE(std::isfinite(v));

    // Saved and opened again, the settings come back byte for byte.
    tracks[0]->inst->setParams(*base::parseJSON(c.settings).first.obj());
    const std::string saved = text(tracks[0]->inst->getParams());
    const std::string path = tempHome() + "/" + c.code + ".quorvane";
    ASSERT_TRUE(shell::saveTo(path));
    song::replaceProject(path);
    pageFrames(g, in, 2);
    ASSERT_FALSE(tracks.empty());
    ASSERT_TRUE(tracks[0]->inst);
    EXPECT_EQ(text(tracks[0]->inst->getParams()), saved) << c.code;
  }
}

TEST_F(Booted, APressOnAnOrganLabelKeepsItsSettingsForBack) {
  devices::Inst* made = fromCard("xt-9");
  ASSERT_TRUE(made);
  auto d = xt9Of(*made);
  ASSERT_TRUE(d);
  pageFrames(g, in, 2);
  devices::DeviceP dev = tracks[0]->instDev;
  ASSERT_TRUE(dev && dev->inst.get() == made);
  const size_t kept = dev->undo.size();
  const std::string before = text(made->getParams());
  ui::Txt& drive = *d->sh->vals[2];
  ASSERT_GT(drive.ak, 0) << "the label is laid out";
  const double x = drive.ax + 0.5 * drive.R.W * drive.ak, y = drive.ay + 0.5 * drive.R.H * drive.ak;
  pointerDown(x, y);
  ui::ui.pointerMove(x + 60, y);
  pointerUp();
  pageFrames(g, in, 1);
  ASSERT_EQ(dev->undo.size(), kept + 1) << "one entry for the press";
  EXPECT_EQ(text(dev->undo.back()), before);
  EXPECT_NE(text(made->getParams()), before) << "the drag moved the drive";
  devices::devBack(*dev);
  EXPECT_EQ(text(made->getParams()), before) << "back brings the drive of before the press";
}

}  // namespace
