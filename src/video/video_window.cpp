// The video window: floating over the page or docked at the right of the main area, with the
// frame at the video position, the file name, three buttons, the time and a scrub bar; and the
// video rows of the File menu.
#include <algorithm>
#include <cmath>

#include "song/song.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "ui/widgets.h"
#include "video/video.h"
#include "views/grid.h"

namespace video {

const int sizeW[3] = {240, 360, 520};
static const char* sizeLbl[3] = {"s", "m", "l"};

static const ui::Font labelFont{false, 11, 0.02};
static const ui::Font monoFont{true, 11, 0.02};

// Width over height, with 16:9 until a size is known. The limits keep a very tall or very wide
// video from giving the window an extreme height.
double vidAspect() {
  if (!vid || vid->inf.w <= 0 || vid->inf.h <= 0) return 16.0 / 9.0;
  return std::clamp(double(vid->inf.w) / vid->inf.h, 0.5, 3.0);
}

// The size is used as an index into the three entry tables, so it is held to 0 to 2 at this one
// place.
static int sizeIx() { return std::clamp(win.size, 0, 2); }

// Places the docked pane at the right of an area of width w and returns the width left for the
// rest. When the pane is not shown the full w comes back.
double vidDockCut(double x, double w, double h) {
  if (!dockEl) return w;
  if (!vid || !win.shown || !win.docked) {
    dockEl->Hidden = true;
    return w;
  }
  // The pane gives way so that 320 pixels and a 16 pixel gap remain. With w 800 the large size
  // wants 536 but gets 464, which leaves 320. Below 160 it is hidden instead, which happens when w
  // is under 496.
  double cw = std::min(16.0 + sizeW[sizeIx()], w - 320 - 16);
  if (cw < 160) {
    dockEl->Hidden = true;
    return w;
  }
  dockEl->Hidden = false;
  dockEl->R = {x + w - cw, 72, cw, h};
  return w - cw - 16;
}

rectT vidFloatR(double W, double H) {
  double cw = sizeW[sizeIx()];
  // The frame has 8 pixels at either side, 30 above for the title row and 26 below for the time
  // row. The medium size at 16:9 is 344 / 1.78 + 56, about 249 high.
  double ch = (cw - 16) / vidAspect() + 30 + 26;
  // Without a chosen place the window sits 32 from the right and 96 from the top. The lower limit
  // is applied last, so on a page smaller than the window its top left corner stays in view.
  double x = std::max(0.0, std::min(W - cw, win.posSet ? win.x : W - cw - 32));
  double y = std::max(0.0, std::min(H - ch, win.posSet ? win.y : 96));
  return {x, y, cw, ch};
}

// Works out the place from the current page size without writing it back to win, so a window
// pushed in by a small page returns when the page grows.
void vidPlace(double W, double H) {
  if (!floatEl) return;
  bool on = vid && win.shown && !win.docked;
  floatEl->Hidden = !on;
  if (on) {
    rectT r = vidFloatR(W, H);
    floatEl->R = {r.x, r.y, r.w, r.h};
  }
}

// Lays the buttons out from the right edge leftwards, so the last entry is the leftmost one, which
// vidPaint relies on for the name. Painting and hit testing both use this list and so agree on the
// widths.
std::vector<vidBtn> vidBtns(bool docked, double W) {
  std::vector<vidBtn> out;
  double right = W - 8;
  for (std::string id : {"hide", "size", "dock"}) {
    std::string lbl = id == "hide" ? "hide" : id == "size" ? sizeLbl[sizeIx()] : docked ? "float" : "dock";
    double w = ui::textW(lbl, monoFont) + 14;
    out.push_back({id, lbl, right - w, w});
    right -= w + 4;
  }
  return out;
}

// Gives the id of the button under a point, or an empty string. The left edge belongs to a button
// and the right edge does not.
std::string vidBtnAt(const ui::El& e, double x, double y) {
  if (y < 5 || y > 25) return "";
  for (auto& b : vidBtns(&e == dockEl.get(), e.R.W))
    if (b.x <= x && x < b.x + b.w) return b.id;
  return "";
}

// Writes minutes, seconds and hundredths, cut and not rounded: 75.5 gives 1:15.50. A value that is
// not finite reads as 0.
std::string vidClock(double t) {
  if (!std::isfinite(t)) t = 0;
  double a = std::fabs(t);
  double m = std::trunc(a / 60);
  double s = a - 60 * m;
  // A whisker added before the hundredths are cut, so 2.3 s reads 0:02.30 and not 0:02.29.
  double sx = s + 1e-6;
  double whole = std::floor(sx);
  int64_t hund = std::min<int64_t>(99, int64_t(std::trunc((sx - whole) * 100)));
  if (whole >= 60) {  // s just under 60 rounded over: keep within the minute's digits
    whole = 59;
    hund = 99;
  }
  return std::string(t < 0 ? "-" : "") + std::to_string(int64_t(m)) + ":" + ui::pad2(int64_t(whole)) + "." + ui::pad2(hund);
}

// The text shown in place of the frame; an empty string means the frame can be painted. The
// player's error is looked at before the times, which mean nothing without a playable video.
std::string vidMessage() {
  if (!vid) return "";
  if (vid->missing) return "file not found";
  if (!vid->pl) return "loading";
  media::vidPlayerState st = vid->pl->state();
  if (st.ready && !st.err.empty()) return st.err == media::vidNothing ? "no video in this file" : "can not play this video";
  if (!st.ready) return "loading";
  // The small tolerance keeps a rounding error at the exact start from showing the message.
  if (vidTime < -0.000001) return "starts in " + vidClock(-vidTime);
  // The end allows one vidPeriod more than the duration, so the last frame is not replaced too
  // early.
  if (st.dur > 0 && vidTime > st.dur + media::vidPeriod(st.fps)) return "ended";
  return "";
}

void vidPaint(ui::Ctx& c, ui::El& e, bool docked) {
  if (!vid) return;
  double W = e.R.W, H = e.R.H;
  c.plate("pane", 0, 0, W, H, 8);
  auto btns = vidBtns(docked, W);
  double left = btns.back().x;
  c.domText(fitLbl(vid->name, left - 20), labelFont, ui::cLine(), "left", 12, 5, left - 20, 20);
  for (auto& b : btns) {
    // The same bounds as in vidBtnAt. Leaving the pane sets the pointer to -1, which matches no
    // button.
    bool hov = pane.y >= 5 && pane.y <= 25 && pane.x >= b.x && pane.x < b.x + b.w;
    c.box(hov ? ui::pal[8] : "", ui::pal[8], b.x, 5, b.w, 20, 2);
    c.domText(b.label, monoFont, hov ? ui::cWhite() : ui::cLine(), "center", b.x, 5, b.w, 20);
  }
  c.box(ui::pal[7], "", 8, 30, W - 16, H - 56, 2);
  std::string msg = vidMessage();
  // There may be nothing to report and still no image yet, in which case the text falls back to
  // "loading".
  if (msg.empty()) {
    plat::Image* img = vidImage();
    if (img)
      vidBlit(c, img, vid->imgN, 8, 30, W - 16, H - 56);
    else
      msg = "loading";
  }
  if (!msg.empty()) c.domText(msg, monoFont, ui::cMute(), "center", 8, 30, W - 16, H - 56);
  std::string tt = vidClock(std::max(0.0, vidTime));
  if (vid->inf.dur > 0) tt += " / " + vidClock(vid->inf.dur);
  c.domText(tt, monoFont, ui::cLine(), "left", 8, H - 26, W - 16, 26);
  // Room is kept for a fixed sample text, so the bar does not shift as the digits change. vidBarT
  // works out the same edges and must be changed together with this.
  double x0 = ui::textW("00:00.00 / 00:00.00", monoFont) + 8 + 12;
  double v = W - 12 - x0;
  if (v > 20) {
    c.FillStyle = ui::pal[4];
    c.FillRect(x0, H - 15, v, 4);
    if (vid->inf.dur > 0) {
      double fr = std::clamp(vidTime / vid->inf.dur, 0.0, 1.0);
      // clamp lets NaN through, so it is caught here before it reaches the drawing.
      if (!std::isfinite(fr)) fr = 0;
      c.FillStyle = ui::cLine();
      c.FillRect(x0, H - 15, fr * v, 4);
      c.FillStyle = song::isPlaying && song::songMode ? ui::cA4() : ui::cWhite();
      c.FillRect(std::floor(x0 + v * fr + 0.5) - 1, H - 19, 2, 12);
    }
  }
}

std::string vidPaneTip(const ui::El& e, bool docked) {
  if (!vid) return "";
  double H = e.R.H;
  if (pane.y >= 5 && pane.y <= 25) {
    std::string b = vidBtnAt(e, pane.x, pane.y);
    if (b == "hide") return "hide the video window. file > video window shows it again";
    if (b == "size") return "window size: small, medium or large";
    if (b == "dock") return docked ? "float the video window over the app" : "dock the video window right of the clip grid and arranger";
    return docked ? "double click to float the video window" : "drag to move the video window, double click to dock it";
  }
  if (pane.y >= H - 26) return "drag to scrub the video. while playing, a click jumps to that bar";
  return "the frame at the playhead. right click for video options";
}

// Turns an x on the scrub bar into video seconds: with the bar from 150 to 350 and a duration of
// 60, x 200 gives 15. Points beyond the ends give 0 or the full duration, and an unknown duration
// gives 0.
double vidBarT(const ui::El& e, double x) {
  double x0 = 8 + ui::textW("00:00.00 / 00:00.00", monoFont) + 12, x1 = e.R.W - 12;
  if (x1 <= x0 || !vid || !(vid->inf.dur > 0)) return 0;
  double f = std::clamp((x - x0) / (x1 - x0), 0.0, 1.0);
  return std::isfinite(f) ? f * vid->inf.dur : 0;
}

// Event positions are on the page; subtracting the element's origin and dividing by its scale
// gives the units the pane is painted in. A scale of 0 would divide by zero, so it gives the
// origin.
static ui::pt local(const ui::El& e, const ui::Ev& ev) {
  if (e.ak == 0) return {0, 0};
  return {(ev.X - e.ax) / e.ak, (ev.Y - e.ay) / e.ak};
}

// Tests the buttons first, because they lie inside the title row that otherwise starts a drag.
// After that come the title row and the scrub row; a press on the frame does nothing more.
void vidPaneDown(ui::El& e, ui::Ev& ev, bool docked) {
  if (ev.Button != 0 || !vid) return;
  ev.Stop();
  ui::pt p = local(e, ev);
  std::string b = vidBtnAt(e, p.x, p.y);
  if (b == "dock") {
    win.docked = !docked;
    win.shown = true;
    return;
  }
  if (b == "hide") {
    win.shown = false;
    return;
  }
  if (b == "size") {
    win.size = (sizeIx() + 1) % 3;
    return;
  }
  if (p.y < 30) {
    if (docked) return;
    pane.drag = true;
    // The grab point inside the window is kept so that vidPaneMove can hold that same point under
    // the pointer.
    pane.gx = p.x;
    pane.gy = p.y;
    e.SetCapture();
    return;
  }
  if (p.y >= e.R.H - 26 && vid->inf.dur > 0) {
    pane.scrub = true;
    e.SetCapture();
    vidScrubT(true, vidBarT(e, p.x));
  }
}

void vidPaneMove(ui::El& e, ui::Ev& ev) {
  if (pane.drag && e.HasCapture()) {
    double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
    win.x = ev.X / z - pane.gx;
    win.y = ev.Y / z - pane.gy;
    // Must be set before vidFloatR is called, which would otherwise return the default place and
    // ignore the position just written. Its result, held to the page, is then stored in whole
    // pixels.
    win.posSet = true;
    double ww = 0, wh = 0;
    if (ui::hooks.winSize) ui::hooks.winSize(ww, wh);
    rectT r = vidFloatR(ww / z, wh / z);
    win.x = std::floor(r.x + 0.5);
    win.y = std::floor(r.y + 0.5);
  } else if (pane.scrub && e.HasCapture()) {
    // The press passed true and the moves after it pass false, which is how vidScrubT tells them
    // apart.
    vidScrubT(false, vidBarT(e, local(e, ev).x));
  }
}

static ui::ElP makePane(bool docked) {
  auto e = ui::newEl("video");
  e->Hidden = true;
  e->Clip = true;
  // The handlers are stored in the element itself, so they hold a plain pointer; an owning one
  // would keep the element alive forever.
  ui::El* me = e.get();
  e->Paint = [docked](ui::Ctx& c, ui::El& el) { vidPaint(c, el, docked); };
  e->TitleFn = [me, docked] { return vidPaneTip(*me, docked); };
  e->Listen("pointermove", [me](ui::Ev& ev) {
    ui::pt p = local(*me, ev);
    pane.x = p.x;
    pane.y = p.y;
    vidPaneMove(*me, ev);
  });
  e->Listen("pointerleave", [](ui::Ev&) { pane.x = pane.y = -1; });
  e->Listen("pointerdown", [me, docked](ui::Ev& ev) { vidPaneDown(*me, ev, docked); });
  for (const char* n : {"pointerup", "pointercancel"})
    e->Listen(n, [](ui::Ev&) { pane.drag = pane.scrub = false; });
  e->Listen("dblclick", [me](ui::Ev& ev) {
    ui::pt p = local(*me, ev);
    // Double clicks on a button are left out, since their presses have already acted.
    if (p.y < 30 && vidBtnAt(*me, p.x, p.y).empty()) win.docked = !win.docked;
  });
  e->Listen("contextmenu", [](ui::Ev& ev) {
    ev.Prevent();
    vidMenu(ev.X, ev.Y);
  });
  return e;
}

// Creates both panes hidden; vidPlace and vidDockCut show the one that applies. The arranger's
// canvas must exist by now to get the lane's tooltip, and a tooltip function it already has is
// kept.
void vidBuild(const ui::ElP& app) {
  floatEl = makePane(false);
  dockEl = makePane(true);
  if (ui::ui.top) ui::ui.top->Add(floatEl);
  if (app) app->Add(dockEl);
  if (auto& c = views::ge.arrC) {
    if (!c->TitleFn) c->TitleFn = vidLaneTip;
    c->Listen("pointerleave", [](ui::Ev&) { laneHover = false; });
  }
}

// These rows carry their own functions, unlike the rows of vidMenuRows, which go through act
// strings.
std::vector<vRow> vidFileItems() {
  std::vector<vRow> r;
  vRow sep;
  sep.sep = true;
  r.push_back(sep);
  vRow a;
  a.label = vid ? "replace video..." : "add video...";
  a.two = true;
  a.run = pickVideo;
  r.push_back(a);
  vRow w;
  w.label = "video window";
  w.two = true;
  w.disabled = !vid;
  w.on = vid && win.shown;
  w.run = [] { win.shown = !win.shown; };
  r.push_back(w);
  vRow x;
  x.label = "extract video audio";
  x.two = true;
  x.disabled = !vid || vid->missing || extracting;
  x.run = vidExtractAudio;
  r.push_back(x);
  vRow d;
  d.label = "remove video";
  d.two = true;
  d.disabled = !vid;
  d.run = vidRemove;
  r.push_back(d);
  return r;
}

}  // namespace video
