// The FM synth in the running program: the demo song's "stabs" and "lead" channels play it (their
// stems through the export engine's taps sound, and are silent without the kind); the picker's
// "helix" card makes it on a new channel whose typing row and clip are heard; a saved project
// brings back its code and per-note amount byte for byte, and with no per-note mutation its stem
// is the same as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "audio/audio.h"
#include "base/json.h"
#include "builtin/fm/fm.h"
#include "devices/devices.h"
#include "song/project.h"
#include "shell/demo_boot.h"
#include "shell/export_run.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

TEST_F(Booted, TheDemosFmChannelsSound) {
  struct {
    const char* name;
    int from, to;
  } chans[] = {{"stabs", 12, 14}, {"lead", 60, 62}};
  for (auto& c : chans) {
    int k = channel(c.name);
    ASSERT_GE(k, 0) << c.name;
    ASSERT_TRUE(tracks[size_t(k)]->inst) << c.name;
    ASSERT_TRUE(fm::xhOf(*tracks[size_t(k)]->inst)) << c.name << " plays the real device";
    auto s = stem(k, c.from, c.to);
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_GT(dbfs(s), -40) << c.name;
    EXPECT_LT(peakOf(s), 1.0) << c.name;
  }
}

TEST_F(Booted, WithoutTheKindTheDemosFmChannelsAreSilent) {
  struct {
    const char* name;
    int from, to;
  } chans[] = {{"stabs", 12, 14}, {"lead", 60, 62}};
  auto def = withoutKind(channel("stabs"), "xh-16");
  song::bSwapSource(*tracks[size_t(channel("lead"))], "xh-16");
  for (auto& c : chans) {
    int k = channel(c.name);
    ASSERT_GE(k, 0) << c.name;
    EXPECT_TRUE(!tracks[size_t(k)]->inst || !fm::xhOf(*tracks[size_t(k)]->inst)) << c.name;
    EXPECT_LT(dbfs(stem(k, c.from, c.to)), -60) << c.name << ": only the effects' own floor is left";
  }
  devices::registerKind(def);
}

TEST_F(Booted, TheHelixCardAClipAndASavedProject) {
  devices::Inst* made = fromCard("xh-16");
  ASSERT_TRUE(made);
  ASSERT_TRUE(fm::xhOf(*made)) << "the helix card makes the FM synth";
  pageFrames(g, in, 2);
  chordOnFirstSlot(*tracks[0]);
  tracks[0]->inst->setParams(*base::parseJSON(R"({"code":"a098000000ff00c0002a0036bc1d0040","per":0})").first.objP());
  // A key of its typing row is heard at the live output; what it leaves in the synth reaches no
  // stem after it.
  EXPECT_GT(heldKeyLevel(g, in, fm::xhOf(*tracks[0]->inst)->sh->keys->keys, 12), -50) << "the typing row sounds";
  auto heard = stem(0, 0, 1);
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(dbfs(heard), -40);
  EXPECT_LT(peakOf(heard), 1.0);

  const std::string saved = text(tracks[0]->inst->getParams());
  const std::string path = tempHome() + "/helix.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  ASSERT_TRUE(tracks[0]->inst && fm::xhOf(*tracks[0]->inst));
  EXPECT_EQ(text(tracks[0]->inst->getParams()), saved);
  EXPECT_LT(largestGap(stem(0, 0, 1), heard), 1e-6) << "with no per-note mutation the reopened clip sounds the same";
}

// The stems these tests measure are what the export writes: the demo's FM channels, each rendered
// by the test render and exported through the export engine into a 24-bit file, agree within the
// file's last bit, frame for frame, right after the song played live.
TEST_F(Booted, TheTestStemsAreWhatTheExportWrites) {
  struct {
    const char* name;
    int from, to;
  } chans[] = {{"stabs", 12, 14}, {"lead", 60, 62}};
  std::vector<float> buf(2 * 768);
  song::play(60, true);
  for (int i = 0; i < 60; i++) {
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
  }
  song::stop();
  for (auto& c : chans) {
    SCOPED_TRACE(c.name);
    auto ch = track(c.name);
    ASSERT_TRUE(ch);
    const auto s = stem(ch, c.from, c.to);
    std::string st;
    const auto bytes = exported(ch, c.from, c.to, st);
    ASSERT_FALSE(bytes.empty()) << st;
    const std::string path = tempHome() + "/stem.wav";
    {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    double rate = 0;
    const auto file = qvtest::wavLeft(path, rate);
    ASSERT_EQ(file.size(), s.size());
    double worst = 0;
    for (size_t i = 0; i < s.size(); i++) worst = std::max(worst, std::fabs(file[i] - double(s[i])));
    EXPECT_LT(worst, 2.5 / 8388608) << "the test render and the export part";
    EXPECT_GT(dbfs(s), -40);
  }
}

// An export made right after live play (a key of the channel's typing row held through the live
// output, after the song played live a moment) writes the same bytes as the next export: the
// demo's lead, then a new project's helix card with a chord.
TEST_F(Booted, AnExportAfterLivePlayEqualsTheNext) {
  struct {
    const char* what;
    bool card;  // the helix card's channel in a new project, else the demo's lead
    int from, to;
  } cases[] = {{"the demo's lead", false, 60, 62}, {"the card's clip", true, 0, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    song::TrackP ch;
    if (c.card) {
      devices::Inst* made = fromCard("xh-16");
      ASSERT_TRUE(made && fm::xhOf(*made));
      pageFrames(g, in, 2);
      chordOnFirstSlot(*tracks[0]);
      ch = tracks[0];
    } else {
      ch = track("lead");
      ASSERT_TRUE(ch && ch->inst && fm::xhOf(*ch->inst));
    }
    std::vector<float> buf(2 * 768);
    song::play(c.from, true);
    for (int i = 0; i < 60; i++) {
      pageFrames(g, in, 1);
      audio::outRender(buf.data(), buf.size());
    }
    song::stop();
    EXPECT_GT(heldKeyLevel(g, in, fm::xhOf(*ch->inst)->sh->keys->keys, 12), -50) << "the typing row sounds";
    std::string st1, st2;
    const auto first = exported(ch, c.from, c.to, st1);
    const auto second = exported(ch, c.from, c.to, st2);
    EXPECT_EQ(st1, "saved 1 file");
    ASSERT_GT(first.size(), 44u) << st1;
    EXPECT_TRUE(first == second) << "the export right after live play and the next one part";
  }
}

}  // namespace
