// The stages of the modulation effects, painted headless, and their gestures through the
// interface's own pointer, wheel and key handling.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin/motion/motion.h"
#include "builtin/motion/rig.h"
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
