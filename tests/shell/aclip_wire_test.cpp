// Audio clip editing through the booted program: the player, the join, the painters and the
// arranger's menu reach the editing library, crossfade choices are undoable, and the edit record
// survives a project's save and load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "boot.h"
#include "chan/chan.h"
#include "record/recording.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "views/hooks.h"

namespace {

using song::tracks;

struct AclipWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ASSERT_FALSE(screens::splashOn);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    shell::closeSub();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  // An audio channel at the end of the song with a clip of DC in slot 0 and a second in slot 1.
  int audioChannel() {
    int i = int(tracks.size());
    song::addChannel(i, false);
    song::TrackP t = tracks[size_t(i)];
    song::bSwapSource(*t, "audio");
    for (int s = 0; s < 2; s++) {
      auto c = std::make_shared<song::Clip>();
      c->q = 4;
      c->isAudio = true;
      c->audio = wa::CreateBuffer(1, 48000 * 2, 48000);
      for (auto& v : c->audio->Ch[0]) v = 0.5f;
      c->peaks = song::peaksOf(*c->audio);
      if (int(t->slots.size()) <= s) t->slots.resize(size_t(s) + 1);
      t->slots[size_t(s)] = c;
    }
    return i;
  }
};

}  // namespace

TEST_F(AclipWired, TheSeamsReachTheEditingLibrary) {
  for (const base::SeamBase* s :
       std::initializer_list<const base::SeamBase*>{&song::hooks.aPlanOf, &song::hooks.fadeGain, &song::hooks.warpReady,
                                                    &song::hooks.warpWarm, &song::hooks.fitFollow, &song::hooks.anaAdd,
                                                    &song::hooks.anaDone, &song::hooks.waveColors, &song::hooks.anaFile,
                                                    &views::hooks.aPeak, &views::hooks.aHue, &views::hooks.xfItems,
                                                    &views::hooks.xfDraw, &chan::hooks.aPeak, &chan::hooks.aHue,
                                                    &record::hooks.audTouch})
    EXPECT_TRUE(s->filled()) << s->nm;

  int i = audioChannel();
  song::ClipP c = tracks[size_t(i)]->slots[0];
  c->a = std::make_shared<song::AudioEdit>();
  c->a->fi = 0.25;
  // The painters' height follows the clip's own fade: half way through the fade-in, half height.
  const double h = views::hooks.aPeak(*c, 0.125);
  EXPECT_NEAR(h, 0.25, 1e-6);
  EXPECT_EQ(views::hooks.aPeak(*c, 99), -1);
  // The plan of a plain clip is its own buffer from the trim start.
  song::aPlanT p;
  ASSERT_TRUE(song::hooks.aPlanOf(*c, p));
  EXPECT_EQ(p.src, c->audio);
  EXPECT_EQ(p.key, "raw");
  // A warped clip waits for its render in the join.
  c->a->warp = {{0, 0}, {2, 4}};
  EXPECT_FALSE(song::hooks.warpReady(*c));
}

TEST_F(AclipWired, CrossfadeChoicesAreUndoableAndSaved) {
  int i = audioChannel();
  song::places.resize(tracks.size());
  auto a = std::make_shared<song::Placement>();
  auto b = std::make_shared<song::Placement>();
  a->bar = 10;
  b->bar = 11, b->slot = 1;
  song::places[size_t(i)] = {a, b};
  song::histStart();

  auto rows = views::hooks.xfItems(i, a);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].disabled);
  ASSERT_FALSE(rows[1].disabled);
  // The submenu reached the shell's table of submenus.
  ASSERT_EQ(shell::subMenus.count("xfade2"), 1u);
  auto& sub = shell::subMenus["xfade2"];
  ASSERT_EQ(sub.size(), 6u);
  EXPECT_EQ(sub[0].label, "10 ms default");
  EXPECT_EQ(sub[0].right, "on");
  ASSERT_TRUE(sub[3].run);
  sub[3].run();
  EXPECT_EQ(song::places[size_t(i)][1]->xf, 50);
  song::histTick(true);
  ASSERT_TRUE(song::canUndo());
  song::undo();
  ASSERT_EQ(song::places[size_t(i)].size(), 2u);
  EXPECT_LE(song::places[size_t(i)][1]->xf, 0) << "undo takes the crossfade back";
  song::redo();
  EXPECT_EQ(song::places[size_t(i)][1]->xf, 50);
}

TEST_F(AclipWired, TheEditRecordSurvivesSaveAndLoad) {
  int i = audioChannel();
  song::ClipP c = tracks[size_t(i)]->slots[0];
  c->a = std::make_shared<song::AudioEdit>();
  auto& e = *c->a;
  e.in = 0.125, e.fi = 0.2, e.fo = 0.3, e.fic = 2, e.foc = 1, e.wm = 1, e.wgran = 2, e.wfade = true, e.wgrain = 120,
  e.wflux = 0.5, e.wfk = true, e.st = true;
  e.warp = {{0, 0}, {1, 2}, {2, 4.5}};
  std::string err;
  song::bytes data = song::projectBytes(&err);
  ASSERT_TRUE(err.empty()) << err;
  std::string dir = std::filesystem::temp_directory_path().string() + "/aclip-wire-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string f = dir + "/a.quorvane";
  {
    std::ofstream o(f, std::ios::binary);
    o.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  song::replaceProject(f);
  ASSERT_LT(size_t(i), tracks.size());
  song::ClipP back = tracks[size_t(i)]->slots[0];
  ASSERT_TRUE(back && back->a);
  const auto& r = *back->a;
  EXPECT_EQ(r.in, 0.125);
  EXPECT_EQ(r.fic, 2);
  EXPECT_EQ(r.foc, 1);
  EXPECT_EQ(r.wm, 1);
  EXPECT_EQ(r.wgran, 2);
  EXPECT_TRUE(r.wfade && r.wfk && r.st);
  EXPECT_EQ(r.wgrain, 120);
  EXPECT_EQ(r.wflux, 0.5);
  ASSERT_EQ(r.warp.size(), 3u);
  EXPECT_EQ(r.warp[2].b, 4.5);
  std::filesystem::remove_all(dir);
}
