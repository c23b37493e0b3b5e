// The browser's page of the settings dialog: shown sections, sample folders, auto preview and
// the preview level, all on the dialog's working copy.
#include <thread>

#include "base/jobs.h"
#include "base/json.h"
#include "base/platform.h"
#include "browse/browse.h"
#include "screens/screens.h"
#include "ui/kit.h"

namespace browse {

namespace {

// Adds the browser's rows to the settings page and edits screens::draftSET, not the live settings.
// Missing or mistyped preview values are filled in first, then each row gets a closure that builds
// its controls. Click handlers look the draft up again and do nothing if it is gone. Each change
// they make ends in redraw, which marks the dialog dirty.
const ui::Font chipFont{false, 11, 0, false};
const ui::Font noteFont{false, 11, 0, false};

void redraw() { screens::modalDirty = true; }

void writeHide(const std::set<std::string>& hide) {
  auto l = base::newList();
  // Going by sectionNames, not by the set, keeps the saved order fixed and drops names that are no
  // section.
  for (const char* s : sectionNames)
    if (hide.count(s)) l->push_back(base::Value(std::string(s)));
  screens::draftSET->Set("browseHide", base::Value(l));
}

std::set<std::string> hiddenIn(const base::Obj& s) {
  std::set<std::string> hide;
  if (const base::Value* v = s.find("browseHide"))
    if (base::List* l = v->list())
      for (auto& e : *l)
        if (auto* t = e.str()) hide.insert(*t);
  return hide;
}

}  // namespace

void browserSettings(ui::El& page, double& y, double rw) {
  base::ObjP d = screens::draftSET;
  if (!d) return;
  // The default goes in when the key is missing or not a boolean; a stored false stays, because
  // boolean() yields a pointer to the value.
  if (const base::Value* v = d->find("autoPreview"); !v || !v->boolean()) d->Set("autoPreview", base::Value(true));
  if (const base::Value* v = d->find("previewLvl"); !v || !v->num()) d->Set("previewLvl", base::Value(0.5));
  auto row = [&](const std::string& label, const screens::Control& c) { screens::addRow(page, y, rw, label, c, 200); };
  ui::El* pg = &page;

  row("sections", [pg](double x, double yy, double w) {
    std::vector<screens::flowItem> items;
    std::set<std::string> hide = screens::draftSET ? hiddenIn(*screens::draftSET) : std::set<std::string>{};
    for (const char* s : sectionNames) {
      std::string name = s;
      screens::chipT* ch = screens::mChip(pg->self(), name, chipFont, !hide.count(name), [name] {
        if (!screens::draftSET) return;
        // The set is read afresh at each click, so a second chip adds to what the first one wrote
        // instead of restoring the state the row was built from.
        std::set<std::string> h = hiddenIn(*screens::draftSET);
        if (h.count(name)) h.erase(name);
        else h.insert(name);
        writeHide(h);
        redraw();
      });
      items.push_back({ch->el->self(), ch->el->R.W, 28, 0});
    }
    return screens::flow(items, x, yy, w, 4, 28);
  });

  auto dirs = bDirsOf(*d);
  for (size_t i = 0; i < dirs.size(); i++) {
    std::string path = dirs[i];
    row(i == 0 ? "sample folders" : "", [pg, path](double x, double yy, double w) {
      screens::chipT* ch = screens::mChip(pg->self(), "remove", chipFont, false, [path] {
        if (!screens::draftSET) return;
        bDirDrop(*screens::draftSET, path);
        redraw();
      });
      // The path gets what the chip leaves, less a gap of 12: with w 300 and a chip 60 wide that
      // is 228, and never below 0.
      screens::mText(pg->self(), path, noteFont, [] { return ui::pal[6]; }, "left", x, yy + 6.3,
                     std::max(0.0, w - ch->el->R.W - 12), 15.4);
      ch->el->R.X = x + w - ch->el->R.W;
      ch->el->R.Y = yy;
      return 28.0;
    });
  }
  // With no folders listed there is no first folder row to carry the label, so this row takes it.
  row(dirs.empty() ? "sample folders" : "", [pg](double x, double yy, double) {
    screens::chipT* ch = screens::mChip(pg->self(), "add folder...", chipFont, false, [] {
      // The picker runs on its own thread, and the draft is touched in the posted closure. An
      // empty result changes nothing.
      std::thread([] {
        std::string dir = base::pickFolder();
        if (dir.empty()) return;
        base::postMain([dir] {
          // Only into the working copy of a settings dialog still open; a later dialog's copy
          // takes it as well, as the person asked for the folder.
          if (screens::modalKind != "settings" || !screens::draftSET) return;
          bDirAdd(*screens::draftSET, dir);
          redraw();
        });
      }).detach();
    });
    ch->el->R.X = x;
    ch->el->R.Y = yy;
    if (!bMusicDir().empty())
      screens::mText(pg->self(), "the music folder is always in the browser", noteFont, [] { return ui::pal[5]; },
                     "left", x + ch->el->R.W + 12, yy + 6.3, 400, 15.4);
    return 28.0;
  });
  row("auto preview", screens::selCtl(page, "autoPreview", {{base::Value(true), "on"}, {base::Value(false), "off"}}));
  row("preview level", screens::selCtl(page, "previewLvl",
                                       {{base::Value(0.25), "25%"}, {base::Value(0.5), "50%"},
                                        {base::Value(0.7), "70%"}, {base::Value(1.0), "100%"}}));
}

}  // namespace browse
