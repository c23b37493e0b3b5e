// The piano roll at 1440 x 900 over 16 bars of 100,000 notes: one frame is the roll, the lane, a
// hit test and a box-select move. Prints the median frame and its multiple of a 60 Hz frame;
// exits 1 below twice the 60 Hz rate. Then the commands that must stay near linear on it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "clip.h"
#include "edit/edit.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

using bench::clk;
using bench::median;
using bench::msSince;

int main() {
  if (!ui::loadFonts().empty()) return 2;
  ui::uiKit.theme("dark", 1);
  song::ClipP c = benchclip::showClip(100000, 1);
  song::TrackP t = song::tracks[0];

  auto pane = ui::newEl("scroll");
  pane->R = {0, 0, 1440, 800};
  auto cv = ui::newEl("canvas"), lane = ui::newEl("canvas");
  lane->R = {0, 804, 1440, 96};
  edit::hooks.scroller = [&] { return pane.get(); };
  edit::hooks.canvas = [&] { return cv.get(); };
  edit::hooks.laneCanvas = [&] { return lane.get(); };
  edit::rollGeo g0 = edit::rollGeom();
  cv->R = {0, 0, g0.W, g0.H};
  ui::ui.place(*cv, 0, 0, 1, {0, 0, 1440, 800});
  ui::ui.place(*lane, 0, 804, 1, {0, 804, 1440, 96});
  edit::ceEditable();
  edit::ce.tool = "select";

  auto ctx = ui::newCtx();
  edit::rollGeo g = edit::rollGeom();
  double y = 24 + g.rows().find(60) * g.rh + 3;
  ui::Ev down;
  down.X = g.x(10.3);
  down.Y = 24 + 3 * g.rh;
  edit::rollDown(down);
  std::vector<double> frames, parts[4];
  for (int i = 0; i < 60; i++) {
    auto t0 = clk::now();
    // The batch goes to no screen: rasterising it is the renderer's work (the graphics card's in
    // the program), not the painters'.
    ctx->beginSize(1440, 900);
    edit::rollDraw(*ctx);
    double a = msSince(t0);
    edit::drawLane(*ctx);
    ctx->flush();
    double b = msSince(t0);
    edit::rollHit(g, g.rows().find(60), g.x(31.5), y, 31.5);
    double h = msSince(t0);
    ui::Ev mv;
    mv.X = g.x(10.3) + 200 + i;
    mv.Y = 24 + 30 * g.rh;
    edit::rollMove(mv);
    double all = msSince(t0);
    frames.push_back(all);
    parts[0].push_back(a);
    parts[1].push_back(b - a);
    parts[2].push_back(h - b);
    parts[3].push_back(all - h);
  }
  edit::rollUp();
  double f = median(frames);
  double rate = 1000 / f / 60;
  std::printf("100000 notes, 16 bars at 1440 x 900: frame %.2f ms (roll, lane, hit test, box move), %.1fx a 60 Hz frame\n",
              f, rate);
  std::printf("  roll %.2f ms, lane %.2f ms, hit test %.2f ms, box move %.2f ms\n", median(parts[0]), median(parts[1]),
              median(parts[2]), median(parts[3]));

  // The commands over every note, each timed once.
  auto timed = [&](const char* what, auto fn) {
    auto t0 = clk::now();
    fn();
    std::printf("  %-28s %8.1f ms\n", what, msSince(t0));
  };
  edit::ce.sel = {};
  timed("legato", [&] { edit::ceLegato(*c); });
  timed("glue", [&] { edit::ceGlue(*c, edit::buildRows(t.get(), c.get(), false)); });
  std::vector<edit::rollBend> bends;
  timed("glide curves", [&] { edit::rollBends(c.get(), 0.05, 140, bends); });
  timed("select all", [&] {
    for (auto& n : c->notes) edit::ce.sel.insert(n.id);
  });
  timed("delete all selected", [&] { edit::ceDeleteSel(*c); });
  return rate >= 2 ? 0 : 1;
}
