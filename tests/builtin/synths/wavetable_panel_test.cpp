// The wavetable synth panel, laid out at the standard instrument frame and painted headless:
// regions, value texts, pointer editing, routes and chips, and where the painters put their marks.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/synths/rig.h"
#include "devices/helpers.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace synths;

namespace {

struct Panel : PaintFixture {
  std::unique_ptr<qvtest::XzRig> rig;
  std::shared_ptr<xz2Dev> d;

  void SetUp() override {
    PaintFixture::SetUp();
    rig = std::make_unique<qvtest::XzRig>(.5);
    d = rig->d;
    rig->in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
    d->cur = xzInit();
    d->ref = d->cur;
    d->mark();
    shot();
  }
  void TearDown() override {
    d.reset();
    rig.reset();
    PaintFixture::TearDown();
  }
  Pixels shot() {
    rig->in->draw();
    return paint(900, 600);
  }
  // The stage sits at (17, 57) of the window and the canvas 1 px inside it; the panel compares
  // stage positions with its canvas rectangles.
  static constexpr double SX = 17, SY = 57, CX = 18, CY = 58;
  void at(double x, double y) { move(SX + x, SY + y); }
  void press(double x, double y, int b = 0) {
    at(x, y);
    down(b);
  }
  void release() { up(); }
  ui::Rect r(const std::string& n) { return d->reg[n]; }
  ui::Rect ctl(const std::string& k) { return *d->ctl(k)->r; }
  void wheelAt(double x, double y, double step) {
    at(x, y);
    wheel(0, step * 100);
  }
};

}  // namespace

TEST_F(Panel, RegionsAtTheStandardFrame) {
  EXPECT_EQ(d->lw, 864);
  EXPECT_EQ(d->lh, 444);
  struct Case {
    const char* n;
    ui::Rect want;
  } cases[] = {{"a", {0, 0, 424, 184}},     {"b", {440, 0, 424, 184}},   {"av", {12, 32, 276, 140}},
               {"bv", {452, 32, 276, 140}}, {"f", {0, 200, 204, 192}},   {"e", {220, 200, 204, 192}},
               {"l", {440, 200, 204, 192}}, {"x", {660, 200, 204, 192}}, {"fg", {12, 232, 180, 64}},
               {"m", {0, 404, 864, 40}}};
  for (auto& c : cases) {
    ui::Rect g = r(c.n);
    EXPECT_TRUE(g.X == c.want.X && g.Y == c.want.Y && g.W == c.want.W && g.H == c.want.H) << c.n;
  }
  ui::Rect p = ctl("a.pos"), u = ctl("b.uni"), cut = ctl("f.cut"), key = ctl("f.key"), rev = ctl("fx.reverb");
  EXPECT_TRUE(p.X == 300 && p.Y == 32 && p.W == 112 && p.H == 28);
  EXPECT_TRUE(u.X == 740 && u.Y == 92);
  EXPECT_TRUE(cut.X == 12 && cut.Y == 308 && cut.W == 82);
  EXPECT_TRUE(key.X == 110 && key.Y == 348);
  EXPECT_TRUE(rev.X == 672 && rev.Y == 346 && rev.W == 132);
  EXPECT_FALSE(d->ctl("e2.a")->r);  // the unselected envelope has no place
  EXPECT_FALSE(d->ctl("l2.rate")->r);
}

TEST(PanelTexts, ValueTexts) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {xzFrameText(1), "frame 64"},
      {xzFrameText(0), "frame 1"},
      {xzOctText(2), "+2"},
      {xzOctText(0), "0"},
      {xzOctText(-1), "-1"},
      {xzVoicesText(1), "1 voice"},
      {xzVoicesText(3), "3 voices"},
      {xzCentsText(std::pow(5.0 / 60, 2.0 / 3)), "5 ct"},
      {xzPctText(.456), "46%"},
      {xzFreqText(.5), "632"},
      {xzFreqText(.85), "7.1k"},
      {xzFreqText(1), "20k"},
      {devices::secsText(.001 * std::pow(10000.0, .6)), "251 ms"},
      {xzRateText(.6, true), "1/8"},
      {xzRateText(.6, false), "1.8 hz"},
      {xzRateText(0, false), "0.05 hz"},
      {xzRateText(7, true), "1/32"},
      {xzShapeNames[5], "s&h"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(Panel, ControlsDragWheelClickAndDoubleClick) {
  // a drag inside the 3 px dead zone changes nothing; past it, right and up increase
  ui::Rect p = ctl("a.pos");
  double v0 = d->cur.A.Pos;
  press(p.X + 50, p.Y + 10);
  at(p.X + 52, p.Y + 9);
  EXPECT_EQ(d->cur.A.Pos, v0);
  at(p.X + 70, p.Y + 10);
  release();
  EXPECT_NEAR(d->cur.A.Pos, v0 + 20.0 / 200, 1e-12);
  EXPECT_EQ(d->back.size(), 1u);

  // a toggle: a click switches it, a drag does not
  d->selLfo = "l1";
  ui::Rect s = ctl("l1.sync");
  bool sync = d->cur.L1.Sync;
  press(s.X + 10, s.Y + 10);
  release();
  EXPECT_EQ(d->cur.L1.Sync, !sync);
  press(s.X + 10, s.Y + 10);
  at(s.X + 30, s.Y + 10);
  release();
  EXPECT_EQ(d->cur.L1.Sync, !sync);

  struct Wheel {
    const char* key;
    double step;
    std::function<double()> read;
    double want;
  } wheels[] = {
      {"a.oct", -1, [&] { return double(d->cur.A.Oct); }, 1},
      {"a.oct", -1, [&] { return double(d->cur.A.Oct); }, 2},
      {"a.uni", -1, [&] { return double(d->cur.A.Uni); }, 2},
      {"a.uni", 1, [&] { return double(d->cur.A.Uni); }, 1},
      {"a.det", -1, [&] { return d->cur.A.Det; }, .22},
      {"l1.sync", 1, [&] { return d->cur.L1.Sync ? 1.0 : 0.0; }, sync ? 1.0 : 0.0},
  };
  for (auto& w : wheels) {
    ui::Rect c = ctl(w.key);
    wheelAt(c.X + 20, c.Y + 10, w.step);
    EXPECT_NEAR(w.read(), w.want, 1e-12) << w.key;
  }
  d->cur.A.Oct = 3;
  wheelAt(ctl("a.oct").X + 20, ctl("a.oct").Y + 10, -1);
  EXPECT_EQ(d->cur.A.Oct, 3);
  // the wheel over an oscillator view moves one frame
  d->cur.A.Pos = .5;
  wheelAt(r("av").X + 40, r("av").Y + 40, 1);
  EXPECT_NEAR(d->cur.A.Pos, .5 - 1.0 / 63, 1e-12);

  // a secondary press changes nothing and does not capture
  size_t backs = d->back.size();
  press(p.X + 50, p.Y + 10, 2);
  up(2);
  EXPECT_EQ(d->back.size(), backs);

  // double-click: numbers return to the reference sound's; octaves have no such field
  d->ref.A.Det = .7;
  ui::Rect det = ctl("a.det");
  at(det.X + 20, det.Y + 10);
  for (int i = 0; i < 2; i++) {
    down();
    up();
  }
  EXPECT_EQ(d->cur.A.Det, .7);
  d->cur.A.Oct = -2;
  at(ctl("a.oct").X + 20, ctl("a.oct").Y + 10);
  for (int i = 0; i < 2; i++) {
    down();
    up();
  }
  EXPECT_EQ(d->cur.A.Oct, -2);
}

TEST_F(Panel, TabsTablesModeAndTheFilterDot) {
  std::string before = xzWrite(d->cur);
  press(r("e").X + 70, r("e").Y + 16);
  release();
  EXPECT_EQ(d->selEnv, "e2");
  EXPECT_TRUE(d->ctl("e2.a")->r);
  EXPECT_FALSE(d->ctl("e1.a")->r);
  EXPECT_EQ(xzWrite(d->cur), before);

  d->cur.A.Tab = "reso";
  press(r("a").X + 110, r("a").Y + 16);  // ">"
  release();
  EXPECT_EQ(d->cur.A.Tab, "basic");
  press(r("a").X + 55, r("a").Y + 16);  // "<"
  release();
  EXPECT_EQ(d->cur.A.Tab, "reso");
  d->cur.B.Tab = "elsewhere";
  press(r("b").X + 80, r("b").Y + 16);
  release();
  EXPECT_EQ(d->cur.B.Tab, "pwm");

  press(r("f").X + r("f").W - 30, r("f").Y + 16);
  release();
  EXPECT_EQ(d->cur.F.Mode, 1);

  // the dot: a press up to 6 px outside the graph grabs it; the drag stops at the edges
  ui::Rect g = r("fg");
  press(g.X - 5, g.Y + g.H + 5);
  EXPECT_EQ(d->cur.F.Cut, 0);
  EXPECT_EQ(d->cur.F.Res, 0);
  at(g.X + g.W / 2, g.Y - 40);
  release();
  EXPECT_NEAR(d->cur.F.Cut, .5, 1e-12);
  EXPECT_EQ(d->cur.F.Res, 1);
}

TEST_F(Panel, RoutesChipsAndAmounts) {
  auto handle = [&](const std::string& src) {
    for (auto& h : d->handles)
      if (h.src == src) return h;
    return xzHandle{};
  };
  auto drop = [&](const std::string& src, double x, double y) {
    xzHandle h = handle(src);
    press(h.x + 3, h.y - 2);
    at((h.x + x) / 2, (h.y + y) / 2);
    at(x, y);
    release();
  };
  ui::Rect det = ctl("a.det");
  drop("l1", det.X + 30, det.Y + 10);
  ASSERT_EQ(d->cur.Mods.size(), 1u);
  EXPECT_EQ(d->cur.Mods[0].S, "l1");
  EXPECT_EQ(d->cur.Mods[0].D, "a.det");
  EXPECT_EQ(d->cur.Mods[0].A, .5);
  drop("l1", det.X + 30, det.Y + 10);  // never twice
  EXPECT_EQ(d->cur.Mods.size(), 1u);
  size_t backs = d->back.size();
  ui::Rect ea = ctl("e1.a");
  drop("e2", ea.X + 20, ea.Y + 10);  // not a destination
  EXPECT_EQ(d->cur.Mods.size(), 1u);
  EXPECT_EQ(d->back.size(), backs);

  shot();
  ASSERT_EQ(d->chips.size(), 1u);
  // an amount drag: 150 px and more to the left of 0 stops at -1, in steps of .01
  d->cur.Mods[0].A = 0;
  shot();
  ui::Rect c = d->chips[0].r;
  press(c.X + 10, c.Y + 12);
  at(c.X + 10 - 30, c.Y + 30);
  EXPECT_EQ(d->cur.Mods[0].A, -.2);
  at(c.X + 10 - 400, c.Y + 12);
  release();
  EXPECT_EQ(d->cur.Mods[0].A, -1);

  // many routes: chips stop 200 px before the end; removing one lets the next appear
  d->cur.Mods.clear();
  for (int i = 0; i < 12; i++) d->cur.Mods.push_back({"l1", "a.pos", .5});  // chips of one width
  shot();
  size_t shown = d->chips.size();
  ASSERT_GT(shown, 1u);
  ASSERT_LT(shown, 12u);
  for (auto& ch : d->chips) EXPECT_LE(ch.r.X + ch.r.W, r("m").W - 200);
  ui::Rect x = d->chips[0].xr;
  press(x.X + 10, x.Y + 12);
  release();
  EXPECT_EQ(d->cur.Mods.size(), 11u);
  shot();
  EXPECT_EQ(d->chips.back().i, shown - 1);
}

TEST_F(Panel, PixelsOfTheStripSectionsAndCurves) {
  auto px = shot();
  // Outlines are 1 px strokes on the half pixel, which the canvas lays across two rows or
  // columns: count the pixels lifted above the stage's background.
  auto lit = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += px.at(int(CX) + x, int(CY) + y)[0] > 6;
    return n;
  };
  // the strip's outline runs along y 404 and its bottom edge is on the canvas's last rows
  EXPECT_GT(lit(300, 403, 500, 405), 190);
  EXPECT_GT(lit(300, 442, 500, 444), 190);
  EXPECT_EQ(lit(300, 406, 500, 410), 0);
  // sections start at 0, 220, 440 and 660
  for (int x : {220, 440, 660}) EXPECT_GT(lit(x - 1, 280, x + 1, 380), 95) << x;
  EXPECT_EQ(lit(205, 280, 218, 380), 0);
  // no routes: the hint is there
  EXPECT_GT(lit(48, 414, 200, 430), 20);

  // band-pass at high resonance: v1 peaks at 1 / k (+17 dB), near the graph's top at the cutoff
  d->cur.F.Mode = 1, d->cur.F.Res = .95, d->cur.F.Cut = .5;
  d->mark();
  px = shot();
  ui::Rect g = r("fg");
  double xc = g.X + g.W * .5;
  int top = px.count(int(CX + xc - 3), int(CY + g.Y), int(CX + xc + 4), int(CY + g.Y + 5), ui::pal[6], 40);
  int zeroDb = px.count(int(CX + xc - 3), int(CY + g.Y + 18), int(CX + xc + 4), int(CY + g.Y + 24), ui::pal[6], 40);
  EXPECT_GT(top, 0);
  EXPECT_EQ(zeroDb, 0);

  // the oscillator view paints its frames once it has the table's pictures
  ui::Rect v = r("av");
  EXPECT_GT(px.count(int(CX + v.X), int(CY + v.Y), int(CX + v.X + v.W), int(CY + v.Y + v.H), ui::pal[0], 40), 50);
}

TEST_F(Panel, KeyRowAndBarLabels) {
  // mono: the row starts at 36; holding key 0 plays 36 at .9 and lights it; release sends its off
  d->cur.Poly = 1;
  d->mark();
  shot();
  ui::El* k0 = d->sh->keys->keys[0].get();
  double kx = k0->ax + 10, ky = k0->ay + 20;
  rig->sent.clear();
  move(kx, ky);
  down();
  ASSERT_EQ(rig->sent.size(), 1u);
  EXPECT_EQ(rig->sent[0].t, msgT::on);
  EXPECT_EQ(rig->sent[0].n, 36);
  EXPECT_EQ(rig->sent[0].v, .9);
  EXPECT_TRUE(d->sh->keys->dn[0]);
  up();
  EXPECT_EQ(rig->sent.back().t, msgT::off);
  EXPECT_FALSE(d->sh->keys->dn[0]);

  // the bar: the poly label dragged fully down is mono, a double-click is eight voices
  shot();
  ui::Txt& poly = *d->sh->vals[4];
  EXPECT_EQ(poly.S, "mono");
  d->cur.Poly = 5;
  d->mark();
  shot();
  EXPECT_EQ(poly.S, "poly 5");
  double px = poly.ax + poly.R.W / 2, py = poly.ay + poly.R.H / 2;
  move(px, py);
  down();
  move(px - 400, py + 400);
  up();
  EXPECT_EQ(d->cur.Poly, 1);
  move(px, py);
  for (int i = 0; i < 2; i++) {
    down();
    up();
  }
  EXPECT_EQ(d->cur.Poly, 8);
  d->cur.Glide = .5;
  d->mark();
  shot();
  EXPECT_EQ(d->sh->vals[5]->S, "glide 125 ms");
  d->cur.Glide = .009;
  d->mark();
  shot();
  EXPECT_EQ(d->sh->vals[5]->S, "glide off");
  d->cur.A.Pos = 1;
  EXPECT_EQ(d->sh->vals[0]->text(), "a pos frame 64");
}

TEST_F(Panel, HitOrderAndCursors) {
  // Where a chip, a hit zone and a control overlap, the chip's remove box wins, then its body,
  // then the zone, then the control.
  // (the fixture's window is 800 wide, so the overlap is built over a control on the left)
  ui::Rect c = ctl("a.pos");
  d->cur.Mods = {{"l1", "a.pos", .5}, {"l2", "a.pos", .5}};
  int zone = 0;
  d->hits.insert(d->hits.begin(), xzHit{{c.X, c.Y, 60, 28}, [&] { zone++; }});
  d->chips = {{{c.X, c.Y, 40, 28}, {c.X + 20, c.Y, 20, 28}, 1}};
  press(c.X + 25, c.Y + 10);
  release();
  EXPECT_EQ(d->cur.Mods.size(), 1u);
  EXPECT_EQ(d->cur.Mods[0].S, "l1");
  d->chips = {{{c.X, c.Y, 40, 28}, {c.X + 20, c.Y, 20, 28}, 0}};
  press(c.X + 5, c.Y + 10);
  EXPECT_EQ(d->chip, 0);
  EXPECT_FALSE(d->drag);
  release();
  d->chips.clear();
  press(c.X + 45, c.Y + 10);
  release();
  EXPECT_EQ(zone, 1);
  EXPECT_FALSE(d->drag);
  press(c.X + 80, c.Y + 10);
  EXPECT_TRUE(d->drag && d->drag->c == d->ctl("a.pos"));
  release();

  struct Case {
    double x, y;
    const char* cursor;
  } cases[] = {
      {d->handles[0].x + 4, d->handles[0].y, "grab"},
      {r("a").X + 56, r("a").Y + 16, "pointer"},  // table step
      {ctl("l1.shape").X + 5, ctl("l1.shape").Y + 5, "pointer"},
      {ctl("a.det").X - 3, ctl("a.det").Y + 5, "ns-resize"},  // 4 px of slack beside a control
      {r("av").X + 30, r("av").Y + 30, "ns-resize"},
      {r("fg").X + 30, r("fg").Y + 30, "move"},
      {r("e").X + 150, r("e").Y + 181, "default"},
  };
  for (auto& k : cases) {
    at(k.x, k.y);
    EXPECT_EQ(d->sh->stage->Cursor, k.cursor) << k.x << ", " << k.y;
  }
}
