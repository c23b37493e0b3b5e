// Headless mode around each test, and a game whose calls the test supplies.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "plat/plat.h"

// Brackets each test with a headless start and stop, and lets it drive its own game through
// step(), with callbacks that may be swapped between steps.
struct FnGame : plat::Game {
  std::function<bool()> onUpdate;
  std::function<void(plat::Image&)> onDraw;
  double scale = 1;
  double lastW = 0, lastH = 0;
  int updates = 0, draws = 0;

  bool update() override {
    updates++;
    // Calling an empty std::function throws, so an unset callback counts as true.
    return onUpdate ? onUpdate() : true;
  }
  void draw(plat::Image& s) override {
    draws++;
    if (onDraw) onDraw(s);
  }
  void layout(double w, double h, double& sw, double& sh) override {
    lastW = w;
    lastH = h;
    // At scale 2, a w of 64 gives 128.
    sw = w * scale;
    sh = h * scale;
  }
};

struct HeadlessTest : ::testing::Test {
  FnGame game;
  void SetUp() override { plat::headless::start(64, 48); }
  void TearDown() override { plat::headless::stop(); }
  bool step(const plat::headless::Input& in = {}) { return plat::headless::step(game, in); }
};
