// Test helper for the note tools window test: "render PROJECT OUT CLICKS" boots the page headless
// on the project and does what a person would: a press on the first clip of the grid, one on the
// "clip" tab of the lower pane and the quantize dialog's key ("alt q"); it writes the screen as a
// PNG and the window points of the presses to CLICKS (as xsend's "click X Y" arguments). Fails
// unless the dialog opened on the project's clip.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "edit/tooldlg.h"
#include "screens/screens.h"
#include "shell/boot.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

void frames(shell::game& g, plat::headless::Input& in, int n) {
  for (int i = 0; i < n; i++) {
    shell::wake();
    ui::fixedNow += 16;
    plat::headless::step(g, in);
  }
}

void press(const std::string& key, bool alt) {
  ui::ui.tmpl.Alt = alt;
  ui::ui.key("keydown", key, false);
  ui::ui.key("keyup", key, false);
  ui::ui.tmpl.Alt = false;
}

int render(const char* project, const char* out, const char* clickOut) {
  shell::startArg = project;
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  frames(g, in, 3);
  std::string clicks;
  auto pressAt = [&](double x, double y) {
    int px = int(x), py = int(y);
    ui::ui.pointerMove(px, py);
    ui::ui.buttons = 1;
    ui::ui.pointerDown(0);
    ui::ui.buttons = 0;
    ui::ui.pointerUp(0);
    clicks += "click " + std::to_string(px) + " " + std::to_string(py) + " wait 1 ";
    frames(g, in, 3);
  };
  const ui::El& grid = *views::ge.grid;
  pressAt(grid.ax + (views::colX(0) + 24) * grid.ak, grid.ay + 20 * grid.ak);
  const ui::El& tab = *shell::pg.tabs.at(1);
  pressAt(tab.ax + tab.R.W / 2 * tab.ak, tab.ay + tab.R.H / 2 * tab.ak);
  std::ofstream(clickOut) << clicks << "\n";
  press("q", true);
  frames(g, in, 3);
  if (screens::modalKind != "ntool" || !edit::nt.clip || edit::nt.clip->notes.size() != 11) {
    std::fprintf(stderr, "the dialog did not open on the project's clip (modal \"%s\", view %s, %zu channels, slot %d of %d, %s)\n",
                 screens::modalKind.c_str(), song::viewName(shell::ps.view), song::tracks.size(), song::selSlot, song::selTrack,
                 edit::ceEditable().ok ? "editable" : "not editable");
    plat::headless::stop();
    return 3;
  }
  plat::Image* s = plat::headless::screen();
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = png_uint_32(s->width());
  p.height = png_uint_32(s->height());
  p.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(p));
  s->readPixels(px.data());
  // The screen holds what the window shows: opaque, whatever alpha the painters left.
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  plat::headless::stop();
  return png_image_write_to_file(&p, out, 0, px.data(), 0, nullptr) ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "render") return render(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "edit_toolshot render PROJECT OUT CLICK\n");
  return 2;
}
