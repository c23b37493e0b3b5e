// The step grid and the tracker at 1440 x 900 over 16 bars of 100,000 notes, and the tracker over
// a chord of 100,000 notes on one start (as many columns): one frame is the view's painting and a
// hit test. Prints the median frame and its multiple of a 60 Hz frame; exits 1 below twice the
// 60 Hz rate.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "clock.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace {

using bench::clk;
using bench::median;
using bench::msSince;

// The median of 60 frames of `frame`, printed; true when at least twice a 60 Hz frame rate.
bool timed(const char* what, const std::function<void()>& frame) {
  frame();  // warm: the rows, voices and glyphs are built once
  std::vector<double> ms;
  for (int i = 0; i < 60; i++) {
    auto t0 = clk::now();
    frame();
    ms.push_back(msSince(t0));
  }
  double f = median(ms), rate = 1000 / f / 60;
  std::printf("%-52s frame %6.2f ms, %5.1fx a 60 Hz frame\n", what, f, rate);
  return rate >= 2;
}

}  // namespace

int main() {
  if (!ui::loadFonts().empty()) return 2;
  ui::uiKit.theme("dark", 1);
  auto t = std::make_shared<song::Track>();
  t->inst = std::make_shared<devices::Inst>();
  auto spread = std::make_shared<song::Clip>(), chord = std::make_shared<song::Clip>();
  spread->q = chord->q = 64;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> at(0, 64);
  for (int i = 0; i < 100000; i++) {
    song::Note n;
    n.t = std::floor(at(rng) * 1000) / 1000;
    n.d = 0.05 + (i % 13) * 0.05;
    n.n = 36 + double(rng() % 60);
    n.v = 0.2 + (i % 8) * 0.1;
    spread->notes.push_back(n);
    n.t = 0;
    n.d = 1;
    chord->notes.push_back(n);
  }
  edit::ceSort(*spread);
  edit::ceSort(*chord);
  t->slots = {spread, chord};
  song::tracks = {t};
  song::places.assign(1, {});
  song::heardSrc.assign(1, std::nullopt);
  song::selTrack = 0;
  song::selSlot = 0;

  auto pane = ui::newEl("scroll");
  pane->R = {0, 0, 1440, 800};
  auto cv = ui::newEl("canvas");
  edit::hooks.scroller = [&] { return pane.get(); };
  edit::hooks.canvas = [&] { return cv.get(); };
  ui::ui.place(*cv, 0, 0, 1, {0, 0, 1440, 800});
  auto ctx = ui::newCtx();
  bool ok = true;

  edit::ce.view = "steps";
  edit::ceEditable();
  pane->SY = 400;
  ok &= timed("steps, 100000 notes over 16 bars, paint + hit test", [&] {
    ctx->beginSize(1440, 900);
    edit::stepsDraw(*ctx);
    ctx->flush();
    edit::stepsGeo g = edit::stepsGeom();
    edit::stepsCell(g, 100, g.rows().find(60));
    ui::Ev e;
    e.X = 64 + 100.9 * g.cw;
    e.Y = 24 + 30.5 * g.rh;
    edit::stepsHover(e);
  });

  edit::ce.view = "tracker";
  pane->SY = 2000;
  ok &= timed("tracker, 100000 notes over 16 bars, paint + hit test", [&] {
    ctx->beginSize(1440, 900);
    edit::trkDraw(*ctx);
    ctx->flush();
    edit::trkGeo g = edit::trkGeom();
    edit::trkHit(g, 500, 2100);
  });

  song::selSlot = 1;
  edit::ceEditable();
  pane->SX = 1e6;
  pane->SY = 0;
  ok &= timed("tracker, a chord of 100000 notes, paint + hit test", [&] {
    ctx->beginSize(1440, 900);
    edit::trkDraw(*ctx);
    ctx->flush();
    edit::trkGeo g = edit::trkGeom();
    edit::trkHit(g, 1e6 + 300, 40);
  });
  return ok ? 0 : 1;
}
