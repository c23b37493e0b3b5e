// The modular synth's patch view on the standard instrument frame, painted headless: the rows and
// their hit regions, the pixels of every element kind, the previews and the panel's own modulator
// simulation, and editing by pointer events injected through the element tree.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <regex>

#include "base/random.h"
#include "builtin/synths/tables.h"
#include "builtin/synths/modular_rig.h"
#include "builtin/synths/modular_viewrig.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace synths;

namespace {

constexpr double pi = std::numbers::pi;
ui::Font kitFont() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }
double tw(const std::string& s) { return ui::textW(s, kitFont()); }

// A view on the standard instrument frame in a 900 x 600 window: painting, finding regions and
// pixels, and pointer gestures through the element tree.
struct Canvas : PaintFixture {
  devices::InstP in;
  std::shared_ptr<xyView> v;
  Pixels px;

  // The stage sits at (17, 57) of the window and the canvas 1 px inside it. Regions are recorded
  // in canvas coordinates and compared with stage positions, as the view defines them.
  static constexpr int SX = 17, SY = 57, CX = 18, CY = 58;

  void SetUp() override {
    PaintFixture::SetUp();
    // The whole frame is in the window, the preview column too.
    plat::headless::stop();
    plat::headless::start(900, 600);
    ui::hooks.winSize = [](double& w, double& h) {
      w = 900;
      h = 600;
    };
  }
  void TearDown() override {
    v.reset();
    in.reset();
    PaintFixture::TearDown();
  }
  void place(devices::InstP i, std::shared_ptr<xyView> view) {
    in = std::move(i);
    v = std::move(view);
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    shot();
  }
  Pixels& shot() {
    in->draw();
    px = paint(900, 600);
    return px;
  }

  const xyReg* cellR(const std::string& key) {
    for (auto& r : v->regs)
      if (r.t == key) return &r;
    return nullptr;
  }
  // The n-th text button reading exactly `text`.
  const xyReg* btn(const std::string& text, int n = 0) {
    static const std::regex tail("^-?[0-9]+,-?[0-9]+$");
    for (auto& r : v->regs)
      if (r.lab.size() > text.size() && r.lab.compare(0, text.size(), text) == 0 &&
          std::regex_match(r.lab.substr(text.size()), tail) && n-- == 0)
        return &r;
    return nullptr;
  }
  const xyReg* sock(const std::string& id) {
    for (auto& r : v->regs)
      if (r.src == id) return &r;
    return nullptr;
  }
  const xyReg* amount(int n = 0) {
    for (auto& r : v->regs)
      if (r.drag && n-- == 0) return &r;
    return nullptr;
  }
  // Row top of a cell's row.
  double rowOf(const std::string& key) {
    const xyReg* r = cellR(key);
    EXPECT_TRUE(r) << key;
    return r ? r->r.Y + 2 : -100;
  }

  // Pointer positions in view (stage) coordinates.
  void at(double x, double y) { move(SX + x, SY + y); }
  static ui::pt mid(const xyReg* r) { return {r->r.X + r->r.W / 2, r->r.Y + r->r.H / 2}; }
  void clickOn(const xyReg* r) {
    ASSERT_TRUE(r);
    auto p = mid(r);
    at(p.x, p.y);
    down();
    up();
  }
  // A press at p, moves to p + dx in steps, a release.
  void dragBy(ui::pt p, double dx, int steps = 3) {
    at(p.x, p.y);
    down();
    for (int i = 1; i <= steps; i++) at(p.x + dx * i / steps, p.y);
    up();
  }
  void dropOn(const std::string& m, ui::pt to) {
    const xyReg* s = sock(m);
    ASSERT_TRUE(s) << m;
    auto p = mid(s);
    at(p.x, p.y);
    down();
    at((p.x + to.x) / 2, (p.y + to.y) / 2);
    at(to.x, to.y);
    up();
  }
  bool wheelAt(ui::pt p, double dy) {
    bool taken = false;
    ui::ui.body->Listen("wheel", [&](ui::Ev& e) { taken = e.prevented; });
    at(p.x, p.y);
    wheel(0, dy);
    ui::ui.body->On = {};
    return taken;
  }
  void dblAt(ui::pt p) {
    at(p.x, p.y);
    for (int i = 0; i < 2; i++) {
      down();
      up();
    }
  }

  // Pixels of a palette slot in a canvas rectangle.
  int slot(int s, double x0, double y0, double x1, double y1, int tol = 6) {
    return px.count(CX + int(x0), CY + int(y0), CX + int(x1), CY + int(y1), ui::pal[size_t(s)], tol);
  }
  int colour(const std::string& c, double x0, double y0, double x1, double y1, int tol = 6) {
    return px.count(CX + int(x0), CY + int(y0), CX + int(x1), CY + int(y1), c, tol);
  }
  // Pixels of strokes and text in a colour over the black stage: the colour scaled by a coverage
  // of at least kmin. Greys cannot be told apart this way; `peak` tells them by the brightest.
  int tint(const std::string& col, double x0, double y0, double x1, double y1, double kmin = .35) {
    ui::rgba c = ui::parseColor(col);
    double cr = 255 * c.r, cg = 255 * c.g, cb = 255 * c.b, cc = cr * cr + cg * cg + cb * cb;
    int n = 0;
    for (int y = CY + int(y0); y < CY + int(y1); y++)
      for (int x = CX + int(x0); x < CX + int(x1); x++) {
        auto p = px.at(x, y);
        double k = (p[0] * cr + p[1] * cg + p[2] * cb) / cc;
        n += k >= kmin && std::fabs(p[0] - k * cr) < 12 && std::fabs(p[1] - k * cg) < 12 && std::fabs(p[2] - k * cb) < 12;
      }
    return n;
  }
  // Whether the brightest pixel of the rectangle shows the palette slot at a coverage of .75 or
  // more (text: its thin strokes rarely cover a pixel whole); black when nothing is there.
  bool peakIs(int s, double x0, double y0, double x1, double y1) {
    std::array<int, 4> best{};
    for (int y = CY + int(y0); y < CY + int(y1); y++)
      for (int x = CX + int(x0); x < CX + int(x1); x++) {
        auto p = px.at(x, y);
        if (p[0] + p[1] + p[2] > best[0] + best[1] + best[2]) best = p;
      }
    ui::rgba c = ui::parseColor(ui::pal[size_t(s)]);
    double cr = 255 * c.r, cg = 255 * c.g, cb = 255 * c.b, cc = cr * cr + cg * cg + cb * cb;
    if (cc == 0) return best[0] + best[1] + best[2] == 0;
    double k = (best[0] * cr + best[1] * cg + best[2] * cb) / cc;
    return k >= .75 && k <= 1.05 && std::fabs(best[0] - k * cr) < 12 && std::fabs(best[1] - k * cg) < 12 &&
           std::fabs(best[2] - k * cb) < 12;
  }
  bool isAt(const std::string& c, double x, double y) { return px.is(CX + int(x), CY + int(y), c, 6); }
};

struct View : Canvas {
  std::unique_ptr<qvtest::XyViewRig> rig;

  void SetUp() override {
    Canvas::SetUp();
    rig = std::make_unique<qvtest::XyViewRig>();
    place(rig->in, rig->v);
  }
  void TearDown() override {
    Canvas::TearDown();
    rig.reset();
  }
  // Replaces the patch (and the reference patch with the same) and paints it.
  void use(const xyS& s) {
    rig->cur = s;
    rig->ref = s;
    shot();
  }
};

}  // namespace

// ---- shared values and previews ----

TEST(ViewValues, ModulatedValueRangeAndAmountTexts) {
  xyS s = xyBlank();
  s.Gens.push_back(s.gen("wave", 0, 1, "basic", .8, 0, .5, 0));
  s.Mods.push_back(s.mod("lfo", 0, false, 0, 0, 0, 0));
  s.Routes = {{"m102", "g101.lvl", .5}};
  struct Case {
    double amt, liveV, mod, lo, hi;
  } cases[] = {{.5, .6, 1, .8, 1}, {-.5, .6, .5, .3, .8}, {.5, 0, .8, .8, 1}, {-1, 1, 0, 0, .8}};
  for (auto& c : cases) {
    s.Routes[0].A = c.amt;
    EXPECT_NEAR(xyModVal(s, "g101.lvl", {{"m102", c.liveV}}), c.mod, 1e-12) << c.amt;
    xyRange r = xyModRange(s, "g101.lvl");
    EXPECT_TRUE(r.any);
    EXPECT_NEAR(r.lo, c.lo, 1e-12) << c.amt;
    EXPECT_NEAR(r.hi, c.hi, 1e-12) << c.amt;
  }
  // a modulator without a live value counts 0; a key without routes has no range
  EXPECT_NEAR(xyModVal(s, "g101.lvl", {}), .8, 1e-12);
  xyRange none = xyModRange(s, "g101.det");
  EXPECT_FALSE(none.any);
  EXPECT_EQ(none.lo, 0);
  EXPECT_EQ(none.hi, 0);
  EXPECT_EQ(xyModVal(s, "g999.lvl", {{"m102", 1}}), 0);


  struct Amt {
    double a;
    const char* text;
  } amts[] = {{.5, "+50%"}, {.3, "+30%"}, {-.25, "-25%"}, {0, "0%"}, {.005, "+1%"}, {-.005, "-1%"}, {1, "+100%"}};
  for (auto& a : amts) EXPECT_EQ(xyAmountText(a.a), a.text) << a.a;
}

TEST(ViewPreviews, WaveShapesMorphInThirds) {
  xyGen g;
  std::vector<double> w;
  auto sine = [](double d) { return std::sin(2 * pi * d); };
  auto triangle = [](double d) { return 1 - 4 * std::fabs(std::fmod(d + .25, 1.0) - .5); };
  auto saw = [](double d) { return 2 * std::fmod(d + .5, 1.0) - 1; };
  auto square = [](double d) { return d < .5 ? 1.0 : -1.0; };
  struct Case {
    const char* type;
    double shape, det;
    std::function<double(double)> want;
  } cases[] = {
      {"wave", 0, 0, sine},
      {"wave", 1.0 / 3, 0, triangle},
      {"wave", 2.0 / 3, 0, saw},
      {"wave", 1, 0, square},
      {"wave", 1.0 / 6, 0, [&](double d) { return (sine(d) + triangle(d)) / 2; }},
      {"fm", .5, 4.0 / 7, [](double d) { return std::sin(2 * pi * d + 4 * std::sin(2 * pi * d * 3)); }},
      {"fm", 0, 1, sine},
      {"sub", 0, 0, [&](double d) { return std::tanh(sine(d)) / std::tanh(1.0); }},
      {"sub", 1, 1, [&](double d) { return std::tanh(5 * triangle(d)) / std::tanh(5.0); }},
      // an unknown type previews as the last branch does
      {"odd", .5, .25, [&](double d) { return std::tanh(2 * (.5 * sine(d) + .5 * triangle(d))) / std::tanh(2.0); }},
  };
  for (auto& c : cases) {
    g.Type = c.type;
    xyWave(g, c.shape, c.det, 56, w);
    ASSERT_EQ(w.size(), 56u);
    for (int i = 0; i < 56; i++) EXPECT_NEAR(w[size_t(i)], c.want(i / 56.0), 1e-9) << c.type << " " << c.shape << " " << i;
  }

  // a table reads its display frames, between two frames by the fraction of the position
  g.Type = "table", g.Tab = "growl";
  const auto& fr = xzTable("growl").disp;
  xyWave(g, 10.5 / 63, 0, 56, w);
  for (int i = 0; i < 56; i++) {
    size_t k = size_t(i * 128 / 56);
    EXPECT_NEAR(w[size_t(i)], (fr[10][k] + fr[11][k]) / 2, 1e-6) << i;
  }
  xyWave(g, 1, 0, 56, w);
  EXPECT_NEAR(w[5], fr[63][size_t(5 * 128 / 56)], 1e-6);

  // noise stays in range and changes from call to call; a darker colour moves less per point
  g.Type = "noise";
  base::rndSeed(5);
  std::vector<double> a, b;
  xyWave(g, 1, 0, 56, a);
  xyWave(g, 1, 0, 56, b);
  EXPECT_NE(a, b);
  for (double x : a) EXPECT_LE(std::fabs(x), 1);
  auto rough = [&](double s) {
    double sum = 0;
    for (int k = 0; k < 50; k++) {
      xyWave(g, s, 0, 56, a);
      for (size_t i = 1; i < a.size(); i++) sum += std::fabs(a[i] - a[i - 1]);
    }
    return sum;
  };
  EXPECT_LT(rough(.1), rough(.9));
}

TEST(ViewPreviews, EffectResponseAndShaping) {
  xyFx f;
  auto u1 = [](double a) { return 20 * std::pow(1000.0, a); };  // the cutoff, where u = 1
  struct Resp {
    const char* type;
    int mode;
    double a, b, hz, want;
  } resp[] = {
      {"filter", 0, .5, 0, u1(.5), .5},
      {"filter", 0, .5, 1, u1(.5), 25},
      // band shows the output heard, u / den, which peaks at 1 / k
      {"filter", 1, .5, 1, u1(.5), 25},
      {"filter", 1, .5, 0, u1(.5), .5},
      {"filter", 2, .5, 0, u1(.5), .5},
      {"filter", 0, .3, .2, 1, 1},
      {"filter", 2, .3, .2, 20000, 1},
      {"comb", 0, .5, .5, 440, 1},                  // no feedback passes unchanged
      {"comb", 0, .5, 1, 220, 1 / (1 - .95)},       // a peak on the tuned frequency
      {"comb", 0, .5, 1, 330, 1 / (1 + .95)},       // a dip half way
      {"drive", 0, .5, .5, 1000, 1},
  };
  for (auto& c : resp) {
    f.Type = c.type, f.Mode = c.mode;
    EXPECT_NEAR(xyFxResp(f, c.a, c.b, c.hz), c.want, 1e-3 * c.want) << c.type << " " << c.mode << " " << c.hz;
  }
  // modes past the list preview as high-pass, as they play; band and low differ from it
  f.Type = "filter";
  for (double hz : {50.0, 600.0, 5000.0}) {
    f.Mode = 2;
    double hi = xyFxResp(f, .4, .3, hz);
    for (int m : {3, 7, -1}) {
      f.Mode = m;
      EXPECT_EQ(xyFxResp(f, .4, .3, hz), hi) << m;
    }
    f.Mode = 0;
    EXPECT_NE(xyFxResp(f, .4, .3, hz), hi);
  }
  f.Mode = 1;
  EXPECT_NEAR(xyFxResp(f, .4, .3, 30), 30 / u1(.4), 1e-3);  // u / den, not k / den, far below

  struct Shape {
    const char* type;
    double a, b, u, want;
  } shapes[] = {
      {"crush", 1, 0, .3, .5},  {"crush", 1, 0, .2, 0},    {"crush", 1, 0, -.8, -1},
      {"crush", 1, 0, 1, 1},    {"crush", 1, 0, -.25, -.5}, {"crush", 0, 0, .3, std::round(155 * .3) / 155},
      {"fold", 0, 0, .5, std::sin(pi / 4)}, {"fold", 1, .5, .25, std::sin(.5 * pi * 2.5)},
      {"drive", 0, 0, .5, std::tanh(.5) / std::tanh(1.0)},  {"drive", 1, 0, .2, std::tanh(5.0) / std::tanh(25.0)},
      {"comb", .5, .5, .7, .7}, {"filter", .5, .5, -.4, -.4},
  };
  for (auto& c : shapes) {
    f.Type = c.type;
    EXPECT_NEAR(xyFxShape(f, c.a, c.b, c.u), c.want, 1e-9) << c.type << " " << c.u;
  }
}

// ---- rows and regions ----

TEST_F(View, AnEmptyPatchStillPaintsItsFrame) {
  EXPECT_EQ(v->W, 864);
  EXPECT_EQ(v->H, 444);
  // lane headers at 2, 24 and 46; the modulator header at 72; the amplitude row at 98
  struct Cell {
    const char* key;
    double x, y;
  } cells[] = {{"L0.lvl", 172, 0},  {"L0.pan", 296, 0},  {"L1.lvl", 172, 22}, {"L1.pan", 296, 22},
               {"L2.lvl", 172, 44}, {"L2.pan", 296, 44}, {"amp.a", 172, 96},  {"amp.d", 296, 96},
               {"amp.s", 420, 96},  {"amp.r", 544, 96}};
  for (auto& c : cells) {
    const xyReg* r = cellR(c.key);
    ASSERT_TRUE(r) << c.key;
    EXPECT_EQ(r->r.X, c.x) << c.key;
    EXPECT_EQ(r->r.Y, c.y) << c.key;
    EXPECT_EQ(r->r.W, 116);
    EXPECT_EQ(r->r.H, 19);
    EXPECT_EQ(r->axis, 'x');
    EXPECT_EQ(r->scale, 150);
  }
  for (int k = 0; k < 3; k++) {
    EXPECT_TRUE(btn("+ source", k)) << k;
    EXPECT_TRUE(btn("+ effect", k)) << k;
  }
  double x = 176;
  for (const char* t : {"+ lfo", "+ env", "+ rand", "+ vel", "+ key"}) {
    const xyReg* b = btn(t);
    ASSERT_TRUE(b) << t;
    EXPECT_DOUBLE_EQ(b->r.X, x - 3) << t;
    EXPECT_EQ(b->r.Y, 72);
    x += tw(t) + 16;
  }
  EXPECT_EQ(v->regs.size(), 10u + 6 + 5);
  // the output row's "out" sits right-aligned at 744 under the amplitude row
  EXPECT_TRUE(peakIs(9, 744 - tw("out") - 1, 117, 745, 133));
  EXPECT_TRUE(peakIs(7, 745, 117, 750, 133));
  // the lines: lane headers' in slot 4 at y + 15, the separators in slot 8
  for (double y : {17.0, 39.0, 61.0, 87.0}) EXPECT_GT(slot(4, 0, y, 864, y + 1), 600) << y;
  for (double y : {68.0, 94.0}) EXPECT_EQ(slot(8, 0, y, 864, y + 1), 864) << y;
  // the lanes' level bars (at .8, 86 px) lie on the header's rule, not under it
  for (double y : {17.0, 39.0, 61.0}) {
    EXPECT_EQ(colour(xyLaneColor(int(y - 17) / 22), 176, y, 262, y + 1), 86) << y;
    EXPECT_EQ(slot(8, 262, y, 284, y + 1), 22) << y;
  }
}

TEST_F(View, ButtonRegionsCoverTheirTexts) {
  use(qvtest::everyKind());
  // (x - 3, baseline - 12, width + 6, 16), the baseline 12 under the row top
  struct Case {
    std::string text;
    int n;
    double x, rowTop;
  };
  double lane0 = rowOf("g101.lvl"), tab = rowOf("g102.lvl"), fm = rowOf("g103.lvl");
  double filt = rowOf("f104.a"), lfo = rowOf("m107.a");
  std::vector<Case> cases = {
      {"+ source", 0, 424, 2},
      {"+ effect", 1, 496, rowOf("L1.lvl")},
      {"wave", 0, 12, lane0},
      {"u2", 0, 12 + tw("wave") + 8, lane0},
      {"a", 0, 12 + tw("wave") + 8 + tw("u2") + 8, lane0},
      {"table", 0, 12, tab},
      {"growl", 0, 12 + tw("table") + 8, tab},
      {"u1", 0, 12 + tw("table") + 8 + tw("growl") + 8, tab},
      {"fm", 0, 12, fm},
      {"b", 0, 12 + tw("fm") + 8, fm},  // no unison button on an fm row
      {"> filter", 0, 12, filt},
      {"band", 0, 12 + tw("> filter") + 8, filt},
      {"> drive", 0, 12, rowOf("f105.a")},
      {"lfo", 0, 28, lfo},
      {"square", 0, 28 + tw("lfo") + 8, lfo},
      {"beat", 0, 28 + tw("lfo") + 8 + tw("square") + 8, lfo},
      {"env", 0, 28, rowOf("m108.a")},
      {"x", 0, 744 - tw("x"), lane0},  // right-aligned at W - 120
  };
  for (auto& c : cases) {
    const xyReg* b = btn(c.text, c.n);
    ASSERT_TRUE(b) << c.text;
    EXPECT_NEAR(b->r.X, c.x - 3, 1e-9) << c.text;
    EXPECT_EQ(b->r.Y, c.rowTop) << c.text;
    EXPECT_NEAR(b->r.W, tw(c.text) + 6, 1e-9) << c.text;
    EXPECT_EQ(b->r.H, 16) << c.text;
    EXPECT_EQ(b->lab, c.text + std::to_string((long long)c.x) + "," + std::to_string((long long)(c.rowTop + 12)));
  }
  // the display names only take the hover colour; the socket carries the modulator and its centre
  EXPECT_FALSE(btn("lfo")->click);
  EXPECT_FALSE(btn("rand")->click);
  const xyReg* s = sock("m108");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->r.X, 8);
  EXPECT_EQ(s->r.Y, rowOf("m108.a"));
  EXPECT_EQ(s->r.W, 16);
  EXPECT_EQ(s->r.H, 16);
  EXPECT_EQ(s->cx, 16);
  EXPECT_EQ(s->cy, rowOf("m108.a") + 8);
}

TEST_F(View, RowsFollowThePatchInOrder) {
  use(qvtest::everyKind());
  // lane 0: header, g101, g102, f104, f105; lane 1 header 3 below, g103; lane 2 header, f106; the
  // modulators under the line with each one's route rows; the amplitude row last
  struct Row {
    const char* key;
    double y;
  } rows[] = {{"L0.lvl", 2},    {"g101.lvl", 21}, {"g102.lvl", 40},  {"f104.a", 59},  {"f105.a", 78},
              {"L1.lvl", 100},  {"g103.lvl", 119}, {"L2.lvl", 141},  {"f106.a", 160}, {"m107.a", 205},
              {"m108.a", 262},  {"m109.a", 300},  {"amp.a", 326}};
  for (auto& r : rows) EXPECT_EQ(rowOf(r.key), r.y) << r.key;
  struct Cols {
    const char* key;
    double x;
  } cols[] = {{"g101.lvl", 176}, {"g101.shape", 300}, {"g101.pitch", 424}, {"g101.det", 548},
              {"f104.a", 176},   {"f104.b", 300},     {"m108.a", 176},     {"m108.b", 300},
              {"m108.c", 424},   {"m108.d", 548},     {"m109.b", 300},     {"L2.pan", 300}};
  for (auto& c : cols) EXPECT_EQ(cellR(c.key)->r.X, c.x - 4) << c.key;
  // cells per kind: lfo one, rand two, none for "vel" and "key"
  EXPECT_FALSE(cellR("m107.b"));
  EXPECT_FALSE(cellR("m109.c"));
  // the route rows: m107's two under it, m108's one; amount regions 172, y - 2, 116 by 19
  struct Amt {
    int n;
    double y;
  } amts[] = {{0, 224}, {1, 243}, {2, 281}};
  for (auto& a : amts) {
    const xyReg* r = amount(a.n);
    ASSERT_TRUE(r) << a.n;
    EXPECT_EQ(r->r.X, 172);
    EXPECT_EQ(r->r.Y, a.y - 2);
    EXPECT_EQ(r->r.W, 116);
    EXPECT_EQ(r->r.H, 19);
    EXPECT_EQ(r->cursor, "ew-resize");
    EXPECT_TRUE(r->t.empty());
  }
  EXPECT_FALSE(amount(3));

  // routes whose target is gone, or names no lane, effect or generator, draw no row
  xyS s = qvtest::everyKind();
  s.Routes.push_back({"m109", "g999.lvl", .5});
  s.Routes.push_back({"m109", "f999.a", .5});
  s.Routes.push_back({"m109", "L7.lvl", .5});
  s.Routes.push_back({"m109", "amp.a", .5});
  s.Routes.push_back({"m999", "g101.lvl", .5});  // no modulator: under nobody
  use(s);
  EXPECT_FALSE(amount(3));
  EXPECT_EQ(rowOf("amp.a"), 326);

  // a generator in lane c moves under lane a after its lane button is clicked
  s = xyBlank();
  s.Gens.push_back(s.gen("sub", 2, 1, "basic", .5, 0, .5, 0));
  use(s);
  EXPECT_EQ(rowOf("g101.lvl"), 65);
  clickOn(btn("c"));
  EXPECT_EQ(rig->cur.Gens[0].Lane, 0);
  shot();
  EXPECT_EQ(rowOf("g101.lvl"), 21);
  EXPECT_EQ(rowOf("L1.lvl"), 43);
}

// ---- pixels of every element kind ----

TEST_F(View, CellsShowValueRangeAndLiveMark) {
  xyS s = xyBlank();
  s.Gens.push_back(s.gen("wave", 0, 1, "basic", .5, 0, .5, .2));
  s.Gens[0].Det = 1;
  s.Mods.push_back(s.mod("vel", 0, true, .5, .5, .5, .5));
  s.Routes = {{"m102", "g101.pitch", .8}};  // pitch .5 reaches 1
  s.Gens[0].Pitch = .3;
  use(s);
  const std::string& lane = xyLaneColor(0);
  double y = rowOf("g101.lvl");
  // the bars: value .5 is 54 px, 0 still 1 px, .3 is 32 px, 1 the full 108; the rest of the
  // track in slot 8, all on the row's 16th pixel line
  struct Bar {
    double x, width;
  } bars[] = {{176, 54}, {300, 1}, {424, 32}, {548, 108}};
  for (auto& b : bars) {
    EXPECT_EQ(colour(lane, b.x, y + 15, b.x + b.width, y + 16), b.width) << b.x;
    EXPECT_EQ(slot(8, b.x + b.width, y + 15, b.x + 108, y + 16), 108 - b.width) << b.x;
    EXPECT_EQ(colour(lane, b.x - 4, y + 15, b.x, y + 16), 0) << b.x;
  }
  // the range line: low .3, high 1, from x + 32 to the cell's end (76 wide), 2 px under the bar
  EXPECT_EQ(slot(3, 424 + 32, y + 17, 424 + 108, y + 18), 76);
  EXPECT_EQ(slot(3, 420, y + 17, 424 + 32, y + 18), 0);
  EXPECT_EQ(slot(3, 176, y + 17, 300, y + 18), 0);  // no routes, no range
  // no voice: no live mark even with routes
  EXPECT_EQ(slot(3, 424, y + 14, 532, y + 15), 0);
  // a voice with velocity .5: the mark at x + floor(107 * .7 + .5), 1 wide and 5 high
  rig->vis.n = 1, rig->vis.nm = 1, rig->vis.src[0] = .5;
  shot();
  double mx = 424 + std::floor(107 * .7 + .5);
  EXPECT_EQ(slot(3, mx, y + 14, mx + 1, y + 19), 5);
  EXPECT_EQ(slot(3, 424, y + 14, mx, y + 15), 0);
  EXPECT_EQ(slot(3, mx + 1, y + 14, 532, y + 15), 0);
  // a negative route: low .3 from .8 (x + 32, 54 wide)
  rig->vis = {};
  rig->cur.Gens[0].Pitch = .8;
  rig->cur.Routes[0].A = -.5;
  shot();
  EXPECT_EQ(slot(3, 424 + 32, y + 17, 424 + 86, y + 18), 54);
  EXPECT_EQ(slot(3, 424 + 86, y + 17, 540, y + 18), 0);
}

TEST_F(View, PreviewsSitInTheRightColumn) {
  xyS s = xyBlank();
  s.Gens.push_back(s.gen("wave", 0, 1, "basic", .5, 0, .5, 0));     // sine
  s.Gens.push_back(s.gen("wave", 1, 1, "basic", .5, 1, .5, 0));     // square
  s.Lanes[0].Fx.push_back(s.fx("filter", 0, .5, 0));                // low-pass at 632 Hz
  s.Lanes[1].Fx.push_back(s.fx("drive", 0, 1, .5));                 // a transfer curve
  s.Mods.push_back(s.mod("vel", 0, true, .5, .5, .5, .5));
  s.Amp = {1, 1, .5, 1};
  use(s);
  const double L = 864 - 112;
  const std::string &a = xyLaneColor(0), &b = xyLaneColor(1);
  // nothing between the last cell and the remove buttons, nor between those and the column
  for (const char* k : {"g101.lvl", "g102.lvl", "f103.a", "f104.a"}) {
    double y = rowOf(k);
    EXPECT_EQ(colour(a, 660, y, 730, y + 19) + colour(b, 660, y, 730, y + 19), 0) << k;
    EXPECT_EQ(colour(a, 746, y, L, y + 19) + colour(b, 746, y, L, y + 19), 0) << k;
  }
  // the sine: top at a quarter of the column, middle at half, bottom at three quarters
  double y = rowOf("g101.lvl");
  EXPECT_GT(tint(a, L + 26, y + 7, L + 31, y + 10), 0);
  EXPECT_GT(tint(a, L + 54, y + 14, L + 58, y + 16), 0);
  EXPECT_GT(tint(a, L + 82, y + 20, L + 87, y + 23), 0);
  EXPECT_EQ(tint(a, L + 26, y + 19, L + 31, y + 23), 0);
  // the square: high over the first half, low over the second
  y = rowOf("g102.lvl");
  EXPECT_GT(tint(b, L + 10, y + 7, L + 40, y + 9), 20);
  EXPECT_GT(tint(b, L + 70, y + 21, L + 100, y + 23), 20);
  EXPECT_EQ(tint(b, L + 70, y + 7, L + 100, y + 9), 0);
  // the low-pass: 0 dB (2/3 of the way up) on the left, clipped to the bottom on the right
  y = rowOf("f103.a");
  double zero = y + 15 - 7 * (2 * 24.0 / 36 - 1);
  EXPECT_GT(tint(a, L + 2, zero - 1, L + 30, zero + 2), 10);
  EXPECT_GT(tint(a, L + 90, y + 21, L + 112, y + 23), 10);
  // the transfer curve takes the middle of the column only (the row above reaches 3 px into it)
  y = rowOf("f104.a");
  EXPECT_EQ(tint(b, L, y + 4, L + 32, y + 19), 0);
  EXPECT_EQ(tint(b, L + 80, y + 4, L + 112, y + 19), 0);
  EXPECT_GT(tint(b, L + 34, y + 4, L + 78, y + 19), 20);
  // the envelope: full width at A, D, R 1, its corners at 30.24, 60.48, 81.76 and 112
  y = rowOf("amp.a");
  EXPECT_GT(tint(ui::pal[6], L + 28, y + 7, L + 32, y + 10), 0);   // the attack's peak
  EXPECT_GT(tint(ui::pal[6], L + 62, y + 14, L + 80, y + 16), 5);  // the sustain at .5
  EXPECT_GT(tint(ui::pal[6], L + 108, y + 20, L + 112, y + 23), 0);
  EXPECT_EQ(tint(ui::pal[6], L + 62, y + 7, L + 80, y + 10), 0);
  // the velocity modulator without a voice reads as 0: its trace lies on the bottom line
  for (int i = 0; i < 112; i++) rig->in->draw();
  shot();
  const xyReg* vel = sock("m105");
  ASSERT_TRUE(vel);
  y = vel->r.Y;
  EXPECT_GT(tint(ui::pal[3], L + 2, y + 21, L + 110, y + 23), 100);
  EXPECT_EQ(tint(ui::pal[3], L + 2, y + 7, L + 110, y + 20), 0);
}

TEST_F(View, TracesAdvanceOncePerFrameFromTheVisualRecord) {
  xyS s = xyBlank();
  s.Mods.push_back(s.mod("env", 0, true, 0, .5, .2, .5));
  s.Mods.push_back(s.mod("key", 0, true, .5, .5, .5, .5));
  use(s);
  rig->vis.nm = 2, rig->vis.n = 1;
  rig->vis.src = {1, .25, 0, 0, 0, 0};
  shot();
  auto& env = v->traces["m101"];
  EXPECT_EQ(env[111], 1);
  EXPECT_EQ(env[110], -1);  // the earlier frame: no voice, env read as 0
  EXPECT_EQ(v->traces["m102"][111], -.5);
  for (int i = 0; i < 111; i++) shot();
  double y = sock("m101")->r.Y;
  const double L = 752;
  EXPECT_GT(tint(ui::pal[3], L + 2, y + 7, L + 110, y + 9), 100);  // the top line
  EXPECT_EQ(tint(ui::pal[3], L + 2, y + 12, L + 110, y + 23), 0);
  // the last voice ends (no more values): envelopes and keys drop to the bottom line
  rig->vis = {};
  for (int i = 0; i < 112; i++) rig->in->draw();
  shot();
  EXPECT_GT(tint(ui::pal[3], L + 2, y + 21, L + 110, y + 23), 100);
  EXPECT_EQ(tint(ui::pal[3], L + 2, y + 7, L + 110, y + 9), 0);
  // a removed modulator keeps its trace, no longer advanced
  float last = v->traces["m101"][111];
  rig->cur.Mods.erase(rig->cur.Mods.begin());
  rig->vis.nm = 1;
  shot();
  EXPECT_EQ(v->traces["m101"][111], last);
  EXPECT_EQ(v->traces.count("m101"), 1u);
}

TEST_F(View, ThePanelSimulatesLfosAndRandomSources) {
  xyS s = xyBlank();
  s.Mods.push_back(s.mod("lfo", 2, false, .5, 0, 0, 0));  // 1 Hz saw
  s.Mods.push_back(s.mod("rand", 0, false, 0, 0, 0, 0));  // 0.25 Hz, 1 ms smoothing
  s.Mods.push_back(s.mod("vel", 0, true, .5, .5, .5, .5));
  use(s);
  base::rndSeed(11);
  // 40 ms frames: the phase moves .04 a frame; a long gap counts as 50 ms
  for (int i = 0; i < 5; i++) {
    ui::fixedNow += 40;
    rig->in->draw();
  }
  EXPECT_NEAR(v->lfoAcc["m101"], .2, 1e-9);
  EXPECT_NEAR(v->live["m101"], xzLfoV(2, .2, .5), 1e-9);
  ui::fixedNow += 5000;
  rig->in->draw();
  EXPECT_NEAR(v->lfoAcc["m101"], .25, 1e-9);
  EXPECT_EQ(v->live.count("m103"), 0u);  // velocity has no value without a voice
  // the random source keeps its start value .5 until 4 s have passed, then jumps to a new target
  EXPECT_EQ(v->live["m102"], .5);
  for (int i = 0; i < 75; i++) {
    ui::fixedNow += 50;
    rig->in->draw();
  }
  EXPECT_EQ(v->live["m102"], .5);  // 3.8 s
  for (int i = 0; i < 5; i++) {
    ui::fixedNow += 50;
    rig->in->draw();
  }
  EXPECT_NE(v->live["m102"], .5);
  EXPECT_EQ(v->live["m102"], v->rnd["m102"].t);
  // a synced LFO follows the tempo: "1/4" at 120 is 2 Hz
  rig->cur.Mods[0].Sync = true, rig->cur.Mods[0].A = .4;
  double a0 = v->lfoAcc["m101"];
  ui::fixedNow += 50;
  rig->in->draw();
  EXPECT_NEAR(std::fmod(v->lfoAcc["m101"] - a0 + 1, 1.0), .1, 1e-9);
  // a visual record for another count of modulators is not taken
  rig->vis.nm = 2, rig->vis.n = 1, rig->vis.src = {.9, .9, .9, 0, 0, 0};
  ui::fixedNow += 50;
  rig->in->draw();
  EXPECT_NE(v->live["m101"], .9);
  rig->vis.nm = 3;
  rig->in->draw();
  EXPECT_EQ(v->live["m101"], .9);
  EXPECT_EQ(v->live["m103"], .9);
}

TEST_F(View, EveryFrameSettlesEvenBeforeLayout) {
  int before = rig->settles;
  shot();
  EXPECT_EQ(rig->settles, before + 1);
  // an edit made while the canvas has no width yet is still compiled and sent
  rig->sh->cv->R.W = 0;
  rig->in->draw();
  EXPECT_EQ(rig->settles, before + 2);
}

TEST_F(View, RouteRowsShowAmountsAsBars) {
  use(qvtest::everyKind());
  // m107 -> g101.shape +.5: bar from 230 to 257; m108 -> L2.pan -.25: 13.5 px left of 230
  double y = amount(0)->r.Y + 2;
  EXPECT_EQ(slot(3, 230, y + 15, 257, y + 16), 27);
  EXPECT_EQ(slot(3, 257, y + 15, 290, y + 16) + slot(3, 170, y + 15, 230, y + 16), 0);
  EXPECT_EQ(slot(8, 257, y + 15, 284, y + 16), 27);
  EXPECT_EQ(slot(8, 176, y + 15, 230, y + 16), 54);
  y = amount(2)->r.Y + 2;
  EXPECT_EQ(slot(3, 217, y + 15, 229, y + 16), 12);
  EXPECT_FALSE(isAt(ui::pal[8], 216, y + 15));  // half covered
  EXPECT_TRUE(isAt(ui::pal[8], 215, y + 15));
  EXPECT_EQ(slot(3, 230, y + 15, 290, y + 16) + tint(ui::pal[3], 170, y + 15, 216, y + 16), 0);
  // a zero amount still shows a 1 px bar at the centre
  rig->cur.Routes[0].A = 0;
  shot();
  y = amount(0)->r.Y + 2;
  EXPECT_EQ(slot(3, 176, y + 15, 284, y + 16), 1);
  EXPECT_EQ(slot(3, 230, y + 15, 231, y + 16), 1);
  // the row's texts: the target in slot 5 from 28, "amount" in slot 9 at 176, the percentage in
  // slot 3 ending at 284
  EXPECT_TRUE(peakIs(5, 28, y, 170, y + 14));
  EXPECT_TRUE(peakIs(9, 176, y, 176 + tw("amount"), y + 14));
  EXPECT_GT(tint(ui::pal[3], 284 - tw("0%"), y, 284, y + 14), 3);
  EXPECT_EQ(tint(ui::pal[3], 285, y, 300, y + 14), 0);
}

TEST_F(View, HoverColoursTheButtonUnderThePointer) {
  const xyReg* b = btn("+ source", 1);
  ASSERT_TRUE(b);
  ui::Rect r = b->r;
  auto inR = [&](int s) { return peakIs(s, r.X, r.Y, r.X + r.W, r.Y + r.H); };
  EXPECT_TRUE(inR(9));
  at(r.X + 5, r.Y + 8);
  EXPECT_EQ(rig->sh->stage->Cursor, "pointer");
  shot();
  EXPECT_TRUE(inR(6));
  // only the button under the pointer: the same text in the next lane stays as it was
  ui::Rect o = btn("+ source", 2)->r;
  EXPECT_TRUE(peakIs(9, o.X, o.Y, o.X + o.W, o.Y + o.H));
  // the colour stays until the pointer moves again, also across frames
  shot();
  EXPECT_TRUE(inR(6));
  at(600, 30);
  shot();
  EXPECT_TRUE(inR(9));
}

TEST_F(View, SocketsAndTheRouteBeingDragged) {
  use(qvtest::everyKind());
  const xyReg* s = sock("m109");
  double sy = s->cy;
  auto centre = [&] { return slot(3, 12, sy - 4, 20, sy + 4); };
  int idle = centre();
  EXPECT_GT(slot(7, 12, sy - 4, 20, sy + 4), 0);  // the socket's fill
  ui::pt p = mid(s);
  at(p.x, p.y);
  down();
  ASSERT_TRUE(v->route);
  EXPECT_EQ(v->route->m, "m109");
  // over a modulatable cell: its outline, and every modulatable label in slot 3
  ui::Rect c = cellR("g103.pitch")->r;
  at(c.X + 30, c.Y + 8);
  EXPECT_EQ(v->route->over, "g103.pitch");
  shot();
  EXPECT_GT(centre(), idle + 6);  // the dot grows from radius 2 to 3
  EXPECT_GT(tint(ui::pal[3], c.X + 10, c.Y - 1, c.X + 100, c.Y + 1), 60);  // the outline's top edge
  double ay = rowOf("amp.a"), gy = rowOf("g103.lvl");
  EXPECT_GT(tint(ui::pal[3], 176, gy, 176 + tw("level"), gy + 13), 5);
  EXPECT_TRUE(peakIs(9, 176, ay, 176 + tw("a"), ay + 13));  // amp.a takes no route
  // the line from the socket to the pointer ends in a dot of radius 3
  EXPECT_GT(tint(ui::pal[3], c.X + 27, c.Y + 5, c.X + 34, c.Y + 12), 8);
  // over an unmodulatable cell: no target, no outline
  ui::Rect ac = cellR("amp.a")->r;
  at(ac.X + 30, ac.Y + 8);
  EXPECT_EQ(v->route->over, "");
  shot();
  EXPECT_EQ(tint(ui::pal[3], c.X + 10, c.Y - 1, c.X + 100, c.Y + 1), 0);
  up();
  EXPECT_FALSE(v->route);
  shot();
  EXPECT_LE(std::abs(centre() - idle), 1);
}

TEST_F(View, TheOutputRowNeedsRoomBelowTheAmplitudeRow) {
  for (int i = 0; i < 2048; i++) rig->scope[size_t(i)] = float(.8 * std::sin(2 * pi * (i + 20) / 512.0));
  shot();
  double y = rowOf("amp.a") + 19;
  const double L = 752;
  EXPECT_GT(tint(ui::pal[5], L, y + 3, L + 112, y + 18), 60);
  // every 8th sample from the rising zero crossing: a cycle in 64 points, its crest at 16
  EXPECT_GT(tint(ui::pal[5], L + 14, y + 3, L + 19, y + 6), 0);
  EXPECT_GT(tint(ui::pal[5], L + 46, y + 14, L + 51, y + 17), 0);
  EXPECT_EQ(tint(ui::pal[5], L + 14, y + 12, L + 19, y + 18), 0);
  EXPECT_EQ(tint(ui::pal[5], L + 46, y + 3, L + 51, y + 9), 0);
  // a silent output is a flat line at y + 10; with the canvas ending at y + 12 neither it nor
  // "out" is painted, one pixel more and both are
  std::fill(rig->scope.begin(), rig->scope.end(), 0.f);
  for (double h : {y + 12, y + 13}) {
    rig->sh->cv->R.H = h;
    shot();
    bool room = h > y + 12;
    EXPECT_EQ(tint(ui::pal[5], L, y + 9, L + 112, y + 11) > 100, room) << h;
    EXPECT_EQ(tint(ui::pal[9], 744 - tw("out"), y, 744, y + 12) > 0, room) << h;
  }
}

TEST_F(View, NumbersOutsideTheirRangeStayInsideTheirCells) {
  // a record nobody repaired: values far outside 0..1, lanes, modes, shapes and unison out of
  // their lists, an unknown table
  xyS s = qvtest::everyKind();
  s.Gens[0].Lvl = 1e300, s.Gens[0].Shape = -1e300, s.Gens[0].Det = 5, s.Gens[0].Uni = 0;
  s.Gens[1].Tab = "nowhere", s.Gens[1].Shape = 7;
  s.Gens[2].Lane = 7;  // in no lane: drawn nowhere
  s.Lanes[0].Fx[0].A = -1e300, s.Lanes[0].Fx[0].Mode = 9, s.Lanes[0].Fx[1].A = 1e300;
  s.Lanes[2].Pan = -4;
  s.Mods[0].Shape = 12, s.Mods[0].A = 1e300, s.Mods[2].B = -3;
  s.Routes[0].A = 1e300, s.Routes[2].A = -1e300;
  s.Amp = {1e300, -1e300, 9, -9};
  use(s);
  for (int i = 0; i < 3; i++) {
    ui::fixedNow += 40;
    shot();
  }
  EXPECT_FALSE(cellR("g103.lvl"));
  // the full bar at 1e300 ends at the cell's end; the track of -4 still shows its 1 px
  double y = rowOf("g101.lvl");
  EXPECT_EQ(colour(xyLaneColor(0), 176, y + 15, 284, y + 16), 108);
  EXPECT_EQ(colour(xyLaneColor(0), 284, y + 15, 300, y + 16), 0);
  y = rowOf("L2.pan");
  EXPECT_EQ(colour(xyLaneColor(2), 300, y + 15, 301, y + 16), 1);
  EXPECT_EQ(slot(8, 301, y + 15, 408, y + 16), 107);
  // the route bars stay on their 108 px track
  for (int n : {0, 2}) {
    double ry = amount(n)->r.Y + 2;
    EXPECT_EQ(tint(ui::pal[3], 160, ry + 15, 176, ry + 16) + tint(ui::pal[3], 285, ry + 15, 300, ry + 16), 0) << n;
  }
  for (auto& [id, r] : v->rnd) EXPECT_TRUE(std::isfinite(r.v)) << id;
  for (auto& [id, a] : v->lfoAcc) EXPECT_TRUE(a >= 0 && a < 1) << id;
}

// ---- editing ----

namespace {

// One gesture on the patch of every kind (changed first by `setup`), and the patch it must leave:
// `want` edits a copy of the patch before the gesture (it may read what the gesture made, for the
// random table of a new source). backs: snapshots taken; marked: whether the patch was marked.
struct Edit {
  const char* name;
  std::function<void(xyS&)> setup;
  std::function<void()> act;
  std::function<void(xyS& want, const xyS& got)> want;
  int backs;
  bool marked;
  int taken = -1;  // for wheels: whether the event was taken from the runtime
};

}  // namespace

TEST_F(View, EditingByInjectedEvents) {
  auto none = [](xyS&) {};
  auto same = [](xyS&, const xyS&) {};
  bool taken = false;
  // A text button on the row of a cell, or on a route row (by its amount region).
  auto onRow = [&](const std::string& text, double top) -> const xyReg* {
    std::string tail = "," + std::to_string((long long)(top + 12));
    for (auto& r : v->regs)
      if (r.lab.compare(0, text.size(), text) == 0 && r.lab.size() > tail.size() &&
          r.lab.compare(r.lab.size() - tail.size(), tail.size(), tail) == 0 &&
          std::regex_match(r.lab.substr(text.size()), std::regex("^-?[0-9]+,-?[0-9]+$")))
        return &r;
    return nullptr;
  };
  auto click = [&](const std::string& text, int n = 0) { return [&, text, n] { clickOn(btn(text, n)); }; };
  auto clickRow = [&](const std::string& text, const std::string& key) {
    return [&, text, key] { clickOn(onRow(text, rowOf(key))); };
  };
  auto cellMid = [&](const std::string& key) { return mid(cellR(key)); };
  auto drop = [&](const std::string& m, const std::string& key) { return [&, m, key] { dropOn(m, cellMid(key)); }; };
  auto cellDrag = [&](const std::string& key, double dx) { return [&, key, dx] { dragBy(cellMid(key), dx); }; };
  auto amtDrag = [&](int n, double dx) { return [&, n, dx] { dragBy(mid(amount(n)), dx); }; };
  auto wheelOn = [&](const std::string& key, double dy) { return [&, key, dy] { taken = wheelAt(cellMid(key), dy); }; };
  auto moreGens = [](xyS& s) {
    while (s.Gens.size() < 6) s.Gens.push_back(s.gen("sub", 2, 1, "basic", .5, 0, .5, 0));
  };
  auto moreMods = [](xyS& s) {
    while (s.Mods.size() < 6) s.Mods.push_back(s.mod("vel", 0, true, .5, .5, .5, .5));
  };
  const auto& names = xzTableNames();

  std::vector<Edit> cases = {
      {"+ source adds a wave to its lane", none, click("+ source", 1),
       [&](xyS& w, const xyS& got) {
         ASSERT_EQ(got.Gens.size(), 4u);
         std::string tab = got.Gens.back().Tab;
         EXPECT_NE(std::find(names.begin(), names.end(), tab), names.end()) << tab;
         w.Gens.push_back(xyGen{"g110", "wave", 1, .6, .66, .5, .2, 1, tab});
         w.UID = 110;
       },
       1, true},
      {"+ source with six sources does nothing", moreGens, click("+ source", 0), same, 0, false},
      {"+ effect adds a filter to its lane", none, click("+ effect", 2),
       [](xyS& w, const xyS&) {
         w.Lanes[2].Fx.push_back(xyFx{"f110", "filter", .6, .3, 0});
         w.UID = 110;
       },
       1, true},
      {"+ effect with four effects in the lane does nothing",
       [](xyS& s) {
         s.Lanes[0].Fx.push_back(s.fx("crush", 0, .5, .5));
         s.Lanes[0].Fx.push_back(s.fx("fold", 0, .5, .5));
       },
       click("+ effect", 0), same, 0, false},
      {"+ env", none, click("+ env"),
       [](xyS& w, const xyS&) {
         w.Mods.push_back(xyMod{"m110", "env", 0, .5, .2, .5, 0, true});
         w.UID = 110;
       },
       1, true},
      {"+ lfo", none, click("+ lfo"),
       [](xyS& w, const xyS&) {
         w.Mods.push_back(xyMod{"m110", "lfo", .6, .5, .5, .5, 0, true});
         w.UID = 110;
       },
       1, true},
      {"+ key", none, click("+ key"),
       [](xyS& w, const xyS&) {
         w.Mods.push_back(xyMod{"m110", "key", .5, .5, .5, .5, 0, true});
         w.UID = 110;
       },
       1, true},
      {"+ rand with six modulators does nothing", moreMods, click("+ rand"), same, 0, false},
      {"a route dropped on a level", none, drop("m109", "g103.lvl"),
       [](xyS& w, const xyS&) { w.Routes.push_back({"m109", "g103.lvl", .5}); }, 1, true},
      {"a route dropped on a lane's pan", none, drop("m108", "L1.pan"),
       [](xyS& w, const xyS&) { w.Routes.push_back({"m108", "L1.pan", .5}); }, 1, true},
      {"a route that exists is not added twice", none, drop("m107", "f104.a"), same, 0, false},
      {"a drop on amp.a is refused", none, drop("m109", "amp.a"), same, 0, false},
      {"a drop on a modulator's own number is refused", none, drop("m109", "m109.b"), same, 0, false},
      {"a drop on another modulator's number is refused", none, drop("m109", "m108.a"), same, 0, false},
      {"a drop on empty space adds nothing", none, [&] { dropOn("m109", {600, 420}); }, same, 0, false},
      {"a 2 px drag pushes a snapshot and changes nothing", none, cellDrag("g101.lvl", 2), same, 1, false},
      {"a 2 px drag to the left as well", none, cellDrag("g101.lvl", -2), same, 1, false},
      {"150 px sweep the range: from .2 to 1", none, cellDrag("g101.det", 150),
       [](xyS& w, const xyS&) { w.Gens[0].Det = 1; }, 1, true},
      {"30 px to the left of .5", none, cellDrag("g101.lvl", -30),
       [](xyS& w, const xyS&) { w.Gens[0].Lvl = .5 - 30.0 / 150; }, 1, true},
      {"a drag on a lane cell", none, cellDrag("L2.pan", 15),
       [](xyS& w, const xyS&) { w.Lanes[2].Pan = .5 + 15.0 / 150; }, 1, true},
      {"a drag on an amplitude cell stops at 0", none, cellDrag("amp.a", -400),
       [](xyS& w, const xyS&) { w.Amp.A = 0; }, 1, true},
      {"an amount 30 px left of .5 is .3", none, amtDrag(0, -30),
       [](xyS& w, const xyS&) { w.Routes[0].A = .3; }, 1, true},
      {"an amount follows 1 px, in hundredths", none, amtDrag(0, 1),
       [](xyS& w, const xyS&) { w.Routes[0].A = .51; }, 1, true},
      {"an amount stops at -1", none, amtDrag(2, -400), [](xyS& w, const xyS&) { w.Routes[2].A = -1; }, 1, true},
      {"an amount stops at 1", none, amtDrag(1, 400), [](xyS& w, const xyS&) { w.Routes[1].A = 1; }, 1, true},
      {"a wheel notch down lowers by .02", none, wheelOn("g101.lvl", 100),
       [](xyS& w, const xyS&) { w.Gens[0].Lvl = .5 - .02; }, 0, true, 1},
      {"a wheel notch up raises by .02", none, wheelOn("f106.b", -100),
       [](xyS& w, const xyS&) { w.Lanes[2].Fx[0].B = .9 + .02; }, 0, true, 1},
      {"the wheel stops at the top", [](xyS& s) { s.Lanes[2].Fx[0].B = .99; }, wheelOn("f106.b", -100),
       [](xyS& w, const xyS&) { w.Lanes[2].Fx[0].B = 1; }, 0, true, 1},
      {"a wheel of no notch over a cell is taken and changes nothing", none, wheelOn("g101.lvl", 30), same, 0,
       false, 1},
      {"a wheel over empty space is not taken", none, [&] { taken = wheelAt({600, 420}, 100); }, same, 0, false, 0},
      {"a wheel over a button is not taken", none, [&] { taken = wheelAt(mid(btn("+ lfo")), 100); }, same, 0,
       false, 0},
      {"a wheel over a route amount is not taken", none, [&] { taken = wheelAt(mid(amount(0)), 100); }, same, 0,
       false, 0},
      {"a double click on a route amount only presses it", none, [&] { dblAt(mid(amount(0))); }, same, 2, false},
      {"a double click returns to the reference patch",
       none,
       [&] {
         rig->ref.Gens[0].Lvl = .9;
         dblAt(cellMid("g101.lvl"));
       },
       [](xyS& w, const xyS&) { w.Gens[0].Lvl = .9; }, 3, true},
      {"a double click on an element the reference lacks gives .5",
       [](xyS& s) { s.Lanes[1].Fx.push_back(s.fx("drive", 0, .8, .1)); },
       [&] {
         rig->ref = qvtest::everyKind();
         dblAt(cellMid("f110.b"));
       },
       [](xyS& w, const xyS&) { w.Lanes[1].Fx[0].B = .5; }, 3, true},
      {"a double click on the envelope", none,
       [&] {
         rig->ref.Amp.S = .25;
         dblAt(cellMid("amp.s"));
       },
       [](xyS& w, const xyS&) { w.Amp.S = .25; }, 3, true},
      {"removing g1 keeps g12's routes",
       [](xyS& s) {
         s.Gens[0].ID = "g1", s.Gens[1].ID = "g12";
         s.Routes = {{"m107", "g1.lvl", .5}, {"m107", "g12.lvl", .5}, {"m108", "g1.shape", .2}};
       },
       clickRow("x", "g1.lvl"),
       [](xyS& w, const xyS&) {
         w.Gens.erase(w.Gens.begin());
         w.Routes = {{"m107", "g12.lvl", .5}};
       },
       1, true},
      {"removing an effect takes its routes", none, clickRow("x", "f104.a"),
       [](xyS& w, const xyS&) {
         w.Lanes[0].Fx.erase(w.Lanes[0].Fx.begin());
         w.Routes.erase(w.Routes.begin() + 1);
       },
       1, true},
      {"removing a modulator takes its routes", none, [&] { clickOn(onRow("x", sock("m107")->r.Y)); },
       [](xyS& w, const xyS&) {
         w.Mods.erase(w.Mods.begin());
         w.Routes = {{"m108", "L2.pan", -.25}};
       },
       1, true},
      {"a route row's x removes that route", none, [&] { clickOn(onRow("x", amount(1)->r.Y + 2)); },
       [](xyS& w, const xyS&) { w.Routes.erase(w.Routes.begin() + 1); }, 1, true},
      {"a generator's type cycles", none, clickRow("wave", "g101.lvl"),
       [](xyS& w, const xyS&) { w.Gens[0].Type = "table"; }, 1, true},
      {"an unknown type counts as the first", [](xyS& s) { s.Gens[0].Type = "odd"; }, clickRow("odd", "g101.lvl"),
       [](xyS& w, const xyS&) { w.Gens[0].Type = "table"; }, 1, true},
      {"the last type wraps", [](xyS& s) { s.Gens[2].Type = "sub"; }, clickRow("sub", "g103.lvl"),
       [](xyS& w, const xyS&) { w.Gens[2].Type = "wave"; }, 1, true},
      {"a table cycles", none, clickRow("growl", "g102.lvl"), [](xyS& w, const xyS&) { w.Gens[1].Tab = "vowel"; }, 1,
       true},
      {"the last table wraps", [](xyS& s) { s.Gens[1].Tab = "reso"; }, clickRow("reso", "g102.lvl"),
       [](xyS& w, const xyS&) { w.Gens[1].Tab = "basic"; }, 1, true},
      {"unison cycles", none, clickRow("u2", "g101.lvl"), [](xyS& w, const xyS&) { w.Gens[0].Uni = 3; }, 1, true},
      {"unison 4 becomes 1", [](xyS& s) { s.Gens[0].Uni = 4; }, clickRow("u4", "g101.lvl"),
       [](xyS& w, const xyS&) { w.Gens[0].Uni = 1; }, 1, true},
      {"the lane button moves a source on", none, clickRow("b", "g103.lvl"),
       [](xyS& w, const xyS&) { w.Gens[2].Lane = 2; }, 1, true},
      {"an effect's type cycles", none, clickRow("> drive", "f105.a"),
       [](xyS& w, const xyS&) { w.Lanes[0].Fx[1].Type = "fold"; }, 1, true},
      {"the comb wraps to the filter", none, clickRow("> comb", "f106.a"),
       [](xyS& w, const xyS&) { w.Lanes[2].Fx[0].Type = "filter"; }, 1, true},
      {"a filter's mode cycles", none, clickRow("band", "f104.a"),
       [](xyS& w, const xyS&) { w.Lanes[0].Fx[0].Mode = 2; }, 1, true},
      {"high wraps to low", [](xyS& s) { s.Lanes[0].Fx[0].Mode = 2; }, clickRow("high", "f104.a"),
       [](xyS& w, const xyS&) { w.Lanes[0].Fx[0].Mode = 0; }, 1, true},
      {"an lfo's shape cycles", none, clickRow("square", "m107.a"),
       [](xyS& w, const xyS&) { w.Mods[0].Shape = 5; }, 1, true},
      {"the last shape wraps", [](xyS& s) { s.Mods[0].Shape = 5; }, clickRow("s&h", "m107.a"),
       [](xyS& w, const xyS&) { w.Mods[0].Shape = 0; }, 1, true},
      {"sync toggles", none, clickRow("beat", "m107.a"), [](xyS& w, const xyS&) { w.Mods[0].Sync = false; }, 1,
       true},
      {"a display name has no action", none, clickRow("env", "m108.a"), same, 0, false},
      {"a socket released over nothing adds nothing", none, [&] { clickOn(sock("m108")); }, same, 0, false},
      {"the secondary button does nothing",
       none,
       [&] {
         auto p = mid(btn("+ env"));
         at(p.x, p.y);
         down(2);
         up(2);
         p = cellMid("g101.lvl");
         at(p.x, p.y);
         down(2);
         at(p.x + 60, p.y);
         up(2);
       },
       same, 0, false},
      {"a press on nothing does nothing", none, [&] { dragBy({600, 420}, 50); }, same, 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    xyS s = qvtest::everyKind();
    c.setup(s);
    use(s);
    rig->back.clear();
    rig->marks = 0;
    taken = false;
    base::rndSeed(3);
    c.act();
    xyS w = s;
    c.want(w, rig->cur);
    EXPECT_EQ(xyWrite(rig->cur), xyWrite(w));
    EXPECT_EQ(int(rig->back.size()), c.backs);
    if (!rig->back.empty()) {
      EXPECT_EQ(xyWrite(rig->back[0]), xyWrite(s));  // taken before the change
    }
    EXPECT_EQ(rig->marks > 0, c.marked);
    if (c.taken >= 0) {
      EXPECT_EQ(taken, c.taken == 1);
    }
    EXPECT_FALSE(v->route);
    EXPECT_FALSE(v->drag);
    at(600, 420);  // leave no hover behind
    ui::fixedNow += 1000;  // nor a click that the next case's would join into a double click
  }
}

TEST_F(View, ADroppedRouteShowsItsRowAndAmount) {
  use(qvtest::everyKind());
  dropOn("m109", mid(cellR("g103.lvl")));
  ASSERT_EQ(rig->cur.Routes.size(), 4u);
  shot();
  // the new row under m109, at +50%; its amount drags 30 px left to +30%
  const xyReg* a = amount(3);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->r.Y + 2, sock("m109")->r.Y + 19);
  EXPECT_EQ(xyAmountText(rig->cur.Routes[3].A), "+50%");
  dragBy(mid(a), -30);
  EXPECT_EQ(xyAmountText(rig->cur.Routes[3].A), "+30%");
  // and from -.25: the text and the bar 13.5 px left of 230
  rig->cur.Routes[3].A = -.25;
  shot();
  EXPECT_EQ(xyAmountText(rig->cur.Routes[3].A), "-25%");
  double y = amount(3)->r.Y + 2;
  EXPECT_EQ(slot(3, 217, y + 15, 229, y + 16), 12);
  EXPECT_TRUE(isAt(ui::pal[8], 215, y + 15));
  // a row whose route was replaced under it removes nothing, but still counts as an edit
  const xyReg* x = btn("x", 12);
  ASSERT_TRUE(x);
  auto fn = x->click;
  rig->cur.Routes.clear();
  rig->back.clear();
  fn();
  EXPECT_TRUE(rig->cur.Routes.empty());
  EXPECT_EQ(rig->back.size(), 1u);
}

TEST_F(View, TheLastRegionWinsAndCursorsFollowTheKind) {
  use(qvtest::everyKind());
  // three regions over one spot, painted in this order: the last one takes the press
  std::vector<std::string> got;
  auto reg = [&](const char* n) {
    xyReg r;
    r.r = {600, 400, 40, 20};
    r.click = [&got, n] { got.push_back(n); };
    return r;
  };
  v->regs.push_back(reg("first"));
  v->regs.push_back(reg("second"));
  xyReg third = reg("third");
  third.r = {610, 405, 10, 5};
  v->regs.push_back(third);
  at(615, 407);
  down();
  up();
  at(605, 402);
  down();
  up();
  EXPECT_EQ(got, (std::vector<std::string>{"third", "second"}));
  // a cell painted over a button: the cell's drag wins over the button's click
  xyReg cell;
  cell.r = {600, 400, 40, 20};
  cell.t = "g101.lvl";
  cell.scale = 150;
  v->regs.push_back(cell);
  at(605, 402);
  down();
  EXPECT_TRUE(v->drag);
  up();
  EXPECT_EQ(got.size(), 2u);

  shot();
  struct Case {
    ui::pt p;
    const char* cursor;
  } cases[] = {
      {mid(sock("m107")), "grab"},
      {mid(cellR("g101.det")), "ew-resize"},
      {mid(amount(0)), "ew-resize"},
      {mid(btn("+ source")), "pointer"},
      {mid(btn("rand")), "pointer"},  // a display name, without an action
      {{600, 420}, "default"},
  };
  for (auto& c : cases) {
    at(c.p.x, c.p.y);
    EXPECT_EQ(rig->sh->stage->Cursor, c.cursor) << c.p.x << ", " << c.p.y;
  }
  // during a drag the cursor and the hover stay as they were
  auto p = mid(cellR("g101.det"));
  at(p.x, p.y);
  down();
  at(600, 420);
  EXPECT_EQ(rig->sh->stage->Cursor, "ew-resize");
  ASSERT_TRUE(v->hov);
  EXPECT_EQ(v->hov->t, "g101.det");
  up();
}

// ---- on the device ----

namespace {

struct DeviceView : Canvas {
  std::unique_ptr<qvtest::XyRig> rig;
  std::shared_ptr<xy3Dev> d;

  void SetUp() override {
    Canvas::SetUp();
    rig = std::make_unique<qvtest::XyRig>(1, false);
    d = rig->d;
    ASSERT_TRUE(xyViewOf(*d));
    place(rig->in, xyViewOf(*d));
  }
  void TearDown() override {
    Canvas::TearDown();
    d.reset();
    rig.reset();
  }
};

}  // namespace

TEST_F(DeviceView, TheViewShowsAndEditsTheDevicesPatch) {
  // the stage 16 px in and 112 px shorter than the body, the canvas 1 px inside it, the key row
  // under it
  ui::Rect st = rig->d->sh->stage->R, cv = rig->d->sh->cv->R, body = rig->d->sh->d->body->R;
  EXPECT_TRUE(st.X == 16 && st.Y == 16 && st.W == 866 && st.H == body.H - 112);
  EXPECT_TRUE(cv.X == 1 && cv.Y == 1 && cv.W == 864 && cv.H == st.H - 2);
  EXPECT_EQ(rig->d->sh->keys->R.Y, body.H - 80);

  // a new instance plays "razor": its rows, each source and effect under its lane
  EXPECT_EQ(rowOf("g101.lvl"), 21);
  EXPECT_EQ(rowOf("g102.lvl"), 40);
  EXPECT_EQ(rowOf("f104.a"), 59);
  EXPECT_EQ(rowOf("f105.a"), 78);
  EXPECT_EQ(rowOf("g103.lvl"), rowOf("L1.lvl") + 19);
  EXPECT_EQ(rowOf("f106.a"), rowOf("g103.lvl") + 19);
  ASSERT_TRUE(sock("m107"));
  ASSERT_TRUE(sock("m108"));

  // an edit by the pointer takes the device's snapshot and mark; the next frame sends it
  d->back.clear();
  rig->sent.clear();
  clickOn(btn("+ source", 2));
  ASSERT_EQ(d->cur.Gens.size(), 4u);
  EXPECT_EQ(d->cur.Gens[3].Lane, 2);
  EXPECT_EQ(d->back.size(), 1u);
  EXPECT_EQ(d->back[0].Gens.size(), 3u);
  EXPECT_TRUE(d->changed);
  shot();
  EXPECT_FALSE(d->changed);
  ASSERT_FALSE(rig->sent.empty());
  EXPECT_EQ(rig->sent.back().t, msgT::sound);
  EXPECT_TRUE(cellR(d->cur.Gens[3].ID + ".lvl"));
  // a cell drag and a route drop reach the device's record; back undoes the last gesture
  double lvl = d->cur.Lanes[1].Lvl;
  dragBy(mid(cellR("L1.lvl")), 30);
  EXPECT_NEAR(d->cur.Lanes[1].Lvl, std::min(1.0, lvl + .2), 1e-12);
  shot();
  size_t routes = d->cur.Routes.size();
  dropOn("m108", mid(cellR("g103.det")));
  ASSERT_EQ(d->cur.Routes.size(), routes + 1);
  EXPECT_EQ(d->cur.Routes.back().M, "m108");
  EXPECT_EQ(d->cur.Routes.back().T, "g103.det");
  d->goBack();
  EXPECT_EQ(d->cur.Routes.size(), routes);
  EXPECT_NEAR(d->cur.Lanes[1].Lvl, std::min(1.0, lvl + .2), 1e-12);
  // a double click returns to the sound the device last selected
  d->cur.Gens[0].Lvl = .1;
  shot();
  dblAt(mid(cellR("g101.lvl")));
  EXPECT_EQ(d->cur.Gens[0].Lvl, d->ref.Gens[0].Lvl);
}

TEST_F(DeviceView, LiveValuesAndTheOutputComeFromTheProcessor) {
  // a note: the processor's mail reaches the device's visual record, the view takes the
  // modulator values from it and hands them back to the device's modulated values
  rig->in->noteOn(48, 1);
  rig->render(.3);
  rig->ac->Drain();
  ASSERT_GT(d->vis.n, 0);
  ASSERT_EQ(d->vis.nm, 2);
  shot();
  EXPECT_EQ(v->live["m107"], d->vis.src[0]);
  EXPECT_EQ(v->live["m108"], d->vis.src[1]);
  EXPECT_EQ(d->live, v->live);
  EXPECT_EQ(v->traces["m107"][111], float(2 * d->vis.src[0] - 1));
  // the output row reads the device's analyser
  double peak = 0;
  for (float s : v->out) peak = std::max(peak, double(std::fabs(s)));
  EXPECT_GT(peak, .01);
  double y = rowOf("amp.a") + 19;
  EXPECT_GT(tint(ui::pal[5], 752, y + 3, 864, y + 18), 100);
  // the live mark of a routed cell sits at its modulated value
  const xyRoute& r = d->cur.Routes[0];
  const xyReg* c = cellR(r.T);
  ASSERT_TRUE(c);
  double mx = c->r.X + 4 + std::floor(107 * d->modValue(r.T) + .5), cy = c->r.Y + 2;
  EXPECT_EQ(slot(3, mx, cy + 14, mx + 1, cy + 15), 1);
  EXPECT_EQ(slot(3, mx, cy + 18, mx + 1, cy + 19), 1);
}

namespace {

// The device with seconds of output to render: each frame renders 16 ms of it beside the paint, as
// the running program does, and hands the processor's mail to the device.
struct DeviceSound : Canvas {
  std::unique_ptr<qvtest::XyRig> rig;
  std::shared_ptr<xy3Dev> d;

  void SetUp() override {
    Canvas::SetUp();
    ui::fixedNow = 1000;
    rig = std::make_unique<qvtest::XyRig>(5, false);
    d = rig->d;
    place(rig->in, xyViewOf(*d));
  }
  void TearDown() override {
    Canvas::TearDown();
    d.reset();
    rig.reset();
    ui::fixedNow = -1;
  }
  Pixels& frames(int n, bool render = true) {
    for (int i = 0; i < n; i++) {
      ui::fixedNow += 16;
      if (render) {
        rig->render(.016);
        rig->ac->Drain();
      }
      shot();
    }
    return px;
  }
};

}  // namespace

// Only the LFOs and random sources run on the panel's own clock: a sound without them ("glass", an
// envelope its only modulator) draws the same frame again over silence, so a silent synth lets the
// page rest: before any note, and once a note and its echo and reverb have died away (the output
// row flat again while the tail is still far below a pixel, not only once it reaches zero). While
// it sounds the envelope's trace and the output row move.
TEST_F(DeviceSound, WithoutLfoOrRandomSourceSilenceDrawsTheSameFrame) {
  d->loadPreset(1);
  ASSERT_EQ(d->cur.Mods.size(), 1u);
  ASSERT_EQ(d->cur.Mods[0].Type, "env");
  frames(120, false);
  Pixels a = frames(1, false);
  EXPECT_TRUE(frames(62, false).px == a.px) << "before any note";
  rig->in->noteOn(60, 1);
  Pixels b = frames(10);
  EXPECT_FALSE(frames(6).px == b.px) << "while the note sounds";
  rig->in->noteOff(60);
  frames(150);
  EXPECT_EQ(d->vis.n, 0) << "the note has ended";
  Pixels c = frames(1);
  EXPECT_TRUE(frames(62).px == c.px) << "once the note has died away";
}

// ---- what a frame paints afresh ----

// Over silence the patch stands and only the modulators' traces and the output line move: every
// other stretch of rows is sent as it was kept, its regions registered again in their order.
// (The view once painted every row again on every frame.)
TEST_F(View, OverSilenceOnlyTheTracesArePaintedAfresh) {
  use(qvtest::everyKind());
  for (int i = 0; i < 3; i++) shot();
  const ui::keepCounts was = ui::keepStats;
  constexpr int frames = 20;
  for (int i = 0; i < frames; i++) {
    ui::fixedNow += 1000.0 / 60;
    shot();
  }
  // The lanes, the modulators' header, the amplitude row, and each modulator's head and routes
  // (the frame's own widgets keep parts of their own besides).
  const int64_t standing = 3 + 2 * int64_t(rig->cur.Mods.size());
  EXPECT_GE(ui::keepStats.sent - was.sent, frames * standing);
  EXPECT_EQ(ui::keepStats.painted - was.painted, 0);
}

// What kept rows show and register is what painting them afresh shows and registers, whatever
// changes between frames: the hovered button, a route dragged over a cell, an edited value, an
// added or removed modulator, an LFO's shape, voices sounding with their live values and ending.
TEST_F(View, KeptRowsShowWhatAFreshPaintShows) {
  struct On {
    ~On() { ui::keepOn = true; }
  } on;
  use(qvtest::everyKind());
  auto regsOf = [&] {
    std::vector<std::string> r;
    for (const xyReg& g : v->regs)
      r.push_back(g.t + "|" + g.lab + "|" + g.src + "|" + std::to_string(g.r.X) + "," + std::to_string(g.r.Y) + "," +
                  std::to_string(g.r.W) + "," + std::to_string(g.r.H));
    return r;
  };
  // A frame painted with the rows kept from the frame before, then the same moment afresh; a
  // paint with the rows on keeps them again for the next frame.
  auto step = [&](const std::string& what) {
    ui::fixedNow += 1000.0 / 60;
    const Pixels kept = shot();
    const auto keptRegs = regsOf();
    ui::keepOn = false;
    const Pixels fresh = paint(900, 600);
    ui::keepOn = true;
    EXPECT_EQ(keptRegs, regsOf()) << what;
    paint(900, 600);
    int off = 0;
    for (size_t i = 0; i < kept.px.size(); i++) off += std::abs(int(kept.px[i]) - int(fresh.px[i])) > 2;
    EXPECT_EQ(off, 0) << what;
  };
  step("at rest");
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a hovered button", [&] { const ui::Rect r = btn("+ source", 1)->r; at(r.X + 5, r.Y + 8); }},
      {"the pointer away", [&] { at(600, 30); }},
      {"a route dragged over a cell",
       [&] {
         ui::pt p = mid(sock("m109"));
         at(p.x, p.y);
         down();
         const ui::Rect c = cellR("g103.pitch")->r;
         at(c.X + 30, c.Y + 8);
       }},
      {"the route dropped", [&] { up(); }},
      {"an edited value", [&] { v->setVal("g101.lvl", .2); }},
      {"an LFO's shape", [&] { v->cycleShape("m107"); }},
      {"an added modulator", [&] { v->addMod("rand"); }},
      {"a removed modulator", [&] { v->remove("m108"); }},
      {"voices sounding", [&] { rig->vis.nm = int(rig->cur.Mods.size()), rig->vis.n = 1, rig->vis.src = {.9, .2, .4, .6, 0, 0}; }},
      {"their values moving", [&] { rig->vis.src = {.1, .7, .3, .5, 0, 0}; }},
      {"the last voice ending", [&] { rig->vis = {}; }},
  };
  for (const auto& [what, change] : changes) {
    change();
    step(what);
    step(std::string(what) + ", a frame later");
  }
}
