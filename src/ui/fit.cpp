#include "ui/fit.h"

namespace ui {

std::string fitLine(const std::string& s, const Font& f, double w) {
  if (textW(s, f) <= w) return s;
  const std::string dots = "\u2026";
  // The longest start that fits with the ellipsis, cut between code points; then, when a word
  // ends in it late enough to keep most of the room, at the end of that word.
  size_t cut = s.size();
  while (cut > 0) {
    cut--;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
    if (textW(s.substr(0, cut) + dots, f) <= w) break;
  }
  if (cut == 0) return textW(dots, f) <= w ? dots : "";
  size_t sp = s.find_last_of(' ', cut);
  if (sp != std::string::npos && s[cut] != ' ') {
    size_t end = s.find_last_not_of(" ,;:-", sp);
    if (end != std::string::npos && textW(s.substr(0, end + 1), f) >= 0.6 * w) cut = end + 1;
  }
  while (cut > 0 && s[cut - 1] == ' ') cut--;
  return s.substr(0, cut) + dots;
}

}  // namespace ui
