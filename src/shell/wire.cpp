// The application's named actions and the hooks of the neighbouring libraries that only the shell
// can fill: projects, the device framework and its pickers, the export, the clip dialogs and the
// device families.
#include "shell/wire.h"

#include <map>

#include "audio/audio.h"
#include "base/settings.h"
#include "devices/dynamics/dynamics.h"
#include "devices/notes/notes.h"
#include "devices/pickers.h"
#include "devices/time/time.h"
#include "edit/edit.h"
#include "devices/rack.h"
#include "export/dialog.h"
#include "export/export.h"
#include "media/export.h"
#include "screens/ask.h"
#include "screens/screens.h"
#include "shell/clipdlg.h"
#include "shell/hooks.h"
#include "shell/keymap.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/follow.h"
#include "song/groove.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/kit.h"

namespace shell {

namespace {

const std::map<std::string, std::function<void()>>& actions() {
  static const std::map<std::string, std::function<void()>> t = {
      {"newProject", newProject},
      {"openProject", openProjectFile},
      {"saveProject", saveProject},
      {"save", saveProject},
      {"saveProjectAs", saveProjectAs},
      {"saveAs", saveProjectAs},
      {"undo", song::undo},
      {"redo", song::redo},
      {"export",
       [] {
         exporter::openExport();
         screens::openModal("export");
       }},
      {"quit", requestQuit},
      {"follow", openFollow},
      {"groove", openGroove},
  };
  return t;
}

}  // namespace

void applyNeighbours() {
  if (base::settings) exporter::exApplySettings(*base::settings);
}

void registerFamilies() {
  dyn::registerDynamics();
  timefx::registerTime();
  notes::registerNotes();
}

void wireNeighbours() {
  // Named actions of menus and keys; an action without an owner yet does nothing.
  hooks.act = [](const std::string& name) {
    auto& t = actions();
    if (auto it = t.find(name); it != t.end()) it->second();
  };
  hooks.can = [](const std::string& name) {
    if (name == "undo") return song::canUndo();
    if (name == "redo") return song::canRedo();
    return true;
  };

  // Projects: grooves and follow actions are the song's own; the rest is written back as loaded.
  song::projHooks.grooves = [] { return base::Value(song::grooveSave()); };
  song::projHooks.grooveLoad = song::grooveLoad;
  song::projHooks.follow = [](song::Clip& c) { return song::followJSON(c); };
  song::projHooks.followFrom = song::followFrom;
  song::projHooks.ioRestore = audio::inRestore;
  screens::askHooks.closeModal = [] {
    if (!screens::modalKind.empty()) screens::closeModal();
    return screens::modalKind.empty();
  };

  // The device framework: the rack's arm and wheel, the question box, the pickers' presses and
  // keys, the settings pages.
  devices::installHooks();
  devices::hooks.openAsk = [](const std::string& kind, const std::string& heading,
                              const std::vector<std::string>& lines, const std::vector<devices::askBtn>& btns) {
    std::vector<screens::askBtn> b;
    for (auto& x : btns) b.push_back({x.label, x.primary, x.act});
    screens::openAsk(kind, heading, lines, b);
  };
  devices::hooks.chanOf = [](const devices::Device& d) -> song::TrackP {
    for (auto& t : song::tracks) {
      if (t->instDev.get() == &d || t->masterDev.get() == &d) return t;
      for (auto& f : t->fx)
        if (f.get() == &d) return t;
    }
    return nullptr;
  };
  devices::hooks.openSettings = screens::openSettings;
  hooks.fxPickKey = devices::fxPickKey;
  hooks.pickDown = [](ui::Ev& e) {
    devices::fxPickDown(e);
    devices::patchPickDown(e);
  };

  // The export: the painter pumps it, the dialog is a modal kind, the settings feed its options.
  hooks.exporting = [] { return media::exporting; };
  hooks.pumping = [] { return bool(exporter::pumpHook); };
  hooks.exportPump = [] {
    if (exporter::pumpHook) exporter::pumpHook();
  };
  exporter::hooks.repaint = [] { screens::modalDirty = true; };
  exporter::hooks.wake = wake;
  screens::modalKinds["export"] = screens::modalKindT{
      [] {
        double w = 0, h = 0;
        if (ui::hooks.winSize) ui::hooks.winSize(w, h);
        double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
        screens::modalEl->SetKids({});
        ui::ElP el = exporter::exRender(h / z, song::ac ? song::ac->SampleRate : 48000);
        screens::modalW = exporter::dlgW;
        screens::modalH = el->R.H;
        screens::modalEl->Add(el);
      },
      {}, [] { exporter::closeExport(); }, "close"};

  registerClipDialogs();
  hooks.clipMoreTools = clipMoreTools;

  // ---- the note clip editor: painters, keys, commands, menus, the lower pane's canvases ----
  {
    // The page keeps the view name, the fold and typing toggles and the grid snap; the editor
    // follows them.
    auto sync = [] {
      if (ps.ceView != edit::ce.view) {
        edit::setClipView(ps.ceView);
        ps.ceView = edit::ce.view;
      }
      edit::ce.fold = ps.fold;
      edit::ce.typing = ps.typing;
      edit::noteGrid = noteSnap.text.empty() ? edit::gridT{noteSnap.q, ""} : edit::gridT{0, noteSnap.text};
    };
    edit::hooks.canvas = [] { return pg.lowerC[0].get(); };
    edit::hooks.laneCanvas = [] { return pg.stripC.get(); };
    edit::hooks.scroller = [] { return pg.lowerScroll.get(); };
    edit::hooks.mainView = curView;
    edit::hooks.scopeCmd = [](ui::Ev& e, const std::string& s) { return scopeCmd(e, s); };
    edit::hooks.keyLabel = keyLabel;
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
    hooks.setClipView = [](const std::string& v) {
      edit::setClipView(v);
      ps.ceView = edit::ce.view;
    };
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
    // The clip page's own actions: the draw mode toggles the piano roll's paint tool, "ceDeselect".
    auto named = hooks.act;
    hooks.act = [named](const std::string& name) {
      if (name == "drawMode" && curView() == "clip" && edit::ce.view == "roll") {
        edit::ce.tool = edit::ce.tool == "paint" ? "draw" : "paint";
      } else if (name == "ceDeselect") {
        edit::ce.sel = {};
      } else if (named) {
        named(name);
      }
    };
    // The note canvas is shared with the arranger, which routes its own events; outside it the
    // editor takes them.
    auto lower = hooks.bindLower;
    hooks.bindLower = [lower, sync] {
      if (lower) lower();
      ui::El& cv = *pg.lowerC[0];
      auto clipPage = [] { return curView() != "arr"; };
      cv.Listen("pointerdown", [clipPage, sync](ui::Ev& e) {
        sync();
        if (clipPage() && (e.Button == 0 || (e.Button == 2 && curView() == "clip" && edit::ce.view == "roll")))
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
        if (curView() == "clip" && edit::ce.view == "roll") edit::rollDbl(e);
      });
      cv.Listen("wheel", [clipPage, sync](ui::Ev& e) {
        sync();
        if (clipPage()) edit::rollWheel(e);
      });
      edit::bindLane(*pg.stripC);
    };
  }
}

}  // namespace shell
