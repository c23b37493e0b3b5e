#include "views/geom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "devices/contract.h"
#include "song/clipops.h"
#include "ui/batch.h"
#include "ui/gfx.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "views/grid.h"
#include "views/hooks.h"

namespace views {

viewsStateT vst;
Hooks hooks;
arrCtxT arrCtx;

namespace {

bool lanesShown() { return hooks.lanes ? hooks.lanes() : lanesOn; }
bool videoShown() { return hooks.videoOn && hooks.videoOn(); }

// std::floor without the library call the baseline instruction set needs: thumbnails floor two
// numbers a note. Equal to std::floor for every double.
double floorD(double v) {
  if (!(std::fabs(v) < 4e15)) return std::floor(v);
  const double t = double(int64_t(v));
  return t > v ? t - 1 : std::copysign(t, v);
}

bool ofSelected(const song::Track& owner) {
  int s = song::selTrack;
  return s >= 0 && size_t(s) < song::tracks.size() && song::tracks[size_t(s)].get() == &owner;
}

double leftEdge() { return 36 + (videoShown() ? 44 : 0); }

// The note marks of a thumbnail, thousands a frame. Marks on whole device pixels go straight into
// the batch as two triangles, as `devRect` would put them, and a mark that continues the one
// before it in the same pixel column (a repeated note) lengthens it when the colour is opaque:
// the same pixels from fewer triangles. Anything else is drawn by `devRect`.
struct marks {
  ui::Ctx& c;
  const ui::rgba& col;
  const double k, tx, ty;
  const bool merge;
  double l = 0, t = 0, r = 0, b = 0;
  bool held = false;

  marks(ui::Ctx& c, const ui::rgba& col)
      : c(c), col(col), k(c.k), tx(c.tx), ty(c.ty), merge(col.a >= 1) {}

  // Whether v lies within 0.002 of a whole number w, as `devRect` tests its edges. Adding a half
  // and truncating finds that number for every v that passes, without branching on the fraction.
  static bool whole(double v, double& w) {
    if (!(std::fabs(v) < 4e15)) {
      w = std::round(v);
    } else {
      w = double(int64_t(v + std::copysign(0.5, v)));
    }
    return std::fabs(v - w) <= 0.002;
  }
  void add(double x, double y, double w, double h) {
    const double L = k * x + tx, T = k * y + ty, R = k * (x + w) + tx, B = k * (y + h) + ty;
    double l1, t1, r1, b1;
    if (!(k > 0 && w > 0 && h > 0 && whole(L, l1) && whole(R, r1) && whole(T, t1) && whole(B, b1))) {
      end();
      c.devRect(L, T, R, B, col);
      return;
    }
    if (held && merge && l1 == l && r1 == r && t1 <= b && b1 >= t) {
      t = std::min(t, t1);
      b = std::max(b, b1);
      return;
    }
    end();
    l = l1;
    t = t1;
    r = r1;
    b = b1;
    held = true;
  }
  // Puts the held mark into the batch, culled as `devRect` culls.
  void end() {
    if (!held) return;
    held = false;
    const ui::devBox& cl = c.clip;
    if (r < double(cl.x0) - 1 || l > double(cl.x1) + 1 || b < double(cl.y0) - 1 || t > double(cl.y1) + 1)
      return;
    c.room();
    ui::wholeQuad(c, l, t, r, b, col);
  }
};

}  // namespace

song::Track* trackAt(int i) {
  if (i < 0 || size_t(i) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(i)].get();
}

double zoom() {
  double z = ui::hooks.zoom ? ui::hooks.zoom() : 1;
  return z > 0 ? z : 1;
}

bool shown(int i) { return !song::foldHidden(i); }

double laneW(const song::Track& owner, const song::Lane& l) {
  if (!l.fold) return l.w;
  if (unfold > 0 && ofSelected(owner)) {
    double p = unfold;
    double a = (3 - 2 * p) * p * p;
    if (a > 0) return 16 + a * (l.w - 16);
  }
  return 16;
}

double lanesW(const song::Track& t) {
  if (!lanesShown() || (t.grp && t.grp->fold)) return 0;
  double w = 0;
  for (const auto& l : t.lanes) w += 4 + laneW(t, l);
  return w;
}

double colX(int n) {
  double x = leftEdge();
  if (song::songTrack) x += lanesW(*song::songTrack);
  int count = int(song::tracks.size());
  for (int i = 0; i < n && i < count; i++)
    if (shown(i)) x += colPitch + lanesW(*song::tracks[size_t(i)]);
  return x;
}

const std::vector<laneCol>& laneCols() {
  static std::vector<laneCol> buf;
  buf.clear();
  if (!lanesShown()) return buf;
  double x = leftEdge();
  if (song::Track* m = song::songTrack.get())
    for (auto& l : m->lanes) {
      double w = laneW(*m, l);
      buf.push_back({x, w, &l, m});
      x += w + 4;
    }
  for (size_t i = 0; i < song::tracks.size(); i++) {
    if (!shown(int(i))) continue;
    song::Track& t = *song::tracks[i];
    x += colPitch;
    if (t.grp && t.grp->fold) continue;
    for (auto& l : t.lanes) {
      double w = laneW(t, l);
      buf.push_back({x, w, &l, &t});
      x += w + 4;
    }
  }
  return buf;
}

int colAt(double x) {
  if (x < 32) return -1;
  double c = leftEdge() + (song::songTrack ? lanesW(*song::songTrack) : 0);
  for (size_t i = 0; i < song::tracks.size(); i++) {
    if (!shown(int(i))) continue;
    if (c <= x && x <= c + colW) return int(i);
    c += colPitch + lanesW(*song::tracks[i]);
  }
  return -2;
}

void canvasPt(const ui::El& canvas, const ui::Ev& e, double& x, double& y) {
  if (canvas.ak == 0) {
    x = y = 0;
    return;
  }
  x = (e.X - canvas.ax) / canvas.ak;
  y = (e.Y - canvas.ay) / canvas.ak;
}

hitT hitAt(double x, double y) {
  hitT h;
  h.col = colAt(x);
  h.row = int(std::floor(y / rowH));
  h.cy = y - rowH * h.row;
  h.slot = h.row >= 0 && h.row < song::gridRows && h.cy <= cellH && h.col != -2;
  h.cx = h.col >= 0 ? x - colX(h.col) : x;
  return h;
}

hitT launchHit(const ui::El& canvas, const ui::Ev& e) {
  double x, y;
  canvasPt(canvas, e, x, y);
  return hitAt(x, y);
}

void preview(ui::Ctx& c, const song::Track& t, const song::Clip* k, const std::string& colour,
             double x, double y, double w, double h) {
  if (!k || k->q <= 0) return;
  if (t.audio) {
    if (!k->audio || k->peaks.empty() || !hooks.aPeak) return;
    double s = 60 * k->q / (song::bpm > 0 ? song::bpm : 120);
    for (double r = 0; r < h; r += 2) {
      double at = s * r / h;
      double pk = hooks.aPeak(*k, at);
      if (pk < 0) break;
      c.FillStyle = hooks.aHue ? hooks.aHue(*k, colour, at) : colour;
      double m = std::max(1.0, pk * w);
      c.FillRect(std::floor(x + (w - m) / 2 + 0.5), std::floor(y + r + 0.5), std::floor(m + 0.5), 1);
    }
    return;
  }
  if (k->notes.empty()) return;
  double lo, hi;
  bool drum = t.grid && t.inst && t.inst->notes;
  if (drum) {
    lo = t.inst->notes->lo;
    hi = t.inst->notes->hi;
  } else {
    double mn = 1e9, mx = -1e9;
    for (const auto& n : k->notes) {
      mn = std::min(mn, n.n);
      mx = std::max(mx, n.n);
    }
    lo = std::min(127.0, mn) - 1;
    hi = std::max(0.0, mx) + 1;
    if (hi - lo < 12) {
      double mid = (hi + lo) / 2;
      lo = mid - 6;
      hi = mid + 6;
    }
  }
  const double step = w / (hi - lo + 1), q = k->q, bottom = y + h;
  // One colour for every mark: read it once, not once a mark.
  const ui::rgba col = ui::parseColor(colour);
  marks m(c, col);
  const double drumW = std::max(1.0, floorD(step) - 1);
  // A thumbnail has room for a few thousand marks. A clip of many more notes draws each mark
  // once: an opaque mark drawn again changes no pixel, and the drawing lists (kept for calm
  // frames) held every note's rectangle, hundreds of MB for a clip of a million notes.
  const bool once = col.a >= 1 && k->notes.size() > 4096;
  struct mark {
    double x, y, h;
    bool operator==(const mark& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
  };
  struct markHash {
    size_t operator()(const mark& a) const {
      uint64_t w[3];
      std::memcpy(w, &a, sizeof w);
      return size_t(ui::sigMix(ui::sigMix(w[0], w[1]), w[2]));
    }
  };
  std::unordered_set<mark, markHash> seen;
  for (const auto& n : k->notes) {
    if (n.t < 0 || n.t >= q) continue;
    const double px = floorD(x + step * (n.n - lo) + 0.5);
    const double ty = y + h * n.t / q;
    const double py = floorD(ty + 0.5);
    const double mh = drum ? 1 : std::max(1.0, std::min(bottom - ty, h * n.d / q - 1));
    if (once && !seen.insert(mark{px, py, mh}).second) continue;
    m.add(px, py, drum ? drumW : 2, mh);
  }
  m.end();
}

uint64_t previewKey(uint64_t h, const song::Track& t, const song::Clip* k) {
  h = ui::sigMix(h, uint64_t(reinterpret_cast<uintptr_t>(k)));
  if (!k) return h;
  h = ui::keyNum(h, k->q);
  const bool drum = t.grid && t.inst && t.inst->notes;
  h = ui::sigMix(h, drum ? uint64_t(uint32_t(t.inst->notes->lo)) | uint64_t(uint32_t(t.inst->notes->hi)) << 32 : 1);
  h = ui::sigMix(h, k->notes.size());
  for (const auto& n : k->notes) h = ui::keyNum(ui::keyNum(ui::keyNum(h, n.t), n.n), n.d);
  return h;
}

uint64_t lookKey() {
  uint64_t h = 0x6a09e667f3bcc908ull;
  for (const auto& s : ui::pal) h = ui::keyStr(h, s);
  h = ui::keyStr(h, ui::uiKit.skin);
  return ui::keyNum(h, ui::uiKit.fontSize);
}

bool blink() { return int64_t(std::floor(ui::now() / 250)) % 2 == 0; }

void rectS(ui::Ctx& c, const std::string& colour, double x, double y, double w, double h) {
  // The box outline of radius 2.5 is this path (radius 2 through the pixel centres), and boxes
  // reuse the stroke of an equal one.
  c.box("", colour, x, y, w, h, 2.5);
}

double devColW = 576, devK = 0.64, gridPaneH = 384;

void layout() {
  double bw = hooks.browserW ? hooks.browserW() : 0;
  double b = bw > 0 ? 16 + bw : 0;
  double z = ui::hooks.zoom ? ui::hooks.zoom() : 1;
  if (!(z > 0)) z = 1;
  double W = 0, H = 0;
  if (ui::hooks.winSize) ui::hooks.winSize(W, H);
  devColW = std::floor(std::min(900.0, std::max(360.0, 0.4 * (W / z - b))) + 0.5);
  devK = devColW / 900;
  gridPaneH = std::floor(std::min(0.6 * H / z, std::max(240.0, 600 * devK)) + 0.5);
  song::devScale = devK;
  for (size_t i = 0; i < song::tracks.size(); i++) {
    song::Track& t = *song::tracks[i];
    if (hooks.sizeFrames) hooks.sizeFrames(t);
    if (t.chain) t.chain->Hidden = int(i) != song::selTrack;
  }
  ui::raf([] {
    int s = song::selTrack;
    if (s < 0 || size_t(s) >= song::tracks.size()) return;
    for (auto& d : song::devsOf(*song::tracks[size_t(s)]))
      if (d && d->inst && d->inst->resize) d->inst->resize();
  });
}

song::View curView() { return hooks.view ? hooks.view() : view; }

void setView(song::View name) {
  if (hooks.view) view = hooks.view();
  if (name == song::View::clip) {
    bool has = false;
    if (song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size())
      has = song::slotClip(*song::tracks[size_t(song::selTrack)], song::selSlot) != nullptr;
    if (!has) name = song::View::arr;
  }
  bool changed = name != view;
  if (changed && view != song::View::mix) prevView = view;
  view = name;
  if (hooks.viewSet) hooks.viewSet(name);
  if (!changed) return;
  if (name == song::View::clip && hooks.ceCenter) ui::raf(hooks.ceCenter);
  if (name == song::View::arr && ge.arrScroll) {
    ge.arrScroll->CW = colX(int(song::tracks.size()));
    ge.arrScroll->CH = 2916;
    double sx = ge.gridScroll ? ge.gridScroll->SX : 0;
    ge.arrScroll->SetScroll(sx, ge.arrScroll->SY);
  }
}

}  // namespace views
