// A device's panel alone in a 900 x 300 box of a 900 x 600 window, for the panel tests that paint
// it headless: `make` builds the device again from saved settings (none: its defaults).
#pragma once
#include <memory>

#include "builtin/distortion/rig.h"
#include "ui/paint.h"

namespace qvtest {

template <class DevP, DevP (*Of)(const devices::Inst&)>
struct PanelView : PaintFixture {
  explicit PanelView(const char* code) : code(code) {}
  const char* code;
  std::unique_ptr<DistRig> rig;
  DevP d;

  void make(const char* json = nullptr) {
    ui::hooks.winSize.replace([](double& w, double& h) {
      w = 900;
      h = 600;
    });
    if (rig && rig->in->el->Parent) rig->in->el->Parent->Remove(rig->in->el.get());
    d.reset();
    rig = std::make_unique<DistRig>(code, json ? parse(json) : nullptr, 48000);
    ASSERT_TRUE(rig->in);
    d = Of(*rig->in);
    rig->in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
  }
  void TearDown() override {
    if (rig && rig->in->el->Parent) rig->in->el->Parent->Remove(rig->in->el.get());
    d.reset();
    rig.reset();
    PaintFixture::TearDown();
  }
};

}  // namespace qvtest
