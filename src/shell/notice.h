// The transport bar's status widget: the toast notice (base/toast.h) or the MIDI status, painted.
#pragma once
#include <string>

#include "base/toast.h"

namespace ui {
struct Ctx;
struct Font;
}  // namespace ui

namespace shell {

// The widget's width when the bar is short of `over` pixels: never below 48.
double midiTxtFitW(double natural, double over);
// The natural width of a status text in the monospaced interface face, in interface pixels.
double midiTxtNaturalW(const std::string& text);
// The text shortened with an ellipsis to at most w pixels in the font.
std::string fitText(const std::string& t, const ui::Font& f, double w);
// Paints the status into the widget's box.
void drawMidiTxt(ui::Ctx& c, double x, double y, double w, double h);

}  // namespace shell
