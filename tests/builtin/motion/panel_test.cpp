// The stages of the modulation effects, painted headless, and their gestures through the
// interface's own pointer, wheel and key handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "builtin/motion/motion.h"
#include "builtin/motion/rig.h"
#include "builtin/screen_frames.h"
#include "ui/paint.h"

using namespace motion;

namespace {

struct Stage : PaintFixture {
  std::unique_ptr<qvtest::MotionRig> rig;
  devices::InstP in;

  void make(const std::string& code, base::ObjP preset = nullptr) {
    // A window as wide as a device frame.
    ui::hooks.winSize.replace([](double& w, double& h) {
      w = 900;
      h = 600;
    });
    // The last device's frame leaves the tree with it, as a channel's device does.
    if (in && in->el && in->el->Parent) in->el->Parent->Remove(in->el.get());
    in.reset();
    rig = std::make_unique<qvtest::MotionRig>(code, std::move(preset));
    in = rig->in;
    ASSERT_TRUE(in);
    in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(in->el);
    in->layout();
  }
  Pixels shot() {
    if (in->draw) in->draw();
    return paint(900, 300);
  }
  // The stage sits at (1, 41) + (16, 16) in the window, its canvas one unit further in.
  static constexpr double SX = 17, SY = 57, X0 = 18, Y0 = 58;
  static constexpr double CW = 864, CH = 224;
  // Whether a pixel shows the colour at 35 % or more over the stage's dark ground: thin lines
  // off the pixel grid spread over two rows or columns.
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
  // Pixels tinted with the colour around a canvas point.
  static int near(const Pixels& p, double x, double y, const std::string& col, int r = 2) {
    int cx = int(std::lround(X0 + x)), cy = int(std::lround(Y0 + y)), n = 0;
    for (int j = cy - r; j <= cy + r; j++)
      for (int i = cx - r; i <= cx + r; i++) n += tinted(p, i, j, col);
    return n;
  }
  static int tintedIn(const Pixels& p, double x0, double y0, double x1, double y1, const std::string& col) {
    int n = 0;
    for (int j = int(Y0 + y0); j < int(Y0 + y1); j++)
      for (int i = int(X0 + x0); i < int(X0 + x1); i++) n += tinted(p, i, j, col);
    return n;
  }
  // A press, a move by (dx, dy) and a release at a stage point.
  void dragBy(double x, double y, double dx, double dy) {
    move(SX + x, SY + y);
    down();
    move(SX + x + dx, SY + y + dy);
    up();
  }
};

// Interleaved stereo noise.
std::vector<float> noise(size_t frames) {
  std::vector<float> x(2 * frames);
  uint32_t s = 5;
  for (auto& v : x) v = float((s = s * 1664525u + 1013904223u) / 4294967296.0 - 0.5);
  return x;
}

}  // namespace

// ---- chorus ----

TEST_F(Stage, ChorusLanesCarryTheirLettersAndBrackets) {
  struct Case {
    double voices;
    int n;
  } cases[] = {{0, 1}, {0.4, 3}, {1, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voices);
    make("xc-3");
    auto d = xc3Of(*in);
    d->setOne(2, c.voices);
    d->setOne(1, 1);  // a swing of 9.2 ms
    auto px = shot();
    EXPECT_EQ(d->W, CW);
    EXPECT_EQ(d->H, CH);
    double lh = CH - 32, lt = lh / c.n, lw = CW - 152, k = lw / 41.5, B = 9.2;
    for (int i = 0; i < c.n; i++) {
      double E = 16 + i * lt + lt / 2, amp = std::min(lt / 2 - 4, 28.0);
      // The letter's corner right of the lanes: "c" alone, else "l" on top and "r" below.
      int ink = tintedIn(px, 80 + lw - 12, E - 6, 80 + lw - 3, E + 5, ui::pal[9]);
      bool lettered = c.n == 1 || i == 0 || i == c.n - 1;
      EXPECT_EQ(ink > 0, lettered) << "lane " << i;
      // The bracket's end strokes at c0 - B and c0 + B.
      double c0 = 9 + 4.5 * i, yb = E + amp + 2;
      EXPECT_GT(near(px, 80 + k * (c0 - B), yb - 1, ui::pal[1], 1), 0) << "lane " << i;
      EXPECT_GT(near(px, 80 + k * (c0 + B), yb - 1, ui::pal[1], 1), 0) << "lane " << i;
    }
  }
}

TEST_F(Stage, ABypassedChorusIsPaintedMuted) {
  make("xc-3");
  auto d = xc3Of(*in);
  auto lit = shot();
  int full[4];
  for (int s = 0; s < 4; s++) full[s] = tintedIn(lit, 0, 0, CW, CH, ui::pal[size_t(s)]);
  for (int s = 0; s < 4; s++) EXPECT_GT(full[s], 0) << "slot " << s;
  in->setParams(*qvtest::parse(R"({"bypass":true})"));
  auto muted = shot();
  for (int s = 0; s < 4; s++)
    EXPECT_EQ(tintedIn(muted, 0, 0, CW, CH, ui::pal[size_t(s)]), 0) << "slot " << s;
  EXPECT_GT(tintedIn(muted, 0, 0, CW, CH, ui::pal[9]), tintedIn(lit, 0, 0, CW, CH, ui::pal[9]));
  (void)d;
}

TEST_F(Stage, ChorusGestures) {
  struct Case {
    const char* name;
    double x, y, dx, dy;
    std::array<double, 4> want;  // rate, depth, voices, mix
  } cases[] = {
      {"lanes: right widens the swing, down adds voices", 400, 100, 60, 48, {0.35, 0.6, 0.8, 0.5}},
      {"lanes: a press alone changes nothing", 400, 100, 0, 0, {0.35, 0.4, 0.4, 0.5}},
      {"wheels: up raises the rate", 30, 100, 0, -32, {0.55, 0.4, 0.4, 0.5}},
      {"mix: a press sets it at once", CW - 40, 16 + 192 * 0.25, 0, 0, {0.35, 0.4, 0.4, 0.75}},
      {"mix: absolute while dragged", CW - 40, 100, 0, 2000, {0.35, 0.4, 0.4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make("xc-3");
    auto d = xc3Of(*in);
    shot();
    dragBy(c.x, c.y, c.dx, c.dy);
    for (size_t i = 0; i < 4; i++) EXPECT_NEAR(d->ps[i].V, c.want[i], 1e-9) << i;
    EXPECT_FALSE(d->drag);
  }
}

TEST_F(Stage, ChorusWheelDoubleClickKeysAndTooltip) {
  make("xc-3");
  auto d = xc3Of(*in);
  shot();
  move(SX + 400, SY + 100);
  wheel(0, 1);
  EXPECT_NEAR(d->ps[1].V, 0.4 - 0.02 * ui::ui.wheelStep, 1e-9) << "the wheel over the lanes moves depth";
  EXPECT_EQ(d->ps[0].V, 0.35);
  d->setOne(2, 1);
  d->dbl(400, 100);
  EXPECT_EQ(d->ps[1].V, 0.4);
  EXPECT_EQ(d->ps[2].V, 0.4) << "a double click in the lanes resets depth and voices";
  d->setOne(0, 0.9);
  d->setOne(1, 0.9);
  d->dbl(20, 100);
  EXPECT_EQ(d->ps[0].V, 0.35);
  EXPECT_EQ(d->ps[1].V, 0.9) << "on the wheels only the rate";
  d->fr->stage->Focus();
  key("ArrowUp");
  EXPECT_NEAR(d->ps[0].V, 0.37, 1e-9);
  key("ArrowLeft", true);
  EXPECT_NEAR(d->ps[1].V, 0.898, 1e-9);
  // Hovering the lanes shows the depth and voices texts in a box.
  move(SX + 300, SY + 120);
  EXPECT_TRUE(d->hover);
  auto px = shot();
  EXPECT_GT(tintedIn(px, 314, 98, 400, 116, ui::pal[6]), 0);
  ui::ui.pointerMove(-10, -10);
  EXPECT_FALSE(d->hover);
}

TEST_F(Stage, TheChorusWheelsTurnWithThePanelClock) {
  make("xc-3");
  auto d = xc3Of(*in);
  shot();
  EXPECT_EQ(d->ph[1], 1 / 6.0) << "the first paint turns nothing";
  ui::fixedNow += 5000;  // a long pause: at most 0.1 s of turning
  shot();
  double r = 0.05 * std::pow(120.0, 0.35);
  EXPECT_NEAR(d->ph[1], 1 / 6.0 + 1.13 * r * 0.1, 1e-9);
}

// Over silence the wheels turn and the delay markers swing on the panel clock, each mail setting
// them back on the processor's phases; the traces read the silent input, a flat line at the lane's
// centre that rides with its marker. The mix bar, the axis and its labels stand.
TEST_F(Stage, TheChorusTurnsOverSilence) {
  make("xc-3", qvtest::parse(R"({"rate":0.8,"depth":1,"voices":0})"));
  auto d = xc3Of(*in);
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  int64_t f = 0;
  // 50 ms of silent audio to each painted frame, the mails handled before the paint.
  auto frame = [&] {
    rig->ac->RenderRange(*buf, f, f + 2400);
    rig->ac->Drain();
    f += 2400;
    ui::fixedNow += 50;
    return shot();
  };
  frame();
  const auto ph0 = d->ph;
  const Pixels a = frame();
  for (int i = 0; i < 3; i++) frame();
  const Pixels b = frame();
  EXPECT_NE(d->ph[0], ph0[0]) << "the voice's phase moved on";
  // The one lane: its wheel left of the axis, its marker and trace on it.
  const double E = 16 + (CH - 32) / 2;
  auto differs = [&](double x0, double y0, double x1, double y1) {
    int n = 0;
    for (int y = int(Y0 + y0); y < int(Y0 + y1); y++)
      for (int x = int(X0 + x0); x < int(X0 + x1); x++) n += a.at(x, y) != b.at(x, y);
    return n;
  };
  EXPECT_GT(differs(24, E - 14, 56, E + 14), 0) << "the wheel's dot turned";
  EXPECT_GT(differs(80, 16, CW - 72, CH - 16), 0) << "the marker and its trace moved";
  EXPECT_EQ(differs(CW - 56, 0, CW, CH), 0) << "the mix bar stands";
  EXPECT_EQ(differs(0, CH - 14, CW, CH), 0) << "the axis labels stand";
  // The trace's colour lies only on the lane's centre row: the silent input, drawn flat.
  int off = 0, on = 0;
  for (int y = int(Y0 + 16); y < int(Y0 + CH - 16); y++)
    for (int x = int(X0 + 81); x < int(X0 + CW - 72); x++)
      if (tinted(b, x, y, ui::pal[2])) (std::abs(y - (Y0 + E)) <= 1.5 ? on : off)++;
  EXPECT_GT(on, 40);
  EXPECT_EQ(off, 0);
}

// On the screen a turning chorus redraws its wheels, markers and traces, not its whole stage, and
// every frame shows what a whole paint shows.
TEST_F(Stage, AChorusTurningOverSilenceRedrawsOnlyWhatMoves) {
  make("xc-3");
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  int64_t f = 0;
  const qvtest::Redrawn r = qvtest::redrawn(*c, 30, 1000.0 / 60, [&] {
    rig->ac->RenderRange(*buf, f, f + 800);
    rig->ac->Drain();
    f += 800;
    in->draw();
  });
  std::printf("chorus: %lld pixels redrawn in a frame at most, of a stage of %d\n", static_cast<long long>(r.most),
              int(CW * CH));
  EXPECT_EQ(r.mismatch, 0);
  EXPECT_GT(r.moved, 20) << "the wheels turn from frame to frame";
  // Three lanes' wheels, markers and the traces beside them take the tiles of about a fifth of
  // the stage; the stage drawn anew would take all of it.
  EXPECT_LT(r.most, int64_t(0.3 * CW * CH)) << "pixels redrawn in one frame";
}

// ---- ring modulator ----

namespace {

// A sine of f Hz at amplitude a into the rig's device for its whole length, rendered.
void sineInto(qvtest::MotionRig& r, std::vector<double> fs, double a) {
  std::vector<float> x(2 * 48000);
  for (size_t i = 0; i < 48000; i++) {
    double s = 0;
    for (double f : fs) s += a * std::sin(2 * M_PI * f * double(i) / 48000);
    x[2 * i] = x[2 * i + 1] = float(s);
  }
  r.feed(x);
  r.ac->StartRendering();
}

}  // namespace

TEST_F(Stage, RingArcsFromTheLoudestPeaks) {
  struct Case {
    const char* name;
    std::vector<double> tones;
    double shift;
    size_t peaks;
    bool dashed;
  } cases[] = {
      {"silence: no peaks, no arcs", {}, 0, 0, false},
      {"one tone, ring: sum and difference", {1000}, 0, 1, true},
      {"full shift hides the difference", {1000}, 0.95, 1, false},
      {"four tones keep the three loudest", {500, 1500, 3000, 6000}, 0.5, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make("xr-1");
    auto d = xr1Of(*in);
    d->setOne(1, c.shift);
    if (!c.tones.empty()) sineInto(*rig, c.tones, 0.2);
    auto px = shot();
    ASSERT_EQ(d->peaks.size(), c.peaks);
    double F = std::pow(5000.0, 0.62), yb = d->by() - 8;
    for (auto& p : d->peaks) {
      // The peak's circle on the arc baseline, the sum's dot, and the difference's dot only
      // below shift 0.9.
      EXPECT_GT(near(px, d->X(p.f), yb + 3, ui::pal[9], 1), 0) << p.f;
      EXPECT_GT(near(px, d->X(p.f + F), yb, ui::pal[1], 1), 0) << p.f;
      EXPECT_EQ(near(px, d->X(std::fabs(p.f - F)), yb, ui::pal[1], 1) > 0, c.dashed) << p.f;
    }
    if (c.tones.empty()) {
      EXPECT_EQ(tintedIn(px, 0, 0, CW - 60, d->by() - 2, ui::pal[1]), 0) << "no arcs on silence";
    }
  }
  // The kept peaks are the three loudest.
  make("xr-1");
  auto d = xr1Of(*in);
  std::vector<float> x(2 * 48000);
  for (size_t i = 0; i < 48000; i++) {
    double t = double(i) / 48000;
    x[2 * i] = x[2 * i + 1] = float(0.02 * std::sin(2 * M_PI * 700 * t) + 0.3 * std::sin(2 * M_PI * 2000 * t) +
                                    0.1 * std::sin(2 * M_PI * 4000 * t) + 0.2 * std::sin(2 * M_PI * 300 * t));
  }
  rig->feed(x);
  rig->ac->StartRendering();
  shot();
  ASSERT_EQ(d->peaks.size(), 3u);
  EXPECT_NEAR(d->peaks[0].f, 2000, 30);
  EXPECT_NEAR(d->peaks[1].f, 300, 30);
  EXPECT_NEAR(d->peaks[2].f, 4000, 30);
}

TEST_F(Stage, RingGestures) {
  struct Case {
    const char* name;
    double x, y, dx, dy;
    std::array<double, 4> want;  // freq, shift, wobble, mix; negative: not checked
  } cases[] = {
      {"a press at the plot's left edge", 16, 100, 0, 0, {std::log(20.0) / std::log(5000.0), 0, 0, 0.7}},
      {"left of the plot goes lower", 2, 100, 0, 0, {-1, 0, 0, 0.7}},
      {"up raises the shift", 16, 100, 0, -60, {std::log(20.0) / std::log(5000.0), 0.5, 0, 0.7}},
      {"mix: absolute", CW - 40, 24 + (192 - 24) * 0.5, 0, 0, {0.62, 0, 0, 0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make("xr-1");
    auto d = xr1Of(*in);
    shot();
    dragBy(c.x, c.y, c.dx, c.dy);
    for (size_t i = 0; i < 4; i++)
      if (c.want[i] >= 0) EXPECT_NEAR(d->ps[i].V, c.want[i], 1e-9) << i;
    if (c.x < 16) {
      EXPECT_LT(d->ps[0].V, std::log(20.0) / std::log(5000.0));
    }
  }
  // The wobble strip: on the carrier 0, one octave away 0.5.
  make("xr-1");
  auto d = xr1Of(*in);
  shot();
  double G = d->X(std::pow(5000.0, 0.62)), oct = d->pw() / std::log2(600.0);
  dragBy(G, 10, 0, 0);
  EXPECT_NEAR(d->ps[2].V, 0, 1e-9);
  dragBy(G + oct, 10, 0, 0);
  EXPECT_NEAR(d->ps[2].V, 0.5, 1e-9);
  EXPECT_EQ(d->ps[0].V, 0.62) << "the wobble strip leaves the carrier";
  d->setOne(2, 0.5);
  // A double click in the plot resets freq and shift, in the strip only the wobble.
  d->setOne(0, 0.1);
  d->setOne(1, 0.8);
  d->dbl(300, 100);
  EXPECT_EQ(d->ps[0].V, 0.62);
  EXPECT_EQ(d->ps[1].V, 0);
  EXPECT_EQ(d->ps[2].V, 0.5);
  d->dbl(300, 10);
  EXPECT_EQ(d->ps[2].V, 0);
  d->fr->stage->Focus();
  key("ArrowUp");
  EXPECT_NEAR(d->ps[1].V, 0.02, 1e-9);
  key("ArrowRight", true);
  EXPECT_NEAR(d->ps[0].V, 0.622, 1e-9);
}

TEST_F(Stage, ABypassedRingIsPaintedMuted) {
  make("xr-1");
  auto d = xr1Of(*in);
  d->setOne(2, 0.4);
  sineInto(*rig, {800}, 0.2);
  // The wobble range in its strip along the top; the grey spectra stay below it.
  auto count = [&](const Pixels& p, int s) {
    return s == 2 ? tintedIn(p, 0, 16, CW, 30, ui::pal[2]) : tintedIn(p, 0, 0, CW, CH, ui::pal[size_t(s)]);
  };
  auto lit = shot();
  for (int s = 0; s < 4; s++) EXPECT_GT(count(lit, s), 0) << "slot " << s;
  in->setParams(*qvtest::parse(R"({"bypass":true})"));
  auto muted = shot();
  for (int s = 0; s < 4; s++) EXPECT_EQ(count(muted, s), 0) << "slot " << s;
}

// ---- flanger ----

TEST_F(Stage, FlangerCombDrags) {
  struct Case {
    const char* name;
    double from;
    int button;
    double dx;
    double want;
  } cases[] = {
      {"200 px right lowers the delay by 0.5", 0.8, 0, 200, 0.3},
      {"left raises it", 0.2, 0, -100, 0.45},
      {"it stops at 0", 0.3, 0, 400, 0},
      {"and at 1", 0.9, 0, -400, 1},
      {"the secondary button does not drag", 0.5, 2, 200, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make("xf-1");
    auto d = xf1Of(*in);
    d->delay = c.from;
    shot();
    move(SX + 400, SY + 60);
    down(c.button);
    move(SX + 400 + c.dx, SY + 60);
    up(c.button);
    EXPECT_NEAR(d->delay, c.want, 1e-9);
  }
  // Moves without a press change nothing; the wheel moves by its fine step.
  make("xf-1");
  auto d = xf1Of(*in);
  shot();
  move(SX + 100, SY + 60);
  move(SX + 300, SY + 60);
  EXPECT_EQ(d->delay, 0.45);
  d->delay = 0.7;
  ui::Ev e = ui::ui.ev("dblclick");
  ui::ui.dispatch(e, d->comb, false);
  EXPECT_EQ(d->delay, 0.45) << "a double click returns to the created delay";
}

TEST_F(Stage, FlangerCombShowsTheNotchAndTheCurves) {
  struct Case {
    bool invert;
    double shown;
  } cases[] = {{false, 0.00192}, {true, 0.00192}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "invert " << c.invert << ", shown " << c.shown);
    make("xf-1");
    auto d = xf1Of(*in);
    if (c.invert) in->setParams(*qvtest::parse(R"({"invert":true})"));
    d->shown = c.shown;
    auto px = shot();
    double W = 864, H = 126, dd = W - 24, e = H - 38;
    double tau = std::max(0.0001, c.shown), z = c.invert ? 1 : 0.5;
    double x = 12 + dd * std::log(z / tau / 20) / std::log(1000.0);
    // The marker column in slot 3, full height of the plot.
    int col = int(std::floor(0.5 + x));
    EXPECT_GT(tintedIn(px, col, 40, col + 1, 28 + e - 4, ui::pal[3]), int(e) / 2) << x;
    // The live curve somewhere over the plot in slot 2.
    EXPECT_GT(tintedIn(px, 12, 28, W - 12, H - 10, ui::pal[2]), 200);
    (void)d;
  }
  // The response the view draws is the comb's: at an even mix a notch at half the delay's
  // inverse, and with feedback a peak at the inverse itself.
  double tau = 0.002;
  EXPECT_LT(xfResp(0.5 / tau, tau, 0.5, std::cos(M_PI / 4), std::sin(M_PI / 4)), -10);
  EXPECT_GT(xfResp(1 / tau, tau, 0.5, std::cos(M_PI / 4), std::sin(M_PI / 4)), 5);
}

TEST_F(Stage, FlangerShiftPageAndTiles) {
  make("xf-1");
  auto d = xf1Of(*in);
  auto plain = shot();
  // The tiles below the comb: the mix tile's wet bar in slot 3.
  EXPECT_GT(tintedIn(plain, 220.5 * 3, 160 - 2, 220.5 * 3 + 204, 258 - 20, ui::pal[3]), 0);
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, d->shift->btn, false);
  EXPECT_TRUE(d->shift->on);
  auto page = shot();
  EXPECT_NE(plain.px, page.px);
  // A click on the "lfo" row steps the shape.
  int before = d->shape;
  d->sh.cells[0].rows[0].click();
  EXPECT_EQ(d->shape, (before + 1) % 4);
}

// ---- phaser ----

TEST_F(Stage, PhaserPaintsItsLadderBracketAndStatus) {
  make("xf-6");
  auto d = xf6Of(*in);
  rig->feed(noise(48000));
  rig->ac->StartRendering();
  auto px = shot();
  EXPECT_EQ(d->W, CW);
  const xf6Lay L(CW);
  // Eight lit circles of the ladder, the rest dim.
  for (int l = 0; l < 24; l++) {
    double cx = L.ladX + 12 + (l % 2) * 24 + d->rec.Limp * xf6Scatter[size_t(l)] * 10, cy = L.ladY + 6 + (l / 2) * 16;
    EXPECT_EQ(near(px, cx + 5, cy, ui::pal[0], 1) > 0, l < 8) << "stage " << l;
  }
  const xf6M m = xf6Map(d->rec);
  EXPECT_GT(near(px, L.xOfHz(m.lo), L.stripY + 8, ui::pal[2], 1), 0);
  EXPECT_GT(near(px, L.xOfHz(m.hi), L.stripY + 8, ui::pal[2], 1), 0);
  EXPECT_EQ(d->status.rfind("8 stages  ", 0), 0u) << d->status;
  EXPECT_NE(d->status.find(" notches  "), std::string::npos);
  EXPECT_NE(d->status.find("lfo 0.21hz  fb +53  limp 45"), std::string::npos) << d->status;
  // The notch count is the curve's.
  auto left = xf6Curve(m, 190, d->rec.Limp, d->proc->lastL.get(), 48000, L);
  int n = 0;
  for (size_t i = 1; i + 1 < left.size(); i++)
    n += left[i].second < -8 && left[i].second <= left[i - 1].second && left[i].second < left[i + 1].second;
  EXPECT_EQ(d->notches, n);
  EXPECT_GT(n, 0);
  in->setParams(*qvtest::parse(R"({"bypass":true})"));
  shot();
  EXPECT_NE(d->status.find("  bypassed"), std::string::npos);
}

TEST_F(Stage, PhaserGestures) {
  const xf6Lay L(CW);
  make("xf-6");
  auto d = xf6Of(*in);
  shot();
  // The ladder's fourth row: 8 stages at once; dragging right raises the limp by 1/60 a unit.
  d->setOne(0, 1);
  move(SX + 20, SY + L.ladY + 3 * 16 + 8);
  down();
  EXPECT_EQ(xf6Map(d->rec).n, 8);
  double limp = d->rec.Limp;
  move(SX + 26, SY + L.ladY + 3 * 16 + 8);
  EXPECT_NEAR(d->rec.Limp, limp + 0.1, 1e-9);
  up();
  // The range bracket dragged to the far edge: 9 octaves; onto the centre: half an octave.
  dragBy(L.px + L.pw - 1, L.stripY + 8, 0, 0);
  EXPECT_EQ(d->fr->vals[2]->S, "range 9.0oct");
  dragBy(L.xOfHz(xf6Map(d->rec).fc), L.stripY + 8, 0, 0);
  EXPECT_EQ(d->fr->vals[2]->S, "range 0.5oct");
  // The env tab switches the source and starts no drag.
  dragBy(L.panX + L.panW / 3 + 5, 10, 0, 0);
  EXPECT_EQ(d->rec.Src, 1);
  move(SX + L.panX + L.panW / 3 + 5, SY + 10);
  down();
  EXPECT_FALSE(d->drag);
  up();
  // Between the plot and the panel nothing starts.
  auto before = d->rec;
  dragBy(L.px + L.pw + 4, 100, 30, 30);
  EXPECT_EQ(d->rec.Spread, before.Spread);
  EXPECT_EQ(d->rec.Ctr, before.Ctr);
  // Back on the lfo, a stroke from shape point 3 to point 9 fills the points between on a line.
  d->rec.Src = 0;
  d->rec.Spread = 0;
  d->apply();
  auto ptX = [&](int i) { return L.panX + (i + 0.5) * L.panW / 32; };
  auto valY = [&](double v) { return L.panY + (1 - v) * L.panH; };
  move(SX + ptX(3), SY + valY(0.2));
  down();
  ASSERT_TRUE(d->drag);
  EXPECT_EQ(d->drag->mode, "paint");
  move(SX + ptX(9), SY + valY(0.8));
  up();
  for (int i = 3; i <= 9; i++) EXPECT_NEAR(d->rec.Tab[size_t(i)], 0.2 + 0.6 * (i - 3) / 6, 1e-9) << i;
  // The plot: right moves the centre, up raises the feedback.
  double ctr = d->rec.Ctr, fb = d->ps[1].V;
  dragBy(L.px + 100, 100, 56, -20);
  EXPECT_NEAR(d->rec.Ctr, ctr + 56 / L.pw, 1e-9);
  EXPECT_NEAR(d->ps[1].V, fb + 0.1, 1e-9);
  // The wheel: over the panel the rate, elsewhere one stage pair.
  double rate = d->ps[3].V;
  d->wheel(L.panX + 50, 100, 1);
  EXPECT_NEAR(d->ps[3].V, rate - 0.02, 1e-12);
  d->setOne(0, 5.0 / 11);
  d->wheel(L.px + 50, 100, -1);
  EXPECT_NEAR(d->ps[0].V, 6.0 / 11, 1e-12);
  // The keys: up and down the feedback, left and right a stage pair.
  d->fr->stage->Focus();
  fb = d->ps[1].V;
  key("ArrowUp");
  EXPECT_NEAR(d->ps[1].V, fb + 0.02, 1e-12);
  key("ArrowLeft");
  EXPECT_NEAR(d->ps[0].V, 5.0 / 11, 1e-12);
}
