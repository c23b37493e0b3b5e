// The note clip editor: its painters, keys, commands and menus, the lower pane's canvases, the
// note tools dialog and the clip dialogs.
#include "shell/wire_parts.h"

namespace shell {

void editSync() {
  edit::noteGrid = noteSnap.text.empty() ? edit::gridT{noteSnap.q, ""} : edit::gridT{0, noteSnap.text};
}

void wireEditor() {
  registerClipDialogs();
  hooks.clipMoreTools = clipMoreTools;
  // ---- the note clip editor: painters, keys, commands, menus, the lower pane's canvases ----
  // Its listeners on the lower canvas join the arranger's, which route their own events first.
  {
    // The page keeps the grid snap; the editor follows it.
    auto sync = editSync;
    edit::hooks.canvas = [] { return pg.lowerC[0].get(); };
    edit::hooks.laneCanvas = [] { return pg.stripC.get(); };
    edit::hooks.scroller = [] { return pg.lowerScroll.get(); };
    edit::hooks.mainView = curView;
    edit::hooks.place = placeAll;
    edit::hooks.scopeCmd = [](ui::Ev& e, const std::string& s) { return scopeCmd(e, s); };
    edit::hooks.keyLabel = keyLabel;
    edit::hooks.keyName = [](const devices::DeviceP& d, const std::string& k) {
      return d ? devices::keyName(*d, k) : k;
    };
    edit::hooks.openMenu = [](const std::vector<edit::Hooks::item>& items,
                              std::function<void(const std::string&)> act, double x, double y) {
      std::vector<MItem> rows;
      for (auto& it : items) {
        MItem m;
        m.label = it.label;
        m.act = it.act;
        m.right = it.right;
        m.rightMono = m.two = !it.right.empty() && it.right != "on";
        m.header = it.header;
        m.sep = it.sep;
        m.disabled = it.disabled;
        rows.push_back(std::move(m));
      }
      openMenu(std::move(rows), std::move(act), x, y);
    };
    hooks.setClipView = edit::setClipView;
    hooks.ceTool = [] { return edit::ce.tool; };
    hooks.laneLabel = edit::laneLabel;
    hooks.toolMenu = [sync](double x, double y) {
      sync();
      edit::toolMenu(x, y);
    };
    hooks.laneMenu = edit::laneMenu;
    hooks.ceRetune = [](int d) {
      if (song::ClipP c = edit::selClip()) edit::ceRetune(*c, d);
    };
    hooks.ceEditable = [] { return edit::ceEditable().ok; };
    hooks.ceKey = [sync](ui::Ev& e) {
      sync();
      if (edit::ceKey(e)) {
        e.Prevent();
        e.StopNow();
      }
    };
    hooks.ceCommand = [sync](const std::string& cmd) {
      sync();
      return edit::ceCommand(cmd);
    };
    hooks.drawClipEditor = [sync](ui::Ctx& c) {
      sync();
      edit::drawClipEditor(c);
    };
    hooks.drawLane = [sync](ui::Ctx& c) {
      sync();
      edit::drawLane(c);
    };
    song::projHooks.ceKeep = [] {
      auto k = edit::ceKeepTake();
      return std::function<void()>([k] { edit::ceKeepApply(k); });
    };
    // The clip page's own action (the draw mode's paint tool is the views' "drawMode").
    actions.add("ceDeselect", "editor", [] { edit::ce.sel = {}; });
  }

  // Note tools dialog: the modal kind "ntool", the opener the editor's keys and menus call, and
  // the page's number drag for its value fields. The page's key listener hands the clip page's
  // keys to the editor first (its tool keys, "alt q" and the other note tool keys).
  edit::ntInstall();
  edit::hooks.ntOpen = edit::ntOpen;
  edit::hooks.dragNum = dragNum;
  // Its preview is no state of the song's: the autosave waits while the dialog is open.
  safeHooks.previewing = [] { return edit::nt.tool != nullptr; };

  // ---- the note editor's views: centring on entering the clip page; the tracker and the typing
  // keyboard share the live commands, one octave, key base and velocity ----
  views::hooks.ceCenter = edit::ceCenterNow;
  views::hooks.liveMove = edit::liveMove;
  views::hooks.trkKeys = [] { return views::Hooks::keysT{edit::trk.oct, edit::trk.keyBase, edit::trk.vel}; };
}

// The note canvas is shared with the arranger, which routes its own events; outside it the editor
// takes them.
void bindEditorLower() {
  auto sync = editSync;
  ui::El& cv = *pg.lowerC[0];
  auto clipPage = [] { return curView() != song::View::arr; };
  cv.Listen("pointerdown", [clipPage, sync](ui::Ev& e) {
    sync();
    if (clipPage() && (e.Button == 0 || (e.Button == 2 && curView() == song::View::clip && edit::ce.view == "roll")))
      edit::ceDown(e);
  });
  cv.Listen("pointermove", [clipPage, sync](ui::Ev& e) {
    if (!clipPage()) return;
    sync();
    if (pg.lowerC[0]->HasCapture()) {
      edit::ceMove(e);
    } else {
      edit::Track* t = edit::ceTrack();
      if (!t || !t->audio) edit::ceHover(e);
    }
  });
  for (const char* n : {"pointerup", "pointercancel"})
    cv.Listen(n, [clipPage](ui::Ev&) {
      if (clipPage()) edit::ceUp();
    });
  cv.Listen("dblclick", [sync](ui::Ev& e) {
    sync();
    if (curView() == song::View::clip && edit::ce.view == "roll") edit::rollDbl(e);
  });
  cv.Listen("wheel", [clipPage, sync](ui::Ev& e) {
    sync();
    if (clipPage()) edit::rollWheel(e);
  });
  edit::bindLane(*pg.stripC);
}

}  // namespace shell
