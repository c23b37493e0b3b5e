// The package initialiser: process-wide tables and the start of the interface clock.
#include "shell/keymap.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "ui/timers.h"

namespace shell {

#ifdef __APPLE__
const bool onMac = true;
#else
const bool onMac = false;
#endif

void initPackage() {
  ui::startClock();
  // The key-name table is built on first use from a constant table; building it now keeps the
  // first key press as cheap as the rest.
  keyString(plat::Key::Space, false);
  subMenus.clear();
}

}  // namespace shell
