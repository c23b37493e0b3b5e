// Test helper for the browser's window test. "render PROJECT SETTINGS MARKS PNG" boots the page
// headless on the project with the given stored settings (a JSON text naming the sample folder),
// then does what the window test does by hand: F8 shows the browser, a click in its search field,
// "kick" typed, Down and Enter load the found sample onto the selected audio channel. It writes the
// search field's window centre (the "click" line, for the real pointer) and the marks: the typed
// query's ink, the selected row's band and the new clip's slot on the grid, with the colours the
// headless render has there. "check GRAB MARKS" reads the PNG grabbed from the real window and fails
// unless every mark shows its colour there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "shell/drain.h"
#include "shell/marks.h"
#include "song/song.h"
#include "ui/input.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

using qvtest::mark;
constexpr int markCount = 3;

// The first slot of the first channel that holds an audio clip, -1 when none does.
int audioSlot() {
  if (song::tracks.empty()) return -1;
  auto& s = song::tracks[0]->slots;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] && s[i]->isAudio) return int(i);
  return -1;
}

int render(const char* project, const char* settings, const char* out, const char* png) {
  qvtest::bootedPage page(project, settings);
  if (!page.ok) return 2;
  auto press = [&](const char* k) {
    ui::ui.key("keydown", k, false);
    ui::ui.key("keyup", k, false);
    page.frames(2);
  };
  press("F8");
  if (!browse::bs.on || !browse::bs.search) {
    std::fprintf(stderr, "F8 did not show the browser\n");
    return page.end(3);
  }
  ui::ui.layoutDone();
  const ui::El& f = *browse::bs.search;
  double cx = f.ax + f.R.W * f.ak / 2, cy = f.ay + f.R.H * f.ak / 2;
  pointerDown(cx, cy);
  pointerUp();
  page.frames(2);
  ui::Ev e = ui::ui.ev("textinput");
  e.Text = "kick";
  ui::ui.dispatch(e, ui::ui.focus, true);
  // The sample folder is indexed on its own thread; the search shows its file once it is in.
  bool found = drainUntil([&] {
    page.frames(1);
    for (auto& r : browse::bs.rows)
      if (r.n->kind == "file") return true;
    return false;
  }, std::chrono::seconds(60));
  if (!found) {
    std::fprintf(stderr, "the search found no file\n");
    return page.end(3);
  }
  press("ArrowDown");
  press("Enter");
  if (!drainUntil([&] {
        page.frames(1);
        return audioSlot() >= 0;
      }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "no clip came (selected %s)\n", browse::bs.sel.c_str());
    return page.end(3);
  }
  page.frames(6);
  ui::ui.layoutDone();
  qvtest::screenPx px;
  std::vector<mark> marks;
  marks.push_back(px.brightest("query", f, 2, 2, f.R.W - 4, f.R.H - 4));
  int row = browse::selRow();
  const ui::El& cv = *browse::bs.canvas;
  marks.push_back(px.at("selected", cv, cv.R.W - 24, 24.0 * row + 12));
  // The clip's name in its slot: the brightest ink within the canvas points that hit the slot.
  int slot = audioSlot();
  const ui::El& grid = *views::ge.grid;
  double x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
  for (double y = 0; y < grid.R.H; y += 2)
    for (double x = 0; x < grid.R.W; x += 2) {
      views::hitT h = views::hitAt(x, y);
      if (h.col == 0 && h.slot && h.row == slot)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  if (x1 < 0) {
    std::fprintf(stderr, "the clip's slot is not on the grid\n");
    return page.end(3);
  }
  mark clip = px.brightest("clip", grid, x0 + 2, y0 + 2, x1 - x0 - 4, y1 - y0 - 4);
  if (clip.r + clip.g + clip.b < 300) {
    std::fprintf(stderr, "the clip's slot shows no name\n");
    return page.end(3);
  }
  marks.push_back(clip);
  qvtest::writeMarks(out, marks);
  std::ofstream(std::string(out) + ".click") << int(cx) << " " << int(cy) << "\n";
  qvtest::writePNG(png, px);
  return page.end(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 6) return render(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "check" && argc == 4) return qvtest::checkMarks(argv[2], argv[3], markCount);
  std::fprintf(stderr, "browse_window_shot render PROJECT SETTINGS MARKS PNG | check GRAB MARKS\n");
  return 2;
}
