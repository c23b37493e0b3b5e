// The plug-in page of the settings dialog: the folders searched, the scan with its status, and the
// skipped files with their reasons.
#include <filesystem>
#include <thread>

#include "base/jobs.h"
#include "base/platform.h"
#include "devices/frames.h"
#include "plugins/plugins.h"
#include "screens/screens.h"
#include "ui/kit.h"

namespace plugins {

namespace {

std::vector<std::string> draftDirs() {
  // Reads the dialog's draft, so folders added or removed show before they are saved. Without a
  // draft the list is empty.
  return screens::draftSET ? plugUserDirs(*screens::draftSET) : std::vector<std::string>{};
}

void storeDirs(const std::vector<std::string>& dirs) {
  // The folder dialog may answer after the draft is gone; the change is then dropped.
  if (!screens::draftSET) return;
  auto l = base::newList();
  for (auto& d : dirs)
    if (!d.empty()) l->push_back(base::Value(d));
  screens::draftSET->Set("plugDirs", base::Value(l));
  screens::modalStale = true;
}

// The folder dialog on a background thread; the callback gets the folder on the main thread.
void plugPickFolder(std::function<void(const std::string&)> fn) {
  // Picking a folder blocks until the user answers, so it gets a thread of its own. That thread
  // touches no settings; the callback goes through postMain.
  std::thread([fn = std::move(fn)] {
    std::string p = base::pickFolder();
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    if (p.empty()) return;
    base::postMain([fn, p] { fn(p); });
  }).detach();
}

}  // namespace

void plugSettingsRows(ui::El& page, double& y, double rowW) {
  ui::ElP pg = page.self();
  screens::addRow(page, y, rowW, "folders", [pg](double x, double y0, double w) {
    double yy = y0;
    for (const char* fmt : {"clap", "vst3"}) {
      auto so = scn.stdDirs.find(fmt);
      // Uses the same choice as scanJob: an entry in stdDirs replaces the standard folders of that
      // format. The conditional yields a temporary list, which the loop keeps alive.
      for (auto& d : so != scn.stdDirs.end() ? so->second : plugStdDirs(fmt)) {
        screens::mText(pg, std::string(fmt) + "  " + d, devices::valueFont, [] { return ui::pal[5]; }, "left", x,
                       yy + 6, w, 15.4);
        yy += 28;
      }
    }
    for (auto& d : draftDirs()) {
      screens::mText(pg, "user  " + d, devices::valueFont, [] { return ui::pal[6]; }, "left", x, yy + 6, w - 100,
                     15.4);
      // The chip's callback runs long after this loop, so it needs its own copy of the folder.
      std::string gone = d;
      screens::chipT* rm = screens::mChip(pg, "remove", devices::labelFont, false, [gone] {
        // Reads the draft again at the click, since it may have changed after the row was built.
        // The erase takes out every entry equal to this folder.
        auto dirs = draftDirs();
        std::erase(dirs, gone);
        storeDirs(dirs);
      });
      rm->el->Title = "stop looking for plugins in this folder";
      // Aligns the chip with the right edge, in the 100 units the text leaves free.
      rm->el->R.X = x + w - rm->el->R.W;
      rm->el->R.Y = yy;
      yy += 32;
    }
    screens::chipT* add = screens::mChip(pg, "add folder", devices::labelFont, false, [] {
      plugPickFolder([](const std::string& f) {
        auto dirs = draftDirs();
        // A folder already listed, compared as exact text, is not added twice.
        if (std::find(dirs.begin(), dirs.end(), f) != dirs.end()) return;
        dirs.push_back(f);
        storeDirs(dirs);
      });
    });
    // The delay until saving comes from plugWatch, which compares the saved settings and not the
    // draft.
    add->el->Title = "look for plugins in one more folder. it is scanned after you save";
    add->el->R.X = x;
    add->el->R.Y = yy;
    // The row's height, with 28 for the add chip: two standard folders and one user folder give 28
    // + 28 + 32 + 28 = 116.
    return yy + 28 - y0;
  }, 200);
  screens::addRow(page, y, rowW, "scan", [pg](double x, double y0, double w) {
    screens::chipT* now = screens::mChip(pg, "scan now", devices::labelFont, false, [] { plugRescanAll(); });
    now->el->Title =
        "scan every plugin folder again. each plugin is opened in a separate process, so a broken one cannot stop the app";
    now->el->R.X = x;
    now->el->R.Y = y0;
    double cw = now->el->R.W;
    screens::mText(pg, "", devices::labelFont, [] { return ui::pal[5]; }, "left", x + cw + 12, y0 + 6, w - cw - 12,
                   15.4)
        ->Paint = [](ui::Ctx& c, ui::El& e) {
      // The text is worked out at each paint, so it follows the scan's progress. Once idle it
      // reads, say, "12 plugins found, 2 skipped", where the second number counts files, not
      // plug-ins.
      std::string s = scn.status;
      if (!scn.scanning) {
        int n = 0;
        for (auto& p : reg.list)
          if (!p.missing) n++;
        s = n == 1 ? "1 plugin found" : std::to_string(n) + " plugins found";
        size_t k = plugFailList().size();
        if (k > 0) s += ", " + std::to_string(k) + " skipped";
      }
      c.domText(s, devices::labelFont, ui::pal[5], "left", 0, 0, e.R.W, e.R.H);
    };
    return 28.0;
  }, 200);
  screens::addRow(page, y, rowW, "skipped", [pg](double x, double y0, double w) {
    auto fails = plugFailList();
    if (fails.empty()) {
      screens::mText(pg, "none", devices::labelFont, [] { return ui::pal[5]; }, "left", x, y0, w, 15.4);
      return 15.4;
    }
    double yy = y0;
    for (auto& f : fails) {
      std::string name = std::filesystem::path(f.path).filename().string();
      screens::mText(pg, name + "  " + f.fail, devices::valueFont, [] { return ui::pal[3]; }, "left", x, yy + 6,
                     w - 100, 15.4);
      // Copied for the callback, as the list of failures ends with this function.
      std::string path = f.path;
      screens::chipT* r = screens::mChip(pg, "retry", devices::labelFont, false, [path] { plugRetry(path); });
      r->el->Title = "scan this plugin again";
      r->el->R.X = x + w - r->el->R.W;
      r->el->R.Y = yy;
      yy += 32;
    }
    // Takes off the gap of 4 below the last chip: two files give 2 * 32 - 4 = 60.
    return yy - 4 - y0;
  }, 200);
}

}  // namespace plugins
