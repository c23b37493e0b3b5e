// MIDI ports, feedback and surfaces.
#include "midi/midi.h"

namespace midi {

void initMidi() {}
void initMidiOut() {}
void initFeedback() {}
void initSurface() {}
void surfQuit() {}
void mapKeyUp(ui::Ev&) {}

}  // namespace midi
