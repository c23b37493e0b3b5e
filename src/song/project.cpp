// Projects, undo and the demo song.
#include "song/project.h"

namespace song {

Loaded loaded;
std::string projectName = "quorvane-v2-demo";
bool nudgeMark = false;

void initAssoc() {}
std::vector<TrackP> demoTracks() { return {}; }
void demoSong() {}
std::string firstOpen(const std::string& arg) { return arg; }
void loadProject(const std::string&) {}
void projInit() {}
void releaseClaim() {}
std::string snapshot() { return ""; }
void restore(const std::string&) {}
void histClose() {}
void histPush(const std::string&) {}
void watchHistory() {}
void drainOpen() {}
void layout() {}
void dawKeyDown(ui::Ev&) {}
void dawKeyUp(ui::Ev&) {}

}  // namespace song
