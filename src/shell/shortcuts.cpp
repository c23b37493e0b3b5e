// The shortcuts sheet.
#include "shell/shortcuts.h"

#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "screens/screens.h"
#include "shell/keymap.h"
#include "shell/keymap_ui.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace shell {

// Shows the commands as a modal sheet that a search field narrows. openShortcuts registers the
// render function and opens the dialog, shortcutsRender rebuilds the sheet's elements, and
// listPaint draws the rows. The last two both take their rows from skLayout, so the scroll height
// and the painted positions agree. Typing marks the dialog dirty. The search field is made once
// and put back into each rebuilt sheet, which keeps its text and its listeners.
ui::TextInputP skField;
ui::ElP skList;
double skScroll = 0;

namespace {

void mark() {
  skScroll = 0;
  screens::modalDirty = true;
}

std::string trimLower(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  std::string t = a == std::string::npos ? "" : s.substr(a, b - a + 1);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return t;
}

void listPaint(ui::Ctx& c, ui::El& e) {
  double W = e.R.W, H = e.R.H, SY = e.SY;
  c.FillStyle = ui::pal[4];
  c.FillRect(0, SY, W, 1);
  auto [lines, ch] = skLayout(skQuery(), W);
  if (lines.empty()) {
    c.domText("no command matches", uiFont, ui::pal[5], "left", 24, 16 + SY, W - 48, 15.4);
    return;
  }
  for (auto& l : lines) {
    // Rows outside the view are skipped. 28 is the height of a heading, the tallest row, so a
    // partly visible one is still drawn.
    if (l.y + 28 < SY || l.y > SY + H) continue;
    if (l.head) {
      c.domText(l.text, titleFont, ui::pal[6], "left", l.x, l.y + 4, l.w, 20);
      continue;
    }
    // The keys take at most 55% of the row and the name gets the rest less a gap of 12: in a row
    // 369 wide the keys stop at about 203.
    double kw = std::min(0.55 * l.w, ui::textW(l.keys, monoFont));
    c.domText(l.text, uiFont, ui::pal[5], "left", l.x, l.y, l.w - kw - 12, 22);
    const std::string& col = l.keys == "none" ? ui::pal[9] : l.fixed ? ui::pal[5] : ui::pal[6];
    c.domText(l.keys, monoFont, col, "right", l.x + l.w - kw, l.y, kw, 22);
  }
}

}  // namespace

ui::TextInputP skSearch() {
  if (skField) return skField;
  skField = newSearchField();
  skField->Listen("textinput", [](ui::Ev&) { mark(); });
  skField->Listen("paste", [](ui::Ev&) { mark(); });
  skField->Listen("keydown", [](ui::Ev& e) {
    if (e.Key != "Escape") mark();
  });
  return skField;
}

std::string skQuery() { return skField ? trimLower(skField->value()) : ""; }

std::pair<std::vector<skItem>, double> skLayout(const std::string& q, double width) {
  struct block {
    std::vector<skItem> items;
    double h = 0;
  };
  std::vector<block> blocks;
  const base::Obj* live = base::settings.get();
  for (auto& g : cmdGroups()) {
    // A query found in a group's label keeps the whole group. The search is case-sensitive, and
    // skQuery hands over lower case.
    bool groupHit = !q.empty() && g.label.find(q) != std::string::npos;
    block b;
    for (auto& r : cmds()) {
      if (r.group != g.id) continue;
      if (!groupHit && !kmMatch(r, q, live)) continue;
      skItem it;
      it.text = r.name;
      it.keys = cmdKeysText(r);
      if (it.keys.empty()) it.keys = "none";
      it.fixed = r.fixed;
      b.items.push_back(std::move(it));
    }
    if (b.items.empty()) continue;
    skItem h;
    h.head = true;
    h.text = g.label;
    // Has to equal the sum of the steps taken when placing, 28 for the heading and 22 per command:
    // five commands give 138.
    b.h = 28 + 22 * double(b.items.size());
    b.items.insert(b.items.begin(), std::move(h));
    blocks.push_back(std::move(b));
  }
  int cols = width < 600 ? 1 : 2;
  // At a width of 818 each of two columns gets (818 - 48 - 32) / 2 = 369, and the second starts at
  // 425.
  double cw = (width - 48 - 32 * (cols - 1)) / cols;
  double colH[2] = {0, 0};
  std::vector<skItem> out;
  for (auto& b : blocks) {
    // A group goes whole into the shorter column. The tolerance of 1 leaves near ties to the left
    // one.
    int k = 0;
    for (int i = 1; i < cols; i++)
      if (colH[i] < colH[k] - 1) k = i;
    double y = colH[k] + 12;
    for (size_t i = 0; i < b.items.size(); i++) {
      skItem& it = b.items[i];
      it.x = 24 + k * (cw + 32);
      it.w = cw;
      it.y = y;
      y += it.head ? 28 : 22;
      out.push_back(std::move(it));
    }
    colH[k] += b.h + 16;
  }
  return {std::move(out), std::max(colH[0], colH[1]) + 24};
}

void openShortcuts() {
  if (screens::modalKind == "keys") {
    screens::closeModal();
    return;
  }
  auto& k = screens::modalKinds["keys"];
  if (!k.render) k.render = shortcutsRender;
  skSearch();
  // The field is reused, so the last query is cleared, and the caret and anchor with it, as they
  // would point past the text.
  skField->Text.clear();
  skField->caret = skField->anchor = 0;
  skScroll = 0;
  screens::openModal("keys");
  // The kind is tested again because the sheet may have closed before the callback runs.
  ui::raf([] {
    if (screens::modalKind == "keys" && skField) ui::ui.setFocus(skField);
  });
}

void shortcutsRender() {
  double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  double W = std::min(820.0, winW / z - 32);
  // At zoom 1 a window 900 high gives min(868, max(360, 720)) = 720; at zoom 2 it gives min(418,
  // 360) = 360.
  double H = std::floor(0.5 + std::min(winH / z - 32, std::max(360.0, 0.8 * winH / z)));
  screens::modalW = W;
  screens::modalH = H;
  if (skList) skScroll = skList->SY;
  screens::modalEl->SetKids({});
  int n = 0;
  for (auto& r : cmds())
    if (!r.fixed) n++;
  screens::mHead(screens::headTitle("keyboard shortcuts", std::to_string(n) + " commands"),
                 screens::closeModal, false);
  skSearch();
  skField->R = {24, 65, std::min(320.0, W - 48), 28};
  screens::modalEl->Add(skField);
  skList = ui::newEl("kslist");
  skList->Clip = skList->Scroll = true;
  skList->R = {1, 105, W - 2, std::max(0.0, H - 105 - 56 - 1)};
  skList->CW = skList->R.W;
  skList->CH = skLayout(skQuery(), skList->R.W).second;
  skList->SY = std::min(skScroll, std::max(0.0, skList->CH - skList->R.H));
  skList->Paint = listPaint;
  screens::modalEl->Add(skList);
  ui::ElP foot = screens::mFoot(H - 1 - 56);
  ui::ElP edit = screens::mBtn(
      foot, "edit keys", false, false,
      [] {
        screens::closeModal();
        screens::openSettings("keys");
      },
      24, 12);
  edit->Title = "change the keys in settings";
  screens::mBtn(foot, "close", true, false, screens::closeModal,
                W - 2 - 16 - (ui::textW("close", uiFont) + 34), 12);
}

}  // namespace shell
