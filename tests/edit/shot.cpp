// Test helper for the note editor's window screenshots. "render PROJECT VIEW MARKS" boots the page
// headless on the project with the setting "clipView" at VIEW, clicks the clip's slot on the
// session grid and then the "clip" tab, and writes the window points of a few marks of that view
// with the colour the headless render has there, and the two clicks to MARKS.clicks.
// "check GRAB MARKS" reads a PNG grabbed from the real window and fails unless every mark shows
// its colour there (within 24 levels a channel).
#include <png.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "edit/edit.h"
#include "shell/boot.h"
#include "shell/hooks.h"
#include "shell/marks.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/song.h"
#include "ui/timers.h"

namespace {

using qvtest::mark;

int fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  plat::headless::stop();
  return 3;
}

int render(const char* project, const std::string& view, const char* out) {
  shell::startArg = project;
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  base::setWrite("clipView", base::Value(view));
  base::applySettings();
  auto frames = [&](int n) {
    for (int i = 0; i < n; i++) {
      shell::wake();
      ui::fixedNow += 16;
      plat::headless::step(g, in);
    }
  };
  auto click = [&](int x, int y) {
    in.cx = x;
    in.cy = y;
    frames(1);
    in.buttons[0] = true;
    frames(2);
    in.buttons[0] = false;
    frames(3);
  };
  frames(3);
  plat::Image* s = plat::headless::screen();
  std::vector<uint8_t> px(size_t(s->width()) * size_t(s->height()) * 4);
  s->readPixels(px.data());
  // The clip's slot on the grid, found by the clip's colour.
  int sx = -1, sy = -1;
  for (int y = 0; y < s->height() && sx < 0; y += 2)
    for (int x = 0; x < s->width(); x += 2) {
      const uint8_t* p = px.data() + (size_t(y) * size_t(s->width()) + size_t(x)) * 4;
      if (std::abs(p[0] - 0xE5) < 6 && std::abs(p[1] - 0x48) < 6 && std::abs(p[2] - 0x4D) < 6) {
        sx = x + 30;
        sy = y + 8;
        break;
      }
    }
  if (sx < 0) return fail("the clip's slot is not on the screen");
  click(sx, sy);
  const ui::El* tab = nullptr;
  for (auto& b : shell::pg.tabs)
    if (b->S == "clip") tab = b.get();
  if (!tab) return fail("no clip tab");
  int tx = int(tab->ax + tab->ak * tab->R.W / 2), ty = int(tab->ay + tab->ak * tab->R.H / 2);
  click(tx, ty);
  frames(6);
  if (edit::ce.view != view || shell::ps.view != song::View::clip || !edit::selClip()) return fail("not on the clip page");
  s->readPixels(px.data());
  const ui::El& cv = *shell::pg.lowerC[0];
  auto at = [&](const std::string& name, double x, double y) {
    mark m{name, int(cv.ax + x * cv.ak), int(cv.ay + y * cv.ak)};
    if (m.x < 0 || m.y < 0 || m.x >= s->width() || m.y >= s->height()) return m;
    const uint8_t* p = px.data() + (size_t(m.y) * size_t(s->width()) + size_t(m.x)) * 4;
    m.r = p[0];
    m.g = p[1];
    m.b = p[2];
    return m;
  };
  std::vector<mark> marks;
  song::ClipP c = edit::selClip();
  if (view == "steps") {
    // A lit cell and an empty one in the rows the pane shows.
    edit::stepsGeo sg = edit::stepsGeom();
    const ui::El& sc = *shell::pg.lowerScroll;
    int r0 = int(std::ceil((sc.SY - 24) / sg.rh)), r1 = int(std::floor((sc.SY + sc.R.H - 24) / sg.rh)) - 1;
    const song::Note* lit = nullptr;
    for (const song::Note& n : c->notes)
      if (int r = sg.rows().find(n.n); r >= r0 && r <= r1 && !lit) lit = &n;
    if (!lit) return fail("no note in view");
    int row = sg.rows().find(lit->n), empty = row > r0 ? row - 1 : row + 1;
    double j = std::floor(lit->t / sg.res + 1e-6);
    marks.push_back(at("lit-cell", 64 + j * sg.cw + sg.cw / 2, 24 + row * sg.rh + 5));
    marks.push_back(at("empty-cell", 64 + (j + 0.5) * sg.cw, 24 + empty * sg.rh + sg.rh / 2));
    marks.push_back(at("key-column", 20, 24 + empty * sg.rh + sg.rh / 2));
  } else {
    edit::trkGeo tg = edit::trkGeom();
    marks.push_back(at("bar-row", 3, tg.rowY(0) + 9));
    marks.push_back(at("beat-row", 3, tg.rowY(4) + 9));
    marks.push_back(at("header", tg.col(0).x + 2, 4));
  }
  qvtest::writeMarks(out, marks);
  std::ofstream(std::string(out) + ".clicks") << sx << " " << sy << " " << tx << " " << ty << "\n";
  plat::headless::stop();
  return 0;
}


}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 5) return render(argv[2], argv[3], argv[4]);
  if (mode == "check" && argc == 4) return qvtest::checkMarks(argv[2], argv[3], 3);
  std::fprintf(stderr, "edit_shot render PROJECT VIEW MARKS | check GRAB MARKS\n");
  return 2;
}
