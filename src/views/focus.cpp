// The scroll requests of the song: a channel's column into the grid's view (its strip into the
// mixer's), a new lane into the grid's, and the rack's scroll listener and shadows.
#include <algorithm>
#include <cmath>

#include "devices/keys.h"
#include "devices/rack.h"
#include "song/arrange.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"
#include "views/keys.h"

namespace views {

// The column moves into view near the middle, on a whole column step; a column already in view
// stays where it is. It waits a frame more than asked: the grid's scroll range takes a new column
// in at the placement of the frame that first paints it.
void focusChannel(int i) {
  ui::raf([i] {
    ui::raf([i] {
      // In the mixer the channel's strip is what the user sees. Mended: a channel added there
      // stayed out of sight to the right.
      if (curView() == song::View::mix && hooks.mixReveal) hooks.mixReveal(i);
      ui::El* sc = ge.gridScroll.get();
      if (!sc || !trackAt(i)) return;
      const double x = colX(i) - 36, w = sc->R.W - 36, s = sc->SX;
      if (!(x < s || s + w < x + colW)) return;
      const double to = std::max(0.0, x - colPitch * std::floor((w - colW) * 0.5 / colPitch));
      sc->ScrollTo(true, to, sc->SY);
    });
  });
}

// The lane's column, with its channel's column when both fit, moves just into view; the arranger
// follows the grid's scroll. It waits as a new channel does, for the frame that paints the lane.
void revealLane(const song::Track& t, const song::Lane& l) {
  const song::Track* tp = &t;
  const int d = l.d;
  const std::string k = l.k;
  ui::raf([tp, d, k] {
    ui::raf([tp, d, k] {
      ui::El* sc = ge.gridScroll.get();
      if (!sc) return;
      for (const laneCol& lc : laneCols()) {
        if (lc.t != tp || lc.lane->d != d || lc.lane->k != k) continue;
        double a = lc.x;
        for (size_t i = 0; i < song::tracks.size(); i++)
          if (song::tracks[i].get() == tp) a = std::min(a, colX(int(i)));
        const double b = lc.x + lc.w, W = sc->R.W, s = sc->SX;
        // The row numbers cover the view's first 36 pixels.
        if (b - a > W - 36) a = b - (W - 36);
        double to = s;
        if (a - 36 < s)
          to = a - 36;
        else if (b > s + W)
          to = b - W;
        if (to != s) sc->ScrollTo(true, std::max(0.0, to), sc->SY);
        return;
      }
    });
  });
}

// A scroll of the rack by any means drops a pending press-and-hold; the shadows show there is more
// above or below.
void rackShade(song::Track& t) {
  if (!t.upper) return;
  t.upper->Listen("scroll", [](ui::Ev&) { devices::armClear(); });
  t.upper->Over = [](ui::Ctx& c, ui::El& e) { c.scrollShade(e); };
}

namespace {

devices::Device* laneDevice(song::Track& t, const song::Lane& l) {
  if (l.d < 0) return nullptr;
  const auto& ds = song::devsOf(t);
  return size_t(l.d) < ds.size() ? ds[size_t(l.d)].get() : nullptr;
}

}  // namespace

int laneIdx(song::Track& t, song::Lane& l) {
  devices::Device* d = laneDevice(t, l);
  if (!d) return 0;
  devices::autoKeys(*d);
  auto it = d->ps.find(l.k);
  return it == d->ps.end() ? 0 : it->second.i;
}

std::string laneKeyName(song::Track& t, song::Lane& l) {
  devices::Device* d = laneDevice(t, l);
  return d ? devices::keyName(*d, l.k) : l.k;
}

song::hdrDragT groupDrag(int a, int b, double x) {
  const auto& d = song::hdrDrag;
  if (d && d->band && d->a == a && d->b == b) {
    song::hdrDragT r = *d;
    r.x = x;
    return r;
  }
  return song::hdrDragT{a, a, b, x, x, false, false};
}

// Where an active header drag drops: an outline on each run of the group it joins, else a bar
// before the column it lands at.
void hdrDragDraw(ui::Ctx& c) {
  if (!hdrDrag || !hdrDrag->on) return;
  auto [to, g] = song::dropFor(groupDrag(hdrDrag->a, hdrDrag->b, hdrDrag->x));
  const auto& ts = song::tracks;
  if (g) {
    for (size_t i = 0; i < ts.size(); i++)
      if (ts[i]->grp == g && (i == 0 || ts[i - 1]->grp != g)) rectS(c, ui::cWhite(), colX(int(i)), 0, colW, 48);
    return;
  }
  c.FillStyle = ui::cWhite();
  c.FillRect(colX(to) - 3, 0, 2, 48);
}

void install() {
  song::hooks.focusChannel = focusChannel;
  song::hooks.rackShade = rackShade;
  hooks.qLabel = song::qLabel;
  hooks.splitPlace = [](int i, song::PlacementP p, double q) { song::splitPlace(i, p, q); };
  song::hooks.gridHeadAt = []() -> std::pair<double, double> {
    if (!ge.head) return {0, 0};
    const double z = zoom();
    return {ge.head->ax / z, ge.head->ay / z};
  };
  song::hooks.dawKeyDown = dawKeyDown;
  song::hooks.dawKeyUp = dawKeyUp;
}

}  // namespace views
