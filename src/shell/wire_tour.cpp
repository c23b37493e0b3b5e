// The guided tour: the parts it frames on the page, the grid, the arranger and the clip editor,
// its steps' choice of channel and clip, and the views it switches.
#include "shell/wire_parts.h"

namespace shell {

void wireTour() {
  hooks.tourPlace = screens::tourPlace;
  hooks.tourOn = [] { return screens::tourMoving(); };
  hooks.blurBack = [](ui::Ctx& c, bool same) { screens::blurBack(c, dpr, same); };
  screens::tourH.devArea = [] { return pg.devs.get(); };
  screens::tourH.upperPane = [] { return pg.gridPane.get(); };
  screens::tourH.lowerPane = [] { return pg.lowerPane.get(); };
  screens::tourH.transport = [] { return pg.transport.get(); };
  screens::tourH.playBtn = [] { return static_cast<ui::El*>(pg.playBtn.get()); };
  screens::tourH.playing = [] { return song::isPlaying; };
  screens::tourH.isPlayKey = [](const ui::Ev& e) {
    std::string k = comboNorm(comboOf(e));
    for (auto& c : keysOf(base::settings, "play"))
      if (comboNorm(c) == k) return true;
    return false;
  };
  // The tour's parts, steps and end on the page; the views' block below adds the grid's, the
  // arranger's and the editor's and fills the tour's hooks once.
  std::function<ui::Rect(int, int)> tourPartPage = [](int step, int k) -> ui::Rect {
    auto of = [](const ui::ElP& e) { return screens::pageOf(e.get()); };
    if (step == 0) {
      // The rack: the selected channel's instrument, its effects, its channel strip.
      const auto& ts = song::tracks;
      if (song::selTrack < 0 || size_t(song::selTrack) >= ts.size()) return {};
      const song::Track& t = *ts[size_t(song::selTrack)];
      auto fr = [&of](const devices::DeviceP& d) { return d ? of(d->fr) : ui::Rect{}; };
      if (k == 1) return fr(t.instDev);
      if (k == 3) return fr(t.masterDev);
      ui::Rect r;
      if (k == 2)
        for (auto& d : t.fx) r = screens::rUnion(r, fr(d));
      return r;
    }
    if (step != 6) return {};
    if (k == 1) return screens::rUnion(screens::rUnion(of(pg.recBtn), of(pg.playBtn)), of(pg.stopBtn));
    if (k == 2) return of(pg.posTxt);
    if (k == 3) return screens::rUnion(of(pg.tempoTxt), of(pg.swingTxt));
    if (k == 4) return screens::rUnion(of(pg.numBtn), of(pg.denBtn));
    return {};
  };
  std::function<void(int)> tourEnterPage = [](int step) {
    auto& ts = song::tracks;
    auto sel = [&ts]() -> song::Track* {
      return song::selTrack >= 0 && size_t(song::selTrack) < ts.size() ? ts[size_t(song::selTrack)].get() : nullptr;
    };
    if (step == 1 && (!sel() || sel()->lanes.empty()))
      for (size_t i = 0; i < ts.size(); i++)
        if (!ts[i]->lanes.empty()) {
          song::selTrack = int(i);
          break;
        }
    if (step >= 3 && step <= 5) {
      // A note clip to explain: the selected one, else the first with notes on a playable channel.
      song::Track* t = sel();
      song::ClipP c = t ? song::slotClip(*t, song::selSlot) : nullptr;
      if (!c || c->isAudio)
        for (size_t i = 0; i < ts.size(); i++) {
          const song::Track& x = *ts[i];
          if (x.audio || !x.instDev || x.frozen || x.freezing) continue;
          auto it = std::find_if(x.slots.begin(), x.slots.end(),
                                 [](const song::ClipP& k) { return k && !k->isAudio && !k->notes.empty(); });
          if (it == x.slots.end()) continue;
          song::selTrack = int(i);
          song::selSlot = int(it - x.slots.begin());
          break;
        }
    }
    if (!hooks.setView) return;
    hooks.setView(step >= 3 && step <= 5 ? song::View::clip : song::View::arr);
    if (step >= 3 && step <= 5 && hooks.setClipView)
      hooks.setClipView(step == 3 ? "roll" : step == 4 ? "steps" : "tracker");
  };
  std::function<void()> tourEndPage = [] {
    if (hooks.setClipView && !base::mirror.clipView.empty()) hooks.setClipView(base::mirror.clipView);
    if (hooks.setView) hooks.setView(song::View::arr);
  };
  // The help menu's "tutorial" and "about quorvane".
  actions.add("about", "tour", screens::openAbout);
  actions.add("tutorial", "tour", screens::tourStart);

  // ---- tour wiring: the parts the tour frames in the grid, the arranger and the clip editor, the
  // steps' choice of channel and clip, the folded lanes' unfolding, and the view actions of F6 and
  // F7 and of the song's view switch ----
  {
    using screens::rUnion;
    // A rectangle given in an element's own pixels, in window interface pixels, cut to what of
    // the element shows; empty when the element is absent or hidden or the cut is under a pixel.
    auto pageIn = [](const ui::ElP& e, double x, double y, double w, double h) -> ui::Rect {
      if (!e || !e->Shown()) return {};
      ui::Rect r = ui::Rect{e->ax + x * e->ak, e->ay + y * e->ak, w * e->ak, h * e->ak}.cut(e->vis);
      if (r.W < 1 || r.H < 1) return {};
      double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
      return {r.X / z, r.Y / z, r.W / z, r.H / z};
    };
    auto of = [](const ui::ElP& e) { return screens::pageOf(e.get()); };
    // The row the grid step explains: the selected slot when it holds a clip, else the selected
    // channel's first clip; -1 for none.
    auto clipRow = [](const song::Track& t) {
      if (song::slotClip(t, song::selSlot)) return song::selSlot;
      for (size_t r = 0; r < t.slots.size(); r++)
        if (t.slots[r]) return int(r);
      return -1;
    };
    auto prevPart = tourPartPage;
    screens::tourH.part = [prevPart, pageIn, of, clipRow](int step, int k) -> ui::Rect {
      const int s = song::selTrack;
      const song::Track* t = views::trackAt(s);
      if (step == 1) {
        if (!t || !views::shown(s)) return {};
        const double x = views::colX(s), rows = song::gridRows;
        const int row = clipRow(*t);
        if (k == 1)
          return rUnion(pageIn(pg.headC[0], x, views::bandH(), views::colW, 48),
                        pageIn(pg.scrollC[0], x, 0, views::colW, rows * views::rowH));
        if (k == 2)
          return row < 0 ? ui::Rect{} : pageIn(pg.scrollC[0], x, row * views::rowH, views::colW, views::cellH);
        if (k == 3) return pageIn(pg.scrollC[1], 0, std::max(row, 0) * views::rowH, 32, views::cellH);
        const double w = views::lanesW(*t);
        if (k == 4 && w > 0) return pageIn(pg.scrollC[0], x + views::colW + 4, 0, w - 4, rows * views::rowH);
        return {};
      }
      if (step == 2) {
        if (k == 1) return of(pg.lowerC[1]);
        if (k == 2) {
          if (!t || !views::shown(s) || !pg.lowerC[0]) return {};
          return pageIn(pg.lowerC[0], views::colX(s), 0, views::colW, pg.lowerC[0]->R.H);
        }
        if (k == 3) return of(pg.arrTools);
        return {};
      }
      if (step >= 3 && step <= 5) {
        if (k == 1) return of(pg.viewSeg);
        // The notes' area frames only a view the editor has; until the step grid and the tracker
        // exist the pane shows the piano roll, which their texts do not describe.
        if (k == 2) return step == 3 || edit::viewOf(step == 4 ? "steps" : "tracker") ? of(pg.lowerScroll) : ui::Rect{};
        if (step == 3 && k == 3) return of(pg.tuneTxt);
        if (k == (step == 3 ? 4 : 3)) return of(pg.snapBtn);
        return {};
      }
      return prevPart ? prevPart(step, k) : ui::Rect{};
    };

    // Scrolls the grid smoothly so that a channel's column shows whole beside the pinned scene
    // column.
    auto showColumn = [](int i) {
      ui::El* sc = pg.gridScroll.get();
      if (!sc || !views::trackAt(i)) return;
      const double x = views::colX(i);
      if (x < 36 + sc->SX || sc->SX + sc->R.W < x + views::colW) sc->ScrollTo(true, std::max(0.0, x - 40), sc->SY);
    };
    // The last step and the tour's end start from the song's first block: its channel selected
    // and in view.
    auto firstBlock = [showColumn] {
      int best = -1, bar = 0;
      for (size_t i = 0; i < song::places.size() && i < song::tracks.size(); i++) {
        if (!views::shown(int(i))) continue;
        for (const auto& p : song::places[i])
          if (p && (best < 0 || p->bar < bar)) {
            best = int(i);
            bar = p->bar;
          }
      }
      if (best < 0) return;
      song::selectTrack(best);
      showColumn(best);
    };
    // The clip steps want a note clip with notes, from a channel whose instrument names its notes
    // (the step grid) or not; any playable note clip when no channel fits.
    auto pickClip = [](bool named) {
      const song::Track* t = views::trackAt(song::selTrack);
      song::ClipP c = t ? song::slotClip(*t, song::selSlot) : nullptr;
      if (c && !c->isAudio && t->grid == named) return;
      for (int pass = 0; pass < 2; pass++)
        for (size_t i = 0; i < song::tracks.size(); i++) {
          const song::Track& x = *song::tracks[i];
          if (x.audio || !(x.inst || x.instDev) || x.frozen || x.freezing || (pass == 0 && x.grid != named)) continue;
          for (size_t r = 0; r < x.slots.size(); r++) {
            const song::ClipP& k = x.slots[r];
            if (!k || k->isAudio || k->notes.empty()) continue;
            song::selectTrack(int(i));
            song::selSlot = int(r);
            return;
          }
        }
    };
    auto prevEnter = tourEnterPage;
    screens::tourH.enter = [prevEnter, pickClip, firstBlock](int step) {
      if (step == 1) {
        const song::Track* t = views::trackAt(song::selTrack);
        if (!t || t->lanes.empty())
          for (size_t i = 0; i < song::tracks.size(); i++)
            if (!song::tracks[i]->lanes.empty() && views::shown(int(i))) {
              song::selectTrack(int(i));
              break;
            }
      }
      if (step >= 3 && step <= 5) pickClip(step == 4);
      if (prevEnter) prevEnter(step);
      if (step == 6) firstBlock();
    };
    auto prevEnd = tourEndPage;
    screens::tourH.endView = [prevEnd, firstBlock] {
      if (prevEnd) prevEnd();
      firstBlock();
    };
    // The lanes the grid step's paragraph unfolds follow the tour's progress.
    screens::tourH.repaint = [] {
      views::unfold = screens::laneOpen;
      wake();
    };

    // The tour's enter and end switch views through the page's hooks, which the views' and the
    // editor's blocks above fill.
    // F6 and F7 ("viewLaunch", "viewClip") and the song's view switch are the channels block's.
  }
}

}  // namespace shell
