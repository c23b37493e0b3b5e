// The note editor on the booted page in a theme whose 17 slots are all different, with one note
// channel whose first slot holds the clip under edit.
#pragma once
#include "shell/page_fixture.h"

#include <vector>

#include "devices/devices.h"
#include "edit/edit.h"

namespace qvtest {

using shell::pg;
using namespace edit;

// Seventeen colours far apart, so that a pixel tells its slot.
inline const char* slots17[17] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff", "#00ffff", "#ffffff",
                           "#101010", "#804000", "#008040", "#400080", "#808000", "#800080", "#008080",
                           "#ff8000", "#80ff00", "#0080ff"};

struct EditPage : PageTest {
  song::TrackP t;
  song::ClipP c;
  std::vector<double> heard;

  void SetUp() override {
    PageTest::SetUp();
    ce = {};
    laneDrag.reset();
    c = std::make_shared<song::Clip>();
    c->q = 8;
    t = soleNoteChannel(c, [this](double p, double) { heard.push_back(p); });
    palette();
    frame();
  }
  void TearDown() override {
    rollUp();
    song::tracks.clear();
    song::places.clear();
    ui::uiKit.theme("dark", 1);
    PageTest::TearDown();
  }
  static void palette() {
    for (int i = 0; i < 17; i++) ui::pal[size_t(i)] = slots17[i];
  }
  void frame() {
    place();
    shell::wake();
    tick(400);
    palette();
    tick(400);
  }
  // Window position of a canvas pixel.
  static ui::pt win(const ui::El& e, double x, double y) { return {e.ax + e.ak * x, e.ay + e.ak * y}; }
  ui::pt noteAt(double beat, double pitch) {
    rollGeo g = rollGeom();
    int row = g.rows().find(pitch);
    return win(*pg.lowerC[0], g.x(beat), 24 + (row + 0.5) * g.rh);
  }
  void add(double tt, double d, double n) {
    song::Note x;
    x.t = tt, x.d = d, x.n = n, x.v = 0.8;
    c->notes.push_back(x);
    song::noteIds(c->notes);
  }
  void moveTo(ui::pt p) { ui::ui.pointerMove(p.x, p.y); }
  // The editor and the lane painted now over the last frame, without a frame of the page (which
  // would also run the pointer and the transport).
  Pixels paintNow() {
    auto ctx = ui::newCtx();
    ctx->begin(*plat::headless::screen());
    drawClipEditor(*ctx);
    drawLane(*ctx);
    ctx->flush();
    return shot();
  }
};

}  // namespace qvtest
