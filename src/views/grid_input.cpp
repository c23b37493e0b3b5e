// The clip grid's listeners: header, lanes, footer, cells, scenes, drops and the clip drag.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "base/platform.h"
#include "base/settings.h"
#include "song/channels.h"
#include "song/clipops.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "views/actions.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"

namespace views {

// The one instance behind `ge`, `clipDrag`, `hdrDrag` and the two references below. They name its
// fields, so assigning a fresh record resets what each of them reads. The painters read `clipDrag`
// from it to mark the drop target.
gridState gridSt;

namespace {

std::optional<laneCol>& laneSize = gridSt.laneSize;
std::optional<laneXT>& laneClose = gridSt.laneClose;



// Event positions are window pixels and the ghost is placed in interface pixels, hence the
// division. At zoom 2 a pointer at 200 puts the ghost at 112, 12 px clear of the pointer.
void ghostAt(const ui::Ev& e) {
  ui::ghostX = e.X / zoom() + 12;
  ui::ghostY = e.Y / zoom() + 12;
}

// Runs on a press in a lane strip and on each move of a started clip drag.
void arrTouch() {
  arrManualAt = ui::now();
  if (hooks.arrTouched) hooks.arrTouched();
}

bool primary(const ui::Ev& e) { return e.Button == 0; }

// Accepts a number stored as a double or as an integer. A missing settings store, a missing key or
// a value of another type gives `def`.
double setting(const char* key, double def) {
  if (!base::settings) return def;
  const base::Value* v = base::settings->find(key);
  if (!v) return def;
  if (const double* d = v->num()) return *d;
  if (const int64_t* i = v->integer()) return double(*i);
  return def;
}

// Whether a window point lies on the part of an element that shows, edges included.
bool within(const ui::ElP& e, double X, double Y) {
  if (!e || !e->Shown()) return false;
  // The element's size is scaled by its own factor, then cut to its visible part, so a point over
  // a scrolled-out piece of it does not count.
  ui::Rect v = ui::Rect{e->ax, e->ay, e->R.W * e->ak, e->R.H * e->ak}.cut(e->vis);
  return X >= v.X && X <= v.X + v.W && Y >= v.Y && Y <= v.Y + v.H;
}

void headerDown(ui::Ev& e) {
  if (!primary(e)) return;
  double x, y;
  canvasPt(*ge.head, e, x, y);
  // `yy` is measured from the top of the headers. It is negative only inside the group band, which
  // has no height while no channel has a group.
  double band = bandH(), yy = y - band;
  if (yy < 0) {
    if (hooks.bandDown) hooks.bandDown(e, x);
    return;
  }
  // Lanes are tested before channel columns. The zone reaches 3 px past the right edge, into the
  // gap, to make the edge easier to grab.
  for (const auto& lc : laneCols()) {
    double r = lc.x + lc.w;
    if (x < lc.x || x > r + 3) continue;
    song::Lane& l = *lc.lane;
    if (l.fold) {
      // A press anywhere on a folded lane only unfolds and focuses it; the zones below apply to an
      // open lane.
      l.fold = false;
      if (hooks.focusLane) hooks.focusLane(*lc.t, l);
    } else if (x >= r - 5) {
      // With the right edge r at 300, x from 295 resizes at any height. In the top 24 px, 292 to
      // 295 does nothing, 278 to 292 is the close mark and 256 to 278 folds; the rest resumes the
      // lane.
      laneSize = lc;
      ge.head->SetCapture();
    } else if (x > r - 8 && yy < 24) {
    } else if (x > r - 22 && yy < 24) {
      // The lane is not removed yet: `headerUp` does it if the release is still on the mark. The
      // right edge is kept for that test.
      laneClose = laneXT{lc.t, &l, r};
      ge.head->SetCapture();
    } else if (x > r - 44 && yy < 24) {
      l.fold = true;
    } else {
      l.over = false;
      if (hooks.laneResume) hooks.laneResume(*lc.t, l);
      if (hooks.focusLane) hooks.focusLane(*lc.t, l);
    }
    // Leaves the loop at once, as the list from `laneCols` is valid only until its next call and
    // the hooks above may make one.
    return;
  }
  int c = colAt(x);
  if (c < 0) return;
  // Comes before the selection is cleared, so a shift press can extend the channels already
  // chosen.
  if (e.Shift) {
    if (hooks.shiftSelect) hooks.shiftSelect(c);
    return;
  }
  song::chanSel.clear();
  song::pickTrack(c);
  // Starts as a tap on one channel; `headerMove` turns it into a drag. `a` and `b` are the first
  // and last channel it carries.
  hdrDragT d{c, c, c, x, x, false};
  if (song::foldLead(c)) {
    auto g = song::tracks[size_t(c)]->grp;
    // A folded group travels whole: the run of following channels with the same group is added.
    // With channels 2, 3 and 4 in one group and the press on 2, the drag covers 2 to 4.
    int b = c;
    while (size_t(b + 1) < song::tracks.size() && song::tracks[size_t(b + 1)]->grp == g) b++;
    d.b = b;
  }
  hdrDrag = d;
  ge.head->SetCapture();
}

void headerMove(ui::Ev& e) {
  double x, y;
  canvasPt(*ge.head, e, x, y);
  if (laneSize) {
    // The width follows the pointer from the lane's left edge, limited to 56..480 and rounded to a
    // whole pixel. An edge at 200 and a pointer at 330.4 give 130.
    laneSize->lane->w = std::floor(ui::clampF(x - laneSize->x, 56, 480) + 0.5);
    return;
  }
  // A true result means the band hook used the move, so neither a header drag nor the cursor is
  // handled.
  if (hooks.bandScrubMove && hooks.bandScrubMove(x)) return;
  if (hdrDrag) {
    hdrDrag->x = x;
    // Up to 6 px of travel still counts as a tap. Once `on` is set it stays set, so coming back to
    // the start does not turn the drag into a tap again.
    if (!hdrDrag->on && std::fabs(x - hdrDrag->x0) > 6) {
      hdrDrag->on = true;
      ui::ghostOn = true;
      ui::ghostText = hooks.hdrDragName ? hooks.hdrDragName(hdrDrag->a, hdrDrag->b)
                                        : song::tracks[size_t(hdrDrag->a)]->name;
    }
    if (hdrDrag->on) {
      ghostAt(e);
      ge.head->Cursor = "move";
    }
    return;
  }
  ge.head->Cursor = "";
  for (const auto& lc : laneCols()) {
    double r = lc.x + lc.w;
    // The same edge zone as in `headerDown`, so the cursor shows where a press would resize.
    if (!lc.lane->fold && r - 5 <= x && x <= r + 3) {
      ge.head->Cursor = "ew-resize";
      break;
    }
  }
}

void headerUp(ui::Ev& e) {
  double x, y;
  canvasPt(*ge.head, e, x, y);
  laneSize.reset();
  if (hooks.bandScrubEnd) hooks.bandScrubEnd();
  if (laneClose) {
    // Copied and cleared first, so the close press is over whether or not the release hits the
    // mark.
    laneXT lx = *laneClose;
    laneClose.reset();
    double yy = y - bandH();
    // The release must fall within the mark's own area; sliding off it before letting go keeps the
    // lane.
    if (lx.rx - 22 < x && x <= lx.rx - 8 && yy >= 0 && yy < 24) {
      auto& ls = lx.t->lanes;
      // The lane is searched by address, so nothing is erased if it is not in the list.
      // `laneForget` runs before the erase, while the reference it receives still names this lane.
      for (size_t i = 0; i < ls.size(); i++)
        if (&ls[i] == lx.l) {
          if (hooks.laneForget) hooks.laneForget(*lx.t, ls[i]);
          ls.erase(ls.begin() + long(i));
          base::changeMark = true;
          break;
        }
    }
  }
  if (hdrDrag) {
    // The record is copied and cleared before the hooks run, so they are called with no header
    // drag in progress. `on` then decides between a drop and a tap.
    hdrDragT d = *hdrDrag;
    hdrDrag.reset();
    ui::ghostOn = false;
    ge.head->Cursor = "";
    if (d.on && hooks.hdrDrop)
      hooks.hdrDrop(d.a, d.b, d.x);
    else if (!d.on && hooks.hdrTap)
      hooks.hdrTap(d.a, d.b);
  }
}

// Ends the gestures without closing a lane or dropping a channel. A width already changed by a
// resize stays, as `headerMove` writes it straight to the lane.
void headerCancel() {
  laneClose.reset();
  laneSize.reset();
  if (hooks.bandScrubEnd) hooks.bandScrubEnd();
  hdrDrag.reset();
  ui::ghostOn = false;
}

void headerMenu(ui::Ev& e) {
  e.Prevent();
  double x, y;
  canvasPt(*ge.head, e, x, y);
  if (y < bandH()) {
    int b = hooks.bandAt ? hooks.bandAt(x) : -1;
    if (b >= 0 && hooks.groupMenu) hooks.groupMenu(b, e.X, e.Y);
    return;
  }
  int c = colAt(x);
  if (c < 0) return;
  song::pickTrack(c);
  if (song::foldLead(c)) {
    if (hooks.groupMenu) hooks.groupMenu(c, e.X, e.Y);
  } else if (onHeadName(c, x - colX(c), y)) {
    startRename(c);
  } else if (hooks.channelMenu) {
    hooks.channelMenu(c, e.X, e.Y);
  }
}

void footerDown(ui::Ev& e) {
  if (!primary(e)) return;
  double x, y;
  canvasPt(*ge.foot, e, x, y);
  int c = colAt(x);
  // Column -1 is the left column, whose button stops every channel.
  if (c == -1) {
    for (auto& t : song::tracks) song::stopTrack(*t);
    return;
  }
  if (c < 0) return;
  if (song::foldLead(c)) {
    if (hooks.grpFootDown) hooks.grpFootDown(c, x);
    return;
  }
  song::Track& t = *song::tracks[size_t(c)];
  double x0 = colX(c);
  if (x < x0 + 56) {
    song::stopTrack(t);
    return;
  }
  // Measured from the column's left edge, 0 to 56 stops, 64 to 90 mutes and 94 onward solos. The
  // gaps between them do nothing and return before the gains are updated.
  if (x >= x0 + 64 && x < x0 + 90) {
    t.mute = !t.mute;
    // Turning on mute or solo switches the other off; turning one off leaves the other as it is.
    if (t.mute) t.solo = false;
  } else if (x >= x0 + 94) {
    t.solo = !t.solo;
    if (t.solo) t.mute = false;
  } else {
    return;
  }
  song::updateGains();
}

void gridDown(ui::Ev& e) {
  if (!primary(e)) return;
  hitT h = launchHit(*ge.grid, e);
  double x, y;
  canvasPt(*ge.grid, e, x, y);
  for (const auto& lc : laneCols()) {
    if (x < lc.x || x > lc.x + lc.w) continue;
    // `v` repeats the strip height `drawLaunch` paints, which is the smaller of the visible height
    // and the rows' height. The two must agree, or a press would point at another bar than the one
    // seen.
    double sh = ge.gridScroll ? ge.gridScroll->R.H : rowH * song::gridRows;
    double v = std::min(sh, rowH * song::gridRows);
    double sy = ge.gridScroll ? ge.gridScroll->SY : 0;
    // A strip no taller than its margin has no bars to point at.
    double t = v > 4 ? ui::clampF((y - sy) / (v - 4) * 104, 0, 103) : 0;
    if (hooks.focusLane) hooks.focusLane(*lc.t, *lc.lane);
    setView(song::View::arr);
    arrTouch();
    // Bars are 28 px rows below a 4 px margin, so bar 52 lies at 1460. A third of the pane's
    // height is subtracted to leave some bars visible above it.
    if (ge.arrScroll)
      ge.arrScroll->ScrollTo(true, ge.arrScroll->SX, std::max(0.0, 4 + 28 * t - ge.arrScroll->R.H / 3));
    return;
  }
  if (!h.slot) return;
  // A slot hit with a negative column is the scene column at the left of the grid.
  if (h.col < 0) {
    song::launchScene(h.row);
    return;
  }
  int c = h.col, r = h.row;
  if (song::foldLead(c)) {
    if (h.cx < 20 && h.cy < 22 && hooks.grpRow && hooks.grpRow(c, r) && hooks.grpLaunchRow)
      hooks.grpLaunchRow(c, r);
    return;
  }
  song::Track& t = *song::tracks[size_t(c)];
  if (!song::slotClip(t, r)) {
    song::selectSlot(c, r);
    return;
  }
  // The 20 by 22 px corner around the painted launch mark toggles the clip. It returns before the
  // selection and the drag, so launching changes neither.
  if (h.cx < 20 && h.cy < 22) {
    if (t.launched && t.launched->slot == r)
      song::stopTrack(t);
    else
      song::launch(c, r);
    return;
  }
  song::selectSlot(c, r);
  setView(song::View::arr);
  // The press position is kept in window pixels, since the drag may leave the canvas. `on` stays
  // false until `gridMove` sees enough travel.
  dragT d;
  d.ti = c;
  d.slot = r;
  d.x0 = e.X;
  d.y0 = e.Y;
  clipDrag = d;
  ge.grid->SetCapture();
}

// The clip editor on the clip just selected. Opened from another view it centres itself; already
// open it shows the new clip at the last one's scroll, so it centres here (around its notes, or
// c4 for an empty clip).
void openClip() {
  // Read before `setView`, which would make the answer true in either case. The centring then
  // waits for the next frame.
  bool already = hooks.view && hooks.view() == song::View::clip;
  setView(song::View::clip);
  if (already && hooks.ceCenter) ui::raf(hooks.ceCenter);
}

void gridDbl(ui::Ev& e) {
  hitT h = launchHit(*ge.grid, e);
  if (h.col < 0 || !h.slot) return;
  int c = h.col, r = h.row;
  if (song::foldLead(c)) {
    if (hooks.grpUnfold) hooks.grpUnfold(c, r);
    // Focusing waits for the next frame, after the hook has unfolded the group.
    ui::raf([c] { song::focusChannel(c); });
    return;
  }
  song::Track& t = *song::tracks[size_t(c)];
  if (song::slotClip(t, r)) {
    // A clip opens in the clip editor.
    song::selectSlot(c, r);
    openClip();
    return;
  }
  if (t.audio) {
    // The file goes to the channel the press was on, wherever it has moved meanwhile, and
    // nowhere when it was deleted while the dialog was open.
    std::weak_ptr<song::Track> on = song::tracks[size_t(c)];
    base::openFileDialog("audio", [on, r](std::string name, std::string bytes) {
      auto tp = on.lock();
      int i = tp ? song::indexOf(tp.get()) : -1;
      if (i >= 0 && hooks.loadAudio) hooks.loadAudio(std::move(name), std::move(bytes), i, r);
    });
    return;
  }
  // A new clip needs an instrument, and a channel that is frozen or being frozen takes none.
  if (!t.inst || t.frozen || t.freezing) return;
  // The slot list can be shorter than the grid; new entries are empty pointers.
  if (size_t(r) >= t.slots.size()) t.slots.resize(size_t(r) + 1);
  auto k = std::make_shared<song::Clip>();
  k->name = "clip " + std::to_string(r + 1);
  // Starting from 4.0 keeps the division in floating point: 7/8 gives 3.5 per bar, and two bars
  // give 7. Without the setting the clip is one bar long.
  k->q = 4.0 * song::songNum / song::songDen * setting("clipBars", 1);
  // The tuning every other reader of the setting takes (below 5 means 12).
  const int edo = song::edoSetting();
  // A clip stores a tuning of its own only when it differs from 12 and the channel has no grid.
  if (edo != 12 && !t.grid) k->edo = edo;
  t.slots[size_t(r)] = k;
  base::changeMark = true;
  song::selectSlot(c, r);
  openClip();
}

void gridMenu(ui::Ev& e) {
  e.Prevent();
  hitT h = launchHit(*ge.grid, e);
  if (h.col < 0) return;
  int c = h.col, r = h.row;
  if (song::foldLead(c)) {
    if (hooks.groupMenu) hooks.groupMenu(c, e.X, e.Y);
    return;
  }
  if (!h.slot) return;
  if (song::slotClip(*song::tracks[size_t(c)], r)) {
    arrCtx = {};
    clipMenu(c, r, e.X, e.Y);
    return;
  }
  song::selectSlot(c, r);
  if (hooks.openMenu) hooks.openMenu(slotItems(nullptr), [](const std::string&) {}, e.X, e.Y);
}

void gridDrop(ui::Ev& e) {
  e.Prevent();
  hitT h = launchHit(*ge.grid, e);
  if (h.col < 0 || song::foldLead(h.col) || !h.slot) return;
  if (!e.Drops.empty() && hooks.loadAudios) hooks.loadAudios(e.Drops, h.col, h.row);
}

void gridMove(ui::Ev& e) {
  if (!clipDrag || !ge.grid->HasCapture()) return;
  dragT& d = *clipDrag;
  song::Track* src = trackAt(d.ti);
  // The clip is looked up again on each move, so a clip that has left its slot in the meantime
  // stops the updates.
  song::ClipP k = src ? song::slotClip(*src, d.slot) : nullptr;
  if (!k) return;
  if (!d.on) {
    double dx = e.X - d.x0, dy = e.Y - d.y0;
    // The drag starts beyond 4 px of straight distance: 3 across and 4 down make 5 and start it,
    // while a slightly shaky click does not.
    if (std::sqrt(dx * dx + dy * dy) <= 4) return;
    d.on = true;
    setView(song::View::arr);
    ui::ghostOn = true;
    int m = song::clipBars(*k);
    // The label is built once, at the start, such as "verse  4 bars"; the copy or move suffix is
    // added on each move.
    d.ghost = k->name + "  " + std::to_string(m) + " " + (m == 1 ? "bar" : "bars");
  }
  arrTouch();
  ghostAt(e);
  d.alt = e.Shift;
  // Both targets are worked out afresh on each move, so leaving a slot or the arrangement drops
  // the earlier one.
  d.toTi = -1;
  // Captured moves also arrive from outside the pane, and the canvas is longer than what shows, so
  // the visible scroller is tested before the cell.
  if (within(ge.gridScroll, e.X, e.Y)) {
    hitT h = launchHit(*ge.grid, e);
    // The clip's own slot and a folded group's column are no targets.
    if (h.slot && h.col >= 0 && !song::foldLead(h.col) && !(h.col == d.ti && h.row == d.slot)) {
      d.toTi = h.col;
      d.toSl = h.row;
    }
  }
  ui::ghostText = d.ghost;
  if (d.toTi >= 0) ui::ghostText += d.alt ? "  copy" : "  move";
  d.row = -1;
  if (d.toTi < 0 && within(ge.arrScroll, e.X, e.Y) && ge.arrC) {
    double x, y;
    canvasPt(*ge.arrC, e, x, y);
    // A point 100 px down gives 96 / 28, row 3. Points in the top margin or past the end are held
    // to the first and last bar.
    d.row = std::clamp(int(std::floor((y - 4) / 28)), 0, song::Bars - 1);
  }
}

void sceneDown(ui::Ev& e) {
  if (!primary(e)) return;
  double x, y;
  canvasPt(*ge.scene, e, x, y);
  // Rounding down keeps a point above the canvas negative, so it fails the range test instead of
  // becoming row 0.
  int r = int(std::floor(y / rowH));
  if (r >= 0 && r < song::gridRows) song::launchScene(r);
}

}  // namespace

// Already true from the press, before the pointer has moved far enough to start the drag.
bool dragging() { return clipDrag.has_value(); }

void endDrag(bool commit) {
  if (!clipDrag) return;
  // The gesture is cleared before the song changes, so `dragging` is false by the time the move or
  // placement runs.
  dragT d = *clipDrag;
  clipDrag.reset();
  ui::ghostOn = false;
  // A press without enough travel ends here; the selection made by `gridDown` is all it does.
  if (!d.on || !commit) return;
  if (d.toTi >= 0) {
    song::slotMove(d.ti, d.slot, d.toTi, d.toSl, d.alt);
    return;
  }
  if (d.row >= 0) {
    song::PlacementP p = song::place(d.ti, d.slot, d.row);
    // When nothing could be placed, the placement selection is emptied and no change is marked.
    song::selPlace = p ? song::selPlaceT{d.ti, p} : song::selPlaceT{};
    if (p) base::changeMark = true;
  }
}

bool onHeadName(int i, double x, double y) {
  song::Track* t = trackAt(i);
  if (!t) return false;
  double yy = y - bandH();
  // The name's width is estimated at 7 px per byte plus 8, and at least 40: ten bytes reach to 78.
  // `x` counts from the column's edge, `y` from the canvas top.
  return yy >= 4 && yy <= 24 && x >= 4 && x <= std::max(40.0, 8 + 7.0 * double(t->name.size()));
}

void startRename(int i) {
  song::Track* t = trackAt(i);
  if (!t || !ge.head) return;
  ui::renameTrack = i;
  double z = zoom();
  // The canvas position is divided by the zoom to match `colX`, which is in the canvas's own
  // pixels.
  ui::showRename(t->name, nullptr, colX(i) + ge.head->ax / z + 4, bandH() + ge.head->ay / z + 5, 112);
}

void bindGrid() {
  if (!ge.head || !ge.grid || !ge.foot) return;
  if (hooks.gBind) {
    hooks.gBind(*ge.grid);
    hooks.gBind(*ge.foot);
  }
  if (ge.timing) {
    ge.timing->TitleFn = [] {
      std::string l = timingLong(song::launchQ);
      return "launch timing: " + (l.empty() ? std::string("1 bar") : l);
    };
    ge.timing->Listen("pointerdown", [](ui::Ev& e) {
      if (!hooks.openMenu) return;
      MRows rows;
      MItem h;
      h.label = "launch timing";
      h.header = true;
      rows.push_back(h);
      for (const char* v : {"off", "16", "4", "2", "1b", "2b", "4b"}) {
        MItem it;
        it.label = timingLong(v);
        it.act = v;
        if (song::launchQ == v) it.right = "on";
        rows.push_back(it);
      }
      hooks.openMenu(rows, [](const std::string& a) {
        // The heading row has no action, so an empty one leaves the timing unchanged.
        if (!a.empty()) song::launchQ = a;
      }, e.X, e.Y);
    });
  }
  ge.head->Listen("pointerdown", headerDown);
  ge.head->Listen("dblclick", [](ui::Ev& e) {
    double x, y;
    canvasPt(*ge.head, e, x, y);
    if (y < bandH() && hooks.bandDbl) hooks.bandDbl(x);
  });
  ge.head->Listen("pointermove", headerMove);
  ge.head->Listen("pointerup", headerUp);
  ge.head->Listen("pointercancel", [](ui::Ev&) { headerCancel(); });
  ge.head->Listen("contextmenu", headerMenu);
  ge.foot->Listen("pointerdown", footerDown);
  ge.grid->Listen("pointerdown", gridDown);
  ge.grid->Listen("dblclick", gridDbl);
  ge.grid->Listen("contextmenu", gridMenu);
  ge.grid->Listen("dragover", [](ui::Ev& e) { e.Prevent(); });
  ge.grid->Listen("drop", gridDrop);
  ge.grid->Listen("pointermove", gridMove);
  ge.grid->Listen("pointerup", [](ui::Ev& e) {
    // Shift is read again at the release, so pressing or letting go of it after the last move
    // still decides between copy and move.
    if (clipDrag) clipDrag->alt = e.Shift;
    endDrag(true);
  });
  ge.grid->Listen("pointercancel", [](ui::Ev&) { endDrag(false); });
  if (ge.scene) ge.scene->Listen("pointerdown", sceneDown);
  if (ge.stopC)
    ge.stopC->Listen("pointerdown", [](ui::Ev& e) {
      if (!primary(e)) return;
      for (auto& t : song::tracks) song::stopTrack(*t);
    });
}

}  // namespace views
