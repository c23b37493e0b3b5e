// Where an editor window goes beside the control that opened it: never over it, on the screen.
#include <gtest/gtest.h>

#include "plat/embed.h"

namespace {

// Feeds a table of control, window and screen rectangles to plat::embedBeside and compares the
// top-left it writes with the expected one. A window that fits its screen must also miss the
// control and stay within the screen's edges.
struct row {
  const char* what;
  plat::embedAt a;  // the control
  int w, h;         // the window
  plat::embedAt s;  // the screen
  int x, y;         // the window's top-left
};

// Strict comparisons: rectangles that only share an edge do not overlap.
bool overlaps(const plat::embedAt& a, int x, int y, int w, int h) {
  return x < a.x + a.w && a.x < x + w && y < a.y + a.h && a.y < y + h;
}

}  // namespace

TEST(EmbedBeside, BelowAboveRightOrLeftOfTheControlOnTheScreen) {
  const plat::embedAt full{0, 0, 0, 1920, 1080};
  // Below, the gap is 8 (400 + 24 + 8 = 432), as it is on the right (800 + 60 + 8 = 868); above it
  // is 40 (900 - 40 - 315 = 545).
  const row rows[] = {
      {"below", {0, 800, 400, 60, 24}, 448, 315, full, 800, 432},
      {"above, near the bottom", {0, 800, 900, 60, 24}, 448, 315, full, 800, 545},
      {"below, slid in from the right edge", {0, 1900, 400, 20, 24}, 448, 315, full, 1472, 432},
      {"below, slid in from the left edge", {0, -30, 400, 60, 24}, 448, 315, full, 0, 432},
      {"right, too tall for above or below", {0, 800, 500, 60, 24}, 448, 700, full, 868, 380},
      {"left, with no room on the right", {0, 1700, 500, 60, 24}, 448, 700, full, 1244, 380},
      {"on a second screen", {0, 2000, 100, 60, 24}, 448, 315, {0, 1920, 0, 1280, 1024}, 2000, 132},
      {"bigger than the screen: its corner", {0, 800, 400, 60, 24}, 2000, 1200, full, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // No row expects -1, so an output left unwritten fails.
    int x = -1, y = -1;
    plat::embedBeside(r.a, r.w, r.h, r.s, x, y);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
    // The 2000 x 1200 window cannot meet these bounds; only its corner is checked.
    if (r.w <= r.s.w && r.h <= r.s.h) {
      EXPECT_FALSE(overlaps(r.a, x, y, r.w, r.h));
      EXPECT_GE(x, r.s.x);
      EXPECT_GE(y, r.s.y);
      EXPECT_LE(x + r.w, r.s.x + r.s.w);
      EXPECT_LE(y + r.h, r.s.y + r.s.h);
    }
  }
}
