// Test helper for the note editor screenshot. "render PROJECT MARKS [PNG]" boots the page headless
// on the project with the piano roll as the editor view, presses F7 (the clip editor) and writes
// the window points of its marks with the colour the headless render has there: a played note, a
// muted one, a note with a chance and one with repeats, a key label and the head of a lane stem. "check GRAB MARKS" reads a PNG grabbed from the real window and fails unless every
// mark shows its colour there (within 24 levels a channel).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "shell/marks.h"
#include "shell/page.h"
#include "song/song.h"
#include "ui/ui.h"
#include "views/geom.h"

namespace {

using qvtest::mark;

constexpr int markCount = 6;

int render(const char* project, const char* out, const char* png) {
  // The settings the real run starts with: a returning user whose editor view is the piano roll.
  qvtest::bootedPage page(project, R"({"setupDone":true,"tourDone":true,"clipView":"roll"})");
  if (!page.ok) return 2;
  ui::ui.key("keydown", "F7", false);
  ui::ui.key("keyup", "F7", false);
  page.frames(6);
  edit::editable ed = edit::ceEditable();
  if (views::curView() != song::View::clip || edit::ce.view != "roll" || !ed.ok || ed.c->notes.size() != 6) {
    std::fprintf(stderr, "not the clip's piano roll (view %s, %s)\n", song::viewName(views::curView()), edit::ce.view.c_str());
    return page.end(3);
  }
  const song::Clip& c = *ed.c;
  edit::rollGeo geo = edit::rollGeom();
  const ui::El& cv = *shell::pg.lowerC[0];
  qvtest::screenPx px;
  auto note = [&](const std::string& name, size_t i) {
    const song::Note& n = c.notes[i];
    int row = geo.rows().find(n.n);
    double x = geo.x(n.t) + 1, y = 24 + row * geo.rh + 2, w = std::max(3.0, 4 * geo.cw * n.d - 2), h = geo.rh - 5;
    return px.at(name, cv, x + w / 2, y + h / 2);
  };
  auto find = [&](auto test) {
    for (size_t i = 0; i < c.notes.size(); i++)
      if (test(c.notes[i])) return i;
    return size_t(0);
  };
  std::vector<mark> marks = {
      note("played", find([](const song::Note& n) { return n.m == 0 && n.p == 0 && n.r < 2; })),
      note("muted", find([](const song::Note& n) { return n.m > 0; })),
      note("chance", find([](const song::Note& n) { return n.p > 0; })),
      note("repeats", find([](const song::Note& n) { return n.r >= 2; })),
  };
  // The key column's label of the chord's root and the head of the lane's stem of a note.
  int root = geo.rows().find(60);
  marks.push_back(px.brightest("key", cv, 4, 24 + root * geo.rh, 56, geo.rh));
  auto [x0, ppb] = edit::ceTimeAxis();
  const ui::El& lane = *shell::pg.stripC;
  const song::Note& last = c.notes[find([](const song::Note& n) { return n.r >= 2; })];
  double sx = shell::pg.lowerScroll ? shell::pg.lowerScroll->SX : 0;
  double left = std::floor(x0 + last.t * ppb - sx + 0.5), top = std::floor(10.5 + 76 * (1 - last.v));
  marks.push_back(px.at("stem", lane, left + 1, top));
  qvtest::writeMarks(out, marks);
  if (png) qvtest::writePNG(png, px);
  return page.end(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && (argc == 4 || argc == 5)) return render(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (mode == "check" && argc == 4) return qvtest::checkMarks(argv[2], argv[3], markCount);
  std::fprintf(stderr, "edit_roll_shot render PROJECT MARKS [PNG] | check GRAB MARKS\n");
  return 2;
}
