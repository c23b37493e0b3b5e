// The shell's fill of the MIDI subsystem's hooks and of the hooks MIDI owns in the song, the mixer,
// the page and the settings dialog.
#include "audio/mixer.h"
#include "base/hooks.h"
#include "midi/midi.h"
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
  // A count-in leads the MIDI clock in, so an outside drum machine starts on the bar with us.
  record::hooks.clockLead = midi::clockLead;

  screens::hooks.midiPorts = midi::midiNames;
  screens::hooks.clockOutDrop = midi::clockOutDrop;
  screens::hooks.clockOffsetLabel = midi::clockOffsetLabel;
}

}  // namespace shell
