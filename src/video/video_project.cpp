// The video's share of the project: the "video" entry of the project file, the "vd" entry of
// the undo snapshot and the part of the change signature.
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

#include "base/toast.h"
#include "song/project.h"
#include "ui/timers.h"
#include "video/video.h"

namespace video {

static double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// A double that JSON can write; anything else 0.
static double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

// Gives a null value without a video. The keys must stay the ones vidLoad reads, and numbers that
// are not finite are written as 0.
base::Value vidSave() {
  if (!vid) return base::Value();
  auto o = base::newObj();
  o->kv.push_back({"path", vid->path});
  o->kv.push_back({"bar", double(vid->bar)});
  o->kv.push_back({"off", finiteOr0(vid->off)});
  o->kv.push_back({"show", win.shown});
  o->kv.push_back({"dock", win.docked});
  o->kv.push_back({"size", double(win.size)});
  // The place is written just when one has been set, so that otherwise the window comes back at
  // its default corner after loading.
  if (win.posSet) {
    o->kv.push_back({"x", finiteOr0(roundAway(win.x))});
    o->kv.push_back({"y", finiteOr0(roundAway(win.y))});
  }
  // The path relative to the project's folder lets a project that was moved together with its
  // video find it again. The error code overload keeps a failure from throwing; the entry is then
  // left out.
  if (!song::projPath.empty()) {
    std::error_code ec;
    auto dir = std::filesystem::path(song::projPath).parent_path();
    auto rel = std::filesystem::relative(vid->path, dir, ec);
    if (!ec && !rel.empty()) {
      std::string r = rel.string();
      for (auto& ch : r)
        if (ch == '\\') ch = '/';
      o->kv.push_back({"rel", r});
    }
  }
  return o;
}

static bool examinable(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// A number read into an integer range without undefined conversion.
static int clampInt(double v, int lo, int hi) {
  // Infinities and NaN all give the low end. Other values lose their fraction before the limits
  // apply, so 2.9 becomes 2.
  if (!std::isfinite(v)) return lo;
  v = std::trunc(v);
  return v < lo ? lo : v > hi ? hi : int(v);
}

void vidLoad(const base::Obj* entries) {
  // The old video and window state are cleared before anything is read, so a project without a
  // usable "video" entry ends up with no video instead of the previous one.
  vidClose();
  winReset();
  scrubQ = -1;
  vidPosQ = 0;
  if (!entries) return;
  const base::Value* v = entries->find("video");
  const base::Obj* o = v ? v->obj() : nullptr;
  if (!o) return;
  auto [path, pok] = o->Str("path");
  if (!pok || path.empty()) return;
  auto [bar, bok] = o->Num("bar");
  auto [off, ook] = o->Num("off");
  if (!bok) bar = 0;
  if (!ook || !std::isfinite(off)) off = 0;
  if (const base::Value* s = o->find("show"))
    if (const bool* b = s->boolean()) win.shown = *b;
  win.docked = o->Truthy("dock");
  if (auto [sz, sok] = o->Num("size"); sok) win.size = clampInt(sz, 0, 2);
  // x decides whether a place was saved: y alone is ignored, and x without a usable y puts the
  // window at the top.
  if (auto [x, xok] = o->Num("x"); xok && std::isfinite(x)) {
    auto [y, yok] = o->Num("y");
    win.x = x;
    win.y = yok && std::isfinite(y) ? y : 0;
    win.posSet = true;
  }
  // The saved absolute path wins while it exists. The relative one replaces it just when it leads
  // to something, so a video that is not found keeps its original path.
  if (!examinable(path) && !song::projPath.empty()) {
    auto [rel, rok] = o->Str("rel");
    if (rok && !rel.empty()) {
      // Written with "/", read back with the platform's separator (which here is "/" too).
      std::string r = rel;
      for (auto& ch : r)
        if (ch == '\\') ch = '/';
      // Folds the ".." steps by text: folder /a/song with "../clips/v.mp4" gives /a/clips/v.mp4.
      std::string cand = (std::filesystem::path(song::projPath).parent_path() / r).lexically_normal().string();
      if (examinable(cand)) path = cand;
    }
  }
  vidStart(path, clampInt(bar, 0, 103), off);
  if (vid && vid->missing) {
    // The name is copied because the video may be closed or replaced before the notice appears.
    std::string name = vid->name;
    ui::setTimeout([name] { base::notice("video file not found: " + name + ". the rest of the project is loaded"); }, 1500);
  }
}

// Brings the video back to an undo snapshot made by vidSnap. A snapshot without a video closes the
// current one, and the window's size and place are left as they are.
void vidRestore(const base::Obj& entries) {
  const base::Value* v = entries.find("vd");
  const base::Obj* o = v ? v->obj() : nullptr;
  auto [path, pok] = o ? o->Str("path") : std::pair<std::string, bool>{"", false};
  if (!o || !pok || path.empty()) {
    vidClose();
    return;
  }
  auto [bar, bok] = o->Num("bar");
  auto [off, ook] = o->Num("off");
  if (!bok) bar = 0;
  if (!ook || !std::isfinite(off)) off = 0;
  // With the same file just the bar and offset change, so undoing a move does not close and start
  // the video again.
  if (vid && vid->path == path) {
    vid->bar = clampInt(bar, 0, 103);
    vid->off = off;
    return;
  }
  vidClose();
  vidStart(path, clampInt(bar, 0, 103), off);
}

base::Value vidSnap() {
  if (!vid) return base::Value();
  auto o = base::newObj();
  o->kv.push_back({"path", vid->path});
  o->kv.push_back({"bar", double(vid->bar)});
  o->kv.push_back({"off", finiteOr0(vid->off)});
  return o;
}

// Packs the window state into text to compare: shown, floating, large and placed at 40, 96 gives
// "102,40,96". Path, bar and offset are not part of it.
std::string vidSig() {
  if (!vid) return "";
  std::string s = std::string(win.shown ? "1" : "0") + (win.docked ? "1" : "0") + std::to_string(win.size);
  if (win.posSet) {
    // Converting a double outside the integer's range is undefined, and 9e18 lies just inside the
    // 64 bit limit.
    auto t = [](double v) { return std::isfinite(v) && std::fabs(v) < 9e18 ? std::to_string(int64_t(std::trunc(v))) : "0"; };
    s += "," + t(win.x) + "," + t(win.y);
  }
  return s;
}

}  // namespace video
