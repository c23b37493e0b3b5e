// A fresh interface instance laid out on an 800 x 600 window, with the clock pinned.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/timers.h"
#include "ui/ui.h"

// Replaces the global interface, hooks and timers before each test, so nothing carries over, and
// sets window size and clock before init. Pointer helpers call straight into ui::ui with no frame
// loop, and handlers added by watch append to log in the order they run.
struct UiFixture : ::testing::Test {
  std::vector<std::string> log;

  void SetUp() override {
    ui::ui = ui::UI{};
    ui::hooks = ui::Hooks{};
    ui::hooks.winSize = [](double& w, double& h) {
      w = 800;
      h = 600;
    };
    ui::fixedNow = 10000;
    ui::timers.clear();
    ui::ui.init();
  }
  void TearDown() override { ui::fixedNow = -1; }

  ui::ElP box(const ui::ElP& parent, double x, double y, double w, double h,
              const std::string& cls = "box") {
    auto e = ui::newEl(cls);
    e->R = {x, y, w, h};
    parent->Add(e);
    return e;
  }
  // Records "<tag>:<event name>" for each listed event in both phases.
  void watch(const ui::ElP& e, const std::string& tag, std::vector<std::string> names) {
    for (auto& n : names) {
      e->Capture(n, [this, tag](ui::Ev& ev) { log.push_back("cap " + tag + ":" + ev.Name); });
      e->Listen(n, [this, tag](ui::Ev& ev) { log.push_back(tag + ":" + ev.Name); });
    }
  }
  void move(double x, double y) { ui::ui.pointerMove(x, y); }
  void down(int b = 0) {
    // The held mask changes before the event goes out, so handlers see the new state. Button 0 is
    // bit 1 and other buttons share bit 2.
    ui::ui.buttons |= b == 0 ? 1 : 2;
    ui::ui.pointerDown(b);
  }
  void up(int b = 0) {
    ui::ui.buttons &= ~(b == 0 ? 1 : 2);
    ui::ui.pointerUp(b);
  }
  void click(double x, double y) {
    move(x, y);
    down();
    up();
  }
};
