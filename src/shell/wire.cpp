// The application's named actions and the hooks of the neighbouring libraries that only the shell
// can fill: projects, the device framework and its pickers, the export, the clip dialogs and the
// device families.
#include "shell/wire.h"

#include <algorithm>
#include <map>

#include "audio/audio.h"
#include "base/hooks.h"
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
#include "shell/keymap.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/painter.h"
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
  // Settings, first run, tour and about: the settings model's neighbours, the dialog's owners
  // and the page elements the tour frames.
  base::hooks.keysDefault = keysDefault;
  base::hooks.keysLoad = keysLoad;
  base::hooks.applySettings = screens::applyAll;
  audio::dlgAudioOpen = [] { return screens::modalKind == "settings" && screens::setCat == "audio"; };
  audio::dlgRebuild = [] { screens::modalDirty = true; };
  audio::dlgSettings = [] { return base::workCopy; };
  screens::hooks.openMenu = [](const std::vector<std::string>& labels, int cur, double x, double y,
                               std::function<void(int)> pick) {
    std::vector<MItem> rows;
    for (size_t i = 0; i < labels.size(); i++) {
      MItem it;
      it.label = labels[i];
      it.act = std::to_string(i);
      bool on = int(i) == cur;
      it.on = [on] { return on; };
      rows.push_back(std::move(it));
    }
    openMenu(std::move(rows), [pick](const std::string& a) { if (pick) pick(std::atoi(a.c_str())); }, x, y);
  };
  screens::hooks.setClipView = [](const std::string& v) {
    if (hooks.setClipView) hooks.setClipView(v);
  };
  screens::hooks.fpsNow = [] { return std::atof(paint.fpsText.c_str()); };
  screens::hooks.versionText = [] { return std::string(song::appVersion); };
  screens::hooks.versionInfo = versionInfo;
  screens::hooks.buildInfo = buildInfo;
  hooks.tourPlace = screens::tourPlace;
  hooks.tourOn = [] { return screens::tourOn || screens::tourFading; };
  hooks.blurBack = [](ui::Ctx& c) { screens::blurBack(c, dpr); };
  screens::tourH.devArea = [] { return pg.devs.get(); };
  screens::tourH.upperPane = [] { return pg.gridPane.get(); };
  screens::tourH.lowerPane = [] { return pg.lowerPane.get(); };
  screens::tourH.transport = [] { return pg.transport.get(); };
  screens::tourH.playBtn = [] { return static_cast<ui::El*>(pg.playBtn.get()); };
  screens::tourH.playing = [] { return song::isPlaying; };
  screens::tourH.repaint = wake;
  screens::tourH.isPlayKey = [](const ui::Ev& e) {
    std::string k = comboNorm(comboOf(e));
    for (auto& c : keysOf(base::settings, "play"))
      if (comboNorm(c) == k) return true;
    return false;
  };
  screens::tourH.part = [](int step, int k) -> ui::Rect {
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
  screens::tourH.enter = [](int step) {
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
    hooks.setView(step >= 3 && step <= 5 ? "clip" : "arr");
    if (step >= 3 && step <= 5 && hooks.setClipView)
      hooks.setClipView(step == 3 ? "roll" : step == 4 ? "steps" : "tracker");
  };
  screens::tourH.endView = [] {
    if (hooks.setClipView && !base::mirror.clipView.empty()) hooks.setClipView(base::mirror.clipView);
    if (hooks.setView) hooks.setView("arr");
  };
  // The help menu's "tutorial" and "about quorvane"; the metronome button writes its setting.
  hooks.metroOn = [] { return base::mirror.metro; };
  hooks.act = [act = hooks.act](const std::string& name) {
    if (name == "metronome")
      base::metroToggle();
    else if (name == "about")
      screens::openAbout();
    else if (name == "tutorial")
      screens::tourStart();
    else if (act)
      act(name);
  };
}

}  // namespace shell
