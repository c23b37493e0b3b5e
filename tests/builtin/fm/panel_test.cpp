// The FM synth's panel laid out at the instrument frame and painted headless: the rungs in the
// group colours over the axis, the gene row and status line, the scope from the analyser and a
// collapsed stage that paints nothing while its clock still runs.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "builtin/fm/fm.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "wa/wa.h"

using namespace fm;

namespace {

struct Panel : PaintFixture {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xhDevP d;
  void SetUp() override {
    PaintFixture::SetUp();
    ui::fixedNow = 50000;
    ac = wa::NewOffline(2, 4800, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "lead";
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    ac->Begin(&h);
    in = xh16Create(h);
    ac->End();
    d = xhOf(*in);
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    shot();
  }
  void TearDown() override {
    ui::ui.body->Remove(in->el.get());
    in.reset();
    d.reset();
    PaintFixture::TearDown();
    ui::fixedNow = -1;
  }
  Pixels shot() {
    in->draw();
    return paint(900, 600);
  }
  ui::El& cv() { return *d->sh->cv; }
};

TEST_F(Panel, RungsGeneRowAndStatus) {
  Pixels px = shot();
  double W = d->sh->hero.w, H = d->sh->hero.h;
  ASSERT_EQ(W, 864);
  double cw = (W - 36) / 16;
  EXPECT_EQ(cw, 51.75) << "columns of (W - 36)/16";
  double y0 = std::floor(0.5 * H + 0.5) - 36;
  int ox = int(cv().ax), oy = int(cv().ay);
  int checked = 0;
  for (int k = 0; k < 16; k++) {
    double x = std::floor(18 + (k + 0.5) * cw + 0.5);
    double phi = d->spin + (x - W / 2) * (2 * std::numbers::pi / 7) / cw;
    if (std::fabs(std::sin(phi)) < 0.8) continue;
    // At the axis the rung shows the group colour where the value reaches past half way.
    double r = d->radius(x, W), top = y0 + r * std::sin(phi);
    double fill = top + (2 * y0 - 2 * top) * d->g[size_t(k)] / 255.0;
    bool past = (fill - y0) * (y0 - top) > 0;
    std::string want = past ? ui::pal[size_t(k / 4)] : ui::pal[8];
    EXPECT_TRUE(px.is(ox + int(x) - 1, oy + int(y0) + 3, want, 10)) << "gene " << k;
    checked++;
  }
  EXPECT_GT(checked, 3);
  // the gene names under the helix and the status line of sixteen values
  EXPECT_GT(px.inked(ox + 18, oy + int(H) - 46, ox + int(W) - 18, oy + int(H) - 30), 200);
  EXPECT_GT(px.count(ox + 16, oy + 12, ox + 400, oy + 28, ui::pal[5], 30), 50);
  // a collapsed stage paints nothing; the clock still runs
  double c0 = d->clock;
  cv().R.W = 0;
  ui::fixedNow += 40;
  in->draw();
  EXPECT_GT(d->clock, c0);
}

// A frame of the panel as the program draws it: the frame callback, then a signed paint.
struct Still : Panel {
  struct shotT {
    std::vector<uint8_t> px;
    uint64_t sig = 0;
    bool live = false;
  };
  shotT at(double t) {
    ui::fixedNow = t;
    in->draw();
    c->sigOn = true;
    c->sig = 0;
    c->live = false;
    Pixels p = paint(900, 600);
    shotT s{p.px, c->sig, c->live};
    c->sigOn = false;
    return s;
  }
  static bool same(const shotT& a, const shotT& b) { return a.px == b.px && a.sig == b.sig && a.live == b.live; }
};

// Silent and untouched the helix still turns at 0.35 rad/s (it stood still): two frames apart
// differ on the helix's band and are the same above and below it, the status line, the gene row
// and the group row. A sounding synth swells it, an edit spins it faster for a while, and each
// time the turn comes back to its resting rate.
TEST_F(Still, TheHelixTurnsOverSilenceAndOnlyItMoves) {
  const double H = d->sh->hero.h, y0 = std::floor(0.5 * H + 0.5) - 36;
  const int oy = int(cv().ay);
  // The band a silent helix's strands, rungs and nodes reach: its radius of 88 px, a node's disc.
  const int b0 = oy + int(y0 - 88 - 12), b1 = oy + int(y0 + 88 + 12);
  ASSERT_LT(b1, oy + int(H) - 68) << "the band clears the gene row";
  auto rows = [](const shotT& a, const shotT& b, int y0, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(600, y1); y++)
      for (int x = 0; x < 900; x++)
        for (int ch = 0; ch < 4; ch++) n += a.px[size_t((y * 900 + x) * 4 + ch)] != b.px[size_t((y * 900 + x) * 4 + ch)];
    return n;
  };
  // The turn's rate over the view's own clock (a frame's step is at most 50 ms).
  double s0 = 0, c0 = 0;
  auto mark = [&] { s0 = d->spin, c0 = d->clock; };
  auto rate = [&] { return (d->spin - s0) / (d->clock - c0); };
  mark();
  const shotT a = at(60000), b = at(60100);
  EXPECT_NEAR(rate(), 0.35, 1e-9) << "the resting turn";
  EXPECT_GT(rows(a, b, b0, b1), 500) << "the silent helix stood still";
  EXPECT_EQ(rows(a, b, 0, b0), 0) << "above the helix";
  EXPECT_EQ(rows(a, b, b1, 600), 0) << "below the helix";
  struct caseT {
    const char* what;
    std::function<void()> start, stop;
    double faster;  // the turn's rate over the resting one, at least, just after the start
  };
  const caseT cases[] = {
      {"a sounding synth", [&] { d->level = 0.5; }, [&] { d->level = 0; }, 1},
      {"a note's bump and flash", [&] { d->mark(xhMutated(d->g, 1), 0.9); }, [] {}, 1},
      {"a randomize", [&] { d->randomize(); }, [] {}, 5},
  };
  double t = 70000;
  for (const caseT& k : cases) {
    SCOPED_TRACE(k.what);
    k.start();
    at(t += 40);
    mark();
    const shotT f = at(t += 40), g = at(t += 40);
    EXPECT_FALSE(same(f, g)) << "it stood still";
    EXPECT_GE(rate(), k.faster * 0.35 - 1e-9);
    k.stop();
    for (int i = 0; i < 200; i++) {
      ui::fixedNow = t += 50;
      in->draw();
    }
    mark();
    const shotT h = at(t += 50), l = at(t += 500);
    EXPECT_FALSE(same(h, l)) << "it stopped turning";
    EXPECT_NEAR(rate(), 0.35, 1e-3) << "back at the resting rate";
  }
}

// At rest the helix is painted at a new turn once a strand would move by a device pixel: at full
// size that is about every step, on a panel at half size every other one (it was every step), and
// the picture never lags the turn by a pixel.
TEST_F(Still, ARestingHelixIsPaintedAgainOncePerPixelOfTurn) {
  for (double scale : {1.0, 0.5}) {
    SCOPED_TRACE(scale);
    in->el->Scale = scale;
    in->layout();
    double t = 90000 + 10000 * scale;
    shotT last = at(t);
    const double s0 = d->spin;
    int changed = 0;
    double lag = 0;
    for (int i = 0; i < 60; i++) {
      const shotT s = at(t += 1000.0 / 60);
      changed += !same(s, last);
      last = s;
      lag = std::max(lag, std::fabs(d->spin - d->shownSpin));
    }
    // A strand at the axis moves 88 px a radian, scaled with the panel.
    const double px = (d->spin - s0) * 88 * scale;
    EXPECT_NEAR(d->spin - s0, 0.35, 0.02) << "the turn keeps its rate";
    EXPECT_LE(changed, std::min(30.0, px + 2));
    EXPECT_GE(changed, std::min(30.0, px) - 2);
    EXPECT_LT(lag * 88 * scale, 1) << "the picture lagged the turn";
  }
  in->el->Scale = 1;
}

TEST_F(Still, TheHelixStepsAtMostThirtyTimesASecond) {
  d->level = 0.5;
  at(80000);
  const double s0 = d->spin, c0 = d->clock;
  // frames of a 120 Hz screen: only every fourth is a step, and the ones between paint the same
  shotT last = at(80000);
  int steps = 0;
  for (int i = 1; i <= 24; i++) {
    const shotT s = at(80000 + i * 1000.0 / 120);
    if (!same(s, last)) steps++;
    last = s;
  }
  EXPECT_LE(steps, 6) << "in 200 ms";
  EXPECT_GE(steps, 5);
  EXPECT_GT(d->spin, s0);
  EXPECT_NEAR(d->clock - c0, 0.2, 0.034);
}

}  // namespace
