// The song views: the clip grid's canvases and painters, the view switch, the edit commands and
// the menus the views open.
#include "shell/wire_parts.h"

namespace shell {

void wireViews() {
  // The song views: the clip grid's canvases and painters, the view switch, the typing keyboard,
  // the clip and slot commands, the clip menus shown in the shared menu.
  hooks.bindGrid = [] {
    auto& g = views::ge;
    g.head = pg.headC[0];
    g.timing = pg.headC[1];
    g.grid = pg.scrollC[0];
    g.scene = pg.scrollC[1];
    g.foot = pg.footC[0];
    g.stopC = pg.footC[1];
    g.ruler = pg.lowerC[1];
    g.headWrap = pg.gridHead;
    g.gridScroll = pg.gridScroll;
    g.footWrap = pg.gridFoot;
    g.arrScroll = pg.lowerScroll;
    g.arrC = pg.lowerC[0];
    views::bindGrid();
  };
  hooks.drawLaunch = views::drawLaunch;
  hooks.drawSticky = views::drawSticky;
  hooks.drawLevels = views::drawLevels;
  hooks.setView = views::setView;
  views::hooks.view = [] { return ps.view; };
  views::hooks.viewSet = [](song::View v) { ps.view = v; };
  views::install();
  {
    // The history and the autosave wait for a grid drag, a block move and the editor's gestures.
    safeHooks.dragging = [] { return views::dragging() || views::moving() || edit::ce.busy; };
    song::projHooks.toTopLeft = [] {
      for (ui::El* sc : {pg.gridScroll.get(), pg.lowerScroll.get()})
        if (sc) sc->ScrollTo(false, 0, 0);
    };
    actions.add("copy", "views", [] { views::copyAny(false); });
    actions.add("cut", "views", [] { views::copyAny(true); });
    actions.add("paste", "views", views::pasteAny);
    // The edit keys reach the grid, the arranger and the mixer when the clip editor declines them
    // ("deleteAny", "duplicateAny"); the menus' rows ask for them directly.
    for (const char* n : {"delete", "deleteAny"}) actions.add(n, "views", views::deleteAny);
    for (const char* n : {"duplicate", "duplicateAny"}) actions.add(n, "views", views::duplicateAny);
  }
  auto shellRows = [](const views::MRows& rows) { return itemsOf(rows); };
  views::hooks.openMenu = [shellRows](views::MRows rows, views::Act act, double x, double y) {
    openMenu(shellRows(rows), std::move(act), x, y);
  };
  views::hooks.setSub = [shellRows](const std::string& name, views::MRows rows) {
    subMenus[name] = shellRows(rows);
  };
  views::hooks.keyLabel = keyLabel;
  views::hooks.exportMidiClip = midi::exportMidiClip;
  views::hooks.lanes = [] { return ps.lanes; };
  ps.lanes = true;
  views::hooks.slotFocus = [] { return gridMark; };
  views::hooks.headFocus = [] { return headMark; };
  views::hooks.setFocus = [](bool slot, bool head) {
    gridMark = slot;
    headMark = head;
  };
  views::hooks.modalOpen = [] { return !screens::modalKind.empty(); };
  views::hooks.arrTouched = [] { pg.lastManualScroll = ui::now(); };
  views::hooks.followMark = followMark;
  views::hooks.browserW = [] { return hooks.browserW ? hooks.browserW() : 0.0; };
  song::hooks.layout = [] {
    views::layout();
    devW = views::devColW;
    gridH = views::gridPaneH;
  };
}

}  // namespace shell
