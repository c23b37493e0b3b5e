// The rack wheel: inside a channel's device rack the wheel scrolls the rack, unless a control was
// armed by a left press and the pointer stayed near the press or over the same mapping target.
// The interface runtime calls these through its hooks (`installRack` fills them).
// Main thread only.
#pragma once
#include "ui/ui.h"

namespace devices {

// The scrolling area ("upper" child of the "chain") an element lies in; null inside a frozen
// channel's panel or outside any rack.
ui::El* rackOf(ui::El* e);
void armDown(ui::El* e, double x, double y);
bool armHolds(double x, double y);
void armClear();
bool rackWheel(ui::El* e, double dx, double dy);
// Whether a control is armed, and which element (tests and the shell's project clear).
bool armed();
ui::El* armedEl();
// Fills the arm and wheel hooks of the interface runtime.
void installRack();
// What the shell calls once at start for this framework: the rack hooks above and the patch
// header that the channel builder adds to every new device (`hooks.topline`).
void installHooks();

}  // namespace devices
