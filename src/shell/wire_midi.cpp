// The shell's fill of the MIDI subsystem's hooks and of the hooks MIDI owns in the song, the mixer,
// the page and the settings dialog.
#include "audio/mixer.h"
#include "base/hooks.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "midi/surface.h"
#include "mod/mod.h"
#include "plugins/plugins.h"
#include "shell/keymap.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "chan/chan.h"
#include "devices/contract.h"
#include "views/hooks.h"
#include "ui/ui.h"
#include "record/expr.h"
#include "record/recording.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/shell.h"
#include "shell/wire.h"
#include "song/hooks.h"
#include "song/project.h"

namespace shell {

namespace {

// Mappings and control surfaces: the routing's offers, the device frames' learn capture and
// overlay, the menus of controls and song values, the transport and grid targets, the pill, the
// commands, saving with the project and the settings rows.
void wireMaps() {
  midi::hooks.surfMessage = midi::surfMessage;
  midi::hooks.mapCC = midi::mapCC;
  midi::hooks.mapNote = midi::mapNote;
  midi::mapHooks.combo = [](const ui::Ev& e) { return comboNorm(comboOf(e)); };
  midi::mapHooks.globalCmd = [](const std::string& c) { return globalCmd(c); };
  midi::mapHooks.keyLabel = keyLabel;
  midi::mapHooks.openMenu = [](const std::vector<song::menuRow>& rows, std::function<void(const std::string&)> act,
                               double x, double y) { openMenu(itemsOf(rows), std::move(act), x, y); };
  midi::mapHooks.recClick = [] { act("record"); };
  midi::mapHooks.ptrRelease = [] { ptrHeld = false; };
  midi::mapHooks.repaint = wake;

  devices::hooks.learnOn = [] { return midi::maps.on; };
  devices::hooks.mapPress = [] { return midi::maps.pressing; };
  devices::hooks.learnPick = midi::learnPick;
  devices::hooks.drawMaps = midi::drawMaps;
  plugins::dhooks.mapRepoint = midi::mapRepoint;
  mod::hooks.learnOff = midi::mapOff;

  hooks.learning = [] { return midi::maps.on; };
  hooks.mapKeyDown = midi::mapKeyDown;
  hooks.mapPill = [](const ui::ElP& bar) { return midi::newMapPill(bar); };
  hooks.gBind = midi::gBind;
  views::hooks.gBind = midi::gBind;
  // The song controls' menus: the song device's value of the key.
  hooks.mapItems = [](const std::string& key) { return itemsOf(midi::mapItems(midi::songTarget(key))); };
  hooks.mapAct = midi::mapAct;
  chan::hooks.mapItems = [](devices::Device& d, double x, double y) {
    auto t = devices::targetAt(d, x, y);
    return midi::mapItems(t ? std::optional<midi::midiBind>(midi::fromTarget(*t)) : std::nullopt);
  };
  chan::hooks.mapAct = midi::mapAct;
  chan::hooks.mapClear = [] { midi::maps.menuTarget.reset(); };

  actions.add("midiMap", "midi", [] { midi::mapMode("midi"); });
  actions.add("midiLearn", "midi", [] { midi::mapMode("midi"); });
  actions.add("keyMap", "midi", [] { midi::mapMode("key"); });
  actions.add("mapOff", "midi", midi::mapOff);
  actions.add("mapMenu", "midi", [] { midi::mapMenu(ui::ui.px, ui::ui.py); });
  // A press on a song value in map mode picks the song device's key.
  for (const char* k : {"tempo", "swing", "level"})
    actions.add(std::string("learn:") + k, "midi", [key = std::string(k)] {
      midi::maps.pick = midi::songTarget(key);
      midi::maps.once = false;
      midi::maps.status.clear();
      wake();
    });

  song::projHooks.midi = [] { return midi::bindsJSON(midi::maps.midi); };
  song::projHooks.keys = [] { return midi::bindsJSON(midi::maps.keys); };
  song::projHooks.bindsLoad = midi::bindsLoadProject;
  song::projHooks.clearOthers.add("mappings", midi::mapsClear);

  screens::hooks.fbOpts = midi::fbOpts;
  screens::hooks.surfRows = midi::surfRows;
  // The surface follows the applied settings (its kind, its port picks) whenever they change,
  // and once more when the dialog's save has applied them.
  base::hooks.settingsSynced = midi::surfSync;
  screens::hooks.applied = midi::surfSync;
}

}  // namespace

void wireMidi() {
  midi::hooks.wake = wake;
  midi::hooks.calmWake = calmWake;
  midi::hooks.modalOpen = [] { return !screens::modalKind.empty(); };
  midi::hooks.draft = [] { return screens::draftSET.get(); };
  midi::hooks.draftChanged = [] { screens::modalDirty = true; };

  song::hooks.clockStep = midi::clockStep;
  song::hooks.moStop = midi::moStop;
  song::hooks.moTee = midi::moTee;
  song::hooks.moTeeOff = midi::moTeeOff;
  song::hooks.clockRestore = midi::cinSetBpm;
  audio::seams.tee = [](devices::Host& h, ui::Dev& d) { return midi::moTeeNew(h, d); };
  hooks.tempoTitle = midi::tempoTitle;
  // A cleared project holds no live notes any more.
  song::projHooks.clearOthers.add("midi", midi::midiClearHeld);
  // Live notes from a MIDI keyboard are recorded as the typing keyboard's are, at the instant
  // their message arrived rather than at the frame that handled it.
  midi::hooks.recNoteOn = [](const std::string& key, song::Track& t, double n, double v, int64_t at) {
    record::recNoteOn(key, t, n, v, at > 0 ? record::heardAt(at) : -1);
  };
  midi::hooks.recNoteOff = [](const std::string& key, int64_t at) { record::recNoteOff(key, at > 0 ? record::heardAt(at) : -1); };
  // Expression from MIDI input goes to the channel strip's expression state: bends, controllers
  // and pressure, per-note channels, notes the pedal holds; a frozen channel takes no notes.
  midi::hooks.midiExpr = record::midiExpr;
  midi::hooks.mpeNote = record::mpeNote;
  midi::hooks.susDrop = record::susDrop;
  midi::hooks.pedalDown = [](song::Track& t) {
    record::exprState* e = record::exprOf(t);
    return e && e->v[2] >= 0.5;
  };
  midi::hooks.susKeep = [](const midi::midiHold& h) { midi::sustained.push_back(h); };
  midi::hooks.locked = [](song::Track& t) { return t.frozen || t.freezing; };
  record::hooks.notePitch = midi::midiPitch;
  audio::seams.expr = record::exprPart;
  song::hooks.exprStop = record::exprStop;
  song::hooks.exprSusEnd = [](const song::ClipAuto& e, double end, double len) {
    return record::exprSusEnd(&e, end, len);
  };
  song::hooks.exprResend = record::exprResend;
  song::hooks.press = [](song::Track& t) {
    record::exprState* e = record::exprOf(t);
    return e ? e->v[3] : 0.0;
  };
  // A count-in leads the MIDI clock in, so an outside drum machine starts on the bar with us.
  record::hooks.clockLead = midi::clockLead;

  wireMaps();
  screens::hooks.midiPorts = midi::midiNames;
  screens::hooks.clockOutDrop = midi::clockOutDrop;
  screens::hooks.clockOffsetLabel = midi::clockOffsetLabel;
}

}  // namespace shell
