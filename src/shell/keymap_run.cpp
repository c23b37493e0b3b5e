// Global key dispatch.
#include "shell/keymap_run.h"

namespace shell {

void globalKeyDown(ui::Ev&) {}

}  // namespace shell
