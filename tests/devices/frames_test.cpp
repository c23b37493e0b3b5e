// The device frames, the patch header on their bars, the drawing kit, the room response and the
// shift layer.
#include <cmath>

#include "devices/frames.h"
#include "devices/helpers.h"
#include "devices/patches.h"
#include "devices/shift.h"
#include "ui/paint.h"

using namespace devices;

namespace {

// What each bar item is, in order, for comparing bars as text.
std::string barText(const ui::Dev& d) {
  // Items join with commas in bar order. A spacer becomes "|", a button with Fn set gets brackets,
  // a text with nothing to show becomes "val", and "(hidden)" is added last, so a bar with a
  // hidden label still compares as one string.
  std::string s;
  for (auto& w : d.items) {
    if (!s.empty()) s += ",";
    ui::El& e = w->el();
    if (dynamic_cast<ui::Sp*>(w.get()))
      s += "|";
    else if (auto* b = dynamic_cast<ui::Btn*>(w.get()))
      s += b->Fn ? "[" + b->text() + "]" : b->text();
    else if (auto* t = dynamic_cast<ui::Txt*>(w.get()))
      s += t->text().empty() ? "val" : t->text();
    if (e.Hidden) s += "(hidden)";
  }
  return s;
}

// Three parameters but a single width, so the layout test can see what the second and third value
// texts fall back to.
fxShellCfg cfg3() {
  fxShellCfg c;
  c.code = "xt-1";
  c.label = "test";
  c.params.resize(3);
  c.params[0].Name = "a";
  c.params[1].Name = "b";
  c.params[2].Name = "c";
  c.tips = {"a tip", "b tip", "c tip"};
  c.widths = {50};
  return c;
}

// A device on a frame with settings, as the channel builds one.
struct FramedDev {
  // The getParams and setParams callbacks below capture this, so a FramedDev must stay where it
  // was built: a copy or a move would leave them reading and writing the old object's v.
  Device d;
  fxShellP s;
  double v = 0.5;
  explicit FramedDev(fxShellCfg c, bool evolve = false, std::string kind = "effect") {
    Host h;
    s = newFxShell(h, std::move(c));
    // Set before topline runs, because the header shows its evolve item for a device that has this
    // callback.
    if (evolve) s->d->evolve = [] {};
    d.inst = s->inst(nullptr, nullptr);
    d.D = std::make_shared<DevDef>(DevDef{"xt-1", kind, "test", 900, 300, false, {}});
    d.code = "xt-1";
    d.inst->getParams = [this] {
      auto o = base::newObj();
      o->Set("a", v);
      return o;
    };
    // Settings without a numeric "a" leave v as it was.
    d.inst->setParams = [this](const base::Obj& o) {
      if (auto [x, ok] = o.Num("a"); ok) v = x;
    };
  }
};

using Frames = PaintFixture;

TEST_F(Frames, EffectBarBeforeAndAfterTheHeader) {
  struct {
    std::vector<std::string> extra;
    bool evolve;
    const char* before;
    const char* after;
  } cases[] = {
      {{}, false, "xt-1,test,|,val,val,val,bypass,|",
       "xt-1,test,[patch],random,back,|,val,val,val,bypass,|"},
      {{"sync", "randomize", "back"}, true, "xt-1,test,|,val,val,val,sync,bypass,|",
       "xt-1,test,[patch],random,back,evolve,|,val,val,val,sync,bypass,|"},
  };
  // The second case names "randomize" and "back" as extras. All three extras end up in s->extra,
  // but only "sync" shows in the bar text, so the other two are kept without being bar items.
  for (auto& c : cases) {
    auto cf = cfg3();
    cf.extra = c.extra;
    FramedDev f(cf, c.evolve);
    EXPECT_EQ(barText(*f.s->d), c.before);
    EXPECT_EQ(f.s->extra.size(), c.extra.size());
    // The header goes in after code and label, ahead of the first spacer; the value texts and the
    // trailing spacer keep their order.
    topline(f.d);
    EXPECT_EQ(barText(*f.s->d), c.after);
    // The hidden randomize button is the frame's; a later one named so replaces it.
    ASSERT_TRUE(f.s->d->rnd);
    EXPECT_TRUE(f.s->d->rnd->Hidden);
    EXPECT_TRUE(f.s->back->Hidden);
    if (c.extra.size() == 3) {
      EXPECT_EQ(f.s->d->rnd, f.s->extra[1]);
      EXPECT_TRUE(f.s->extra[2]->Hidden);
    } else {
      EXPECT_EQ(f.s->d->rnd, f.s->rnd);
    }
    EXPECT_EQ(f.d.patchEl != nullptr, true);
  }
}

TEST_F(Frames, ValueTextWidthsAndLayout) {
  FramedDev f(cfg3());
  ASSERT_EQ(f.s->vals.size(), 3u);
  // Only the first width is configured, so the other two values take 80.
  EXPECT_EQ(f.s->vals[0]->W, 50);
  EXPECT_EQ(f.s->vals[1]->W, 80);
  EXPECT_EQ(f.s->vals[2]->W, 80);
  EXPECT_EQ(f.s->vals[1]->Title, "b tip");
  EXPECT_EQ(f.s->vals[0]->F, valueFont);
  f.d.inst->layout();
  // For a 900 by 300 device: 900 - 2 of frame - 32 of margins = 866, and 300 - 42 - 32 = 226. The
  // canvas loses one more unit on each side, giving 864 by 224.
  EXPECT_EQ(f.s->stage->R.W, 866);
  EXPECT_EQ(f.s->stage->R.H, 226);
  EXPECT_EQ(f.s->cv->R.W, 864);
  EXPECT_EQ(f.s->cv->R.H, 224);
  EXPECT_TRUE(f.s->cv->None);
  EXPECT_EQ(f.s->stage->Class, "stage");
}

TEST_F(Frames, HeaderSkipsMasterAndDevicesWithoutSettings) {
  {
    FramedDev f(cfg3());
    f.d.code = "master";
    size_t n = f.s->d->items.size();
    topline(f.d);
    EXPECT_EQ(f.s->d->items.size(), n);
  }
  {
    FramedDev f(cfg3());
    // Without setParams the header has nothing to apply a patch to, so topline must leave both the
    // bar and patchEl untouched.
    f.d.inst->setParams = nullptr;
    size_t n = f.s->d->items.size();
    topline(f.d);
    EXPECT_EQ(f.s->d->items.size(), n);
    EXPECT_EQ(f.d.patchEl, nullptr);
  }
  // Insertion at min(first spacer, 2): a bar that starts with a spacer gets the header first; one
  // item before the first spacer puts it second.
  for (int before : {0, 1}) {
    FramedDev f(cfg3());
    auto& it = f.s->d->items;
    // The bar starts as code, label, spacer. Erasing two items leaves the spacer first, erasing
    // one leaves the label before it.
    it.erase(it.begin(), it.begin() + (before == 0 ? 2 : 1));
    topline(f.d);
    std::string t = barText(*f.s->d);
    // The position just after the first comma is where the second item's text starts, so this
    // checks that [patch] is item 0 or item 1.
    EXPECT_EQ(t.find("[patch]"), before == 0 ? 0u : t.find(',') + 1) << t;
  }
}

TEST_F(Frames, InstrumentFrameHidesItsLabelUnderTheHeader) {
  Host h;
  h.name = "lead";
  auto s = newInstShell(h, "xe-4", {"x", "y"}, {60, 70}, {}, {"hold"});
  Device d;
  d.inst = s->inst();
  d.D = std::make_shared<DevDef>(DevDef{"xe-4", "instrument", "strings", 900, 600, false, {}});
  d.code = "xe-4";
  d.inst->getParams = [] { return base::newObj(); };
  // An empty setter is enough here: topline skips a device that has none, and this test applies no
  // settings.
  d.inst->setParams = [](const base::Obj&) {};
  EXPECT_EQ(barText(*s->d), "xe-4,lead,|,val,val,hold,|");
  topline(d);
  EXPECT_EQ(barText(*s->d), "xe-4,lead(hidden),[patch],random,back,|,val,val,hold,|");
  d.inst->layout();
  // The body is 600 - 42 = 558 high and the keys take 112 of it, leaving a stage of 446. The keys
  // then start at 16 + 446 + 16 = 478.
  EXPECT_EQ(s->stage->R.H, 558 - 112);
  EXPECT_EQ(s->keys->R.Y, 478);
  // Thirteen keys share 866 units with twelve gaps of 8, which is the 96. The second key starts
  // one key width plus one gap from the left.
  EXPECT_NEAR(s->keys->keys[1]->R.X, (866 - 96) / 13.0 + 8, 1e-9);
  EXPECT_EQ(s->vals[1]->W, 70);
  EXPECT_EQ(s->rnd->Title, "randomize");
}

TEST_F(Frames, KeyLightsAndPresses) {
  Host h;
  auto s = newInstShell(h, "xk-88", {"x"}, {60}, {}, {});
  // With oct at 1 the lowest key is note 72 and the thirteenth is 84.
  s->oct = 1;
  struct {
    double note;
    int lit;  // the key lit, -1 none
  } cases[] = {{72, 0}, {84, 12}, {71.5, -1}, {71.6, 0}, {72.5, 1}, {84.4, 12}, {84.5, -1}, {85, -1}, {60, -1}};
  for (auto& c : cases) {
    // The clock stands still during the loop, so no timer darkens the previous key; without this
    // reset the search below could find an old light.
    s->keys->dn = {};
    s->light(c.note, 140);
    int lit = -1;
    for (int i = 0; i < 13; i++)
      if (s->keys->dn[size_t(i)]) lit = i;
    EXPECT_EQ(lit, c.lit) << c.note;
  }
  // Two lights of one key within the time: the first timer already darkens it.
  ui::timers.clear();
  s->keys->dn = {};
  s->light(74, 140);
  ui::fixedNow += 100;
  s->light(74, 140);
  // The clock is now 141 past the first light and 41 past the second, so only the first timer is
  // due, and it is enough to darken key 2.
  ui::fixedNow += 41;
  ui::runTimers();
  EXPECT_FALSE(s->keys->dn[2]);

  std::vector<double> got;
  // Releases are recorded as negative notes, so one list shows both kinds of call and their order.
  s->release = [&](double n) { got.push_back(-n); };
  auto& key = s->keys->keys[3];
  ui::Ev down;
  down.Name = "pointerdown";
  down.Button = 0;
  ui::ui.dispatch(down, key, true);  // no press callback yet: nothing
  ui::Ev up;
  up.Name = "pointerup";
  ui::ui.dispatch(up, key, true);
  EXPECT_TRUE(got.empty());
  s->press = [&](double n) { got.push_back(n); };
  // Another button must not start a note, and its release must not end one either.
  down.Button = 2;
  ui::ui.dispatch(down, key, true);
  ui::ui.dispatch(up, key, true);
  EXPECT_TRUE(got.empty());
  down.Button = 0;
  ui::ui.dispatch(down, key, true);
  ui::ui.dispatch(up, key, true);
  ui::ui.dispatch(up, key, true);  // a second release calls nothing
  // Key 3 with the lowest key at 72 is note 75: one press, one release.
  EXPECT_EQ(got, (std::vector<double>{75, -75}));
}

// The vertices a drawing call adds, as a box.
struct span4 {
  // The box starts inside out so that the first vertex sets both ends of each axis. If nothing is
  // drawn it stays that way, so n has to be checked before the edges mean anything.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  size_t n = 0;
};
// Only vertices added after beginSize count, so whatever beginSize itself leaves in the list does
// not affect the box.
span4 drawn(ui::Ctx& c, const std::function<void()>& fn) {
  c.beginSize(400, 300);
  size_t from = c.vs.size();
  fn();
  span4 s;
  for (size_t i = from; i < c.vs.size(); i++) {
    s.x0 = std::min(s.x0, double(c.vs[i].x));
    s.x1 = std::max(s.x1, double(c.vs[i].x));
    s.y0 = std::min(s.y0, double(c.vs[i].y));
    s.y1 = std::max(s.y1, double(c.vs[i].y));
  }
  s.n = c.vs.size() - from;
  return s;
}

TEST_F(Frames, DrawingKitEdgeCases) {
  fxD d{*c, 200, 100};
  // Five numbers are two points and a stray 99. The odd one is dropped, so the result must match
  // the plain line below in vertex count and right edge.
  auto five = drawn(*c, [&] { d.poly({10, 10, 50, 10, 99}, "#ffffff", 2); });
  auto seg = drawn(*c, [&] { d.line(10, 10, 50, 10, "#ffffff", 2); });
  EXPECT_GT(five.n, 0u);
  EXPECT_EQ(five.n, seg.n);
  EXPECT_EQ(five.x1, seg.x1);
  // Three numbers hold just one whole point, and one point makes no line, so nothing is drawn.
  EXPECT_EQ(drawn(*c, [&] { d.poly({10, 10, 50}, "#ffffff", 2); }).n, 0u);
  EXPECT_EQ(drawn(*c, [&] { d.pts({{1, 1}}, "#ffffff", 2); }).n, 0u);
  // The context is shared by the calls of a frame, so the kit must leave cap and join at these
  // values after its strokes.
  EXPECT_EQ(c->LineCap, "square");
  EXPECT_EQ(c->LineJoin, "miter");
  auto tiny = drawn(*c, [&] { d.dot(50, 50, 0.1, "#ffffff"); });
  // Radii of zero and below draw exactly what 0.1 draws.
  for (double r : {0.0, -3.0}) {
    auto z = drawn(*c, [&] { d.dot(50, 50, r, "#ffffff"); });
    EXPECT_EQ(z.n, tiny.n);
    EXPECT_EQ(z.x1, tiny.x1);
    auto cz = drawn(*c, [&] { d.circ(50, 50, r, "#ffffff", 1); });
    auto ct = drawn(*c, [&] { d.circ(50, 50, 0.1, "#ffffff", 1); });
    EXPECT_EQ(cz.x1, ct.x1);
  }
  // The boxed label keeps inside the view: tw + 10 from the right edge, 2 from the left.
  double tw = ui::textW("label", ui::Font{false, ui::uiKit.fontSize, 0, false});
  // In a view 200 wide, a label asked for at 195 is pushed left until it fits; one asked for at
  // -40 starts at 2. The limit comes from the size given to fxD, as the context itself is 400
  // wide.
  auto right = drawn(*c, [&] { d.tag(195, 50, "label", "#ffffff"); });
  EXPECT_NEAR(right.x0, 200 - tw - 10, 1.5);
  auto left = drawn(*c, [&] { d.tag(-40, 50, "label", "#ffffff"); });
  EXPECT_NEAR(left.x0, 2, 1.5);
  auto e = drawn(*c, [&] { d.ell(100, 50, 30, 10, "#ffffff", 1); });
  EXPECT_NEAR(e.x1, 130, 1.5);
  EXPECT_NEAR(e.y0, 40, 1.5);
  auto rr = drawn(*c, [&] { d.rr(10, 10, 0.2, 0.2, 2, "#ffffff", "#000000", 9); });
  EXPECT_GT(rr.n, 0u);  // kept at least one unit
}

TEST_F(Frames, PaintedKitPixels) {
  auto px = paint(200, 100, [](ui::Ctx& c) {
    fxD d{c, 200, 100};
    d.rr(10, 10, 40, 20, 2, "", "#ff0000", 1);
    d.line(100, 50, 180, 50, "#00ff00", 3);
    drawMixTile(c, "#0000ff", 60, 90, 80, 40, 1);
    d.tag(20, 70, "t", "#ffffff");
  });
  EXPECT_TRUE(px.is(30, 20, "#ff0000"));
  EXPECT_TRUE(px.is(140, 50, "#00ff00"));
  EXPECT_FALSE(px.is(140, 54, "#00ff00"));
  // Mix 1: the full wet bar right of the gap, the dry outline flat.
  EXPECT_TRUE(px.is(60 + 32 + 16 + 10, 70, "#0000ff"));
  EXPECT_FALSE(px.is(70, 70, "#0000ff"));
  // The boxed label's outline is the box's own, on its edge: the outermost pixels it paints on
  // its left side and on its top carry the outline colour, not a rim of the ground colour.
  auto first = [&](bool across) {
    // The downward scan starts at 40 because column 24 also crosses the red box at rows 10 to 30;
    // starting from 0 would find that box and pass whatever the label looked like.
    for (int k = across ? 0 : 40; k < 80; k++) {
      auto q = across ? px.at(k, 70) : px.at(24, k);
      if (q[3] > 0) return int(q[0]);
    }
    // Finding no painted pixel gives -1, which fails both checks below.
    return -1;
  };
  EXPECT_GT(first(true), 60);
  EXPECT_GT(first(false), 60);
}

TEST(RoomIR, LengthsDecayAndStereo) {
  struct {
    double rate, secs, power;
    size_t n;
  } cases[] = {{48000, 2.6, 3, 124800}, {44100, 1.1, 4, 48510}, {48000, 0, 3, 0}, {48000, -1, 3, 0}};
  // The length is rate times seconds: 48000 * 2.6 = 124800 and 44100 * 1.1 = 48510. Zero or
  // negative seconds still give two channels and the rate, just without samples.
  for (auto& c : cases) {
    auto b = makeRoomIR(c.rate, c.secs, c.power);
    ASSERT_EQ(b.Ch.size(), 2u);
    EXPECT_EQ(b.SampleRate, c.rate);
    EXPECT_EQ(b.Ch[0].size(), c.n);
    EXPECT_EQ(b.Ch[1].size(), c.n);
    // The checks below read the last sample, which an empty channel does not have.
    if (!c.n) continue;
    EXPECT_NE(b.Ch[0], b.Ch[1]);
    for (auto& ch : b.Ch) {
      EXPECT_LT(std::fabs(ch.back()), 1e-9);
      double early = 0, late = 0;
      for (size_t i = 0; i < c.n / 10; i++) early += std::fabs(ch[i]);
      for (size_t i = c.n - c.n / 10; i < c.n; i++) late += std::fabs(ch[i]);
      // Compares the summed level of the first tenth with that of the last tenth.
      EXPECT_GT(early, 20 * late);
      // ASSERT stops at the first sample out of range, where EXPECT could report many thousands.
      for (float v : ch) ASSERT_LE(std::fabs(v), 1.0f);
    }
  }
}

TEST(SideLayout, TilesAndStage) {
  auto d = ui::newDev("xe-1", true);
  d->body->R.H = 280;
  auto stage = ui::mkBox(d->body, "stage");
  auto inner = ui::mkCanvas(stage);
  auto side = ui::newEl("side");
  std::vector<ui::ElP> tiles;
  std::vector<ui::El*> tp;
  // The tiles vector owns the elements and tp only points at them, so tiles must live through the
  // layoutSide call.
  for (int i = 0; i < 4; i++) {
    tiles.push_back(ui::newEl("tile"));
    tp.push_back(tiles.back().get());
  }
  layoutSide(*d, *stage, inner.get(), *side, tp);
  EXPECT_EQ(stage->R.W, 514);
  // 280 less two margins of 16 is 248. Two rows of tiles fill it, 116 + 16 + 116, so the third
  // tile starts at 132. The side column starts at 16 + 514 + 16 = 546.
  EXPECT_EQ(stage->R.H, 248);
  EXPECT_EQ(inner->R.W, 512);
  EXPECT_EQ(side->R.X, 546);
  EXPECT_EQ(tiles[2]->R.Y, 132);
  EXPECT_EQ(tiles[3]->R.X, 176);
  EXPECT_EQ(tiles[3]->R.H, 116);
  EXPECT_EQ(tiles[0]->R.Y, 0);
}

// ---- the shift layer ----

struct Shift : PaintFixture {
  shLayer L;
  // All six cells read and write this one v and this one choice, so a test may use any cell's row
  // and check the same variable.
  double v = 0.5;
  int choice = 0, changes = 0, ends = 0;
  void SetUp() override {
    PaintFixture::SetUp();
    L.cols = 6;
    for (int i = 0; i < 6; i++) {
      shCell cell;
      cell.title = "cell";
      auto [g, s] = shU(v);
      // A value row has a getter, a setter and a default of 0.25 that reset returns to. The mode
      // row after it has a step function in their place and cycles through 3 choices.
      cell.rows.push_back({"level", "", [this] { return shPct(v); }, g, s, {}, 0.25});
      cell.rows.push_back({"mode", "", [this] { return std::to_string(choice); }, {}, {}, shStep(choice, 3), 0});
      L.cells.push_back(std::move(cell));
    }
    L.onChange = [this] { changes++; };
    L.onEnd = [this] { ends++; };
  }
  // Drawing is what fills L.hits and L.pads, so a test has to draw before it reads them or points
  // at a row.
  void draw() { paint(900, 300, [this](ui::Ctx& c) { L.draw(c, 864, 224); }); }
};

TEST_F(Shift, GeometryOfSixColumns) {
  draw();
  // Six cells of two rows each, listed cell by cell: hits[0] and hits[1] belong to the first cell,
  // hits[2] starts the second.
  ASSERT_EQ(L.hits.size(), 12u);
  // uw = floor((832 - 40) / 6 / 4) = 33: cells 132 wide, 140 apart; one row, uh = 48.
  EXPECT_EQ(L.hits[2].r.X - L.hits[0].r.X, 140);
  EXPECT_EQ(L.hits[0].r.W, 132 - 16);
  // The rows sit at the bottom of the cell, 16 high each: 16 + 8 + 176 - 32 = 168 for the first
  // and 184 for the second.
  double ry = 16 + 8 + (192 - 16) - 32;
  EXPECT_EQ(L.hits[0].r.Y, ry);
  EXPECT_EQ(L.hits[1].r.Y, ry + 16);
  EXPECT_EQ(L.cursor(L.hits[0].r.X + 5, ry + 5), "ew-resize");
  EXPECT_EQ(L.cursor(L.hits[1].r.X + 5, ry + 21), "pointer");
  EXPECT_EQ(L.cursor(3, 3), "default");
  // Edges belong to the hit.
  EXPECT_TRUE(L.down(L.hits[1].r.X + L.hits[1].r.W, L.hits[1].r.Y + 16));
  EXPECT_EQ(choice, 1);
}

TEST_F(Shift, DragWheelResetAndClick) {
  draw();
  double x = L.hits[0].r.X + 10, y = L.hits[0].r.Y + 8;
  struct {
    double dx, dy, want;
  } drags[] = {{100, 100, 0.5}, {100, 0, 1.0}, {-40, 0, 0.3}, {0, 20, 0.4}, {-400, 0, 0.0}};
  for (auto& d : drags) {
    v = 0.5;
    ASSERT_TRUE(L.down(x, y));
    L.move(x + d.dx, y + d.dy);
    L.up();
    EXPECT_NEAR(v, d.want, 1e-12) << d.dx << "," << d.dy;
  }
  // At scale 2, 100 px of pointer travel count as 50, a quarter of the range.
  L.scale = [] { return 2.0; };
  v = 0.5;
  L.down(x, y);
  L.move(x + 100, y);
  L.up();
  EXPECT_NEAR(v, 0.75, 1e-12);
  struct {
    double step;
    bool shift;
    double want;
  } wheels[] = {{1, false, 0.48}, {-1, false, 0.52}, {1, true, 0.498}, {0, false, 0.5}};
  for (auto& w : wheels) {
    v = 0.5;
    ui::Ev e;
    e.Step = w.step;
    e.Shift = w.shift;
    EXPECT_TRUE(L.wheel(e, x, y));
    EXPECT_NEAR(v, w.want, 1e-12);
  }
  ui::Ev e;
  e.Step = 1;
  EXPECT_FALSE(L.wheel(e, 2, 2));
  // The drags and wheel turns above have already raised both counters.
  changes = ends = 0;
  L.reset(x, y);
  EXPECT_EQ(v, 0.25);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ends, 1);
  choice = 2;
  L.reset(L.hits[1].r.X + 4, L.hits[1].r.Y + 4);  // a choice row has no default
  EXPECT_EQ(choice, 2);
  // Still 1 from the reset before: resetting a row without a default does not report an end.
  EXPECT_EQ(ends, 1);
  L.down(L.hits[1].r.X + 4, L.hits[1].r.Y + 4);
  EXPECT_EQ(choice, 0);  // wraps at the count
  EXPECT_FALSE(L.down(2, 2));
}

TEST_F(Shift, PadsComeBeforeRowsAndGetFractions) {
  std::vector<std::string> got;
  L.cells[0].pad = [&](int ph, double x, double y) {
    got.push_back(std::to_string(ph) + ":" + std::to_string(int(std::round(x * 100))) + "," +
                  std::to_string(int(std::round(y * 100))));
  };
  draw();
  ASSERT_EQ(L.pads.size(), 1u);
  // A copy, since the second draw below rebuilds L.pads and a reference into it would dangle.
  ui::Rect r = L.pads[0].r;
  EXPECT_EQ(L.cursor(r.X + 1, r.Y + 1), "crosshair");
  L.down(r.X + r.W / 2, r.Y);
  draw();  // the hit lists are rebuilt; the held pad goes on
  L.move(r.X + 2 * r.W, r.Y + r.H / 4);
  L.up();
  // Phases 0, 1 and 2 are press, move and release. The move to twice the width is held at 1, and
  // the release passes zeros rather than the last position.
  EXPECT_EQ(got, (std::vector<std::string>{"0:50,0", "1:100,25", "2:0,0"}));
}

TEST(ShiftHelpers, TextsAndTuning) {
  struct {
    double s;
    const char* want;
  } secs[] = {{0.0125, "13 ms"}, {2.25, "2.2 s"},  {2.35, "2.4 s"}, {1.25, "1.2 s"},
              {0.9996, "1000 ms"}, {3.75, "3.8 s"}, {12, "12.0 s"}, {1, "1.0 s"}};
  for (auto& c : secs) EXPECT_EQ(shSecs(c.s), c.want) << c.s;
  EXPECT_EQ(shPct(0.125), "13%");
  EXPECT_EQ(shPct(0), "0%");
  // The ratio snaps to the nearest step of the octave: 12 * log2(3) is about 19.02, so step 19.
  // With 0 steps, as below, the ratio comes back unchanged.
  EXPECT_DOUBLE_EQ(edoTune(3, 12), std::pow(2.0, 19.0 / 12));
  EXPECT_EQ(edoTune(1, 12), 1);
  EXPECT_EQ(edoTune(5, 0), 5);
  EXPECT_DOUBLE_EQ(edoTune(2, 7), 2);
}

TEST_F(Frames, AdsrPictureEndsWhereItsTimesSay) {
  auto sp = drawn(*c, [&] { shADSR(*c, "#ffffff", 10, 10, 100, 50, 0.1, 0.1, 0.5, 0.2); });
  EXPECT_NEAR(sp.x1, 10 + 70, 1.5);  // T = 0.7 < 1: w pixels per second
  // These times add up to more than a second, so the picture is squeezed to its width and ends at
  // 10 + 100.
  auto longer = drawn(*c, [&] { shADSR(*c, "#ffffff", 10, 10, 100, 50, 1, 1, 0.5, 1.7); });
  EXPECT_NEAR(longer.x1, 110, 1.5);
}

TEST_F(Frames, ShiftPageTogglesBeforeTheTrailingSpacer) {
  FramedDev f(cfg3());
  shLayer L;
  auto sh = fxShift(*f.s->d, L, "more settings");
  EXPECT_EQ(L.cols, 6);
  EXPECT_EQ(barText(*f.s->d), "xt-1,test,|,val,val,val,bypass,shift,|");
  sh->mount(f.s->d->body);
  EXPECT_TRUE(sh->box->Hidden);
  ui::Ev click;
  click.Name = "click";
  ui::ui.dispatch(click, sh->btn, false);
  EXPECT_TRUE(sh->on);
  EXPECT_TRUE(sh->btn->On);
  EXPECT_FALSE(sh->box->Hidden);
  EXPECT_EQ(sh->box->Class, "box shift");
}

}  // namespace

namespace {

TEST_F(Frames, TheShiftPageTakesPointerAndWheelInCanvasUnits) {
  FramedDev f(cfg3());
  shLayer L;
  double v = 0.5;
  shCell cell;
  cell.title = "env";
  auto [g, s] = shU(v);
  cell.rows.push_back({"amount", "", [&] { return shPct(v); }, g, s, {}, 0.1});
  L.cells.push_back(cell);
  auto sh = fxShift(*f.s->d, L, "more");
  sh->mount(f.s->d->body);
  ui::ui.body->Add(f.s->d->el);
  // The rectangles are set by hand, and layoutDone runs before the paint and before the canvas's
  // ax and ay are read for the pointer position.
  sh->box->R = {16, 16, 864, 224};
  sh->cv->R = {1, 1, 862, 222};
  ui::Ev click;
  click.Name = "click";
  ui::ui.dispatch(click, sh->btn, false);
  ui::ui.layoutDone();
  paint(900, 300, [&](ui::Ctx& c) { sh->draw(c); });
  ASSERT_EQ(L.hits.size(), 1u);
  double x = sh->cv->ax + L.hits[0].r.X + 20, y = sh->cv->ay + L.hits[0].r.Y + 8;
  // pointerDown and wheel take no position, so the pointer has to be moved onto the row before
  // either.
  ui::ui.pointerMove(x, y);
  EXPECT_EQ(sh->box->Cursor, "ew-resize");
  ui::ui.pointerDown(0);
  ui::ui.pointerMove(x + 40, y);
  ui::ui.pointerUp(0);
  // 40 px of the 200 px range add 0.2. The move back afterwards changes nothing because the button
  // is up, and the wheel then takes off one step of 0.02.
  EXPECT_NEAR(v, 0.7, 1e-9);
  ui::ui.pointerMove(x, y);
  ui::ui.wheel(0, 100);
  EXPECT_NEAR(v, 0.68, 1e-9);
}

}  // namespace
