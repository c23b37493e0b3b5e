// The player and thumbnail tasks: the cursor's reading on and seeking, the frame cache, requests
// merged and served, thumbnails in order with their misses, on a scripted decoder; then opening,
// replacing and closing real players while they decode ahead, and a decoder stuck mid-read.
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "helpers.h"
#include "media/video_player.h"

using namespace media;

namespace {

// A scripted decoder: frames at k / fps for k < count, each with a 1 × 1 picture when the
// caller's target lies within its period; seeks land on the last multiple of `key` frames.
struct fakeDec : vidDec {
  struct log {
    std::mutex m;
    std::vector<double> seeks;
    int nexts = 0;
  };
  std::shared_ptr<log> lg = std::make_shared<log>();
  double fps = 25;
  int count = 250, key = 10, pos = 0;
  bool seekFails = false;
  std::function<void()> onNext;  // runs inside next (a stuck decoder waits here)

  void close() override {}
  vidInfo info() override { return {64, 36, count / fps, fps}; }
  std::string next(double x, vidFrameP& out) override {
    if (onNext) onNext();
    {
      std::lock_guard<std::mutex> l(lg->m);
      lg->nexts++;
    }
    if (pos >= count) return vidEnded;
    auto f = std::make_shared<vidFrame>();
    f->t = pos / fps;
    if (x - 0.000001 < f->t + 1 / fps) {
      f->w = f->h = 1;
      f->pix = {uint8_t(pos), 0, 0, 255};
    }
    pos++;
    out = f;
    return "";
  }
  std::string seek(double t) override {
    std::lock_guard<std::mutex> l(lg->m);
    lg->seeks.push_back(t);
    if (seekFails) return vidNoSeek;
    int k = int(std::floor(t * fps + 1e-9));
    k = std::clamp(k, 0, count - 1);
    pos = k - k % key;
    return "";
  }
};

TEST(VideoCursor, ReadsOnForwardAndSeeksBackOrFar) {
  fakeDec d;
  vidCursor c;
  c.dec = &d;
  struct C {
    double x, t;  // the wanted time and the frame time that holds it
    int seeks;    // seeks so far
  } steps[] = {
      {0.0, 0.0, 1},    // first read seeks
      {0.01, 0.0, 1},   // the same frame again, no read
      {0.5, 0.48, 1},   // forward under 2 s reads on
      {2.47, 2.44, 1},  // 1.99 s on still reads on
      {4.6, 4.6, 2},    // past 2 s seeks
      {4.0, 4.0, 3},    // back seeks
      {4.039, 4.0, 3},  // inside the frame's period
      {4.04, 4.04, 3},  // the next frame
      {9.96, 9.96, 4},  // the last frame
      {11.0, 9.96, 4},  // after the end: the last picture (within 2 s, so no seek)
      {12.5, 9.96, 5},  // far past the end: a seek, then the end again
  };
  for (auto s : steps) {
    vidFrameP f = c.at(s.x);
    ASSERT_TRUE(f) << s.x;
    EXPECT_NEAR(f->t, s.t, 1e-9) << s.x;
    EXPECT_FALSE(f->pix.empty()) << s.x;
    EXPECT_EQ(c.seeks, s.seeks) << s.x;
  }
}

TEST(VideoCursor, FailedSeekGivesNoFrame) {
  fakeDec d;
  d.seekFails = true;
  vidCursor c;
  c.dec = &d;
  EXPECT_FALSE(c.at(1.0));
  EXPECT_FALSE(c.at(0.0));
}

vidFrameP fr(double t) {
  auto f = std::make_shared<vidFrame>();
  f->t = t;
  f->w = f->h = 1;
  f->pix = {0, 0, 0, 255};
  return f;
}

TEST(VideoCache, KeepsSixteenPreferringAhead) {
  struct C {
    std::vector<double> in;  // frame times added in order
    double x;
    std::vector<double> kept;
  } cases[] = {
      // 17 frames 0..16 at x 8: behind counts 3×, so 0 (distance 24) goes first.
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      // At x 2: 16 ahead by 14 against 0 behind by 2 × 3 = 6: 16 goes.
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // Equal distances: the first in the list goes (1 behind by 1 × 3 = 3, 7 ahead by 3).
      {{1, 7, 4, 4.5, 5, 5.1, 5.2, 5.3, 5.4, 5.5, 5.6, 5.7, 5.8, 5.9, 6, 6.1, 6.2}, 4,
       {7, 4, 4.5, 5, 5.1, 5.2, 5.3, 5.4, 5.5, 5.6, 5.7, 5.8, 5.9, 6, 6.1, 6.2}},
      // A time within a microsecond of a kept one is not added.
      {{1, 1.0000005, 2}, 0, {1, 2}},
  };
  for (auto& c : cases) {
    std::vector<vidFrameP> cache;
    for (double t : c.in) vidKeep(cache, fr(t), c.x);
    std::vector<double> got;
    for (auto& f : cache) got.push_back(f->t);
    EXPECT_EQ(got, c.kept);
  }
  std::vector<vidFrameP> cache;
  auto f = fr(3);
  vidKeep(cache, f, 0);
  vidKeep(cache, f, 0);
  EXPECT_EQ(cache.size(), 1u);
}

// Waits for a condition the task will reach; a generous bound only keeps a broken build from
// hanging.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 20000; i++) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

vidOpener fakeOpener(std::function<void(fakeDec&)> set = {}, std::shared_ptr<fakeDec::log>* lg = nullptr) {
  return [set, lg](std::unique_ptr<vidDec>& out) {
    auto d = std::make_unique<fakeDec>();
    if (set) set(*d);
    if (lg) *lg = d->lg;
    out = std::move(d);
    return std::string();
  };
}

TEST(VideoPlayerTask, ServesRequests) {
  struct C {
    double t;
    bool play;
    bool published;  // a frame for the time
    double ft;
  } cases[] = {
      {1.0, false, true, 1.0},
      {-1, true, false, 0},  // (−1 with play off is no new request at all)
      {-0.5, false, false, 0},
      {9.99, false, true, 9.96},  // the last frame
      {10.2, false, false, 0},
      {0.0, true, true, 0.0},
      {3.333, false, true, 3.32},
  };
  for (auto c : cases) {
    auto p = newVidPlayer(fakeOpener());
    ASSERT_TRUE(eventually([&] { return p->state().ready; }));
    EXPECT_EQ(p->state().err, "");
    EXPECT_EQ(p->state().w, 64);
    p->want(c.play, c.t);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> l(p->mu);
      return p->served >= 1;
    }));
    auto [f, n] = p->frame();
    EXPECT_EQ(bool(f), c.published) << c.t;
    EXPECT_EQ(n, c.published ? 1 : 0) << c.t;
    if (f) {
      EXPECT_NEAR(f->t, c.ft, 1e-9) << c.t;
    }
    p->sig.close();
  }
  EXPECT_TRUE(vidWaitTasks(20000));
}

TEST(VideoPlayerTask, SmallMovesMergeAndCacheServesScrubBack) {
  std::shared_ptr<fakeDec::log> lg;
  auto p = newVidPlayer(fakeOpener({}, &lg));
  ASSERT_TRUE(eventually([&] { return p->state().ready; }));
  p->want(true, 2.0);
  p->want(true, 2.00005);  // under 0.0001 s: no new request
  {
    std::lock_guard<std::mutex> l(p->mu);
    EXPECT_EQ(p->n, 1);
  }
  // Playing: the task reads ahead up to half a second (12 frames at most).
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(lg->m);
    return lg->nexts >= 13;
  }));
  ASSERT_TRUE(eventually([&] { return p->frame().second == 1; }));
  size_t seeks;
  {
    std::lock_guard<std::mutex> l(lg->m);
    seeks = lg->seeks.size();
  }
  // Steps onto frames decoded ahead: served from the cache, published, no seek.
  for (int k = 1; k <= 10; k++) {
    p->want(false, 2.0 + k * 0.04);
    ASSERT_TRUE(eventually([&] { return p->frame().second == 1 + k; }));
    EXPECT_NEAR(p->frame().first->t, 2.0 + k * 0.04, 1e-9);
  }
  // Scrubbing back over cached frames: no seek.
  p->want(false, 2.08);
  ASSERT_TRUE(eventually([&] { return p->frame().second == 12; }));
  EXPECT_NEAR(p->frame().first->t, 2.08, 1e-9);
  {
    std::lock_guard<std::mutex> l(lg->m);
    EXPECT_EQ(lg->seeks.size(), seeks);
  }
  // Further back than the cache: a seek.
  p->want(false, 0.5);
  ASSERT_TRUE(eventually([&] { return p->frame().second == 13; }));
  {
    std::lock_guard<std::mutex> l(lg->m);
    EXPECT_EQ(lg->seeks.size(), seeks + 1);
  }
  p->sig.close();
  EXPECT_TRUE(vidWaitTasks(20000));
}

// Playing a file of 60 frames a second, reading ahead half a second holds more frames than the
// cache; every request still shows the frame of its time, served as it is asked.
TEST(VideoPlayerTask, PlayingShowsEachFrameWhenReadingAheadOutrunsTheCache) {
  auto p = newVidPlayer(fakeOpener([](fakeDec& d) {
    d.fps = 60;
    d.count = 600;
    d.key = 60;
  }));
  ASSERT_TRUE(eventually([&] { return p->state().ready; }));
  std::vector<int> got, want;
  for (int k = 0; k < 90; k++) {
    p->want(true, 2.0 + k / 60.0);
    int64_t n;
    {
      std::lock_guard<std::mutex> l(p->mu);
      n = p->n;
    }
    ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> l(p->mu);
      return p->servedN == n;
    }));
    auto f = p->frame().first;
    got.push_back(f ? int(std::lround(f->t * 60)) : -1);
    want.push_back(120 + k);
  }
  EXPECT_EQ(got, want);
  p->sig.close();
  EXPECT_TRUE(vidWaitTasks(20000));
}

// Paused at t: the frame the player shows once it has served that wish.
template <class Player>
auto shownAt(Player& p, double t) {
  p.want(false, t);
  int64_t n;
  {
    std::lock_guard<std::mutex> l(p.mu);
    n = p.n;
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(p.mu);
    return p.servedN == n;
  }));
  return p.frame().first;
}

// Paused, a step forward reads the frames on the way without pictures; a step back into them
// shows the frame of its time, not the one before the step.
TEST(VideoPlayerTask, PausedStepBackIntoFramesPassedOver) {
  auto p = newVidPlayer(fakeOpener());
  ASSERT_TRUE(eventually([&] { return p->state().ready; }));
  auto shown = [&](double t) {
    auto f = shownAt(*p, t);
    return f ? int(std::lround(f->t * 25)) : -1;
  };
  struct C {
    double t;
    int frame;
  } steps[] = {{2.0, 50}, {2.13, 53}, {2.05, 51}, {2.09, 52}, {2.01, 50}};
  for (auto c : steps) EXPECT_EQ(shown(c.t), c.frame) << c.t;
  p->sig.close();
  EXPECT_TRUE(vidWaitTasks(20000));
}

TEST(VideoPlayerTask, OpenFailureMakesItReadyWithTheError) {
  auto p = newVidPlayer([](std::unique_ptr<vidDec>&) { return std::string(vidNothing); });
  ASSERT_TRUE(eventually([&] { return p->state().ready; }));
  EXPECT_EQ(p->state().err, vidNothing);
  auto th = newVidThumbs([](std::unique_ptr<vidDec>&) { return std::string(vidUndecoded); });
  th->ask({1, 2});
  EXPECT_TRUE(vidWaitTasks(20000));  // the thumbnail task ends silently
  EXPECT_FALSE(th->get(1).second);
}

TEST(VideoThumbTask, KeysInOrderWithMisses) {
  std::shared_ptr<fakeDec::log> lg;
  auto th = newVidThumbs(fakeOpener({}, &lg));
  th->ask({8, 0, 4, 4, 2});
  {
    std::lock_guard<std::mutex> l(th->mu);
    EXPECT_EQ(th->want, (std::vector<int64_t>{0, 2, 4, 8}));
  }
  th->ask({0, 2, 4, 8});  // the same list changes nothing
  {
    std::lock_guard<std::mutex> l(th->mu);
    EXPECT_EQ(th->n, 1);
  }
  ASSERT_TRUE(eventually([&] { return th->get(8).second; }));
  for (int64_t k : {0, 2, 4, 8}) {
    auto [f, found] = th->get(k);
    EXPECT_TRUE(found);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->t, k * 0.5, 1e-9);
    EXPECT_FALSE(f->pix.empty());
  }
  {
    // Ascending keys 1 s apart: read on, one seek only.
    std::lock_guard<std::mutex> l(lg->m);
    EXPECT_EQ(lg->seeks.size(), 1u);
  }
  EXPECT_FALSE(th->get(1).second);
  th->sig.close();

  auto miss = newVidThumbs(fakeOpener([](fakeDec& d) { d.seekFails = true; }));
  miss->ask({3});
  ASSERT_TRUE(eventually([&] { return miss->get(3).second; }));
  ASSERT_TRUE(miss->get(3).first);
  EXPECT_TRUE(miss->get(3).first->pix.empty());
  miss->sig.close();
  EXPECT_TRUE(vidWaitTasks(20000));
}

TEST(VideoPlayerTask, StuckDecoderNeverHoldsTheCaller) {
  struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, inside = false;
  };
  auto g = std::make_shared<gate>();
  auto p = newVidPlayer(fakeOpener([g](fakeDec& d) {
    d.onNext = [g] {
      std::unique_lock<std::mutex> l(g->m);
      g->inside = true;
      g->cv.notify_all();
      g->cv.wait(l, [&] { return g->open; });
    };
  }));
  ASSERT_TRUE(eventually([&] { return p->state().ready; }));
  p->want(false, 1.0);
  {
    std::unique_lock<std::mutex> l(g->m);
    g->cv.wait(l, [&] { return g->inside; });
  }
  // The decoder is stuck inside a read: the main thread's calls all return.
  for (int i = 0; i < 50; i++) p->want(i % 2 == 0, i * 0.1);
  EXPECT_FALSE(p->frame().first);
  EXPECT_TRUE(p->state().ready);
  p->sig.close();  // closing waits for nothing
  {
    std::lock_guard<std::mutex> l(g->m);
    g->open = true;
  }
  g->cv.notify_all();
  EXPECT_TRUE(vidWaitTasks(20000));
}

TEST(VideoPlayerTask, OpenReplaceAndCloseRealFilesWhileDecodingAhead) {
  mt::tempDir d;
  std::string path = d / "clip.mp4";
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=320x180:rate=30:duration=3 -c:v libx264 "
                      "-preset ultrafast -pix_fmt yuv420p '" + path + "'"));
  vidPlayerP p;
  vidThumbsP th;
  for (int i = 0; i < 200; i++) {
    if (p) p->sig.close();
    if (th) th->sig.close();
    p = newVidPlayer(path);
    th = newVidThumbs(path);
    p->want(true, (i % 7) * 0.4);
    th->ask({0, 1, 2, 3, 4, 5});
    if (i % 50 == 49) {
      ASSERT_TRUE(eventually([&] { return p->frame().second > 0; }));
    }
  }
  p->sig.close();
  th->sig.close();
  p.reset();
  th.reset();
  EXPECT_TRUE(vidWaitTasks(60000));
  EXPECT_EQ(vidTasksLive(), 0);
}

// Paused, the player shows the frame of the time asked: stepping one frame on at a time, and
// moving by half a frame (the frame stays until the next one starts).
TEST(VideoPlayerTask, PausedStepsShowTheFrameOfTheirTime) {
  mt::tempDir d;
  struct F {
    const char* name;
    const char* codec;
  } files[] = {{"h264.mp4", "-c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p"},
               {"ffv1.mkv", "-c:v ffv1 -g 10 -pix_fmt bgr0"}};
  for (auto& fl : files) {
    SCOPED_TRACE(fl.name);
    std::string path = d / fl.name;
    ASSERT_TRUE(mt::run(std::string("ffmpeg -y -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 ") + fl.codec +
                        " '" + path + "'"));
    auto p = newVidPlayer(path);
    ASSERT_TRUE(eventually([&] { return p->state().ready; }));
    ASSERT_EQ(p->state().err, "");
    // The frame shown once the player has served the request, by its number.
    auto shown = [&](double t) {
      auto f = shownAt(*p, t);
      return f ? int(std::lround(f->t * 25)) : -1;
    };
    std::vector<int> got, want;
    for (int k = 0; k < 20; k++) {
      got.push_back(shown(0.4 + k * 0.04));
      want.push_back(10 + k);
    }
    EXPECT_EQ(got, want) << "one frame a step";
    got.clear(), want.clear();
    for (int k = 0; k < 12; k++) {
      got.push_back(shown(1.2 + k * 0.02));
      want.push_back(30 + k / 2);
    }
    EXPECT_EQ(got, want) << "half a frame a step";
    p->sig.close();
  }
  EXPECT_TRUE(vidWaitTasks(60000));
}

// Paused, scrubbing back over frames the decoder jumped past (to a later key frame) or left
// undecoded (frames nothing is predicted from) shows each its own frame, not the one before the
// gap; a time after the last frame but inside the file's length (a longer sound track) shows the
// last frame, reached by reading on or by a seek.
TEST(VideoPlayerTask, ScrubsBackOverJumpsAndHoldsTheLastFrame) {
  mt::tempDir d;
  struct F {
    const char* name;
    const char* codec;
  } files[] = {{"prores.mov", "-c:v prores_ks -c:a pcm_s16le"},
               {"mjpeg.avi", "-c:v mjpeg -q:v 3 -c:a pcm_s16le"},
               {"ffv1.mkv", "-c:v ffv1 -g 10 -pix_fmt bgr0 -c:a flac"},
               {"mpeg2.mpg", "-c:v mpeg2video -g 12 -q:v 4 -c:a mp2"},
               {"mpeg4.avi", "-c:v mpeg4 -g 12 -q:v 4 -c:a libmp3lame"},
               {"h264.mp4", "-c:v libx264 -preset ultrafast -bf 2 -g 250 -pix_fmt yuv420p -c:a aac"}};
  for (auto& fl : files) {
    SCOPED_TRACE(fl.name);
    std::string path = d / fl.name;
    // Two seconds of pictures beside 2.4 s of sound.
    ASSERT_TRUE(mt::run(std::string("ffmpeg -y -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -f lavfi "
                                    "-i sine=duration=2.4 ") +
                        fl.codec + " '" + path + "'"));
    // The frames played through, by their times: the frame shown at x is the last one starting
    // at or before it.
    std::vector<double> times;
    {
      std::unique_ptr<vidDec> dec;
      ASSERT_EQ(vidOpenSys(path, 960, dec), "");
      vidFrameP f;
      while (dec->next(0, f).empty()) times.push_back(f->t);
    }
    ASSERT_GT(times.size(), 45u);
    auto frameAt = [&](double x) {
      int k = 0;
      for (size_t i = 0; i < times.size(); i++)
        if (times[i] <= x + 1e-6) k = int(i);
      return k;
    };
    const double t0 = times[0];  // the picture may start after the sound
    for (bool fresh : {false, true}) {
      auto p = newVidPlayer(path);
      struct closer {
        vidPlayerP p;
        ~closer() { p->sig.close(); }
      } closing{p};
      ASSERT_TRUE(eventually([&] { return p->state().ready; }));
      ASSERT_EQ(p->state().err, "");
      // The length is the longest track's where the container says so (AVI gives the picture's).
      const bool longer = p->state().dur > times.back() + 0.2;
      auto shown = [&](double t) {
        p->want(false, t);
        int64_t n;
        {
          std::lock_guard<std::mutex> l(p->mu);
          n = p->n;
        }
        EXPECT_TRUE(eventually([&] {
          std::lock_guard<std::mutex> l(p->mu);
          return p->servedN == n;
        }));
        auto f = p->frame().first;
        if (!f || f->pix.empty()) return -1;
        for (size_t i = 0; i < times.size(); i++)
          if (std::abs(times[i] - f->t) < 1e-6) return int(i);
        return -2;
      };
      std::vector<int> got, want;
      std::vector<double> asked;
      if (fresh) {
        // The first request, past the last frame (inside it where the length is the picture's): a
        // seek, then the last frame.
        asked = {times.back() + (longer ? 0.2 : 0.01)};
      } else {
        asked = {0.0, 0.5, 0.2, 0.041, 0.9, 0.63, 1.5, 1.3};
        for (double& t : asked) t += t0;
        if (longer)
          for (double t : {times.back() + 0.2, times.back() + 0.35, times.back() + 0.01, times.back() - 0.1})
            asked.push_back(t);
      }
      for (double t : asked) {
        got.push_back(shown(t));
        want.push_back(frameAt(t));
      }
      EXPECT_EQ(got, want);
    }
  }
  EXPECT_TRUE(vidWaitTasks(60000));
}

// A frame holds the times from its start to the start of the next one, whatever its length.
// Paused, a time inside a frame that lasts longer than the file's period (frames the file leaves
// out, a variable rate) or shorter (a variable rate whose period is the mean) shows that frame's
// picture, asked in order (reading on) and back again (seeks and the cache).
TEST(VideoPlayerTask, PausedTimesShowTheFrameWhoseSpanHoldsThem) {
  mt::tempDir d;
  const char* h264 = "-c:v libx264 -preset ultrafast -bf 2 -g 25 -pix_fmt yuv420p";
  struct F {
    const char* name;
    const char* filter;
    const char* codec;
  } files[] = {
      // 50 frames a second with frames 2, 3 and 20 to 24 left out: 0.02 lasts to 0.08.
      {"skips.mkv", "select='not(between(n\\,2\\,3))*not(between(n\\,20\\,24))'", "-c:v ffv1 -g 10 -pix_fmt bgr0"},
      {"skips.mp4", "select='not(between(n\\,2\\,3))*not(between(n\\,20\\,24))'", h264},
      // Frames further and further apart, from 20 ms to 90 ms.
      {"vfr.mkv", "setpts='(N+0.035*N*N)/50/TB'", h264},
      {"vfr.mp4", "setpts='(N+0.035*N*N)/50/TB'", h264},
  };
  for (auto& fl : files) {
    SCOPED_TRACE(fl.name);
    const std::string path = d / fl.name;
    ASSERT_TRUE(mt::run(std::string("ffmpeg -y -v error -f lavfi -i testsrc2=size=160x90:rate=50:duration=2 -vf \"") +
                        fl.filter + "\" -fps_mode vfr " + fl.codec + " '" + path + "'"));
    // Played through: each frame's time and picture.
    std::vector<double> times;
    std::vector<bytes> pics;
    double period = 0;
    {
      std::unique_ptr<vidDec> dec;
      ASSERT_EQ(vidOpenSys(path, 960, dec), "");
      period = vidPeriod(dec->info().fps);
      vidFrameP f;
      while (dec->next(0, f).empty()) {
        times.push_back(f->t);
        pics.push_back(f->pix);
      }
    }
    ASSERT_GT(times.size(), 30u);
    bool longer = false, shorter = false;
    for (size_t i = 1; i < times.size(); i++) {
      longer = longer || times[i] - times[i - 1] > 1.5 * period;
      shorter = shorter || times[i] - times[i - 1] < 0.75 * period;
    }
    EXPECT_TRUE(longer) << "a frame lasts longer than the period";
    // Inside each frame's span, early and late in it.
    std::vector<double> asked;
    for (size_t i = 0; i + 1 < times.size(); i++)
      for (double at : {0.2, 0.9}) asked.push_back(times[i] + at * (times[i + 1] - times[i]));
    auto p = newVidPlayer(path);
    ASSERT_TRUE(eventually([&] { return p->state().ready; }));
    ASSERT_EQ(p->state().err, "");
    for (bool back : {false, true}) {
      std::vector<int> got, want;
      for (size_t k = 0; k < asked.size(); k++) {
        const double x = asked[back ? asked.size() - 1 - k : k];
        int held = 0;
        for (size_t i = 0; i < times.size(); i++)
          if (times[i] <= x) held = int(i);
        auto f = shownAt(*p, x);
        int shown = -1;
        for (size_t i = 0; f && i < times.size(); i++)
          if (std::abs(times[i] - f->t) < 1e-6) shown = int(i);
        if (shown >= 0 && f->pix != pics[size_t(shown)]) shown = -2;
        got.push_back(shown);
        want.push_back(held);
      }
      EXPECT_EQ(got, want) << (back ? "back again" : "in order") << (shorter ? ", frames shorter than the period too" : "");
    }
    p->sig.close();
  }
  EXPECT_TRUE(vidWaitTasks(60000));
}

// A frame has one time whether played through from the start or reached by a seek, on files whose
// packets carry only a decode time and whose frames come out of the decoder later (MPEG-4 Part 2
// with B-frames in AVI, packed or not), and on one with presentation times (H.264 in MP4).
TEST(VideoCursor, SeekingAndPlayingThroughAgreeOnFrameTimes) {
  mt::tempDir d;
  struct F {
    const char* name;
    const char* codec;
  } files[] = {{"mpeg4.avi", "-c:v mpeg4 -bf 2 -g 12 -q:v 4"},
               {"xvid.avi", "-c:v libxvid -bf 2 -g 12"},
               {"h264.mp4", "-c:v libx264 -preset ultrafast -bf 2 -g 12"}};
  for (auto& fl : files) {
    std::string path = d / fl.name;
    ASSERT_TRUE(mt::run(std::string("ffmpeg -y -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=3 ") + fl.codec +
                        " -pix_fmt yuv420p '" + path + "'"));
    // On one decoding thread and on the player's frame threads, which hand each frame out later
    // (the same frames to the end of the file: 75, or 73 where the encoder dropped two).
    size_t count = 0;
    for (int th : {1, vidPlayThreads}) {
      SCOPED_TRACE(fl.name + std::string(" on threads ") + std::to_string(th));
      // Played through from the start to the end: each frame's picture by its number.
      std::vector<bytes> through;
      {
        std::unique_ptr<vidDec> dec;
        ASSERT_EQ(vidOpenSys(path, 960, dec, th), "");
        vidFrameP f;
        for (int k = 0; dec->next(0, f).empty(); k++) {
          EXPECT_EQ(std::lround(f->t * 25), k) << "played through";
          through.push_back(f->pix);
        }
        if (!count) count = through.size();
        EXPECT_EQ(through.size(), count);
        EXPECT_GE(through.size(), 73u);
      }
      for (double x : {0.5, 1.0, 2.2, 0.2, 1.64}) {
        std::unique_ptr<vidDec> dec;
        ASSERT_EQ(vidOpenSys(path, 960, dec, th), "");
        vidCursor c;
        c.dec = dec.get();
        vidFrameP f = c.at(x);
        ASSERT_TRUE(f) << x;
        const int k = int(std::floor(x * 25 + 1e-6));
        EXPECT_EQ(std::lround(f->t * 25), k) << x;
        EXPECT_TRUE(f->pix == through[size_t(k)]) << "the picture of frame " << k << " at " << x;
        EXPECT_LE(c.seeks, 1) << "one seek lands where it should";
      }
    }
  }
}

// The pictures the video chunks of an AVI file of MPEG-4 video hold: their VOPs, less the
// placeholders of packed B-frames (a chunk of one VOP and a few bytes). `held` tells whether the
// last chunks leave a packed B-frame without the placeholder that would show it.
int aviPictures(const bytes& b, bool& held) {
  held = false;
  int pics = 0;
  size_t i = 0;
  for (; i + 4 <= b.size(); i++)
    if (std::memcmp(b.data() + i, "movi", 4) == 0) break;
  for (i += 4; i + 8 <= b.size();) {
    const std::string id(reinterpret_cast<const char*>(b.data() + i), 4);
    const size_t size = mt::rdLe32(b, i + 4);
    if (id == "idx1") break;
    if (id == "LIST") {
      i += 12;
      continue;
    }
    if (id == "00dc" && size > 0 && i + 8 + size <= b.size()) {
      int vops = 0;
      for (size_t k = i + 8; k + 4 <= i + 8 + size; k++)
        if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && b[k + 3] == 0xB6) vops++;
      const bool placeholder = vops == 1 && size <= 19;
      pics += placeholder ? 0 : vops;
      if (vops >= 2) held = true;
      else if (vops == 1 && held) held = !placeholder;
    }
    i += 8 + size + (size & 1);
  }
  return pics;
}

// Near the end of an AVI file of MPEG-4 video with B-frames, packed (Xvid) or not, every picture
// the file holds shows at its own time, played through or reached by a seek, and a time after the
// last picture, inside the file's length, shows the last picture. The files end after each of the
// three places of a frame in the encoder's groups of a reference frame and two B-frames: one
// ends with a packed pair whose B-frame's placeholder the encoder never wrote (Xvid leaves out the
// B-frames still waiting for a later reference frame when it stops). Each picture is judged
// against the source's frames, so a later picture standing in at an earlier time is seen.
TEST(VideoCursor, TheLastFramesOfMpeg4InAviKeepTheirPlaces) {
  mt::tempDir d;
  struct F {
    const char* name;
    const char* codec;
    double dur;
  } files[] = {{"xvid200.avi", "-c:v libxvid -bf 2 -g 12", 2.0},
               {"xvid204.avi", "-c:v libxvid -bf 2 -g 12", 2.04},
               {"xvid208.avi", "-c:v libxvid -bf 2 -g 12", 2.08},
               {"mpeg4.avi", "-c:v mpeg4 -bf 2 -g 12 -q:v 4", 2.0}};
  int endsHeld = 0;
  for (auto& fl : files) {
    SCOPED_TRACE(fl.name);
    const std::string path = d / fl.name, raw = d / "source.raw";
    const std::string src = "testsrc2=size=160x90:rate=25:duration=" + std::to_string(fl.dur);
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i " + src + " " + fl.codec + " -pix_fmt yuv420p '" + path + "'"));
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i " + src + " -f rawvideo -pix_fmt rgba '" + raw + "'"));
    const bytes source = mt::readFile(raw);
    const size_t one = 160 * 90 * 4;
    const int slots = int(source.size() / one);
    ASSERT_EQ(slots, int(std::lround(fl.dur * 25)));
    // The source frame a picture shows: the nearest by the sum of its byte differences.
    auto sourceOf = [&](const vidFrameP& f) {
      if (!f || f->pix.size() != one) return -1;
      int best = -1;
      int64_t least = INT64_MAX;
      for (int k = 0; k < slots; k++) {
        int64_t sum = 0;
        for (size_t b = 0; b < one; b++) sum += std::abs(int(f->pix[b]) - int(source[size_t(k) * one + b]));
        if (sum < least) least = sum, best = k;
      }
      return best;
    };
    bool held = false;
    const int pics = aviPictures(mt::readFile(path), held);
    endsHeld += held;
    ASSERT_GT(pics, 40);
    ASSERT_LE(pics, slots);
    // Played through: each picture by the source frame it shows, at that frame's time. Shown at
    // frame time k: the last picture not after it (a time where the encoder left a frame out
    // lies in the span of the picture before, not of the one read next), after the last picture
    // that one.
    std::map<int, bytes> through;
    auto heldAt = [&](int k) {
      auto it = through.upper_bound(k);
      return it == through.begin() ? it->first : std::prev(it)->first;
    };
    for (int th : {1, vidPlayThreads}) {
      SCOPED_TRACE("threads " + std::to_string(th));
      through.clear();
      {
        std::unique_ptr<vidDec> dec;
        ASSERT_EQ(vidOpenSys(path, 960, dec, th), "");
        vidFrameP f;
        int last = -1;
        while (dec->next(0, f).empty()) {
          const int k = sourceOf(f);
          EXPECT_EQ(std::lround(f->t * 25), k) << "played through";
          EXPECT_GT(k, last) << "played through";
          last = std::max(k, last);
          through[k] = f->pix;
        }
        EXPECT_EQ(int(through.size()), pics) << "every picture the file holds";
        EXPECT_GE(last, slots - 3) << "to the end";
      }
      ASSERT_TRUE(through.count(0));
      // Inside each of the last frame times, and after the last picture up to the file's end.
      for (int k = slots - 5; k < slots; k++) {
        const double x = k / 25.0 + 0.013;
        const int want = heldAt(k);
        std::unique_ptr<vidDec> dec;
        ASSERT_EQ(vidOpenSys(path, 960, dec, th), "");
        vidCursor c;
        c.dec = dec.get();
        vidFrameP f = c.at(x);
        ASSERT_TRUE(f) << x;
        EXPECT_EQ(std::lround(f->t * 25), want) << x;
        EXPECT_EQ(sourceOf(f), want) << x;
        EXPECT_TRUE(f->pix == through[want]) << x;
      }
    }
    // The player, asked for the same times from the end backwards (a seek each).
    auto p = newVidPlayer(path);
    ASSERT_TRUE(eventually([&] { return p->state().ready; }));
    ASSERT_EQ(p->state().err, "");
    std::vector<int> got, want;
    for (int k = slots - 1; k >= slots - 5; k--) {
      got.push_back(sourceOf(shownAt(*p, k / 25.0 + 0.013)));
      want.push_back(heldAt(k));
    }
    EXPECT_EQ(got, want) << "shown by the player";
    p->sig.close();
  }
  EXPECT_GT(endsHeld, 0) << "a file ends before the placeholder of its last packed B-frame";
  EXPECT_TRUE(vidWaitTasks(60000));
}

TEST(VideoNews, TasksRaiseTheFlagAndWake) {
  static std::atomic<int> wakes{0};
  vidWake = [] { wakes++; };
  vidNews.store(0);
  auto p = newVidPlayer(fakeOpener());
  ASSERT_TRUE(eventually([&] { return vidNews.load() == 1; }));
  EXPECT_GE(wakes.load(), 1);
  p->sig.close();
  EXPECT_TRUE(vidWaitTasks(20000));
  vidWake = nullptr;
}

}  // namespace

namespace {

TEST(VideoCursor, RealFileTimesTable) {
  mt::tempDir d;
  std::string path = d / "clip.mkv";
  // 25 fps with a key frame every 10 frames; lossless, so each frame's picture is its own.
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=6 -c:v ffv1 -g 10 "
                      "-pix_fmt bgr0 '" + path + "'"));
  std::unique_ptr<vidDec> dec;
  ASSERT_EQ(vidOpenSys(path, 960, dec), "");
  vidCursor c;
  c.dec = dec.get();
  struct C {
    double x;
    int frame;  // the frame whose [t, t + period) holds x
    int seeks;
  } steps[] = {
      {0.0, 0, 1},  {0.039, 0, 1}, {0.041, 1, 1}, {1.5, 37, 1}, {3.47, 86, 1}, {5.61, 140, 2},
      {5.0, 125, 3}, {5.01, 125, 3}, {0.3, 7, 4}, {2.2, 55, 4}, {5.99, 149, 5}, {7.5, 149, 5},
  };
  for (auto s : steps) {
    vidFrameP f = c.at(s.x);
    ASSERT_TRUE(f) << s.x;
    EXPECT_NEAR(f->t, s.frame * 0.04, 1e-6) << s.x;
    EXPECT_FALSE(f->pix.empty()) << s.x;
    EXPECT_EQ(c.seeks, s.seeks) << s.x;
  }
  // A file cut at 60 %: the cursor plays to the cut and then holds its last picture.
  bytes whole = mt::readFile(path);
  mt::writeFile(d / "cut.mkv", bytes(whole.begin(), whole.begin() + long(whole.size() * 6 / 10)));
  std::unique_ptr<vidDec> cut;
  ASSERT_EQ(vidOpenSys(d / "cut.mkv", 960, cut), "");
  vidCursor k;
  k.dec = cut.get();
  vidFrameP held;
  for (double x = 0; x < 5.9; x += 0.5) {
    vidFrameP f = k.at(x);
    ASSERT_TRUE(f) << x;
    if (k.end) {
      if (!held) held = f;
      EXPECT_EQ(f, held) << x;
    }
  }
  EXPECT_TRUE(held);
  EXPECT_LT(held->t, 4.0);
}

}  // namespace
