// The modal mallets and the lo-fi FM keys in the running program: the picker's "island" and
// "vapor" cards make them on a new channel, a clip on the channel is heard at the master, and a
// saved project brings their settings back byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/keyboards/keyboards.h"
#include "shell/demo_boot.h"

namespace {

using song::tracks;
using namespace keyboards;

using Booted = DemoBoot;

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

struct kindCase {
  const char* code;
  const char* card;
  bool (*ours)(const devices::Inst&);
  const char* settings;  // what the test sets before saving
};

const kindCase kinds[] = {
    {"xi-6", "island", [](const devices::Inst& i) { return bool(xiOf(i)); },
     R"({"state":"{\"Inst\":7,\"Mal\":0.3,\"Ring\":0.8,\"Sun\":0.4,\"Wind\":0.2,\"Spread\":0.6,\"Trees\":4,\"Chicks\":5}"})"},
    {"xj-8", "vapor", [](const devices::Inst& i) { return bool(xjOf(i)); },
     R"({"slow":0.2,"wow":0.7,"haze":0.3,"wash":0.9})"},
};

TEST_F(Booted, TheCardsMakeTheKeysWhoseClipsAreHeardAndSaved) {
  for (const kindCase& k : kinds) {
    SCOPED_TRACE(k.code);
    EXPECT_EQ(song::nicknames[k.code], k.card);
    devices::Inst* made = fromCard(k.code);
    ASSERT_TRUE(made);
    ASSERT_TRUE(k.ours(*made)) << "the card makes the device, not a stand-in";
    auto& t = *tracks[0];
    pageFrames(g, in, 2);

    // A phrase on the channel's first clip reaches the master.
    song::ClipP c = clipOnFirstSlot(t, {{0, 1, 60}, {1, 1, 64}, {1.75, 1, 67}, {3, 1, 72}});
    auto heard = stem(0, 0, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_GT(dbfs(heard), -45);
    EXPECT_LT(peakOf(heard), 1.0);
    for (float v : heard) ASSERT_TRUE(std::isfinite(v));

    auto [v, ok] = base::parseJSON(k.settings);
    ASSERT_TRUE(ok && v.obj());
    t.inst->setParams(*v.obj());
    const std::string saved = text(t.inst->getParams());
    const std::string path = tempHome() + "/" + k.card + ".quorvane";
    ASSERT_TRUE(shell::saveTo(path));
    song::replaceProject(path);
    pageFrames(g, in, 2);
    ASSERT_FALSE(tracks.empty());
    ASSERT_TRUE(tracks[0]->inst && k.ours(*tracks[0]->inst));
    EXPECT_EQ(text(tracks[0]->inst->getParams()), saved);
  }
}

}  // namespace
