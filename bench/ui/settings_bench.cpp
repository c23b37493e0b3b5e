// Rebuilding the settings dialog on the booted program at 1440 x 900, page by page: the median and
// worst of 100 rebuilds of each page, and a frame painted after a rebuild, with the page that
// holds the most (its content height) against half of a 60 Hz frame. Exits 1 when that page's
// median rebuild is over.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "shell/boot.h"
#include "shell/shell.h"

namespace {

using clk = std::chrono::steady_clock;
double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

ui::El* pageOf(const std::string& id) {
  if (!screens::modalEl) return nullptr;
  for (auto& k : screens::modalEl->Kids)
    if (k->Class == id) return k.get();
  return nullptr;
}

}  // namespace

int main() {
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in, true);
  ui::hooks.winSize = [](double& w, double& h) {
    w = 1440;
    h = 900;
  };
  const double budget = 1000.0 / 60 / 2;
  double longest = -1, longestMs = 0;
  std::string longestId;
  for (const screens::catT& cat : screens::setCats()) {
    screens::openSettings(cat.id);
    screens::placeModal(1440, 900);
    std::vector<double> rebuild, frame;
    for (int i = 0; i < 100; i++) {
      auto t = clk::now();
      screens::modalDirty = true;
      screens::placeModal(1440, 900);
      rebuild.push_back(msSince(t));
      if (i % 10 == 0) {
        screens::modalDirty = true;
        shell::wake();
        ui::fixedNow += 16;
        t = clk::now();
        plat::headless::step(g, in);
        frame.push_back(msSince(t));
      }
    }
    ui::El* pg = pageOf(cat.id);
    double ch = pg ? pg->CH : 0;
    std::sort(rebuild.begin(), rebuild.end());
    std::printf("%-12s content %6.0f px  rebuild median %6.3f ms  worst %6.3f ms  frame with it %6.3f ms\n",
                cat.id.c_str(), ch, rebuild[rebuild.size() / 2], rebuild.back(), median(frame));
    if (ch > longest) {
      longest = ch;
      longestMs = rebuild[rebuild.size() / 2];
      longestId = cat.id;
    }
    screens::closeModal();
  }
  std::printf("longest page %s: rebuild median %.3f ms, budget %.3f ms  %s\n", longestId.c_str(), longestMs,
              budget, longestMs <= budget ? "ok" : "OVER");
  plat::headless::stop();
  return longestMs <= budget ? 0 : 1;
}
