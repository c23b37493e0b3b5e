// The audio clip editor: its geometry, the painted wave, markers, fades and play line, and the
// pointer gestures that drag fades and markers, add and remove markers and pick fade shapes.
#include <algorithm>
#include <cmath>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "edit/edit.h"
#include "record/recording.h"
#include "song/bars.h"
#include "ui/kit.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace aclip {

// Shared by the pointer handlers, which write the drag and the hover, and the painting, which
// reads them to light up handles and markers. Its pts is a scratch list that curve refills each
// time.
audEdT audEd;
Hooks hooks;

namespace {

double bpm() { return song::safeBpm(); }

// 64 pixels of left margin, then four steps to a beat: with a step of 16, beat 2 is at 192. The
// pointer code inverts this as (x - 64) / (4 * step), so the two must change together.
double xOf(const audGeom& g, double beat) { return 64 + 4 * g.step * beat; }

// The take lanes follow the clip's own trim and warp, as its waveform does.
record::takeGeom takesGeom(const audGeom& g, const Clip& c) {
  record::takeGeom t;
  t.pps = g.step;
  t.y = g.bottom;
  // Holds the clip by reference, so the returned geometry must not outlive the clip.
  t.srcAt = [&c](double q) -> std::optional<double> {
    auto [found, s] = aSrcAt(c, q);
    if (!found) return std::nullopt;
    return s;
  };
  t.span = aSpan(c);
  return t;
}

bool snapAlt(const ui::Ev& e) { return e.Alt; }

// The pointer in the canvas's own pixels.
ui::pt canvasPt(const ui::Ev& e) {
  ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr;
  // A missing canvas or a zero scale gives the origin rather than a division by zero.
  if (!cv || !(cv->ak > 0)) return {0, 0};
  return {(e.X - cv->ax) / cv->ak, (e.Y - cv->ay) / cv->ak};
}

// The audio clip the pointer acts on: view "clip", an audio channel, a clip with audio.
song::ClipP target() {
  // With no mainView hook set, the view test is skipped rather than failed.
  if (edit::hooks.mainView && edit::hooks.mainView() != song::View::clip) return nullptr;
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return nullptr;
  auto& t = song::tracks[size_t(song::selTrack)];
  if (!t || !t->audio) return nullptr;
  song::ClipP c = selClip();
  return c && c->audio ? c : nullptr;
}

double paneW() {
  ui::El* sc = edit::hooks.scroller ? edit::hooks.scroller() : nullptr;
  return sc ? sc->R.W : 1000;
}
double paneH() {
  ui::El* sc = edit::hooks.scroller ? edit::hooks.scroller() : nullptr;
  return sc ? sc->R.H : 400;
}

void curve(ui::Ctx& x, const Clip& c, const audGeom& g, double a, double b, int shape, bool rising) {
  const double xa = xOf(g, a), w = xOf(g, b) - xa;
  // The drawing stops at the clip's end, but w keeps the fade's full width, so a fade running past
  // the end is cut off and not squeezed.
  const double xe = std::min(xOf(g, b), xOf(g, c.q));
  if (xe - xa < 1 || !(w > 0)) return;
  auto& pts = audEd.pts;
  pts.clear();
  auto at = [&](double px) {
    double f = (px - xa) / w;
    // A fade out reads the same curve backwards: a quarter of the way through, it takes the value
    // at 0.75.
    double v = song::fadeCurve(shape, rising ? f : 1 - f);
    pts.push_back({px, g.bottom - v * (g.bottom - g.top)});
  };
  // Bounded by the pane's canvas: a fade never yields more points than the clip has pixels.
  for (double px = xa; px < xe && pts.size() < 1 << 16; px += 2) at(px);
  // Steps of 2 pixels may miss the end, so the last point is added on its own.
  at(xe);
  ui::kitLine(x, pts, ui::pal[1], 1);
}

}  // namespace

// Lays out the canvas from the clip's length and the pane's size. A pane 1000 wide with 4 beats
// gives 16 steps of 57 pixels and a canvas of 992. Steps never go below 16 pixels, so 64 beats
// give 256 steps and a canvas of 4176, wider than the pane, which then scrolls.
audGeom audGeomOf(const Clip* c, double W, double H, size_t takes) {
  audGeom g;
  double q = c && std::isfinite(c->q) ? c->q : 4;
  g.steps = c ? std::max(1.0, std::floor(4 * q + 0.5)) : 16;
  g.steps = std::min(g.steps, 1e6);
  g.step = std::max(16.0, std::floor((W - 64 - 16) / g.steps));
  g.cw = 64 + g.steps * g.step + 16;
  g.ch = std::max(120.0, H - 8);
  g.top = 40;
  g.bottom = g.ch - 16;
  if (takes > 0) {
    // Each take lane is 48 pixels high and is taken from the wave's height, but the wave keeps its
    // bottom at 136 or lower. With H = 400 and two takes, the bottom moves from 376 to 264 and the
    // canvas is 384 high.
    g.bottom = std::max(136.0, g.bottom - (48 * double(takes) + 16));
    g.ch = 48 * double(takes) + 16 + g.bottom + 8;
  }
  g.mid = (40 + g.bottom) / 2;
  g.half = (g.bottom - 40) / 2;
  return g;
}

// Painting and pointer handling both take their geometry from here, so hits land where things are
// drawn.
audGeom audGeomNow(const Clip* c) {
  size_t takes = c && c->tk ? c->tk->list.size() : 0;
  return audGeomOf(c, paneW(), paneH(), takes);
}

std::pair<double, double> audFadeX(const Clip& c, const audGeom& g) {
  auto [s0, s1] = aSpan(c);
  const double l = 60 / bpm();
  const aInfo a = song::aGet(c);
  // Fades are stored in seconds and placed in beats: 1 s at 120 bpm is 2 beats. The cap at c.q
  // keeps both handles within the clip when its sound runs on past the end.
  return {xOf(g, std::min(c.q, s0 + a.fi / l)), xOf(g, std::min(c.q, s1 - a.fo / l))};
}

std::string audFadeHit(const Clip& c, const audGeom& g, double x, double y) {
  if (std::fabs(y - g.top) > 6) return "";
  auto [xi, xo] = audFadeX(c, g);
  // When the handles overlap, the nearer one wins and a tie goes to the fade in.
  if (std::fabs(x - xi) <= 6 && std::fabs(x - xi) <= std::fabs(x - xo)) return "fi";
  if (std::fabs(x - xo) <= 6) return "fo";
  return "";
}

std::string audFadeZone(const Clip& c, const audGeom& g, double x, double y) {
  std::string h = audFadeHit(c, g, x, y);
  if (!h.empty()) return h;
  if (y < g.top || y > g.bottom) return "";
  auto [s0, s1] = aSpan(c);
  auto [xi, xo] = audFadeX(c, g);
  // A fade of no length has its handle but no zone, so a marker at the clip's edge stays reachable.
  const double x0 = xOf(g, s0), x1 = xOf(g, std::min(c.q, s1));
  if (xi > x0 && x >= x0 && x <= xi) return "fi";
  if (xo < x1 && x >= xo && x <= x1) return "fo";
  return "";
}

int audWarpHit(const Clip& c, const audGeom& g, double x, double y) {
  // The range starts above g.top because the marker heads are painted from y = 26.
  if (!warped(c) || y < 24 || y > g.bottom) return -1;
  const auto& w = c.a->warp;
  // Markers rise with their beats: search near the pointer's beat instead of every marker.
  const double b = (x - 64) / (4 * g.step);
  auto it = std::lower_bound(w.begin(), w.end(), b, [](const song::warpPt& p, double v) { return p.b < v; });
  int best = -1;
  double bd = 1e300;
  // Starts two markers before the pointer's beat and looks at no more than five, enough to cover
  // both neighbours.
  size_t k0 = size_t(std::max<ptrdiff_t>(0, (it - w.begin()) - 2));
  for (size_t k = k0; k < w.size() && k < k0 + 5; k++) {
    // Rounded just as drawAudEdit rounds it, so the distance is to the painted pixel. With <=
    // below, the later of two equally near markers wins.
    double d = std::fabs(std::floor(xOf(g, w[k].b) + 0.5) - x);
    if (d <= 5 && d <= bd) bd = d, best = int(k);
  }
  return best;
}

void audFadesDraw(ui::Ctx& x, const Clip& c, const audGeom& g) {
  auto [s0, s1] = aSpan(c);
  const double l = 60 / bpm();
  const aInfo a = song::aGet(c);
  // A clip without edits uses shape 0, the menu's "linear".
  const int fic = c.a ? c.a->fic : 0, foc = c.a ? c.a->foc : 0;
  if (a.fi > 0) curve(x, c, g, s0, s0 + a.fi / l, fic, true);
  if (a.fo > 0) curve(x, c, g, s1 - a.fo / l, s1, foc, false);
  auto [xi, xo] = audFadeX(c, g);
  // Both handles are drawn even for a fade of no length, so there is something to pull it out by.
  for (auto [which, px] : {std::pair<const char*, double>{"fi", xi}, {"fo", xo}}) {
    bool hot = audEd.hoverFade == which || (audEd.drag.on && audEd.drag.kind == which);
    x.FillStyle = ui::pal[hot ? 6 : 1];
    x.FillRect(std::floor(0.5 + px) - 4, g.top - 4, 8, 8);
  }
}

void drawAudEdit(ui::Ctx& x, const Clip* c) {
  ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr;
  ui::El* sc = edit::hooks.scroller ? edit::hooks.scroller() : nullptr;
  const audGeom g = audGeomNow(c);
  if (cv && sc) {
    // Set on each paint, before entering the canvas, so the scroll range follows changes in the
    // clip's length and its number of takes.
    cv->R.W = g.cw;
    cv->R.H = g.ch;
    sc->CW = g.cw;
    sc->CH = g.ch;
    ui::ui.enter(x, *cv);
  }
  x.Font = ui::defaultFont;
  if (!c) {
    ui::kitText(x, "drop an audio file on an empty slot, or double click one", ui::pal[5], 16, 40);
    return;
  }
  edit::ceRuler(x, 64, 4 * g.step, c->q, 24, g.bottom - 24);
  if (!c->audio) {
    ui::kitText(x, "...", ui::pal[5], 8, g.mid + 4);
    return;
  }
  const aInfo a = song::aGet(*c);
  char len[64];
  std::snprintf(len, sizeof len, "%.2f s", a.ln);
  ui::kitText(x, len, ui::pal[5], 8, g.mid + 4);
  if (!c->peaks.empty()) {
    // Only the columns the pane shows are painted: a long clip costs its visible width.
    const double total = g.steps * g.step;
    double v0 = 0, v1 = total;
    if (sc) {
      // Scroll positions include the 64 pixel margin and wave columns do not: scrolled to 500 in a
      // pane 1000 wide, columns 436 to 1435 are painted.
      v0 = std::max(0.0, sc->SX - 64);
      v1 = std::min(total, sc->SX + sc->R.W - 64);
    }
    const double secs = c->q * 60 / bpm();
    for (int64_t p = int64_t(v0); p < int64_t(std::ceil(v1)); p++) {
      // Column to seconds of the clip: with 912 columns over 4 beats at 120 bpm (2 s), column 456
      // is at 1 s.
      const double t = double(p) / total * secs;
      const double h = aPeak(*c, t);
      // Past the end of the span nothing more can follow, so the loop ends rather than skipping
      // one column.
      if (h < 0) break;
      x.FillStyle = aHue(*c, ui::pal[6], t);
      // At least 1 pixel high, so silence and gaps still show as a thin line.
      x.FillRect(64 + double(p), std::floor(0.5 + g.mid - g.half * h), 1, std::max(1.0, 2 * g.half * h));
    }
  }
  if (warped(*c)) {
    const auto& w = c->a->warp;
    for (size_t k = 0; k < w.size(); k++) {
      const double mx = std::floor(xOf(g, w[k].b) + 0.5);
      // The 8 pixels of slack keep a head that is only partly in view.
      if (sc && (mx < sc->SX - 8 || mx > sc->SX + sc->R.W + 8)) continue;
      bool hot = audEd.hoverWarp == int(k) || (audEd.drag.on && audEd.drag.kind == "warp" && audEd.drag.i == int(k));
      x.FillStyle = ui::pal[hot ? 6 : 0];
      x.FillRect(mx - 4, 26, 8, 8);
      x.FillRect(mx, 34, 1, g.bottom - 34);
    }
  }
  audFadesDraw(x, *c, g);
  if (c->tk && !c->tk->list.empty()) {
    record::compDrag cd;
    if (audEd.drag.on && audEd.drag.kind == "comp") cd = {audEd.drag.i, audEd.drag.x0, audEd.drag.x1};
    record::audTakesDraw(x, *c, takesGeom(g, *c), audEd.drag.on && audEd.drag.kind == "comp" ? &cd : nullptr);
  }
  auto [playing, beat] = edit::cePlayBeat(c);
  if (playing) {
    x.FillStyle = ui::pal[3];
    x.FillRect(std::floor(xOf(g, beat) + 0.5), 20, 1, g.bottom - 20);
  }
}

// ---- pointer ----

namespace {

void hover(const Clip& c, const audGeom& g, ui::pt p) {
  audEd.hoverWarp = audWarpHit(c, g, p.x, p.y);
  audEd.hoverFade = audFadeHit(c, g, p.x, p.y);
  if (ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr)
    cv->Cursor = audEd.hoverWarp >= 0 || !audEd.hoverFade.empty() ? "ew-resize" : "";
}

// The clip editor's grid snap in beats; 0 is off. A bar is of the base signature.
double snapStep() {
  const auto& s = edit::noteGrid;
  // In quarter notes: 6/8 gives a bar of 3 and, on the next line, a beat of 0.5. Other words turn
  // the snap off.
  if (s.word == "bar") return song::songDen > 0 ? 4.0 * song::songNum / song::songDen : 4;
  if (s.word == "beat") return song::songDen > 0 ? 4.0 / song::songDen : 1;
  if (!s.word.empty()) return 0;
  return std::isfinite(s.q) && s.q > 0 ? s.q : 0;
}


}  // namespace

// Chooses what the drag will act on: a fade handle first, then a marker, then a take lane. The
// press itself changes nothing in the clip; audMove and audUp do that.
void audDown(ui::Ev& e) {
  if (e.Button != 0) return;
  song::ClipP c = target();
  if (!c) return;
  const audGeom g = audGeomNow(c.get());
  ui::pt p = canvasPt(e);
  audDragT d;
  std::string f = audFadeHit(*c, g, p.x, p.y);
  int k = f.empty() ? audWarpHit(*c, g, p.x, p.y) : -1;
  if (!f.empty()) {
    d.kind = f;
  } else if (k >= 0) {
    d.kind = "warp";
    d.i = k;
  } else if (c->tk) {
    int j = record::takeLaneAt(*c, takesGeom(g, *c), p.y);
    if (j >= 0) {
      d.kind = "comp";
      d.i = j;
      d.x0 = d.x1 = p.x;
    }
  }
  if (d.kind.empty()) return;
  d.on = true;
  audEd.drag = d;
  // Capture keeps the moves coming when the pointer leaves the canvas. audMove treats a drag whose
  // capture is lost as plain hovering.
  if (ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr) cv->SetCapture();
}

void audMove(ui::Ev& e) {
  song::ClipP c = target();
  if (!c) return;
  const audGeom g = audGeomNow(c.get());
  ui::pt p = canvasPt(e);
  ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr;
  if (!audEd.drag.on || (cv && !cv->HasCapture())) {
    hover(*c, g, p);
    return;
  }
  const double l = 60 / bpm();
  double beat = (p.x - 64) / (4 * g.step);
  auto& d = audEd.drag;
  if (d.kind == "fi" || d.kind == "fo") {
    if (!c->a) c->a = std::make_shared<AudioEdit>();
    auto [s0, s1] = aSpan(*c);
    const double lim = (s1 - s0) * l;
    double v = d.kind == "fi" ? (beat - s0) * l : (s1 - beat) * l;
    // Limited to the clip's span and rounded to 0.1 ms, so 0.123456 is stored as 0.1235. The inner
    // max keeps the clamp's upper bound from falling below its lower one.
    v = std::floor(std::clamp(v, 0.0, std::max(0.0, lim)) * 1e4 + 0.5) / 1e4;
    (d.kind == "fi" ? c->a->fi : c->a->fo) = v;
  } else if (d.kind == "comp") {
    d.x1 = std::clamp(p.x, 64.0, xOf(g, c->q));
  } else if (d.kind == "warp" && warped(*c)) {
    if (!snapAlt(e)) {
      double st = snapStep();
      // Rounds to the nearest grid line: with a step of 0.25, beat 1.4 becomes 1.5. Holding Alt
      // skips this.
      if (st > 0) beat = st * std::floor(0.5 + beat / st);
    }
    warpMove(*c, d.i, beat);
    warpWarm(*c);
  }
}

// Ends the drag on release and on pointercancel alike. Fades and markers were already changed
// during the move; a take selection is applied only here.
void audUp(ui::Ev&) {
  if (!audEd.drag.on) return;
  audDragT d = audEd.drag;
  // Cleared before the capture is released, so an audUp that arrives meanwhile returns at its
  // first test.
  audEd.drag = {};
  if (ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr)
    if (cv->HasCapture()) cv->ReleaseCapture();
  song::ClipP c = selClip();
  if (c && c->audio) {
    if (d.kind == "comp") record::audCompUp(*c, {d.i, d.x0, d.x1}, takesGeom(audGeomNow(c.get()), *c));
    audTouch(*c);
  }
  base::changeMark = true;
}

void audDbl(ui::Ev& e) {
  song::ClipP c = target();
  if (!c) return;
  const audGeom g = audGeomNow(c.get());
  ui::pt p = canvasPt(e);
  if (p.y < g.top || p.y > g.bottom || audWarpHit(*c, g, p.x, p.y) >= 0) return;
  // A negative result means no marker was added, so the clip is not marked as changed.
  if (warpAdd(*c, (p.x - 64) / (4 * g.step)) < 0) return;
  audTouch(*c);
  base::changeMark = true;
}

void audShapeMenu(Clip& c, const std::string& which, double x, double y) {
  if (!c.a) c.a = std::make_shared<AudioEdit>();
  if (!edit::hooks.openMenu) return;
  const bool in = which == "fi";
  const int now = in ? c.a->fic : c.a->foc;
  std::vector<edit::Hooks::item> items;
  edit::Hooks::item h;
  h.label = in ? "fade in" : "fade out";
  h.header = true;
  items.push_back(h);
  // The position in this list is the number stored in fic or foc and passed to song::fadeCurve, so
  // the order must not change.
  const char* names[4] = {"linear", "equal power", "slow", "fast"};
  for (int k = 0; k < 4; k++) {
    edit::Hooks::item it;
    it.label = names[k];
    it.act = std::to_string(k);
    if (k == now) it.right = "on";
    items.push_back(it);
  }
  // The menu can outlast the clip, so the callback holds it weakly and looks again for the clip
  // and its edits before writing.
  std::weak_ptr<Clip> w = selClip();
  edit::hooks.openMenu(
      items,
      [w, in](const std::string& act) {
        auto c = w.lock();
        if (!c || !c->a || act.size() != 1 || act[0] < '0' || act[0] > '3') return;
        (in ? c->a->fic : c->a->foc) = act[0] - '0';
        audTouch(*c);
        base::changeMark = true;
      },
      x, y);
}

// A marker under the pointer is removed at once, without a menu. Elsewhere a fade opens its shape
// menu, and the rest of the wave offers the toMidiMenu hook.
void audMenu(ui::Ev& e) {
  e.Prevent();
  song::ClipP c = target();
  if (!c) return;
  const audGeom g = audGeomNow(c.get());
  ui::pt p = canvasPt(e);
  // A fade's handle, then a marker, then a fade's zone: a marker inside a fade stays removable.
  std::string z = audFadeHit(*c, g, p.x, p.y);
  int k = z.empty() ? audWarpHit(*c, g, p.x, p.y) : -1;
  if (k >= 0) {
    warpRemove(*c, k);
    // The old index would now name another marker or none.
    audEd.hoverWarp = -1;
    audTouch(*c);
    base::changeMark = true;
    return;
  }
  if (z.empty()) z = audFadeZone(*c, g, p.x, p.y);
  if (!z.empty()) {
    // Menus get the event's own position, not the canvas point used for the hit tests.
    audShapeMenu(*c, z, e.X, e.Y);
    return;
  }
  if (p.y >= g.top && p.y <= g.bottom && hooks.toMidiMenu) hooks.toMidiMenu(song::selTrack, song::selSlot, e.X, e.Y);
}

void bindAudEdit() {
  ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr;
  // The canvas hook must be in place before this is called; without it no handler is attached.
  if (!cv) return;
  cv->Listen("pointerdown", audDown);
  cv->Listen("pointermove", audMove);
  cv->Listen("pointerup", audUp);
  cv->Listen("pointercancel", audUp);
  cv->Listen("dblclick", audDbl);
  cv->Listen("contextmenu", audMenu);
}

}  // namespace aclip
