// MIDI input and output, mappings and control surfaces.
#pragma once

namespace ui {
struct Ev;
}

namespace midi {

void initMidi();
void initMidiOut();
void initFeedback();
void initSurface();
// Stops the active control surface and flushes MIDI output (at most 200 ms).
void surfQuit();
// Key mappings: a key released.
void mapKeyUp(ui::Ev& e);

}  // namespace midi
