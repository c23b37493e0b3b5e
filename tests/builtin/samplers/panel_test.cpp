// The multisample panels laid out in the instrument frame and painted headless: the street map's
// geometry, hit order, shared walls, cursors and tips; the bar's texts and limits; the sound
// panel's regions and drags; the flat editor's markers and limits.
#include <gtest/gtest.h>

#include "../../ui/paint.h"
#include "rig.h"
#include "ui/kit.h"
#include "ui/timers.h"

using namespace samplers;
using namespace xmtest;

namespace {

struct Panel : PaintFixture {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xmDevP d;
  void SetUp() override {
    PaintFixture::SetUp();
    // The whole 900-wide frame inside the window, so the right edge of the panels takes presses.
    ui::hooks.winSize = [](double& w, double& hh) {
      w = 900;
      hh = 600;
    };
    ui::ui.init();
    ui::fixedNow = 50000;
    ac = wa::NewOffline(2, 48000, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.playing = [] { return true; };  // no previews or demo chords during the gestures
    h.name = "keys";
    ac->Begin(&h);
    in = xm128Create(h);
    ac->End();
    d = xmDevOf(*in);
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
  void at(ui::El& box, double x, double y) { move(box.ax + x * box.ak, box.ay + y * box.ak); }
};

TEST_F(Panel, TheStreetMapsGeometryAndHitOrder) {
  EXPECT_EQ(d->stageS.w, 864);
  sgeo g = streetGeo(d->zones, 864);
  EXPECT_EQ(g.x0, 48);
  EXPECT_DOUBLE_EQ(g.kw, 800.0 / 88);
  // Keys below 21 widen the range.
  auto low = d->zones;
  low[0].Lo = 10;
  EXPECT_DOUBLE_EQ(streetGeo(low, 864).kw, 800.0 / 99);
  struct C {
    double x, y;
    std::string kind;
  };
  const xmZone& z = d->zones[4];  // c4 soft: keys 58..63, velocity 0..79
  frect r = flatRect(g, z);
  ui::pt lp = lampPos(g, z);
  std::vector<C> cases = {
      {lp.x + 5, lp.y, "lamp"},
      {r.x0 + 2, (r.y0 + r.y1) / 2, "wall"},
      {(r.x0 + r.x1) / 2 + 8, r.y1 - 1, "floor"},
      {(r.x0 + r.x1) / 2 + 8, (r.y0 + r.y1) / 2 + 30, "flat"},
      {400, 250, "street"},
      {20, 250, "empty"},
  };
  for (auto& c : cases) {
    sHit hh = d->streetHit(c.x, c.y);
    EXPECT_EQ(hh.k.empty() ? "empty" : hh.k, c.kind) << c.x << "," << c.y;
  }
  // Walls: the strictly closer edge wins; with a gap between, the sky.
  sHit between = d->streetHit(r.x1, (r.y0 + r.y1) / 2);
  EXPECT_EQ(between.k, "wall");
  d->rep = "3 files";
  EXPECT_EQ(d->streetHit(800, 10).k, "report");
  // Takes: the hard c4 has two, their dots right in its top row.
  const xmZone& h60 = d->zones[15];
  ASSERT_EQ(h60.Seq, 2);
  frect hr = flatRect(g, h60);
  sHit take = d->streetHit(hr.x1 - 7, hr.y0 + 7);
  EXPECT_EQ(take.k, "take");
  // Cursor and tooltip follow the hover.
  at(*d->stageBox, r.x0 + 2, (r.y0 + r.y1) / 2);
  EXPECT_EQ(d->stageBox->Cursor, "ew-resize");
  EXPECT_EQ(d->streetTip(), "wall: the key edge of this flat. drag it. a wall shared with the next flat moves both");
}

TEST_F(Panel, ASharedWallMovesBothFlatsWithinBounds) {
  sgeo g = streetGeo(d->zones, 864);
  // The wall between c4 soft (58..63) and e4 soft (64..69).
  frect r = flatRect(g, d->zones[4]);
  double y = (r.y0 + r.y1) / 2;
  at(*d->stageBox, r.x1, y);
  down();
  ASSERT_TRUE(d->sdrag);
  EXPECT_EQ(d->sdrag->k, "wall");
  at(*d->stageBox, g.keyX(66), y);
  EXPECT_EQ(d->zones[4].Hi, 65);
  EXPECT_EQ(d->zones[5].Lo, 66);
  // Past the right flat's Hi the edge stops: the right flat keeps one key.
  at(*d->stageBox, g.keyX(100), y);
  EXPECT_EQ(d->zones[5].Lo, 69);
  EXPECT_EQ(d->zones[4].Hi, 68);
  at(*d->stageBox, g.keyX(0), y);
  EXPECT_EQ(d->zones[4].Hi, 58);
  up();
  EXPECT_FALSE(d->sdrag);
  // A secondary button does nothing.
  at(*d->stageBox, 400, 100);
  down(2);
  EXPECT_FALSE(d->sdrag);
  up(2);
}

TEST_F(Panel, BarTextsAndLimits) {
  EXPECT_EQ(tuneText(nullptr), "tune -");
  xmZone z = d->zones[0];
  z.Tune = 12;
  EXPECT_EQ(tuneText(&z), "tune +12 ct");
  z.Tune = 0;
  EXPECT_EQ(tuneText(&z), "tune 0 ct");
  z.Tune = -0.4;
  EXPECT_EQ(tuneText(&z), "tune 0 ct");
  z.Gain = 0;
  EXPECT_EQ(gainText(&z), "gain +0.0 db");
  z.XF = 0.03;
  EXPECT_EQ(xfText(&z), "xfade 30 ms");
  z.Smp = "none";
  EXPECT_EQ(startText(&z), "start 0 ms");
  // The start label stops at 0.99: Start at 0.9801.
  for (int i = 0; i < 200; i++) {
    ui::Ev k = ui::ui.ev("keydown");
    k.Key = "ArrowUp";
    ui::ui.dispatch(k, d->startT, true);
  }
  EXPECT_NEAR(d->zones[0].Start, 0.9801, 1e-12);
  // Pan, seconds and frequency texts.
  EXPECT_EQ(panT(0.5), "r25");
  EXPECT_EQ(panT(-1), "l50");
  EXPECT_EQ(panT(-0.009), "c");
  EXPECT_EQ(secsT(0.0125), "13 ms");
  EXPECT_EQ(secsT(1.5), "1.50 s");
  EXPECT_EQ(freqT(16000), "16.0 khz");
  EXPECT_EQ(freqT(440.4), "440 hz");
}

TEST_F(Panel, TheSoundPanelsRegionsAndDrags) {
  std::vector<std::string> keys;
  for (auto& r : d->gRegs) keys.push_back(r.k);
  EXPECT_EQ(keys, (std::vector<std::string>{"aA", "aD", "aR", "fA", "fD", "fR", "cut", "fenv", "vamp", "vfilt", "glide",
                                            "voices", "m0", "m1", "m2", "m3"}));
  EXPECT_EQ(d->globS.w, 328);
  EXPECT_EQ(d->ampG.seg, 40);
  EXPECT_EQ(d->filtG.x0, 172);
  ui::El& box = *d->globBox;
  auto dragOn = [&](const std::string& k, double dx, double dy, double x1 = -1, double y1 = -1) {
    const reg* r = nullptr;
    for (auto& g : d->gRegs)
      if (g.k == k) r = &g;
    EXPECT_TRUE(r);
    double x = r->r.X + r->r.W / 2, y = r->r.Y + r->r.H / 2;
    at(box, x, y);
    down();
    EXPECT_TRUE(d->gdrag && d->gdrag->k == k) << k << " " << x << "," << y << " hover " << (d->gHover ? d->gHover->k : "-");
    at(box, x1 >= 0 ? x1 : x + dx, y1 >= 0 ? y1 : y + dy);
    up();
  };
  // Resonance from height: about 0.966 at the graph's top edge.
  const reg& cut = d->gRegs[6];
  at(box, cut.r.X + 100, cut.r.Y + 10);
  down();
  at(box, cut.r.X + 100, 100);
  EXPECT_NEAR(d->g.Res, 0.966, 0.001);
  at(box, cut.r.X + 100, 140);
  EXPECT_EQ(d->g.Res, 0);
  up();
  // Glide below 4 ms is off; voices move one per 10 pixels within 1..32.
  d->g.Glide = 0;
  dragOn("glide", 5, 0);
  EXPECT_EQ(d->g.Glide, 0) << "(5/200)^2 x 2 is 1.25 ms";
  shot();
  EXPECT_EQ(d->g.Voices, 16);
  dragOn("voices", 30, 0);
  EXPECT_EQ(d->g.Voices, 19);
  shot();
  dragOn("voices", -400, 0);
  EXPECT_EQ(d->g.Voices, 1);
  // Attack left of its envelope is 1 ms, far right 20 s.
  shot();
  dragOn("aA", 0, 0, 0, 50);
  EXPECT_EQ(d->g.A, 0.001);
  // A double click on an envelope handle changes nothing; on a macro it resets it.
  shot();
  d->g.Bright = 0.9;
  shot();
  const reg* m0 = nullptr;
  for (auto& g : d->gRegs)
    if (g.k == "m0") m0 = &g;
  ui::Ev dbl = ui::ui.ev("dblclick");
  dbl.X = box.ax + (m0->r.X + 10) * box.ak, dbl.Y = box.ay + (m0->r.Y + 10) * box.ak;
  ui::ui.dispatch(dbl, d->globBox, true);
  EXPECT_EQ(d->g.Bright, 0.5);
}

TEST_F(Panel, TheFlatEditorsMarkersAndLimits) {
  std::vector<std::string> keys;
  for (auto& r : d->eRegs) keys.push_back(r.k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ping", "fwd", "off", "pan", "remove", "wave", "ls", "le", "xf", "start"}));
  xmZone& z = *d->selected();
  xmSmpP s = xmSampleOf(z);
  double n = double(s->frames());
  ui::El& box = *d->laneBox;
  auto regOf = [&](const std::string& k) {
    for (auto& g : d->eRegs)
      if (g.k == k) return g;
    return reg{};
  };
  // Loop start dragged past the end stops 128 frames before it.
  reg ls = regOf("ls");
  at(box, ls.r.X + 6, ls.r.Y + 20);
  down();
  at(box, d->sx0 + d->sw, ls.r.Y + 20);
  EXPECT_NEAR((z.LE - z.LS) * n, 128, 1e-6);
  up();
  // The crossfade at most min(LS, loop / 2).
  shot();
  z.LS = 0.2, z.LE = 0.3;
  shot();
  reg xf = regOf("xf");
  at(box, xf.r.X + 6, xf.r.Y + 6);
  down();
  at(box, d->sx0, xf.r.Y + 6);
  EXPECT_NEAR(z.XF, 0.05 * n / s->sr, 1e-9);
  up();
  // Start at most 0.98.
  shot();
  reg st = regOf("start");
  at(box, st.r.X + 6, st.r.Y + 6);
  down();
  at(box, d->sx0 + d->sw + 50, st.r.Y + 6);
  EXPECT_EQ(z.Start, 0.98);
  up();
  // Names are cut by whole characters.
  std::string name = fitted("ñññññññññññññññññññññññññññññ", 30);
  EXPECT_LT(name.size(), 58u);
  EXPECT_EQ(name.size() % 2, 0u);
  EXPECT_GE(name.size(), 2u);
  // Remove the only flat: the editor shows its hint and has no regions.
  d->zones.resize(1);
  d->sel = d->zones[0].Id;
  shot();
  reg rm = regOf("remove");
  at(box, rm.r.X + 10, rm.r.Y + 10);
  down();
  up();
  EXPECT_TRUE(d->zones.empty());
  shot();
  EXPECT_TRUE(d->eRegs.empty());
}

TEST_F(Panel, TheDropOutlineAndEmptyMap) {
  ui::Ev over = ui::ui.ev("dragover");
  ui::ui.dispatch(over, d->frame->el, true);
  EXPECT_TRUE(d->dropHover);
  EXPECT_TRUE(over.prevented);
  EXPECT_TRUE(in->el->Over) << "the drop outline is painted over the panel";
  ui::Ev leave = ui::ui.ev("dragleave");
  ui::ui.dispatch(leave, d->frame->el, true);
  EXPECT_FALSE(d->dropHover);
  d->zones.clear();
  shot();
  // A click anywhere in the empty map plays the key under it as sky.
  sHit hh = d->streetHit(300, 100);
  EXPECT_EQ(hh.k, "sky");
}

}  // namespace
