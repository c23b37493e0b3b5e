// The shortcuts sheet: a read-only list of every command with its keys, grouped, in one or two
// columns, filtered by a search field. A modal dialog of kind "keys". Main thread only.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "ui/input.h"

namespace shell {

struct skItem {
  bool head = false;
  std::string text, keys;
  bool fixed = false;
  double x = 0, y = 0, w = 0;
};

extern ui::TextInputP skField;
extern ui::ElP skList;
extern double skScroll;

// Opens the sheet, or closes it when it is open.
void openShortcuts();
ui::TextInputP skSearch();
std::string skQuery();
// The filtered and placed lines for a list width, and the content height.
std::pair<std::vector<skItem>, double> skLayout(const std::string& query, double width);
void shortcutsRender();

}  // namespace shell
