// A keyboard instrument's panel for the headless panel tests: the device made through its create
// function (rig.h), laid out in a 900 x 600 window on a clock pinned at 1000 ms and painted once;
// the messages it sends to its processor when it has a tap; a paint of the window; and, for the
// stages painted in logical units, the window point of a logical point.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "panel_window.h"
#include "rig.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "ui/timers.h"

namespace qvtest {


template <class Dev, devices::InstP (*Create)(devices::Host&),
          std::shared_ptr<Dev> (*Of)(const devices::Inst&), class Msg = char>
struct KeysPanel : PaintFixture {
  std::unique_ptr<KeysRig<Dev>> rig;
  std::shared_ptr<Dev> d;
  std::vector<Msg> got;  // what the device sent, in order

  // Seconds of offline render the rig holds.
  virtual double secs() const { return 1; }
  void SetUp() override {
    PaintFixture::SetUp();
    panelWindow(900, 600);
    ui::fixedNow = 1000;
    rig = std::make_unique<KeysRig<Dev>>(Create, Of, secs());
    d = rig->d;
    if constexpr (requires { d->tap = [](const Msg&) {}; }) d->tap = [this](const Msg& m) { got.push_back(m); };
    rig->in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
    shot();
  }
  void TearDown() override {
    ui::fixedNow = -1;
    d.reset();
    rig.reset();
    PaintFixture::TearDown();
  }
  Pixels shot() {
    rig->in->draw();
    return paint(900, 600);
  }
  // Window coordinates of a point of the logical stage, as the pointer sees it.
  double wx(double x) const { return d->sh->stage->ax + x * d->sc * d->sh->stage->ak; }
  double wy(double y) const { return d->sh->stage->ay + y * d->sc * d->sh->stage->ak; }
  // The logical stage's width.
  double W() const { return d->sh->hero.w / d->sc; }
};

}  // namespace qvtest
