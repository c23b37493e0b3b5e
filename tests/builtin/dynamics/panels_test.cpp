// The panels painted headless: zones, hit tests and the pointer editing of each stage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "rig.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace dyntest;

namespace {

struct Panels : PaintFixture {
  Rig r;
  devices::InstP place(const std::string& code, const std::string& preset = "{}") {
    auto in = r.make(code, parse(preset));
    in->el->R.X = 0, in->el->R.Y = 0;
    ui::ui.body->Add(in->el);
    in->layout();
    return in;
  }
};

// The limiter's ceiling plate: painted at the ceiling line, grabbed within 11 px of it, dragged
// to set the ceiling; anywhere else a drag sets the push, 200 px for the whole range.
TEST_F(Panels, LimiterPlateAndPushDrag) {
  auto in = place("xw-1");
  Pixels px = paint(900, 300);
  // canvas origin: frame body (1, 41) + box (16, 16) + canvas (1, 1)
  const double ox = 18, oy = 58, H = 300 - 42 - 32 - 2;
  double c = std::pow(10.0, (12 * 0.95 - 12) / 20);
  double cy = H - 14 - (H - 74) * c - 26;
  EXPECT_GT(px.count(int(ox + 100), int(oy + cy - 5), int(ox + 700), int(oy + cy - 1), ui::pal[1]), 1000)
      << "the plate in accent 2 just above the ceiling line";
  EXPECT_EQ(px.count(int(ox + 100), int(oy + cy + 20), int(ox + 700), int(oy + cy + 30), ui::pal[1]), 0);

  // a press 11 px below the line still grabs the plate; dragging up raises the ceiling
  double before = in->getParams()->Num("ceiling").first;
  drag(ox + 400, oy + cy - 3 + 11, ox + 400, oy + cy - 3 + 11 - 40);
  double after = in->getParams()->Num("ceiling").first;
  EXPECT_GT(after, before);
  EXPECT_EQ(in->getParams()->Num("push").first, 0.25);

  // a press far from the plate drags the push: 100 px up is half the range
  drag(ox + 400, oy + H - 20, ox + 400, oy + H - 120);
  EXPECT_NEAR(in->getParams()->Num("push").first, 0.75, 1e-9);
  EXPECT_EQ(in->getParams()->Num("ceiling").first, after);

  // the two mapping zones: the whole box for push, a 24 px strip at the plate for the ceiling
  ASSERT_EQ(r.h.zones.size(), 2u);
  EXPECT_EQ(r.h.zones[0].k, "push");
  EXPECT_EQ(r.h.zones[1].k, "ceiling");
  EXPECT_EQ(r.h.zones[1].fn().H, 24);
}

TEST_F(Panels, LimiterBypassButtonLightsAndHandsOver) {
  auto in = place("xw-1");
  in->setParams(*parse(R"({"bypass":true})"));
  EXPECT_TRUE(in->getParams()->Bool("bypass").first);
  Pixels px = paint(900, 300);
  const double ox = 18, oy = 58, H = 300 - 42 - 32 - 2;
  double c = std::pow(10.0, (12 * 0.95 - 12) / 20);
  double cy = H - 14 - (H - 74) * c - 26;
  EXPECT_GT(px.count(int(ox + 100), int(oy + cy - 5), int(ox + 700), int(oy + cy - 1), ui::pal[9]), 1000)
      << "a bypassed plate in the muted colour";
}

}  // namespace

namespace {

// The compressor's curve: 3 px per dB right raises the threshold, 50 px up doubles the ratio,
// a double click returns both to their creation values; the curve and the tiles are painted.
TEST_F(Panels, CompressorCurveDragAndTiles) {
  auto in = place("xc-1");
  Pixels px = paint(900, 300);
  // the curve box's canvas: body (1, 41) + box (16, 16) + (1, 1); the title in accent 3
  EXPECT_GT(px.count(18, 58, 18 + 226, 58 + 224, ui::pal[2]), 200) << "the static curve";
  EXPECT_GT(px.count(642 + 1, 57, 642 + 1 + 112, 57 + 100, ui::pal[0]), 20) << "the attack tile";
  drag(100, 150, 130, 100, false, 5);
  auto p = in->getParams();
  EXPECT_NEAR(p->Num("threshold").first, -14, 1e-9);
  EXPECT_NEAR(p->Num("ratio").first, 8, 1e-9);
  drag(100, 150, 100 - 600, 150 - 1000);
  p = in->getParams();
  EXPECT_EQ(p->Num("threshold").first, -60);
  EXPECT_EQ(p->Num("ratio").first, 20);
  move(100, 150);
  down();
  up();
  down();
  up();
  p = in->getParams();
  EXPECT_EQ(p->Num("threshold").first, -24);
  EXPECT_EQ(p->Num("ratio").first, 4);
}

}  // namespace

namespace {

// The equaliser's graph: handles hit within 11 px, a drag across the plot moves a bell by three
// decades, Ctrl-drag widens it (Alt-drag is the window manager's), a double click adds a bell.
TEST_F(Panels, EqualiserHandlesDragAndAdd) {
  auto in = place("xq-1", R"({"nodes":[{"f":200,"g":0,"q":1,"shape":"bell"}]})");
  Pixels px = paint(900, 300);
  // the graph box origin: body (1, 41) + box (16, 16); the canvas is 864 x (226 - 2)
  const double bx = 17, by = 57, W = 864, H = 300 - 42 - 32 - 2;
  const double x0 = 12, x1 = W - 12, y0 = 28, y1 = H - 26;
  double hx = x0 + (x1 - x0) * std::log(200.0 / 20) / std::log(1000.0), hy = y0 + (y1 - y0) / 2;
  // the second node is the selected one of a fresh device, so this lone node is a ring in accent 3
  int hxi = int(bx + 1 + hx), hyi = int(by + 1 + hy);
  EXPECT_GT(px.count(hxi - 9, hyi - 9, hxi + 9, hyi + 9, ui::pal[2]), 10) << "the handle's ring";
  // a press 11 px off still takes the handle; 180 px right is a quarter of three decades
  move(bx + hx + 11, by + hy);
  down();
  move(bx + hx + 11 + (x1 - x0) / 3, by + hy);
  up();
  auto n = in->getParams()->Arr("nodes").first;
  EXPECT_NEAR((*n)[0].obj()->Num("f").first, 2000, 0.1);
  // 12 px off misses: nothing moves
  double hx2 = x0 + (x1 - x0) * std::log(2000.0 / 20) / std::log(1000.0);
  drag(bx + hx2, by + hy + 12, bx + hx2 + 100, by + hy + 12);
  n = in->getParams()->Arr("nodes").first;
  EXPECT_NEAR((*n)[0].obj()->Num("f").first, 2000, 0.1);
  // Ctrl-drag up 40 px doubles q
  ui::ui.tmpl.Ctrl = true;
  move(bx + hx2, by + hy);
  down();
  move(bx + hx2, by + hy - 40);
  up();
  ui::ui.tmpl.Ctrl = false;
  n = in->getParams()->Arr("nodes").first;
  EXPECT_NEAR((*n)[0].obj()->Num("q").first, 2, 1e-9);
  EXPECT_NEAR((*n)[0].obj()->Num("f").first, 2000, 0.1);
  // a double click on empty space at the top adds a +12 dB bell
  move(bx + x0 + 30, by + y0);
  down();
  up();
  down();
  up();
  n = in->getParams()->Arr("nodes").first;
  ASSERT_EQ(n->size(), 2u);
  EXPECT_EQ((*n)[0].obj()->Num("g").first, 12);
}

// The equaliser's bar: the node buttons and bypass show their glyphs, the count is 24 wide, and
// the shape button's tooltip names the selected node's shape.
TEST_F(Panels, EqualiserBarGlyphsAndTips) {
  auto in = place("xq-1", R"({"nodes":[{"f":200,"g":0,"q":1,"shape":"bell"},{"f":900,"g":0,"q":1,"shape":"notch"}]})");
  paint(900, 300);
  std::map<std::string, ui::Btn*> btns;
  ui::Txt* count = nullptr;
  ASSERT_TRUE(in->bar);
  for (auto& w : in->bar->items) {
    if (auto* b = dynamic_cast<ui::Btn*>(w.get())) btns[b->text()] = b;
    if (auto* t = dynamic_cast<ui::Txt*>(w.get()); t && t->text() == "2") count = t;
  }
  using G = void (*)(ui::Ctx&, const std::string&);
  struct Case {
    const char* text;
    G glyph;
  } cases[] = {{"-", ui::gMinus}, {"+", ui::gPlus}, {"bypass", ui::gPower}};
  for (auto& c : cases) {
    ASSERT_TRUE(btns.count(c.text)) << c.text;
    const G* g = btns[c.text]->Glyph.target<G>();
    ASSERT_TRUE(g) << c.text << " has no glyph";
    EXPECT_EQ(*g, c.glyph) << c.text;
  }
  ASSERT_TRUE(count) << "the node count";
  EXPECT_EQ(count->W, 24);
  EXPECT_EQ(count->Align, "center");
  ui::Btn* shape = btns["shape notch"];
  ASSERT_TRUE(shape) << "a fresh device selects the second node";
  ASSERT_TRUE(shape->TitleFn);
  EXPECT_EQ(shape->TitleFn(), "notch: a narrow, deep cut at the node");
  // A lone node leaves the second place, the fresh selection, empty.
  in = place("xq-1", R"({"nodes":[{"f":200,"g":0,"q":1,"shape":"bell"}]})");
  paint(900, 300);
  shape = nullptr;
  for (auto& w : in->bar->items)
    if (auto* b = dynamic_cast<ui::Btn*>(w.get()); b && b->text().rfind("shape", 0) == 0) shape = b;
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->text(), "shape -");
  ASSERT_TRUE(shape->TitleFn);
  EXPECT_EQ(shape->TitleFn(), "select a node");
}

// The bars built on the plain frame: their items in order, and bypass with the power glyph.
TEST_F(Panels, PlainFrameBarsAndTheirBypassGlyph) {
  struct Case {
    const char* code;
    std::vector<std::string> items;  // texts; "|" for a spacer
  } cases[] = {
      {"xw-1", {"xw-1", "limiter", "|", "bypass"}},
      {"xc-1", {"xc-1", "compressor", "|", "sc none", "lows", "bypass"}},
  };
  using G = void (*)(ui::Ctx&, const std::string&);
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto in = place(c.code);
    paint(900, 300);
    ASSERT_TRUE(in->bar);
    std::vector<std::string> got;
    ui::Btn* byp = nullptr;
    for (auto& w : in->bar->items) {
      if (auto* b = dynamic_cast<ui::Btn*>(w.get())) {
        got.push_back(b->text());
        if (b->text() == "bypass") byp = b;
      } else if (auto* t = dynamic_cast<ui::Txt*>(w.get())) {
        got.push_back(t->text());
      } else {
        got.push_back("|");
      }
    }
    EXPECT_EQ(got, c.items);
    ASSERT_TRUE(byp);
    const G* g = byp->Glyph.target<G>();
    ASSERT_TRUE(g) << "bypass has no glyph";
    EXPECT_EQ(*g, ui::gPower);
  }
}

// The info box of a hovered node: its first line in the outline colour, the rest in slot 5.
TEST_F(Panels, EqualiserInfoBoxLines) {
  auto in = place("xq-1", R"({"nodes":[{"f":200,"g":0,"q":1,"shape":"bell"}]})");
  const double bx = 17, by = 57, W = 864, H = 300 - 42 - 32 - 2;
  const double x0 = 12, x1 = W - 12, y0 = 28, y1 = H - 26;
  double hx = x0 + (x1 - x0) * std::log(200.0 / 20) / std::log(1000.0), hy = y0 + (y1 - y0) / 2;
  paint(900, 300);
  move(bx + 1 + hx, by + 1 + hy);
  Pixels px = paint(900, 300);
  // bell: shape, frequency and note, gain, q; the box lies above the handle
  const double bh = 8 + 14 * 4, left = std::max(x0, std::min(x1 - 112, hx - 56)), top = hy - 14 - bh;
  ASSERT_GE(top, y0);
  // Text is blended into the box's fill: each inked pixel lies between the fill and its text
  // colour. The colour whose line through the fill passes nearest the line's pixels is its own.
  ui::rgba bg = ui::parseColor(ui::pal[7]);
  auto misfit = [&](int line, const std::string& col) {
    ui::rgba t = ui::parseColor(col);
    double d[3] = {t.r - bg.r, t.g - bg.g, t.b - bg.b}, dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], sum = 0;
    double base = top + 17 + 14 * line;
    int inked = 0;
    for (int y = int(by + 1 + base - 10); y < int(by + 1 + base + 3); y++)
      for (int x = int(bx + 1 + left + 8); x < int(bx + 1 + left + 104); x++) {
        auto p = px.at(x, y);
        double q[3] = {p[0] / 255.0 - bg.r, p[1] / 255.0 - bg.g, p[2] / 255.0 - bg.b};
        if (std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]) < 0.05) continue;
        inked++;
        double a = (q[0] * d[0] + q[1] * d[1] + q[2] * d[2]) / dd;
        for (int k = 0; k < 3; k++) sum += std::fabs(q[k] - a * d[k]);
      }
    EXPECT_GT(inked, 10) << "line " << line << " is drawn";
    return sum;
  };
  EXPECT_LT(misfit(0, ui::pal[2]), misfit(0, ui::pal[5])) << "the shape name in the outline colour";
  for (int line = 1; line < 4; line++) EXPECT_LT(misfit(line, ui::pal[5]), misfit(line, ui::pal[6])) << line;
}

}  // namespace

namespace {

// The three-band press: stage points are window points less the stage's origin (17, 57); its
// canvas is 864 wide once painted.
// A device on the effect frame in a window wide enough to hold the whole frame under the pointer.
struct Staged : Panels {
  devices::InstP in;
  ui::El* st = nullptr;
  const double W = 864;
  void stage(const std::string& code) {
    plat::headless::stop();
    plat::headless::start(960, 600);
    ui::hooks.winSize = [](double& w, double& h) { w = 960, h = 600; };
    ui::ui.init();
    in = place(code);
    st = findStage(in->el.get());
    ASSERT_TRUE(st);
    paint(900, 300);
  }
  static ui::El* findStage(ui::El* e) {
    if (e->Class == "stage") return e;
    for (auto& k : e->Kids)
      if (auto* s = findStage(k.get())) return s;
    return nullptr;
  }
  base::ObjP state() { return parse(in->getParams()->Str("state").first); }
  void sdrag(double x0, double y0, double x1, double y1) { drag(17 + x0, 57 + y0, 17 + x1, 57 + y1); }
};

struct Press : Staged {
  void SetUp() override {
    Staged::SetUp();
    stage("xb-3");
  }
  double band(int j, const char* k) {
    auto s = state();
    auto [l, ok] = s->Arr("B");
    return ok ? (*l)[size_t(j)].obj()->Num(k).first : NAN;
  }
  bool flag(int j, const char* k) {
    auto s = state();
    return (*s->Arr("B").first)[size_t(j)].obj()->Bool(k).first;
  }
  double xOf(double f) const { return 48 + (W - 96) * std::log(f / 20) / std::log(1000.0); }
  static double yOf(double v) { return 48 + 152 * std::clamp(v / -72, 0.0, 1.0); }
  std::string tipAt(double x, double y) {
    move(17 + x, 57 + y);
    return st->TitleFn ? st->TitleFn() : "";
  }
};

TEST_F(Press, ZonesAndTheirTooltips) {
  const double x1 = xOf(120), x2 = xOf(2500);
  const double mMid = (x1 + x2) / 2;
  struct Case {
    double x, y;
    const char* starts;  // the tooltip's first word, "" for no zone
  } cases[] = {
      {300, 20, ""},
      {20, 120, "in:"},
      {W - 20, 120, "out:"},
      {x1 + 3, 150, "crossover:"},
      {x2 - 5, 60, "crossover:"},
      {mMid, yOf(-20) + 6, "downward threshold:"},
      {mMid, yOf(-44) - 6, "upward threshold:"},
      {mMid + 19, 55, "downward ratio:"},
      {mMid + 19, 195, "upward ratio:"},
      {mMid + 40, 120, "band gain:"},
      {x1 + 10, 210, "attack:"},
      {450, 210, ""},
      {x1 + 40, 35, ""},
  };
  for (auto& c : cases) {
    std::string t = tipAt(c.x, c.y);
    EXPECT_EQ(t.substr(0, std::strlen(c.starts)), c.starts) << c.x << ", " << c.y << ": " << t;
    if (!*c.starts) {
      EXPECT_EQ(t, "") << c.x << ", " << c.y;
    }
  }
}

TEST_F(Press, WallsKeepTheirDistanceAndTheLowWallStopsAt144) {
  const double x1 = xOf(120);
  sdrag(x1, 150, x1 + 2000, 150);
  EXPECT_NEAR(xOf(state()->Num("X1").first), xOf(2500) - 96, 1e-6);
  const double now = xOf(state()->Num("X1").first);
  sdrag(now, 150, now - 2000, 150);
  EXPECT_NEAR(state()->Num("X1").first, 20 * std::pow(1000.0, (144 - 48) / (W - 96)), 1e-6);
  // A double click on a wall puts it back.
  const double x = xOf(state()->Num("X1").first);
  move(17 + x, 57 + 150);
  down(), up(), down(), up();
  EXPECT_NEAR(state()->Num("X1").first, 120, 1e-9);
}

TEST_F(Press, ALoweredTopPlatePushesTheBottomPlateAndLeavesIt) {
  const double m = (xOf(120) + xOf(2500)) / 2;
  sdrag(m, yOf(-20), m, yOf(-60));  // the top plate of the mid band far down
  EXPECT_NEAR(band(1, "Td"), -60 * 1.0, 0.5);
  EXPECT_NEAR(band(1, "Tu"), band(1, "Td") - 1, 1e-9);
  const double tu = band(1, "Tu");
  sdrag(m, yOf(band(1, "Td")), m, yOf(-10));
  EXPECT_NEAR(band(1, "Td"), -10, 0.5);
  EXPECT_EQ(band(1, "Tu"), tu);
}

TEST_F(Press, ClicksTheWheelAndDoubleClicksEditTheBandUnderThePointer) {
  const double x1 = xOf(120), x2 = xOf(2500), m = (x1 + x2) / 2;
  // solo and off toggle from their labels
  const double offL = x2 - 8 - ui::textW("off", ui::Font{false, ui::uiKit.fontSize, 0, false});
  move(17 + offL + 4, 57 + 35);
  down(), up();
  EXPECT_TRUE(flag(1, "Off"));
  // the wheel over the upper half changes the downward ratio, the lower half the upward one
  const double rd = band(1, "Rd"), ru = band(1, "Ru");
  move(17 + m + 40, 57 + yOf(-20) + 10);
  wheel(0, 100);
  EXPECT_NE(band(1, "Rd"), rd);
  EXPECT_EQ(band(1, "Ru"), ru);
  move(17 + m + 40, 57 + yOf(-44) - 10);
  wheel(0, 100);
  EXPECT_NE(band(1, "Ru"), ru);
  // a double click on the body gives back the whole band, its off flag too
  sdrag(m + 40, 120, m + 40, 80);
  EXPECT_GT(band(1, "G"), 0);
  move(17 + m + 40, 57 + 120);
  down(), up(), down(), up();
  EXPECT_EQ(band(1, "G"), 0);
  EXPECT_EQ(band(1, "Rd"), 3);
  EXPECT_FALSE(flag(1, "Off"));
}

TEST_F(Press, PlatesSpringsAndTheBypassedStatus) {
  Pixels px = paint(900, 300);
  const double x1 = xOf(120), x2 = xOf(2500);
  // the mid band's top plate: 2 px in slot 0 at y(-20), its bottom plate in slot 1 at y(-44)
  const int ox = 18, oy = 58;
  EXPECT_GT(px.count(ox + int(x1) + 12, oy + int(yOf(-20)) - 1, ox + int(x2) - 12, oy + int(yOf(-20)) + 2, ui::pal[0]),
            int(x2 - x1) / 2);
  EXPECT_GT(px.count(ox + int(x1) + 12, oy + int(yOf(-44)) - 1, ox + int(x2) - 12, oy + int(yOf(-44)) + 2, ui::pal[1]),
            int(x2 - x1) / 2);
  // The frame's value texts follow the tiles.
  auto texts = [&] {
    std::vector<std::string> t;
    for (auto& w : in->bar->items)
      if (auto* x = dynamic_cast<ui::Txt*>(w.get()); x && x->S.find(' ') != std::string::npos) t.push_back(x->S);
    return t;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"down 50", "up 25", "time 1.00x", "mix 100%"}));
  in->setParams(*parse(R"({"bypass":true,"down":0.2,"time":1})"));
  EXPECT_TRUE(in->getParams()->Bool("bypass").first);
  EXPECT_EQ(texts(), (std::vector<std::string>{"down 20", "up 25", "time 4.00x", "mix 100%"}));
}

// The estimate of the output lifts a band only between its walls. After a painted panel's walls
// move, it draws what a panel made with the walls there draws, over the same sound.
TEST_F(Press, TheOutputEstimateFollowsTheWalls) {
  auto with = [&](double x1, double x2) {
    base::ObjP s = state();
    s->Set("X1", x1);
    s->Set("X2", x2);
    (*s->Arr("B").first)[1].obj()->Set("G", 12.0);
    base::ObjP o = base::newObj();
    o->Set("state", base::toJSON(base::Value(s)));
    return o;
  };
  auto noise = [](int64_t i, int ch) {
    uint32_t x = uint32_t(i) * 2654435761u ^ uint32_t(ch) * 40503u;
    x ^= x >> 13, x *= 0x5bd1e995u, x ^= x >> 15;
    return float(int32_t(x)) / 4294967296.0f;
  };
  struct Case {
    double x1, x2, toX1, toX2;
  } cases[] = {{120, 2500, 600, 2500}, {120, 2500, 120, 8000}, {300, 1200, 80, 6000}};
  ui::ui.body->Remove(in->el.get());
  for (const Case& k : cases) {
    devices::InstP a = place("xb-3"), b = place("xb-3");
    ui::ui.body->Remove(b->el.get());
    a->setParams(*with(k.x1, k.x2));
    paint(900, 300);
    a->setParams(*with(k.toX1, k.toX2));
    b->setParams(*with(k.toX1, k.toX2));
    r.play(a, noise);
    r.play(b, noise);
    r.render(8192);
    Pixels moved = paint(900, 300);
    ui::ui.body->Remove(a->el.get());
    ui::ui.body->Add(b->el);
    b->layout();
    Pixels made = paint(900, 300);
    ui::ui.body->Remove(b->el.get());
    int differ = 0;
    for (size_t i = 0; i < moved.px.size(); i++) differ += moved.px[i] != made.px[i];
    EXPECT_EQ(differ, 0) << k.x1 << " " << k.x2 << " -> " << k.toX1 << " " << k.toX2;
  }
}

}  // namespace

namespace {

// The gate's stage at a canvas width of 864: level graph (8, 24, 624, 192), key strip
// (648, 32, 200, 64), step strip (648, 124, 200, 92).
struct Gate : Staged {
  void SetUp() override {
    Staged::SetUp();
    stage("xg-2");
  }
  double num(const char* k) { return state()->Num(k).first; }
  std::vector<double> steps() {
    std::vector<double> v;
    auto s = state();
    for (auto& x : *s->Arr("Steps").first) v.push_back(*x.num());
    return v;
  }
  static double fx(double f) { return 648 + 200 * std::log(f / 20) / std::log(1000.0); }
  static double yOfDb(double d) { return 24 + 192 * std::clamp(d / -72, 0.0, 1.0); }
};

TEST_F(Gate, KeyStripSnapsTheNearerEdgeAndKeepsTheBandOpen) {
  // factory band 30 Hz .. 20 kHz: a click at 100 Hz moves the low edge
  sdrag(fx(100), 60, fx(100), 60);
  EXPECT_NEAR(num("Sclo"), 100, 1);
  EXPECT_EQ(num("Schi"), 20000);
  // dragging the high edge below the low one stops at 1.5 times it
  sdrag(fx(15000), 60, fx(25), 60);
  EXPECT_NEAR(num("Schi"), 1.5 * num("Sclo"), 1e-6);
}

TEST_F(Gate, AFastStrokeFillsTheSkippedSteps) {
  // from step 1 at level 0 to step 9 at level 1 in one move: the steps between on a line
  const double x1 = 648 + 1.5 * 200 / 16, x9 = 648 + 9.5 * 200 / 16;
  move(17 + x1, 57 + 124 + 92);
  down();
  move(17 + x9, 57 + 124);
  up();
  auto s = steps();
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[9], 1);
  for (int j = 2; j < 9; j++) EXPECT_NEAR(s[size_t(j)], (j - 1) / 8.0, 1e-9) << j;
}

TEST_F(Gate, OpenCloseAndBothLines) {
  // factory: open -27 db (0.55), close 6 db under it
  const double open = 60 * 0.55 - 60, close = open - 6;
  // the open line dragged up by 12 db: the close line stays (hysteresis 18)
  sdrag(300, yOfDb(open), 300, yOfDb(open - 12 * -1));
  EXPECT_NEAR(60 * in->getParams()->Num("open").first - 60, open + 12, 0.5);
  EXPECT_NEAR(60 * in->getParams()->Num("open").first - 60 - num("Hyst"), close, 0.5);
  // far from every line: both move together, the hysteresis kept
  const double hyst = num("Hyst"), o0 = in->getParams()->Num("open").first;
  sdrag(300, 200, 300, 200 - 32);
  EXPECT_EQ(num("Hyst"), hyst);
  EXPECT_NEAR(in->getParams()->Num("open").first, o0 + 32.0 / 192 * 72 / 60, 1e-9);
  // the mode row picks "hit", then "grid"
  sdrag(648 + 60, 110, 648 + 60, 110);
  EXPECT_EQ(num("Trig"), 1);
  sdrag(648 + 10, 110, 648 + 10, 110);
  EXPECT_EQ(num("Trig"), 0);
}

}  // namespace

namespace {

// Any effect on the frame, its stage 864 wide (H tall) at the window point (17, 57).
struct Stage : Press {
  double H = 0;
  void SetUp() override {
    Panels::SetUp();
    plat::headless::stop();
    plat::headless::start(960, 600);
    ui::hooks.winSize = [](double& w, double& h) { w = 960, h = 600; };
    ui::ui.init();
  }
  void open(const char* code, const std::string& preset = "{}") {
    in = place(code, preset);
    st = findStage(in->el.get());
    ASSERT_TRUE(st);
    paint(900, 300);
    H = st->R.H - 2;
  }
  double num(const char* k) { return in->getParams()->Num(k).first; }
  double stateNum(const char* k) { return state()->Num(k).first; }
  size_t depth() { return dyn::opsOf(in.get())->depth(); }
  std::string cursorAt(double x, double y) {
    move(17 + x, 57 + y);
    return st->Cursor;
  }
  void sclick(double x, double y) { sdrag(x, y, x, y); }
  // A drag from (x0, y0) by (dx, dy) and three values after it, each from the values `reset`.
  struct dragCase {
    const char* what;
    double x0, y0, dx, dy;
    std::array<double, 3> want;
  };
  template <size_t N>
  void dragCases(const char* reset, std::array<const char*, 3> keys, const dragCase (&cases)[N]) {
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      in->setParams(*parse(reset));
      sdrag(c.x0, c.y0, c.x0 + c.dx, c.y0 + c.dy);
      for (size_t i = 0; i < 3; i++) EXPECT_NEAR(num(keys[i]), c.want[i], 1e-9) << keys[i];
    }
  }
  void sdbl(double x, double y) {
    move(17 + x, 57 + y);
    down(), up(), down(), up();
  }
  void swheel(double x, double y, double dy = 100) {
    move(17 + x, 57 + y);
    wheel(0, dy);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> t;
    for (auto& w : in->bar->items)
      if (auto* x = dynamic_cast<ui::Txt*>(w.get()); x && x->S.find(' ') != std::string::npos) t.push_back(x->S);
    return t;
  }
  ui::Btn* button(const std::string& label) {
    for (auto& w : in->bar->items)
      if (auto* b = dynamic_cast<ui::Btn*>(w.get()); b && (b->S == label || (b->Fn && b->Fn() == label))) return b;
    return nullptr;
  }
  // A colour at half coverage over black.
  static std::string half(const std::string& hex) {
    unsigned v = unsigned(std::stoul(hex.substr(1), nullptr, 16));
    char b[8];
    std::snprintf(b, sizeof b, "#%02X%02X%02X", (v >> 16 & 255) / 2, (v >> 8 & 255) / 2, (v & 255) / 2);
    return b;
  }
  void press(ui::Btn* b) {
    move(b->ax + 4, b->ay + 4);
    down(), up();
  }
};

// ---- the hush: a comb over the spectrum ----

// At the defaults: threshold -30 dB, 8 dB range, band 3962..9102 Hz; the plot is 688 wide.
struct Hush : Stage {
  const double P = 864 - 176;
  void SetUp() override {
    Stage::SetUp();
    open("xs-6");
  }
  double xOf(double f) const { return 8 + P * std::log10(f / 200) / 2; }
  static double yOf(double db) { return 24 + 112 * std::clamp(db / -60, 0.0, 1.0); }
  static std::pair<double, double> edges(double freq, double width) {
    double c = 2000 * std::pow(7.0, freq), h = std::pow(2.0, width / 2);
    return {c / h, std::min(20000.0, c * h)};
  }
  double yT() const { return yOf(-30); }
  double yS() const { return yOf(-30) - 8 * 112.0 / 60; }
};

TEST_F(Hush, ValueTextsAtTheDefaults) {
  EXPECT_EQ(texts(), (std::vector<std::string>{"thresh -30db", "freq 6.0khz", "range -8.0db", "release 60ms"}));
}

TEST_F(Hush, ZonesCursorsAndTooltips) {
  auto [lo, hi] = edges(0.565, 1.2);
  const double xL = xOf(lo), xH = xOf(hi), xm = (xL + xH) / 2;
  struct Case {
    double x, y;
    const char *tip, *cursor;  // the tooltip's start ("" for none)
  } cases[] = {
      {xm, 10, "", "default"},                                 // above the plot: no zone
      {720, 30, "split cuts", "pointer"},                       // the mode rows
      {720, 80, "", "default"},                                 // the read-outs
      {300, 160, "the last seconds", "ns-resize"},              // the lane
      {xL + 5, yS() + 5, "low edge", "ew-resize"},              // within 8 of the handle
      {xH - 5, yS() - 5, "high edge", "ew-resize"},
      {xL - 6, yT(), "grey is the sound", "default"},           // beside the comb
      {xm, yT() + 4, "threshold", "ns-resize"},
      {xm, yS() - 4, "range", "ns-resize"},
      {xm, (yT() + yS()) / 2, "drag the comb", "move"},
      {xm, yT() + 20, "grey is the sound", "default"},          // under the tips
  };
  for (auto& c : cases) {
    EXPECT_EQ(cursorAt(c.x, c.y), c.cursor) << c.x << "," << c.y;
    std::string t = st->TitleFn ? st->TitleFn() : "";
    if (*c.tip)
      EXPECT_EQ(t.substr(0, std::strlen(c.tip)), c.tip) << c.x << "," << c.y << ": " << t;
    else
      EXPECT_EQ(t, "") << c.x << "," << c.y;
  }
}

TEST_F(Hush, HandlesKeepTheBandInsideItsLimits) {
  auto [lo, hi] = edges(0.565, 1.2);
  // the low handle dragged to the far left stops at 300 Hz; the band is as wide as it may be
  sdrag(xOf(lo), yS(), 0, yS());
  EXPECT_EQ(stateNum("Width"), 3);
  EXPECT_NEAR(num("freq"), std::max(0.0, std::log(std::sqrt(300 * hi) / 2000) / std::log(7.0)), 1e-9);
  // the high handle cannot come closer than 0.3 octave to the low one
  auto [lo2, hi2] = edges(num("freq"), 3);
  sdrag(xOf(hi2), yS(), 0, yS());
  EXPECT_NEAR(stateNum("Width"), 0.3, 1e-9);
  // nor pass 20 kHz
  auto [lo3, hi3] = edges(num("freq"), 0.3);
  sdrag(xOf(hi3), yS(), 2000, yS());
  EXPECT_NEAR(stateNum("Width"), std::min(3.0, std::log2(20000 / lo3)), 1e-9);
  EXPECT_EQ(depth(), 3u);
}

TEST_F(Hush, DragsOfTheTipsSpineCombAndLane) {
  auto [lo, hi] = edges(0.565, 1.2);
  const double xm = (xOf(lo) + xOf(hi)) / 2;
  const dragCase cases[] = {
      // one dB per 1.87 units: 28 units up is 15 dB, a quarter of the threshold's range
      {"tips", xm, yT() + 2, 40, -28, {0.75, 0.565, 1.0 / 3}},
      {"spine", xm, yS(), 0, -28, {0.5, 0.565, 1.0 / 3 + 15.0 / 24}},
      {"comb", xm, (yT() + yS()) / 2, 0.1 * P, -28, {0.75, 0.565 + 0.1 * std::log(100.0) / std::log(7.0), 1.0 / 3}},
      {"lane", 300, 180, 0, -16, {0.75, 0.565, 1.0 / 3}},
  };
  dragCases(R"({"thresh":0.5,"freq":0.565,"range":0.3333333333333333})", {"thresh", "freq", "range"}, cases);
  // a press beside the comb starts nothing and keeps no back step
  in->setParams(*parse(R"({"thresh":0.5})"));
  size_t n = depth();
  sdrag(xOf(lo) - 40, yT(), xOf(lo) - 40, yT() - 50);
  EXPECT_EQ(depth(), n);
  EXPECT_EQ(num("thresh"), 0.5);
}

TEST_F(Hush, ModeRowsWheelAndDoubleClickBack) {
  sclick(720, 45);
  EXPECT_EQ(stateNum("Mode"), 1);
  sclick(720, 30);
  EXPECT_EQ(stateNum("Mode"), 0);
  // the wheel narrows the band over the plot, not over the lane or the column
  swheel(300, 80);
  const double w = stateNum("Width");
  EXPECT_LT(w, 1.2);
  EXPECT_NEAR(std::fmod(1.2 - w + 1e-9, 0.1), 0, 1e-6);
  swheel(300, 180);
  swheel(760, 80);
  EXPECT_EQ(stateNum("Width"), w);
  // a double click on the comb gives the defaults back, the width too
  in->setParams(*parse(R"({"release":0.9,"range":0.9})"));
  auto [lo, hi] = edges(0.565, w);
  sdbl((xOf(lo) + xOf(hi)) / 2, yT() - 3);
  EXPECT_EQ(num("range"), 1.0 / 3);
  EXPECT_EQ(num("release"), 0.527);
  EXPECT_EQ(stateNum("Width"), 1.2);
}

TEST_F(Hush, ADoubleClickReturnsTheLoadedWidth) {
  open("xs-6", R"({"width":2,"wide":true})");
  EXPECT_EQ(stateNum("Width"), 2);
  EXPECT_EQ(stateNum("Mode"), 1);
  in->setParams(*parse(R"({"width":1,"wide":false,"thresh":0.5})"));
  EXPECT_EQ(stateNum("Width"), 2) << "width and wide are read at creation only";
  swheel(300, 80);
  EXPECT_LT(stateNum("Width"), 2);
  auto [lo, hi] = edges(0.565, stateNum("Width"));
  sdbl((xOf(lo) + xOf(hi)) / 2, yT() - 3);
  EXPECT_EQ(stateNum("Width"), 2);
}

TEST_F(Hush, ListenButtonLightsAndGoesBack) {
  ui::Btn* b = button("listen");
  ASSERT_TRUE(b);
  press(b);
  EXPECT_TRUE(state()->Bool("Listen").first);
  EXPECT_TRUE(b->On);
  EXPECT_EQ(depth(), 1u);
  dyn::opsOf(in.get())->back();
  EXPECT_FALSE(state()->Bool("Listen").first);
}

TEST_F(Hush, TheCombIsPaintedAtItsLines) {
  Pixels px = paint(900, 300);
  auto [lo, hi] = edges(0.565, 1.2);
  const int x0 = 18 + int(xOf(lo)) + 8, x1 = 18 + int(xOf(hi)) - 8;
  EXPECT_GT(px.count(x0, 58 + int(yS()) - 1, x1, 58 + int(yS()) + 2, ui::pal[1]), (x1 - x0) - 1) << "the spine, 2 px";
  // 1 px lines on whole units cover two pixel rows by half, over the black plot
  EXPECT_GT(px.count(x0, 58 + int(yT()) - 1, x1, 58 + int(yT()) + 2, half(ui::pal[0])), (x1 - x0)) << "the tips";
  EXPECT_GT(px.count(x0, 58 + int(yS()) + 3, x1, 58 + int(yT()) - 2, half(ui::pal[2])), 10 * 20) << "the teeth";
  EXPECT_EQ(px.count(18 + 8, 58 + int(yS()) - 1, 18 + int(xOf(lo)) - 8, 58 + int(yS()) + 2, ui::pal[1]), 0);
}

}  // namespace

namespace {

// ---- the filter: response view (8, 24, 624, 136), step lane (8, 172, 624, 44), mode list at
// 648, drive box at 752 ----

struct Filter : Stage {
  void SetUp() override {
    Stage::SetUp();
    open("xv-4");
  }
  static double xOf(double f) { return 8 + 624 * std::log(f / 20) / std::log(1000.0); }
  double nodeY() { return 152 - num("res") * 120; }
  double headX() { return xOf(std::pow(2.0, std::log2(20 * std::pow(1000.0, num("cut"))) + 4 * (2 * num("env") - 1))); }
  static double colX(int c) { return 8 + (c + 0.5) * 624 / 16; }
  std::vector<double> steps() {
    std::vector<double> v;
    auto s = state();
    for (auto& x : *s->Arr("Steps").first) v.push_back(*x.num());
    return v;
  }
};

TEST_F(Filter, ValueTextsZonesAndCursors) {
  EXPECT_EQ(texts(), (std::vector<std::string>{"cut 632hz", "res 55", "drive +9db", "env +1.8oct"}));
  ASSERT_EQ(r.h.zones.size(), 2u);
  struct Case {
    double x, y;
    const char* cursor;
  } cases[] = {{300, 100, "move"}, {300, 168, "crosshair"}, {300, 200, "crosshair"},
               {650, 40, "pointer"}, {751, 40, "pointer"}, {752, 40, "ns-resize"}};
  for (auto& c : cases) EXPECT_EQ(cursorAt(c.x, c.y), c.cursor) << c.x << "," << c.y;
}

TEST_F(Filter, ModeListRows) {
  for (int row : {2, 5, 0}) {
    sclick(660, 24 + 16 * row + 8);
    EXPECT_EQ(stateNum("Mode"), row);
  }
  // below the sixth row: nothing changes, no back step
  const size_t n = depth();
  sclick(660, 24 + 16 * 6 + 8);
  EXPECT_EQ(stateNum("Mode"), 0);
  EXPECT_EQ(depth(), n);
}

TEST_F(Filter, NodeArrowAndDriveDrags) {
  // the node follows the pointer at once, the curve's x for cut and its height for res
  sdrag(200, 100, 200, 100);
  EXPECT_NEAR(num("cut"), 192.0 / 624, 1e-9);
  EXPECT_NEAR(num("res"), 52.0 / 120, 1e-9);
  // the arrow head, taken 10 units off, dragged to one octave above the cutoff
  const double cutX = 8 + 624 * num("cut"), oct = 624 / std::log2(1000.0);
  sdrag(headX() - 10, nodeY() + 3, cutX + oct, nodeY());
  EXPECT_NEAR(num("env"), 0.625, 1e-9);
  EXPECT_NEAR(num("cut"), 192.0 / 624, 1e-9) << "the arrow leaves the cutoff";
  // the drive box: 120 units up is the whole range
  const double d0 = num("drive");
  sdrag(800, 100, 800, 40);
  EXPECT_NEAR(num("drive"), d0 + 0.5, 1e-9);
  EXPECT_EQ(depth(), 3u);
  // the wheel lowers the resonance by 0.02 a step
  const double r0 = num("res");
  swheel(300, 100);
  EXPECT_LT(num("res"), r0);
  EXPECT_NEAR(std::fmod(r0 - num("res") + 1e-9, 0.02), 0, 1e-6);
}

TEST_F(Filter, AStrokeAcrossTheLaneFillsQuarterSteps) {
  // column 2 at +1 to column 6 at -1 in one move: 3, 4, 5 on the line in quarter steps
  move(17 + colX(2), 57 + 172);
  down();
  move(17 + colX(6), 57 + 216);
  up();
  auto s = steps();
  EXPECT_EQ(s[2], 1);
  EXPECT_EQ(s[3], 0.5);
  EXPECT_EQ(s[4], 0);
  EXPECT_EQ(s[5], -0.5);
  EXPECT_EQ(s[6], -1);
  EXPECT_EQ(s[10], 1) << "the columns outside the stroke keep their steps";
  // values snap to quarters; a double click on the lane clears it
  sclick(colX(0), 194 - 0.3 * 22);
  EXPECT_EQ(steps()[0], 0.25);
  sdbl(300, 200);
  for (double v : steps()) EXPECT_EQ(v, 0);
}

TEST_F(Filter, TheNodeAndTheDriveBoxArePainted) {
  Pixels px = paint(900, 300);
  const int nx = 18 + 320, ny = 58 + int(nodeY());
  EXPECT_GT(px.count(nx - 8, ny - 8, nx + 8, ny + 8, ui::pal[1]), 15) << "the node ring, 2 px";
  EXPECT_EQ(px.count(nx - 8, ny + 20, nx + 8, ny + 36, ui::pal[1]), 0);
  EXPECT_GT(px.count(18 + 752, 58 + 28, 18 + 848, 58 + 124, ui::pal[2]), 60) << "the tanh curve, 1.5 px";
}

}  // namespace

namespace {

// ---- the width: vectorscope (16, 28, 152), field 196..752, mono-sum meter 776..848; 30 Hz at
// the bottom (H - 20), 16 kHz at the top (28) ----

struct Wide : Stage {
  void SetUp() override {
    Stage::SetUp();
    open("xw-2");
  }
  double bottom() const { return H - 20; }
  double yOf(double f) const { return bottom() - (bottom() - 28) * std::log(f / 30) / std::log(16000.0 / 30); }
  double monoY() { return num("mono") < 0.02 ? bottom() : yOf(30 * std::pow(2.0, 4.2 * num("mono"))); }
  // Pixels of the rectangle (window pixels) that differ from the colour at (rx, ry).
  static int differs(const Pixels& px, int x0, int y0, int x1, int y1, int rx, int ry) {
    auto ref = px.at(rx, ry);
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        auto a = px.at(x, y);
        for (int c = 0; c < 3; c++)
          if (std::abs(a[size_t(c)] - ref[size_t(c)]) > 24) {
            n++;
            break;
          }
      }
    return n;
  }
};

TEST_F(Wide, ValueTextsAndCursors) {
  EXPECT_EQ(texts(), (std::vector<std::string>{"width 100%", "space 35%", "time 1.7ms", "mono <129hz"}));
  ASSERT_EQ(r.h.zones.size(), 2u);
  EXPECT_EQ(cursorAt(100, 100), "ew-resize");
  EXPECT_EQ(cursorAt(187, 100), "ew-resize");
  EXPECT_EQ(cursorAt(400, monoY() + 6), "ns-resize");
  EXPECT_EQ(cursorAt(759, monoY() - 6), "ns-resize");
  EXPECT_EQ(cursorAt(400, monoY() - 8), "move");
  EXPECT_EQ(cursorAt(800, monoY()), "move") << "the meter has no mono line";
}

TEST_F(Wide, DragsOfTheScopeMonoLineAndField) {
  const dragCase cases[] = {
      {"scope sideways, 200 px the whole range", 100, 100, 50, 30, {0.75, 0.35, 0.42}},
      {"field: 300 px for space, 180 px up for time", 400, 60, 60, -36, {0.5, 0.55, 0.62}},
      {"the meter moves the field too", 800, 60, -30, 18, {0.5, 0.25, 0.32}},
  };
  dragCases(R"({"width":0.5,"space":0.35,"time":0.42})", {"width", "space", "time"}, cases);
  EXPECT_EQ(num("mono"), 0.5);
  // right of the meter nothing starts
  const size_t n = depth();
  sdrag(855, 100, 700, 50);
  EXPECT_EQ(depth(), n);
  // the mono line dragged to 250 Hz, then below 31 Hz turns the crossover off
  sdrag(400, monoY(), 400, yOf(250));
  EXPECT_NEAR(num("mono"), std::log2(250 / 30.0) / 4.2, 1e-9);
  sdrag(400, monoY(), 400, H);
  EXPECT_EQ(num("mono"), 0);
  EXPECT_EQ(texts()[3], "mono off");
  // the line now lies at the bottom and is taken there
  sdrag(400, bottom(), 400, yOf(100));
  EXPECT_NEAR(num("mono"), std::log2(100 / 30.0) / 4.2, 1e-9);
  EXPECT_EQ(depth(), n + 3);
}

TEST_F(Wide, WheelSwitchesAndBack) {
  swheel(400, 60);
  EXPECT_LT(num("width"), 0.5);
  EXPECT_NEAR(std::fmod(0.5 - num("width") + 1e-9, 0.02), 0, 1e-6);
  ui::Btn* haas = button("haas");
  ui::Btn* sum = button("sum");
  ASSERT_TRUE(haas && sum);
  press(haas);
  press(sum);
  EXPECT_EQ(num("haas"), 1);
  EXPECT_EQ(num("sum"), 1);
  EXPECT_TRUE(haas->On && sum->On);
  auto* ops = dyn::opsOf(in.get());
  ops->back();
  EXPECT_EQ(num("sum"), 0);
  EXPECT_FALSE(sum->On);
  ops->back();
  EXPECT_EQ(num("haas"), 0);
  ops->back();
  EXPECT_EQ(num("width"), 0.5);
}

TEST_F(Wide, TheMonoSumMeterIsFlatWithoutHaasAndCombsWithIt) {
  // the strip left of the 0 dB line, clear of the -12 dB line
  const int x0 = 17 + 1 + 848 - 4 - 22, x1 = 17 + 1 + 848 - 6, y0 = 58 + 30, y1 = 58 + int(bottom()) - 2;
  Pixels flat = paint(900, 300);
  EXPECT_EQ(differs(flat, x0, y0, x1, y1, x0, y0), 0);
  in->setParams(*parse(R"({"haas":1,"space":0.6,"time":0.6})"));
  Pixels comb = paint(900, 300);
  EXPECT_GT(differs(comb, x0, y0, x1, y1, x0, y0), 20) << "the notches reach left";
}

TEST_F(Wide, TheTestSoundKeepsTheScopeAliveUntilASignalComes) {
  open("xw-2", R"({"space":0,"mono":0})");
  // scope pixels (window) of the centre column above the middle, where a mono trace runs
  auto column = [](const Pixels& px) { return px.count(18 + 90, 58 + 40, 18 + 95, 58 + 96, ui::pal[5], 40); };
  Pixels a = paint(900, 300);
  EXPECT_GT(column(a), 10) << "the test sound, mono but for its clicks, stands upright";
  // a tone on the left only: the trace lies on the diagonal, off the centre column
  r.play(in, [](int64_t i, int c) { return c == 0 ? float(0.5 * std::sin(2 * M_PI * 441 * double(i) / 48000)) : 0.f; });
  r.render(4096);
  paint(900, 300);
  r.render(256);
  Pixels b = paint(900, 300);
  EXPECT_EQ(column(b), 0);
  EXPECT_GT(b.count(18 + 40, 58 + 52, 18 + 80, 58 + 92, ui::pal[5], 40), 10) << "the left-up diagonal";
}

}  // namespace

namespace {

// The lane shows the newest 686 entries at a canvas of 864, one per 256 frames: after a second
// of loud hiss the newest 187 carry cut bars up to x 694, the older ones none.
TEST_F(Hush, TheLaneShowsTheNewestHistoryAtTheRight) {
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-0.7f, 0.7f);
  r.play(in, [&](int64_t, int) { return u(g); });
  for (int i = 0; i < 48000 / 1024; i++) {
    r.render(1024);
    r.ac->Drain();
  }
  Pixels px = paint(900, 300);
  const std::string orange = half(ui::pal[3]);
  auto bars = [&](int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; x++) n += px.count(18 + x, 58 + 153, 18 + x + 1, 58 + 160, ui::pal[3]) > 0 ||
                                       px.count(18 + x, 58 + 153, 18 + x + 1, 58 + 160, orange) > 0;
    return n;
  };
  EXPECT_GT(bars(600, 695), 60) << "the newest second";
  EXPECT_EQ(bars(9, 480), 0) << "older than the sound";
  EXPECT_EQ(bars(697, 712), 0) << "past the newest entry";
}

}  // namespace

namespace {

// The arrow keys of each stage move its pad's two values by 0.02: up and down the vertical one,
// left and right the horizontal one.
TEST_F(Stage, ArrowKeysMoveEachStagesPad) {
  struct Case {
    const char *code, *vert, *horiz;
  } cases[] = {{"xs-6", "thresh", "freq"}, {"xv-4", "res", "cut"}, {"xw-2", "time", "space"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    open(c.code);
    const double v0 = num(c.vert), h0 = num(c.horiz);
    ui::ui.setFocus(findStage(in->el.get())->shared_from_this());
    key("ArrowUp");
    key("ArrowLeft");
    EXPECT_NEAR(num(c.vert), v0 + 0.02, 1e-9);
    EXPECT_NEAR(num(c.horiz), h0 - 0.02, 1e-9);
    ui::ui.body->Remove(in->el.get());
  }
}

}  // namespace

namespace {

// The correlation mark (slot 6 at y 199..209, x = 16 + (1 + c)·76): at +1 for identical
// channels, walking towards -1 for inverted ones.
TEST_F(Wide, TheCorrelationMarkFollowsTheChannels) {
  struct Case {
    const char* what;
    float right;  // the right channel as a multiple of the left
    int x0, x1;   // where the mark stands (stage units)
  } cases[] = {{"identical", 1, 164, 172}, {"inverted", -1, 14, 26}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    r = Rig();
    open("xw-2", R"({"space":0,"mono":0})");
    const float k = c.right;
    r.play(in, [k](int64_t i, int ch) {
      return float(0.5 * std::sin(2 * M_PI * 441 * double(i) / 48000)) * (ch == 0 ? 1 : k);
    });
    r.render(4096);
    paint(900, 300);
    r.render(256);
    Pixels px;
    for (int i = 0; i < 40; i++) px = paint(900, 300);
    EXPECT_GE(px.count(18 + c.x0, 58 + 200, 18 + c.x1, 58 + 208, ui::pal[6]), 8) << "a column of the mark";
    EXPECT_EQ(px.count(18 + 40, 58 + 200, 18 + 150, 58 + 208, ui::pal[6]), 0);
    ui::ui.body->Remove(in->el.get());
  }
}

}  // namespace

namespace {

// The field's band bars (3 px, slot 5 above -40 dB, slot 9 above -58 dB, else 8): hidden while the
// smoothed levels still lie below -78 dB, then shown for the test sound's bands.
TEST_F(Wide, BandBarsShowOnceTheirLevelsRise) {
  auto bars = [&](const Pixels& px) {
    int n = 0;
    for (int slot : {5, 9, 8}) n += px.count(18 + 200, 58 + 30, 18 + 470, 58 + int(bottom()) - 2, ui::pal[size_t(slot)]);
    return n;
  };
  EXPECT_EQ(bars(paint(900, 300)), 0) << "two paints up from -120 dB";
  Pixels px;
  for (int i = 0; i < 40; i++) px = paint(900, 300);
  EXPECT_GT(bars(px), 100);
}

}  // namespace
