// Project files, undo and the demo song.
#pragma once
#include <string>
#include <vector>

#include "song/song.h"

namespace ui {
struct Ev;
}

namespace song {

// The project record loaded from a file, with its "master" level; null when none.
struct Loaded {
  bool fromFile = false;
  bool hasMaster = false;
  double master = 0;
};
extern Loaded loaded;
// The current project's name.
extern std::string projectName;
// The undo watcher's mark for changes made by the wheel or key repeat.
extern bool nudgeMark;

// Registers the per-user file association.
void initAssoc();
std::vector<TrackP> demoTracks();
void demoSong();
// What to open at start for the start argument ("" for nothing).
std::string firstOpen(const std::string& arg);
void loadProject(const std::string& what);
// Video, project name, window title and packed audio after loading.
void projInit();
// Deletes the project claim when it still names this process.
void releaseClaim();
// A whole-state snapshot of the song, and putting one back.
std::string snapshot();
void restore(const std::string& snap);
// Commits a pending undo step.
void histClose();
// Makes the given state the current undo state.
void histPush(const std::string& snap);
// The undo watcher, run every 250 ms.
void watchHistory();
// Finishes project opens that other threads prepared.
void drainOpen();

// The device panel area's layout.
void layout();
// The window's keys for the grid, the clip editor and the typing keyboard.
void dawKeyDown(ui::Ev& e);
void dawKeyUp(ui::Ev& e);

}  // namespace song
