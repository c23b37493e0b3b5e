// The string machine's stage laid out in the standard instrument frame and painted headless:
// the string's nut at its note, the regions the pointer finds, a lit divider, drawing the bow by
// hand (the measured speed, then speed 0 at rest), the blend slider, the wheel, and a press
// outside every region.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>

#include "kept_check.h"
#include "panel_fixture.h"

using namespace keyboards;

namespace {

struct StringsPanel : qvtest::KeysPanel<xe4Dev, xe4Create, xe4Of, xe4Msg> {
  void bowed(double n) {
    xe4Msg m;
    m.t = xe4K::on, m.n = n, m.v = 0.8;
    d->proc->send(m, 0);
    rig->render(0.01);
  }
};

TEST_F(StringsPanel, TheStringFollowsItsNoteAndTheRegionsStand) {
  ASSERT_GT(d->sc, 0);
  EXPECT_NEAR(d->sc, d->sh->hero.h / 512, 1e-12) << "the logical canvas is 512 high";
  struct {
    double note, nut;  // the nut's x as a share of the way from 40 to the bridge
  } cases[] = {{36, 0}, {48, 0.5}, {60, 0.75}, {24, 0}};
  for (auto& c : cases) {
    bowed(c.note);
    shot();
    const double tB = W() - 40;
    EXPECT_NEAR(d->bridgeX, tB, 1e-9);
    EXPECT_NEAR(d->nutX, 40 + c.nut * (tB - 40), 1e-9) << c.note;
    EXPECT_NEAR(d->bowX, tB - (tB - d->nutX) * (0.03 + 0.3 * d->P.Pos), 1e-9);
  }
  // Bow, friction, blend and ensemble, in painting order; each within the canvas.
  ASSERT_EQ(d->regs.size(), 4u);
  EXPECT_TRUE(d->regs[0].bow);
  EXPECT_TRUE(d->regs[1].fr);
  EXPECT_TRUE(d->regs[2].blend);
  EXPECT_EQ(d->regs[3].key, 1);
  for (auto& r : d->regs) EXPECT_LE(r.y + r.h, 512) << "reachable on the stage";
  // A lit note lights its divider cell in the fourth accent: note 60's cell (row 3, column 0)
  // against note 61's beside it, which no voice lights.
  auto px = shot();
  // Pixels of the accent's hue at any coverage over the dark stage, in the cell's box.
  ui::rgba acc = ui::parseColor(ui::pal[3]);
  auto hued = [&](double lx, double ly) {
    int n = 0;
    for (int X = int(wx(lx)); X <= int(wx(lx + 18)); X++)
      for (int Y = int(wy(ly)); Y <= int(wy(ly + 14)); Y++) {
        auto q = px.at(X, Y);
        double k = q[0] / (acc.r * 255);
        n += k > 0.2 && std::fabs(q[1] - k * acc.g * 255) < 12 && std::fabs(q[2] - k * acc.b * 255) < 12;
      }
    return n;
  };
  EXPECT_GT(hued(317, 271), 20);
  EXPECT_EQ(hued(337, 271), 0) << "note 61 is not lit";
}

TEST_F(StringsPanel, TheBridgeIsFilled) {
  // Inside the bridge's outline, below the string: the seventh slot. Set apart from everything
  // else of the stage for the shot, so the fill shows whatever lies under it.
  const std::string keep = ui::pal[7];
  ui::pal[7] = "#ff00ff";
  auto paintBox = d->sh->stage->Paint;
  d->sh->stage->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = "#00ff00";
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  auto px = shot();
  d->sh->stage->Paint = paintBox;
  ui::pal[7] = keep;
  const double tB = W() - 40;
  int in = 0, n = 0;
  for (double lx = tB - 4; lx <= tB + 4; lx += 2)
    for (double ly = 122; ly <= 130; ly += 2, n++) {
      auto q = px.at(int(wx(lx)), int(wy(ly)));
      in += q[0] > 240 && q[1] < 15 && q[2] > 240;
    }
  EXPECT_EQ(in, n);
  auto q = px.at(int(wx(tB - 30)), int(wy(126)));
  EXPECT_FALSE(q[0] > 240 && q[1] < 15 && q[2] > 240) << "beside the bridge the stage shows";
}

TEST_F(StringsPanel, StatusLineAndTheCrankWheel) {
  ASSERT_FALSE(d->painted.empty());
  EXPECT_EQ(d->painted[0], "section  bow lifted  0 keys  bbd 0.66 hz");
  // The crank wheel's ellipse reaches 41.67 (0.3 + 2.7 Ens) to the side of (586, 384).
  ui::rgba acc = ui::parseColor(ui::pal[1]);
  auto lit = [&](const Pixels& px, double lx) {
    int n = 0;
    for (int X = int(wx(lx)) - 1; X <= int(wx(lx)) + 1; X++)
      for (int Y = int(wy(384)) - 2; Y <= int(wy(384)) + 2; Y++) {
        auto q = px.at(X, Y);
        double k = acc.b > 0 ? q[2] / (acc.b * 255) : 0;
        n += k > 0.25 && std::fabs(q[0] - k * acc.r * 255) < 20 && std::fabs(q[1] - k * acc.g * 255) < 20;
      }
    return n;
  };
  const double rx = 41.666666666666664 * (0.3 + 2.7 * 0.6);
  auto wide = shot();
  EXPECT_GT(lit(wide, 586 + rx), 0);
  EXPECT_GT(lit(wide, 586 - rx), 0);
  d->P.Ens = 0;
  auto narrow = shot();
  EXPECT_EQ(lit(narrow, 586 + rx), 0) << "Ens 0: the wheel shrinks";
  EXPECT_GT(lit(narrow, 586 + 41.666666666666664 * 0.3), 0);
  EXPECT_EQ(d->painted[0], "section  bow lifted  0 keys  bbd off");
}

TEST_F(StringsPanel, TheFrictionCurveFollowsThePressure) {
  // F(x) = min(1, 1 / (0.75 + |(5 - 4 Pres) x|)^4), drawn at (156 + 128 x, 350 - 106 F x / 0.26).
  auto Y = [](double pres, double x) {
    double b = 0.75 + std::fabs((5 - 4 * pres) * x);
    return 350 - 106 * std::min(1.0, 1 / (b * b * b * b)) * x / 0.26;
  };
  ui::rgba line = ui::parseColor(ui::pal[5]);
  auto near = [&](const Pixels& px, double lx, double ly) {
    int n = 0;
    for (int X = int(wx(lx)) - 1; X <= int(wx(lx)) + 1; X++)
      for (int Yp = int(wy(ly)) - 1; Yp <= int(wy(ly)) + 1; Yp++) {
        auto q = px.at(X, Yp);
        n += q[0] > 0.35 * line.r * 255 && q[1] > 0.35 * line.g * 255 && q[2] > 0.35 * line.b * 255;
      }
    return n;
  };
  const double x = 0.5, X = 156 + 128 * x;
  d->P.Pres = 0.5;
  auto soft = shot();
  d->P.Pres = 1;
  auto hard = shot();
  EXPECT_GT(near(soft, X, Y(0.5, x)), 0);
  EXPECT_EQ(near(soft, X, Y(1, x)), 0);
  EXPECT_GT(near(hard, X, Y(1, x)), 0) << "more pressure, a taller curve";
  EXPECT_EQ(near(hard, X, Y(0.5, x)), 0);
}

TEST_F(StringsPanel, BeforeAnyNoteThePanelAnimatesItself) {
  // The ensemble wheel turns at the slow rate, the bow travels at 35 % of the engine's rate and
  // turns at the ends; the stage shows the animation while the processor is silent.
  d->P.Ens = 0.5, d->P.Speed = 0.4;
  shot();
  for (int f = 0; f < 40; f++) {
    const auto was = d->loc;
    ui::fixedNow += 40;
    shot();
    const double th = std::fmod(was.th + (0.45 + 0.35 * 0.5) * 0.04, 1.0);
    EXPECT_NEAR(d->loc.th, th, 1e-9) << f;
    double sp = was.sp + 0.35 * 0.04 * (0.12 + 0.55 * 0.4) * was.dir;
    if (sp >= 1 || sp <= 0) {
      EXPECT_EQ(d->loc.dir, -was.dir) << "the bow turns at the end";
      sp = std::clamp(sp, 0.0, 1.0);
    }
    EXPECT_NEAR(d->loc.sp, sp, 1e-9) << f;
    EXPECT_EQ(d->out.th, d->loc.th) << "shown while silent";
    EXPECT_EQ(d->out.sp, d->loc.sp);
  }
  // A pause longer than 50 ms moves it no further than 50 ms would.
  const auto was = d->loc;
  ui::fixedNow += 5000;
  shot();
  EXPECT_NEAR(d->loc.th, std::fmod(was.th + (0.45 + 0.35 * 0.5) * 0.05, 1.0), 1e-9);
}

// After a note has rung out and the output is hushed (the context suspended), the record the
// processor left stands with its tail's level a hair above 0: the wheel and the bow go on with
// the idle animation, as before any note, and the frames over silence differ there.
TEST_F(StringsPanel, AfterANoteTheHushedPanelAnimatesAgain) {
  bowed(48);
  xe4Msg off;
  off.t = xe4K::off, off.n = 48;
  d->proc->send(off, 0);
  rig->render(0.5);
  shot();
  ASSERT_GT(d->out.lvB, 0) << "the tail still reports a level";
  struct {
    const char* what;
    bool hushed;
  } cases[] = {{"rendering", false}, {"hushed", true}};
  for (const auto& k : cases) {
    if (k.hushed) rig->ac->Suspend();
    shot();
    const auto a = d->out;
    const Pixels pa = shot();
    ui::fixedNow += 40;
    const Pixels pb = shot();
    if (k.hushed) {
      EXPECT_EQ(d->out.th, d->loc.th) << k.what;
      EXPECT_EQ(d->out.sp, d->loc.sp) << k.what;
      EXPECT_NE(d->out.th, a.th) << k.what << ": the wheel turns";
      // The crank wheel's taps swing across the wheel's box.
      EXPECT_GT(qvtest::pixelsOff(pa, pb), 0) << k.what;
    } else {
      EXPECT_EQ(d->out.th, a.th) << k.what << ": the record stands between renders";
    }
  }
  rig->ac->Resume();
}

TEST_F(StringsPanel, TheHoverTextNamesWhatIsUnderThePointer) {
  shot();
  auto centre = [&](auto pick) {
    for (auto& r : d->regs)
      if (pick(r)) return std::array<double, 2>{r.x + r.w / 2, r.y + r.h / 2};
    ADD_FAILURE() << "no such region";
    return std::array<double, 2>{0, 0};
  };
  struct {
    std::function<bool(const xe4Reg&)> pick;
    std::string want;
  } rows[] = {
      {[](const xe4Reg& r) { return r.fr; }, xe4Text(2, d->P) + "  " + xe4Text(3, d->P)},
      {[](const xe4Reg& r) { return r.bow; }, xe4Contact(d->P.Pos)},
      {[](const xe4Reg& r) { return r.key == 1; }, xe4Text(1, d->P)},
  };
  for (auto& row : rows) {
    auto c = centre(row.pick);
    move(wx(c[0]), wy(c[1]));
    shot();
    ASSERT_FALSE(d->painted.empty());
    EXPECT_EQ(d->painted.back(), row.want);
  }
  // While a value is dragged, and away from every region, there is none.
  auto c = centre([](const xe4Reg& r) { return r.key == 1; });
  move(wx(c[0]), wy(c[1]));
  down();
  move(wx(c[0] + 20), wy(c[1]));
  shot();
  EXPECT_NE(d->painted.back(), xe4Text(1, d->P));
  up();
  move(wx(W() - 4), wy(4));
  shot();
  EXPECT_NE(d->painted.back(), xe4Text(1, d->P));
}

TEST_F(StringsPanel, DrawingTheBowByHand) {
  const xe4Reg bow = d->regs[0];
  const double x = bow.x + bow.w / 2, y = 100;
  move(wx(x), wy(y));
  down();
  ASSERT_TRUE(d->drag && d->drag->bow);
  const double sp0 = d->drag->sp0;
  EXPECT_EQ(d->handPos, sp0);
  got.clear();
  ui::fixedNow = 1020;
  move(wx(x), wy(y - 33));  // a tenth of the hair upwards in 20 ms
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].t, xe4K::hand);
  EXPECT_TRUE(got[0].hasN);
  EXPECT_EQ(got[0].n, 48) << "no note played yet: the last note, 48";
  EXPECT_NEAR(got[0].sp, sp0 + 0.1, 1e-9);
  EXPECT_NEAR(got[0].v, 0.1 / 0.02, 1e-6);
  got.clear();
  ui::fixedNow = 1060;
  rig->in->draw();
  EXPECT_TRUE(got.empty()) << "40 ms at rest: nothing yet";
  ui::fixedNow = 1080;
  rig->in->draw();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().t, xe4K::hand);
  EXPECT_EQ(got.back().v, 0) << "at rest the bow stays on the string, still";
  up();
  EXPECT_EQ(d->handPos, -1);
  EXPECT_NEAR(d->loc.sp, sp0 + 0.1, 1e-9) << "the idle bow goes on from the hand's place";
}

TEST_F(StringsPanel, TheBlendSliderTheWheelAndEmptyPlaces) {
  move(wx(840), wy(244));
  down();
  EXPECT_NEAR(d->P.Blend, 0, 1e-9);
  move(wx(840), wy(302));
  EXPECT_NEAR(d->P.Blend, 1, 1e-9);
  up();
  d->P.Blend = 0.5;
  move(wx(840), wy(270));
  wheel(0, 100);
  const double steps = (0.5 - d->P.Blend) / 0.02;
  EXPECT_NE(std::round(steps), 0) << "the wheel moves the blend";
  EXPECT_NEAR(steps, std::round(steps), 1e-9) << "by 0.02 a step";
  // Outside every region: no drag, no change, the wheel does nothing.
  xe4P before = d->P;
  move(wx(300), wy(40));
  down();
  EXPECT_FALSE(d->drag);
  up();
  wheel(0, 100);
  EXPECT_EQ(d->P.Blend, before.Blend);
  EXPECT_EQ(d->P.Pres, before.Pres);
  // A stage of no width paints nothing.
  rig->in->el->R = {0, 0, 0, 0};
  d->sh->cv->R.W = 0;
  d->regs.clear();
  paint(900, 600);
  EXPECT_TRUE(d->regs.empty());
}

}  // namespace

namespace {

// Over silence the bow travels, the dividers toggle, the machine wave runs and the crank wheel
// turns; everything else stands, and a frame sends it as it was kept instead of painting it.
// (The stage once painted all of it on every frame.)
TEST_F(StringsPanel, OverSilenceOnlyWhatMovesIsPaintedAfresh) {
  for (int i = 0; i < 3; i++) {
    ui::fixedNow += 1000.0 / 60;
    shot();
  }
  const ui::keepCounts was = ui::keepStats;
  constexpr int frames = 20;
  for (int i = 0; i < frames; i++) {
    ui::fixedNow += 1000.0 / 60;
    shot();
  }
  EXPECT_GE(ui::keepStats.sent - was.sent, frames * int64_t(d->kept.size()));
  EXPECT_EQ(ui::keepStats.painted - was.painted, 0);
}

// What the kept stretches show is what painting them afresh shows, and the texts they list are
// the same, whatever changes between frames: each control, the mood, a bowed note and its end.
TEST_F(StringsPanel, KeptStretchesShowWhatAFreshPaintShows) {
  struct On {
    ~On() { ui::keepOn = true; }
  } on;
  auto step = [&](const std::string& what) {
    ui::fixedNow += 1000.0 / 60;
    std::vector<std::string> texts;
    const int off = qvtest::keptAgainstFresh(
        [&] {
          auto px = shot();
          texts = d->painted;
          return px;
        },
        [&] { return paint(900, 600); });
    EXPECT_EQ(off, 0) << what;
    EXPECT_EQ(texts, d->painted) << what;
  };
  step("at rest");
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"the blend", [&] { d->P.Blend = 0.9; }},
      {"the ensemble", [&] { d->P.Ens = 0.1; }},
      {"the ensemble off", [&] { d->P.Ens = 0.01; }},
      {"the bow speed", [&] { d->P.Speed = 0.8; }},
      {"the pressure", [&] { d->P.Pres = 0.2; }},
      {"the contact point", [&] { d->P.Pos = 0.7; }},
      {"the mood", [&] { d->mood = "solo"; }},
      {"a bowed note", [&] { bowed(57); }},
      {"the note going on", [&] { rig->render(0.05); }},
      {"its end", [&] {
         xe4Msg m;
         m.t = xe4K::off, m.n = 57;
         d->proc->send(m, 0);
         rig->render(0.5);
       }},
  };
  for (const auto& [what, change] : changes) {
    change();
    d->dirty = true;
    step(what);
    step(std::string(what) + ", a frame later");
  }
}

}  // namespace
