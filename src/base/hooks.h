// What the services of this library ask of the application above them.
//
// base sits under every subsystem, so it cannot call the page or the frame painter itself. The
// shell fills this one table at start (shell::installHooks); an unset member is skipped, which is
// what the tests that link base alone get. Main thread.
#pragma once
#include <functional>
#include <memory>

namespace base {

struct Obj;

struct Hooks {
  // Something visible changed (a notice, the MIDI status): the next frame is painted.
  std::function<void()> repaint;
  // Posted jobs ran on the main thread: counts as activity for the frame painter.
  std::function<void()> active;
  // The song's master level was set (stored in masterLevel): the master bus follows it.
  std::function<void()> master;
  // The settings model's neighbours: the default key bindings, merging stored bindings of a
  // version into them, what applying the settings pushes into the program, and what follows
  // the mirror values (clock, control surface, the metronome button).
  std::function<std::shared_ptr<Obj>()> keysDefault;
  std::function<std::shared_ptr<Obj>(const std::shared_ptr<Obj>&, double)> keysLoad;
  std::function<void()> applySettings;
  std::function<void()> settingsSynced;
};
extern Hooks hooks;

inline void repaint() {
  if (hooks.repaint) hooks.repaint();
}

}  // namespace base
