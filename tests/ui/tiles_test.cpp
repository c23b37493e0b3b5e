// Parameter tiles, the key row, pad keys, note names, audio-clock callbacks and draggable values,
// driven through the element tree.
#include <cmath>

#include "paint.h"
#include "ui/widgets.h"
#include "wa/context.h"

namespace {

// A scrolling panel holding the control, so that wheel tests can see whether it scrolled.
struct Panel : PaintFixture {
  ui::ElP panel;
  void SetUp() override {
    PaintFixture::SetUp();
    panel = box(ui::ui.body, 0, 0, 400, 300, "panel");
    panel->Scroll = true;
    panel->CH = 2000;
  }
  // Press, move through the points (absolute), release.
  void gesture(std::vector<ui::pt> pts, bool shift = false, int button = 0) {
    move(pts[0].x, pts[0].y);
    ui::ui.tmpl.Shift = shift;
    down(button);
    for (size_t i = 1; i < pts.size(); i++) move(pts[i].x, pts[i].y);
    up(button);
    ui::ui.tmpl.Shift = false;
  }
};

}  // namespace

struct Tiles : Panel {
  ui::Param p = [] {
    ui::Param q;
    q.Name = "drive";
    q.Color = &ui::pal[0];
    q.V = 0.5;
    q.Def = 0.25;
    return q;
  }();
  ui::Tile t;
  int changes = 0;
  double scale = 1;
  void SetUp() override {
    Panel::SetUp();
    t = ui::kitTile(panel, p, [this] { return scale; }, [this](ui::Param& q) {
      EXPECT_EQ(&q, &p);
      changes++;
    });
    t.box->R = {10, 10, 200, 64};
    ui::ui.layoutDone();
  }
};

TEST_F(Tiles, DragsCountBothAxesAndKeepAnUnclampedAccumulator) {
  struct Case {
    std::string name;
    double v0;
    std::vector<ui::pt> path;
    bool shift;
    double s;
    double want;
  };
  const std::vector<Case> cases = {
      {"right 48 from 0.9", 0.9, {{50, 40}, {98, 40}}, false, 1, 1.0},
      {"past the end and back", 0.9, {{50, 40}, {98, 40}, {74, 40}}, false, 1, 1.0},
      {"and further back", 0.9, {{50, 40}, {98, 40}, {74, 40}, {50, 40}}, false, 1, 0.9},
      {"up raises", 0.5, {{50, 40}, {50, 16}}, false, 1, 0.6},
      {"diagonal right and down", 0.5, {{50, 40}, {80, 70}, {110, 100}}, false, 1, 0.5},
      {"fine with shift", 0.5, {{50, 40}, {290, 40}}, true, 1, 0.6},
      {"half scale", 0.5, {{50, 40}, {80, 40}}, false, 0.5, 0.75},
      {"below zero", 0.1, {{50, 40}, {0, 40}}, false, 1, 0},
  };
  for (auto& c : cases) {
    p.V = c.v0;
    scale = c.s;
    changes = 0;
    ui::fixedNow += 1000;
    gesture(c.path, c.shift);
    EXPECT_NEAR(p.V, c.want, 1e-9) << c.name;
    EXPECT_EQ(changes, int(c.path.size()) - 1) << c.name;
    EXPECT_FALSE(ui::ui.capture) << c.name;
  }
}

TEST_F(Tiles, RightPressesDoNothing) {
  gesture({{50, 40}, {150, 40}}, false, 2);
  EXPECT_EQ(p.V, 0.5);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(ui::ui.capture);
}

TEST_F(Tiles, DoubleClickResetsOnceAndNoDefaultKeepsTheValue) {
  p.V = 0.8;
  click(50, 40);
  ui::fixedNow += 100;
  click(50, 40);
  EXPECT_EQ(p.V, 0.25);
  EXPECT_EQ(changes, 1);
  p.NoDef = true;
  p.V = 0.8;
  ui::fixedNow += 1000;
  click(50, 40);
  ui::fixedNow += 100;
  click(50, 40);
  EXPECT_EQ(p.V, 0.8);
  EXPECT_EQ(changes, 1);
}

TEST_F(Tiles, ArrowKeysStepAndStopOtherKeysPass) {
  int bodyKeys = 0;
  ui::ui.body->Listen("keydown", [&](ui::Ev&) { bodyKeys++; });
  t.box->Focus();
  struct Case {
    std::string key;
    bool shift;
    double v0, want;
  };
  for (auto c : std::vector<Case>{{"ArrowUp", false, 0.995, 1},
                                  {"ArrowRight", false, 0.5, 0.52},
                                  {"ArrowDown", true, 0.5, 0.498},
                                  {"ArrowLeft", false, 0.01, 0}}) {
    p.V = c.v0;
    key(c.key, c.shift);
    EXPECT_NEAR(p.V, c.want, 1e-12) << c.key;
  }
  EXPECT_EQ(bodyKeys, 0);
  key("x");
  EXPECT_EQ(bodyKeys, 1);
}

TEST_F(Tiles, TheWheelMovesTheValueNotThePanel) {
  move(50, 40);
  p.V = 0.5;
  wheel(0, -100);  // one notch away from the user
  EXPECT_NEAR(p.V, 0.51, 1e-12);
  wheel(0, 300);
  EXPECT_NEAR(p.V, 0.48, 1e-12);
  EXPECT_EQ(panel->SY, 0);
  move(300, 200);  // beside the tile the panel scrolls
  wheel(0, 100);
  EXPECT_EQ(panel->SY, 100);
}

TEST_F(Tiles, HotWhileHoveredPressedOrFocused) {
  EXPECT_FALSE(t.hot());
  move(50, 40);
  EXPECT_TRUE(t.hot());
  move(300, 200);
  EXPECT_FALSE(t.hot());
  move(50, 40);
  down();
  move(300, 200);  // dragged out: it holds the capture, so it stays hot
  EXPECT_TRUE(t.hot());
  up();
  EXPECT_FALSE(t.hot());
  ui::ui.setFocus(nullptr);  // the press focused it
  t.box->Focus();
  EXPECT_TRUE(t.hot());
  ui::ui.setFocus(nullptr);
  EXPECT_FALSE(t.hot());
}

TEST_F(Tiles, TheControlTagReadsAndWritesThroughTheSetter) {
  const ui::ctlTag* tag = ui::tagOf(*t.box);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->name(), "drive");
  p.Name = "tone";
  EXPECT_EQ(tag->name(), "tone");
  EXPECT_EQ(tag->get(), 0.5);
  tag->set(3);
  EXPECT_EQ(p.V, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(ui::tagOf(*panel));
}

TEST_F(Tiles, TheFramePaintsNameValueAndBar) {
  const std::string col = ui::pal[0];
  ui::tileArea area;
  auto painted = [&](double frac) {
    return paint(400, 120, [&](ui::Ctx& c) { area = ui::tileFrame(c, t, "drive", col, "50%", frac); });
  };
  Pixels p0 = painted(0.5);
  // Bar at y 64 - 12 of the tile: coloured to 16 + 168 * 0.5, the track after it.
  int barY = 10 + 64 - 12;
  EXPECT_TRUE(p0.is(10 + 16, barY, col));
  EXPECT_TRUE(p0.is(10 + 99, barY, col));
  EXPECT_TRUE(p0.is(10 + 101, barY, ui::pal[4]));
  EXPECT_TRUE(p0.is(10 + 183, barY + 1, ui::pal[4]));
  // Name on the left, value on the right, in the colour; the outline in slot 4 while not hot.
  EXPECT_GT(p0.inked(20, 20, 60, 36), 10);
  EXPECT_GT(p0.inked(170, 20, 198, 36), 10);
  EXPECT_TRUE(p0.is(10, 40, ui::pal[4]));
  EXPECT_EQ(area.l, 16);
  EXPECT_EQ(area.r, 184);
  EXPECT_EQ(area.t, 40);
  EXPECT_EQ(area.b, 40);
  EXPECT_EQ(area.w, 168);
  EXPECT_EQ(area.h, 0);
  // At 0 the bar keeps 2 pixels; hovered, the outline takes the colour.
  move(50, 40);
  Pixels p1 = painted(0);
  EXPECT_TRUE(p1.is(10 + 17, barY, col));
  EXPECT_TRUE(p1.is(10 + 18, barY, ui::pal[4]));
  EXPECT_TRUE(p1.is(10, 40, col));
}

using KeyRows = PaintFixture;

TEST_F(KeyRows, ThirteenEqualKeysWithGaps) {
  ui::KeyRowP row = ui::mkKeys(ui::ui.body);
  ASSERT_EQ(row->keys.size(), 13u);
  EXPECT_EQ(row->Class, "keys");
  EXPECT_EQ(row->keys[0]->Class, "key");
  EXPECT_EQ(row->keys[0]->Cursor, "pointer");
  row->layout(16, 520, 866, 64);
  EXPECT_EQ(row->R.Y, 520);
  EXPECT_NEAR(row->keys[0]->R.W, 770.0 / 13, 1e-9);
  EXPECT_NEAR(row->keys[12]->R.X + row->keys[12]->R.W, 866, 1e-9);
  EXPECT_NEAR(row->keys[1]->R.X, 770.0 / 13 + 8, 1e-9);
  // Lit keys are caps in slot 6; unlit black keys pads in slot 4; white keys outlines only.
  row->layout(0, 0, 300, 40);
  row->dn[2] = true;
  Pixels p = paint(320, 50);
  auto centre = [&](int i) {
    const ui::Rect& r = row->keys[size_t(i)]->R;
    return std::pair{int(r.X + r.W / 2), 20};
  };
  auto [x2, y2] = centre(2);
  auto [x1, y1] = centre(1);
  auto [x4, y4] = centre(4);
  EXPECT_TRUE(p.is(x2, y2, ui::pal[6]));
  EXPECT_TRUE(p.is(x1, y1, ui::pal[4]));
  EXPECT_EQ(p.at(x4, y4)[3], 0);
  int left = int(row->keys[4]->R.X);
  EXPECT_GT(p.count(left - 1, y4, left + 2, y4 + 1, ui::pal[6]), 0);
}

TEST_F(KeyRows, PadKeysMoveTwoValues) {
  auto pad = box(ui::ui.body, 0, 0, 100, 100, "pad");
  pad->Tab = true;
  double v[2] = {0.5, 0.5};
  ui::padKeys(pad, 1, 0, [&](int i, double x) { v[i] = x; }, [&](int i) { return v[i]; });
  int passed = 0;
  ui::ui.body->Listen("keydown", [&](ui::Ev&) { passed++; });
  pad->Focus();
  key("ArrowUp");
  EXPECT_NEAR(v[1], 0.52, 1e-12);
  key("ArrowLeft", true);
  EXPECT_NEAR(v[0], 0.498, 1e-12);
  key("ArrowRight");
  EXPECT_NEAR(v[0], 0.518, 1e-12);
  EXPECT_EQ(passed, 0);
  key("Enter");
  EXPECT_EQ(passed, 1);
}

TEST(NoteNames, NearestSemitoneWithCents) {
  struct Case {
    double pitch;
    std::string want;
  };
  for (auto& c : std::vector<Case>{{60, "c4"},
                                   {61.3, "c#4+30"},
                                   {59.6, "c4-40"},
                                   {60.004, "c4"},
                                   {0, "c-1"},
                                   {-1, "b-2"},
                                   {-12.5, "c-2-50"},
                                   {127, "g9"},
                                   {69.5, "a#4-50"}})
    EXPECT_EQ(ui::noteName(c.pitch), c.want) << c.pitch;
}

TEST_F(KeyRows, KitAtWaitsForTheAudioClock) {
  // The audio clock reads 2 s: 1.5 s after it is 3.5 s, and -1 s has passed already.
  int ran = 0;
  ui::kitAt(2, [&] { ran++; }, 3.5);
  ui::kitAt(2, [&] { ran += 10; }, -1);  // passed already: the next timer run
  ASSERT_EQ(ui::timers.size(), 2u);
  EXPECT_EQ(ui::timers[0].at, ui::fixedNow + 1500);
  EXPECT_EQ(ui::timers[1].at, ui::fixedNow);
  ui::runTimers();
  EXPECT_EQ(ran, 10);
  ui::fixedNow += 1500;
  ui::runTimers();
  EXPECT_EQ(ran, 11);
}

struct DragVals : Panel {
  ui::TxtP label;
  double v = 0.5;
  double scale = 1;
  void SetUp() override {
    Panel::SetUp();
    label = ui::dragVal(panel, ui::cA2, "drive: how hard", 60);
    label->R = {10, 10, 60, 20};
    ui::bindDrag(*label, [this] { return scale; }, [this] { return v; },
                 [this](double x) { v = x; }, 0.3, 0.02);
    ui::ui.layoutDone();
  }
};

TEST_F(DragVals, ALabelReadyToDrag) {
  EXPECT_EQ(label->W, 60);
  EXPECT_EQ(label->Align, "center");
  EXPECT_EQ(label->Cursor, "ew-resize");
  EXPECT_TRUE(label->Tab);
  EXPECT_EQ(label->Title, "drive: how hard");
  EXPECT_EQ(label->F, (ui::Font{false, 11, 0.02, false}));
  EXPECT_EQ(label->nat().w, 60);
}

TEST_F(DragVals, DragsCountRightAndUpOverTwoHundredPixels) {
  struct Case {
    std::string name;
    std::vector<ui::pt> path;
    bool shift;
    double s, want;
  };
  const std::vector<Case> cases = {
      {"right and up", {{20, 200}, {120, 100}}, false, 1, 1.5},
      {"diagonal right and down", {{20, 20}, {120, 120}}, false, 1, 0.5},
      {"fine", {{20, 20}, {220, 20}}, true, 1, 0.6},
      {"scale 2", {{20, 20}, {220, 20}}, false, 2, 1.0},
      {"left", {{200, 20}, {100, 20}}, false, 1, 0},
  };
  for (auto& c : cases) {
    v = 0.5;
    scale = c.s;
    ui::fixedNow += 1000;
    // Press on the label, then drag from wherever the path starts.
    move(20, 20);
    ui::ui.tmpl.Shift = c.shift;
    down();
    move(c.path[0].x, c.path[0].y);
    double before = v;
    for (size_t i = 1; i < c.path.size(); i++) move(c.path[i].x, c.path[i].y);
    up();
    ui::ui.tmpl.Shift = false;
    // The press point itself moved the value; count from the path's start.
    EXPECT_NEAR(v - before, c.want - 0.5, 1e-9) << c.name;
  }
  // A right press starts nothing.
  v = 0.5;
  gesture({{20, 20}, {200, 20}}, false, 2);
  EXPECT_EQ(v, 0.5);
}

TEST_F(DragVals, WheelStepsKeysAndDoubleClick) {
  ui::fixedNow += 1000;
  move(20, 20);
  wheel(0, -100);
  EXPECT_NEAR(v, 0.52, 1e-12);
  EXPECT_EQ(panel->SY, 0);
  // A smooth wheel: nothing until a whole notch has gathered (the fourth 0.3), then one step.
  for (int i = 0; i < 3; i++) {
    ui::fixedNow += 20;
    wheel(0, 30);
    EXPECT_NEAR(v, 0.52, 1e-12) << i;
  }
  ui::fixedNow += 100;
  wheel(0, 30);
  EXPECT_NEAR(v, 0.5, 1e-12);
  EXPECT_EQ(panel->SY, 0);
  label->Focus();
  key("ArrowLeft", true);
  EXPECT_NEAR(v, 0.498, 1e-12);
  key("ArrowUp");
  EXPECT_NEAR(v, 0.518, 1e-12);
  ui::fixedNow += 1000;
  click(20, 20);
  ui::fixedNow += 100;
  click(20, 20);
  EXPECT_EQ(v, 0.3);
}

TEST_F(DragVals, TheTagIsNamedByTheTextWithoutItsNumber) {
  const ui::ctlTag* tag = ui::tagOf(*label);
  ASSERT_TRUE(tag);
  struct Case {
    std::string text, name;
  };
  for (auto& c : std::vector<Case>{{"drive 42%", "drive"},
                                   {"-12.5", ""},
                                   {"mix", "mix"},
                                   {"hp 2.5 +3", "hp"},
                                   {"x2 bend", "x2 bend"},
                                   {"", ""}}) {
    label->S = c.text;
    EXPECT_EQ(tag->name(), c.name) << c.text;
  }
  label->Fn = [] { return std::string("gain -3"); };
  EXPECT_EQ(tag->name(), "gain");
  EXPECT_EQ(tag->get(), 0.5);
  tag->set(0.75);
  EXPECT_EQ(v, 0.75);
}
