// The granular synth's panel laid out at the instrument frame and painted headless: the
// overview's 408 columns at 864 pixels, a silent source as one-pixel columns on the centre line,
// the birds over the field scaled to the view, and the status and bottom lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "base/random.h"
#include "builtin/granular/granular.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "wa/wa.h"

using namespace granular;

namespace {

struct Panel : PaintFixture {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xbDevP d;
  void SetUp() override {
    PaintFixture::SetUp();
    ui::fixedNow = 50000;
    base::rndSeed(4);
    ac = wa::NewOffline(2, 4800, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "flock";
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    ac->Begin(&h);
    in = xb24Create(h);
    ac->End();
    d = xbOf(*in);
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
  }
  void TearDown() override {
    ui::ui.body->Remove(in->el.get());
    in.reset();
    d.reset();
    PaintFixture::TearDown();
    ui::fixedNow = -1;
  }
  Pixels shot() {
    ui::fixedNow += 16;
    in->draw();
    return paint(900, 600);
  }
};

TEST_F(Panel, OverviewBirdsAndTexts) {
  Pixels px = shot();
  const double W = d->sh->hero.w, H = d->sh->hero.h, Qc = H - 76;
  ASSERT_EQ(W, 864);
  EXPECT_EQ(d->columns, 408);
  for (auto& b : d->birds) {
    EXPECT_GE(b.x, 0);
    EXPECT_LE(b.x, d->W);
  }
  int ox = int(d->sh->cv->ax), oy = int(d->sh->cv->ay);
  // the waveform of "growl" reaches far above and below the centre line
  const std::string& col = ui::pal[9];
  EXPECT_GT(px.count(ox + 24, oy + int(Qc) - 48, ox + int(W) - 24, oy + int(Qc) - 20, col), 100);
  EXPECT_GT(px.count(ox + 16, oy + 12, ox + 200, oy + 28, ui::pal[6], 40), 20) << "24 birds";
  EXPECT_GT(px.count(ox + 24, oy + int(H) - 20, ox + 200, oy + int(H) - 6, ui::pal[5], 40), 20) << "growl   4.0 s";
  // a silent file: every column one pixel on the centre line
  d->sampleSource("quiet", std::vector<float>(48000, 0.f), 48000);
  px = shot();
  EXPECT_EQ(d->columns, 408);
  for (int j = 0; j < 408; j += 37) {
    EXPECT_EQ(d->peaks[size_t(2 * j)], 0);
    EXPECT_EQ(d->peaks[size_t(2 * j + 1)], 0);
  }
  EXPECT_EQ(px.count(ox + 24, oy + int(Qc) - 40, ox + int(W) - 24, oy + int(Qc) - 2, col), 0);
  EXPECT_GT(px.count(ox + 24, oy + int(Qc), ox + int(W) - 24, oy + int(Qc) + 1, col), 300);
}

// With nothing rendering (an output at rest after a silence) no mail comes, yet no bird ever
// stands still (they did): the panel flies the flock on, each bird between the slowest and the
// fastest speed, the field changes and the status line stands; a mail puts the birds back where
// the processor has them.
TEST_F(Panel, TheFlockFliesOnWhileNothingRenders) {
  shot();
  std::array<xbBird, 24> was = d->birds;
  const Pixels a = shot();
  for (int i = 0; i < 60; i++) shot();
  const Pixels b = shot();
  // 62 frames of 16 ms, less the first 0.1 s that waits for a mail.
  const double secs = 0.016 * 62 - 0.1, vmax = 40 + 320 * d->p[1], vmin = 0.25 * vmax;
  for (size_t k = 0; k < 24; k++) {
    const double went = std::hypot(d->birds[k].x - was[k].x, d->birds[k].y - was[k].y);
    EXPECT_GT(went, 0) << "bird " << k << " stood still";
    EXPECT_LT(went, vmax * secs + 1) << "bird " << k;
    EXPECT_GE(std::hypot(d->birds[k].vx, d->birds[k].vy), vmin - 1e-6) << "bird " << k;
    EXPECT_GE(d->birds[k].trail.size(), 20u) << "bird " << k << "'s trail";
  }
  const int ox = int(d->sh->cv->ax), oy = int(d->sh->cv->ay);
  int field = 0, status = 0;
  for (int y = oy; y < oy + 440 - 148; y++)
    for (int x = ox; x < ox + 864; x++) (y < oy + 32 ? status : field) += a.at(x, y) != b.at(x, y);
  EXPECT_GT(field, 200) << "the field stood still";
  EXPECT_EQ(status, 0) << "the status line moved";
  xbSeen m;
  for (size_t k = 0; k < 24; k++) m.v[4 * k] = float(100 + k), m.v[4 * k + 1] = 120, m.v[4 * k + 2] = 50;
  m.T = 3;
  d->onSeen(m);
  shot();
  EXPECT_EQ(d->birds[5].x, 105);
  EXPECT_EQ(d->T, 3) << "a mail holds the flock until the next 0.1 s without one";
}

}  // namespace
