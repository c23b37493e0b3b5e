// The instrument cards: two lines of text and a small static picture for each built-in
// instrument and for the audio channel ("audio"). The instrument picker and the browser's
// information panel draw them.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace ui {
struct Ctx;
}

namespace browse {

// Code to its two card lines, built once.
const std::map<std::string, std::vector<std::string>>& instCards();
// The card lines of a code; none for a code without a card.
std::vector<std::string> cardLines(const std::string& code);
// Paints the picture of a code into (0, 0)-(w, h) of the current transform. Leaves the fill and
// stroke colours, line width, cap and join changed (callers save and restore); a code without a
// picture draws nothing and touches nothing. Main thread.
void instArt(ui::Ctx& c, const std::string& code, double w, double h);
// Height 0..1 of bar i of the synthetic drum-loop waveform of n bars.
double artPeak(int i, int n);
// fract(sin(12.9898 v) * 43758.5453): the pictures' fixed pseudo-random numbers.
double artHash(double v);

}  // namespace browse
