// The interface the view benchmarks paint with: the bundled fonts, a 20000 px window, the "dark"
// look and a pinned clock. False (with the reason on standard error) when the fonts do not load.
#pragma once
#include <cstdio>
#include <string>

#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

inline bool benchUi() {
  if (std::string e = ui::loadFonts(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return false;
  }
  ui::hooks.winSize = [](double& w, double& h) {
    w = 20000;
    h = 20000;
  };
  ui::ui.init();
  ui::uiKit.theme("dark", 1);
  ui::fixedNow = 1000;
  return true;
}
