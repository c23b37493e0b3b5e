// Audio output and input and the mixer.
//
// Design note. One output at a time pulls the real-time graph through its render callback; input
// is captured for monitoring and recording. This first version opens nothing.
#pragma once

namespace audio {

// Opens the output the settings ask for, with its fallbacks and notices.
void outStart();
// The output watcher, run every second.
void outTick();
// Prepares audio input (which stays closed until needed).
void inInit();
// Closes input and output; takes the interface lock.
void audioQuit();

}  // namespace audio
