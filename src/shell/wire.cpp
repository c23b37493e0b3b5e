// The application's named actions and the hooks of the neighbouring libraries that only the shell
// can fill: projects, the device framework and its pickers, the export, the clip dialogs and the
// device families.
#include "shell/wire.h"

#include <map>

#include "audio/audio.h"
#include "chan/chan.h"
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
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/follow.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/input.h"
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

  // Channels: channel operations, audio clips, groups, the channel interface and monitoring.
  song::chanHooks();
  chan::install();
  // Once a painted frame: group routing and levels, and the shown rack's effect bar in its dock.
  hooks.grpSync = [] {
    song::grpSync();
    if (song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size())
      chan::placeBar(*song::tracks[size_t(song::selTrack)]);
  };
  song::hooks.devArea = [] { return pg.devs; };
  song::hooks.openRows = [](const std::vector<song::menuRow>& rows, double x, double y,
                            std::function<void(const std::string&)> act) {
    std::vector<MItem> items;
    for (auto& r : rows) {
      MItem m;
      m.label = r.label;
      m.act = r.act;
      m.sub = r.sub;
      m.header = r.header;
      m.sep = r.sep;
      m.disabled = r.disabled;
      if (r.on) m.on = [] { return true; };
      items.push_back(std::move(m));
    }
    openMenu(std::move(items), std::move(act), x, y);
  };
  song::hooks.showRename = [](const std::string& text, double x, double y, double w,
                              std::function<void(bool, const std::string&)> done) {
    ui::showRename(text, std::move(done), x, y, w);
  };
  song::hooks.setView = [](const std::string& v) { hooks.act(v == "clip" ? "viewClip" : v == "mix" ? "mixer" : "viewLaunch"); };
  song::hooks.freezeTrack = [](song::Track& t) {
    if (song::projHooks.freeze) song::projHooks.freeze(t);
  };
  song::hooks.unfreezeTrack = [](song::Track& t) {
    if (song::projHooks.unfreeze) song::projHooks.unfreeze(t);
  };
  chan::hooks.fxPick = [](song::Track& t, ui::El& anchor, std::function<void(const std::string&, bool)> add) {
    devices::fxPick.show(t.shared_from_this(), bool(t.inst), anchor.self(), std::move(add));
  };
  audio::inMonNeeded = audio::monNeeded;
  audio::inMonTick = audio::monTick;
  audio::inMonLine = audio::monLine;
  chan::hooks.audInBar = audio::audInBar;
}

}  // namespace shell
