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
#include "devices/rack.h"
#include "export/dialog.h"
#include "export/export.h"
#include "media/export.h"
#include "screens/ask.h"
#include "screens/screens.h"
#include "shell/clipdlg.h"
#include "shell/hooks.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/follow.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "views/actions.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"
#include "views/keys.h"
#include "shell/menu.h"
#include "shell/page.h"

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
  views::hooks.viewSet = [](const std::string& v) { ps.view = v; };
  song::hooks.dawKeyDown = views::dawKeyDown;
  song::hooks.dawKeyUp = views::dawKeyUp;
  {
    auto busy = song::projHooks.busy;
    song::projHooks.busy = [busy] { return views::dragging() || (busy && busy()); };
    auto named = hooks.act;
    hooks.act = [named](const std::string& name) {
      if (name == "copy" || name == "cut")
        views::copyAny(name == "cut");
      else if (name == "paste")
        views::pasteAny();
      else if (name == "delete")
        views::deleteAny();
      else if (name == "duplicate")
        views::duplicateAny();
      else if (named)
        named(name);
    };
  }
  auto shellRows = [](const views::MRows& rows) {
    std::vector<MItem> out;
    for (auto& r : rows) {
      MItem m;
      m.label = r.label;
      m.act = r.act;
      m.right = r.right;
      m.rightMono = r.rightMono;
      m.two = r.two;
      m.sub = r.sub;
      m.header = r.header;
      m.sep = r.sep;
      m.disabled = r.disabled;
      m.swatch = r.swatch;
      m.run = r.run;
      out.push_back(std::move(m));
    }
    return out;
  };
  views::hooks.openMenu = [shellRows](views::MRows rows, views::Act act, double x, double y) {
    openMenu(shellRows(rows), std::move(act), x, y);
  };
  views::hooks.setSub = [shellRows](const std::string& name, views::MRows rows) {
    subMenus[name] = shellRows(rows);
  };
  views::hooks.keyLabel = keyLabel;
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
