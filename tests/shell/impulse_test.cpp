// A convolution reverb's loaded impulse goes into the saved project and comes back from it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/json.h"
#include "boot.h"
#include "devices/devices.h"
#include "builtin/time/time.h"
#include "media/codec.h"
#include "shell/safe.h"
#include "song/project.h"
#include "song/song.h"

namespace {

std::string irOf(const song::Track& t) {
  if (t.fx.empty() || !t.fx[0]->inst || !t.fx[0]->inst->getParams) return "?";
  auto s = t.fx[0]->inst->getParams();
  auto [k, ok] = s ? s->Str("ir") : std::pair<std::string, bool>{"", false};
  return ok ? k : "?";
}

}  // namespace

TEST(Impulses, TravelInTheProjectAndComeBack) {
  shell::game g;
  plat::headless::Input in;
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in);
  song::clearProject();

  // Half a second of decaying stereo noise as a float WAV, loaded as the user would.
  std::vector<std::vector<float>> ch(2, std::vector<float>(24000));
  uint32_t r = 7;
  for (size_t i = 0; i < ch[0].size(); i++)
    for (auto& c : ch) {
      r = r * 1664525u + 1013904223u;
      c[i] = float((double(r >> 8) / 16777216.0 - 0.5) * std::exp(-double(i) / 4000));
    }
  media::bytes wav;
  ASSERT_EQ(media::encodeWavF32(ch, 48000, wav), "");
  std::string err;
  const std::string key = timefx::xv1AddIR("small hall.wav", wav, err);
  ASSERT_EQ(err, "");
  ASSERT_EQ(key.rfind("impulses/", 0), 0u);

  auto t = std::make_shared<song::Track>();
  t->name = "verb";
  auto params = base::newObj();
  params->Set("ir", key);
  t->fxSpecs.push_back({"xv-1", nullptr, params, ""});
  song::tracks.push_back(t);
  song::places.emplace_back();
  song::buildTrack(*t);
  ASSERT_EQ(irOf(*t), key);

  const std::string path = tempHome() + "/impulse.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  std::ifstream f(path, std::ios::binary);
  song::bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto got = song::readPack(file);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->entries.count(key));
  EXPECT_EQ(*got->entries.at(key), wav);

  // A new project forgets the impulse; opening the file brings it back under the same key.
  song::clearProject();
  EXPECT_EQ(timefx::impulseCount(), 0u);
  song::replaceProject(path);
  ASSERT_EQ(song::tracks.size(), 1u);
  EXPECT_EQ(irOf(*song::tracks[0]), key);
  auto ir = timefx::xv1GetIR(key);
  ASSERT_TRUE(ir);
  EXPECT_EQ(ir->raw, wav);
  song::releaseClaim();
  plat::headless::stop();
}
