// The drag ghost and the tooltip, painted above everything else at the end of a frame.
#include <algorithm>

#include "ui/input.h"
#include "ui/kit.h"

namespace ui {

// Paints two floating boxes in the colours of the palette. The ghost follows the variables below
// while ghostOn is set; the tooltip text is asked of ui.tip() at each paint, wrapped by tipLines
// and placed beside the pointer.
bool ghostOn = false;
std::string ghostText;
double ghostX = 0, ghostY = 0;
const ui::Font monoFont{true, 11, 0.02, false};
const ui::Font uiFont{false, 11, 0.02, false};

namespace {
constexpr double lineH = 15.4;
constexpr double tipW = 320;
}  // namespace

void paintGhost(Ctx& c) {
  if (!ghostOn) return;
  double w = textW(ghostText, monoFont);
  c.box(pal[7], pal[6], ghostX, ghostY, w + 18, 25.4, 2);
  c.domText(ghostText, monoFont, pal[6], "left", ghostX + 9, ghostY + 5, w + 18, lineH);
}

// Fills lines greedily up to tipW. Any run of whitespace, line breaks included, becomes one space,
// and a word wider than the limit stays whole on its own line.
std::vector<std::string> tipLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0, n = text.size();
  auto isSpace = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  while (i < n) {
    while (i < n && isSpace(text[i])) i++;
    size_t b = i;
    while (i < n && !isSpace(text[i])) i++;
    // Trailing whitespace ends here with no word left.
    if (b == i) break;
    std::string word = text.substr(b, i - b);
    std::string cand = line.empty() ? word : line + " " + word;
    if (!line.empty() && textW(cand, uiFont) > tipW) {
      lines.push_back(line);
      line = word;
    } else {
      line = cand;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void paintTip(Ctx& c) {
  std::string text = ui.tip();
  if (text.empty()) return;
  std::vector<std::string> lines = tipLines(text);
  double d = 0;
  for (auto& l : lines) d = std::max(d, textW(l, uiFont));
  double h = 10 + lineH * double(lines.size());
  // Pointer and window sizes are divided by the zoom to match the units painted in.
  double z = uiKit.zoom > 0 ? uiKit.zoom : 1;
  double W = 0, H = 0;
  if (hooks.winSize) hooks.winSize(W, H);
  double px = ui.px / z, py = ui.py / z;
  // Keeps 8 free at the right: a text 100 wide in a window of 800 starts at 674 at most.
  double x = std::min(12 + px, W / z - (d + 18) - 8);
  double y = 20 + py;
  // Too near the bottom, the box flips to end 8 above the pointer.
  if (H / z - 8 < y + h) y = py - h - 8;
  c.box(pal[7], pal[5], x, y, d + 18, h, 2);
  for (size_t j = 0; j < lines.size(); j++)
    c.domText(lines[j], uiFont, pal[6], "left", x + 9, y + 5 + lineH * double(j), d + 18, lineH);
}

}  // namespace ui
