// The settings model: defaults, loading, applying; the master level.
#pragma once
#include "shell/json.h"

namespace screens {

// The live settings record.
extern shell::ObjP settings;
// Builds the live settings from the defaults and the stored "settings".
void loadSettings();
// Pushes the live settings into the program.
void applySettings();
// The master level, 0..1 (0.7 at start).
extern double masterLevel;
void setMaster(double level);

}  // namespace screens
