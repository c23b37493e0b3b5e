// The settings dialog (its key bindings page), the look of the live settings and the zoom steps.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "base/store.h"
#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace screens {

base::ObjP draftSET;
std::string setCat = "keys";
double fpsCap = 0;
const double zoomSteps[6] = {0.8, 0.9, 1.0, 1.1, 1.25, 1.5};

namespace {

const ui::Font uiF{false, 11, 0.02, false};
const ui::Font titleF{false, 14, 0, false};

struct catT {
  std::string id, label;
};
// The pages this dialog has; each other owner adds its page here when it lands.
const std::vector<catT>& cats() {
  static const std::vector<catT> t = {{"keys", "keybindings"}};
  return t;
}

std::map<std::string, double> setScroll;
ui::ElP pageEl;
std::string pageId;

void endCapture() {
  if (hooks.keyCaptureStop) hooks.keyCaptureStop();
}

void closeAction() {
  if (base::settings) look(*base::settings);
  closeModal();
}

void ensureKind() {
  auto& k = modalKinds["settings"];
  if (!k.render) {
    k.render = settingsRender;
    k.outside = "save";
  }
}

}  // namespace

void openSettings(const std::string& cat) {
  ensureKind();
  draftSET = base::settings ? base::cloneObj(base::settings) : base::newObj();
  if (!cat.empty()) setCat = cat;
  endCapture();
  if (hooks.rescan) hooks.rescan();
  openModal("settings");
}

void addRow(ui::El& page, double& y, double rowW, const std::string& label,
            const std::function<double(double, double, double)>& control, double labelW) {
  ui::ElP p = page.self();
  double h = control(48 + labelW, y + 12, rowW - labelW - 16);
  mText(p, label, uiF, [] { return ui::pal[6]; }, "left", 32, y + 12 + (h - 15.4) / 2, labelW,
        15.4);
  auto rule = ui::newEl("rule");
  rule->None = true;
  rule->R = {32, y + h + 24, rowW, 1};
  rule->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[10];
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  page.Add(rule);
  y += h + 25;
}

std::pair<ui::ElP, double> noteEl(ui::El& page, const std::string& text, const ui::Font& f,
                                  std::function<std::string()> col) {
  double w = ui::textW(text, f);
  return {mText(page.self(), text, f, std::move(col), "left", 0, 0, w, 15.4), w};
}

void settingsRender() {
  double wi = 0, hi = 0;
  if (ui::hooks.winSize) ui::hooks.winSize(wi, hi);
  double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  double W = modalW = std::floor(0.8 * wi / z + 0.5);
  double H = modalH = std::floor(0.8 * hi / z + 0.5);
  if (pageEl) setScroll[pageId] = pageEl->SY;
  modalEl->SetKids({});

  std::string label;
  for (auto& c : cats())
    if (c.id == setCat) label = c.label;
  mHead(
      [label](ui::El& bar, double x) {
        ui::ElP b = bar.self();
        auto crumb = ui::newEl("crumb");
        crumb->Cursor = "pointer";
        double w = ui::textW("settings", titleF);
        crumb->R = {x, 0, w, 47};
        crumb->Paint = [](ui::Ctx& c, ui::El& e) {
          c.domText("settings", titleF, e.Hot ? ui::pal[6] : ui::pal[5], "left", 0, 0, e.R.W,
                    e.R.H);
        };
        crumb->Listen("click", [](ui::Ev&) {
          setCat = cats().front().id;
          endCapture();
          modalDirty = true;
        });
        b->Add(crumb);
        x += w + 8;
        double sw = ui::textW("/", titleF);
        mText(b, "/", titleF, [] { return ui::pal[5]; }, "left", x, 0, sw, 47);
        x += sw + 8;
        double lw = ui::textW(label, titleF);
        mText(b, label, titleF, [] { return ui::pal[6]; }, "left", x, 0, lw, 47);
        return x + lw;
      },
      closeAction, false);

  double listW = 0.25 * (W - 2);
  auto list = ui::newEl("scats");
  list->R = {1, 49, listW, H - 106};
  list->Clip = list->Scroll = true;
  list->CH = 40 * double(cats().size()) + 28;
  list->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[4];
    c.FillRect(e.R.W - 1, e.SY, 1, e.R.H);
  };
  modalEl->Add(list);
  for (size_t i = 0; i < cats().size(); i++) {
    const catT& cat = cats()[i];
    auto it = ui::newEl("scat");
    it->Cursor = "pointer";
    it->R = {16, 16 + 40 * double(i), listW - 33, 36};
    std::string id = cat.id, lab = cat.label;
    it->Paint = [id, lab](ui::Ctx& c, ui::El& e) {
      bool cur = setCat == id;
      c.FillStyle = cur ? ui::pal[6] : ui::pal[4];
      c.FillRect(12, 16, 4, 4);
      c.domText(lab, titleF, cur || e.Hot ? ui::pal[6] : ui::pal[5], "left", 28, 0, e.R.W - 40,
                e.R.H);
    };
    it->Listen("click", [id](ui::Ev&) {
      setCat = id;
      endCapture();
      modalDirty = true;
    });
    list->Add(it);
  }

  // Any id that names no page shows the key bindings.
  pageId = setCat;
  pageEl = ui::newEl(pageId);
  pageEl->R = {listW + 1, 49, 0.75 * (W - 2), H - 106};
  pageEl->Clip = pageEl->Scroll = true;
  modalEl->Add(pageEl);
  double y = 24;
  if (hooks.keymapPage) hooks.keymapPage(*pageEl, y, pageEl->R.W - 64);
  pageEl->CW = pageEl->R.W;
  pageEl->CH = y + 24;
  double keep = setScroll.count(pageId) ? setScroll[pageId] : 0;
  pageEl->SY = std::min(keep, std::max(0.0, pageEl->CH - pageEl->R.H));

  ui::ElP foot = mFoot(H - 57);
  ui::ElP def = mBtn(
      foot, "defaults", false, false,
      [] {
        // The key bindings page resets "keys": without an entry every command has its defaults.
        if (draftSET) draftSET->Del("keys");
        endCapture();
        modalDirty = true;
      },
      24, 12);
  def->Title = "reset this page to its defaults";
  double saveX = W - 18 - (34 + ui::textW("save", uiF));
  mBtn(foot, "save", true, false, settingsSave, saveX, 12);
  mBtn(foot, "cancel", false, false, closeAction, saveX - 8 - (ui::textW("cancel", uiF) + 34), 12);
}

void settingsSave() {
  if (!draftSET) {
    closeModal();
    return;
  }
  std::string a, b;
  base::writeJSON(a, base::Value(draftSET));
  if (base::settings) base::writeJSON(b, base::Value(base::settings));
  if (a == b) {
    closeModal();
    return;
  }
  base::settings = base::cloneObj(draftSET);
  base::storeSet("settings", a);
  base::applySettings();
  if (hooks.applied) hooks.applied();
  closeModal();
}

void look(const base::Obj& s) {
  std::string theme = s.Str("theme").first;
  double contrast = s.Num("contrast").first;
  std::string skin = s.Str("skin").first;
  ui::uiKit.skin = ui::skinOf(skin);
  ui::uiKit.theme(theme, contrast);
  fpsCap = s.Num("fps").first;
  double zoom = s.Num("zoom").first;
  if (!(zoom > 0) && !(zoom < 0)) zoom = 1;
  if (zoom != ui::uiKit.zoom) {
    ui::uiKit.zoom = zoom;
    if (hooks.relayout) {
      hooks.relayout();
      hooks.relayout();
    }
  }
}

void zoomStep(int step) {
  if (!base::settings) return;
  double cur = base::settings->Num("zoom").first;
  int near = 2;
  for (int i = 0; i < 6; i++)
    if (std::abs(zoomSteps[i] - cur) < std::abs(zoomSteps[near] - cur)) near = i;
  int target = step == 0 ? 2 : std::clamp(near + step, 0, 5);
  if (zoomSteps[target] == cur) return;
  base::settings->Set("zoom", zoomSteps[target]);
  std::string text;
  base::writeJSON(text, base::Value(base::settings));
  base::storeSet("settings", text);
  look(*base::settings);
}

}  // namespace screens
