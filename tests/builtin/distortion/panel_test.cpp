// The views of the tape, the dust, the vapor tape and the fattener, painted headless on a pinned
// clock: the deck's geometry, glow, wear and bypass; the record's dust, specks and arm; the vapor
// deck's haze, wash arcs and rings, speed and reels; the fattener's sheet, ball and satellites;
// how far one frame may move each, and what the decks redraw while they run over silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "builtin/distortion/distortion.h"
#include "builtin/distortion/rig.h"
#include "builtin/screen_frames.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace distortion;

namespace {

struct View : PaintFixture {
  std::unique_ptr<qvtest::DistRig> rig;
  devices::InstP in;
  ui::ElP cv;

  void make(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000) {
    ui::hooks.winSize.replace([](double& w, double& h) {
      w = 900;
      h = 600;
    });
    if (in && in->el && in->el->Parent) in->el->Parent->Remove(in->el.get());
    in.reset();
    rig = std::make_unique<qvtest::DistRig>(code, std::move(preset), frames);
    in = rig->in;
    ASSERT_TRUE(in);
    in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(in->el);
    in->layout();
    ui::fixedNow = 1000;
  }
  void TearDown() override {
    ui::fixedNow = -1;
    PaintFixture::TearDown();
  }
  // Paints the frame with its view's canvas at w x h; the clock moves by ms first.
  Pixels shot(double ms = 0, double w = 864, double h = 224) {
    ui::fixedNow += ms;
    cv->R.W = w, cv->R.H = h;
    auto p = paint(900, 300);
    cv->R.W = w, cv->R.H = h;
    return p;
  }
  // A canvas point in window pixels.
  int X(double x) const { return int(std::lround(cv->ax + x * cv->ak)); }
  int Y(double y) const { return int(std::lround(cv->ay + y * cv->ak)); }
  // Whether a pixel shows the colour at 35 % or more over the dark ground.
  static bool tinted(const Pixels& p, int x, int y, const std::string& col) {
    ui::rgba c = ui::parseColor(col);
    auto q = p.at(x, y);
    double lo = 1e9, hi = -1e9;
    const double cc[3] = {c.r * 255, c.g * 255, c.b * 255};
    for (int i = 0; i < 3; i++) {
      if (cc[i] < 40) {
        if (q[size_t(i)] > 40) return false;
        continue;
      }
      double r = q[size_t(i)] / cc[i];
      lo = std::min(lo, r), hi = std::max(hi, r);
    }
    return hi - lo < 0.2 && lo > 0.35;
  }
  int near(const Pixels& p, double x, double y, const std::string& col, int r = 2) const {
    int n = 0;
    for (int j = Y(y) - r; j <= Y(y) + r; j++)
      for (int i = X(x) - r; i <= X(x) + r; i++) n += tinted(p, i, j, col);
    return n;
  }
  // Pixels within r of a canvas point that show the colour at `lo` or more of its brightness (a
  // thin line covers at least half of its nearest pixel) and no brighter: unlike `near`, this
  // tells two greys apart.
  int shows(const Pixels& p, double x, double y, const std::string& col, int r = 1, double lo = 0.45) const {
    ui::rgba c = ui::parseColor(col);
    const double top = 255 * std::max({c.r, c.g, c.b});
    int n = 0;
    for (int j = Y(y) - r; j <= Y(y) + r; j++)
      for (int i = X(x) - r; i <= X(x) + r; i++) {
        const auto q = p.at(i, j);
        const double b = std::max({q[0], q[1], q[2]});
        n += tinted(p, i, j, col) && b >= lo * top && b <= 1.05 * top + 2;
      }
    return n;
  }
  // Whether anything brighter than the ground lies within r pixels of a canvas point.
  bool lit(const Pixels& p, double x, double y, int r = 1, int over = 40) const {
    for (int j = Y(y) - r; j <= Y(y) + r; j++)
      for (int i = X(x) - r; i <= X(x) + r; i++) {
        const auto q = p.at(i, j);
        if (std::max({q[0], q[1], q[2]}) > over) return true;
      }
    return false;
  }
  int tintedIn(const Pixels& p, double x0, double y0, double x1, double y1, const std::string& col) const {
    int n = 0;
    for (int j = Y(y0); j < Y(y1); j++)
      for (int i = X(x0); i < X(x1); i++) n += tinted(p, i, j, col);
    return n;
  }
};

}  // namespace

// ---- the tape deck ----

TEST_F(View, TheTapeDeckSitsCentredAndShrinksWithTheView) {
  struct Case {
    double w, h;
  } cases[] = {{864, 224}, {864, 150}, {700, 224}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    make("xc-60");
    auto d = xc60Of(*in);
    cv = d->cv;
    auto px = shot(0, c.w, c.h);
    const double A = std::min(196.0, c.h - 20), B = std::floor(0.5 * (c.h - A) + 0.5), X = std::floor(0.5 * c.w - 174 + 0.5);
    EXPECT_GT(near(px, X, B + A / 2, ui::pal[6], 1), 0) << "the deck's left edge";
    EXPECT_GT(near(px, X + 348, B + A / 2, ui::pal[6], 1), 0) << "its right edge";
    EXPECT_GT(near(px, X + 174, B + A - 1, ui::pal[6], 1), 0) << "its bottom";
    EXPECT_EQ(tintedIn(px, X + 4, B - 12, X + 344, B - 4, ui::pal[6]), 0) << "nothing above the top";
  }
}

TEST_F(View, TheValvesAreClippedInANarrowView) {
  for (double w : {600.0, 700.0}) {
    SCOPED_TRACE(w);
    make("xc-60");
    auto d = xc60Of(*in);
    cv = d->cv;
    auto px = shot(0, w, 224);
    // The left valve's glass reaches 151 units left of the deck.
    const int ink = tintedIn(px, 0, 60, 2, 180, ui::pal[5]);
    EXPECT_EQ(ink > 0, w < 650) << ink;
  }
}

TEST_F(View, TheValvesGlowWithTheWarmth) {
  make("xc-60");
  auto d = xc60Of(*in);
  cv = d->cv;
  auto px = shot();
  EXPECT_EQ(d->glow[0], 0.375) << "warm 0.5 over silence";
  const std::string G = ui::mix("#9A2A00", "#FF5A00", 0.0625);
  EXPECT_EQ(xcGlow(0.375), G);
  const double A = 196, B = 14, X = std::floor(0.5 * 864 - 174 + 0.5);
  const double vb = B + A - 34, vc = (B + 10 + vb) / 2 + 8;
  EXPECT_GT(near(px, X - 112, vc, G, 1), 0) << "the flat filament in the glow colour";
  // Warm 0: no glow at all, the filament in the dark grey end.
  in->setParams(*qvtest::parse(R"({"warm":0})"));
  auto cold = shot(40);
  EXPECT_EQ(d->glow[0], 0);
  EXPECT_EQ(near(cold, X - 112, vc, G, 1), 0);
}

TEST_F(View, ABypassedDeckStandsGrey) {
  make("xc-60");
  auto d = xc60Of(*in);
  cv = d->cv;
  shot();
  auto lit = shot(40);
  EXPECT_GT(d->reelAngle, 0);
  const double X = std::floor(0.5 * 864 - 174 + 0.5), I = 14 + 0.6 * 196, wx = X + 82, wy = I - 62;
  EXPECT_GT(near(lit, wx + 38, wy + 26, ui::pal[6], 1), 0) << "the hub in the edge colour";
  in->setParams(*qvtest::parse(R"({"bypass":true})"));
  const double a = d->reelAngle;
  auto grey = shot(40);
  shot(40);
  EXPECT_EQ(d->reelAngle, a) << "the reels stand";
  EXPECT_GT(near(grey, wx + 38, wy + 26, ui::pal[9], 1), 0);
  EXPECT_EQ(near(grey, wx + 38, wy + 26, ui::pal[6], 1), 0);
}

TEST_F(View, WearShowsAsDustAndLooseTape) {
  const double X = std::floor(0.5 * 864 - 174 + 0.5), A = 196, B = 14;
  const double I8 = B + 0.6 * A + 8, N = B + A - 1, yb = I8 + 0.42 * (N - I8);
  Pixels px[3];
  int loose[3];
  const char* sets[3] = {R"({"warm":0.5,"age":0})", R"({"warm":0.5,"age":0.5})", R"({"warm":0.5,"age":1})"};
  for (int k = 0; k < 3; k++) {
    make("xc-60", qvtest::parse(sets[k]));
    cv = xc60Of(*in)->cv;
    px[k] = shot();
    loose[k] = tintedIn(px[k], X + 352, yb - 60, X + 415, yb + 60, ui::pal[6]);
  }
  // The specks lie where the view's own figures put them: 10 at age 0.5, 40 at 1; most land on
  // bare deck, where nothing lit that place at age 0.
  int shown[2] = {0, 0};
  for (int i = 0; i < 40; i++) {
    const double x = X + 8 + 332 * hashOf(3.3 * 127.1 * i) + 0.5, y = B + 8 + (A - 16) * hashOf(7.7 * 127.1 * i) + 0.5;
    if (lit(px[0], x, y)) continue;
    shown[0] += i < 10 && lit(px[1], x, y);
    shown[1] += lit(px[2], x, y);
    if (i >= 10) {
      EXPECT_FALSE(lit(px[1], x, y)) << "speck " << i << " only from age 0.8 on";
    }
  }
  EXPECT_GE(shown[0], 6);
  EXPECT_GE(shown[1], 25);
  EXPECT_EQ(loose[0], 0);
  EXPECT_EQ(loose[1], 0);
  EXPECT_GT(loose[2], 20) << "the loose loop hangs right of the deck";
}

// ---- the dust ----

TEST_F(View, TheRecordCarriesDustByTheAmount) {
  struct Case {
    double dust;
    int clusters, fine;
  } cases[] = {{0, 1, 0}, {0.4, 3, 28}, {1, 6, 70}};
  for (const auto& c : cases) {
    make("xn-1", qvtest::parse(std::string(R"({"dust":)") + std::to_string(c.dust) + "}"));
    auto d = xn1Of(*in);
    cv = d->cv;
    shot();
    EXPECT_EQ(d->clusters, c.clusters) << c.dust;
    EXPECT_EQ(d->fine, c.fine) << c.dust;
  }
}

TEST_F(View, MailedPopsFlyUpTheArmEightAFrame) {
  make("xn-1");
  auto d = xn1Of(*in);
  cv = d->cv;
  shot();
  d->popCount = 10;
  const size_t before = d->flies.size();
  shot(16);
  const int stylus = d->under > 0 ? std::min(d->under, 3) : 0;
  EXPECT_EQ(d->spawned, 8 + stylus);
  EXPECT_EQ(d->popCount, 0) << "the other two are dropped";
  EXPECT_LE(d->flies.size(), before + size_t(8 + stylus));
  EXPECT_GE(d->flies.size(), size_t(8));
  // Bypassed, the arm lifts 18 units and no speck starts.
  const double H = 224, cy = -0.28 * H, R = 1.2 * H;
  for (int i = 0; i < 40; i++) shot(50);
  auto down = shot(50);
  EXPECT_LT(d->lift, 0.01);
  EXPECT_GT(near(down, 432, cy + 0.74 * R + 3, ui::pal[6], 1), 0) << "the arm on the record";
  in->setParams(*qvtest::parse(R"({"bypass":true})"));
  for (int i = 0; i < 40; i++) shot(50);
  d->popCount = 5;
  auto up = shot(50);
  EXPECT_GT(d->lift, 0.99);
  EXPECT_EQ(d->spawned, 0);
  EXPECT_GT(near(up, 432, cy + 0.74 * R + 3 + 18, ui::pal[9], 1), 0) << "the arm lifted, greyed";
}

// ---- the vapor deck ----

TEST_F(View, TheVaporWindowFillsWithHaze) {
  struct Case {
    const char* set;
    bool any;
  } cases[] = {{R"({"haze":0})", false}, {R"({"haze":1})", true}, {R"({"haze":1,"bypass":true})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    make("xj-2");
    in->setParams(*qvtest::parse(c.set));
    auto d = xj2Of(*in);
    cv = d->cv;
    auto px = shot();
    const int n = tintedIn(px, 258, 74, 350, 134, ui::pal[2]);
    EXPECT_EQ(n > 100, c.any) << n;
    if (!c.any) {
      EXPECT_LT(n, 10) << "the window's outline at most";
    }
  }
}

TEST_F(View, TheWashShowsItsArcsAndItsRingsLiveByTheWash) {
  struct Case {
    double wash;
    int arcs;
    double life;
  } cases[] = {{0, 1, 1.5}, {1, 7, 6.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wash);
    make("xj-2");
    in->setParams(*qvtest::parse(std::string(R"({"wash":)") + std::to_string(c.wash) + "}"));
    auto d = xj2Of(*in);
    cv = d->cv;
    auto px = shot();
    // The guide arcs cross the deck's middle row right of it.
    const double ay = 16 + (224 - 32) / 2.0;
    int runs = 0;
    bool was = false;
    for (int x = X(608); x < X(860); x++) {
      bool on = false;
      for (int y = Y(ay) - 1; y <= Y(ay) + 1; y++) {
        const auto q = px.at(x, y);
        on = on || std::max({q[0], q[1], q[2]}) > 8;
      }
      runs += on && !was;
      was = on;
    }
    EXPECT_EQ(runs, c.arcs);
    // A ring starts while the song plays and the output is loud, and lives its life after it has
    // gone quiet (the view then reads an analyser that never heard anything).
    rig->playV = true;
    rig->feed(std::vector<float>(2 * 48000, 0.4f));
    auto buf = wa::CreateBuffer(2, 48000, 48000);
    rig->ac->RenderRange(*buf, 0, 4096);
    rig->ac->Drain();
    const wa::AnalyserP loud = d->outA, quiet = rig->ac->CreateAnalyser();
    quiet->SetFftSize(1024);
    shot(20);
    ASSERT_EQ(d->rings.size(), 1u);
    d->outA = quiet;
    double lived = 0;
    while (!d->rings.empty() && lived < 10) shot(100), lived += 0.1;
    EXPECT_NEAR(lived, c.life, 0.11);
    // Rings live by the clock: one whose life ended while the view was not painted is gone at
    // the next paint (the motion's 0.1 s step cap does not stretch it).
    d->outA = loud;
    shot(20);
    ASSERT_EQ(d->rings.size(), 1u);
    d->outA = quiet;
    shot(1000 * c.life + 100);
    EXPECT_TRUE(d->rings.empty());
    d->outA = loud;
  }
}

TEST_F(View, TheVaporReelsTurnWithTheTapeSpeed) {
  make("xj-2");
  rig->playV = true;
  auto d = xj2Of(*in);
  cv = d->cv;
  shot();
  EXPECT_EQ(d->reelAngle, 0) << "the first paint turns nothing";
  shot(50);
  EXPECT_EQ(std::lround(100 * d->speed), 83) << "the speed label shows the pitch factor";
  EXPECT_NEAR(d->reelAngle, 1.6 * d->speed * 0.05, 1e-9);
  // The stop slows the painted tape to a halt; released, it spins up from a fifth.
  in->setParams(*qvtest::parse(R"({"stop":true})"));
  for (int i = 0; i < 10; i++) shot(100);
  EXPECT_EQ(d->speed, 0);
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, d->stopB, false);
  shot(100);
  EXPECT_NEAR(d->speed, (0.2 + 0.1 / 0.45) * std::exp2(-7 * 0.45 / 12), 1e-9);
}

TEST_F(View, HoveringTheVaporDeckLightsWhatTheZoneEdits) {
  make("xj-2");
  auto d = xj2Of(*in);
  cv = d->cv;
  // The brightest channel near a canvas point: the highlight is the same line in a lighter slot.
  auto bright = [&](const Pixels& p, double x, double y) {
    int m = 0;
    for (int j = Y(y) - 2; j <= Y(y) + 2; j++)
      for (int i = X(x) - 2; i <= X(x) + 2; i++) {
        auto q = p.at(i, j);
        m = std::max({m, q[0], q[1], q[2]});
      }
    return m;
  };
  auto base = shot();
  const int rimL = bright(base, 168 - 56, 104), rimR = bright(base, 440 + 56, 104), win = bright(base, 304, 72);
  ASSERT_GT(rimL, 0);
  auto hoverAt = [&](double x, double y) {
    ui::Ev e = ui::ui.ev("pointermove");
    e.X = cv->ax + x, e.Y = cv->ay + y;
    ui::ui.dispatch(e, d->box, false);
    return shot();
  };
  // Both reels' rims for a reel, the window's outline for the window; the readout beside it.
  struct Case {
    double x, y;
    bool rims, window;
  } cases[] = {{168, 104, true, false}, {300, 100, false, true}, {300, 200, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    auto px = hoverAt(c.x, c.y);
    EXPECT_EQ(bright(px, 168 - 56, 104) > rimL, c.rims);
    EXPECT_EQ(bright(px, 440 + 56, 104) > rimR, c.rims);
    EXPECT_EQ(bright(px, 304, 72) > win, c.window);
    EXPECT_GT(tintedIn(px, c.x + 14, c.y - 22, c.x + 60, c.y - 4, ui::pal[6]),
              tintedIn(base, c.x + 14, c.y - 22, c.x + 60, c.y - 4, ui::pal[6]))
        << "the readout";
  }
  ui::Ev leave = ui::ui.ev("pointerleave");
  ui::ui.dispatch(leave, d->box, false);
  auto px = shot();
  EXPECT_EQ(bright(px, 168 - 56, 104), rimL);
  EXPECT_EQ(tintedIn(px, 314, 178, 360, 196, ui::pal[6]), tintedIn(base, 314, 178, 360, 196, ui::pal[6]))
      << "no readout once the pointer left";
}

// ---- the fattener's sea ----

namespace {

// A point of the fattener's sheet as its painter places it: a across, d into depth, both -1..1,
// for the fat and the output level given, on a canvas of W x H.
ui::pt seaPoint(double W, double H, double fat, double level, double a, double d) {
  const double u = 2 * (0.22 + 0.2 * fat) * (0.22 + 0.2 * fat), v = fat * (1.25 + 0.12 * level);
  return {W / 2 + 0.4 * W * a * (1 + 0.12 * d), 0.4 * H + 0.2 * d * H + 0.34 * H * v * std::exp(-(a * a + 2.2 * d * d) / u)};
}

}  // namespace

TEST_F(View, TheSeaSagsUnderTheBallWithTheFat) {
  const auto& pal = ui::pal;
  struct Case {
    const char* json;
    double fat;
    bool bypass;
  } cases[] = {{nullptr, 0.5, false}, {R"({"fat":0})", 0, false}, {R"({"fat":1})", 1, false}, {R"({"bypass":true})", 0.5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "defaults");
    make("xg-1", c.json ? qvtest::parse(c.json) : nullptr);
    auto d = xg1Of(*in);
    cv = d->cv;
    auto px = shot();
    const double W = d->surf.w, H = d->surf.h;
    ASSERT_GT(W, 0);
    EXPECT_EQ(d->levelEnv, 0) << "a silent output";
    // The cross lines in three bands of colour front to back, between the depth lines (grey).
    struct Line {
      int j;
      const std::string& col;
    } lines[] = {{1, pal[9]}, {3, pal[9]}, {4, pal[5]}, {8, pal[5]}, {9, pal[6]}, {12, pal[6]}};
    for (const auto& l : lines) {
      const ui::pt p = seaPoint(W, H, c.fat, 0, -0.875, l.j / 6.0 - 1);
      EXPECT_GT(shows(px, p.x, p.y, c.bypass ? pal[8] : l.col, 1), 0) << "cross line " << l.j;
    }
    const ui::pt dp = seaPoint(W, H, c.fat, 0, 2 / 12.0 - 1, 5.5 / 6 - 1);
    EXPECT_GT(shows(px, dp.x, dp.y, pal[8], 1), 0) << "a depth line";
    // Beside the ball the middle line hangs by the fat: on its sag, not where the flat sheet lies.
    const ui::pt s = seaPoint(W, H, c.fat, 0, 0.3, 0);
    EXPECT_GT(near(px, s.x, s.y, c.bypass ? pal[8] : pal[5], 1), 0) << "the sag";
    if (c.fat > 0) {
      EXPECT_EQ(near(px, s.x, 0.4 * H, pal[5], 1), 0) << "no flat line under a ball";
    }
    // The ball: filled with the ground, outlined in the first colour (grey while bypassed).
    const double R = 7 + 30 * c.fat, cy = 0.4 * H + 0.34 * H * c.fat * 1.25 - 0.75 * R;
    EXPECT_GT(shows(px, W / 2 + R, cy, c.bypass ? pal[9] : pal[0], 1, 0.85), 0) << "the ball's rim";
    EXPECT_GT(shows(px, W / 2, cy - R, c.bypass ? pal[9] : pal[0], 1, 0.85), 0) << "the ball's top";
    EXPECT_EQ(near(px, W / 2, cy, pal[5], 2), 0) << "the sheet behind the ball is hidden";
  }
}

TEST_F(View, TheColourSetsTheSatellitesAndTheyTurnAtMostAFrameCap) {
  const auto& pal = ui::pal;
  struct Case {
    const char* json;
    int n;
    bool bypass;
  } cases[] = {{R"({"color":0})", 1, false}, {R"({"color":1})", 8, false}, {R"({"color":0.5})", 5, false},
               {R"({"color":1,"bypass":true})", 8, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    make("xg-1", qvtest::parse(c.json));
    auto d = xg1Of(*in);
    cv = d->cv;
    shot();
    auto px = shot(20);
    const double W = d->surf.w, H = d->surf.h, fat = d->ps[0].V, q = 1.6 + 3 * fat;
    EXPECT_NEAR(d->seaPhase, 0.02, 1e-12);
    int drawn = 0;
    for (int j = 0; j < 8; j++) {
      const double D = 0.34 + 0.075 * j, E = d->seaPhase * 0.35 * q / std::pow(D, 1.5) + 2.4 * j;
      const ui::pt p = seaPoint(W, H, fat, 0, D * std::cos(E), 0.6 * D * std::sin(E));
      drawn += shows(px, p.x, p.y, c.bypass ? pal[9] : pal[1], 0) > 0;
    }
    EXPECT_EQ(drawn, c.n);
  }
  // While the shift page is shown the sea stands still; the first frame back moves 0.05 s.
  auto d = xg1Of(*in);
  const double t0 = d->seaPhase;
  d->shiftOn = true;
  shot(3000);
  EXPECT_EQ(d->seaPhase, t0);
  d->shiftOn = false;
  shot(3000);
  EXPECT_NEAR(d->seaPhase, t0 + 0.05, 1e-12);
}

TEST_F(View, OneFrameMovesTheViewsByAtMostTheirCap) {
  make("xc-60");
  auto t = xc60Of(*in);
  cv = t->cv;
  shot();
  shot(1000);
  EXPECT_NEAR(t->tapeT, 0.05, 1e-12);
  make("xn-1");
  auto n = xn1Of(*in);
  cv = n->cv;
  shot();
  shot(1000);
  EXPECT_NEAR(n->spin, 2 * M_PI * 0.11 * 0.05, 1e-12);
  make("xj-2");
  auto v = xj2Of(*in);
  cv = v->cv;
  shot();
  shot(1000);
  EXPECT_NEAR(v->runT, 0.1, 1e-12);
}

// Over silence, the song stopped, the decks run on the panel clock, as their views say: the tape's
// reels and its clock, the record with its dust, the vapor tape's haze (stopped or not), the
// fattener's satellites. Two frames apart differ where they move and not where they stand: the
// tape's and the dust's value texts, the vapor tape's right reel (its tape runs only while the
// transport plays) and its wash, which has no rings while nothing plays, the fattener's labels.
// The bypassed record stands.
TEST_F(View, TheDecksRunOverSilence) {
  struct Box {
    double x0, y0, x1, y1;
  };
  struct Case {
    const char* code;
    const char* set;
    std::function<ui::ElP(const devices::Inst&)> canvas;
    std::function<double(const devices::Inst&)> moved;
    Box moves, stands;
    bool runs;
  } cases[] = {
      {"xc-60", "{}", [](const devices::Inst& i) { return xc60Of(i)->cv; },
       [](const devices::Inst& i) { return xc60Of(i)->reelAngle + xc60Of(i)->tapeT; }, {360, 78, 504, 114},
       {0, 0, 200, 26}, true},
      {"xn-1", "{}", [](const devices::Inst& i) { return xn1Of(i)->cv; },
       [](const devices::Inst& i) { return xn1Of(i)->spin; }, {200, 0, 664, 200}, {760, 0, 864, 26}, true},
      {"xn-1", R"({"bypass":true})", [](const devices::Inst& i) { return xn1Of(i)->cv; },
       [](const devices::Inst& i) { return xn1Of(i)->spin; }, {0, 0, 864, 224}, {0, 0, 864, 224}, false},
      {"xj-2", "{}", [](const devices::Inst& i) { return xj2Of(i)->cv; },
       [](const devices::Inst& i) { return xj2Of(i)->runT; }, {256, 72, 352, 136}, {384, 40, 848, 180}, true},
      {"xj-2", R"({"stop":true})", [](const devices::Inst& i) { return xj2Of(i)->cv; },
       [](const devices::Inst& i) { return xj2Of(i)->runT; }, {256, 72, 352, 136}, {384, 40, 848, 180}, true},
      {"xg-1", "{}", [](const devices::Inst& i) { return xg1Of(i)->cv; },
       [](const devices::Inst& i) { return xg1Of(i)->seaPhase; }, {100, 30, 764, 210}, {0, 0, 120, 26}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.set);
    make(c.code);
    in->setParams(*qvtest::parse(c.set));
    cv = c.canvas(*in);
    // Two seconds for a stop to bring the tape to a halt and the arm to settle.
    for (int i = 0; i < 40; i++) shot(50);
    const double m = c.moved(*in);
    const Pixels a = shot(50);
    const Pixels b = shot(100);
    auto differs = [&](const Box& k) {
      int n = 0;
      for (int y = Y(k.y0); y < Y(k.y1); y++)
        for (int x = X(k.x0); x < X(k.x1); x++) n += a.at(x, y) != b.at(x, y);
      return n;
    };
    if (c.runs) {
      EXPECT_GT(c.moved(*in), m) << "the deck runs";
      EXPECT_GT(differs(c.moves), 0) << "where it runs, the view moves";
    } else {
      EXPECT_EQ(c.moved(*in), m) << "the deck stands";
    }
    EXPECT_EQ(differs(c.stands), 0) << "where nothing runs, the view stands";
  }
}

// On the screen a deck running over silence redraws where it runs, not its whole view, and every
// frame shows what a whole paint shows.
TEST_F(View, TheRunningDecksRedrawWhereTheyRun) {
  struct Case {
    const char* code;
    double most;  // of the view's area, redrawn in one frame at most
  } cases[] = {{"xc-60", 0.5}, {"xn-1", 0.8}, {"xj-2", 0.1}, {"xg-1", 0.25}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    make(k.code);
    for (int i = 0; i < 20; i++) paint(900, 300);
    const qvtest::Redrawn r = qvtest::redrawn(*c, 30, 1000.0 / 60);
    std::printf("%s: %lld pixels redrawn in a frame at most\n", k.code, static_cast<long long>(r.most));
    EXPECT_EQ(r.mismatch, 0);
    EXPECT_EQ(r.moved, r.frames) << "the deck runs in every frame";
    EXPECT_LT(r.most, int64_t(k.most * 864 * 224));
  }
}

// The vapor tape's tape (its reels, wow and wound pack) runs only while the transport plays: at
// the tape speed, stopped by the stop, at full speed while bypassed; its haze drifts on the panel
// clock whatever the transport and the stop do.
TEST_F(View, TheVaporTapeRunsWhileTheTransportPlays) {
  struct Case {
    const char* name;
    bool play;
    const char* set;
    double reel;  // the reels' turn in 50 ms, in units of 1.6 x 0.05 x the painted speed (-1: full speed)
  } cases[] = {
      {"stopped song", false, "{}", 0},
      {"stopped song, bypassed", false, R"({"bypass":true})", 0},
      {"playing", true, "{}", 1},
      {"playing, stopped tape", true, R"({"stop":true})", 0},
      {"playing, stopped tape, bypassed", true, R"({"stop":true,"bypass":true})", -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    make("xj-2");
    rig->playV = k.play;
    in->setParams(*qvtest::parse(k.set));
    auto d = xj2Of(*in);
    cv = d->cv;
    for (int i = 0; i < 40; i++) shot(50);
    const double a = d->reelAngle, t = d->runT;
    shot(50);
    EXPECT_NEAR(d->runT - t, 0.05, 1e-12) << "the haze drifts";
    const double full = 1.6 * 0.05 * (k.reel < 0 ? 1 : k.reel * d->speed);
    EXPECT_NEAR(d->reelAngle - a, full, 1e-12);
  }
}
