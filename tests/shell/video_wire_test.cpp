// The video through the booted program: a dropped file opens through the frame loop's drop walk,
// the File menu's rows act, the arranger shows the lane and a drag moves the block as an undo
// step, the window shows the cursor bar's frame and follows song play, the extracted sound lands
// on a new channel, and the project keeps the video over a save and a reopen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/jobs.h"
#include "export/export.h"
#include "media/export.h"
#include "media/video_player.h"
#include "base/toast.h"
#include "boot.h"
#include "media/codec.h"
#include "media/video_decode.h"
#include "shell/export_run.h"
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

namespace shell {
bool quitVideo();  // wire_video.cpp
}

namespace {

using qvtest::finishExport;
using qvtest::wavLeft;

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
  shell::setView(song::View::arr);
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
  // The video time follows the playhead: once the player has served the last request (no frame is
  // painted meanwhile, so no newer one comes), its frame is the one for that time, or the frame
  // before it within the cache's reuse of 1.5 periods.
  ASSERT_TRUE(framesUntil([] { return video::vidTime > 0.2; }));
  {
    auto& p = *video::vid->pl;
    bool served = false;
    for (int i = 0; i < 4000 && !served; i++) {
      {
        std::lock_guard<std::mutex> l(p.mu);
        served = p.servedN == p.n;
      }
      if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(served);
    std::lock_guard<std::mutex> l(p.mu);
    EXPECT_NEAR(p.t, video::vidTime, 1e-9);
    ASSERT_TRUE(p.out);
    EXPECT_LE(p.out->t, p.t + 1e-6);
    EXPECT_LT(p.t - p.out->t, 1.5 * 0.04) << p.out->t << " for " << p.t;
  }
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

  // Through the real export engine the new channel's stem holds that sound from the song's start:
  // the same samples at the channel's gain, after the clip's first 10 ms (its start is faded in
  // against a click).
  std::string out = dir + "/export";
  std::filesystem::create_directories(out);
  exporter::hooks.folder.replace([out] { return out; });
  auto& ex = exporter::ex;
  ex.what = "stems", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = 0, ex.to = 1, ex.tail = 0;
  ex.chans = std::map<int64_t, bool>{{t.id, true}};
  exporter::runExport();
  finishExport();
  ASSERT_FALSE(media::exporting);
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  EXPECT_NE(ex.files[0].name.find("video-audio"), std::string::npos) << ex.files[0].name;
  double rate = 0;
  auto stem = wavLeft(out + "/" + ex.files[0].name, rate);
  ASSERT_EQ(rate, song::ac->SampleRate);
  const size_t n = std::min(stem.size(), size_t(3.5 * rate));  // two bars at 120 bpm: 4 s
  ASSERT_GT(n, size_t(3 * rate));
  const size_t from = size_t(0.01 * rate);
  double first = 0;
  for (size_t i = 0; i < from; i++) first = std::max(first, std::fabs(stem[i]));
  EXPECT_GT(first, 0.001) << "the sound starts with the song";
  double xy = 0, yy = 0;
  for (size_t i = from; i < n; i++) {
    xy += stem[i] * want[i];
    yy += double(want[i]) * want[i];
  }
  ASSERT_GT(yy, 0);
  const double gain = xy / yy;
  EXPECT_GT(gain, 0.1) << "the stem is silent";
  double err = 0, sig = 0;
  for (size_t i = from; i < n; i++) {
    err = std::max(err, std::fabs(stem[i] - gain * want[i]));
    sig = std::max(sig, std::fabs(gain * want[i]));
  }
  EXPECT_LT(err, 1e-3 * std::max(1.0, sig)) << "gain " << gain;

  exporter::hooks.folder.clear();
  ex.chans.reset();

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

  // The File menu's replace row opens the file the dialog gives, the remove row takes it away.
  std::string b2 = dir + "/third.mp4";
  std::filesystem::copy_file(a, b2);
  video::hooks.pickPath.replace([b2](const std::string&) { return b2; });
  rows = shell::hooks.vidFileItems();
  rows[1].run();
  ASSERT_TRUE(framesUntil([&] { return video::vid && video::vid->path == b2; }));
  EXPECT_EQ(video::vid->bar, 5) << "a replaced video keeps its place";
  video::hooks.pickPath.clear();
  for (int i = 0; i < 80; i++) pageFrames(g, in, 1);  // the history's snapshot of the replacement
  rows = shell::hooks.vidFileItems();
  rows[4].run();
  EXPECT_FALSE(video::vid);
  // Undoing the removal opens the video again, in its place.
  for (int i = 0; i < 80; i++) pageFrames(g, in, 1);
  song::undo();
  ASSERT_TRUE(video::vid);
  EXPECT_EQ(video::vid->path, b2);
  EXPECT_EQ(video::vid->bar, 5);
  ASSERT_TRUE(framesUntil([] { return video::vid->told; }));

  // A new project closes the video and puts the window settings back.
  song::clearProject();
  EXPECT_FALSE(video::vid);
  EXPECT_FALSE(video::win.docked);
  EXPECT_EQ(video::win.size, 1);
  EXPECT_EQ(video::scrubQ, -1);
  EXPECT_EQ(shell::safeHooks.vidSig(), "");
}

// The sound taken from a 6.000 s video with AAC audio is 6.000 s long: the encoder's priming and
// the padding of its last frame stay out of the new channel's clip. A sound that starts 0.52 s into
// the file keeps its place under the pictures: the clip opens with that much silence.
TEST_F(VideoWired, TheExtractedSoundLastsAsLongAsTheVideosSound) {
  struct Case {
    const char* name;
    const char* sound;  // the audio input, as ffmpeg filters
    double heard;       // where the sound is first heard in the clip
    int slack;          // samples the length may be off
  } cases[] = {
      {"six.mp4", "-f lavfi -i sine=frequency=330:sample_rate=48000:duration=6 -map 0:v -map 1:a", 0, 0},
      // The muxer pads a late track's last packet by a few milliseconds that its times do not mark.
      {"late.mp4",
       "-f lavfi -i sine=frequency=330:sample_rate=48000:duration=5.48 -filter_complex "
       "'[1:a]asetpts=PTS+0.52/TB[a]' -map 0:v -map '[a]'",
       0.52, 240},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = dir + "/" + c.name;
    std::string cmd = "ffmpeg -y -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=6 " + std::string(c.sound) +
                      " -c:v libx264 -pix_fmt yuv420p -c:a aac '" + p + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    video::vidOpen(p);
    ASSERT_TRUE(video::vid);
    ASSERT_TRUE(framesUntil([] { return video::vid->told; }));
    video::vidExtractAudio();
    ASSERT_TRUE(framesUntil([] { return !video::extracting; }));
    ASSERT_EQ(base::noticeText, "the audio of the video is on a new channel");
    auto& t = *song::tracks.back();
    ASSERT_EQ(t.name.rfind("video audio", 0), 0u) << t.name;
    ASSERT_TRUE(t.slots[0] && t.slots[0]->audio);
    const double rate = song::ac->SampleRate;
    const auto& buf = *t.slots[0]->audio;
    EXPECT_LE(std::abs(buf.Length() - int(std::llround(6 * rate))), c.slack) << double(buf.Length()) / rate << " s";
    int i = 0;
    while (i < buf.Length() && std::fabs(buf.GetChannelData(0)[size_t(i)]) < 0.02f) i++;
    EXPECT_NEAR(i / rate, c.heard, 0.003);
  }
}

// On the demo song, whose tempo lane drives the tempo, the block of the extracted sound lasts as
// long as the sound through the tempo map, and an export of those bars holds the sound to its end.
TEST_F(VideoWired, TheExtractedSoundIsPlacedOverItsWholeLength) {
  plat::headless::stop();
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in, true);
  ASSERT_TRUE(song::tempoLane());
  std::string a = mp4("whole.mp4");
  video::vidOpen(a);
  ASSERT_TRUE(video::vid);
  ASSERT_TRUE(framesUntil([] { return video::vid->told; }));
  video::vidExtractAudio();
  ASSERT_TRUE(framesUntil([] { return !video::extracting; }));
  ASSERT_EQ(base::noticeText, "the audio of the video is on a new channel");
  for (int i = 0; i < 80; i++) pageFrames(g, in, 1);  // the history's snapshot and the layout after it
  const int row = int(song::tracks.size()) - 1;
  auto& t = *song::tracks.back();
  ASSERT_EQ(t.name, "video audio");
  ASSERT_EQ(song::places[size_t(row)].size(), 1u);
  const song::Placement& p = *song::places[size_t(row)][0];
  const double rate = song::ac->SampleRate;
  const double secs = double(t.slots[0]->audio->Length()) / rate;
  ASSERT_NEAR(secs, 8, 0.1);
  const double q0 = song::barQ(p.bar) + p.in;
  const double held = song::qSecsMap(true, q0, q0 + song::plen(row, p));
  EXPECT_GE(held, secs - 1e-6) << "the block ends before the sound";
  EXPECT_LT(held, secs + 60 / song::tempoAt(0) / 4 + 1e-6) << "no more than a sixteenth after it";
  const int span = song::spanOf(row, p);
  EXPECT_EQ(song::barQ(p.bar + span - 1) < q0 + song::plen(row, p) && q0 + song::plen(row, p) <= song::barQ(p.bar + span) + 1e-6, true)
      << "span " << span;

  // Exported over its bars, the stem sounds in its last second as in its first.
  std::string out = dir + "/whole-export";
  std::filesystem::create_directories(out);
  exporter::hooks.folder.replace([out] { return out; });
  auto& ex = exporter::ex;
  ex = {};
  ex.what = "stems", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = p.bar, ex.to = p.bar + span - 1, ex.tail = 0;
  ex.chans = std::map<int64_t, bool>{{t.id, true}};
  exporter::runExport();
  finishExport();
  exporter::hooks.folder.clear();
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  double r = 0;
  auto stem = wavLeft(out + "/" + ex.files[0].name, r);
  ASSERT_GE(double(stem.size()), (secs - 0.05) * r);
  auto rms = [&](double from, double to) {
    double s2 = 0;
    size_t n = 0;
    for (size_t i = size_t(from * r); i < size_t(to * r) && i < stem.size(); i++, n++) s2 += stem[i] * stem[i];
    return n ? std::sqrt(s2 / double(n)) : 0.0;
  };
  const double first = rms(0.5, 1.5), last = rms(secs - 1.2, secs - 0.2);
  EXPECT_GT(first, 0.01);
  EXPECT_GT(last, 0.5 * first) << "the sound plays to its end";
}

// A musician's ways to the video's sound, on the demo song with its tempo lane: the video dropped
// on the window, then the sound taken by the File menu's row or by the lane's menu, with the video
// at the song start, moved to 1.5 s after bar 3, or starting 4 s before the song. Each time the
// block starts where the video's time 0 lies (or at the song start) and lasts until its sound ends.
TEST_F(VideoWired, EveryWayToTheSoundPlacesItsWholeLength) {
  plat::headless::stop();
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in, true);
  ASSERT_TRUE(song::tempoLane());
  const std::string a = mp4("ways.mp4");
  media::pcm raw;
  ASSERT_EQ(media::vidAudioSys(a, raw, true), "");
  const double rate = song::ac->SampleRate;
  const double whole = double(media::resample(raw.ch[0], raw.sr, rate).size()) / rate;
  struct Case {
    const char* name;
    bool menuRow;  // the File menu's row, else the lane menu's act
    int bar;
    double off, skip;  // the video's place; the seconds of sound before the song start
  } cases[] = {
      {"File menu, at the start", true, 0, 0, 0},
      {"lane menu, at the start", false, 0, 0, 0},
      {"File menu, 1.5 s after bar 3", true, 2, 1.5, 0},
      {"lane menu, 4 s before the song", false, 0, -4, 4},
  };
  drop({a});
  ASSERT_TRUE(video::vid) << base::noticeText;
  ASSERT_TRUE(framesUntil([] { return video::vid->told; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video::vid->bar = c.bar;
    video::vid->off = c.off;
    const size_t before = song::tracks.size();
    if (c.menuRow) {
      auto rows = shell::hooks.vidFileItems();
      ASSERT_EQ(rows[3].label, "extract video audio");
      rows[3].run();
    } else {
      video::vidMenuAct("aud");
    }
    ASSERT_TRUE(framesUntil([] { return !video::extracting; }));
    ASSERT_EQ(base::noticeText, "the audio of the video is on a new channel");
    for (int i = 0; i < 20; i++) pageFrames(g, in, 1);
    ASSERT_EQ(song::tracks.size(), before + 1);
    const int row = int(song::tracks.size()) - 1;
    ASSERT_EQ(song::places[size_t(row)].size(), 1u);
    const song::Placement& p = *song::places[size_t(row)][0];
    const double secs = double(song::tracks.back()->slots[0]->audio->Length()) / rate;
    EXPECT_NEAR(secs, whole - c.skip, 1.0 / rate);
    const double q0 = song::barQ(p.bar) + p.in;
    EXPECT_NEAR(q0, c.off < 0 ? 0 : video::vidQAt(0), 1e-3);
    const double held = song::qSecsMap(true, q0, q0 + song::plen(row, p));
    EXPECT_GE(held, secs - 1e-6) << "the block ends before the sound";
    EXPECT_LT(held, secs + 60 / song::tempoAt(p.bar) / 4 + 1e-6) << "no more than a sixteenth after it";
  }
}

// A project moved with its media finds its video through the path relative to the project's
// folder, as the real saves write it: the first save of a new project (through the picker), then
// a save as into another folder, whose path to the video goes up and into the first. The folder
// holding both is moved; each project opens again with the video found where it went.
TEST_F(VideoWired, AProjectMovedWithItsMediaFindsItsVideo) {
  song::addChannel(0, false);
  const std::string root = tempHome() + "/work", moved = tempHome() + "/moved";
  std::filesystem::create_directories(root + "/first/media");
  std::filesystem::create_directories(root + "/second");
  const std::string clip = root + "/first/media/clip.mkv";
  ASSERT_EQ(std::system(("ffmpeg -y -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -c:v ffv1 '" + clip +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  drop({clip});
  ASSERT_TRUE(video::vid) << base::noticeText;
  ASSERT_TRUE(song::projPath.empty());
  auto save = [&](const std::string& picked, bool as) {
    shell::safeHooks.pickSave.replace([picked](const std::string&) { return picked; });
    bool done = false, ok = false;
    auto then = [&](bool r) { done = true, ok = r; };
    if (as) shell::saveAsThen(then);
    else shell::saveThen(then);
    EXPECT_TRUE(framesUntil([&] { return done; }));
    shell::safeHooks.pickSave.clear();
    return ok;
  };
  ASSERT_TRUE(save(root + "/first/song.quorvane", false));
  EXPECT_EQ(song::projPath, root + "/first/song.quorvane");
  ASSERT_TRUE(save(root + "/second/song.quorvane", true));
  EXPECT_EQ(song::projPath, root + "/second/song.quorvane");
  video::vidClose();
  song::clearProject();
  std::filesystem::rename(root, moved);
  auto reopen = [&](const std::string& project) {
    SCOPED_TRACE(project);
    song::replaceProject(moved + project);
    for (int i = 0; i < 4; i++) pageFrames(g, in, 1);
    ASSERT_TRUE(video::vid);
    EXPECT_EQ(video::vid->path, moved + "/first/media/clip.mkv");
    ASSERT_FALSE(video::vid->missing);
    EXPECT_TRUE(framesUntil([] { return video::vid->told; }));
    EXPECT_EQ(video::vid->inf.w, 160);
  };
  reopen("/first/song.quorvane");
  reopen("/second/song.quorvane");
}

// Quitting while the player decodes ahead and the thumbnails and the extraction run: the quit
// path stops and waits for every video task.
TEST_F(VideoWired, QuittingMidDecodeEndsEveryVideoTask) {
  song::addChannel(0, false);
  std::string a = mp4("long.mp4");
  video::vidOpen(a);
  ASSERT_TRUE(video::vid);
  shell::setView(song::View::arr);
  ASSERT_TRUE(framesUntil([] { return video::vid->told; }));
  song::play(0, true);
  ASSERT_TRUE(framesUntil([] { return video::vid->imgN > 2; }));
  video::vidExtractAudio();
  EXPECT_TRUE(video::extracting);
  EXPECT_GE(media::vidTasksLive(), 3);
  song::stop();
  EXPECT_TRUE(shell::quitVideo());
  EXPECT_FALSE(video::vid);
  EXPECT_EQ(media::vidTasksLive(), 0);
  base::drainMain();  // the extraction's posted result
}

}  // namespace
