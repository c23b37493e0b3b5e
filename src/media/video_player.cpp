// The player and thumbnail tasks of an open video.
#include "media/video_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace media {

std::atomic<int> vidNews{0};
void (*vidWake)() = nullptr;

void vidTell() {
  vidNews.store(1);
  if (auto w = vidWake) w();
}

vidOpener vidFileOpener(const std::string& path, int maxW, int threads) {
  return [path, maxW, threads](std::unique_ptr<vidDec>& out) { return vidOpenSys(path, maxW, out, threads); };
}

// ---- signals ----

void vidSignal::kick() {
  {
    std::lock_guard<std::mutex> l(m);
    kicked = true;
  }
  cv.notify_all();
}
void vidSignal::close() {
  {
    std::lock_guard<std::mutex> l(m);
    quit = true;
  }
  cv.notify_all();
}
bool vidSignal::closed() {
  std::lock_guard<std::mutex> l(m);
  return quit;
}
bool vidSignal::wait() {
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return kicked || quit; });
  if (quit) return true;
  kicked = false;
  return false;
}

// ---- cursor ----

vidFrameP vidCursor::at(double x) {
  // A time within a microsecond of a frame's start is that frame's (times in the file are rounded
  // to its time base), as the cache lookup counts it.
  constexpr double e = 0.000001;
  // The frame read last starts after x and the one read before it does not: that one holds x.
  const bool known = last && prev && prev->t - e <= x && x < last->t - e;
  if (!known) {
    if (!last || x < last->t - e || x > last->t + 2) {
      seeks++;
      if (!dec->seek(x).empty()) return nullptr;
      last = prev = nullptr;
      end = false;
    }
    if (end) return lastPic;
    // Fault mended: the first frame whose nominal period held x was shown, so a time inside a
    // frame that lasts longer (a variable rate, a frame the file leaves out) showed the next frame
    // early. A frame holds the times up to the start of the next one: the reading goes on to the
    // first frame that starts after x, and the one before it is shown.
    for (int i = 0; !last || last->t - e <= x; i++) {
      if (i == 5000) return lastPic;
      vidFrameP f;
      reads++;
      if (!dec->next(x, f).empty() || !f) return ended();
      read(f);
    }
    if (!prev) return last;  // x lies before the first picture
  }
  if (!prev->pix.empty() && !passed) return prev;
  return again(x);
}

// The frame that holds x came without its picture (the decoder judged it ended before x by the
// nominal period), or frames were passed over right before the one after it, one of which may
// hold x: read again from the seek, heading for the start of that frame, so that no frame from
// there on is passed over and each comes with its picture.
vidFrameP vidCursor::again(double x) {
  constexpr double e = 0.000001;
  const double aim = prev->t;
  const vidFrameP had = prev->pix.empty() ? lastPic : prev;
  seeks++;
  if (!dec->seek(x).empty()) return had;
  last = prev = nullptr;
  end = false;
  for (int i = 0; !last || last->t - e <= x; i++) {
    if (i == 5000) return had;
    vidFrameP f;
    reads++;
    if (!dec->next(aim, f).empty() || !f) return ended();
    read(f);
  }
  if (!prev) return last;
  return prev->pix.empty() ? had : prev;
}

// The stream ended before the time asked: the last frame is the one shown there, to the end of
// the file. Read on towards that time it came without its picture (it seemed to end before the
// time), and would leave an older picture or none in its place: it is read again with it.
vidFrameP vidCursor::ended() {
  end = true;
  if (!last || last == lastPic || (lastPic && lastPic->t >= last->t)) return lastPic;
  const double t = last->t;
  seeks++;
  if (!dec->seek(t).empty()) return lastPic;
  last = prev = nullptr;
  for (int i = 0; i < 5000; i++) {
    vidFrameP f;
    reads++;
    if (!dec->next(t, f).empty() || !f) break;
    read(f);
    if (f->t >= t - 0.000001) break;
  }
  end = true;
  return lastPic;
}

void vidCursor::read(const vidFrameP& f) {
  // Frames the decoder passed over (a jump to a later key frame, frames left undecoded) lie
  // between the two: where the earlier one ends is not known.
  passed = last && dec->gap();
  if (links && last && !passed) nextOf[last->t] = f->t;
  prev = last;
  last = f;
  if (!f->pix.empty()) lastPic = f;
}

double vidCursor::after(double t) const {
  auto it = nextOf.find(t);
  return it == nextOf.end() ? -1 : it->second;
}

void vidCursor::prune(const std::vector<vidFrameP>& cache) {
  for (auto it = nextOf.begin(); it != nextOf.end();) {
    bool kept = false;
    for (auto& c : cache) kept = kept || c->t == it->first;
    it = kept ? std::next(it) : nextOf.erase(it);
  }
}

bool vidCursor::step(vidFrameP& got) {
  vidFrameP f;
  reads++;
  if (!dec->next(0, f).empty() || !f) {
    end = true;
    return false;
  }
  read(f);
  got = f;
  return true;
}

// ---- frame cache ----

bool vidKeep(std::vector<vidFrameP>& cache, const vidFrameP& f, double x) {
  if (!f) return false;
  for (auto& c : cache)
    if (c == f || std::abs(c->t - f->t) <= 0.000001) return true;
  cache.push_back(f);
  while (cache.size() > vidCacheMax) {
    size_t far = 0;
    double best = -1;
    for (size_t i = 0; i < cache.size(); i++) {
      double t = cache[i]->t;
      double d = t > x ? t - x : 3 * (x - t);
      if (d > best) {
        best = d;
        far = i;
      }
    }
    cache.erase(cache.begin() + long(far));
  }
  return std::find(cache.begin(), cache.end(), f) != cache.end();
}

// ---- player ----

void vidPlayer::want(bool p, double nt) {
  {
    std::lock_guard<std::mutex> l(mu);
    if (std::abs(nt - t) < 0.0001 && p == play) return;
    t = nt;
    play = p;
    n++;
  }
  sig.kick();
}

bool vidPlayer::moved(int64_t n0) {
  std::lock_guard<std::mutex> l(mu);
  return n != n0;
}

vidPlayerState vidPlayer::state() {
  std::lock_guard<std::mutex> l(mu);
  return {inf.w, inf.h, ready, err, inf.dur, inf.fps};
}

std::pair<vidFrameP, int64_t> vidPlayer::frame() {
  std::lock_guard<std::mutex> l(mu);
  return {out, outN};
}

void vidPlayer::fail(const std::string& e) {
  {
    std::lock_guard<std::mutex> l(mu);
    err = e;
    ready = true;
  }
  vidTell();
}

void vidPlayer::run(vidDec& d) {
  vidInfo i = d.info();
  {
    std::lock_guard<std::mutex> l(mu);
    inf = i;
    ready = true;
  }
  vidTell();
  double period = vidPeriod(i.fps);
  vidCursor cur;
  cur.dec = &d;
  cur.links = true;
  std::vector<vidFrameP> cache;
  for (;;) {
    if (sig.wait()) return;
    for (;;) {
      double wt;
      bool wp;
      int64_t wn;
      {
        std::lock_guard<std::mutex> l(mu);
        wt = t;
        wp = play;
        wn = n;
      }
      if (wt >= 0 && (i.dur <= 0 || wt <= i.dur + period)) {
        // The cache serves the frame whose span holds the time: the latest cached frame at or
        // before it, when the time lies before the start of the frame read right after it (a
        // frame of a variable rate lasts longer or shorter than the period), or within its period
        // when that frame is not known. A later cached frame proves nothing: the frames between
        // may have been passed over without pictures or dropped from the cache. Any looser
        // tolerance shows the previous frame for a paused step of one frame.
        vidFrameP found;
        for (auto& c : cache)
          if (c->t <= wt + 0.000001 && (!found || c->t > found->t)) found = c;
        double next = found ? cur.after(found->t) : -1;
        const bool holds = found && wt + 0.000001 < (next >= 0 ? next : found->t + period);
        if (!holds) {
          found = cur.at(wt);
          if (found && !found->pix.empty()) vidKeep(cache, found, wt);
        }
        if (found) {
          {
            std::lock_guard<std::mutex> l(mu);
            if (out != found) {
              out = found;
              outN++;
            }
          }
          if (!wp) vidTell();
        }
        if (wp) {
          // Reading ahead stops where the cache would drop what it read (at a high frame rate
          // half a second is more than the cache holds): a frame dropped ahead is read again.
          for (int k = 0; k < 12; k++) {
            if (cur.end || !cur.last || cur.last->t >= wt + 0.5 || moved(wn)) break;
            if (cur.lastPic && !vidKeep(cache, cur.lastPic, wt)) break;
            vidFrameP g;
            if (!cur.step(g)) break;
            if (!g->pix.empty() && !vidKeep(cache, g, wt)) break;
          }
        }
        cur.prune(cache);
      }
      {
        std::lock_guard<std::mutex> l(mu);
        served++;
        servedN = wn;
      }
      if (sig.closed()) return;
      if (!moved(wn)) break;
    }
  }
}

// ---- thumbnails ----

void vidThumbs::ask(std::vector<int64_t> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  {
    std::lock_guard<std::mutex> l(mu);
    if (keys == want) return;
    want = std::move(keys);
    n++;
  }
  sig.kick();
}

std::pair<vidFrameP, bool> vidThumbs::get(int64_t key) {
  std::lock_guard<std::mutex> l(mu);
  auto it = got.find(key);
  if (it == got.end()) return {nullptr, false};
  return {it->second, true};
}

void vidThumbs::run(vidDec& d) {
  vidCursor cur;
  cur.dec = &d;
  for (;;) {
    if (sig.wait()) return;
    for (;;) {
      std::vector<int64_t> list;
      int64_t n0;
      {
        std::lock_guard<std::mutex> l(mu);
        list = want;
        n0 = n;
      }
      for (int64_t k : list) {
        if (sig.closed()) return;
        if (get(k).second) continue;
        vidFrameP f = cur.at(double(k) * 0.5);
        // A miss is stored as a frame without a picture (made here: a task may outlive the
        // program's static objects at exit).
        if (!f) f = std::make_shared<vidFrame>();
        int64_t n1;
        {
          std::lock_guard<std::mutex> l(mu);
          got[k] = f;
          n1 = n;
        }
        vidTell();
        if (n1 != n0) break;
      }
      std::lock_guard<std::mutex> l(mu);
      if (n == n0) break;
    }
  }
}

// ---- workers ----

static std::atomic<int> live{0};

int vidTasksLive() { return live.load(); }

vidTaskHold::vidTaskHold() { live++; }
vidTaskHold::~vidTaskHold() { live--; }

bool vidWaitTasks(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (live.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void vidWorker(vidOpener open, std::function<void(const std::string&)> onFail, std::function<void(vidDec&)> onRun) {
  live++;
  try {
    std::thread([open = std::move(open), onFail = std::move(onFail), onRun = std::move(onRun)] {
      if (!vidThreadEnter()) {
        onFail("video is not available on this system");
      } else {
        std::unique_ptr<vidDec> d;
        std::string e;
        try {
          e = open(d);
        } catch (...) {
          e = vidUndecoded;
        }
        if (!e.empty() || !d) {
          onFail(e.empty() ? vidUndecoded : e);
        } else {
          auto s = vidSafe(std::move(d));
          try {
            onRun(*s);
          } catch (...) {
          }
          s->close();
        }
        vidThreadLeave();
      }
      live--;
    }).detach();
  } catch (...) {
    live--;
    onFail("video is not available on this system");
  }
}

vidPlayerP newVidPlayer(vidOpener open) {
  auto p = std::make_shared<vidPlayer>();
  vidWorker(std::move(open), [p](const std::string& e) { p->fail(e); }, [p](vidDec& d) { p->run(d); });
  return p;
}

vidThumbsP newVidThumbs(vidOpener open) {
  auto th = std::make_shared<vidThumbs>();
  vidWorker(std::move(open), [](const std::string&) {}, [th](vidDec& d) { th->run(d); });
  return th;
}

vidPlayerP newVidPlayer(const std::string& path) { return newVidPlayer(vidFileOpener(path, 960, vidPlayThreads)); }
vidThumbsP newVidThumbs(const std::string& path) { return newVidThumbs(vidFileOpener(path, 128)); }

}  // namespace media
