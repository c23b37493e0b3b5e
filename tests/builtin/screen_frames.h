// A device panel painted on the headless screen as the program's frames paint it (an opaque
// ground, the element tree's two roots and the over painters inside a damage-limited screen
// frame), so that a panel test can read what each frame redrew: a view that moves by itself
// redraws where it moved, not its whole stage.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>

#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace qvtest {

struct ScreenPage : plat::Game {
  ui::Ctx* c = nullptr;
  std::function<void()> each;  // before each frame's paint: the device's draw member, audio
  bool update() override { return true; }
  void draw(plat::Image& s) override {
    plat::screenFrameBegin();
    c->begin(s);
    c->setClip(0, 0, s.width(), s.height());
    c->setTransform(1, 0, 0);
    c->FillStyle = "#101010";
    c->FillRect(0, 0, s.width(), s.height());
    ui::ui.layoutDone();
    ui::ui.paint(*c, *ui::ui.body);
    ui::ui.paint(*c, *ui::ui.top);
    ui::ui.paintOvers(*c);
    c->flush();
    plat::screenFrameEnd();
  }
  void layout(double w, double h, double& sw, double& sh) override { sw = w, sh = h; }
};

// What a run of frames redrew on the screen.
struct Redrawn {
  int frames = 0, moved = 0;  // frames run, and those that redrew anything
  int64_t most = 0, total = 0;  // pixels redrawn: the most in one frame, all of them
  int64_t drawn = 0;            // pixels the draws covered there, a pixel drawn twice counted twice
  int64_t copied = 0;           // of them, those kept images put there as plain copies
  int64_t mismatch = 0;         // pixels unlike the same frames painted whole
};

// Runs `n` frames `ms` apart on the pinned clock after one whole frame, with the whole-frame check
// on; `each` runs before every frame's paint.
inline Redrawn redrawn(ui::Ctx& c, int n, double ms, std::function<void()> each = {}) {
  ScreenPage page;
  page.c = &c;
  page.each = std::move(each);
  plat::headless::Input in;
  plat::checkFrameDamage(true);
  plat::redrawWhole();
  if (page.each) page.each();
  plat::headless::step(page, in);
  Redrawn r;
  for (int i = 0; i < n; i++) {
    ui::fixedNow += ms;
    if (page.each) page.each();
    plat::headless::step(page, in);
    const plat::FrameDamage d = plat::frameDamage();
    r.frames++;
    r.moved += d.area > 0;
    r.most = std::max(r.most, d.area);
    r.total += d.area;
    r.drawn += std::max<int64_t>(0, d.drawn);
    r.copied += d.copied;
    r.mismatch += std::max<int64_t>(0, d.mismatch);
  }
  plat::checkFrameDamage(false);
  return r;
}

}  // namespace qvtest
