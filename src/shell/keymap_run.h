// Global key dispatch.
#pragma once

namespace ui {
struct Ev;
}

namespace shell {

// Offers a key press to dialogs, fields, mappings, local scopes and the global commands.
void globalKeyDown(ui::Ev& e);

}  // namespace shell
