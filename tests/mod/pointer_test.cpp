// Mapping by pointer, the target list, the macro panel and the matrix, driven through the tree.
#include <cmath>

#include "devices/frames.h"
#include "mod/fixture.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace modtest;

namespace {

struct ModUi : ModBase<PaintFixture> {
  // Puts the channel's device frames in the page, one under the other, 400 x 180 each.
  void place(song::Track& tr, double x = 0) {
    double y = 0;
    for (auto& d : song::devsOf(tr)) {
      d->fr->R = {x, y, 400, 180};
      ui::ui.body->Add(d->fr);
      if (d->inst->layout) d->inst->layout();
      y += 200;
    }
    ui::ui.layoutDone();
  }
  // The window centre of tile n of the parameter device whose frame starts at y.
  static ui::pt tileAt(int n, double frameY = 0, double frameX = 0) {
    return {frameX + 17 + 120 * n + 50, frameY + 57 + 40};
  }
  mod::modSrc& lfo(int i = 0) { return *lfos()[size_t(i)]->src; }
  // The first LFO's target list at (10, 10), 96 high: four rows.
  static mod::modList list(double w) {
    mod::modList L;
    L.s = lfos()[0]->src;
    L.x = L.y = 10;
    L.w = w;
    L.h = 96;
    return L;
  }
};

TEST_F(ModUi, AmountTexts) {
  mod::modSrc l, m;
  l.kind = "lfo";
  m.kind = "macro";
  struct {
    double amt;
    const char* text;
  } cases[] = {{0.25, "+25%"}, {-0.25, "-25%"}, {0, "0%"}, {0.004, "0%"}, {0.006, "+1%"}, {1, "+100%"}};
  for (auto& c : cases) {
    mod::modTgt g;
    g.amt = c.amt;
    EXPECT_EQ(mod::modAmtText(l, g), c.text) << c.amt;
  }
  mod::modTgt g;
  g.lo = 0.4;
  g.hi = 1;
  EXPECT_EQ(mod::modAmtText(m, g), "40..100");
}

TEST_F(ModUi, AddingTargets) {
  auto q = add("tq-1");
  add("tl-1");
  strip();
  mod::modSources(*t);
  auto& mac = *strips()[0]->panel->src[0];
  knobs()[0]->cut = 0.4;
  knobs()[0]->res = 0.97;
  auto* a = mod::modAdd(mac, *q, "cut", "");
  auto* b = mod::modAdd(mac, *q, "res", "");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(mod::modAmtText(mac, mac.tg[0]), "40..100");
  EXPECT_EQ(mod::modAmtText(mac, mac.tg[1]), "0..97");
  EXPECT_EQ(mac.tg[0].di, 0);
  EXPECT_TRUE(base::changeMark);
  // The same parameter again: the one target, unchanged.
  EXPECT_EQ(mod::modAdd(mac, *q, "cut", ""), &mac.tg[0]);
  EXPECT_EQ(mac.tg.size(), 2u);
  for (int i = 0; i < 8; i++) lfo().tg.push_back(tgt(q, "k" + std::to_string(i), 0.5));
  EXPECT_FALSE(mod::modAdd(lfo(), *q, "amt", ""));
  EXPECT_EQ(base::noticeText, "lfo has 8 targets, remove one first");
}

TEST_F(ModUi, PickingByClick) {
  auto q = add("tq-1");
  auto l = add("tl-1");
  strip();
  auto other = qvtest::addTrack("keys");
  auto far = add("tq-1", other.get());
  place(*t);
  place(*other, 400);
  mod::modSources(*t);
  int learnOffs = 0;
  mod::hooks.learnOff = [&] { learnOffs++; };
  int clicks = 0;
  ui::El* tile = nullptr;
  for (auto& k : q->inst->el->Kids[1]->Kids) tile = tile ? tile : k.get();
  ASSERT_TRUE(tile);
  tile->Listen("click", [&](ui::Ev&) { clicks++; });

  mod::modPickStart(lfo());
  EXPECT_EQ(base::noticeText, "lfo: click a parameter on this channel, or map again to stop");
  EXPECT_EQ(learnOffs, 1);
  // A second start stops it, silently.
  base::noticeText.clear();
  mod::modPickStart(lfo());
  EXPECT_TRUE(mod::state.picking.expired());
  EXPECT_EQ(base::noticeText, "");

  mod::modPickStart(lfo());
  auto p = tileAt(0);
  click(p.x, p.y);
  ASSERT_EQ(lfo().tg.size(), 1u);
  EXPECT_EQ(lfo().tg[0].k, "cut");
  EXPECT_EQ(lfo().tg[0].path, devices::elPath(*q, tile));
  EXPECT_EQ(base::noticeText, "lfo moves tq-1 cut");
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(q->held);
  EXPECT_TRUE(mod::state.picking.expired());
  // Without picking, the press holds the device as usual and the click arrives.
  click(p.x, p.y);
  EXPECT_EQ(clicks, 1);

  struct {
    const char* what;
    ui::pt at;
    const char* notice;
    size_t targets;
  } cases[] = {
      {"another channel", tileAt(0, 0, 400), "pick a parameter on the bass channel", 1},
      {"nothing under the press", {390, 170}, "no parameter there to move", 1},
      {"own device, empty part: just ends", {390, 370}, "", 1},
      {"second parameter", tileAt(1), "lfo moves tq-1 res", 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    mod::modPickStart(lfo());
    base::noticeText.clear();
    click(c.at.x, c.at.y);
    EXPECT_EQ(base::noticeText, c.notice);
    EXPECT_EQ(lfo().tg.size(), c.targets);
    EXPECT_TRUE(mod::state.picking.expired());
  }
  (void)l;
  (void)far;
  // A pass that finds the picking source's device gone ends the picking; disposing it is harmless.
  mod::modPickStart(lfo());
  auto keep = lfos()[0]->src;
  t->fx.erase(t->fx.begin() + 1);
  song::disposeDev(l);
  EXPECT_TRUE(mod::state.picking.expired());
  pass();
}

TEST_F(ModUi, TheMapButton) {
  auto q = add("tq-1");
  add("tl-1");
  place(*t);
  mod::modSources(*t);
  auto btn = ui::tb(ui::ui.body, "map", devices::labelFont);
  btn->R = {500, 500, 60, 24};
  mod::modMapBtn(*btn, lfos()[0]->src);
  ui::ui.layoutDone();
  EXPECT_EQ(btn->Title, "map: click, then click a parameter of any device on this channel. or drag from here onto it");
  EXPECT_EQ(btn->Col(), ui::pal[6]);

  // A short move is a click: picking starts.
  move(510, 510);
  down();
  move(514, 512);
  up();
  EXPECT_EQ(mod::state.picking.lock(), lfos()[0]->src);
  EXPECT_EQ(btn->Col(), ui::pal[1]);
  mod::modPickStart(lfo());

  // A drag onto a tile maps it.
  auto p = tileAt(2);
  move(510, 510);
  down();
  move(530, 500);
  EXPECT_EQ(mod::state.dragging.lock(), lfos()[0]->src);
  move(p.x, p.y);
  up();
  EXPECT_TRUE(mod::state.dragging.expired());
  ASSERT_EQ(lfo().tg.size(), 1u);
  EXPECT_EQ(lfo().tg[0].k, "amt");

  // Released over nothing: why not.
  move(510, 510);
  down();
  move(700, 560);
  up();
  EXPECT_EQ(base::noticeText, "pick a parameter on the bass channel");
  EXPECT_EQ(lfo().tg.size(), 1u);

  // A lost capture cancels the drag and maps nothing.
  move(510, 510);
  down();
  move(p.x, p.y);
  ASSERT_FALSE(mod::state.dragging.expired());
  btn->ReleaseCapture();
  EXPECT_TRUE(mod::state.dragging.expired());
  up();
  EXPECT_EQ(lfo().tg.size(), 1u);
  EXPECT_TRUE(mod::state.picking.expired());
}

TEST_F(ModUi, ANudgeFindsTheKeyOfAnUnnamedControl) {
  auto q = add("tq-1");
  knobs()[0]->res = 0.7;
  ui::ctlTag tag{[] { return std::string(" knob "); }, [] { return knobs()[0]->res; },
                 [](double v) { knobs()[0]->res = v; }};
  std::string before = params(q);
  EXPECT_EQ(mod::modTagKey(*q, tag), "res");
  EXPECT_EQ(params(q), before);
  ui::ctlTag named{[] { return std::string(" amt "); }, {}, {}};
  EXPECT_EQ(mod::modTagKey(*q, named), "amt");
  ui::ctlTag dead{[] { return std::string("x"); }, [] { return 0.5; }, [](double) {}};
  EXPECT_EQ(mod::modTagKey(*q, dead), "");
}

TEST_F(ModUi, TheTargetList) {
  auto q = add("tq-1");
  add("tl-1");
  for (int i = 0; i < 5; i++) lfo().tg.push_back(tgt(q, "cut", 0.1 * i));
  mod::modList L = list(200);
  EXPECT_EQ(L.rows(), 4);
  EXPECT_EQ(L.at(15, 30), (std::pair<int, std::string>{0, "off"}));
  EXPECT_EQ(L.at(100, 30), (std::pair<int, std::string>{0, "amt"}));
  EXPECT_EQ(L.at(205, 90), (std::pair<int, std::string>{3, "del"}));
  EXPECT_EQ(L.at(100, 110).first, -1);
  ui::Ev e;
  e.Step = 1;
  EXPECT_TRUE(L.wheel(e, 100, 30));
  EXPECT_EQ(L.top, 1);
  EXPECT_TRUE(L.wheel(e, 100, 30));
  EXPECT_EQ(L.top, 1);
  // An amount drag that lands within 0.02 of 0 snaps to 0.
  ASSERT_TRUE(L.down(100, 30));
  EXPECT_EQ(L.drag, 1);
  L.move(100 - 0.1 / 2 * 152 + 1);
  EXPECT_EQ(lfo().tg[1].amt, 0);
  L.move(100 + 152);
  EXPECT_EQ(lfo().tg[1].amt, 1);
  L.drag = -1;
  base::changeMark = false;
  EXPECT_TRUE(L.down(15, 30));
  EXPECT_TRUE(lfo().tg[1].off);
  EXPECT_TRUE(base::changeMark);
  EXPECT_TRUE(L.down(205, 30));
  EXPECT_EQ(lfo().tg.size(), 4u);
  // One fewer target: the list scrolls back to the top.
  L.dbl(100, 30);
  EXPECT_EQ(L.top, 0);
  EXPECT_EQ(lfo().tg[0].amt, 0.5);
  // A press just outside the rows but inside the box is taken; far away it is not.
  EXPECT_TRUE(L.down(100, 5));
  EXPECT_FALSE(L.down(300, 30));
}

TEST_F(ModUi, TheTargetListPaintsItsHeading) {
  auto q = add("tq-1");
  add("tl-1");
  for (int i = 0; i < 5; i++) lfo().tg.push_back(tgt(q, "cut", 0.25));
  mod::modList L = list(300);
  auto px = paint(400, 200, [&](ui::Ctx& c) { L.draw(c, false, 400, 200, 0, 0); });
  // Row 0's switch in the accent colour, its amount bar from the centre to the right.
  EXPECT_GT(px.count(10, 20, 20, 30, ui::pal[1]), 10);
  double a = 26, b = 292, cx = (a + b) / 2;
  EXPECT_TRUE(px.is(int(cx + 10), 34, ui::pal[1], 40));
  EXPECT_FALSE(px.is(int(cx - 10), 34, ui::pal[1], 40));
  // The heading "1-4 of 5" sits at the right edge.
  EXPECT_GT(px.inked(230, 2, 310, 16), 20);
}

TEST_F(ModUi, MacroPanelLayoutTabsAndButtons) {
  auto q = add("tq-1");
  auto m = strip();
  auto& p = *strips()[0]->panel;
  EXPECT_EQ(p.view, 0);
  EXPECT_FALSE(p.layout(16, 16, 866, 226));
  p.tabs[0]->Listen("x", {});
  // The tabs toggle: "matrix" twice returns to the strip's own controls.
  ui::Btn& mat = *p.tabs[1];
  place(*t);
  ui::ui.layoutDone();
  auto clickBtn = [&](ui::Btn& b) {
    ui::ui.layoutDone();
    click(b.ax + 5, b.ay + 5);
  };
  mat.R = {300, 8, 60, 24};
  p.tabs[0]->R = {220, 8, 60, 24};
  ui::ui.layoutDone();
  clickBtn(mat);
  EXPECT_EQ(p.view, 2);
  EXPECT_TRUE(mat.On);
  EXPECT_FALSE(p.tabs[0]->On);
  clickBtn(mat);
  EXPECT_EQ(p.view, 0);
  EXPECT_FALSE(mat.On);
  clickBtn(*p.tabs[0]);
  EXPECT_EQ(p.view, 1);
  ASSERT_TRUE(p.layout(16, 16, 866, 226));
  EXPECT_TRUE(p.mat.box->Hidden);
  EXPECT_FALSE(p.box->Hidden);
  EXPECT_DOUBLE_EQ(p.tiles[0].box->R.W, 94.25);
  EXPECT_DOUBLE_EQ(p.tiles[1].box->R.X, 110.25);
  EXPECT_DOUBLE_EQ(p.tiles[7].box->R.X, 7 * 110.25);
  EXPECT_DOUBLE_EQ(p.maps[3]->R.Y, 226 - 24);
  EXPECT_DOUBLE_EQ(p.maps[3]->R.H, 24);
  EXPECT_DOUBLE_EQ(p.tiles[3].box->R.Y + p.tiles[3].box->R.H, 226 - 24 - 8);
  // The map button counts targets; each knob has its zone.
  EXPECT_EQ(p.maps[2]->text(), "map");
  for (auto k : {"cut", "res", "amt"}) p.src[2]->tg.push_back(tgt(q, k, 0.5));
  EXPECT_EQ(p.maps[2]->text(), "map 3");
  int zones = 0;
  for (auto& z : m->host.zones) zones += z.k.rfind("macro ", 0) == 0;
  EXPECT_EQ(zones, 8);
  // The view is not saved.
  EXPECT_EQ(params(m).find("view"), std::string::npos);
}

// ---- the matrix ----

struct ModMatrix : ModUi {
  mod::macroPanel* p = nullptr;
  devices::DeviceP q, l, m;
  void SetUp() override {
    ModUi::SetUp();
    q = add("tq-1");
    l = add("tl-1");
    m = strip();
    p = strips()[0]->panel.get();
    pass();
    p->mat.w = 500;
    p->mat.h = 300;
  }
  void TearDown() override {
    q = l = m = nullptr;
    ModUi::TearDown();
  }
};

TEST_F(ModMatrix, Rows) {
  // No targets at all: the two expression sources and the LFO, each one row without a target.
  auto rs = p->mat.rows();
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].s->kind, "lfo");
  EXPECT_EQ(rs[1].s->label(), "mod wheel");
  EXPECT_EQ(rs[2].g, -1);
  p->src[4]->tg = {range(q, "cut", 0.2, 0.6), range(q, "res", 0, 1)};
  lfo().tg = {tgt(q, "cut", 0.5)};
  rs = p->mat.rows();
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(rs[1].s, p->src[4].get());
  EXPECT_EQ(rs[2].g, 1);
  // The bar's width.
  EXPECT_EQ(p->mat.bar(), 84);
  p->mat.w = 400;
  EXPECT_EQ(p->mat.bar(), 48);
  p->mat.w = 500;
  struct {
    double x, y;
    int row;
    const char* part;
  } hits[] = {{50, 20, -1, ""},    {50, 32, 0, "src"},  {100, 92, 3, "map"}, {480, 32, 0, "del"},
              {460, 52, 1, "on"},  {200, 52, 1, "tgt"}, {300, 52, 1, "amt"}, {320, 52, 1, "bar"},
              {400, 52, 1, "tgt"}, {100, 200, -1, ""}};
  for (auto& h : hits) {
    auto [r, part] = p->mat.at(h.x, h.y);
    EXPECT_EQ(r, h.row) << h.x << "," << h.y;
    EXPECT_EQ(part, h.part) << h.x << "," << h.y;
  }
}

TEST_F(ModMatrix, DraggingRanges) {
  p->src[0]->tg = {range(q, "cut", 0.2, 0.6)};
  auto& g = p->src[0]->tg[0];
  auto& v = p->mat;
  double b = v.bar(), y = 52;  // row 1: the macro after the LFO's row
  struct {
    double at;
    double lo, hi;
    double lo0, hi0;
  } presses[] = {{0.35, 0.35, 0.6, 0.2, 0.6}, {0.45, 0.2, 0.45, 0.2, 0.6}, {0.5, 0.25, 0.5, 0.25, 0.75}};
  for (auto& c : presses) {
    // The last press is an exact tie: it takes "hi".
    g.lo = c.lo0;
    g.hi = c.hi0;
    v.down(312 + b * c.at, y);
    EXPECT_NEAR(g.lo, c.lo, 1e-9) << c.at;
    EXPECT_NEAR(g.hi, c.hi, 1e-9) << c.at;
    v.dragS.reset();
    v.dragG = -1;
  }
  // The whole range by half a bar: it stops at the top.
  g.lo = 0.2;
  g.hi = 0.6;
  v.down(280, y);
  v.move(280 + b / 2);
  EXPECT_NEAR(g.lo, 0.6, 1e-9);
  EXPECT_NEAR(g.hi, 1.0, 1e-9);
  v.dragS.reset();
  v.dragG = -1;
  // The LFO's amount: the bar spans -1..1, small amounts snap to 0.
  lfo().tg = {tgt(q, "cut", 0.5)};
  v.down(280, 32);
  v.move(280 - b / 4 + 0.5);
  EXPECT_EQ(lfo().tg[0].amt, 0);
  v.dragS.reset();
  v.dblAt(280, 32);
  EXPECT_EQ(lfo().tg[0].amt, 0.5);
  v.dblAt(320, 52);
  EXPECT_EQ(g.lo, 0);
  EXPECT_EQ(g.hi, 1);
}

TEST_F(ModMatrix, ScrollingAndCells) {
  for (int i = 0; i < 8; i++) lfo().tg.push_back(tgt(q, "cut", 0.5));
  // 8 LFO rows and the two expression rows.
  ASSERT_EQ(p->mat.rows().size(), 10u);
  p->mat.h = 150;
  for (int i = 0; i < 10; i++) p->mat.wheelAt(1, 200, 40);
  EXPECT_EQ(p->mat.sy, 90);
  p->mat.sy = 0;
  // "src" of the LFO brings its device into view at the next frame.
  int focused = 0;
  song::hooks.focusDev = [&](song::Track&, devices::Device& d) { focused += &d == l.get(); };
  p->mat.down(20, 32);
  EXPECT_EQ(focused, 0);
  ui::runRafs();
  EXPECT_EQ(focused, 1);
  // "src" of an expression source starts picking for it.
  p->mat.down(20, 32 + 20 * 8);
  EXPECT_EQ(mod::state.picking.lock(), strips()[0]->ex[0]);
  // The switch and the cross change the targets and raise the edit mark.
  base::changeMark = false;
  p->mat.down(460, 32);
  EXPECT_TRUE(lfo().tg[0].off);
  EXPECT_TRUE(base::changeMark);
  p->mat.down(480, 32);
  EXPECT_EQ(lfo().tg.size(), 7u);
  // A macro's map cell opens the knobs.
  lfo().tg.clear();
  p->src[0]->tg = {range(q, "cut", 0.2, 0.6)};
  p->mat.down(20, 52);
  EXPECT_EQ(p->view, 1);
}

TEST_F(ModMatrix, ADragRaisesTheEditMarkOnceOnRelease) {
  p->setView(2);
  p->layout(0, 0, 500, 300);
  m->fr->R = {0, 0, 900, 300};
  ui::ui.body->Add(m->fr);
  ui::ui.layoutDone();
  lfo().tg = {tgt(q, "cut", 0.5)};
  auto& box = *p->mat.box;
  double X = box.ax, Y = box.ay;
  move(X + 280, Y + 32);
  down();
  base::changeMark = false;
  move(X + 300, Y + 32);
  EXPECT_FALSE(base::changeMark);
  EXPECT_GT(lfo().tg[0].amt, 0.5);
  up();
  EXPECT_TRUE(base::changeMark);
  // Disposing the device whose row drags is harmless.
  move(X + 280, Y + 32);
  down();
  t->fx.erase(t->fx.begin() + 1);
  song::disposeDev(l);
  l = nullptr;
  lfos().clear();
  move(X + 320, Y + 32);
  up();
}

TEST_F(ModMatrix, TheHintShowsOnlyWithoutRows) {
  p->setView(2);
  m->fr->R = {0, 0, 900, 300};
  ui::ui.body->Add(m->fr);
  p->layout(10, 10, 600, 200);
  ui::ui.layoutDone();
  auto px = paint(900, 300);
  auto& cv = *p->mat.cv;
  // Rows: a separator line between the sources, no hint text at the hint's place past its start.
  auto hintAt = [&](const Pixels& x) {
    return x.count(int(cv.ax + 8), int(cv.ay + 37), int(cv.ax + 80), int(cv.ay + 45), ui::pal[9], 30);
  };
  int hintInk = hintAt(px);
  // The same panel on a channel that is gone has no rows: the hint shows.
  song::tracks.clear();
  auto px2 = paint(900, 300);
  int hint2 = hintAt(px2);
  EXPECT_GT(hint2, 20);
  EXPECT_LT(hintInk, 5);
  song::tracks.push_back(t);
}

}  // namespace
