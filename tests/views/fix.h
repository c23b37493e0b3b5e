// A fresh song and fresh views for every test, on the headless painter with the clock pinned.
#pragma once
#include <gtest/gtest.h>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/contract.h"
#include "song/clipops.h"
#include "song/fixture.h"
#include "ui/input.h"
#include "ui/paint.h"
#include "views/actions.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"
#include "views/keys.h"

namespace vtest {

inline void resetViews() {
  views::vst = {};
  views::hooks = {};
  views::arrCtx = {};
  views::gridSt = {};
  views::arrSt = {};
  views::kbd = {};
  song::clipBoard = {};
  base::changeMark = false;
  ui::ghostOn = false;
  ui::ghostText.clear();
}

// A channel with an instrument whose note path records what it hears.
struct Played {
  std::vector<std::pair<double, double>> on;
  std::vector<double> off;
};
inline song::TrackP instTrack(const std::string& name, Played* log = nullptr) {
  auto t = qvtest::addTrack(name, "tr-1");
  t->inst = std::make_shared<devices::Inst>();
  t->inst->notes = std::make_shared<devices::NoteRange>();
  if (log) {
    t->inst->noteOn = [log](double p, double v) { log->on.push_back({p, v}); };
    t->inst->noteOff = [log](double p) { log->off.push_back(p); };
  }
  t->head = t->inst;
  t->slots.resize(size_t(song::gridRows));
  return t;
}

inline song::TrackP audioTrack(const std::string& name) {
  auto t = qvtest::addTrack(name, "audio");
  t->audio = true;
  t->slots.resize(size_t(song::gridRows));
  return t;
}

inline song::ClipP clip(const std::string& name, double q = 4) {
  auto c = qvtest::clipOfLen(q);
  c->name = name;
  return c;
}

inline song::Lane lane(double w, bool fold = false) {
  song::Lane l;
  l.w = w;
  l.fold = fold;
  return l;
}

// Palette slots that painting tells apart get colours no other slot has.
inline void testPalette() {
  ui::pal[0] = "#ff2020";
  ui::pal[3] = "#20ff20";
  ui::pal[4] = "#505050";
  ui::pal[5] = "#2020ff";
  ui::pal[6] = "#ffff20";
  ui::pal[7] = "#000000";
  ui::pal[9] = "#ff20ff";
  ui::pal[16] = "#202020";
}

struct Views : PaintFixture {
  void SetUp() override {
    PaintFixture::SetUp();
    qvtest::resetSong();
    resetViews();
  }
  void TearDown() override {
    resetViews();
    song::tracks.clear();
    song::places.clear();
    PaintFixture::TearDown();
  }
};

// The grid pane's elements as the page makes them: header wrap, grid scroller and footer wrap,
// each with its canvas and its pinned canvas, and the arranger scroller with its canvas.
struct GridPane : Views {
  void SetUp() override {
    Views::SetUp();
    auto& g = views::ge;
    g.headWrap = box(ui::ui.body, 10, 0, 600, 74, "hwrap");
    g.gridScroll = box(ui::ui.body, 10, 70, 600, 300, "scroll");
    g.footWrap = box(ui::ui.body, 10, 380, 600, 32, "hwrap");
    g.arrScroll = box(ui::ui.body, 10, 420, 600, 170, "scroll");
    for (auto& e : {g.headWrap, g.gridScroll, g.footWrap, g.arrScroll}) e->Clip = true;
    g.gridScroll->Scroll = g.arrScroll->Scroll = true;
    g.head = ui::mkCanvas(g.headWrap);
    g.timing = ui::mkCanvas(g.headWrap);
    g.grid = ui::mkCanvas(g.gridScroll);
    g.scene = ui::mkCanvas(g.gridScroll);
    g.foot = ui::mkCanvas(g.footWrap);
    g.stopC = ui::mkCanvas(g.footWrap);
    g.arrC = ui::mkCanvas(g.arrScroll);
    g.arrC->R = {0, 0, 2000, 2916};
    g.arrScroll->CW = 2000;
    g.arrScroll->CH = 2916;
    views::hooks.openMenu = [this](views::MRows rows, views::Act act, double x, double y) {
      menu = std::move(rows);
      menuAct = std::move(act);
      menuAt = {x, y};
    };
    views::hooks.setSub = [this](const std::string& n, views::MRows rows) { subs[n] = std::move(rows); };
  }
  // Sizes the canvases by painting once, then lays the tree out.
  void settle() {
    auto c = ui::newCtx();
    c->beginSize(800, 600);
    views::drawLaunch(*c);
    views::drawSticky(*c);
    ui::ui.layoutDone();
  }
  // The window point of a canvas point.
  ui::pt at(const ui::ElP& e, double x, double y) { return {e->ax + x * e->ak, e->ay + y * e->ak}; }
  void press(const ui::ElP& e, double x, double y, int b = 0, bool shift = false) {
    ui::pt p = at(e, x, y);
    move(p.x, p.y);
    ui::ui.tmpl.Shift = shift;
    down(b);
    ui::ui.tmpl.Shift = false;
  }
  void release(int b = 0, bool shift = false) {
    ui::ui.tmpl.Shift = shift;
    up(b);
    ui::ui.tmpl.Shift = false;
  }
  // Runs the row of the open menu with the label.
  bool choose(const std::string& label) {
    for (auto& it : menu)
      if (it.label == label) {
        if (it.disabled) return false;
        if (it.run)
          it.run();
        else if (menuAct)
          menuAct(it.act);
        return true;
      }
    return false;
  }
  const views::MItem* row(const std::string& label) {
    for (auto& it : menu)
      if (it.label == label) return &it;
    return nullptr;
  }
  views::MRows menu;
  views::Act menuAct;
  ui::pt menuAt;
  std::map<std::string, views::MRows> subs;
};

}  // namespace vtest
