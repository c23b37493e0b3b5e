// Unsaved changes, the save flows, quitting, autosave and crash recovery.
//
// Design note. Whether the project has unsaved changes is a comparison of signatures: the undo
// snapshot of the song plus `sigExtra` (what the snapshot leaves out), taken at every history
// tick, against the one taken at the last save or load. Saving builds the archive on the main
// thread, checks that it opens again, and replaces the file through the safe writer. While the
// project is dirty the autosave writes the same archive (with "recoverOf") into the recovery
// folder on a writer thread of its own; the next process offers copies whose owner is gone.
// Everything is main thread, except the autosave writer and the file dialogs' threads, which
// come back through postMain.
#pragma once
#include "seam/seam.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// ---- unsaved changes ----

struct sigT {
  std::string js, extra;
  bool operator==(const sigT&) const = default;
  bool empty() const { return js.empty() && extra.empty(); }
};
// The signatures of the project now, as last saved and as last autosaved, and whether the
// current one is known; one record a new start (or a test) resets in one assignment.
struct sigStateT {
  sigT curSig, savedSig, autoSig;
  sigT autoRefused;  // a state whose copy would not open again, so the autosave skips it
  bool sigKnown = false;
};
extern sigStateT sigs;
inline sigT& curSig = sigs.curSig;
inline sigT& savedSig = sigs.savedSig;
inline sigT& autoSig = sigs.autoSig;
inline sigT& autoRefused = sigs.autoRefused;
inline bool& sigKnown = sigs.sigKnown;

// Whether the project has unsaved changes.
bool dirty();
void setDirty(bool d);
// Whether the project has been saved under its name.
bool savedUnderName();
std::string sigExtra();
// Records the signature of a snapshot just taken.
void noteSig(const std::string& snap);
void markSaved();
bool dirtyNow();

// ---- saving and the project commands ----

bool saveTo(const std::string& path);
void saveThen(std::function<void(bool)> then);
void saveAsThen(std::function<void(bool)> then);
void saveProject();
void saveProjectAs();
// The unsaved-changes question before `action` (kind "new", "open" or "quit").
void askSave(const std::string& kind, std::function<void()> action);
void newProject();
void openProjectFile();
// Opens the inline rename field over the project name in the title area. A confirmed text that is
// not empty once trimmed becomes the project name; renaming is no undo step.
void renameProject();
// The rename's commit: trims, refuses an empty name, sets the name and the window title.
bool setProjectName(const std::string& text);
// Opens a project chosen in the file menu or the recent list.
void openHere(const std::string& path);

// ---- autosave and recovery ----

extern std::string autoPath;
extern std::mutex autoLock;
extern bool autoStopped, autoBusy;
extern double autoLastDur, autoLastEnd;
// Autosave writers whose thread has not ended. A writer reads the song's archive cache and the
// autosave lock, which the exit's clean-up frees: `autoStop` waits for it.
extern std::atomic<int> autoWriters;

std::string recoverDir();
// This process's autosave path; connects the song's project hooks to these flows, sets the
// system file dialogs where no picker is set, and starts the 5 s autosave tick (once).
void autoInit();
// Stops the autosave: no copy is written after it, and a writer still running is waited for.
void autoStop();
void autoDrop();
// The autosave tick, run every 5 s.
void autoSave();

struct lostFile {
  std::string path, name;
};
std::vector<lostFile> recoverScan();
// Offers to recover autosaves left by dead processes.
void recoverOffer();
std::optional<std::vector<uint8_t>> recoverLoad(const std::string& name);

// What these flows ask of the main window and other subsystems; unset members are skipped.
struct safeHooksT {
  // The file dialogs; they run on a thread of their own.
  base::Seam<std::string(const std::string&)> pickSave{"shell", "shell.safeHooks.pickSave"}, pickOpen{"shell", "shell.safeHooks.pickOpen"};
  // A gesture that an autosave waits for (note editor drag, arranger move, grid drag).
  base::Seam<bool()> dragging{"views", "shell.safeHooks.dragging"};
  // A dialog shows a live preview on the song (the note tools), which an autosave waits for.
  base::Seam<bool()> previewing{"edit", "shell.safeHooks.previewing"};
  // The video's part of the signature.
  base::Seam<std::string()> vidSig{"video", "shell.safeHooks.vidSig"};
  // Starts another instance with the arguments (recovery of further copies); base::spawnSelf
  // when unset.
  base::Seam<void(const std::vector<std::string>&)> spawnSelf{"tests", "shell.safeHooks.spawnSelf"};
};
extern safeHooksT safeHooks;

}  // namespace shell
