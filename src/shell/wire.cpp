// The application's named actions and the hooks of the neighbouring libraries that only the shell
// can fill: projects, the device framework and its pickers, the export, the clip dialogs and the
// device families.
#include "shell/wire.h"

#include <algorithm>
#include <any>
#include <map>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/hooks.h"
#include "base/jobs.h"
#include "base/platform.h"
#include "chan/chan.h"
#include "base/settings.h"
#include "base/toast.h"
#include "builtin/additive/additive.h"
#include "builtin/chip/chip.h"
#include "builtin/blocks/blocks.h"
#include "builtin/distortion/distortion.h"
#include "builtin/drums/drums.h"
#include "builtin/fm/fm.h"
#include "builtin/granular/granular.h"
#include "builtin/terrain/terrain.h"
#include "builtin/dynamics/dynamics.h"
#include "builtin/motion/motion.h"
#include "builtin/keyboards/keyboards.h"
#include "builtin/notes/notes.h"
#include "builtin/pitch/pitch.h"
#include "builtin/samplers/multisample.h"
#include "builtin/samplers/samplers.h"
#include "devices/keys.h"
#include "devices/pickers.h"
#include "builtin/time/time.h"
#include "builtin/visual/visual.h"
#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "devices/rack.h"
#include "builtin/midi/midi_out.h"
#include "builtin/synths/synths.h"
#include "export/dialog.h"
#include "export/export.h"
#include "media/export.h"
#include "midi/smf.h"
#include "mod/mod.h"
#include "record/freeze.h"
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
#include "record/record.h"
#include "song/arrange.h"
#include "song/channels.h"
#include "song/clipops.h"
#include "song/follow.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/scroll.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "views/actions.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"
#include "views/keys.h"
#include "shell/menu.h"
#include "shell/page.h"

namespace shell {

void wireVideo();

namespace {

const std::map<std::string, std::function<void()>>& projectActions() {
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
      {"renameProject", renameProject},
      {"importMidi", midi::importMidi},
      {"exportMidi", midi::exportMidiSong},
  };
  return t;
}

// The convolution reverb's impulse files travel in the project: the writer packs the one a
// reverb's settings name (under its own key when the entry name allows), the reader's entries
// feed the impulse store, and a cleared project empties it.
void wireImpulses() {
  timefx::projectMedia = [](const std::string& k) -> const media::bytes* {
    auto it = song::entries.find(k);
    return it != song::entries.end() && it->second ? it->second.get() : nullptr;
  };
  song::projHooks.impulses = [](song::pack& p, const base::ObjP& s) -> base::ObjP {
    const base::Value* v = s ? s->find("ir") : nullptr;
    const std::string* key = v ? v->str() : nullptr;
    if (!key || key->empty()) return s;
    timefx::xv1IRP ir = timefx::xv1GetIR(*key);
    if (!ir || ir->raw.empty()) return s;
    // One buffer per impulse for as long as the impulse lives: the archive writer keeps what it
    // deflated by buffer, so a save after a save deflates an unchanged impulse no more.
    static std::map<const timefx::xv1IR*, std::pair<std::weak_ptr<timefx::xv1IR>, song::bytesP>> held;
    std::erase_if(held, [](auto& e) { return e.second.first.expired(); });
    auto& slot = held[ir.get()];
    if (!slot.second) slot = {ir, std::make_shared<const song::bytes>(ir->raw)};
    const std::string path = p.impulse(*key, slot.second);
    if (path == *key) return s;
    auto o = std::make_shared<base::Obj>(*s);
    for (auto& [k, x] : o->kv)
      if (k == "ir") x = base::Value(path);
    return o;
  };
  song::projHooks.clearOthers.add("impulses", timefx::clearImpulses);
  // The multisample recordings no instrument names any more go with a cleared project; the
  // instruments are scrapped after this chain, so the look waits for the next main tick (quietly:
  // the person did nothing).
  song::projHooks.clearOthers.add("samples", [] { base::postMainQuiet(samplers::xmForgetUnused); });
}

// The page keeps the editor's view name, the fold and typing toggles and the grid snap; the editor
// follows them before anything of it runs.
void editSync() {
  if (ps.ceView != edit::ce.view) {
    edit::setClipView(ps.ceView);
    ps.ceView = edit::ce.view;
  }
  edit::ce.fold = ps.fold;
  edit::ce.typing = ps.typing;
  edit::noteGrid = noteSnap.text.empty() ? edit::gridT{noteSnap.q, ""} : edit::gridT{0, noteSnap.text};
}

song::Track* chanAt(int i) {
  return i >= 0 && size_t(i) < song::tracks.size() ? song::tracks[size_t(i)].get() : nullptr;
}

// The channel menu from the grid or the mixer: its colour rows open the hex entry where the menu
// opened.
void chanMenu(int i, double x, double y) {
  views::colorAtX = x;
  views::colorAtY = y;
  song::channelMenu(i, x, y);
}

// The group menu, with its colour sub-menu for that group.
void grpMenu(int i, double x, double y) {
  song::Track* t = chanAt(i);
  if (!t || !t->grp) return;
  views::colorAtX = x;
  views::colorAtY = y;
  std::weak_ptr<song::Group> w = t->grp;
  subMenus["gcolor"] = itemsOf(views::colorItems(t->grp->color, [w](const std::string& col) {
    if (auto g = w.lock()) {
      g->color = col;
      base::changeMark = true;
    }
  }));
  song::groupMenu(i, x, y);
}

using views::groupDrag;

// F7: the clip editor on the selected channel's clip (its first when the selected row is empty),
// or back to the arranger from it.
void showClip() {
  if (curView() == "clip") return setView("arr");
  song::Track* t = chanAt(song::selTrack);
  if (!t) return;
  if (!song::slotClip(*t, song::selSlot)) {
    int k = song::firstClip(*t);
    if (k < 0) return base::notice("this channel has no clip to edit");
    song::selSlot = k;
  }
  setView("clip");
}

// F6: out of the mixer to the view it was opened from, then the grid shows the selected channel.
void showLaunch() {
  if (curView() == "mix") audio::toggleMixer();
  ui::raf(views::gridReveal);
}

}  // namespace

void autoFrame() {
  const double now = ui::now();
  song::lastAutoFrame = now;
  double c = 0;
  const bool playing = song::hooks.songPos ? song::hooks.songPos(c) : song::songPosNow(c);
  song::hooks.autoRun(playing, c, now);
  mod::modFrame();
  audio::sendSync();
}

void applyNeighbours() {
  if (base::settings) exporter::exApplySettings(*base::settings);
}

void registerFamilies() {
  dyn::registerDynamics();
  timefx::registerTime();
  notes::registerNotes();
  // The synthesisers: the wavetable synth.
  synths::registerSynths();
  additive::registerAdditive();
  drums::registerDrums();
  fm::registerFm();
  granular::registerGranular();
  // The samplers: the multisample instrument.
  samplers::registerSamplers();
  // The wave-terrain synth.
  terrain::registerTerrain();
  // The MIDI family: the MIDI-out instrument.
  midiout::registerMidiOut();
  motion::registerMotion();
  distortion::registerDistortion();
  // The pitch effects: tuner, retune, vocoder.
  pitch::registerPitch();
  keyboards::registerKeyboards();
  // The string machine and the modelled piano.
  keyboards::registerStringAndPiano();
  // The tonewheel organ.
  keyboards::registerOrgan();
  // The console chip synth.
  chip::registerChip();
  // The block synth.
  blocks::registerBlocks();
  // The visual effects: lumen and the pet room.
  visual::registerVisual();
}

void wireNeighbours() {
  // Named actions of menus and keys, through the one registry: each subject below registers its
  // own; an action without an owner yet does nothing.
  hooks.act = [](const std::string& name) { actions.run(name); };
  for (auto& [name, fn] : projectActions()) actions.add(name, "projects", fn);
  // "open demo song": another process of the program, which starts on the demo song.
  actions.add("openDemo", "projects", [] {
    if (safeHooks.spawnSelf)
      safeHooks.spawnSelf({});
    else
      base::spawnSelf({});
  });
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
  // A project opened later reads its lanes as the one opened at start does.
  song::projHooks.loadAuto = record::loadAuto;
  wireImpulses();
  // What clearing a project ends before the channels go: the page's rename field, dialog, menus,
  // pointer capture and keyboard focus; the rack's press-and-hold; every gesture of the grid, the
  // arranger, the clip editor, the channel headers and the group bands; the audition note and the
  // typing keyboard's held notes. The view returns to the arranger.
  song::projHooks.clearOthers.add("page", [] {
    ui::endRename(false);
    // The welcome and the settings are the program's, not the project's: they stay.
    const std::string& k = screens::modalKind;
    if (!k.empty() && k != "setup" && k != "settings") screens::closeModal();
    for (const MenuP& m : {mainMenu, subMenu})
      if (m) m->close();
    if (ui::ElP c = ui::ui.capture) c->ReleaseCapture();
    ui::ui.focus.reset();
    devices::armClear();
  });
  song::projHooks.clearOthers.add("views", views::projectCleared);
  song::projHooks.clearOthers.add("channels", [] {
    song::hdrDrag.reset();
    chan::bandScrub.reset();
  });
  song::projHooks.clearOthers.add("editor", edit::projectCleared);
  song::projHooks.clearOthers.add("view", [] {
    if (curView() == "mix") audio::toggleMixer();
    setView("arr");
  });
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
  exporter::hooks.repaint = [] { screens::modalStale = true; };
  exporter::hooks.wake = wake;
  exporter::hooks.closeModal = screens::closeModal;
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

  // Arranger: the split and join commands and the draw tool switch in the arranger view (the
  // pointer's position joins the split once the arranger canvas reports it).
  {
    // Split and join act in the arranger and the clip editor, nothing in the mixer; the draw mode
    // toggles the arranger's draw tool or the piano roll's paint tool.
    actions.add("split", "views", [] {
      if (curView() == "arr")
        views::splitCmd();
      else if (curView() == "clip")
        edit::ceSplitCmd();
    });
    actions.add("join", "views", [] {
      if (curView() == "arr")
        song::arrJoin();
      else if (curView() == "clip")
        edit::ceJoinCmd();
    });
    actions.add("drawMode", "views", [] {
      if (curView() == "arr")
        song::drawOn = !song::drawOn;
      else if (curView() == "clip" && edit::ce.view == "roll")
        edit::ce.tool = edit::ce.tool == "paint" ? "draw" : "paint";
    });
    // The snap button with its menu and the draw button, at the head of the arranger toolbar.
    auto tools = hooks.arrTools;
    hooks.arrTools = [tools](ui::Seg& at) {
      if (tools) tools(at);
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

  // Modulation: the gate tap, the frame's pick and over-painting, and the page's repaint while a
  // pass writes or a map button drags. Its pass runs inside the automation frame.
  mod::installHooks();
  hooks.modActive = [] { return mod::state.wrote || !mod::state.dragging.expired(); };
  song::hooks.autoFrame = autoFrame;
  // ---- the mixer: the channel strip kind, the song's routing hooks, the view and its meters ----
  audio::registerMixer();
  // The channel strip's eight macros with their "macros" and "matrix" tabs: modulation's panel as a
  // part of the strip, its knobs saved beside the strip's own keys and its sources on the strip.
  audio::seams.macros = [](devices::Host& h, ui::Dev& d) -> audio::stripPartP {
    mod::macroPanelP m = mod::newMacros(h, d);
    auto p = std::make_shared<audio::stripPart>();
    p->self = m;
    mod::macroPanel* mp = m.get();
    p->keys = [mp](base::Obj& o) {
      for (auto& kv : mp->obj()) o.kv.push_back(kv);
    };
    p->defaults = [mp](base::Obj& o) {
      for (auto& x : mp->ps) o.Set(x.Name, x.Def);
    };
    p->load = [mp](const base::Obj& o) { mp->set(o); };
    p->layout = [mp](double x, double y, double w, double hh) { return mp->layout(x, y, w, hh); };
    p->attach = [mp](devices::Inst* in) {
      for (auto& s : mp->src) mod::modRegister(in, s);
    };
    return p;
  };
  base::hooks.master = song::glideMaster;
  audio::mixHooks.view = curView;
  audio::mixHooks.setView = setView;
  audio::mixHooks.playing = [] { return song::isPlaying; };
  // The mixer's strips scroll sideways under a bar like the other panes'.
  static ui::cbarsP mixBars;
  hooks.mixBuild = [] {
    audio::mixBuild(pg.lowerPane);
    mixBars = audio::mixScroll ? ui::customBars(audio::mixScroll) : nullptr;
  };
  hooks.mixPlace = [] {
    bool on = curView() == "mix";
    if (!on && audio::mixScroll && !audio::mixScroll->Hidden) audio::mixPrev = curView();
    pg.lowerScroll->Hidden = on;
    auto& r = pg.lowerScroll->R;
    audio::mixPlace(r.X, r.Y, r.W, r.H, on);
    if (mixBars) mixBars->upd();
  };
  hooks.drawMixer = audio::drawMixer;
  hooks.drawMixMeters = audio::drawMixMeters;
  hooks.drawMeter = audio::drawMeter;
  hooks.drawOutNum = audio::drawOutNum;
  hooks.outSync = audio::outSync;
  // The output's delay compensation in samples, for the master's tooltip and the position display.
  hooks.outLatency = [] { return double(std::max(0, song::pdcTotal)); };
  song::projHooks.clearOthers.add("mixer", audio::mixClear);
  hooks.meterLevel = [] { return std::max(audio::masterMeter.disp[0], audio::masterMeter.disp[1]); };
  actions.add("mixer", "mixer", audio::toggleMixer);
  // The output numbers' click: the peak holds and the running maximum start again.
  actions.add("meterReset", "mixer", [] {
    auto& m = audio::masterMeter;
    m.hold[0] = m.hold[1] = 0;
    m.max = 0;
  });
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
    openMenu(itemsOf(rows), std::move(act), x, y);
  };
  song::hooks.showRename = [](const std::string& text, double x, double y, double w,
                              std::function<void(bool, const std::string&)> done) {
    ui::showRename(text, std::move(done), x, y, w);
  };
  // The song asks for a view to be shown, never for a toggle.
  song::hooks.setView = [](const std::string& v) {
    if (v != "mix")
      setView(v);
    else if (curView() != "mix")
      audio::toggleMixer();
  };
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

  // Settings, first run, tour and about: the settings model's neighbours, the dialog's owners
  // and the page elements the tour frames.
  base::hooks.keysDefault = keysDefault;
  base::hooks.keysLoad = keysLoad;
  // Applying the settings also gives MIDI its clock ports, its offset and the clock input.
  base::hooks.applySettings = [] {
    screens::applyAll();
    midi::clockSync();
  };
  audio::dlgAudioOpen = [] { return screens::modalKind == "settings" && screens::setCat == "audio"; };
  audio::dlgRebuild = [] { screens::modalStale = true; };
  audio::dlgSettings = [] { return base::workCopy; };
  screens::hooks.openMenu = openPick;
  screens::hooks.setClipView = [](const std::string& v) {
    if (hooks.setClipView) hooks.setClipView(v);
  };
  screens::hooks.fpsNow = [] { return std::atof(paint.fpsText.c_str()); };
  screens::hooks.versionText = [] { return std::string(song::appVersion); };
  screens::hooks.versionInfo = versionInfo;
  screens::hooks.buildInfo = buildInfo;
  hooks.tourPlace = screens::tourPlace;
  hooks.tourOn = [] { return screens::tourMoving(); };
  hooks.blurBack = [](ui::Ctx& c) { screens::blurBack(c, dpr); };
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
    hooks.setView(step >= 3 && step <= 5 ? "clip" : "arr");
    if (step >= 3 && step <= 5 && hooks.setClipView)
      hooks.setClipView(step == 3 ? "roll" : step == 4 ? "steps" : "tracker");
  };
  std::function<void()> tourEndPage = [] {
    if (hooks.setClipView && !base::mirror.clipView.empty()) hooks.setClipView(base::mirror.clipView);
    if (hooks.setView) hooks.setView("arr");
  };
  // The help menu's "tutorial" and "about quorvane"; the metronome button writes its setting.
  hooks.metroOn = [] { return base::mirror.metro; };
  actions.add("metronome", "settings", base::metroToggle);
  actions.add("about", "tour", screens::openAbout);
  actions.add("tutorial", "tour", screens::tourStart);

  // ---- the note clip editor: painters, keys, commands, menus, the lower pane's canvases ----
  // Its listeners on the lower canvas join the arranger's, which route their own events first.
  std::function<void()> editorLower;
  {
    // The page keeps the view name, the fold and typing toggles and the grid snap; the editor
    // follows them.
    auto sync = editSync;
    edit::hooks.canvas = [] { return pg.lowerC[0].get(); };
    edit::hooks.laneCanvas = [] { return pg.stripC.get(); };
    edit::hooks.scroller = [] { return pg.lowerScroll.get(); };
    edit::hooks.mainView = curView;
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
    // The clip page's own action (the draw mode's paint tool is the views' "drawMode").
    actions.add("ceDeselect", "editor", [] { edit::ce.sel = {}; });
    // The note canvas is shared with the arranger, which routes its own events; outside it the
    // editor takes them.
    editorLower = [sync] {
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

  // ---- the arranger view: its painter, the playhead follow, its listeners on the lower canvas
  // and the ruler column, the split command at the pointer, the undo wait during a block move,
  // and what it reads of the page (the heard log, the follow switch, the last manual scroll) ----
  {
    hooks.drawArr = views::drawArr;
    hooks.follow = views::follow;
    hooks.bindLower = [editorLower] {
      views::bindArr();
      editorLower();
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
      if (!pg.lowerScroll || curView() != "arr") return;
      auto& sc = *pg.lowerScroll;
      sc.ScrollTo(true, sc.SX, std::max(0.0, 4 + 28.0 * bar - sc.R.H / 3));
    };
  }

  // Note tools dialog: the modal kind "ntool", the opener the editor's keys and menus call, and
  // the page's number drag for its value fields. The page's key listener hands the clip page's
  // keys to the editor first (its tool keys, "alt q" and the other note tool keys).
  edit::ntInstall();
  edit::hooks.ntOpen = edit::ntOpen;
  edit::hooks.dragNum = dragNum;

  // ---- the note editor's views: centring on entering the clip page; the tracker and the typing
  // keyboard share the live commands, one octave, key base and velocity ----
  views::hooks.ceCenter = edit::ceCenterNow;
  views::hooks.liveMove = edit::liveMove;
  views::hooks.trkKeys = [] { return views::Hooks::keysT{edit::trk.oct, edit::trk.keyBase, edit::trk.vel}; };

  // ---- neighbours wired to each other: the grid and the mixer reach the channel operations,
  // groups and audio loading; the song position; the clip editor's keys ----
  {
    // The channel operations and the channel clipboard, for the grid's keys and menus.
    views::hooks.channelMenu = chanMenu;
    views::hooks.groupMenu = grpMenu;
    views::hooks.copyChannel = song::copyChannel;
    views::hooks.pasteChannel = song::pasteChannel;
    views::hooks.deleteChannel = song::deleteChannel;
    views::hooks.shiftSelect = song::shiftSelect;
    views::hooks.selectGroup = song::selectGroup;
    views::hooks.chanBoard = [] { return song::chanBoard ? std::any(*song::chanBoard) : std::any(); };
    views::hooks.chanBoardSet = [](std::any a) {
      if (auto* b = std::any_cast<song::boardT>(&a))
        song::chanBoard = *b;
      else
        song::chanBoard.reset();
    };
    views::hooks.sizeFrames = chan::sizeFrames;
    song::hooks.startRename = views::startRename;
    song::hooks.channelColorSubs = [](int i) { views::channelColorSubs(i, views::colorAtX, views::colorAtY); };
    song::hooks.dropOuts = audio::dropOuts;
    // The add-channel rows insert after the channel whose menu opened last.
    auto addAt = [] {
      int at = (chanAt(song::menuChannel) ? song::menuChannel : song::selTrack) + 1;
      return std::clamp(at, 0, int(song::tracks.size()));
    };
    actions.add("addChannel", "channels", [addAt] { song::addChannel(addAt(), false); });
    actions.add("addReturn", "channels", [addAt] { audio::addReturn(addAt()); });
    actions.add("viewClip", "channels", showClip);
    actions.add("viewLaunch", "channels", showLaunch);

    // Groups: the song's columns are the views' columns (lanes and the video column included),
    // the group views paint the band, rails and folded columns, and the header's presses reach
    // the group model.
    song::hooks.gridLeft = [] { return views::colX(0); };
    song::hooks.lanesW = views::lanesW;
    chan::hooks.blink = views::blink;
    chan::hooks.preview = [](ui::Ctx& c, const song::Track& t, const song::Clip& k, const std::string& col, double x,
                             double y, double w, double h) { views::preview(c, t, &k, col, x, y, w, h); };
    views::hooks.drawGrpBand = chan::drawGrpBand;
    views::hooks.drawGrpRails = chan::drawGrpRails;
    views::hooks.drawGrpHead = chan::drawGrpHead;
    views::hooks.drawGrpFoot = [](ui::Ctx& c, int i, double x) { chan::drawGrpFoot(c, i, x, 4); };
    views::hooks.drawGrpSlots = [](ui::Ctx& c, int i, double x, int) { chan::drawGrpSlots(c, i, x); };
    views::hooks.grpFootDown = chan::grpFootDown;
    views::hooks.grpRow = [](int i, int r) { return !chan::grpRow(i, r).empty(); };
    views::hooks.grpLaunchRow = chan::grpLaunchRow;
    views::hooks.grpUnfold = [](int i, int) {
      song::Track* t = chanAt(i);
      if (!t || !t->grp || !t->grp->fold) return;
      t->grp->fold = false;
      base::changeMark = true;
    };
    views::hooks.bandAt = chan::bandAt;
    views::hooks.bandDbl = chan::bandDbl;
    views::hooks.bandDown = [](ui::Ev&, double x) {
      song::hdrDrag.reset();
      if (!chan::bandDown(x) || !views::ge.head) return;
      // A group drag from the band runs as the header's own drag, whose moves and release the
      // views already handle.
      if (const auto& d = song::hdrDrag) views::hdrDrag = views::hdrDragT{d->ti, d->a, d->b, d->x0, d->x, false};
      views::ge.head->SetCapture();
    };
    views::hooks.bandScrubMove = [](double x) {
      if (!chan::bandScrub) return false;
      chan::bandScrubMove(x);
      return true;
    };
    views::hooks.bandScrubEnd = [] { chan::bandScrub.reset(); };
    views::hooks.hdrDragName = [](int a, int b) {
      return song::hdrDragName(groupDrag(a, b, views::hdrDrag ? views::hdrDrag->x : 0));
    };
    views::hooks.hdrDrop = [](int a, int b, double x) {
      song::hdrDragT d = groupDrag(a, b, x);
      song::hdrDrag.reset();
      auto [to, g] = song::dropFor(d);
      song::moveRange(d.a, d.b, to, g);
    };
    // A band pressed without a drag selects its group's channels.
    views::hooks.hdrTap = [](int a, int b) {
      song::hdrDragT d = groupDrag(a, b, 0);
      song::hdrDrag.reset();
      if (d.band) song::selectGroup(d.ti);
    };
    chan::hooks.modRebase = [](const base::ObjP& s, const std::vector<devices::DeviceP>& from,
                               const std::vector<devices::DeviceP>& to) {
      return s ? mod::modRebase(*s, from, to) : s;
    };
    chan::hooks.scRebase = [](const base::ObjP& s, const std::shared_ptr<song::Track>& r, song::Track& t) {
      return s ? devices::scRebase(*s, r, t) : s;
    };

    // Audio files from the grid's dialog and drops.
    views::hooks.loadAudio = [](std::string name, std::string bytes, int c, int r) {
      song::loadAudio(name, song::byteList(bytes.begin(), bytes.end()), c, r);
    };
    views::hooks.loadAudios = [](std::vector<ui::Drop> drops, int c, int r) {
      std::vector<song::audDrop> in;
      in.reserve(drops.size());
      for (auto& d : drops)
        in.push_back({std::move(d.Name), std::make_shared<const song::byteList>(std::move(d.Data))});
      song::loadAudios(std::move(in), c, r);
    };

    // The mixer's channel operations, selection and menus.
    audio::mixHooks.insertTrack = [](int i, song::TrackP t) {
      if (t) song::insertTrack(t, std::clamp(i, 0, int(song::tracks.size())), {});
    };
    audio::mixHooks.deleteChannel = song::deleteChannel;
    audio::mixHooks.selectTrack = song::selectTrack;
    audio::mixHooks.selectGroup = song::selectGroup;
    audio::mixHooks.chSelected = [](const song::Track& t) {
      int i = song::indexOf(&t);
      return i >= 0 && (i == song::selTrack || song::chSelected(i));
    };
    audio::mixHooks.grpApply = [](song::Group&) { song::grpSync(); };
    audio::mixHooks.channelMenu = chanMenu;
    audio::mixHooks.groupMenu = grpMenu;
    audio::mixHooks.fxMenu = [](int ti, int fx, double x, double y) {
      song::Track* t = chanAt(ti);
      if (!t || fx < 0 || size_t(fx) >= t->fx.size()) return;
      if (chan::hooks.mapClear) chan::hooks.mapClear();
      chan::fxMenu(*t, fx, {}, x, y);
    };
    audio::mixHooks.rename = [](int ti, const std::string& kind, double x, double) {
      song::Track* t = chanAt(ti);
      if (!t || kind == "master") return;
      bool pinned = std::any_of(audio::mixPins.begin(), audio::mixPins.end(),
                                [&](const audio::mixS& s) { return s.kind == kind && s.ti == ti; });
      const ui::ElP& cv = pinned ? audio::mixPinCv : audio::mixScrollCv;
      if (!cv) return;
      double z = views::zoom(), X = x + cv->ax / z + 4, Y = cv->ay / z + 4;
      if (kind == "grp") {
        if (!t->grp) return;
        std::weak_ptr<song::Group> w = t->grp;
        ui::showRename(t->grp->name, [w](bool ok, const std::string& text) {
          auto g = w.lock();
          if (!g || !ok || text.empty()) return;
          g->name = text;
          base::changeMark = true;
        }, X, Y, 96);
        return;
      }
      ui::renameTrack = ti;
      ui::showRename(t->name, nullptr, X, Y, 96);
    };

    // The song position of the transport, for the LFO's song lock, the lane strips and the tempo
    // map.
    song::hooks.songPos = record::songPosAt;

    // The clip editor's keys and commands from the typing keyboard's handler and the grid's edit
    // routing: plain keys reach the editor on the clip page unless a dialog is open or the grid's
    // slots have the keyboard.
    views::hooks.ceKey = [](ui::Ev& e) {
      if (!screens::modalKind.empty() || views::slotOwns()) return false;
      if (hooks.ceKey) hooks.ceKey(e);  // the editor block's entry: it syncs and stops a key it takes
      return e.stoppedNow;
    };
    views::hooks.ceCommand = [](const std::string& cmd) {
      editSync();
      return edit::ceCommand(cmd);
    };
  }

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
  wireRecord();
  wirePlugins();
  wireBrowse();
  wireAuto();
  wireAclip();
  wireVideo();
}

}  // namespace shell
