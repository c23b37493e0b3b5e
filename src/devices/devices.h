// The device framework: the registry of device kinds, patches and the pickers.
//
// Design note. Every built-in device kind (and every scanned plug-in) registers a `DevDef`; a channel
// builds its devices from them through one contract. This first version registers nothing.
#pragma once
#include "ui/ui.h"

namespace devices {

// Registers every built-in device kind, then the plug-ins.
void registerAll();
// Loads the user patches from the store.
void loadPatches();
// Clears the held flag of every device of every channel.
void unholdAll();

// The effect picker and the patch picker: popups above the page.
struct Picker {
  ui::ElP el;
  void init();
};
extern Picker fxPick, patchPick;

}  // namespace devices
