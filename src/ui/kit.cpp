// The look of the interface.
#include "ui/kit.h"

namespace ui {

kit uiKit;

void kit::theme(const std::string& id, double c) {
  themeId = id;
  contrast = c;
}

std::string skinOf(const std::string& s) {
  for (const char* k : {"flat", "soft", "rack", "bevel"})
    if (s == k) return s;
  return "flat";
}

void loadFonts() {}
void setWindowIcon() {}
void initRename() {}

}  // namespace ui
