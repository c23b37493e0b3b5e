// Popup menus and submenus.
#pragma once
#include <memory>

#include "ui/ui.h"

namespace shell {

struct Menu {
  ui::ElP el;
  void close();
};
using MenuP = std::shared_ptr<Menu>;

MenuP newMenu();
extern MenuP mainMenu, subMenu;
// Closes the pickers and menus when a press lies outside them.
void menuPointerDown(ui::Ev& e);

}  // namespace shell
