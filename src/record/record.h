// Automation and freezing.
#pragma once

#include "song/song.h"

namespace record {

// Loads automation lanes, clip automation and bindings from the project.
void loadAuto();
// Freezes a channel by rendering it offline.
void freezeTrack(song::Track& t);

}  // namespace record
