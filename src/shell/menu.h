// Popup menus: the shared context menu, its submenu and the application menu behind the logo.
//
// Design note. The program has exactly two menu instances: `mainMenu`, which any code fills with
// rows and opens at the pointer (`openMenu`), and `subMenu`, which shows the submenu of one of its
// rows beside it (`openSub`). Rows are plain records; their `enabled` and `on` predicates are asked
// again at every paint and click, so a row follows a state change while the menu stays open. Named
// submenus come from `menus`, built fresh when a submenu opens; dynamic lists ("color", "sig", ...)
// are written into `subMenus` by the code that opens the menu. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/ui.h"

namespace shell {

struct MItem {
  std::string label, act, right;
  bool rightMono = false, two = false;
  std::string sub;
  bool header = false, sep = false, disabled = false;
  std::string swatch;
  std::function<bool()> enabled, on;
  std::function<void()> run;
};

struct Menu {
  ui::ElP el;
  std::vector<MItem> items;
  std::vector<double> ys, hs;
  int64_t hover = -1;
  bool open = false;
  std::function<void(const std::string&)> act;
  std::string kind;
  double sy = 0, full = 0;

  // (width, height) of the rows; rebuilds ys and hs.
  std::pair<double, double> measure();
  double itemW(const MItem& it) const;
  // The right-hand text and whether there is one.
  std::pair<std::string, bool> rightText(const MItem& it) const;
  double itemH(const MItem& it) const;
  void show(std::vector<MItem> rows, double x, double y);
  void close();
  // The row under a content position, -1 for a gap, margin, header or separator.
  int64_t at(double y) const;
  bool isOff(const MItem& it) const;
  void scrollBy(double d);
  // The content position of a pointer event.
  double contentY(const ui::Ev& e) const;
};
using MenuP = std::shared_ptr<Menu>;

MenuP newMenu();
// The open menus, as one record with its defaults (a test resets it in one assignment).
struct menuStateT {
  MenuP mainMenu, subMenu;
  int64_t subOf = -1;
  bool appMenuOpen = false;
  std::map<std::string, std::vector<MItem>> subMenus;
};
extern menuStateT menuSt;
inline MenuP& mainMenu = menuSt.mainMenu;
inline MenuP& subMenu = menuSt.subMenu;
inline int64_t& subOf = menuSt.subOf;
inline bool& appMenuOpen = menuSt.appMenuOpen;
inline std::map<std::string, std::vector<MItem>>& subMenus = menuSt.subMenus;

// The tallest a menu gets: the window height in interface units less 16.
double maxMenuH();
// Opens the shared menu with the rows at a window position, kept inside the window.
void openMenu(std::vector<MItem> rows, std::function<void(const std::string&)> act, double x,
              double y);
// A menu of plain labels: a chosen row gives its index to `pick`; the row `cur` is ticked (-1: none).
void openPick(const std::vector<std::string>& labels, int cur, double x, double y, std::function<void(int)> pick);

// Menu items from the rows another library offers: every field the row type has is copied.
template <class Row>
std::vector<MItem> itemsOf(const std::vector<Row>& rows) {
  std::vector<MItem> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    MItem m;
    m.label = r.label;
    m.act = r.act;
    m.sub = r.sub;
    m.header = r.header;
    m.sep = r.sep;
    m.disabled = r.disabled;
    if constexpr (requires { r.right; }) m.right = r.right;
    if constexpr (requires { r.rightMono; }) m.rightMono = r.rightMono;
    if constexpr (requires { r.two; }) m.two = r.two;
    if constexpr (requires { r.swatch; }) m.swatch = r.swatch;
    if constexpr (requires { r.run; }) m.run = r.run;
    if constexpr (requires { r.on; }) {
      if constexpr (std::is_same_v<std::decay_t<decltype(r.on)>, bool>) {
        if (r.on) m.on = [] { return true; };
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Opens the submenu of a main menu row.
void openSub(const std::string& name, int64_t row);
// Opens or closes the application menu under the logo button.
void toggleAppMenu(ui::El& button);
// Closes the menus (and lets the pickers close) when a press lies outside them.
void menuPointerDown(ui::Ev& e);
// The submenu table, fresh at every call.
std::map<std::string, std::vector<MItem>> menus();
// Closes the submenu and forgets its parent row.
void closeSub();

// The display text of the first key of a command in the live settings, or "".
std::string keyLabel(const std::string& id);

}  // namespace shell
