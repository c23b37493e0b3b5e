// Test helper for the grid screenshot. "render PROJECT MARKS" boots the page headless on the
// project and writes the window points of the grid's marks with the colour the headless render
// has there: the clip's stripe, a scene arrow, the launch timing label, and in the arranger a
// block's stripe, a repetition tick and a locator line. "check GRAB MARKS" reads
// a PNG grabbed from the real window and fails unless every mark shows its colour there (within
// 24 levels a channel).
#include <cstdio>
#include <string>
#include <vector>

#include "shell/marks.h"
#include "song/song.h"
#include "ui/kit.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

using qvtest::mark;

int render(const char* project, const char* out) {
  qvtest::bootedPage page(project);
  if (!page.ok) return 2;
  if (song::tracks.size() != 3 || !song::slotClip(*song::tracks[0], 1)) {
    std::fprintf(stderr, "the project did not load (%zu channels)\n", song::tracks.size());
    return page.end(3);
  }
  qvtest::screenPx px;
  auto& ge = views::ge;
  std::vector<mark> marks = {
      px.at("stripe", *ge.grid, views::colX(0) + 2, 44 + 20),
      px.at("arrow", *ge.scene, 14, 44 * 2 + 20),
  };
  // The label's ink: the brightest pixel of the launch timing text.
  double band = views::bandH();
  mark best = px.brightest("timing", *ge.timing, 6, band + 26, 22, 14);
  marks.push_back(best);
  // The arranger under the grid: a block's stripe at y = 4 + 28 x bar, the tick where the drums'
  // two-bar block repeats its one-bar clip, and the locator line of bar 8 in a row gap.
  auto& A = *ge.arrC;
  marks.push_back(px.at("block", A, views::colX(0) + 2, 4 + 28 * 4 + 10));
  marks.push_back(px.at("tick", A, views::colX(1) + 6, 4 + 28 * 3));
  marks.push_back(px.at("locator", A, views::colX(0) + 60, 4 + 28 * 8 - 2));
  qvtest::writeMarks(out, marks);
  page.end(0);
  auto is = [](const mark& m, const std::string& hex) {
    ui::rgb3 c = ui::hexRGB(hex);
    return qvtest::sameRGB(m, int(c.r), int(c.g), int(c.b));
  };
  bool stripeOk = is(marks[0], "#E5484D");
  if (!stripeOk) std::fprintf(stderr, "the headless stripe is not the clip's colour\n");
  bool arrOk = is(marks[3], "#E5484D") && is(marks[4], "#8BCB3A") && is(marks[5], ui::cA3());
  if (!arrOk) std::fprintf(stderr, "the headless arranger lacks the block, its tick or the locator line\n");
  return stripeOk && arrOk ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 4) return render(argv[2], argv[3]);
  if (mode == "check" && argc == 4) return qvtest::checkMarks(argv[2], argv[3], 6);
  std::fprintf(stderr, "views_shot render PROJECT MARKS | check GRAB MARKS\n");
  return 2;
}
