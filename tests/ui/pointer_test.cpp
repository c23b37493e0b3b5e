// Pointer, wheel, keyboard and focus: clicks, capture, wheel steps, Tab, Enter, tooltips.
#include "fixture.h"

using Pointer = UiFixture;

TEST_F(Pointer, QuickClicksMakeOneDoubleClick) {
  auto btn = box(ui::ui.body, 10, 10, 100, 30);
  ui::ui.layoutDone();
  watch(btn, "b", {"click", "dblclick"});
  log.clear();
  click(20, 20);
  ui::fixedNow += 300;
  click(23, 20);
  ui::fixedNow += 100;
  click(23, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"cap b:click", "b:click", "cap b:click", "b:click",
                                           "cap b:dblclick", "b:dblclick", "cap b:click",
                                           "b:click"}));
  log.clear();
  ui::fixedNow += 1000;
  click(20, 20);
  ui::fixedNow += 100;
  click(27, 20);  // 7 pixels away
  EXPECT_EQ(std::count(log.begin(), log.end(), "b:dblclick"), 0);
}

TEST_F(Pointer, ClickTargetRules) {
  auto parent = box(ui::ui.body, 0, 0, 300, 300);
  auto btn = box(parent, 10, 10, 50, 50);
  auto sib = box(parent, 100, 10, 50, 50);
  ui::ui.layoutDone();
  watch(btn, "btn", {"click"});
  watch(sib, "sib", {"click"});
  watch(parent, "parent", {"click"});
  // Pressed on the button, released on a sibling: no click.
  move(20, 20);
  down();
  move(110, 20);
  up();
  EXPECT_TRUE(log.empty());
  // Pressed on the inner button, released on its ancestor: the ancestor clicks.
  move(20, 20);
  down();
  move(200, 200);
  up();
  EXPECT_EQ(log, (std::vector<std::string>{"cap parent:click", "parent:click"}));
  log.clear();
  // With capture, a release anywhere clicks the captured button.
  btn->Listen("pointerdown", [b = btn.get()](ui::Ev&) { b->SetCapture(); });
  move(20, 20);
  down();
  move(120, 20);
  up();
  EXPECT_EQ(log, (std::vector<std::string>{"cap parent:click", "cap btn:click", "btn:click",
                                           "parent:click"}));
  EXPECT_FALSE(ui::ui.capture);
}

TEST_F(Pointer, EscapeCancelsACaptureAndSwallowsTheRelease) {
  auto drag = box(ui::ui.body, 0, 0, 100, 100);
  ui::ui.layoutDone();
  drag->Listen("pointerdown", [d = drag.get()](ui::Ev&) { d->SetCapture(); });
  watch(drag, "d", {"pointercancel", "lostpointercapture", "pointerup", "click"});
  watch(ui::ui.body, "body", {"keydown"});
  bool cancelHook = false;
  ui::ui.onCancel = [&] { cancelHook = true; };
  move(10, 10);
  down();
  ui::Ev k = ui::ui.key("keydown", "Escape", false);
  EXPECT_TRUE(k.prevented);
  EXPECT_TRUE(cancelHook);
  up();
  EXPECT_EQ(log, (std::vector<std::string>{"cap d:pointercancel", "d:pointercancel",
                                           "cap d:lostpointercapture", "d:lostpointercapture"}));
}

TEST_F(Pointer, RightPressMakesContextMenuButNoFocusOrClick) {
  auto f = box(ui::ui.body, 0, 0, 100, 100);
  f->Tab = true;
  ui::ui.layoutDone();
  watch(f, "f", {"pointerdown", "contextmenu", "click"});
  move(10, 10);
  down(2);
  up(2);
  EXPECT_EQ(log, (std::vector<std::string>{"cap f:pointerdown", "f:pointerdown",
                                           "cap f:contextmenu", "f:contextmenu"}));
  EXPECT_FALSE(ui::ui.focus);
  EXPECT_FALSE(ui::ui.press);
}

TEST_F(Pointer, WheelSteps) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> turns;  // (ms since the last, dy)
    std::vector<double> steps;
  };
  std::vector<Case> cases = {
      {"one notch", {{0, 100}}, {1}},
      {"three notches in a tick", {{0, 300}}, {1}},
      {"notch up", {{0, -100}}, {-1}},
      {"touchpad fractions step on the fourth", {{0, 30}, {10, 30}, {10, 30}, {10, 30}},
       {0, 0, 0, 1}},
      {"then at most every 80 ms", {{0, 30}, {10, 30}, {10, 30}, {10, 30}, {10, 80}, {10, 80},
                                    {70, 30}},
       {0, 0, 0, 1, 0, 0, 1}},
      {"a pause forgets", {{0, 60}, {400, 60}}, {0, 0}},
      {"a turn back forgets", {{0, 60}, {10, -60}, {10, 60}}, {0, 0, 0}},
  };
  for (auto& c : cases) {
    ui::fixedNow += 10000;
    std::vector<double> got;
    for (auto [dt, dy] : c.turns) {
      ui::fixedNow += dt;
      got.push_back(ui::wheelNotes(dy).x);
    }
    EXPECT_EQ(got, c.steps) << c.name;
  }
  EXPECT_DOUBLE_EQ(ui::wheelNotes(100).y, 0.01);
}

TEST_F(Pointer, WheelScrollsTheNearestElementWithRoomUnlessPrevented) {
  auto panel = box(ui::ui.body, 0, 0, 300, 300);
  panel->Scroll = true;
  panel->CH = 1000;
  auto list = box(panel, 0, 0, 300, 300);
  list->Scroll = true;  // no room to scroll
  ui::ui.layoutDone();
  move(10, 10);
  ui::ui.wheel(0, 100);
  EXPECT_EQ(panel->SY, 100);
  EXPECT_EQ(list->SY, 0);
  list->Listen("wheel", [](ui::Ev& e) {
    e.Prevent();
    EXPECT_EQ(e.DY, 100);
    EXPECT_EQ(e.Step, 1);
  });
  ui::ui.wheel(0, 100);
  EXPECT_EQ(panel->SY, 100);
}

TEST_F(Pointer, TabMovesFocusInDocumentOrderAndEnterClicksOnlyAfterTab) {
  auto a = box(ui::ui.body, 0, 0, 50, 20);
  auto zero = box(ui::ui.body, 0, 30, 0, 20);
  auto b = box(ui::ui.body, 0, 60, 50, 20);
  for (auto& e : {a, zero, b}) {
    e->Tab = true;
    e->Button = true;
  }
  ui::ui.layoutDone();
  ui::ui.key("keydown", "Tab", false);
  EXPECT_EQ(ui::ui.focus, a);
  ui::ui.key("keydown", "Tab", false);
  EXPECT_EQ(ui::ui.focus, b);  // width 0 is skipped
  ui::ui.setFocus(nullptr);
  ui::ui.tmpl.Shift = true;
  ui::ui.key("keydown", "Tab", false);
  ui::ui.tmpl.Shift = false;
  EXPECT_EQ(ui::ui.focus, b);

  int clicks = 0;
  a->Listen("click", [&](ui::Ev&) { clicks++; });
  click(10, 10);  // focus by the pointer
  clicks = 0;
  ui::ui.key("keydown", "Enter", false);
  EXPECT_EQ(clicks, 0);
  ui::ui.setFocus(b);
  ui::ui.tmpl.Shift = true;
  ui::ui.key("keydown", "Tab", false);
  ui::ui.tmpl.Shift = false;
  EXPECT_EQ(ui::ui.focus, a);
  ui::ui.key("keydown", "Enter", false);
  EXPECT_EQ(clicks, 1);
}

TEST_F(Pointer, TooltipAfterRestAndHiddenByAPress) {
  auto icon = box(ui::ui.body, 0, 0, 20, 20);
  icon->Title = "play: starts the song";
  ui::ui.layoutDone();
  move(5, 5);
  ui::fixedNow += 600;
  EXPECT_EQ(ui::ui.tip(), "");
  ui::fixedNow += 150;
  EXPECT_EQ(ui::ui.tip(), "play: starts the song");
  down();
  up();
  ui::fixedNow += 5000;
  EXPECT_EQ(ui::ui.tip(), "");
  move(6, 5);
  ui::fixedNow += 700;
  EXPECT_EQ(ui::ui.tip(), "play: starts the song");
}

TEST_F(Pointer, AnimatedScrollEasesOutAndEndsExactly) {
  auto s = box(ui::ui.body, 0, 0, 100, 100);
  s->CH = 1000;
  s->ScrollTo(true, 0, 100);
  ui::fixedNow += 140;
  ui::ui.tick();
  EXPECT_NEAR(s->SY, 87.5, 1e-9);
  ui::fixedNow += 140;
  ui::ui.tick();
  EXPECT_EQ(s->SY, 100);
  EXPECT_TRUE(ui::ui.anims.empty());
}

TEST_F(Pointer, FocusLeavingTheTreeIsDroppedBeforeAKey) {
  auto f = box(ui::ui.body, 0, 0, 50, 20);
  f->Tab = true;
  ui::ui.setFocus(f);
  ui::ui.body->Remove(f.get());
  int blurs = 0;
  f->Listen("blur", [&](ui::Ev&) { blurs++; });
  ui::ui.key("keydown", "a", false);
  EXPECT_FALSE(ui::ui.focus);
  EXPECT_EQ(blurs, 0);
}
