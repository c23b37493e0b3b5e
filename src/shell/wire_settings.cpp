// Settings and first run: the settings model's neighbours and the dialog's owners.
#include "shell/wire_parts.h"

namespace shell {

void wireSettings() {
  // Settings, first run, tour and about: the settings model's neighbours, the dialog's owners
  // and the page elements the tour frames.
  base::hooks.keysDefault = keysDefault;
  base::hooks.keysLoad = keysLoad;
  // Applying the settings also gives MIDI its clock ports, its offset and the clock input.
  base::hooks.applySettings = [] {
    screens::applyAll();
    midi::clockSync();
  };
  audio::dlgAudioOpen = [] { return screens::modalKind == "settings" && screens::setCat == "audio"; };
  audio::dlgRebuild = [] { screens::modalStale = true; };
  audio::dlgSettings = [] { return base::workCopy; };
  screens::hooks.openMenu = openPick;
  screens::hooks.setClipView = [](const std::string& v) {
    if (hooks.setClipView) hooks.setClipView(v);
  };
  screens::hooks.fpsNow = [] { return std::atof(paint.fpsText.c_str()); };
  screens::hooks.versionText = [] { return std::string(song::appVersion); };
  screens::hooks.versionInfo = versionInfo;
  screens::hooks.buildInfo = buildInfo;
  // The metronome button writes its setting.
  hooks.metroOn = [] { return base::mirror.metro; };
  actions.add("metronome", "settings", base::metroToggle);
}

}  // namespace shell
