// Opening and watching the audio output.
#include "audio/audio.h"

namespace audio {

void outStart() {}
void outTick() {}
void inInit() {}
void audioQuit() {}

}  // namespace audio
