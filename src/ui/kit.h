// The current look: font size, interface zoom, theme, contrast and skin.
#pragma once
#include <string>

namespace ui {

struct kit {
  double fontSize = 11;
  double zoom = 1;
  std::string themeId;
  double contrast = 0;
  std::string skin = "flat";
  // Applies a theme and contrast: recomputes the palette.
  void theme(const std::string& id, double contrast);
};
extern kit uiKit;

// The skin id when it names a skin ("flat", "soft", "rack", "bevel"), else "flat".
std::string skinOf(const std::string& s);

// Loads the two built-in faces.
void loadFonts();
// Sets the window icon from the built-in logo.
void setWindowIcon();
// Makes the shared in-place rename field.
void initRename();

}  // namespace ui
