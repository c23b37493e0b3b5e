// The video in the song: opening, starting, closing, the time maps through the tempo map, the
// wanted time per painted frame, scrubbing, the main tick's step and the images of the frames.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "base/jobs.h"
#include "base/platform.h"
#include "base/toast.h"
#include "media/video.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "video/video.h"

namespace video {

// Keeps the open video in step with the song and turns its decoded frames into images. On a
// painted frame the position comes from the heard step, the scrub or the start bar; it goes into
// vidPosQ, through vidTAt into vidTime, and on to the player as the wanted time. vidImage and
// vidThumb pick up what the tasks have delivered, while vidTick copies the player's details once
// it is ready. With no video open, the time maps return 0.
State st;
Hooks hooks;

const std::vector<std::string> vidExts = {".mp4", ".m4v", ".mov", ".mkv", ".avi", ".webm",
                                          ".wmv", ".mpg", ".mpeg", ".mts", ".m2ts", ".ts",
                                          ".3gp", ".ogv", ".flv", ".mxf", ".dv"};

bool vidIsFile(const std::string& path) { return media::vidIsFile(path); }

void winReset() { win = winT{}; }

static std::string lastElement(const std::string& path) {
  size_t s = path.find_last_of("/\\");
  return s == std::string::npos ? path : path.substr(s + 1);
}

void vidStart(const std::string& path, int bar, double off) {
  vidClose();
  auto v = std::make_unique<vidT>();
  v->path = path;
  v->name = lastElement(path);
  v->bar = std::clamp(bar, 0, 103);
  v->off = std::isfinite(off) ? off : 0;
  scrubQ = -1;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    // An unreadable path still gets a record, so its bar and offset are kept, but it has no player
    // or thumbnails.
    v->missing = true;
  } else {
    v->pl = media::newVidPlayer(path);
    v->th = media::newVidThumbs(path);
  }
  vid = std::move(v);
}

void vidClose() {
  if (!vid) return;
  if (vid->pl) vid->pl->sig.close();
  if (vid->th) vid->th->sig.close();
  vid.reset();  // disposes the window's image and every thumbnail
  laneDrag.reset();
}

void vidOpen(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  std::string p = ec ? path : abs.string();
  // Read before vidClose drops the record, so that a replacement takes over the old video's place
  // in the song.
  int bar = vid ? vid->bar : 0;
  double off = vid ? vid->off : 0;
  vidClose();
  vidStart(p, bar, off);
  win.shown = true;
  base::changeMark = true;
  if (vid->missing) base::notice("could not read the video file " + vid->name);
}

void vidRemove() {
  if (!vid) return;
  vidClose();
  base::changeMark = true;
}

void pickVideo() {
  std::function<std::string(const std::string&)> fn;
  if (hooks.pickPath)
    fn = [h = hooks.pickPath](const std::string& k) { return h(k); };
  else
    fn = base::pickPath;
  // The dialog may block, so it waits on its own thread; vidOpen changes main-thread state and
  // therefore goes back through postMain.
  std::thread([fn] {
    std::string p = fn("video");
    if (!p.empty()) base::postMain([p] { vidOpen(p); });
  }).detach();
}

// ---- time maps ----

double vidTAt(double q) {
  if (!vid) return 0;
  // At a steady 120 bpm with an offset of 0.5, four quarters after the anchor line are 2 seconds,
  // giving video time 1.5.
  return song::qSecsMap(true, song::barQ(vid->bar), q) - vid->off;
}

double vidQAt(double t) {
  if (!vid) return 0;
  double x = vid->off + t;
  double a = song::barQ(vid->bar);
  // Before the anchor line the anchor bar's tempo is extended backwards: at 120 bpm, an x of -1
  // lands two quarters before the line.
  if (x >= 0) return song::qAfterMap(true, a, x);
  return a + x * song::tempoAt(vid->bar) / 60;
}

double vidEndQ() {
  if (!vid) return 0;
  if (vid->inf.dur > 0) return vidQAt(vid->inf.dur);
  song::Sig s = song::sigAt(vid->bar);
  // Until the duration is known the block is one anchor bar long: 6/8 gives 3 quarters.
  return vidQAt(0) + 4.0 * s.num / s.den;
}

bool vidInBlock(double q) { return vidQAt(0) - 0.000001 <= q && q <= vidEndQ() + 0.000001; }

// ---- the video position ----

void vidFrameTick(const visStep& s, double now, double lat) {
  if (!vid) return;
  bool songPlay = song::isPlaying && song::songMode;
  if (songPlay) {
    if (s.has) {
      // A sixteenth lasts 15 / bpm seconds: at 120 bpm, 0.05 seconds after the step gives 0.4 of
      // it.
      double e = song::safeBpm() * (now - lat - s.time) / 15;
      // Clamped at 0 too: a step not yet heard must not move the video back.
      double elapsed = std::isfinite(e) ? std::clamp(e, 0.0, 1.0) : 0;
      song::Sig sg = song::sigAt(s.arrBar);
      int spb = std::max(1, (16 * sg.num) / sg.den);
      // In 4/4, step 6 plus 0.4 in bar 2 gives bar position 2.4; the inner limit stops at the next
      // bar line.
      vidPosQ = song::barPosQ(s.arrBar + std::min(1.0, (s.step + elapsed) / spb));
    }
    scrubQ = -1;
  } else if (!song::isPlaying) {
    // A scrub position holds only while the start bar is still the one it lies in; moving the
    // start bar elsewhere drops it. The small addend keeps a bar line that rounds just low from
    // counting as the bar before.
    if (scrubQ >= 0 && int(std::floor(song::qBar(scrubQ) + 0.000000001)) == song::startBar) {
      vidPosQ = scrubQ;
    } else {
      scrubQ = -1;
      vidPosQ = song::barQ(song::startBar);
    }
  }
  vidTime = vidTAt(vidPosQ);
  if (vid->pl && win.shown) vid->pl->want(songPlay, vidTime);
}

void vidScrubQ(double q) {
  if (!std::isfinite(q)) return;
  q = std::clamp(q, 0.0, song::barQ(104) - 0.001);
  if (song::isPlaying) return;
  scrubQ = q;
  song::startBar = std::clamp(int(std::floor(song::qBar(q) + 0.000000001)), 0, 103);
  song::posText = std::to_string(song::startBar + 1) + ".1.1";
}

void vidScrubT(bool jump, double t) {
  if (!vid || !std::isfinite(t)) return;
  double q = vidQAt(t);
  if (!song::isPlaying) {
    vidScrubQ(q);
    return;
  }
  // During playback only a jump in song mode acts, and it resumes at the start of the bar, not at
  // the exact time.
  if (jump && song::songMode) {
    double b = std::floor(song::qBar(q) + 0.000000001);
    song::resumeAt(int(std::clamp(std::isfinite(b) ? b : 0.0, 0.0, 103.0)));
  }
}

void vidTick() {
  // Taking and clearing the news in one exchange leaves news that arrives later for the next tick.
  if (media::vidNews.exchange(0) == 0) return;
  if (hooks.wake) hooks.wake();
  if (!vid || !vid->pl || vid->told) return;
  media::vidPlayerState st = vid->pl->state();
  if (!st.ready) return;
  // Set before the error check, so a failure is announced once per opened video.
  vid->told = true;
  vid->inf.w = st.w;
  vid->inf.h = st.h;
  vid->inf.dur = st.dur;
  vid->inf.fps = st.fps;
  if (st.err.empty()) return;
  if (st.err == media::vidNothing)
    base::notice("the file " + vid->name + " has no video");
  else
    base::notice(st.err);
}

// ---- images ----

plat::Image* vidImage() {
  if (!vid || !vid->pl) return nullptr;
  auto [f, n] = vid->pl->frame();
  // Uploads only a frame with a new number and a full four bytes per pixel; otherwise the previous
  // picture stays.
  if (f && f->w > 0 && f->h > 0 && f->pix.size() == size_t(f->w) * size_t(f->h) * 4 && n != vid->imgN) {
    if (vid->img && (vid->img->width() != f->w || vid->img->height() != f->h)) vid->img.reset();
    if (!vid->img) {
      vid->img = std::make_unique<plat::Image>(f->w, f->h);
      vid->img->setSmooth(true);
    }
    vid->img->writePixels(f->pix.data());
    vid->imgN = n;
    vid->imgT = f->t;
  }
  return vid->img.get();
}

plat::Image* vidThumb(int64_t key) {
  if (!vid) return nullptr;
  if (auto it = vid->thImg.find(key); it != vid->thImg.end()) return it->second.get();
  if (!vid->th) return nullptr;
  auto [f, found] = vid->th->get(key);
  // Not remembered, so a later paint asks for this key again, unlike an unusable result, which is
  // stored as null below.
  if (!found) return nullptr;
  if (f && f->w > 0 && f->h > 0 && f->pix.size() == size_t(f->w) * size_t(f->h) * 4) {
    auto img = std::make_unique<plat::Image>(f->w, f->h);
    img->setSmooth(true);
    img->writePixels(f->pix.data());
    auto* p = img.get();
    vid->thImg[key] = std::move(img);
    return p;
  }
  vid->thImg[key] = nullptr;
  return nullptr;
}

uint64_t vidSigOf(uint64_t sig, int iw, int64_t gen) {
  uint64_t v = ((uint64_t(uint32_t(iw)) << 32) + uint64_t(gen) * 40503u) ^ sig;
  v *= 0x9E3779B97F4A7C15ull;
  return v ^ (v >> 31);
}

void vidBlit(ui::Ctx& c, const plat::Image* img, int64_t gen, double x, double y, double w, double h) {
  if (!img) return;
  int iw = img->width(), ih = img->height();
  if (iw <= 0 || ih <= 0 || !(w > 0) || !(h > 0)) return;
  // The smaller ratio fits both sides: 1600 x 900 in a 400 x 400 box becomes 400 x 225, with 87.5
  // above and below.
  double s = std::min(w / iw, h / ih);
  c.flush();
  double dx = c.k * (x + (w - iw * s) / 2) + c.tx, dy = c.k * (y + (h - ih * s) / 2) + c.ty;
  if (c.screen && !c.clip.empty()) c.screen->drawScaled(*img, dx, dy, c.k * s * iw, c.k * s * ih, {1, 1, 1, 1}, plat::Blend::SourceOver, c.clipRect());
  // The pixels are rewritten in place, so the frame number has to enter the signature for a new
  // picture to change it.
  if (c.sigOn) c.sig = vidSigOf(c.sig, iw, gen);
}

// ---- wiring into the media layer ----

void init() {
  media::vidWake = base::mainWake;
  media::hooks.vidOpen = vidOpen;
  media::hooks.vidTick = vidTick;
}

}  // namespace video
