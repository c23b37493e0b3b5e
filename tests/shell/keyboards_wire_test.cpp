// The string machine, the modelled piano and the tonewheel organ in the booted program: the
// picker's "bowstring", "piano" and "organ" cards make them on a new channel, a clip on that channel is heard (also when the panel
// was never painted), and a saved project brings their settings back byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/keyboards/keyboards.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "export/export.h"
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
  song::ClipP c = std::make_shared<song::Clip>();
  c->name = "test";
  c->q = 4;
  for (double n : {48.0, 55.0, 64.0}) {
    song::Note nt;
    nt.t = 0, nt.d = 3, nt.n = n, nt.v = 0.9;
    c->notes.push_back(nt);
  }
  t.slots.assign(1, c);
  if (song::places.size() < tracks.size()) song::places.resize(tracks.size());
  auto blk = std::make_shared<song::Placement>();
  blk->bar = 0;
  blk->slot = 0;
  song::places[0] = {blk};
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

}  // namespace
