// The shell's fill of the MIDI subsystem's hooks and of the hooks MIDI owns in the song, the mixer,
// the page and the settings dialog.
#include "audio/mixer.h"
#include "base/hooks.h"
#include "midi/midi.h"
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
  auto before = song::projHooks.clearOthers;
  song::projHooks.clearOthers = [before] {
    if (before) before();
    midi::midiClearHeld();
  };

  screens::hooks.midiPorts = midi::midiNames;
  screens::hooks.clockOutDrop = midi::clockOutDrop;
  screens::hooks.clockOffsetLabel = midi::clockOffsetLabel;
  // Applying the settings also gives MIDI its clock ports, its offset and the clock input.
  base::hooks.applySettings = [] {
    screens::applyAll();
    midi::clockSync();
  };
}

}  // namespace shell
