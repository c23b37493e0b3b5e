// The video through the booted program: a dropped file opens through the frame loop's drop walk,
// the File menu's rows act, the arranger shows the lane and a drag moves the block as an undo
// step, the window shows the cursor bar's frame and follows song play, the extracted sound lands
// on a new channel, and the project keeps the video over a save and a reopen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/jobs.h"
#include "base/toast.h"
#include "boot.h"
#include "media/codec.h"
#include "media/video_decode.h"
#include "shell/hooks.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "video/video.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"

namespace {

struct VideoWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ASSERT_FALSE(screens::splashOn);
    dir = tempHome() + "/films";
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    video::vidClose();
    media::vidWaitTasks(2000);
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  // Frames of the page with the real clock given to the video tasks between them.
  template <class F>
  bool framesUntil(F f, int n = 2000) {
    for (int i = 0; i < n; i++) {
      pageFrames(g, in, 1);
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string mp4(const std::string& name) {
    std::string p = dir + "/" + name;
    std::string cmd = "ffmpeg -y -v error -f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -f lavfi -i "
                      "sine=frequency=330:sample_rate=48000:duration=8 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest '" +
                      p + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return p;
  }
  void drop(const std::vector<std::string>& paths) {
    in.drops = paths;
    in.dropBegin = in.dropEnd = true;
    pageFrames(g, in, 1);
    in.drops.clear();
    in.dropBegin = in.dropEnd = false;
  }
};

TEST_F(VideoWired, ADroppedVideoPlaysMovesSavesAndComesBack) {
  song::addChannel(0, false);  // the history keeps no snapshot of a song without channels
  std::string a = mp4("first cut.mp4");
  std::string b = dir + "/second.mkv";
  std::filesystem::copy_file(a, b);
  std::string wav = dir + "/tone.wav";
  ASSERT_EQ(std::system(("ffmpeg -y -v error -f lavfi -i sine=duration=0.2 '" + wav + "' >/dev/null 2>&1").c_str()), 0);
  // What reaches the page's "drop" event.
  std::vector<std::string> dropped;
  ui::ui.window->Capture("drop", [&](ui::Ev& e) {
    for (auto& d : e.Drops) dropped.push_back(d.Name);
  });
  drop({a, b, wav});
  EXPECT_EQ(dropped, std::vector<std::string>{"tone.wav"}) << "the later video is left out";
  ASSERT_TRUE(video::vid) << base::noticeText;
  EXPECT_EQ(video::vid->path, a);
  EXPECT_EQ(video::vid->name, "first cut.mp4");
  EXPECT_TRUE(video::win.shown);
  ASSERT_TRUE(framesUntil([] { return video::vid->told; }));
  EXPECT_EQ(video::vid->inf.w, 320);
  EXPECT_NEAR(video::vid->inf.dur, 8, 0.05);

  // The File menu's video rows.
  ASSERT_TRUE(shell::hooks.vidFileItems);
  auto rows = shell::hooks.vidFileItems();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].sep);
  EXPECT_EQ(rows[1].label, "replace video...");
  EXPECT_EQ(rows[2].label, "video window");
  EXPECT_TRUE(rows[2].on && rows[2].on());
  EXPECT_EQ(rows[3].label, "extract video audio");
  EXPECT_EQ(rows[4].label, "remove video");
  rows[2].run();
  EXPECT_FALSE(video::win.shown);
  rows[2].run();
  EXPECT_TRUE(video::win.shown);

  // Stopped at the cursor bar (bar 1): the window shows the frame at time 0.
  shell::setView("arr");
  ASSERT_TRUE(framesUntil([] { return video::vid->img != nullptr; }));
  EXPECT_FALSE(video::floatEl->Hidden);
  EXPECT_EQ(video::vid->imgT, 0);
  // The lane takes its 44 pixels: the first channel column starts at 80.
  EXPECT_TRUE(views::hooks.videoOn());
  EXPECT_EQ(views::colX(0), 80);

  // A drag in the lane moves the block two bars down and marks the song changed.
  ui::ui.layoutDone();
  auto& cv = views::ge.arrC;
  ASSERT_TRUE(cv);
  auto at = [&](double x, double y) { return std::pair<double, double>{cv->ax + x * cv->ak, cv->ay + y * cv->ak}; };
  pageFrames(g, in, 40);  // the history's first snapshot
  auto [x0, y0] = at(50, 4 + 10);
  pointerDown(x0, y0);
  auto [x1, y1] = at(50, 4 + 28 * 2 + 10);
  ui::ui.pointerMove(x1, y1);
  pointerUp();
  EXPECT_EQ(video::vid->bar, 2);
  for (int i = 0; i < 80; i++) pageFrames(g, in, 1);
  ASSERT_FALSE(song::hist.undo.empty());
  auto pl = video::vid->pl;
  song::undo();
  EXPECT_EQ(video::vid->bar, 0);
  EXPECT_EQ(video::vid->pl, pl) << "undo keeps the player task";

  // Song play: the player is asked at the heard position and publishes new frames.
  int64_t n0 = video::vid->imgN;
  song::play(0, true);
  ASSERT_TRUE(framesUntil([&] { return video::vid->imgN > n0 + 2; }));
  EXPECT_TRUE(song::isPlaying);
  EXPECT_NEAR(video::vid->pl->t, video::vidTime, 1e-9);
  EXPECT_GE(video::vidTime, 0);
  song::stop();

  // The sound on a new channel, equal to the file's decoded audio at the engine's rate.
  size_t before = song::tracks.size();
  rows = shell::hooks.vidFileItems();
  rows[3].run();
  ASSERT_TRUE(framesUntil([] { return !video::extracting; }));
  EXPECT_EQ(base::noticeText, "the audio of the video is on a new channel");
  ASSERT_EQ(song::tracks.size(), before + 1);
  auto& t = *song::tracks.back();
  EXPECT_EQ(t.name, "video audio");
  auto& k = *t.slots[0];
  media::pcm raw;
  ASSERT_EQ(media::vidAudioSys(a, raw, true), "");
  auto want = media::resample(raw.ch[0], raw.sr, song::ac->SampleRate);
  ASSERT_EQ(size_t(k.audio->Length()), want.size());
  double worst = 0;
  for (size_t i = 0; i < want.size(); i++) worst = std::max(worst, double(std::fabs(k.audio->GetChannelData(0)[i] - want[i])));
  EXPECT_LT(worst, 1e-4);

  // Saved and reopened: the place and the window settings come back.
  video::vid->bar = 5;
  video::vid->off = 1.25;
  video::win.size = 2;
  video::win.docked = true;
  const std::string path = tempHome() + "/film.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  video::vidClose();
  video::winReset();
  song::replaceProject(path);
  for (int i = 0; i < 4; i++) pageFrames(g, in, 1);
  ASSERT_TRUE(video::vid);
  EXPECT_EQ(video::vid->path, a);
  EXPECT_EQ(video::vid->bar, 5);
  EXPECT_EQ(video::vid->off, 1.25);
  EXPECT_EQ(video::win.size, 2);
  EXPECT_TRUE(video::win.docked);
  EXPECT_FALSE(video::vid->missing);
  EXPECT_EQ(shell::safeHooks.vidSig(), "112");

  // A new project closes the video and puts the window settings back.
  song::clearProject();
  EXPECT_FALSE(video::vid);
  EXPECT_FALSE(video::win.docked);
  EXPECT_EQ(video::win.size, 1);
  EXPECT_EQ(video::scrubQ, -1);
  EXPECT_EQ(shell::safeHooks.vidSig(), "");
}

}  // namespace
