// The element tree: edits, placement, hit testing, dispatch order, hover tracking and painting a
// subtree apart.
#include <functional>

#include "fixture.h"
#include "ui/gfx.h"

using ui::ElP;

using Tree = UiFixture;

TEST_F(Tree, AddMovesBetweenParentsAndToTheEnd) {
  auto a = ui::newEl("a"), b = ui::newEl("b"), c = ui::newEl("c"), d = ui::newEl("d");
  a->Add(c, d);
  b->Add(c);
  EXPECT_EQ(a->Kids.size(), 1u);
  EXPECT_EQ(c->Parent, b.get());
  a->Add(ui::newEl("e"));
  a->Add(d);  // already a child: moves on top
  EXPECT_EQ(a->Kids.back(), d);
  EXPECT_EQ(a->Kids.size(), 2u);
  a->SetKids({d});
  EXPECT_EQ(a->Kids.size(), 1u);
  EXPECT_EQ(d->Parent, a.get());
  a->Remove(c.get());  // not a child: ignored
  EXPECT_EQ(c->Parent, b.get());
}

TEST_F(Tree, PlacementAppliesScaleScrollAndClip) {
  auto panel = box(ui::ui.body, 100, 50, 200, 100);
  panel->Clip = true;
  panel->Scale = 2;
  panel->CH = 500;
  panel->SY = 10;
  auto kid = box(panel, 10, 20, 50, 50);
  ui::ui.layoutDone();
  EXPECT_DOUBLE_EQ(kid->ax, 100 + 2 * 10);
  EXPECT_DOUBLE_EQ(kid->ay, 50 + 2 * (20 - 10));
  EXPECT_DOUBLE_EQ(kid->ak, 2);
  // The panel clips to its box in window pixels: 100..500 x 50..250.
  EXPECT_DOUBLE_EQ(kid->vis.X, 100);
  EXPECT_DOUBLE_EQ(kid->vis.W, 400);
  EXPECT_DOUBLE_EQ(kid->vis.H, 200);
  ui::Ev e;
  e.X = 130;
  e.Y = 80;
  EXPECT_DOUBLE_EQ(kid->Local(e).x, 5);
  EXPECT_DOUBLE_EQ(kid->Local(e).y, 5);
}

TEST_F(Tree, DispatchRunsCaptureDownThenBubbleUp) {
  auto dialog = box(ui::ui.top, 0, 0, 100, 100, "modal");
  auto input = box(dialog, 0, 0, 50, 20, "input");
  watch(ui::ui.window, "window", {"keydown"});
  watch(dialog, "dialog", {"keydown"});
  watch(input, "input", {"keydown"});
  ui::Ev e;
  e.Name = "keydown";
  ui::ui.dispatch(e, input, true);
  std::vector<std::string> want = {"cap window:keydown", "cap dialog:keydown", "cap input:keydown",
                                   "input:keydown",      "dialog:keydown",     "window:keydown"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(e.Target, input);
}

TEST_F(Tree, StopKeepsTheElementsOtherListenersStopNowDoesNot) {
  auto leaf = box(ui::ui.body, 0, 0, 10, 10);
  for (bool now : {false, true}) {
    log.clear();
    ui::ui.window->Cap = {};
    ui::ui.window->Capture("x", [now](ui::Ev& e) { now ? e.StopNow() : e.Stop(); });
    ui::ui.window->Capture("x", [this](ui::Ev&) { log.push_back("second"); });
    leaf->On = {};
    leaf->Listen("x", [this](ui::Ev&) { log.push_back("leaf"); });
    ui::Ev e;
    e.Name = "x";
    ui::ui.dispatch(e, leaf, true);
    EXPECT_EQ(log, now ? std::vector<std::string>{} : std::vector<std::string>{"second"});
  }
}

TEST_F(Tree, NonBubblingEventsReachAncestorCapturesOnly) {
  auto a = box(ui::ui.body, 0, 0, 10, 10);
  auto b = box(a, 0, 0, 10, 10);
  watch(a, "a", {"focus"});
  watch(b, "b", {"focus"});
  ui::Ev e;
  e.Name = "focus";
  ui::ui.dispatch(e, b, false);
  EXPECT_EQ(log, (std::vector<std::string>{"cap a:focus", "cap b:focus", "b:focus"}));
}

TEST_F(Tree, AFailingListenerIsReportedAndTheNextOneRuns) {
  auto a = box(ui::ui.body, 0, 0, 10, 10);
  a->Listen("x", [](ui::Ev&) { ui::fail("boom"); });
  a->Listen("x", [this](ui::Ev&) { log.push_back("after"); });
  ui::Ev e;
  e.Name = "x";
  testing::internal::CaptureStderr();
  ui::ui.dispatch(e, a, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("error: boom\n", 0), 0u) << err;
  EXPECT_EQ(log, std::vector<std::string>{"after"});
}

TEST_F(Tree, HitTestingFollowsClipNoneAndInvis) {
  auto parent = box(ui::ui.body, 0, 0, 100, 100);
  auto out = box(parent, 150, 0, 50, 50);  // sticks out of its parent
  ui::ui.layoutDone();
  EXPECT_EQ(ui::ui.target(160, 10), out);
  parent->Clip = true;
  ui::ui.layoutDone();
  EXPECT_EQ(ui::ui.target(160, 10), ui::ui.body);

  auto over = box(parent, 0, 0, 50, 50);
  auto inner = box(over, 0, 0, 50, 50);
  ui::ui.layoutDone();
  EXPECT_EQ(ui::ui.target(10, 10), inner);
  over->None = true;
  EXPECT_EQ(ui::ui.target(10, 10), parent);
  over->None = false;
  over->Invis = true;
  EXPECT_EQ(ui::ui.target(10, 10), parent);
  EXPECT_TRUE(over->Shown());
  over->Invis = false;
  over->Hidden = true;
  EXPECT_FALSE(inner->Shown());

  // The bare top root never takes the pointer.
  EXPECT_EQ(ui::ui.target(700, 500), ui::ui.body);
  auto menu = box(ui::ui.top, 600, 400, 100, 100);
  ui::ui.layoutDone();
  EXPECT_EQ(ui::ui.target(650, 450), menu);
}

TEST_F(Tree, SetScrollClampsAndReportsOnlyChanges) {
  auto s = box(ui::ui.body, 0, 0, 100, 100);
  s->CH = 300;
  int n = 0;
  s->Listen("scroll", [&](ui::Ev&) { n++; });
  s->SetScroll(0, 0);
  EXPECT_EQ(n, 0);
  s->SetScroll(50, 1000);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(s->SX, 0);
  EXPECT_EQ(s->SY, 200);
  s->SetScroll(0, 200);
  EXPECT_EQ(n, 1);
}

TEST_F(Tree, HoverSendsEnterLeaveAndOverAlongTheChains) {
  auto a = box(ui::ui.body, 0, 0, 200, 200);
  auto b = box(a, 0, 0, 50, 50);
  ui::ui.layoutDone();
  move(100, 100);
  watch(a, "a", {"pointerenter", "pointerleave", "pointerover"});
  watch(b, "b", {"pointerenter", "pointerleave", "pointerover"});
  move(10, 10);
  EXPECT_EQ(log, (std::vector<std::string>{"cap a:pointerenter", "cap b:pointerenter",
                                           "b:pointerenter", "cap a:pointerover",
                                           "cap b:pointerover", "b:pointerover", "a:pointerover"}));
  EXPECT_TRUE(b->Hot);
  log.clear();
  move(100, 100);
  EXPECT_EQ(log, (std::vector<std::string>{"cap a:pointerleave", "cap b:pointerleave",
                                           "b:pointerleave", "cap a:pointerover", "a:pointerover"}));
  EXPECT_FALSE(b->Hot);
  EXPECT_TRUE(a->Hot);
}

TEST_F(Tree, AChildOutlivingItsParentLosesTheLink) {
  auto panel = box(ui::ui.body, 0, 0, 100, 100);
  auto kid = box(panel, 0, 0, 10, 10);
  ui::ui.layoutDone();
  move(5, 5);
  ASSERT_EQ(ui::ui.hover, kid);
  ui::ui.body->Remove(panel.get());
  panel.reset();  // the panel is gone; the hovered child lives on in ui.hover
  EXPECT_EQ(kid->Parent, nullptr);
  move(50, 50);  // walks the old hover chain
  EXPECT_EQ(ui::ui.hover, ui::ui.body);
}

// A panel of a column may be painted after the rest of the page (a moving panel over a cached
// page) when it clips what it holds, paints nothing itself and is shown in the page; painting the
// page without it, the context sees whether anything painted after it reaches into its pixels,
// which it would cover then.
TEST_F(Tree, APanelPaintsApartWhereNothingPaintedLaterReachesIt) {
  struct Scene {
    ElP column, panel, below, after;
    double afterX = 500;
  };
  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
    bool may, reached;
  };
  auto painted = [](const ElP& e, double* x = nullptr) {
    e->Paint = [x](ui::Ctx& c, ui::El& el) {
      c.FillStyle = "#ffffff";
      c.FillRect(0, 0, el.R.W, el.R.H);
      if (x) c.FillRect(*x, 0, 10, 10);
    };
  };
  const Case cases[] = {
      {"a clipped panel that paints nothing itself", [](Scene&) {}, true, false},
      {"the panel paints itself", [&](Scene& s) { painted(s.panel); }, false, false},
      {"the panel does not clip", [](Scene& s) { s.panel->Clip = false; }, false, false},
      {"its column is hidden", [](Scene& s) { s.column->Hidden = true; }, false, false},
      {"it stands in the top layer", [&](Scene& s) { ui::ui.top->Add(s.panel); }, false, false},
      {"the panel below reaches into it", [](Scene& s) { s.below->R.Y = 90; }, true, true},
      {"a later part of the page draws over it", [](Scene& s) { s.afterX = -480; }, true, true},
      {"an edge shared within a device pixel",
       [](Scene& s) {
         s.panel->R.H = 100.5;
         s.below->R.Y = 100.5;
       },
       true, true},
      {"the panel below is hidden",
       [](Scene& s) {
         s.below->R.Y = 90;
         s.below->Hidden = true;
       },
       true, false},
      {"what it covers is painted before it",
       [&](Scene& s) {
         auto under = box(s.column, 0, 0, 300, 300);
         painted(under);
         s.column->Kids.pop_back();
         s.column->Kids.insert(s.column->Kids.begin(), under);
       },
       true, false},
  };
  auto c = ui::newCtx();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ui::ui.init();
    Scene s;
    s.column = box(ui::ui.body, 0, 0, 400, 600);
    s.column->Clip = true;
    s.panel = box(s.column, 0, 0, 300, 100);
    s.panel->Clip = true;
    painted(box(s.panel, 10, 10, 280, 80));
    s.below = box(s.column, 0, 100, 300, 100);
    s.below->Clip = true;
    painted(box(s.below, 0, 0, 300, 100));
    // An element later in the page that draws beyond its own box, by `afterX` from it.
    s.after = box(ui::ui.body, 500, 0, 100, 100);
    k.change(s);
    painted(s.after, &s.afterX);
    ui::ui.layoutDone();
    EXPECT_EQ(ui::ui.paintsApart(*s.panel), k.may);
    if (!k.may) continue;
    c->beginSize(800, 600);
    c->reached = false;
    ui::ui.apart = {s.panel.get()};
    ui::ui.paint(*c, *ui::ui.body);
    c->watchBatch();
    ui::ui.apart.clear();
    EXPECT_EQ(c->reached, k.reached);
    c->watch = {};
  }
}

// Painting with a subtree apart leaves it out with its overs; a told subtree signs on its own as
// well, and the tree's signature still follows everything drawn.
TEST_F(Tree, ApartSubtreesAreLeftOutAndToldOnesSignOnTheirOwn) {
  auto c = ui::newCtx();
  double inside = 0, outside = 0;
  int insidePaints = 0;
  auto panel = box(ui::ui.body, 0, 0, 300, 100);
  panel->Clip = true;
  auto mover = box(panel, 10, 10, 100, 50);
  mover->Paint = [&](ui::Ctx& k, ui::El&) {
    insidePaints++;
    k.FillStyle = "#ffffff";
    k.FillRect(inside, 0, 10, 10);
  };
  mover->Over = [](ui::Ctx&, ui::El&) {};
  auto rest = box(ui::ui.body, 0, 200, 300, 100);
  rest->Paint = [&](ui::Ctx& k, ui::El&) {
    k.FillStyle = "#ff0000";
    k.FillRect(outside, 0, 10, 10);
  };
  ui::ui.layoutDone();
  uint64_t told = 0;
  int tellings = 0;
  ui::ui.told = {panel.get()};
  ui::ui.tell = [&](ui::El& e, uint64_t sig, bool) {
    EXPECT_EQ(&e, panel.get());
    told = sig;
    tellings++;
  };
  // The tree's signature and the panel's own.
  auto sign = [&] {
    c->beginSize(800, 600);
    c->sigOn = true;
    c->sig = 0;
    ui::ui.overs.clear();
    ui::ui.paint(*c, *ui::ui.body);
    c->flush();
    c->sigOn = false;
    return std::pair{c->sig, told};
  };
  const auto first = sign();
  EXPECT_EQ(tellings, 1);
  EXPECT_EQ(sign(), first) << "equal drawing signs equal";
  inside = 5;
  const auto moved = sign();
  EXPECT_NE(moved.first, first.first);
  EXPECT_NE(moved.second, first.second);
  outside = 5;
  const auto elsewhere = sign();
  EXPECT_NE(elsewhere.first, moved.first);
  EXPECT_EQ(elsewhere.second, moved.second) << "a change outside the panel leaves its own signature";
  // Not signing, nothing is told.
  tellings = 0;
  c->beginSize(800, 600);
  ui::ui.paint(*c, *ui::ui.body);
  EXPECT_EQ(tellings, 0);

  ui::ui.apart = {panel.get()};
  insidePaints = 0;
  ui::ui.overs.clear();
  ui::ui.paint(*c, *ui::ui.body);
  EXPECT_EQ(insidePaints, 0);
  EXPECT_TRUE(ui::ui.overs.empty()) << "the overs of what is left out wait for its own painting";
  ui::ui.apart.clear();
  ui::ui.paint(*c, *panel);
  EXPECT_EQ(insidePaints, 1);
  EXPECT_EQ(ui::ui.overs, (std::vector<ui::El*>{mover.get()}));
  ui::ui.told.clear();
  ui::ui.tell = nullptr;
}
