// What the services of this library ask of the application above them.
//
// base sits under every subsystem, so it cannot call the page or the frame painter itself. The
// shell fills this one table at start (shell::installHooks); an unset member is skipped, which is
// what the tests that link base alone get. Main thread.
#pragma once
#include "seam/seam.h"
#include <functional>
#include <memory>

namespace base {

struct Obj;

struct Hooks {
  // Something visible changed (a notice, the MIDI status): the next frame is painted.
  Seam<void()> repaint{"shell", "base.hooks.repaint"};
  // Posted jobs ran on the main thread: counts as activity for the frame painter.
  Seam<void()> active{"shell", "base.hooks.active"};
  // The song's master level was set (stored in masterLevel): the master bus follows it.
  Seam<void()> master{"shell", "base.hooks.master"};
  // The settings model's neighbours: the default key bindings, merging stored bindings of a
  // version into them, what applying the settings pushes into the program, and what follows
  // the mirror values (clock, control surface, the metronome button).
  Seam<std::shared_ptr<Obj>()> keysDefault{"shell", "base.hooks.keysDefault"};
  Seam<std::shared_ptr<Obj>(const std::shared_ptr<Obj>&, double)> keysLoad{"shell", "base.hooks.keysLoad"};
  Seam<void()> applySettings{"shell", "base.hooks.applySettings"};
  Seam<void()> settingsSynced{"midi", "base.hooks.settingsSynced"};
};
extern Hooks hooks;

inline void repaint() {
  if (hooks.repaint) hooks.repaint();
}

}  // namespace base
