// The demo song and the page's hooks into the song views, until their owners land.
#include "song/project.h"

namespace song {

std::vector<TrackP> demoTracks() { return {}; }
void demoSong() {}
void layout() {}
void dawKeyDown(ui::Ev&) {}
void dawKeyUp(ui::Ev&) {}

}  // namespace song
