// The window icon: the built-in logo rendered for the engine's window-icon call.
#include "ui/winicon.h"

#include "icon/icon.h"
#include "plat/plat.h"

namespace ui {

void setWindowIcon() {
  icon::Image img = icon::Parse(icon::logo).Render(iconSize);
  plat::setWindowIcon(img.px, img.w, img.h);
}

}  // namespace ui
