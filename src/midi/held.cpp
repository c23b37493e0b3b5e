// The held and sustained notes.
#include "midi/held.h"

namespace midi {

std::map<midiKey, midiHold> midiHeld;
std::vector<midiHold> sustained;

}  // namespace midi
