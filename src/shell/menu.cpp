// Popup menus.
#include "shell/menu.h"

namespace shell {

MenuP mainMenu, subMenu;

MenuP newMenu() {
  auto m = std::make_shared<Menu>();
  m->el = ui::newEl("menu");
  m->el->Hidden = true;
  return m;
}

void Menu::close() {
  if (el) el->Hidden = true;
}

void menuPointerDown(ui::Ev&) {}

}  // namespace shell
