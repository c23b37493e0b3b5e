// Platform services: clipboard, file dialogs, the Downloads folder, opening files and addresses,
// another instance of the program.
//
// The dialogs are outside programs (zenity, else kdialog) that block until the user closes them,
// so they only ever run on background threads; their answers come back through `postMain`. Every
// outside program gets its arguments as a vector, never through a shell, so names the user typed
// reach it unchanged. A dialog that fails behaves like a cancel.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace base {

// A file chosen in the multi-select dialog and read whole.
struct pickedFile {
  std::string path;
  std::string name;
  std::string data;
};

// Main thread. Failures are ignored.
void clipboardWrite(const std::string& text);
// Main thread. The clipboard text and true, or "" and false when it cannot be read.
std::pair<std::string, bool> clipboardRead();

// Background threads only (they block until the dialog closes). The chosen path, or "" when the
// user cancelled or no dialog could be shown. Kinds: "audio", "video", "project", "midi", "";
// "video" and "project" filter (their files first, then all files).
std::string pickPath(const std::string& kind);
// The folder dialog: the chosen folder without trailing slashes, or "" when cancelled or when no
// dialog could be shown.
std::string pickFolder();
// The save dialog for a project, preset to the suggested name, filtered to "*.quorvane".
std::string pickSavePath(const std::string& suggested);
std::vector<std::string> pickPaths();

// Main thread; returns at once. The function later runs on the main thread with the chosen file's
// base name and bytes; a file that cannot be read, or one larger than `cap` bytes (refused before
// it is read), gives the notice "could not read <name>".
void openFileDialog(const std::string& kind, std::function<void(std::string, std::string)> fn,
                    uint64_t cap = UINT64_MAX);
// Main thread; returns at once. The function later runs on the main thread with the files that
// could be read, when there is at least one.
void openFilesDialog(std::function<void(std::vector<pickedFile>)> fn);

// Main thread. Writes the bytes into the user's Downloads folder under the name's base name, with
// " (n)" before the extension while the name is taken; the full path written, or "" on failure.
std::string downloadFile(const std::string& name, const std::string& bytes);
// The Downloads folder: the desktop's own setting, else ~/Downloads. Any thread.
std::string downloadsDir();

// Main thread. Opens a file, folder or web address in the desktop's program for it; no result.
void openPath(const std::string& target);
// Main thread. Starts another instance of this program with the arguments; no result.
void spawnSelf(const std::vector<std::string>& args);

// Cuts a file name for a notice: 40 bytes (whole characters) and "..." when longer.
std::string noticeName(const std::string& name);

// The outside programs' answer: whether it ran and ended with status 0, and its standard output.
// Blocks; any thread.
std::pair<bool, std::string> runOutput(const std::vector<std::string>& argv);
// The full path of a program on PATH, or "".
std::string findProgram(const std::string& name);

// A folder dialog's answer as a folder path: white space trimmed, trailing "/" removed ("/" stays).
std::string folderAnswer(const std::string& out);

}  // namespace base
