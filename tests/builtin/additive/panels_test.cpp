// The additive panels laid out at the standard instrument frame and painted headless: where the
// du-2 stage puts its comb, filter, labels, kick lane and clash badge, its cut and pluck-line
// editing and its shift cells; the xo-3 curtains far first and painting a curtain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "builtin/additive/rig.h"
#include "audio/mixer.h"
#include "base/json.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace additive;

namespace {

// The stage box sits at (17, 57) of the window and the canvas 1 px inside it.
constexpr double SX = 17, SY = 57, CX = 18, CY = 58;

// Pixels of the rectangle showing the colour at some coverage over the dark stage: each channel
// the colour's times one factor of 0.3 and more.
int tinted(const Pixels& p, int x0, int y0, int x1, int y1, const std::string& colour) {
  ui::rgba c = ui::parseColor(colour);
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      auto q = p.at(x, y);
      double want[3] = {c.r * 255, c.g * 255, c.b * 255};
      double big = std::max({want[0], want[1], want[2]});
      int m = want[0] == big ? 0 : want[1] == big ? 1 : 2;
      double k = q[size_t(m)] / big;
      if (k < 0.3 || k > 1.05) continue;
      bool ok = true;
      for (int i = 0; i < 3; i++) ok = ok && std::fabs(q[size_t(i)] - k * want[i]) <= 14;
      n += ok;
    }
  return n;
}

struct BassPanel : PaintFixture {
  std::unique_ptr<qvtest::BassRig> rig;
  std::shared_ptr<xr2Dev> d;
  void SetUp() override {
    PaintFixture::SetUp();
    // The whole 900-wide frame on screen, the kick lane's right end included.
    plat::headless::stop();
    plat::headless::start(900, 600);
    ui::hooks.winSize = [](double& w, double& h) {
      w = 900;
      h = 600;
    };
    ui::ui.init();
    rig = std::make_unique<qvtest::BassRig>(0.2);
    d = rig->d;
    rig->in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
    shot();
  }
  void TearDown() override {
    d.reset();
    rig.reset();
    PaintFixture::TearDown();
  }
  Pixels shot() { return paint(900, 600); }
  int X(double x) const { return int(std::floor(CX + x + 0.5)); }
  int Y(double y) const { return int(std::floor(CY + y)); }
  void press(double x, double y) {
    move(x, y);
    down();
  }
  void release() { up(); }
  // A record of one held voice at a pitch and the kick's pitch.
  void voice(double pitch, double khz) {
    xrVisMsg m;
    m.n = 1;
    xrVis& v = m.v[0];
    v.pitch = pitch;
    v.f = 440 * std::exp2((pitch - 69) / 12);
    v.amp = 1;
    v.fc = 2000;
    v.gate = true;
    for (int j = 0; j < 64; j++) {
      v.cur[size_t(j)] = j == 0 ? 0.5f : 0;
      v.fk[size_t(j)] = float(v.f * (j + 1));
    }
    m.khz = khz;
    m.t = 10;
    d->takeVis(m);
  }
};

TEST_F(BassPanel, IdleCombFilterCurveAndBarTexts) {
  ASSERT_GT(d->W, 800);
  Pixels p = shot();
  // The idle comb stands at 55 j Hz; between its stalks the comb area is empty.
  for (int j : {1, 2, 3, 5, 8}) {
    double x = d->freqX(55.0 * j);
    EXPECT_GT(p.count(X(x), Y(d->combB) - 30, X(x) + 1, Y(d->combB) - 1, ui::pal[9]) +
                  p.count(X(x), Y(d->combB) - 30, X(x) + 1, Y(d->combB) - 1, ui::pal[4]),
              0)
        << j;
  }
  double gap = d->freqX(55 * 1.5);
  EXPECT_EQ(p.count(X(gap), Y(d->combB) - 10, X(gap) + 1, Y(d->combB) - 1, ui::pal[9]), 0);
  // The filter curve at 100 Hz sits where its level puts it.
  double fx = d->freqX(100), L = 20 * std::log10(xrLadderMag(24, 100, 30 * std::exp2(9.3 * 0.55), 3.9 * 0.35));
  EXPECT_GT(tinted(p, X(fx) - 2, Y(d->levelY(L)) - 2, X(fx) + 2, Y(d->levelY(L)) + 3, ui::pal[1]), 0);
  EXPECT_EQ(tinted(p, X(fx) - 2, Y(d->levelY(L)) + 12, X(fx) + 2, Y(d->levelY(L)) + 30, ui::pal[1]), 0);
  EXPECT_EQ(d->sh->vals[1]->S, "cut 1.0k");
  EXPECT_EQ(d->sh->vals[0]->S, "wave saw");
  struct {
    double w;
    const char* name;
  } waves[] = {{0.05, "sine"}, {0.2, "sine>saw"}, {0.5, "saw"}, {0.7, "saw>sq"}, {0.95, "square"}};
  for (auto& w : waves) EXPECT_EQ(xrWaveName(w.w), w.name);
  EXPECT_EQ(xrCutText(0), "30");
  EXPECT_EQ(xrCutText(1), "18.9k");
}

TEST_F(BassPanel, ClashBadgeAndKickLane) {
  // Linking needs a channel; the badge reads the link, so a stand-in channel is linked.
  auto t = std::make_shared<song::Track>();
  t->name = "drums";
  d->link->ref = t;
  struct {
    double pitch;
    bool clash;
  } cases[] = {{33, true}, {69 + 12 * std::log2(120 / 440.0), false}, {69 + 12 * std::log2(60 * std::sqrt(2.0) / 440), true}};
  for (auto& c : cases) {
    voice(c.pitch, 60);
    Pixels p = shot();
    // The badge stands right-aligned at the kick lane's top, clear of the caption.
    EXPECT_EQ(tinted(p, X(d->W - 100), Y(d->kTop - 20), X(d->W - 15), Y(d->kTop), ui::pal[6]) > 8, c.clash) << c.pitch;
  }
  // Kick history scrolls across three seconds: an entry 1.5 s old stands at the lane's middle.
  d->hist.clear();
  d->hist.push_back({8.5, 0.3, 1.0});
  d->vis.t = 10;
  Pixels p = shot();
  double x = (d->W - 16) - (d->W - 32) * 0.5;
  EXPECT_GT(p.count(X(x), Y(d->kBot) - 20, X(x) + 1, Y(d->kBot) - 2, ui::pal[9]), 10);
  d->link->ref.reset();
}

TEST_F(BassPanel, CutZonePluckStrokeAndShiftCells) {
  // A press in the cut zone sets the cut from x.
  double x = d->freqX(500);
  press(SX + 1 + x, SY + 1 + 60);
  release();
  EXPECT_NEAR(30 * std::exp2(9.3 * d->ui.cut), 500, 1);
  // A right-to-left stroke through the pluck area fills every point it passes.
  d->ui.dc.fill(0.5);
  double y = d->plTop + 0.1 * (d->plBot - d->plTop);
  double x0 = 16 + (d->W - 32) * 20 / 23.0, x1 = 16 + (d->W - 32) * 3 / 23.0;
  move(SX + 1 + x0, SY + 1 + y);
  down();
  move(SX + 1 + x1, SY + 1 + y);
  up();
  for (int i = 3; i <= 20; i++) EXPECT_NEAR(d->ui.dc[size_t(i)], 0.9, 0.02) << i;
  EXPECT_EQ(d->ui.dc[2], 0.5);
  EXPECT_EQ(d->ui.dc[21], 0.5);
  // The shift layer: twelve cells with their rows, clicks step the choices.
  d->shiftOn = true;
  shot();
  ASSERT_EQ(d->layer.cells.size(), 12u);
  std::vector<std::string> titles;
  for (auto& c : d->layer.cells) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"amp", "filter", "unison", "sub", "voice", "velocity", "accent", "echo", "kick",
                                              "tuning", "mpe", "out"}));
  EXPECT_GT(d->layer.hits.size(), 25u);
  for (auto& h : d->layer.hits)
    if (h.row->label == "slope") {
      h.row->click();
      h.row->click();
    }
  EXPECT_EQ(d->ui.slope, 24);
  d->shiftOn = false;
}

struct CurtainPanel : PaintFixture {
  std::unique_ptr<qvtest::CurtainRig> rig;
  std::shared_ptr<xo3Dev> d;
  void SetUp() override {
    PaintFixture::SetUp();
    rig = std::make_unique<qvtest::CurtainRig>(0.2);
    d = rig->d;
    rig->in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
    paint(900, 600);
  }
  void TearDown() override {
    d.reset();
    rig.reset();
    PaintFixture::TearDown();
  }
  void press(double x, double y) {
    move(x, y);
    down();
  }
  void release() { up(); }
  // The stage at a scale and position, playing three notes at half activity.
  void playingAt(double scale, double x, double y) {
    rig->in->el->Scale = scale;
    rig->in->el->R = {x, y, 900, 600};
    rig->in->layout();
    d->activity = 0.5;
    d->live = {45, 57, 64};
  }
};

TEST_F(CurtainPanel, PaintingLandsInTheDriftedBinOfTheNearestBand) {
  ASSERT_GT(d->surf.w, 800);
  for (double q : {0.0, 5.3, 47.9}) {
    d->q = {q, q, q};
    // Just above curtain 0's baseline at the left edge: bin floor(0.5 + q) mod 48 of curtain 0.
    double x = 10, y = d->baseAt(0, x) - 0.5 * d->looks[0].maxH;
    d->src[0].fill(0);
    press(SX + x, SY + y);
    release();
    int j = int(std::fmod(std::floor(0.5 + q), 48.0));
    EXPECT_NEAR(d->src[0][size_t(j)], 0.5, 0.01) << q;
    EXPECT_EQ(d->painting, -1);
  }
  // Far above every band the nearest is the highest: curtain 2.
  d->q = {0, 0, 0};
  double x = 400;
  double y = d->baseAt(2, x) - d->looks[2].maxH - 5;
  double top1 = d->baseAt(1, x) - d->looks[1].maxH;
  if (y < top1) {
    d->src[2].fill(0);
    press(SX + x, SY + y);
    release();
    float sum = 0;
    for (float v : d->src[2]) sum += v;
    EXPECT_GT(sum, 0.9f);
  }
}

// What the curtain synth plays depends on its notes and the time alone: a chord rendered while the
// panel paints at 60 frames a second, after four seconds of painting and a fresh start as an export
// makes, gives the same samples as the chord rendered with no panel painting at all. (The panel's
// frames once moved the drift and sent the curtains: every export after the channel had been
// shown sounded other curtains.)
TEST_F(CurtainPanel, WhatSoundsDoesNotDependOnThePanelPainting) {
  auto run = [&](bool painted) {
    qvtest::CurtainRig r(2.0);
    auto o = base::newObj();
    auto l = base::newList();
    for (double v : {1.0, 0.6, 0.3, 0.5}) l->push_back(base::Value(v));
    o->Set("p", base::Value(l));
    r.in->setParams(*o);
    if (painted) {
      r.in->el->R = {0, 0, 900, 600};
      ui::ui.body->Add(r.in->el);
      r.in->layout();
    }
    double t = 5000;
    auto frames = [&](int n) {
      for (int i = 0; i < n && painted; i++) {
        t += 1000.0 / 60;
        ui::fixedNow = t;
        paint(900, 600);
      }
    };
    frames(240);
    r.in->fresh(7);
    for (double n : {57.0, 64.0, 69.0}) r.in->trigger(n, 0.8, 0.01, 1.6);
    for (int k = 0; k < 40; k++) {
      r.render(0.05);
      frames(2);
    }
    if (painted) ui::ui.body->Remove(r.in->el.get());
    ui::fixedNow = -1;
    return r.buf->Ch;
  };
  const auto quiet = run(false), shown = run(true);
  ASSERT_EQ(quiet.size(), 2u);
  double level = 0, worst = 0;
  for (size_t ch = 0; ch < 2; ch++)
    for (size_t i = 0; i < quiet[ch].size(); i++) {
      level = std::max(level, double(std::fabs(quiet[ch][i])));
      worst = std::max(worst, double(std::fabs(quiet[ch][i] - shown[ch][i])));
    }
  EXPECT_GT(level, 0.05) << "the chord sounds";
  EXPECT_EQ(worst, 0) << "the painted panel changed what the device plays";
}

// A silent synth's stage lives on (it stood still): the bands waver and drift, the stars
// twinkle, on the panel's clock once the processor's mail has stopped, as over a resting output;
// the axis and its labels under them stand. A mail sets the drift back on the processor's.
TEST_F(CurtainPanel, ASilentStageLivesOnAndTheAxisStands) {
  ASSERT_EQ(d->ctl[0], 0.5) << "the default drift";
  auto frame = [&](double t) {
    ui::fixedNow = t;
    return paint(900, 600);
  };
  frame(10000);
  const double q0 = d->q[0], c0 = d->clock;
  const Pixels a = frame(10100);
  double t = 10100;
  for (int i = 0; i < 30; i++) frame(t += 1000.0 / 30);
  const Pixels b = frame(t += 1000.0 / 30);
  EXPECT_GT(d->clock - c0, 0.9);
  // Curtain 0 drifts 3 x 0.6 x 0.5^2 bins a second once the first 0.1 s without mail has passed.
  EXPECT_NEAR(d->q[0] - q0, 0.45 * (d->clock - c0), 0.45 * 0.11);
  const int x0 = int(SX), x1 = int(SX + d->surf.w), axis = int(SY + d->surf.h - 26);
  int above = 0, below = 0;
  for (int y = int(SY); y < int(SY + d->surf.h); y++)
    for (int x = x0; x < x1; x++)
      if (a.at(x, y) != b.at(x, y)) (y < axis ? above : below)++;
  EXPECT_GT(above, 1000) << "the silent stage stood still";
  EXPECT_EQ(below, 0) << "the axis moved";
  // The processor's mail, when it comes, holds the drift it sounds.
  d->mq = {7, 8, 9}, d->mClk = 3, d->mailed = true;
  frame(t += 1000.0 / 30);
  EXPECT_EQ(d->q, (std::array<double, 3>{7, 8, 9}));
  EXPECT_EQ(d->sClk, 3);
  ui::fixedNow = -1;
}

TEST_F(CurtainPanel, BandsAreDrawnAndTheAxisLabelled) {
  d->src = {curtain{}, curtain{}, curtain{}};
  d->src[2].fill(1);
  d->seen = d->src;
  d->computeShown();
  Pixels p = paint(900, 600);
  // Only curtain 2 stands: its strips fill in its own colour, every third pixel.
  int x = 300, b = int(CY + d->baseAt(2, x));
  int hits = 0;
  for (int xx = x; xx < x + 9; xx++) hits += p.count(int(CX) + xx, b - 30, int(CX) + xx + 1, b - 2, d->looks[2].shades[0], 20) > 0;
  EXPECT_GE(hits, 2);
  EXPECT_LE(hits, 4);
}

// The stage's picture is solid where every skin shows the stage's own colour (inside its rim and
// above the axis) and replaces what lies there: it looks just as the clear picture drawn over the
// stage looks, in each skin, at the page's scales and between whole pixels, with stars under the
// bands and the note markers over them.
TEST_F(CurtainPanel, TheSolidPictureLooksAsTheClearOneOverTheStage) {
  struct Case {
    const char* theme;
    const char* skin;
    double scale, x, y;
  };
  const Case cases[] = {
      {"dark", "flat", 1, 0, 0},      {"dark", "flat", 0.64, 0.3, 0.45}, {"nord", "rack", 1, 0, 0},
      {"nord", "rack", 0.64, 0, 0},   {"solarized-light", "soft", 0.64, 0.5, 0}, {"dim", "bevel", 1.5, 0.25, 0.7},
  };
  double t = 20000;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.theme) + " " + k.skin + " at " + std::to_string(k.scale));
    look(k.theme, k.skin);
    playingAt(k.scale, k.x, k.y);
    for (int i = 0; i < 3; i++) {
      ui::fixedNow = t += 40;
      paint(900, 600);
    }
    // Stars inside the bands too, where the bands cover them.
    const double w = d->surf.w, h = d->surf.h;
    d->stars.resize(90);
    for (int i = 0; i < 12; i++) {
      const double x = 40 + 60 * i, top = d->baseAt(i % 3, x) - 0.3 * d->looks[size_t(i % 3)].maxH;
      d->stars.push_back({x / w, std::clamp(top, 0.0, h) / h, 0.4 * i, i % 2 == 0});
    }
    d->solidStage = false;
    const Pixels clear = paint(900, 600);
    EXPECT_EQ(d->solidR[2], 0) << "the clear picture has no solid part";
    d->solidStage = true;
    const Pixels solid = paint(900, 600);
    EXPECT_GT(int64_t(d->solidR[2] - d->solidR[0]) * (d->solidR[3] - d->solidR[1]), 0.7 * w * h * k.scale * k.scale)
        << "most of the stage is solid";
    int differ = 0;
    for (size_t i = 0; i < clear.px.size(); i += 4) differ += std::memcmp(&clear.px[i], &solid.px[i], 4) != 0;
    EXPECT_EQ(differ, 0);
  }
  rig->in->el->Scale = 1;
  ui::fixedNow = -1;
}

// While the stage moves, its curtains' edges shift by a pixel or two here and there at each step and
// the rest of the picture stays: a step sends only the chunks of the screen's grid that hold a
// changed pixel, so what it sends lies within the screen tiles where the picture changed, at the
// page's scales and between whole pixels. (It once sent bands of rows the stage's width, most of
// the picture at every step, and the screen showed them all again.)
TEST_F(CurtainPanel, AStageStepSendsOnlyTheTilesWhereItsPictureChanged) {
  struct Case {
    double scale, x, y;
  };
  double t = 40000;
  for (const Case& k : {Case{1, 0, 0}, Case{0.64, 0.3, 0.45}, Case{1.5, 0.25, 0.7}}) {
    SCOPED_TRACE(k.scale);
    playingAt(k.scale, k.x, k.y);
    for (int i = 0; i < 3; i++) {
      ui::fixedNow = t += 1000.0 / 30;
      paint(900, 600);
    }
    int64_t sent = 0, changed = 0;
    for (int i = 0; i < 20; i++) {
      const std::vector<uint8_t> before = d->pic;
      const int64_t was = d->sentPx;
      ui::fixedNow = t += 1000.0 / 30;
      paint(900, 600);
      ASSERT_EQ(d->pic.size(), before.size());
      const int W = d->picWide, H = d->picHigh;
      // The screen tiles holding a changed pixel, and the pixels of the picture inside them.
      constexpr int side = 32;
      std::set<std::pair<int, int>> tiles;
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          const size_t at = (size_t(y) * size_t(W) + size_t(x)) * 4;
          if (std::memcmp(&before[at], &d->pic[at], 4) == 0) continue;
          const int sx = d->picX + x, sy = d->picY + y;
          tiles.insert({(sx - ((sx % side) + side) % side) / side, (sy - ((sy % side) + side) % side) / side});
        }
      int64_t inTiles = 0;
      for (const auto& [tx, ty] : tiles) {
        const int x0 = std::max(0, tx * side - d->picX), x1 = std::min(W, (tx + 1) * side - d->picX);
        const int y0 = std::max(0, ty * side - d->picY), y1 = std::min(H, (ty + 1) * side - d->picY);
        inTiles += int64_t(x1 - x0) * (y1 - y0);
      }
      EXPECT_LE(d->sentPx - was, inTiles) << "step " << i;
      EXPECT_EQ(d->sentPx - was > 0, !tiles.empty()) << "step " << i;
      sent += d->sentPx - was;
      changed += int64_t(tiles.size());
    }
    EXPECT_GT(changed, 0) << "the stage moved";
    EXPECT_GT(sent, 0);
  }
  rig->in->el->Scale = 1;
  ui::fixedNow = -1;
}

// Painted on the screen while it moves, the stage's steps redraw the screen where they changed and
// each pixel there about once: the solid picture leaves the panel and the stage box under it out,
// and every frame shows what a whole paint shows.
TEST_F(CurtainPanel, AStageStepDrawsTheScreenWhereItChangedAboutOnce) {
  // The page painted on the headless screen as the program's frames paint it.
  struct Page : plat::Game {
    ui::Ctx* c = nullptr;
    bool update() override { return true; }
    void draw(plat::Image& s) override {
      plat::screenFrameBegin();
      c->begin(s);
      // The page's own opaque ground under everything, as the program's page has.
      c->setClip(0, 0, s.width(), s.height());
      c->setTransform(1, 0, 0);
      c->FillStyle = ui::pal[0];
      c->FillRect(0, 0, s.width(), s.height());
      ui::ui.layoutDone();
      ui::ui.paint(*c, *ui::ui.body);
      ui::ui.paint(*c, *ui::ui.top);
      ui::ui.paintOvers(*c);
      c->flush();
      plat::screenFrameEnd();
    }
    void layout(double w, double h, double& sw, double& sh) override { sw = w, sh = h; }
  } page;
  page.c = c.get();
  plat::headless::Input in;
  auto frame = [&] {
    plat::headless::step(page, in);
    return plat::frameDamage();
  };
  struct Case {
    const char* theme;
    const char* skin;
    double scale, x;
  };
  const Case cases[] = {
      {"dark", "flat", 1, 0}, {"dark", "flat", 0.64, 0.3}, {"nord", "rack", 0.64, 0}, {"solarized-light", "soft", 1, 0.5}};
  double t = 30000;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.theme) + " " + k.skin + " at " + std::to_string(k.scale));
    look(k.theme, k.skin);
    playingAt(k.scale, k.x, 0);
    plat::checkFrameDamage(true);
    ui::fixedNow = t;
    plat::redrawWhole();
    frame();
    int64_t area = 0, drawn = 0, copied = 0;
    for (int i = 0; i < 30; i++) {
      ui::fixedNow = t += 1000.0 / 30;
      const plat::FrameDamage f = frame();
      ASSERT_EQ(f.mismatch, 0) << "step " << i;
      EXPECT_FALSE(f.whole) << "step " << i;
      area += f.area;
      drawn += f.drawn;
      copied += f.copied;
    }
    EXPECT_GT(area, 0) << "the stage moved";
    EXPECT_LT(double(drawn), 1.5 * double(area)) << "pixels drawn for " << area << " redrawn";
    // The solid picture, most of what a step redraws, lands as its pixels rather than as draws.
    EXPECT_GT(2 * copied, area) << copied << " pixels copied of " << area << " redrawn";
    plat::checkFrameDamage(false);
  }
  rig->in->el->Scale = 1;
  ui::fixedNow = -1;
}

}  // namespace
