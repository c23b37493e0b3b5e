// The video lane of the arranger: the block with its thumbnails and the playhead, the gestures
// that move, nudge and scrub the video, its tooltip and the video menu.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/jobs.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "video/video.h"
#include "views/geom.h"
#include "views/grid.h"

namespace video {


static const ui::Font labelFont{false, 11, 0.02};

// Maps a song position to a y in the lane. Bars sit 28 pixels apart but are 24 tall, so the part
// inside a bar is scaled by 24 and stays out of the 4 pixel gap. A position two and a half bars in
// gives 4 + 56 + 12 = 72.
double vidYAt(double q) {
  double b = song::qBar(q);
  double f = std::floor(b);
  return 4 + 28 * f + 24 * (b - f);
}

// Returns the text whole when it fits, otherwise the longest start that fits together with "..".
// At least one character is kept, so a very small width can still be exceeded.
std::string fitLbl(const std::string& text, double width) {
  if (ui::textW(text, labelFont) <= width) return text;
  // Character starts (UTF-8), so a cut never splits a character.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i++)
    if ((uint8_t(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  auto prefix = [&](size_t n) { return n < starts.size() ? text.substr(0, starts[n]) : text; };
  size_t n = starts.size();
  while (n > 1 && ui::textW(prefix(n) + "..", labelFont) > width) n--;
  return prefix(std::max<size_t>(n, 1)) + "..";
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where a plain floor(x +
// 0.5) would give -2.
static double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

static bool arrShown() { return views::curView() == song::View::arr; }

void drawVidLane(ui::Ctx& c) {
  if (!vid) return;
  double SY = 0, H = 0;
  if (auto& s = views::ge.arrScroll) {
    SY = s->SY;
    H = s->R.H;
  }
  // Rows in view plus one spare on either side, held to bars 0 to 103. With SY 284 and H 280 this
  // is rows 9 to 21. Without a scroll element both values stay 0 and rows 0 and 1 are drawn.
  int first = std::max(0, int(std::trunc((SY - 4) / 28)) - 1);
  int last = std::min(103, int(std::trunc((SY + H) / 28)) + 1);
  for (int i = first; i <= last; i++) c.down("", 36, 4 + 28.0 * i, 40, 24, 2);
  double q0 = vidQAt(0), q1 = vidEndQ();
  // A video that starts before the song is drawn from the top of the first bar, and one that runs
  // past bar 104 is cut there.
  double y0 = q0 < 0 ? 4 : vidYAt(std::max(q0, 0.0));
  double y1 = vidYAt(std::min(q1, song::barQ(104)));
  // The order of the tests is the priority: a missing file outranks a running move, which outranks
  // hover. A scrub keeps the hover or plain color because it does not move the block.
  const std::string& col = vid->missing ? ui::pal[3]
                           : laneDrag && !laneDrag->scrub ? ui::pal[6]
                           : laneHover ? ui::pal[5]
                                       : ui::pal[4];
  if (y1 > y0) {
    if (ui::uiKit.skin == "flat") {
      c.FillStyle = ui::pal[7];
      c.FillRect(36, y0, 40, y1 - y0);
      views::rectS(c, col, 36, y0, 40, y1 - y0);
    } else {
      c.pad(col, 36, y0, 40, y1 - y0, 2);
    }
  }
  if (!vid->missing && vid->inf.dur > 0) {
    std::vector<int64_t> keys;
    bool any = false;
    double prevS = 0, prevT = 0;
    for (int i = first; i <= last; i++) {
      double s = std::max(q0, song::barQ(i)), e = std::min(q1, song::barQ(i + 1));
      if (e - s < 0.000001) continue;
      // The first visible bar gets its video time from vidTAt; later ones add the seconds since
      // the previous bar, so the tempo map is walked once over the visible stretch.
      double t = any ? prevT + song::qSecsMap(true, prevS, s) : vidTAt(s);
      any = true;
      prevS = s;
      prevT = t;
      // Thumbnails are keyed by half second: 3.3 s becomes 6.6 and then key 7. Times before the
      // start of the video share key 0.
      int64_t key = int64_t(roundAway(2 * std::max(0.0, t)));
      keys.push_back(key);
      double y = 4 + 28.0 * i;
      // The picture keeps 2 pixels clear of the bar and of the block's own ends, so a bar the
      // block covers partly gets a shorter picture, or none at 3 pixels or less.
      double top = std::max(y0, y) + 2, bottom = std::min(y + 22, y1 - 2);
      plat::Image* img = vidThumb(key);
      if (img && bottom - top > 3) vidBlit(c, img, key, 38, top, 36, bottom - top);
    }
    // Past 600 images the whole cache is dropped. The finished and the waiting requests go with
    // it, under their lock, and this happens before ask so that the visible keys are requested
    // afresh.
    if (vid->thImg.size() > 600) {
      vid->thImg.clear();
      if (vid->th) {
        std::lock_guard<std::mutex> l(vid->th->mu);
        vid->th->got.clear();
        vid->th->want.clear();
      }
    }
    if (vid->th) vid->th->ask(keys);
  }
  c.FillStyle = song::isPlaying && song::songMode ? ui::pal[3] : ui::pal[5];
  c.FillRect(32, std::floor(vidYAt(vidPosQ) + 0.5), 44, 1);
}

// Starts a gesture and keeps the position, bar and offset it began with, because vidLaneMove works
// from these and not from the previous move. Shift, or a press outside the block, makes it a
// scrub.
bool vidLaneDown(ui::Ev& ev, double, double y) {
  if (!vid) return false;
  double q = song::qAtY(y);
  auto d = std::make_unique<dragT>();
  d->q0 = q;
  d->bar0 = vid->bar;
  d->off0 = vid->off;
  d->scrub = ev.Shift || !vidInBlock(q);
  if (d->scrub) {
    // The press jumps by video time while the song plays and by song position while it is stopped.
    if (song::isPlaying)
      vidScrubT(true, vidTAt(q));
    else
      vidScrubQ(q);
  }
  laneDrag = std::move(d);
  if (views::ge.arrC) views::ge.arrC->SetCapture();
  return true;
}

bool vidLaneMove(ui::Ev& ev, double, double y) {
  if (!laneDrag || !vid) return false;
  double q = song::qAtY(y);
  dragT& d = *laneDrag;
  if (d.scrub) {
    vidScrubQ(q);
    return true;
  }
  // Both values start from the state at the press, so switching Alt during a drag drops what the
  // other mode had changed.
  int bar = d.bar0;
  double off = d.off0;
  if (ev.Alt) {
    // The distance in quarters becomes seconds at the tempo of the starting bar, rounded to
    // milliseconds. Dragging 2 quarters at tempo 120 adds 1 s, so an offset of 0.25 becomes 1.25.
    double v = roundAway(1000 * (60 * (q - d.q0) / song::tempoAt(d.bar0) + d.off0)) / 1000;
    if (std::isfinite(v)) off = v;
  } else {
    // The dragged distance is added to the start of the original bar before rounding, so the block
    // goes to the nearest bar wherever inside it the grab was. A result that is not finite keeps
    // the old bar.
    double b = roundAway(song::qBar(q - d.q0 + song::barQ(d.bar0)));
    bar = int(std::clamp(std::isfinite(b) ? b : double(d.bar0), 0.0, 103.0));
  }
  vid->bar = bar;
  vid->off = off;
  // Stays set once the block has changed, even if it is dragged back to where it began.
  if (bar != d.bar0 || off != d.off0) d.moved = true;
  return true;
}

bool vidLaneHover(ui::Ev& ev, double x, double y) {
  bool on = arrShown() && vid && x >= 36 && x < 76;
  laneHover = on;
  if (!on) return false;
  if (auto& c = views::ge.arrC) {
    c->Cursor = "";
    // The move cursor follows the same test as vidLaneDown: inside the block and without Shift,
    // where a press would move and not scrub.
    if (vidInBlock(song::qAtY(y)) && !ev.Shift) c->Cursor = "move";
  }
  return true;
}

// Ends the gesture and tells whether it changed the bar or the offset. A scrub gives false, since
// vidLaneMove returns before it can set moved.
bool vidLaneUp() {
  if (!laneDrag) return false;
  bool moved = laneDrag->moved;
  laneDrag.reset();
  return moved;
}

std::string shortNum(double v) {
  // Zero is handled here because to_chars would write negative zero as "-0".
  if (!std::isfinite(v) || v == 0) return "0";
  // The shortest digits that read back, written without an exponent.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : "0";
}

std::string vidLaneTip() {
  if (!laneHover || !vid || !arrShown()) return "";
  std::string s = "video " + vid->name + " at bar " + std::to_string(vid->bar + 1);
  if (vid->off != 0) s += " " + shortNum(vid->off) + " s";
  if (vid->missing)
    s += ". the file is missing, right click to replace it";
  else
    s += ". drag to move by bars, alt drag to nudge, shift drag to scrub, double click for the video window, right click for more";
  return s;
}

// The act strings are the contract with vidMenuAct, so a row changed here needs the same change
// there. Without a video the list is empty.
std::vector<vRow> vidMenuRows() {
  std::vector<vRow> r;
  if (!vid) return r;
  auto row = [&](std::string label, std::string act, bool on = false, bool off = false) {
    vRow x;
    x.label = std::move(label);
    x.act = std::move(act);
    x.on = on;
    x.disabled = off;
    r.push_back(std::move(x));
  };
  vRow h;
  h.label = fitLbl("video · " + vid->name, 220);
  h.header = true;
  r.push_back(h);
  row(win.shown ? "hide video window" : "show video window", "show");
  row(win.docked ? "float video window" : "dock video window", "dock");
  row("small", "s0", win.size == 0);
  row("medium", "s1", win.size == 1);
  row("large", "s2", win.size == 2);
  vRow sep;
  sep.sep = true;
  r.push_back(sep);
  row("start bar...", "bar");
  row("offset in seconds...", "off");
  row("extract audio to new channel", "aud", false, vid->missing || extracting);
  r.push_back(sep);
  row("replace video...", "rep");
  row("remove video", "del");
  return r;
}

void vidMenu(double x, double y) {
  if (!vid) return;
  // The place and zoom are kept because the typed bar and offset boxes open later, from
  // vidMenuAct, which gets just the act. A zoom of 0 becomes 1 as it is divided by there.
  st.menuX = x;
  st.menuY = y;
  st.menuZ = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  if (hooks.openMenu) hooks.openMenu(vidMenuRows(), vidMenuAct, x, y);
}

static std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Takes a bar number counted from 1. The whole trimmed text must be a number, so "12a" is refused;
// a leading plus is skipped by hand because from_chars does not accept one.
bool vidTypedBar(const std::string& text) {
  std::string t = trim(text);
  if (t.empty() || !vid) return false;
  long long n = 0;
  const char* b = t.data();
  if (*b == '+') b++;
  auto r = std::from_chars(b, t.data() + t.size(), n);
  // Numbers too long for the type are replaced by one just outside the range, which the clamp
  // below turns into the first or last bar.
  if (r.ec == std::errc::result_out_of_range) n = *b == '-' ? -1 : 1000;
  else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  // Typed 1 is stored as 0; typed 0 also gives 0, and 200 gives 103.
  vid->bar = int(std::clamp<long long>(n - 1, 0, 103));
  base::changeMark = true;
  return true;
}

bool vidTypedOff(const std::string& text) {
  std::string t = trim(text);
  if (t.empty() || !vid) return false;
  const char* b = t.data();
  if (*b == '+') b++;
  double v = 0;
  auto r = std::from_chars(b, t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) v = *b == '-' ? -1e300 : 1e300;
  else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  // from_chars also reads "inf" and "nan", which must not reach the offset.
  if (!std::isfinite(v)) return false;
  // Held to ten hours either way and rounded to milliseconds, so 1.23456 is stored as 1.235.
  vid->off = roundAway(std::clamp(v, -36000.0, 36000.0) * 1000) / 1000;
  base::changeMark = true;
  return true;
}

void vidMenuAct(const std::string& act) {
  if (act == "s0" || act == "s1" || act == "s2") {
    win.size = act[1] - '0';
  } else if (act == "show") {
    win.shown = !win.shown;
  } else if (act == "dock") {
    win.docked = !win.docked;
    // Switching between docked and floating also brings a hidden window back.
    win.shown = true;
  } else if (act == "bar" && vid) {
    // The box can outlive the video, so the callback holds no pointer and vidTypedBar checks again
    // that there is one.
    ui::showRename(std::to_string(vid->bar + 1), [](bool ok, const std::string& s) {
      if (ok) vidTypedBar(s);
    }, st.menuX / st.menuZ, st.menuY / st.menuZ, 96);
  } else if (act == "off" && vid) {
    ui::showRename(shortNum(vid->off), [](bool ok, const std::string& s) {
      if (ok) vidTypedOff(s);
    }, st.menuX / st.menuZ, st.menuY / st.menuZ, 96);
  } else if (act == "aud") {
    vidExtractAudio();
  } else if (act == "rep") {
    pickVideo();
  } else if (act == "del" && vid) {
    vidClose();
    base::changeMark = true;
  }
}

}  // namespace video
