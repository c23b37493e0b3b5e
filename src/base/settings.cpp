// The settings model.
#include "base/settings.h"

#include "base/hooks.h"
#include "ui/ui.h"

namespace base {

base::ObjP settings;
double masterLevel = 0.7;

void loadSettings() {
  settings = base::newObj();
  settings->Set("sampleRate", 48000.0);
  settings->Set("theme", "");
  settings->Set("contrast", 1.0);
  settings->Set("skin", "flat");
}

void applySettings() {}

void setMaster(double level) {
  masterLevel = ui::clampF(level, 0, 1);
  if (hooks.master) hooks.master();
}

}  // namespace base
