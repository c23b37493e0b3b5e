// Pet drawing, painted headless at the stage's size: eggs and their cracks, legs where the genes
// put them, babies drawn smaller than adults, spots that never move, and wild genes that draw
// nothing outside the image's numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/visual/pet.h"
#include "ui/paint.h"

using namespace visual;

namespace {

struct Drawing : PaintFixture {
  xm3RoomP room = std::make_shared<xm3Room>();
  void SetUp() override {
    PaintFixture::SetUp();
    xm3Reset();
    xm3W = 864, xm3H = 224;
  }
  void TearDown() override {
    xm3Reset();
    PaintFixture::TearDown();
  }
  static xm3Gene plain() {
    xm3Gene g;
    g.Hue = 200, g.Sat = 0.7, g.BW = 100, g.BH = 70, g.Sq = 2.5, g.Taper = 0, g.Eye = 10, g.Gap = 0.4, g.Leg = 24;
    g.Mouth = 0.4, g.Eyes = 2, g.Top = 0, g.Legs = 0, g.Arms = 0, g.Tail = 0, g.Pat = 0, g.PSeed = 77;
    return g;
  }
  xm3PetP pet(const xm3Gene& g, int64_t stage, double x = 400) {
    auto p = xm3NewPet(g, "t", room, stage, {});
    p->x = x, p->dir = 1, p->blink = -1, p->look = 0;
    return p;
  }
  Pixels draw(const xm3Pet& p, double now = 0) {
    img = std::make_unique<plat::Image>(864, 224);
    c->begin(*img);
    xm3DrawPet(*c, p, *room, now);
    c->flush();
    Pixels px;
    px.w = 864, px.h = 224;
    px.px.resize(size_t(864) * 224 * 4);
    img->readPixels(px.px.data());
    return px;
  }
  static int inkAt(const Pixels& px, double x, double y, int r = 1) {
    int n = 0;
    for (int j = int(std::lround(y)) - r; j <= int(std::lround(y)) + r; j++)
      for (int i = int(std::lround(x)) - r; i <= int(std::lround(x)) + r; i++) n += px.at(i, j)[3] > 100;
    return n;
  }
  struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  };
  static Box bbox(const Pixels& px) {
    Box b;
    for (int y = 0; y < px.h; y++)
      for (int x = 0; x < px.w; x++)
        if (px.at(x, y)[3] > 40) b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
    return b;
  }
};

TEST_F(Drawing, EggCracks) {
  const double gy = xm3Ground();
  auto e = pet(plain(), 0);
  struct C {
    double hatch;
    bool first, last;
  };
  const C cases[] = {{0.4, false, false}, {0.6, true, false}, {0.9, true, true}};
  auto bare = draw(*e);
  for (const auto& c : cases) {
    e->hatch = c.hatch;
    auto px = draw(*e);
    // Where the crack's first stroke and its fifth point's stroke run, lighter than the shell.
    auto lit = [&](double x, double y) {
      auto a = px.at(int(std::lround(400 + x)), int(std::lround(gy + y)));
      auto b = bare.at(int(std::lround(400 + x)), int(std::lround(gy + y)));
      return a[0] + a[1] + a[2] > b[0] + b[1] + b[2] + 60;
    };
    EXPECT_EQ(lit(-10, -27) || lit(-10, -28), c.first) << c.hatch;
    EXPECT_EQ(lit(9, -28) || lit(9, -29), c.last) << c.hatch;
  }
}

TEST_F(Drawing, LegsStandWhereTheGenesSay) {
  const double gy = xm3Ground();
  struct C {
    int64_t legs;
    std::vector<double> at, not_at;
  };
  const C cases[] = {{2, {-0.192, 0.192}, {-0.32, 0.32, 0}}, {4, {-0.32, -0.107, 0.107, 0.32}, {-0.22, 0.22, 0}}};
  for (const auto& c : cases) {
    xm3Gene g = plain();
    g.Legs = c.legs;
    auto p = pet(g, 2);
    auto px = draw(*p);
    for (double f : c.at) EXPECT_GT(inkAt(px, 400 + f * g.BW, gy - 9, 0), 0) << c.legs << " legs at " << f;
    for (double f : c.not_at) EXPECT_EQ(inkAt(px, 400 + f * g.BW, gy - 9, 0), 0) << c.legs << " legs, none at " << f;
  }
}

TEST_F(Drawing, ABabyIsSmallerEveryWay) {
  xm3Gene g = plain();
  g.Legs = 2, g.Arms = 1, g.Tail = 2, g.Top = 2, g.Pat = 1;
  auto adult = pet(g, 2), baby = pet(g, 1);
  baby->grow = 0.2;
  auto A = bbox(draw(*adult)), B = bbox(draw(*baby));
  ASSERT_GE(A.x1, 0);
  ASSERT_GE(B.x1, 0);
  EXPECT_LT(B.x1 - B.x0, A.x1 - A.x0);
  EXPECT_LT(B.y1 - B.y0, A.y1 - A.y0);
  EXPECT_GE(B.y0, A.y0) << "the baby's top stays below the adult's";
}

TEST_F(Drawing, SpotsStayAndFightersShake) {
  xm3Gene g = plain();
  g.Pat = 1;
  auto p = pet(g, 2);
  auto a = draw(*p, 1.0), b = draw(*p, 2.5);
  EXPECT_EQ(a.px, b.px) << "an idle pet's spots are the same on every frame";
  auto q = pet(g, 2, 600);
  p->fight = q;
  auto f1 = draw(*p, 0.01), f2 = draw(*p, 0.04);
  EXPECT_NE(f1.px, f2.px) << "a fighter shakes";
  auto s1 = bbox(f1), s2 = bbox(f2);
  EXPECT_LE(std::abs(s1.x0 - s2.x0), 4);
}

// Genes from a damaged or hand-edited file, made sane: every number finite and inside its range,
// and the pet they make draws as a pet of bounded size where it stands (awake, asleep, with a
// look that is not a number), not a fill over the whole stage or nothing at all.
TEST_F(Drawing, WildGenesDrawSafely) {
  struct Case {
    const char* what;
    void (*wild)(xm3Gene&);
  } cases[] = {
      {"huge and negative sizes", [](xm3Gene& g) { g.BW = 1e300, g.BH = -1e300, g.Leg = 1e300; }},
      {"not numbers", [](xm3Gene& g) { g.BW = NAN, g.Eye = NAN, g.Gap = INFINITY, g.Sq = -INFINITY, g.Hue = NAN; }},
      {"zero squareness, huge counts", [](xm3Gene& g) { g.Sq = 0, g.Eyes = 1000000, g.Legs = 1000000, g.Arms = -5; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    xm3Gene g = plain();
    c.wild(g);
    const xm3Gene s = xm3SaneGene(g);
    for (double v : {s.Hue, s.Sat, s.BW, s.BH, s.Sq, s.Taper, s.Eye, s.Gap, s.Leg, s.Mouth}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(s.BW, 1);
    EXPECT_LE(s.BW, 400);
    EXPECT_GE(s.BH, 1);
    EXPECT_LE(s.BH, 400);
    EXPECT_LE(s.Leg, 200);
    EXPECT_LE(s.Eyes, 16);
    EXPECT_LE(s.Legs, 16);
    EXPECT_GE(s.Arms, 0);
    auto p = pet(s, 2);
    p->look = NAN;
    for (bool asleep : {false, true}) {
      p->sleep = asleep;
      Box b = bbox(draw(*p, 3));
      ASSERT_GE(b.x1, 0) << (asleep ? "asleep: " : "awake: ") << "the pet is drawn";
      EXPECT_LE(b.x0, 400) << "around where it stands";
      EXPECT_GE(b.x1, 400);
      EXPECT_LT((b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1), 864 * 224 * 3 / 4) << "not a fill over the stage";
    }
  }
}

}  // namespace

namespace {

TEST_F(Drawing, ThreeAngryEyesSlantTwoAndOne) {
  xm3Gene g = plain();
  g.Eyes = 3, g.Eye = 14, g.BW = 140, g.BH = 90;
  auto p = pet(g, 2);
  auto q = pet(g, 2, 700);
  p->fight = q;
  auto px = draw(*p, 0);  // at time 0 the shake is 0
  const double gy = xm3Ground(), h = g.BH, E = g.Eye, cy = -h / 2, ey0 = -0.12 * h;
  const ui::rgba wc = ui::parseColor(ui::cWhite());
  // Any pixel of the 3 x 3 around the point in the foreground colour (a 2-unit line off the grid).
  auto white = [&](double x, double y) {
    for (int j = -1; j <= 1; j++)
      for (int i = -1; i <= 1; i++) {
        auto c = px.at(int(std::lround(x)) + i, int(std::lround(y)) + j);
        if (std::abs(c[0] - wc.r * 255) < 40 && std::abs(c[1] - wc.g * 255) < 40 && std::abs(c[2] - wc.b * 255) < 40)
          return true;
      }
    return false;
  };
  for (int i = 0; i < 3; i++) {
    const double ex = 1.4 * g.Gap * g.BW * (i / 2.0 - 0.5), ey = i == 1 ? ey0 - 0.6 * E : ey0;
    const double s = i < 1.5 ? 1 : -1;  // the first two slant one way, the third the other
    const double X = 400 + ex, Y = gy + cy + ey;
    EXPECT_TRUE(white(X - 0.55 * E, Y - 0.39 * E * s)) << "eye " << i << " on its slash";
    EXPECT_TRUE(white(X + 0.55 * E, Y + 0.39 * E * s)) << "eye " << i << " on its slash";
    EXPECT_FALSE(white(X - 0.55 * E, Y + 0.39 * E * s)) << "eye " << i << " off the other slant";
    EXPECT_FALSE(white(X + 0.55 * E, Y - 0.39 * E * s)) << "eye " << i << " off the other slant";
  }
}

}  // namespace

namespace {

TEST_F(Drawing, ASleepingPetFoldsShutsAndSnores) {
  xm3Gene g = plain();
  g.Legs = 2;
  auto p = pet(g, 2);
  auto awake = draw(*p, 0);
  p->sleep = true;
  auto asleep = draw(*p, 0);
  const double gy = xm3Ground();
  // The body's top over the middle columns sinks: the legs fold under it.
  auto topOf = [](const Pixels& px, int x0, int x1) {
    for (int y = 0; y < px.h; y++)
      for (int x = x0; x < x1; x++)
        if (px.at(x, y)[3] > 40) return y;
    return px.h;
  };
  EXPECT_GT(topOf(asleep, 390, 410), topOf(awake, 390, 410) + 10);
  // The open eyes' whites go; the eye centre is dark when shut.
  const ui::rgba wc = ui::parseColor(ui::cWhite());
  auto white = [&](const Pixels& px, double x, double y) {
    for (int j = -1; j <= 1; j++)
      for (int i = -1; i <= 1; i++) {
        auto c = px.at(int(std::lround(x)) + i, int(std::lround(y)) + j);
        if (std::abs(c[0] - wc.r * 255) < 40 && std::abs(c[1] - wc.g * 255) < 40 && std::abs(c[2] - wc.b * 255) < 40)
          return true;
      }
    return false;
  };
  const double ex = g.Gap * g.BW * -0.5, h = g.BH;
  // A point on the white, beside the pupil.
  const double side = -0.5 * g.Eye;
  EXPECT_TRUE(white(awake, 400 + ex + side, gy - g.Leg - h / 2 - 0.12 * h));
  const double hs = h * 0.94;
  EXPECT_FALSE(white(asleep, 400 + ex + side, gy - 0.4 * g.Leg - hs / 2 - 0.12 * hs));
  // The "z" beside the head, in the line colour, only while asleep.
  const int zx = int(400 + 0.4 * g.BW), zy = int(gy - (g.Leg + g.BH));
  EXPECT_GT(asleep.count(zx - 4, zy - 20, zx + 16, zy + 16, ui::cLine(), 30),
            awake.count(zx - 4, zy - 20, zx + 16, zy + 16, ui::cLine(), 30) + 5);
}

}  // namespace
