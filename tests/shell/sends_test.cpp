// The demo's mixer through the real wiring: a return added from the channel commands, carrying the
// built-in reverb and fed by one channel's send, is heard in the export; the strips' level texts;
// an export leaves the transport where it was.
#include <algorithm>
#include <map>
#include <set>

#include "audio/mixer.h"
#include "demo_boot.h"
#include "export_run.h"
#include "song/bars.h"
#include "shell/hooks.h"

namespace {

struct Sends : DemoBoot {
  // The mix and the return's stem over bars [a, b], rendered through the export's taps.
  static std::pair<std::vector<float>, std::vector<float>> mixAndReturn(const song::TrackP& ret, int a, int b) {
    exporter::ex = {};
    exporter::ex.what = "both";
    exporter::ex.range = "custom";
    exporter::ex.from = a, exporter::ex.to = b;
    exporter::ex.tail = 0.5;
    std::map<int64_t, bool> pick;
    for (auto& t : song::tracks) pick[t->id] = t == ret;
    exporter::ex.chans = pick;
    std::vector<float> mix, back;
    auto targets = xkinds::renderOffline();
    if (!targets.empty()) mix = targets.front().tap->L;
    for (size_t i = 1; i < targets.size(); i++)
      if (targets[i].name.find(ret->name) != std::string::npos) back = targets[i].tap->L;
    return {mix, back};
  }
};

TEST_F(Sends, AReturnWithTheReverbIsHeardThroughAChannelsSend) {
  std::set<song::Track*> before;
  for (auto& t : song::tracks) before.insert(t.get());
  shell::act("addReturn");
  pageFrames(g, in, 2);
  song::TrackP ret;
  for (auto& t : song::tracks)
    if (!before.count(t.get()) && !t->ret.empty()) ret = t;
  ASSERT_TRUE(ret && ret->in) << "a built return channel";
  ASSERT_TRUE(addFromPicker(*ret, "xv-1", "space")) << "the reverb on the return";
  pageFrames(g, in, 2);

  // The demo's drums feed the return.
  const int a = 16, b = 19;
  song::TrackP src = track("drums");
  ASSERT_TRUE(src && src->masterDev);
  ASSERT_TRUE(src->masterDev->inst && src->masterDev->inst->setParams);
  const std::string key = ret->ret == "a" ? "sendA" : "sendB";

  auto level = [&](double send) {
    base::Obj o;
    o.Set(key, send);
    src->masterDev->inst->setParams(o);
    pageFrames(g, in, 3);  // the frame's send pass takes the new level
    return mixAndReturn(ret, a, b);
  };
  auto [dryMix, dryRet] = level(0);
  auto [wetMix, wetRet] = level(0.8);
  ASSERT_FALSE(dryRet.empty() || wetRet.empty() || dryMix.empty() || wetMix.empty());
  EXPECT_LT(rms(dryRet), 1e-4) << "no send, no sound on the return";
  EXPECT_GT(rms(wetRet), 1e-3) << "the reverb's sound on the return";
  EXPECT_GT(rms(wetMix), rms(dryMix) * 1.02) << "the send makes the mix louder";
}

// The demo's drums sit a hair under unity (a stored 0.909): their strip reads 0.0 db, as every
// level a hair under unity does, never "-0.0 db".
TEST_F(Sends, TheStripsLevelTextsOfTheDemoCarryNoSignedZero) {
  ASSERT_TRUE(track("drums"));
  for (size_t i = 0; i < song::tracks.size(); i++) {
    std::string t = audio::mixDbText("ch", int(i));
    EXPECT_NE(t, "-0.0 db") << song::tracks[i]->name;
  }
  EXPECT_EQ(audio::mixDbText("ch", song::indexOf(track("drums").get())), "0.0 db");
}

// The export plays the song through its range on the live transport; once done, the playhead is
// back at the bar it stood on, not at the range's end.
TEST_F(Sends, AnExportLeavesThePlayheadWhereItStood) {
  const std::string dir = tempHome() + "/playhead";
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex = {};
  ex.what = "mix", ex.fmt = "wav", ex.bits = 16, ex.range = "custom", ex.from = 0, ex.to = 1, ex.tail = 0;
  song::startBar = 5;
  song::posText = song::barStartText(5);
  exporter::runExport();
  ASSERT_TRUE(media::exporting) << ex.status;
  qvtest::finishExport();
  ASSERT_FALSE(media::exporting);
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  EXPECT_FALSE(song::isPlaying);
  EXPECT_EQ(song::startBar, 5);
  EXPECT_EQ(song::posText, song::barStartText(5));
  exporter::hooks.folder.clear();
}

// The demo's tempo lane drives the tempo from bar 100 on. An export over it (and a play there)
// leaves the song's own tempo as it was: the lane moves what plays, not the tempo the song is
// saved with and returns to when it stops.
TEST_F(Sends, AnExportOverTheTempoLaneLeavesTheSongsTempo) {
  const std::string dir = tempHome() + "/tempo";
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  const double base = song::baseBpm, shown = song::bpm;
  const std::string saved = song::snapshot();
  auto& ex = exporter::ex;
  ex = {};
  ex.what = "mix", ex.fmt = "wav", ex.bits = 16, ex.range = "custom", ex.from = 99, ex.to = 101, ex.tail = 0;
  exporter::runExport();
  ASSERT_TRUE(media::exporting) << ex.status;
  qvtest::finishExport();
  ASSERT_FALSE(media::exporting);
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  EXPECT_EQ(song::baseBpm, base);
  EXPECT_EQ(song::bpm, shown);
  EXPECT_EQ(song::snapshot(), saved) << "the song as it was saved";
  exporter::hooks.folder.clear();
}

}  // namespace
