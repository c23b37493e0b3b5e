// The main page: its element tree and the keyboard-area marks of the last press.
#pragma once

namespace ui {
struct Ev;
}

namespace shell {

// Builds the whole page under the "body" root.
void buildPage();
extern bool pageBuilt;
// The marks that key commands read: which pane the last press went to.
void trkPointer(ui::Ev& e);
void slotPointer(ui::Ev& e);

}  // namespace shell
