// Lines cut to a width with "…" at a word's end, as the browser's and the instrument picker's cards
// show their texts.
#pragma once
#include <string>

#include "ui/gfx.h"

namespace ui {

// The text cut to fit w in the font, ending in "…" when cut: after the last whole word that keeps
// most of the width, else between code points; "" when not even the "…" fits.
std::string fitLine(const std::string& s, const Font& f, double w);

}  // namespace ui
