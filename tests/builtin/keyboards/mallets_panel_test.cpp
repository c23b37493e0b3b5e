// The mallets' island stage, painted headless on a pinned clock: how regions rank, the island,
// the stars, every model's thirteen bar zones, the hit feedback (bars, keys, hops) and the pointer
// on the scene (the model picker, bar sweeps, drags, the hill, the beach and the chickens).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>

#include "base/random.h"
#include "builtin/keyboards/panel_window.h"
#include "builtin/screen_frames.h"
#include "kept_check.h"
#include "keys_rig.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace keyboards;

namespace {

TEST(MalletRegions, RankThenTheLaterWins) {
  auto reg = [](double x, double y, double w, double h) { return xiReg{x, y, w, h}; };
  std::vector<xiReg> r;
  r.push_back(reg(0, 0, 100, 100));  // 0: the sea
  r.back().key = "mal";
  r.push_back(reg(0, 0, 50, 50));  // 1: the beach
  r.back().sand = true;
  r.push_back(reg(0, 0, 30, 30));  // 2: a chicken on it
  r.back().chick = 1;
  r.push_back(reg(40, 0, 30, 30));  // 3: wind over the beach's right part
  r.back().key = "wind";
  r.push_back(reg(45, 0, 30, 30));  // 4: the sun over the wind
  r.back().key = "sun";
  r.push_back(reg(60, 60, 30, 30));  // 5: a bar over the sea
  r.back().bar = 1;
  r.push_back(reg(70, 70, 30, 30));  // 6: a later bar over it
  r.back().bar = 2;
  r.push_back(reg(0, 60, 20, 20));  // 7: the hill
  r.back().hill = true;
  r.push_back(reg(10, 60, 20, 20));  // 8: a later beach over the hill: same rank, the later wins
  r.back().sand = true;
  struct {
    double x, y;
    int want;
  } cases[] = {{10, 10, 2}, {35, 35, 1}, {42, 5, 3}, {50, 5, 4}, {65, 65, 5}, {75, 75, 6},
               {95, 5, 0},  {5, 65, 7},  {15, 65, 8}, {100, 10, -1}, {99.99, 50, 0}};
  for (auto& c : cases) EXPECT_EQ(xiRegionAt(r, c.x, c.y), c.want) << c.x << " " << c.y;
  EXPECT_EQ(xiRank(r[5]), 5);
  EXPECT_EQ(xiRank(r[2]), 4);
  EXPECT_EQ(xiRank(r[4]), 3);
  EXPECT_EQ(xiRank(r[3]), 2);
  EXPECT_EQ(xiRank(r[1]), 1);
  EXPECT_EQ(xiRank(r[0]), 0);
}

struct Island : PaintFixture {
  std::unique_ptr<qvtest::KeysRig> rig;
  xiDevP d;
  void make() {
    qvtest::panelWindow(900, 640);
    rig = std::make_unique<qvtest::KeysRig>(xi6Create, 2);
    d = xiOf(*rig->in);
    ASSERT_TRUE(d);
    rig->in->el->R = {0, 0, 900, 601};
    ui::ui.body->Add(rig->in->el);
    d->dev->body->R.H = 560;
    rig->in->layout();
  }
  void TearDown() override {
    if (rig && rig->in->el->Parent) rig->in->el->Parent->Remove(rig->in->el.get());
    d.reset();
    rig.reset();
    PaintFixture::TearDown();
  }
  Pixels shot() { return paint(900, 640); }
  int find(const std::function<bool(const xiReg&)>& f) const {
    for (size_t i = 0; i < d->regs.size(); i++)
      if (f(d->regs[i])) return int(i);
    return -1;
  }
  std::array<double, 2> centre(int i) const {
    const xiReg& r = d->regs[size_t(i)];
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
  size_t queued() const { return d->proc->q.size() + d->proc->vs.size(); }
};

TEST_F(Island, IslandFollowsRingAndStarsFollowTheSun) {
  make();
  for (double ring : {0.0, 1.0}) {
    d->st.Ring = ring;
    shot();
    EXPECT_NEAR(d->ix1 - d->ix0, (d->W - 260) * (0.35 + 0.65 * ring), 1e-9);
    const int l = find([](const xiReg& r) { return r.key == "ring" && r.sign < 0; });
    ASSERT_GE(l, 0);
    EXPECT_NEAR(d->regs[size_t(l)].x, d->ix0 - 42, 1e-9);
  }
  // 46 stars at Sun 0, none at Sun 1: the star points change between the two paintings
  auto starPixels = [&](double sun) {
    d->st.Sun = sun;
    auto px = shot();
    std::vector<std::array<int, 4>> v;
    for (int i = 0; i < 46; i++) {
      const double x = std::fmod(197.0 * i, d->W), y = 12 + std::fmod(89.0 * i, d->horizon - 70);
      v.push_back(px.at(int(std::floor(d->cv->ax + x * d->cv->ak)), int(std::floor(d->cv->ay + y * d->cv->ak))));
    }
    return v;
  };
  auto night = starPixels(0), day = starPixels(1);
  int changed = 0;
  for (size_t i = 0; i < 46; i++) changed += night[i] != day[i];
  EXPECT_GE(changed, 34);  // a few lie under the clouds, painted over them
}

TEST_F(Island, TheRailInstrumentsResonatorsFansAndTheGlockRows) {
  make();
  auto model = [&](const std::string& name) {
    const auto& ms = xiModels();
    for (size_t i = 0; i < ms.size(); i++)
      if (ms[i].name == name) return int64_t(i);
    ADD_FAILURE() << name;
    return int64_t(0);
  };
  auto px = shot();
  const double IX = d->W / 2 - 200, IY = d->shore + 16, B = IY + 72, Mp = 400.0 / 13;
  auto ground = [&](const Pixels& p) { return p.at(int(d->cv->ax + (IX - 5) * d->cv->ak), int(d->cv->ay + (B - 4) * d->cv->ak)); };
  // Marimba and vibes hang a resonator under every bar down to the rail's foot; the xylophone none.
  for (auto& [name, tubes] : std::vector<std::pair<std::string, bool>>{{"marimba", true}, {"vibes", true}, {"xylophone", false}}) {
    d->st.Inst = model(name);
    d->zones = {};
    px = shot();
    const auto bg = ground(px);
    for (size_t k = 0; k < 13; k++) {
      const xiZone& z = d->zones[k];
      const double y = (z.y + z.h + B) / 2;
      EXPECT_EQ(qvtest::tinted(px, *d->cv, z.x + z.w / 2, y, ui::pal[9], bg) > 0, tubes) << name << " bar " << k;
    }
  }
  // Zone 1: on the glock an accidental of the upper row, on the marimba the rail's second bar.
  d->st.Inst = model("glock");
  shot();
  EXPECT_NEAR(d->zones[1].y, IY + 2, 1e-9);
  EXPECT_LT(d->zones[1].h, d->zones[0].h);
  d->st.Inst = model("marimba");
  shot();
  EXPECT_NEAR(d->zones[1].x, IX + 3 + Mp, 1e-9);
  EXPECT_NEAR(d->zones[1].y + d->zones[1].h / 2, d->zones[0].y + d->zones[0].h / 2, 1e-9) << "on the same rail";
  // The vibes' fans turn with the tremolo: 0.6 turns a second at Wind 0, 7.1 at Wind 1. Wide
  // when the cosine is at its ends, edge-on a quarter turn later.
  d->st.Inst = model("vibes");
  for (double wind : {0.0, 1.0}) {
    d->st.Wind = wind;
    const double rate = 0.6 + 6.5 * wind, t1 = std::ceil(2 * rate * 2) / (2 * rate), t0 = t1 + 0.25 / rate;
    for (auto [t, wide] : {std::pair{t1, true}, std::pair{t0, false}}) {
      ui::fixedNow = 1000 * t;
      px = shot();
      const auto bg = ground(px);
      for (int k : {0, 3, 6, 9, 12}) {
        const double xf = IX + k * Mp + Mp / 2;
        EXPECT_EQ(qvtest::tinted(px, *d->cv, xf + 3, B - 4, ui::pal[1], bg) > 0, wide) << wind << " " << t << " " << k;
      }
    }
  }
}

TEST_F(Island, EveryModelHasThirteenZonesInItsPlate) {
  make();
  for (int64_t m = 0; m < 12; m++) {
    d->st.Inst = m;
    d->zones = {};
    shot();
    const double IX = d->W / 2 - 200, IY = d->shore + 16;
    int bars = 0;
    for (auto& r : d->regs) bars += r.bar > 0;
    EXPECT_EQ(bars, 13) << m;
    for (size_t k = 0; k < 13; k++) {
      const xiZone& z = d->zones[k];
      EXPECT_GT(z.w, 0) << m << " " << k;
      EXPECT_GT(z.h, 0) << m << " " << k;
      EXPECT_GE(z.x, IX - 1) << m << " " << k;
      EXPECT_LE(z.x + z.w, IX + 401) << m << " " << k;
      EXPECT_GE(z.y, IY - 18) << m << " " << k;
      EXPECT_LE(z.y + z.h, IY + 80) << m << " " << k;
    }
  }
}

TEST_F(Island, HitsLightBarsKeysAndMakeTheChickensHop) {
  make();
  d->st.Chicks = 6;
  d->dirty = true;
  d->settle();
  shot();
  const int base = d->model().base;
  d->showHit(base + 13, 1);
  EXPECT_TRUE(d->isLit(0));
  for (bool k : d->keys->dn) EXPECT_FALSE(k) << "a note past the octave shows no key";
  d->showHit(base + 4, 1);
  EXPECT_TRUE(d->keys->dn[4]);
  const double T = ui::now(), e = xiEchoTime(0), fb = xiFeedback(d->st);
  for (size_t i = 0; i < 6; i++) {
    ASSERT_EQ(d->chicks[i].hops.size(), 2u);
    EXPECT_NEAR(d->chicks[i].hops[1][0], T + 1000 * e * double(i), 1e-9);
    EXPECT_NEAR(d->chicks[i].hops[1][1], std::pow(fb, double(i)), 1e-12);
  }
  for (int i = 0; i < 60; i++) d->showHit(base + i % 13, 1);
  EXPECT_EQ(d->ripples.size(), xiRippleMax);
  for (auto& k : d->chicks) EXPECT_EQ(k.hops.size(), 8u);
  rig->wait(200);
  for (bool k : d->keys->dn) EXPECT_FALSE(k);
}

TEST_F(Island, CloudsStreaksSeaAndPalmsMoveWithTheirControls) {
  make();
  d->st.Trees = 1, d->st.Spread = 0, d->st.Sun = 1, d->st.Mal = 0;
  d->dirty = true;
  d->settle();
  auto at = [&](int i) { return d->regs[size_t(i)]; };
  auto winds = [&] {
    std::vector<xiReg> v;
    for (auto& r : d->regs)
      if (r.key == "wind") v.push_back(r);
    return v;
  };
  // Clouds: three, drifting right at (6 + 70 wind)(1 + 0.3 k) px a second, wrapping past the
  // stage, and standing without wind; their regions go with them.
  for (double wind : {0.0, 0.01, 1.0}) {
    d->st.Wind = wind;
    for (double ms : {0.0, 700.0, 4000.0}) {
      rig->wait(ms);
      shot();
      const double t = ui::now() / 1000;
      auto w = winds();
      ASSERT_EQ(w.size(), 3u);
      for (int k = 0; k < 3; k++) {
        const double v = 1 - 0.18 * k;
        const double drift = wind > 0 ? 6 + 70 * wind : 0;
        const double cx = std::fmod(t * drift * (1 + 0.3 * k) + 330 * k, 220 + d->W) - 110;
        EXPECT_NEAR(w[size_t(k)].x, cx - 56 * v, 1e-9) << wind << " " << k;
        EXPECT_NEAR(w[size_t(k)].y, 40 + 30.0 * k - 32 * v, 1e-9);
      }
    }
  }
  // The palm sways by 30 depth sin(2 pi rate t) and leans 10 wind downwind; calm, it stands still.
  auto palmX = [&] {
    int i = find([](const xiReg& r) { return r.tree; });
    EXPECT_GE(i, 0);
    return i < 0 ? 0.0 : at(i).x;
  };
  d->st.Wind = 0;
  shot();
  const double still = palmX();
  for (int f = 0; f < 5; f++) {
    rig->wait(90);
    shot();
    EXPECT_NEAR(palmX(), still, 1e-9) << "no wind, no sway";
  }
  d->st.Wind = 0.5;
  for (int f = 0; f < 8; f++) {
    rig->wait(37);
    shot();
    const double t = ui::now() / 1000;
    const double sw = 30 * xiTremDepth(d->st) * std::sin(2 * std::numbers::pi * t * xiTremRate(d->st)) + 10 * 0.5;
    EXPECT_NEAR(palmX() - still, sw, 1e-9) << t;
  }

  // Wind streaks: round(10 wind) of them, each on its own row of the sky (y 30 + 53 j, wrapped
  // in the sky's height less 60), none when calm. Rows are read away from the palm and the sun.
  auto streakRows = [&](double wind) {
    d->st.Wind = wind;
    std::set<int> rows;
    for (int f = 0; f < 24; f++) {
      rig->wait(173);
      auto px = shot();
      const auto bg = px.at(int(d->cv->ax + 2), int(d->cv->ay + 2));
      for (int y = 6; y < int(d->horizon) - 4; y++)
        for (double x = 4; x < d->W - 4; x += 1) {
          if (std::fabs(x - d->W / 2) < 140 || x > d->sunX - 60) continue;
          if (qvtest::tinted(px, *d->cv, x, y, ui::pal[1], bg) >= 3) rows.insert(y);
        }
    }
    return rows;
  };
  EXPECT_TRUE(streakRows(0).empty());
  auto rows = streakRows(0.5);
  std::set<int> want;
  for (int j = 0; j < 5; j++) want.insert(int(std::lround(30 + std::fmod(53.0 * j, d->horizon - 60))));
  for (int y : rows) {
    bool near = false;
    for (int w : want) near |= std::abs(y - w) <= 2;
    EXPECT_TRUE(near) << "a streak at " << y << " off every row";
  }
  for (int w : want) {
    bool seen = false;
    for (int y : rows) seen |= std::abs(y - w) <= 2;
    EXPECT_TRUE(seen) << "no streak on the row at " << w;
  }

  // Sea rows: four behind the island between the horizon and the shore less 20, three in front
  // below the plate, alternating slots 8 and 5; calm (Mal 0) they lie within a pixel of their row.
  d->st.Wind = 0;
  auto px = shot();
  const auto bg = px.at(int(d->cv->ax + 2), int(d->cv->ay + 2));
  struct band {
    int n;
    double top, bottom;
  } bands[] = {{4, d->horizon, d->shore - 20}, {3, d->shore + 94, d->H}};
  for (auto& b : bands)
    for (int i = 0; i < b.n; i++) {
      const double y = b.top + (i + 0.5) / b.n * (b.bottom - b.top);
      const std::string& col = ui::pal[i % 2 == 0 ? 8 : 5];
      for (double x : {8.0, 40.0, 70.0}) {
        EXPECT_GE(qvtest::tinted(px, *d->cv, x, y, col, bg), 1) << b.n << " row " << i << " at " << x;
        EXPECT_EQ(qvtest::tinted(px, *d->cv, x, y + 0.5 * (b.bottom - b.top) / b.n, col, bg), 0) << b.n << " " << i;
      }
    }
}

// Over silence, two frames apart: calm, only the seas roll (the clouds, streaks and palms stand);
// with wind the sky moves too.
TEST_F(Island, OverSilenceTheFramesDifferWhereTheSceneMoves) {
  make();
  d->st.Chicks = 0, d->st.Inst = 0, d->st.Mal = 0.45;
  struct {
    double wind;
    bool sky;
  } cases[] = {{0, false}, {0.5, true}};
  for (const auto& k : cases) {
    d->st.Wind = k.wind;
    d->dirty = true;
    shot();
    const Pixels a = shot();
    rig->wait(500);
    const Pixels b = shot();
    // The rows roll by their amplitude about their lines: behind the island (1 + 7 Mal) 0.7, in
    // front (1 + 7 Mal) 1.4, a pixel of line and smoothing beside.
    const double back = (1 + 7 * 0.45) * 0.7 + 2, front = (1 + 7 * 0.45) * 1.4 + 2;
    int seas = 0, sky = 0, elsewhere = 0;
    for (int y = 0; y < a.h; y++)
      for (int x = 0; x < a.w; x++) {
        if (a.at(x, y) == b.at(x, y)) continue;
        const double cy = (y - d->cv->ay) / d->cv->ak;
        if ((cy >= d->horizon - back && cy <= d->shore - 20 + back) || cy >= d->shore + 94 - front)
          seas++;
        else if (cy < d->horizon - back)
          sky++;
        else if (!k.sky)
          elsewhere++;  // with wind the palms sway over the island
      }
    EXPECT_GT(seas, 200) << k.wind;
    EXPECT_EQ(sky > 0, k.sky) << k.wind << ": " << sky;
    EXPECT_EQ(elsewhere, 0) << k.wind;
  }
}

// Behind the island the back sea is left out, so that its rolling leaves the island's tiles of the
// screen standing: the stage shows what the sea painted whole shows, at every roughness, island
// width and wind, and the frames redraw less.
TEST_F(Island, TheBackSeaLeavesOutWhatTheIslandHides) {
  make();
  d->st.Chicks = 0;
  struct {
    const char* what;
    double mal, ring, wind;
  } cases[] = {{"calm", 0.45, 0.5, 0}, {"rough, with foam", 0.95, 0.5, 0}, {"a small island", 0.3, 0, 0.3},
               {"a wide island, rough", 0.8, 1, 0.6}, {"flat sea", 0, 0.7, 0}};
  for (const auto& k : cases) {
    d->st.Mal = k.mal, d->st.Ring = k.ring, d->st.Wind = k.wind;
    d->dirty = true;
    for (double ms : {0.0, 333.0, 1250.0}) {
      rig->wait(ms);
      d->hideSea = true;
      const Pixels a = shot();
      d->hideSea = false;
      const Pixels b = shot();
      EXPECT_TRUE(a.px == b.px) << k.what << " at " << ms << ": " << qvtest::pixelsOff(a, b);
    }
    d->hideSea = true;
    const qvtest::Redrawn on = qvtest::redrawn(*c, 20, 1000.0 / 60);
    d->hideSea = false;
    const qvtest::Redrawn off = qvtest::redrawn(*c, 20, 1000.0 / 60);
    EXPECT_EQ(on.mismatch, 0) << k.what;
    EXPECT_LT(on.total, off.total) << k.what;
  }
  d->hideSea = true;

  // Calm, nothing but the seas moves: a frame redraws the screen's tiles that the rows' ink can
  // reach, the front rows across the stage, the back rows but where the island hides them (a
  // run of a row reaches 5 units in).
  d->st.Mal = 0.45, d->st.Ring = 0.5, d->st.Wind = 0;
  d->dirty = true;
  shot();
  constexpr int ts = 32;  // the side of the screen's tiles, for a screen this size
  const auto cover = xiIslandOutline(d->W, d->shore, 0.5);
  std::set<std::pair<int, int>> tiles;
  auto ink = [&](double x, double y0, double y1) {
    for (double y = y0; y <= y1 + 1; y++)
      tiles.insert({int(std::floor((d->cv->ax + x * d->cv->ak) / ts)), int(std::floor((d->cv->ay + std::min(y, y1) * d->cv->ak) / ts))});
  };
  const double A = 1 + 7 * 0.45;
  for (int i = 0; i < 4; i++) {
    const double top = d->horizon, bottom = d->shore - 20, s = (i + 1) / 4.0;
    const double y = top + (i + 0.5) / 4 * (bottom - top), reach = y - 0.7 * A * s - 6;
    for (double x = 0; x <= d->W; x++) {
      bool hid = true;
      for (double e = -6; e <= 6 && hid; e++) hid = xiHides(cover, x + e - 8, x + e + 8, reach);
      if (!hid) ink(x, reach, y + 0.7 * A * s + 2);
    }
  }
  for (int i = 0; i < 3; i++) {
    const double y = d->shore + 94 + (i + 0.5) / 3 * (d->H - d->shore - 94);
    for (double x = 0; x <= d->W; x++) ink(x, y - 1.4 * A - 2, y + 1.4 * A + 2);
  }
  const qvtest::Redrawn r = qvtest::redrawn(*c, 30, 1000.0 / 60);
  EXPECT_EQ(r.moved, r.frames);
  EXPECT_LE(r.most, int64_t(tiles.size()) * ts * ts);
}

TEST_F(Island, ChickensWalkPeckAndStandInTurns) {
  make();
  d->st.Chicks = 6;
  d->dirty = true;
  d->settle();
  base::rndSeed(7);
  shot();
  // Each chicken keeps its state until its timer runs out; then it walks (0.45), pecks (0.35) or
  // stands (0.2) for 0.6 to 2.8 s, turning about one time in three. Only a walker moves, by
  // 0.035 of the beach a second, turning at the beach's ends.
  // The stage is painted into a small image: the chickens move the same, the test runs faster.
  const double dt = 0.05;
  plat::Image small(8, 8);
  int changes = 0, turns = 0;
  int states[3] = {};
  for (int f = 0; f < 2400; f++) {
    std::array<xiChick, 6> was = d->chicks;
    rig->wait(50);
    c->begin(small);
    d->paintStage(*c);
    for (size_t i = 0; i < 6; i++) {
      const xiChick &a = was[i], &b = d->chicks[i];
      ASSERT_GE(b.st, 0);
      ASSERT_LE(b.st, 2);
      ASSERT_GE(b.u, 0.02);
      ASSERT_LE(b.u, 0.98);
      const bool due = a.tm - dt <= 0;
      if (!due) {
        ASSERT_EQ(b.st, a.st) << "no change before the timer runs out";
        ASSERT_NEAR(b.tm, a.tm - dt, 1e-9);
      } else {
        ASSERT_GE(b.tm, 0.6 - 1e-12);
        ASSERT_LE(b.tm, 2.8 + 1e-12);
        changes++, states[b.st]++;
      }
      const double step = b.st == 0 ? dt * 0.035 : 0;
      if (b.u > 0.02 && b.u < 0.98 && a.u > 0.02 && a.u < 0.98) {
        ASSERT_NEAR(std::fabs(b.u - a.u), step, 1e-12) << "only walkers move";
        if (due && b.dir != a.dir) turns++;
        if (b.st == 0) ASSERT_EQ(b.u > a.u, b.dir > 0) << "a walker goes its way";
      }
      if (b.st == 0) {
        ASSERT_NEAR(b.ph, a.ph + 9 * dt, 1e-9) << "legs swing while walking";
      } else {
        ASSERT_EQ(b.ph, a.ph);
      }
    }
  }
  ASSERT_GT(changes, 300);
  EXPECT_NEAR(double(states[0]) / changes, 0.45, 0.07);
  EXPECT_NEAR(double(states[1]) / changes, 0.35, 0.07);
  EXPECT_NEAR(double(states[2]) / changes, 0.20, 0.07);
  EXPECT_NEAR(double(turns) / changes, 0.3, 0.08);
  // The chickens' regions follow them.
  for (size_t i = 0; i < 6; i++) {
    int r = find([i](const xiReg& g) { return g.chick == int(i) + 1; });
    ASSERT_GE(r, 0);
    EXPECT_NEAR(d->regs[size_t(r)].x, d->chicks[i].x - 16, 1e-9);
  }
}

TEST_F(Island, PointerOnTheScene) {
  make();
  shot();
  // the picker: a sign selects its model and plays the new base + 7
  int sign = find([](const xiReg& r) { return r.inst == 3; });
  ASSERT_GE(sign, 0);
  auto c = centre(sign);
  d->press(0, c[0], c[1]);
  EXPECT_EQ(d->st.Inst, 2);
  ASSERT_FALSE(d->proc->vs.empty());
  shot();
  // a bar sweep: each new bar once, the same bar not again
  size_t n = queued();
  auto b0 = centre(find([](const xiReg& r) { return r.bar == 1; }));
  auto b1 = centre(find([](const xiReg& r) { return r.bar == 2; }));
  d->press(0, b0[0], b0[1]);
  EXPECT_EQ(queued(), n + 1);
  d->move(b0[0] + 1, b0[1]);
  EXPECT_EQ(queued(), n + 1);
  d->move(b1[0], b1[1]);
  EXPECT_EQ(queued(), n + 2);
  d->move(b0[0], b0[1]);
  EXPECT_EQ(queued(), n + 3);
  d->drag.on = false;
  // the sun 160 up: +1, clamped
  d->st.Sun = 0.4;
  shot();
  auto s = centre(find([](const xiReg& r) { return r.key == "sun"; }));
  ASSERT_EQ(d->regs[size_t(xiRegionAt(d->regs, s[0], s[1]))].key, "sun");
  d->press(0, s[0], s[1]);
  d->move(s[0], s[1] - 160);
  EXPECT_EQ(d->st.Sun, 1);
  d->drag.on = false;
  // the right shore 150 out: Ring + 0.5; the left palm to the left: more Spread
  d->st.Ring = 0.3;
  shot();
  auto rr = centre(find([](const xiReg& r) { return r.key == "ring" && r.sign > 0; }));
  d->press(0, rr[0], rr[1]);
  d->move(rr[0] + 150, rr[1]);
  EXPECT_NEAR(d->st.Ring, 0.8, 1e-12);
  d->drag.on = false;
  d->st.Trees = 3, d->st.Spread = 0.2;
  shot();
  int palm = find([](const xiReg& r) { return r.tree && r.sign < 0; });
  ASSERT_GE(palm, 0);
  auto pc = centre(palm);
  d->press(0, pc[0], pc[1]);
  d->move(pc[0] - 48, pc[1]);
  EXPECT_NEAR(d->st.Spread, 0.4, 1e-12);
  d->drag.on = false;
  // the hill adds a palm; double-clicking a palm takes one away
  shot();
  auto h = centre(find([](const xiReg& r) { return r.hill; }));
  if (xiRegionAt(d->regs, h[0], h[1]) >= 0 && d->regs[size_t(xiRegionAt(d->regs, h[0], h[1]))].hill) {
    d->press(0, h[0], h[1]);
    EXPECT_EQ(d->st.Trees, 4);
  }
  shot();
  palm = find([](const xiReg& r) { return r.tree; });
  const int64_t trees = d->st.Trees;
  auto p2 = centre(palm);
  if (d->regs[size_t(xiRegionAt(d->regs, p2[0], p2[1]))].tree) {
    d->dblclick(p2[0], p2[1]);
    EXPECT_EQ(d->st.Trees, trees - 1);
  }
  // the beach adds a chicken where it was pressed; a chicken double-clicked goes
  d->st.Chicks = 0;
  shot();
  const double bx = d->ix0 + 0.3 * (d->ix1 - d->ix0);
  ASSERT_TRUE(d->regs[size_t(xiRegionAt(d->regs, bx, d->shore - 2))].sand);
  d->press(0, bx, d->shore - 2);
  EXPECT_EQ(d->st.Chicks, 1);
  EXPECT_NEAR(d->chicks[0].u, (bx - d->ix0 + 20) / (d->ix1 - d->ix0 + 40), 1e-12);
  shot();
  auto ch = centre(find([](const xiReg& r) { return r.chick == 1; }));
  d->press(0, ch[0], ch[1]);
  EXPECT_EQ(d->st.Chicks, 1) << "a press on a chicken adds none";
  d->dblclick(ch[0], ch[1]);
  EXPECT_EQ(d->st.Chicks, 0);
  // the wheel over the sea steps the mallet; over the sky it is left alone
  shot();
  d->st.Mal = 0.5;
  EXPECT_TRUE(d->wheel(5, d->H - 5, 1));
  EXPECT_NEAR(d->st.Mal, 0.48, 1e-12);
}

// Floats a saved state holds past 0..1 draw as their bounds: the island, the sun, the sea and
// the palms of Ring 1e308, Sun -1e308, Mal 1.5, Wind 7 and Spread -2 are those of 1, 0, 1, 1, 0.
TEST_F(Island, FloatsPastTheirRangeDrawAsTheirBounds) {
  make();
  auto draw = [&](double ring, double sun, double mal, double wind, double spread) {
    d->st.Ring = ring, d->st.Sun = sun, d->st.Mal = mal, d->st.Wind = wind, d->st.Spread = spread;
    shot();
    auto px = shot();
    return std::make_pair(px.px, d->ix1 - d->ix0);
  };
  const auto bounds = draw(1, 0, 1, 1, 0);
  const auto past = draw(1e308, -1e308, 1.5, 7, -2);
  EXPECT_EQ(past.second, bounds.second);
  EXPECT_TRUE(past.first == bounds.first) << "the picture differs";
}

TEST_F(Island, FoamAboveMalletPointFiveFive) {
  make();
  auto foam = [&](double mal) {
    d->st.Mal = mal;
    auto px = shot();
    const int x0 = int(d->cv->ax), x1 = int(d->cv->ax + d->W * d->cv->ak);
    const int y0 = int(d->cv->ay + (d->shore + 96) * d->cv->ak), y1 = int(d->cv->ay + d->H * d->cv->ak) - 2;
    return px.count(x0, y0, x1, y1, ui::pal[6], 40);
  };
  EXPECT_EQ(foam(0.5), 0);
  EXPECT_GT(foam(0.9), 5);  // dashes on the crests that rise past sin 0.8
}

TEST_F(Island, ChickensStandOnTheFirstPaintingAndTurnAtTheEnds) {
  make();
  d->st.Chicks = 2;
  for (auto& k : d->chicks) k.st = 0, k.tm = 100;
  d->chicks[0].u = 0.021, d->chicks[0].dir = -1;
  d->chicks[1].u = 0.979, d->chicks[1].dir = 1;
  shot();
  EXPECT_EQ(d->chicks[0].u, 0.021);  // the first painting moves no chicken
  EXPECT_EQ(d->chicks[1].u, 0.979);
  ui::fixedNow += 50;
  shot();
  EXPECT_EQ(d->chicks[0].u, 0.02);
  EXPECT_EQ(d->chicks[0].dir, 1);
  EXPECT_EQ(d->chicks[1].u, 0.98);
  EXPECT_EQ(d->chicks[1].dir, -1);
}

TEST_F(Island, NothingIsAppliedWhileTheStageIsNotLaidOut) {
  make();
  d->cv->R.W = 0;
  d->st.Sun = 0.1;
  d->dirty = true;
  rig->in->draw();
  EXPECT_TRUE(d->dirty);
  d->cv->R.W = 864;
  rig->in->draw();
  EXPECT_FALSE(d->dirty);
}

TEST_F(Island, TheHoverLabelShowsTheValueTextBesideThePointer) {
  make();
  d->st.Chicks = 0;  // nothing that moves between two paintings of the same moment
  shot();
  const int sun = find([](const xiReg& r) { return r.key == "sun"; });
  auto c = centre(sun);
  d->move(c[0], c[1]);
  ASSERT_EQ(d->regs[size_t(d->hover)].key, "sun");
  auto with = shot();
  d->hover = -1;
  auto without = shot();
  const double tw = ui::textW(xiText("sun", d->st), ui::defaultFont);
  const double x = std::clamp(c[0] + 14, 4.0, d->W - (12 + tw) - 4), y = std::clamp(c[1] - 22, 4.0, d->H - 22);
  const int X0 = int(d->cv->ax + x * d->cv->ak), Y0 = int(d->cv->ay + y * d->cv->ak);
  int differ = 0;
  for (int yy = Y0 + 2; yy < Y0 + 16; yy++)
    for (int xx = X0 + 2; xx < X0 + int(12 + tw) - 2; xx++) differ += with.at(xx, yy) != without.at(xx, yy);
  EXPECT_GT(differ, 20);
  // over a region without a key (a model sign) there is no label
  auto s = centre(find([](const xiReg& r) { return r.inst == 5; }));
  d->move(s[0], s[1]);
  EXPECT_EQ(d->regs[size_t(d->hover)].inst, 5);
  EXPECT_TRUE(d->regs[size_t(d->hover)].key.empty());
}

}  // namespace

namespace {

// A sign under the pointer lights: its outline in the line colour and its name in the text
// colour, and it goes dark again once the pointer has left. (The painter once looked the hovered
// region up in the list it was refilling, where the sign never found itself.)
TEST_F(Island, TheHoveredSignLights) {
  make();
  d->st.Chicks = 0;
  shot();
  const int sign = find([](const xiReg& r) { return r.inst == 5; });
  ASSERT_GE(sign, 0);
  const xiReg r = d->regs[size_t(sign)];
  // Pixels of the sign's box that differ between two paints.
  auto differ = [&](const Pixels& a, const Pixels& b) {
    int n = 0;
    const int X0 = int(d->cv->ax + r.x * d->cv->ak), Y0 = int(d->cv->ay + r.y * d->cv->ak);
    for (int y = Y0; y < Y0 + int(r.h * d->cv->ak); y++)
      for (int x = X0; x < X0 + int(r.w * d->cv->ak); x++) n += a.at(x, y) != b.at(x, y);
    return n;
  };
  const Pixels dark = shot();
  auto c = centre(sign);
  d->move(c[0], c[1]);
  ASSERT_EQ(d->regs[size_t(d->hover)].inst, 5);
  const Pixels lit = shot();
  EXPECT_GT(differ(lit, dark), 40) << "outline and name lit";
  d->move(4, 4);
  EXPECT_EQ(differ(shot(), dark), 0) << "dark again";
}

// Over silence the seas roll, the clouds and streaks drift, the palms sway and the chickens walk;
// the sky's stars and sun, the island, the picker, the model's drawing and the captions stand, and
// a frame sends them as they were kept. (The scene once painted all of it on every frame.)
TEST_F(Island, OverSilenceOnlyWhatMovesIsPaintedAfresh) {
  make();
  for (int i = 0; i < 3; i++) {
    rig->wait(1000.0 / 60);
    shot();
  }
  const ui::keepCounts was = ui::keepStats;
  constexpr int frames = 20;
  for (int i = 0; i < frames; i++) {
    rig->wait(1000.0 / 60);
    shot();
  }
  EXPECT_GE(ui::keepStats.sent - was.sent, frames * int64_t(d->kept.size()));
  EXPECT_EQ(ui::keepStats.painted - was.painted, 0);
}

// What the kept parts show and register is what painting them afresh shows and registers,
// whatever changes between frames: each control, the model (the vibes' fans turning), a hovered
// sign, a struck bar lit and fading, the palms and the chickens.
TEST_F(Island, KeptPartsShowWhatAFreshPaintShows) {
  make();
  struct On {
    ~On() { ui::keepOn = true; }
  } on;
  auto regsOf = [&] {
    std::vector<std::array<double, 6>> v;
    for (const xiReg& g : d->regs) v.push_back({g.x, g.y, g.w, g.h, double(g.bar + 20 * g.inst), double(g.chick)});
    return v;
  };
  auto step = [&](const std::string& what) {
    rig->wait(1000.0 / 60);
    std::vector<std::array<double, 6>> keptRegs;
    const int off = qvtest::keptAgainstFresh(
        [&] {
          auto px = shot();
          keptRegs = regsOf();
          return px;
        },
        [&] { return shot(); });
    EXPECT_EQ(off, 0) << what;
    EXPECT_EQ(keptRegs, regsOf()) << what;
  };
  d->st.Chicks = 0;  // chickens walk at random between paints: left out of the comparison
  step("at rest");
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"the sun", [&] { d->st.Sun = 0.2; }},
      {"the ring", [&] { d->st.Ring = 0.9; }},
      {"the wind", [&] { d->st.Wind = 0.8; }},
      {"the mallet", [&] { d->st.Mal = 0.8; }},
      {"more palms, spread", [&] { d->st.Trees = 5, d->st.Spread = 0.9; }},
      {"the bells", [&] { d->st.Inst = 3; }},
      {"the vibes", [&] {
         for (size_t i = 0; i < xiModels().size(); i++)
           if (std::string(xiModels()[i].name) == "vibes") d->st.Inst = int64_t(i);
       }},
      {"a hovered sign", [&] { auto c = centre(find([](const xiReg& r) { return r.inst == 2; })); d->move(c[0], c[1]); }},
      {"the pointer away", [&] { d->move(4, 4); }},
      {"a struck bar", [&] { d->showHit(double(d->model().base) + 4, 0.9); }},
      {"the bar fading", [&] { rig->wait(200); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    d->dirty = true;
    step(what);
    step(std::string(what) + ", a frame later");
  }
}

}  // namespace
