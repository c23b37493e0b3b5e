// Texts cut to a width with "…", the one way the interface shortens a line that does not fit.
#pragma once
#include <string>

#include "ui/gfx.h"

namespace ui {

// The text cut to fit w in the font, ending in "…" when cut: after the last whole word that keeps
// most of the width, else between code points; "" when not even the "…" fits.
std::string fitLine(const std::string& s, const Font& f, double w);

}  // namespace ui
