// The video decoder: the picture shrinker against its Python model, files of many containers and
// codecs made by ffmpeg (sizes, rates, frame times against ffprobe, pictures against ffmpeg's),
// seeking, the whole audio track, and refused or broken input.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "helpers.h"
#include "media/video_decode.h"

using namespace media;

namespace {

const std::string refModel = std::string(QV_TEST_DIR) + "/vidscale_ref.py";
const std::string foldModel = std::string(QV_TEST_DIR) + "/vidfold_ref.py";

bytes randomPic(int w, int h, unsigned seed) {
  std::mt19937 g(seed);
  bytes b(size_t(w) * h * 4);
  for (auto& v : b) v = uint8_t(g());
  return b;
}

// The Python model's result for a top-down picture.
bytes modelScale(const mt::tempDir& d, const bytes& pic, int w, int h, int maxW, bool swap) {
  mt::writeFile(d / "in.raw", pic);
  std::ostringstream c;
  c << "/usr/bin/python3 " << refModel << " " << (d / "in.raw") << " " << (d / "out.raw") << " " << w << " " << h
    << " " << maxW << " " << (swap ? 1 : 0);
  EXPECT_TRUE(mt::run(c.str())) << c.str();
  return mt::readFile(d / "out.raw");
}

TEST(VideoScale, SizesAndEdges) {
  struct C {
    int w, h, maxW, ow, oh;
  } cases[] = {
      {1920, 1080, 960, 960, 540}, {1920, 1080, 128, 128, 72}, {100, 50, 200, 100, 50}, {100, 50, 100, 100, 50},
      {3, 1, 2, 2, 1},  // 0.67 rounds to 1
      {4, 3, 2, 2, 2},  // 1.5 rounds away from zero
      {1000, 1, 10, 10, 1}, {16, 64, 4, 4, 16}, {64, 16, 4, 4, 1}, {5, 5, 0, 1, 1},
  };
  for (auto c : cases) {
    bytes pic = randomPic(c.w, c.h, 1);
    vidPic p = vidScale(pic.data(), c.w, c.h, c.w * 4, true, c.maxW);
    EXPECT_EQ(p.w, c.ow) << c.w << "x" << c.h << " at " << c.maxW;
    EXPECT_EQ(p.h, c.oh) << c.w << "x" << c.h << " at " << c.maxW;
    EXPECT_EQ(p.pix.size(), size_t(c.ow) * c.oh * 4);
  }
  bytes one = randomPic(2, 2, 2);
  for (auto [data, w, h] : {std::tuple{(const uint8_t*)nullptr, 2, 2}, {one.data(), 0, 2}, {one.data(), 2, 0}}) {
    vidPic p = vidScale(data, w, h, 8, true, 960);
    EXPECT_TRUE(p.pix.empty());
    EXPECT_EQ(p.w, 0);
    EXPECT_EQ(p.h, 0);
  }
}

TEST(VideoScale, SwapAndOpacity) {
  bytes px = {10, 20, 30, 0};
  vidPic s = vidScale(px.data(), 1, 1, 4, true, 8);
  EXPECT_EQ(s.pix, (bytes{30, 20, 10, 255}));
  vidPic k = vidScale(px.data(), 1, 1, 4, false, 8);
  EXPECT_EQ(k.pix, (bytes{10, 20, 30, 255}));
  // Four taps with rounding: 0, 1, 1, 1 mean 0.75 -> 1; 0, 0, 0, 1 -> 0.25 -> 0 (the +2 rounds).
  bytes q = {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0};
  vidPic m = vidScale(q.data(), 4, 1, 16, false, 1);
  ASSERT_EQ(m.w, 1);
  EXPECT_EQ(int(m.pix[0]), (0 + 1 + 1 + 1 + 2) >> 2);
}

TEST(VideoScale, MatchesModelByteForByte) {
  mt::tempDir d;
  struct C {
    int w, h, maxW;
    bool swap;
  } cases[] = {{320, 180, 160, true}, {320, 180, 128, true}, {97, 61, 40, false}, {50, 30, 60, true},
               {33, 200, 17, true},   {640, 2, 7, false},    {5, 9, 3, true},     {1920, 1080, 960, true},
               {26, 10, 13, true},    {26, 10, 13, false},   {1921, 7, 960, true}};
  for (auto c : cases) {
    bytes pic = randomPic(c.w, c.h, unsigned(c.w * 7 + c.h));
    vidPic p = vidScale(pic.data(), c.w, c.h, c.w * 4, c.swap, c.maxW);
    EXPECT_EQ(p.pix, modelScale(d, pic, c.w, c.h, c.maxW, c.swap)) << c.w << "x" << c.h << " at " << c.maxW;
    // The same picture stored bottom row first, read through a negative stride from its top row.
    bytes flip(pic.size());
    size_t row = size_t(c.w) * 4;
    for (int y = 0; y < c.h; y++) std::memcpy(&flip[size_t(c.h - 1 - y) * row], &pic[size_t(y) * row], row);
    vidPic n = vidScale(flip.data() + (c.h - 1) * row, c.w, c.h, -std::ptrdiff_t(row), c.swap, c.maxW);
    EXPECT_EQ(n.pix, p.pix) << "negative stride " << c.w << "x" << c.h;
    // Padded rows.
    size_t padRow = row + 12;
    bytes pad(padRow * c.h, 0xEE);
    for (int y = 0; y < c.h; y++) std::memcpy(&pad[size_t(y) * padRow], &pic[size_t(y) * row], row);
    vidPic pp = vidScale(pad.data(), c.w, c.h, std::ptrdiff_t(padRow), c.swap, c.maxW);
    EXPECT_EQ(pp.pix, p.pix) << "padded " << c.w << "x" << c.h;
  }
}

TEST(VideoDecode, PeriodAndClean) {
  struct C {
    double fps, period;
  } cases[] = {{25, 0.04}, {60, 1.0 / 60}, {1, 1.0 / 30}, {0, 1.0 / 30}, {400, 1.0 / 30}, {399, 1.0 / 399},
               {-5, 1.0 / 30}, {NAN, 1.0 / 30}, {INFINITY, 1.0 / 30}};
  for (auto c : cases) EXPECT_EQ(vidPeriod(c.fps), c.period) << c.fps;
  vidInfo i = vidClean({7, 9, NAN, -1});
  EXPECT_EQ(i.w, 7);
  EXPECT_EQ(i.h, 9);
  EXPECT_EQ(i.dur, 0);
  EXPECT_EQ(i.fps, 0);
  i = vidClean({1, 1, INFINITY, 25});
  EXPECT_EQ(i.dur, 0);
  EXPECT_EQ(i.fps, 25);
}

// ---- files made by ffmpeg ----

struct probe {
  int w = 0, h = 0;
  double fps = 0, dur = 0, start = 0;
  std::vector<double> t;  // every frame's best-effort time minus the start of the file
};

double rate(const std::string& r) {
  auto s = r.find('/');
  if (s == std::string::npos) return std::atof(r.c_str());
  double n = std::atof(r.substr(0, s).c_str()), d = std::atof(r.substr(s + 1).c_str());
  return d != 0 ? n / d : 0;
}

probe ffprobe(const std::string& path) {
  probe p;
  std::string s = mt::output("ffprobe -v error -select_streams v:0 -show_entries "
                             "stream=width,height,avg_frame_rate,r_frame_rate,start_time -of default=nw=1 '" +
                             path + "'");
  std::istringstream in(s);
  std::string line, avg, rr;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "width") p.w = std::atoi(v.c_str());
    if (k == "height") p.h = std::atoi(v.c_str());
    if (k == "avg_frame_rate") avg = v;
    if (k == "r_frame_rate") rr = v;
    if (k == "start_time" && v != "N/A") p.start = std::atof(v.c_str());
  }
  p.fps = rate(avg) > 0 ? rate(avg) : rate(rr);
  // Frames count from the start of the file, its earliest stream's (the sound's, often).
  std::string fs = mt::output("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'");
  if (fs.find("N/A") == std::string::npos && !fs.empty()) p.start = std::atof(fs.c_str());
  p.dur = std::atof(mt::output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
  std::istringstream fr(mt::output("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                   "-of csv=p=0 '" + path + "'"));
  while (std::getline(fr, line))
    if (!line.empty() && line != "N/A") p.t.push_back(std::atof(line.c_str()) - p.start);
  return p;
}

struct made {
  const char* name;
  const char* args;  // ffmpeg arguments between the inputs and the output
  const char* video; // the lavfi video source
  bool lossless;     // pictures equal ffmpeg's bgra frames byte for byte
};

const char* src25 = "testsrc2=size=320x240:rate=25:duration=2";

made files[] = {
    {"h264.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", src25, false},
    {"mjpeg.mov", "-c:v mjpeg -q:v 3 -c:a pcm_s16le", src25, false},
    {"ffv1.mkv", "-c:v ffv1 -pix_fmt bgr0 -c:a flac -ac 6", src25, true},
    {"vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus", src25, false},
    {"raw.avi", "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le", src25, true},
    {"mpeg2.mpg", "-c:v mpeg2video -q:v 4 -c:a mp2", src25, false},
    {"h264.ts", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a ac3", src25, false},
    {"theora.ogv", "-c:v libtheora -q:v 6 -c:a libvorbis", src25, false},
    {"wmv2.wmv", "-c:v wmv2 -q:v 4 -c:a wmav2", src25, false},
    {"flv1.flv", "-c:v flv1 -q:v 4 -c:a aac -ar 44100", src25, false},
    {"h264.3gp", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 8000 -ac 1", src25, false},
    {"dv.dv", "-target pal-dv -an", "testsrc2=size=720x576:rate=25:duration=1", false},
    {"bframes.mp4", "-c:v libx264 -preset veryfast -bf 3 -g 50 -pix_fmt yuv420p -an", src25, false},
    {"gop10.mp4", "-c:v libx264 -preset veryfast -bf 3 -g 10 -keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p -an",
     src25, false},
    {"fps12.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -an", "testsrc2=size=160x120:rate=12:duration=2", false},
    {"fps60.mkv", "-c:v ffv1 -pix_fmt bgr0 -an", "testsrc2=size=160x120:rate=60:duration=1", true},
    {"hd.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -an", "testsrc2=size=1920x1080:rate=25:duration=0.4", false},
    {"tall.mkv", "-c:v ffv1 -pix_fmt bgr0 -an", "testsrc2=size=64x256:rate=25:duration=0.4", true},
    // A width that is no multiple of the converter's blocks of pixels.
    {"odd.mkv", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -an", "testsrc2=size=332x200:rate=25:duration=0.4",
     false},
    {"wide.mkv", "-c:v ffv1 -pix_fmt bgr0 -an", "testsrc2=size=256x64:rate=25:duration=0.4", true},
    {"vfr.mkv", "-c:v ffv1 -pix_fmt bgr0 -an -vf setpts='N/25/TB+if(gte(N\\,10)\\,0.3/TB\\,0)' -fps_mode vfr",
     src25, true},
};

struct fixture : ::testing::Test {
  static inline mt::tempDir* dir = nullptr;
  static void SetUpTestSuite() {
    dir = new mt::tempDir;
    for (auto& f : files) {
      std::string c = std::string("ffmpeg -y -v error -f lavfi -i ") + f.video +
                      " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -shortest " + f.args + " '" +
                      (*dir / f.name) + "'";
      EXPECT_TRUE(mt::run(c)) << c;
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string at(const std::string& n) { return *dir / n; }
};

struct VideoFiles : fixture {};

std::vector<vidFrameP> readAll(vidDec& d, double x = 0) {
  std::vector<vidFrameP> out;
  vidFrameP f;
  while (d.next(x, f).empty()) out.push_back(f);
  return out;
}

// On one decoding thread and on the player's frame threads (which hand frames out later).
const int threadCounts[] = {1, vidPlayThreads};

TEST_F(VideoFiles, InfoAndFrameTimesFollowFfprobe) {
  for (auto& m : files) for (int th : threadCounts) {
    SCOPED_TRACE(m.name + std::string(" on threads ") + std::to_string(th));
    std::string path = at(m.name);
    probe p = ffprobe(path);
    ASSERT_GT(p.t.size(), 0u);
    std::unique_ptr<vidDec> d;
    ASSERT_EQ(vidOpenSys(path, 4096, d, th), "");
    vidInfo i = d->info();
    EXPECT_EQ(i.w, p.w);
    EXPECT_EQ(i.h, p.h);
    EXPECT_NEAR(i.fps, p.fps, 1e-9);
    EXPECT_NEAR(i.dur, p.dur, 0.001);
    auto fr = readAll(*d);
    ASSERT_EQ(fr.size(), p.t.size());
    for (size_t k = 0; k < fr.size(); k++) {
      EXPECT_NEAR(fr[k]->t, p.t[k], 1e-6) << "frame " << k;
      EXPECT_EQ(fr[k]->w, p.w);
      EXPECT_EQ(fr[k]->h, p.h);
      EXPECT_EQ(fr[k]->pix.size(), size_t(p.w) * p.h * 4);
    }
    d->close();
  }
}

// ffmpeg's own frames as bgra, one after another.
bytes ffmpegBgra(const std::string& path, const std::string& scratch) {
  std::string c = "ffmpeg -y -v error -i '" + path +
                  "' -map 0:v:0 -fps_mode passthrough -sws_flags bicubic -f rawvideo -pix_fmt bgra '" +
                  scratch + "'";
  EXPECT_TRUE(mt::run(c)) << c;
  return mt::readFile(scratch);
}

TEST_F(VideoFiles, PicturesMatchFfmpegShrunk) {
  for (auto& m : files) {
    SCOPED_TRACE(m.name);
    std::string path = at(m.name);
    bytes all = ffmpegBgra(path, at("frames.raw"));
    for (int maxW : {4096, 128}) {
      std::unique_ptr<vidDec> d;
      ASSERT_EQ(vidOpenSys(path, maxW, d), "");
      vidInfo i = d->info();
      size_t one = size_t(i.w) * i.h * 4;
      auto fr = readAll(*d);
      ASSERT_EQ(all.size(), one * fr.size());
      size_t bad = 0, total = 0;
      for (size_t k = 0; k < fr.size(); k++) {
        vidPic want = vidScale(all.data() + k * one, i.w, i.h, i.w * 4, true, maxW);
        ASSERT_EQ(fr[k]->w, want.w);
        ASSERT_EQ(fr[k]->h, want.h);
        if (m.lossless) {
          EXPECT_EQ(fr[k]->pix, want.pix) << "frame " << k << " at " << maxW;
          continue;
        }
        for (size_t b = 0; b < want.pix.size(); b++, total++) {
          if (std::abs(int(want.pix[b]) - int(fr[k]->pix[b])) > 2) bad++;
        }
      }
      if (!m.lossless) {
        EXPECT_LE(double(bad), total * 0.001) << "at " << maxW;
      }
    }
  }
}

// Reading on towards a later time leaves out frames nothing is predicted from and goes on from an
// indexed key frame between; the frame reached is still the one reading every frame reaches,
// picture and all.
TEST_F(VideoFiles, ReadingOnLeavesOutOnlyFramesThatCanNotBeShown) {
  for (const char* name : {"bframes.mp4", "gop10.mp4", "ffv1.mkv", "h264.ts", "mpeg2.mpg", "vp9.webm", "vfr.mkv"})
  for (int th : threadCounts) {
    SCOPED_TRACE(name + std::string(" on threads ") + std::to_string(th));
    int jumps0 = vidJumps;
    std::unique_ptr<vidDec> all, on;
    ASSERT_EQ(vidOpenSys(at(name), 160, all), "");
    ASSERT_EQ(vidOpenSys(at(name), 160, on, th), "");
    double period = vidPeriod(all->info().fps);
    std::vector<vidFrameP> every = readAll(*all);
    ASSERT_GT(every.size(), 40u);
    int fewer = 0;
    // Times inside frames (a time on the line between two frames is the later one's only up to rounding).
    for (double x : {0.51, 1.03, 1.51, 1.97, 0.01}) {
      SCOPED_TRACE(x);
      // Where reading every frame stops: the first frame whose period ends after x (past a gap of
      // a variable rate, the frame after it).
      vidFrameP want;
      size_t before = 0;
      for (auto& f : every) {
        before++;
        if (x < f->t + period) {
          want = f;
          break;
        }
      }
      ASSERT_TRUE(want);
      ASSERT_EQ(on->seek(0), "");
      vidFrameP f;
      int n = 0;
      while (on->next(x, f).empty()) {
        n++;
        if (x < f->t + period) break;
      }
      ASSERT_TRUE(f);
      EXPECT_NEAR(f->t, want->t, 1e-6);
      EXPECT_EQ(f->pix, want->pix);
      EXPECT_LE(size_t(n), before);
      fewer += size_t(n) < before;
    }
    // The B frames of the H.264 file are left out on the way.
    if (std::string(name) == "bframes.mp4") {
      EXPECT_GT(fewer, 0);
    }
    // Key frames every 0.4 s, and every frame one in the lossless file.
    if (std::string(name) == "gop10.mp4" || std::string(name) == "ffv1.mkv") {
      EXPECT_GT(vidJumps - jumps0, 0);
    }
  }
}

TEST_F(VideoFiles, NextHeadingLaterSkipsConversion) {
  std::unique_ptr<vidDec> d;
  ASSERT_EQ(vidOpenSys(at("fps60.mkv"), 4096, d), "");
  probe p = ffprobe(at("fps60.mkv"));
  int ends = 0;  // frames whose whole period ends before 0.5 s
  for (double t : p.t) ends += 0.5 - 0.000001 >= t + 1.0 / 60;
  ASSERT_GT(ends, 20);
  // Heading for 0.5 s: frames before [0.5 - period) come without pictures.
  vidFrameP f;
  int withPic = 0, without = 0;
  while (d->next(0.5, f).empty()) {
    bool holds = 0.5 - 0.000001 < f->t + 1.0 / 60;
    EXPECT_EQ(!f->pix.empty(), holds) << f->t;
    (f->pix.empty() ? without : withPic)++;
  }
  EXPECT_EQ(without, ends);
  EXPECT_GT(withPic, 0);
}

TEST_F(VideoFiles, SeekThenReadFindsTheFrameHoldingTheTime) {
  for (const char* name : {"h264.mp4", "ffv1.mkv", "h264.ts", "vp9.webm", "mpeg2.mpg", "vfr.mkv"})
  for (int th : threadCounts) {
    SCOPED_TRACE(name + std::string(" on threads ") + std::to_string(th));
    probe p = ffprobe(at(name));
    std::unique_ptr<vidDec> d;
    ASSERT_EQ(vidOpenSys(at(name), 64, d, th), "");
    for (double x : {1.5, 0.0, 0.62, 1.96, 0.3, 1.0, 0.02}) {
      // A time before the first picture (the sound starting first) has no frame at or before it.
      if (x + 1e-6 < p.t[0]) continue;
      ASSERT_EQ(d->seek(x), "");
      vidFrameP f, last;
      while (d->next(x, f).empty()) {
        if (f->t > x + 1e-6) break;
        last = f;
      }
      ASSERT_TRUE(last) << x;
      // The latest frame starting at or before x, as ffprobe lists them.
      double want = p.t[0];
      for (double t : p.t) {
        if (t <= x + 1e-6) want = std::max(want, t);
      }
      EXPECT_NEAR(last->t, want, 1e-6) << x;
      // Its picture is there when its period holds x (a variable rate leaves gaps between frames).
      EXPECT_EQ(!last->pix.empty(), x - 0.000001 < last->t + vidPeriod(d->info().fps)) << x;
    }
  }
}

// The seconds a file's sound starts after the start of its timeline, as ffprobe sees them: its
// first decoded frame's time less the file's start, taken no later than the picture's start.
double soundLate(const std::string& path) {
  auto num = [](const std::string& s) { return s.find("N/A") == std::string::npos && !s.empty() ? std::atof(s.c_str()) : NAN; };
  double start = num(mt::output("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'"));
  const std::string v = mt::output("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 '" + path + "'");
  if (!v.empty()) {
    const double vs = std::isfinite(num(v)) ? num(v) : 0;
    if (!(start <= vs)) start = vs;
  }
  const double first = num(mt::output("ffprobe -v error -select_streams a:0 -read_intervals %+#1 -show_entries "
                                       "frame=best_effort_timestamp_time -of csv=p=0 '" + path + "'"));
  return std::isfinite(start) && std::isfinite(first) ? first - start : 0;
}

TEST_F(VideoFiles, AudioTrackEqualsFfmpegFloatDecode) {
  for (const char* name : {"mjpeg.mov", "ffv1.mkv", "raw.avi", "h264.mp4", "vp9.webm", "h264.3gp"}) {
    SCOPED_TRACE(name);
    std::string ch = mt::output("ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate -of "
                                "csv=p=0 '" + at(name) + "'");
    int sr = 0, nch = 0;
    std::sscanf(ch.c_str(), "%d,%d", &sr, &nch);
    ASSERT_GT(nch, 0);
    std::string c = "ffmpeg -y -v error -i '" + at(name) + "' -map 0:a:0 -f f32le -c:a pcm_f32le '" + at("a.raw") + "'";
    ASSERT_TRUE(mt::run(c));
    bytes raw = mt::readFile(at("a.raw"));
    std::vector<float> want(raw.size() / 4);
    std::memcpy(want.data(), raw.data(), want.size() * 4);
    pcm a;
    ASSERT_EQ(vidAudioSys(at(name), a), "");
    EXPECT_EQ(a.sr, sr);
    ASSERT_EQ(int(a.ch.size()), nch);
    // ffmpeg's decode keeps the padding of the encoder's last frame (AAC in MP4 and 3GP); the
    // track ends where the stream says its sound ends, and is that decode up to there.
    std::string d = mt::output("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts,time_base -of "
                               "csv=p=0 '" + at(name) + "'");
    size_t frames = want.size() / size_t(nch);
    int tn = 0, td = 0;
    long long dts = 0;
    const std::string n = name;
    const bool mp4 = n.ends_with(".mp4") || n.ends_with(".3gp");
    if (mp4 && std::sscanf(d.c_str(), "%d/%d,%lld", &tn, &td, &dts) == 3 && tn > 0 && td > 0 && dts > 0)
      frames = std::min(frames, size_t(std::llround(double(dts) * tn / td * sr)));
    // Placed on the file's timeline: a sound that starts after it (Opus in WebM, whose picture was
    // moved on by the codec's delay) comes after that much silence.
    const double late = soundLate(at(name));
    const size_t lead = late > 0 ? size_t(std::llround(late * sr)) : 0;
    ASSERT_EQ(a.ch[0].size(), lead + frames);
    for (size_t k = 0; k < lead; k++)
      for (int c2 = 0; c2 < nch; c2++)
        if (a.ch[size_t(c2)][k] != 0) {
          ADD_FAILURE() << "lead-in sample " << k << " channel " << c2;
          k = lead;
          break;
        }
    size_t off = 0;
    for (size_t k = lead; k < a.ch[0].size(); k++)
      for (int c2 = 0; c2 < nch; c2++, off++)
        if (std::abs(a.ch[size_t(c2)][k] - want[off]) > 1e-6) {
          ADD_FAILURE() << "sample " << k << " channel " << c2;
          k = a.ch[0].size();
          break;
        }
  }
}

// Encoders pad the sound: AAC primes 1024 samples and fills its last frame. A 6.000 s tone
// comes out 6.000 s long where the container marks the padding (the MP4 family's edit list and
// last packet), whatever the rate; where it marks none (Matroska, MPEG-TS), as decoded.
TEST_F(VideoFiles, TheEncodersPaddingIsLeftOut) {
  struct C {
    const char* name;
    int rate;
    double want;  // seconds; 0: as the full decode
  } cases[] = {{"pad.mp4", 48000, 6}, {"pad.mov", 44100, 6}, {"pad.m4v", 32000, 6}, {"pad.3gp", 8000, 6},
               {"pad.mkv", 48000, 0}, {"pad.ts", 48000, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = at(c.name);
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i sine=frequency=440:duration=6:sample_rate=" +
                        std::to_string(c.rate) + " -f lavfi -i testsrc2=size=64x48:rate=25:duration=6 -c:v libx264 "
                        "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1 '" + file + "'"));
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -i '" + file + "' -map 0:a:0 -f f32le -c:a pcm_f32le '" + at("pad.raw") + "'"));
    bytes raw = mt::readFile(at("pad.raw"));
    std::vector<float> full(raw.size() / 4);
    std::memcpy(full.data(), raw.data(), full.size() * 4);
    pcm a;
    ASSERT_EQ(vidAudioSys(file, a), "");
    ASSERT_EQ(a.sr, c.rate);
    ASSERT_EQ(a.ch.size(), 1u);
    const size_t n = c.want > 0 ? size_t(std::llround(c.want * c.rate)) : full.size();
    ASSERT_EQ(a.ch[0].size(), n) << double(a.ch[0].size()) / c.rate << " s";
    // The sound itself: the decode's samples from the first on, the tone's start not cut.
    ASSERT_LE(n, full.size());
    for (size_t k = 0; k < n; k++)
      if (std::abs(a.ch[0][k] - full[k]) > 1e-6) {
        ADD_FAILURE() << "sample " << k;
        break;
      }
  }
}

// A sound that starts after the picture sits where it lies on the file's timeline: silence from
// the file's start (where the video's times count from) up to its first sample, then the sound
// as ffmpeg decodes it. The tone starts 0.5 s into the file; AAC's priming is still left out.
TEST_F(VideoFiles, ASoundStartingLateKeepsItsPlace) {
  struct C {
    const char* name;
    const char* codec;
  } cases[] = {{"late-flac.mkv", "-c:v ffv1 -pix_fmt bgr0 -c:a flac"},
               {"late-aac.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"},
               {"late-pcm.mov", "-c:v mjpeg -c:a pcm_s16le"},
               {"late-mp2.ts", "-c:v mpeg2video -c:a mp2"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = at(c.name);
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=3 -itsoffset 0.5 -f lavfi "
                        "-i sine=frequency=440:duration=2:sample_rate=48000 -map 0:v -map 1:a -ac 1 " +
                        std::string(c.codec) + " '" + file + "'"));
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -i '" + file + "' -map 0:a:0 -f f32le -c:a pcm_f32le '" + at("late.raw") + "'"));
    bytes raw = mt::readFile(at("late.raw"));
    std::vector<float> full(raw.size() / 4);
    std::memcpy(full.data(), raw.data(), full.size() * 4);
    pcm a;
    ASSERT_EQ(vidAudioSys(file, a), "");
    ASSERT_EQ(a.sr, 48000);
    ASSERT_EQ(a.ch.size(), 1u);
    // The tone is heard from 0.5 s of the file on (within the container's rounding of times).
    size_t onset = 0;
    while (onset < a.ch[0].size() && std::abs(a.ch[0][onset]) < 0.02f) onset++;
    EXPECT_NEAR(double(onset) / 48000, 0.5, 0.003);
    // Silence, then the decode.
    const size_t lead = size_t(std::llround(soundLate(file) * 48000));
    ASSERT_GT(lead, 20000u);
    ASSERT_GT(a.ch[0].size(), lead);
    for (size_t k = 0; k < lead; k++)
      if (a.ch[0][k] != 0) {
        ADD_FAILURE() << "lead-in sample " << k;
        break;
      }
    ASSERT_LE(a.ch[0].size() - lead, full.size());
    for (size_t k = lead; k < a.ch[0].size(); k++)
      if (std::abs(a.ch[0][k] - full[k - lead]) > 1e-6) {
        ADD_FAILURE() << "sample " << k;
        break;
      }
  }
}

// A sound stamped to start after the pictures end (5,000 s into a file of one second of
// pictures, 43 KB) is refused as a sound too long to hold is, rather than read as that much
// silence; one that starts while they show keeps its lead-in.
TEST_F(VideoFiles, ASoundStartingAfterThePicturesIsRefused) {
  struct C {
    const char* late;
    const char* err;
  } cases[] = {{"0.5", ""}, {"1.5", "audio too long"}, {"5000", "audio too long"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.late);
    const std::string file = at("after.mkv");
    ASSERT_TRUE(mt::run(std::string("ffmpeg -y -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -itsoffset ") +
                        c.late + " -f lavfi -i sine=frequency=440:duration=1:sample_rate=48000 -map 0:v -map 1:a -ac 1 "
                                 "-c:v ffv1 -c:a flac '" + file + "'"));
    pcm a;
    EXPECT_EQ(vidAudioSys(file, a), c.err);
    if (*c.err) {
      EXPECT_TRUE(a.ch.empty());
      continue;
    }
    ASSERT_EQ(a.ch.size(), 1u);
    EXPECT_NEAR(double(a.ch[0].size()) / 48000, 1.5, 0.01);
  }
}

// Folding while reading: 5.1 and four channels come out as the numpy model folds ffmpeg's float
// decode of the same file; mono and stereo stay as they are.
TEST_F(VideoFiles, FoldingWhileReadingMatchesTheModel) {
  struct C {
    const char* layout;
    int n;
  } cases[] = {{"5.1", 6}, {"quad", 4}, {"stereo", 2}, {"mono", 1}};
  const char* waves[] = {"sin(440*2*PI*t)", "0.5*sin(550*2*PI*t)", "0.4*sin(660*2*PI*t)",
                         "0.3*sin(50*2*PI*t)", "0.6*sin(770*2*PI*t)", "0.2*sin(880*2*PI*t)"};
  for (auto& c : cases) {
    SCOPED_TRACE(c.layout);
    std::string expr;
    for (int k = 0; k < c.n; k++) expr += std::string(k ? "|" : "") + waves[k];
    std::string file = at(std::string("fold-") + c.layout + ".mkv");
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i \"aevalsrc=" + expr + ":c=" + c.layout +
                        ":s=44100:d=0.5\" -c:a flac '" + file + "'"));
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -i '" + file + "' -f f32le -c:a pcm_f32le '" + at("fold.raw") + "'"));
    ASSERT_TRUE(mt::run("/usr/bin/python3 " + foldModel + " '" + at("fold.raw") + "' '" + at("fold.out") + "' " +
                        std::to_string(c.n)));
    bytes raw = mt::readFile(at("fold.out"));
    std::vector<float> want(raw.size() / 4);
    std::memcpy(want.data(), raw.data(), want.size() * 4);
    pcm a;
    ASSERT_EQ(vidAudioSys(file, a, true), "");
    const size_t outCh = c.n >= 3 ? 2 : size_t(c.n);
    ASSERT_EQ(a.ch.size(), outCh);
    ASSERT_EQ(a.ch[0].size() * outCh, want.size());
    double worst = 0;
    for (size_t k = 0; k < a.ch[0].size(); k++)
      for (size_t ch = 0; ch < outCh; ch++) worst = std::max(worst, double(std::abs(a.ch[ch][k] - want[k * outCh + ch])));
    EXPECT_LE(worst, 1e-6);
  }
}

// ---- refused and broken input ----

TEST_F(VideoFiles, RefusedAndBrokenInput) {
  std::string dir = fixture::dir->path.string();
  // A WAV named .mp4, text named .mkv, an .mp4 cut before its index.
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i sine=duration=0.5 -f wav '" + at("sound.mp4") + "'"));
  mt::writeFile(at("text.mkv"), bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  // A real MP4 holding sound alone.
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i sine=duration=0.5:sample_rate=48000 -c:a aac '" + at("aac.mp4") + "'"));
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i " + std::string(src25) +
                      " -c:v libx264 -preset ultrafast '" + at("tail.mp4") + "'"));
  bytes whole = mt::readFile(at("tail.mp4"));
  mt::writeFile(at("cut.mp4"), bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
  ::mkfifo(at("fifo.mp4").c_str(), 0600);
  std::filesystem::create_symlink("/dev/zero", at("zero.mp4"));
  std::filesystem::create_directory(at("folder.mp4"));
  // A 16 x 16 .avi whose headers claim another size (the main header and the bitmap header).
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=16x16:rate=25:duration=0.2 -c:v rawvideo "
                      "-pix_fmt bgr24 '" + at("small.avi") + "'"));
  auto claim = [&](const std::string& name, int w, int h) {
    std::filesystem::copy_file(at("small.avi"), at(name));
    std::string c = "/usr/bin/python3 -c \"import struct,sys\n"
                    "p=sys.argv[1];w=int(sys.argv[2]);h=int(sys.argv[3]);b=bytearray(open(p,'rb').read())\n"
                    "i=b.find(b'avih');struct.pack_into('<II',b,i+8+32,w,h)\n"
                    "i=b.find(b'strf');struct.pack_into('<ii',b,i+8+4,w,h)\n"
                    "open(p,'wb').write(b)\" '" + at(name) + "' " + std::to_string(w) + " " + std::to_string(h);
    EXPECT_TRUE(mt::run(c)) << c;
    return at(name);
  };
  struct C {
    std::string path, err;
  } cases[] = {
      {at("none.mp4"), vidMissing},       {at("fifo.mp4"), vidMissing},     {at("zero.mp4"), vidMissing},
      {at("folder.mp4"), vidMissing},     {"concat:" + at("h264.mp4") + "|" + at("h264.mp4"), vidMissing},
      {"http://h/x.mp4", vidMissing},     {"pipe:0", vidMissing},           {"", vidMissing},
      {at("sound.mp4"), vidNothing},      {at("text.mkv"), vidUndecoded},   {at("cut.mp4"), vidUndecoded},
      {at("aac.mp4"), vidNothing},
      {claim("side.avi", 20000, 8), vidTooLarge},   // above 16384 a side
      {claim("area.avi", 9000, 9000), vidTooLarge}, // 81 Mpx
      {claim("huge.avi", 30000, 30000), vidUndecoded}, // FFmpeg itself finds no picture size
  };
  for (auto& c : cases) {
    std::unique_ptr<vidDec> d;
    EXPECT_EQ(vidOpenSys(c.path, 960, d), c.err) << c.path;
    EXPECT_FALSE(d) << c.path;
  }
  pcm a;
  EXPECT_EQ(vidAudioSys(at("fps12.mp4"), a), vidNothing);
  EXPECT_EQ(vidAudioSys(at("none.mp4"), a), vidMissing);
  EXPECT_EQ(vidAudioSys(at("text.mkv"), a), vidUndecoded);
  // Audio only: no video, but the audio reads.
  EXPECT_EQ(vidAudioSys(at("sound.mp4"), a), "");
  ASSERT_EQ(vidAudioSys(at("aac.mp4"), a), "");
  EXPECT_EQ(a.sr, 48000);
  ASSERT_EQ(a.ch.size(), 1u);
  EXPECT_NEAR(double(a.ch[0].size()), 24000, 2048);  // the encoder's priming and padding aside
}

TEST_F(VideoFiles, FileCutShortPlaysToTheCut) {
  bytes whole = mt::readFile(at("ffv1.mkv"));
  mt::writeFile(at("cut.mkv"), bytes(whole.begin(), whole.begin() + long(whole.size() * 6 / 10)));
  std::unique_ptr<vidDec> d;
  ASSERT_EQ(vidOpenSys(at("cut.mkv"), 960, d), "");
  auto fr = readAll(*d);
  EXPECT_GT(fr.size(), 10u);
  EXPECT_LT(fr.size(), 50u);
  vidFrameP f;
  EXPECT_EQ(d->next(0, f), vidEnded);
  EXPECT_EQ(d->seek(0.2), "");
  EXPECT_EQ(d->next(0, f), "");
}

// Headers that claim 4.29e9 s of two-second files (an MP4's movie header, a Matroska segment's
// duration): the length is what the streams hold. ffprobe takes the claims as they stand.
TEST_F(VideoFiles, AClaimedLengthIsBoundByWhatTheStreamsHold) {
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i " + std::string(src25) +
                      " -f lavfi -i sine=sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                      "-c:a aac -use_editlist 0 '" + at("claim.mp4") + "'"));
  std::filesystem::copy_file(at("ffv1.mkv"), at("claim.mkv"), std::filesystem::copy_options::overwrite_existing);
  const std::string patch =
      "/usr/bin/python3 -c \"import struct,sys\n"
      "p=sys.argv[1];b=bytearray(open(p,'rb').read())\n"
      "if p.endswith('.mp4'):\n"
      "  i=b.find(b'mvhd');assert i>0 and b[i+4]==0;struct.pack_into('>II',b,i+16,1,0xFFFFFFFF)\n"
      "else:\n"
      "  i=b.find(bytes([0x44,0x89]));n=b[i+2]&0x0F;assert i>0 and n in (4,8)\n"
      "  struct.pack_into('>d' if n==8 else '>f',b,i+3,4.29e12)\n"
      "open(p,'wb').write(b)\" '";
  for (const char* name : {"claim.mp4", "claim.mkv"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(mt::run(patch + at(name) + "'"));
    ASSERT_GT(ffprobe(at(name)).dur, 4e9) << "the header claims its length";
    std::unique_ptr<vidDec> d;
    ASSERT_EQ(vidOpenSys(at(name), 960, d), "");
    EXPECT_NEAR(d->info().dur, 2, 0.1);
    EXPECT_EQ(readAll(*d).size(), 50u);
  }
}

TEST_F(VideoFiles, SizeChangeMidFile) {
  std::string a = at("p1.ts"), b = at("p2.ts"), j = at("joined.ts");
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mpeg2video -q:v 2 '" + a + "'"));
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v mpeg2video -q:v 2 "
                      "-output_ts_offset 1 '" + b + "'"));
  bytes joined = mt::readFile(a), second = mt::readFile(b);
  joined.insert(joined.end(), second.begin(), second.end());
  mt::writeFile(j, joined);
  std::unique_ptr<vidDec> d;
  ASSERT_EQ(vidOpenSys(j, 4096, d), "");
  std::map<std::pair<int, int>, int> sizes;
  for (auto& f : readAll(*d)) sizes[{f->w, f->h}]++;
  EXPECT_GT(sizes[std::make_pair(160, 120)], 10);
  EXPECT_GT(sizes[std::make_pair(320, 180)], 10);
}

// A picture that starts after the sound starts that far into the file; a stream turned by its
// display matrix comes upright, its size turned with it.
TEST_F(VideoFiles, TimesFromTheFileStartAndPicturesUpright) {
  const std::string late = at("late.mkv");
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=64x36:rate=25:duration=1 -f lavfi -i "
                      "sine=duration=2 -filter_complex '[0:v]setpts=PTS+0.52/TB[v]' -map '[v]' -map 1:a -c:v ffv1 "
                      "-pix_fmt bgr0 -c:a flac '" + late + "'"));
  std::unique_ptr<vidDec> d;
  ASSERT_EQ(vidOpenSys(late, 960, d), "");
  auto fr = readAll(*d);
  ASSERT_GE(fr.size(), 25u);
  EXPECT_NEAR(fr[0]->t, 0.52, 0.002) << "the first picture, 0.52 s after the sound";
  EXPECT_NEAR(fr[10]->t, 0.92, 0.002);
  ASSERT_EQ(d->seek(0.79), "");
  vidFrameP f;
  do ASSERT_EQ(d->next(0.79, f), ""); while (f->t + 0.04 <= 0.79 + 1e-6);
  EXPECT_NEAR(f->t, 0.76, 0.002) << "the frame that holds 0.79 s of the file";
  // A time before the picture starts: a seek there brings the first frame.
  ASSERT_EQ(d->seek(0.2), "");
  ASSERT_EQ(d->next(0.2, f), "");
  EXPECT_NEAR(f->t, 0.52, 0.002);

  // The sound keeps its place too: where it starts after the picture, the silence before it comes
  // first; where the picture starts late, the sound opens at once.
  const std::string quiet = at("quiet.mkv"), quietAac = at("quiet.mp4");
  for (auto [path, codec] : {std::pair{quiet, "-c:v ffv1 -pix_fmt bgr0 -c:a flac"},
                             std::pair{quietAac, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"}})
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=64x36:rate=25:duration=2 -f lavfi -i "
                        "sine=duration=1 -filter_complex '[1:a]asetpts=PTS+0.52/TB[a]' -map 0:v -map '[a]' " +
                        std::string(codec) + " '" + path + "'"));
  struct S {
    std::string path;
    double heard, near;  // where the sound is first heard, within
  } sounds[] = {{late, 0, 0.001}, {quiet, 0.52, 0.001}, {quietAac, 0.52, 0.003}};
  for (auto& s : sounds) {
    SCOPED_TRACE(s.path);
    pcm a;
    ASSERT_EQ(vidAudioSys(s.path, a, true), "");
    ASSERT_GT(a.sr, 0);
    size_t i = 0;
    while (i < a.ch[0].size() && std::fabs(a.ch[0][i]) < 0.02f) i++;
    ASSERT_LT(i, a.ch[0].size());
    EXPECT_NEAR(double(i) / a.sr, s.heard, s.near);
  }

  // Upright: the same stream stored plain and with a display matrix of a quarter turn either way
  // or a half turn; the turned pictures are the plain ones turned, pixel for pixel.
  const std::string plain = at("plain.mp4");
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=64x36:rate=25:duration=0.2 -c:v libx264 "
                      "-preset ultrafast -pix_fmt yuv420p '" + plain + "'"));
  std::unique_ptr<vidDec> pd;
  ASSERT_EQ(vidOpenSys(plain, 960, pd), "");
  auto pf = readAll(*pd);
  ASSERT_FALSE(pf.empty());
  const vidFrame& p = *pf[0];
  ASSERT_EQ(p.w, 64);
  auto px = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, p.pix.data() + (size_t(y) * p.w + x) * 4, 4);
    return v;
  };
  struct R {
    int tag;  // the muxer's rotation tag, in degrees
    int w, h;
    std::function<uint32_t(int, int)> want;  // the plain picture's pixel for (x, y) of the turned one
  } rows[] = {
      // ffprobe reads the tag 90 as "rotation=90": shown a quarter turn counterclockwise.
      {90, 36, 64, [&](int x, int y) { return px(63 - y, x); }},
      // 270 ("rotation=-90", the portrait film of a phone held upright): a quarter turn clockwise.
      {270, 36, 64, [&](int x, int y) { return px(y, 35 - x); }},
      {180, 64, 36, [&](int x, int y) { return px(63 - x, 35 - y); }},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.tag);
    const std::string turned = at("turned" + std::to_string(r.tag) + ".mp4");
    ASSERT_TRUE(mt::run("ffmpeg -y -v error -i '" + plain + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(r.tag) +
                        " '" + turned + "'"));
    std::unique_ptr<vidDec> td;
    ASSERT_EQ(vidOpenSys(turned, 960, td), "");
    EXPECT_EQ(td->info().w, r.w);
    EXPECT_EQ(td->info().h, r.h);
    auto tf = readAll(*td);
    ASSERT_FALSE(tf.empty());
    const vidFrame& t = *tf[0];
    ASSERT_EQ(t.w, r.w);
    ASSERT_EQ(t.h, r.h);
    int wrong = 0;
    for (int y = 0; y < t.h; y++)
      for (int x = 0; x < t.w; x++) {
        uint32_t v;
        std::memcpy(&v, t.pix.data() + (size_t(y) * t.w + x) * 4, 4);
        wrong += v != r.want(x, y);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(VideoFiles, SafeWrapperCleansInfoAndForwards) {
  std::unique_ptr<vidDec> d;
  ASSERT_EQ(vidOpenSys(at("ffv1.mkv"), 960, d), "");
  auto s = vidSafe(std::move(d));
  EXPECT_EQ(s->info().w, 320);
  vidFrameP f;
  EXPECT_EQ(s->next(0, f), "");
  EXPECT_EQ(s->seek(1), "");
  s->close();
  EXPECT_EQ(s->next(0, f), vidStopped);
}

}  // namespace

#include "media/video.h"

namespace {

TEST(VideoFileNames, SeventeenExtensionsAnyCase) {
  struct C {
    const char* name;
    bool video;
  } cases[] = {
      {"a.mp4", true},   {"a.m4v", true},  {"a.mov", true},   {"a.mkv", true},      {"a.avi", true},
      {"a.webm", true},  {"a.wmv", true},  {"a.mpg", true},   {"a.mpeg", true},     {"a.mts", true},
      {"a.m2ts", true},  {"a.ts", true},   {"a.3gp", true},   {"a.ogv", true},      {"a.flv", true},
      {"a.mxf", true},   {"a.dv", true},   {"/x/CLIP.MP4", true}, {"c:\\x\\y.Mkv", true},
      {"a.mp4.bak", false}, {"a.wav", false}, {"mp4", false}, {"/dir.mp4/file", false},
      {"a.", false},     {"", false},      {".mp4", true},    {"a.m4a", false},
  };
  for (auto c : cases) EXPECT_EQ(media::vidIsFile(c.name), c.video) << c.name;
}

}  // namespace
