// The transport bar's status widget: the toast notice (base/toast.h) or the MIDI status, painted.
#pragma once
#include <string>
#include <vector>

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
// The text in lines of at most w pixels in the font, broken at spaces (each dropped at its
// break); a word longer than a line is cut where the line ends. Nothing of the text is left out.
std::vector<std::string> wrapText(const std::string& t, const ui::Font& f, double w);
// While the bar shows a notice cut short (its widget is narrower than the text), the whole
// notice shows in a box beneath the widget, wrapped into lines: the reason a notice gives is
// never lost to a narrow window. Places that box or hides it; main thread, after the bar's layout.
void placeNoticeBox();

}  // namespace shell
