// The FM keys' stage, painted headless on a pinned clock: the panel's layout, the seeded scene
// and its spacing, the figures as controls (drags, wheel, double clicks) and as note triggers,
// and the note feedback's bound.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "base/random.h"
#include "builtin/keyboards/panel_window.h"
#include "kept_check.h"
#include "keys_rig.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace keyboards;

namespace {

struct Stage : PaintFixture {
  std::unique_ptr<qvtest::KeysRig> rig;
  xjDevP d;
  // A stage of the body height with seconds of render behind it.
  void make(double bodyH = 560, double secs = 2) {
    qvtest::panelWindow(900, 640);
    rig = std::make_unique<qvtest::KeysRig>(xj8Create, secs);
    d = xjOf(*rig->in);
    ASSERT_TRUE(d);
    rig->in->el->R = {0, 0, 900, bodyH + 41};
    ui::ui.body->Add(rig->in->el);
    d->dev->body->R.H = bodyH;
    rig->in->layout();
  }
  void TearDown() override {
    if (rig && rig->in->el->Parent) rig->in->el->Parent->Remove(rig->in->el.get());
    d.reset();
    rig.reset();
    PaintFixture::TearDown();
  }
  Pixels shot() { return paint(900, 640); }
  double lastNote() const { return d->proc->vs.empty() ? -1 : d->proc->vs.back()->n; }
};

TEST_F(Stage, LayoutOfTheBody) {
  make(560);
  EXPECT_EQ(d->stage->R.X, 16);
  EXPECT_EQ(d->stage->R.Y, 16);
  EXPECT_EQ(d->stage->R.W, 866);
  EXPECT_EQ(d->stage->R.H, 448);
  EXPECT_EQ(d->cv->R.W, 864);
  EXPECT_EQ(d->cv->R.H, 446);
  EXPECT_EQ(d->keys->R.Y, 480);
}

TEST(FmScene, SeededSpacedAndComplete) {
  const auto pre = xjPresets();
  struct {
    size_t voice;
    size_t tri, sq, cross;
  } cases[] = {{0, 2, 0, 5}, {1, 2, 0, 0}, {2, 0, 2, 0}};
  for (auto& c : cases) {
    auto a = xjBuildScene(42, pre[c.voice], 864, 446), b = xjBuildScene(42, pre[c.voice], 864, 446);
    EXPECT_EQ(a.rings, b.rings);
    EXPECT_EQ(a.tri, b.tri);
    EXPECT_EQ(a.bits, b.bits);
    EXPECT_NE(xjBuildScene(43, pre[c.voice], 864, 446).rings, a.rings);
    EXPECT_EQ(a.rings.size(), 2u);
    EXPECT_EQ(a.zig.size(), 3u);
    EXPECT_EQ(a.squ.size(), 3u);
    EXPECT_EQ(a.dots.size(), 3u);
    EXPECT_EQ(a.tri.size(), c.tri);
    EXPECT_EQ(a.sq.size(), c.sq);
    EXPECT_EQ(a.cross.size(), c.cross);
    EXPECT_EQ(a.bits.size(), 46u);
  }
  // On a roomy stage every placed box keeps 10 px from the others; a tiny one still gets them all.
  xjPatch p = pre[0];
  p.Pad = xjPad{0.1, 10, 1, 4};
  for (uint64_t seed = 1; seed <= 20; seed++) {
    auto L = xjBuildScene(seed, p, 2000, 1400);
    std::vector<std::array<double, 4>> box;
    for (auto& r : L.rings) box.push_back({r[0] - 85, r[1] - 40, 170, 40});
    for (auto& z : L.zig) box.push_back({z[0], z[1] - 13, z[2], 26});
    for (auto& q : L.squ) box.push_back({q[0], q[1] - 17, q[2], 34});
    for (auto& g : L.dots) box.push_back({g[0], g[1], 11 * g[2], 11 * g[3]});
    for (auto& t : L.tri) box.push_back({t[0] - 1.2 * t[2], t[1] - 1.2 * t[2], 2.4 * t[2], 2.4 * t[2]});
    for (auto& q : L.sq) box.push_back({q[0], q[1], q[2], q[2]});
    for (auto& x : L.cross) box.push_back({x[0] - 8, x[1] - 8, 16, 16});
    for (size_t i = 0; i < box.size(); i++)
      for (size_t j = 0; j < i; j++) {
        const auto &A = box[i], &B = box[j];
        const bool apart = A[0] + A[2] < B[0] - 10 || B[0] + B[2] + 10 < A[0] || A[1] + A[3] < B[1] - 10 ||
                           B[1] + B[3] + 10 < A[1];
        ASSERT_TRUE(apart) << seed << ": boxes " << j << " and " << i;
      }
  }
  auto tiny = xjBuildScene(5, p, 120, 90);
  EXPECT_EQ(tiny.tri.size(), 2u);
  EXPECT_EQ(tiny.cross.size(), 5u);
  EXPECT_EQ(tiny.sq.size(), 2u);
}

TEST_F(Stage, GrainRingsZigzagsWavesAndGlyphsAreDrawnWhereTheyBelong) {
  make();
  d->st.Haze = 0, d->st.Wash = 0.5, d->st.Slow = 0.3, d->st.Wow = 0.4;
  auto px = shot();
  const ui::El& cv = *d->cv;
  const auto bg = px.at(int(cv.ax + 3), int(cv.ay + cv.R.H - 3));
  const xjLayout& L = d->scene;
  // A point lies clear when no region of another kind covers it (figures may overlap on a
  // crowded stage) and it is off the title row.
  auto clear = [&](double x, double y, const std::string& key) {
    if (y < 30 || x < 2 || y < 2 || x > cv.R.W - 2 || y > cv.R.H - 2) return false;
    for (auto& r : d->regs)
      if (r.key != key && x >= r.x - 3 && x < r.x + r.w + 3 && y >= r.y - 3 && y < r.y + r.h + 3) return false;
    return true;
  };
  const double pi = std::numbers::pi;
  int checked = 0;

  // Wash rings: round(6 wash) + 1 half circles 9 apart in slot 3, the region out to the last.
  const int count = int(std::lround(6 * d->st.Wash)) + 1;
  for (auto& r : L.rings) {
    const double up = r[3] == 1 ? -1 : 1;
    for (int i = 0; i <= count; i++) {
      const double x = r[0], y = r[1] + up * (r[2] + 9 * i);
      if (!clear(x, y, "wash")) continue;
      EXPECT_EQ(qvtest::tinted(px, cv, x, y, ui::pal[3], bg) > 0, i < count) << "ring " << i;
      checked++;
    }
  }
  // A note sends an echo out from each ring: at 0.2 s it stands (0.2 / life)(30 + 9 count) out,
  // bright for the first 0.4 of its life.
  d->hits.push_back(ui::now());
  rig->wait(200);
  px = shot();
  {
    const double life = 1.2 + 4 * d->st.Wash;
    for (auto& r : L.rings) {
      const double up = r[3] == 1 ? -1 : 1, R = r[2] + (0.2 / life) * (30 + 9 * count);
      const double x = r[0] + R * std::cos(pi / 4), y = r[1] + up * R * std::sin(pi / 4);
      if (!clear(x, y, "wash")) continue;
      EXPECT_GT(qvtest::tinted(px, cv, x, y, ui::pal[6], bg), 0) << "the echo";
      checked++;
    }
  }
  const double t2 = ui::now() / 1000;  // the scene's clock: the interface clock
  // Zigzags in slot 0: corners every L = 8 + 26 slow px, 9 above and below the line, moving
  // along at 34 (1 - 0.75 slow) px a second.
  {
    const double Lz = 8 + 26 * d->st.Slow, phi = std::fmod(t2 * 34 * (1 - 0.75 * d->st.Slow), 2 * Lz);
    for (auto& z : L.zig)
      for (double s = -phi; s <= z[2]; s += Lz) {
        if (s < 2 || s > z[2] - 2) continue;
        const bool low = int64_t(std::round((s + phi) / Lz)) % 2;
        const double x = z[0] + s, y = low ? z[1] + 9 : z[1] - 9, other = low ? z[1] - 9 : z[1] + 9;
        if (!clear(x, y, "slow") || !clear(x, other, "slow")) continue;
        EXPECT_GT(qvtest::tinted(px, cv, x, y, ui::pal[0], bg), 0) << "a corner at " << s;
        EXPECT_EQ(qvtest::tinted(px, cv, x, other, ui::pal[0], bg), 0) << "nothing opposite " << s;
        checked++;
      }
  }
  // Waves in slot 1: A = 3 + 12 wow about their line, plus the flutter's 2 wow sin(0.25 m).
  {
    const double A = 3 + 12 * d->st.Wow, F = 2 * d->st.Wow * std::sin(6.3 * 2 * pi * t2);
    for (auto& q : L.squ) {
      const double psi = 2 * pi * t2 * xjWowRate(d->st.Wow) + q[3];
      for (double m = 3; m <= q[2] - 3; m += 9) {
        const double y = q[1] + A * std::sin(m / 18 + psi) + F * std::sin(0.25 * m), mirror = 2 * q[1] - y;
        if (std::fabs(y - q[1]) < 5 || !clear(q[0] + m, y, "wow") || !clear(q[0] + m, mirror, "wow")) continue;
        EXPECT_GT(qvtest::tinted(px, cv, q[0] + m, y, ui::pal[1], bg), 0) << m;
        EXPECT_EQ(qvtest::tinted(px, cv, q[0] + m, mirror, ui::pal[1], bg), 0) << m;
        checked++;
      }
    }
  }
  // Glyphs of the background bits in slot 8, 4 px, turning 0.05 rad a second: a dash and a
  // zigzag cross their centre, a ring stands 2.4 px out, a triangle points its tip.
  for (auto& b : L.bits) {
    const int kind = int(b[2]);
    const double x = b[0], y = b[1], a = b[3] + 0.05 * t2;
    if (!clear(x, y, "") || !clear(x + 4, y, "") || !clear(x - 4, y, "")) continue;
    bool under = false;  // a figure's region over the glyph
    for (auto& r : d->regs) under |= x + 6 >= r.x && x - 6 < r.x + r.w && y + 6 >= r.y && y - 6 < r.y + r.h;
    if (under) continue;
    if (kind == 0 || kind == 3) {
      EXPECT_GT(qvtest::tinted(px, cv, x, y, ui::pal[8], bg), 0) << "glyph " << kind;
    } else if (kind == 1) {
      EXPECT_GT(qvtest::tinted(px, cv, x + 2.4, y, ui::pal[8], bg), 0) << "ring glyph";
    } else {
      EXPECT_GT(qvtest::tinted(px, cv, x + 4 * std::sin(a), y - 4 * std::cos(a), ui::pal[8], bg), 0) << "triangle tip";
    }
    checked++;
  }
  EXPECT_GT(checked, 30) << "enough of the scene lies clear to be read";

  // Grain: round(160 haze) single pixels drawn anew on every paint, none without haze; two paints
  // at the same moment differ only in their grain.
  auto grainDiff = [&](double haze) {
    d->st.Haze = haze;
    auto a = shot(), b = shot();
    int n = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) n += a.px[i] != b.px[i] || a.px[i + 1] != b.px[i + 1] || a.px[i + 2] != b.px[i + 2];
    return n;
  };
  EXPECT_EQ(grainDiff(0), 0);
  const int half = grainDiff(0.5), full = grainDiff(1);
  EXPECT_GT(half, 40);
  EXPECT_LE(half, 2 * 80);
  EXPECT_GT(full, half);
  EXPECT_LE(full, 2 * 160);
}

// Over silence (the processor running, no note) the scene moves on the interface clock: two frames
// a second apart differ where the grain falls and where the glyphs turn, the zigzags crawl, the
// waves wobble and the operators turn, and nowhere else. (The whole stage once stood still while
// the keys were silent, grain and all.)
TEST_F(Stage, OverSilenceTheGrainAndTheFiguresMoveAndNothingElse) {
  make(560, 10);
  d->st.Haze = 0.6;
  auto frame = [&] {
    rig->wait(50);
    rig->render(0.05);
    rig->ac->Drain();
    return shot();
  };
  auto run = [&](double ms) {
    for (double t = 0; t < ms; t += 50) frame();
  };
  run(500);
  ASSERT_TRUE(d->pops.empty() && d->hits.empty()) << "silence";
  const ui::El& cv = *d->cv;
  // Canvas points within m pixels of a rectangle.
  auto near = [](double x, double y, double rx, double ry, double rw, double rh, double m) {
    return x >= rx - m && x < rx + rw + m && y >= ry - m && y < ry + rh + m;
  };
  struct Mover {
    const char* what;
    std::function<bool(const xjReg&)> is;
  };
  const Mover movers[] = {
      {"the zigzags", [](const xjReg& r) { return r.key == "slow"; }},
      {"the waves", [](const xjReg& r) { return r.key == "wow"; }},
      {"the operators", [](const xjReg& r) { return r.play >= 64 && r.play < 79; }},
  };
  // Where something moves by itself: the figures above and the background glyphs.
  auto moving = [&](double x, double y) -> int {
    for (size_t k = 0; k < std::size(movers); k++)
      for (const auto& r : d->regs)
        if (movers[k].is(r) && near(x, y, r.x, r.y, r.w, r.h, 3)) return int(k);
    for (const auto& b : d->scene.bits)
      if (near(x, y, b[0], b[1], 0, 0, 7)) return int(std::size(movers));
    return -1;
  };
  // Counts the canvas pixels that differ, by where they lie: per mover (the glyphs last), and
  // elsewhere.
  auto differ = [&](const Pixels& a, const Pixels& b) {
    std::vector<int> n(std::size(movers) + 2);
    for (int y = 0; y < int(cv.R.H); y++)
      for (int x = 0; x < int(cv.R.W); x++) {
        const int X = int(cv.ax + x), Y = int(cv.ay + y);
        if (a.at(X, Y) == b.at(X, Y)) continue;
        const int k = moving(x + 0.5, y + 0.5);
        n[k < 0 ? n.size() - 1 : size_t(k)]++;
      }
    return n;
  };
  // Fresh grain: the frames differ away from every moving figure too, where only grain falls.
  auto a = frame();
  run(950);
  auto b = frame();
  EXPECT_GT(differ(a, b).back(), 20) << "the grain stood still";
  // The same draws for the grain: now the frames differ only where the figures move, and each of
  // them does.
  d->grainRng = 7;
  a = frame();
  run(950);
  d->grainRng = 7;
  b = frame();
  const auto n = differ(a, b);
  EXPECT_EQ(n.back(), 0) << "a part of the scene that stands over silence changed";
  for (size_t k = 0; k < std::size(movers); k++) EXPECT_GT(n[k], 0) << movers[k].what << " stood still";
  EXPECT_GT(n[std::size(movers)], 0) << "the glyphs stood still";
}

TEST_F(Stage, PressesPlayAcrossAndOnTheFigures) {
  make();
  d->st.Wash = 0;  // the smallest ring regions, so the top edge stays free
  d->st.Patch.Pad = xjPad{0.1, 10, 1, 4};
  d->sceneSeed = -1;
  shot();
  const double W = d->cv->R.W;
  struct {
    double x, y, note;
  } free[] = {{0, 2, 48}, {W / 2, 2, 66}, {W - 0.01, 2, 84}};
  for (auto& c : free) {
    ASSERT_LT(d->hitTest(c.x, c.y), 0);
    d->press(0, c.x, c.y);
    EXPECT_EQ(lastNote(), c.note) << c.x;
  }
  for (auto& t : d->scene.tri) {
    d->press(0, t[0], t[1]);
    EXPECT_EQ(lastNote(), 64 + 3 * t[4]);
  }
  d->press(0, d->scene.sq[0][0] + 5, d->scene.sq[0][1] + 5);
  EXPECT_EQ(lastNote(), 55);
  d->press(0, d->scene.cross[0][0], d->scene.cross[0][1]);
  EXPECT_EQ(lastNote(), 79);
  // a secondary press neither plays nor drags
  const size_t n = d->proc->vs.size();
  d->press(2, W / 2, 2);
  EXPECT_EQ(d->proc->vs.size(), n);
  EXPECT_FALSE(d->drag.on);
}

TEST_F(Stage, FiguresDragStepAndReset) {
  make();
  shot();
  const size_t n = d->proc->vs.size();
  struct {
    const char* key;
    std::array<double, 2> at;
    double dx, dy, want;
  } drags[] = {
      {"slow", {d->scene.zig[0][0] + 20, d->scene.zig[0][1]}, 110, 0, 1.0},       // 0.5 + 110 / 220
      {"slow", {d->scene.zig[1][0] + 20, d->scene.zig[1][1]}, -220, 0, 0.0},      // held at 0
      {"wow", {d->scene.squ[0][0] + 20, d->scene.squ[0][1]}, 0, -80, 0.95},       // 0.45 + 80 / 160
      {"haze", {d->scene.dots[0][0] + 2, d->scene.dots[0][1] + 2}, 0, 40, 0.25},  // 0.5 - 40 / 160
  };
  for (auto& c : drags) {
    d->st = xjDefault();
    ASSERT_GE(d->hitTest(c.at[0], c.at[1]), 0) << c.key;
    d->press(0, c.at[0], c.at[1]);
    ASSERT_TRUE(d->drag.on) << c.key;
    d->move(c.at[0] + c.dx, c.at[1] + c.dy);
    EXPECT_NEAR(*xjFieldOf(d->st, c.key), c.want, 1e-12) << c.key;
    d->drag.on = false;
  }
  EXPECT_EQ(d->proc->vs.size(), n) << "a press on a control figure plays nothing";
  // the wheel over a wave moves wow by 0.02 a step; a double click restores the default
  d->st = xjDefault();
  EXPECT_TRUE(d->wheel(d->scene.squ[1][0] + 10, d->scene.squ[1][1], 2));
  EXPECT_NEAR(d->st.Wow, 0.41, 1e-12);
  EXPECT_FALSE(d->wheel(2, 2, 1));
  d->dblclick(d->scene.squ[1][0] + 10, d->scene.squ[1][1]);
  EXPECT_EQ(d->st.Wow, 0.45);
}

TEST_F(Stage, PopsStayBoundedAndOperatorsAreFilled) {
  make();
  for (int i = 0; i < 100; i++) d->showNote(40 + i % 50, 0.6);
  EXPECT_EQ(d->pops.size(), xjPopMax);
  EXPECT_EQ(d->hits.size(), 12u);
  ui::fixedNow += 2000;  // every pop has aged out and the triangles are no longer flashed
  auto px = shot();
  EXPECT_TRUE(d->pops.empty());
  // the centre of each operator triangle shows its fill, palette slot 7
  for (auto& t : d->scene.tri) {
    const int x = int(std::lround(d->cv->ax + t[0] * d->cv->ak)), y = int(std::lround(d->cv->ay + t[1] * d->cv->ak));
    EXPECT_TRUE(px.is(x, y, ui::pal[7], 24)) << t[0] << " " << t[1];
  }
}

TEST_F(Stage, NothingIsAppliedWhileTheStageIsNotLaidOut) {
  make();
  const int64_t sent = d->pSent;
  d->cv->R.W = 0;
  d->st.Wow = 0.9;
  d->dirty = true;
  rig->in->draw();
  EXPECT_EQ(d->pSent, sent);
  d->cv->R.W = 864;
  rig->in->draw();
  EXPECT_EQ(d->pSent, sent + 1);
}

TEST_F(Stage, TheTooltipFollowsTheHoverAndHidesWhileDragging) {
  make();
  d->st.Haze = 0;  // no grain, so two paintings of the same moment match
  shot();
  const auto& q = d->scene.squ[0];
  const double x = q[0] + 20, y = q[1];
  d->move(x, y);
  ASSERT_GE(d->hover, 0);
  EXPECT_EQ(d->regs[size_t(d->hover)].key, "wow");
  auto with = shot();
  d->hover = -1;  // as "pointerleave" leaves it
  auto without = shot();
  // the box sits 14 right of and 22 above the pointer, clamped into the stage
  const double w = ui::textW(xjText("wow", d->st), ui::defaultFont) + 12;
  const double bx = std::clamp(x + 14, 4.0, d->cv->R.W - w - 4), by = std::clamp(y - 22, 4.0, d->cv->R.H - 22);
  const int X0 = int(d->cv->ax + bx * d->cv->ak), Y0 = int(d->cv->ay + by * d->cv->ak);
  int differ = 0;
  for (int yy = Y0 + 2; yy < Y0 + 16; yy++)
    for (int xx = X0 + 2; xx < X0 + int(w) - 2; xx++) differ += with.at(xx, yy) != without.at(xx, yy);
  EXPECT_GT(differ, 20);
  // during a drag the tooltip is hidden even over the keyed region
  d->press(0, x, y);
  d->hover = d->hitTest(x, y);
  auto dragging = shot();
  int same = 0, all = 0;
  for (int yy = Y0 + 2; yy < Y0 + 16; yy++)
    for (int xx = X0 + 2; xx < X0 + int(w) - 2; xx++) same += dragging.at(xx, yy) == without.at(xx, yy), all++;
  EXPECT_GT(same, all * 9 / 10);
}

}  // namespace

namespace {

// Over silence the stretches of the scene that stand (the ring sets, the dot grids, squares and
// crosses, the title row) are sent as kept instead of painted, and the frame shows what painting
// it afresh shows, with the same regions, through each control and in the silence after a played
// note; the grain takes the same draws in both paints. (The stage once painted the same scene
// afresh on every frame the page painted.)
TEST_F(Stage, ASilentSceneIsKeptAndShowsWhatAFreshPaintShows) {
  make(560, 10);
  struct On {
    ~On() { ui::keepOn = true; }
  } on;
  auto frame = [&] {
    rig->wait(50);
    rig->render(0.05);
    rig->ac->Drain();
  };
  auto regsOf = [&] {
    std::vector<std::array<double, 4>> v;
    for (const auto& g : d->regs) v.push_back({g.x, g.y, g.w, g.h});
    return v;
  };
  auto step = [&](const std::string& what) {
    frame();
    std::vector<std::array<double, 4>> keptRegs;
    const int off = qvtest::keptAgainstFresh(
        [&] {
          d->grainRng = 11;
          auto px = shot();
          keptRegs = regsOf();
          return px;
        },
        [&] {
          d->grainRng = 11;
          return shot();
        });
    EXPECT_EQ(off, 0) << what;
    EXPECT_EQ(keptRegs, regsOf()) << what;
  };
  for (int i = 0; i < 10; i++) step("settling");
  const ui::keepCounts was = ui::keepStats;
  for (int i = 0; i < 10; i++) {
    frame();
    shot();
  }
  EXPECT_GE(ui::keepStats.sent - was.sent, 3 * 10) << "the standing stretches sent as kept";
  EXPECT_EQ(ui::keepStats.painted - was.painted, 0) << "and never painted afresh";
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"the slowdown", [&] { d->st.Slow = 0.9; }},
      {"the wow", [&] { d->st.Wow = 0.1; }},
      {"the haze", [&] { d->st.Haze = 0.2; }},
      {"the wash", [&] { d->st.Wash = 0.9; }},
  };
  for (const auto& [what, change] : changes) {
    change();
    d->dirty = true;
    for (int i = 0; i < 3; i++) step(std::string(what) + ", frame " + std::to_string(i));
  }
  // A note: while its flash and echoes last they are painted afresh; once they have faded, those
  // stretches stand again.
  rig->in->noteOn(64, 1);
  for (int i = 0; i < 6; i++) frame(), shot();
  rig->in->noteOff(64);
  for (int i = 0; i < 140; i++) frame(), shot();
  step("silent again");
  step("silent again, a frame later");
}

}  // namespace
