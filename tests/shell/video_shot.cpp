// Test helper for the video's window screenshot. "render PROJECT MARKS [PNG]" boots the page
// headless on a project with a video, waits for the window's frame and the lane's thumbnails and
// writes the window points of six marks with the colour the headless render has there: the ink
// of the floating window's title and clock, a colour of its picture, the lane block's top line,
// the block between two thumbnails and a colour of a thumbnail. The picture marks sit in a patch
// of one colour, so the real window's filtering of the scaled pictures can not move them. "check GRAB MARKS" reads a PNG
// grabbed from the real window and fails unless every mark shows its colour there (within 24
// levels a channel).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell/marks.h"
#include "video/video.h"
#include "views/grid.h"

namespace {

using qvtest::mark;

// Whether the patch of r pixels around the window point holds one colour.
bool flat(const qvtest::screenPx& px, int X, int Y, int r) {
  mark c = px.atWin("", X, Y);
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++)
      if (!qvtest::sameRGB(px.atWin("", X + dx, Y + dy), c.r, c.g, c.b)) return false;
  return true;
}

// In an element's box (its units), the most colourful (the picture's colour bars) or the greyest
// (plates and fills) pixel amid a patch of its colour r pixels around, or a mark at (-1, -1) when
// nothing is that flat.
mark flatPoint(const std::string& name, const qvtest::screenPx& px, const ui::El& e, double x, double y, double w,
               double h, bool colourful, int r) {
  mark best{name, -1, -1};
  int score = -1;
  for (double yy = y; yy < y + h; yy++)
    for (double xx = x; xx < x + w; xx++) {
      int X = int(e.ax + xx * e.ak), Y = int(e.ay + yy * e.ak);
      mark m = px.atWin(name, X, Y);
      int hi = std::max({m.r, m.g, m.b}), lo = std::min({m.r, m.g, m.b});
      int s = colourful ? hi - lo : 255 - (hi - lo);
      if (s > score && flat(px, X, Y, r)) {
        score = s;
        best = m;
      }
    }
  return best;
}

int render(const char* project, const char* out, const char* png) {
  qvtest::bootedPage page(project);
  if (!page.ok) return 2;
  if (!video::vid || video::vid->missing) {
    std::fprintf(stderr, "the project's video did not open\n");
    return page.end(3);
  }
  // The tasks decode on their own threads: frames with the real clock between them.
  auto thumbs = [] {
    for (auto& [k, img] : video::vid->thImg)
      if (img) return true;
    return false;
  };
  for (int i = 0; i < 2000 && !(video::vid->img && thumbs()); i++) {
    page.frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  page.frames(3);
  if (!video::vid->img || !thumbs()) {
    std::fprintf(stderr, "no frame or no thumbnail came\n");
    return page.end(4);
  }
  qvtest::screenPx px;
  if (png) qvtest::writePNG(png, px);
  const ui::El& w = *video::floatEl;
  const ui::El& A = *views::ge.arrC;
  double W = w.R.W, H = w.R.H;
  // The lane's thumbnails are 36 pixels wide, so their colour bars are a few pixels each, and the
  // block shows between two thumbnails.
  std::vector<mark> marks = {
      px.brightest("title", w, 12, 5, 60, 20),
      flatPoint("picture", px, w, 12, 34, W - 24, H - 64, true, 3),
      px.brightest("clock", w, 8, H - 26, 60, 26),
      px.brightest("block", A, 36, 2, 40, 5),
      flatPoint("between", px, A, 38, 4, 36, 56, false, 2),
      flatPoint("thumbnail", px, A, 38, 4, 36, 56, true, 1),
  };
  qvtest::writeMarks(out, marks);
  page.end(0);
  bool ok = true;
  for (auto& m : marks)
    if (m.x < 0) {
      std::fprintf(stderr, "no patch of one colour for the %s\n", m.name.c_str());
      ok = false;
    }
  // The picture and the thumbnail are testsrc's colours, not a grey of the page.
  for (int i : {1, 5})
    if (std::max({marks[i].r, marks[i].g, marks[i].b}) - std::min({marks[i].r, marks[i].g, marks[i].b}) < 60) {
      std::fprintf(stderr, "the headless %s shows no colour\n", marks[i].name.c_str());
      ok = false;
    }
  return ok ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && (argc == 4 || argc == 5)) return render(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (mode == "check" && argc == 4) return qvtest::checkMarks(argv[2], argv[3], 6);
  std::fprintf(stderr, "video_shot render PROJECT MARKS [PNG] | check GRAB MARKS\n");
  return 2;
}
