// Video speed: 60 s of 1080p30 H.264 through the player with a request per frame and play on, 2 s
// steps forward read on by a decoder opened as the player opens one, thumbnails of 10 minutes with
// a key frame every 2 s, and on the main thread the window's image and its draw at 960 x 540 and
// 30 rows of the lane. Each line ends in "ok" or "SLOW" against its target.
//
// Usage: video_bench [folder [part...]]   (the generated files stay in the folder when given; the
// parts are play, step, thumbs and draw, all of them when none is named)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "media/video_decode.h"
#include "media/video_player.h"
#include "plat/plat.h"
#include "song/bars.h"
#include "ui/gfx.h"
#include "video/video.h"
#include "views/grid.h"

using clk = std::chrono::steady_clock;

namespace {

double secs(clk::time_point a) { return std::chrono::duration<double>(clk::now() - a).count(); }

bool make(const std::string& path, const std::string& src, const std::string& opts) {
  if (std::filesystem::exists(path)) return true;
  std::string c = "ffmpeg -y -v error -f lavfi -i " + src + " " + opts + " '" + path + "' >/dev/null 2>&1";
  return std::system(c.c_str()) == 0;
}

void line(const char* what, double got, double want, bool more) {
  bool ok = more ? got >= want : got <= want;
  std::printf("%-58s %10.3f  (target %s %.3f)  %s\n", what, got, more ? ">=" : "<=", want, ok ? "ok" : "SLOW");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  bool keep = !dir.empty();
  std::set<std::string> parts(argv + std::min(argc, 2), argv + argc);
  auto part = [&](const char* p) { return parts.empty() || parts.count(p) > 0; };
  // The machine's load beside the figures: they are worth little without it.
  if (FILE* la = std::fopen("/proc/loadavg", "r")) {
    double a = 0, b = 0, c = 0;
    if (std::fscanf(la, "%lf %lf %lf", &a, &b, &c) == 3)
      std::printf("load average %.2f %.2f %.2f on %u processors\n", a, b, c, std::thread::hardware_concurrency());
    std::fclose(la);
  }
  if (!keep) {
    char t[] = "/tmp/qv-vbench-XXXXXX";
    dir = mkdtemp(t);
  }
  std::string hd = dir + "/hd60.mp4", ten = dir + "/ten.mp4";
  if (!make(hd, "testsrc2=size=1920x1080:rate=30:duration=60", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60") ||
      !make(ten, "testsrc2=size=640x360:rate=25:duration=600", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50")) {
    std::fprintf(stderr, "ffmpeg could not make the files\n");
    return 1;
  }

  // The player: a request per frame while playing, as song play asks on every painted frame. Each
  // request waits for its own frame, or until the player served it with the frame before (a frame
  // is reused for up to 1.5 periods, so a request that overtakes the read-ahead shows the previous
  // frame and the player goes on reading ahead). The main thread polls as a frame loop would, a
  // little at a time, instead of spinning on the player's lock.
  if (part("play")) {
    auto pl = media::newVidPlayer(hd);
    while (!pl->state().ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto t0 = clk::now();
    int64_t last = 0;
    int own = 0;
    for (int i = 0; i < 1800; i++) {
      double t = i / 30.0;
      pl->want(true, t);
      int64_t mine;
      {
        std::lock_guard<std::mutex> l(pl->mu);
        mine = pl->n;
      }
      auto w0 = clk::now();
      for (;;) {
        bool served;
        media::vidFrameP f;
        int64_t n;
        {
          std::lock_guard<std::mutex> l(pl->mu);
          f = pl->out;
          n = pl->outN;
          served = pl->servedN >= mine;
        }
        if (f && n != last && f->t >= t - 1e-6) {
          last = n;
          own++;
          break;
        }
        if (served || secs(w0) > 1) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    double s = secs(t0);
    line("player, 60 s of 1080p30, times real time", 60 / s, 3, true);
    std::printf("  (%d of 1800 requests showed their own frame)\n", own);
    pl->sig.close();
  }

  // Ten 2 s steps forward read on (frames before the target not converted), in video seconds per
  // second, and against reading on with every frame converted.
  if (part("step")) {
    std::unique_ptr<media::vidDec> d;
    media::vidOpenSys(hd, 960, d, media::vidPlayThreads);
    media::vidFrameP f;
    auto t0 = clk::now();
    for (int i = 0; i < 10; i++) {
      d->seek(i * 5.0);
      while (d->next(i * 5.0 + 2, f).empty() && f->t < i * 5.0 + 2 - 1e-6) {
      }
    }
    double on = secs(t0);
    t0 = clk::now();
    for (int i = 0; i < 10; i++) {
      d->seek(i * 5.0);
      while (d->next(0, f).empty() && f->t < i * 5.0 + 2 - 1e-6) {
      }
    }
    double all = secs(t0);
    line("2 s steps forward of 1080p30, times real time", 20 / on, 5, true);
    std::printf("  (%.2f times as fast as converting each frame)\n", all / on);
    d->close();
  }

  // Thumbnails of 10 minutes at half-second keys, in one ascending list.
  if (part("thumbs")) {
    auto th = media::newVidThumbs(media::vidFileOpener(ten, 128, 1));
    std::vector<int64_t> keys;
    for (int64_t k = 0; k < 1200; k++) keys.push_back(k);
    auto t0 = clk::now();
    th->ask(keys);
    for (;;) {
      {
        std::lock_guard<std::mutex> l(th->mu);
        if (th->got.size() >= keys.size()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    line("thumbnails of 10 minutes, per second", 1200 / secs(t0), 30, true);
    th->sig.close();
  }

  // The main thread: the window's image of a new 960 x 540 frame and its fitted draw, and 30
  // lane rows with their thumbnails.
  if (!part("draw")) {
    media::vidWaitTasks(2000);
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
  }
  plat::headless::start(1440, 900);
  ui::loadFonts();
  auto ctx = ui::newCtx();
  plat::Image screen(1440, 900);
  {
    video::vid = std::make_unique<video::vidT>();
    video::vid->pl = std::make_shared<media::vidPlayer>();
    auto fr = std::make_shared<media::vidFrame>();
    fr->w = 960;
    fr->h = 540;
    fr->pix.assign(size_t(960) * 540 * 4, 128);
    const int n = 200;
    auto t0 = clk::now();
    for (int i = 0; i < n; i++) {
      {
        std::lock_guard<std::mutex> l(video::vid->pl->mu);
        video::vid->pl->out = fr;
        video::vid->pl->outN = i + 1;
      }
      plat::Image* img = video::vidImage();
      ctx->begin(screen);
      video::vidBlit(*ctx, img, i, 8, 30, 960, 540);
      ctx->flush();
    }
    line("vidImage and vidBlit of 960 x 540, ms", 1000 * secs(t0) / n, 1000.0 / 60 / 8, false);
  }
  {
    video::vid = std::make_unique<video::vidT>();
    video::vid->th = std::make_shared<media::vidThumbs>();
    video::vid->inf.dur = 600;
    auto fr = std::make_shared<media::vidFrame>();
    fr->w = 128;
    fr->h = 72;
    fr->pix.assign(size_t(128) * 72 * 4, 200);
    for (int64_t k = 0; k < 1200; k++) video::vid->th->got[k] = fr;
    views::ge.arrScroll = ui::newEl("scroll");
    views::ge.arrScroll->R = {0, 0, 600, 28 * 28};
    const int n = 200;
    auto t0 = clk::now();
    for (int i = 0; i < n; i++) {
      views::ge.arrScroll->SY = 28.0 * (i % 60);
      ctx->begin(screen);
      video::drawVidLane(*ctx);
      ctx->flush();
    }
    line("30 lane rows with thumbnails, ms", 1000 * secs(t0) / n, 1000.0 / 60 / 10, false);
  }
  video::vid.reset();
  plat::headless::stop();
  media::vidWaitTasks(2000);
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
