// The panels of the time-based effects, painted headless: where the pictures put their marks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "devices/devices.h"
#include "builtin/time/rig.h"
#include "builtin/time/time.h"
#include "ui/paint.h"
#include "ui/widgets.h"
#include "ui/glyphs.h"
#include "wa/wa.h"

using namespace timefx;

namespace {

struct Panel : PaintFixture {
  std::unique_ptr<qvtest::TimeRig> rig;
  wa::ContextP ac;
  devices::InstP in;

  void make(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000) {
    rig = std::make_unique<qvtest::TimeRig>(code, std::move(preset), frames);
    ac = rig->ac;
    in = rig->in;
    in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(in->el);
    in->layout();
  }
  Pixels shot() {
    if (in->draw) in->draw();
    return paint(900, 300);
  }
  // The canvas of the stage or the first box sits at (1, 41) + (16, 16) + (1, 1).
  static constexpr double X0 = 18, Y0 = 58;
  static constexpr double CW = 512, CH = 224;  // a left box's canvas
};

}  // namespace

TEST_F(Panel, EchoTapsSitOnTheirBeats) {
  make("xe-1");
  auto px = shot();
  // "1/4": one repeat per beat; a bar at beat n is 3 pixels wide around its x.
  for (int n = 1; n <= 3; n++) {
    double x = std::floor(12 + (CW - 26) * n / 8 + 0.5);
    EXPECT_TRUE(px.is(int(X0 + x), int(Y0 + CH - 34), ui::pal[2])) << "repeat " << n;
  }
  double half = std::floor(12 + (CW - 26) * 0.5 / 8 + 0.5);
  EXPECT_FALSE(px.is(int(X0 + half), int(Y0 + CH - 34), ui::pal[2]));
}

TEST_F(Panel, DelayRingsFollowTheTimes) {
  make("xt-4");
  auto px = shot();
  double W = 335, H = 224, R = std::min(W, H) / 2 - 18, cx = W / 2, cy = H / 2 + 4;
  // left: "1/8 d" at 120 bpm, 0.375 s of the 4 s of eight beats; the first ring at full level
  double r = 0.375 / 4 * R;
  auto ring = [&](double bx, double rr) {
    int x = int(std::lround(X0 + bx + cx + rr)), y = int(std::lround(Y0 + cy));
    return px.count(x - 1, y - 1, x + 2, y + 2, ui::pal[6], 60);
  };
  EXPECT_GT(ring(0, r), 0) << r;
  // right box: "1/4", 0.5 s
  double r2 = 0.5 / 4 * R;
  EXPECT_GT(ring(353, r2), 0) << r2;
  EXPECT_EQ(ring(353, r), 0);
}

TEST_F(Panel, ReverbRulerOnTheSquareRootAxis) {
  make("xv-1");
  auto px = shot();
  for (double t : {0.1, 1.0, 4.0, 8.0}) {
    double x = std::floor(12 + (CW - 24) * std::sqrt(t / 9) + 0.5);
    EXPECT_TRUE(px.is(int(X0 + x), int(Y0 + 40), ui::pal[4], 10)) << t << " s at " << x;
  }
}

// The reverb's bar buttons paint their kit glyphs: a panel whose buttons are handed the glyphs
// anew paints the same.
TEST_F(Panel, ReverbBarButtonsPaintTheirGlyphs) {
  make("xv-1");
  std::vector<ui::Btn*> bs;
  std::function<void(ui::El&)> walk = [&](ui::El& e) {
    if (e.Class == "tb") bs.push_back(static_cast<ui::Btn*>(&e));
    for (auto& k : e.Kids) walk(*k);
  };
  walk(*in->el);
  const struct {
    std::string text;
    ui::GlyphFn glyph;
    std::string tip;
  } cases[] = {
      {"load", ui::gFolder, "load an impulse file. you can also drop a file on the device"},
      {"clear", ui::gTrash, "clear: go back to the built in room"},
      {"freeze", ui::gSnow, "freeze"},
      {"bypass", ui::gPower, "bypass"},
  };
  for (auto& c : cases) {
    ui::Btn* b = nullptr;
    for (auto* x : bs)
      if (x->S == c.text) b = x;
    ASSERT_TRUE(b) << c.text;
    EXPECT_EQ(b->Title, c.tip) << c.text;
    EXPECT_TRUE(b->HoverLine) << c.text;
    auto before = shot();
    auto kept = b->Glyph;
    b->Glyph = c.glyph;
    in->layout();
    EXPECT_TRUE(shot().px == before.px) << c.text << " paints its glyph";
    b->Glyph = kept;
    in->layout();
  }
}

TEST_F(Panel, ShimmerSpiral) {
  // 440 Hz lies 3.75 octaves up: three turns and three quarters, pointing left.
  auto p = xs1Spiral(440, 100, 100, 90, 12);
  double rad = 12 + 78 * std::log2(440 / 32.703) / 8.6;
  EXPECT_NEAR(p.x, 100 - rad, 0.05);
  EXPECT_NEAR(p.y, 100, 0.05);
  auto c = xs1Spiral(32.703 * 4, 100, 100, 90, 12);  // whole octaves straight up
  EXPECT_NEAR(c.x, 100, 1e-6);
  EXPECT_LT(c.y, 100);
  auto lo = xs1Spiral(1, 100, 100, 90, 12);
  EXPECT_NEAR(lo.y, 88, 1e-9);

  // A held 440 Hz tone puts a mark on the spiral point of the output's peak.
  make("xs-1", nullptr, 48000);
  auto b = wa::CreateBuffer(2, 48000, 48000);
  for (auto& ch : b->Ch)
    for (size_t i = 0; i < ch.size(); i++) ch[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 48000));
  auto src = ac->CreateBufferSource();
  src->SetBuffer(b);
  src->Connect(in->input);
  in->output->Connect(ac->Destination());
  src->Start(0);
  ac->StartRendering();
  auto px = shot();
  double H = 258 - 32 - 2, R = H / 2 - 12, cx = 280 + R, cy = H / 2;
  auto q = xs1Spiral(440, cx, cy, R, 12);
  int marked = px.count(int(X0 + q.x - 4), int(Y0 + q.y - 4), int(X0 + q.x + 5), int(Y0 + q.y + 5), ui::pal[0], 40) +
               px.count(int(X0 + q.x - 4), int(Y0 + q.y - 4), int(X0 + q.x + 5), int(Y0 + q.y + 5), ui::pal[1], 40);
  EXPECT_GT(marked, 0);
}

TEST_F(Panel, StairsAndTheirHitTest) {
  make("xp-24");
  auto px = shot();
  xp24Geo g;
  g.W = 864;
  g.p.Shift = 0.75;
  g.p.Form = 0.5;
  g.p.Delay = 250;
  g.p.Q = 1;
  // the first riser: from 0 up to +12 at the vocoder's delay
  double x = g.x(g.T(1));
  EXPECT_TRUE(px.is(int(X0 + x), int(Y0 + (g.y(0) + g.y(12)) / 2), ui::pal[0], 40)) << x;
  struct Case {
    double x, y;
    const char* item;
  } cases[] = {
      {864 - 100, 70, "q"},   {864 - 100, 23, ""},    {864 - 100, 80, ""}, {30, 100, ""},
      {200, 10, ""},          {g.figX(), g.figY() - 5, "form"},           {300, 190, "delay"},
      {x + 40, g.y(12), "shift"}, {g.x(g.T(2)) + 10, 60, "fb"},          {x + 20, 160, "set"},
  };
  for (const auto& c : cases) EXPECT_EQ(g.hit(c.x, c.y), c.item) << c.x << ", " << c.y;

  // A press at y 70 in the right column picks "best".
  auto* st = in->el->Kids.empty() ? nullptr : in->el.get();
  ASSERT_TRUE(st);
  move(1 + 16 + 1 + 864 - 100, 41 + 16 + 1 + 70);
  down();
  up();
  EXPECT_EQ(in->latency(), xp24Latency(2));
}

TEST_F(Panel, AStepOffTheChartIsAnArrow) {
  // +24 semitones with feedback: the second step would reach +48, beyond the chart's 36. It is an
  // arrow at its run, 12 px up from +24, whose head strokes start 3 px either side and 9 px along.
  auto preset = base::newObj();
  preset->Set("shift", 1.0);
  preset->Set("mix", 1.0);
  preset->Set("feedback", 0.8);
  make("xp-24", preset);
  auto px = shot();
  xp24Geo g;
  // The saved state holds the delay and quality; its first four fields are the parameters'.
  ASSERT_TRUE(xp24ReadState(*in->getParams()->find("state")->str(), g.p));
  g.p.Shift = 1, g.p.Form = 0.5, g.p.Mix = 1, g.p.Fb = 0.8;
  g.W = 864;
  ASSERT_DOUBLE_EQ(g.G(), 24);
  const double x = X0 + g.x(g.T(2)), y0 = Y0 + g.y(24);
  const std::string& c = ui::pal[3];
  for (double side : {-3.0, 3.0}) {
    EXPECT_GT(px.count(int(std::floor(x + side)) - 1, int(std::floor(y0 - 9)) - 1, int(std::floor(x + side)) + 2,
                       int(std::floor(y0 - 9)) + 2, c, 60),
              0)
        << side << ": where the head starts";
    EXPECT_EQ(px.count(int(std::floor(x + side)), int(std::floor(y0 - 4)), int(std::floor(x + side)) + 1,
                       int(std::floor(y0 - 2)), c, 60),
              0)
        << side << ": the head stays near the tip";
  }
}

TEST_F(Panel, StairsDelayDragSnapsToThirtySecondNotes) {
  make("xp-24");
  shot();
  xp24Geo g;
  g.W = 864;
  // Drag from the delay bracket 37 px right: +114 ms from 250 ms snaps to 375 ms (6 x 62.5).
  double y = 41 + 16 + 1 + 195, x0 = 1 + 16 + 1 + 300;
  move(x0, y);
  down();
  move(x0 + 37, y);
  up();
  xp24P got;
  ASSERT_TRUE(xp24ReadState(*in->getParams()->find("state")->str(), got));
  EXPECT_DOUBLE_EQ(got.Delay, 375);
  move(x0, y);
  down();
  move(x0 - 2000, y);
  up();
  ASSERT_TRUE(xp24ReadState(*in->getParams()->find("state")->str(), got));
  EXPECT_DOUBLE_EQ(got.Delay, 62.5);  // never below one 1/32 note
}
