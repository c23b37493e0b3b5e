// The device framework and modulation: the rack, the question box, the pickers, the frame's
// modulation pass.
#include "shell/wire_parts.h"

namespace shell {

void wireDevices() {
  // The device framework: the rack's arm and wheel, the question box, the pickers' presses and
  // keys, the settings pages.
  devices::installHooks();
  devices::hooks.openAsk = [](const std::string& kind, const std::string& heading,
                              const std::vector<std::string>& lines, const std::vector<devices::askBtn>& btns) {
    std::vector<screens::askBtn> b;
    for (auto& x : btns) b.push_back({x.label, x.primary, x.act});
    screens::openAsk(kind, heading, lines, b);
  };
  devices::hooks.chanOf = [](const devices::Device& d) -> song::TrackP {
    for (auto& t : song::tracks) {
      if (t->instDev.get() == &d || t->masterDev.get() == &d) return t;
      for (auto& f : t->fx)
        if (f.get() == &d) return t;
    }
    return nullptr;
  };
  devices::hooks.openSettings = screens::openSettings;
  hooks.fxPickKey = devices::fxPickKey;
  hooks.pickDown = [](ui::Ev& e) {
    devices::fxPickDown(e);
    devices::patchPickDown(e);
  };
}

void wireModulation() {
  // Modulation: the gate tap, the frame's pick and over-painting, and the page's repaint while a
  // pass writes or a map button drags. Its pass runs inside the automation frame.
  mod::installHooks();
  hooks.modActive = [] { return !mod::state.dragging.expired(); };
  hooks.modWrote = [] { return mod::state.wrote; };
  song::hooks.autoFrame = autoFrame;
}

}  // namespace shell
