// A row of a menu the song model offers (channel, block, ruler and snap menus): the shell turns
// the rows into its own menu items.
#pragma once
#include <string>
#include <utility>

namespace song {

struct menuRow {
  std::string label, act = {}, sub = {};
  bool header = false, sep = false;
  bool disabled = false;   // shown inactive
  bool on = false;         // shows a tick
  std::string right = {};  // the key text on the right
};
inline menuRow mRow(std::string label, std::string act = {}, bool disabled = false) {
  menuRow r;
  r.label = std::move(label);
  r.act = std::move(act);
  r.disabled = disabled;
  return r;
}

}  // namespace song
