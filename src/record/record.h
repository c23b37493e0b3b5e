// Recording, automation and freezing.
#pragma once
#include <string>

#include "song/song.h"

namespace record {

// Loads automation lanes, clip automation and bindings from the project.
void loadAuto();
// Freezes a channel by rendering it offline.
void freezeTrack(song::Track& t);
// Sets the record mode ("" for none).
void setRec(const std::string& mode);

}  // namespace record
