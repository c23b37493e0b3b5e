// The first-run setup: a three-page welcome that sets the look, the zoom and four habits, then
// starts the guided tour.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace screens {

// Runs the first-run welcome on its own draft of the settings. Each pick goes into the draft,
// changes the look at once and asks for a new render, while the foot buttons move between the
// three pages. When the user closes the dialog the draft becomes the live record, setup is marked
// done and the tour starts; otherwise the draft is dropped and the old look returns.
base::ObjP setupSET;
// Stays within 0 to 2: the last page has no next button and the first has no back button. Each
// opening starts again at 0.
int setupPage = 0;

namespace {

const char* const pageNames[3] = {"pick your look", "pick your zoom", "make it yours"};

// Built once, in the order of the ids. An id that no theme has falls back to the first theme in
// the table.
const std::vector<themeGroup>& setupGroup() {
  static const std::vector<themeGroup> g = [] {
    themeGroup grp{"theme", {}};
    for (const char* id : {"dark", "dim", "light", "dracula"}) {
      const ui::theme* row = &ui::themes.front();
      for (const ui::theme& t : ui::themes)
        if (t.id == id) row = &t;
      grp.list.push_back(*row);
    }
    return std::vector<themeGroup>{grp};
  }();
  return g;
}

void ensureKind() {
  auto& k = modalKinds["setup"];
  if (!k.render) {
    k.render = setupRender;
    k.outside = "ignore";
    k.afterClose = setupClosed;
  }
}

// Every pick calls look, though only some keys affect it, and marks the dialog dirty so that the
// chosen chip is drawn as selected.
void pickValue(const std::string& key, const base::Value& v) {
  if (!setupSET) return;
  setupSET->Set(key, base::cloneJSON(v));
  look(*setupSET);
  modalDirty = true;
}

// One option row of chips from x 200; returns the new cursor.
double optionRow(const ui::ElP& body, double y, const std::string& label, const std::string& key,
                 const std::vector<optT>& choices) {
  const double rw = 710;
  const base::Value* cur = setupSET ? setupSET->find(key) : nullptr;
  std::vector<flowItem> items;
  for (const optT& o : choices) {
    base::Value v = o.val;
    chipT* ch = mChip(body, o.label, chipFont, base::jsonEq(cur, &o.val), [key, v] { pickValue(key, v); });
    items.push_back({ch->el->self(), ch->el->R.W, 28, 0});
  }
  // The width of 534 makes the chips wrap at 734, the right edge of the 710 wide content that
  // starts at 24.
  double h = flow(items, 200, y, rw - 176, 4, 28);
  // The 6.3 centres a text line of 15.4 on the first row of chips, which is 28 high.
  mText(body, label, uiFont, [] { return ui::pal[6]; }, "left", 24, y + 6.3, 168, 15.4);
  return y + h + 16;
}

std::vector<optT> choicesOf(std::initializer_list<std::pair<base::Value, const char*>> l) {
  std::vector<optT> o;
  for (auto& [v, t] : l) o.push_back({v, t});
  return o;
}

}  // namespace

// Waits for other dialogs or a running tour by trying again every 500 ms, reading both flags
// afresh each time. With setup done but not the tour, only the tour starts; with no settings at
// all, setup opens.
void firstRun() {
  const base::Obj* s = base::settings.get();
  bool setup = s && base::flagOn(*s, "setupDone"), tour = s && base::flagOn(*s, "tourDone");
  if (setup && tour) return;
  if (!modalKind.empty() || tourOn) {
    ui::setTimeout(firstRun, 500);
    return;
  }
  if (setup)
    tourStart();
  else
    setupOpen();
}

// Without a live record the draft starts from the defaults, so the pages have values to show as
// selected.
void setupOpen() {
  ensureKind();
  setupPage = 0;
  setupSET = base::settings ? base::cloneObj(base::settings) : base::defaults();
  base::workCopy = setupSET;
  openModal("setup");
}

void setupRender() {
  modalW = 760;
  modalEl->SetKids({});
  mHead(headTitle("welcome", pageNames[std::clamp(setupPage, 0, 2)]), closeByUser, false);
  auto body = ui::newEl("mbody");
  body->Clip = body->Scroll = true;
  modalEl->Add(body);
  double y = 24;
  if (setupPage == 0) {
    std::vector<optT> skins;
    for (auto& k : ui::skins) skins.push_back({base::Value(k.id), k.label});
    y = optionRow(body, y, "experience", "skin", skins) + 8;
    const base::Value* th = setupSET ? setupSET->find("theme") : nullptr;
    double bottom = themeCards(body, setupGroup(), th && th->str() ? *th->str() : "",
                               [](const std::string& id) { pickValue("theme", base::Value(id)); }, 24, y, 710);
    mText(body, "many more themes are in settings > appearance", uiFont, [] { return ui::pal[5]; }, "left", 24,
          bottom + 16, 710, 15.4);
    y = bottom + 16 + 39.4;
  } else if (setupPage == 1) {
    std::vector<optT> z;
    // Rounded before printing, because a product such as 1.1 * 100 need not be exactly 110.
    for (double v : zoomSteps) z.push_back({base::Value(v), base::jsNum(std::floor(v * 100 + 0.5)) + "%"});
    y = optionRow(body, y, "zoom", "zoom", z) + 8;
  } else {
    y = optionRow(body, y, "clip editor opens in", "clipView",
                  choicesOf({{base::Value("roll"), "piano roll"}, {base::Value("steps"), "steps"},
                             {base::Value("tracker"), "tracker"}}));
    y = optionRow(body, y, "count in", "countIn",
                  choicesOf({{base::Value(0.0), "off"}, {base::Value(1.0), "1 bar"}, {base::Value(2.0), "2 bars"}}));
    y = optionRow(body, y, "scrollbars", "fade",
                  choicesOf({{base::Value(true), "fade out"}, {base::Value(false), "always show"}}));
    y = optionRow(body, y, "scroll snapping", "scrollSnap",
                  choicesOf({{base::Value(true), "snap to cells"}, {base::Value(false), "free"}})) + 8;
  }
  double wi = 0, hi = 0;
  if (ui::hooks.winSize) ui::hooks.winSize(wi, hi);
  double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  // The dialog fits its content up to 86% of the window height, less borders, head and foot. A
  // height of 1000 at zoom 1 allows a body of 754; longer content scrolls.
  double bh = std::min(y, hi / z * 0.86 - 2 - 48 - 56);
  body->R = {1, 49, 758, bh};
  body->CW = 758;
  body->CH = y;
  ui::ElP foot = mFoot(49 + bh);
  mText(foot, std::to_string(setupPage + 1) + " / 3", numFont, [] { return ui::pal[5]; }, "left", 24, 0, 60, 56);
  bool last = setupPage == 2;
  std::string prim = last ? "start tour" : "next";
  // The buttons are placed from the right, so x moves left by a button's width plus 8 before each
  // further one.
  double x = 760 - 18 - (ui::textW(prim, uiFont) + 34);
  mBtn(foot, prim, true, false,
       [last] {
         // Finishing and skipping both go through closeByUser, so the picks made so far are kept
         // either way.
         if (last) {
           closeByUser();
           return;
         }
         setupPage++;
         modalDirty = true;
       },
       x, 12);
  if (setupPage > 0) {
    x -= 8 + ui::textW("back", uiFont) + 34;
    mBtn(foot, "back", false, false,
         [] {
           setupPage--;
           modalDirty = true;
         },
         x, 12);
  }
  x -= 8 + ui::textW("skip", uiFont) + 34;
  mBtn(foot, "skip", false, false, closeByUser, x, 12);
  modalH = 49 + bh + 56 + 1;
}

void setupClosed() {
  if (base::workCopy == setupSET) base::workCopy = nullptr;
  // Closed on the way to quitting (or to open a project) the setup is not done: the next start
  // shows it again, and until then the page keeps the settings it had.
  if (!modalByUser) {
    setupSET = nullptr;
    // Takes back the look and zoom previewed from the dropped draft.
    if (base::settings) look(*base::settings);
    return;
  }
  // The record is replaced before the flag is written, otherwise the flag would land in the old
  // record and be lost. The tour starts last, with the new settings already applied.
  base::settings = setupSET ? base::cloneObj(setupSET) : base::settings;
  base::setWrite("setupDone", base::Value(true));
  base::applySettings();
  tourStart();
}

}  // namespace screens
