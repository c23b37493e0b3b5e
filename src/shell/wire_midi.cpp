// The shell's fill of the MIDI subsystem's hooks and of the hooks MIDI owns in the song, the mixer,
// the page and the settings dialog.
#include "audio/mixer.h"
#include "base/hooks.h"
#include "midi/midi.h"
#include "record/expr.h"
#include "record/recording.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/shell.h"
#include "shell/wire.h"
#include "song/hooks.h"
#include "song/project.h"

namespace shell {

void wireMidi() {
  midi::hooks.wake = wake;
  midi::hooks.calmWake = calmWake;
  midi::hooks.modalOpen = [] { return !screens::modalKind.empty(); };
  midi::hooks.draft = [] { return screens::draftSET.get(); };
  midi::hooks.draftChanged = [] { screens::modalDirty = true; };

  song::hooks.clockStep = midi::clockStep;
  song::hooks.moStop = midi::moStop;
  song::hooks.moTee = midi::moTee;
  song::hooks.clockRestore = midi::cinSetBpm;
  audio::seams.tee = [](devices::Host& h, ui::Dev& d) { return midi::moTeeNew(h, d); };
  hooks.tempoTitle = midi::tempoTitle;
  // A cleared project holds no live notes any more.
  song::projHooks.clearOthers.add("midi", midi::midiClearHeld);
  // Live notes from a MIDI keyboard are recorded as the typing keyboard's are.
  midi::hooks.recNoteOn = [](const std::string& key, song::Track& t, double n, double v) {
    record::recNoteOn(key, t, n, v);
  };
  midi::hooks.recNoteOff = [](const std::string& key) { record::recNoteOff(key); };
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

  screens::hooks.midiPorts = midi::midiNames;
  screens::hooks.clockOutDrop = midi::clockOutDrop;
  screens::hooks.clockOffsetLabel = midi::clockOffsetLabel;
}

}  // namespace shell
