// The video in the song: starting and closing, the time maps, the position per painted frame,
// scrubbing, the news step with its notices, and the images of the frames.
#include "fix.h"

namespace {

using vt::Video;

TEST_F(Video, AVideoBeforeItsAnchorShowsItsTimeAtTheSongStart) {
  video::vidStart(file("none.mp4"), 0, -5);
  ASSERT_TRUE(video::vid);
  EXPECT_TRUE(video::vid->missing);
  EXPECT_FALSE(video::vid->pl);
  EXPECT_NEAR(video::vidTAt(0), 5, 1e-9);
  EXPECT_LT(video::vidQAt(0), 0);
  // At 140 bpm five seconds are 140 / 12 quarters.
  EXPECT_NEAR(video::vidQAt(0), -5 * 140 / 60.0, 1e-9);
  // No duration yet: the block is one bar of the anchor's signature long.
  EXPECT_NEAR(video::vidEndQ() - video::vidQAt(0), 4, 1e-9);
  song::setSigMark(0, 3, 4);
  EXPECT_NEAR(video::vidEndQ() - video::vidQAt(0), 3, 1e-9);
}

TEST_F(Video, TheInverseMapHoldsThroughATempoLaneAfterTheAnchor) {
  song::songTrack->lanes.push_back({});
  song::Lane& l = song::songTrack->lanes.back();
  l.k = "tempo";
  l.pts = {{0, 0, false}, {6, 1, false}};  // 60 bpm at bar 0 ramping to 200 at bar 6
  ASSERT_TRUE(song::tempoLane());
  video::vidStart(file("none.mp4"), 2, 1.25);
  for (double t : {-3.0, -1.25, -0.5, 0.0, 0.7, 3.3, 12.0, 40.0}) {
    double q = video::vidQAt(t);
    if (video::vid->off + t >= 0) EXPECT_NEAR(video::vidTAt(q), t, 1e-6) << t;
  }
  // Before the anchor line the map is a straight line at the anchor bar's tempo.
  double q = video::vidQAt(-3);
  EXPECT_NEAR(q, song::barQ(2) + (1.25 - 3) * song::tempoAt(2) / 60, 1e-9);
}

TEST_F(Video, StartingClampsTheBarAndAFolderIsMissing) {
  struct Case {
    int bar, want;
  } cases[] = {{-4, 0}, {0, 0}, {50, 50}, {103, 103}, {104, 103}, {1 << 30, 103}};
  for (auto& c : cases) {
    video::vidStart(dir.path.string(), c.bar, 0);
    EXPECT_EQ(video::vid->bar, c.want) << c.bar;
    EXPECT_TRUE(video::vid->missing);
  }
  video::vidStart(file("x.mp4"), 0, NAN);
  EXPECT_EQ(video::vid->off, 0);
}

TEST_F(Video, OpeningKeepsThePlaceMarksTheSongAndNamesAMissingFile) {
  video::vidStart(file("a.mp4"), 7, 2.5);
  video::win.shown = false;
  base::changeMark = false;
  video::vidOpen(file("b b.mov"));
  ASSERT_TRUE(video::vid);
  EXPECT_EQ(video::vid->bar, 7);
  EXPECT_EQ(video::vid->off, 2.5);
  EXPECT_EQ(video::vid->name, "b b.mov");
  EXPECT_TRUE(video::win.shown);
  EXPECT_TRUE(base::changeMark);
  EXPECT_EQ(base::noticeText, "could not read the video file b b.mov");
  base::changeMark = false;
  video::vidRemove();
  EXPECT_FALSE(video::vid);
  EXPECT_TRUE(base::changeMark);
  // A first video starts at bar 1 without offset.
  video::vidOpen(file("c.mp4"));
  EXPECT_EQ(video::vid->bar, 0);
  EXPECT_EQ(video::vid->off, 0);
}

TEST_F(Video, PickingRunsTheDialogOnATaskAndOpensOnTheMainThread) {
  // Shared with the dialog's task, which may outlive a failing test.
  struct Dialog {
    std::mutex m;
    std::string answer;
    std::thread::id on;
    int calls = 0;
  };
  auto d = std::make_shared<Dialog>();
  d->answer = file("picked.mp4");
  video::hooks.pickPath = [d](const std::string& kind) {
    std::lock_guard<std::mutex> l(d->m);
    d->on = std::this_thread::get_id();
    d->calls++;
    return kind == "video" ? d->answer : std::string();
  };
  video::pickVideo();
  ASSERT_TRUE(waitFor([] { return video::vid != nullptr; }));
  {
    std::lock_guard<std::mutex> l(d->m);
    EXPECT_NE(d->on, std::this_thread::get_id());
  }
  EXPECT_EQ(video::vid->path, file("picked.mp4"));
  // A closed dialog opens nothing.
  video::vidClose();
  {
    std::lock_guard<std::mutex> l(d->m);
    d->answer.clear();
  }
  video::pickVideo();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(d->m);
    return d->calls == 2;
  }));
  for (int i = 0; i < 20; i++) {
    base::drainMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(video::vid);
}

TEST_F(Video, ThePositionFollowsTransportScrubAndCursorBar) {
  video::vidStart(file("none.mp4"), 0, 0);
  video::visStep none;
  // Stopped: the start of the cursor bar.
  song::startBar = 3;
  video::vidFrameTick(none, 0, 0);
  EXPECT_DOUBLE_EQ(video::vidPosQ, song::barQ(3));
  EXPECT_NEAR(video::vidTime, 12 * 60 / 140.0, 1e-9);
  // A scrub in the cursor bar is kept; moving the cursor bar drops it.
  video::vidScrubQ(song::barQ(5) + 1.5);
  EXPECT_EQ(song::startBar, 5);
  EXPECT_EQ(song::posText, "6.1.1");
  video::vidFrameTick(none, 0, 0);
  EXPECT_DOUBLE_EQ(video::vidPosQ, song::barQ(5) + 1.5);
  song::startBar = 8;
  video::vidFrameTick(none, 0, 0);
  EXPECT_DOUBLE_EQ(video::vidPosQ, song::barQ(8));
  EXPECT_EQ(video::scrubQ, -1);
  // Scrubbing past the end stops just before the end of the last bar.
  video::vidScrubQ(1e9);
  EXPECT_EQ(song::startBar, 103);
  EXPECT_NEAR(video::scrubQ, song::barQ(104) - 0.001, 1e-9);
  video::vidScrubQ(-5);
  EXPECT_EQ(video::scrubQ, 0);
  video::vidScrubQ(NAN);
  EXPECT_EQ(video::scrubQ, 0);
}

TEST_F(Video, SongPlayMovesThePositionWithinTheHeardStep) {
  video::vidStart(file("none.mp4"), 0, 0);
  song::isPlaying = true;
  song::songMode = true;
  video::scrubQ = 3;
  struct Case {
    double now, lat;
    int step, bar;
    double want;  // bars
  } cases[] = {
      {10, 0, 0, 2, 2},                                  // the step itself
      {10 + 15.0 / 140 / 2, 0, 4, 2, 2 + 4.5 / 16},      // half a sixteenth on
      {10 + 15.0 / 140 * 3, 0, 4, 2, 2 + 5.0 / 16},      // a whole sixteenth at most
      {10 + 0.05, 0.05, 8, 1, 1.5},                      // the output's delay taken off
      {9.5, 0, 8, 1, 1.5},                               // a step not heard yet: not back
      {10 + 1, 0, 15, 6, 7},                             // the bar's end at most
  };
  for (auto& c : cases) {
    video::visStep s{true, 10, c.step, c.bar};
    video::vidFrameTick(s, c.now, c.lat);
    EXPECT_NEAR(video::vidPosQ, song::barPosQ(c.want), 1e-9) << c.step << " " << c.now;
    EXPECT_EQ(video::scrubQ, -1);
  }
  // The clip grid plays: the video stands still.
  song::songMode = false;
  double was = video::vidPosQ;
  video::vidFrameTick({true, 10, 0, 40}, 11, 0);
  EXPECT_EQ(video::vidPosQ, was);
  // A scrub while playing does nothing to the position; a jump in the grid does nothing.
  video::vidScrubQ(5);
  EXPECT_EQ(video::scrubQ, -1);
  song::isPlaying = false;
}

TEST_F(Video, TheNewsStepNamesThePlayersFailure) {
  struct Case {
    std::string name, content, notice;
  } cases[] = {
      {"talk.mp4", "", "the file talk.mp4 has no video"},
      {"notes.mkv", "plain text, not a film", "the file can not be decoded"},
  };
  for (auto& c : cases) {
    std::string p = file(c.name);
    if (c.content.empty())
      ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i sine=duration=1 -f wav '" + p + "'"));
    else
      mt::writeFile(p, media::bytes(c.content.begin(), c.content.end()));
    base::noticeText.clear();
    video::vidOpen(p);
    ASSERT_TRUE(waitReady()) << c.name;
    EXPECT_EQ(base::noticeText, c.notice);
    EXPECT_EQ(video::vidMessage(), c.content.empty() ? "no video in this file" : "can not play this video");
    // Taken once: later news changes nothing.
    base::noticeText.clear();
    media::vidNews = 1;
    video::vidTick();
    EXPECT_EQ(base::noticeText, "");
  }
}

TEST_F(Video, APlayedFrameBecomesTheWindowsImageOnlyWhenItsGenerationMoves) {
  std::string p = mp4();
  video::vidOpen(p);
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(video::vid->inf.w, 160);
  EXPECT_EQ(video::vid->inf.h, 90);
  EXPECT_NEAR(video::vid->inf.dur, 3, 0.05);
  // Stopped at bar 1: the frame at time 0.
  video::vidFrameTick({}, 0, 0);
  ASSERT_TRUE(waitFor([] { return video::vidImage() != nullptr; }));
  plat::Image* img = video::vidImage();
  EXPECT_EQ(img->width(), 160);
  EXPECT_EQ(img->height(), 90);
  int64_t n = video::vid->imgN;
  EXPECT_EQ(video::vid->imgT, 0);
  EXPECT_EQ(video::vidImage(), img);
  EXPECT_EQ(video::vid->imgN, n);
  // A scrub one second on publishes a new frame into the same image.
  video::vidScrubQ(140 / 60.0);
  video::vidFrameTick({}, 0, 0);
  ASSERT_TRUE(waitFor([&] { return video::vidImage() && video::vid->imgN != n; }));
  EXPECT_EQ(video::vidImage(), img);
  EXPECT_NEAR(video::vid->imgT, 1, 0.04 + 1e-9);
  // The hidden window asks nothing.
  video::win.shown = false;
  int64_t before = video::vid->pl->n;
  video::vidScrubQ(2 * 140 / 60.0);
  video::vidFrameTick({}, 0, 0);
  EXPECT_EQ(video::vid->pl->n, before);
}

TEST_F(Video, ThumbnailsAreMadeOnceAndMissesRemembered) {
  std::string p = mp4();
  video::vidOpen(p);
  ASSERT_TRUE(waitReady());
  video::vid->th->ask({0, 2, 200});
  ASSERT_TRUE(waitFor([] { return video::vidThumb(2) != nullptr; }));
  plat::Image* t = video::vidThumb(2);
  EXPECT_LE(t->width(), 128);
  EXPECT_EQ(video::vidThumb(2), t);
  // A key the task stored without a picture is a known miss, kept as an empty entry.
  {
    std::lock_guard<std::mutex> l(video::vid->th->mu);
    video::vid->th->got[77] = std::make_shared<media::vidFrame>();
  }
  EXPECT_EQ(video::vidThumb(77), nullptr);
  ASSERT_TRUE(video::vid->thImg.count(77));
  EXPECT_EQ(video::vid->thImg.at(77), nullptr);
  // Not decoded yet: nothing stored, asked again on the next paint.
  EXPECT_EQ(video::vidThumb(5000), nullptr);
  EXPECT_FALSE(video::vid->thImg.count(5000));
}

TEST_F(Video, ReplacingAVideoShowsNothingOfTheOldFile) {
  std::string a = mp4("a.mp4", 3, "160x90"), b = mp4("b.mp4", 3, "96x96");
  for (int i = 0; i < 20; i++) {
    video::vidOpen(i % 2 ? b : a);
    video::vidFrameTick({}, 0, 0);
  }
  ASSERT_TRUE(waitReady());
  ASSERT_TRUE(waitFor([] { return video::vidImage() != nullptr; }));
  EXPECT_EQ(video::vidImage()->width(), 96);
  EXPECT_EQ(video::vid->inf.w, 96);
}

TEST_F(Video, TheBlitFitsCentresAndSignsThePicture) {
  plat::Image pic(40, 10);
  std::vector<uint8_t> px(40 * 10 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 255;
    px[i + 3] = 255;
  }
  pic.writePixels(px.data());
  pic.setSmooth(true);
  img = std::make_unique<plat::Image>(200, 200);
  c->begin(*img);
  c->setTransform(2, 10, 0);
  c->sigOn = true;
  c->sig = 77;
  video::vidBlit(*c, &pic, 5, 0, 0, 80, 80);
  c->flush();
  EXPECT_EQ(c->sig, video::vidSigOf(77, 40, 5));
  uint64_t v = ((uint64_t(40) << 32) + 5u * 40503u) ^ 77u;
  v *= 0x9E3779B97F4A7C15ull;
  EXPECT_EQ(c->sig, v ^ (v >> 31));
  Pixels p;
  p.w = p.h = 200;
  p.px.resize(200 * 200 * 4);
  img->readPixels(p.px.data());
  // 40 x 10 fitted into 80 x 80 at scale 2: 160 x 40 device pixels from (10, 60).
  EXPECT_TRUE(p.is(12, 62, "#ff0000"));
  EXPECT_TRUE(p.is(167, 97, "#ff0000"));
  EXPECT_FALSE(p.is(12, 55, "#ff0000"));
  EXPECT_FALSE(p.is(12, 103, "#ff0000"));
  // Nothing is drawn into an empty box.
  uint64_t s = c->sig;
  video::vidBlit(*c, &pic, 6, 0, 0, 0, 80);
  video::vidBlit(*c, nullptr, 6, 0, 0, 80, 80);
  EXPECT_EQ(c->sig, s);
}

}  // namespace
