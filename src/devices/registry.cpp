// The device registry and the pickers.
#include "devices/devices.h"

namespace devices {

Picker fxPick, patchPick;

void registerAll() {}
void loadPatches() {}
void unholdAll() {}

void Picker::init() {
  el = ui::newEl("picker");
  el->Hidden = true;
}

}  // namespace devices
