// Kept parts: a part sent from what it kept reaches the engine as the same batches as the part
// painted afresh, leaves the context as the painter did, and is painted again whenever its key
// or the context it starts from differs; the check mode finds a key that misses an input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ui/gfx.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace {

// One engine draw as the context hands it over.
struct draw {
  ui::devBox clip;
  int page = 0;
  std::vector<plat::Vertex> vs;
  std::vector<uint32_t> is;
  bool operator==(const draw& o) const {
    return clip == o.clip && page == o.page && vs.size() == o.vs.size() && is == o.is &&
           (vs.empty() || std::memcmp(vs.data(), o.vs.data(), vs.size() * sizeof(plat::Vertex)) == 0);
  }
};

struct Keep : ::testing::Test {
  std::unique_ptr<ui::Ctx> c = ui::newCtx();
  std::vector<draw> log;
  ui::keptPart part;
  int runs = 0;
  std::string colour = "#2d6fd6";

  void SetUp() override {
    ASSERT_EQ(ui::loadFonts(), "");
    ui::keepOn = true;
    ui::keepCheck = false;
    ui::keepStats = {};
    c->beginSize(300, 200);
    c->onFlush = [this](const ui::Ctx& x) { log.push_back({x.clip, x.page, {x.vs.begin(), x.vs.end()}, {x.is.begin(), x.is.end()}}); };
  }
  void TearDown() override {
    ui::keepOn = true;
    ui::keepCheck = false;
  }

  // A painter of several batches: shapes, a narrower clip with text, a stroke; it leaves the
  // fill, the clip, the transform and the font as the next painter finds them.
  void painter() {
    runs++;
    c->FillStyle = colour;
    c->FillRect(10.5, 10, 80, 20);
    c->ClipRect(0, 0, 150, 100);
    c->drawText("kept", ui::Font{false, 11, 0, false}, "#ffffff", "left", 12, 24);
    c->LineWidth = 1.5;
    c->BeginPath();
    c->MoveTo(20, 60);
    c->LineTo(120, 70.3);
    c->StrokeStyle = colour;
    c->Stroke();
    c->FillStyle = "#101010";
    c->setTransform(1, 3, 4);
    c->Font = ui::Font{true, 13, 0, false};
  }
  // The context as a frame starts it.
  void restart() {
    c->reset();
    c->beginSize(300, 200);
    c->FillStyle = c->StrokeStyle = "#000000";
  }
  // One frame: the part, then a shape after it that uses what the part left.
  std::vector<draw> frame(uint64_t key) {
    log.clear();
    restart();
    ui::keepPart(*c, part, key, [this] { painter(); });
    c->FillRect(100, 80, 10, 10);  // inside the clip the part left
    c->drawText("after", c->Font, c->FillStyle, "left", 20, 90);
    c->flush();
    return log;
  }
};

TEST_F(Keep, ASentPartIsTheSameDrawsAsAFreshPaintAndLeavesTheSameState) {
  std::vector<draw> fresh = frame(7);
  ASSERT_EQ(runs, 1);
  ASSERT_GE(fresh.size(), 3u) << "the part's clip change splits it, and what follows it is a batch of its own";
  std::vector<draw> sent = frame(7);
  EXPECT_EQ(runs, 1) << "an equal key sends what was kept";
  EXPECT_EQ(ui::keepStats.sent, 1);
  EXPECT_TRUE(sent == fresh);
  // And the same as with keeping off, where every frame paints.
  ui::keepOn = false;
  std::vector<draw> off = frame(7);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(off == fresh);
}

TEST_F(Keep, WhatMakesAPartPaintAgain) {
  struct Case {
    const char* name;
    std::function<void(Keep&)> change;
    bool paints;
  };
  const Case cases[] = {
      {"nothing", [](Keep&) {}, false},
      {"another key", [](Keep& k) {
         k.frame(8);
         k.restart();
       }, true},
      {"keeping off", [](Keep&) { ui::keepOn = false; }, true},
      {"the signature on", [](Keep& k) { k.c->sigOn = true; }, true},
  };
  for (const Case& cs : cases) {
    part = {};
    ui::keepOn = true;
    frame(7);
    runs = 0;
    restart();
    cs.change(*this);
    const int before = runs;
    log.clear();
    ui::keepPart(*c, part, 7, [this] { painter(); });
    EXPECT_EQ(runs - before, cs.paints ? 1 : 0) << cs.name;
    c->sigOn = false;
    ui::keepOn = true;
  }
  // What the context brings in is part of the key: the transform, the fill and the clip.
  const std::function<void(ui::Ctx&)> states[] = {
      [](ui::Ctx& x) { x.setTransform(1, 0.5, 0); },
      [](ui::Ctx& x) { x.FillStyle = "#ff0000"; },
      [](ui::Ctx& x) { x.setClip(0, 0, 100, 100); },
      [](ui::Ctx& x) { x.TextAlign = "right"; },
  };
  for (size_t n = 0; n < std::size(states); n++) {
    part = {};
    frame(7);
    runs = 0;
    restart();
    states[n](*c);
    ui::keepPart(*c, part, 7, [this] { painter(); });
    EXPECT_EQ(runs, 1) << "state " << n;
  }
}

TEST_F(Keep, APartThatDrawsLiveIsNeverKept) {
  for (int i = 0; i < 3; i++) {
    log.clear();
    ui::keepPart(*c, part, 7, [this] {
      painter();
      c->live = true;
    });
    c->live = false;
  }
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(part.ok);
}

TEST_F(Keep, TheCheckFindsAKeyThatMissesAnInput) {
  frame(7);
  colour = "#d62d2d";  // an input the key does not hold
  ui::keepCheck = true;
  std::vector<draw> checked = frame(7);
  EXPECT_EQ(ui::keepStats.wrong, 1);
  EXPECT_EQ(runs, 2) << "the check paints afresh";
  // What the check drew is the fresh paint, and it is what is kept now.
  ui::keepCheck = false;
  EXPECT_TRUE(frame(7) == checked);
  EXPECT_EQ(runs, 2);
  // A key that holds the input finds nothing wrong.
  ui::keepCheck = true;
  ui::keepStats = {};
  frame(7);
  EXPECT_EQ(ui::keepStats.wrong, 0);
  // Without the check the stale part is sent.
  ui::keepCheck = false;
  colour = "#2d6fd6";
  std::vector<draw> stale = frame(7);
  EXPECT_TRUE(stale == checked);
  EXPECT_EQ(runs, 3);
}

}  // namespace

// Labels and text buttons keep what they paint: every change of what they show paints them
// afresh (the check finds no kept part unlike its paint), and a frame that changes nothing sends
// what they kept.
TEST_F(Keep, LabelsAndButtonsPaintAgainWhenWhatTheyShowChanges) {
  ui::uiKit.skin = "flat";
  ui::uiKit.theme("dark", 1);
  ui::Txt t;
  t.S = "tempo";
  t.R = {0, 0, 80, 18};
  ui::Btn b;
  b.S = "play";
  b.R = {0, 0, 60, 24};
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"the label's text", [&] { t.S = "tempo!"; }},
      {"the label's text from its function", [&] { t.Fn = [] { return std::string("bpm"); }; }},
      {"the label's colour", [&] { t.Col = [] { return std::string("#ff8000"); }; }},
      {"the label's font", [&] { t.F.Size = 13; }},
      {"the label's alignment", [&] { t.Align = "right"; }},
      {"the label's width", [&] { t.R.W = 120; }},
      {"the label's padding", [&] { t.PadX = 4; }},
      {"the button latched", [&] { b.On = true; }},
      {"the button hovered with its line", [&] {
         b.HoverLine = true;
         b.Hot = true;
       }},
      {"the button disabled", [&] { b.Disabled = true; }},
      {"the button's text", [&] { b.S = "stop"; }},
      {"the button aligned left", [&] { b.Align = "left"; }},
      {"the button's height", [&] { b.R.H = 28; }},
      {"the skin", [&] {
         ui::uiKit.skin = "soft";
         ui::uiKit.theme("dark", 1);
       }},
      {"the theme", [&] { ui::uiKit.theme("light", 1); }},
      {"the contrast", [&] { ui::uiKit.theme("light", 1.4); }},
  };
  auto paint = [&] {
    log.clear();
    restart();
    t.Paint(*c, t);
    c->setTransform(1, 0, 30);
    b.Paint(*c, b);
    c->flush();
    return log;
  };
  paint();
  for (const Case& cs : cases) {
    cs.change();
    ui::keepCheck = true;
    ui::keepStats = {};
    std::vector<draw> checked = paint();
    EXPECT_EQ(ui::keepStats.wrong, 0) << cs.name << ": a kept part unlike its paint";
    // Painted afresh by the check, or kept: both are the same draws the next frame sends.
    ui::keepCheck = false;
    ui::keepStats = {};
    EXPECT_TRUE(paint() == checked) << cs.name;
    EXPECT_EQ(ui::keepStats.sent, 2) << cs.name;
    EXPECT_EQ(ui::keepStats.painted, 0) << cs.name;
  }
  ui::uiKit.skin = "flat";
  ui::uiKit.theme("dark", 1);
}
