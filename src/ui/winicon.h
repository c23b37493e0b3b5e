// The window icon, rendered from the built-in logo.
#pragma once

namespace ui {

// The size the icon is rendered at: the engine keeps one icon image, and the largest of the usual
// sizes (16 to 128) scales down best wherever the system shows less.
constexpr int iconSize = 128;

// Gives the window its icon; called by the first start step.
void setWindowIcon();

}  // namespace ui
