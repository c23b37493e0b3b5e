// The arranger: its painter and listeners, the split, join and draw commands, its toolbar.
#include "shell/wire_parts.h"

namespace shell {

void wireArranger() {
  // Arranger: the split and join commands and the draw tool switch in the arranger view (the
  // pointer's position joins the split once the arranger canvas reports it).
  {
    // Split and join act in the arranger and the clip editor, nothing in the mixer; the draw mode
    // toggles the arranger's draw tool or the piano roll's paint tool.
    actions.add("split", "views", [] {
      if (curView() == song::View::arr)
        views::splitCmd();
      else if (curView() == song::View::clip)
        edit::ceSplitCmd();
    });
    actions.add("join", "views", [] {
      if (curView() == song::View::arr)
        song::arrJoin();
      else if (curView() == song::View::clip)
        edit::ceJoinCmd();
    });
    actions.add("drawMode", "views", [] {
      if (curView() == song::View::arr)
        song::drawOn = !song::drawOn;
      else if (curView() == song::View::clip && edit::ce.view == "roll")
        edit::ce.tool = edit::ce.tool == "paint" ? "draw" : "paint";
    });
    // The snap button with its menu and the draw button, at the head of the arranger toolbar.
    hooks.arrTools = [](ui::Seg& at) {
      ui::ElP parent = at.shared_from_this();
      auto snap = ui::tb(parent, "", uiFont, [](ui::Btn& b) {
        std::vector<MItem> rows = itemsOf(song::snapRows());
        for (auto& it : rows) it.two = !it.header;
        openMenu(std::move(rows), song::snapPick, b.ax, b.ay + b.ak * b.R.H + 4);
      });
      snap->W = 88;
      snap->Fn = song::snapText;
      snap->Title = song::snapTip;
      auto draw = ui::tb(parent, "draw", uiFont, [](ui::Btn&) { song::drawOn = !song::drawOn; });
      draw->TitleFn = [] { return song::drawTip(keyLabel("drawMode")); };
      ui::Btn* d = draw.get();
      draw->Paint = [d, paint = draw->Paint](ui::Ctx& c, ui::El& e) {
        d->On = song::drawOn;
        paint(c, e);
      };
      at.Items.push_back(snap);
      at.Items.push_back(draw);
    };
  }

  // ---- the arranger view: its painter, the playhead follow, its listeners on the lower canvas
  // and the ruler column, the split command at the pointer, the undo wait during a block move,
  // and what it reads of the page (the heard log, the follow switch, the last manual scroll) ----
  {
    hooks.drawArr = views::drawArr;
    hooks.follow = views::follow;
    hooks.bindLower = [] {
      views::bindArr();
      bindEditorLower();
    };
    views::hooks.stepLog = [] { return &song::heardLog; };
    views::hooks.followOn = [] { return ps.follow; };
    views::hooks.touchedAt = [] { return pg.lastManualScroll; };
    views::hooks.drawGrpArr = chan::drawGrpArr;
    chan::hooks.blockGeo = [](int i, const song::Placement& p) -> std::pair<double, double> {
      views::geoT g;
      if (!views::blockRows(i, p, g)) return {4 + 28.0 * p.bar, 0};
      return {g.y, g.h};
    };
    song::hooks.arrShowBar = [](int bar) {
      if (!pg.lowerScroll || curView() != song::View::arr) return;
      auto& sc = *pg.lowerScroll;
      sc.ScrollTo(true, sc.SX, std::max(0.0, 4 + 28.0 * bar - sc.R.H / 3));
    };
  }
}

}  // namespace shell
