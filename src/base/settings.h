// The settings model: defaults, loading, applying; the master level.
#pragma once
#include "base/json.h"

namespace base {

// The live settings record.
extern base::ObjP settings;
// Builds the live settings from the defaults and the stored "settings".
void loadSettings();
// Pushes the live settings into the program.
void applySettings();
// The master level, 0..1 (0.7 at start).
extern double masterLevel;
void setMaster(double level);

}  // namespace base
