// The stage the string machine, the piano and the organ share: their instrument shell's canvas
// painted in a logical canvas 512 units high, scaled by s = H / 512 (so its logical width is
// W / s), and pointer points taken back into those units. Main thread.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "devices/frames.h"
#include "builtin/keyboards/kept.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace keyboards {

constexpr double stageH = 512;


// Makes the shell's canvas the hero surface and sets its painter: each paint keeps the scale in
// the device's `sc` and calls paint(device, ctx, W / s, 512) under that scale. The device is held
// weakly; a canvas of no size paints nothing.
template <class D, class F>
void layoutStage(devices::instShell& sh, std::weak_ptr<D> W, F paint) {
  ui::Surface* hero = &sh.hero;
  hero->el = sh.cv;
  sh.cv->Paint = [W, hero, paint](ui::Ctx& c, ui::El&) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d) return;
      hero->begin(c);
      if (hero->w <= 0 || hero->h <= 0) return;
      d->sc = hero->h / stageH;
      const double k0 = c.k;
      c.Save();
      c.k = k0 * d->sc;
      paint(*d, c, hero->w / d->sc, stageH);
      c.Restore();
      c.k = k0;
    });
  };
}

// A pointer event's point on the stage element in the logical units of the last paint.
template <class D>
ui::pt stagePoint(const ui::El& st, const D* d, const ui::Ev& e) {
  const double k = st.ak != 0 ? st.ak : 1, s = d && d->sc > 0 ? d->sc : 1;
  return ui::pt{(e.X - st.ax) / k / s, (e.Y - st.ay) / k / s};
}

}  // namespace keyboards
