// A pitch device's panel on its own, for the panel tests: made through the registry in a window of
// the given size on the pinned clock, laid out in a frame of the given width.
#pragma once
#include <memory>

#include "builtin/pitch/rig.h"
#include "ui/paint.h"
#include "ui/timers.h"

namespace qvtest {

struct PitchPanel : PaintFixture {
  std::unique_ptr<PitchRig> rig;
  double ms = 1000;

  void open(const char* code, base::ObjP preset, double winW, double frameW) {
    ui::hooks.winSize.replace([winW](double& w, double& h) {
      w = winW;
      h = 600;
    });
    ui::fixedNow = ms;
    rig = std::make_unique<PitchRig>(code, std::move(preset));
    rig->in->el->R = {0, 0, frameW, 300};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
  }
  void TearDown() override {
    if (rig && rig->in->el->Parent) rig->in->el->Parent->Remove(rig->in->el.get());
    rig.reset();
    ui::fixedNow = -1;
    PaintFixture::TearDown();
  }
};

}  // namespace qvtest
