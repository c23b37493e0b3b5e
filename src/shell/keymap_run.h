// Global key dispatch: every key press of the main window passes here first.
//
// Design note. `globalKeyDown` is the window root's capture-phase "keydown" listener. In a fixed
// order it offers the key to the key editor's capture, the effect picker, the shortcuts sheet,
// Escape handling, text fields, key mappings, the tracker, the clip editor's local scopes and last
// the global commands, which it runs itself (`runGlobal`). What it does not stop reaches the
// focused element and the window's bubble-phase listener. Main thread only.
#pragma once
#include <string>

namespace ui {
struct Ev;
}

namespace shell {

void globalKeyDown(ui::Ev& e);
// Carries out a global command; an unknown id does nothing.
void runGlobal(const std::string& id);

// Whether the focused element or one of its ancestors takes "paste" events (a device stage that
// pastes its own code). Then the paste key leaves the global paste to the frame loop, which
// sends the "paste" event first and runs the global paste only when no listener prevented it.
bool focusTakesPaste();
// Set by the paste key while the frame loop still owes the global paste its turn.
extern bool pasteDeferred;

}  // namespace shell
