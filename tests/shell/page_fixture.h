// The booted main page, headless, with helpers to drive it through the interface's input calls
// and to read what was painted.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot.h"
#include "devices/devices.h"
#include "ui/paint.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "shell/shell.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

struct PageTest : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::vector<std::string> acts;

  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ASSERT_FALSE(screens::splashOn);
    shell::hooks.act = [this](const std::string& a) { acts.push_back(a); };
    song::songNum = 4;
    song::songDen = 4;
    song::bpm = 140;
    song::swing = 0;
    shell::devW = 600;
    shell::gridH = 400;
    tick();
  }
  void TearDown() override {
    ui::fixedNow = -1;
    shell::hooks = {};
    shell::ps = {};
    screens::modalKind.clear();
    ui::uiKit.zoom = 1;
    plat::headless::stop();
  }
  // One tick with the clock moved on by ms, so the painter is past its busy time when wanted.
  bool tick(double ms = 16) {
    ui::fixedNow = ui::now() + ms;
    bool r = plat::headless::step(g, in);
    in.wheelY = 0;
    in.chars.clear();
    return r;
  }
  void place() {
    shell::placeAll();
  }
  static ui::pt centre(const ui::El& e) {
    return {e.ax + e.ak * e.R.W / 2, e.ay + e.ak * e.R.H / 2};
  }
  // Input straight into the interface (window pixels), as the frame loop hands it over.
  void down(double x, double y, int b = 0) { pointerDown(x, y, b); }
  void up(int b = 0) { pointerUp(b); }
  void click(const ui::El& e, bool shift = false) {
    ui::pt p = centre(e);
    ui::ui.tmpl.Shift = shift;
    down(p.x, p.y);
    up();
    ui::ui.tmpl.Shift = false;
  }
  void wheelOn(const ui::ElP& e, double step, double fine = 0) {
    ui::Ev w = ui::ui.ev("wheel");
    w.Step = step;
    w.Fine = fine;
    ui::ui.dispatch(w, e, true);
  }
  ui::Ev key(const std::string& k, bool shift = false, bool ctrl = false, bool alt = false,
             bool repeat = false) {
    ui::ui.tmpl.Shift = shift;
    ui::ui.tmpl.Ctrl = ctrl;
    ui::ui.tmpl.Alt = alt;
    ui::Ev e = ui::ui.key("keydown", k, repeat);
    ui::ui.tmpl.Shift = ui::ui.tmpl.Ctrl = ui::ui.tmpl.Alt = false;
    return e;
  }
  size_t count(const std::string& a) const { return size_t(std::count(acts.begin(), acts.end(), a)); }
  Pixels shot() const {
    Pixels p;
    plat::Image* s = plat::headless::screen();
    p.w = s->width();
    p.h = s->height();
    p.px.resize(size_t(p.w) * size_t(p.h) * 4);
    s->readPixels(p.px.data());
    return p;
  }
};

// Makes the song one note channel, "keys" on a tr-1 instrument whose note-ons go to `on`, with `c`
// in its first slot, selected and shown in the clip view (the editor tests' starting point).
inline song::TrackP soleNoteChannel(const song::ClipP& c, std::function<void(double, double)> on = {}) {
  auto t = std::make_shared<song::Track>();
  t->name = "keys";
  t->dev = "tr-1";
  t->inst = std::make_shared<devices::Inst>();
  t->inst->noteOn = on ? std::move(on) : [](double, double) {};
  t->inst->noteOff = [](double) {};
  t->slots = {c};
  song::tracks = {t};
  song::places.assign(1, {});
  song::heardSrc.assign(1, std::nullopt);
  song::selTrack = 0;
  song::selSlot = 0;
  shell::ps.view = song::View::clip;
  return t;
}
