// Page placement: every container's rectangle for the window size, zoom, browser, device column,
// selection and view. It runs on every painted frame, so it allocates nothing.
#include <algorithm>
#include <cmath>

#include "base/toast.h"
#include "devices/devices.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/notice.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/song.h"
#include "ui/kit.h"

namespace shell {


namespace {

constexpr double margin = 16, barH = 40, bodyTop = 72;

void keepInRange(ui::El& e) {
  e.SX = std::min(e.SX, std::max(0.0, e.CW - e.R.W));
  e.SY = std::min(e.SY, std::max(0.0, e.CH - e.R.H));
  e.SX = std::max(0.0, e.SX);
  e.SY = std::max(0.0, e.SY);
}

void placeColumn(song::Track& t, double B) {
  t.chain->R = {0, 0, devW, B};
  double scale = song::devScale;
  double D = scale * 150 + 72;
  if (t.upper) t.upper->R = {0, 0, devW, B - D};
  if (t.dock) t.dock->R = {0, B - D, devW, D};
  if (t.frzEl) {
    t.frzEl->R = {0, 0, devW, B - D + 56};
    t.frzEl->Hidden = !(t.frozen || t.freezing);
  }
  if (t.instDev && t.instDev->fit && scale > 0 && t.upper) {
    double h = t.instDev->fit(t.upper->R.H / scale);
    t.instDev->h = h;
    if (t.instDev->fr) t.instDev->fr->R.H = h * scale;
  }
  if (t.upper) {
    double y = 0;
    bool first = true;
    for (auto& k : t.upper->Kids) {
      if (!first) y += 16;
      first = false;
      k->R.X = 0;
      k->R.Y = y;
      y += k->R.H;
    }
    t.upper->CW = devW;
    t.upper->CH = y;
    t.upper->SY = std::min(t.upper->SY, std::max(0.0, y - t.upper->R.H));
  }
  if (t.masterDev && t.masterDev->fr) {
    t.masterDev->fr->R.X = 0;
    t.masterDev->fr->R.Y = 72;
  }
  for (auto& d : song::devsOf(t))
    if (d && d->inst && d->inst->layout) d->inst->layout();
}

bool anyGroup() {
  for (auto& t : song::tracks)
    if (t->grp) return true;
  return false;
}

// Moves the group's items that end past `end` (header pixels) onto rows `pitch` apart under the
// first, each starting at `from`; returns how much taller the group became (a multiple of `pitch`).
// A group inside (an audio clip's tools) too wide for what is left of a row starts a row and
// wraps its own items the same way.
double wrapTools(ui::Seg& g, double from, double end, double pitch) {
  const double x0 = g.R.X;
  double x = from - x0, first = 0, right = 0;
  int rows = 0;  // rows under the first
  bool fresh = false;
  auto newRow = [&] {
    rows++;
    x = from - x0;
    fresh = true;
  };
  for (auto& it : g.Items) {
    ui::El& e = it->el();
    if (e.Hidden) continue;
    if (rows == 0 && x0 + e.R.X + e.R.W <= end) {
      first = e.R.X + e.R.W;
      continue;
    }
    // A control that does not fit where its row goes on starts the next row; one wider than a
    // row stays on a row of its own.
    const bool fits = x0 + x + (fresh ? 0 : g.Gap) + e.R.W <= end;
    auto* inner = dynamic_cast<ui::Seg*>(it.get());
    if (rows == 0 || (!fresh && !fits)) newRow();
    if (!fresh) x += g.Gap;
    fresh = false;
    e.R.X = x;
    e.R.Y += pitch * rows;
    if (inner && x0 + x + e.R.W > end) {
      // Its items from its left edge, which starts this row.
      const int top = rows;
      double ix = 0, iright = 0;
      bool ifresh = true;
      for (auto& k : inner->Items) {
        ui::El& f = k->el();
        if (f.Hidden) continue;
        if (!ifresh && x0 + x + ix + inner->Gap + f.R.W > end) {
          rows++;
          ix = 0;
          ifresh = true;
        }
        if (!ifresh) ix += inner->Gap;
        ifresh = false;
        f.R.X = ix;
        f.R.Y += pitch * (rows - top);
        ix += f.R.W;
        iright = std::max(iright, ix);
      }
      inner->R.W = iright;
      inner->R.H += pitch * (rows - top);
      x += ix;
    } else {
      x += e.R.W;
    }
    right = std::max(right, x);
  }
  if (rows == 0) return 0;
  g.R.W = std::max(first, right);
  g.R.H += pitch * rows;
  return pitch * rows;
}

// The right end of the header's controls, the wrapped toolbar's rows included.
double headRight() {
  double r = 0;
  for (auto& it : pg.headItems) {
    const ui::El& e = it->el();
    if (e.Hidden) continue;
    r = std::max(r, e.R.X + e.R.W);
    if (&e == pg.clipTools.get())
      for (auto& k : pg.clipTools->Items)
        if (!k->el().Hidden) r = std::max(r, e.R.X + k->el().R.X + k->el().R.W);
  }
  return r;
}

}  // namespace

void placeNoticeBox() {
  const std::string& t = base::noticeText;
  const bool cut = pg.midiTxt && !pg.midiTxt->Hidden && !t.empty() && pg.midiTxt->W > 0 &&
                   ui::textW(t, monoFont) > pg.midiTxt->W;
  if (!cut || !ui::ui.top) {
    if (pg.noticeBox) pg.noticeBox->Hidden = true;
    return;
  }
  if (!pg.noticeBox) {
    pg.noticeBox = ui::newEl("noticebox");
    pg.noticeBox->None = true;
    pg.noticeBox->Paint = [](ui::Ctx& c, ui::El& e) { c.box(ui::pal[7], ui::pal[5], 0, 0, e.R.W, e.R.H, 2); };
  }
  // Under the dialogs and menus of the overlay root, over the page.
  ui::El& top = *ui::ui.top;
  if (pg.noticeBox->Parent != &top) {
    std::vector<ui::ElP> kids = top.Kids;
    auto at = std::find(kids.begin(), kids.end(), screens::modalBack);
    kids.insert(at, pg.noticeBox);
    top.SetKids(kids);
  }
  ui::El& box = *pg.noticeBox;
  box.Hidden = false;
  const double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  const double W = winW / z;
  constexpr double padX = 9, padY = 5, lineH = 15.4;
  const double wrap = std::max(120.0, std::min(440.0, W - 2 * margin - 2 * padX));
  if (t != pg.noticeOf || wrap != pg.noticeWrap) {
    pg.noticeOf = t;
    pg.noticeWrap = wrap;
    std::vector<ui::ElP> lines;
    for (const std::string& l : wrapText(t, monoFont, wrap)) {
      ui::TxtP x = ui::span(nullptr, l, monoFont, [] { return ui::pal[6]; });
      x->None = true;
      lines.push_back(x);
    }
    box.SetKids(lines);
  }
  double w = 0;
  for (auto& k : box.Kids) w = std::max(w, ui::textW(static_cast<ui::Txt&>(*k).S, monoFont));
  const double bw = w + 2 * padX, bh = 2 * padY + lineH * double(box.Kids.size());
  const double x = std::clamp(margin + pg.midiTxt->R.X - padX, margin, std::max(margin, W - margin - bw));
  box.R = {x, margin + barH + 4, bw, bh};
  for (size_t i = 0; i < box.Kids.size(); i++) box.Kids[i]->R = {padX, padY + lineH * double(i), w, lineH};
}

void placeAll() {
  double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  double W = winW / z, H = winH / z;
  pg.app->R = {0, 0, W, H};
  double T = W - 2 * margin;
  pg.transport->R = {margin, margin, T, barH};
  if (hooks.metroOn) pg.metroBtn->On = hooks.metroOn();
  fitTransport(T - 18);
  ui::flexRow(pg.transportItems, 9, 1, T - 18, 38, 16);
  placeNoticeBox();
  for (auto* b : {pg.meterBox.get(), pg.outBox.get()}) {
    if (!b->E->Kids.empty()) b->E->Kids[0]->R = {0, 0, b->E->R.W, b->E->R.H};
  }

  double B = std::max(0.0, H - bodyTop - margin);
  double bw = hooks.browserW ? hooks.browserW() : 0;
  double R = bw > 0 ? bw + margin : 0;
  if (hooks.placeBrowser) hooks.placeBrowser(margin, bodyTop, B);
  pg.devs->R = {R + margin, bodyTop, devW, B};
  double X = R + margin + devW + margin;
  double P = std::max(0.0, T - R - devW - margin);
  bool mix = curView() == song::View::mix;
  pg.gridPane->Hidden = mix;
  double G = hooks.vidDockCut ? hooks.vidDockCut(X, P, mix ? B : gridH) : P;
  if (hooks.vidPlace) hooks.vidPlace(W, H);
  double gh = std::min(gridH, B);
  pg.gridPane->R = {X, bodyTop, G, gh};
  if (mix)
    pg.lowerPane->R = {X, bodyTop, G, B};
  else
    pg.lowerPane->R = {X, bodyTop + gh + margin, P, std::max(0.0, B - gh - margin)};

  for (size_t i = 0; i < song::tracks.size(); i++) {
    song::Track& t = *song::tracks[i];
    if (!t.chain) continue;
    bool sel = int(i) == song::selTrack;
    t.chain->Hidden = !sel;
    if (sel) placeColumn(t, B);
  }

  double g = anyGroup() ? 22 : 0;
  double gw = std::max(0.0, G - 18);
  pg.gridHead->R = {9, 9, gw, 52 + g};
  pg.gridScroll->R = {9, 61 + g, gw, std::max(0.0, gh - 98 - g)};
  pg.gridFoot->R = {9, std::max(0.0, gh - 37), gw, 32};
  pg.gridHead->SX = pg.gridFoot->SX = pg.gridScroll->SX;
  for (ui::ElP* c : {pg.headC, pg.scrollC, pg.footC}) {
    c[1]->R.X = pg.gridScroll->SX;
    c[1]->R.Y = 0;
  }

  double L = pg.lowerPane->R.W, M = pg.lowerPane->R.H;
  song::View v = curView();
  pg.paneHead->R = {1, 1, std::max(0.0, L - 2), 40};
  pg.arrTools->Hidden = v != song::View::arr;
  pg.clipTools->Hidden = v != song::View::clip;
  if (v == song::View::clip) clipToolStates();
  // A narrow pane (the browser open beside the device column) drops the title before the toolbar
  // runs past its edge: the buttons stay reachable, the title only repeats the loop or the clip.
  double headW = std::max(0.0, L - 2 - 32);
  pg.paneTitle->Hidden = false;
  if (ui::rowMeasure(pg.headItems, {}, 8).w > headW) pg.paneTitle->Hidden = true;
  ui::flexRow(pg.headItems, 16, 0, headW, 39, 8);
  // The clip toolbar goes on over a second row, from the header's left edge, when its first row
  // runs out of room: its last controls would be cut off by the pane, reached only by scrolling
  // the header. Still too wide (a narrow window, an audio clip's long toolbar): the header scrolls
  // sideways under the wheel to reach them.
  double more = pg.clipTools->Hidden ? 0 : wrapTools(*pg.clipTools, 16, 16 + headW, 40);
  pg.paneHead->R.H = 40 + more;
  pg.paneHead->CW = std::max(pg.paneHead->R.W, headRight() + 16);
  keepInRange(*pg.paneHead);
  bool strip = false;
  if (v == song::View::clip && song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size()) {
    song::Track& t = *song::tracks[size_t(song::selTrack)];
    strip = song::slotClip(t, song::selSlot) && !t.audio && curCeView() != "tracker";
  }
  pg.laneStrip->Hidden = !strip;
  double S = strip ? 97 : 0;
  pg.lowerScroll->R = {9, 49 + more, std::max(0.0, L - 18), std::max(0.0, M - 58 - S - more)};
  pg.laneStrip->R = {1, std::max(0.0, M - 1 - S), std::max(0.0, L - 2), S};
  // The lane's canvas starts where the notes' scroller does: both draw on one time axis, and an
  // offset would put each velocity stem beside its note.
  pg.stripC->R.X = pg.lowerScroll->R.X - pg.laneStrip->R.X;
  pg.stripC->R.Y = 1;
  pg.lowerC[1]->Hidden = v != song::View::arr;
  pg.lowerC[1]->R.X = pg.lowerScroll->SX;
  pg.lowerC[1]->R.Y = 0;

  keepInRange(*pg.gridScroll);
  keepInRange(*pg.lowerScroll);
  for (auto& b : pg.bars) b->upd();
  if (hooks.mixPlace) hooks.mixPlace();
  if (hooks.tourPlace) hooks.tourPlace();
  screens::placeModal(W, H);
  ui::ui.layoutDone();
}

}  // namespace shell
