// Pointer, wheel, keyboard and focus: clicks, capture, wheel steps, Tab, Enter, tooltips.
#include "fixture.h"
#include "ui/gfx.h"
#include "ui/kit.h"

using Pointer = UiFixture;

TEST_F(Pointer, QuickClicksMakeOneDoubleClick) {
  auto btn = box(ui::ui.body, 10, 10, 100, 30);
  ui::ui.layoutDone();
  // A watched element logs each event twice, first with "cap " on the way down the tree and then
  // without it on the way back up.
  watch(btn, "b", {"click", "dblclick"});
  log.clear();
  click(20, 20);
  ui::fixedNow += 300;
  click(23, 20);
  ui::fixedNow += 100;
  click(23, 20);
  // The second click comes 300 ms later and 3 pixels away, near enough to pair with the first. The
  // third comes only 100 ms after the second but starts a new count, so three quick clicks give
  // one dblclick and not two.
  EXPECT_EQ(log, (std::vector<std::string>{"cap b:click", "b:click", "cap b:click", "b:click",
                                           "cap b:dblclick", "b:dblclick", "cap b:click",
                                           "b:click"}));
  log.clear();
  // A pause long enough that the next click cannot pair with those above. What is left to test is
  // the distance alone.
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
  // The parent contains both siblings and is watched as well, yet it gets no click either.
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
  // The captured button is the target although the pointer is over the sibling. The way down
  // visits the parent first, the way up visits it last.
  EXPECT_EQ(log, (std::vector<std::string>{"cap parent:click", "cap btn:click", "btn:click",
                                           "parent:click"}));
  // The release ends the capture by itself; no listener here lets go of it.
  EXPECT_FALSE(ui::ui.capture);
}

TEST_F(Pointer, EscapeCancelsACaptureAndSwallowsTheRelease) {
  auto drag = box(ui::ui.body, 0, 0, 100, 100);
  ui::ui.layoutDone();
  // The listener holds a raw pointer. An owning one would make the element own a listener that
  // owns the element, and it would never be freed.
  drag->Listen("pointerdown", [d = drag.get()](ui::Ev&) { d->SetCapture(); });
  watch(drag, "d", {"pointercancel", "lostpointercapture", "pointerup", "click"});
  // The body is watched to show that Escape ends at the capture: the log below has no keydown.
  watch(ui::ui.body, "body", {"keydown"});
  bool cancelHook = false;
  ui::ui.onCancel = [&] { cancelHook = true; };
  move(10, 10);
  down();
  ui::Ev k = ui::ui.key("keydown", "Escape", false);
  EXPECT_TRUE(k.prevented);
  EXPECT_TRUE(cancelHook);
  up();
  // The cancel is told before the loss of the capture. The release that follows adds neither a
  // pointerup nor a click.
  EXPECT_EQ(log, (std::vector<std::string>{"cap d:pointercancel", "d:pointercancel",
                                           "cap d:lostpointercapture", "d:lostpointercapture"}));
}

TEST_F(Pointer, RightPressMakesContextMenuButNoFocusOrClick) {
  auto f = box(ui::ui.body, 0, 0, 100, 100);
  // The element could take the focus, so its absence below is due to the button that was pressed.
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
  // A notch is 100. Four turns of 30 reach 120, so the step falls on the fourth. After a step,
  // turns 10 and 20 ms later give nothing, while one after 90 ms steps again. Two turns of 60
  // would be enough together, but a pause of 400 ms or a change of direction drops the first.
  // Three notches at once still make one step.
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
    // Ten seconds between cases, far more than the pause that forgets, so no remainder of one case
    // counts in the next.
    ui::fixedNow += 10000;
    std::vector<double> got;
    for (auto [dt, dy] : c.turns) {
      ui::fixedNow += dt;
      got.push_back(ui::wheelNotes(dy).x);
    }
    EXPECT_EQ(got, c.steps) << c.name;
  }
  // The second value is the unrounded amount, 0.01 for a notch of 100, so that 30 gives the 0.003
  // seen as Fine further down.
  EXPECT_DOUBLE_EQ(ui::wheelNotes(100).y, 0.01);
}

TEST_F(Pointer, WheelScrollsTheNearestElementWithRoomUnlessPrevented) {
  auto panel = box(ui::ui.body, 0, 0, 300, 300);
  panel->Scroll = true;
  // A content height of 1000 in a box of 300 leaves 700 to scroll. The list inside it has no such
  // room, so the wheel passes it by and reaches the panel.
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
  // Preventing the event on the inner list also stops the scrolling of its ancestor.
  EXPECT_EQ(panel->SY, 100);
}

// A list of titled cards under a resting pointer: after a wheel turn the hover, and so the
// tooltip, belongs to the card now under the pointer, once the scroll has been placed and its
// glide (one a wheel listener starts) has ended.
TEST_F(Pointer, WheelScrollMovesTheHoverToWhatIsNowUnderThePointer) {
  auto list = box(ui::ui.body, 0, 0, 200, 100);
  list->Scroll = true;
  list->CH = 400;
  std::vector<ui::ElP> cards;
  for (int i = 0; i < 4; i++) {
    // Each card is as tall as the list, so exactly one is in view at a scroll of 0, 100, 200 or
    // 300.
    cards.push_back(box(list, 0, 100.0 * i, 200, 100));
    cards.back()->Title = "card " + std::to_string(i);
  }
  ui::ui.layoutDone();
  move(50, 50);
  ui::fixedNow += 700;
  ASSERT_EQ(ui::ui.tip(), "card 0");

  ui::ui.wheel(0, 100);
  // The pointer itself does not move in this test. The hover is read after layoutDone(), when the
  // scroll has been placed.
  ui::ui.layoutDone();
  EXPECT_EQ(ui::ui.hover.get(), cards[1].get());
  EXPECT_TRUE(cards[1]->Hot);
  EXPECT_FALSE(cards[0]->Hot);
  EXPECT_EQ(ui::ui.tip(), "");  // the new card's tip waits for the pointer to rest on it
  ui::fixedNow += 700;
  EXPECT_EQ(ui::ui.tip(), "card 1");

  // A listener that glides the list itself: the hover moves once the glide is over.
  list->Listen("wheel", [l = list.get()](ui::Ev& e) {
    e.Prevent();
    l->ScrollTo(true, 0, l->SY + 200);
  });
  ui::ui.wheel(0, 100);
  ui::fixedNow += 140;
  ui::ui.tick();
  ui::ui.layoutDone();
  // Halfway through its time the glide from 100 to 300 has reached 275, which puts card 3 under
  // the pointer. The hover still stays on card 1, because it waits for the glide to end.
  EXPECT_EQ(ui::ui.hover.get(), cards[1].get());
  ui::fixedNow += 140;
  ui::ui.tick();
  ui::ui.layoutDone();
  // At the end the scroll is 300, and the pointer at y = 50 is over 350 in the list, on card 3.
  EXPECT_EQ(ui::ui.hover.get(), cards[3].get());
  ui::fixedNow += 700;
  EXPECT_EQ(ui::ui.tip(), "card 3");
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
  // With nothing focused, Shift+Tab starts from the end of the document and lands on the last
  // element.
  ui::ui.setFocus(nullptr);
  // Modifiers set in tmpl apply to the input that follows until they are cleared, so each use
  // resets them by hand.
  ui::ui.tmpl.Shift = true;
  ui::ui.key("keydown", "Tab", false);
  ui::ui.tmpl.Shift = false;
  EXPECT_EQ(ui::ui.focus, b);

  int clicks = 0;
  a->Listen("click", [&](ui::Ev&) { clicks++; });
  click(10, 10);  // focus by the pointer
  // The pointer's own click was counted too. Resetting here leaves only what Enter adds.
  clicks = 0;
  ui::ui.key("keydown", "Enter", false);
  EXPECT_EQ(clicks, 0);
  ui::ui.setFocus(b);
  ui::ui.tmpl.Shift = true;
  ui::ui.key("keydown", "Tab", false);
  ui::ui.tmpl.Shift = false;
  // Going back from b also passes over the element of width 0. This focus came from the keyboard,
  // so Enter clicks now.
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
  // After a press, resting longer does not bring the tooltip back. It takes a new move and a new
  // rest.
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
  // 140 ms is half of the run. A cubic ease-out gives 1 - 0.5 x 0.5 x 0.5 = 0.875 of the way
  // there.
  EXPECT_NEAR(s->SY, 87.5, 1e-9);
  ui::fixedNow += 140;
  ui::ui.tick();
  // Compared exactly: the last tick must land on the target itself, without a rounding remainder.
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
  // Removing the element leaves the focus to be dropped when the next key arrives. It gets no
  // blur, as it is no longer part of the tree.
  ui::ui.key("keydown", "a", false);
  EXPECT_FALSE(ui::ui.focus);
  EXPECT_EQ(blurs, 0);
}

TEST_F(Pointer, CaptureKeepsMovesAndHoverUntilTheRelease) {
  auto knob = box(ui::ui.body, 0, 0, 50, 50);
  auto other = box(ui::ui.body, 100, 0, 50, 50);
  ui::ui.layoutDone();
  knob->Listen("pointerdown", [k = knob.get()](ui::Ev&) { k->SetCapture(); });
  watch(knob, "k", {"pointermove", "pointerup", "lostpointercapture"});
  watch(other, "o", {"pointermove", "pointerenter", "pointerup"});
  move(10, 10);
  down();
  log.clear();
  move(120, 10);  // over the other element, but the knob holds the capture
  EXPECT_EQ(ui::ui.hover, knob);
  // pointerUp() is called directly here, so the bit for the second button is set and cleared by
  // hand around it.
  ui::ui.buttons |= 2;
  ui::ui.pointerUp(2);  // another button: ignored while captured
  EXPECT_EQ(ui::ui.capture, knob);
  ui::ui.buttons &= ~2;
  up();
  // After the release come pointerup, the loss of the capture and then the enter on what is now
  // under the pointer. The other element sees neither the move nor the release.
  EXPECT_EQ(log, (std::vector<std::string>{"cap k:pointermove", "k:pointermove", "cap k:pointerup", "k:pointerup",
                                           "cap k:lostpointercapture", "k:lostpointercapture", "cap o:pointerenter",
                                           "o:pointerenter"}));
  EXPECT_EQ(ui::ui.hover, other);
}

TEST_F(Pointer, ThePressMovesTheFocusBeforeItsEventArrives) {
  auto field = box(ui::ui.body, 0, 0, 100, 20);
  field->Tab = true;
  auto inner = box(field, 0, 0, 50, 20);
  auto blank = box(ui::ui.body, 0, 40, 100, 20);
  ui::ui.layoutDone();
  watch(field, "f", {"focus", "blur"});
  watch(inner, "i", {"pointerdown"});
  click(10, 10);  // on a child: the nearest focusable ancestor takes the focus
  // The focus has already moved when pointerdown arrives, so a listener for the press sees the new
  // state.
  EXPECT_EQ(log, (std::vector<std::string>{"cap f:focus", "f:focus", "cap i:pointerdown", "i:pointerdown"}));
  EXPECT_EQ(ui::ui.focus, field);
  log.clear();
  click(10, 50);  // on nothing focusable: blur
  EXPECT_EQ(log, (std::vector<std::string>{"cap f:blur", "f:blur"}));
  EXPECT_FALSE(ui::ui.focus);
  (void)blank;
}

TEST_F(Pointer, NoClickOnAnElementHiddenMeanwhile) {
  auto btn = box(ui::ui.body, 0, 0, 50, 50);
  ui::ui.layoutDone();
  int clicks = 0;
  btn->Listen("click", [&](ui::Ev&) { clicks++; });
  // The element disappears between press and release, so the release finds nothing that may be
  // clicked.
  btn->Listen("pointerdown", [b = btn.get()](ui::Ev&) { b->Hidden = true; });
  move(10, 10);
  down();
  up();
  EXPECT_EQ(clicks, 0);
}

TEST_F(Pointer, TheRackMayTakeTheWheelAndAWheelStopsAScrollAnimation) {
  auto panel = box(ui::ui.body, 0, 0, 100, 100);
  panel->Scroll = true;
  panel->CH = 1000;
  ui::ui.layoutDone();
  int wheels = 0;
  panel->Listen("wheel", [&](ui::Ev& e) {
    wheels++;
    EXPECT_NEAR(e.Fine, 0.003, 1e-12);  // 0.3 of a notch
    EXPECT_EQ(e.Step, 0);
  });
  bool rackTakes = true;
  // Returning true takes the turn: no wheel listener runs and nothing scrolls. The hook refers to
  // the local flag, so changing the flag changes its answer.
  ui::hooks.rackWheel = [&](ui::El*, double, double) { return rackTakes; };
  move(10, 10);
  ui::ui.wheel(0, 30);
  EXPECT_EQ(wheels, 0);
  EXPECT_EQ(panel->SY, 0);
  rackTakes = false;
  // Starts a glide to 500 that never gets a tick before the wheel arrives, so the scroll is still
  // at 0 and the turn of 30 ends at 30.
  panel->ScrollTo(true, 0, 500);
  ui::fixedNow += 1000;  // far from the last wheel input
  ui::ui.wheel(0, 30);
  EXPECT_EQ(wheels, 1);
  EXPECT_EQ(panel->SY, 30);
  EXPECT_FALSE(panel->anim);
  // A glide that was still alive would pull the panel on towards 500 here.
  ui::ui.tick();
  EXPECT_EQ(panel->SY, 30);
  EXPECT_TRUE(ui::ui.anims.empty());
}

TEST_F(Pointer, TabAndEnterStayInsideAnOpenDialog) {
  auto page = box(ui::ui.body, 0, 0, 100, 20);
  auto scrim = box(ui::ui.top, 0, 0, 800, 600, "mback");
  auto ok = box(scrim, 10, 10, 50, 20);
  auto cancel = box(scrim, 70, 10, 50, 20);
  for (auto& e : {page, ok, cancel}) {
    e->Tab = true;
    e->Button = true;
  }
  // Tells the tree which element is the open dialog. Tab then goes round among its descendants and
  // skips the page's button, although that is focusable too.
  ui::hooks.modalRoot = [s = scrim.get()] { return s; };
  ui::ui.layoutDone();
  ui::ui.key("keydown", "Tab", false);
  EXPECT_EQ(ui::ui.focus, ok);
  ui::ui.key("keydown", "Tab", false);
  EXPECT_EQ(ui::ui.focus, cancel);
  ui::ui.key("keydown", "Tab", false);
  EXPECT_EQ(ui::ui.focus, ok);
  int pageClicks = 0, okClicks = 0;
  page->Listen("click", [&](ui::Ev&) { pageClicks++; });
  ok->Listen("click", [&](ui::Ev&) { okClicks++; });
  ui::ui.key("keydown", "Enter", false);
  EXPECT_EQ(okClicks, 1);
  ui::ui.key("keydown", "Enter", true);  // a repeat does nothing
  EXPECT_EQ(okClicks, 1);
  ui::ui.setFocus(page);  // focused behind the dialog
  // The page has the focus, but it lies outside the dialog, so Enter is not passed on as a click.
  ui::ui.key("keydown", "Enter", false);
  EXPECT_EQ(pageClicks, 0);
  // A listener that prevents the key keeps Tab from moving the focus.
  ui::ui.body->Listen("keydown", [](ui::Ev& e) { e.Prevent(); });
  ui::ui.key("keydown", "Tab", false);
  EXPECT_EQ(ui::ui.focus, page);
}

namespace {
// Bounds and colour of the vertices one ring adds. They start inverted, and colour starts true, so
// with no vertices they mean nothing and verts has to be checked first.
struct Ring {
  size_t verts = 0;
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  bool colour = true;
};
Ring ringOf(ui::Ctx& c) {
  Ring r;
  // The context is not flushed between calls, so its vertices pile up. Counting from the old size
  // leaves only what this call added.
  size_t v0 = c.vs.size();
  ui::ui.paintRing(c);
  ui::rgba want = ui::parseColor(ui::pal[6]);
  for (size_t i = v0; i < c.vs.size(); i++) {
    auto& v = c.vs[i];
    r.x0 = std::min(r.x0, v.x);
    r.y0 = std::min(r.y0, v.y);
    r.x1 = std::max(r.x1, v.x);
    r.y1 = std::max(r.y1, v.y);
    // One vertex of another colour makes this false for good. The exact comparison expects the
    // ring to use the parsed palette colour unchanged.
    r.colour = r.colour && v.r == want.r && v.g == want.g && v.b == want.b;
  }
  r.verts = c.vs.size() - v0;
  return r;
}
}  // namespace

TEST_F(Pointer, TheFocusRingShowsOnlyForKeyboardFocus) {
  auto c = ui::newCtx();
  // No image is needed: the test reads the vertices and paints no pixels.
  c->beginSize(800, 600);
  auto clipper = box(ui::ui.body, 100, 100, 60, 40);
  clipper->Clip = true;
  clipper->Scale = 2;
  auto btn = box(clipper, 10, 10, 20, 10);
  btn->Tab = true;
  auto field = box(ui::ui.body, 300, 10, 100, 20, "input");
  field->Tab = true;
  ui::ui.layoutDone();

  EXPECT_EQ(ringOf(*c).verts, 0u);  // nothing focused
  ui::ui.key("keydown", "Tab", false);
  ASSERT_EQ(ui::ui.focus, btn);
  Ring r = ringOf(*c);
  // A one-unit stroke 2.5 units outside the element, in its own units (scale 2 here), in the
  // foreground colour, not cut by the parent's clipping.
  EXPECT_EQ(r.verts, 16u);
  EXPECT_TRUE(r.colour);
  // 10 - 2.5 is 7.5 units, 15 pixels at scale 2, so the stroke is centred at 115. Half its width
  // takes 1 more and the soft edge 0.5, which gives 113.5. The right side ends at 166.5 in the
  // same way.
  EXPECT_FLOAT_EQ(r.x0, 100 + 2 * (10 - 2.5) - 2 * 0.5 - 0.5);
  EXPECT_FLOAT_EQ(r.x1, 100 + 2 * (30 + 2.5) + 2 * 0.5 + 0.5);
  // Drawing outside the parent's clipping must leave the context with the whole window as its
  // clip.
  EXPECT_EQ(c->clip, (ui::devBox{0, 0, 800, 600}));

  btn->Hidden = true;
  // A hidden element may keep the focus, but it shows no ring.
  EXPECT_EQ(ringOf(*c).verts, 0u);
  btn->Hidden = false;
  ui::ui.key("keydown", "Tab", false);
  ASSERT_EQ(ui::ui.focus, field);
  EXPECT_EQ(ringOf(*c).verts, 0u) << "text fields show their caret instead";
  // x = 145 is 22.5 in the clipper's units and y = 130 is 15, both inside the button.
  click(20 * 2 + 100 + 5, 130);  // the pointer focuses the button: no ring
  ASSERT_EQ(ui::ui.focus, btn);
  EXPECT_EQ(ringOf(*c).verts, 0u);
}
