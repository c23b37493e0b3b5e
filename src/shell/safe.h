// Unsaved changes, quitting, autosave and crash recovery.
#pragma once

namespace shell {

// Whether the project has unsaved changes.
bool dirty();
// Whether the project has been saved under its name.
bool savedUnderName();
// This process's autosave path; deleting its autosave at exit.
void autoInit();
void autoStop();
// The autosave tick, run every 5 s.
void autoSave();
// Offers to recover autosaves left by dead processes.
void recoverOffer();

}  // namespace shell
